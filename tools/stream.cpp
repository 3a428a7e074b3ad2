// hemiview stream: raw frames in on stdin, dewarped raw frames out on stdout.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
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

// Frames and frames per second on stderr, a few times a second, when stderr is
// a terminal; nothing otherwise.
class Progress {
public:
    // shown_ is set from start_, so start_ must stay declared before it: members are initialised
    // in the order of their declaration.
    Progress() : terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), shown_(start_) {}

    void Frame(long frames) {
        if (!terminal_) return;
        Clock::time_point now = Clock::now();
        // Keeps the terminal output to about four lines a second however fast the frames go.
        if (now - shown_ < std::chrono::milliseconds(250)) return;
        shown_ = now;
        Show(frames, now);
    }

    // Shows the final count without regard to the interval, then ends the line that Show keeps
    // rewriting, so that later messages start on a line of their own.
    void Finish(long frames) {
        if (!terminal_) return;
        Show(frames, Clock::now());
        std::fputc('\n', stderr);
    }

private:
    using Clock = std::chrono::steady_clock;

    void Show(long frames, Clock::time_point now) {
        double seconds = std::chrono::duration<double>(now - start_).count();
        // The carriage return rewrites the same line. The space at the end covers the character
        // left over when the text gets one shorter, as from 100.0 to 99.9 fps.
        std::fprintf(stderr, "\rhemiview stream: %ld frames, %.1f fps ", frames,
                     seconds > 0 ? frames / seconds : 0.0);
        std::fflush(stderr);
    }

    bool terminal_;
    Clock::time_point start_;
    Clock::time_point shown_;
};

// A page-aligned buffer that grows as bytes arrive, so a large
// --input-size costs memory only for input that really comes.
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    ~AlignedBuffer() { std::free(data_); }

    uint8_t* data() const { return data_; }
    size_t capacity() const { return capacity_; }

    // At least size bytes, the first keep of them as they were.
    void Grow(size_t size, size_t keep) {
        if (size <= capacity_) return;
        static const size_t page = [] {
            long p = sysconf(_SC_PAGESIZE);
            return p >= static_cast<long>(sizeof(void*)) && (p & (p - 1)) == 0 ? static_cast<size_t>(p) : size_t{4096};
        }();
        size_t rounded = 0;
        if (__builtin_add_overflow(size, page - 1, &rounded)) throw std::bad_alloc();
        rounded -= rounded % page;
        void* memory = nullptr;
        if (posix_memalign(&memory, page, rounded) != 0) throw std::bad_alloc();
        if (keep > 0) std::memcpy(memory, data_, std::min(keep, capacity_));
        std::free(data_);
        data_ = static_cast<uint8_t*>(memory);
        capacity_ = rounded;
    }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

// False when the reader has gone away (EPIPE).
bool WriteFull(int fd, const uint8_t* buffer, size_t size) {
    // write may take just a part of the buffer, so the rest is offered again from where it
    // stopped.
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // This is reached because RunStream ignores SIGPIPE; by default the signal would end
            // the process before write returned.
            if (errno == EPIPE) return false;
            throw ToolError("cannot write standard output: " + ErrnoText(errno));
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The frames of a stream in three stages that overlap: a thread reads the
// next input frames into page-aligned buffers while the caller renders one,
// and another thread writes the rendered frames. A few frames at most are in
// memory: kInputs in and kOutputs out.
class FramePipe {
public:
    struct Input {
        AlignedBuffer buffer;
        size_t got = 0;  // bytes of the frame that came: 0 at the end, short for a cut last frame
    };

    FramePipe(int in, int out, size_t frameBytes) : in_(in), out_(out), frameBytes_(frameBytes) {
        if (pipe2(wake_, O_CLOEXEC) != 0) throw ToolError("cannot make a pipe: " + ErrnoText(errno));
        for (Input& input : inputs_) free_.push_back(&input);
        reader_ = std::thread([this] { ReadLoop(); });
    }

    ~FramePipe() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        char byte = 1;
        ssize_t ignored = write(wake_[1], &byte, 1);
        (void)ignored;
        reader_.join();
        if (writer_.joinable()) writer_.join();
        close(wake_[0]);
        close(wake_[1]);
    }

    // Frames read beyond the one asked for (0 until the stream's output
    // starts, so that a run that ends early reads no more than it needs).
    void ReadAhead(int frames) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ahead_ = frames;
            allowed_ = std::max(allowed_, taken_ + ahead_);
        }
        changed_.notify_all();
    }

    // The next input frame, in order; throws a read error where it came
    // once every frame before it is written.
    Input* Next() {
        std::unique_lock<std::mutex> lock(mutex_);
        allowed_ = std::max(allowed_, taken_ + 1 + ahead_);
        ++taken_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !filled_.empty(); });
        Input* input = filled_.front();
        filled_.pop_front();
        if (!input) {
            lock.unlock();
            Drain();
            throw ToolError(readError_);
        }
        return input;
    }

    void Done(Input* input) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(input);
        }
        changed_.notify_all();
    }

    // Output frames from here on are written by a thread of its own; written
    // counts those already written (the black ones of a fade-in).
    void StartWriting(size_t outputBytes, long written, Progress* progress) {
        outputBytes_ = outputBytes;
        written_ = written;
        progress_ = progress;
        for (AlignedBuffer& output : outputs_) {
            output.Grow(outputBytes, 0);
            freeOutputs_.push_back(output.data());
        }
        writer_ = std::thread([this] { WriteLoop(); });
    }

    // A buffer to render into; nullptr once writing has failed or the
    // reader of the output has gone.
    uint8_t* Output() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return writeFailed_ || !freeOutputs_.empty(); });
        if (writeFailed_) return nullptr;
        uint8_t* output = freeOutputs_.front();
        freeOutputs_.pop_front();
        return output;
    }

    void Write(uint8_t* output) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(output);
        }
        changed_.notify_all();
    }

    // Waits until every frame handed over is written; returns the frames
    // written, throws the error of a write that failed.
    long Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return writeFailed_ || (pending_.empty() && !writing_); });
        if (!writeError_.empty()) throw ToolError(writeError_);
        return written_;
    }

