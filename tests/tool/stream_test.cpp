// hemiview stream: raw frames through standard input and output.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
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

// Drives the built tool's stream command with raw frames on standard input and checks its output
// bytes, exit codes and messages. The main yardstick is the tool's own file command: a streamed
// frame must equal that command's result on the same picture, byte for byte. Later tests use a
// Camera or the circle detection of the library directly instead. The fixture supplies two frames
// that share one circle, and its helpers write to fixed file names in the test's directory, so a
// later call replaces the files of an earlier one.
constexpr int kWidth = 160, kHeight = 120;

// The rows follow one another without padding, which is the layout of a raw frame: 160x120 with 3
// channels gives 57600 bytes.
std::string Bytes(const Image& image) { return std::string(image.pixels.begin(), image.pixels.end()); }

// Works on its own copy and assumes 3 bytes a pixel. Applied twice it gives the first picture
// back.
Image SwapRedBlue(Image image) {
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) std::swap(image.pixels[i], image.pixels[i + 2]);
    return image;
}

// Both frames have the same size and circle, so one set of options serves for both, while their
// pixels differ enough to tell a fresh frame from a repeated one.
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
        // The layout command wants its kind before the input file, so "quad" goes in right after
        // the command word.
        if (command == "layout") args.insert(args.begin() + 1, "quad");
        args.insert(args.end(), options.begin(), options.end());
        RunResult run = RunHemiview(args);
        // EXPECT and not ASSERT, since googletest's fatal assertions can only be used in functions
        // returning void.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return Bytes(hvtool::ReadImageFile(Path("result.png")));
    }

    // Puts "stream" in front of the arguments, so callers begin with the view, panorama or layout
    // word. The input is left behind as frames.raw, which a test may feed to a further run.
    RunResult StreamFrames(const std::string& input, std::vector<std::string> args) {
        WriteFile(Path("frames.raw"), input);
        args.insert(args.begin(), "stream");
        return RunHemiview(args, Path("frames.raw"));
    }

    Image first_, second_;
};

// The circle of both fixture frames. Passing it takes detection out of a test, so a failure there
// is about rendering or input handling.
const std::vector<std::string> kCircle = {"--center", "80,60", "--radius", "55"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Stream, ViewFramesMatchTheViewCommandAndSteadyViewsRepeat) {
    const std::vector<std::string> view = Join({"--size", "80x60", "--pan", "30", "--tilt", "-40"}, kCircle);
    // The same frame twice, then another: the second output shows that a repeat gives the same
    // bytes, the third that new pixels are picked up although the view has not changed.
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
        // The first frame has the starting pan and the sweep is added once per frame after it: 10,
        // 35, 60. No --size is given on either side, so the two commands must also agree on the
        // default of 80x60, half the input.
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
    // The default size follows from lens, circle and mount, so it is asked of the library instead
    // of being written down as a number that would go stale.
    const hemiview::Size size = hemiview::DefaultPanoramaSize(
        lens, {80, 60, 55}, hemiview::Mount::kCeiling, hemiview::DefaultPanoramaRange(lens, hemiview::Mount::kCeiling));
    // Needed to cut the output: the two frames have no separator, and the second starts exactly
    // this many bytes in.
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
    // A view samples the channels of a pixel alike, so bgr24 bytes can be saved as if they were
    // RGB: the picture has wrong colours, but its rendered bytes are what the stream must write.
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
        // Equal bytes mean that detection led to the same view as 80,60 with radius 55; a circle
        // off by a pixel would move the samples.
        EXPECT_EQ(found.out, given.out) << format;
    }
    RunResult none = StreamFrames(std::string(kWidth * kHeight * 3, '\0'),
                                  {"view", "--input-size", "160x120", "--pix-fmt", "rgb24"});
    // An input that cannot be used ends with 1; the tests of bad options below expect 2.
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no fisheye circle found in the 1 frame of the input"), std::string::npos) << none.err;
    EXPECT_TRUE(none.out.empty());
}

