// The SSE2 kernels, the baseline of both builds: a vector of four doubles is
// a pair of SSE2 registers.
#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "dewarp/kernels.h"
#include "dewarp/pixel_ops.h"

namespace hemiview::processor {
namespace {

struct VecD {
    __m128d lo;
    __m128d hi;
};

inline VecD LoadD(const double* p) { return VecD{_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
inline VecD SetD(double v) { return VecD{_mm_set1_pd(v), _mm_set1_pd(v)}; }
inline void StoreD(double* p, VecD v) {
    _mm_storeu_pd(p, v.lo);
    _mm_storeu_pd(p + 2, v.hi);
}
inline VecD AddD(VecD a, VecD b) { return VecD{_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
inline VecD SubD(VecD a, VecD b) { return VecD{_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
inline VecD MulD(VecD a, VecD b) { return VecD{_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
inline VecD DivD(VecD a, VecD b) { return VecD{_mm_div_pd(a.lo, b.lo), _mm_div_pd(a.hi, b.hi)}; }
inline VecD SqrtD(VecD a) { return VecD{_mm_sqrt_pd(a.lo), _mm_sqrt_pd(a.hi)}; }

// All ones in the int32 lanes where a < b (false for NaN).
inline __m128i LessMask(VecD a, VecD b) {
    const __m128 lo = _mm_castpd_ps(_mm_cmplt_pd(a.lo, b.lo));
    const __m128 hi = _mm_castpd_ps(_mm_cmplt_pd(a.hi, b.hi));
    return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
}

inline __m128i TruncI(VecD a) { return _mm_unpacklo_epi64(_mm_cvttpd_epi32(a.lo), _mm_cvttpd_epi32(a.hi)); }

inline VecD ToD(__m128i v) { return VecD{_mm_cvtepi32_pd(v), _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v))}; }

// TruncateToInt32(floor(a)) without SSE4.1's rounding: the truncation, one
// less where it lies above the value. A truncation of INT32_MIN (NaN, out of
// range, or a floor at or below INT32_MIN) stays INT32_MIN.
inline __m128i FloorI(VecD a) {
    const __m128i t = TruncI(a);
    const __m128i above = LessMask(a, ToD(t));
    const __m128i isMin = _mm_cmpeq_epi32(t, _mm_set1_epi32(INT32_MIN));
    return _mm_add_epi32(t, _mm_andnot_si128(isMin, above));
}

inline __m128 ToF(VecD a) { return _mm_movelh_ps(_mm_cvtpd_ps(a.lo), _mm_cvtpd_ps(a.hi)); }

inline uint32_t LoadBytes4(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Four bytes as four doubles.
inline VecD TapsD(const unsigned char* p) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(LoadBytes4(p)));
    const __m128i w = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero);
    return ToD(w);
}

// The fractions of the lanes in bits, one 8-byte pair each.
inline void StoreFractions(FractionPair* fractions, const float* fx, const float* fy, int bits) {
    if (bits == 0xF) {
        const __m128 x = _mm_load_ps(fx);
        const __m128 y = _mm_load_ps(fy);
        _mm_storeu_ps(&fractions[0].fractionX, _mm_unpacklo_ps(x, y));
        _mm_storeu_ps(&fractions[2].fractionX, _mm_unpackhi_ps(x, y));
        return;
    }
    for (int lane = 0; lane < 4; ++lane) {
        if ((bits >> lane) & 1) fractions[lane] = FractionPair{fx[lane], fy[lane]};
    }
}

#include "dewarp/kernels_body.h"

void NearestRow3(unsigned char* out, const SourceFrame& s, const PackedSourcePoint* map, int32_t count) {
    ReplayNearest<3>(out, s, map, count);
}

void BlendRow3(unsigned char* out, const SourceFrame& s, const PackedSourcePoint* map, const FractionPair* fractions,
               int32_t count) {
    ReplayBlend<3>(out, s, map, fractions, count);
}

}  // namespace

void SampleRow_SSE2(unsigned char* out, const SourceFrame& source, Sampling sampling, const PackedSourcePoint* points,
                    const FractionPair* fractions, int32_t count) {
    SampleRowFast(out, source, sampling, points, fractions, count);
}

void ViewPoints_SSE2(const GeometryContext& context, const ViewRowTerms& row, const PointRow& to, int32_t count) {
    ViewPointsFast(context, row, to, count);
}

void PanoramaPoints_SSE2(const GeometryContext& context, const PanoramaRowTerms& row, const PointRow& to,
                         int32_t count) {
    PanoramaPointsFast(context, row, to, count);
}

void ViewScales_SSE2(const double* columnXSquared, double A, double R, double* scales, int32_t count) {
    ViewScalesFast(columnXSquared, A, R, scales, count);
}

}  // namespace hemiview::processor

#endif  // x86