private:
    static constexpr int kInputs = 3;
    static constexpr int kOutputs = 2;

    // Reads one frame into input; false when woken to stop.
    bool ReadFrame(Input* input) {
        size_t got = 0;
        while (got < frameBytes_) {
            if (got == input->buffer.capacity())
                input->buffer.Grow(std::min(frameBytes_, std::max<size_t>(input->buffer.capacity() * 2, size_t{1} << 16)),
                                   got);
            pollfd fds[2] = {{in_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                throw ToolError("cannot read standard input: " + ErrnoText(errno));
            }
            if (fds[1].revents) return false;
            const size_t want = std::min(frameBytes_, input->buffer.capacity()) - got;
            ssize_t n = read(in_, input->buffer.data() + got, want);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                throw ToolError("cannot read standard input: " + ErrnoText(errno));
            }
            got += static_cast<size_t>(n);
        }
        input->got = got;
        return true;
    }

    void ReadLoop() {
        for (long read = 0;; ++read) {
            Input* input = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || (!free_.empty() && read < allowed_); });
                if (stop_) return;
                input = free_.front();
                free_.pop_front();
            }
            std::string error;
            bool ended = false;
            try {
                if (!ReadFrame(input)) return;
                ended = input->got < frameBytes_;
            } catch (const std::exception& e) {
                error = e.what();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (error.empty()) {
                    filled_.push_back(input);
                } else {
                    free_.push_back(input);
                    readError_ = error;
                    filled_.push_back(nullptr);
                }
            }
            changed_.notify_all();
            if (ended || !error.empty()) return;
        }
    }

    void WriteLoop() {
        for (;;) {
            uint8_t* output = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || !pending_.empty(); });
                if (stop_) return;
                output = pending_.front();
                pending_.pop_front();
                writing_ = true;
            }
            bool ok = false;
            std::string error;
            try {
                ok = WriteFull(out_, output, outputBytes_);
            } catch (const std::exception& e) {
                error = e.what();
            }
            long written = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                writing_ = false;
                freeOutputs_.push_back(output);
                if (ok) {
                    written = ++written_;
                } else {
                    writeFailed_ = true;
                    writeError_ = error;
                    for (uint8_t* p : pending_) freeOutputs_.push_back(p);
                    pending_.clear();
                }
            }
            changed_.notify_all();
            if (!ok) return;
            progress_->Frame(written);
        }
    }

    const int in_;
    const int out_;
    const size_t frameBytes_;
    size_t outputBytes_ = 0;
    Progress* progress_ = nullptr;
    int wake_[2] = {-1, -1};

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    Input inputs_[kInputs];
    std::deque<Input*> free_;
    std::deque<Input*> filled_;  // nullptr: a read error, in readError_
    std::string readError_;
    long taken_ = 0;    // frames asked for
    long allowed_ = 0;  // frames the reader may read
    int ahead_ = 0;
    AlignedBuffer outputs_[kOutputs];
    std::deque<uint8_t*> freeOutputs_;
    std::deque<uint8_t*> pending_;
    bool writing_ = false;
    bool writeFailed_ = false;  // writeError_ empty: the reader went away
    std::string writeError_;
    long written_ = 0;

    std::thread reader_;
    std::thread writer_;
};

