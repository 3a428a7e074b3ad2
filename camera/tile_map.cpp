#include "camera/tile_map.h"

#include <algorithm>
#include <cmath>

#include "camera/tile_map_fast.h"
#include "dewarp/cpu.h"

namespace hemiview {

// Plane column to tile coordinate in luma pixels, at the centre of the s luma pixels a sample
// covers. With shift 1, planeX0 10, col 3 and tileX 20 this is 2 * 13 + 0.5 - 20 = 6.5. With shift
// 0 the centring term is zero.
double TileGeometry::U(int col) const {
    const double s = 1 << shift;
    return s * (planeX0 + col) + (s - 1) / 2 - tileX;
}

double TileGeometry::V(int row) const {
    const double s = 1 << shift;
    return s * (planeY0 + row) + (s - 1) / 2 - tileY;
}

bool TileGeometry::SourcePoint(double u, double v, double* x, double* y) const {
    const Vec3 world = view ? viewBasis.Ray(u, v) : panoramaBasis.Ray(u, v);
    double lx, ly;
    if (!ProjectCamera(*lens, circle, pose.ToCamera(world), &lx, &ly)) return false;
    const double s = 1 << shift;
    *x = (lx - (s - 1) / 2) / s;
    *y = (ly - (s - 1) / 2) / s;
    return true;
}

namespace {

// The double-precision tap of plane pixel col of the row at v.
LensTap ReferenceTap(const TileGeometry& g, int col, double v) {
    double x, y;
    if (!g.SourcePoint(g.U(col), v, &x, &y)) return LensTap{kNoTap, kNoTap, 0, 0};
    return g.mode == LensMode::kBicubic || g.mode == LensMode::kLanczos ? KernelTap(x, y, g.planeWidth, g.planeHeight)
           : g.bilinear ? BilinearTap(x, y, g.planeWidth, g.planeHeight)
                        : NearestTap(x, y, g.planeWidth, g.planeHeight);
}

}  // namespace

void ComputeTapsReference(const TileGeometry& g, int rowBegin, int rowEnd, LensTap* taps) {
    for (int row = rowBegin; row < rowEnd; ++row) {
        LensTap* out = taps + static_cast<int64_t>(row) * g.columns;
        const double v = g.V(row);
        for (int col = 0; col < g.columns; ++col) out[col] = ReferenceTap(g, col, v);
    }
}

// ---------------------------------------------------------------------------
// The fast pass

void FastPoints_C(const FastLens& lens, const FastRow& row, const float* px, const float* py, const float* pz,
                  int count, float* x, float* y) {
    for (int i = 0; i < count; ++i) {
        FastPoint(lens, row.base[0] + row.k * px[i], row.base[1] + row.k * py[i], row.base[2] + row.k * pz[i], x + i,
                  y + i);
    }
}

// Indices put in unsure count from the start of x, not from the tile's column 0. Bilinear calls
// list none.
int FastTaps_C(const float* x, const float* y, int count, int32_t width, int32_t height, bool bilinear,
               LensTap* taps, int32_t* unsure) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (bilinear) {
            taps[i] = BilinearTap(x[i], y[i], width, height);
            continue;
        }
        taps[i] = NearestTap(x[i], y[i], width, height);
        // A fraction near 0.5 could round the other way in double precision: 10.499 is 0.001 from
        // the boundary and is listed, 10.49 is not. Points without a tap are left out.
        if (taps[i].x != kNoTap && (std::fabs(x[i] - std::floor(x[i]) - 0.5f) < kNearestMargin ||
                                    std::fabs(y[i] - std::floor(y[i]) - 0.5f) < kNearestMargin))
            unsure[n++] = i;
    }
    return n;
}

