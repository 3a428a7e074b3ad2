// The fast map pass for AVX2: eight source points at a time, each lane
// taking exactly the steps of FastPoint (tile_map_fast.h), and their taps.
// This file is compiled with -mavx2 (no FMA: a fused multiply-add would
// round differently from the plain form) and reached only where
// CpuHas(CpuFlags(), kCpuHasAVX2) (dewarp/cpu.h).
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include "camera/tile_map_fast.h"

namespace hemiview {
namespace {

inline __m256 Select(__m256 mask, __m256 yes, __m256 no) { return _mm256_blendv_ps(no, yes, mask); }

inline void Points8(const FastLens& L, __m256 X, __m256 Y, __m256 Z, __m256* ox, __m256* oy) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 rho2 = _mm256_add_ps(_mm256_mul_ps(X, X), _mm256_mul_ps(Y, Y));
    __m256 s, inside;
    if (L.kind == FastLens::kTheta) {
        const __m256 rho = _mm256_sqrt_ps(rho2);
        const __m256 az = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), Z);
        const __m256 less = _mm256_cmp_ps(rho, az, _CMP_LT_OQ);
        const __m256 mn = Select(less, rho, az);
        const __m256 mx = Select(less, az, rho);
        const __m256 big = _mm256_cmp_ps(mn, _mm256_mul_ps(_mm256_set1_ps(kFastTanPi8), mx), _CMP_GT_OQ);
        const __m256 num = Select(big, _mm256_sub_ps(mn, mx), mn);
        const __m256 den = Select(big, _mm256_add_ps(mn, mx), mx);
        const __m256 t = _mm256_div_ps(num, den);
        const __m256 z = _mm256_mul_ps(t, t);
        __m256 p = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kFastAtan0), z), _mm256_set1_ps(kFastAtan1));
        p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(kFastAtan2));
        p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(kFastAtan3));
        p = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(p, z), t), t);
        const __m256 a = Select(big, _mm256_add_ps(p, _mm256_set1_ps(kFastPi4)), p);
        __m256 th = Select(_mm256_cmp_ps(rho, az, _CMP_GT_OQ), _mm256_sub_ps(_mm256_set1_ps(kFastPi2), a), a);
        th = Select(_mm256_cmp_ps(Z, zero, _CMP_LT_OQ), _mm256_sub_ps(_mm256_set1_ps(kFastPi), th), th);
        inside = _mm256_cmp_ps(th, _mm256_set1_ps(L.rim), _CMP_LE_OQ);
        __m256 r = _mm256_mul_ps(_mm256_set1_ps(L.scale), th);
        if (L.polynomial) {
            const __m256 t2 = _mm256_mul_ps(th, th);
            __m256 q = _mm256_add_ps(_mm256_set1_ps(L.k[2]), _mm256_mul_ps(t2, _mm256_set1_ps(L.k[3])));
            q = _mm256_add_ps(_mm256_set1_ps(L.k[1]), _mm256_mul_ps(t2, q));
            q = _mm256_add_ps(_mm256_set1_ps(L.k[0]), _mm256_mul_ps(t2, q));
            q = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(t2, q));
            r = _mm256_mul_ps(r, q);
        }
        s = Select(_mm256_cmp_ps(rho, zero, _CMP_GT_OQ), _mm256_div_ps(r, rho), zero);
    } else {
        const __m256 n = _mm256_sqrt_ps(_mm256_add_ps(rho2, _mm256_mul_ps(Z, Z)));
        inside = _mm256_cmp_ps(Z, _mm256_mul_ps(n, _mm256_set1_ps(L.cosRim)), _CMP_GE_OQ);
        const __m256 front = _mm256_cmp_ps(Z, zero, _CMP_GE_OQ);
        const __m256 scale = _mm256_set1_ps(L.scale);
        if (L.kind == FastLens::kOrthographic) {
            s = _mm256_div_ps(scale, n);
        } else if (L.kind == FastLens::kEquisolid) {
            const __m256 n2 = _mm256_mul_ps(_mm256_set1_ps(2.0f), n);
            const __m256 num = Select(front, _mm256_set1_ps(1.0f), _mm256_sub_ps(n, Z));
            const __m256 den = Select(front, _mm256_mul_ps(n2, _mm256_add_ps(n, Z)), _mm256_mul_ps(n2, rho2));
            s = _mm256_mul_ps(scale, _mm256_sqrt_ps(_mm256_div_ps(num, den)));
        } else {
            const __m256 num = Select(front, _mm256_set1_ps(1.0f), _mm256_sub_ps(n, Z));
            const __m256 den = Select(front, _mm256_add_ps(n, Z), rho2);
            s = _mm256_mul_ps(scale, _mm256_div_ps(num, den));
        }
    }
    const __m256 nan = _mm256_set1_ps(NAN);
    *ox = Select(inside, _mm256_add_ps(_mm256_set1_ps(L.cx), _mm256_mul_ps(X, s)), nan);
    *oy = Select(inside, _mm256_add_ps(_mm256_set1_ps(L.cy), _mm256_mul_ps(Y, s)), nan);
}

}  // namespace

