// The optimised lens kernels, one file per instruction set
// (lens_sampling_sse2.cpp, _ssse3.cpp, _avx2.cpp, each compiled with its own
// -m flags), and what they share. Each writes exactly the bytes of the plain
// kernel of lens_sampling.h.
#pragma once

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "camera/lens_sampling.h"

namespace hemiview {

// The vector bilinear kernels read 8 bytes from each tap's two source rows
// (both neighbours in one load); they need planes at least 2 pixels wide
// with rows of at least 8 bytes apart (other planes take the plain kernel),
// and leave taps of the last two source rows to the plain kernel: a load
// there could pass the plane's last byte.
static inline bool LensFastBilinearPlane(const LensPlane& plane) { return plane.width >= 2 && plane.stride >= 8; }

// The byte shuffles of the vector kernels, for pixels of BPP bytes, per
// 128-bit lane: p00 and p10 spread the left and right neighbour's channels
// of two taps' 8-byte loads into 16-bit lanes (-128 clears a byte); compact
// packs four pixels held one per 32-bit word into 4 x BPP bytes. Each
// instruction set's file has its own (an unnamed namespace): a constructor
// one of them emits out of line must not serve another.
namespace {
template <int BPP>
struct LensPixelShuffles {
    alignas(16) int8_t p00[16];
    alignas(16) int8_t p10[16];
    alignas(16) int8_t compact[16];
    LensPixelShuffles() {
        for (int i = 0; i < 16; ++i) compact[i] = -128;
        for (int half = 0; half < 2; ++half) {
            for (int k = 0; k < 4; ++k) {
                const int lane = half * 8 + 2 * k;
                p00[lane] = k < BPP ? static_cast<int8_t>(half * 8 + k) : -128;
                p10[lane] = k < BPP ? static_cast<int8_t>(half * 8 + BPP + k) : -128;
                p00[lane + 1] = p10[lane + 1] = -128;
            }
        }
        int n = 0;
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < BPP; ++k) compact[n++] = static_cast<int8_t>(4 * p + k);
    }
};
}  // namespace

// Where the vector bicubic (N = 4) and Lanczos (N = 6) kernels take a tap:
// its N x N neighbourhood lies inside the plane, its weights are in the
// table, and loads of Reach bytes from the neighbourhood's first byte in each
// of its rows stay inside the plane. Other taps (black ones among them) and
// planes smaller than the kernel, or with rows closer than their width,
// take the plain kernel.
namespace {
template <int N, int BPP, int Reach>
struct LensKernelTaps {
    static constexpr int kBefore = N / 2 - 1;
    int32_t xSpan, ySpan;
    int64_t stride, last;
    bool any;
    explicit LensKernelTaps(const LensPlane& plane)
        : xSpan(plane.width - N),
          ySpan(plane.height - N),
          stride(plane.stride),
          // The last offset a neighbourhood's first row may start at.
          last(plane.stride * (plane.height - N) + static_cast<int64_t>(plane.width) * BPP - Reach),
          any(xSpan >= 0 && ySpan >= 0 && plane.stride >= static_cast<int64_t>(plane.width) * BPP) {}
    // The offset of a tap's neighbourhood, or -1 where the plain kernel takes it.
    int64_t Offset(const LensTap& t) const {
        const int32_t x = t.x - kBefore, y = t.y - kBefore;
        if (static_cast<uint32_t>(x) > static_cast<uint32_t>(xSpan) ||
            static_cast<uint32_t>(y) > static_cast<uint32_t>(ySpan) || (t.wx | t.wy) > 255)
            return -1;
        const int64_t o = y * stride + static_cast<int64_t>(x) * BPP;
        return o <= last ? o : -1;
    }
};
#ifdef __SSE2__
// The bytes of a bicubic or Lanczos pixel from its channels' sums (one per
// 32-bit lane): (sum + 32768) >> 16, saturated to 0 .. 255, packed.
inline uint32_t LensKernelBytes(__m128i sums) {
    const __m128i v = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(32768)), 16);
    const __m128i w = _mm_packs_epi32(v, v);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

// A bicubic (N = 4) or Lanczos (N = 6) row whose pixels take SUMS, the
// instruction set's form of a pixel's sums (from its neighbourhood's first
// byte, the plane's stride and the two axes' weights), where LensKernelTaps
// with REACH lets them, and the plain kernel elsewhere.
template <int N, int BPP, int REACH, __m128i (*SUMS)(const uint8_t*, int64_t, const int16_t*, const int16_t*)>
inline void LensKernelRow(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                          const uint8_t* black) {
    const LensRowFn plain = N == 4 ? LensBicubicRow_C : LensLanczosRow_C;
    const int16_t* table = LensKernelWeights(N == 4 ? LensMode::kBicubic : LensMode::kLanczos, 0);
    const LensKernelTaps<N, BPP, REACH> fast(plane);
    if (!fast.any) {
        plain(out, plane, taps, count, black);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const LensTap t = taps[i];
        const int64_t o = fast.Offset(t);
        uint8_t* dst = out + static_cast<int64_t>(i) * BPP;
        if (o < 0) {
            plain(dst, plane, taps + i, 1, black);
            continue;
        }
        const uint32_t b = LensKernelBytes(SUMS(plane.data + o, plane.stride, table + N * t.wx, table + N * t.wy));
        // Three-byte pixels are written as four where a pixel follows (it
        // overwrites the fourth).
        if (BPP == 3 && i + 1 < count) {
            std::memcpy(dst, &b, 4);
        } else {
            std::memcpy(dst, &b, BPP);
        }
    }
}
#endif

}  // namespace

void LensNearestRow_SSE2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black);
void LensBilinearRow_SSSE3(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                           const uint8_t* black);
void LensBicubicRow_SSSE3(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                          const uint8_t* black);
void LensLanczosRow_SSSE3(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                          const uint8_t* black);
void LensNearestRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black);
void LensBilinearRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                          const uint8_t* black);
void LensBicubicRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black);
void LensLanczosRow_AVX2(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                         const uint8_t* black);

}  // namespace hemiview
