// The fast map pass for AVX2: eight source points at a time, each lane
// taking exactly the steps of FastPoint (tile_map_fast.h), and their taps.
// This file is compiled with -mavx2 (no FMA: a fused multiply-add would
// round differently from the plain form) and reached only where
// CpuHas(CpuFlags(), kCpuHasAVX2) (dewarp/cpu.h).
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/tile_map_fast.h"

namespace hemiview {
namespace {

// Turns the rays of a map row into points on the lens plane and those points into taps, eight at a
// time, and also packs a row into curve segments of eight pixels and expands them again.
// FastPoints_AVX2 marks a ray outside the field with NaN, which the ordered comparisons in the
// tap, rest and mesh passes then reject. FastMesh_AVX2 writes the nodes, bends and marks that
// FastCurveTaps_AVX2 reads back. Columns that do not fill a vector go to the plain forms or scalar
// helpers, so the order of the arithmetic here has to match theirs bit for bit. Nothing is kept
// between calls; results go into the buffers passed in.
inline __m256 Select(__m256 mask, __m256 yes, __m256 no) { return _mm256_blendv_ps(no, yes, mask); }

// BilinearAxis's edges for eight (first neighbour, weight) pairs of one axis
// of a plane `size` pixels long: below 0 the first pixel with weight 0; at
// or past the last centre the pair before it with the full weight (a plane
// of one pixel: pixel 0, weight 0).
inline void BilinearEdges(__m256i* first, __m256i* weight, int32_t size) {
    // The comparison yields all ones in lanes below 0, and the and-not clears both values there. A
    // point at -0.3 arrives as pixel -1 with weight 179 and leaves as pixel 0 with weight 0.
    const __m256i below = _mm256_cmpgt_epi32(_mm256_setzero_si256(), *first);
    *first = _mm256_andnot_si256(below, *first);
    *weight = _mm256_andnot_si256(below, *weight);
    // Runs on the values already raised to 0. With size 100, pixel 99 with weight 30 becomes pixel
    // 98 with weight 256, the same centre without reading pixel 100. With size 1 the limit is -1,
    // so pixel 0 passes the test and gets weight 0.
    const __m256i edge = _mm256_cmpgt_epi32(*first, _mm256_set1_epi32(size - 2));
    *first = _mm256_blendv_epi8(*first, _mm256_set1_epi32(size >= 2 ? size - 2 : 0), edge);
    *weight = _mm256_blendv_epi8(*weight, _mm256_set1_epi32(size >= 2 ? 256 : 0), edge);
}

// The lens kind is the same for all eight lanes and is an ordinary branch. Conditions that depend
// on the ray are computed both ways and blended, so a lane may divide by zero in the form it does
// not use without harm.
inline void Points8(const FastLens& L, __m256 X, __m256 Y, __m256 Z, __m256* ox, __m256* oy) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 rho2 = _mm256_add_ps(_mm256_mul_ps(X, X), _mm256_mul_ps(Y, Y));
    __m256 s, inside;
    if (L.kind == FastLens::kTheta) {
        const __m256 rho = _mm256_sqrt_ps(rho2);
        // Clearing the sign bit gives |Z|; the sign comes back into play when the angle is
        // unfolded.
        const __m256 az = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), Z);
        const __m256 less = _mm256_cmp_ps(rho, az, _CMP_LT_OQ);
        const __m256 mn = Select(less, rho, az);
        const __m256 mx = Select(less, az, rho);
        // Above tan(pi/8) the ratio is replaced by (mn - mx) / (mn + mx), the tangent of the angle
        // less pi/4, which keeps |t| in the polynomial's range. For rho = 3, Z = 4: 0.75 is big, t
        // = -1/7, its arctangent -0.1419, and adding pi/4 gives 0.6435.
        const __m256 big = _mm256_cmp_ps(mn, _mm256_mul_ps(_mm256_set1_ps(kFastTanPi8), mx), _CMP_GT_OQ);
        const __m256 num = Select(big, _mm256_sub_ps(mn, mx), mn);
        const __m256 den = Select(big, _mm256_add_ps(mn, mx), mx);
        // A ray of length zero gives 0/0 here. The NaN travels into th, fails the rim test and so
        // makes the point NaN.
        const __m256 t = _mm256_div_ps(num, den);
        const __m256 z = _mm256_mul_ps(t, t);
        // Horner steps with a separate multiply and add, in FastPoint's order. Regrouping the
        // terms would change the last bits and break the match with the plain form.
        __m256 p = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kFastAtan0), z), _mm256_set1_ps(kFastAtan1));
        p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(kFastAtan2));
        p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(kFastAtan3));
        p = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(p, z), t), t);
        const __m256 a = Select(big, _mm256_add_ps(p, _mm256_set1_ps(kFastPi4)), p);
        // Undoes the folding in two steps: the angle from the smaller over the larger side is
        // first turned for rho > |Z|, then mirrored for rays pointing backwards. For rho = 4, Z =
        // -3: 0.6435 becomes 0.9273, then 2.2143. The second step must use the result of the
        // first.
        __m256 th = Select(_mm256_cmp_ps(rho, az, _CMP_GT_OQ), _mm256_sub_ps(_mm256_set1_ps(kFastPi2), a), a);
        th = Select(_mm256_cmp_ps(Z, zero, _CMP_LT_OQ), _mm256_sub_ps(_mm256_set1_ps(kFastPi), th), th);
        // An ordered comparison, so a NaN angle counts as outside.
        inside = _mm256_cmp_ps(th, _mm256_set1_ps(L.rim), _CMP_LE_OQ);
        __m256 r = _mm256_mul_ps(_mm256_set1_ps(L.scale), th);
        if (L.polynomial) {
            const __m256 t2 = _mm256_mul_ps(th, th);
            // Evaluated from k[3] inwards to k[0], with t2 the square of the angle and not of the
            // tangent ratio used above.
            __m256 q = _mm256_add_ps(_mm256_set1_ps(L.k[2]), _mm256_mul_ps(t2, _mm256_set1_ps(L.k[3])));
            q = _mm256_add_ps(_mm256_set1_ps(L.k[1]), _mm256_mul_ps(t2, q));
            q = _mm256_add_ps(_mm256_set1_ps(L.k[0]), _mm256_mul_ps(t2, q));
            q = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(t2, q));
            r = _mm256_mul_ps(r, q);
        }
        // A ray along the axis has rho = 0 and no direction in the plane. Factor 0 puts it on the
        // centre (cx, cy) instead of letting the NaN of 0/0 through.
        s = Select(_mm256_cmp_ps(rho, zero, _CMP_GT_OQ), _mm256_div_ps(r, rho), zero);
    } else {
        const __m256 n = _mm256_sqrt_ps(_mm256_add_ps(rho2, _mm256_mul_ps(Z, Z)));
        // Compares cosines, so no angle is needed: the cosine falls as the angle grows, hence >=.
        // A field wider than a half circle has a negative cosRim and admits some rays with Z < 0.
        inside = _mm256_cmp_ps(Z, _mm256_mul_ps(n, _mm256_set1_ps(L.cosRim)), _CMP_GE_OQ);
        const __m256 front = _mm256_cmp_ps(Z, zero, _CMP_GE_OQ);
        const __m256 scale = _mm256_set1_ps(L.scale);
        if (L.kind == FastLens::kOrthographic) {
            s = _mm256_div_ps(scale, n);
        } else if (L.kind == FastLens::kEquisolid) {
            // The two forms are equal because rho2 = (n - Z)(n + Z). For rho = 3, Z = -4, n = 5
            // the front form gives 1 / (10 * 1) and the back form 9 / (10 * 9), both 0.1. Close to
            // the backward axis n + Z loses its digits, while n - Z does not.
            const __m256 n2 = _mm256_mul_ps(_mm256_set1_ps(2.0f), n);
            const __m256 num = Select(front, _mm256_set1_ps(1.0f), _mm256_sub_ps(n, Z));
            const __m256 den = Select(front, _mm256_mul_ps(n2, _mm256_add_ps(n, Z)), _mm256_mul_ps(n2, rho2));
            s = _mm256_mul_ps(scale, _mm256_sqrt_ps(_mm256_div_ps(num, den)));
        } else {
            // The same switch without the factor 2n and without the root: for rho = 3, Z = -4 both
            // 1 / (5 - 4) and 9 / 9 give 1.
            const __m256 num = Select(front, _mm256_set1_ps(1.0f), _mm256_sub_ps(n, Z));
            const __m256 den = Select(front, _mm256_add_ps(n, Z), rho2);
            s = _mm256_mul_ps(scale, _mm256_div_ps(num, den));
        }
    }
    // NaN is the mark for no point, so later passes need no separate mask.
    const __m256 nan = _mm256_set1_ps(NAN);
    *ox = Select(inside, _mm256_add_ps(_mm256_set1_ps(L.cx), _mm256_mul_ps(X, s)), nan);
    *oy = Select(inside, _mm256_add_ps(_mm256_set1_ps(L.cy), _mm256_mul_ps(Y, s)), nan);
}

}  // namespace

