// Video files through view, panorama and layout: clips made here with the
// ffmpeg program go in, files that play come out, with the input's frames,
// timestamps and audio; their frames are the library's render of the decoded
// input; bad inputs are one line each and leave an existing OUT alone.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hemiview_camera.h>

#include "image_io.h"
#include "tool_runner.h"

namespace hvtest {
namespace {

// ffmpeg makes the clips and ffprobe reads back their counts, times and hashes, so the tests need
// both programs.
bool HaveFfmpeg() { return access("/usr/bin/ffmpeg", X_OK) == 0 && access("/usr/bin/ffprobe", X_OK) == 0; }

// The frames of a file's video stream, decoded with libavcodec, as tightly
// packed I420 bytes.
struct Decoded {
    // The size of the last frame decoded; both stay 0 when no frame came out.
    int width = 0, height = 0;
    std::vector<std::string> frames;
};

// Sends the video stream's packets through libavcodec and packs the frames in the order the
// decoder returns them. A file that cannot be opened gives an empty result, which the callers
// catch by checking the frame count before they use any frame.
Decoded DecodeI420(const std::string& path) {
    Decoded result;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return result;
    avformat_find_stream_info(input, nullptr);
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet may yield no frame or several, because the decoder holds frames back for
    // reordering, so this takes frames until the decoder has none ready.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            // The plane sizes below hold for planar 4:2:0 alone; another format would be packed
            // wrongly.
            EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
            result.width = frame->width;
            result.height = frame->height;
            std::string bytes;
            for (int p = 0; p < 3; ++p) {
                // Plane 0 is luma at full size; the two chroma planes have half of each dimension,
                // rounded up, so a 96x72 frame has 48x36 chroma and a width of 5 would give 3.
                const int w = p ? (frame->width + 1) / 2 : frame->width, h = p ? (frame->height + 1) / 2 : frame->height;
                // Copied row by row because linesize may exceed the visible width; the padding
                // would otherwise end up in the bytes and spoil the comparison.
                for (int y = 0; y < h; ++y)
                    bytes.append(reinterpret_cast<const char*>(frame->data[p] + y * frame->linesize[p]),
                                 static_cast<size_t>(w));
            }
            result.frames.push_back(bytes);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        // Packets of other streams, such as audio, are skipped but still released by the unref
        // below.
        if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        drain();
    }
    // A null packet tells the decoder that the input has ended. Without it and the second drain,
    // the frames still held back would be missing from the end of the result.
    avcodec_send_packet(decoder, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return result;
}

class VideoFiles : public ToolTest {
protected:
    // The base class runs first because Path() needs its directory. A skip or a failed assertion
    // here keeps the test body from running, so the tests can rely on both ffmpeg and sample.png.
    void SetUp() override {
        ToolTest::SetUp();
        if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_EQ(RunHemiview({"sample", "-o", Path("sample.png"), "--size", "192x144"}).exitCode, 0);
    }

