// The fast map pass against the double-precision reference: every source
// point within 1/100 pixel of TileGeometry::SourcePoint over the whole field
// of views and panoramas of every lens model and mount, near the axis and
// near the rim; its taps exactly the quantisation of those points; and the
// same points whatever instruction set computes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/geometry.h"
#include "camera/tile_map.h"
#include "camera/tile_map_fast.h"
#include "dewarp/cpu.h"
#include "hemiview_camera.h"

using namespace hemiview;
using hemiview::processor::kCpuAll;
using hemiview::processor::kCpuHasAVX2;
using hemiview::processor::MaskCpuFlags;

namespace {

// In pixels of the plane being sampled, so of the chroma plane when shift is 1. It serves twice:
// as the largest error of a point, and as the distance from the rim within which the fast and
// reference passes may disagree on whether there is a source at all.
constexpr double kBound = 0.01;

// One tile over one frame. The view flag decides whether angles or range describes the tile; the
// other is only a filler. All sizes and the circle are in full-resolution pixels even for a chroma
// plane, and shift halves them later. The tests search the name for "axis" and "rim", so it is
// more than a label.
struct MapCase {
    const char* name;
    LensModel model;
    double lensFov;
    Mount mount;
    bool view;
    ViewAngles angles;
    PanoramaRange range;
    int width, height;
    int inW, inH;
    Circle circle;
    int shift;  // 1: a 4:2:0 chroma plane
};

Lens LensFor(const MapCase& c) {
    Lens lens;
    lens.model = c.model;
    lens.fov = c.lensFov;
    if (c.model == LensModel::kPolynomial) {
        // A real fisheye's calibration (OpenCV's model), rim where r reaches R.
        lens.fov = 0;
        // With a radius of 480 the focal length is 480 / 1.75, about 274.3 pixels, so the image
        // reaches the circle where the distorted angle is 1.75. The case's lensFov is dropped for
        // this model.
        lens.focal = c.circle.radius / 1.75;
        lens.k[0] = -0.02;
        lens.k[1] = 0.004;
        lens.k[2] = -0.0005;
        lens.k[3] = 0.00002;
    }
    return lens;
}

// The small circle just touches the top and bottom of its 1280 x 960 frame. The large one runs
// from 1499.5 - 1520 = -20.5 to 3019.5 and so leaves its 3000 rows at both ends, and its centre is
// off the pixel grid.
const Circle kSmall{640, 480, 480};
const Circle kLarge{2000.25, 1499.5, 1520};
// Fills the range of the view cases, since Built forms a panorama basis for every case, used or
// not.
const PanoramaRange kRing{0, 360, -60, 0, Projection::kEquirectangular};

// Gives 19 cases for each of the five models: five on the ceiling, five on the floor, four on the
// wall and five with large frames, a zoom or chroma planes. The margin test takes the first one,
// so whatever is put in front becomes its subject.
std::vector<MapCase> Cases() {
    std::vector<MapCase> cases;
    const LensModel models[] = {LensModel::kEquidistant, LensModel::kEquisolid, LensModel::kOrthographic,
                                LensModel::kStereographic, LensModel::kPolynomial};
    const Mount mounts[] = {Mount::kCeiling, Mount::kFloor, Mount::kWall};
    for (LensModel m : models) {
        // An orthographic lens images an angle by its sine, which stops growing at 90 degrees from
        // the axis, so its field cannot pass 180. The others see behind their own plane, which
        // exercises rays with a negative z.
        const double fov = m == LensModel::kOrthographic ? 180 : (m == LensModel::kStereographic ? 220 : 200);
        for (Mount mount : mounts) {
            // The sign of the tilt that points along the lens: -1 under a ceiling, 1 on a floor. A
            // wall lens looks level, so its axis is at tilt 0.
            const double down = mount == Mount::kFloor ? 1 : -1;
            const double axisTilt = mount == Mount::kWall ? 0 : 90 * down;
            // Around the axis, half way, across the rim (views reach past it).
            cases.push_back({"axis view", m, fov, mount, true, {17, axisTilt, 100}, kRing, 161, 121, 1280, 960, kSmall, 0});
            // The wall case pans 20 instead of 200, which would look away from a level lens and
            // find little or no source.
            cases.push_back({"oblique view", m, fov, mount, true, {mount == Mount::kWall ? 20.0 : 200.0, 45 * down, 90}, kRing, 160, 120, 1280, 960, kSmall, 0});
            cases.push_back({"rim view", m, fov, mount, true, {75, mount == Mount::kWall ? 5 : -5 * down, 150}, kRing, 200, 150,
                             1280, 960, kSmall, 0});
            if (mount == Mount::kWall) {
                cases.push_back({"wall panorama", m, fov, mount, false, {}, {-100, 200, -85, 85, Projection::kEquirectangular},
                                 300, 120, 1280, 960, kSmall, 0});
            } else {
                // A 200-degree ceiling lens sees up to 10 degrees above the horizon, so rows from
                // -90 to 20 start on the axis and end past the rim. The floor's range is the same
                // one mirrored.
                const PanoramaRange full{10, 360, down < 0 ? -90.0 : -20.0, down < 0 ? 20.0 : 90.0, Projection::kEquirectangular};
                cases.push_back({"panorama to the axis and past the rim", m, fov, mount, false, {}, full, 360, 110, 1280, 960,
                                 kSmall, 0});
                // Cylindrical rows follow the tangent of the elevation, which has no limit at 90
                // degrees, so this range stops at 80.
                const PanoramaRange cyl{-30, 300, down < 0 ? -80.0 : -10.0, down < 0 ? 10.0 : 80.0, Projection::kCylindrical};
                cases.push_back({"cylindrical panorama", m, fov, mount, false, {}, cyl, 300, 90, 1280, 960, kSmall, 0});
            }
        }
        // A large frame, a zoomed view, and a chroma plane.
        cases.push_back({"large frame view", m, fov, Mount::kCeiling, true, {300, -20, 120}, kRing, 240, 135, 4000, 3000, kLarge, 0});
        cases.push_back({"large frame panorama", m, fov, Mount::kCeiling, false, {}, {0, 360, -90, 10, Projection::kEquirectangular},
                         400, 100, 4000, 3000, kLarge, 0});
        // Two degrees over 64 columns is about 0.03 degrees a pixel, so neighbouring rays are
        // nearly equal and any loss of precision shows up.
        cases.push_back({"narrow view", m, fov, Mount::kCeiling, true, {123, -33, 2}, kRing, 64, 48, 4000, 3000, kLarge, 0});
        // Odd sizes make the halving round up: 161 x 121 output pixels become a plane of 81 x 61.
        cases.push_back({"chroma plane", m, fov, Mount::kFloor, true, {40, 50, 110}, kRing, 161, 121, 1280, 960, kSmall, 1});
        cases.push_back({"chroma plane of a panorama", m, fov, Mount::kCeiling, false, {},
                         {-20, 300, -75, 5, Projection::kEquirectangular}, 701, 121, 1281, 961, kSmall, 1});
    }
    return cases;
}

// Keeps a geometry together with the lens it points to. The lens is declared first because g is
// initialised from its pointer, and swapping the two members would hand g a pointer read before it
// is set. The initialiser of g is positional, so it has to follow the order of TileGeometry's
// fields.
struct Built {
    std::unique_ptr<LensFunction> lens;
    TileGeometry g;
    Built(const MapCase& c, bool bilinear)
        : lens(new LensFunction(LensFor(c), c.circle.radius)),
          g{lens.get(), c.circle, Pose(c.mount), c.view, ViewBasis(c.angles, c.width, c.height),
            PanoramaBasis(c.range, c.width, c.height), c.shift, 0, 0, 0, 0, (c.width + (1 << c.shift) - 1) >> c.shift,
            (c.inW + (1 << c.shift) - 1) >> c.shift, (c.inH + (1 << c.shift) - 1) >> c.shift, bilinear} {}
};

int Rows(const MapCase& c) { return (c.height + (1 << c.shift) - 1) >> c.shift; }

// The camera-frame ray of plane pixel (col, row), as the reference forms it.
Vec3 CameraRay(const TileGeometry& g, int col, int row) {
    const double u = g.U(col), v = g.V(row);
    return g.pose.ToCamera(g.view ? g.viewBasis.Ray(u, v) : g.panoramaBasis.Ray(u, v));
}

// The radial distance in plane pixels between the reference's image of a
// ray and the rim circle.
double DistanceToRim(const TileGeometry& g, const Vec3& ray) {
    // The angle is taken with atan2 from the sideways length and z, which stays accurate close to
    // the axis and also works past 90 degrees, where z is negative. Radii are in full-resolution
    // pixels, so the difference is divided by 2 for a chroma plane: 0.02 there counts as 0.01.
    const double theta = std::atan2(std::hypot(ray.x, ray.y), ray.z);
    return std::fabs(g.lens->RadiusOf(theta) - g.lens->RadiusOf(g.lens->rim())) / (1 << g.shift);
}

}  // namespace

