// What the camera layer knows of each pixel format: its planes, their
// subsampling and bytes per sample, and the bytes of a black sample.
#pragma once

#include <cstdint>
#include <string>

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

// Checked size arithmetic: false when the exact result does not fit in T.
template <typename T>
bool CheckedMul(T a, T b, T* result) {
    return !__builtin_mul_overflow(a, b, result);
}
template <typename T>
bool CheckedAdd(T a, T b, T* result) {
    return !__builtin_add_overflow(a, b, result);
}

// Why `rows` rows of `rowBytes` bytes each, `plane.stride` bytes apart, do
// not fit in the plane's buffer ("has no data", "has a stride of ...", "holds
// N bytes, its rows need M"), or an empty string when they fit. The bytes
// they span, stride * (rows - 1) + rowBytes, and the address of their end are
// computed with checked arithmetic, so no stride, however large, wraps round
// the check. rowBytes and rows are at least 1.
std::string PlaneFault(const Plane& plane, int64_t rowBytes, int64_t rows);

}  // namespace hemiview