TEST_F(Stream, EndsCleanlyOnAShortLastFrameAndFailsWithoutAWholeFrame) {
    // The circle is given so that the failures below come from the length of the input and not
    // from detection.
    const std::vector<std::string> args = Join({"view", "--input-size", "160x120", "--pix-fmt", "rgb24"}, kCircle);
    // No input at all is no video either.
    RunResult empty = StreamFrames("", args);
    EXPECT_EQ(empty.exitCode, 1) << empty.err;
    EXPECT_TRUE(empty.out.empty());
    EXPECT_NE(empty.err.find("the input ended after 0 bytes, before its first frame of 160x120 rgb24 (57600 bytes) "
                             "was complete: it is empty"),
              std::string::npos)
        << empty.err;

    std::string frame = Bytes(first_);
    // Two and a half frames. The two whole ones are written and the run still counts as a success;
    // the half, 28800 bytes, is only reported.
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
    // The sweep gives every frame another view, so the tool has rendering to do for each of the 40
    // frames.
    pid_t child = SpawnHemiview(
        Join({"stream", "view", "--input-size", "160x120", "--pix-fmt", "rgb24", "--sweep", "1"}, kCircle), in,
        pipeFds[1], err);
    // The test's own copy of the write end must go. While it was open, a tool that died early
    // would leave the read below waiting for an end of file that could not come.
    close(pipeFds[1]);
    close(in);
    close(err);
    // One frame, then the reader leaves: 40 frames of 14400 bytes do not fit
    // the pipe, so the tool is still writing.
    std::string got(80 * 60 * 3, '\0');
    size_t have = 0;
    while (have < got.size()) {
        // A pipe may hand over fewer bytes than asked for, so the frame is gathered in steps. Zero
        // means that the tool closed its output early, and fails the test.
        ssize_t n = read(pipeFds[0], &got[have], got.size() - have);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    // This was the last read end: from here on a write to the pipe raises SIGPIPE or fails with
    // EPIPE. The tool has 39 more frames, 561600 bytes, against a default pipe capacity of 65536
    // on Linux.
    close(pipeFds[0]);
    RunResult run = WaitFor(child);
    // The default action of SIGPIPE would end the process and show up here as a signal; a normal
    // exit with code 0 is asked for instead.
    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 0) << ReadFile(Path("stderr.txt"));
}