// Walks every pixel of every case and compares the fast row with the double evaluation of the same
// pixel. The counters make sure that a case really visited the regions it is named for, so that a
// tile which saw nothing cannot pass.
TEST(FastMap, SourcePointsStayWithinAHundredthOfAPixel) {
    double worst = 0;
    std::string worstCase;
    for (const MapCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.name) + " " + Name(c.model) + " " + Name(c.mount));
        const Built b(c, true);
        const TileGeometry& g = b.g;
        std::vector<float> fx(g.columns), fy(g.columns);
        int inside = 0, axis = 0, rim = 0;
        for (int row = 0; row < Rows(c); ++row) {
            ComputeSourcePoints(g, row, fx.data(), fy.data());
            for (int col = 0; col < g.columns; ++col) {
                double x, y;
                const bool in = g.SourcePoint(g.U(col), g.V(row), &x, &y);
                const bool fastIn = !std::isnan(fx[col]);
                const Vec3 ray = CameraRay(g, col, row);
                // NaN is the fast pass's mark for no source. A disagreement leaves no pair of
                // points to compare, so only the ray's distance from the rim is checked.
                if (in != fastIn) {
                    // Only a ray on the rim itself may fall either way.
                    ASSERT_LE(DistanceToRim(g, ray), kBound) << col << "," << row;
                    ++rim;
                    continue;
                }
                if (!in) continue;
                ++inside;
                const double theta = std::atan2(std::hypot(ray.x, ray.y), ray.z);
                // 0.05 radians is about 2.9 degrees. For the 200-degree equidistant lens of radius
                // 480 that is a disc of some 14 pixels around the centre.
                if (theta < 0.05) {
                    ++axis;
                }
                if (DistanceToRim(g, ray) < 8) {
                    ++rim;
                }
                const double e = std::max(std::fabs(fx[col] - x), std::fabs(fy[col] - y));
                ASSERT_LE(e, kBound) << col << "," << row << " at " << x << "," << y << " fast " << fx[col] << ","
                                     << fy[col];
                if (e > worst) {
                    worst = e;
                    worstCase = std::string(c.name) + " " + Name(c.model) + " " + Name(c.mount);
                }
            }
        }
        // At least a quarter of the plane must have a source: for 161 x 121 pixels, more than 4870
        // of 19481.
        EXPECT_GT(inside, g.columns * Rows(c) / 4);
        // The name switches the check on, so renaming a case can drop it without a failure.
        // "panorama to the axis and past the rim" matches both this search and the next.
        if (std::strstr(c.name, "axis")) {
            EXPECT_GT(axis, 0);
        }
        if (std::strstr(c.name, "rim")) {
            EXPECT_GT(rim, 0);
        }
    }
    std::printf("largest source point error %.6f px (%s)\n", worst, worstCase.c_str());
}

