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

// Bicubic and Lanczos: a pixel at a time in the plain kernel's arithmetic,
// exactly. A "unit" is a register of four streams of four bytes: a stream
// is one channel of one source row (for one byte per pixel, a row; for two,
// a channel of one of two rows), its bytes four neighbouring columns; pmaddwd
// against the tap's horizontal weights and phaddd give each stream's h in
// 32 bits (Lanczos adds columns 4 and 5 from a second register of pairs). h'
// = (h + 128) >> 8 (psrad) fits 16 bits; packssdw and pshufb set the h' of
// two rows side by side, and pmaddwd against their vertical weights gives
// the plain kernel's sum in 32 bits, which rounds and saturates to bytes
// (packssdw, packuswb) as the plain kernel clamps. Taps that LensKernelTaps
// does not take go to the plain kernel.

// The bytes read from a neighbourhood's first byte in each row: the 4 or 6
// pixels, rounded up to the loads' sizes.
template <int N, int BPP>
constexpr int KernelReach() {
    if (N == 4) return BPP == 1 ? 4 : BPP == 2 ? 8 : 16;
    return BPP == 1 ? 8 : BPP == 2 ? 16 : 24;
}

// The pshufbs of a kernel (-128 clears a byte): columns forms the unit of
// columns 0-3 from the loaded bytes (streams as above); pairs puts columns 4
// and 5 of each stream side by side in the low 8 bytes, from a load 8 bytes
// on (three and four bytes per pixel) or the loads' second halves (two:
// rows a and b in bytes 0-7, 8-15; one: four rows' dwords 4-7).
template <int BPP>
struct KernelShuffles {
    alignas(16) int8_t columns[16];
    alignas(16) int8_t pairs[16];
    constexpr KernelShuffles() : columns(), pairs() {
        for (int o = 0; o < 16; ++o) {
            const int s = o / 4, c = o % 4;
            columns[o] = static_cast<int8_t>(BPP == 1   ? o
                                             : BPP == 2 ? 8 * (s / 2) + 2 * c + s % 2
                                             : s < BPP  ? c * BPP + s
                                                        : -128);
            const int ps = o / 2, pc = o % 2;
            int in = -128;
            if (o < 8) {
                in = BPP == 1   ? 4 * ps + pc
                     : BPP == 2 ? 8 * (ps / 2) + 2 * pc + ps % 2
                     : ps < BPP ? (4 + pc) * BPP + ps - 8
                                : -128;
            }
            pairs[o] = static_cast<int8_t>(in);
        }
    }
};

template <int BPP>
constexpr KernelShuffles<BPP> kKernelShuffles{};

inline uint32_t Load32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline int64_t Load64(const void* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i Load8x2(const uint8_t* a, const uint8_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// Each stream's sum of its four bytes times the weights w (four 16-bit
// weights per 64 bits).
inline __m128i Streams(__m128i unit, __m128i w) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_hadd_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(unit, zero), w),
                          _mm_madd_epi16(_mm_unpackhi_epi8(unit, zero), w));
}

// Each stream's columns 4 and 5 (pairs in the low 8 bytes) times w45.
inline __m128i Columns45(__m128i pairs, __m128i w45) {
    return _mm_madd_epi16(_mm_unpacklo_epi8(pairs, _mm_setzero_si128()), w45);
}

inline __m128i Round8(__m128i h) { return _mm_srai_epi32(_mm_add_epi32(h, _mm_set1_epi32(128)), 8); }

// h' of streams a and b, 16-bit, interleaved: a0 b0 a1 b1 a2 b2 a3 b3.
inline __m128i Interleave(__m128i a, __m128i b) {
    const __m128i p = _mm_packs_epi32(Round8(a), Round8(b));
    return _mm_unpacklo_epi16(p, _mm_unpackhi_epi64(p, p));
}

// Rounded h' of [s0 s1 s2 s3] and [t0 t1 t2 t3], 16-bit, as s0 s2 s1 s3 t0 t2
// t1 t3: for two bytes per pixel (streams row a k0, a k1, b k0, b k1), the two
// rows of each channel side by side.
inline __m128i RowPairs(__m128i s, __m128i t) {
    return _mm_shuffle_epi8(_mm_packs_epi32(Round8(s), Round8(t)),
                            _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15));
}

