// The file commands: view, panorama and sample on PNG and JPEG files; what
// they refuse and how.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_io.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

using hvtool::Image;

// The default circle of a 320x240 sample: centred, radius 120 - 5.
constexpr int kRadius = 115;

class FileCommands : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        frame_ = SampleFrame(320, 240, 160, 120, kRadius);
        hvtool::WriteImageFile(Path("in.png"), frame_);
    }
    Image frame_;
};

struct FormatCase {
    int channels;
    const char* input;
    const char* output;
    int outputChannels;
};

TEST_F(FileCommands, ViewAndPanoramaKeepThePixelFormatAndUseTheDefaultSizes) {
    const FormatCase cases[] = {
        {1, "gray.png", "out.png", 1}, {3, "rgb.png", "out.png", 3},   {4, "rgba.png", "out.png", 4},
        {2, "ga.png", "out.png", 2},   {1, "gray.jpg", "out.jpg", 1},  {3, "rgb.jpg", "out.jpeg", 3},
        {4, "rgba.png", "out.JPG", 3}, {3, "rgb.jpg", "out.png", 3},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        hvtool::WriteImageFile(Path(c.input), WithChannels(frame_, c.channels));
        RunResult view = RunHemiview({"view", Path(c.input), "-o", Path(c.output)});
        ASSERT_EQ(view.exitCode, 0) << view.err;
        Image out = hvtool::ReadImageFile(Path(c.output));
        EXPECT_EQ(out.width, 160);
        EXPECT_EQ(out.height, 120);
        EXPECT_EQ(out.channels, c.outputChannels);

        RunResult panorama = RunHemiview({"panorama", Path(c.input), "-o", Path(c.output)});
        ASSERT_EQ(panorama.exitCode, 0) << panorama.err;
        out = hvtool::ReadImageFile(Path(c.output));
        EXPECT_EQ(out.width, static_cast<int>(kRadius * 4.178318229274425));
        EXPECT_EQ(out.height, kRadius);
        EXPECT_EQ(out.channels, c.outputChannels);
    }
}

TEST_F(FileCommands, SizeAndInterpolationOptionsShapeTheResult) {
    RunResult run = RunHemiview({"view", Path("in.png"), "-o", Path("v.png"), "--size", "101x77", "--interp",
                                 "nearest", "--center", "160,120", "--radius", "115"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image view = hvtool::ReadImageFile(Path("v.png"));
    EXPECT_EQ(view.width, 101);
    EXPECT_EQ(view.height, 77);
    // The odd last column and row are never rendered: they stay black.
    for (int y = 0; y < 77; ++y) EXPECT_EQ(view.row(y)[100 * 3 + 1], 0) << y;

    run = RunHemiview({"panorama", Path("in.png"), "-o", Path("p.png"), "--size", "240x60"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Image panorama = hvtool::ReadImageFile(Path("p.png"));
    EXPECT_EQ(panorama.width, 240);
    EXPECT_EQ(panorama.height, 60);
}

TEST_F(FileCommands, FieldOfViewGivesTheZoomOfTheViewGeometry) {
    // A view of 160 columns from 320 samples every 2 input pixels, so half its
    // width spans 80 * 2 = 160 input pixels: a field of view of 90 degrees
    // needs a focal length of 160 pixels, zoom 160 / 115.
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("fov.png"), "--fov", "90", "--tilt", "30"}).exitCode, 0);
    char zoom[32];
    std::snprintf(zoom, sizeof zoom, "%.17g", 160.0 / (115.0 * std::tan(0.25 * 3.141592653589793)));
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("zoom.png"), "--zoom", zoom, "--tilt", "30"}).exitCode,
              0);
    EXPECT_EQ(ReadFile(Path("fov.png")), ReadFile(Path("zoom.png")));
    ASSERT_EQ(RunHemiview({"view", Path("in.png"), "-o", Path("wide.png"), "--fov", "120", "--tilt", "30"}).exitCode,
              0);
    EXPECT_NE(ReadFile(Path("fov.png")), ReadFile(Path("wide.png")));
}