TEST(FastMap, TapsQuantiseThePointsExactlyInEveryInstructionSet) {
    // Bilinear taps are the quantisation of the fast points; nearest taps are
    // the reference's (points near a rounding boundary are redone in double
    // precision), but for a ray on the rim itself.
    const int masks[] = {kCpuAll, kCpuAll & ~kCpuHasAVX2, 0};
    int redone = 0;
    for (const MapCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.name) + " " + Name(c.model) + " " + Name(c.mount));
        for (int bilinear = 0; bilinear < 2; ++bilinear) {
            const Built b(c, bilinear != 0);
            const TileGeometry& g = b.g;
            const int rows = Rows(c);
            std::vector<LensTap> reference(static_cast<size_t>(g.columns) * rows);
            // Computed once per geometry, as the reference that the nearest taps of every mask are
            // held to.
            ComputeTapsReference(g, 0, rows, reference.data());
            std::vector<LensTap> first;
            std::vector<float> firstX;
            for (int mask : masks) {
                MaskCpuFlags(mask);
                std::vector<LensTap> taps(static_cast<size_t>(g.columns) * rows);
                // Bands of rows, as a camera's threads ask for them.
                for (int r = 0; r < rows; r += 7) ComputeTaps(g, r, std::min(rows, r + 7), taps.data());
                std::vector<float> xs(g.columns), ys(g.columns), all;
                for (int row = 0; row < rows; ++row) {
                    ComputeSourcePoints(g, row, xs.data(), ys.data());
                    for (int col = 0; col < g.columns; ++col) {
                        // ComputeTaps received the start of the whole buffer for every band, so
                        // taps are found by their row in the plane and not by their row in the
                        // band.
                        const size_t at = static_cast<size_t>(row) * g.columns + col;
                        const LensTap got = taps[at];
                        if (bilinear) {
                            const LensTap want = BilinearTap(xs[col], ys[col], g.planeWidth, g.planeHeight);
                            ASSERT_EQ(0, std::memcmp(&want, &got, sizeof want)) << col << "," << row << " mask " << mask;
                            continue;
                        }
                        const LensTap want = reference[at];
                        if (std::memcmp(&want, &got, sizeof want) != 0) {
                            // The one difference allowed is that exactly one side has no tap, and
                            // then only at the rim. Two taps on different pixels fail, even if
                            // they are neighbours.
                            ASSERT_TRUE((want.x == kNoTap) != (got.x == kNoTap)) << col << "," << row << " mask " << mask;
                            ASSERT_LE(DistanceToRim(g, CameraRay(g, col, row)), kBound) << col << "," << row;
                        }
                        // A tap that differs from the rounded fast point shows that the pixel was
                        // redone. If the fast x is 10.499 and the double one 10.501, rounding
                        // gives 10 and 11, and the tap must hold 11.
                        const LensTap quantised = NearestTap(xs[col], ys[col], g.planeWidth, g.planeHeight);
                        if (std::memcmp(&quantised, &got, sizeof got) != 0) ++redone;
                    }
                    all.insert(all.end(), xs.begin(), xs.end());
                    all.insert(all.end(), ys.begin(), ys.end());
                }
                if (first.empty()) {
                    first = taps;
                    firstX = all;
                } else {
                    ASSERT_EQ(0, std::memcmp(first.data(), taps.data(), taps.size() * sizeof(LensTap))) << mask;
                    // Bytes are compared because the rows contain NaN, which is never equal to
                    // itself, so comparing the vectors with == would fail on identical results.
                    ASSERT_EQ(0, std::memcmp(firstX.data(), all.data(), all.size() * sizeof(float))) << mask;
                }
            }
            // The mask stays in force until it is set again, so later cases and tests would
            // otherwise run with the last, empty one.
            MaskCpuFlags(kCpuAll);
        }
    }
    // The screen had something to redo.
    EXPECT_GT(redone, 0);
}

