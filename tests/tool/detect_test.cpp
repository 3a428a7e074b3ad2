// hemiview detect on generated frames whose circle is known.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "image_io.h"
#include "overlay.h"
#include "sample_scene.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

// Renders frames whose circle is known, or frames with none, runs the hemiview tool on them as a
// user would, and judges it by exit code, standard output, standard error and the files it leaves.
// Inputs must be on disk before each run, since the tool is handed only paths. A found circle
// exits with 0 and prints one line, a frame without one exits with 1 and gives a reason, and a bad
// combination of options exits with 2. The overlay tests also read the drawn image back and
// compare its pixels with the input frame and with points computed by the library's own camera.
struct Frame {
    const char* name;
    int width, height;
    double cx, cy, radius;
    double vignette;
    double noise;
    const char* file;  // the extension picks the format
    int channels;
    // The default lets the first ten rows leave the lens out; only the two equidistant rows name
    // one.
    hemiview::LensModel lens = hemiview::LensModel::kOrthographic;
};

class Detect : public ToolTest {};

TEST_F(Detect, FindsKnownCirclesToWithinOnePixel) {
    // The cut-off rows keep part of the rim outside the frame. With centre y 360 and radius 500
    // the circle runs from -140 to 860 in a frame 720 high, so only its left and right arcs show,
    // from x 140 to x 1140.
    const Frame frames[] = {
        {"centred", 1280, 960, 640, 480, 460, 0, 0, "a.png", 3},
        {"off centre", 1280, 960, 520, 430, 380, 0, 0, "b.png", 3},
        {"cut off at top and bottom", 1280, 720, 640, 360, 500, 0, 0, "c.png", 3},
        {"cut off and off centre", 1280, 720, 600, 390, 470, 0.3, 2, "d.jpg", 3},
        {"darker towards the rim", 960, 720, 470, 370, 330, 0.65, 0, "e.png", 3},
        {"noisy", 800, 600, 410, 290, 270, 0.2, 8, "f.png", 3},
        {"JPEG", 1024, 768, 500, 390, 360, 0.4, 3, "g.jpg", 3},
        {"half-pixel centre", 640, 480, 320.5, 239.5, 210.5, 0, 0, "h.png", 3},
        {"small gray", 320, 240, 150, 125, 100, 0.3, 2, "i.png", 1},
        {"portrait", 600, 800, 290, 410, 280, 0, 1, "j.jpg", 3},
        {"equidistant", 1280, 960, 640, 480, 460, 0, 0, "k.png", 3, hemiview::LensModel::kEquidistant},
        {"equidistant, cut off", 1280, 720, 610, 370, 480, 0.3, 2, "l.jpg", 3, hemiview::LensModel::kEquidistant},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.name);
        hvtool::SampleOptions options;
        options.width = f.width;
        options.height = f.height;
        options.centerX = f.cx;
        options.centerY = f.cy;
        options.radius = f.radius;
        options.vignette = f.vignette;
        options.noise = f.noise;
        options.supersampling = 2;
        options.lens = f.lens;
        hvtool::WriteImageFile(Path(f.file), WithChannels(hvtool::RenderSample(options), f.channels), 75);
        RunResult run = RunHemiview({"detect", Path(f.file)});
        // A failed run ends the whole test here, as there is no output to parse; the tolerance
        // checks below let the remaining rows go on.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        int x = 0, y = 0, r = 0;
        char end = 0;
        // The fourth conversion takes the character right after the radius. It has to be the
        // newline, so a fractional radius such as 220.5 would leave a point in it and fail.
        ASSERT_EQ(std::sscanf(run.out.c_str(), "center %d,%d radius %d%c", &x, &y, &r, &end), 4) << run.out;
        EXPECT_EQ(end, '\n');
        // The tool prints whole pixels while a row may hold halves: for a centre x of 320.5 both
        // 320 and 321 pass, and 319 is 1.5 away and fails.
        EXPECT_LE(std::abs(x - f.cx), 1.0) << run.out;
        EXPECT_LE(std::abs(y - f.cy), 1.0) << run.out;
        EXPECT_LE(std::abs(r - f.radius), 1.0) << run.out;
    }
}

