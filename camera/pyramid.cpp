/*
 * Halves an image plane in both directions, averaging each 2 x 2 block of bytes channel by
 * channel. HalvePlaneRows picks the two source rows for each output row and hands them to a
 * HalveRow compiled for the pixel size. Each call writes only its own output rows, so disjoint row
 * ranges do not overlap.
 */
#include "camera/pyramid.h"

#include <algorithm>

namespace hemiview {
namespace {

template <int BPP>
void HalveRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t inWidth, int32_t outWidth) {
    // Whole pairs, then a last column of its own where the width is odd.
    const int32_t pairs = inWidth / 2;
    for (int32_t i = 0; i < pairs; ++i, a += 2 * BPP, b += 2 * BPP, out += BPP) {
        for (int k = 0; k < BPP; ++k)
            out[k] = static_cast<uint8_t>((a[k] + a[k + BPP] + b[k] + b[k + BPP] + 2) >> 2);
    }
    if (outWidth > pairs) {
        // Counting the last column twice keeps the divisor at 4: bytes 10 and 13 give (20 + 26 +
        // 2) >> 2 = 12.
        for (int k = 0; k < BPP; ++k) out[k] = static_cast<uint8_t>((2 * a[k] + 2 * b[k] + 2) >> 2);
    }
}

}  // namespace

void HalvePlaneRows(const LensPlane& in, const LensPlane& out, int32_t rowBegin, int32_t rowEnd) {
    for (int32_t j = rowBegin; j < rowEnd; ++j) {
        const uint8_t* a = in.data + static_cast<int64_t>(2 * j) * in.stride;
        // With an odd height the last row pairs with itself: for height 5, j = 2 reads row 4
        // twice, since min(5, 4) = 4.
        const uint8_t* b = in.data + static_cast<int64_t>(std::min(2 * j + 1, in.height - 1)) * in.stride;
        uint8_t* o = const_cast<uint8_t*>(out.data) + static_cast<int64_t>(j) * out.stride;
        switch (in.bytesPerPixel) {
            case 1: HalveRow<1>(a, b, o, in.width, out.width); break;
            case 2: HalveRow<2>(a, b, o, in.width, out.width); break;
            case 3: HalveRow<3>(a, b, o, in.width, out.width); break;
            default: HalveRow<4>(a, b, o, in.width, out.width); break;
        }
    }
}

}  // namespace hemiview
