// Video files in and out of view, panorama and layout, decoded and encoded in
// the process with FFmpeg's libraries (libavformat, libavcodec, libavutil;
// libswscale only where a format must be converted).
#ifndef HEMIVIEW_TOOLS_VIDEO_H
#define HEMIVIEW_TOOLS_VIDEO_H

#include <hemiview_camera.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "image_io.h"
#include "steering.h"

namespace hvtool {

// False where the tool was built without FFmpeg's libraries.
bool VideoSupported();

// A name whose extension makes a video container: .mp4, .mkv, .mov, .avi
// (any case).
bool IsVideoName(const std::string& path);

// True when the file is a regular file that does not start like a PNG or a
// JPEG: what the tool then reads as a video (a pipe or "-" is an image, as
// before).
bool IsVideoInput(const std::string& path);

struct VideoJob {
    std::string command;  // "view", ... (messages)
    std::string in;
    std::string out;      // "-" for the null output
    enum class Output { kVideo, kImage, kNull } output = Output::kVideo;
    FileFormat imageFormat = FileFormat::kPng;  // kImage
    int quality = 90;
    // kVideo: the encoder and its settings (empty: libx264, or the best
    // there is).
    std::string codec;
    std::optional<double> crf;
    std::optional<long long> bitrate;
    std::string preset;
    // kImage: the frame to write (the first by default).
    std::optional<double> at;
    std::optional<long> frame;
    bool quiet = false;
    Steering steering;  // its base is the description
};

// A video file's frames, decoded in the process as packed RGB (8 bits a
// channel, width * height * 3 bytes), from the start again at its end: the
// frames serve shows.
class VideoFrames {
public:
    // Opens the file's first video stream; throws ToolError with one line
    // when it is no video FFmpeg reads (or the tool reads no video).
    explicit VideoFrames(const std::string& path);
    ~VideoFrames();
    VideoFrames(const VideoFrames&) = delete;
    VideoFrames& operator=(const VideoFrames&) = delete;

    int width() const;
    int height() const;
    // Frames per second (its average rate, or else its base rate; 0 when
    // the file tells neither).
    double rate() const;
    // Decodes the next frame into rgb; after the last frame the first comes
    // again. False when no frame decodes (from the start either).
    bool Next(uint8_t* rgb);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Runs the job; returns the exit code (0, or 130 when interrupted by SIGINT,
// the output then complete up to the last frame written). Throws ToolError
// (UsageError) with one line for a bad input, a codec or a size the encoder
// refuses; OUT is then as it was.
int RunVideo(const VideoJob& job);

}  // namespace hvtool

#endif
