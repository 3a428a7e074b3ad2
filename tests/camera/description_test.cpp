// A camera as a user describes it: the defaults, the quad's and the double
// panorama's rules, the circle's resolution, black for every format,
// steering by a description, and the direction of a tile pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "hemiview_camera.h"
#include "support/camera_frames.h"

using namespace hemiview;

namespace {

using Buffer = hvtest::CameraBuffer;

Buffer Noise(int w, int h) {
    Buffer b(PixelFormat::kRGB, w, h);
    uint32_t v = 12345;
    for (uint8_t& byte : b.bytes) {
        v = v * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(v >> 24);
    }
    return b;
}

const Circle kCircle = {640, 480, 480};

CameraConfig Resolve(const CameraDescription& d) { return ResolveConfig(d, kCircle, 1280, 960, PixelFormat::kRGB); }

}  // namespace

TEST(Description, DefaultsAreTheLayersDefaults) {
    // An empty description of each layout resolves to the default size, the
    // default range of its lens and mount, and MakeLayout's tiles.
    for (LayoutKind kind : {LayoutKind::kView, LayoutKind::kPanorama, LayoutKind::kDoublePanorama, LayoutKind::kQuad}) {
        for (Mount mount : {Mount::kCeiling, Mount::kWall}) {
            CameraDescription d;
            d.layout = kind;
            d.mount = mount;
            const CameraConfig c = Resolve(d);
            PanoramaRange range = DefaultPanoramaRange(Lens(), mount);
            if (kind == LayoutKind::kDoublePanorama) range.span = 180;
            const Size size = DefaultLayoutSize(kind, Lens(), kCircle, mount, range, 1280, 960);
            EXPECT_EQ(c.outputWidth, size.width) << Name(kind);
            EXPECT_EQ(c.outputHeight, size.height) << Name(kind);
            const std::vector<Tile> tiles = MakeLayout(kind, size.width, size.height, ViewAngles(), range);
            ASSERT_EQ(c.tiles.size(), tiles.size());
            for (size_t i = 0; i < tiles.size(); ++i) {
                EXPECT_EQ(c.tiles[i].view.pan, tiles[i].view.pan);
                EXPECT_EQ(c.tiles[i].panorama.start, tiles[i].panorama.start);
                EXPECT_EQ(c.tiles[i].panorama.low, tiles[i].panorama.low);
            }
            EXPECT_EQ(c.threads, 0);
        }
    }
}

