// Renders of the Camera object: the geometry of tiles against independent
// values, sampling rules, straight lines, classic tiles against the
// processor's own bytes, layouts against their tiles, maps kept per tile,
// threads, and bad configurations and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#endif

#include "hemiview.h"
#include "hemiview_camera.h"
#include "support/camera_frames.h"

using namespace hemiview;

namespace {

using Buffer = hvtest::CameraBuffer;

// Mixes the bits of v with shifts and with multiplications by odd constants, all modulo 2^32. Each
// step can be undone, so two different inputs never give the same result; 0 stays 0.
uint32_t Noise(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    return v ^ (v >> 16);
}

// A byte depends only on its index and the seed, so the same arguments give the same frame on any
// run. Neighbouring bytes are unrelated, so a sample taken one pixel off shows up in a byte
// comparison, which a smooth picture could hide.
Buffer NoiseFrame(PixelFormat f, int w, int h, uint32_t seed = 1) {
    Buffer b(f, w, h);
    for (size_t i = 0; i < b.bytes.size(); ++i) b.bytes[i] = static_cast<uint8_t>(Noise(static_cast<uint32_t>(i) * 31 + seed));
    return b;
}

// The shared starting point: a 1280x960 input whose circle of radius 480 about (640, 480) spans
// the frame's height. The tiles are laid out here for outW x outH and the default lens and mount,
// so a caller that changes the output size afterwards has to build the tiles again.
CameraConfig Config(LayoutKind layout, int outW, int outH, PixelFormat f = PixelFormat::kRGB) {
    CameraConfig c;
    c.inputWidth = 1280;
    c.inputHeight = 960;
    c.format = f;
    c.circle = {640, 480, 480};
    c.outputWidth = outW;
    c.outputHeight = outH;
    c.tiles = MakeLayout(layout, outW, outH, ViewAngles(), DefaultPanoramaRange(c.lens, c.mount));
    return c;
}

// Builds a new Camera for the one render, so the result owes nothing to earlier views or kept
// maps; callers use it as the reference for a camera that was steered. The output starts as 0x5a,
// so that a pixel left unwritten does not pass for black.
std::vector<uint8_t> RenderBytes(const CameraConfig& config, Buffer& input) {
    Camera camera(config);
    Buffer out(config.format, config.outputWidth, config.outputHeight, 0x5a);
    camera.Render(input.frame(), out.frame());
    return out.bytes;
}

}  // namespace

TEST(Camera, ViewAndPanoramaPixelsLandWhereTheConventionsSay) {
    // Values from an independent evaluation (Python, docs/camera.md's formulas).
    CameraConfig c = Config(LayoutKind::kView, 640, 480);
    // Pan, tilt and field of view in degrees. The corner pixel (0, 0) is the farthest from the
    // view's axis, where an error in scale or rotation shows most.
    c.tiles[0].view = {30, -40, 90};
    Camera view(c);
    double x, y;
    ASSERT_TRUE(view.SourcePoint(0, 0, 0, &x, &y));
    EXPECT_NEAR(x, 569.561325336, 1e-6);
    EXPECT_NEAR(y, 18.622039656, 1e-6);
    ASSERT_TRUE(view.SourcePoint(0, 639, 100, &x, &y));
    EXPECT_NEAR(x, 1038.918925337, 1e-6);
    EXPECT_NEAR(y, 363.046993580, 1e-6);

    // Worked for pixel (10, 20): a column is 0.36 degrees and a row 0.3, counted to the pixel's
    // middle, so the azimuth is 10.5 * 0.36 = 3.78 and the elevation -20.5 * 0.3 = -6.15. That
    // lies 83.85 / 90 * 480 = 447.2 pixels from the centre, hence x = 640 + 447.2 sin 3.78 =
    // 669.48 and y = 480 - 447.2 cos 3.78 = 33.77.
    CameraConfig p = Config(LayoutKind::kPanorama, 1000, 200);
    p.tiles[0].panorama = {0, 360, -60, 0, Projection::kEquirectangular};
    ASSERT_TRUE(Camera(p).SourcePoint(0, 10, 20, &x, &y));
    EXPECT_NEAR(x, 669.481927404, 1e-6);
    EXPECT_NEAR(y, 33.772865060, 1e-6);
    // The new output size needs new tiles, since the old one is 1000 wide and would reach outside
    // 800. In the cylindrical projection rows step evenly in the tangent of the elevation: row 250
    // lies 250.5 / 300 of the way from tan(-5) to tan(-70), which is about -2.309, or -66.6
    // degrees.
    p.outputWidth = 800;
    p.outputHeight = 300;
    p.tiles = MakeLayout(LayoutKind::kPanorama, 800, 300, ViewAngles(), {45, 180, -70, -5, Projection::kCylindrical});
    ASSERT_TRUE(Camera(p).SourcePoint(0, 700, 250, &x, &y));
    EXPECT_NEAR(x, 591.972439480, 1e-6);
    EXPECT_NEAR(y, 595.307891576, 1e-6);
}

