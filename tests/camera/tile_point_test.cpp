// Camera::TilePoint, the inverse of a tile's projection: every pixel's
// direction (PixelDirection) comes back to the pixel, directions outside a
// tile are refused, and classic tiles give no answer.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hemiview_camera.h"

// The table leaves out what a case does not need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace hemiview;

namespace {

// The tables fill this struct by position, so the order of the members is part of each row: a new
// member belongs at the end. Members a row leaves out take the initialisers given here, or an
// empty value where there is none.
struct TileCase {
    const char* name;
    LayoutKind layout;
    Size size;
    ViewAngles view;
    // Empty means not given, which is different from 0. A row's "45, 270, -70, -10" fills start,
    // span, low and high in that order, and the "{}" entries hold their places when a row sets
    // only a later member.
    std::optional<double> start, span, low, high;
    Projection projection = Projection::kEquirectangular;
    Mount mount = Mount::kCeiling;
    Orientation orientation;
};

// Builds a camera for a 640 by 480 input without a picture. The circle is stated outright, centred
// and with radius 230, so it stays 10 pixels inside the top and bottom edges.
std::unique_ptr<Camera> MakeCamera(const TileCase& c) {
    CameraDescription d;
    d.layout = c.layout;
    d.size = c.size;
    d.view = c.view;
    d.start = c.start;
    d.span = c.span;
    d.low = c.low;
    d.high = c.high;
    d.projection = c.projection;
    d.mount = c.mount;
    d.orientation = c.orientation;
    d.centerX = 320;
    d.centerY = 240;
    d.radius = 230;
    d.threads = 1;
    // The circle has to be resolved first because ResolveConfig takes it as an argument. The
    // nullopt stands where a frame could be given, so the circle can come from the description
    // alone.
    const Circle circle = ResolveCircle(d, std::nullopt, 640, 480);
    return std::make_unique<Camera>(ResolveConfig(d, circle, 640, 480, PixelFormat::kRGB));
}

}  // namespace

TEST(TilePoint, EveryPixelsDirectionComesBackToThePixel) {
    // The rows aim at places where an inverse can slip: odd sizes, a view tilted straight down at
    // -90, a turned camera, a negative start, and a panorama that runs from 300 over 120 degrees
    // and so passes 360 to end at 60.
    const std::vector<TileCase> cases = {
        {"view", LayoutKind::kView, {200, 150}, {30, -20, 70}},
        {"view-odd-wide", LayoutKind::kView, {201, 51}, {-100, -60, 150}},
        {"view-down", LayoutKind::kView, {64, 64}, {10, -90, 60}},
        {"view-wall-up", LayoutKind::kView, {120, 90}, {20, 40, 90}, {}, {}, {}, {}, Projection::kEquirectangular,
         Mount::kWall},
        {"view-turned", LayoutKind::kView, {120, 90}, {200, -30, 80}, {}, {}, {}, {}, Projection::kEquirectangular,
         Mount::kCeiling, {15, 5, -10}},
        {"panorama", LayoutKind::kPanorama, {360, 60}},
        {"panorama-range", LayoutKind::kPanorama, {400, 100}, {}, 45, 270, -70, -10},
        {"panorama-wrap", LayoutKind::kPanorama, {300, 80}, {}, 300, 120, -50, -5},
        {"panorama-cylindrical", LayoutKind::kPanorama, {400, 100}, {}, -30, 200, -70, -10,
         Projection::kCylindrical},
        {"double", LayoutKind::kDoublePanorama, {360, 161}, {}, 60},
        {"quad", LayoutKind::kQuad, {321, 241}, {45, -30, 80}},
    };
    for (const TileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto camera = MakeCamera(c);
        // Tiles are tested one by one because u and v are counted within a tile, not across the
        // whole output.
        for (size_t t = 0; t < camera->tileCount(); ++t) {
            const Tile& tile = camera->config().tiles[t];
            for (int j = 0; j < 7; ++j) {
                for (int i = 0; i < 9; ++i) {
                    // Pixel centres, the tile's corners and points between.
                    const double u = (tile.width - 1) * i / 8.0 + (i % 2 ? 0.27 : 0.0) - (i == 8 ? 0.27 : 0.0);
                    // Odd rows are moved by 0.31 to fall between pixel centres. With a height of
                    // 150, j = 1 gives 149 / 6 + 0.31, about 25.14, while j = 6 is even and lands
                    // exactly on the last row, 149.
                    const double v = (tile.height - 1) * j / 6.0 + (j % 2 ? 0.31 : 0.0);
                    Direction dir;
                    camera->PixelDirection(t, u, v, &dir);
                    // Start values far from any pixel, so a call that returns true without writing
                    // its results fails the comparisons below.
                    double bu = -1e9, bv = -1e9;
                    // A refusal ends the test here, since bu and bv would then mean nothing. The
                    // comparisons below only record a failure and let the other points run.
                    ASSERT_TRUE(camera->TilePoint(t, dir, &bu, &bv)) << "tile " << t << " u " << u << " v " << v;
                    // The tolerance needs double precision all the way: a float near 200 has steps
                    // of about 1.5e-5, far coarser than 1e-7.
                    EXPECT_NEAR(bu, u, 1e-7) << "tile " << t << " v " << v;
                    EXPECT_NEAR(bv, v, 1e-7) << "tile " << t << " u " << u;
                }
            }
        }
    }
}

