// The nearest lens kernel for the x86 baseline (SSE2): one pixel at a time,
// its bytes moved as one 1-, 2- or 4-byte word. Three-byte pixels are read
// and written as four bytes where that stays inside the buffers: the write's
// extra byte is the next pixel's first, written right after; the last pixel
// of a row, and a source pixel whose fourth byte would lie past the plane's
// last byte, move their three bytes alone.
#if defined(__i386__) || defined(__x86_64__)
#include <cstring>

#include "camera/lens_sampling_simd.h"

namespace hemiview {
namespace {

template <typename Word, int BPP>
void NearestRow(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black) {
    const uint8_t* data = plane.data;
    const int64_t stride = plane.stride;
    // The last offset a word may be read from.
    const int64_t last = stride * (plane.height - 1) + static_cast<int64_t>(plane.width) * BPP -
                         static_cast<int64_t>(sizeof(Word));
    Word dark = 0;
    std::memcpy(&dark, black, BPP);
    int32_t i = 0;
    const int32_t wordEnd = sizeof(Word) == BPP ? count : count - 1;
    for (; i < wordEnd; ++i) {
        const LensTap t = taps[i];
        Word v = dark;
        if (t.x != kNoTap) {
            const int64_t offset = t.y * stride + static_cast<int64_t>(t.x) * BPP;
            if (sizeof(Word) == BPP || offset <= last) {
                std::memcpy(&v, data + offset, sizeof(Word));
            } else {
                std::memcpy(&v, data + offset, BPP);
            }
        }
        std::memcpy(out + static_cast<int64_t>(i) * BPP, &v, sizeof(Word));
    }
    if (i < count) LensNearestRow_C(out + static_cast<int64_t>(i) * BPP, plane, taps + i, count - i, black);
}

}  // namespace

void LensNearestRow_SSE2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black) {
    switch (plane.bytesPerPixel) {
        case 1: return NearestRow<uint8_t, 1>(out, plane, taps, count, black);
        case 2: return NearestRow<uint16_t, 2>(out, plane, taps, count, black);
        case 3: return NearestRow<uint32_t, 3>(out, plane, taps, count, black);
        default: return NearestRow<uint32_t, 4>(out, plane, taps, count, black);
    }
}

}  // namespace hemiview
#endif
