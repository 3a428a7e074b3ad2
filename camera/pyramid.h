// The levels of a plane for antialiased sampling: level 0 is the plane
// itself, each further level half the size of the one before it, rounded up
// (sides (w + 1) / 2, (h + 1) / 2), each pixel the mean of the 2 x 2 pixels
// below it, with rounding:
//   q(i, j) = (p(2i, 2j) + p(2i + 1, 2j) + p(2i, 2j + 1) + p(2i + 1, 2j + 1) + 2) >> 2
// per byte, where a neighbour beyond the last column or row is that column
// or row again. Pixel i of level L covers the level-0 pixels i 2^L to
// (i + 1) 2^L - 1, so level-0 point x lies at LevelCoordinate(x, L) on it.
#pragma once

#include <cstdint>

#include "camera/lens_sampling.h"

namespace hemiview {

constexpr int kMaxPyramidLevel = 6;  // up to 64 source pixels per level pixel

inline int32_t LevelSide(int32_t side, int level) {
    for (int l = 0; l < level; ++l) side = (side + 1) / 2;
    return side;
}

inline double LevelCoordinate(double x, int level) {
    const double s = static_cast<double>(1 << level);
    return (x - (s - 1) / 2) / s;
}

// Rows [rowBegin, rowEnd) of the level above `in` into out (its pixels
// out.stride bytes apart, of in.bytesPerPixel bytes; out.width and
// out.height are LevelSide(in's, 1)).
void HalvePlaneRows(const LensPlane& in, const LensPlane& out, int32_t rowBegin, int32_t rowEnd);

}  // namespace hemiview