TEST_F(Stream, ReportsProgressOnlyToATerminal) {
    const std::vector<std::string> args =
        Join({"stream", "view", "--input-size", "160x120", "--pix-fmt", "rgb24"}, kCircle);
    std::string frames = Bytes(first_) + Bytes(first_) + Bytes(first_);
    // StreamFrames adds "stream" itself, so the first argument is left out here; SpawnHemiview
    // below takes the full list.
    RunResult quiet = StreamFrames(frames, std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(quiet.exitCode, 0);
    // Only what it writes, before the first frame.
    EXPECT_EQ(quiet.err, "hemiview stream: writing 80x60 rgb24\n");

    // A pseudo-terminal stands in for the user's screen. O_NOCTTY keeps it from becoming the
    // controlling terminal of the test process.
    int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    // The tool's end of the terminal, which can be opened only after grantpt and unlockpt have
    // prepared it.
    int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(side, 0);
    // The three frames that the quiet run above left in frames.raw.
    int in = open(Path("frames.raw").c_str(), O_RDONLY | O_CLOEXEC);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Standard error alone is the terminal while standard output goes to /dev/null, so progress
    // has to depend on where the messages go.
    RunResult run = WaitFor(SpawnHemiview(args, in, out, side));
    close(in);
    close(out);
    EXPECT_EQ(run.exitCode, 0);
    // Everything the tool wrote is in the terminal's buffer by now.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    std::string shown;
    char buffer[512];
    // This process still holds the tool's end open, so a blocking read would wait for ever once
    // the buffer is empty. In non-blocking mode it returns -1 instead, and the loop ends.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    close(side);
    close(terminal);
    EXPECT_NE(shown.find("3 frames"), std::string::npos) << shown;
    EXPECT_NE(shown.find("fps"), std::string::npos) << shown;
}

TEST_F(Stream, PrintsTheSizeItWritesAndPrintSizeAlone) {
    struct Case {
        std::vector<std::string> args;
        bool input;  // the circle is found in the first frame
        std::string size;
    };
    // The sizes cover given and default ones: half the input for a view, the input's own size for
    // a quad. The last case gives its size but no circle, so it is run with an input even for
    // --print-size.
    const std::vector<Case> cases = {
        {Join({"view", "--size", "64x48"}, kCircle), false, "64x48"},
        {Join({"view"}, kCircle), false, "80x60"},
        {Join({"panorama", "--size", "300x40"}, kCircle), false, "300x40"},
        {Join({"layout", "quad"}, kCircle), false, "160x120"},
        {{"view", "--size", "50x30"}, true, "50x30"},
    };
    WriteFile(Path("frames.raw"), Bytes(first_) + Bytes(first_));
    for (const Case& c : cases) {
        std::vector<std::string> args = Join({"stream"}, c.args);
        args = Join(args, {"--input-size", "160x120", "--pix-fmt", "rgb24"});
        SCOPED_TRACE(c.size);
        // Without an input when the options tell the circle.
        RunResult printed = RunHemiview(Join(args, {"--print-size"}), c.input ? Path("frames.raw") : "");
        EXPECT_EQ(printed.exitCode, 0) << printed.err;
        // Standard output carries the size and a newline and nothing else, so a script can use it
        // as it is.
        EXPECT_EQ(printed.out, c.size + "\n");
        RunResult run = RunHemiview(args, Path("frames.raw"));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("hemiview stream: writing " + c.size + " rgb24\n"), std::string::npos) << run.err;
    }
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
    // The size option is at fault, not the input, so the code is 2 although the refusal comes
    // after reading has begun.
    EXPECT_EQ(large.exitCode, 2);
    EXPECT_NE(large.err.find("320x240"), std::string::npos) << large.err;
}

