// JPEG frames for `hemiview serve`, through the tool's one libjpeg-turbo
// wrapper (tools/jpeg.h), and the overview's shrinking and YUV conversion.
#ifndef HEMIVIEW_TOOLS_SERVE_JPEG_ENCODER_H
#define HEMIVIEW_TOOLS_SERVE_JPEG_ENCODER_H

#include <hemiview_camera.h>

#include <cstdint>
#include <string>

namespace hvserve {

// True for the formats EncodeJpeg takes: gray and the packed 3- and 4-byte
// RGB orders (alpha and padding are dropped).
bool JpegEncodable(hemiview::PixelFormat format);

// Encodes frame (a packed format, rows at its plane's stride) at quality 1..100,
// with the calling thread's compressor, kept between frames. Raises
// std::runtime_error if libjpeg fails.
std::string EncodeJpeg(const hemiview::Frame& frame, int quality);

// A frame shrunk by a whole factor in each direction, each output pixel the
// mean of a factor x factor block (the right and bottom blocks take what is
// there), for the fisheye overview. The result is tightly packed.
struct PackedImage {
    hemiview::PixelFormat format = hemiview::PixelFormat::kRGB;
    int width = 0;
    int height = 0;
    std::string bytes;
    hemiview::Frame frame();
};
PackedImage Shrink(const hemiview::Frame& frame, int factor);

// A 4:2:0 YUV frame (I420, YV12, NV12, NV21) as packed RGB, by the BT.601
// matrix in limited (video) range, each chroma sample for its 2 x 2 luma block.
PackedImage YuvToRgb(const hemiview::Frame& frame);

// EncodeJpeg for every format the camera renders: YUV goes through YuvToRgb.
std::string EncodeAnyJpeg(const hemiview::Frame& frame, int quality);

}  // namespace hvserve

#endif
