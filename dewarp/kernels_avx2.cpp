// The AVX2 kernels, chosen at run time where CpuHas(CpuFlags(), kCpuHasAVX2)
// (dewarp/cpu.h): a vector of four doubles is one register. This file is
// compiled with -mavx2 (and nothing beyond: no FMA). Every function it
// defines but the four entry points has internal linkage, and the inline
// functions of the headers are inlined, so no code built for AVX2 can stand
// in for another file's copy (tests/isa checks the object file).
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "dewarp/kernels.h"
#include "dewarp/pixel_ops.h"

namespace hemiview::processor {
namespace {

struct VecD {
    __m256d v;
};

inline VecD LoadD(const double* p) { return VecD{_mm256_loadu_pd(p)}; }
inline VecD SetD(double v) { return VecD{_mm256_set1_pd(v)}; }
inline void StoreD(double* p, VecD v) { _mm256_storeu_pd(p, v.v); }
inline VecD AddD(VecD a, VecD b) { return VecD{_mm256_add_pd(a.v, b.v)}; }
inline VecD SubD(VecD a, VecD b) { return VecD{_mm256_sub_pd(a.v, b.v)}; }
inline VecD MulD(VecD a, VecD b) { return VecD{_mm256_mul_pd(a.v, b.v)}; }
inline VecD DivD(VecD a, VecD b) { return VecD{_mm256_div_pd(a.v, b.v)}; }
inline VecD SqrtD(VecD a) { return VecD{_mm256_sqrt_pd(a.v)}; }

// All ones in the int32 lanes where a < b (false for NaN).
inline __m128i LessMask(VecD a, VecD b) {
    const __m256d c = _mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ);
    const __m128 lo = _mm_castpd_ps(_mm256_castpd256_pd128(c));
    const __m128 hi = _mm_castpd_ps(_mm256_extractf128_pd(c, 1));
    return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
}

inline __m128i TruncI(VecD a) { return _mm256_cvttpd_epi32(a.v); }
inline VecD ToD(__m128i v) { return VecD{_mm256_cvtepi32_pd(v)}; }
inline __m128i FloorI(VecD a) {
    return _mm256_cvttpd_epi32(_mm256_round_pd(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
inline __m128 ToF(VecD a) { return _mm256_cvtpd_ps(a.v); }

inline VecD TapsD(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return VecD{_mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)))};
}

// The fractions of the lanes in bits: one store of four pairs when all four
// take them (the common case; a masked store costs several times more on
// some processors), else a masked store.
inline void StoreFractions(FractionPair* fractions, const float* fx, const float* fy, int bits) {
    const __m128 x = _mm_load_ps(fx);
    const __m128 y = _mm_load_ps(fy);
    const __m256 pairs = _mm256_set_m128(_mm_unpackhi_ps(x, y), _mm_unpacklo_ps(x, y));
    if (bits == 0xF) {
        _mm256_storeu_ps(&fractions[0].fractionX, pairs);
        return;
    }
    const __m256i lanes = _mm256_setr_epi32(1, 1, 2, 2, 4, 4, 8, 8);
    const __m256i mask = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), lanes), lanes);
    _mm256_maskstore_ps(&fractions[0].fractionX, mask, pairs);
}

#include "dewarp/kernels_body.h"

