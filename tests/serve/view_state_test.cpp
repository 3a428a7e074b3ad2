/*
 * Checks how query text becomes a view state, how a state becomes layout tiles, and how both
 * relate to the fisheye image. The parsers return false with an error text on bad input, and
 * ApplyControl then leaves the state as it was. TilesFor turns a state into tiles, which
 * DegreesPerPixel measures and Footprint traces onto the image circle. PointAt goes the other way,
 * from an image point to a pan and tilt.
 */
#include "view_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace hvserve {
namespace {

using hemiview::LayoutKind;

// Every case starts from a fresh state, so keys absent from the query show the defaults: pan 0,
// tilt -45, fov 90, single view. Pan is brought into one turn, from 0 up to but not including 360:
// -90 becomes 270, and both 360 and -360 become 0. The limits of tilt (-90 and 90) and fov (1 and
// 170) are themselves accepted.
TEST(ApplyControl, AcceptsPlainNumbersInRange) {
    struct Case {
        const char* query;
        double pan, tilt, fov;
        LayoutKind layout;
    } cases[] = {
        {"", 0, -45, 90, LayoutKind::kView},
        {"pan=10", 10, -45, 90, LayoutKind::kView},
        {"pan=-90&tilt=-90&fov=1", 270, -90, 1, LayoutKind::kView},
        {"pan=360&tilt=90&fov=170", 0, 90, 170, LayoutKind::kView},
        {"pan=725e-1&tilt=+3.5&fov=.5e2", 72.5, 3.5, 50, LayoutKind::kView},
        {"layout=quad&pan=-360", 0, -45, 90, LayoutKind::kQuad},
        {"layout=double-panorama", 0, -45, 90, LayoutKind::kDoublePanorama},
        {"layout=panorama", 0, -45, 90, LayoutKind::kPanorama},
    };
    for (const Case& c : cases) {
        ViewState state;
        std::string error;
        ASSERT_TRUE(ApplyControl(c.query, &state, &error)) << c.query << ": " << error;
        // Exact comparison works because the expected values, such as 72.5 and 3.5, have exact
        // binary forms.
        EXPECT_EQ(state.pan, c.pan) << c.query;
        EXPECT_EQ(state.tilt, c.tilt) << c.query;
        EXPECT_EQ(state.fov, c.fov) << c.query;
        EXPECT_EQ(state.layout, c.layout) << c.query;
    }
}

// A query is taken whole or not at all. In the last one a valid pan comes before a bad layout, and
// the pan must not be stored. Repeated keys, unknown keys and empty pairs are refused as well.
TEST(ApplyControl, RefusesAndChangesNothing) {
    for (const char* query :
         {"pan=abc", "pan=nan", "pan=inf", "pan=1e999", "pan=0x10", "pan=", "pan=1,2", "pan= 1", "pan=1.2.3e",
          "pan=10&pan=20", "pan=360.001", "tilt=90.5", "tilt=-1e3", "fov=0", "fov=0.99", "fov=170.01", "fov=180",
          "layout=Quad", "layout=", "zoom=1", "pan", "=1", "&", "pan=1&", "pan=1&&tilt=2", "tilt=e", "tilt=-",
          "pan=10&layout=bad"}) {
        ViewState state;
        // Neither the default 0 nor a value from the queries, so both a reset and a partial write
        // would show.
        state.pan = 12;
        std::string error;
        EXPECT_FALSE(ApplyControl(query, &state, &error)) << query;
        EXPECT_FALSE(error.empty()) << query;
        EXPECT_EQ(state.pan, 12) << query;
        EXPECT_EQ(state.layout, LayoutKind::kView) << query;
    }
}

// Pixel centres lie on whole numbers, so a frame 100 wide runs from -0.5, included, to 99.5,
// excluded. Both coordinates are required, in either order.
TEST(ParsePoint, InsideTheFrameOnly) {
    double x = 0, y = 0;
    std::string error;
    EXPECT_TRUE(ParsePoint("x=-0.5&y=-0.5", 100, 50, &x, &y, &error));
    EXPECT_TRUE(ParsePoint("y=49.49&x=99.49", 100, 50, &x, &y, &error));
    EXPECT_EQ(x, 99.49);
    EXPECT_EQ(y, 49.49);
    for (const char* query : {"x=99.5&y=1", "x=1&y=49.5", "x=-0.51&y=1", "x=1", "y=1", "", "x=1&y=1&z=1",
                              "x=1&x=2&y=1", "x=nan&y=1"})
        EXPECT_FALSE(ParsePoint(query, 100, 50, &x, &y, &error)) << query;
}

TEST(ParseStreamQuery, OverviewZeroOrOne) {
    // Starts as true so that the empty query must write false rather than leave the flag alone.
    bool overview = true;
    std::string error;
    EXPECT_TRUE(ParseStreamQuery("", &overview, &error));
    EXPECT_FALSE(overview);
    EXPECT_TRUE(ParseStreamQuery("overview=1", &overview, &error));
    EXPECT_TRUE(overview);
    for (const char* query : {"overview=2", "overview=", "overview", "x=1", "overview=1&overview=0"})
        EXPECT_FALSE(ParseStreamQuery(query, &overview, &error)) << query;
}

TEST(TilesFor, PanIsTheCentreOfEveryLayout) {
    hemiview::PanoramaRange range;  // 360 degrees from 0
    ViewState state;
    state.pan = 30;
    state.tilt = -20;
    state.fov = 60;
    state.layout = LayoutKind::kView;
    auto tiles = TilesFor(state, {640, 480}, range);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].view.pan, 30);
    // The view's fov spans its width: 60 / 640 = 0.09375 degrees per pixel.
    EXPECT_NEAR(DegreesPerPixel(tiles), 60.0 / 640, 1e-12);
    state.layout = LayoutKind::kPanorama;
    tiles = TilesFor(state, {1200, 300}, range);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].panorama.start, 210);  // 30 - 180, in a turn
    EXPECT_NEAR(DegreesPerPixel(tiles), 360.0 / 1200, 1e-12);
    state.layout = LayoutKind::kDoublePanorama;
    tiles = TilesFor(state, {600, 600}, range);
    ASSERT_EQ(tiles.size(), 2u);
    // Each half covers 180 degrees, so it starts at 30 - 90 = -60, which is 300 in a turn.
    EXPECT_EQ(tiles[0].panorama.start, 300);  // the top half's centre at 30
    state.layout = LayoutKind::kQuad;
    tiles = TilesFor(state, {640, 480}, range);
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[0].view.pan, 30);
    // Consistent with quarter turns between tiles: 30 + 3 * 90 = 300.
    EXPECT_EQ(tiles[3].view.pan, 300);
    EXPECT_EQ(tiles[2].view.tilt, -20);
}

