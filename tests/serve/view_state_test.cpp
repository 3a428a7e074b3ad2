/*
 * Tests how query strings steer a served camera view, and the geometry that goes with it. The
 * first group feeds queries to ApplyControl, ParsePoint and ParseStreamQuery and checks both the
 * values that come out and that refused control queries leave the state alone. The second group
 * builds descriptions directly, passes them through Shown and the camera layer, and checks output
 * sizes, angular resolution, the outline of a view on the fisheye image, and turning a view
 * towards a clicked point. Every test builds its own state, so their order does not matter.
 */
#include "view_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace hvserve {
namespace {

using hemiview::LayoutKind;

using hemiview::CameraDescription;

// Every query is applied to a fresh state, so a row lists the defaults (pan 0, tilt -45, fov 90)
// wherever its query is silent. Numbers may use exponents and signs, and percent escapes are
// decoded: 725e-1 is 72.5 and %2D20 is -20. One elevation pair fills both low and high.
TEST(ApplyControl, TheDescriptionsNamesAndMeanings) {
    struct Case {
        const char* query;
        LayoutKind layout;
        double pan, tilt, fov;
        std::optional<double> start, span, low, high;
        std::optional<hemiview::Size> size;
    } cases[] = {
        {"", LayoutKind::kView, 0, -45, 90, {}, {}, {}, {}, {}},
        {"pan=10", LayoutKind::kView, 10, -45, 90, {}, {}, {}, {}, {}},
        // Angles as given: the layer takes any pan.
        {"pan=-90&tilt=-90&fov=1", LayoutKind::kView, -90, -90, 1, {}, {}, {}, {}, {}},
        {"pan=725e-1&tilt=+3.5&fov=.5e2", LayoutKind::kView, 72.5, 3.5, 50, {}, {}, {}, {}, {}},
        {"fov=179.5&pan=%2D20", LayoutKind::kView, -20, -45, 179.5, {}, {}, {}, {}, {}},
        {"layout=quad&pan=45&size=320x240", LayoutKind::kQuad, 45, -45, 90, {}, {}, {}, {}, hemiview::Size{320, 240}},
        {"layout=panorama&start=30&span=270&low=-70&high=-10", LayoutKind::kPanorama, 0, -45, 90, 30, 270, -70, -10,
         {}},
        {"layout=panorama&elevation=-80%2C-20", LayoutKind::kPanorama, 0, -45, 90, {}, {}, -80, -20, {}},
        {"layout=double-panorama&start=100&size=1920x1", LayoutKind::kDoublePanorama, 0, -45, 90, 100, {}, {}, {},
         hemiview::Size{1920, 1}},
        {"layout=view&start=10", LayoutKind::kView, 0, -45, 90, 10, {}, {}, {}, {}},  // views ignore the range
    };
    for (const Case& c : cases) {
        ViewState state = InitialState(CameraDescription());
        std::string error;
        ASSERT_TRUE(ApplyControl(c.query, &state, &error)) << c.query << ": " << error;
        const CameraDescription& d = state.shown();
        EXPECT_EQ(state.layout, c.layout) << c.query;
        // The layout is held twice, in the state and in the description it shows, and the two must
        // agree.
        EXPECT_EQ(d.layout, c.layout) << c.query;
        EXPECT_EQ(d.view.pan, c.pan) << c.query;
        EXPECT_EQ(d.view.tilt, c.tilt) << c.query;
        EXPECT_EQ(d.view.fov, c.fov) << c.query;
        // Comparing optionals tells unset from 0, so a value the query did not give must stay
        // empty.
        EXPECT_EQ(d.start, c.start) << c.query;
        EXPECT_EQ(d.span, c.span) << c.query;
        EXPECT_EQ(d.low, c.low) << c.query;
        EXPECT_EQ(d.high, c.high) << c.query;
        EXPECT_EQ(d.size.has_value(), c.size.has_value()) << c.query;
        if (d.size && c.size) EXPECT_EQ(std::make_pair(d.size->width, d.size->height),
                                        std::make_pair(c.size->width, c.size->height)) << c.query;
    }
}

// The state holds one description per layout, and a query writes to the layout it selects. Start
// 40 is therefore still there when the panorama returns after the quad, and the quad's pan of 10
// does not reach the single view.
TEST(ApplyControl, EachLayoutKeepsItsOwnValues) {
    ViewState state = InitialState(CameraDescription());
    std::string error;
    ASSERT_TRUE(ApplyControl("layout=panorama&start=40", &state, &error)) << error;
    ASSERT_TRUE(ApplyControl("layout=quad&pan=10", &state, &error)) << error;
    ASSERT_TRUE(ApplyControl("layout=panorama", &state, &error)) << error;
    EXPECT_EQ(state.shown().start, 40);
    EXPECT_EQ(state.layouts[static_cast<size_t>(LayoutKind::kQuad)].view.pan, 10);
    EXPECT_EQ(state.layouts[static_cast<size_t>(LayoutKind::kView)].view.pan, 0);
    ASSERT_TRUE(ApplyControl("size=200x100", &state, &error)) << error;
    // "auto" clears the size given just before, which hands the choice of size back to the layer.
    ASSERT_TRUE(ApplyControl("size=auto", &state, &error)) << error;
    EXPECT_FALSE(state.shown().size.has_value());
}

// A query is taken whole or not at all. "pan=10&layout=bad" begins with a valid pair, yet pan must
// keep its old value. Repeated keys, empty pairs, trailing text and unknown names are refused, and
// so are values that clash with each other, such as low=-10 with high=-20, or a cylindrical
// panorama that reaches straight down to -90.
TEST(ApplyControl, RefusesAndChangesNothing) {
    for (const char* query :
         {"pan=abc", "pan=nan", "pan=inf", "pan=1e999", "pan=0x10", "pan=", "pan=1,2", "pan= 1", "pan=%2010",
          "pan=1.2.3e", "pan=10&pan=20", "pan=%", "pan=%4", "pan=%zz", "tilt=90.5", "tilt=-1e3", "fov=0",
          "fov=180", "fov=-10", "layout=Quad", "layout=", "zoom=1", "pan", "=1", "&", "pan=1&", "pan=1&&tilt=2",
          "tilt=e", "tilt=-", "pan=10&layout=bad", "layout=panorama&span=0", "layout=panorama&span=361",
          "layout=panorama&low=-10&high=-20", "layout=panorama&low=10", "layout=panorama&elevation=-10",
          "layout=panorama&elevation=-10,0,5", "layout=panorama&elevation=-20,-10&low=-30",
          "layout=panorama&low=-91&high=0", "layout=panorama&projection=cylindrical&low=-90&high=0",
          "layout=panorama&projection=Cylindrical", "layout=double-panorama&span=90", "size=0x10", "size=1921x10",
          "size=10", "size=10x", "size=x10", "size=-1x10", "size=10x10x10", "size=Auto",
          "layout=quad&pan=10&start=20"}) {
        ViewState state = InitialState(CameraDescription());
        // A value that is neither the default nor used by a query, so both a partial change and a
        // reset to the defaults would show.
        state.layouts[0].view.pan = 12;
        std::string error;
        EXPECT_FALSE(ApplyControl(query, &state, &error)) << query;
        EXPECT_FALSE(error.empty()) << query;
        EXPECT_EQ(state.shown().view.pan, 12) << query;
        EXPECT_EQ(state.layout, LayoutKind::kView) << query;
        // Looks at every layout and not just the shown one, since a query naming a panorama would
        // have written to that layout's description.
        for (const CameraDescription& d : state.layouts) EXPECT_FALSE(d.start || d.span || d.low || d.size) << query;
    }
}

// Pixel centres lie at whole numbers, so a frame 100 wide runs from -0.5, included, to 99.5,
// excluded. Both coordinates are required, once each, in either order, with no other key.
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
    // Starts as true so that the empty query has to write false, not merely leave the variable
    // alone.
    bool overview = true;
    std::string error;
    EXPECT_TRUE(ParseStreamQuery("", &overview, &error));
    EXPECT_FALSE(overview);
    EXPECT_TRUE(ParseStreamQuery("overview=1", &overview, &error));
    EXPECT_TRUE(overview);
    for (const char* query : {"overview=2", "overview=", "overview", "x=1", "overview=1&overview=0"})
        EXPECT_FALSE(ParseStreamQuery(query, &overview, &error)) << query;
}