// The sums of one pixel (before the final rounding), channel k in 32-bit
// element k, from the first byte of its neighbourhood and its weights.
template <int N, int BPP>
inline __m128i KernelSums(const uint8_t* p, int64_t stride, const int16_t* wx, const int16_t* wy) {
    const __m128i columns = _mm_load_si128(reinterpret_cast<const __m128i*>(kKernelShuffles<BPP>.columns));
    const __m128i w = _mm_set1_epi64x(Load64(wx));
    // (wy[j], wy[j + 1]) in every 32 bits.
    auto rows = [wy](int j) { return _mm_set1_epi32(static_cast<int>(Load32(wy + j))); };
    if (N == 4) {
        if (BPP == 1) {
            // One unit: streams the rows.
            const __m128i u = _mm_unpacklo_epi64(
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(Load32(p))),
                                   _mm_cvtsi32_si128(static_cast<int>(Load32(p + stride)))),
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(Load32(p + 2 * stride))),
                                   _mm_cvtsi32_si128(static_cast<int>(Load32(p + 3 * stride)))));
            const __m128i h = Round8(Streams(u, w));
            const __m128i s =
                _mm_madd_epi16(_mm_packs_epi32(h, h), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wy)));
            return _mm_add_epi32(s, _mm_srli_si128(s, 4));
        }
        if (BPP == 2) {
            const __m128i h01 = Streams(_mm_shuffle_epi8(Load8x2(p, p + stride), columns), w);
            const __m128i h23 =
                Streams(_mm_shuffle_epi8(Load8x2(p + 2 * stride, p + 3 * stride), columns), w);
            const __m128i s = _mm_madd_epi16(RowPairs(h01, h23), _mm_unpacklo_epi64(rows(0), rows(2)));
            return _mm_add_epi32(s, _mm_srli_si128(s, 8));
        }
        __m128i h[4];
        for (int j = 0; j < 4; ++j) h[j] = Streams(_mm_shuffle_epi8(Load16(p + j * stride), columns), w);
        return _mm_add_epi32(_mm_madd_epi16(Interleave(h[0], h[1]), rows(0)),
                             _mm_madd_epi16(Interleave(h[2], h[3]), rows(2)));
    }
    const __m128i pairs = _mm_load_si128(reinterpret_cast<const __m128i*>(kKernelShuffles<BPP>.pairs));
    const __m128i w45 = _mm_set1_epi32(static_cast<int>(Load32(wx + 4)));
    if (BPP == 1) {
        // Streams the rows: the dwords of columns 0-3 and 4-7 of rows 0-3,
        // then of rows 4 and 5 and two empty streams.
        const __m128 a = _mm_castsi128_ps(Load8x2(p, p + stride));
        const __m128 b = _mm_castsi128_ps(Load8x2(p + 2 * stride, p + 3 * stride));
        const __m128 c = _mm_castsi128_ps(Load8x2(p + 4 * stride, p + 5 * stride));
        const __m128 z = _mm_setzero_ps();
        const __m128i h03 = _mm_add_epi32(
            Streams(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), w),
            Columns45(
                _mm_shuffle_epi8(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), pairs),
                w45));
        const __m128i h45 = _mm_add_epi32(
            Streams(_mm_castps_si128(_mm_shuffle_ps(c, z, _MM_SHUFFLE(2, 0, 2, 0))), w),
            Columns45(
                _mm_shuffle_epi8(_mm_castps_si128(_mm_shuffle_ps(c, z, _MM_SHUFFLE(3, 1, 3, 1))), pairs),
                w45));
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wy)),
                                             _mm_cvtsi32_si128(static_cast<int>(Load32(wy + 4))));
        __m128i s = _mm_madd_epi16(_mm_packs_epi32(Round8(h03), Round8(h45)), v);
        s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
        return _mm_add_epi32(s, _mm_srli_si128(s, 4));
    }
    if (BPP == 2) {
        // Streams (row, channel) of rows 2j and 2j + 1.
        __m128i h[3];
        for (int j = 0; j < 3; ++j) {
            const __m128i a = Load16(p + 2 * j * stride), b = Load16(p + (2 * j + 1) * stride);
            h[j] = _mm_add_epi32(Streams(_mm_shuffle_epi8(_mm_unpacklo_epi64(a, b), columns), w),
                                 Columns45(_mm_shuffle_epi8(_mm_unpackhi_epi64(a, b), pairs), w45));
        }
        const __m128i s = _mm_add_epi32(
            _mm_madd_epi16(RowPairs(h[0], h[1]), _mm_unpacklo_epi64(rows(0), rows(2))),
            _mm_madd_epi16(RowPairs(h[2], h[2]), _mm_unpacklo_epi64(rows(4), _mm_setzero_si128())));
        return _mm_add_epi32(s, _mm_srli_si128(s, 8));
    }
    __m128i h[6];
    for (int j = 0; j < 6; ++j) {
        const uint8_t* r = p + j * stride;
        h[j] = _mm_add_epi32(Streams(_mm_shuffle_epi8(Load16(r), columns), w),
                             Columns45(_mm_shuffle_epi8(Load16(r + 8), pairs), w45));
    }
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(Interleave(h[0], h[1]), rows(0)),
                                       _mm_madd_epi16(Interleave(h[2], h[3]), rows(2))),
                         _mm_madd_epi16(Interleave(h[4], h[5]), rows(4)));
}

template <int N, int BPP>
void KernelRow(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black) {
    LensKernelRow<N, BPP, KernelReach<N, BPP>(), KernelSums<N, BPP>>(out, plane, taps, count, black);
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

namespace {

// Bicubic (N = 4) or Lanczos (N = 6) for every pixel size.
template <int N>
void KernelRows(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count, const uint8_t* black) {
    switch (plane.bytesPerPixel) {
        case 1: return KernelRow<N, 1>(out, plane, taps, count, black);
        case 2: return KernelRow<N, 2>(out, plane, taps, count, black);
        case 3: return KernelRow<N, 3>(out, plane, taps, count, black);
        default: return KernelRow<N, 4>(out, plane, taps, count, black);
    }
}

}  // namespace

void LensBicubicRow_SSSE3(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                          const uint8_t* black) {
    KernelRows<4>(out, plane, taps, count, black);
}

void LensLanczosRow_SSSE3(uint8_t* out, const LensPlane& plane, const LensTap* taps, int32_t count,
                          const uint8_t* black) {
    KernelRows<6>(out, plane, taps, count, black);
}

}  // namespace hemiview
#endif