TEST(FastMap, MarginRowsHoldTheRowsAroundTheBand) {
    // The points of the rows above and below a band (for the footprints)
    // are those of the rows themselves, and the band's taps are unchanged.
    const MapCase c = Cases().front();
    const Built b(c, true);
    const TileGeometry& g = b.g;
    const int rows = Rows(c);
    const size_t n = static_cast<size_t>(g.columns);
    std::vector<LensTap> plain(n * rows), withPoints(n * rows);
    ComputeTaps(g, 0, rows, plain.data());
    for (int r0 = 0; r0 < rows; r0 += 7) {
        const int r1 = std::min(rows, r0 + 7);
        // Each row holds n x values and then n y values, and the band has one extra row at either
        // end. A band of 7 rows needs 9: for rows 7 to 13, row 6 comes first and row 14 last. The
        // first and last bands also ask for rows -1 and 121, which lie outside the tile.
        std::vector<float> points((r1 - r0 + 2) * 2 * n);
        ComputeTaps(g, r0, r1, withPoints.data(), points.data(), 1);
        std::vector<float> xs(n), ys(n);
        for (int row = r0 - 1; row <= r1; ++row) {
            ComputeSourcePoints(g, row, xs.data(), ys.data());
            const float* got = points.data() + (row - r0 + 1) * 2 * n;
            ASSERT_EQ(0, std::memcmp(xs.data(), got, n * sizeof(float))) << row;
            ASSERT_EQ(0, std::memcmp(ys.data(), got + n, n * sizeof(float))) << row;
        }
    }
    EXPECT_EQ(0, std::memcmp(plain.data(), withPoints.data(), plain.size() * sizeof(LensTap)));
}

