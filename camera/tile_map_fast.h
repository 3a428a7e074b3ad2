// The fast map pass's pieces shared by its plain form (tile_map.cpp) and its
// vector forms (tile_map_avx2.cpp). A source point is evaluated in single
// precision with +, -, *, /, sqrt, comparisons and selections only, each
// correctly rounded, in one fixed order; the vector forms take the same
// steps lane by lane and so give the very same floats as FastPoint below,
// whatever instruction set runs them.
//
// The ray of a plane pixel is base + k * P: P depends on the column (views:
// ((u - cu) / f) * right; panoramas: (sin a, cos a, 0)), base and k on the
// row (views: forward - ((v - cv) / f) * up and 1; panoramas: (0, 0, sin e)
// and cos e), all in the camera frame. Then with rho = |(X, Y)|, n = |ray|:
//   equidistant, polynomial: theta = atan2(rho, Z) (a minimax polynomial on
//     |t| <= tan(pi/8) after the usual reduction), r(theta) / rho;
//   orthographic:  r / rho = norm / n;
//   equisolid:     r / rho = norm / sqrt(2n (n + Z)), or for Z < 0
//                  norm * sqrt((n - Z) / (2n rho^2)) (no cancellation);
//   stereographic: r / rho = norm / (n + Z), or for Z < 0 norm (n - Z) / rho^2;
// and the point is centre + (X, Y) * r / rho. The closed forms test the rim
// as Z >= n cos(rim). Points outside the field are NaN.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera/lens_sampling.h"

