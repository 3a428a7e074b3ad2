// The lens models, mounts, views and panoramas against values computed
// independently of this code (a few lines of Python with the formulas of
// docs/camera.md, printed to nine decimals), round trips, and the geometry's
// invalid requests.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "hemiview_camera.h"

using namespace hemiview;

namespace {

// The rim runs from x 160 to 1120 and from y 0 to 960. Every expected position in this file is
// computed for this circle, so a change to it invalidates all of them.
const Circle kCircle{640, 480, 480};

// Sets no focal length or polynomial coefficients and checks nothing, so the invalid-lens test can
// build its bad lenses with it too.
Lens LensOf(LensModel model, double fov) {
    Lens lens;
    lens.model = model;
    lens.fov = fov;
    return lens;
}

// Angles are in degrees, with azimuth 90 pointing east; x and y are image pixels. For the first
// row, a ceiling camera looks straight down, so elevation -45 is 45 degrees off the axis: r = 480
// * 45 / 90 = 240, and x = 640 + 240 = 880.
struct WorkedPoint {
    LensModel model;
    double fov;
    Mount mount;
    double azimuth, elevation;
    double x, y;
};

// def cam(mount, (E, N, U)): ceiling (E, -N, -U), floor (-E, -N, U), wall (E, -U, N)
// theta = atan2(hypot(x, y), z); r = R * g(theta) / g(fov / 2); point = c + r * (x, y) / hypot(x, y)
const WorkedPoint kWorked[] = {
    {LensModel::kEquidistant, 180, Mount::kCeiling, 90, -45, 880.000000000, 480.000000000},
    {LensModel::kEquidistant, 180, Mount::kCeiling, 30, -10, 853.333333333, 110.495827719},
    {LensModel::kEquisolid, 180, Mount::kCeiling, 200, -60, 579.909730690, 645.096658059},
    {LensModel::kOrthographic, 180, Mount::kCeiling, 315, -30, 346.061230866, 186.061230866},
    {LensModel::kStereographic, 180, Mount::kCeiling, 45, -20, 877.658319283, 242.341680717},
    {LensModel::kEquidistant, 200, Mount::kCeiling, 10, 5, 719.183569016, 30.927664626},
    {LensModel::kEquidistant, 180, Mount::kFloor, 90, 45, 400.000000000, 480.000000000},
    {LensModel::kEquisolid, 190, Mount::kFloor, 250, 20, 990.903314855, 607.718361712},
    {LensModel::kEquidistant, 180, Mount::kWall, 30, 10, 798.310652117, 424.171121396},
    {LensModel::kStereographic, 170, Mount::kWall, -40, -25, 459.885432747, 610.663380547},
};

}  // namespace

TEST(Geometry, WorkedPointsOfEveryLensAndMount) {
    for (const WorkedPoint& w : kWorked) {
        SCOPED_TRACE(std::string(Name(w.model)) + " " + Name(w.mount) + " az " + std::to_string(w.azimuth));
        const FisheyeModel model(LensOf(w.model, w.fov), kCircle, w.mount);
        double x = 0, y = 0;
        // Stops at a rejected ray, since x and y would then hold no projected point. The row with
        // elevation 5 must still be accepted: it lies 95 degrees off the axis, within the 100
        // degrees of a 200-degree lens.
        ASSERT_TRUE(model.Project(DirectionOf(w.azimuth, w.elevation), &x, &y));
        EXPECT_NEAR(x, w.x, 1e-6);
        EXPECT_NEAR(y, w.y, 1e-6);
    }
}

TEST(Geometry, PolynomialLensAsOpenCVCalibratesIt) {
    // f = 300, k = (0.05, -0.01, 0.002, -0.0003): r = f theta (1 + k1 t^2 + ...)
    Lens lens;
    lens.model = LensModel::kPolynomial;
    // Zero sets no angular limit here, so the rim is where the polynomial reaches the circle's
    // radius.
    lens.fov = 0;
    lens.focal = 300;
    lens.k[0] = 0.05;
    lens.k[1] = -0.01;
    lens.k[2] = 0.002;
    lens.k[3] = -0.0003;
    const FisheyeModel model(lens, kCircle, Mount::kCeiling);
    double x, y;
    // Elevation -40 is 50 degrees off the axis, t = 0.8727: the bracket comes to 1.03306 and r to
    // 270.45, so x = 640 + 270.45 * sin 120 and y = 480 - 270.45 * cos 120.
    ASSERT_TRUE(model.Project(DirectionOf(120, -40), &x, &y));
    EXPECT_NEAR(x, 874.220469480, 1e-6);
    EXPECT_NEAR(y, 615.227251104, 1e-6);
    ASSERT_TRUE(model.Project(DirectionOf(0, -5), &x, &y));  // r = 478.83, just inside the rim
    EXPECT_NEAR(y, 1.166637570, 1e-6);
    EXPECT_FALSE(model.Project(DirectionOf(0, 0), &x, &y));  // r beyond the radius: black
    // A lens fov blacks out what lies beyond it.
    lens.fov = 150;
    // Half of 150 is 75 degrees, and this ray is 85 degrees off the axis. It is refused although
    // its radius of 478.83 would still fit the circle.
    EXPECT_FALSE(FisheyeModel(lens, kCircle, Mount::kCeiling).Project(DirectionOf(0, -5), &x, &y));
    // A polynomial that turns back before it reaches the radius is no lens.
    lens.fov = 0;
    // With this k1 the radius peaks at about 162 pixels near t = 0.81 and then falls, so it never
    // climbs to 480 and one radius would belong to two angles.
    lens.k[0] = -0.5;
    EXPECT_THROW(FisheyeModel(lens, kCircle, Mount::kCeiling), std::invalid_argument);
}