// Applies the same two steps in order, Shown to settle the output size and ResolveConfig to work
// out the tiles, for a fixed 1280x960 input. Circles passed in are in that frame's pixels.
hemiview::CameraConfig ConfigOf(const CameraDescription& d, const hemiview::Circle& circle) {
    return hemiview::ResolveConfig(Shown(d, circle, 1280, 960), circle, 1280, 960, hemiview::PixelFormat::kRGB);
}

TEST(Shown, TheLayersSizesFittedToFullHd) {
    struct Input {
        hemiview::Circle circle;
        int width, height;
    } inputs[] = {{{640, 480, 460}, 1280, 960}, {{3000, 2000, 2000}, 6000, 4000}, {{320, 240, 230}, 640, 480}};
    for (const Input& in : inputs) {
        for (LayoutKind kind : {LayoutKind::kView, LayoutKind::kPanorama, LayoutKind::kDoublePanorama,
                                LayoutKind::kQuad}) {
            CameraDescription d;
            d.layout = kind;
            const hemiview::Size layer = hemiview::ResolveOutputSize(d, in.circle, in.width, in.height);
            // Shown has to fill in the size even when the description has none, so it is read
            // without a check.
            const hemiview::Size shown = *Shown(d, in.circle, in.width, in.height).size;
            const int longest = std::max(layer.width, layer.height);
            if (longest <= kMaxShownSide) {
                EXPECT_EQ(std::make_pair(shown.width, shown.height), std::make_pair(layer.width, layer.height));
            } else {
                // The longer side lands exactly on the limit and both sides shrink by the same
                // factor; a layer size twice the limit is halved. Rounding to whole pixels may
                // move a side by up to half a pixel.
                const double scale = static_cast<double>(kMaxShownSide) / longest;
                EXPECT_EQ(std::max(shown.width, shown.height), kMaxShownSide) << hemiview::Name(kind);
                EXPECT_LE(std::abs(shown.width - layer.width * scale), 0.5) << hemiview::Name(kind);
                EXPECT_LE(std::abs(shown.height - layer.height * scale), 0.5) << hemiview::Name(kind);
            }
            // A size given by the caller is kept and replaces the layer's choice.
            d.size = hemiview::Size{300, 200};
            EXPECT_EQ(Shown(d, in.circle, in.width, in.height).size->width, 300);
        }
    }
}

