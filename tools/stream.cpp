// hemiview stream: raw frames in on stdin, dewarped raw frames out on stdout.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "args.h"
#include "atomic_file.h"
#include "camera_options.h"
#include "commands.h"
#include "help.h"
#include "image.h"
#include "render.h"
#include "steering.h"

namespace hvtool {

namespace {

using hemiview::LayoutKind;
using hemiview::PixelFormat;

// Frames whose circle is looked for before the run gives up: a fade-in from
// black shows no circle in its first frames.
constexpr long kDetectionFrames = 100;

// Reads whole frames from a descriptor. The buffer grows as bytes arrive, so
// a large --input-size costs memory only for input that really comes.
class FrameReader {
public:
    FrameReader(int fd, size_t frameBytes) : fd_(fd), frameBytes_(frameBytes) {}

    // The bytes of the next frame that came before the end of input: 0 at
    // the end, less than frameBytes for a short last frame.
    size_t Next() {
        size_t got = 0;
        while (got < frameBytes_) {
            if (got == buffer_.size())
                buffer_.resize(std::min(frameBytes_, std::max<size_t>(buffer_.size() * 2, size_t{1} << 16)));
            ssize_t n = read(fd_, buffer_.data() + got, buffer_.size() - got);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                throw ToolError("cannot read standard input: " + ErrnoText(errno));
            }
            got += static_cast<size_t>(n);
        }
        return got;
    }

    uint8_t* data() { return buffer_.data(); }

private:
    int fd_;
    size_t frameBytes_;
    std::vector<uint8_t> buffer_;
};

// False when the reader has gone away (EPIPE).
bool WriteFull(int fd, const uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) return false;
            throw ToolError("cannot write standard output: " + ErrnoText(errno));
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Frames and frames per second on stderr, a few times a second, when stderr is
// a terminal; nothing otherwise.
class Progress {
public:
    Progress() : terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), shown_(start_) {}

    void Frame(long frames) {
        if (!terminal_) return;
        Clock::time_point now = Clock::now();
        if (now - shown_ < std::chrono::milliseconds(250)) return;
        shown_ = now;
        Show(frames, now);
    }

    void Finish(long frames) {
        if (!terminal_) return;
        Show(frames, Clock::now());
        std::fputc('\n', stderr);
    }

private:
    using Clock = std::chrono::steady_clock;

    void Show(long frames, Clock::time_point now) {
        double seconds = std::chrono::duration<double>(now - start_).count();
        std::fprintf(stderr, "\rhemiview stream: %ld frames, %.1f fps ", frames,
                     seconds > 0 ? frames / seconds : 0.0);
        std::fflush(stderr);
    }

    bool terminal_;
    Clock::time_point start_;
    Clock::time_point shown_;
};

}  // namespace