TEST_F(Detect, RefusesFramesWithoutACircle) {
    hvtool::Image gray(320, 240, 3);
    for (uint8_t& v : gray.pixels) v = 128;
    hvtool::WriteImageFile(Path("gray.png"), gray);
    // A circle far larger than the frame: no rim shows.
    hvtool::WriteImageFile(Path("filled.png"), SampleFrame(320, 240, 160, 120, 400));
    // A bright square on black: an edge, but not a circle.
    hvtool::Image square(320, 240, 1);
    for (int y = 40; y < 200; ++y)
        for (int x = 80; x < 240; ++x) square.row(y)[x] = 200;
    hvtool::WriteImageFile(Path("square.png"), square);
    for (const char* name : {"gray.png", "filled.png", "square.png"}) {
        RunResult run = RunHemiview({"detect", Path(name)});
        EXPECT_EQ(run.exitCode, 1) << name << ": " << run.out;
        // Only the common start of the message is checked, because the reason after it depends on
        // the frame.
        EXPECT_NE(run.err.find("no fisheye circle found in " + Path(name)), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

TEST_F(Detect, SaysWhyNoCircleShows) {
    struct Case {
        const char* file;
        uint8_t level;
        const char* reason;
    };
    // Both frames are uniform and differ only in level, so it is the brightness that selects the
    // reason.
    for (const Case& c : {Case{"black.png", 0, "the frame is uniformly dark"},
                          Case{"flat.png", 128, "no edge between the disc and the surround"}}) {
        hvtool::Image flat(320, 240, 3);
        for (uint8_t& v : flat.pixels) v = c.level;
        hvtool::WriteImageFile(Path(c.file), flat);
        RunResult run = RunHemiview({"detect", Path(c.file)});
        EXPECT_EQ(run.exitCode, 1) << c.file;
        // The whole of standard error is compared, so an additional warning would fail too.
        EXPECT_EQ(run.err, "hemiview detect: no fisheye circle found in " + Path(c.file) + ": " + c.reason +
                               " (give --center and --radius)\n");
        EXPECT_TRUE(run.out.empty());
    }
    // The commands that find the circle themselves give the same reason.
    RunResult view = RunHemiview({"view", Path("black.png"), "-o", Path("view.png")});
    EXPECT_EQ(view.exitCode, 1);
    EXPECT_NE(view.err.find(": the frame is uniformly dark (give --center and --radius)"), std::string::npos)
        << view.err;
    // The failed command must not leave an output file behind.
    EXPECT_FALSE(Exists(Path("view.png")));
}

// Compares the nearest pixel exactly, without tolerance. The point must lie inside the image,
// which must have at least three channels, as neither is checked here.
bool Is(const hvtool::Image& image, double x, double y, hvtool::Rgb colour) {
    const uint8_t* p = image.row(static_cast<int>(std::lround(y))) + std::lround(x) * image.channels;
    return p[0] == colour.r && p[1] == colour.g && p[2] == colour.b;
}

TEST_F(Detect, OverlayDrawsTheCircleAndTheTiles) {
    const hvtool::Image frame = SampleFrame(640, 480, 320, 240, 220);
    hvtool::WriteImageFile(Path("in.png"), frame);
    RunResult run = RunHemiview({"detect", Path("in.png"), "--overlay", Path("circle.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Exact here, unlike the one-pixel tolerance above: the pixel checks below compute their
    // points from this very centre and radius.
    EXPECT_EQ(run.out, "center 320,240 radius 220\n");
    const hvtool::Image circle = hvtool::ReadImageFile(Path("circle.png"));
    ASSERT_EQ(circle.width, 640);
    ASSERT_EQ(circle.channels, 3);
    for (int degrees = 0; degrees < 360; degrees += 5) {
        const double a = degrees * M_PI / 180;
        EXPECT_TRUE(Is(circle, 320 + 220 * std::cos(a), 240 + 220 * std::sin(a), hvtool::kCircleColour)) << degrees;
        // Between the rim and the centre's cross the frame is its own.
        for (double r : {40.0, 110.0, 200.0}) {
            const int x = static_cast<int>(std::lround(320 + r * std::cos(a)));
            const int y = static_cast<int>(std::lround(240 + r * std::sin(a)));
            // PNG keeps pixels exactly, so an untouched pixel must match the input in all three
            // bytes.
            EXPECT_EQ(0, std::memcmp(circle.row(y) + x * 3, frame.row(y) + x * 3, 3)) << degrees << " " << r;
        }
    }
    EXPECT_TRUE(Is(circle, 320, 240, hvtool::kCircleColour));

    // A quad's tiles: the fisheye points of each tile's border pixels, as the
    // camera of the same options puts them.
    run = RunHemiview({"detect", Path("in.png"), "--overlay", Path("quad.jpg"), "--layout", "quad", "--tilt", "-30",
                       "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.out.rfind("{\"center\": [", 0), 0u) << run.out;
    run = RunHemiview({"detect", Path("in.png"), "--overlay", Path("quad.png"), "--layout", "quad", "--tilt", "-30"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const hvtool::Image quad = hvtool::ReadImageFile(Path("quad.png"));
    hemiview::CameraDescription description;
    description.layout = hemiview::LayoutKind::kQuad;
    description.view.tilt = -30;
    // Built from the circle that detect printed and the same layout and tilt. Everything else
    // stays at its default, so the tool's defaults have to agree with the library's.
    const hemiview::Camera camera(
        hemiview::ResolveConfig(description, {320, 240, 220}, 640, 480, hemiview::PixelFormat::kRGB));
    for (size_t tile = 0; tile < 4; ++tile) {
        const hemiview::Tile& t = camera.config().tiles[tile];
        for (double u : {0.25, 0.5, 0.75}) {
            hemiview::Direction direction;
            double x = 0, y = 0;
            // Samples the bottom row of each tile at a quarter, half and three quarters of its
            // width, and maps each pixel back to its point in the fisheye frame.
            ASSERT_TRUE(camera.PixelDirection(tile, u * (t.width - 1), t.height - 1, &direction, &x, &y));
            EXPECT_TRUE(Is(quad, x, y, hvtool::kTileColours[tile])) << tile << " " << u;
        }
    }
}

TEST_F(Detect, OverlayRefusals) {
    hvtool::WriteImageFile(Path("in.png"), SampleFrame(320, 240, 160, 120, 110));
    hvtool::WriteImageFile(Path("black.png"), hvtool::Image(320, 240, 3));
    // Not an image at all, just three bytes, so any write to it shows.
    WriteFile(Path("old.png"), "old");
    // No circle: OUT stays as it was.
    RunResult run = RunHemiview({"detect", Path("black.png"), "--overlay", Path("old.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("the frame is uniformly dark"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(Path("old.png")), "old");
    // Each row breaks one rule: the output is the input, has an unsupported extension or is
    // standard output; layout or view options come without an overlay or a layout; or a value or
    // option does not suit the layout.
    const std::vector<std::vector<std::string>> usage = {
        {"detect", Path("in.png"), "--overlay", Path("in.png")},
        {"detect", Path("in.png"), "--overlay", Path("out.txt")},
        {"detect", Path("in.png"), "--overlay", "-"},
        {"detect", Path("in.png"), "--layout", "quad"},
        {"detect", Path("in.png"), "--tilt", "-30"},
        {"detect", Path("in.png"), "--overlay", Path("old.png"), "--tilt", "-30"},
        {"detect", Path("in.png"), "--overlay", Path("old.png"), "--layout", "grid"},
        {"detect", Path("in.png"), "--overlay", Path("old.png"), "--layout", "quad", "--span", "90"},
        {"detect", Path("in.png"), "--overlay", Path("old.png"), "--layout", "view", "--fov", "200"},
    };
    for (const std::vector<std::string>& args : usage) {
        run = RunHemiview(args);
        EXPECT_EQ(run.exitCode, 2) << args.back() << ": " << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(ReadFile(Path("old.png")), "old");
    // The first row named the input as its output, so the input must still decode at its old
    // width.
    EXPECT_EQ(hvtool::ReadImageFile(Path("in.png")).width, 320);
}

}  // namespace
}  // namespace hvtest