TEST(Camera, ViewCentreLooksAlongPanAndTilt) {
    for (Mount mount : {Mount::kCeiling, Mount::kFloor, Mount::kWall}) {
        // With odd sizes pixel (320, 240) sits exactly on the view's axis; at 640x480 the axis
        // would fall between four pixels and the comparison to 1e-9 could not hold.
        CameraConfig c = Config(LayoutKind::kView, 641, 481);
        c.mount = mount;
        // Each mount needs a direction its lens can see: below the horizon from the ceiling, above
        // it from the floor, and close to the horizontal axis on a wall. Otherwise Project would
        // fail instead of giving a point to compare.
        const double tilt = mount == Mount::kFloor ? 35 : mount == Mount::kWall ? 10 : -35;
        const double pan = mount == Mount::kWall ? 20 : 123;
        c.tiles[0].view = {pan, tilt, 70};
        Camera camera(c);
        double x, y, ex, ey;
        ASSERT_TRUE(camera.SourcePoint(0, 320, 240, &x, &y));
        // The expected point comes from the lens model alone, without a tile or a pixel grid, so a
        // mistake in how views are turned cannot cancel out.
        ASSERT_TRUE(FisheyeModel(c.lens, c.circle, mount).Project(DirectionOf(pan, tilt), &ex, &ey));
        EXPECT_NEAR(x, ex, 1e-9);
        EXPECT_NEAR(y, ey, 1e-9);
    }
}

TEST(Camera, NearestTakesTheClosestPixelAndBlackIsOpaque) {
    // Each input pixel names itself: x in bytes 0-1, y in bytes 2-3 (RGBA).
    Buffer in(PixelFormat::kRGBA, 1280, 960);
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 1280; ++x) {
            uint8_t* p = &in.bytes[(static_cast<size_t>(y) * 1280 + x) * 4];
            // Coordinates above 255 need two bytes: x = 1279 is stored as 255 and 4. The high byte
            // of y goes into the alpha channel, so the comparison below also requires alpha to be
            // copied from the input.
            p[0] = x & 255, p[1] = x >> 8, p[2] = y & 255, p[3] = y >> 8;
        }
    CameraConfig c = Config(LayoutKind::kView, 320, 240, PixelFormat::kRGBA);
    // Blending would mix the bytes of neighbouring names into coordinates that belong to no pixel.
    c.interpolation = Interpolation::kNearest;
    c.tiles[0].view = {200, -5, 120};  // reaches past the rim
    Camera camera(c);
    Buffer out(PixelFormat::kRGBA, 320, 240);
    camera.Render(in.frame(), out.frame());
    int black = 0;
    for (int v = 0; v < 240; ++v)
        for (int u = 0; u < 320; ++u) {
            const uint8_t* p = &out.bytes[(static_cast<size_t>(v) * 320 + u) * 4];
            double x, y;
            // A pixel reaches half a pixel to either side of its centre, so column 0 begins at
            // -0.5 and column 1279 ends at 1279.5; beyond that no input pixel is nearest. The
            // circle's lowest point, y = 960, is such a place. SourcePoint has to come first,
            // because x and y are used only when it succeeds.
            if (!camera.SourcePoint(0, u, v, &x, &y) || x < -0.5 || y < -0.5 || x >= 1279.5 || y >= 959.5) {
                ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255) << u << "," << v;
                ++black;
                continue;
            }
            // Puts the two bytes together again: 255 | 4 << 8 is 1279. Rounding is half up, so a
            // source x of 12.5 must take column 13.
            ASSERT_EQ(p[0] | p[1] << 8, static_cast<int>(std::floor(x + 0.5))) << u << "," << v;
            ASSERT_EQ(p[2] | p[3] << 8, static_cast<int>(std::floor(y + 0.5))) << u << "," << v;
        }
    // Makes sure the view really passed the rim; without black pixels the branch above would have
    // checked nothing.
    EXPECT_GT(black, 1000);
}

TEST(Camera, BilinearKeepsUniformAreasAndRoundsTheBlend) {
    Buffer white(PixelFormat::kRGBA, 1280, 960, 255);
    CameraConfig c = Config(LayoutKind::kView, 640, 480, PixelFormat::kRGBA);
    // The view stays inside the circle, so no black enters it. Blend weights that add up to less
    // than one would turn some 255 into 254.
    c.tiles[0].view = {0, -60, 100};
    const std::vector<uint8_t> out = RenderBytes(c, white);
    for (uint8_t b : out) ASSERT_EQ(b, 255);

    // A ramp 0, 1, 2, ... along x: a blend halfway between two columns
    // rounds half up, and a pixel centre takes the column's value.
    Buffer ramp(PixelFormat::kGray8, 1280, 960);
    // The ramp is the same in every row, so only the horizontal part of the blend can change a
    // value. The remainder by 200 keeps it within a byte.
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 1280; ++x) ramp.bytes[static_cast<size_t>(y) * 1280 + x] = static_cast<uint8_t>(x % 200);
    CameraConfig g = Config(LayoutKind::kView, 320, 240, PixelFormat::kGray8);
    g.tiles[0].view = {90, -45, 60};
    g.antialias = false;  // the blend of one tap (the view shrinks a little toward its edges)
    Camera camera(g);
    Buffer o(PixelFormat::kGray8, 320, 240);
    camera.Render(ramp.frame(), o.frame());
    for (int v = 0; v < 240; v += 7)
        for (int u = 0; u < 320; u += 5) {
            double x, y;
            ASSERT_TRUE(camera.SourcePoint(0, u, v, &x, &y));
            const double x0 = std::floor(x);
            if (static_cast<int>(x0) % 200 == 199) continue;  // the ramp wraps there
            // Columns differ by one level, so the blend is the left column's value plus the
            // fraction, which the camera holds in 256ths. For x = 10.3 the fraction is round(76.8)
            // = 77, giving 10.3008.
            const double expect = (static_cast<int>(x0) % 200) + std::round((x - x0) * 256) / 256;
            // Half a level is the most that rounding to a byte can move the value; the small extra
            // admits exact ties.
            EXPECT_NEAR(o.bytes[static_cast<size_t>(v) * 320 + u], expect, 0.5 + 1e-9) << u << "," << v;
        }
}