TEST(Description, OneMeaningForEachValue) {
    // pan steers a quad's first view (the others follow at +90 degrees); a
    // double panorama's halves cover [start, start + 180) and the next 180.
    CameraDescription quad;
    quad.layout = LayoutKind::kQuad;
    quad.view = {45, -30, 80};
    const CameraConfig q = Resolve(quad);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q.tiles[i].view.pan, 45 + 90 * i);
        EXPECT_EQ(q.tiles[i].view.tilt, -30);
        EXPECT_EQ(q.tiles[i].view.fov, 80);
    }
    // start is another name of a quad's first pan.
    CameraDescription byStart;
    byStart.layout = LayoutKind::kQuad;
    byStart.start = 45;
    byStart.view = {0, -30, 80};
    const CameraConfig qs = Resolve(byStart);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(qs.tiles[i].view.pan, 45 + 90 * i);
    EXPECT_EQ(ResolveView(byStart).pan, 45);
    // Steering by name: on a quad the value set last counts, by either name.
    SetSteering(&byStart, "pan", 100);
    EXPECT_EQ(Resolve(byStart).tiles[1].view.pan, 190);
    SetSteering(&byStart, "start", 20);
    EXPECT_EQ(Resolve(byStart).tiles[0].view.pan, 20);
    EXPECT_THROW(SetSteering(&byStart, "zoom", 2), std::invalid_argument);
    // Read back by the same names: a quad's start is its first pan.
    EXPECT_EQ(SteeringValue(byStart, "start"), 20);
    EXPECT_EQ(SteeringValue(byStart, "pan"), 20);
    EXPECT_EQ(SteeringValue(byStart, "tilt"), -30);
    EXPECT_THROW(SteeringValue(byStart, "zoom"), std::invalid_argument);
    // One request's values: a quad's pan and start that differ are refused
    // and change nothing; equal ones, or other values, are set in order.
    const CameraDescription before = byStart;
    EXPECT_THROW(SetSteering(&byStart, {{"tilt", -10}, {"pan", 10}, {"start", 11}}), std::invalid_argument);
    EXPECT_THROW(SetSteering(&byStart, {{"tilt", -10}, {"zoom", 1}}), std::invalid_argument);
    EXPECT_EQ(byStart.view.tilt, before.view.tilt);
    EXPECT_EQ(SteeringValue(byStart, "pan"), 20);
    SetSteering(&byStart, {{"pan", 10}, {"start", 10}, {"tilt", -10}});
    EXPECT_EQ(SteeringValue(byStart, "start"), 10);
    EXPECT_EQ(SteeringValue(byStart, "tilt"), -10);
    CameraDescription twin;
    twin.layout = LayoutKind::kDoublePanorama;
    twin.start = 30;
    twin.low = -70;
    twin.high = -10;
    const CameraConfig t = Resolve(twin);
    EXPECT_EQ(t.tiles[0].panorama.start, 30);
    EXPECT_EQ(t.tiles[1].panorama.start, 210);
    EXPECT_EQ(t.tiles[1].panorama.span, 180);
    EXPECT_EQ(t.tiles[1].panorama.low, -70);
    EXPECT_EQ(SteeringValue(twin, "start"), 30);
    EXPECT_EQ(SteeringValue(twin, "span"), 180);
    EXPECT_EQ(SteeringValue(twin, "high"), -10);
    // A panorama's start and pan are two values.
    SetSteering(&twin, {{"start", 50}, {"pan", 7}});
    EXPECT_EQ(SteeringValue(twin, "start"), 50);
    // An elevation alone pairs with the default range's other one.
    CameraDescription low;
    low.layout = LayoutKind::kPanorama;
    low.low = -80;
    EXPECT_EQ(Resolve(low).tiles[0].panorama.high, DefaultPanoramaRange(Lens(), Mount::kCeiling).high);
    // A view ignores a panorama's range (a host may keep one for later).
    CameraDescription view;
    view.start = 100;
    view.span = 90;
    EXPECT_EQ(Resolve(view).tiles[0].view.pan, 0);
}

TEST(Description, ValuesALayoutDoesNotTakeAreRefused) {
    struct Case {
        const char* what;
        void (*change)(CameraDescription& d);
    };
    const Case cases[] = {
        {"not both", [](CameraDescription& d) { d.layout = LayoutKind::kQuad; d.view.pan = 10; d.start = 90; }},
        {"span is not a value", [](CameraDescription& d) { d.layout = LayoutKind::kDoublePanorama; d.span = 90; }},
        {"below its high", [](CameraDescription& d) { d.layout = LayoutKind::kPanorama; d.low = 10; }},
        {"below its high", [](CameraDescription& d) { d.layout = LayoutKind::kPanorama; d.low = -10; d.high = -10; }},
        {"no range in degrees",
         [](CameraDescription& d) { d.layout = LayoutKind::kPanorama; d.lens.model = LensModel::kClassic; d.span = 90; }},
        {"classic lens's view", [](CameraDescription& d) { d.ptz = ClassicPtz{0, 45, 1}; }},
        {"both coordinates", [](CameraDescription& d) { d.centerX = 10; }},
        {"radius must be above 0", [](CameraDescription& d) { d.radius = -1; }},
        {"fov must lie between", [](CameraDescription& d) { d.view.fov = 200; }},
        {"must lie between 1x1", [](CameraDescription& d) { d.size = Size{0, 10}; }},
        {"cannot be negative", [](CameraDescription& d) { d.threads = -1; }},
        {"at most", [](CameraDescription& d) { d.layout = LayoutKind::kPanorama; d.lens.model = LensModel::kClassic; d.size = Size{4000, 100}; }},
    };
    for (const Case& k : cases) {
        CameraDescription d;
        k.change(d);
        try {
            Resolve(d);
            ADD_FAILURE() << "no error for: " << k.what;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(k.what), std::string::npos) << e.what();
        }
    }
}

