// What the camera layer knows of each pixel format: its planes, their
// subsampling and bytes per sample, and the bytes of a black sample.
#pragma once

#include <cstdint>

#include "hemiview_camera.h"

namespace hemiview {

struct PlaneInfo {
    int bytesPerPixel;
    int shift;  // log2 of the subsampling in each axis (0 or 1)
};

struct FormatInfo {
    int planes;
    PlaneInfo plane[3];
    bool yuv;
};

const FormatInfo& InfoOf(PixelFormat format);

// The bytes of one black sample of plane p: 0 in colour channels, 255 in
// alpha and padding, Y = 16 (limited range) or 0 (full range), U = V = 128.
void BlackSample(PixelFormat format, ColorRange range, int plane, uint8_t black[4]);

// True when every byte of the black sample is zero (the processor's own black).
bool BlackIsZero(PixelFormat format, ColorRange range, int plane);

}  // namespace hemiview