void FastPoints_AVX2(const FastLens& lens, const FastRow& row, const float* px, const float* py, const float* pz,
                     int count, float* x, float* y) {
    // The row's values are the same in all lanes; the column tables supply what differs from pixel
    // to pixel.
    const __m256 k = _mm256_set1_ps(row.k);
    const __m256 b0 = _mm256_set1_ps(row.base[0]);
    const __m256 b1 = _mm256_set1_ps(row.base[1]);
    const __m256 b2 = _mm256_set1_ps(row.base[2]);
    int i = 0;
    // Runs while eight whole columns remain, so no load or store goes past count. The loads and
    // stores are unaligned forms, and the arrays need no special alignment.
    for (; i + 8 <= count; i += 8) {
        const __m256 X = _mm256_add_ps(b0, _mm256_mul_ps(k, _mm256_loadu_ps(px + i)));
        const __m256 Y = _mm256_add_ps(b1, _mm256_mul_ps(k, _mm256_loadu_ps(py + i)));
        const __m256 Z = _mm256_add_ps(b2, _mm256_mul_ps(k, _mm256_loadu_ps(pz + i)));
        __m256 ox, oy;
        Points8(lens, X, Y, Z, &ox, &oy);
        _mm256_storeu_ps(x + i, ox);
        _mm256_storeu_ps(y + i, oy);
    }
    // The last one to seven columns. With count 20 the loop covers columns 0 to 15 and the plain
    // form the other four, with the tables and outputs moved on by 16.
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
    // The upper limit is exclusive and the lower one inclusive: a plane 100 pixels wide takes -0.5
    // <= x < 99.5, the area its pixels cover around centres at whole numbers.
    const __m256 limX = _mm256_set1_ps(static_cast<float>(width) - 0.5f);
    const __m256 limY = _mm256_set1_ps(static_cast<float>(height) - 0.5f);
    const __m256i lastX = _mm256_set1_epi32(width - 1);
    const __m256i lastY = _mm256_set1_epi32(height - 1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256 w256 = _mm256_set1_ps(256.0f);
    // The tap of a point outside: -32768 in both 16-bit coordinates, stored with weights of 0.
    const __m256i black = _mm256_set1_epi32(static_cast<int32_t>(0x80008000u));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 sx = _mm256_loadu_ps(x + i);
        const __m256 sy = _mm256_loadu_ps(y + i);
        // NaN fails these ordered comparisons, so rays outside the field and points off the plane
        // are dropped by one test.
        const __m256 in = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(sx, minus, _CMP_GE_OQ), _mm256_cmp_ps(sx, limX, _CMP_LT_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(sy, minus, _CMP_GE_OQ), _mm256_cmp_ps(sy, limY, _CMP_LT_OQ)));
        const int mask = _mm256_movemask_ps(in);
        if (mask == 0) {
            // Interleaving gives the pattern black, 0, black, 0, which is four whole taps of eight
            // bytes. Leaving early also means that nothing is added to unsure.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + i), _mm256_unpacklo_epi32(black, _mm256_setzero_si256()));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + i + 4), _mm256_unpacklo_epi32(black, _mm256_setzero_si256()));
            continue;
        }
        // Outside lanes may hold NaN or huge values: give them 0 before any
        // conversion.
        const __m256 cx = _mm256_and_ps(sx, in);
        const __m256 cy = _mm256_and_ps(sy, in);
        // Floor, not truncation, because x may be as low as -0.5: -0.3 becomes pixel -1 with
        // remainder 0.7, so the remainder stays in [0, 1) for the rounding and weights below.
        const __m256 fx = _mm256_floor_ps(cx);
        const __m256 fy = _mm256_floor_ps(cy);
        const __m256 rx = _mm256_sub_ps(cx, fx);
        const __m256 ry = _mm256_sub_ps(cy, fy);
        __m256i ix = _mm256_cvttps_epi32(fx);
        __m256i iy = _mm256_cvttps_epi32(fy);
        __m256i wx, wy;
        if (!bilinear) {
            // The mask `in` is needed here because outside lanes were set to 0 and must not be
            // reported as unsure.
            const __m256 near = _mm256_and_ps(
                in, _mm256_or_ps(_mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(rx, half), absMask), margin, _CMP_LT_OQ),
                                 _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(ry, half), absMask), margin, _CMP_LT_OQ)));
            // Takes the lowest set bit and then clears it, so indices come out ascending, as the
            // callers of FastTapsFn are promised.
            for (int bits = _mm256_movemask_ps(near); bits != 0; bits &= bits - 1)
                unsure[unsureCount++] = i + __builtin_ctz(static_cast<unsigned>(bits));
            // Rounds half up by testing the remainder. Adding 0.5 to the coordinate first could
            // round across the boundary: 0.49999997f + 0.5f is 1. At -0.5 the floor is -1, the
            // remainder 0.5, and the result pixel 0.
            ix = _mm256_add_epi32(ix, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(rx, half, _CMP_GE_OQ)), one));
            iy = _mm256_add_epi32(iy, _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(ry, half, _CMP_GE_OQ)), one));
            ix = _mm256_min_epi32(ix, lastX);
            iy = _mm256_min_epi32(iy, lastY);
            wx = wy = _mm256_setzero_si256();
        } else {
            // Weights are rounded to 256ths and may reach 256: a remainder of 0.999 gives 255.74,
            // so 255 + 1. That is not carried into the next pixel; it puts the full weight on the
            // second neighbour.
            const __m256 tx = _mm256_mul_ps(rx, w256);
            const __m256 ty = _mm256_mul_ps(ry, w256);
            const __m256 gx = _mm256_floor_ps(tx);
            const __m256 gy = _mm256_floor_ps(ty);
            wx = _mm256_add_epi32(_mm256_cvttps_epi32(gx),
                                  _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(tx, gx), half, _CMP_GE_OQ)), one));
            wy = _mm256_add_epi32(_mm256_cvttps_epi32(gy),
                                  _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(ty, gy), half, _CMP_GE_OQ)), one));
            // Must follow the weights, since an edge pixel changes both the neighbour and its
            // weight.
            BilinearEdges(&ix, &wx, width);
            BilinearEdges(&iy, &wy, height);
        }
        const __m256i low = _mm256_set1_epi32(0xffff);
        // A tap is two 32-bit words: x in the low and y in the high half of the first, the weights
        // in the same order in the second.
        __m256i xy = _mm256_or_si256(_mm256_and_si256(ix, low), _mm256_slli_epi32(iy, 16));
        const __m256i w = _mm256_or_si256(wx, _mm256_slli_epi32(wy, 16));
        const __m256i inside = _mm256_castps_si256(in);
        // Outside lanes were computed as if at 0; here they get the black mark, and their weights
        // are cleared next.
        xy = _mm256_blendv_epi8(black, xy, inside);
        const __m256i ww = _mm256_and_si256(w, inside);
        // The unpacks work within 128-bit halves, giving taps 0, 1, 4, 5 and 2, 3, 6, 7. The two
        // permutes put them back as 0 to 3 and 4 to 7.
        const __m256i lo = _mm256_unpacklo_epi32(xy, ww);
        const __m256i hi = _mm256_unpackhi_epi32(xy, ww);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + i + 4), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    if (i < count) {
        // The plain form counts from its own start and appends after the indices already found.
        // Adding i makes them columns of the whole row, and the list stays ascending.
        const int n = FastTaps_C(x + i, y + i, count - i, width, height, bilinear, taps + i, unsure + unsureCount);
        for (int k = 0; k < n; ++k) unsure[unsureCount + k] += i;
        unsureCount += n;
    }
    return unsureCount;
}