TEST(Camera, ScenesStraightLinesStayStraightInViews) {
    // A floor line 1 m below a ceiling camera, 1 m north, drawn into a gray
    // fisheye frame dot by dot through the lens model.
    Buffer in(PixelFormat::kGray8, 1280, 960);
    const FisheyeModel model(Lens(), Circle{640, 480, 480}, Mount::kCeiling);
    // The steps must leave no gaps in the drawn line. At its nearest point the line is 240 pixels
    // from the circle's centre, so 0.0005 m there moves the dot by about 240 * 0.0005 = 0.12
    // pixel.
    for (double e = -3; e <= 3; e += 0.0005) {
        // The length of (e, 1, -1), by which the point is divided to get a unit direction. At e =
        // 0 it is the square root of 2, and the ray points north, 45 degrees down.
        const double n = std::sqrt(e * e + 2);
        double x, y;
        if (!model.Project({e / n, 1 / n, -1 / n}, &x, &y)) continue;
        // Each dot is a 3x3 block, so that the centroid taken later averages over several lit
        // pixels instead of following the rounding of single ones.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = static_cast<int>(std::lround(x)) + dx, py = static_cast<int>(std::lround(y)) + dy;
                if (px >= 0 && py >= 0 && px < 1280 && py < 960) in.bytes[static_cast<size_t>(py) * 1280 + px] = 255;
            }
    }
    CameraConfig c = Config(LayoutKind::kView, 640, 480, PixelFormat::kGray8);
    // The view sees about 1.63 m of the line to either side of its middle, less than the 3 m
    // drawn, so the line should cross the whole width, at about row 312.
    c.tiles[0].view = {0, -30, 100};
    Camera camera(c);
    Buffer out(PixelFormat::kGray8, 640, 480);
    camera.Render(in.frame(), out.frame());
    // The centroid of the line in every column lies on one straight line.
    std::vector<double> us, vs;
    for (int u = 0; u < 640; ++u) {
        double sum = 0, weight = 0;
        for (int v = 0; v < 480; ++v) {
            const double w = out.bytes[static_cast<size_t>(v) * 640 + u];
            sum += w * v;
            weight += w;
        }
        // Columns without a lit pixel are left out, which also avoids dividing by zero.
        if (weight > 0) us.push_back(u), vs.push_back(sum / weight);
    }
    // Demands that nearly all 640 columns saw the line. With few or no points the fit below would
    // prove nothing, or divide by zero.
    ASSERT_GT(us.size(), 600u);
    double mu = 0, mv = 0;
    for (size_t i = 0; i < us.size(); ++i) mu += us[i], mv += vs[i];
    mu /= us.size();
    mv /= us.size();
    // A least-squares line through the centroids. Positions are taken relative to their means, so
    // only the slope has to be solved for, and the largest vertical distance from the line is what
    // counts.
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < us.size(); ++i) sxy += (us[i] - mu) * (vs[i] - mv), sxx += (us[i] - mu) * (us[i] - mu);
    const double slope = sxy / sxx;
    double worst = 0;
    for (size_t i = 0; i < us.size(); ++i) worst = std::max(worst, std::fabs(mv + slope * (us[i] - mu) - vs[i]));
    EXPECT_LT(worst, 0.5);
}

