// Where `hemiview serve` gets its fisheye frames: a still image, a video file
// decoded in the process (FFmpeg's libraries, tools/video.h), or raw frames
// on standard input.
#ifndef HEMIVIEW_TOOLS_SERVE_FRAME_SOURCE_H
#define HEMIVIEW_TOOLS_SERVE_FRAME_SOURCE_H

#include <hemiview_camera.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_options.h"
#include "video.h"

namespace hvserve {

// One tightly packed input frame; frames are shared, never changed once made.
using InputFrame = std::shared_ptr<const std::vector<uint8_t>>;

// Raw frames on standard input: their size and ffmpeg pixel format name.
struct RawInput {
    int width = 0;
    int height = 0;
    std::string pixFmt;
};

// The raw formats serve reads are those of stream (camera_options.h).
using hvtool::RawFormat;
using hvtool::RawFormatNames;

class FrameSource {
public:
    // IN is "-" (raw frames on standard input, described by raw), a PNG or
    // JPEG file (told by its first bytes), or else a video file. Reads the
    // first frame before it returns; raises hvtool::ToolError when that
    // fails (no such file, no video that FFmpeg decodes, no input).
    static std::unique_ptr<FrameSource> Open(const std::string& in, const RawInput& raw);

    virtual ~FrameSource();

    hemiview::PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Frames per second of a video (0 when unknown, for images and streams).
    double rate() const { return rate_; }
    // "image", "video" or "stream".
    const char* kind() const { return kind_; }
    const InputFrame& first() const { return first_; }
    hemiview::Frame FrameOf(const InputFrame& frame) const;

    // Delivers the frames after the first to sink, from a thread of its own,
    // as they come (a video at its own rate, from the start again at its
    // end). sink must return quickly. An image delivers nothing.
    void Start(std::function<void(InputFrame)> sink);
    // Ends the reading thread; safe to call twice.
    void Stop();

protected:
    FrameSource() = default;

private:
    void ReadLoop();
    void PlayLoop();
    bool ReadFrame(std::vector<uint8_t>* frame);

    hemiview::PixelFormat format_ = hemiview::PixelFormat::kRGB;
    int width_ = 0;
    int height_ = 0;
    double rate_ = 0.0;
    const char* kind_ = "image";
    InputFrame first_;
    size_t frameBytes_ = 0;
    int fd_ = -1;  // standard input for a stream; -1 otherwise
    std::unique_ptr<hvtool::VideoFrames> video_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // with stopped_, wakes a video's thread from its wait for the next frame
    std::condition_variable stopped_;
    std::function<void(InputFrame)> sink_;
    std::thread thread_;

    static std::unique_ptr<FrameSource> OpenImage(const std::string& path);
    static std::unique_ptr<FrameSource> OpenVideo(const std::string& path);
    static std::unique_ptr<FrameSource> OpenRaw(const RawInput& raw);
};

}  // namespace hvserve

#endif