int FastRest_C(const float* x, const float* y, const float* ax, const float* ay, const float* bx, const float* by,
               int count, float clear, int32_t* rest) {
    int n = 0;
    for (int k = 0; k < count; ++k)
        if (k == 0 || k == count - 1 || !FastSmall(x, y, ax, ay, bx, by, k, clear)) rest[n++] = k;
    return n;
}

namespace {

struct FastFns {
    FastPointsFn points;
    FastTapsFn taps;
    FastRestFn rest;
    FastMeshFn mesh;
    FastCurveTapsFn curveTaps;
};

FastFns SelectedFast() {
#if defined(__i386__) || defined(__x86_64__)
    if (processor::CpuHas(processor::CpuFlags(), processor::kCpuHasAVX2))
        return {FastPoints_AVX2, FastTaps_AVX2, FastRest_AVX2, FastMesh_AVX2, FastCurveTaps_AVX2};
#endif
    return {FastPoints_C, FastTaps_C, FastRest_C, FastMesh_C, FastCurveTaps_C};
}

bool KernelMode(LensMode mode) { return mode == LensMode::kBicubic || mode == LensMode::kLanczos; }

// The taps of n fast-pass points (xs, ys) of row `row` from column c0, as the
// full map makes them: kernel taps, or the fast quantisation with nearest
// taps near a rounding boundary redone from SourcePoint. unsure holds n.
void QuantisePoints(const TileGeometry& g, const FastFns& fns, int row, int c0, int n, const float* xs,
                    const float* ys, LensTap* out, int32_t* unsure) {
    if (KernelMode(g.mode)) {
        for (int i = 0; i < n; ++i) out[i] = KernelTap(xs[i], ys[i], g.planeWidth, g.planeHeight);
        return;
    }
    const int redo = fns.taps(xs, ys, n, g.planeWidth, g.planeHeight, g.bilinear, out, unsure);
    for (int k = 0; k < redo; ++k) {
        double x, y;
        const int col = c0 + unsure[k];
        out[unsure[k]] = g.SourcePoint(g.U(col), g.V(row), &x, &y) ? NearestTap(x, y, g.planeWidth, g.planeHeight)
                                                                   : LensTap{kNoTap, kNoTap, 0, 0};
    }
}

// What the fast pass needs of a tile's geometry, in the camera frame.
class FastPlan {
public:
    explicit FastPlan(const TileGeometry& g) : g_(g) {
        const LensFunction& f = *g.lens;
        const double s = 1 << g.shift;
        lens_.polynomial = 0;
        lens_.k[0] = lens_.k[1] = lens_.k[2] = lens_.k[3] = 0;
        lens_.rim = static_cast<float>(f.rim());
        lens_.cosRim = static_cast<float>(std::cos(f.rim()));
        lens_.cx = static_cast<float>((g.circle.centerX - (s - 1) / 2) / s);
        lens_.cy = static_cast<float>((g.circle.centerY - (s - 1) / 2) / s);
        switch (f.model()) {
            case LensModel::kEquidistant:
                lens_.kind = FastLens::kTheta;
                lens_.scale = static_cast<float>(f.radius() / f.thetaMax() / s);
                break;
            case LensModel::kPolynomial:
                lens_.kind = FastLens::kTheta;
                lens_.polynomial = 1;
                lens_.scale = static_cast<float>(f.focal() / s);
                for (int i = 0; i < 4; ++i) lens_.k[i] = static_cast<float>(f.k()[i]);
                break;
            case LensModel::kEquisolid:
                lens_.kind = FastLens::kEquisolid;
                lens_.scale = static_cast<float>(f.norm() / s);
                break;
            case LensModel::kStereographic:
                lens_.kind = FastLens::kStereographic;
                lens_.scale = static_cast<float>(f.norm() / s);
                break;
            default:  // orthographic and the classic lens's own model
                lens_.kind = FastLens::kOrthographic;
                lens_.scale = static_cast<float>(f.norm() / s);
                break;
        }
        if (g.view) {
            forward_ = g.pose.ToCamera(g.viewBasis.forward);
            right_ = g.pose.ToCamera(g.viewBasis.right);
            up_ = g.pose.ToCamera(g.viewBasis.up);
        } else {
            east_ = g.pose.ToCamera({1, 0, 0});
            north_ = g.pose.ToCamera({0, 1, 0});
            zenith_ = g.pose.ToCamera({0, 0, 1});
            // Consecutive plane columns lie this far apart in azimuth.
            const double d = g.panoramaBasis.step * s;
            stepCos_ = std::cos(d);
            stepSin_ = std::sin(d);
        }
    }