void FastPoints_AVX2(const FastLens& lens, const FastRow& row, const float* px, const float* py, const float* pz,
                     int count, float* x, float* y) {
    const __m256 k = _mm256_set1_ps(row.k);
    const __m256 b0 = _mm256_set1_ps(row.base[0]);
    const __m256 b1 = _mm256_set1_ps(row.base[1]);
    const __m256 b2 = _mm256_set1_ps(row.base[2]);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 X = _mm256_add_ps(b0, _mm256_mul_ps(k, _mm256_loadu_ps(px + i)));
        const __m256 Y = _mm256_add_ps(b1, _mm256_mul_ps(k, _mm256_loadu_ps(py + i)));
        const __m256 Z = _mm256_add_ps(b2, _mm256_mul_ps(k, _mm256_loadu_ps(pz + i)));
        __m256 ox, oy;
        Points8(lens, X, Y, Z, &ox, &oy);
        _mm256_storeu_ps(x + i, ox);
        _mm256_storeu_ps(y + i, oy);
    }
    if (i < count) FastPoints_C(lens, row, px + i, py + i, pz + i, count - i, x + i, y + i);
}

// Eight taps: the steps of NearestTap and BilinearTap on floats, exact since
// floor(s), s - floor(s) and 256 (s - floor(s)) are exact in single precision
// for the points that pass the inside test (|s| < 32768).
int FastTaps_AVX2(const float* x, const float* y, int count, int32_t width, int32_t height, bool bilinear,
                  LensTap* taps, int32_t* unsure) {
    int unsureCount = 0;
    const __m256 margin = _mm256_set1_ps(kNearestMargin);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 minus = _mm256_set1_ps(-0.5f);
    const __m256 limX = _mm256_set1_ps(static_cast<float>(width) - 0.5f);
    const __m256 limY = _mm256_set1_ps(static_cast<float>(height) - 0.5f);
    const __m256i lastX = _mm256_set1_epi32(width - 1);
    const __m256i lastY = _mm256_set1_epi32(height - 1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256 w256 = _mm256_set1_ps(256.0f);
    const __m256i black = _mm256_set1_epi32(static_cast<int32_t>(0x80008000u));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 sx = _mm256_loadu_ps(x + i);
        const __m256 sy = _mm256_loadu_ps(y + i);
        const __m256 in = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(sx, minus, _CMP_GE_OQ), _mm256_cmp_ps(sx, limX, _CMP_LT_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(sy, minus, _CMP_GE_OQ), _mm256_cmp_ps(sy, limY, _CMP_LT_OQ)));
        const int mask = _mm256_movemask_ps(in);
        if (mask == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + i), _mm256_unpacklo_epi32(black, _mm256_setzero_si256()));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + i + 4), _mm256_unpacklo_epi32(black, _mm256_setzero_si256()));
            continue;
        }
        // Outside lanes may hold NaN or huge values: give them 0 before any
        // conversion.
        const __m256 cx = _mm256_and_ps(sx, in);
        const __m256 cy = _mm256_and_ps(sy, in);
        const __m256 fx = _mm256_floor_ps(cx);
        const __m256 fy = _mm256_floor_ps(cy);
        const __m256 rx = _mm256_sub_ps(cx, fx);
        const __m256 ry = _mm256_sub_ps(cy, fy);
        __m256i ix = _mm256_cvttps_epi32(fx);
        __m256i iy = _mm256_cvttps_epi32(fy);
        __m256i wx, wy;
        if (!bilinear) {
            const __m256 near = _mm256_and_ps(
                in, _mm256_or_ps(_mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(rx, half), absMask), margin, _CMP_LT_OQ),
                                 _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(ry, half), absMask), margin, _CMP_LT_OQ)));
            for (int bits = _mm256_movemask_ps(near); bits != 0; bits &= bits - 1)
                unsure[unsureCount++] = i + __builtin_ctz(static_cast<unsigned>(bits));
            ix = _mm256_add_epi32(ix, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(rx, half, _CMP_GE_OQ)), one));
            iy = _mm256_add_epi32(iy, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(ry, half, _CMP_GE_OQ)), one));
            ix = _mm256_min_epi32(ix, lastX);
            iy = _mm256_min_epi32(iy, lastY);
            wx = wy = _mm256_setzero_si256();
        } else {
            const __m256 tx = _mm256_mul_ps(rx, w256);
            const __m256 ty = _mm256_mul_ps(ry, w256);
            const __m256 gx = _mm256_floor_ps(tx);
            const __m256 gy = _mm256_floor_ps(ty);
            wx = _mm256_add_epi32(_mm256_cvttps_epi32(gx),
                                  _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(tx, gx), half, _CMP_GE_OQ)), one));
            wy = _mm256_add_epi32(_mm256_cvttps_epi32(gy),
                                  _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(ty, gy), half, _CMP_GE_OQ)), one));
            // Below 0: the first pixel, weight 0. At or past the last centre:
            // the pair before it with the full weight (a plane of one pixel:
            // pixel 0, weight 0).
            const __m256i zero = _mm256_setzero_si256();
            const __m256i negX = _mm256_cmpgt_epi32(zero, ix);
            const __m256i negY = _mm256_cmpgt_epi32(zero, iy);
            ix = _mm256_andnot_si256(negX, ix);
            wx = _mm256_andnot_si256(negX, wx);
            iy = _mm256_andnot_si256(negY, iy);
            wy = _mm256_andnot_si256(negY, wy);
            const __m256i edgeX = _mm256_cmpgt_epi32(ix, _mm256_sub_epi32(lastX, one));
            const __m256i edgeY = _mm256_cmpgt_epi32(iy, _mm256_sub_epi32(lastY, one));
            const __m256i ex = _mm256_set1_epi32(width >= 2 ? width - 2 : 0);
            const __m256i ew = _mm256_set1_epi32(width >= 2 ? 256 : 0);
            const __m256i ey = _mm256_set1_epi32(height >= 2 ? height - 2 : 0);
            const __m256i eh = _mm256_set1_epi32(height >= 2 ? 256 : 0);
            ix = _mm256_blendv_epi8(ix, ex, edgeX);
            wx = _mm256_blendv_epi8(wx, ew, edgeX);
            iy = _mm256_blendv_epi8(iy, ey, edgeY);
            wy = _mm256_blendv_epi8(wy, eh, edgeY);
        }
        const __m256i low = _mm256_set1_epi32(0xffff);
        __m256i xy = _mm256_or_si256(_mm256_and_si256(ix, low), _mm256_slli_epi32(iy, 16));
        const __m256i w = _mm256_or_si256(wx, _mm256_slli_epi32(wy, 16));
        const __m256i inside = _mm256_castps_si256(in);
        xy = _mm256_blendv_epi8(black, xy, inside);
        const __m256i ww = _mm256_and_si256(w, inside);
        const __m256i lo = _mm256_unpacklo_epi32(xy, ww);
        const __m256i hi = _mm256_unpackhi_epi32(xy, ww);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + i + 4), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    if (i < count) {
        const int n = FastTaps_C(x + i, y + i, count - i, width, height, bilinear, taps + i, unsure + unsureCount);
        for (int k = 0; k < n; ++k) unsure[unsureCount + k] += i;
        unsureCount += n;
    }
    return unsureCount;
}