TEST(Geometry, RoundTripsDirectionToImageAndBack) {
    for (LensModel m : {LensModel::kEquidistant, LensModel::kEquisolid, LensModel::kOrthographic,
                        LensModel::kStereographic}) {
        for (Mount mount : {Mount::kCeiling, Mount::kFloor, Mount::kWall}) {
            // The sine of an orthographic lens folds back past 90 degrees, so it gets 180; the
            // others get 190 to cover rays slightly behind the image plane.
            const FisheyeModel model(LensOf(m, m == LensModel::kOrthographic ? 180 : 190), kCircle, mount);
            for (double az = 0; az < 360; az += 37) {
                for (double el = -85; el <= 85; el += 17) {
                    const Direction d = DirectionOf(az, el);
                    double x, y;
                    // Rays outside the lens have no image point to bring back.
                    if (!model.Project(d, &x, &y)) continue;
                    Direction back;
                    ASSERT_TRUE(model.Unproject(x, y, &back));
                    // asin is ill-conditioned at an orthographic lens's 90-degree rim.
                    const double tolerance = m == LensModel::kOrthographic ? 1e-7 : 1e-9;
                    // Comparing vector components avoids the wrap at 0/360 degrees and the loss of
                    // azimuth precision near the vertical.
                    EXPECT_NEAR(back.east, d.east, tolerance);
                    EXPECT_NEAR(back.north, d.north, tolerance);
                    EXPECT_NEAR(back.up, d.up, tolerance);
                }
            }
        }
    }
}

TEST(Geometry, AnglesOfADirection) {
    double pan, tilt;
    AnglesOf(DirectionOf(250, -30), &pan, &tilt);
    EXPECT_NEAR(pan, 250, 1e-9);
    EXPECT_NEAR(tilt, -30, 1e-9);
    // An azimuth of -90 comes back as 270, so callers don't get the negative form.
    AnglesOf(DirectionOf(-90, 10), &pan, &tilt);
    EXPECT_NEAR(pan, 270, 1e-9);
}

TEST(Geometry, InvalidLensesRaise) {
    // Both ends, 0 and 360, are excluded, and an orthographic lens stops at 180. NaN makes every
    // ordered comparison false, so a plain "too small or too large" check would let it through.
    const Lens bad[] = {LensOf(LensModel::kEquidistant, 0), LensOf(LensModel::kEquidistant, 360),
                        LensOf(LensModel::kEquisolid, -10), LensOf(LensModel::kOrthographic, 181),
                        LensOf(LensModel::kEquidistant, NAN), LensOf(LensModel::kStereographic, INFINITY)};
    for (const Lens& lens : bad) EXPECT_THROW(FisheyeModel(lens, kCircle, Mount::kCeiling), std::invalid_argument);
    EXPECT_THROW(FisheyeModel(Lens(), Circle{640, 480, 0}, Mount::kCeiling), std::invalid_argument);
    EXPECT_THROW(FisheyeModel(Lens(), Circle{NAN, 480, 10}, Mount::kCeiling), std::invalid_argument);
}

TEST(Geometry, LayoutsPlaceTheirTiles) {
    ViewAngles view;
    view.pan = 30;  // a quad's first pan; the range's start is a panorama's
    PanoramaRange range;
    range.start = 30;
    const std::vector<Tile> quad = MakeLayout(LayoutKind::kQuad, 641, 481, view, range);
    ASSERT_EQ(quad.size(), 4u);
    const int expect[4][4] = {{0, 0, 320, 240}, {320, 0, 321, 240}, {0, 240, 320, 241}, {320, 240, 321, 241}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(quad[i].x, expect[i][0]);
        EXPECT_EQ(quad[i].y, expect[i][1]);
        EXPECT_EQ(quad[i].width, expect[i][2]);
        EXPECT_EQ(quad[i].height, expect[i][3]);
        EXPECT_EQ(quad[i].view.pan, 30 + 90 * i);
    }
    const std::vector<Tile> dbl = MakeLayout(LayoutKind::kDoublePanorama, 1000, 501, view, range);
    ASSERT_EQ(dbl.size(), 2u);
    EXPECT_EQ(dbl[0].height, 250);
    EXPECT_EQ(dbl[1].y, 250);
    EXPECT_EQ(dbl[1].height, 251);
    EXPECT_EQ(dbl[0].panorama.start, 30);
    EXPECT_EQ(dbl[1].panorama.start, 210);
    EXPECT_EQ(dbl[0].panorama.span, 180);
    EXPECT_EQ(dbl[1].panorama.span, 180);
}

TEST(Geometry, NamesRoundTripAndUnknownNamesRaise) {
    // Relies on the enumerators running from 0 to kNV21 without gaps; a format placed after kNV21
    // would not be reached.
    for (int i = 0; i <= static_cast<int>(PixelFormat::kNV21); ++i)
        EXPECT_EQ(static_cast<int>(ParsePixelFormat(Name(static_cast<PixelFormat>(i)))), i);
    EXPECT_EQ(ParseLayoutKind("double-panorama"), LayoutKind::kDoublePanorama);
    EXPECT_EQ(ParseMount("wall"), Mount::kWall);
    try {
        ParseLensModel("fisheye");
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The message has to name an accepted model, which is why the exception is caught by hand
        // instead of with EXPECT_THROW.
        EXPECT_NE(std::string(e.what()).find("equidistant"), std::string::npos);
    }
}