TEST(Description, TheCircleIsGivenDetectedOrInscribed) {
    CameraDescription d;
    EXPECT_FALSE(CircleGiven(d));
    const Circle inscribed = ResolveCircle(d, std::nullopt, 1281, 960);
    EXPECT_EQ(inscribed.centerX, 640);
    EXPECT_EQ(inscribed.centerY, 479.5);
    EXPECT_EQ(inscribed.radius, 480);
    d.radius = 300;
    const Circle partly = ResolveCircle(d, Circle{600.25, 400, 410}, 1280, 960);
    EXPECT_EQ(partly.centerX, 600.25);
    EXPECT_EQ(partly.radius, 300);
    d.centerX = 10;
    d.centerY = 20;
    EXPECT_TRUE(CircleGiven(d));
    EXPECT_EQ(ResolveCircle(d, Circle{600, 400, 410}, 1280, 960).centerY, 20);
    // The detected circle is rounded to whole pixels.
    Buffer disc(PixelFormat::kGray8, 320, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            disc.bytes[y * 320 + x] = std::hypot(x - 160.3, y - 119.6) < 100.4 ? 200 : 0;
    const std::optional<Circle> found = DetectRoundedCircle(disc.frame());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->centerX, 160);
    EXPECT_EQ(found->centerY, 120);
    EXPECT_EQ(found->radius, std::round(found->radius));
}

TEST(Description, BlackOfEveryFormatAndRange) {
    struct Case {
        PixelFormat format;
        ColorRange range;
        std::vector<uint8_t> first;  // the first pixel's bytes of each plane, in order
    };
    const Case cases[] = {
        {PixelFormat::kRGB, ColorRange::kLimited, {0, 0, 0}},
        {PixelFormat::kRGBx, ColorRange::kLimited, {0, 0, 0, 255}},
        {PixelFormat::kxBGR, ColorRange::kLimited, {255, 0, 0, 0}},
        {PixelFormat::kARGB, ColorRange::kFull, {255, 0, 0, 0}},
        {PixelFormat::kI420, ColorRange::kLimited, {16, 128, 128}},
        {PixelFormat::kNV21, ColorRange::kFull, {0, 128, 128}},
    };
    for (const Case& k : cases) {
        Buffer b(k.format, 5, 3, 0x33);
        FillBlack(b.frame(), k.range);
        const Frame f = b.frame();
        std::vector<uint8_t> first;
        for (int p = 0; p < PlaneCount(k.format); ++p)
            for (int i = 0; i < BytesPerPixel(k.format, p); ++i) first.push_back(f.planes[p].data[i]);
        EXPECT_EQ(first, k.first) << Name(k.format);
        // Every pixel is the same black, the last byte of the frame too.
        for (int p = 0; p < PlaneCount(k.format); ++p) {
            const int bpp = BytesPerPixel(k.format, p);
            const size_t bytes = static_cast<size_t>(PlaneWidth(k.format, 5, p)) * bpp * PlaneHeight(k.format, 3, p);
            for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(f.planes[p].data[i], f.planes[p].data[i % bpp]) << Name(k.format);
        }
    }
    Buffer small(PixelFormat::kRGB, 5, 3, 0x33);
    Frame f = small.frame();
    f.planes[0].size -= 1;
    EXPECT_THROW(FillBlack(f), FrameError);
    EXPECT_EQ(small.bytes.back(), 0x33);
}