TEST_F(Stream, AFadeInFromBlackKeepsLookingForTheCircle) {
    // Three black frames, then the scene: the circle is found in the fourth,
    // the first three come out black, the count of frames stays.
    const std::string black(kWidth * kHeight * 3, '\0');
    const std::vector<std::string> view = {"--size", "80x60", "--tilt", "-50"};
    RunResult run = StreamFrames(black + black + black + Bytes(first_) + Bytes(second_),
                                 Join({"view", "--input-size", "160x120", "--pix-fmt", "rgb24"}, view));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t frame = 80 * 60 * 3;
    // The black frames held back during the search are written too: three black and two scene
    // frames make five, so sound or other tracks stay in step.
    ASSERT_EQ(run.out.size(), 5 * frame);
    EXPECT_EQ(run.out.substr(0, 3 * frame), std::string(3 * frame, '\0'));
    // The circle is the one found in the fourth frame.
    RunResult detect = [&] {
        // The detect command, run on the same frame, supplies the circle that the stream should
        // have found.
        hvtool::WriteImageFile(Path("fourth.png"), first_);
        return RunHemiview({"detect", Path("fourth.png")});
    }();
    int x = 0, y = 0, r = 0;
    // sscanf returns the number of values it filled, so 3 means that centre and radius were all
    // read.
    ASSERT_EQ(std::sscanf(detect.out.c_str(), "center %d,%d radius %d", &x, &y, &r), 3);
    const std::vector<std::string> circle = {"--center", std::to_string(x) + "," + std::to_string(y), "--radius",
                                             std::to_string(r)};
    EXPECT_EQ(run.out.substr(3 * frame, frame), FileResult("view", first_, Join(view, circle)));
    EXPECT_EQ(run.out.substr(4 * frame, frame), FileResult("view", second_, Join(view, circle)));

    // It looks for 100 frames, then gives up without writing anything.
    std::string dark;
    // One more than the limit of 100, so the scene at the end comes too late to be found.
    for (int k = 0; k < 101; ++k) dark += black;
    run = StreamFrames(dark + Bytes(first_), {"view", "--input-size", "160x120", "--pix-fmt", "rgb24"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no fisheye circle found in the first 100 frames"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
}

TEST_F(Stream, AWrongInputSizeIsSuspectedAndTheSizesThatFitAreNamed) {
    // Three 160x120 frames (172800 bytes) read as frames of other sizes.
    const std::string frames = Bytes(first_) + Bytes(first_) + Bytes(first_);
    // No circle is given, so the tool has to search the frames as the tried size cuts them.
    auto run = [&](const std::string& size) {
        return StreamFrames(frames, {"view", "--input-size", size, "--pix-fmt", "rgb24"});
    };
    // Skewed rows show no circle: the size is suspected.
    RunResult skewed = run("150x128");
    // 150x128 holds 19200 pixels, as many as 160x120, so the three frames come out whole and the
    // byte count gives nothing away. Each row starts 10 pixels further off than the one before,
    // which breaks up the circle.
    EXPECT_EQ(skewed.exitCode, 1);
    EXPECT_TRUE(skewed.out.empty());
    EXPECT_NE(skewed.err.find("no fisheye circle found with --input-size 150x128: the frames may be of another size"),
              std::string::npos)
        << skewed.err;
    EXPECT_NE(skewed.err.find("its 172800 bytes would be whole frames of 160x120 (3 frames)"), std::string::npos)
        << skewed.err;
    // Larger than the whole input: the sizes of its bytes, 4:3, 16:9 and 1:1.
    RunResult large = run("640x480");
    EXPECT_EQ(large.exitCode, 1);
    // A 640x480 frame needs 921600 bytes, so not one is complete. The suggestions divide the input
    // evenly: 320x180, 240x240 and 640x90 take 172800 bytes each, 160x120 takes 57600.
    EXPECT_NE(large.err.find("check --input-size and --pix-fmt; its 172800 bytes would be whole frames of 320x180 "
                             "(1 frame), 240x240 (1 frame), 160x120 (3 frames) or 640x90 (1 frame)"),
              std::string::npos)
        << large.err;
    // Frames that do show a circle, and a short last frame: the sizes are named.
    RunResult cut = run("160x100");
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    // 172800 bytes are three frames of 48000 and 28800 left over. The default view is half of
    // 160x100, so 80x50.
    EXPECT_EQ(cut.out.size(), 3u * 80 * 50 * 3);
    EXPECT_NE(cut.err.find("the last frame is short (28800 of 48000 bytes): not written; its 172800 bytes would be "
                           "whole frames of 160x120 (3 frames)"),
              std::string::npos)
        << cut.err;
    // Black frames are a fade-in, not a wrong size; an odd byte count fits no size.
    const std::string black(kWidth * kHeight * 3, '\0');
    RunResult dark = StreamFrames(black + black, {"view", "--input-size", "160x120", "--pix-fmt", "rgb24"});
    EXPECT_EQ(dark.exitCode, 1);
    // The newline straight after the hint is part of the check: no list of other sizes may follow.
    EXPECT_NE(dark.err.find("no fisheye circle found in the 2 frames of the input (give --center and --radius)\n"),
              std::string::npos)
        << dark.err;
    RunResult odd = StreamFrames(frames.substr(0, 1001), {"view", "--input-size", "160x120", "--pix-fmt", "rgb24"});
    // Whole RGB frames need a multiple of 3 bytes, and 1001 is 3 x 333 + 2, so again nothing may
    // follow the hint.
    EXPECT_NE(odd.err.find("check --input-size and --pix-fmt\n"), std::string::npos) << odd.err;
    // 4:2:0 frames: 1.5 bytes a pixel.
    RunResult yuv = StreamFrames(frames.substr(0, 57600), {"view", "--input-size", "320x240", "--pix-fmt", "yuv420p"});
    // A 320x240 frame would need 115200 bytes. At 160x120 a frame takes 19200 x 1.5 = 28800, and
    // two of them make 57600.
    EXPECT_NE(yuv.err.find("its 57600 bytes would be whole frames of 160x120 (2 frames)"), std::string::npos) << yuv.err;
}

TEST_F(Stream, MemoryComesWithTheInputNotWithInputSize) {
    // 32767 x 32767 RGB frames would take 3 GB each. Peaks are measured
    // against the same run with small frames (the program itself, and any
    // sanitizer's own memory).
    const std::vector<std::string> circle = {"--center", "16383,16383", "--radius", "16000"};
    // The baseline run: same program, same options, same empty input, but frames of 3072 bytes.
    // Only the difference in peak memory is judged, which may be up to 50 MB.
    RunResult small = StreamFrames("", Join({"view", "--input-size", "32x32", "--pix-fmt", "rgb24"}, circle));
    ASSERT_NE(small.err.find("it is empty"), std::string::npos) << small.err;
    RunResult empty = StreamFrames("", Join({"view", "--input-size", "32767x32767", "--pix-fmt", "rgb24"}, circle));
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("before its first frame of 32767x32767 rgb24"), std::string::npos) << empty.err;
    EXPECT_LT(empty.maxRssKb - small.maxRssKb, 50 * 1024) << empty.maxRssKb << " kB against " << small.maxRssKb;
    // Here some input does arrive, 57600 bytes, and the circle is left to detection. Neither may
    // lead the tool to set aside a whole frame of the stated size.
    RunResult shortInput = StreamFrames(Bytes(first_), {"view", "--input-size", "32767x32767", "--pix-fmt", "rgb24"});
    EXPECT_EQ(shortInput.exitCode, 1);
    EXPECT_NE(shortInput.err.find("before its first frame of 32767x32767 rgb24"), std::string::npos)
        << shortInput.err;
    EXPECT_LT(shortInput.maxRssKb - small.maxRssKb, 50 * 1024) << shortInput.maxRssKb << " kB";
}

TEST_F(Stream, APathOfKeysIsInterpolatedFrameByFrame) {
    // The file also tries what the format allows: a comment line, a blank line, runs of spaces,
    // commas and a comment after the values.
    WriteFile(Path("tour.txt"),
              "# frame pan tilt fov\n"
              "1   0  -30  60\n"
              "\n"
              "3, 40, -50, 80   # a comma works too\n");
    std::string frames;
    for (int k = 0; k < 5; ++k) frames += Bytes(first_);
    RunResult run = StreamFrames(frames, Join({"view", "--input-size", "160x120", "--pix-fmt", "rgb24", "--size",
                                               "80x60", "--path", Path("tour.txt")},
                                              kCircle));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t frame = 80 * 60 * 3;
    ASSERT_EQ(run.out.size(), 5 * frame);
    // Frame 0 holds the first key, frame 2 lies half way, frame 4 holds the last.
    const char* const angles[5][3] = {{"0", "-30", "60"}, {"0", "-30", "60"}, {"20", "-40", "70"},
                                      {"40", "-50", "80"}, {"40", "-50", "80"}};
    for (int k = 0; k < 5; ++k) {
        // Frame 2 is half way between the keys at 1 and 3: pan (0 + 40) / 2 = 20, tilt (-30 - 50)
        // / 2 = -40, fov (60 + 80) / 2 = 70.
        std::vector<std::string> view = Join({"--size", "80x60", "--pan", angles[k][0], "--tilt", angles[k][1],
                                              "--fov", angles[k][2]},
                                             kCircle);
        EXPECT_EQ(run.out.substr(k * frame, frame), FileResult("view", first_, view)) << "frame " << k;
    }
    // A quad follows the path with its first pan.
    run = StreamFrames(Bytes(first_) + Bytes(first_) + Bytes(first_),
                       Join({"layout", "quad", "--input-size", "160x120", "--pix-fmt", "rgb24", "--path",
                             Path("tour.txt")},
                            kCircle));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.out.size(), 3 * kWidth * kHeight * 3u);
    // The last of three frames, at 2 x 57600 bytes. It is compared with the file command's quad at
    // the half-way angles, so the path must reach the layout just as the plain options do.
    EXPECT_EQ(run.out.substr(2 * kWidth * kHeight * 3),
              FileResult("layout", first_, Join({"--pan", "20", "--tilt", "-40", "--fov", "70"}, kCircle)));

    // In turn: a key short of its fov, frame numbers going backwards, a hexadecimal pan, a fov of
    // 180, and a file without any key. Each must be refused before output starts, with the option
    // and the file named.
    for (const char* bad : {"1 0 -30\n", "2 0 0 90\n1 0 0 90\n", "0 0x1 0 90\n", "0 0 0 180\n", "# nothing\n"}) {
        WriteFile(Path("bad.txt"), bad);
        RunResult refused = StreamFrames(Bytes(first_), Join({"view", "--input-size", "160x120", "--pix-fmt", "rgb24",
                                                              "--path", Path("bad.txt")},
                                                             kCircle));
        EXPECT_EQ(refused.exitCode, 2) << bad;
        EXPECT_NE(refused.err.find("--path " + Path("bad.txt")), std::string::npos) << refused.err;
        EXPECT_TRUE(refused.out.empty());
    }
}