int FastRest_AVX2(const float* x, const float* y, const float* ax, const float* ay, const float* bx,
                  const float* by, int count, float clear, int32_t* rest) {
    // The vector loop starts at column 1 and reads up to x[k + 8], so it needs ten columns to run
    // at all.
    if (count < 10) return FastRest_C(x, y, ax, ay, bx, by, count, clear, rest);
    const __m256 c = _mm256_set1_ps(clear);
    int n = 0;
    // Column 0 has no left neighbour for a central difference, so it is listed untested.
    rest[n++] = 0;
    int k = 1;
    // The stricter bound leaves room for the right neighbour of lane 7. With count 10 the one pass
    // covers columns 1 to 8, and column 9 is left to the scalar loop.
    for (; k + 9 <= count; k += 8) {
        const __m256 ux = _mm256_sub_ps(_mm256_loadu_ps(x + k + 1), _mm256_loadu_ps(x + k - 1));
        const __m256 uy = _mm256_sub_ps(_mm256_loadu_ps(y + k + 1), _mm256_loadu_ps(y + k - 1));
        const __m256 vx = _mm256_sub_ps(_mm256_loadu_ps(bx + k), _mm256_loadu_ps(ax + k));
        const __m256 vy = _mm256_sub_ps(_mm256_loadu_ps(by + k), _mm256_loadu_ps(ay + k));
        const __m256 su = _mm256_add_ps(_mm256_mul_ps(ux, ux), _mm256_mul_ps(uy, uy));
        const __m256 sv = _mm256_add_ps(_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy));
        // Asks which columns are small and inverts the answer below, so a difference involving a
        // NaN point fails the test and its column lands in rest.
        const int small = _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(su, c, _CMP_LE_OQ), _mm256_cmp_ps(sv, c, _CMP_LE_OQ)));
        // The inversion also sets the 24 bits above the lanes; without the 0xff they would be
        // listed as columns.
        for (unsigned bits = ~static_cast<unsigned>(small) & 0xff; bits != 0; bits &= bits - 1)
            rest[n++] = k + __builtin_ctz(bits);
    }
    // The last column is recognised before FastSmall is called, because FastSmall would read x[k +
    // 1] beyond the row.
    for (; k < count; ++k)
        if (k == count - 1 || !FastSmall(x, y, ax, ay, bx, by, k, clear)) rest[n++] = k;
    return n;
}

