// Video files where the tool is built without FFmpeg's libraries: an image
// stays an image, and a video is refused with the packages it needs.
#include "video.h"

namespace hvtool {

bool VideoSupported() { return false; }

bool IsVideoName(const std::string&) { return false; }

bool IsVideoInput(const std::string&) { return false; }

int RunVideo(const VideoJob&) {
    throw ToolError("this hemiview was built without FFmpeg's libraries (Debian: libavformat-dev libavcodec-dev "
                    "libavutil-dev libswscale-dev): it reads no video");
}

struct VideoFrames::State {};

VideoFrames::VideoFrames(const std::string&) {
    throw ToolError("this hemiview was built without FFmpeg's libraries (Debian: libavformat-dev libavcodec-dev "
                    "libavutil-dev libswscale-dev): it reads no video");
}
VideoFrames::~VideoFrames() = default;
int VideoFrames::width() const { return 0; }
int VideoFrames::height() const { return 0; }
double VideoFrames::rate() const { return 0; }
bool VideoFrames::Next(uint8_t*) { return false; }

}  // namespace hvtool
