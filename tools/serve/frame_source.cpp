/*
 * Turns a still image, a looping video or raw bytes on standard input into packed frames of one
 * fixed size and format. Open picks the kind and reads the first frame on the caller's thread, so
 * a source that opens has a frame to show. Start then runs ReadLoop on a thread of its own, which
 * fills a new buffer from fd_ through ReadFrame and hands it to the sink. Stop wakes that thread
 * through the wake_ pipe, joins it, and then ends the child process; the destructor calls Stop
 * before it closes the descriptors.
 */
#include "frame_source.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "image.h"
#include "image_io.h"

// POSIX leaves it to the program to declare environ; SpawnReader passes it on so the child sees
// the same PATH and settings.
extern char** environ;

namespace hvserve {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Runs argv with its standard output on a new pipe (returned in *out),
// standard input from /dev/null, in a process group of its own (so a ^C at
// the terminal reaches serve, which then ends it, and not the child first).
pid_t SpawnReader(const std::vector<std::string>& argv, int* out) {
    int fds[2];
    // Close-on-exec keeps both pipe ends from leaking into children. The copy that adddup2 puts on
    // standard output does not carry the flag, so that one survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) throw hvtool::ToolError(Errno("cannot make a pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    // The pointers borrow from argv's strings, which outlive the spawn call; the list has to end
    // with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop its write end: while it stays open, a reader of fds[0] would not see
    // the end of input after the child exits.
    close(fds[1]);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) here
    // rather than Errno().
    if (rc != 0) {
        close(fds[0]);
        throw hvtool::ToolError("cannot run " + argv[0] + ": " + std::strerror(rc) +
                                (rc == ENOENT ? " (video input needs ffmpeg; Debian: ffmpeg)" : ""));
    }
    *out = fds[0];
    return pid;
}

// Asks with SIGTERM, polls for about a second (100 tries, 10 ms apart), then forces the end with
// SIGKILL. The waitpid calls also reap the child, so no zombie is left. The guard matters: kill()
// with 0 or -1 would signal a whole process group or every process it may reach.
void EndChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Reads all of fd until its end.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            // Stops once the text passes 1 MiB, so a child that keeps writing cannot grow it
            // without bound.
            if (text.size() > (1 << 20)) break;
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

// Reads a rate given as a fraction or a plain number: "30000/1001" gives about 29.97 and "25"
// gives 25. "0/0" or text that is not a number gives 0, which stands for unknown.
double ParseRate(const std::string& text) {
    size_t slash = text.find('/');
    double num = std::atof(text.substr(0, slash).c_str());
    double den = slash == std::string::npos ? 1.0 : std::atof(text.substr(slash + 1).c_str());
    return num > 0 && den > 0 ? num / den : 0.0;
}

}  // namespace

FrameSource::~FrameSource() {
    // The thread may be inside poll or read on these descriptors, so it has to be joined before
    // they are closed. Standard input belongs to the process and stays open.
    Stop();
    if (fd_ >= 0 && fd_ != STDIN_FILENO) close(fd_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

hemiview::Frame FrameSource::FrameOf(const InputFrame& frame) const {
    // The cast strips const for the call alone; the buffer is shared between holders, so nothing
    // may write through the resulting Frame.
    return hemiview::PackedFrame(format_, width_, height_, const_cast<uint8_t*>(frame->data()), frame->size());
}

std::unique_ptr<FrameSource> FrameSource::Open(const std::string& in, const RawInput& raw) {
    if (in == "-") return OpenRaw(raw);
    if (raw.width > 0 || !raw.pixFmt.empty())
        throw hvtool::UsageError("--input-size and --pix-fmt describe raw frames on standard input (IN -)");
    FILE* file = std::fopen(in.c_str(), "rb");
    if (!file) throw hvtool::ToolError("cannot read " + in + ": " + std::strerror(errno));
    // The kind is told from the content, not the file extension. PNG needs all eight signature
    // bytes, JPEG the first three; a shorter or empty file falls through to OpenVideo.
    unsigned char magic[8] = {0};
    size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bool image = (got == 8 && std::memcmp(magic, kPng, 8) == 0) ||
                 (got >= 3 && magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff);
    return image ? OpenImage(in) : OpenVideo(in);
}

std::unique_ptr<FrameSource> FrameSource::OpenImage(const std::string& path) {
    hvtool::Image image = hvtool::ReadImageFile(path);
    std::unique_ptr<FrameSource> source(new FrameSource());
    source->kind_ = "image";
    source->width_ = image.width;
    source->height_ = image.height;
    // Gray stays gray and colour stays RGB; alpha is of no use to a viewer.
    const bool gray = image.channels <= 2;
    source->format_ = gray ? hemiview::PixelFormat::kGray8 : hemiview::PixelFormat::kRGB;
    const int out = gray ? 1 : 3;
    auto frame = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(image.width) * image.height * out);
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    // Copies the leading channels and skips the rest. From four channels to three, pixel 10 is
    // read at offset 40 and written at offset 30; from two to one, at 20 and 10.
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < out; ++c) (*frame)[i * out + c] = image.pixels[i * image.channels + c];
    source->frameBytes_ = frame->size();
    source->first_ = frame;
    return source;
}