namespace {

// Even and odd 32-bit lanes of 16 values: (v0, v2, .. v14) and (v1, .. v15).
inline void Deinterleave(__m256i a, __m256i b, __m256i* even, __m256i* odd) {
    // Sorts each input into evens in the low half and odds in the high half; joining the two low
    // halves and the two high halves then gives the ordered results.
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i pa = _mm256_permutevar8x32_epi32(a, order);
    const __m256i pb = _mm256_permutevar8x32_epi32(b, order);
    *even = _mm256_permute2x128_si256(pa, pb, 0x20);
    *odd = _mm256_permute2x128_si256(pa, pb, 0x31);
}

}  // namespace

void FastMesh_AVX2(const float* nx, const float* ny, const float* ax, const float* ay, const float* bx,
                   const float* by, int segments, float reach, float bound, int32_t* nodes, int16_t* bends,
                   uint16_t* kept) {
    // Two passes: first the nodes, then the segments between them. The order matters because a
    // segment reads the node that starts the next one.
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 r = _mm256_set1_ps(reach);
    const __m256 scale = _mm256_set1_ps(1024.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i none = _mm256_set1_epi32(kMeshNoNode);
    // True where the point exists and both coordinates are smaller than reach in size; NaN fails
    // the comparison.
    auto within = [&](__m256 x, __m256 y) {
        return _mm256_castps_si256(_mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(x, absMask), r, _CMP_LT_OQ),
                                                 _mm256_cmp_ps(_mm256_and_ps(y, absMask), r, _CMP_LT_OQ)));
    };
    // The vector form of MeshFixed: 2.5 becomes 2560. A NaN converts to the lowest integer instead
    // of trapping, and the callers mask such lanes out.
    auto fixed = [&](__m256 v) {
        return _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(v, scale), half)));
    };
    int s = 0;
    // There is one node more than segments, hence segments + 1. With 16 segments, nodes 0 to 15 go
    // through here and node 16 through the scalar loop.
    for (; s + 8 <= segments + 1; s += 8) {
        const __m256 x = _mm256_loadu_ps(nx + s);
        const __m256 y = _mm256_loadu_ps(ny + s);
        const __m256i has = within(x, y);
        const __m256i X = _mm256_blendv_epi8(none, fixed(x), has);
        const __m256i Y = _mm256_blendv_epi8(none, fixed(y), has);
        const __m256i lo = _mm256_unpacklo_epi32(X, Y);
        const __m256i hi = _mm256_unpackhi_epi32(X, Y);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(nodes + 2 * s), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(nodes + 2 * s + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    for (; s <= segments; ++s) {
        // Tested before MeshFixed, whose cast to an integer is undefined for NaN or values out of
        // range.
        const bool has = std::fabs(nx[s]) < reach && std::fabs(ny[s]) < reach;
        nodes[2 * s] = has ? MeshFixed(nx[s]) : kMeshNoNode;
        nodes[2 * s + 1] = has ? MeshFixed(ny[s]) : kMeshNoNode;
    }
    const __m256 b = _mm256_set1_ps(bound);
    const __m256 unit = _mm256_set1_ps(1.0f / kMeshUnit);
    const __m256 six = _mm256_set1_ps(6.0f);
    const __m256i round = _mm256_set1_epi32(kMeshStep / 2);
    const __m256i eight = _mm256_set1_epi32(8);
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i twelve = _mm256_set1_epi32(12);
    const __m256i farLow = _mm256_set1_epi32(-kMeshFar), farHigh = _mm256_set1_epi32(kMeshFar);
    const __m256i all = _mm256_set1_epi32(-1);
    // The chord points of pixels 2 and 6: a + (((b - a) k + 4) >> 3).
    auto chord = [&](__m256i a, __m256i c, int k) {
        // The shift floors negative values too: for c - a = -13 and k = 2, (-26 + 4) >> 3 is -3.
        // This has to equal the chord part of MeshPoint, which rebuilds the curve later.
        return _mm256_add_epi32(
            a, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(c, a), _mm256_set1_epi32(k)), round), 3));
    };
    // One axis: the bend, its curve's distances from both pixels' points
    // within the bound, and whether it has one.
    auto axis = [&](__m256i a, __m256i c, __m256 p, __m256 q, __m256i* d) {
        const __m256i c2 = chord(a, c, 2), c6 = chord(a, c, 6);
        // e adds what the chord misses at both pixels. Each is moved by 3/4 of the bend, so the
        // best bend is 2e/3, rounded: e = 30 gives floor(123 / 6) = 20, and each pixel then moves
        // by (240 + 8) >> 4 = 15.
        const __m256i e = _mm256_add_epi32(_mm256_sub_epi32(fixed(p), c2), _mm256_sub_epi32(fixed(q), c6));
        // Besides rejecting wild segments, this bound keeps the bend at about 21845 or less in
        // size, so it fits 16 bits, and keeps 4e + 3 exact in single precision.
        const __m256i near = _mm256_and_si256(_mm256_cmpgt_epi32(e, farLow), _mm256_cmpgt_epi32(farHigh, e));
        *d = _mm256_cvttps_epi32(_mm256_floor_ps(
            _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_slli_epi32(e, 2), three)), six)));
        // Pixels 2 and 6 bend by (12 d + 8) >> 4.
        const __m256i bend = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(*d, twelve), eight), 4);
        // Compares the rebuilt integer curve with the original float point, in pixels, so the
        // rounding of nodes and bend counts towards the error.
        const __m256 e2 = _mm256_and_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(c2, bend)), unit), p), absMask);
        const __m256 e6 = _mm256_and_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(c6, bend)), unit), q), absMask);
        const __m256i close = _mm256_castps_si256(_mm256_and_ps(_mm256_cmp_ps(e2, b, _CMP_LE_OQ), _mm256_cmp_ps(e6, b, _CMP_LE_OQ)));
        // Integer lanes may have wrapped for missing points; the tests against p and q throw those
        // results away.
        return _mm256_and_si256(_mm256_and_si256(near, close), within(p, q));
    };
    s = 0;
    for (; s + 8 <= segments; s += 8) {
        __m256i axn, ayn, bxn, byn;
        Deinterleave(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(nodes + 2 * s)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nodes + 2 * s + 8)), &axn, &ayn);
        // The same load one node further on, which gives the end node of each of the eight
        // segments. The first pass has already written node s + 8.
        Deinterleave(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(nodes + 2 * s + 2)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nodes + 2 * s + 10)), &bxn, &byn);
        __m256i dx, dy;
        const __m256i okX = axis(axn, bxn, _mm256_loadu_ps(ax + s), _mm256_loadu_ps(bx + s), &dx);
        const __m256i okY = axis(ayn, byn, _mm256_loadu_ps(ay + s), _mm256_loadu_ps(by + s), &dy);
        // X alone is enough, since the first pass sets X and Y of a missing node together.
        const __m256i nodesOk =
            _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi32(axn, none), _mm256_cmpeq_epi32(bxn, none)), all);
        const __m256i curve = _mm256_and_si256(_mm256_and_si256(okX, okY), nodesOk);
        // -1 (kMeshCurve) or 0 in 16 bits, in segment order; the bends of
        // the segments on their curves, X and Y of each.
        const __m256i marks = _mm256_permute4x64_epi64(_mm256_packs_epi32(curve, curve), _MM_SHUFFLE(3, 1, 2, 0));
        // Packing -1 to 16 bits gives 0xffff, the value of kMeshCurve. The pack repeats its input
        // within each 128-bit half, so the permute above gathers the eight marks in the low half.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + s), _mm256_castsi256_si128(marks));
        // Segments off the curve store bends of 0, not leftovers of a failed fit.
        const __m256i kx = _mm256_and_si256(dx, curve), ky = _mm256_and_si256(dy, curve);
        // No permute is needed here: unpack and pack both work within 128-bit halves, and together
        // they leave the X, Y pairs in segment order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bends + 2 * s),
                            _mm256_packs_epi32(_mm256_unpacklo_epi32(kx, ky), _mm256_unpackhi_epi32(kx, ky)));
    }
    // The last one to seven segments, handed over with their points. The plain form fills in their
    // nodes again with the same values.
    if (s < segments)
        FastMesh_C(nx + s, ny + s, ax + s, ay + s, bx + s, by + s, segments - s, reach, bound, nodes + 2 * s, bends + 2 * s,
                   kept + s);
}