// Replay of mode 0 for pixels of 3 bytes, eight at a time: the source offsets
// x * 3 + y * stride of eight map entries in one multiply-add of their 16-bit
// halves, one gather of 4 bytes per pixel (zero for points without a source),
// and the eight pixels packed into 24 bytes. A block stores 32 bytes, so it
// runs only while at least three more pixels follow, which overwrite the
// extra bytes; points whose 4-byte read would pass the readable end are
// copied by the plain operation. Needs 16-bit factors and 32-bit offsets.
void NearestRow3(unsigned char* out, const SourceFrame& s, const PackedSourcePoint* map, int32_t count) {
    const int64_t lastWideRead = ReadableBytes(s) - 4;
    int32_t i = 0;
    if (s.stride <= 32767 && s.width <= 32768 && lastWideRead < INT32_MAX) {
        const __m256i factors = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(s.stride) << 16) | 3u));
        const __m256i minus1 = _mm256_set1_epi32(-1);
        const __m256i limit = _mm256_set1_epi32(static_cast<int32_t>(lastWideRead + 1));
        const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                                 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
        for (; i + 11 <= count; i += 8) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + i));
            const __m256i offset = _mm256_madd_epi16(p, factors);
            const __m256i valid = _mm256_cmpgt_epi32(_mm256_srai_epi32(p, 16), minus1);
            const __m256i near = _mm256_cmpgt_epi32(limit, offset);
            const __m256i v = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(s.data),
                                                          offset, _mm256_and_si256(valid, near), 1);
            const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, shuffle), pack);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<int64_t>(i) * 3), packed);
            int far = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(near, valid)));
            while (far != 0) {
                const int lane = __builtin_ctz(static_cast<unsigned>(far));
                const PackedSourcePoint point = map[i + lane];
                NearestCopy(out + static_cast<int64_t>(i + lane) * 3, s, PackedColumn(point), PackedRow(point));
                far &= far - 1;
            }
        }
    }
    if (i < count) ReplayNearest<3>(out + static_cast<int64_t>(i) * 3, s, map + i, count - i);
}

// Bytes b0..b3 of q, each widened to an int32 lane.
inline __m128i WidenBytes(__m128i q, char b0, char b1, char b2, char b3) {
    return _mm_shuffle_epi8(q, _mm_setr_epi8(b0, -1, -1, -1, b1, -1, -1, -1, b2, -1, -1, -1, b3, -1, -1, -1));
}

// BilinearSample for four pixels of 3 bytes at once: their 12 channels lie in
// three vectors of doubles, pixel 0's three channels and pixel 1's first in
// the first vector, and so on. Each lane does the operations of the plain
// sample for its channel in the plain order, with its own pixel's weights,
// which permutes spread to the lanes of that pixel.
//
// top[k] is the byte offset of pixel k's upper-left tap and bottom[k] that of
// its lower-left tap; 8 bytes are read at each (the left and the right tap).
// A pixel with fractions 0 and bottom equal to top gives exactly its upper-left
// pixel, the nearest copy: every other product is a zero. Pixels outside keep
// (all ones per int32 lane) are black. Writes 12 bytes, or 16 where wide (at
// least two more pixels follow and overwrite the extra 4).
inline void Blend4x3(const unsigned char* data, const int32_t* top, const int32_t* bottom, __m128 fx, __m128 fy,
                     __m128i keep, unsigned char* out, bool wide) {
    const __m128i t0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + top[0]));
    const __m128i t1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + top[1]));
    const __m128i t2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + top[2]));
    const __m128i t3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + top[3]));
    const __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + bottom[0]));
    const __m128i b1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + bottom[1]));
    const __m128i b2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + bottom[2]));
    const __m128i b3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + bottom[3]));
    // Pairs of neighbouring pixels: the taps of a vector's lanes lie in one pair.
    const __m128i top01 = _mm_unpacklo_epi64(t0, t1);
    const __m128i top12 = _mm_unpacklo_epi64(t1, t2);
    const __m128i top23 = _mm_unpacklo_epi64(t2, t3);
    const __m128i bottom01 = _mm_unpacklo_epi64(b0, b1);
    const __m128i bottom12 = _mm_unpacklo_epi64(b1, b2);
    const __m128i bottom23 = _mm_unpacklo_epi64(b2, b3);

    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d x1 = _mm256_cvtps_pd(fx);
    const __m256d y1 = _mm256_cvtps_pd(fy);
    const __m256d x0 = _mm256_sub_pd(one, x1);
    const __m256d y0 = _mm256_sub_pd(one, y1);

    __m128i sums[3];