int RunStream(const std::vector<std::string>& argv) {
    for (const std::string& arg : argv) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(StreamCommand().Help().c_str(), stdout);
            return kExitOk;
        }
    }
    // The layout comes first: view, panorama, or layout quad|double-panorama.
    LayoutKind kind;
    size_t skip = 1;
    std::string what = argv.empty() ? "" : argv[0];
    if (what == "view") {
        kind = LayoutKind::kView;
    } else if (what == "panorama") {
        kind = LayoutKind::kPanorama;
    } else if (what == "layout" && argv.size() > 1 && (argv[1] == "quad" || argv[1] == "double-panorama")) {
        kind = argv[1] == "quad" ? LayoutKind::kQuad : LayoutKind::kDoublePanorama;
        skip = 2;
    } else {
        throw UsageError("needs 'view', 'panorama' or 'layout quad|double-panorama'");
    }
    RefuseRetiredOptions(argv, kind);
    const bool steered = kind == LayoutKind::kView || kind == LayoutKind::kQuad;
    std::vector<std::string> names = StreamCommand().Options(kind);
    if (!steered)
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n == "--sweep" || n == "--path"; }),
                    names.end());
    Arguments args(std::vector<std::string>(argv.begin() + static_cast<std::ptrdiff_t>(skip), argv.end()), names,
                   StreamCommand().Flags());
    if (!args.positional().empty()) throw UsageError("unexpected argument '" + args.positional()[0] + "'");
    if (!args.Has("--input-size")) throw UsageError("needs --input-size WxH");
    if (!args.Has("--pix-fmt")) throw UsageError("needs --pix-fmt (" + RawFormatNames() + ")");
    Size inputSize = ParseSize("--input-size", args.Get("--input-size"));
    const PixelFormat format = RawFormat(args.Get("--pix-fmt"));
    hemiview::CameraDescription description = ParseDescription(args, kind);
    if (args.Has("--color-range")) {
        try {
            description.range = hemiview::ParseColorRange(args.Get("--color-range"));
        } catch (const std::invalid_argument& error) {
            throw UsageError(std::string("--color-range: ") + error.what());
        }
    }
    const Steering steering = ParseSteering(args, description);
    const bool printSize = args.Flag("--print-size");
    const std::string pixFmt = args.Get("--pix-fmt");
    auto sizeText = [](const hemiview::CameraConfig& c) {
        return std::to_string(c.outputWidth) + "x" + std::to_string(c.outputHeight);
    };
    if (printSize && hemiview::CircleGiven(description)) {
        // The size follows from the options alone.
        hemiview::Circle given;
        try {
            given = hemiview::ResolveCircle(description, std::nullopt, inputSize.width, inputSize.height);
        } catch (const std::invalid_argument& error) {
            throw UsageError(error.what());
        }
        std::printf("%s\n", sizeText(Configure(description, given, inputSize.width, inputSize.height, format)).c_str());
        return kExitOk;
    }
    if (!printSize && isatty(STDOUT_FILENO) == 1)
        throw UsageError("standard output is a terminal: send it to a file or a pipe");

    // A closed output pipe shows as EPIPE from write instead of a signal.
    signal(SIGPIPE, SIG_IGN);
    const size_t frameBytes = hemiview::PackedFrameBytes(format, inputSize.width, inputSize.height);
    const std::string frameText = std::to_string(inputSize.width) + "x" + std::to_string(inputSize.height) + " " +
                                  args.Get("--pix-fmt") + " (" + std::to_string(frameBytes) + " bytes)";
    FrameReader reader(STDIN_FILENO, frameBytes);
    auto frameOf = [&](uint8_t* data) {
        return hemiview::PackedFrame(format, inputSize.width, inputSize.height, data, frameBytes);
    };

    // The circle: given, or found in the first frames that show one.
    long frames = 0;  // frames read
    // An empty input is no video either: like a cut one, it ends before its
    // first whole frame.
    size_t got = reader.Next();
    if (got < frameBytes)
        throw ToolError("the input ended after " + std::to_string(got) + " bytes, before its first frame of " +
                        frameText + " was complete: " +
                        (got == 0 ? "it is empty" : "check --input-size and --pix-fmt"));
    ++frames;
    hemiview::Circle circle;
    if (hemiview::CircleGiven(description)) {
        circle = ResolveCircle(description, frameOf(reader.data()), "the first frame");
    } else {
        for (;;) {
            std::optional<hemiview::Circle> found = hemiview::DetectRoundedCircle(frameOf(reader.data()));
            if (found) {
                circle = hemiview::ResolveCircle(description, found, inputSize.width, inputSize.height);
                break;
            }
            if (frames >= kDetectionFrames)
                throw ToolError("no fisheye circle found in the first " + std::to_string(kDetectionFrames) +
                                " frames (give --center and --radius)");
            got = reader.Next();
            if (got < frameBytes)
                throw ToolError("no fisheye circle found in the " + std::to_string(frames) +
                                (frames == 1 ? " frame" : " frames") + " of the input (give --center and --radius)");
            ++frames;
        }
    }

    // The description of a frame: its angles from the path or the sweep.
    const bool moving = steering.Moving();
    auto describe = [&](long frame) { return steering.At(frame); };
    const hemiview::CameraConfig config = Configure(moving ? describe(frames - 1) : description, circle,
                                                        inputSize.width, inputSize.height, format);
    if (printSize) {
        std::printf("%s\n", sizeText(config).c_str());
        return kExitOk;
    }
    std::unique_ptr<hemiview::Camera> camera = MakeCamera(config);
    WarnAboutBlackTiles(*camera, "stream");
    std::fprintf(stderr, "hemiview stream: writing %s %s\n", sizeText(config).c_str(), pixFmt.c_str());
    const size_t outputBytes = hemiview::PackedFrameBytes(format, config.outputWidth, config.outputHeight);
    std::vector<uint8_t> result(outputBytes);
    const hemiview::Frame output =
        hemiview::PackedFrame(format, config.outputWidth, config.outputHeight, result.data(), result.size());

    Progress progress;
    long written = 0;
    // Frames before the circle showed (a fade-in) come out black, so the
    // output keeps the input's frame count and timing.
    hemiview::FillBlack(output, config.range);
    for (; written < frames - 1; ++written) {
        if (!WriteFull(STDOUT_FILENO, result.data(), result.size())) return kExitOk;
    }
    for (;;) {
        if (moving) Steer(camera.get(), describe(frames - 1));
        camera->Render(frameOf(reader.data()), output);
        if (!WriteFull(STDOUT_FILENO, result.data(), result.size())) break;
        ++written;
        progress.Frame(written);
        got = reader.Next();
        if (got == 0) break;
        if (got < frameBytes) {
            progress.Finish(written);
            std::fprintf(stderr, "hemiview stream: the last frame is short (%zu of %zu bytes): not written\n", got,
                         frameBytes);
            return kExitOk;
        }
        ++frames;
    }
    progress.Finish(written);
    return kExitOk;
}

}  // namespace hvtool