// Runs ffprobe to learn the size, then ffmpeg to decode. Once source owns the ffmpeg process and
// its pipe, a throw is enough to clean up, since the destructor ends the one and closes the other.
std::unique_ptr<FrameSource> FrameSource::OpenVideo(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) throw hvtool::ToolError("cannot read " + path + ": " + std::strerror(errno));
    // The size and rate of the first video stream.
    int probeOut = -1;
    pid_t probe = SpawnReader({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=width,height,avg_frame_rate,r_frame_rate", "-of",
                               "default=noprint_wrappers=1", "file:" + path},
                              &probeOut);
    // The output is drained before waitpid: a child blocked on a full pipe would not exit, and
    // both sides would wait for each other.
    std::string info = ReadAll(probeOut);
    close(probeOut);
    int status = 0;
    waitpid(probe, &status, 0);
    std::unique_ptr<FrameSource> source(new FrameSource());
    source->kind_ = "video";
    double avg = 0.0, real = 0.0;
    size_t begin = 0;
    // One key=value pair per line; a last line without a newline counts too, and lines without '='
    // are skipped. Missing sizes stay 0 and are refused below.
    while (begin < info.size()) {
        size_t end = info.find('\n', begin);
        if (end == std::string::npos) end = info.size();
        std::string line = info.substr(begin, end - begin);
        begin = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width") source->width_ = std::atoi(value.c_str());
        if (key == "height") source->height_ = std::atoi(value.c_str());
        if (key == "avg_frame_rate") avg = ParseRate(value);
        if (key == "r_frame_rate") real = ParseRate(value);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || source->width_ <= 0 || source->height_ <= 0 ||
        source->width_ > 32767 || source->height_ > 32767)
        throw hvtool::ToolError("cannot read " + path + ": ffprobe finds no video stream in it");
    // The average rate is preferred; the other one fills in when the average is unknown, as with
    // "0/0".
    source->rate_ = avg > 0 ? avg : real;
    source->format_ = hemiview::PixelFormat::kRGB;
    source->frameBytes_ = hemiview::PackedFrameBytes(source->format_, source->width_, source->height_);
    // -re reads the input at its own rate; -stream_loop -1 starts it again at its end.
    source->child_ = SpawnReader({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop",
                                  "-1", "-i", "file:" + path, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                  "pipe:1"},
                                 &source->fd_);
    // The raw video pipe has no frame headers, so frameBytes_ alone decides where one frame ends
    // and the next begins.
    auto frame = std::make_shared<std::vector<uint8_t>>(source->frameBytes_);
    if (!source->ReadFrame(frame.get())) throw hvtool::ToolError("cannot read " + path + ": ffmpeg gives no frame");
    source->first_ = frame;
    return source;
}

std::unique_ptr<FrameSource> FrameSource::OpenRaw(const RawInput& raw) {
    if (raw.width <= 0 || raw.height <= 0) throw hvtool::UsageError("standard input (IN -) needs --input-size WxH");
    if (raw.pixFmt.empty()) throw hvtool::UsageError("standard input (IN -) needs --pix-fmt (" + RawFormatNames() + ")");
    std::unique_ptr<FrameSource> source(new FrameSource());
    source->kind_ = "stream";
    source->format_ = RawFormat(raw.pixFmt);
    source->width_ = raw.width;
    source->height_ = raw.height;
    source->frameBytes_ = hemiview::PackedFrameBytes(source->format_, raw.width, raw.height);
    source->fd_ = STDIN_FILENO;
    // Blocks until a whole frame has arrived, so opening a stream waits for its producer.
    auto frame = std::make_shared<std::vector<uint8_t>>(source->frameBytes_);
    if (!source->ReadFrame(frame.get()))
        throw hvtool::ToolError("standard input ends before its first " + std::to_string(raw.width) + "x" +
                                std::to_string(raw.height) + " " + raw.pixFmt + " frame");
    source->first_ = frame;
    return source;
}

// Fills frame from fd_; false at the end of input (a short last frame
// included), or when woken to stop.
bool FrameSource::ReadFrame(std::vector<uint8_t>* frame) {
    // A pipe may deliver a large frame in many short reads, so got counts up to the full size.
    // Before Start there is no wake pipe, and the reads simply block.
    size_t got = 0;
    while (got < frame->size()) {
        if (wake_[0] >= 0) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // Checked before the data, so a stop wins even when more input is ready. The wake byte
            // is not consumed and keeps the pipe readable.
            if (fds[1].revents) return false;
        }
        ssize_t n = read(fd_, frame->data() + got, frame->size() - got);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

void FrameSource::Start(std::function<void(InputFrame)> sink) {
    // Does nothing for an image, which has no descriptor, or when the thread already runs. The
    // wake pipe and sink_ are set before the thread starts because it uses both without a lock.
    if (fd_ < 0 || thread_.joinable()) return;
    if (pipe2(wake_, O_CLOEXEC) != 0) throw hvtool::ToolError(Errno("cannot make a pipe"));
    sink_ = std::move(sink);
    thread_ = std::thread([this] { ReadLoop(); });
}

void FrameSource::ReadLoop() {
    for (;;) {
        // A new buffer for each frame: the sink may hold on to earlier ones, which must not
        // change.
        auto frame = std::make_shared<std::vector<uint8_t>>(frameBytes_);
        if (!ReadFrame(frame.get())) break;
        sink_(frame);
    }
    // A requested stop also ends the loop, and is no reason for a message.
    if (stopping_) return;
    if (child_ > 0) {
        std::fprintf(stderr, "hemiview serve: ffmpeg stopped decoding; showing the last frame\n");
    } else {
        std::fprintf(stderr, "hemiview serve: end of standard input; showing the last frame\n");
    }
}

void FrameSource::Stop() {
    // The exchange lets one caller through, so a later Stop, such as the destructor's, returns at
    // once.
    if (stopping_.exchange(true)) return;
    if (wake_[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(wake_[1], &byte, 1);
        (void)ignored;
    }
    // ReadLoop reads child_, so it is reset after the join. The sink must not call Stop, as the
    // thread would then join itself.
    if (thread_.joinable()) thread_.join();
    EndChild(child_);
    child_ = -1;
}

}  // namespace hvserve