#define HEMIVIEW_BLEND_VECTOR(k, pattern, pairTop, pairBottom, l0, l1, l2, l3)                                    \
    {                                                                                                            \
        const __m256d wx0 = _mm256_permute4x64_pd(x0, pattern);                                                  \
        const __m256d wx1 = _mm256_permute4x64_pd(x1, pattern);                                                  \
        const __m256d wy0 = _mm256_permute4x64_pd(y0, pattern);                                                  \
        const __m256d wy1 = _mm256_permute4x64_pd(y1, pattern);                                                  \
        const __m256d p00 = _mm256_cvtepi32_pd(WidenBytes(pairTop, l0, l1, l2, l3));                            \
        const __m256d p10 = _mm256_cvtepi32_pd(WidenBytes(pairTop, l0 + 3, l1 + 3, l2 + 3, l3 + 3));             \
        const __m256d p01 = _mm256_cvtepi32_pd(WidenBytes(pairBottom, l0, l1, l2, l3));                          \
        const __m256d p11 = _mm256_cvtepi32_pd(WidenBytes(pairBottom, l0 + 3, l1 + 3, l2 + 3, l3 + 3));          \
        __m256d s = _mm256_mul_pd(_mm256_mul_pd(p00, wy0), wx0);                                                 \
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(p10, wy0), wx1));                                       \
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(p01, wy1), wx0));                                       \
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(p11, wy1), wx1));                                       \
        sums[k] = _mm_and_si128(_mm256_cvttpd_epi32(s), _mm_shuffle_epi32(keep, pattern));                       \
    }
    HEMIVIEW_BLEND_VECTOR(0, _MM_SHUFFLE(1, 0, 0, 0), top01, bottom01, 0, 1, 2, 8)
    HEMIVIEW_BLEND_VECTOR(1, _MM_SHUFFLE(2, 2, 1, 1), top12, bottom12, 1, 2, 8, 9)
    HEMIVIEW_BLEND_VECTOR(2, _MM_SHUFFLE(3, 3, 3, 2), top23, bottom23, 2, 8, 9, 10)
#undef HEMIVIEW_BLEND_VECTOR
    // The low byte of every int32 lane, as the plain truncation keeps it.
    const __m128i low = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    __m128i bytes = _mm_shuffle_epi8(sums[0], low);
    bytes = _mm_or_si128(bytes, _mm_slli_si128(_mm_shuffle_epi8(sums[1], low), 4));
    bytes = _mm_or_si128(bytes, _mm_slli_si128(_mm_shuffle_epi8(sums[2], low), 8));
    if (wide) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const uint32_t rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(out + 8, &rest, 4);
    }
}