TEST(MakeLayoutSizes, HalfTheInputAndAtMostFullHd) {
    hemiview::CameraConfig config;
    config.inputWidth = 1280;
    config.inputHeight = 960;
    config.circle = {640, 480, 460};
    LayoutSizes sizes = MakeLayoutSizes(config);
    EXPECT_EQ(sizes.view.width, 640);
    EXPECT_EQ(sizes.view.height, 480);
    // Two views across and two down, which is the full input size here.
    EXPECT_EQ(sizes.quad.width, 1280);
    EXPECT_EQ(sizes.quad.height, 960);
    // The same strip cut in two and stacked.
    EXPECT_EQ(sizes.doublePanorama.width, sizes.panorama.width / 2);
    EXPECT_EQ(sizes.doublePanorama.height, sizes.panorama.height * 2);
    config.inputWidth = 6000;
    config.inputHeight = 4000;
    config.circle = {3000, 2000, 2000};
    sizes = MakeLayoutSizes(config);
    // Half the input would be 3000x2000; scaling the long side to 1920 keeps the 3:2 shape and
    // gives a height of 1280.
    EXPECT_EQ(sizes.view.width, 1920);
    EXPECT_EQ(sizes.view.height, 1280);
    EXPECT_EQ(sizes.quad.width, 1920);
    for (hemiview::Size s : {sizes.panorama, sizes.doublePanorama}) {
        EXPECT_LE(std::max(s.width, s.height), 1920);
        EXPECT_GE(std::min(s.width, s.height), 1);
    }
}

// The outline is indexed by tile, then by polyline, since the edge of one tile can fall into
// several pieces.
TEST(Footprint, ClosedInsideTheFieldAndBrokenOutside) {
    hemiview::Lens lens;
    hemiview::Circle circle{640, 480, 460};
    hemiview::FisheyeModel model(lens, circle, hemiview::Mount::kCeiling);
    hemiview::PanoramaRange range = hemiview::DefaultPanoramaRange(lens, hemiview::Mount::kCeiling);
    ViewState down;
    down.tilt = -60;
    auto outline = Footprint(model, TilesFor(down, {640, 480}, range));
    ASSERT_EQ(outline.size(), 1u);
    ASSERT_EQ(outline[0].size(), 1u);
    // Repeating the first point at the end is what closes the line.
    EXPECT_EQ(outline[0][0].front(), outline[0][0].back());
    ViewState over = down;
    // From a ceiling mount this view is centred above the horizon, so part of its edge lies
    // outside the lens field. The number of pieces is left open; what matters is that no point
    // leaves the image circle.
    over.tilt = 30;
    over.fov = 120;
    outline = Footprint(model, TilesFor(over, {640, 480}, range));
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_GE(outline[0].size(), 1u);
    for (const Polyline& line : outline[0])
        for (const auto& p : line) EXPECT_LE(std::hypot(p.first - 640, p.second - 480), 460 + 1e-6);
}

TEST(PointAt, LooksWhereTheLensSees) {
    hemiview::Lens lens;
    hemiview::Circle circle{640, 480, 460};
    hemiview::FisheyeModel model(lens, circle, hemiview::Mount::kCeiling);
    ViewState state;
    // Half way to the right edge: east, 45 degrees down.
    ASSERT_TRUE(PointAt(model, 640 + 230, 480, &state));
    EXPECT_NEAR(state.pan, 90, 1e-9);
    EXPECT_NEAR(state.tilt, -45, 1e-9);
    // Half way to the top: north.
    ASSERT_TRUE(PointAt(model, 640, 480 - 230, &state));
    // North may come back as 0 or as a hair under 360; this folds both to a value near 0.
    EXPECT_NEAR(std::fmod(state.pan + 180, 360) - 180, 0, 1e-9);
    // About 793 pixels from the centre, well outside the circle, so there is no direction to give.
    EXPECT_FALSE(PointAt(model, 5, 5, &state));
}

}  // namespace
}  // namespace hvserve
