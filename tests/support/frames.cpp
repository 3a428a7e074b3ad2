/*
 * Builds the images and settings for image processor tests. One generator fills a frame from a
 * seed, the other writes each pixel's own position into it, and the decoder reads that position
 * back from an output pixel. Frames keep their bytes and lend them to records by pointer, while
 * the record helpers fill or copy whatever buffer a record points to.
 */
#include "support/frames.h"

#include <cstring>

namespace hvtest {

void Pixels::Lend(ImageData& record) {
    record.width = width;
    record.height = height;
    record.stride = stride;
    record.bitsPerPixel = bitsPerPixel;
    // The record points into the vector's storage, so resizing or destroying bytes leaves it
    // dangling.
    record.data = bytes.data();
    record.ownsData = false;
}

Pixels RandomFrame(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t seed, int32_t padding) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.bitsPerPixel = bitsPerPixel;
    // Padding is in bytes per row: 5 pixels of 24 bits with padding 1 give 5 * 3 + 1 = 16.
    p.stride = width * (bitsPerPixel / 8) + padding;
    p.bytes.resize(static_cast<size_t>(p.stride) * static_cast<size_t>(height));
    // Unsigned arithmetic wraps identically everywhere, and the odd multiplier gives different
    // seeds different start states.
    uint32_t state = seed * 2654435761u + 12345u;
    for (unsigned char& b : p.bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<unsigned char>(state >> 7);
    }
    return p;
}

Pixels CoordinateFrame(int32_t width, int32_t height) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.bitsPerPixel = 32;
    p.stride = width * 4;
    p.bytes.resize(static_cast<size_t>(p.stride) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Pixel (2, 1) becomes 3 | 2 << 16 = 0x00020003. Width and height must not exceed
            // 65535, or a coordinate plus one no longer fits its 16 bits.
            const uint32_t v = static_cast<uint32_t>(x + 1) | (static_cast<uint32_t>(y + 1) << 16);
            std::memcpy(&p.bytes[static_cast<size_t>(y) * p.stride + static_cast<size_t>(x) * 4], &v, 4);
        }
    }
    return p;
}

Point DecodeCoordinate(const unsigned char* pixel) {
    uint32_t v;
    std::memcpy(&v, pixel, 4);
    return Point{static_cast<int32_t>(v & 0xFFFF) - 1, static_cast<int32_t>(v >> 16) - 1};
}

void Config::Fill(ImageProcessorParams& p) const {
    const int32_t bpp = bitsPerPixel / 8;
    p.inputWidth = inputWidth;
    p.inputHeight = inputHeight;
    p.inputStride = inputWidth * bpp;
    p.inputBitsPerPixel = bitsPerPixel;
    p.centerX = centerX;
    p.centerY = centerY;
    p.radius = radius;
    p.allocateInput = true;
    p.outputWidth = viewWidth;
    p.outputHeight = viewHeight;
    p.outputStride = viewWidth * bpp;
    p.allocateOutput = true;
    p.cacheOutputMap = cacheView;
    p.outputInterpolation = viewMode;
    p.panoramaWidth = panoramaWidth;
    p.panoramaHeight = panoramaHeight;
    p.panoramaStride = panoramaWidth * bpp;
    p.allocatePanorama = true;
    p.cachePanoramaMap = cachePanorama;
    p.panoramaInterpolation = panoramaMode;
}

void FillRecord(ImageData& record, unsigned char value) {
    // A negative stride or height would become a huge size_t, so both are checked before the
    // multiplication.
    if (record.data != nullptr && record.stride > 0 && record.height > 0) {
        std::memset(record.data, value, static_cast<size_t>(record.stride) * static_cast<size_t>(record.height));
    }
}

std::vector<unsigned char> RecordBytes(const ImageData& record) {
    if (record.data == nullptr || record.stride <= 0 || record.height <= 0) return {};
    return std::vector<unsigned char>(record.data,
                                      record.data + static_cast<size_t>(record.stride) * record.height);
}

}  // namespace hvtest