// BilinearSample for eight pixels of 3 bytes, screened in single precision.
//
// A vector per channel holds the channel of the eight pixels, so every pixel's
// weights sit in its own lane; each lane evaluates the sum in float with the
// four tap weights computed once for the three channels:
// s_f = ((p00 (wy0 wx0) + p10 (wy0 wx1)) + p01 (wy1 wx0)) + p11 (wy1 wx1)
// with wx0 = 1 - fx and wy0 = 1 - fy rounded to float. The float result gives
// the byte of the plain double sum (which keeps the plain order) wherever it
// is provably far enough from an integer; the other pixels are left to the
// double blend.
//
// The bound. Let S be the sum in real arithmetic of the exact weights (taps
// p <= 255, fx and fy in [0, 1]) and u = 2^-24. 1 - fx in float is
// (1 - fx)(1 + d) with |d| <= u; each term takes two such weight roundings and
// two product roundings (the weight product, then the tap times it), so it is
// T (1 + e) with |e| <= (1 + u)^4 - 1, as in the plain order; the three
// additions of non-negative terms add (1 + u)^3 - 1 relative to the sum.
// Hence |s_f - S| <= ((1 + u)^7 - 1) S + 4 * 256 * 2^-149 (underflow of the
// weight products of tiny fractions, scaled by a tap) < 7.01 * 2^-24 * 255 +
// 1e-40 < 1.07e-4 =: E_f. The plain
// sum in double makes the same seven roundings at 2^-53 (1 - fy is exact or
// rounded once): |s_d - S| < 7.01 * 2^-53 * 255 < 2e-13. So where
// frac(s_f) lies in [kScreen, 1 - kScreen] with kScreen = 2.5e-4 > E_f + 2e-13,
// S and s_d lie strictly between the same two integers as s_f, and
// trunc(s_d) == trunc(s_f). Near an integer from above with trunc(s_f) == 0
// the byte is 0 all the same: every term is non-negative, so s_d >= 0, and
// S < 2 E_f < 1. A pixel that is not bilinear (fractions 0, bottom == top) has
// only exact products, s_f == s_d == p00. Lanes whose fractions are not in
// [0, 1] (a NaN among them) fail the screen.
//
// Returns, per pixel, the bytes of its three channels in an int32 (black for
// pixels outside valid) and in *unsure the lane bits of the pixels the double
// blend must redo. top and bottom are the offsets of the upper-left and
// lower-left taps; 8 bytes are read at each.
//
// The taps come from one 8-byte load per row and pixel (the left tap in bytes
// 0 to 2, the right one in bytes 3 to 5), spread into lanes by shuffles:
// scalar loads cost a fraction of the four gathers of 4 bytes they replace.
inline void Taps8x3(const unsigned char* data, const int32_t* offsets, __m256i* left, __m256i* right) {
    auto q = [data](int32_t offset) {
        int64_t v;
        std::memcpy(&v, data + offset, 8);
        return v;
    };
    const __m256i a = _mm256_setr_epi64x(q(offsets[0]), q(offsets[1]), q(offsets[2]), q(offsets[3]));
    const __m256i b = _mm256_setr_epi64x(q(offsets[4]), q(offsets[5]), q(offsets[6]), q(offsets[7]));
    // Per 128-bit lane, pixels x and y: [x 0-3, y 0-3, x 3-6, y 3-6].
    const __m256i split = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 3, 4, 5, 6, 11, 12, 13, 14, 0, 1, 2, 3, 8, 9, 10,
                                           11, 3, 4, 5, 6, 11, 12, 13, 14);
    const __m256i sa = _mm256_shuffle_epi8(a, split);  // left 0 1, right 0 1 | left 2 3, right 2 3
    const __m256i sb = _mm256_shuffle_epi8(b, split);  // left 4 5, right 4 5 | left 6 7, right 6 7
    // Lanes 0 1 4 5 | 2 3 6 7, put in pixel order by the permute.
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    *left = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(sa, sb), order);
    *right = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(sa, sb), order);
}