void FastCurveTaps_AVX2(const int32_t* nodes, const int16_t* bends, const uint16_t* kept, int s0, int n,
                       LensMode mode, int32_t width, int32_t height, LensTap* taps) {
    // Taps are made from the integer curve alone, so the floats of the original points are not
    // needed. Pixels of segments off their curve are skipped, and their taps must come from
    // elsewhere.
    const bool bilinear = mode == LensMode::kBilinear;
    // Bicubic and Lanczos: floor and the fraction in 256ths rounded, 256
    // carried into the next pixel (KernelAxis): those of the point + 2/1024.
    const bool kernel = mode == LensMode::kBicubic || mode == LensMode::kLanczos;
    const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i kk = _mm256_setr_epi32(0, 7, 12, 15, 16, 15, 12, 7);  // k (8 - k)
    const __m256i round = _mm256_set1_epi32(kMeshStep / 2);
    const __m256i eight = _mm256_set1_epi32(8);
    const __m256i zero = _mm256_setzero_si256();
    // Inside: -0.5 <= x < width - 0.5, in 1/1024 pixel.
    const __m256i lowX = _mm256_set1_epi32(-513), highX = _mm256_set1_epi32(1024 * width - 512);
    // The lower limit is -0.5 pixel in both axes, so Y is tested against lowX as well; just the
    // upper limits differ.
    const __m256i highY = _mm256_set1_epi32(1024 * height - 512);
    const __m256i fraction = _mm256_set1_epi32(1023);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i lastX = _mm256_set1_epi32(width - 1), lastY = _mm256_set1_epi32(height - 1);
    const __m256i half = _mm256_set1_epi32(512);
    const __m256i low = _mm256_set1_epi32(0xffff);
    const __m256i high = _mm256_set1_epi32(static_cast<int32_t>(0xffff0000u));
    const __m256i black = _mm256_set1_epi32(static_cast<int32_t>(0x80008000u));
    // The last pixel centres in 1/1024 pixel. A point below them has a floor of at most width - 2
    // or height - 2, so its second bilinear neighbour exists.
    const int32_t innerX = 1024 * (width - 1), innerY = 1024 * (height - 1);
    // The curve points of segment s, X and Y.
    auto curve = [&](int s, __m256i* X, __m256i* Y) {
        const int32_t* nd = nodes + 2 * s;
        // Both bends in every lane's 32 bits, each taken out signed.
        int32_t pair;
        // Copying the bytes reads two 16-bit bends as one word without alignment or aliasing
        // trouble. The X bend lies in the low half, the Y bend in the high half.
        std::memcpy(&pair, bends + 2 * s, sizeof pair);
        const __m256i both = _mm256_set1_epi32(pair);
        auto along = [&](int32_t a, int32_t b, __m256i d) {
            // MeshPoint for pixels 0 to 7 at once. With a = 0, b = 8192 and d = 16, pixel 4 gets
            // 4096 + 16 = 4112: the bend counts in full at the middle and not at all at pixel 0.
            // Pixel 8 belongs to the next segment.
            const __m256i av = _mm256_set1_epi32(a);
            const __m256i chord =
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(b), av), k), round), 3);
            const __m256i bend = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, kk), eight), 4);
            return _mm256_add_epi32(_mm256_add_epi32(av, chord), bend);
        };
        *X = along(nd[0], nd[2], _mm256_srai_epi32(_mm256_slli_epi32(both, 16), 16));
        *Y = along(nd[1], nd[3], _mm256_srai_epi32(both, 16));
    };
    // Taps of points between the first and the last pixel centres: no clamp.
    auto inside = [&](__m256i X, __m256i Y, __m256i* xy, __m256i* w) {
        // Points are not negative here, so logical shifts serve as floor. For 2047, adding 2 gives
        // 2049: pixel 2 with fraction 0, where the bilinear form would keep pixel 1 with weight
        // 256. Shifting Y left by 6 and masking places its whole pixels in the upper half in one
        // step.
        if (kernel) {
            X = _mm256_add_epi32(X, two);
            Y = _mm256_add_epi32(Y, two);
            *xy = _mm256_or_si256(_mm256_srli_epi32(X, 10), _mm256_and_si256(_mm256_slli_epi32(Y, 6), high));
            *w = _mm256_or_si256(_mm256_srli_epi32(_mm256_and_si256(X, fraction), 2),
                                 _mm256_slli_epi32(_mm256_srli_epi32(_mm256_and_si256(Y, fraction), 2), 16));
        } else if (bilinear) {
            *xy = _mm256_or_si256(_mm256_srli_epi32(X, 10), _mm256_and_si256(_mm256_slli_epi32(Y, 6), high));
            *w = _mm256_or_si256(_mm256_srli_epi32(_mm256_add_epi32(_mm256_and_si256(X, fraction), two), 2),
                                 _mm256_slli_epi32(_mm256_srli_epi32(_mm256_add_epi32(_mm256_and_si256(Y, fraction), two), 2), 16));
        } else {
            *xy = _mm256_or_si256(_mm256_srli_epi32(_mm256_add_epi32(X, half), 10),
                                  _mm256_and_si256(_mm256_slli_epi32(_mm256_add_epi32(Y, half), 6), high));
            *w = zero;
        }
    };
    // Writes eight taps, 64 bytes, whatever the mode, so it is called for whole segments alone.
    auto store = [&](__m256i xy, __m256i w, LensTap* out) {
        const __m256i lo = _mm256_unpacklo_epi32(xy, w);
        const __m256i hi = _mm256_unpackhi_epi32(xy, w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), _mm256_permute2x128_si256(lo, hi, 0x31));
    };
    int k0 = 0;
    // A block whose segments all take their curves, and whose nodes and bends
    // keep every curve between the first and the last pixel centres (most
    // blocks), needs no test a segment.
    if (n % kMeshStep == 0 && n > 0) {
        const int count = n / kMeshStep;
        bool simple = true;
        // These scalars hide the vector limits of the same names for the rest of this block.
        int32_t lowX = INT32_MAX, lowY = INT32_MAX, highX = INT32_MIN, highY = INT32_MIN, bend = 0;
        // One segment off its curve ends the checks. The later loops and the sums with bend then
        // do not run, so kMeshNoNode cannot overflow in them.
        for (int j = 0; j < count && simple; ++j) simple = kept[s0 + j] == kMeshCurve;
        // Runs to count inclusive, because the last segment ends at the node after it.
        for (int j = 0; j <= count && simple; ++j) {
            lowX = std::min(lowX, nodes[2 * (s0 + j)]);
            highX = std::max(highX, nodes[2 * (s0 + j)]);
            lowY = std::min(lowY, nodes[2 * (s0 + j) + 1]);
            highY = std::max(highY, nodes[2 * (s0 + j) + 1]);
        }
        // One largest bend over both axes serves the whole block. This may refuse a block that
        // would fit, which merely sends it to the test by segment below.
        for (int j = 0; j < 2 * count && simple; ++j) bend = std::max(bend, std::abs(static_cast<int32_t>(bends[2 * s0 + j])));
        if (simple && lowX - bend >= 0 && highX + bend < innerX && lowY - bend >= 0 && highY + bend < innerY) {
            for (int j = 0; j < count; ++j) {
                __m256i X, Y, xy, w;
                curve(s0 + j, &X, &Y);
                inside(X, Y, &xy, &w);
                store(xy, w, taps + j * kMeshStep);
            }
            return;
        }
    }
    for (; k0 + kMeshStep <= n; k0 += kMeshStep) {
        const int s = s0 + k0 / kMeshStep;
        // The step in the loop header still runs, so the following segments keep their place in
        // taps.
        if (kept[s] != kMeshCurve) continue;
        const int32_t* nd = nodes + 2 * s;
        const int32_t bx = bends[2 * s], by = bends[2 * s + 1];
        __m256i X, Y, xy, w;
        curve(s, &X, &Y);
        // The curve lies within the bend of the chord: a segment whose chord
        // and bend keep it between the first and the last pixel centres has
        // every tap inside and needs no clamp.
        if (std::min(nd[0], nd[2]) - std::abs(bx) >= 0 && std::max(nd[0], nd[2]) + std::abs(bx) < innerX &&
            std::min(nd[1], nd[3]) - std::abs(by) >= 0 && std::max(nd[1], nd[3]) + std::abs(by) < innerY) {
            inside(X, Y, &xy, &w);
        } else {
            // Decided on the curve point itself, before the 2/1024 shift of the kernel modes, so
            // all modes agree on which pixels are black.
            const __m256i in = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(X, lowX), _mm256_cmpgt_epi32(highX, X)),
                _mm256_and_si256(_mm256_cmpgt_epi32(Y, lowX), _mm256_cmpgt_epi32(highY, Y)));
            __m256i ix, iy, wx, wy;
            if (kernel) {
                const __m256i x2 = _mm256_add_epi32(X, two), y2 = _mm256_add_epi32(Y, two);
                // An arithmetic shift, since points down to -512 are valid here: -510 >> 10 is -1,
                // where a logical shift would give a huge pixel number.
                ix = _mm256_srai_epi32(x2, 10);
                iy = _mm256_srai_epi32(y2, 10);
                wx = _mm256_srli_epi32(_mm256_and_si256(x2, fraction), 2);
                wy = _mm256_srli_epi32(_mm256_and_si256(y2, fraction), 2);
            } else if (bilinear) {
                ix = _mm256_srai_epi32(X, 10);
                iy = _mm256_srai_epi32(Y, 10);
                wx = _mm256_srli_epi32(_mm256_add_epi32(_mm256_and_si256(X, fraction), two), 2);
                wy = _mm256_srli_epi32(_mm256_add_epi32(_mm256_and_si256(Y, fraction), two), 2);
                // Near the rim the floor can be -1 or the last pixel; both are moved to a valid
                // pair as in FastTaps_AVX2.
                BilinearEdges(&ix, &wx, width);
                BilinearEdges(&iy, &wy, height);
            } else {
                ix = _mm256_min_epi32(_mm256_srai_epi32(_mm256_add_epi32(X, half), 10), lastX);
                iy = _mm256_min_epi32(_mm256_srai_epi32(_mm256_add_epi32(Y, half), 10), lastY);
                wx = wy = zero;
            }
            // The mask on ix matters when it is -1: its upper bits would otherwise overwrite y.
            xy = _mm256_blendv_epi8(black, _mm256_or_si256(_mm256_and_si256(ix, low), _mm256_slli_epi32(iy, 16)), in);
            w = _mm256_and_si256(_mm256_or_si256(wx, _mm256_slli_epi32(wy, 16)), in);
        }
        store(xy, w, taps + k0);
    }
    // Fewer than eight pixels are left, part of one segment. With n = 20, k0 is 16, and the plain
    // form starts at segment s0 + 2 with four pixels.
    if (k0 < n) FastCurveTaps_C(nodes, bends, kept, s0 + k0 / kMeshStep, n - k0, mode, width, height, taps + k0);
}

}  // namespace hemiview
#endif
