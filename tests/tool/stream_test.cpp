// hemiview stream: raw frames through standard input and output.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hemiview_camera.h>

#include "image_io.h"
#include "sample_scene.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

using hvtool::Image;

constexpr int kWidth = 160, kHeight = 120;

std::string Bytes(const Image& image) { return std::string(image.pixels.begin(), image.pixels.end()); }

Image SwapRedBlue(Image image) {
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) std::swap(image.pixels[i], image.pixels[i + 2]);
    return image;
}

class Stream : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        first_ = SampleFrame(kWidth, kHeight, 80, 60, 55);
        hvtool::SampleOptions darker;
        darker.width = kWidth;
        darker.height = kHeight;
        darker.centerX = 80;
        darker.centerY = 60;
        darker.radius = 55;
        darker.vignette = 0.5;
        darker.supersampling = 2;
        second_ = hvtool::RenderSample(darker);
    }

    // The result of the file command (view or panorama) on one frame, as raw bytes.
    std::string FileResult(const std::string& command, const Image& frame, std::vector<std::string> options) {
        hvtool::WriteImageFile(Path("frame.png"), frame);
        std::vector<std::string> args = {command, Path("frame.png"), "-o", Path("result.png")};
        args.insert(args.end(), options.begin(), options.end());
        RunResult run = RunHemiview(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return Bytes(hvtool::ReadImageFile(Path("result.png")));
    }

    RunResult StreamFrames(const std::string& input, std::vector<std::string> args) {
        WriteFile(Path("frames.raw"), input);
        args.insert(args.begin(), "stream");
        return RunHemiview(args, Path("frames.raw"));
    }

    Image first_, second_;
};

const std::vector<std::string> kCircle = {"--center", "80,60", "--radius", "55"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Stream, ViewFramesMatchTheViewCommandAndSteadyViewsRepeat) {
    const std::vector<std::string> view = Join({"--size", "80x60", "--pan", "30", "--tilt", "-40"}, kCircle);
    RunResult run = StreamFrames(Bytes(first_) + Bytes(first_) + Bytes(second_),
                                 Join({"view", "--input-size", "160x120", "--pix-fmt", "rgb24"}, view));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t frame = 80 * 60 * 3;
    ASSERT_EQ(run.out.size(), 3 * frame);
    std::string expected = FileResult("view", first_, view);
    EXPECT_EQ(run.out.substr(0, frame), expected);
    EXPECT_EQ(run.out.substr(frame, frame), expected);
    EXPECT_EQ(run.out.substr(2 * frame, frame), FileResult("view", second_, view));
}

TEST_F(Stream, SweepTurnsThePanFromFrameToFrame) {
    RunResult run = StreamFrames(
        Bytes(first_) + Bytes(first_) + Bytes(first_),
        Join({"view", "--input-size", "160x120", "--pix-fmt", "rgb24", "--pan", "10", "--sweep", "25", "--tilt", "-60"},
             kCircle));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t frame = 80 * 60 * 3;
    ASSERT_EQ(run.out.size(), 3 * frame);
    for (int k = 0; k < 3; ++k) {
        std::vector<std::string> view = Join({"--pan", std::to_string(10 + 25 * k), "--tilt", "-60"}, kCircle);
        EXPECT_EQ(run.out.substr(k * frame, frame), FileResult("view", first_, view)) << "frame " << k;
    }
}

TEST_F(Stream, PanoramaFramesMatchThePanoramaCommand) {
    RunResult run = StreamFrames(Bytes(first_) + Bytes(second_),
                                 Join({"panorama", "--input-size", "160x120", "--pix-fmt", "rgb24", "--interp",
                                       "nearest"},
                                      kCircle));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const hemiview::Lens lens;
    const hemiview::Size size = hemiview::DefaultPanoramaSize(
        lens, {80, 60, 55}, hemiview::Mount::kCeiling, hemiview::DefaultPanoramaRange(lens, hemiview::Mount::kCeiling));
    const size_t frame = static_cast<size_t>(size.width) * size.height * 3;
    ASSERT_EQ(run.out.size(), 2 * frame);
    std::vector<std::string> options = Join({"--interp", "nearest"}, kCircle);
    EXPECT_EQ(run.out.substr(0, frame), FileResult("panorama", first_, options));
    EXPECT_EQ(run.out.substr(frame, frame), FileResult("panorama", second_, options));
}

TEST_F(Stream, PixelFormatsKeepTheirBytesPerPixel) {
    struct Format {
        const char* name;
        Image frame;      // the raw input frame
        Image asPicture;  // the same bytes as a picture for the view command
    };
    const Format formats[] = {
        {"gray", WithChannels(first_, 1), WithChannels(first_, 1)},
        {"rgb24", first_, first_},
        {"bgr24", SwapRedBlue(first_), SwapRedBlue(first_)},
        {"rgba", WithChannels(first_, 4), WithChannels(first_, 4)},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        RunResult run = StreamFrames(Bytes(f.frame) + Bytes(f.frame),
                                     Join({"view", "--input-size", "160x120", "--pix-fmt", f.name, "--size", "80x60"},
                                          kCircle));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string expected = FileResult("view", f.asPicture, Join({"--size", "80x60"}, kCircle));
        EXPECT_EQ(run.out, expected + expected);
    }
}

