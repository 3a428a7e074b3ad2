// The pixel operations every geometry shares, and the rule by which the
// sampling kernels choose between them for each output pixel. These are the
// plain reference operations: they define the output bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dewarp/source_point.h"

namespace hemiview::processor {

// The helpers below have internal linkage (static): the per-instruction-set
// kernel files include them too, and a copy such a file emits out of line
// (builds that do not inline, such as the sanitizers') must not become the
// one the rest of the library calls.

// The fisheye frame as the renderers read it. width and height are the
// configured input size, the bounds of valid source points; the caller has
// checked that the buffer holds that many rows and columns at its stride.
struct SourceFrame {
    const unsigned char* data;
    int32_t stride;
    int32_t bytesPerPixel;
    int32_t width;
    int32_t height;
};

static inline const unsigned char* SourcePixel(const unsigned char* data, int32_t stride, int32_t bytesPerPixel, int32_t x,
                                        int32_t y) {
    return data + static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * bytesPerPixel;
}

// One channel of the bilinear blend of pixels (x, y), (x + 1, y), (x, y + 1)
// and (x + 1, y + 1). The sum is evaluated in double precision in exactly this
// order and truncated, not rounded: four taps of 255 at fractions 0.01 and 0.08
// give 254.
static inline unsigned char BilinearSample(const unsigned char* data, int32_t stride, int32_t bytesPerPixel, int32_t x,
                                    int32_t y, int32_t channel, float fractionX, float fractionY) {
    const unsigned char* tap = SourcePixel(data, stride, bytesPerPixel, x, y) + channel;
    const double p00 = tap[0];
    const double p10 = tap[bytesPerPixel];
    const double p01 = tap[stride];
    const double p11 = tap[static_cast<int64_t>(stride) + bytesPerPixel];
    const double fx = fractionX;
    const double fy = fractionY;
    double s = p00 * (1.0 - fy) * (1.0 - fx);
    s = s + p10 * (1.0 - fy) * fx;
    s = s + p01 * fy * (1.0 - fx);
    s = s + p11 * fy * fx;
    return static_cast<unsigned char>(TruncateToInt32(s));
}

static inline void BlackFill(unsigned char* out, int32_t bytesPerPixel) {
    std::memset(out, 0, static_cast<size_t>(bytesPerPixel));
}

static inline void NearestCopy(unsigned char* out, const SourceFrame& source, int32_t x, int32_t y) {
    std::memcpy(out, SourcePixel(source.data, source.stride, source.bytesPerPixel, x, y),
                static_cast<size_t>(source.bytesPerPixel));
}

static inline void BilinearFill(unsigned char* out, const SourceFrame& source, int32_t x, int32_t y, FractionPair f) {
    for (int32_t k = 0; k < source.bytesPerPixel; ++k) {
        out[k] = BilinearSample(source.data, source.stride, source.bytesPerPixel, x, y, k, f.fractionX, f.fractionY);
    }
}

// The sub-pixel position measured from the floor, while the source pixel comes
// from truncation: for ox = -2.25 the source column is centre - 2 and the
// fraction 0.75.
static inline float FractionOf(double offset) {
    return static_cast<float>(offset - static_cast<double>(TruncateToInt32(std::floor(offset))));
}

// A point with a right and a lower neighbour inside the configured input.
static inline bool HasBilinearNeighbours(const SourceFrame& source, int32_t x, int32_t y) {
    return static_cast<int64_t>(x) < static_cast<int64_t>(source.width) - 1 &&
           static_cast<int64_t>(y) < static_cast<int64_t>(source.height) - 1;
}

// The source point of an offset from the centre: truncated toward zero, then
// moved by the centre; a point outside the configured input is (-1, -1).
static inline void SourcePointOf(const SourceFrame& source, int32_t centerX, int32_t centerY, double ox, double oy,
                          int32_t& sx, int32_t& sy) {
    sx = WrappingAdd(TruncateToInt32(ox), centerX);
    sy = WrappingAdd(TruncateToInt32(oy), centerY);
    if (sx < 0 || sy < 0 || sx >= source.width || sy >= source.height) sx = sy = -1;
}

// The decision rule, the only one: fills one output pixel from its source
// point (x, y) and, where the point has bilinear neighbours and the sampling
// blends, its fractions. No source (a negative coordinate): black. Computing
// passes and replays alike come here, through the sampling kernels; the
// fractions are read only for a pixel that blends.
static inline void SamplePixel(unsigned char* out, const SourceFrame& source, Sampling sampling, int32_t x, int32_t y,
                        const FractionPair& fractions) {
    if (x < 0 || y < 0) {
        BlackFill(out, source.bytesPerPixel);
    } else if (sampling == Sampling::bilinear && HasBilinearNeighbours(source, x, y)) {
        BilinearFill(out, source, x, y, fractions);
    } else {
        NearestCopy(out, source, x, y);
    }
}

static inline void SamplePixel(unsigned char* out, const SourceFrame& source, Sampling sampling, PackedSourcePoint point,
                        const FractionPair& fractions) {
    SamplePixel(out, source, sampling, PackedColumn(point), PackedRow(point), fractions);
}

// Whether a computing pass computes (and keeps) the fractions of a source
// point: a point with a source and bilinear neighbours, in a mode other than
// nearest.
static inline bool TakesFractions(const SourceFrame& source, Interpolation mode, int32_t x, int32_t y) {
    return ComputesFractions(mode) && x >= 0 && y >= 0 && HasBilinearNeighbours(source, x, y);
}

}  // namespace hemiview::processor