TEST(Description, SteeringByADescriptionRecomputesOnlyWhatChanged) {
    Buffer in = Noise(1280, 960);
    CameraDescription d;
    d.layout = LayoutKind::kQuad;
    d.size = Size{320, 240};
    d.threads = 2;
    Camera camera(Resolve(d));
    Buffer out(PixelFormat::kRGB, 320, 240);
    camera.Render(in.frame(), out.frame());
    // Steering the quad's pan re-aims all four views; the tilt alone too.
    d.view.pan = 30;
    camera.Steer(d);
    camera.Render(in.frame(), out.frame());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(camera.ComputeCount(i), 2u);
    Camera fresh(Resolve(d));
    Buffer expected(PixelFormat::kRGB, 320, 240);
    fresh.Render(in.frame(), expected.frame());
    EXPECT_EQ(out.bytes, expected.bytes);
    // The same description again changes nothing; a bad one changes nothing.
    camera.Steer(d);
    CameraDescription bad = d;
    bad.view.fov = 0;
    EXPECT_THROW(camera.Steer(bad), std::invalid_argument);
    camera.Render(in.frame(), out.frame());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(camera.ComputeCount(i), 2u);
    EXPECT_EQ(out.bytes, expected.bytes);
    // A description of another layout does not steer this camera.
    CameraDescription other = d;
    other.layout = LayoutKind::kView;
    EXPECT_THROW(camera.Steer(other), std::invalid_argument);
}

TEST(Description, TilePixelsHaveTheirDirectionAndFisheyePoint) {
    for (LayoutKind kind : {LayoutKind::kView, LayoutKind::kPanorama}) {
        for (LensModel model : {LensModel::kEquidistant, LensModel::kClassic}) {
            CameraDescription d;
            d.layout = kind;
            d.lens.model = model;
            d.view = {30, -40, 70};
            d.size = Size{321, 201};
            const Camera camera(Resolve(d));
            const FisheyeModel fisheye(d.lens, kCircle, d.mount);
            for (double u : {0.0, 17.25, 160.0, 320.0}) {
                for (double v : {0.0, 100.0, 200.0}) {
                    Direction dir;
                    double x = -1, y = -1, sx = -2, sy = -2;
                    const bool seen = camera.PixelDirection(0, u, v, &dir, &x, &y);
                    EXPECT_EQ(seen, camera.SourcePoint(0, u, v, &sx, &sy)) << u << "," << v;
                    if (!seen) continue;
                    EXPECT_NEAR(std::hypot(dir.east, std::hypot(dir.north, dir.up)), 1.0, 1e-12);
                    // The fisheye point is the one the tile samples, and the
                    // lens sees the direction there.
                    EXPECT_NEAR(x, sx, model == LensModel::kClassic ? 1e-9 : 1e-6);
                    EXPECT_NEAR(y, sy, model == LensModel::kClassic ? 1e-9 : 1e-6);
                    Direction back;
                    ASSERT_TRUE(fisheye.Unproject(x, y, &back));
                    EXPECT_NEAR(back.east, dir.east, 1e-9);
                    EXPECT_NEAR(back.up, dir.up, 1e-9);
                    // And back to the tile pixel.
                    double bu = -1, bv = -1;
                    if (model == LensModel::kClassic) {
                        EXPECT_FALSE(camera.TilePoint(0, dir, &bu, &bv));  // no inverse of the processor's geometry
                        continue;
                    }
                    ASSERT_TRUE(camera.TilePoint(0, dir, &bu, &bv)) << u << "," << v;
                    EXPECT_NEAR(bu, u, 1e-9);
                    EXPECT_NEAR(bv, v, 1e-9);
                }
            }
            if (model != LensModel::kClassic) {
                // Directions the tile does not show.
                double bu, bv;
                const Direction behind = kind == LayoutKind::kView ? DirectionOf(210, 40) : DirectionOf(0, 80);
                EXPECT_FALSE(camera.TilePoint(0, behind, &bu, &bv));
            }
            if (kind == LayoutKind::kView && model != LensModel::kClassic) {
                Direction centre;
                ASSERT_TRUE(camera.PixelDirection(0, 160, 100, &centre));
                const Direction expected = DirectionOf(30, -40);
                EXPECT_NEAR(centre.east, expected.east, 1e-12);
                EXPECT_NEAR(centre.up, expected.up, 1e-12);
            }
        }
    }
}

TEST(Description, NamesAndVersion) {
    EXPECT_STREQ(Name(ColorRange::kFull), "full");
    EXPECT_EQ(ParseColorRange("limited"), ColorRange::kLimited);
    EXPECT_THROW(ParseColorRange("tv"), std::invalid_argument);
    EXPECT_GT(std::strlen(Version()), 4u);
}