TEST(FastMap, FootprintScreenIsTheSameInEveryInstructionSet) {
    if (!processor::CpuHas(processor::CpuFlags(), kCpuHasAVX2)) GTEST_SKIP() << "no AVX2 here";
    // Rows of points whose differences straddle the bound, with NaN (no
    // source) here and there, over lengths around the vector width.
    const float clear = 6.1875f;
    uint32_t s = 7;
    // A small generator with a fixed seed, so each run sees the same rows. The top 24 bits are
    // divided by 2^24, which a float holds exactly, giving values from 0 up to but not including
    // 1.
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f;
    };
    // An AVX2 register holds 8 floats, so these lengths leave different remainders after whole
    // vectors, and the shortest do not fill one.
    for (int count : {1, 2, 3, 9, 10, 11, 16, 17, 18, 25, 64, 1001}) {
        // x and y walk in steps of 0 to 2.5 pixels (some columns above the
        // bound, some below); the rows above and below lie within 1.5.
        std::vector<float> v[6];
        for (auto& row : v) row.resize(static_cast<size_t>(count));
        float at[2] = {0, 0};
        for (int k = 0; k < count; ++k) {
            for (int axis = 0; axis < 2; ++axis) {
                at[axis] += 2.5f * next();
                // Only the stored value becomes NaN. The walk goes on in at, so the columns after
                // a hole keep ordinary distances.
                v[axis][static_cast<size_t>(k)] = next() < 0.02f ? NAN : at[axis];
                v[2 + axis][static_cast<size_t>(k)] = at[axis] + 3 * next() - 1.5f;
                v[4 + axis][static_cast<size_t>(k)] = at[axis] + 3 * next() - 1.5f;
            }
        }
        std::vector<int32_t> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
        // Both versions return how many columns they listed, and only that many entries are
        // compared, since the rest of the arrays says nothing.
        const int na = FastRest_C(v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), v[5].data(), count,
                                  clear, a.data());
        const int nb = FastRest_AVX2(v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), v[5].data(),
                                     count, clear, b.data());
        ASSERT_EQ(na, nb) << count;
        for (int k = 0; k < na; ++k) ASSERT_EQ(a[static_cast<size_t>(k)], b[static_cast<size_t>(k)]) << count << " " << k;
        ASSERT_GT(na, 0);
        if (count > 20) {
            ASSERT_LT(na, count) << "some columns pass the screen";
        }
    }
}