    const FastLens& lens() const { return lens_; }

    FastRow Row(int row) const {
        FastRow r;
        if (g_.view) {
            const ViewBasis& b = g_.viewBasis;
            // Offset from the view's centre in focal lengths. It is subtracted along up because
            // rows run downwards: with cv 540, focal 800 and V 740, v is 0.25 and the base is
            // forward - 0.25 up.
            const double v = (g_.V(row) - b.cv) / b.focal;
            r.base[0] = static_cast<float>(forward_.x - v * up_.x);
            r.base[1] = static_cast<float>(forward_.y - v * up_.y);
            r.base[2] = static_cast<float>(forward_.z - v * up_.z);
            r.k = 1.0f;
        } else {
            const double e = g_.panoramaBasis.Elevation(g_.V(row));
            const double se = std::sin(e);
            r.base[0] = static_cast<float>(se * zenith_.x);
            r.base[1] = static_cast<float>(se * zenith_.y);
            r.base[2] = static_cast<float>(se * zenith_.z);
            // Shrinks the horizontal column vector as the elevation rises, so that the panorama
            // ray keeps unit length.
            r.k = static_cast<float>(std::cos(e));
        }
        return r;
    }

    // The column tables of columns [c0, c0 + n); c0 is a multiple of
    // kFastBlock, so that a column's entry never depends on the rows or the
    // band asked for.
    void Columns(int c0, int n, float* px, float* py, float* pz) const {
        // View rays are not normalised: the lens formulas in FastPoint depend only on the ray's
        // direction, so its length cancels out.
        if (g_.view) {
            const ViewBasis& b = g_.viewBasis;
            for (int i = 0; i < n; ++i) {
                const double a = (g_.U(c0 + i) - b.cu) / b.focal;
                px[i] = static_cast<float>(a * right_.x);
                py[i] = static_cast<float>(a * right_.y);
                pz[i] = static_cast<float>(a * right_.z);
            }
            return;
        }
        // The azimuth's sine and cosine turn column by column from the
        // block's first (a rotation in double precision: its error after
        // kFastBlock steps stays near 1e-14).
        const double a0 = g_.panoramaBasis.Azimuth(g_.U(c0));
        double sn = std::sin(a0), cs = std::cos(a0);
        for (int i = 0; i < n; ++i) {
            px[i] = static_cast<float>(sn * east_.x + cs * north_.x);
            py[i] = static_cast<float>(sn * east_.y + cs * north_.y);
            pz[i] = static_cast<float>(sn * east_.z + cs * north_.z);
            // Angle addition: sin(a + d) and cos(a + d). Both new values need the old pair, hence
            // the temporaries before either is replaced.
            const double s2 = sn * stepCos_ + cs * stepSin_;
            const double c2 = cs * stepCos_ - sn * stepSin_;
            sn = s2;
            cs = c2;
        }
    }

private:
    // Held by reference, so the geometry must outlive the plan.
    const TileGeometry& g_;
    FastLens lens_;
    Vec3 forward_{}, right_{}, up_{};
    Vec3 east_{}, north_{}, zenith_{};
    double stepCos_ = 1, stepSin_ = 0;
};

// Rows that share one filling of the column tables. A band of 130 rows is done as 64, 64 and 2.
constexpr int kRowChunk = 64;

}  // namespace