TEST_F(Stream, FindsTheCircleInTheFirstFrame) {
    // bgr24 too: the circle is found on the colours put back in order.
    for (const char* format : {"rgb24", "bgr24"}) {
        Image frame = std::string(format) == "bgr24" ? SwapRedBlue(first_) : first_;
        RunResult found = StreamFrames(Bytes(frame), {"view", "--input-size", "160x120", "--pix-fmt", format});
        RunResult given = StreamFrames(Bytes(frame), Join({"view", "--input-size", "160x120", "--pix-fmt", format}, kCircle));
        ASSERT_EQ(found.exitCode, 0) << found.err;
        EXPECT_EQ(found.out.size(), 80u * 60 * 3);
        EXPECT_EQ(found.out, given.out) << format;
    }
    RunResult none = StreamFrames(std::string(kWidth * kHeight * 3, '\0'),
                                  {"view", "--input-size", "160x120", "--pix-fmt", "rgb24"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no fisheye circle found in the 1 frame of the input"), std::string::npos) << none.err;
    EXPECT_TRUE(none.out.empty());
}

TEST_F(Stream, EndsCleanlyOnEmptyAndShortInput) {
    const std::vector<std::string> args = Join({"view", "--input-size", "160x120", "--pix-fmt", "rgb24"}, kCircle);
    RunResult empty = StreamFrames("", args);
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_TRUE(empty.out.empty());

    std::string frame = Bytes(first_);
    RunResult cut = StreamFrames(frame + frame + frame.substr(0, frame.size() / 2), args);
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_EQ(cut.out.size(), 2u * 80 * 60 * 3);
    EXPECT_NE(cut.err.find("short (28800 of 57600 bytes)"), std::string::npos) << cut.err;

    // Input shorter than one frame: --input-size is larger than the frames.
    RunResult only = StreamFrames(frame.substr(0, 100), args);
    EXPECT_EQ(only.exitCode, 1) << only.err;
    EXPECT_TRUE(only.out.empty());
    EXPECT_NE(only.err.find("the input ended after 100 bytes, before its first frame of 160x120 rgb24 (57600 bytes)"),
              std::string::npos)
        << only.err;
}

TEST_F(Stream, EndsCleanlyWhenTheReaderGoesAway) {
    std::string frames;
    for (int k = 0; k < 40; ++k) frames += Bytes(first_);
    WriteFile(Path("frames.raw"), frames);
    int in = open(Path("frames.raw").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // Close-on-exec, so that the tool does not hold the read end itself.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int err = open(Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t child = SpawnHemiview(
        Join({"stream", "view", "--input-size", "160x120", "--pix-fmt", "rgb24", "--sweep", "1"}, kCircle), in,
        pipeFds[1], err);
    close(pipeFds[1]);
    close(in);
    close(err);
    // One frame, then the reader leaves: 40 frames of 14400 bytes do not fit
    // the pipe, so the tool is still writing.
    std::string got(80 * 60 * 3, '\0');
    size_t have = 0;
    while (have < got.size()) {
        ssize_t n = read(pipeFds[0], &got[have], got.size() - have);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    close(pipeFds[0]);
    RunResult run = WaitFor(child);
    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 0) << ReadFile(Path("stderr.txt"));
}

TEST_F(Stream, ReportsProgressOnlyToATerminal) {
    const std::vector<std::string> args =
        Join({"stream", "view", "--input-size", "160x120", "--pix-fmt", "rgb24"}, kCircle);
    std::string frames = Bytes(first_) + Bytes(first_) + Bytes(first_);
    RunResult quiet = StreamFrames(frames, std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;

    int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(side, 0);
    int in = open(Path("frames.raw").c_str(), O_RDONLY | O_CLOEXEC);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    RunResult run = WaitFor(SpawnHemiview(args, in, out, side));
    close(in);
    close(out);
    EXPECT_EQ(run.exitCode, 0);
    // Everything the tool wrote is in the terminal's buffer by now.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    std::string shown;
    char buffer[512];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    close(side);
    close(terminal);
    EXPECT_NE(shown.find("3 frames"), std::string::npos) << shown;
    EXPECT_NE(shown.find("fps"), std::string::npos) << shown;
}

TEST_F(Stream, RefusesCommandLinesItCannotServe) {
    const std::vector<std::vector<std::string>> cases = {
        {"stream", "view", "--pix-fmt", "rgb24"},
        {"stream", "view", "--input-size", "160x120"},
        {"stream", "view", "--input-size", "160x120", "--pix-fmt", "yuv444p"},
        {"stream", "view", "--input-size", "160x120", "--pix-fmt", "rgb24", "--path", "x", "--sweep", "1"},
        {"stream", "panorama", "--input-size", "160x120", "--pix-fmt", "rgb24", "--path", "x"},
        {"stream", "layout", "grid", "--input-size", "160x120", "--pix-fmt", "rgb24"},
        {"stream", "panorama", "--input-size", "160x120", "--pix-fmt", "rgb24", "--sweep", "2"},
        {"stream", "view", "--input-size", "160x120", "--pix-fmt", "rgb24", "--sweep", "fast"},
        {"stream", "zoom", "--input-size", "160x120", "--pix-fmt", "rgb24"},
        {"stream", "view", "--input-size", "160x120", "--pix-fmt", "rgb24", "-o", "x.png"},
    };
    for (const std::vector<std::string>& args : cases) {
        RunResult run = StreamFrames(Bytes(first_), args);
        EXPECT_EQ(run.exitCode, 2) << args.back() << ": " << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // A classic view larger than the input frames is refused once the first frame is in.
    RunResult large = StreamFrames(
        Bytes(first_), Join({"view", "--input-size", "160x120", "--pix-fmt", "rgb24", "--size", "320x240", "--lens",
                             "classic"},
                            kCircle));
    EXPECT_EQ(large.exitCode, 2);
    EXPECT_NE(large.err.find("320x240"), std::string::npos) << large.err;
}

}  // namespace
}  // namespace hvtest