// The RGB frame in another packed format (alpha 255, padding 0).
std::string Packed(const Image& rgb, hemiview::PixelFormat format) {
    const int bytes = hemiview::BytesPerPixel(format, 0);
    std::string out;
    for (size_t i = 0; i < rgb.pixels.size(); i += 3) {
        uint8_t r = rgb.pixels[i], g = rgb.pixels[i + 1], b = rgb.pixels[i + 2];
        // The usual BT.601 luma weights. They add up to 1, so white stays 255; pure red gives 76.
        uint8_t l = static_cast<uint8_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
        std::vector<uint8_t> p;
        switch (format) {
            case hemiview::PixelFormat::kGray8: p = {l}; break;
            case hemiview::PixelFormat::kRGB: p = {r, g, b}; break;
            case hemiview::PixelFormat::kBGR: p = {b, g, r}; break;
            case hemiview::PixelFormat::kRGBA: p = {r, g, b, 255}; break;
            case hemiview::PixelFormat::kBGRA: p = {b, g, r, 255}; break;
            case hemiview::PixelFormat::kARGB: p = {255, r, g, b}; break;
            case hemiview::PixelFormat::kABGR: p = {255, b, g, r}; break;
            case hemiview::PixelFormat::kRGBx: p = {r, g, b, 0}; break;
            case hemiview::PixelFormat::kBGRx: p = {b, g, r, 0}; break;
            case hemiview::PixelFormat::kxRGB: p = {0, r, g, b}; break;
            case hemiview::PixelFormat::kxBGR: p = {0, b, g, r}; break;
            // A format not listed leaves p empty, which the size check below reports.
            default: break;
        }
        EXPECT_EQ(static_cast<int>(p.size()), bytes);
        out.append(p.begin(), p.end());
    }
    return out;
}

