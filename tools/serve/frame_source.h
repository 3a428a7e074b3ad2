// Where `hemiview serve` gets its fisheye frames: a still image, a video file
// decoded by an ffmpeg child process, or raw frames on standard input.
#ifndef HEMIVIEW_TOOLS_SERVE_FRAME_SOURCE_H
#define HEMIVIEW_TOOLS_SERVE_FRAME_SOURCE_H

#include <hemiview_camera.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_options.h"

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
    // JPEG file (told by its first bytes), or else a video file for ffmpeg.
    // Reads the first frame before it returns; raises hvtool::ToolError when
    // that fails (no such file, ffmpeg missing or unable to decode, no input).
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
    // as they come (a video at its own rate: ffmpeg reads it in real time,
    // and loops it). sink must return quickly. An image delivers nothing.
    void Start(std::function<void(InputFrame)> sink);
    // Ends the reading thread and the ffmpeg process; safe to call twice.
    void Stop();

protected:
    FrameSource() = default;

private:
    void ReadLoop();
    bool ReadFrame(std::vector<uint8_t>* frame);

    hemiview::PixelFormat format_ = hemiview::PixelFormat::kRGB;
    int width_ = 0;
    int height_ = 0;
    double rate_ = 0.0;
    const char* kind_ = "image";
    InputFrame first_;
    size_t frameBytes_ = 0;
    int fd_ = -1;          // the frames' pipe or standard input; -1 for an image
    pid_t child_ = -1;     // ffmpeg, for a video
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::function<void(InputFrame)> sink_;
    std::thread thread_;

    static std::unique_ptr<FrameSource> OpenImage(const std::string& path);
    static std::unique_ptr<FrameSource> OpenVideo(const std::string& path);
    static std::unique_ptr<FrameSource> OpenRaw(const RawInput& raw);
};

}  // namespace hvserve

#endif