inline __m256i Blend8x3F(const unsigned char* data, const int32_t* top, const int32_t* bottom, __m256 fx, __m256 fy,
                         __m256i bi, __m256i valid, int* unsure) {
    __m256i g00, g10, g01, g11;
    Taps8x3(data, top, &g00, &g10);
    Taps8x3(data, bottom, &g01, &g11);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 wx0 = _mm256_sub_ps(one, fx);
    const __m256 wy0 = _mm256_sub_ps(one, fy);
    // The weights of the four taps, shared by the three channels.
    const __m256 w00 = _mm256_mul_ps(wy0, wx0);
    const __m256 w10 = _mm256_mul_ps(wy0, fx);
    const __m256 w01 = _mm256_mul_ps(fy, wx0);
    const __m256 w11 = _mm256_mul_ps(fy, fx);
    const __m256 low = _mm256_set1_ps(2.5e-4f);
    const __m256 high = _mm256_set1_ps(1.0f - 2.5e-4f);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    // Fractions in [0, 1] (ordered compares: false for NaN), or not bilinear.
    __m256 sure = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(fx, zero, _CMP_GE_OQ), _mm256_cmp_ps(fx, one, _CMP_LE_OQ)),
                                _mm256_and_ps(_mm256_cmp_ps(fy, zero, _CMP_GE_OQ), _mm256_cmp_ps(fy, one, _CMP_LE_OQ)));
    __m256i bytes = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
        const __m128i shift = _mm_cvtsi32_si128(8 * c);
        const __m256 p00 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(g00, shift), byte));
        const __m256 p10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(g10, shift), byte));
        const __m256 p01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(g01, shift), byte));
        const __m256 p11 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(g11, shift), byte));
        __m256 s = _mm256_mul_ps(p00, w00);
        s = _mm256_add_ps(s, _mm256_mul_ps(p10, w10));
        s = _mm256_add_ps(s, _mm256_mul_ps(p01, w01));
        s = _mm256_add_ps(s, _mm256_mul_ps(p11, w11));
        const __m256i t = _mm256_cvttps_epi32(s);
        // s - trunc(s) is exact: s < 256 and the difference is a multiple of
        // s's unit in the last place below 1.
        const __m256 f = _mm256_sub_ps(s, _mm256_cvtepi32_ps(t));
        const __m256 zeroByte = _mm256_castsi256_ps(_mm256_cmpeq_epi32(t, _mm256_setzero_si256()));
        const __m256 far = _mm256_and_ps(_mm256_cmp_ps(f, high, _CMP_LE_OQ),
                                         _mm256_or_ps(_mm256_cmp_ps(f, low, _CMP_GE_OQ), zeroByte));
        sure = _mm256_and_ps(sure, far);
        bytes = _mm256_or_si256(bytes, _mm256_slli_epi32(_mm256_and_si256(t, byte), 8 * c));
    }
    // Not bilinear, or both fractions 0: every product and sum is exact.
    const __m256 whole = _mm256_and_ps(_mm256_cmp_ps(fx, zero, _CMP_EQ_OQ), _mm256_cmp_ps(fy, zero, _CMP_EQ_OQ));
    sure = _mm256_or_ps(sure, _mm256_or_ps(whole, _mm256_castsi256_ps(_mm256_andnot_si256(bi, _mm256_set1_epi32(-1)))));
    *unsure = ~_mm256_movemask_ps(sure) & _mm256_movemask_ps(_mm256_castsi256_ps(valid));
    return _mm256_and_si256(bytes, valid);
}

// The int32 pixels of v packed into 24 bytes, in the low 24 of the result.
inline __m256i Pack8x3(__m256i v) {
    const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                             8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, shuffle), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

// Whether 8-byte reads at the offsets in v stay within the readable bytes
// (limit = readable - 7).
inline bool AllBelow(__m128i v, __m128i limit) {
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(limit, v))) == 0xF;
}

// The frames whose offsets the 32-bit kernels below can compute: 16-bit
// factors for the multiply-add and every readable offset in an int32. A frame
// of no columns or rows has no point inside it; it is left to the lane-by-lane
// kernels, so that width - 1 and height - 1 are always representable here.
inline bool SmallFrame(const SourceFrame& s, int64_t readable) {
    return s.width >= 1 && s.height >= 1 && s.stride >= 0 && s.stride <= 32767 && s.width <= 32768 &&
           readable < INT32_MAX;
}