int FastRest_AVX2(const float* x, const float* y, const float* ax, const float* ay, const float* bx,
                  const float* by, int count, float clear, int32_t* rest) {
    if (count < 10) return FastRest_C(x, y, ax, ay, bx, by, count, clear, rest);
    const __m256 c = _mm256_set1_ps(clear);
    int n = 0;
    rest[n++] = 0;
    int k = 1;
    for (; k + 9 <= count; k += 8) {
        const __m256 ux = _mm256_sub_ps(_mm256_loadu_ps(x + k + 1), _mm256_loadu_ps(x + k - 1));
        const __m256 uy = _mm256_sub_ps(_mm256_loadu_ps(y + k + 1), _mm256_loadu_ps(y + k - 1));
        const __m256 vx = _mm256_sub_ps(_mm256_loadu_ps(bx + k), _mm256_loadu_ps(ax + k));
        const __m256 vy = _mm256_sub_ps(_mm256_loadu_ps(by + k), _mm256_loadu_ps(ay + k));
        const __m256 su = _mm256_add_ps(_mm256_mul_ps(ux, ux), _mm256_mul_ps(uy, uy));
        const __m256 sv = _mm256_add_ps(_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy));
        const int small = _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(su, c, _CMP_LE_OQ), _mm256_cmp_ps(sv, c, _CMP_LE_OQ)));
        for (unsigned bits = ~static_cast<unsigned>(small) & 0xff; bits != 0; bits &= bits - 1)
            rest[n++] = k + __builtin_ctz(bits);
    }
    for (; k < count; ++k)
        if (k == count - 1 || !FastSmall(x, y, ax, ay, bx, by, k, clear)) rest[n++] = k;
    return n;
}

}  // namespace hemiview
#endif
