// The encodings of a map entry and the integer conventions of the geometry.
//
// Geometry is done in double precision; every conversion of a double to an
// integer truncates toward zero, and integer products and sums wrap as two's
// complement 32-bit values, as the x86 instructions they stand for do. Values
// that are in range give exactly the plain C results; out-of-range ones give a
// defined value instead of undefined behaviour.
#pragma once

#include <cstdint>
#include <cstring>

namespace hemiview::processor {

// Truncation toward zero. NaN and values outside the 32-bit range give
// INT32_MIN, the value the x86 conversion instruction produces for them.
inline int32_t TruncateToInt32(double value) {
    if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
    return INT32_MIN;
}

inline int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t WrappingMultiply(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A source point as one 32-bit map entry: the row in the upper 16 bits, the
// column in the lower 16. A point without a source is (-1, -1), which packs to
// -1. Rows 32768 and above read back negative (no source); columns 65536 and
// above read back modulo 65536.
typedef int32_t PackedSourcePoint;

constexpr PackedSourcePoint kNoSourcePoint = -1;

inline PackedSourcePoint PackSourcePoint(int32_t column, int32_t row) {
    const uint32_t bits = ((static_cast<uint32_t>(row) & 0xFFFFu) << 16) | (static_cast<uint32_t>(column) & 0xFFFFu);
    int32_t packed;
    std::memcpy(&packed, &bits, sizeof(packed));
    return packed;
}

inline int32_t PackedColumn(PackedSourcePoint point) { return point & 0xFFFF; }

// Arithmetic shift: the row keeps its sign.
inline int32_t PackedRow(PackedSourcePoint point) { return static_cast<int16_t>(static_cast<uint32_t>(point) >> 16); }

// The sub-pixel position of a source point for bilinear sampling. fractionX
// weights the right-hand neighbours, fractionY the lower ones.
struct FractionPair {
    float fractionX;
    float fractionY;
};

// A source point unpacked: (-1, -1) for no source. Computing passes over
// frames beyond the range of PackedSourcePoint sample from these.
struct SourcePoint {
    int32_t x;
    int32_t y;
};

// The interpolation mode of the parameter record (outputInterpolation,
// panoramaInterpolation). Values other than the two named ones are valid:
// they compute (and keep) fractions like bilinear, but a computing pass
// copies the nearest pixel while a replay blends.
enum class Interpolation : uint32_t { nearest = 0, bilinear = 1 };

inline Interpolation InterpolationOf(uint32_t mode) { return static_cast<Interpolation>(mode); }

// What the sampling kernels do with a point that has a right and a lower
// neighbour inside the input: copy the nearest pixel, or blend the four.
enum class Sampling : uint32_t { nearest = 0, bilinear = 1 };

// A computing pass blends only in bilinear mode; a replay in every mode but
// nearest (it has the fractions the computing pass kept).
inline Sampling SamplingOfComputingPass(Interpolation mode) {
    return mode == Interpolation::bilinear ? Sampling::bilinear : Sampling::nearest;
}
inline Sampling SamplingOfReplay(Interpolation mode) {
    return mode == Interpolation::nearest ? Sampling::nearest : Sampling::bilinear;
}
// A computing pass computes fractions, and keeps them with the map, in every
// mode but nearest.
inline bool ComputesFractions(Interpolation mode) { return mode != Interpolation::nearest; }

}  // namespace hemiview::processor