// Replay of the modes other than 0 for pixels of 3 bytes, four at a time:
// offsets of the map entries by one multiply-add of their 16-bit halves, the
// decision rule as lane masks, and one Blend4x3 for black, nearest and
// bilinear pixels alike (a nearest pixel with fractions 0). A block with a
// read that would pass the readable end goes through the lane-by-lane kernel.
void BlendRow3(unsigned char* out, const SourceFrame& s, const PackedSourcePoint* map, const FractionPair* fractions,
               int32_t count) {
    const int64_t readable = ReadableBytes(s);
    int32_t i = 0;
    if (SmallFrame(s, readable)) {
        const __m128i factors = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(s.stride) << 16) | 3u));
        const __m128i minus1 = _mm_set1_epi32(-1);
        const __m128i lastX = _mm_set1_epi32(s.width - 1);
        const __m128i lastY = _mm_set1_epi32(s.height - 1);
        const __m128i stride = _mm_set1_epi32(s.stride);
        const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(readable - 7));
        const __m256i pairs = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        alignas(32) int32_t top[8];
        alignas(32) int32_t bottom[8];
        {
            const __m256i factors8 = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(s.stride) << 16) | 3u));
            const __m256i minus18 = _mm256_set1_epi32(-1);
            const __m256i lastX8 = _mm256_set1_epi32(s.width - 1);
            const __m256i lastY8 = _mm256_set1_epi32(s.height - 1);
            const __m256i stride8 = _mm256_set1_epi32(s.stride);
            const __m256i limit8 = _mm256_set1_epi32(static_cast<int32_t>(readable - 7));
            const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
            // After a block the screen could not settle, the next blocks go
            // straight to the double blend: in flat areas the sums are
            // integers and nearly every block would be done twice. The run
            // doubles (up to kLongestSkip) while the screen keeps failing
            // and falls back to kShortestSkip once it settles a block, so
            // that a lone unsure block in a noisy area costs little.
            const int kShortestSkip = 2;
            const int kLongestSkip = 64;
            int skip = 0;
            int nextSkip = kShortestSkip;
            // Blocks of eight pixels store 32 bytes: at least three more pixels follow.
            for (; i + 11 <= count; i += 8) {
                const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + i));
                const __m256i x = _mm256_and_si256(p, _mm256_set1_epi32(0xFFFF));
                const __m256i y = _mm256_srai_epi32(p, 16);
                const __m256i valid = _mm256_cmpgt_epi32(y, minus18);
                const __m256i bi = _mm256_and_si256(
                    valid, _mm256_and_si256(_mm256_cmpgt_epi32(lastX8, x), _mm256_cmpgt_epi32(lastY8, y)));
                const __m256i t = _mm256_and_si256(valid, _mm256_madd_epi16(p, factors8));
                const __m256i b = _mm256_add_epi32(t, _mm256_and_si256(bi, stride8));
                if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit8, _mm256_max_epi32(t, b)))) !=
                    0xFF) {
                    ReplayBlend<3>(out + static_cast<int64_t>(i) * 3, s, map + i, fractions + i, 8);
                    continue;
                }
                if (skip > 0) {
                    --skip;
                    _mm256_store_si256(reinterpret_cast<__m256i*>(top), t);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), b);
                    const __m256 f = _mm256_permutevar8x32_ps(_mm256_loadu_ps(&fractions[i].fractionX), pairs);
                    const __m256 g = _mm256_permutevar8x32_ps(_mm256_loadu_ps(&fractions[i + 4].fractionX), pairs);
                    const __m128i bi0 = _mm256_castsi256_si128(bi);
                    const __m128i bi1 = _mm256_extracti128_si256(bi, 1);
                    unsigned char* o = out + static_cast<int64_t>(i) * 3;
                    Blend4x3(s.data, top, bottom, _mm_and_ps(_mm256_castps256_ps128(f), _mm_castsi128_ps(bi0)),
                             _mm_and_ps(_mm256_extractf128_ps(f, 1), _mm_castsi128_ps(bi0)),
                             _mm256_castsi256_si128(valid), o, true);
                    Blend4x3(s.data, top + 4, bottom + 4, _mm_and_ps(_mm256_castps256_ps128(g), _mm_castsi128_ps(bi1)),
                             _mm_and_ps(_mm256_extractf128_ps(g, 1), _mm_castsi128_ps(bi1)),
                             _mm256_extracti128_si256(valid, 1), o + 12, true);
                    continue;
                }
                // Eight (fx, fy) pairs: fx of pixels 0 1 4 5 2 3 6 7 after the
                // shuffle, put in order by the permute.
                const __m256 f0 = _mm256_loadu_ps(&fractions[i].fractionX);
                const __m256 f1 = _mm256_loadu_ps(&fractions[i + 4].fractionX);
                const __m256 biF = _mm256_castsi256_ps(bi);
                const __m256 fx = _mm256_and_ps(
                    _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(
                        _mm256_castps_si256(_mm256_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0))), order)),
                    biF);
                const __m256 fy = _mm256_and_ps(
                    _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(
                        _mm256_castps_si256(_mm256_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1))), order)),
                    biF);
                int unsure;
                _mm256_store_si256(reinterpret_cast<__m256i*>(top), t);
                _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), b);
                const __m256i v = Blend8x3F(s.data, top, bottom, fx, fy, bi, valid, &unsure);
                unsigned char* o = out + static_cast<int64_t>(i) * 3;
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), Pack8x3(v));
                if (unsure == 0) {
                    nextSkip = kShortestSkip;
                    continue;
                }
                skip = nextSkip;
                nextSkip = nextSkip < kLongestSkip ? 2 * nextSkip : kLongestSkip;
                if ((unsure & 0x0F) != 0) {
                    Blend4x3(s.data, top, bottom, _mm256_castps256_ps128(fx), _mm256_castps256_ps128(fy),
                             _mm256_castsi256_si128(valid), o, false);
                }
                if ((unsure & 0xF0) != 0) {
                    Blend4x3(s.data, top + 4, bottom + 4, _mm256_extractf128_ps(fx, 1), _mm256_extractf128_ps(fy, 1),
                             _mm256_extracti128_si256(valid, 1), o + 12, false);
                }
            }
        }
        for (; i + 4 <= count; i += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map + i));
            const __m128i x = _mm_and_si128(p, _mm_set1_epi32(0xFFFF));
            const __m128i y = _mm_srai_epi32(p, 16);
            const __m128i valid = _mm_cmpgt_epi32(y, minus1);
            const __m128i bi = _mm_and_si128(valid, _mm_and_si128(_mm_cmplt_epi32(x, lastX), _mm_cmplt_epi32(y, lastY)));
            const __m128i t = _mm_and_si128(valid, _mm_madd_epi16(p, factors));
            const __m128i b = _mm_add_epi32(t, _mm_and_si128(bi, stride));
            if (!AllBelow(_mm_max_epi32(t, b), limit)) {
                ReplayBlend<3>(out + static_cast<int64_t>(i) * 3, s, map + i, fractions + i, 4);
                continue;
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(top), t);
            _mm_store_si128(reinterpret_cast<__m128i*>(bottom), b);
            // Fractions of the bilinear pixels only: the others are not
            // written by the computing pass and may hold anything.
            const __m256 f = _mm256_permutevar8x32_ps(_mm256_loadu_ps(&fractions[i].fractionX), pairs);
            const __m128 fx = _mm_and_ps(_mm256_castps256_ps128(f), _mm_castsi128_ps(bi));
            const __m128 fy = _mm_and_ps(_mm256_extractf128_ps(f, 1), _mm_castsi128_ps(bi));
            Blend4x3(s.data, top, bottom, fx, fy, valid, out + static_cast<int64_t>(i) * 3, i + 6 <= count);
        }
    }
    if (i < count) ReplayBlend<3>(out + static_cast<int64_t>(i) * 3, s, map + i, fractions + i, count - i);
}

}  // namespace

void SampleRow_AVX2(unsigned char* out, const SourceFrame& source, Sampling sampling, const PackedSourcePoint* points,
                    const FractionPair* fractions, int32_t count) {
    SampleRowFast(out, source, sampling, points, fractions, count);
}

void ViewPoints_AVX2(const GeometryContext& context, const ViewRowTerms& row, const PointRow& to, int32_t count) {
    ViewPointsFast(context, row, to, count);
}

void PanoramaPoints_AVX2(const GeometryContext& context, const PanoramaRowTerms& row, const PointRow& to,
                         int32_t count) {
    PanoramaPointsFast(context, row, to, count);
}

void ViewScales_AVX2(const double* columnXSquared, double A, double R, double* scales, int32_t count) {
    ViewScalesFast(columnXSquared, A, R, scales, count);
}

}  // namespace hemiview::processor

#endif  // x86