namespace hemiview {

struct FastLens {
    enum Kind : int32_t { kTheta, kOrthographic, kEquisolid, kStereographic };
    int32_t kind;
    int32_t polynomial;  // kTheta: r = scale * theta * (1 + t2 (k0 + t2 (k1 + ...)))
    float scale;         // in plane pixels
    float k[4];
    float rim;     // kTheta
    float cosRim;  // closed forms
    float cx, cy;  // the circle's centre in plane pixels
};

struct FastRow {
    float base[3];
    float k;
};

// Columns per block of the column tables.
constexpr int kFastBlock = 256;

constexpr float kFastTanPi8 = 0.414213562373095f;
constexpr float kFastPi = 3.14159265358979f;
constexpr float kFastPi2 = 1.57079632679490f;
constexpr float kFastPi4 = 0.785398163397448f;
// atan(t) = t + t z (a3 + z (a2 + z (a1 + z a0))), z = t^2, |t| <= tan(pi/8).
constexpr float kFastAtan0 = 8.05374449538e-2f;
constexpr float kFastAtan1 = -1.38776856032e-1f;
constexpr float kFastAtan2 = 1.99777106478e-1f;
constexpr float kFastAtan3 = -3.33329491539e-1f;

inline void FastPoint(const FastLens& L, float X, float Y, float Z, float* ox, float* oy) {
    const float rho2 = X * X + Y * Y;
    float s;
    bool inside;
    if (L.kind == FastLens::kTheta) {
        const float rho = std::sqrt(rho2);
        const float az = std::fabs(Z);
        const float mn = rho < az ? rho : az;
        const float mx = rho < az ? az : rho;
        const bool big = mn > kFastTanPi8 * mx;
        const float num = big ? mn - mx : mn;
        const float den = big ? mn + mx : mx;
        const float t = num / den;
        const float z = t * t;
        const float p = (((kFastAtan0 * z + kFastAtan1) * z + kFastAtan2) * z + kFastAtan3) * z * t + t;
        const float a = big ? p + kFastPi4 : p;
        float th = rho > az ? kFastPi2 - a : a;
        th = Z < 0 ? kFastPi - th : th;
        inside = th <= L.rim;
        float r = L.scale * th;
        if (L.polynomial) {
            const float t2 = th * th;
            r = r * (1.0f + t2 * (L.k[0] + t2 * (L.k[1] + t2 * (L.k[2] + t2 * L.k[3]))));
        }
        s = rho > 0 ? r / rho : 0.0f;
    } else {
        const float n = std::sqrt(rho2 + Z * Z);
        inside = Z >= n * L.cosRim;
        const bool front = Z >= 0;
        if (L.kind == FastLens::kOrthographic) {
            s = L.scale / n;
        } else if (L.kind == FastLens::kEquisolid) {
            const float num = front ? 1.0f : n - Z;
            const float den = front ? (2.0f * n) * (n + Z) : (2.0f * n) * rho2;
            s = L.scale * std::sqrt(num / den);
        } else {
            const float num = front ? 1.0f : n - Z;
            const float den = front ? n + Z : rho2;
            s = L.scale * (num / den);
        }
    }
    if (inside) {
        *ox = L.cx + X * s;
        *oy = L.cy + Y * s;
    } else {
        *ox = *oy = NAN;
    }
}

// Source points of count pixels of a row: x[i], y[i] from column tables
// px, py, pz.
typedef void (*FastPointsFn)(const FastLens& lens, const FastRow& row, const float* px, const float* py,
                             const float* pz, int count, float* x, float* y);
// Their taps, exactly as NearestTap / BilinearTap make them of the points
// taken as doubles. Nearest taps whose point lies within kNearestMargin of a
// rounding boundary (a half-integer) in either axis are listed in unsure
// (indices, ascending), and their number returned: the caller redoes them in
// double precision, so that a nearest map equals the reference's.
typedef int (*FastTapsFn)(const float* x, const float* y, int count, int32_t width, int32_t height, bool bilinear,
                          LensTap* taps, int32_t* unsure);

// For antialiasing: the columns of a row whose footprint may be large,
// ascending, into rest, and their number: every column but those whose
// central differences along the row (x, y) and between the rows above
// (ax, ay) and below (bx, by) both have a square length of at most clear
// (columns 0 and count - 1 always among them). The same floats whatever
// instruction set runs it.
typedef int (*FastRestFn)(const float* x, const float* y, const float* ax, const float* ay, const float* bx,
                          const float* by, int count, float clear, int32_t* rest);

// Whether inner column k passes that screen.
static inline bool FastSmall(const float* x, const float* y, const float* ax, const float* ay, const float* bx,
                             const float* by, int k, float clear) {
    const float ux = x[k + 1] - x[k - 1], uy = y[k + 1] - y[k - 1];
    const float vx = bx[k] - ax[k], vy = by[k] - ay[k];
    return (ux * ux + uy * uy <= clear) & (vx * vx + vy * vy <= clear);
}

// Compact maps (camera/tile_map.h): segments of kMeshStep pixels, points in
// 1/kMeshUnit pixel, a segment on its curve marked kMeshCurve, a node
// without a point kMeshNoNode; the curve point of pixel k between nodes a
// and b with bend d (the curve's distance from the chord's middle):
//   a + (((b - a) k + 4) >> 3) + ((d k (8 - k) + 8) >> 4)
// (>> an arithmetic shift, that is, floor).
constexpr int kMeshStep = 8;
constexpr int kMeshUnit = 1024;
constexpr uint16_t kMeshCurve = 0xffff;
constexpr int32_t kMeshNoNode = INT32_MIN;
constexpr int32_t kMeshFar = 1 << 15;  // the sum of two distances from the chord below this
static inline int32_t MeshPoint(int32_t a, int32_t b, int32_t d, int k) {
    return a + (((b - a) * k + kMeshStep / 2) >> 3) + ((d * k * (kMeshStep - k) + 8) >> 4);
}
// A point in 1/kMeshUnit pixel, in single precision.
static inline int32_t MeshFixed(float v) { return static_cast<int32_t>(std::floor(v * 1024.0f + 0.5f)); }

// The taps of a mode (LensMode) of the pixels [0, n) of a compact row's block
// that starts at segment s0 (nodes: the row's, X and Y of each; bends and
// kept: its segments'), on a plane width x height: for every segment on its
// curve, exactly the tap of the mode of the curve point (divided by
// kMeshUnit); the taps of the other segments are left as they are.
typedef void (*FastCurveTapsFn)(const int32_t* nodes, const int16_t* bends, const uint16_t* kept, int s0, int n,
                               LensMode mode, int32_t width, int32_t height, LensTap* taps);

// A compact row's nodes, bends and marks from its points at the nodes (nx,
// ny; segments + 1 of them) and at pixels 2 (ax, ay) and 6 (bx, by) of each
// segment: nodes[2s], nodes[2s + 1] MeshFixed of node s's point, kMeshNoNode
// where it has none or lies beyond reach; per axis, with e the sum of the
// two pixels' MeshFixed less their chord points (MeshPoint with d = 0), the
// bend floor((4e + 3) / 6) (in single precision: the parabola nearest to
// both); kept[s] kMeshCurve and the bends where both nodes and both pixels
// have points, |e| < kMeshFar and the curve points of both pixels (in
// single precision: MeshPoint / kMeshUnit) lie within bound of theirs in
// each axis, 0 and bends of 0 elsewhere. The same whatever instruction set
// runs it.
typedef void (*FastMeshFn)(const float* nx, const float* ny, const float* ax, const float* ay, const float* bx,
                           const float* by, int segments, float reach, float bound, int32_t* nodes, int16_t* bends,
                           uint16_t* kept);

// Five times the largest error the tests find (4e-4 pixel).
constexpr float kNearestMargin = 2e-3f;

void FastPoints_C(const FastLens& lens, const FastRow& row, const float* px, const float* py, const float* pz,
                  int count, float* x, float* y);
int FastTaps_C(const float* x, const float* y, int count, int32_t width, int32_t height, bool bilinear,
               LensTap* taps, int32_t* unsure);
int FastRest_C(const float* x, const float* y, const float* ax, const float* ay, const float* bx, const float* by,
               int count, float clear, int32_t* rest);
void FastMesh_C(const float* nx, const float* ny, const float* ax, const float* ay, const float* bx, const float* by,
                int segments, float reach, float bound, int32_t* nodes, int16_t* bends, uint16_t* kept);
void FastCurveTaps_C(const int32_t* nodes, const int16_t* bends, const uint16_t* kept, int s0, int n, LensMode mode,
                    int32_t width, int32_t height, LensTap* taps);
#if defined(__i386__) || defined(__x86_64__)
int FastRest_AVX2(const float* x, const float* y, const float* ax, const float* ay, const float* bx,
                  const float* by, int count, float clear, int32_t* rest);
void FastMesh_AVX2(const float* nx, const float* ny, const float* ax, const float* ay, const float* bx,
                   const float* by, int segments, float reach, float bound, int32_t* nodes, int16_t* bends,
                   uint16_t* kept);
void FastCurveTaps_AVX2(const int32_t* nodes, const int16_t* bends, const uint16_t* kept, int s0, int n,
                       LensMode mode, int32_t width, int32_t height, LensTap* taps);
void FastPoints_AVX2(const FastLens& lens, const FastRow& row, const float* px, const float* py, const float* pz,
                     int count, float* x, float* y);
int FastTaps_AVX2(const float* x, const float* y, int count, int32_t width, int32_t height, bool bilinear,
                  LensTap* taps, int32_t* unsure);
#endif

}  // namespace hemiview
