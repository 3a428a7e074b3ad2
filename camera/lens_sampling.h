// Sampling kernels of the camera layer's lens tiles: a map of taps, one per
// output pixel, replayed against a plane of any bytes per pixel.
//
// A tap holds the source pixel (x, y) and two weights out of 256. Nearest
// taps carry weights of 0 and copy pixel (x, y). Bilinear taps blend (x, y),
// (x + 1, y), (x, y + 1) and (x + 1, y + 1) in integer fixed point:
//   top    = p00 * (256 - wx) + p10 * wx
//   bottom = p01 * (256 - wx) + p11 * wx
//   value  = (top * (256 - wy) + bottom * wy + 32768) >> 16
// which rounds halves up and keeps a uniform area at its value. Taps are built
// so that every neighbour they read lies inside the plane (a tap at the last
// column leans on the column before it with the full weight), except for a
// plane one pixel wide or high, where the kernels step by 0 instead of one
// pixel. A tap whose x is kNoTap is black.
//
// Bicubic and Lanczos taps (KernelTap) hold the pixel at or left of / above
// the source point, x = floor(sx), and the fraction sx - x in 256ths (0 to
// 255, a fraction that rounds to 256 moves on to the next pixel), so x lies
// in -1 .. width - 1. The kernels read the 4 x 4 (bicubic: x - 1 .. x + 2) or
// 6 x 6 (Lanczos: x - 2 .. x + 3) pixels around it, a pixel beyond the frame's
// edge repeating the edge pixel, with weights of 4096 per axis from
// LensKernelWeights (exact sums of 4096, so a uniform area keeps its value):
//   h(row)  = sum_i wx[i] p(i, row)                 (per source row)
//   h'(row) = (h(row) + 128) >> 8                   (arithmetic shift)
//   value   = clamp((sum_j wy[j] h'(j) + 32768) >> 16, 0, 255)
//
// The plain kernels (LensNearestRow_C, LensBilinearRow_C, LensBicubicRow_C,
// LensLanczosRow_C) define the bytes; the optimised kernels
// (lens_sampling_sse2.cpp, _ssse3.cpp, _avx2.cpp) write exactly the same
// bytes and are chosen from CpuFlags(). Taps must be as NearestTap,
// BilinearTap and KernelTap make them (a bilinear tap's x at most width - 2
// and y at most height - 2 where the plane has two pixels or more that way).
#pragma once

#include <cmath>
#include <cstdint>

namespace hemiview {

struct LensTap {
    int16_t x;
    int16_t y;
    uint16_t wx;
    uint16_t wy;
};

constexpr int16_t kNoTap = INT16_MIN;
constexpr int kLensMaxSide = 32767;

struct LensPlane {
    const uint8_t* data;
    int64_t stride;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;  // 1 to 4
};

// One output row: count pixels from count taps. black holds the bytes of one
// black pixel.
typedef void (*LensRowFn)(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                          const uint8_t* black);

struct LensKernels {
    LensRowFn nearest;
    LensRowFn bilinear;
    LensRowFn bicubic;
    LensRowFn lanczos;
    const char* name;
};

void LensNearestRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                      const uint8_t* black);
void LensBilinearRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                       const uint8_t* black);
void LensBicubicRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                      const uint8_t* black);
void LensLanczosRow_C(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                      const uint8_t* black);

// The sampling modes of the lens tiles' maps.
enum class LensMode { kNearest, kBilinear, kBicubic, kLanczos };

// Taps per axis of a mode's kernel (1, 2, 4, 6).
int LensKernelSize(LensMode mode);

// The weights out of 4096 of the bicubic (Catmull-Rom, Keys a = -0.5:
// taps at distances 1 + f, f, 1 - f, 2 - f) or Lanczos-3 (six taps at
// distances 2 + f .. 3 - f, normalised to sum 1) kernel for a fraction of
// f = phase / 256 (phase 0 to 255): rounded to nearest, the sum's remainder
// given to the largest weight, so that every phase sums to exactly 4096.
const int16_t* LensKernelWeights(LensMode mode, int phase);

