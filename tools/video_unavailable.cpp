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

}  // namespace hvtool