// Sizes of frames of format whose count fits bytes of input exactly:
// `count` frames each, for the W:H ratios 4:3, 16:9 and 1:1 and, for one
// frame, the widths that divide its pixels near the given width; the few
// nearest that width, the given size left out.
struct FittingSize {
    int width;
    int height;
    long long frames;
    bool divisor;  // of the pixels near the given width, not of a ratio
};

std::vector<FittingSize> SizesFitting(unsigned long long bytes, PixelFormat format, Size given) {
    std::vector<FittingSize> sizes;
    auto add = [&](long long w, long long h, long long frames, bool divisor) {
        if (w < 2 || h < 2 || w > hemiview::kMaxInputSide || h > hemiview::kMaxInputSide) return;
        if (w == given.width && h == given.height) return;
        const unsigned long long one = hemiview::PackedFrameBytes(format, static_cast<int>(w), static_cast<int>(h));
        if (one == 0 || one * static_cast<unsigned long long>(frames) != bytes) return;
        for (const FittingSize& s : sizes)
            if (s.width == w && s.height == h) return;
        sizes.push_back({static_cast<int>(w), static_cast<int>(h), frames, divisor});
    };
    // Bytes of four pixels (a 2x2 block): 6 for 4:2:0, 4 per byte per pixel.
    const unsigned long long block = hemiview::PackedFrameBytes(format, 2, 2);
    if (block == 0) return sizes;
    const int ratios[3][2] = {{4, 3}, {16, 9}, {1, 1}};
    for (long long frames = 1; frames <= 1000; ++frames) {
        const unsigned long long frameBytes = bytes / static_cast<unsigned long long>(frames);
        if (frameBytes * static_cast<unsigned long long>(frames) != bytes) continue;
        const unsigned long long pixels = frameBytes * 4 / block;
        for (const auto& ratio : ratios) {
            const unsigned long long unit = static_cast<unsigned long long>(ratio[0]) * ratio[1];
            const long long k = std::llround(std::sqrt(static_cast<double>(pixels) / static_cast<double>(unit)));
            add(k * ratio[0], k * ratio[1], frames, false);
        }
        if (frames == 1 && given.width > 0) {
            // The divisors nearest the given width, two on each side.
            int below = 0, above = 0;
            for (long long d = 0; d <= given.width / 2 && (below < 2 || above < 2); ++d) {
                for (long long w : {static_cast<long long>(given.width) - d, static_cast<long long>(given.width) + d}) {
                    if (w < 2 || (w < given.width ? below >= 2 : above >= 2) || pixels % static_cast<unsigned long long>(w))
                        continue;
                    const size_t before = sizes.size();
                    add(w, static_cast<long long>(pixels / static_cast<unsigned long long>(w)), 1, true);
                    if (sizes.size() > before) ++(w < given.width ? below : above);
                    if (d == 0) break;
                }
            }
        }
    }
    // The ratios' sizes nearest the given width first (three at most), then
    // the divisors'.
    auto nearer = [&](const FittingSize& a, const FittingSize& b) {
        return std::abs(a.width - given.width) < std::abs(b.width - given.width);
    };
    std::vector<FittingSize> ratioSizes, divisorSizes;
    for (size_t i = 0; i < sizes.size(); ++i) (sizes[i].divisor ? divisorSizes : ratioSizes).push_back(sizes[i]);
    std::stable_sort(ratioSizes.begin(), ratioSizes.end(), nearer);
    std::stable_sort(divisorSizes.begin(), divisorSizes.end(), nearer);
    if (ratioSizes.size() > 3) ratioSizes.resize(3);
    for (const FittingSize& s : divisorSizes)
        if (ratioSizes.size() < 4) ratioSizes.push_back(s);
    return ratioSizes;
}