TEST(DegreesPerPixel, FovOrSpanOverTheWidth) {
    const hemiview::Circle circle{640, 480, 460};
    CameraDescription d;
    d.view = {30, -20, 60};
    d.size = hemiview::Size{640, 480};
    EXPECT_NEAR(DegreesPerPixel(ConfigOf(d, circle).tiles), 60.0 / 640, 1e-12);
    d.layout = LayoutKind::kQuad;
    // A quad places two tiles side by side, so each has half the width: 60 / 320 = 0.1875 degrees
    // per pixel, against 60 / 640 = 0.09375 for the single view.
    EXPECT_NEAR(DegreesPerPixel(ConfigOf(d, circle).tiles), 60.0 / 320, 1e-12);
    d.layout = LayoutKind::kPanorama;
    d.size = hemiview::Size{1200, 300};
    EXPECT_NEAR(DegreesPerPixel(ConfigOf(d, circle).tiles), 360.0 / 1200, 1e-12);
    d.layout = LayoutKind::kDoublePanorama;
    // Each strip of a double panorama covers 180 degrees over the full width: 180 / 1200 = 0.15,
    // half the single panorama's 0.3.
    EXPECT_NEAR(DegreesPerPixel(ConfigOf(d, circle).tiles), 180.0 / 1200, 1e-12);
}