TEST(Camera, ClassicTilesWriteTheProcessorsBytes) {
    Buffer in = NoiseFrame(PixelFormat::kRGB, 1280, 960);
    for (int interpolation = 0; interpolation < 2; ++interpolation) {
        // The processor is set up with the same frame, circle, output sizes and interpolation as
        // the camera configurations below; any difference between the two would break the byte
        // comparison.
        ImageProcessor processor;
        ImageProcessorParams params;
        params.inputWidth = 1280;
        params.inputHeight = 960;
        params.inputStride = 1280 * 3;
        params.inputBitsPerPixel = 24;
        params.centerX = 640;
        params.centerY = 480;
        params.radius = 480;
        params.allocateInput = true;
        params.outputWidth = 640;
        params.outputHeight = 480;
        params.outputStride = 640 * 3;
        params.allocateOutput = true;
        params.outputInterpolation = interpolation;
        params.panoramaWidth = 1000;
        params.panoramaHeight = 250;
        params.panoramaStride = 3000;
        params.allocatePanorama = true;
        params.panoramaInterpolation = interpolation;
        processor.SetParameters(params);
        // The processor allocates its input image itself, as asked above, so the frame can be
        // copied in only after SetParameters. The strides are set without padding, so one copy
        // covers all rows.
        std::memcpy(processor.GetInputImageDirect().data, in.bytes.data(), in.bytes.size());
        processor.SetPanTiltZoom(100, 45, 1.5);
        processor.ProcessImage();
        processor.ProcessPanoramaImage();

        CameraConfig c = Config(LayoutKind::kView, 640, 480);
        c.lens.model = LensModel::kClassic;
        c.interpolation = interpolation ? Interpolation::kBilinear : Interpolation::kNearest;
        // Raw values are used here rather than degrees, so the tile gets exactly the numbers given
        // to SetPanTiltZoom and no conversion can round them.
        c.tiles[0].raw = ClassicPtz{100, 45, 1.5};
        const std::vector<uint8_t> view = RenderBytes(c, in);
        EXPECT_EQ(0, std::memcmp(view.data(), processor.GetOutputImageDirect().data, view.size()));

        CameraConfig p = Config(LayoutKind::kPanorama, 1000, 250);
        p.lens.model = LensModel::kClassic;
        p.interpolation = c.interpolation;
        const std::vector<uint8_t> pano = RenderBytes(p, in);
        EXPECT_EQ(0, std::memcmp(pano.data(), processor.GetOutputPanoramaImageDirect().data, pano.size()));
    }
}

TEST(Camera, ClassicDegreesPutTheViewsCentreWhereTheModelSays) {
    // The processor's own model is orthographic with its rim at 90 degrees.
    Lens classic;
    classic.model = LensModel::kClassic;
    const Circle circle{640, 480, 480};
    // The expected zoom follows from the field of view: 90 degrees needs 640 / (zoom * 480) = tan
    // 45 = 1, a zoom of 1.333.
    for (const ViewAngles& v : {ViewAngles{0, -45, 90}, ViewAngles{90, -30, 60}, ViewAngles{215, -70, 80}}) {
        const ClassicPtz ptz = ClassicFromDegrees(v, circle, Mount::kCeiling, 1280, 640);
        // The processor puts the view's centre 2 R sin(T) from the circle's
        // centre toward (sin P, -cos P), T = tilt / 90 x 30 degrees.
        const double T = ptz.tilt / 90 * 30 * M_PI / 180, P = ptz.pan * M_PI / 180;
        // At a processor tilt of 90, T is 30 degrees and the distance 2 * 480 * 0.5 = 480, exactly
        // the rim. Image y grows downward, so pan 0 moves the point up from the centre.
        const double x = 640 + 2 * 480 * std::sin(T) * std::sin(P);
        const double y = 480 - 2 * 480 * std::sin(T) * std::cos(P);
        double ex, ey;
        ASSERT_TRUE(FisheyeModel(classic, circle, Mount::kCeiling).Project(DirectionOf(v.pan, v.tilt), &ex, &ey));
        EXPECT_NEAR(x, ex, 1e-6);
        EXPECT_NEAR(y, ey, 1e-6);
        // Half the view's width (320 columns of ratio 2) spans fov / 2.
        EXPECT_NEAR(std::atan(640 / (ptz.zoom * 480)) * 2 * 180 / M_PI, v.fov, 1e-9);
    }
}

TEST(Camera, LayoutsEqualTheirTilesRenderedAlone) {
    Buffer in = NoiseFrame(PixelFormat::kRGB, 1280, 960, 7);
    for (LayoutKind kind : {LayoutKind::kQuad, LayoutKind::kDoublePanorama}) {
        // Odd sizes cannot be split into equal halves, so tiles of unequal size and their offsets
        // are covered too.
        CameraConfig c = Config(kind, 801, 601);
        c.tiles = MakeLayout(kind, 801, 601, {0, -30, 80}, {15, 360, -70, -5, Projection::kEquirectangular});
        const std::vector<uint8_t> whole = RenderBytes(c, in);
        for (const Tile& t : c.tiles) {
            CameraConfig alone = c;
            alone.outputWidth = t.width;
            alone.outputHeight = t.height;
            alone.tiles = {t};
            // The output is now only as large as the tile, so the tile has to move to the origin;
            // at its old place it would lie outside and be refused.
            alone.tiles[0].x = alone.tiles[0].y = 0;
            const std::vector<uint8_t> part = RenderBytes(alone, in);
            // Compared row by row because the strides differ: a row of the whole output is 801 * 3
            // bytes, one of the lone tile t.width * 3.
            for (int row = 0; row < t.height; ++row)
                ASSERT_EQ(0, std::memcmp(&whole[(static_cast<size_t>(t.y + row) * 801 + t.x) * 3],
                                         &part[static_cast<size_t>(row) * t.width * 3], t.width * 3))
                    << Name(kind) << " tile at " << t.x << "," << t.y << " row " << row;
        }
    }
}