// Antialiased rows: pixel i of the row is the mean of the values of its
// sub-taps sub[start[i]] .. sub[start[i + 1] - 1], each as the row kernel fn
// writes it on levels[level[i]] (a black sub-tap counting as black), rounded
// half up:
//   value = (sum + n / 2) / n = floor((2 sum + n) / (2 n))
// or, where start[i + 1] equals start[i], what fn writes for taps[i] on
// levels[0]. Since every kernel set's row kernels write the plain kernels'
// bytes, so does this row under every set. A uniform area keeps its value.
void LensAntialiasRow(LensRowFn fn, uint8_t* out, const LensPlane* levels, const LensTap* taps,
                      const uint32_t* start, const uint8_t* level, const LensTap* sub, int32_t count,
                      const uint8_t* black);

// floor(x / n) for 0 <= x < 65536 and 1 <= n <= 128, as the antialiased rows
// take their means: by one multiplication.
uint32_t LensMeanOf(uint32_t x, uint32_t n);

// The kernels for the highest instruction set that CpuHas(cpuFlags, ...)
// (dewarp/cpu.h), the plain ones for 0; and those for CpuFlags(), which the
// lens tiles render with.
const LensKernels& LensKernelsFor(int cpuFlags);
const LensKernels& SelectedLensKernels();

// The tap of a source point in plane pixels (centre of pixel (x, y) at the
// integer point). A point outside -0.5 <= x < width - 0.5 (likewise y), or
// not a number, is black.
inline LensTap NearestTap(double x, double y, int32_t width, int32_t height) {
    if (!(x >= -0.5 && x < width - 0.5 && y >= -0.5 && y < height - 0.5)) return {kNoTap, kNoTap, 0, 0};
    int32_t ix = static_cast<int32_t>(std::floor(x + 0.5));
    int32_t iy = static_cast<int32_t>(std::floor(y + 0.5));
    if (ix > width - 1) ix = width - 1;
    if (iy > height - 1) iy = height - 1;
    return {static_cast<int16_t>(ix), static_cast<int16_t>(iy), 0, 0};
}

// One axis of a bilinear tap: the first neighbour and the weight of the second.
inline void BilinearAxis(double s, int32_t size, int16_t* first, uint16_t* weight) {
    const double f = std::floor(s);
    int32_t i = static_cast<int32_t>(f);
    int32_t w = static_cast<int32_t>((s - f) * 256.0 + 0.5);
    if (i < 0) {
        i = 0;
        w = 0;
    } else if (i >= size - 1) {
        // At or past the last pixel's centre the edge repeats.
        if (size >= 2) {
            i = size - 2;
            w = 256;
        } else {
            i = 0;
            w = 0;
        }
    } else if (w > 256) {
        w = 256;
    }
    *first = static_cast<int16_t>(i);
    *weight = static_cast<uint16_t>(w);
}

// One axis of a bicubic or Lanczos tap: floor(s) and the fraction in 256ths.
inline void KernelAxis(double s, int16_t* first, uint16_t* phase) {
    const double f = std::floor(s);
    int32_t i = static_cast<int32_t>(f);
    int32_t w = static_cast<int32_t>((s - f) * 256.0 + 0.5);
    if (w >= 256) {
        ++i;
        w = 0;
    }
    *first = static_cast<int16_t>(i);
    *phase = static_cast<uint16_t>(w);
}

inline LensTap KernelTap(double x, double y, int32_t width, int32_t height) {
    if (!(x >= -0.5 && x < width - 0.5 && y >= -0.5 && y < height - 0.5)) return {kNoTap, kNoTap, 0, 0};
    LensTap tap;
    KernelAxis(x, &tap.x, &tap.wx);
    KernelAxis(y, &tap.y, &tap.wy);
    return tap;
}

inline LensTap BilinearTap(double x, double y, int32_t width, int32_t height) {
    if (!(x >= -0.5 && x < width - 0.5 && y >= -0.5 && y < height - 0.5)) return {kNoTap, kNoTap, 0, 0};
    LensTap tap;
    BilinearAxis(x, width, &tap.x, &tap.wx);
    BilinearAxis(y, height, &tap.y, &tap.wy);
    return tap;
}

// The tap of a source point for a mode.
inline LensTap TapFor(LensMode mode, double x, double y, int32_t width, int32_t height) {
    switch (mode) {
        case LensMode::kNearest: return NearestTap(x, y, width, height);
        case LensMode::kBilinear: return BilinearTap(x, y, width, height);
        default: return KernelTap(x, y, width, height);
    }
}

}  // namespace hemiview
