// hemiview stream: raw frames in on stdin, dewarped raw frames out on stdout.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "args.h"
#include "commands.h"
#include "image.h"
#include "options.h"
#include "render.h"

namespace hvtool {

namespace {

struct PixelFormat {
    const char* name;
    int channels;
};

constexpr PixelFormat kPixelFormats[] = {{"gray", 1}, {"rgb24", 3}, {"bgr24", 3}, {"rgba", 4}};

// Fills buffer from fd; returns how many bytes came before the end of input.
size_t ReadFull(int fd, uint8_t* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(std::string("cannot read standard input: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

// False when the reader has gone away (EPIPE).
bool WriteFull(int fd, const uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) return false;
            throw ToolError(std::string("cannot write standard output: ") + std::strerror(errno));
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

// The frame as an image for finding the circle, with bgr24 turned into RGB so
// that the luma weights fall on the right channels.
Image FrameImage(const std::vector<uint8_t>& frame, Size size, int channels, bool bgr) {
    Image image(size.width, size.height, channels);
    image.pixels = frame;
    if (bgr) {
        for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) std::swap(image.pixels[i], image.pixels[i + 2]);
    }
    return image;
}

std::vector<std::string> StreamOptionNames() {
    std::vector<std::string> names = RenderOptionNames(Output::kView);
    names.insert(names.end(), {"--input-size", "--pix-fmt", "--sweep"});
    return names;
}

}  // namespace

int RunStream(const std::vector<std::string>& argv) {
    Arguments args(argv, StreamOptionNames());
    if (args.help()) {
        std::fputs(kStreamHelp, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 1 || (args.positional()[0] != "view" && args.positional()[0] != "panorama"))
        throw UsageError("needs 'view' or 'panorama'");
    Output output = args.positional()[0] == "view" ? Output::kView : Output::kPanorama;
    if (output == Output::kPanorama) {
        for (const char* name : {"--pan", "--tilt", "--zoom", "--fov", "--sweep"})
            if (args.Has(name)) throw UsageError(std::string(name) + " applies to views, not to a panorama");
    }
    if (!args.Has("--input-size")) throw UsageError("needs --input-size WxH");
    if (!args.Has("--pix-fmt")) throw UsageError("needs --pix-fmt gray|rgb24|bgr24|rgba");
    CheckOptionSyntax(args);
    Size inputSize = ParseSize("--input-size", args.Get("--input-size"));
    const PixelFormat* format = nullptr;
    for (const PixelFormat& f : kPixelFormats)
        if (args.Get("--pix-fmt") == f.name) format = &f;
    if (!format) throw UsageError("--pix-fmt: '" + args.Get("--pix-fmt") + "' is not gray, rgb24, bgr24 or rgba");
    double sweep = args.Number("--sweep", 0.0);
    if (isatty(STDOUT_FILENO) == 1) throw UsageError("standard output is a terminal: send it to a file or a pipe");

    // A closed output pipe shows as EPIPE from write instead of a signal.
    signal(SIGPIPE, SIG_IGN);
    const int channels = format->channels;
    const size_t frameBytes = static_cast<size_t>(inputSize.width) * inputSize.height * channels;
    std::vector<uint8_t> frame(frameBytes);
    size_t got = ReadFull(STDIN_FILENO, frame.data(), frameBytes);
    if (got == 0) return kExitOk;

    Progress progress;
    long frames = 0;
    auto shortFrame = [&](size_t bytes) {
        progress.Finish(frames);
        std::fprintf(stderr, "hemiview stream: the last frame is short (%zu of %zu bytes): not written\n", bytes,
                     frameBytes);
        return kExitOk;
    };
    if (got < frameBytes) return shortFrame(got);

    Circle circle = ResolveCircle(
        args, FrameImage(frame, inputSize, channels, std::strcmp(format->name, "bgr24") == 0), "the first frame");
    RenderSettings settings = ResolveSettings(args, output, inputSize.width, inputSize.height, circle);
    ViewDirection view;
    if (output == Output::kView) view = ResolveDirection(args, settings, inputSize.width, circle);
    const double firstPan = view.pan;

    Dewarper dewarper(inputSize.width, inputSize.height, channels, circle, settings, true);
    std::vector<uint8_t> result(dewarper.outputBytes(), 0);
    for (;;) {
        view.pan = firstPan + sweep * static_cast<double>(frames);
        dewarper.Render(frame.data(), view, result.data());
        if (!WriteFull(STDOUT_FILENO, result.data(), result.size())) break;
        ++frames;
        progress.Frame(frames);
        got = ReadFull(STDIN_FILENO, frame.data(), frameBytes);
        if (got == 0) break;
        if (got < frameBytes) return shortFrame(got);
    }
    progress.Finish(frames);
    return kExitOk;
}

}  // namespace hvtool