    // Runs a shell command in the test's directory, each process bounded.
    void Shell(const std::string& command) {
        // The command sits inside double quotes, so the outer shell reads it before bash does:
        // single quotes in it pass through, but a dollar sign meant for bash must be escaped.
        // Names in the command are relative to the test's directory. pipefail makes a failure
        // anywhere in a pipeline count.
        const std::string full = "cd '" + dir_ + "' && timeout 120 bash -o pipefail -c \"" + command + "\"";
        ASSERT_EQ(std::system(full.c_str()), 0) << command;
    }
    // What it prints, without empty lines and commas (ffprobe's empty fields).
    std::string ShellOut(const std::string& command) {
        // The redirection binds to the last command in the string, and out.txt is overwritten by
        // every call.
        Shell(command + " > out.txt");
        std::string text;
        // A newline is dropped at the start of the text or after another newline. For example,
        // "25,", newline, newline becomes "25" and one newline, the form the tests compare with.
        for (char c : ReadFile(Path("out.txt")))
            if (c != ',' && !(c == '\n' && (text.empty() || text.back() == '\n'))) text += c;
        return text;
    }
    // A clip of the sample turning (so that frames differ), with AAC audio
    // where audio is set.
    void MakeClip(const std::string& name, const std::string& codec, bool audio, int frames = 25) {
        // The still picture is looped and cut by duration at 25 frames a second: 12 frames are
        // asked for as 0.48 s. The rotation grows by 0.02 radians a frame, and yuv420p is the
        // format DecodeI420 expects.
        std::string command = "ffmpeg -nostdin -loglevel error -y -loop 1 -i sample.png ";
        if (audio)
            command += "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(frames / 25.0) +
                       " -c:a aac ";
        command += "-t " + std::to_string(frames / 25.0) + " -r 25 -vf 'rotate=0.02*n' -pix_fmt yuv420p -c:v " +
                   codec + " " + name;
        Shell(command);
    }
    // One MD5 for each packet of compressed audio. Equal lists mean the packets were carried over
    // as they were, since encoding again would change their bytes.
    std::string AudioHashes(const std::string& file) {
        return ShellOut("ffprobe -v error -select_streams a:0 -show_data_hash MD5 -show_entries packet=data_hash "
                        "-of csv=p=0 " + file);
    }
    // count_frames makes ffprobe decode the stream and count, instead of relying on what the
    // container's header says.
    std::string FrameCount(const std::string& file) {
        return ShellOut("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                        "-of csv=p=0 " + file);
    }
    // Times are printed in seconds, so files whose containers use different time bases can be
    // compared as text.
    std::string FrameTimes(const std::string& file) {
        return ShellOut("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                        "-of csv=p=0 " + file);
    }
};

// The centre of the 192x144 sample, with 6 pixels to spare above and below (72 - 66). The render
// test sets the same three numbers by hand, so change them together.
const std::vector<std::string> kCircle = {"--center", "96,72", "--radius", "66"};

// The first list is taken by value and extended, so the caller's list stays as it was and calls
// can be nested.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(VideoFiles, AClipGoesInAndAPlayableFileWithItsFramesAndAudioComesOut) {
    struct Case {
        std::string in, out;
        std::vector<std::string> command;
    };
    MakeClip("clip.mp4", "libx264", true);
    MakeClip("clip.mkv", "libx264", true);
    // The pairs stay within mp4, stay within mkv, and cross from mp4 to mov and from mkv to mp4;
    // the last also names its encoder and bitrate.
    const std::vector<Case> cases = {
        {"clip.mp4", "quad.mp4", {"layout", "quad"}},
        {"clip.mkv", "view.mkv", {"view", "--size", "96x64"}},
        {"clip.mp4", "panorama.mov", {"panorama"}},
        {"clip.mkv", "view.mp4", {"view", "--codec", "mpeg4", "--bitrate", "800k"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        RunResult run = RunHemiview(Join(c.command, Join({Path(c.in), "-o", Path(c.out)}, kCircle)));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("25 frames in"), std::string::npos) << run.err;
        EXPECT_EQ(FrameCount(c.out), "25\n");
        EXPECT_EQ(FrameTimes(c.out), FrameTimes(c.in));
        const std::string audio = AudioHashes(c.in);
        // Guards the comparison below: two empty lists would be equal too. A hash has 32 digits,
        // so more than 100 characters takes several packets.
        EXPECT_GT(audio.size(), 100u);
        EXPECT_EQ(AudioHashes(c.out), audio);
    }
}

// The output is encoded with ffv1, which is lossless, so its decoded frames can be compared byte
// for byte with frames rendered here through the library. A lossy encoder would make that
// impossible.
TEST_F(VideoFiles, FramesAreTheLibrarysRenderOfTheDecodedFrames) {
    MakeClip("clip.mkv", "libx264", false, 12);
    const Decoded input = DecodeI420(Path("clip.mkv"));
    ASSERT_EQ(input.frames.size(), 12u);
    struct Case {
        hemiview::LayoutKind layout;
        std::vector<std::string> command;
        std::vector<std::string> options;
        // The pan added per frame. It repeats the --sweep value in options, because the loop that
        // reads the options below does not handle that name.
        double sweep;
    };
    using hemiview::LayoutKind;
    const std::vector<Case> cases = {
        {LayoutKind::kView, {"view"}, {"--size", "96x72", "--tilt", "-30"}, 0},
        {LayoutKind::kView, {"view"}, {"--size", "80x60", "--sweep", "15"}, 15},
        {LayoutKind::kPanorama, {"panorama"}, {"--size", "240x40", "--orientation", "0,5,0"}, 0},
        {LayoutKind::kQuad, {"layout", "quad"}, {"--size", "128x96", "--sweep", "-10", "--pan", "20"}, -10},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : Join(c.command, c.options)) shown += " " + a;
        SCOPED_TRACE(shown);
        // With -q a good run prints nothing, so the empty error text checked below also rules out
        // warnings.
        RunResult run = RunHemiview(
            Join(Join(c.command, {Path("clip.mkv"), "-o", Path("out.mkv"), "--codec", "ffv1", "-q"}),
                 Join(c.options, kCircle)));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Decoded output = DecodeI420(Path("out.mkv"));
        ASSERT_EQ(output.frames.size(), input.frames.size());
        hemiview::CameraDescription d;
        d.layout = c.layout;
        // Options come as name and value pairs, hence the step of two. An option that changes the
        // picture needs a line here, or the expected frames will differ.
        for (size_t i = 0; i + 1 < c.options.size(); i += 2) {
            const std::string& name = c.options[i];
            const std::string& value = c.options[i + 1];
            // stoi stops at the first character that is not a digit, so "96x72" gives 96, and the
            // text after the x gives 72.
            if (name == "--size") d.size = hemiview::Size{std::stoi(value), std::stoi(value.substr(value.find('x') + 1))};
            if (name == "--tilt") d.view.tilt = std::stod(value);
            if (name == "--pan") d.view.pan = std::stod(value);
            // Fixed to match the one case that passes "0,5,0"; another orientation would need its
            // value read here.
            if (name == "--orientation") d.orientation.pitch = 5;
        }
        d.centerX = 96;
        d.centerY = 72;
        d.radius = 66;
        const hemiview::Circle circle = hemiview::ResolveCircle(d, std::nullopt, input.width, input.height);
        for (size_t n = 0; n < input.frames.size(); ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            hemiview::CameraDescription steered = d;
            // Counted from the starting pan, not added up frame by frame. In the quad case frame 0
            // has pan 20 and frame 3 has 20 - 10 * 3 = -10.
            steered.view.pan = d.view.pan + c.sweep * static_cast<double>(n);
            hemiview::Camera camera(
                hemiview::ResolveConfig(steered, circle, input.width, input.height, hemiview::PixelFormat::kI420));
            // A copy, because the frame wrapper is given a pointer to writable bytes and the
            // decoded input is const.
            std::string in = input.frames[n];
            const hemiview::CameraConfig& config = camera.config();
            // Sized from the resolved configuration. For 96x72 that is 6912 luma bytes and two
            // chroma planes of 1728, 10368 in all.
            std::string expected(hemiview::PackedFrameBytes(hemiview::PixelFormat::kI420, config.outputWidth,
                                                            config.outputHeight), '\0');
            camera.Render(hemiview::PackedFrame(hemiview::PixelFormat::kI420, input.width, input.height,
                                                reinterpret_cast<uint8_t*>(&in[0]), in.size()),
                          hemiview::PackedFrame(hemiview::PixelFormat::kI420, config.outputWidth, config.outputHeight,
                                                reinterpret_cast<uint8_t*>(&expected[0]), expected.size()));
            // Checked before the bytes, since two different shapes can have the same byte count.
            ASSERT_EQ(output.width, config.outputWidth);
            ASSERT_EQ(output.height, config.outputHeight);
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole frames of
            // binary data.
            EXPECT_TRUE(output.frames[n] == expected);
        }
    }
}

TEST_F(VideoFiles, AVideoInAndAnImageOutWritesOneFrame) {
    MakeClip("clip.mp4", "libx264", false, 12);
    const std::vector<std::string> view = Join({"view", Path("clip.mp4"), "--size", "64x48"}, kCircle);
    ASSERT_EQ(RunHemiview(Join(view, {"-o", Path("first.png")})).exitCode, 0);
    ASSERT_EQ(RunHemiview(Join(view, {"-o", Path("zero.png"), "--frame", "0"})).exitCode, 0);
    ASSERT_EQ(RunHemiview(Join(view, {"-o", Path("seven.png"), "--frame", "7"})).exitCode, 0);
    // At 25 frames a second, 0.28 s is the time of frame 7, counting from 0, so this must match
    // the --frame 7 picture.
    ASSERT_EQ(RunHemiview(Join(view, {"-o", Path("at.png"), "--at", "0.28"})).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("first.png")), ReadFile(Path("zero.png")));
    EXPECT_EQ(ReadFile(Path("seven.png")), ReadFile(Path("at.png")));
    // Shows that the clip's frames differ; without that, the two equalities above would prove
    // nothing about which frame was picked.
    EXPECT_NE(ReadFile(Path("seven.png")), ReadFile(Path("zero.png")));
    EXPECT_EQ(hvtool::ReadImageFile(Path("seven.png")).width, 64);
    // Frames count from 0, so 12 is the first number past the end of a 12-frame clip.
    RunResult beyond = RunHemiview(Join(view, {"-o", Path("none.png"), "--frame", "12"}));
    EXPECT_EQ(beyond.exitCode, 1);
    EXPECT_NE(beyond.err.find("has no frame 12 (it has 12 frames"), std::string::npos) << beyond.err;
    EXPECT_FALSE(Exists(Path("none.png")));
}

TEST_F(VideoFiles, BadInputsAreOneLineEachAndLeaveAnExistingOutputAlone) {
    MakeClip("clip.mp4", "libx264", true, 12);
    Shell("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440 -t 1 -c:a aac audio.m4a");
    WriteFile(Path("notes.mp4"), "these are notes, not a video\n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Exit code 1 stands for an input file that cannot be used, 2 for options that are wrong or do
    // not fit the input or output.
    const std::vector<Case> cases = {
        {{"view", "notes.mp4"}, 1, "notes.mp4: not a PNG or JPEG file, nor a video that FFmpeg reads"},
        {{"view", "audio.m4a"}, 1, "audio.m4a holds no video stream"},
        {{"view", "clip.mp4", "--codec", "nosuch"}, 2, "--codec: 'nosuch' is not a video encoder of this FFmpeg"},
        {{"view", "clip.mp4", "--size", "101x100"}, 2,
         "--size 101x100: libx264 encodes yuv420p, whose width and height must be even"},
        {{"view", "clip.mp4", "--codec", "ffv1"}, 2, "--codec ffv1 cannot go into mp4"},
        {{"view", "clip.mp4", "--preset", "bogus"}, 2, "--preset: 'bogus' is not one of libx264's"},
        {{"view", "clip.mp4", "--frame", "3"}, 2, "--frame picks the frame of an image output"},
        {{"panorama", "clip.mp4", "--sweep", "3"}, 2, "--sweep and --path steer views and quads"},
        {{"view", "sample.png", "--sweep", "3"}, 2, "is an image: its result is an image"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        // Written afresh for every case, so damage done by one case cannot carry over to the next.
        WriteFile(Path("old.mp4"), "the user's file");
        std::vector<std::string> args = c.args;
        // The input name must be the second argument in every case; here it becomes a path in the
        // test's directory.
        args[1] = Path(args[1]);
        RunResult run = RunHemiview(Join(args, {"-o", Path("old.mp4")}));
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find("hemiview " + c.args[0] + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // One line (and, for a command line, the pointer to --help).
        const size_t lines = static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n'));
        EXPECT_EQ(lines, c.exitCode == 2 ? 2u : 1u) << run.err;
        EXPECT_EQ(ReadFile(Path("old.mp4")), "the user's file");
    }
    // Nothing half-written beside it.
    for (const std::string& name : Listing()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST_F(VideoFiles, ACutFileKeepsWhatDecodesWithAWarningNamingTheFrame) {
    MakeClip("clip.mkv", "libx264", true, 50);
    const std::string whole = ReadFile(Path("clip.mkv"));
    // Keeps the first 60 percent of the bytes. Matroska can be read from the front, so the cut
    // file still opens, whereas an mp4 as ffmpeg writes it by default has its index at the end.
    WriteFile(Path("cut.mkv"), whole.substr(0, whole.size() * 6 / 10));
    RunResult run = RunHemiview(Join({"view", Path("cut.mkv"), "-o", Path("cut.mp4")}, kCircle));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t at = run.err.find("warning: " + Path("cut.mkv") + " is cut short at frame ");
    ASSERT_NE(at, std::string::npos) << run.err;
    // Reads the number after "frame ", whose six characters are skipped; atol stops at the first
    // character that is not a digit. The search starts at the warning, so earlier text cannot
    // match.
    const long next = std::atol(run.err.c_str() + run.err.find("frame ", at) + 6);
    // The warning counts frames from 1 and names the first one lost: at frame 31, 30 are kept.
    // These bounds require at least one frame kept and a cut before the clip's last frame.
    EXPECT_GT(next, 1);
    EXPECT_LT(next, 50);
    EXPECT_NE(run.err.find("the " + std::to_string(next - 1) + " frames before it are kept"), std::string::npos);
    EXPECT_EQ(FrameCount("cut.mp4"), std::to_string(next - 1) + "\n");
}

TEST_F(VideoFiles, AnErrorInTheMiddleStopsEveryStageAndLeavesAnExistingOutputAlone) {
    // Decoding fails at a frame of another size (a second clip's frames
    // after the first's), writing at a file size limit (about 80 KB a frame
    // against 512 KB), each while the other stages have frames in hand.
    const std::string clip = "ffmpeg -nostdin -loglevel error -y -loop 1 -i sample.png -t 0.4 -r 25 -pix_fmt yuv420p "
                             "-c:v libx264 -vf 'rotate=0.02*n";
    // The shared command ends inside an open single quote, so each use may add filters and must
    // close it. The second clip is scaled to 160x120 against the first one's 192x144.
    Shell(clip + "' first.h264");
    Shell(clip + ",scale=160:120' second.h264");
    // Raw H.264 has no container around it, so two streams joined end to end read as one whose
    // frame size changes midway.
    Shell("cat first.h264 second.h264 > sizes.h264");
    MakeClip("clip.mp4", "libx264", true);
    std::string circle;
    for (const std::string& a : kCircle) circle += " " + a;
    // Started through the shell, not RunHemiview, because one case needs a trap and a file size
    // limit set in the process that launches it.
    const std::string hemiview = std::string(HEMIVIEW_CLI_PATH) + " view ";
    struct Case {
        std::string command;
        std::string message;
    };
    // Ignoring XFSZ, which the child inherits, turns the signal at the limit into a failed write
    // that the program can report. At about 80 KB a frame the limit is reached after some six of
    // the 25 frames. Both settings end with the bash process that made them.
    const std::vector<Case> cases = {
        {hemiview + "sizes.h264 -o old.mp4" + circle, "changes the video's size or format"},
        {"trap '' XFSZ; ulimit -f 512; " + hemiview +
             "clip.mp4 -o old.mp4 --size 640x480 --codec libx264 --crf 0 --preset ultrafast" + circle,
         "cannot write old.mp4: file too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        WriteFile(Path("old.mp4"), "the user's file");
        // The escaped dollar sign gets past the outer shell, so bash expands it after the program
        // has ended. The final echo succeeds, which lets Shell's own check pass although the
        // program is expected to fail.
        Shell(c.command + " 2> err.txt; echo \\$? > code.txt");
        EXPECT_EQ(ReadFile(Path("code.txt")), "1\n");
        const std::string err = ReadFile(Path("err.txt"));
        EXPECT_EQ(err.rfind("hemiview view: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(ReadFile(Path("old.mp4")), "the user's file");
        for (const std::string& name : Listing()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

TEST_F(VideoFiles, ProgressShowsOnATerminalAsASummaryElsewhereAndNotWhenQuiet) {
    MakeClip("clip.mp4", "libx264", false, 25);
    const std::vector<std::string> args = Join({"view", Path("clip.mp4"), "-o", Path("out.mp4")}, kCircle);
    RunResult plain = RunHemiview(args);
    ASSERT_EQ(plain.exitCode, 0);
    // With standard error collected rather than shown on a terminal, there must be no line
    // rewritten in place.
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    EXPECT_EQ(plain.err.rfind("hemiview view: 25 frames in ", 0), 0u) << plain.err;
    RunResult quiet = RunHemiview(Join(args, {"-q"}));
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");

    // Under a pseudo-terminal: one line updated in place, then the summary.
    int master = -1;
    // The child gets the pseudo-terminal as its standard streams, and the parent reads what is
    // shown there through master.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The alarm stays set across execv, so a hanging program is ended and the read loop below
        // can finish.
        alarm(kChildSeconds);
        std::vector<char*> argv;
        std::string program = HEMIVIEW_CLI_PATH;
        argv.push_back(&program[0]);
        // argv holds pointers into these strings, so they must stay alive and unchanged until
        // execv.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves without running the test program's exit
        // handlers in the forked copy, and 127 fails the status check below.
        _exit(127);
    }
    std::string shown;
    char buffer[512];
    // Read to the end before waiting, or a child with much to print could block on a full terminal
    // buffer. Linux reports an error rather than end of file once the child's side is closed, so
    // either one ends the loop.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    // The terminal may add a carriage return before a newline, but one directly before the
    // program's name comes from rewriting the line.
    EXPECT_NE(shown.find("\rhemiview view: "), std::string::npos) << shown;
    for (const char* part : {" frames, ", " fps, ", " elapsed, ", " left", "25 frames in "})
        EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
}

// Nothing may reach standard output although -o names it, while the frame count in the summary
// shows that the clip was still processed to its end.
TEST_F(VideoFiles, TheNullOutputDecodesAndDewarpsOnly) {
    MakeClip("clip.mp4", "libx264", false, 10);
    RunResult run = RunHemiview(Join({"view", Path("clip.mp4"), "-o", "-", "--format", "null"}, kCircle));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("10 frames in"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace hvtest
