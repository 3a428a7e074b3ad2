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
