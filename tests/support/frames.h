// Frames, records and configurations shared by the test programs.
#pragma once

#include <cstdint>
#include <vector>

#include "hemiview.h"

namespace hvtest {

// Pixels kept by the test, lent to the library through borrowing records.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t bitsPerPixel = 0;
    std::vector<unsigned char> bytes;

    // Makes record borrow these pixels (ownsData false), with their geometry.
    void Lend(ImageData& record);
};

// Pseudo-random bytes, the same for the same seed on every platform.
Pixels RandomFrame(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t seed, int32_t padding = 0);

// A 32-bit frame whose pixel (x, y) holds x + 1 in its low and y + 1 in its
// high 16 bits, so a nearest-copied output pixel names its source (0: black).
Pixels CoordinateFrame(int32_t width, int32_t height);

// Decodes a pixel of a coordinate frame: {-1, -1} for a black pixel.
struct Point {
    int32_t x;
    int32_t y;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
};
Point DecodeCoordinate(const unsigned char* pixel);

// A configuration with buffers allocated by the processor and strides of
// exactly width x bytes per pixel.
struct Config {
    int32_t inputWidth = 1280, inputHeight = 960, bitsPerPixel = 24;
    int32_t centerX = 640, centerY = 480, radius = 480;
    int32_t viewWidth = 640, viewHeight = 480;
    int32_t panoramaWidth = 1000, panoramaHeight = 250;
    uint32_t viewMode = 0, panoramaMode = 0;
    bool cacheView = false, cachePanorama = false;
    void Fill(ImageProcessorParams& params) const;
};

// Fills a record's whole buffer with one byte value.
void FillRecord(ImageData& record, unsigned char value);
// The record's stride x height bytes.
std::vector<unsigned char> RecordBytes(const ImageData& record);

}  // namespace hvtest