TEST(Camera, OnlyAChangedTileIsRecomputedAndReplaysEqualComputes) {
    Buffer in = NoiseFrame(PixelFormat::kRGB, 1280, 960, 3);
    CameraConfig c = Config(LayoutKind::kQuad, 640, 480);
    Camera camera(c);
    Buffer a(PixelFormat::kRGB, 640, 480), b(PixelFormat::kRGB, 640, 480);
    camera.Render(in.frame(), a.frame());
    camera.Render(in.frame(), b.frame());
    EXPECT_EQ(a.bytes, b.bytes);
    // Two renders but one computation per tile: the second render used the kept maps.
    for (size_t t = 0; t < 4; ++t) EXPECT_EQ(camera.ComputeCount(t), 1u);
    camera.SetView(2, {45, -20, 60});
    camera.Render(in.frame(), b.frame());
    EXPECT_EQ(camera.ComputeCount(2), 2u);
    // The other three tiles still stand at one computation each, so steering tile 2 did not touch
    // them.
    EXPECT_EQ(camera.ComputeCount(0) + camera.ComputeCount(1) + camera.ComputeCount(3), 3u);
    CameraConfig fresh = c;
    fresh.tiles[2].view = {45, -20, 60};
    EXPECT_EQ(RenderBytes(fresh, in), b.bytes);
}

TEST(Camera, AnyThreadCountWritesTheSameBytes) {
    // Lens tiles and classic ones (the processor's row bands on the pool,
    // with the black of formats whose black is not zero and odd sizes).
    for (PixelFormat format : {PixelFormat::kBGRA, PixelFormat::kI420}) {
        Buffer in = NoiseFrame(format, 1280, 960, 9);
        for (LensModel model : {LensModel::kEquidistant, LensModel::kClassic}) {
            for (LayoutKind kind :
                 {LayoutKind::kView, LayoutKind::kPanorama, LayoutKind::kQuad, LayoutKind::kDoublePanorama}) {
                for (bool compact : {false, true}) {
                    // Classic tiles are compared without the compact map only.
                    if (compact && model == LensModel::kClassic) continue;
                    CameraConfig c = Config(kind, 701, 401, format);
                    c.lens.model = model;
                    c.compactMap = compact;
                    // The single-threaded render is the reference for the pools of 2, 3 and 8
                    // threads.
                    c.threads = 1;
                    const std::vector<uint8_t> one = RenderBytes(c, in);
                    for (int threads : {2, 3, 8}) {
                        c.threads = threads;
                        EXPECT_EQ(RenderBytes(c, in), one) << Name(kind) << " " << Name(model) << " " << Name(format)
                                                           << (compact ? " compact" : "") << " on " << threads
                                                           << " threads";
                    }
                }
            }
        }
    }
}

TEST(Camera, BadConfigurationsRaiseWithAMessage) {
    struct Case {
        const char* what;
        void (*change)(CameraConfig&);
    };
    // Each entry spoils one thing in a sound configuration and names a piece of text the message
    // must contain. The circle at x = -600 with radius 500, for example, ends at -100 and so
    // misses the frame entirely.
    const Case cases[] = {
        {"lens fov", [](CameraConfig& c) { c.lens.fov = 0; }},
        {"lens fov", [](CameraConfig& c) { c.lens.fov = 360; }},
        {"orthographic", [](CameraConfig& c) { c.lens.model = LensModel::kOrthographic; c.lens.fov = 200; }},
        {"pan", [](CameraConfig& c) { c.tiles[0].view.pan = NAN; }},
        {"fov", [](CameraConfig& c) { c.tiles[0].view.fov = 180; }},
        {"size", [](CameraConfig& c) { c.tiles[0].width = 0; }},
        {"outside", [](CameraConfig& c) { c.tiles[0].x = 1; }},
        {"output size", [](CameraConfig& c) { c.outputWidth = 0; }},
        {"input size", [](CameraConfig& c) { c.inputWidth = 40000; }},
        {"outside the", [](CameraConfig& c) { c.circle = {-600, 480, 500}; }},
        {"radius", [](CameraConfig& c) { c.circle.radius = 0; }},
        {"no tiles", [](CameraConfig& c) { c.tiles.clear(); }},
        {"overlap", [](CameraConfig& c) { c.tiles.push_back(c.tiles[0]); }},
        {"span", [](CameraConfig& c) { c.tiles[0].kind = Tile::Kind::kPanorama; c.tiles[0].panorama.span = 0; }},
        {"below", [](CameraConfig& c) { c.tiles[0].kind = Tile::Kind::kPanorama; c.tiles[0].panorama.low = 0; }},
        {"cylindrical", [](CameraConfig& c) {
             c.tiles[0].kind = Tile::Kind::kPanorama;
             // Straight down has no finite tangent, so a cylinder cannot reach -90 degrees.
             c.tiles[0].panorama.low = -90;
             c.tiles[0].panorama.projection = Projection::kCylindrical;
         }},
        {"negative", [](CameraConfig& c) { c.threads = -1; }},
    };
    for (const Case& k : cases) {
        CameraConfig c = Config(LayoutKind::kView, 640, 480);
        k.change(c);
        try {
            Camera camera(c);
            // Records the failure and goes on, so one accepted configuration does not hide the
            // results of the remaining cases.
            ADD_FAILURE() << "no exception for " << k.what;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(k.what), std::string::npos) << e.what();
        }
    }
    // Too many threads are no error, unlike a negative count: the number is cut to kMaxThreads.
    CameraConfig c = Config(LayoutKind::kView, 640, 480);
    c.threads = 1000;
    EXPECT_EQ(Camera(c).threads(), kMaxThreads);
}

