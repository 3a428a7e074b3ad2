// Video files in and out of view, panorama and layout, decoded and encoded in
// the process with FFmpeg's libraries (libavformat, libavcodec, libavutil;
// libswscale only where a format must be converted).
#ifndef HEMIVIEW_TOOLS_VIDEO_H
#define HEMIVIEW_TOOLS_VIDEO_H

#include <hemiview_camera.h>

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

// Runs the job; returns the exit code (0, or 130 when interrupted by SIGINT,
// the output then complete up to the last frame written). Throws ToolError
// (UsageError) with one line for a bad input, a codec or a size the encoder
// refuses; OUT is then as it was.
int RunVideo(const VideoJob& job);

}  // namespace hvtool

#endif