TEST(CompactMap, CurvePointsStayWithinAHundredthOfAPixelAndKeptSegmentsAreTheFullMaps) {
    // Every case of the fast pass, also turned by an orientation, and the
    // polynomial lens's also stretched (a calibration's fy != fx, whose
    // points are the double evaluation's): the points of segments on their
    // curves within the bound of the double evaluation, the other segments'
    // taps those of the full map, and the taps the same under every
    // instruction set.
    const int masks[] = {kCpuAll, 0};
    struct Turn {
        Orientation orientation;
        double aspect;
    };
    const Turn turns[] = {{{0, 0, 0}, 1.0}, {{25, -12, 7}, 1.0}, {{0, 0, 0}, 1.04}};
    double worst = 0;
    long curves = 0, segments = 0;
    for (const MapCase& c : Cases()) {
        for (const Turn& turn : turns) {
            // The stretch belongs to a calibration, so the other models skip the third turn.
            if (turn.aspect != 1 && c.model != LensModel::kPolynomial) continue;
            SCOPED_TRACE(std::string(c.name) + " " + Name(c.model) + " " + Name(c.mount) + " yaw " +
                         std::to_string(turn.orientation.yaw) + " aspect " + std::to_string(turn.aspect));
            for (LensMode mode : {LensMode::kBilinear, LensMode::kNearest, LensMode::kBicubic}) {
                Built b(c, mode == LensMode::kBilinear);
                Lens stretched = LensFor(c);
                stretched.aspect = turn.aspect;
                const LensFunction lens(stretched, c.circle.radius);
                // Replaces the lens that Built made, so that the stretch takes effect. The
                // geometry holds a bare pointer, and this local lens has to live for as long as g
                // is used in the loop body.
                b.g.lens = &lens;
                b.g.pose = Pose(c.mount, turn.orientation);
                b.g.mode = mode;
                const TileGeometry& g = b.g;
                const int rows = Rows(c);
                const size_t n = static_cast<size_t>(g.columns);
                std::vector<LensTap> full(n * rows);
                ComputePlaneTaps(g, 0, rows, full.data());
                std::vector<LensTap> first;
                for (int mask : masks) {
                    MaskCpuFlags(mask);
                    std::vector<CompactRow> compact(static_cast<size_t>(rows));
                    std::vector<float> scratch(CompactScratchFloats(g.columns));
                    for (int r = 0; r < rows; r += 7)
                        ComputeCompactRows(g, r, std::min(rows, r + 7), compact.data(), scratch.data());
                    std::vector<LensTap> taps(n * rows);
                    for (int row = 0; row < rows; ++row) {
                        const CompactRow& cr = compact[static_cast<size_t>(row)];
                        for (int c0 = 0; c0 < g.columns; c0 += kCompactBlock)
                            CompactTaps(cr, c0, std::min(kCompactBlock, g.columns - c0), mode, g.planeWidth,
                                        g.planeHeight, taps.data() + row * n + c0);
                        // The full set's taps are checked against the references here. The other
                        // mask needs no such pass, because its taps must match the first ones byte
                        // for byte below.
                        if (mask != kCpuAll) continue;
                        for (int s = 0; s < MeshSegments(g.columns); ++s) {
                            // The last segment is shorter when the columns are not a multiple of
                            // the step.
                            const int c0 = s * kMeshStep, m = std::min(kMeshStep, g.columns - c0);
                            ++segments;
                            if (cr.kept[static_cast<size_t>(s)] != kMeshCurve) {
                                ASSERT_EQ(0, std::memcmp(full.data() + row * n + c0, taps.data() + row * n + c0,
                                                         m * sizeof(LensTap)))
                                    << "kept segment " << s << " of row " << row;
                                continue;
                            }
                            ++curves;
                            // Nodes are x, y pairs and neighbouring segments share one: segment s
                            // starts at pair s and ends at pair s + 1, which is why nd[2] and
                            // nd[3] are its far end. Bends are a pair for each segment and are not
                            // shared.
                            const int32_t* nd = cr.nodes.data() + 2 * s;
                            const int16_t* bend = cr.bends.data() + 2 * s;
                            for (int k = 0; k < m; ++k) {
                                // MeshPoint works in fixed point, and dividing by the unit brings
                                // the result back to plane pixels, the scale of both TapFor and
                                // the reference.
                                const double px = MeshPoint(nd[0], nd[2], bend[0], k) / double(kMeshUnit);
                                const double py = MeshPoint(nd[1], nd[3], bend[1], k) / double(kMeshUnit);
                                const LensTap want = TapFor(mode, px, py, g.planeWidth, g.planeHeight);
                                ASSERT_EQ(0, std::memcmp(&want, &taps[row * n + c0 + k], sizeof want)) << c0 + k << "," << row;
                                double x, y;
                                if (!g.SourcePoint(g.U(c0 + k), g.V(row), &x, &y)) {
                                    ASSERT_LE(DistanceToRim(g, CameraRay(g, c0 + k, row)), kBound) << c0 + k << "," << row;
                                    continue;
                                }
                                const double e = std::max(std::fabs(px - x), std::fabs(py - y));
                                ASSERT_LE(e, kBound) << c0 + k << "," << row << " at " << x << "," << y;
                                worst = std::max(worst, e);
                            }
                        }
                    }
                    if (first.empty()) {
                        first = taps;
                    } else {
                        ASSERT_EQ(0, std::memcmp(first.data(), taps.data(), taps.size() * sizeof(LensTap))) << mask;
                    }
                }
                MaskCpuFlags(kCpuAll);
            }
        }
    }
    // These tiles shrink their frames: few of their segments take curves (the
    // camera tests count a view at the frame's scale).
    std::printf("compact maps: %.1f %% of segments on their curves, largest point error %.6f px\n",
                100.0 * curves / segments, worst);
    EXPECT_GT(curves, 0);
}

