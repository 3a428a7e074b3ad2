/*
 * Turns a still image, a video or raw standard input into packed frames held by shared pointers.
 * Open picks the kind and obtains the first frame before it returns, so format, size and
 * frameBytes_ are settled before a thread exists. Start then runs one thread, PlayLoop for video
 * or ReadLoop for raw input, which fills a new buffer per frame and calls the sink on that thread.
 * Stop sets stopping_, wakes the thread from its wait and joins it.
 */
#include "frame_source.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "image.h"
#include "image_io.h"

namespace hvserve {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// The thread is joined before the descriptors it polls are closed. Standard input stays open,
// since this object did not open it.
FrameSource::~FrameSource() {
    Stop();
    if (fd_ >= 0 && fd_ != STDIN_FILENO) close(fd_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

hemiview::Frame FrameSource::FrameOf(const InputFrame& frame) const {
    // The cast drops const from a buffer that other holders of the same InputFrame share, so the
    // resulting frame must be treated as read-only.
    return hemiview::PackedFrame(format_, width_, height_, const_cast<uint8_t*>(frame->data()), frame->size());
}

std::unique_ptr<FrameSource> FrameSource::Open(const std::string& in, const RawInput& raw) {
    if (in == "-") return OpenRaw(raw);
    if (raw.width > 0 || !raw.pixFmt.empty())
        throw hvtool::UsageError("--input-size and --pix-fmt describe raw frames on standard input (IN -)");
    FILE* file = std::fopen(in.c_str(), "rb");
    if (!file) throw hvtool::ToolError("cannot read " + in + ": " + std::strerror(errno));
    unsigned char magic[8] = {0};
    size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The count got keeps a short file from matching: PNG needs all 8 bytes, JPEG the first 3. An
    // empty file matches neither and goes to OpenVideo.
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
    // Copies the leading channels of each pixel and steps over alpha: for RGBA, pixel 2 is read
    // from bytes 8 to 10 and written to bytes 6 to 8.
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < out; ++c) (*frame)[i * out + c] = image.pixels[i * image.channels + c];
    source->frameBytes_ = frame->size();
    source->first_ = frame;
    return source;
}

std::unique_ptr<FrameSource> FrameSource::OpenVideo(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) throw hvtool::ToolError("cannot read " + path + ": " + std::strerror(errno));
    std::unique_ptr<FrameSource> source(new FrameSource());
    source->kind_ = "video";
    source->video_ = std::make_unique<hvtool::VideoFrames>(path);
    source->width_ = source->video_->width();
    source->height_ = source->video_->height();
    source->rate_ = source->video_->rate();
    source->format_ = hemiview::PixelFormat::kRGB;
    source->frameBytes_ = hemiview::PackedFrameBytes(source->format_, source->width_, source->height_);
    auto frame = std::make_shared<std::vector<uint8_t>>(source->frameBytes_);
    // This takes the first frame out of the decoder, so PlayLoop goes on with the second.
    if (!source->video_->Next(frame->data()))
        throw hvtool::ToolError("cannot read " + path + ": its video stream holds no frame that decodes");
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
    auto frame = std::make_shared<std::vector<uint8_t>>(source->frameBytes_);
    // Runs on the caller's thread before the wake pipe exists, so this read blocks until a whole
    // frame has come or the input ends.
    if (!source->ReadFrame(frame.get()))
        throw hvtool::ToolError("standard input ends before its first " + std::to_string(raw.width) + "x" +
                                std::to_string(raw.height) + " " + raw.pixFmt + " frame");
    source->first_ = frame;
    return source;
}

// Fills frame from fd_; false at the end of input (a short last frame
// included), or when woken to stop.
bool FrameSource::ReadFrame(std::vector<uint8_t>* frame) {
    size_t got = 0;
    // A pipe may return fewer bytes than asked for, so reads add up until the frame is full.
    while (got < frame->size()) {
        if (wake_[0] >= 0) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // The pipe is looked at before the input, so a stop wins when both are ready.
            if (fds[1].revents) return false;
        }
        ssize_t n = read(fd_, frame->data() + got, frame->size() - got);
        if (n == 0) return false;
        if (n < 0) {
            // Neither error loses data: got is unchanged, and the loop tries again for the same
            // remainder.
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

void FrameSource::Start(std::function<void(InputFrame)> sink) {
    // A second call while the thread exists is ignored, and its sink is dropped.
    if (thread_.joinable()) return;
    if (video_) {
        sink_ = std::move(sink);
        thread_ = std::thread([this] { PlayLoop(); });
        return;
    }
    if (fd_ < 0) return;
    // The pipe and sink_ are set before the thread starts, because the thread reads both without a
    // lock.
    if (pipe2(wake_, O_CLOEXEC) != 0) throw hvtool::ToolError(Errno("cannot make a pipe"));
    sink_ = std::move(sink);
    thread_ = std::thread([this] { ReadLoop(); });
}

// A video's frames at its own rate (25 a second where it tells none): frame
// k is due k frame times after the first, and one decoded late is delivered
// at once.
void FrameSource::PlayLoop() {
    using Clock = std::chrono::steady_clock;
    const double rate = rate_ > 0 ? rate_ : 25.0;
    const Clock::time_point start = Clock::now();
    for (long k = 1;; ++k) {
        auto frame = std::make_shared<std::vector<uint8_t>>(frameBytes_);
        // Decoding comes before the wait, so its time is absorbed by the frame interval instead of
        // being added to it.
        const bool decoded = video_->Next(frame->data());
        const Clock::time_point due =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k / rate));
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Returns true only when stopping; a due time already past returns at once with false.
            // The lock is released before the sink is called.
            if (stopped_.wait_until(lock, due, [this] { return stopping_.load(); })) return;
        }
        // Tested after the wait, so the last frame has its full display time before the loop ends.
        if (!decoded) break;
        sink_(frame);
    }
    if (!stopping_) std::fprintf(stderr, "hemiview serve: the video stopped decoding; showing the last frame\n");
}

void FrameSource::ReadLoop() {
    for (;;) {
        auto frame = std::make_shared<std::vector<uint8_t>>(frameBytes_);
        if (!ReadFrame(frame.get())) break;
        sink_(frame);
    }
    if (stopping_) return;
    std::fprintf(stderr, "hemiview serve: end of standard input; showing the last frame\n");
}

void FrameSource::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is set under the mutex so that it cannot change between PlayLoop's test and its
        // sleep, which would lose the notification. A repeated call returns here without joining
        // again.
        if (stopping_.exchange(true)) return;
    }
    stopped_.notify_all();
    // ReadFrame polls this byte but does not read it, so the pipe stays readable and later polls
    // also end at once.
    if (wake_[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(wake_[1], &byte, 1);
        (void)ignored;
    }
    // The sink must not call Stop, or the thread would try to join itself.
    if (thread_.joinable()) thread_.join();
}

}  // namespace hvserve