// "; 4 frames of 320x240 or 1 of 640x480 would fit its N bytes", or "".
std::string FittingText(unsigned long long bytes, PixelFormat format, Size given) {
    const std::vector<FittingSize> sizes = SizesFitting(bytes, format, given);
    if (sizes.empty()) return "";
    std::string text = "; its " + std::to_string(bytes) + " bytes would be whole frames of ";
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0) text += i + 1 == sizes.size() ? " or " : ", ";
        text += std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].height) + " (" +
                std::to_string(sizes[i].frames) + (sizes[i].frames == 1 ? " frame)" : " frames)");
    }
    return text;
}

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
    FramePipe pipe(STDIN_FILENO, STDOUT_FILENO, frameBytes);
    auto frameOf = [&](FramePipe::Input* input) {
        return hemiview::PackedFrame(format, inputSize.width, inputSize.height, input->buffer.data(), frameBytes);
    };

    // The circle: given, or found in the first frames that show one.
    long frames = 0;  // frames read
    // An empty input is no video either: like a cut one, it ends before its
    // first whole frame.
    FramePipe::Input* input = pipe.Next();
    if (input->got < frameBytes)
        throw ToolError("the input ended after " + std::to_string(input->got) + " bytes, before its first frame of " +
                        frameText + " was complete: " +
                        (input->got == 0 ? "it is empty"
                                         : "check --input-size and --pix-fmt" +
                                               FittingText(input->got, format, inputSize)));
    ++frames;
    // Frames that are not dark and show no circle may be of another size:
    // rows of another width lie skewed across the frame.
    auto sizeHint = [&](FramePipe::Input* searched) -> std::string {
        if (hemiview::DetectionProblem(frameOf(searched)) == "the frame is uniformly dark") return "";
        return "; no fisheye circle found with --input-size " + std::to_string(inputSize.width) + "x" +
               std::to_string(inputSize.height) + ": the frames may be of another size (check --input-size and --pix-fmt)";
    };
    hemiview::Circle circle;
    if (hemiview::CircleGiven(description)) {
        circle = ResolveCircle(description, frameOf(input), "the first frame");
    } else {
        for (;;) {
            std::optional<hemiview::Circle> found = hemiview::DetectRoundedCircle(frameOf(input));
            if (found) {
                circle = hemiview::ResolveCircle(description, found, inputSize.width, inputSize.height);
                break;
            }
            if (frames >= kDetectionFrames)
                throw ToolError("no fisheye circle found in the first " + std::to_string(kDetectionFrames) +
                                " frames (give --center and --radius)" + sizeHint(input));
            // The last frame searched, for what it shows.
            const std::string hint = sizeHint(input);
            pipe.Done(input);
            input = pipe.Next();
            if (input->got < frameBytes)
                throw ToolError("no fisheye circle found in the " + std::to_string(frames) +
                                (frames == 1 ? " frame" : " frames") + " of the input (give --center and --radius)" +
                                hint +
                                (hint.empty() ? ""
                                              : FittingText(static_cast<unsigned long long>(frames) * frameBytes +
                                                                input->got,
                                                            format, inputSize)));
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
    auto outputOf = [&](uint8_t* data) {
        return hemiview::PackedFrame(format, config.outputWidth, config.outputHeight, data, outputBytes);
    };

    Progress progress;
    // Frames before the circle showed (a fade-in) come out black, so the
    // output keeps the input's frame count and timing.
    if (frames > 1) {
        std::vector<uint8_t> black(outputBytes);
        hemiview::FillBlack(outputOf(black.data()), config.range);
        for (long written = 0; written < frames - 1; ++written) {
            if (!WriteFull(STDOUT_FILENO, black.data(), black.size())) return kExitOk;
        }
    }
    pipe.StartWriting(outputBytes, frames - 1, &progress);
    pipe.ReadAhead(2);
    for (;;) {
        if (moving) Steer(camera.get(), describe(frames - 1));
        uint8_t* output = pipe.Output();
        if (!output) break;  // the reader of the output has gone
        camera->Render(frameOf(input), outputOf(output));
        pipe.Write(output);
        pipe.Done(input);
        input = pipe.Next();
        if (input->got == 0) break;
        if (input->got < frameBytes) {
            progress.Finish(pipe.Drain());
            const unsigned long long total = static_cast<unsigned long long>(frames) * frameBytes + input->got;
            std::fprintf(stderr, "hemiview stream: the last frame is short (%zu of %zu bytes): not written%s\n",
                         input->got, frameBytes, FittingText(total, format, inputSize).c_str());
            return kExitOk;
        }
        ++frames;
    }
    progress.Finish(pipe.Drain());
    return kExitOk;
}

}  // namespace hvtool