TEST(Camera, FramesThatDoNotFitRaiseAndWriteNothing) {
    CameraConfig c = Config(LayoutKind::kView, 64, 48);
    Camera camera(c);
    Buffer in = NoiseFrame(PixelFormat::kRGB, 1280, 960);
    Buffer out(PixelFormat::kRGB, 64, 48, 0x77);
    struct Case {
        const char* what;
        void (*change)(Frame& in, Frame& out);
    };
    // The cases cover format, size, stride, buffer size, null data and overlap. In the last one
    // the output begins 100 bytes into the input, and its 10000 bytes would be enough for 64 * 48
    // * 3 = 9216, so only the overlap is left to refuse.
    const Case cases[] = {
        {"configured for", [](Frame& i, Frame&) { i.format = PixelFormat::kBGR; }},
        {"expects", [](Frame& i, Frame&) { i.width = 1920; }},
        {"stride", [](Frame&, Frame& o) { o.planes[0].stride = 10; }},
        {"holds", [](Frame& i, Frame&) { i.planes[0].size -= 1; }},
        {"no data", [](Frame&, Frame& o) { o.planes[0].data = nullptr; }},
        {"overlaps", [](Frame& i, Frame& o) { o.planes[0].data = i.planes[0].data + 100; o.planes[0].size = 10000; }},
    };
    for (const Case& k : cases) {
        // Fresh Frame records for each case, since the change edits them; the buffers behind them
        // stay the same.
        Frame fi = in.frame(), fo = out.frame();
        k.change(fi, fo);
        try {
            camera.Render(fi, fo);
            ADD_FAILURE() << "no exception for " << k.what;
        } catch (const FrameError& e) {
            EXPECT_NE(std::string(e.what()).find(k.what), std::string::npos) << e.what();
        }
        // Checked after each case: the frames must be examined completely before the first output
        // byte is written.
        for (uint8_t b : out.bytes) ASSERT_EQ(b, 0x77);
    }
    // A field of view of 0, then a tile index past the only tile.
    EXPECT_THROW(camera.SetView(0, {0, -45, 0}), std::invalid_argument);
    EXPECT_THROW(camera.SetView(3, {0, -45, 90}), std::invalid_argument);
}

TEST(Camera, StridesThatWrapTheSizeCheckRaiseAndReadNothing) {
    // A plane's span, stride * (rows - 1) + row, is computed checked: a huge
    // stride whose product wraps round 64 bits (2^58 * 64 = 2^64), or whose
    // end lies beyond the address space, must not pass for a small buffer.
    // The buffer is only the 64 bytes of one row, so a check that lets such
    // a frame through reads outside it (caught by ASan; a segfault else).
    CameraConfig c = Config(LayoutKind::kView, 32, 32, PixelFormat::kGray8);
    // 65 rows make the factor rows - 1 equal to 64. The product 2^58 * 64 then wraps to 0, and the
    // span seems to be 0 + 64 bytes, just what the buffer holds.
    c.inputWidth = 64;
    c.inputHeight = 65;
    c.circle = {32, 32, 30};
    Camera camera(c);
    std::vector<uint8_t> row(64, 200);
    Buffer out(PixelFormat::kGray8, 32, 32, 0x77);
    struct Case {
        int height;
        int64_t stride;
    };
    // The second stride overflows when multiplied by 3; the third is multiplied by 1 and overflows
    // only when the row's 64 bytes are added.
    const Case cases[] = {{65, int64_t{1} << 58}, {4, int64_t{1} << 62}, {2, INT64_MAX}};
    for (const Case& k : cases) {
        Frame in;
        in.format = PixelFormat::kGray8;
        in.width = 64;
        in.height = k.height;
        in.planes[0] = {row.data(), k.stride, row.size()};
        const std::string stride = std::to_string(k.stride);
        try {
            DetectCircle(in);
            ADD_FAILURE() << "DetectCircle took a stride of " << stride;
        } catch (const FrameError& e) {
            EXPECT_NE(std::string(e.what()).find("stride of " + stride), std::string::npos) << e.what();
        }
        // The camera is configured for 65 rows, so a frame of 4 or 2 rows does not fit it in any
        // case and would say nothing about the stride.
        if (k.height != 65) continue;
        try {
            camera.Render(in, out.frame());
            ADD_FAILURE() << "Render took a stride of " << stride;
        } catch (const FrameError& e) {
            EXPECT_NE(std::string(e.what()).find("plane 0 of the input frame has a stride of " + stride),
                      std::string::npos)
                << e.what();
        }
        for (uint8_t b : out.bytes) ASSERT_EQ(b, 0x77);
    }
}