TEST(CompactMap, MeshMarksAreTheSameInEveryInstructionSet) {
    if (!processor::CpuHas(processor::CpuFlags(), kCpuHasAVX2)) GTEST_SKIP() << "no AVX2 here";
    // Nodes beyond the reach or without a source, segments bent a little or
    // far, pixels 2 and 6 on either side of the bound, over lengths around
    // the vector width; then the curve taps of those nodes on planes of every
    // kind of edge.
    uint32_t s = 11;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f;
    };
    for (int segments : {1, 2, 7, 8, 9, 15, 16, 17, 40, 480}) {
        std::vector<float> nx(segments + 1), ny(segments + 1), mx(segments), my(segments), qx(segments), qy(segments);
        float at = -3;
        for (int k = 0; k <= segments; ++k) {
            at += 8 * next();
            // About 3 nodes in 100 have no source and nearly as many lie at 40000, out of reach.
            // The others advance by up to 8 pixels from one to the next.
            nx[k] = next() < 0.03f ? NAN : (next() < 0.03f ? 40000.0f : at);
            ny[k] = 100 + 3 * next();
        }
        // mx, my: pixel 2's points; qx, qy: pixel 6's.
        for (int k = 0; k < segments; ++k) {
            const float bend = next() < 0.05f ? 50.0f : 0.2f * (next() - 0.5f);
            // Pixel 2 is a quarter of the way along, where a parabola of height bend at its middle
            // has 4 * 1/4 * 3/4 = 0.75 of it; pixel 6 has the same. Nodes at 0 and 8 with a bend
            // of 0.1 put pixel 2 at 2.075. The last term moves the point by up to 0.003, so that
            // some segments pass the bound and others miss it.
            mx[k] = (3 * nx[k] + nx[k + 1]) / 4 + 0.75f * bend + 0.006f * (next() - 0.5f);
            my[k] = (3 * ny[k] + ny[k + 1]) / 4 + 0.75f * bend + 0.006f * (next() - 0.5f);
            qx[k] = (nx[k] + 3 * nx[k + 1]) / 4 + 0.75f * bend + 0.006f * (next() - 0.5f);
            qy[k] = next() < 0.02f ? NAN : (ny[k] + 3 * ny[k + 1]) / 4 + 0.75f * bend + 0.006f * (next() - 0.5f);
        }
        std::vector<int32_t> a(2 * (segments + 1)), b(2 * (segments + 1));
        std::vector<int16_t> ba(2 * segments), bb(2 * segments);
        std::vector<uint16_t> ka(segments), kb(segments);
        FastMesh_C(nx.data(), ny.data(), mx.data(), my.data(), qx.data(), qy.data(), segments, kMeshReach, kMeshBound,
                   a.data(), ba.data(), ka.data());
        FastMesh_AVX2(nx.data(), ny.data(), mx.data(), my.data(), qx.data(), qy.data(), segments, kMeshReach, kMeshBound,
                      b.data(), bb.data(), kb.data());
        ASSERT_EQ(a, b) << segments;
        ASSERT_EQ(ba, bb) << segments;
        ASSERT_EQ(ka, kb) << segments;
        int curves = 0;
        for (uint16_t k : ka) curves += k == kMeshCurve;
        if (segments >= 40) {
            ASSERT_GT(curves, 0);
            ASSERT_LT(curves, segments);
        }
        // The curve taps of the same nodes, every segment taken as a curve
        // (nodes without a point replaced by points off the plane).
        std::vector<uint16_t> all(segments, kMeshCurve);
        // With every segment marked as a curve, the no-node value would be read as a coordinate,
        // so an ordinary negative one takes its place.
        for (int32_t& v : a)
            if (v == kMeshNoNode) v = -5000;
        for (LensMode mode : {LensMode::kNearest, LensMode::kBilinear, LensMode::kLanczos}) {
            // Whole segments inside a large plane (every test of a segment
            // passed over), then with one segment kept.
            for (int keptOne = 0; keptOne < 2; ++keptOne) {
                std::vector<int32_t> inner(a.size());
                // Keeping the low 20 bits makes every node non-negative, even one that was left of
                // the plane, and the added 20 pixels keep it clear of the left edge.
                for (size_t i = 0; i < inner.size(); ++i) inner[i] = 20 * kMeshUnit + (a[i] & 0xfffff);
                std::vector<uint16_t> marks(all);
                if (keptOne) marks[segments / 2] = 0;
                const int whole = segments * kMeshStep;
                // Both buffers start with the same taps, so pixels of the kept segment that
                // neither version writes compare equal, while a write by only one of them shows.
                std::vector<LensTap> ta(whole, LensTap{1, 2, 3, 4}), tb(whole, LensTap{1, 2, 3, 4});
                FastCurveTaps_C(inner.data(), ba.data(), marks.data(), 0, whole, mode, 4000, 3000, ta.data());
                FastCurveTaps_AVX2(inner.data(), ba.data(), marks.data(), 0, whole, mode, 4000, 3000, tb.data());
                ASSERT_EQ(0, std::memcmp(ta.data(), tb.data(), whole * sizeof(LensTap))) << segments << " inside";
            }
        }
        // Stopping three pixels short cuts the last segment, so the end of a row that is no whole
        // number of segments is covered too.
        const int n = segments * kMeshStep - 3;
        for (LensMode mode : {LensMode::kNearest, LensMode::kBilinear, LensMode::kBicubic}) {
            // The nodes start near x = -3 and move right, so the narrow planes are soon left
            // behind, while the wide one has segments inside it and across its edges.
            for (int width : {1, 2, 40, 300}) {
                std::vector<LensTap> ta(n, LensTap{1, 2, 3, 4}), tb(n, LensTap{1, 2, 3, 4});
                FastCurveTaps_C(a.data(), ba.data(), all.data(), 0, n, mode, width, 120, ta.data());
                FastCurveTaps_AVX2(a.data(), ba.data(), all.data(), 0, n, mode, width, 120, tb.data());
                ASSERT_EQ(0, std::memcmp(ta.data(), tb.data(), n * sizeof(LensTap))) << segments << " " << width;
            }
        }
    }
}