// Rows, from the top, where the ceiling (light gray) meets the yellow border
// of the far wall, for the columns from x0 to x1: the first pixel whose blue
// falls well below its red.
std::vector<int> CeilingEdge(const Image& image, int x0, int x1) {
    std::vector<int> rows;
    for (int x = x0; x <= x1; ++x) {
        for (int y = 0; y < image.height; ++y) {
            const uint8_t* p = image.row(y) + x * 3;
            if (p[0] > 180 && p[2] < 150) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

TEST_F(FileCommands, TheViewOfTheSampleStraightensItsCurvedEdges) {
    ASSERT_EQ(RunHemiview({"sample", "-o", Path("sample.png")}).exitCode, 0);
    Image sample = hvtool::ReadImageFile(Path("sample.png"));
    ASSERT_EQ(sample.width, 1280);
    ASSERT_EQ(sample.height, 960);
    ASSERT_EQ(sample.channels, 3);
    // In the fisheye frame the top edge of the far wall bends.
    std::vector<int> curved = CeilingEdge(sample, 480, 800);
    ASSERT_EQ(curved.size(), 321u);
    auto [low, high] = std::minmax_element(curved.begin(), curved.end());
    EXPECT_GT(*high - *low, 8);
    // The view along the lens axis shows it straight.
    ASSERT_EQ(RunHemiview({"view", Path("sample.png"), "-o", Path("view.png")}).exitCode, 0);
    Image view = hvtool::ReadImageFile(Path("view.png"));
    std::vector<int> straight = CeilingEdge(view, 170, 470);
    ASSERT_EQ(straight.size(), 301u);
    std::tie(low, high) = std::minmax_element(straight.begin(), straight.end());
    EXPECT_LE(*high - *low, 1);
}

struct FailureCase {
    std::vector<std::string> args;  // "@name" stands for a file in the test's directory
    int exitCode;
    std::string message;  // a part of the message, "@name" as above
};

TEST_F(FileCommands, FailuresNameTheCulpritAndLeaveNoOutput) {
    WriteFile(Path("notes.png"), "plain text, not an image\n");
    WriteFile(Path("cut.png"), ReadFile(Path("in.png")).substr(0, 2000));
    hvtool::WriteImageFile(Path("black.png"), Image(320, 240, 3));
    WriteFile(Path("old.png"), "the previous result");
    const std::vector<FailureCase> cases = {
        {{"view", "@missing.png", "-o", "@out.png"}, 1, "@missing.png"},
        {{"view", "@notes.png", "-o", "@out.png"}, 1, "not a PNG or JPEG"},
        {{"view", "@cut.png", "-o", "@out.png"}, 1, "@cut.png"},
        {{"view", "@in.png", "-o", "@out.bmp"}, 2, "@out.bmp"},
        {{"view", "@in.png", "-o", "@nowhere/out.png"}, 1, "@nowhere/out.png"},
        {{"view", "@in.png", "-o", "@in.png"}, 2, "@in.png"},
        {{"view", "@in.png", "-o", "@out.png", "--zoom", "abc"}, 2, "--zoom"},
        {{"view", "@in.png", "-o", "@out.png", "--zoom", "0"}, 2, "--zoom"},
        {{"view", "@in.png", "-o", "@out.png", "--pan", "1e999"}, 2, "--pan"},
        {{"view", "@in.png", "-o", "@out.png", "--fov", "180"}, 2, "--fov"},
        {{"view", "@in.png", "-o", "@out.png", "--fov", "90", "--zoom", "2"}, 2, "--zoom or --fov"},
        {{"view", "@in.png", "-o", "@out.png", "--size", "10x"}, 2, "--size"},
        {{"view", "@in.png", "-o", "@out.png", "--size", "400x200"}, 2, "--size 400x200"},
        {{"view", "@in.png", "-o", "@out.png", "--center", "160"}, 2, "--center"},
        {{"view", "@in.png", "-o", "@out.png", "--radius", "-3"}, 2, "--radius"},
        {{"view", "@in.png", "-o", "@out.png", "--interp", "cubic"}, 2, "--interp"},
        {{"view", "@in.png", "-o", "@out.png", "--frob", "1"}, 2, "--frob"},
        {{"view", "@in.png"}, 2, "-o"},
        {{"view", "-o", "@out.png"}, 2, "IN"},
        {{"panorama", "@in.png", "-o", "@out.png", "--size", "500x50"}, 2, "--size 500x50"},
        {{"panorama", "@in.png", "-o", "@out.png", "--size", "400x116"}, 2, "--size 400x116"},
        {{"panorama", "@in.png", "-o", "@out.png", "--pan", "10"}, 2, "--pan"},
        {{"view", "@black.png", "-o", "@old.png"}, 1, "@black.png"},
        {{"detect", "@black.png"}, 1, "no fisheye circle found in @black.png"},
        {{"sample", "-o", "@out.gif"}, 2, "@out.gif"},
        {{"sample", "-o", "@out.png", "--size", "8x8"}, 2, "--size"},
        {{"warp", "@in.png"}, 2, "warp"},
    };
    const std::vector<std::string> before = Listing();
    for (const FailureCase& c : cases) {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& a : c.args) {
            args.push_back(a[0] == '@' ? Path(a.substr(1)) : a);
            shown += " " + a;
        }
        std::string message = c.message;
        for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, dir_ + "/");
        SCOPED_TRACE("hemiview" + shown);
        RunResult run = RunHemiview(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        // Nothing new, nothing half-written, no temporary file left behind.
        EXPECT_EQ(Listing(), before);
    }
    EXPECT_EQ(ReadFile(Path("old.png")), "the previous result");
    EXPECT_EQ(hvtool::ReadImageFile(Path("in.png")).pixels, frame_.pixels);
}

TEST_F(FileCommands, EveryCommandExplainsItself) {
    for (std::string command : {"view", "panorama", "detect", "stream", "sample"}) {
        RunResult run = RunHemiview({command, "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_EQ(run.out.rfind("Usage: hemiview " + command, 0), 0u) << run.out;
    }
    RunResult run = RunHemiview({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (std::string command : {"view", "panorama", "detect", "stream", "sample"})
        EXPECT_NE(run.out.find("  " + command), std::string::npos) << command;
    run = RunHemiview({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("Usage: hemiview"), std::string::npos);
}

}  // namespace
}  // namespace hvtest