// A 4:2:0 frame: the luma of the RGB frame, chroma from 2x2 blocks.
std::string Yuv(const Image& rgb, hemiview::PixelFormat format) {
    // Chroma planes have half the size, rounded up so that an odd last row or column still has a
    // sample. For 160x120 that is 80x60 twice, and 28800 bytes with the luma.
    const int w = rgb.width, h = rgb.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::string y(static_cast<size_t>(w) * h, '\0'), u(static_cast<size_t>(cw) * ch, '\0'), v = u;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const uint8_t* p = rgb.row(j) + 3 * i;
            // BT.601 in limited range: black gives 16 and white 16 + 0.859 x 255, rounded to 235.
            // In the chroma lines below the weights cancel out for gray, which gives 128.
            y[static_cast<size_t>(j) * w + i] = static_cast<char>(std::lround(16 + 0.257 * p[0] + 0.504 * p[1] + 0.098 * p[2]));
            // The four pixels of a block write to the same place and the last one stays, so the
            // chroma is that of the lower right pixel, not an average.
            u[static_cast<size_t>(j / 2) * cw + i / 2] = static_cast<char>(std::lround(128 - 0.148 * p[0] - 0.291 * p[1] + 0.439 * p[2]));
            v[static_cast<size_t>(j / 2) * cw + i / 2] = static_cast<char>(std::lround(128 + 0.439 * p[0] - 0.368 * p[1] - 0.071 * p[2]));
        }
    // I420 keeps U and V as separate planes, in that order. The other two formats interleave them
    // in a single plane: U first for NV12, V first for NV21.
    if (format == hemiview::PixelFormat::kI420) return y + u + v;
    std::string uv;
    for (size_t k = 0; k < u.size(); ++k) {
        uv += format == hemiview::PixelFormat::kNV12 ? u[k] : v[k];
        uv += format == hemiview::PixelFormat::kNV12 ? v[k] : u[k];
    }
    return y + uv;
}