void ComputeSourcePoints(const TileGeometry& g, int row, float* x, float* y) {
    const FastPlan plan(g);
    const FastFns fns = SelectedFast();
    alignas(32) float px[kFastBlock], py[kFastBlock], pz[kFastBlock];
    const FastRow r = plan.Row(row);
    for (int c0 = 0; c0 < g.columns; c0 += kFastBlock) {
        // The last block is shorter: 600 columns split into 256, 256 and 88. Blocks start at the
        // same columns as in ComputeTaps, so both get the same points.
        const int n = std::min(kFastBlock, g.columns - c0);
        plan.Columns(c0, n, px, py, pz);
        fns.points(plan.lens(), r, px, py, pz, n, x + c0, y + c0);
    }
}

void ComputeTaps(const TileGeometry& g, int rowBegin, int rowEnd, LensTap* taps, float* points, int margin) {
    const FastPlan plan(g);
    const FastFns fns = SelectedFast();
    alignas(32) float px[kFastBlock], py[kFastBlock], pz[kFastBlock];
    alignas(32) float xBlock[kFastBlock], yBlock[kFastBlock];
    int32_t unsure[kFastBlock];
    FastRow rows[kRowChunk];
    if (!points) margin = 0;
    // The margin's rows share the plan and the column tables: only their
    // points are made.
    const int first = rowBegin - margin, end = rowEnd + margin;
    for (int r0 = first; r0 < end; r0 += kRowChunk) {
        const int nr = std::min(kRowChunk, end - r0);
        for (int j = 0; j < nr; ++j) rows[j] = plan.Row(r0 + j);
        for (int c0 = 0; c0 < g.columns; c0 += kFastBlock) {
            const int n = std::min(kFastBlock, g.columns - c0);
            plan.Columns(c0, n, px, py, pz);
            for (int j = 0; j < nr; ++j) {
                // The points go where they are asked for, else to the block's own.
                float* xs = xBlock;
                float* ys = yBlock;
                if (points) {
                    xs = points + static_cast<int64_t>(r0 + j - first) * 2 * g.columns + c0;
                    ys = xs + g.columns;
                }
                fns.points(plan.lens(), rows[j], px, py, pz, n, xs, ys);
                if (r0 + j < rowBegin || r0 + j >= rowEnd) continue;
                QuantisePoints(g, fns, r0 + j, c0, n, xs, ys, taps + static_cast<int64_t>(r0 + j) * g.columns + c0,
                               unsure);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Antialiasing

namespace {

// The extent of a footprint along one axis from the points before (a),
// at (c) and after (b) the pixel: a central difference, or a one-sided one
// where a neighbour has no source point.
inline void Difference(float ax, float ay, float cx, float cy, float bx, float by, double* dx, double* dy) {
    const bool hasA = !std::isnan(ax), hasB = !std::isnan(bx);
    if (hasA && hasB) {
        *dx = (static_cast<double>(bx) - ax) / 2;
        *dy = (static_cast<double>(by) - ay) / 2;
    } else if (hasB) {
        *dx = static_cast<double>(bx) - cx;
        *dy = static_cast<double>(by) - cy;
    } else if (hasA) {
        *dx = static_cast<double>(cx) - ax;
        *dy = static_cast<double>(cy) - ay;
    } else {
        *dx = *dy = 0;
    }
}

// The source points of one row: the fast pass's, or for a stretched image
// (which the fast pass does not model) the double evaluation's.
void RowPoints(const TileGeometry& g, int row, float* x, float* y) {
    if (g.lens->aspect() == 1) {
        ComputeSourcePoints(g, row, x, y);
        return;
    }
    const double v = g.V(row);
    for (int col = 0; col < g.columns; ++col) {
        double px, py;
        if (g.SourcePoint(g.U(col), v, &px, &py)) {
            x[col] = static_cast<float>(px);
            y[col] = static_cast<float>(py);
        } else {
            x[col] = y[col] = NAN;
        }
    }
}

}  // namespace

void ComputePlaneTaps(const TileGeometry& g, int rowBegin, int rowEnd, LensTap* taps, float* points, int margin) {
    // The fast single-precision pass knows round images; a stretched one
    // (a calibration's fy != fx) takes the double evaluation.
    if (g.lens->aspect() == 1) {
        ComputeTaps(g, rowBegin, rowEnd, taps, points, margin);
        return;
    }
    ComputeTapsReference(g, rowBegin, rowEnd, taps);
    if (!points) return;
    const size_t n = static_cast<size_t>(g.columns);
    for (int row = rowBegin - margin; row < rowEnd + margin; ++row) {
        float* r = points + static_cast<size_t>(row - rowBegin + margin) * 2 * n;
        RowPoints(g, row, r, r + n);
    }
}

size_t AntialiasScratchFloats(int columns, int rows) {
    // The points of the rows and of the two around them, then a column list.
    return (static_cast<size_t>(rows) + 2) * 2 * static_cast<size_t>(columns) + static_cast<size_t>(columns);
}

void ComputeTapsAndFootprints(const TileGeometry& g, int rowBegin, int rowEnd, LensTap* taps, AntialiasRow* rows,
                              float* scratch) {
    const size_t n = static_cast<size_t>(g.columns);
    // (2 Ju)^2 below this: a footprint of at most kAntialiasFrom pixels.
    constexpr float kClear = static_cast<float>(4 * kAntialiasFrom * kAntialiasFrom * 0.99);
    // Rows rowBegin - 1 .. rowEnd of points (each its x, then its y), then
    // the columns of a row to test.
    ComputePlaneTaps(g, rowBegin, rowEnd, taps, scratch, 1);
    int32_t* rest = reinterpret_cast<int32_t*>(scratch + static_cast<size_t>(rowEnd - rowBegin + 2) * 2 * n);
    const FastRestFn restOf = SelectedFast().rest;
    const float nan = NAN;
    for (int row = rowBegin; row < rowEnd; ++row) {
        const float* above = scratch + static_cast<size_t>(row - rowBegin) * 2 * n;
        const float* aboveY = above + n;
        const float* x = above + 2 * n;
        const float* y = x + n;
        const float* below = x + 2 * n;
        const float* belowY = below + n;
        AntialiasRow& out = rows[row];
        out.sub.clear();
        out.maxLevel = 0;
        // The offsets and levels are written from the row's first pixel with
        // sub-taps on (most rows of most views have none).
        bool any = false;
        // The columns passed over surely span at most kAntialiasFrom pixels
        // each way: the central differences' squares in single precision
        // (within a relative 1e-6 of the double ones below), held to a bound
        // 1 % under the threshold. The others, and pixels with a neighbour
        // without a source, take the exact test.
        const int tested = restOf(x, y, above, aboveY, below, belowY, g.columns, kClear, rest);
        int next = 0;  // the first column whose offset is still to write
        for (int r = 0; r < tested; ++r) {
            const int col = rest[r];
            if (any) {
                for (; next <= col; ++next) out.start[next] = static_cast<uint32_t>(out.sub.size());
            }
            // Pixels without a source stay black, as in the plain map.
            if (!(x[col] >= -0.5 && x[col] < g.planeWidth - 0.5 && y[col] >= -0.5 && y[col] < g.planeHeight - 0.5))
                continue;
            double ux, uy, vx, vy;
            Difference(col > 0 ? x[col - 1] : nan, col > 0 ? y[col - 1] : nan, x[col], y[col],
                       col + 1 < g.columns ? x[col + 1] : nan, col + 1 < g.columns ? y[col + 1] : nan, &ux, &uy);
            Difference(above[col], aboveY[col], x[col], y[col], below[col], belowY[col], &vx, &vy);
            const double eu = std::sqrt(ux * ux + uy * uy), ev = std::sqrt(vx * vx + vy * vy);
            const int level = FootprintLevel(std::min(eu, ev), std::max(eu, ev));
            const double s = static_cast<double>(1 << level);
            const int ku = SubSamples(eu / s);
            const int kv = SubSamples(ev / s);
            if (level == 0 && ku * kv == 1) continue;
            if (!any) {
                any = true;
                out.start.assign(n + 1, 0);
                out.level.assign(n, 0);
                next = col + 1;
            }
            const int32_t w = LevelSide(g.planeWidth, level), h = LevelSide(g.planeHeight, level);
            const double px = LevelCoordinate(x[col], level), py = LevelCoordinate(y[col], level);
            ux /= s;
            uy /= s;
            vx /= s;
            vy /= s;
            out.level[col] = static_cast<uint8_t>(level);
            out.maxLevel = std::max(out.maxLevel, level);
            for (int b = 0; b < kv; ++b) {
                const double fv = (b + 0.5) / kv - 0.5;
                for (int a = 0; a < ku; ++a) {
                    const double fu = (a + 0.5) / ku - 0.5;
                    // Sub-points beyond the frame take its edge, as neighbours do.
                    const double sx = std::clamp(px + ux * fu + vx * fv, 0.0, w - 1.0);
                    const double sy = std::clamp(py + uy * fu + vy * fv, 0.0, h - 1.0);
                    out.sub.push_back(TapFor(g.mode, sx, sy, w, h));
                }
            }
        }
        if (any) {
            for (; next <= g.columns; ++next) out.start[next] = static_cast<uint32_t>(out.sub.size());
        } else {
            out.start.clear();
            out.level.clear();
        }
    }
}

// ---------------------------------------------------------------------------
// Compact maps

void FastMesh_C(const float* nx, const float* ny, const float* ax, const float* ay, const float* bx, const float* by,
                int segments, float reach, float bound, int32_t* nodes, int16_t* bends, uint16_t* kept) {
    for (int s = 0; s <= segments; ++s) {
        const bool has = std::fabs(nx[s]) < reach && std::fabs(ny[s]) < reach;
        nodes[2 * s] = has ? MeshFixed(nx[s]) : kMeshNoNode;
        nodes[2 * s + 1] = has ? MeshFixed(ny[s]) : kMeshNoNode;
    }
    // The bend of one axis from the points of pixels 2 and 6 (p, q), false
    // where they have none or lie far from the chord.
    auto bendOf = [&](int32_t a, int32_t b, float p, float q, int32_t* d) {
        if (!(std::fabs(p) < reach && std::fabs(q) < reach)) return false;
        const int32_t e = (MeshFixed(p) - MeshPoint(a, b, 0, 2)) + (MeshFixed(q) - MeshPoint(a, b, 0, 6));
        if (e <= -kMeshFar || e >= kMeshFar) return false;
        *d = static_cast<int32_t>(std::floor(static_cast<float>(4 * e + 3) / 6.0f));
        return true;
    };
    for (int s = 0; s < segments; ++s) {
        const int32_t* n = nodes + 2 * s;
        kept[s] = 0;
        bends[2 * s] = bends[2 * s + 1] = 0;
        int32_t dx, dy;
        if (n[0] == kMeshNoNode || n[2] == kMeshNoNode || !bendOf(n[0], n[2], ax[s], bx[s], &dx) ||
            !bendOf(n[1], n[3], ay[s], by[s], &dy))
            continue;
        const float unit = 1.0f / kMeshUnit;
        if (!(std::fabs(static_cast<float>(MeshPoint(n[0], n[2], dx, 2)) * unit - ax[s]) <= bound &&
              std::fabs(static_cast<float>(MeshPoint(n[0], n[2], dx, 6)) * unit - bx[s]) <= bound &&
              std::fabs(static_cast<float>(MeshPoint(n[1], n[3], dy, 2)) * unit - ay[s]) <= bound &&
              std::fabs(static_cast<float>(MeshPoint(n[1], n[3], dy, 6)) * unit - by[s]) <= bound))
            continue;
        kept[s] = kMeshCurve;
        bends[2 * s] = static_cast<int16_t>(dx);
        bends[2 * s + 1] = static_cast<int16_t>(dy);
    }
}

void FastCurveTaps_C(const int32_t* nodes, const int16_t* bends, const uint16_t* kept, int s0, int n, LensMode mode,
                    int32_t width, int32_t height, LensTap* taps) {
    for (int k0 = 0; k0 < n; k0 += kMeshStep) {
        const int s = s0 + k0 / kMeshStep;
        if (kept[s] != kMeshCurve) continue;
        const int m = std::min(kMeshStep, n - k0);
        for (int k = 0; k < m; ++k) {
            const double x = MeshPoint(nodes[2 * s], nodes[2 * s + 2], bends[2 * s], k) / double(kMeshUnit);
            const double y = MeshPoint(nodes[2 * s + 1], nodes[2 * s + 3], bends[2 * s + 1], k) / double(kMeshUnit);
            taps[k0 + k] = TapFor(mode, x, y, width, height);
        }
    }
}

namespace {

// Column tables of every column up to the last node, in whole blocks.
size_t MeshTable(int columns) {
    const size_t last = static_cast<size_t>(MeshSegments(columns)) * kMeshStep;
    return (last / kFastBlock + 1) * kFastBlock;
}

}  // namespace

size_t CompactScratchFloats(int columns) {
    // Column tables of every column; of the nodes and pixels 2 and 6; their
    // points.
    return 3 * MeshTable(columns) + 15 * (static_cast<size_t>(MeshSegments(columns)) + 1);
}

void ComputeCompactRows(const TileGeometry& g, int rowBegin, int rowEnd, CompactRow* rows, float* scratch) {
    if (g.columns <= 0) return;
    const int segments = MeshSegments(g.columns);
    const int last = segments * kMeshStep;
    const size_t nodes = static_cast<size_t>(segments) + 1;
    // The columns evaluated in each segment: its node, pixels 2 and 6.
    const int offsets[3] = {0, 2, 6};
    const int counts[3] = {segments + 1, segments, segments};
    const bool fast = g.lens->aspect() == 1;
    const size_t table = MeshTable(g.columns);
    float* px = scratch;
    float* py = px + table;
    float* pz = py + table;
    // Column tables of the nodes and pixels 2 and 6, then their points.
    float* t[3][3];
    float* pts[3][2];
    float* at = pz + table;
    for (int j = 0; j < 3; ++j)
        for (int a = 0; a < 3; ++a, at += nodes) t[j][a] = at;
    for (int j = 0; j < 3; ++j)
        for (int a = 0; a < 2; ++a, at += nodes) pts[j][a] = at;
    const FastFns fns = SelectedFast();
    // (The plan of a stretched image is made but not used.)
    const FastPlan plan(g);
    if (fast) {
        // The whole rows' column tables, so that a kept segment's points are
        // the full map's.
        for (int c0 = 0; c0 <= last; c0 += kFastBlock)
            plan.Columns(c0, std::min(kFastBlock, last + 1 - c0), px + c0, py + c0, pz + c0);
        const float* p[3] = {px, py, pz};
        for (int j = 0; j < 3; ++j)
            for (int a = 0; a < 3; ++a)
                for (int s = 0; s < counts[j]; ++s) t[j][a][s] = p[a][s * kMeshStep + offsets[j]];
    }
    alignas(32) float ex[kMeshStep], ey[kMeshStep];
    int32_t unsure[kMeshStep];
    LensTap kept[kMeshStep];
    for (int row = rowBegin; row < rowEnd; ++row) {
        CompactRow& out = rows[row];
        out.nodes.resize(2 * nodes);
        out.bends.resize(2 * static_cast<size_t>(segments));
        out.kept.resize(static_cast<size_t>(segments));
        out.taps.clear();
        FastRow r{};
        const double v = g.V(row);
        if (fast) {
            r = plan.Row(row);
            for (int j = 0; j < 3; ++j) fns.points(plan.lens(), r, t[j][0], t[j][1], t[j][2], counts[j], pts[j][0], pts[j][1]);
        } else {
            for (int j = 0; j < 3; ++j) {
                for (int s = 0; s < counts[j]; ++s) {
                    double sx, sy;
                    const bool has = g.SourcePoint(g.U(s * kMeshStep + offsets[j]), v, &sx, &sy);
                    pts[j][0][s] = has ? static_cast<float>(sx) : NAN;
                    pts[j][1][s] = has ? static_cast<float>(sy) : NAN;
                }
            }
        }
        fns.mesh(pts[0][0], pts[0][1], pts[1][0], pts[1][1], pts[2][0], pts[2][1], segments, kMeshReach, kMeshBound,
             out.nodes.data(), out.bends.data(), out.kept.data());
        for (int s = 0; s < segments; ++s) {
            if (out.kept[static_cast<size_t>(s)] == kMeshCurve) continue;
            out.kept[static_cast<size_t>(s)] = static_cast<uint16_t>(out.taps.size());
            const int c0 = s * kMeshStep;
            const int n = std::min(kMeshStep, g.columns - c0);
            if (!fast) {
                for (int k = 0; k < n; ++k) kept[k] = ReferenceTap(g, c0 + k, v);
            } else {
                fns.points(plan.lens(), r, px + c0, py + c0, pz + c0, n, ex, ey);
                QuantisePoints(g, fns, row, c0, n, ex, ey, kept, unsure);
            }
            out.taps.insert(out.taps.end(), kept, kept + n);
        }
    }
}

void CompactTaps(const CompactRow& row, int c0, int n, LensMode mode, int32_t width, int32_t height, LensTap* taps) {
    const int s0 = c0 / kMeshStep;
    SelectedFast().curveTaps(row.nodes.data(), row.bends.data(), row.kept.data(), s0, n, mode, width, height, taps);
    for (int k0 = 0; k0 < n; k0 += kMeshStep) {
        const uint16_t at = row.kept[static_cast<size_t>(s0 + k0 / kMeshStep)];
        if (at == kMeshCurve) continue;
        const int m = std::min(kMeshStep, n - k0);
        std::copy(row.taps.begin() + at, row.taps.begin() + at + m, taps + k0);
    }
}

bool MayNeedSubTaps(const TileGeometry& g, int rows) {
    if (g.columns <= 0 || rows <= 0) return false;
    constexpr int kProbe = 17;
    const double limit = 0.8 * kAntialiasFrom;
    for (int i = 0; i < kProbe; ++i) {
        const double v = g.V(static_cast<int>(static_cast<int64_t>(rows - 1) * i / (kProbe - 1)));
        for (int j = 0; j < kProbe; ++j) {
            const double u = g.U(static_cast<int>(static_cast<int64_t>(g.columns - 1) * j / (kProbe - 1)));
            const double d = 1 << g.shift;  // a plane pixel in tile coordinates
            double x[4], y[4];
            if (!g.SourcePoint(u - d, v, &x[0], &y[0]) || !g.SourcePoint(u + d, v, &x[1], &y[1]) ||
                !g.SourcePoint(u, v - d, &x[2], &y[2]) || !g.SourcePoint(u, v + d, &x[3], &y[3]))
                continue;
            if (std::hypot(x[1] - x[0], y[1] - y[0]) / 2 > limit || std::hypot(x[3] - x[2], y[3] - y[2]) / 2 > limit)
                return true;
        }
    }
    return false;
}

}  // namespace hemiview
