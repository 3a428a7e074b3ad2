// The bilinear lens kernel for SSSE3, four pixels at a time in 16-bit fixed
// point, the plain kernel's arithmetic exactly:
//   top    = p00 (256 - wx) + p10 wx            (<= 65280: exact in uint16)
//   value  = ((top - 32768) (256 - wy) + (bottom - 32768) wy + 2^23 + 2^15) >> 16
// where the second line is pmaddwd on the biased pairs (the bias adds
// -32768 * 256, put back by the constant). Each pixel's two source rows come
// from two 8-byte loads that hold (x, y) and (x + 1, y) for any bytes per
// pixel up to 4; pshufb spreads their channels into 16-bit lanes. Blocks with
// a black tap, or a tap whose loads could pass the plane's last byte (source
// rows below height - 3), and the last count % 4 pixels take the plain
// kernel. Compiled with -mssse3, reached where CpuHas(CpuFlags(), kCpuHasSSSE3)
// (dewarp/cpu.h).
#if defined(__i386__) || defined(__x86_64__)
#include <tmmintrin.h>

#include <cstring>

#include "camera/lens_sampling_simd.h"

namespace hemiview {
namespace {

template <int BPP>
struct Masks {
    __m128i p00, p10, compact;
    Masks() {
        const LensPixelShuffles<BPP> t;
        p00 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.p00));
        p10 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.p10));
        compact = _mm_load_si128(reinterpret_cast<const __m128i*>(t.compact));
    }
};

// Two pixels' blend of one source row: (p00, p10) of pixel a in the low
// half, of pixel b in the high half.
template <int BPP>
inline __m128i Row2(const Masks<BPP>& m, const uint8_t* a, const uint8_t* b, __m128i wx, __m128i wxc) {
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    const __m128i p00 = _mm_shuffle_epi8(v, m.p00);
    const __m128i p10 = _mm_shuffle_epi8(v, m.p10);
    return _mm_xor_si128(_mm_add_epi16(_mm_mullo_epi16(p00, wxc), _mm_mullo_epi16(p10, wx)), _mm_set1_epi16(-32768));
}

// (256 - w, w) pairs of one tap's weight at byte offset o of the taps' vector.
inline __m128i Pairs(__m128i taps, __m128i spread) {
    const __m128i w = _mm_shuffle_epi8(taps, spread);
    return _mm_add_epi16(_mm_xor_si128(w, _mm_set_epi16(0, -1, 0, -1, 0, -1, 0, -1)),
                         _mm_set_epi16(0, 257, 0, 257, 0, 257, 0, 257));
}

inline __m128i Spread(int byte) { return _mm_set1_epi16(static_cast<int16_t>(byte | (byte + 1) << 8)); }
inline __m128i Spread2(int lo, int hi) {
    return _mm_set_epi16(static_cast<int16_t>(hi | (hi + 1) << 8), static_cast<int16_t>(hi | (hi + 1) << 8),
                         static_cast<int16_t>(hi | (hi + 1) << 8), static_cast<int16_t>(hi | (hi + 1) << 8),
                         static_cast<int16_t>(lo | (lo + 1) << 8), static_cast<int16_t>(lo | (lo + 1) << 8),
                         static_cast<int16_t>(lo | (lo + 1) << 8), static_cast<int16_t>(lo | (lo + 1) << 8));
}

// Two pixels' values from the taps' vector t (two taps) and their rows.
template <int BPP>
inline __m128i Pixels2(const Masks<BPP>& m, __m128i t, const uint8_t* a, const uint8_t* b, int64_t dy) {
    const __m128i wx = _mm_shuffle_epi8(t, Spread2(4, 12));
    const __m128i wxc = _mm_sub_epi16(_mm_set1_epi16(256), wx);
    const __m128i top = Row2<BPP>(m, a, b, wx, wxc);
    const __m128i bottom = Row2<BPP>(m, a + dy, b + dy, wx, wxc);
    const __m128i bias = _mm_set1_epi32((1 << 23) + (1 << 15));
    const __m128i va = _mm_madd_epi16(_mm_unpacklo_epi16(top, bottom), Pairs(t, Spread(6)));
    const __m128i vb = _mm_madd_epi16(_mm_unpackhi_epi16(top, bottom), Pairs(t, Spread(14)));
    return _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(va, bias), 16), _mm_srli_epi32(_mm_add_epi32(vb, bias), 16));
}

template <int BPP>
inline void Store4(uint8_t* out, __m128i v) {
    if (BPP == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    } else if (BPP == 3) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
        const uint32_t rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        std::memcpy(out + 8, &rest, 4);
    } else if (BPP == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    } else {
        const uint32_t all = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(out, &all, 4);
    }
}

template <int BPP>
void BilinearRow(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black) {
    static const Masks<BPP> m;
    int32_t i = 0;
    if (LensFastBilinearPlane(plane)) {
        const int64_t stride = plane.stride;
        const int64_t dy = plane.height > 1 ? stride : 0;
        const __m128i noTap = _mm_set_epi16(0, 0, 0, kNoTap, 0, 0, 0, kNoTap);
        const __m128i yMax = _mm_set1_epi16(static_cast<int16_t>(plane.height - 3));
        const __m128i yLanes = _mm_set_epi16(0, 0, -1, 0, 0, 0, -1, 0);
        const __m128i xLanes = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);
        for (; i + 4 <= count; i += 4) {
            const __m128i t01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + i));
            const __m128i t23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + i + 2));
            const __m128i bad = _mm_or_si128(
                _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi16(t01, noTap), _mm_cmpeq_epi16(t23, noTap)), xLanes),
                _mm_and_si128(_mm_or_si128(_mm_cmpgt_epi16(t01, yMax), _mm_cmpgt_epi16(t23, yMax)), yLanes));
            if (_mm_movemask_epi8(bad) != 0) {
                LensBilinearRow_C(out + static_cast<int64_t>(i) * BPP, plane, taps + i, 4, black);
                continue;
            }
            const uint8_t* p[4];
            for (int k = 0; k < 4; ++k)
                p[k] = plane.data + taps[i + k].y * stride + static_cast<int64_t>(taps[i + k].x) * BPP;
            const __m128i v01 = Pixels2<BPP>(m, t01, p[0], p[1], dy);
            const __m128i v23 = Pixels2<BPP>(m, t23, p[2], p[3], dy);
            Store4<BPP>(out + static_cast<int64_t>(i) * BPP, _mm_shuffle_epi8(_mm_packus_epi16(v01, v23), m.compact));
        }
    }
    if (i < count) LensBilinearRow_C(out + static_cast<int64_t>(i) * BPP, plane, taps + i, count - i, black);
}

}  // namespace

void LensBilinearRow_SSSE3(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                           const uint8_t* black) {
    switch (plane.bytesPerPixel) {
        case 1: return BilinearRow<1>(out, plane, taps, count, black);
        case 2: return BilinearRow<2>(out, plane, taps, count, black);
        case 3: return BilinearRow<3>(out, plane, taps, count, black);
        default: return BilinearRow<4>(out, plane, taps, count, black);
    }
}

}  // namespace hemiview
#endif