TEST(TilePoint, DirectionsOutsideATileAreRefused) {
    // The inner TileCase has an empty name because the trace uses the name given here.
    struct Outside {
        const char* name;
        TileCase camera;
        Direction direction;
    };
    // The angles lie close outside the edges. A 90 degree view reaches 45 to each side, so 50 is
    // beside it; a span of 270 from 45 ends at 315, so 20 falls in the gap; -5 and -75 lie just
    // past -10 and -70. Straight down has no azimuth, so no single column fits it even when the
    // tile reaches -90. NAN makes ordinary comparisons false, so a plain range test could let it
    // through.
    const std::vector<Outside> cases = {
        {"behind a view", {"", LayoutKind::kView, {200, 150}, {0, 0, 90}}, DirectionOf(180, 0)},
        {"beside a view", {"", LayoutKind::kView, {200, 150}, {0, 0, 90}}, DirectionOf(50, 0)},
        {"above a view", {"", LayoutKind::kView, {200, 150}, {0, 0, 90}}, DirectionOf(0, 40)},
        {"beyond a panorama's span", {"", LayoutKind::kPanorama, {400, 100}, {}, 45, 270, -70, -10},
         DirectionOf(20, -30)},
        {"above a panorama", {"", LayoutKind::kPanorama, {400, 100}, {}, 45, 270, -70, -10}, DirectionOf(90, -5)},
        {"below a panorama", {"", LayoutKind::kPanorama, {400, 100}, {}, 45, 270, -70, -10}, DirectionOf(90, -75)},
        {"straight down", {"", LayoutKind::kPanorama, {400, 100}, {}, 0, 360, -90, 0}, Direction{0, 0, -1}},
        {"not finite", {"", LayoutKind::kView, {200, 150}, {0, 0, 90}}, Direction{NAN, 1, 0}},
    };
    for (const Outside& c : cases) {
        SCOPED_TRACE(c.name);
        const auto camera = MakeCamera(c.camera);
        // Arbitrary marks: a refused direction must leave the caller's variables as they were,
        // which the two exact comparisons below confirm.
        double u = 7, v = 8;
        EXPECT_FALSE(camera->TilePoint(0, c.direction, &u, &v));
        EXPECT_EQ(u, 7);
        EXPECT_EQ(v, 8);
    }
}

TEST(TilePoint, ClassicTilesAndBadIndices) {
    CameraDescription d;
    d.lens.model = LensModel::kClassic;
    d.size = Size{200, 150};
    d.threads = 1;
    const Circle circle = ResolveCircle(d, std::nullopt, 640, 480);
    Camera camera(ResolveConfig(d, circle, 640, 480, PixelFormat::kRGB));
    double u = 0, v = 0;
    EXPECT_FALSE(camera.TilePoint(0, DirectionOf(0, -45), &u, &v));
    // The two failures differ on purpose: a direction without an answer gives false, but a tile
    // index that does not exist is a caller's mistake and throws, even on a classic camera.
    EXPECT_THROW(camera.TilePoint(1, DirectionOf(0, -45), &u, &v), std::invalid_argument);
}