TEST(Footprint, TheBorderPixelsOnTheLens) {
    const hemiview::Circle circle{640, 480, 460};
    CameraDescription d;
    d.view = {30, -60, 90};
    hemiview::Camera down(ConfigOf(d, circle));
    // The result is nested: one entry per tile, each a list of lines, each line a list of points
    // in input pixels.
    auto outline = Footprint(down);
    ASSERT_EQ(outline.size(), 1u);
    ASSERT_EQ(outline[0].size(), 1u);  // all inside the field: one closed line
    EXPECT_EQ(outline[0][0].front(), outline[0][0].back());
    // Each point is the fisheye point of a border pixel.
    double x = 0, y = 0;
    hemiview::Direction direction;
    ASSERT_TRUE(down.PixelDirection(0, 0, 0, &direction, &x, &y));
    EXPECT_EQ(outline[0][0].front(), std::make_pair(x, y));
    // Tilted up with a wide angle, part of the border looks past the lens's field. The outline may
    // then break into several lines, so the test asks for at least one and checks that no point
    // leaves the circle.
    d.view = {0, 30, 120};
    hemiview::Camera over(ConfigOf(d, circle));
    outline = Footprint(over);
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_GE(outline[0].size(), 1u);
    for (const Polyline& line : outline[0])
        for (const auto& p : line) EXPECT_LE(std::hypot(p.first - 640, p.second - 480), 460 + 1e-6);
    d.layout = LayoutKind::kQuad;
    EXPECT_EQ(Footprint(hemiview::Camera(ConfigOf(d, circle))).size(), 4u);
}

TEST(PointAt, LooksWhereTheLensSees) {
    hemiview::Lens lens;
    hemiview::Circle circle{640, 480, 460};
    hemiview::FisheyeModel model(lens, circle, hemiview::Mount::kCeiling);
    CameraDescription view;
    // Half way to the right edge: east, 45 degrees down.
    ASSERT_TRUE(PointAt(model, 640 + 230, 480, &view));
    // The point lies at 230 of 460 pixels, half the radius, which is 45 degrees off the downward
    // axis: tilt = -90 + 45 = -45. Right of the centre is pan 90.
    EXPECT_NEAR(view.view.pan, 90, 1e-9);
    EXPECT_NEAR(view.view.tilt, -45, 1e-9);
    // Half way to the top: north.
    ASSERT_TRUE(PointAt(model, 640, 480 - 230, &view));
    // North may come back as 0 or as a value next to 360. Shifting by 180 around the fmod maps
    // both to 0: 360 + 180 leaves 180, minus 180 is 0.
    EXPECT_NEAR(std::fmod(view.view.pan + 180, 360) - 180, 0, 1e-9);
    // This corner is about 793 pixels from the centre, well outside the radius of 460, so there is
    // no direction to look in.
    EXPECT_FALSE(PointAt(model, 5, 5, &view));
    // A panorama puts the azimuth at its centre: start is half its span before.
    CameraDescription panorama;
    panorama.layout = LayoutKind::kPanorama;
    panorama.span = 90;
    ASSERT_TRUE(PointAt(model, 640 + 230, 480, &panorama));
    // The clicked azimuth is 90 and the span 90, so start = 90 - 90 / 2 = 45.
    EXPECT_NEAR(*panorama.start, 45, 1e-9);
    panorama.layout = LayoutKind::kDoublePanorama;
    panorama.span.reset();
    ASSERT_TRUE(PointAt(model, 640 + 230, 480, &panorama));
    // With no span set, a strip's own 180 degrees count: start = 90 - 180 / 2 = 0.
    EXPECT_NEAR(*panorama.start, 0, 1e-9);
}

}  // namespace
}  // namespace hvserve
