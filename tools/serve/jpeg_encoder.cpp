/*
 * Turns frames into JPEG bytes and prepares pixels that need work first. Packed frames go straight
 * to a compressor; 4:2:0 YUV frames are first converted to a packed RGB copy. Shrinking is a
 * separate step, not part of either encoding path. Both helpers return an image that owns its
 * pixels, and the encoder reads such an image through a borrowed frame, so the image must outlive
 * that frame. The only state kept between calls is the compressor of each thread.
 */
#include "jpeg_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "jpeg.h"

namespace hvserve {

bool JpegEncodable(hemiview::PixelFormat format) { return hvtool::JpegEncodable(format); }

std::string EncodeJpeg(const hemiview::Frame& frame, int quality) {
    // One compressor per thread, kept for every frame it encodes; the fast
    // integer DCT, as a stream of frames wants.
    thread_local hvtool::JpegEncoder encoder;
    return encoder.Encode(frame, quality, hvtool::JpegEncoder::Dct::kFast);
}

// The returned frame points into bytes and owns nothing: it goes stale once the image is destroyed
// or its bytes are resized. Rows follow each other without padding, so 100 RGB pixels give a
// stride of 300.
hemiview::Frame PackedImage::frame() {
    hemiview::Frame f;
    f.format = format;
    f.width = width;
    f.height = height;
    f.planes[0].data = reinterpret_cast<uint8_t*>(&bytes[0]);
    f.planes[0].stride = static_cast<int64_t>(width) * hemiview::BytesPerPixel(format);
    f.planes[0].size = bytes.size();
    return f;
}

PackedImage Shrink(const hemiview::Frame& frame, int factor) {
    const int bpp = hemiview::BytesPerPixel(frame.format);
    if (factor < 1) factor = 1;
    PackedImage image;
    image.format = frame.format;
    // Rounding up gives leftover pixels a block of their own: 10 columns at factor 4 make 3, from
    // blocks of 4, 4 and 2.
    image.width = (frame.width + factor - 1) / factor;
    image.height = (frame.height + factor - 1) / factor;
    image.bytes.assign(static_cast<size_t>(image.width) * image.height * bpp, '\0');
    // Running totals for one output row, one per pixel and channel. 32 bits hold the sum of bytes
    // for blocks of up to about 16.8 million pixels.
    std::vector<uint32_t> sums(static_cast<size_t>(image.width) * bpp);
    for (int oy = 0; oy < image.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = oy * factor, y1 = std::min(frame.height, y0 + factor);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = frame.planes[0].data + static_cast<int64_t>(y) * frame.planes[0].stride;
            uint32_t* sum = sums.data();
            // x advances only in the inner loop, while sum moves on one output pixel after each
            // block, so the input is read in memory order.
            for (int x = 0; x < frame.width; sum += bpp) {
                const int end = std::min(frame.width, x + factor);
                for (; x < end; ++x)
                    for (int c = 0; c < bpp; ++c) sum[c] += row[x * bpp + c];
            }
        }
        uint8_t* out = reinterpret_cast<uint8_t*>(&image.bytes[0]) + static_cast<size_t>(oy) * image.width * bpp;
        for (int ox = 0; ox < image.width; ++ox) {
            const int x0 = ox * factor, x1 = std::min(frame.width, x0 + factor);
            // Edge blocks divide by the pixels they really cover. Adding half the count rounds to
            // nearest: a sum of 7 over 4 pixels gives (7 + 2) / 4 = 2.
            const uint32_t count = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
            for (int c = 0; c < bpp; ++c)
                out[ox * bpp + c] = static_cast<uint8_t>((sums[static_cast<size_t>(ox) * bpp + c] + count / 2) / count);
        }
    }
    return image;
}

PackedImage YuvToRgb(const hemiview::Frame& frame) {
    using hemiview::PixelFormat;
    const PixelFormat format = frame.format;
    if (format != PixelFormat::kI420 && format != PixelFormat::kYV12 && format != PixelFormat::kNV12 &&
        format != PixelFormat::kNV21)
        throw std::runtime_error(std::string("not a 4:2:0 YUV format: ") + hemiview::Name(format));
    PackedImage image;
    image.format = PixelFormat::kRGB;
    image.width = frame.width;
    image.height = frame.height;
    image.bytes.assign(static_cast<size_t>(frame.width) * frame.height * 3, '\0');
    const bool semiPlanar = format == PixelFormat::kNV12 || format == PixelFormat::kNV21;
    // Where U and V are: their plane and the step between samples.
    const int uPlane = format == PixelFormat::kYV12 ? 2 : 1;
    // YV12 has V in plane 1 and U in plane 2, I420 the reverse. The NV formats interleave both in
    // plane 1, U first in NV12 and V first in NV21.
    const int vPlane = semiPlanar ? 1 : (format == PixelFormat::kYV12 ? 1 : 2);
    const int uOffset = format == PixelFormat::kNV21 ? 1 : 0;
    const int vOffset = format == PixelFormat::kNV12 ? 1 : 0;
    const int step = semiPlanar ? 2 : 1;
    auto clamp = [](int v) { return static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* luma = frame.planes[0].data + static_cast<int64_t>(y) * frame.planes[0].stride;
        // With an odd height or width the last row or column still reads a chroma sample of its
        // own, so the chroma planes must be rounded up in size.
        const uint8_t* uRow = frame.planes[uPlane].data + static_cast<int64_t>(y / 2) * frame.planes[uPlane].stride;
        const uint8_t* vRow = frame.planes[vPlane].data + static_cast<int64_t>(y / 2) * frame.planes[vPlane].stride;
        char* out = &image.bytes[static_cast<size_t>(y) * frame.width * 3];
        for (int x = 0; x < frame.width; ++x) {
            // Fixed point, 16 fractional bits.
            const int c = 76309 * (luma[x] - 16);
            const int u = uRow[(x / 2) * step + uOffset] - 128, v = vRow[(x / 2) * step + vOffset] - 128;
            // Adding 32768, half of 65536, rounds before the shift. With neutral chroma, luma 16
            // gives 0 and luma 235 gives 255; luma beyond these or strong chroma can leave 0..255,
            // hence the clamp.
            out[3 * x + 0] = clamp((c + 104597 * v + 32768) >> 16);
            out[3 * x + 1] = clamp((c - 25675 * u - 53279 * v + 32768) >> 16);
            out[3 * x + 2] = clamp((c + 132201 * u + 32768) >> 16);
        }
    }
    return image;
}

std::string EncodeAnyJpeg(const hemiview::Frame& frame, int quality) {
    if (JpegEncodable(frame.format)) return EncodeJpeg(frame, quality);
    PackedImage rgb = YuvToRgb(frame);
    return EncodeJpeg(rgb.frame(), quality);
}

}  // namespace hvserve
