// The optimised row kernels for AVX2, chosen at run time where the processor
// has it: a vector of four doubles is one register. Every function of this
// file is compiled for AVX2 (and nothing beyond: no FMA); the headers come
// first so that none of their inline functions is.
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "dewarp/kernels.h"
#include "dewarp/pixel_ops.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace hemiview {
namespace {

struct VecD {
    __m256d v;
};

inline VecD LoadD(const double* p) { return VecD{_mm256_loadu_pd(p)}; }
inline VecD SetD(double v) { return VecD{_mm256_set1_pd(v)}; }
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

}  // namespace

void ReplayRow_AVX2(unsigned char* out, const SourceFrame& source, uint32_t mode, const PackedSourcePoint* map,
                    const FractionPair* fractions, int32_t count) {
    ReplayRowFast(out, source, mode, map, fractions, count);
}

void ViewRow_AVX2(const RowContext& context, const ViewRowArgs& row, int32_t count) {
    ViewRowFast(context, row, count);
}

void PanoramaRow_AVX2(const RowContext& context, const PanoramaRowArgs& row, int32_t count) {
    PanoramaRowFast(context, row, count);
}

}  // namespace hemiview

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // x86