#if defined(__unix__)
TEST(Camera, ClassicTilesRefuseStridesBeyondTheProcessorsRecords) {
    // The processor's records hold 32-bit strides: a classic camera given an
    // output of 2^31-byte rows (memory reserved, never touched) must refuse
    // it rather than write through a truncated, negative stride.
    CameraConfig c = Config(LayoutKind::kView, 32, 2, PixelFormat::kGray8);
    c.lens.model = LensModel::kClassic;
    c.inputWidth = 64;
    c.inputHeight = 64;
    c.circle = {32, 32, 30};
    Camera camera(c);
    Buffer in(PixelFormat::kGray8, 64, 64, 200);
    // Two rows at this stride need 2^31 + 32 bytes, so the plane is large enough and the stride
    // itself is the only thing to object to: 2^31 is one more than a signed 32-bit number can
    // hold.
    const size_t bytes = (size_t{1} << 31) + 4096;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Frame out;
    out.format = PixelFormat::kGray8;
    out.width = 32;
    out.height = 2;
    out.planes[0] = {static_cast<uint8_t*>(memory), int64_t{1} << 31, bytes};
    try {
        camera.Render(in.frame(), out);
        ADD_FAILURE() << "a stride of 2^31 was taken";
    } catch (const FrameError& e) {
        EXPECT_NE(std::string(e.what()).find("classic lens's limit of 2147483647"), std::string::npos) << e.what();
    }
    // Reached whether the render threw FrameError or not, since the handler above does not leave
    // the function.
    munmap(memory, bytes);
}
#endif