TEST_F(Stream, EveryPixelFormatIsTheCameraLayersRenderOfIt) {
    struct Case {
        const char* name;
        hemiview::PixelFormat format;
    };
    const Case cases[] = {
        {"gray", hemiview::PixelFormat::kGray8}, {"rgb24", hemiview::PixelFormat::kRGB},
        {"bgr24", hemiview::PixelFormat::kBGR},  {"rgba", hemiview::PixelFormat::kRGBA},
        {"bgra", hemiview::PixelFormat::kBGRA},  {"argb", hemiview::PixelFormat::kARGB},
        {"abgr", hemiview::PixelFormat::kABGR},  {"rgb0", hemiview::PixelFormat::kRGBx},
        {"bgr0", hemiview::PixelFormat::kBGRx},  {"0rgb", hemiview::PixelFormat::kxRGB},
        {"0bgr", hemiview::PixelFormat::kxBGR},  {"yuv420p", hemiview::PixelFormat::kI420},
        {"nv12", hemiview::PixelFormat::kNV12},  {"nv21", hemiview::PixelFormat::kNV21},
    };
    const hemiview::Circle circle{80, 60, 55};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool yuv = hemiview::PlaneCount(c.format) > 1;
        std::string input = yuv ? Yuv(first_, c.format) : Packed(first_, c.format);
        ASSERT_EQ(input.size(), hemiview::PackedFrameBytes(c.format, kWidth, kHeight));
        // The same frame and view rendered by a Camera of the layer itself.
        hemiview::CameraConfig config;
        config.inputWidth = kWidth;
        config.inputHeight = kHeight;
        config.format = c.format;
        config.circle = circle;
        // Even, as suits 4:2:0 output, but not a multiple of 4: the chroma planes are 41x31, so
        // odd chroma sizes are exercised too.
        config.outputWidth = 82;
        config.outputHeight = 62;
        hemiview::ViewAngles view;
        view.pan = 20;
        view.tilt = -35;
        view.fov = 75;
        // These angles and this size must stay the same as in the command lines below, since
        // expected is the answer to both of them.
        config.tiles = hemiview::MakeLayout(hemiview::LayoutKind::kView, 82, 62, view, {});
        hemiview::Camera camera(config);
        // Sized before rendering because Render writes into this memory through the frame that
        // describes it.
        std::string expected(hemiview::PackedFrameBytes(c.format, 82, 62), '\0');
        camera.Render(hemiview::PackedFrame(c.format, kWidth, kHeight, reinterpret_cast<uint8_t*>(&input[0]),
                                            input.size()),
                      hemiview::PackedFrame(c.format, 82, 62, reinterpret_cast<uint8_t*>(&expected[0]), expected.size()));
        RunResult run = StreamFrames(input + input, Join({"view", "--input-size", "160x120", "--pix-fmt", c.name,
                                                          "--size", "82x62", "--pan", "20", "--tilt", "-35", "--fov", "75"},
                                                         kCircle));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.out == expected + expected);
        // The circle is found in every format, as in the frame's luma.
        RunResult found = StreamFrames(input, {"view", "--input-size", "160x120", "--pix-fmt", c.name, "--size",
                                               "82x62", "--pan", "20", "--tilt", "-35", "--fov", "75"});
        ASSERT_EQ(found.exitCode, 0) << found.err;
        // One frame without --center and --radius must give the same bytes as the given circle, so
        // detection has to arrive at the same view from YUV and gray input as well.
        EXPECT_TRUE(found.out == expected);
    }
}

