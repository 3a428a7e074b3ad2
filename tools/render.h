// Images through the camera layer: an Image as a Frame, one render of a
// configured camera, and the warnings about results that come out black.
#ifndef HEMIVIEW_TOOLS_RENDER_H
#define HEMIVIEW_TOOLS_RENDER_H

#include <hemiview_camera.h>

#include <string>

#include "image.h"

namespace hvtool {

// The camera layer's format for an image of 1 (gray), 3 (RGB) or 4 (RGBA)
// channels; gray + alpha is rendered as RGBA (see RenderImage).
hemiview::PixelFormat FormatOfChannels(int channels);

// The image as a frame of FormatOfChannels (1, 3 or 4 channels).
hemiview::Frame FrameOf(const Image& image);

// The frame that circle detection reads: the image itself, or for gray +
// alpha its gray channel (a copy kept in *gray).
hemiview::Frame DetectionFrame(const Image& image, Image* gray);

// Renders image with a camera of config, whose input size and format must be
// the image's (for gray + alpha: kRGBA, the gray value in all three colours,
// and the result taken back to gray + alpha). The result has config's output
// size and the image's channels.
Image RenderImage(const Image& image, hemiview::Camera& camera);

// Warns on stderr, after "hemiview COMMAND: warning: ", when the circle's
// centre lies outside the input frame and when a tile sees nothing of the
// lens's field (every pixel black). The result is still written.
void WarnAboutBlackTiles(const hemiview::Camera& camera, const std::string& command);

}  // namespace hvtool

#endif