TEST(Camera, DefaultSizesOfAbsurdCirclesRaiseNamingTheLimit) {
    // Huge, infinite and NaN radii: a clear std::invalid_argument, never a
    // size cast out of the range of int.
    const Lens lens;
    const PanoramaRange range = DefaultPanoramaRange(lens, Mount::kCeiling);
    Lens classic;
    classic.model = LensModel::kClassic;
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct Case {
        LayoutKind layout;
        const Lens* lens;
        double radius;
        const char* what;
    };
    // A radius of 1e6 gives a size that an int can hold but that is above 65535, while 1e300 fits
    // no int. NaN compares false with any limit, so a plain "greater than" test would let it
    // through.
    const Case cases[] = {
        {LayoutKind::kDoublePanorama, &lens, 2e9, "more than the limit of"},
        {LayoutKind::kDoublePanorama, &lens, 1e9, "more than the limit of"},
        {LayoutKind::kPanorama, &lens, 1e6, "limit of 65535"},
        {LayoutKind::kPanorama, &lens, 1e300, "limit of 2147483647"},
        {LayoutKind::kPanorama, &lens, nan, "radius"},
        {LayoutKind::kDoublePanorama, &lens, inf, "radius"},
        {LayoutKind::kPanorama, &classic, 1e9, "limit of 2147483647"},
        {LayoutKind::kDoublePanorama, &classic, 1e6, "limit of 65535"},
        {LayoutKind::kPanorama, &classic, nan, "radius"},
        {LayoutKind::kPanorama, &classic, -inf, "radius"},
    };
    for (const Case& k : cases) {
        try {
            const Size size = DefaultLayoutSize(k.layout, *k.lens, {640, 480, k.radius}, Mount::kCeiling, range,
                                                1280, 960);
            ADD_FAILURE() << "radius " << k.radius << " gave " << size.width << "x" << size.height;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(k.what), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(ClassicPanoramaSize({640, 480, nan}), std::invalid_argument);
    EXPECT_THROW(DefaultLayoutSize(LayoutKind::kView, lens, {640, 480, 480}, Mount::kCeiling, range, 0, 960),
                 std::invalid_argument);
    // Here the circle is sound and the input width, 2^30, is what is too large; the call before it
    // has an input width of 0.
    EXPECT_THROW(DefaultLayoutSize(LayoutKind::kQuad, lens, {640, 480, 480}, Mount::kCeiling, range, 1 << 30, 960),
                 std::invalid_argument);
    // Sound circles keep their sizes.
    EXPECT_EQ(ClassicPanoramaSize({640, 480, 480}).width, 2005);
    EXPECT_EQ(DefaultLayoutSize(LayoutKind::kQuad, lens, {640, 480, 480}, Mount::kCeiling, range, 1280, 960).width,
              1280);
}

TEST(Camera, ThreadsSteeringOneCameraWhileItRendersAreSafe) {
    // One thread renders on a pool of four while another steers the tiles:
    // every call takes the camera's lock, and the last render equals a fresh
    // camera's render of the final view.
    Buffer in = NoiseFrame(PixelFormat::kRGB, 1280, 960, 5);
    CameraConfig c = Config(LayoutKind::kQuad, 320, 240);
    c.threads = 4;
    Camera camera(c);
    Buffer out(PixelFormat::kRGB, 320, 240);
    // Steers the four tiles in turn, with tilts from -20 to -49, while the loop below renders.
    std::thread steer([&] {
        for (int i = 0; i < 50; ++i) camera.SetView(i % 4, {i * 7.0, -20.0 - i % 30, 60});
    });
    for (int i = 0; i < 50; ++i) camera.Render(in.frame(), out.frame());
    // The bytes of the renders made meanwhile depend on timing and are not compared. Only after
    // the join are the views final, so the render that counts must follow it.
    steer.join();
    camera.Render(in.frame(), out.frame());
    CameraConfig last = c;
    // The last four steps, 46 to 49, reach tiles 2, 3, 0 and 1, and so hold the final view of
    // each. The formulas must stay the same as in the steering thread.
    for (int i = 46; i < 50; ++i) last.tiles[i % 4].view = {i * 7.0, -20.0 - i % 30, 60};
    EXPECT_EQ(RenderBytes(last, in), out.bytes);
}

TEST(Camera, ClassicSourcePointsAreTheProcessorsOwn) {
    // The coordinate frame of the processor's worked example: 1280x960,
    // centre (640, 480), radius 480, a 640x480 view at pan 0, tilt 45, zoom 1:
    // pixel (320, 240) takes (640, 232), pixel (320, 479) takes (640, 631),
    // pixel (320, 0) is black.
    CameraConfig c = Config(LayoutKind::kView, 640, 480);
    c.lens.model = LensModel::kClassic;
    c.tiles[0].raw = ClassicPtz{0, 45, 1};
    Camera camera(c);
    double x, y;
    // Tilt 45 means 15 degrees in the processor's model: 2 * 480 * sin 15 = 248.5 pixels above the
    // centre, so y is 231.5, taken as 232.
    ASSERT_TRUE(camera.SourcePoint(0, 320, 240, &x, &y));
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 232);
    ASSERT_TRUE(camera.SourcePoint(0, 320, 479, &x, &y));
    EXPECT_EQ(y, 631);
    EXPECT_FALSE(camera.SourcePoint(0, 320, 0, &x, &y));
    // A quarter turn of pan moves the same 248.5 pixels to the right: x becomes 888 and y returns
    // to the centre's 480.
    camera.SetClassicPtz(0, ClassicPtz{90, 45, 1});
    ASSERT_TRUE(camera.SourcePoint(0, 320, 240, &x, &y));
    EXPECT_EQ(x, 888);
    EXPECT_EQ(y, 480);
}

TEST(Camera, CompactMapsHoldLittleAndSampleAlmostTheFullMapsPoints) {
    // A view at about the frame's scale, of a smooth frame: the compact map
    // holds under 2 bytes a pixel (the full one 8), its pixels lie within a
    // level or two of the full map's; steering it gives a fresh camera's
    // bytes; a view the frame shrinks into keeps the full map and its bytes
    // (antialiasing).
    Buffer in(PixelFormat::kRGB, 1280, 960);
    // The values stay between 7.5 and 247.5, so the cast cannot wrap. The steepest channel changes
    // by about 120 * 0.09 = 11 levels a pixel, so a sample point off by a tenth of a pixel costs
    // about one level.
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 1280; ++x)
            for (int k = 0; k < 3; ++k)
                in.bytes[(static_cast<size_t>(y) * 1280 + x) * 3 + k] =
                    static_cast<uint8_t>(127.5 + 120 * std::sin(x * (0.05 + 0.02 * k)) * std::cos(y * 0.04));
    for (Interpolation mode : {Interpolation::kBilinear, Interpolation::kNearest, Interpolation::kBicubic}) {
        SCOPED_TRACE(Name(mode));
        CameraConfig c = Config(LayoutKind::kView, 960, 720);
        c.interpolation = mode;
        c.tiles[0].view = {30, -50, 90};
        Camera full(c);
        // Set after the full camera was made, so only the second camera is compact. The flag stays
        // in c, and the reference renders further down therefore use compact maps as well.
        c.compactMap = true;
        Camera compact(c);
        Buffer a(c.format, 960, 720), b(c.format, 960, 720);
        full.Render(in.frame(), a.frame());
        compact.Render(in.frame(), b.frame());
        const double pixels = 960.0 * 720;
        // For these 691200 pixels that is at least 5529600 bytes against at most 1382400.
        EXPECT_GE(full.MapBytes(), 8 * pixels);
        EXPECT_LE(compact.MapBytes(), 2 * pixels);
        size_t close = 0;
        for (size_t i = 0; i < a.bytes.size(); ++i) close += std::abs(a.bytes[i] - b.bytes[i]) <= 2;
        // Nearest gets the looser bound: a tiny shift across a pixel's border selects the
        // neighbour, which can differ by about 11 levels at once, where a blend changes only
        // slightly.
        EXPECT_GE(close, a.bytes.size() * (mode == Interpolation::kNearest ? 0.98 : 0.999));

        // Steered, then back: the same bytes as a camera made for each view.
        CameraConfig turned = c;
        turned.tiles[0].view = {75, -20, 60};
        compact.SetView(0, turned.tiles[0].view);
        compact.Render(in.frame(), b.frame());
        EXPECT_EQ(b.bytes, RenderBytes(turned, in));
        // Going back must leave no trace of the turned view in the map.
        compact.SetView(0, c.tiles[0].view);
        compact.Render(in.frame(), b.frame());
        EXPECT_EQ(b.bytes, RenderBytes(c, in));
    }
    CameraConfig shrunk = Config(LayoutKind::kView, 200, 150);
    // Looking straight down with 140 degrees on 200 columns, a pixel near the middle covers about
    // 8 input pixels. The view therefore keeps its full map, and the bytes must match exactly, not
    // just closely.
    shrunk.tiles[0].view = {0, -90, 140};
    const std::vector<uint8_t> fullBytes = RenderBytes(shrunk, in);
    shrunk.compactMap = true;
    EXPECT_EQ(RenderBytes(shrunk, in), fullBytes);
}