TEST_F(Stream, DetectionReadsEveryFormatByItsLuma) {
    // RGB orders and padding give the very circle of the RGB frame; a YUV
    // frame and a gray one with the same luma give the same circle too.
    const Image frame = SampleFrame(320, 240, 150.5, 125, 100, 3);
    std::string rgb = Packed(frame, hemiview::PixelFormat::kRGB);
    // The bytes come by value because the frame takes a writable pointer; the copy lives until
    // detection has returned.
    auto detect = [&](hemiview::PixelFormat format, std::string bytes) {
        return hemiview::DetectCircle(
            hemiview::PackedFrame(format, 320, 240, reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size()));
    };
    const std::optional<hemiview::Circle> reference = detect(hemiview::PixelFormat::kRGB, rgb);
    ASSERT_TRUE(reference);
    // The reference itself is checked against the circle that was drawn, within a pixel. Without
    // that, the equalities below would hold even if all formats were wrong in the same way.
    EXPECT_NEAR(reference->centerX, 150.5, 1);
    EXPECT_NEAR(reference->centerY, 125, 1);
    EXPECT_NEAR(reference->radius, 100, 1);
    for (hemiview::PixelFormat format :
         {hemiview::PixelFormat::kBGR, hemiview::PixelFormat::kRGBA, hemiview::PixelFormat::kBGRA,
          hemiview::PixelFormat::kARGB, hemiview::PixelFormat::kABGR, hemiview::PixelFormat::kRGBx,
          hemiview::PixelFormat::kBGRx, hemiview::PixelFormat::kxRGB, hemiview::PixelFormat::kxBGR}) {
        SCOPED_TRACE(hemiview::Name(format));
        std::optional<hemiview::Circle> found = detect(format, Packed(frame, format));
        ASSERT_TRUE(found);
        // Exact equality, not nearness: these formats carry the same red, green and blue values
        // and differ in order and in the fourth byte, which must not count.
        EXPECT_EQ(found->centerX, reference->centerX);
        EXPECT_EQ(found->centerY, reference->centerY);
        EXPECT_EQ(found->radius, reference->radius);
    }
    const std::string yuv = Yuv(frame, hemiview::PixelFormat::kI420);
    // The first 320 x 240 bytes of an I420 frame are its luma plane, which taken alone is a gray
    // picture. It gets its own reference since limited-range luma differs from that of the RGB
    // frame.
    const std::optional<hemiview::Circle> gray = detect(hemiview::PixelFormat::kGray8, yuv.substr(0, 320 * 240));
    ASSERT_TRUE(gray);
    for (hemiview::PixelFormat format :
         {hemiview::PixelFormat::kI420, hemiview::PixelFormat::kNV12, hemiview::PixelFormat::kNV21}) {
        SCOPED_TRACE(hemiview::Name(format));
        std::optional<hemiview::Circle> found = detect(format, Yuv(frame, format));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->centerX, gray->centerX);
        EXPECT_EQ(found->radius, gray->radius);
    }
    // A frame whose planes cannot hold it is refused, not read beyond.
    std::string cut = rgb.substr(0, rgb.size() - 1);
    // The buffer is one byte short of 240 rows (230399 of 230400), so the frame is described with
    // 239 rows, which do fit, and its height is raised afterwards. That way it is DetectCircle
    // that has to notice.
    hemiview::Frame broken = hemiview::PackedFrame(hemiview::PixelFormat::kRGB, 320, 239,
                                                   reinterpret_cast<uint8_t*>(&cut[0]), cut.size());
    broken.height = 240;
    EXPECT_THROW(hemiview::DetectCircle(broken), hemiview::FrameError);
}

}  // namespace
}  // namespace hvtest
