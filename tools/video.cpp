/*
 * Decodes a video with FFmpeg, passes its frames through the hemiview camera and writes the result
 * as a new video, as one image, or nowhere (the null output). RunVideo builds a VideoRun, whose
 * Run opens the input, finds the fisheye circle, sets up the camera from it and then opens the
 * output, whose size and pixel format follow from the camera. From there three stages overlap: one
 * thread decodes, the calling thread renders, and another thread encodes and writes. Fixed sets of
 * frames circulate between them through Handoff queues, which are stopped when a stage fails so
 * that the threads can be joined. VideoFrames is a separate reader that gives frames as packed RGB
 * and starts over at the end.
 */
#include "video.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "camera_options.h"
#include "render.h"

namespace hvtool {

namespace {

using hemiview::PixelFormat;

// The widest default size of a video output (an explicit --size may be wider).
constexpr int kMaxDefaultVideoWidth = 3840;
// Frames searched for the circle when the first ones show none (a fade-in).
constexpr long kDetectionFrames = 100;

// The text is put inside longer messages, after a colon or in brackets, so its first letter is
// made lower case.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    std::string s = text;
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

// Owns its context, as do the holders below: a copy would release it twice. Closing is harmless
// when nothing was opened, as FFmpeg accepts a pointer to null here.
struct FormatInput {
    AVFormatContext* context = nullptr;
    ~FormatInput() { avformat_close_input(&context); }
};
struct FormatOutput {
    AVFormatContext* context = nullptr;
    ~FormatOutput() {
        // Freeing the context does not close its file, so that comes first. avio_closep also sets
        // pb to null, so after Run has closed the file itself this is skipped.
        if (context && context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct CodecContext {
    AVCodecContext* context = nullptr;
    ~CodecContext() { avcodec_free_context(&context); }
};
// Allocates the AVFrame alone, without picture memory: the decoder attaches that, or
// av_frame_get_buffer does once format and size are set.
struct FramePtr {
    AVFrame* frame = av_frame_alloc();
    ~FramePtr() { av_frame_free(&frame); }
};
struct PacketPtr {
    AVPacket* packet = av_packet_alloc();
    ~PacketPtr() { av_packet_free(&packet); }
};
struct Scaler {
    SwsContext* context = nullptr;
    ~Scaler() { sws_freeContext(context); }
};

// Packets of the other streams (audio), in the order they were read.
struct PacketList {
    std::vector<AVPacket*> packets;
    PacketList() = default;
    PacketList(const PacketList&) = delete;
    PacketList& operator=(const PacketList&) = delete;
    ~PacketList() { Clear(); }
    // Takes the packet's data, leaving it blank.
    void Take(AVPacket* packet) {
        // Room is made first so that push_back cannot throw once p is allocated, which would leak
        // the packet.
        packets.reserve(packets.size() + 1);
        AVPacket* p = av_packet_alloc();
        if (!p) throw std::bad_alloc();
        av_packet_move_ref(p, packet);
        packets.push_back(p);
    }
    // Also right for packets already written: av_interleaved_write_frame takes their data and
    // leaves them blank, and the blank AVPacket still has to be freed.
    void Clear() {
        for (AVPacket*& p : packets) av_packet_free(&p);
        packets.clear();
    }
};

// Frames handed from one stage's thread to the next, in order. The frames
// are a fixed set that goes round (filled one way, free ones back), so a
// stage waits when the next is that many frames behind. Stop wakes both
// sides for good: Pop then gives nullptr, Push drops the frame.
template <typename T>
class Handoff {
public:
    // Does not wait for room: the number of items is bounded by the fixed set of frames in
    // circulation. After Push the item belongs to the other side, and the caller must not touch it
    // again.
    void Push(T* item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            items_.push_back(item);
        }
        changed_.notify_one();
    }
    T* Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !items_.empty(); });
        // Tested before the queue, so items still queued at a Stop are not handed out. Whoever
        // needs them processed has to wait for the consumer before stopping.
        if (stopped_) return nullptr;
        T* item = items_.front();
        items_.pop_front();
        return item;
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex: otherwise a Pop that has just found the queue empty could miss
            // the notification and sleep on. Calling Stop again does no harm.
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T*> items_;
    bool stopped_ = false;
};

// A steady clock, so that a change of the system's time does not distort the differences; the
// value means nothing by itself.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Adds the seconds from its making to its end to a stage's busy time.
class Busy {
public:
    // The total must outlive this object. The destructor also adds the time when the scope is left
    // by an exception.
    explicit Busy(double& total) : total_(total), start_(Now()) {}
    ~Busy() { total_ += Now() - start_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    double& total_;
    double start_;
};

// Read by the stages' threads as well.
std::atomic<int> gInterrupted{0};
// A handler may interrupt code at any point, so an atomic that takes a lock could deadlock there.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
void OnInterrupt(int) { gInterrupted = 1; }

// SIGINT sets gInterrupted while the job runs, so that the container is
// finished; the old handler comes back afterwards.
struct InterruptGuard {
    struct sigaction old {};
    InterruptGuard() {
        // Cleared before the handler is installed: the other way round, a SIGINT arriving in
        // between would be lost.
        gInterrupted = 0;
        struct sigaction action {};
        // The handler stays installed after its first call, so a second SIGINT merely sets the
        // flag again and does not end the process while the guard lives.
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old);
    }
    ~InterruptGuard() { sigaction(SIGINT, &old, nullptr); }
};

// The camera layer's format of a decoded frame that it takes as it is, or
// nothing (the frame is converted to I420 first).
std::optional<PixelFormat> LayerFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        // The same plane layout as YUV420P, but with full-range values. That difference is lost
        // here, so Decoded records it in range_.
        case AV_PIX_FMT_YUVJ420P: return PixelFormat::kI420;
        case AV_PIX_FMT_NV12: return PixelFormat::kNV12;
        case AV_PIX_FMT_NV21: return PixelFormat::kNV21;
        case AV_PIX_FMT_GRAY8: return PixelFormat::kGray8;
        case AV_PIX_FMT_RGB24: return PixelFormat::kRGB;
        case AV_PIX_FMT_BGR24: return PixelFormat::kBGR;
        case AV_PIX_FMT_RGBA: return PixelFormat::kRGBA;
        case AV_PIX_FMT_BGRA: return PixelFormat::kBGRA;
        default: return std::nullopt;
    }
}

// The way back from LayerFormat, except that a YUVJ420P input comes back as YUV420P; its full
// range reaches the encoder through color_range instead.
AVPixelFormat AvFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::kI420: return AV_PIX_FMT_YUV420P;
        case PixelFormat::kNV12: return AV_PIX_FMT_NV12;
        case PixelFormat::kNV21: return AV_PIX_FMT_NV21;
        case PixelFormat::kGray8: return AV_PIX_FMT_GRAY8;
        case PixelFormat::kRGB: return AV_PIX_FMT_RGB24;
        case PixelFormat::kBGR: return AV_PIX_FMT_BGR24;
        case PixelFormat::kRGBA: return AV_PIX_FMT_RGBA;
        case PixelFormat::kBGRA: return AV_PIX_FMT_BGRA;
        default: return AV_PIX_FMT_NONE;
    }
}

// An AVFrame's planes as the layer's Frame: no copy.
hemiview::Frame LayerFrame(const AVFrame* f, PixelFormat format) {
    // The result points into f, so f must keep its buffers while the result is in use. It serves
    // for reading decoded pictures and for writing rendered ones.
    hemiview::Frame frame;
    frame.format = format;
    frame.width = f->width;
    frame.height = f->height;
    for (int p = 0; p < hemiview::PlaneCount(format); ++p) {
        frame.planes[p].data = f->data[p];
        // linesize may exceed the visible width because FFmpeg pads rows; the plane's size below
        // therefore counts whole rows with their padding.
        frame.planes[p].stride = f->linesize[p];
        frame.planes[p].size =
            static_cast<size_t>(f->linesize[p]) * static_cast<size_t>(hemiview::PlaneHeight(format, f->height, p));
    }
    return frame;
}

std::string Clock(double seconds) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // "?".
    if (!(seconds >= 0) || !std::isfinite(seconds)) return "?";
    // Rounded before it is split, so that 59.6 becomes 60 and prints as "1:00". 3725.4 becomes
    // 3725: 1 hour, 2 minutes and 5 seconds, "1:02:05".
    long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Frames done, frames per second, time elapsed and left: one updating line
// on a terminal, a summary line otherwise, nothing when quiet.
class Progress {
public:
    Progress(const std::string& command, double duration, bool quiet)
        : command_(command), duration_(duration), quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1),
          start_(Now()), shown_(start_) {}

    // Called by the encoding thread after a frame is written; position is in seconds from the
    // start of the input's video stream.
    void Frame(long frames, double position) {
        if (quiet_ || !terminal_) return;
        const double now = Now();
        // At most about four redraws a second, but a call for frame 1 is drawn at once although
        // shown_ starts at the start time.
        if (now - shown_ < 0.25 && frames > 1) return;
        shown_ = now;
        const double elapsed = now - start_;
        std::string left = "?";
        // Assumes that the rest goes at the pace so far: 15 s done of a 60 s input after 5 s
        // elapsed leaves 45 * 5 / 15 = 15 s. The max keeps the figure at 0 when timestamps run
        // past the stated duration.
        if (duration_ > 0 && position > 0 && elapsed > 0)
            left = Clock(std::max(0.0, duration_ - position) * elapsed / position);
        // The carriage return goes back to the start of the line, and the escape at the end erases
        // what a longer earlier text left behind.
        std::fprintf(stderr, "\r%s: %ld frames, %.1f fps, %s elapsed, %s left \033[K", command_.c_str(), frames,
                     elapsed > 0 ? frames / elapsed : 0.0, Clock(elapsed).c_str(), left.c_str());
        std::fflush(stderr);
        lineOpen_ = true;
    }

    // Called once the encoding thread has been joined, which is why the members it shares with
    // Frame need no lock.
    void Finish(long frames, const std::string& out) {
        if (quiet_) return;
        const double elapsed = Now() - start_;
        if (lineOpen_) std::fputc('\n', stderr);
        std::fprintf(stderr, "%s: %ld frames in %s (%.1f fps) to %s\n", command_.c_str(), frames,
                     Clock(elapsed).c_str(), elapsed > 0 ? frames / elapsed : 0.0, out.c_str());
    }

    // Ends the updating line before another message.
    void Break() {
        if (lineOpen_) std::fputc('\n', stderr);
        lineOpen_ = false;
    }

private:
    std::string command_;
    double duration_;
    bool quiet_, terminal_;
    double start_, shown_;
    bool lineOpen_ = false;
};

// The encoder: the one named, or libx264, or the best there is.
const AVCodec* FindEncoder(const std::string& name, const std::string& command) {
    if (!name.empty()) {
        // The name may be that of an encoder, such as libx264, or that of a codec, such as h264;
        // for the latter FFmpeg's default encoder of that codec is taken.
        const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
        if (!codec) {
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str());
            if (descriptor) codec = avcodec_find_encoder(descriptor->id);
        }
        // An audio encoder's name is found as well, hence the check of its type.
        if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
            throw UsageError("--codec: '" + name + "' is not a video encoder of this FFmpeg");
        return codec;
    }
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) return x264;
    for (const char* fallback : {"libopenh264", "h264_vaapi", "libx265", "libvpx-vp9", "mpeg4"}) {
        if (const AVCodec* codec = avcodec_find_encoder_by_name(fallback)) {
            // Said even in a quiet run, as the output may then hold another codec than H.264.
            std::fprintf(stderr, "hemiview %s: libx264 is not in this FFmpeg: encoding with %s\n", command.c_str(),
                         fallback);
            return codec;
        }
    }
    throw ToolError("this FFmpeg has no H.264 encoder nor another to fall back on: give --codec");
}

// True when chroma is stored at a lower resolution than luma in either direction, as in yuv420p,
// where both shifts are 1. An unknown format counts as not subsampled.
bool Subsampled(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && (d->log2_chroma_w > 0 || d->log2_chroma_h > 0);
}

const AVPixelFormat* EncoderFormats(const AVCodec* codec) { return codec->pix_fmts; }

// What the encoder takes of a frame of the layer's format.
AVPixelFormat EncoderFormat(const AVCodec* codec, AVPixelFormat wanted) {
    const AVPixelFormat* formats = EncoderFormats(codec);
    // An encoder without a list does not say what it takes; the wanted format is tried and
    // avcodec_open2 gives the verdict.
    if (!formats) return wanted;
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == wanted) return wanted;
    // Picks the listed format that loses least. The 0 says that alpha is not in use, so dropping
    // it does not count as a loss.
    return avcodec_find_best_pix_fmt_of_list(formats, wanted, 0, nullptr);
}

// A decoded frame on its way from the decoding stage to the render.
struct DecodedFrame {
    FramePtr frame;      // as decoded
    FramePtr converted;  // converted for the layer, where it takes the decoded format as it is not
    long index = 0;      // from 0
    PacketList packets;  // the other streams' packets read since the frame before
    bool end = false;    // no frame: the input ends (packets: those read after its last frame)
    std::exception_ptr error;  // no frame: decoding stopped with it
};

// A rendered frame on its way to the encoder.
struct RenderedFrame {
    FramePtr frame;
    int64_t pts = AV_NOPTS_VALUE;  // the input's
    double position = -1;          // seconds into the input for the progress line (-1: a black frame)
    PacketList packets;            // written before the frame
    bool end = false;              // no frame: the render ends
};

class VideoRun {
public:
    // Only a reference to the job is kept, so the job must outlive the run. An object serves one
    // Run: the counters and flags are not reset.
    explicit VideoRun(const VideoJob& job) : job_(job) {}

    int Run();

private:
    // Frames between the stages: decoded ahead of the render, and rendered
    // ahead of the encoder.
    static constexpr int kDecodedFrames = 4;
    static constexpr int kRenderedFrames = 3;

    void OpenInput();
    // The next decoded video frame in into (false at the end).
    bool NextFrame(DecodedFrame& into);
    void Decoded(DecodedFrame& into);
    hemiview::Frame InputFrame(DecodedFrame& decoded);
    void SetUpCamera(const hemiview::Circle& circle);
    void OpenOutput();
    // The render of a decoded frame (nullptr: a black frame) into out.
    void RenderFrame(DecodedFrame* decoded, RenderedFrame& out);
    // Writes the packets before a rendered frame, then encodes the frame
    // (none at the end).
    void EncodeFrame(RenderedFrame& rendered);
    void Encode(AVFrame* frame);
    void WritePacket(AVPacket* packet, int outStream);
    int RunImage();
    // The stages' threads: decoding and encoding, around the render on the
    // calling thread.
    void DecodeLoop();
    void EncodeLoop(Progress* progress);
    void StopStages();
    // For failures of the files or of FFmpeg; what the user can mend by changing an option is
    // thrown as UsageError instead.
    void Fail(const std::string& message) { throw ToolError(message); }

    const VideoJob& job_;
    FormatInput input_;
    int videoStream_ = -1;
    CodecContext decoder_;
    PacketPtr packet_;
    Scaler inScaler_;
    PixelFormat format_ = PixelFormat::kI420;
    // Settled by the first decoded frame, together with format_ and range_, and fixed from then
    // on.
    bool convertInput_ = false;
    // No more packets are read; the decoder is giving out the frames it still holds.
    bool inputEnded_ = false;
    bool cut_ = false;  // the input ended before its container said
    std::string cutReason_;
    // Frames that came out of the decoder so far, including those in which no circle was found.
    long decoded_ = 0;
    // In seconds; 0 when neither the container nor the stream states it.
    double duration_ = 0;
    hemiview::ColorRange range_ = hemiview::ColorRange::kLimited;

    std::unique_ptr<hemiview::Camera> camera_;
    hemiview::CameraConfig config_;
    hemiview::CameraDescription described_;  // what the camera was made of
    // The rendered picture in the encoder's pixel format; it has a buffer only when convertOutput_
    // is set.
    FramePtr encoded_;
    Scaler outScaler_;
    bool convertOutput_ = false;

    // Declared before output_ so that it is destroyed after it: the file is closed by the time
    // this object goes.
    std::unique_ptr<TemporaryOutput> temp_;
    FormatOutput output_;
    CodecContext encoder_;
    // Null until OpenOutput. NextFrame takes that as the sign that packets of other streams must
    // still be kept in pending_.
    AVStream* outVideo_ = nullptr;
    std::vector<int> streamMap_;  // input stream -> output stream, -1 dropped
    PacketList pending_;          // packets of other streams read before the output was open
    // Frames that reached the encoding stage, black ones and those of the null output included.
    long written_ = 0;
    int64_t lastPts_ = AV_NOPTS_VALUE;
    // The length of one frame in the encoder's time base, at least 1; used to make up timestamps.
    int64_t frameStep_ = 1;

    // The queues below hold pointers into these two arrays. A slot belongs to one stage at a time,
    // which is why its fields need no lock of their own.
    DecodedFrame decodedFrames_[kDecodedFrames];
    RenderedFrame renderedFrames_[kRenderedFrames];
    Handoff<DecodedFrame> decodedFree_, decodedReady_;
    Handoff<RenderedFrame> renderedFree_, renderedReady_;
    std::exception_ptr encodeError_;  // the encoding stage's, set before it stops the others
    // Busy seconds of each stage, each added to by its own thread only.
    double decodeTime_ = 0, renderTime_ = 0, encodeTime_ = 0;
};

// Sets input_, videoStream_, decoder_ and duration_, on which the other methods rely. Every check
// of the stream comes before the decoder is opened.
void VideoRun::OpenInput() {
    const std::string& in = job_.in;
    int r = avformat_open_input(&input_.context, in.c_str(), nullptr, nullptr);
    if (r < 0) Fail("cannot read " + in + ": not a PNG or JPEG file, nor a video that FFmpeg reads (" + AvError(r) + ")");
    r = avformat_find_stream_info(input_.context, nullptr);
    if (r < 0) Fail("cannot read " + in + ": " + AvError(r));
    const AVCodec* codec = nullptr;
    videoStream_ = av_find_best_stream(input_.context, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (videoStream_ == AVERROR_STREAM_NOT_FOUND) Fail(in + " holds no video stream");
    if (videoStream_ == AVERROR_DECODER_NOT_FOUND || !codec) {
        // The search above considers only streams that have a decoder. This one asks for the video
        // stream regardless, to name its codec in the message.
        int index = av_find_best_stream(input_.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const char* name = index >= 0 ? avcodec_get_name(input_.context->streams[index]->codecpar->codec_id) : "?";
        Fail(in + ": this FFmpeg has no decoder for its video codec '" + std::string(name) + "'");
    }
    if (videoStream_ < 0) Fail("cannot read " + in + ": " + AvError(videoStream_));
    AVStream* stream = input_.context->streams[videoStream_];
    // Text is what libavformat's tty demuxer takes, as a picture of 0x0.
    if (std::string(input_.context->iformat->name) == "tty" || stream->codecpar->width <= 0 ||
        stream->codecpar->height <= 0)
        Fail("cannot read " + in + ": not a PNG or JPEG file, nor a video that FFmpeg reads");
    // Checked here so that an oversized video is refused before any frame is decoded. The limit is
    // spelled out in the message and has to be kept in step with kMaxInputSide.
    if (stream->codecpar->width > hemiview::kMaxInputSide || stream->codecpar->height > hemiview::kMaxInputSide)
        Fail(in + ": its video is " + std::to_string(stream->codecpar->width) + "x" +
             std::to_string(stream->codecpar->height) + ", not within the 32767x32767 the camera layer takes");
    decoder_.context = avcodec_alloc_context3(codec);
    if (!decoder_.context) throw std::bad_alloc();
    avcodec_parameters_to_context(decoder_.context, stream->codecpar);
    // Tells the decoder in which unit the packets' timestamps are counted.
    decoder_.context->pkt_timebase = stream->time_base;
    decoder_.context->thread_count = job_.steering.base.threads;  // 0: one per core, as the camera
    r = avcodec_open2(decoder_.context, codec, nullptr);
    if (r < 0) Fail(in + ": cannot decode its " + std::string(codec->name) + " video: " + AvError(r));
    // The container counts in units of AV_TIME_BASE, so 12500000 is 12.5 s. The video stream's own
    // duration, in its own time base, replaces it below when known, since audio may run longer
    // than the video.
    if (input_.context->duration > 0) duration_ = static_cast<double>(input_.context->duration) / AV_TIME_BASE;
    if (stream->duration > 0) duration_ = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
}

// Asks the decoder for a frame first and feeds it one packet only when it wants more (EAGAIN), so
// a packet is sent when there is room for it. Decoders reorder and delay frames, so several
// packets may go in before one frame comes out. Used by Run and RunImage on the calling thread,
// and by DecodeLoop once the stages run.
bool VideoRun::NextFrame(DecodedFrame& into) {
    Busy busy(decodeTime_);
    for (;;) {
        int r = avcodec_receive_frame(decoder_.context, into.frame.frame);
        if (r == 0) {
            into.index = decoded_++;
            Decoded(into);
            return true;
        }
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) {
            // A broken frame at the end of a cut file: what came before stays.
            cut_ = true;
            cutReason_ = AvError(r);
            return false;
        }
        // A null packet switches the decoder to draining: it gives out the frames it holds and
        // then AVERROR_EOF, which ends this loop. An interrupt takes the same way as the end of
        // the file.
        if (inputEnded_ || gInterrupted) {
            avcodec_send_packet(decoder_.context, nullptr);
            inputEnded_ = true;
            continue;
        }
        r = av_read_frame(input_.context, packet_.packet);
        if (r < 0) {
            // A read error also drains the decoder, so the frames read before it are kept; it
            // differs from a proper end only in setting cut_ for the warning.
            if (r != AVERROR_EOF) {
                cut_ = true;
                cutReason_ = AvError(r);
            }
            inputEnded_ = true;
            avcodec_send_packet(decoder_.context, nullptr);
            continue;
        }
        const int index = packet_.packet->stream_index;
        if (index == videoStream_) {
            r = avcodec_send_packet(decoder_.context, packet_.packet);
            // The decoder holds its own reference to the data where it needs it, so the packet can
            // be reused for the next read.
            av_packet_unref(packet_.packet);
            if (r < 0 && r != AVERROR(EAGAIN)) {
                cut_ = true;
                cutReason_ = AvError(r);
            }
        } else if (!outVideo_ && job_.output == VideoJob::Output::kVideo) {
            // Before the output is open (the circle is looked for): kept.
            pending_.Take(packet_.packet);
        } else if (index >= 0 && static_cast<size_t>(index) < streamMap_.size() && streamMap_[index] >= 0) {
            // Written by the encoding stage before the frame.
            into.packets.Take(packet_.packet);
        } else {
            // Streams that the output does not take end here. For the image and null outputs
            // streamMap_ stays empty, so everything outside the video stream does.
            av_packet_unref(packet_.packet);
        }
    }
}

// The first frame settles format_, convertInput_ and range_ for the whole run, because camera,
// buffers and encoder are built on them; later frames are held to that. decoded_ already counts
// the frame at hand, so 1 means the first.
void VideoRun::Decoded(DecodedFrame& into) {
    AVFrame* f = into.frame.frame;
    if (decoded_ == 1) {
        std::optional<PixelFormat> format = LayerFormat(f->format);
        convertInput_ = !format;
        format_ = format ? *format : PixelFormat::kI420;
        // YUVJ420P means full range by its definition, whatever the frame's color_range says.
        range_ = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ? hemiview::ColorRange::kFull
                                                                                       : hemiview::ColorRange::kLimited;
    }
    AVFrame* converted = into.converted.frame;
    // Allocated once for each slot of decodedFrames_ and then reused. Slots need buffers of their
    // own because the render may read one while the next is being filled.
    if (convertInput_ && !converted->buf[0]) {
        converted->format = AV_PIX_FMT_YUV420P;
        converted->width = f->width;
        converted->height = f->height;
        if (av_frame_get_buffer(converted, 0) < 0) throw std::bad_alloc();
    }
    // Where frames are converted anyway, a new pixel format is accepted, since
    // sws_getCachedContext builds a new context for it. Otherwise the layer's format has to stay
    // the same; YUV420P and YUVJ420P both map to I420 and may alternate.
    if (f->width != decoder_.context->width || f->height != decoder_.context->height ||
        (decoded_ > 1 && (convertInput_ ? false : LayerFormat(f->format) != format_)))
        Fail(job_.in + ": frame " + std::to_string(decoded_) + " changes the video's size or format");
    if (convertInput_) {
        inScaler_.context = sws_getCachedContext(inScaler_.context, f->width, f->height,
                                                 static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!inScaler_.context) Fail(job_.in + ": cannot convert its frames");
        av_frame_make_writable(converted);
        sws_scale(inScaler_.context, f->data, f->linesize, 0, f->height, converted->data, converted->linesize);
    }
}

// No copy: the result is valid until the slot's frame is released or decoded into again.
hemiview::Frame VideoRun::InputFrame(DecodedFrame& decoded) {
    return LayerFrame(convertInput_ ? decoded.converted.frame : decoded.frame.frame, format_);
}

// Needs a decoded frame first, for range_ and format_. Leaves the final output size in config_,
// from which OpenOutput takes the encoder's, and gives the rendered slots their buffers.
void VideoRun::SetUpCamera(const hemiview::Circle& circle) {
    // A moving view is set up as it is at frame 0; RenderFrame steers it from there.
    hemiview::CameraDescription description = job_.steering.Moving() ? job_.steering.At(0) : job_.steering.base;
    description.range = range_;
    const int width = decoder_.context->width, height = decoder_.context->height;
    config_ = Configure(description, circle, width, height, format_);
    if (job_.output == VideoJob::Output::kVideo && !description.size) {
        // The default size, no wider than 3840, even for 4:2:0 encoders.
        int w = config_.outputWidth, h = config_.outputHeight;
        if (w > kMaxDefaultVideoWidth) {
            // Keeps the proportions: 5000x2500 becomes 3840 wide and 2500 * 3840 / 5000 = 1920
            // high.
            h = static_cast<int>(std::lround(static_cast<double>(h) * kMaxDefaultVideoWidth / w));
            w = kMaxDefaultVideoWidth;
        }
        // Rounds down to even, so 1281x721 becomes 1280x720; the lower bound of 2 keeps a side of
        // 1 from becoming 0.
        w = std::max(2, w - w % 2);
        h = std::max(2, h - h % 2);
        if (w != config_.outputWidth || h != config_.outputHeight) {
            description.size = hemiview::Size{w, h};
            // Configured again rather than patched, so that whatever Configure derives from the
            // size agrees with it.
            config_ = Configure(description, circle, width, height, format_);
        }
    }
    described_ = description;
    camera_ = MakeCamera(config_);
    WarnAboutBlackTiles(*camera_, job_.command);
    for (RenderedFrame& rendered : renderedFrames_) {
        AVFrame* f = rendered.frame.frame;
        // The camera renders in the format it is fed; a change to the encoder's format comes
        // later, in EncodeFrame.
        f->format = AvFormat(format_);
        f->width = config_.outputWidth;
        f->height = config_.outputHeight;
        if (av_frame_get_buffer(f, 0) < 0) throw std::bad_alloc();
    }
}

// Called after SetUpCamera and before the stage threads start. The choices of container, encoder
// and options are checked before the temporary file is made, so a refused option fails without
// writing anything.
void VideoRun::OpenOutput() {
    const AVOutputFormat* container = av_guess_format(nullptr, job_.out.c_str(), nullptr);
    if (!container) throw UsageError("cannot tell the container of " + job_.out + " from its name: use .mp4, .mkv, .mov or .avi");
    const AVCodec* codec = FindEncoder(job_.codec, job_.command);
    const AVPixelFormat wanted = AvFormat(format_);
    const AVPixelFormat encoderFormat = EncoderFormat(codec, wanted);
    if (encoderFormat == AV_PIX_FMT_NONE) Fail("--codec " + std::string(codec->name) + " takes none of the frames' formats");
    const int w = config_.outputWidth, h = config_.outputHeight;
    // Reached with an odd size only when --size gave it, as SetUpCamera makes the default even.
    if (Subsampled(encoderFormat) && (w % 2 != 0 || h % 2 != 0))
        throw UsageError("--size " + std::to_string(w) + "x" + std::to_string(h) + ": " + codec->name + " encodes " +
                         av_get_pix_fmt_name(encoderFormat) + ", whose width and height must be even");
    int r = avformat_alloc_output_context2(&output_.context, container, nullptr, job_.out.c_str());
    if (r < 0 || !output_.context) Fail("cannot write " + job_.out + ": " + AvError(r));
    // Only a clear yes (1) will do: a container that cannot tell answers with another value and is
    // refused too.
    if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) != 1)
        throw UsageError("--codec " + std::string(codec->name) + " cannot go into " + std::string(container->name) +
                         " (" + job_.out + ")");

    AVStream* in = input_.context->streams[videoStream_];
    encoder_.context = avcodec_alloc_context3(codec);
    if (!encoder_.context) throw std::bad_alloc();
    AVCodecContext* e = encoder_.context;
    e->width = w;
    e->height = h;
    e->pix_fmt = encoderFormat;
    // The input stream's unit, so EncodeFrame can pass the input's timestamps on without
    // rescaling.
    e->time_base = in->time_base;
    e->framerate = av_guess_frame_rate(input_.context, in, nullptr);
    e->sample_aspect_ratio = AVRational{1, 1};
    e->color_range = range_ == hemiview::ColorRange::kFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    e->thread_count = job_.steering.base.threads;
    if (job_.bitrate) e->bit_rate = *job_.bitrate;
    // Such containers keep the codec's headers once at the front instead of in the stream. The
    // encoder has to know before it is opened.
    if (container->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // At 30 frames per second in a time base of 1/15360 a frame lasts 512 units. With a base
    // coarser than the frame rate the result could round to 0, and made-up timestamps would no
    // longer increase, hence the minimum of 1.
    if (e->framerate.num > 0 && e->framerate.den > 0)
        frameStep_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(e->framerate), e->time_base));
    if (job_.crf) {
        // crf is a private option of some encoders; setting it fails on those that lack it.
        if (av_opt_set_double(e->priv_data, "crf", *job_.crf, 0) < 0)
            throw UsageError("--crf: " + std::string(codec->name) + " has no constant rate factor (give --bitrate)");
    }
    // Setting libx264's preset merely stores the text, and a wrong one would show up only as a
    // failure to open the encoder. It is therefore compared with the list first. The test is for
    // the start of the name, so libx264rgb is covered too.
    if (!job_.preset.empty() && std::string(codec->name).rfind("libx264", 0) == 0) {
        static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                               "medium",    "slow",      "slower",   "veryslow", "placebo"};
        if (std::none_of(std::begin(kPresets), std::end(kPresets), [&](const char* p) { return job_.preset == p; }))
            throw UsageError("--preset: '" + job_.preset + "' is not one of libx264's: ultrafast, superfast, "
                             "veryfast, faster, fast, medium, slow, slower, veryslow, placebo");
    }
    if (!job_.preset.empty()) {
        r = av_opt_set(e->priv_data, "preset", job_.preset.c_str(), 0);
        if (r < 0)
            throw UsageError("--preset: " + std::string(codec->name) + " takes no preset '" + job_.preset + "'");
    }
    r = avcodec_open2(e, codec, nullptr);
    if (r < 0)
        Fail("cannot encode " + std::to_string(w) + "x" + std::to_string(h) + " " + av_get_pix_fmt_name(encoderFormat) +
             " with " + codec->name + ": " + AvError(r));
    convertOutput_ = encoderFormat != wanted;
    if (convertOutput_) {
        // One picture, reused for every frame that EncodeFrame converts.
        encoded_.frame->format = encoderFormat;
        encoded_.frame->width = w;
        encoded_.frame->height = h;
        if (av_frame_get_buffer(encoded_.frame, 0) < 0) throw std::bad_alloc();
        outScaler_.context = sws_getContext(w, h, wanted, w, h, encoderFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!outScaler_.context) Fail("cannot convert the frames for " + std::string(codec->name));
    }

    outVideo_ = avformat_new_stream(output_.context, nullptr);
    if (!outVideo_) throw std::bad_alloc();
    // After avcodec_open2, because the headers that the container needs exist only once the
    // encoder is open.
    avcodec_parameters_from_context(outVideo_->codecpar, e);
    // A proposal only: avformat_write_header may choose another unit, which is why Encode and
    // WritePacket rescale to the stream's final one.
    outVideo_->time_base = e->time_base;
    outVideo_->avg_frame_rate = e->framerate;
    // The audio streams, copied as they are.
    streamMap_.assign(input_.context->nb_streams, -1);
    streamMap_[static_cast<size_t>(videoStream_)] = outVideo_->index;
    for (unsigned i = 0; i < input_.context->nb_streams; ++i) {
        AVStream* s = input_.context->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (avformat_query_codec(container, s->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            std::fprintf(stderr, "hemiview %s: warning: the %s audio of stream %u cannot go into %s: left out\n",
                         job_.command.c_str(), avcodec_get_name(s->codecpar->codec_id), i, container->name);
            continue;
        }
        AVStream* o = avformat_new_stream(output_.context, nullptr);
        if (!o) throw std::bad_alloc();
        avcodec_parameters_copy(o->codecpar, s->codecpar);
        // The tag belongs to the input's container and may be invalid in this one; with 0 the
        // muxer chooses its own.
        o->codecpar->codec_tag = 0;
        o->time_base = s->time_base;
        av_dict_copy(&o->metadata, s->metadata, 0);
        streamMap_[i] = o->index;
    }
    temp_ = std::make_unique<TemporaryOutput>(job_.out);
    r = avio_open(&output_.context->pb, temp_->Temporary().c_str(), AVIO_FLAG_WRITE);
    if (r < 0) Fail("cannot write " + job_.out + ": " + AvError(r));
    // Must come after the last stream is added and before the first packet is written.
    r = avformat_write_header(output_.context, nullptr);
    if (r < 0) Fail("cannot write " + job_.out + ": " + AvError(r));
    // The audio read during the search for the circle goes in first, ahead of what the stages read
    // later, so its order is kept.
    for (AVPacket* packet : pending_.packets) {
        const int index = packet->stream_index;
        if (index >= 0 && static_cast<size_t>(index) < streamMap_.size() && streamMap_[index] >= 0)
            WritePacket(packet, streamMap_[index]);
    }
}

// The packet must still carry the input's stream index, from which the old time base is found; the
// index is replaced afterwards. The packet is blank once written.
void VideoRun::WritePacket(AVPacket* packet, int outStream) {
    const AVStream* from = input_.context->streams[packet->stream_index];
    const AVStream* to = output_.context->streams[outStream];
    // For example, 20 units of 1/1000 s become 960 units of 1/48000 s.
    av_packet_rescale_ts(packet, from->time_base, to->time_base);
    packet->stream_index = outStream;
    // The position was a byte offset in the input file; -1 says unknown.
    packet->pos = -1;
    // The muxer holds packets back to interleave the streams by time, so audio and video need not
    // arrive here in exact order.
    int r = av_interleaved_write_frame(output_.context, packet);
    if (r < 0) Fail("cannot write " + job_.out + ": " + AvError(r));
}

// Sends one frame, then writes out whatever packets are ready, which may be none, as encoders look
// ahead. A null frame makes the encoder give up everything it still holds; after that it takes no
// more frames.
void VideoRun::Encode(AVFrame* frame) {
    int r = avcodec_send_frame(encoder_.context, frame);
    if (r < 0) Fail("cannot encode frame " + std::to_string(written_ + 1) + ": " + AvError(r));
    PacketPtr packet;
    for (;;) {
        r = avcodec_receive_packet(encoder_.context, packet.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) Fail("cannot encode: " + AvError(r));
        av_packet_rescale_ts(packet.packet, encoder_.context->time_base, outVideo_->time_base);
        packet.packet->stream_index = outVideo_->index;
        r = av_interleaved_write_frame(output_.context, packet.packet);
        if (r < 0) Fail("cannot write " + job_.out + ": " + AvError(r));
    }
}

void VideoRun::RenderFrame(DecodedFrame* decoded, RenderedFrame& out) {
    Busy busy(renderTime_);
    // The encoder may still hold a reference to the picture last rendered in this slot. This then
    // gives the slot a buffer of its own, so that the picture being encoded is not overwritten.
    av_frame_make_writable(out.frame.frame);
    // Taken after the line above, which may replace the plane pointers.
    const hemiview::Frame frame = LayerFrame(out.frame.frame, format_);
    if (!decoded) {
        // The range matters: black luma is 16 in limited range and 0 in full range.
        hemiview::FillBlack(frame, config_.range);
        return;
    }
    if (job_.steering.Moving()) {
        hemiview::CameraDescription d = described_;
        // Only the view follows the path; size, range and the rest stay as the camera was made.
        // The index counts from the start of the input, so frames before the circle showed count
        // along the path too.
        d.view = job_.steering.At(decoded->index).view;
        Steer(camera_.get(), d);
    }
    camera_->Render(InputFrame(*decoded), frame);
}

void VideoRun::EncodeFrame(RenderedFrame& rendered) {
    Busy busy(encodeTime_);
    // NextFrame lets through only packets whose stream is mapped, so the entry is not -1. It is
    // looked up before WritePacket changes the index.
    for (AVPacket* packet : rendered.packets.packets) WritePacket(packet, streamMap_[packet->stream_index]);
    rendered.packets.Clear();
    // Tested after the packets, so audio read behind the last video frame is still written.
    if (rendered.end) return;
    ++written_;
    if (job_.output == VideoJob::Output::kNull) return;
    // Timestamps as the input has them; increasing for the encoder.
    int64_t pts = rendered.pts;
    // A missing or non-increasing timestamp is replaced by the last one plus a frame's length:
    // with a step of 512, the input's 0, 512, 512 become 0, 512, 1024. A first frame without one
    // gets 0.
    if (pts == AV_NOPTS_VALUE || (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_))
        pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + frameStep_;
    lastPts_ = pts;
    AVFrame* frame = rendered.frame.frame;
    if (convertOutput_) {
        av_frame_make_writable(encoded_.frame);
        sws_scale(outScaler_.context, frame->data, frame->linesize, 0, frame->height, encoded_.frame->data,
                  encoded_.frame->linesize);
        frame = encoded_.frame;
    }
    frame->pts = pts;
    // Leaves it to the encoder which frames become key frames.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    Encode(frame);
}

// Runs on the calling thread alone, without stages. Frames are decoded one after another up to the
// wanted one, so a late frame takes correspondingly longer.
int VideoRun::RunImage() {
    // The frame asked for: --frame N (from 0), --at TIME, or the first.
    AVStream* stream = input_.context->streams[videoStream_];
    DecodedFrame& decoded = decodedFrames_[0];
    for (;;) {
        if (!NextFrame(decoded)) {
            std::string which = job_.frame ? "frame " + std::to_string(*job_.frame)
                                           : job_.at ? "a frame at " + std::to_string(*job_.at) + " s" : "a frame";
            Fail(job_.in + " has no " + which + " (it has " + std::to_string(decoded_) + " frames" +
                 (duration_ > 0 ? ", " + Clock(duration_) : std::string()) + ")");
        }
        if (job_.frame) {
            // NextFrame has already counted this frame, hence the minus one.
            if (decoded_ - 1 == *job_.frame) break;
        } else if (job_.at) {
            const int64_t pts = decoded.frame.frame->best_effort_timestamp;
            const double start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0;
            // The first frame at or after the time asked for, measured from the stream's start.
            // The small margin lets a frame match whose time falls just short through rounding;
            // frames without a timestamp are passed over.
            if (pts != AV_NOPTS_VALUE && pts * av_q2d(stream->time_base) - start + 1e-6 >= *job_.at) break;
        } else {
            break;
        }
    }
    // The frame as RGB, rendered as an image is.
    AVFrame* f = decoded.frame.frame;
    Image image(f->width, f->height, 3);
    Scaler scaler;
    // Converted straight from the decoded frame, with exact rounding and full horizontal chroma,
    // slower than the settings used for video frames.
    scaler.context = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                    AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                    nullptr, nullptr);
    if (!scaler.context) Fail(job_.in + ": cannot convert its frames");
    uint8_t* rows[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(image.stride()), 0, 0, 0};
    sws_scale(scaler.context, f->data, f->linesize, 0, f->height, rows, strides);
    const hemiview::CameraDescription& description = job_.steering.base;
    const hemiview::Circle circle = ResolveCircle(description, FrameOf(image), job_.in);
    std::unique_ptr<hemiview::Camera> camera =
        MakeCamera(Configure(description, circle, image.width, image.height, PixelFormat::kRGB));
    WarnAboutBlackTiles(*camera, job_.command);
    WriteImageFile(job_.out, RenderImage(image, *camera), job_.imageFormat, job_.quality);
    return kExitOk;
}

// Fills free slots until the input ends, decoding fails or the queues are stopped. The slot's
// flags are reset first because they still describe its previous use.
void VideoRun::DecodeLoop() {
    for (;;) {
        DecodedFrame* next = decodedFree_.Pop();
        if (!next) return;
        next->packets.Clear();
        next->end = false;
        next->error = nullptr;
        try {
            next->end = !NextFrame(*next);
        } catch (...) {
            // Handed on in order: the render fails with it after the frames before.
            next->error = std::current_exception();
        }
        // Read before the Push: afterwards the slot belongs to the render.
        const bool last = next->end || next->error;
        decodedReady_.Push(next);
        if (last) return;
    }
}

// Writes frames in the order they were rendered and gives their slots back. Nothing may escape a
// thread's function, as that would end the program, so an error is stored for Run to rethrow.
void VideoRun::EncodeLoop(Progress* progress) {
    try {
        for (;;) {
            RenderedFrame* next = renderedReady_.Pop();
            if (!next) return;
            EncodeFrame(*next);
            // The end mark is the last thing written; its slot does not go back.
            if (next->end) return;
            if (next->position >= 0) progress->Frame(written_, next->position);
            renderedFree_.Push(next);
        }
    } catch (...) {
        encodeError_ = std::current_exception();
        // Wakes the render and the decoder, which may be waiting for frames that will no longer
        // come.
        StopStages();
    }
}

// May be called from different threads and more than once.
void VideoRun::StopStages() {
    decodedFree_.Stop();
    decodedReady_.Stop();
    renderedFree_.Stop();
    renderedReady_.Stop();
}

// The stages' threads, stopped and joined however the run ends.
class StageThreads {
public:
    explicit StageThreads(std::function<void()> stop) : stop_(std::move(stop)) {}
    // Destroying a std::thread that is still joinable ends the program, so this has to happen on
    // every way out.
    ~StageThreads() { StopAndJoin(); }
    StageThreads(const StageThreads&) = delete;
    StageThreads& operator=(const StageThreads&) = delete;

    void Start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }
    void StopAndJoin() {
        // Stopping comes first: a thread waiting in Pop would otherwise never return and the join
        // would hang.
        stop_();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    // Waits for the thread started index-th to end by itself.
    void Join(size_t index) {
        if (threads_.at(index).joinable()) threads_[index].join();
    }

private:
    std::function<void()> stop_;
    std::vector<std::thread> threads_;
};

// Order matters here: the circle needs decoded frames, the camera needs the circle, the output
// needs the camera's size, and the threads need all of it. Until they start, the calling thread
// does the decoding itself.
int VideoRun::Run() {
    const double started = Now();
    OpenInput();
    if (job_.output == VideoJob::Output::kImage) return RunImage();
    InterruptGuard interrupt;
    // The circle: given, or found in the first frame that shows one.
    std::vector<int64_t> before;  // timestamps of the frames before it showed
    hemiview::Circle circle;
    DecodedFrame* first = &decodedFrames_[0];
    for (;;) {
        if (!NextFrame(*first))
            Fail(decoded_ == 0 ? job_.in + ": its video stream holds no frame that decodes"
                               : "no fisheye circle found in the " + std::to_string(decoded_) +
                                     " frames of " + job_.in + " (give --center and --radius)");
        // A circle given by the options needs no search, so the first frame is already the one to
        // start with.
        if (hemiview::CircleGiven(job_.steering.base)) {
            circle = ResolveCircle(job_.steering.base, InputFrame(*first), job_.in);
            break;
        }
        std::optional<hemiview::Circle> found = hemiview::DetectRoundedCircle(InputFrame(*first));
        if (found) {
            try {
                circle = hemiview::ResolveCircle(job_.steering.base, found, first->frame.frame->width,
                                                 first->frame.frame->height);
            } catch (const std::invalid_argument& error) {
                // The circle found does not go with the options given, which is reported as the
                // user's to change.
                throw UsageError(error.what());
            }
            break;
        }
        if (decoded_ >= kDetectionFrames)
            Fail("no fisheye circle found in the first " + std::to_string(kDetectionFrames) + " frames of " +
                 job_.in + " (give --center and --radius)");
        // Only the timestamp is kept, and the slot is decoded into again. A black frame takes its
        // place in the output, so the video keeps its length and stays in step with the audio.
        before.push_back(first->frame.frame->best_effort_timestamp);
    }
    SetUpCamera(circle);
    if (job_.output == VideoJob::Output::kVideo) OpenOutput();
    AVStream* stream = input_.context->streams[videoStream_];
    const double start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0;
    Progress progress("hemiview " + job_.command, duration_, job_.quiet);

    // Three stages that overlap: a thread decodes the next frames while this
    // one renders, and another encodes and writes the frames rendered before.
    for (int i = 1; i < kDecodedFrames; ++i) decodedFree_.Push(&decodedFrames_[i]);
    // The loop above leaves out slot 0, which holds the first frame to render; it joins the others
    // when the render hands it back.
    for (RenderedFrame& rendered : renderedFrames_) renderedFree_.Push(&rendered);
    int64_t lastPts = AV_NOPTS_VALUE;
    {
        // Declared after progress, which the encoding thread uses, so that the threads have ended
        // before progress is destroyed.
        StageThreads stages([this] { StopStages(); });
        // Started first because Join(0) below means this thread.
        stages.Start([this, &progress] { EncodeLoop(&progress); });
        stages.Start([this] { DecodeLoop(); });
        try {
            // The frames before the circle showed, black.
            for (int64_t pts : before) {
                // Waits when the encoder is behind, so even a long run of black frames uses just
                // the few slots there are.
                RenderedFrame* out = renderedFree_.Pop();
                if (!out) break;
                RenderFrame(nullptr, *out);
                out->pts = pts;
                out->position = -1;
                out->end = false;
                renderedReady_.Push(out);
            }
            DecodedFrame* in = first;
            while (in) {
                if (in->error) std::rethrow_exception(in->error);
                RenderedFrame* out = renderedFree_.Pop();
                if (!out) break;  // the encoding stage failed
                // Swapped, not copied: the slot going back to the decoder gets the list that
                // EncodeFrame has already emptied.
                std::swap(out->packets.packets, in->packets.packets);
                // After an interrupt the frame at hand is not rendered, but its packets still go
                // out with the end mark.
                out->end = in->end || gInterrupted;
                if (out->end) {
                    renderedReady_.Push(out);
                    break;
                }
                RenderFrame(in, *out);
                const int64_t pts = in->frame.frame->best_effort_timestamp;
                lastPts = pts;
                out->pts = pts;
                // Without a timestamp the position is 0, not -1, so the progress line still
                // appears, with "?" for the time left.
                out->position = pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(stream->time_base) - start;
                renderedReady_.Push(out);
                // Releases the decoder's picture before the slot waits in the queue. The timestamp
                // was read earlier because this clears it.
                av_frame_unref(in->frame.frame);
                decodedFree_.Push(in);
                in = decodedReady_.Pop();
            }
            // Stopping at once would drop the frames still queued for the encoder. If that stage
            // failed, its thread is already ending and this returns.
            stages.Join(0);  // the encoding stage, to its end
        } catch (...) {
            // encodeError_ may be read only after the join, since the other thread writes it
            // without a lock.
            stages.StopAndJoin();
            // The encoding stage's error comes first: it concerns an earlier frame.
            if (encodeError_) std::rethrow_exception(encodeError_);
            throw;
        }
        stages.StopAndJoin();
        // For an encoder failure that ended the loop above through a null Pop, without an
        // exception on this thread.
        if (encodeError_) std::rethrow_exception(encodeError_);
    }
    // A file cut short may end without an error: its frames stop before
    // the duration its container states.
    const AVRational rate = av_guess_frame_rate(input_.context, stream, nullptr);
    const double step = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0;
    if (!cut_ && !gInterrupted && duration_ > 0 && step > 0 && lastPts != AV_NOPTS_VALUE) {
        // The end of the last frame, not its start. At 25 frames per second (step 0.04) a last
        // frame at 7.96 s ends at 8.00 s; with 10 s stated, 8.00 is below 9.94 and the input
        // counts as cut. The margin of one and a half frames allows for rounded durations.
        const double end = lastPts * av_q2d(stream->time_base) - start + step;
        if (end < duration_ - 1.5 * step) {
            cut_ = true;
            char text[96];
            std::snprintf(text, sizeof text, "its frames end at %.2f s of the %.2f s its container states", end,
                          duration_);
            cutReason_ = text;
        }
    }
    if (job_.output == VideoJob::Output::kVideo) {
        Busy busy(encodeTime_);
        // The encoder still holds frames it was looking ahead at; they must be written before the
        // trailer. The encoding thread has been joined, so its context may be used here.
        Encode(nullptr);
        int r = av_write_trailer(output_.context);
        if (r < 0) Fail("cannot write " + job_.out + ": " + AvError(r));
        // Closed explicitly rather than by the destructor, because data still buffered is written
        // now and a failure, such as a full disk, has to be reported.
        r = avio_closep(&output_.context->pb);
        if (r < 0) Fail("cannot write " + job_.out + ": " + AvError(r));
        // Last of all, so an output that failed on the way does not get this far. An interrupted
        // run does, with the frames written so far.
        temp_->Commit();
    }
    progress.Finish(written_, job_.output == VideoJob::Output::kNull ? "the null output" : job_.out);
    if (cut_ && !gInterrupted)
        std::fprintf(stderr, "hemiview %s: warning: %s is cut short at frame %ld (%s): the %ld frames before it are kept\n",
                     job_.command.c_str(), job_.in.c_str(), decoded_ + 1, cutReason_.c_str(), written_);
    const char* times = std::getenv("HEMIVIEW_STAGE_TIMES");
    if (times && *times && std::strcmp(times, "0") != 0)
        std::fprintf(stderr, "hemiview %s: busy time of the stages: decode %.2f s, dewarp %.2f s, encode %.2f s; %.2f s in all\n",
                     job_.command.c_str(), decodeTime_, renderTime_, encodeTime_, Now() - started);
    if (gInterrupted) {
        std::fprintf(stderr, "hemiview %s: interrupted: %s holds the %ld frames written\n", job_.command.c_str(),
                     job_.output == VideoJob::Output::kNull ? "nothing" : job_.out.c_str(), written_);
        // The shell's convention for a program ended by SIGINT: 128 plus signal number 2.
        return 130;
    }
    return kExitOk;
}

}  // namespace

bool VideoSupported() { return true; }

// Goes by the name alone, without regard to case: "clip.MP4" is a video, "clip" is not.
bool IsVideoName(const std::string& path) {
    size_t dot = path.find_last_of('.');
    // A slash after the last dot means that the dot belongs to a directory, as in "a.mp4/clip".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "mp4" || ext == "mkv" || ext == "mov" || ext == "avi";
}

// Takes any regular, non-empty, readable file that does not begin as a PNG or JPEG does; whether
// FFmpeg can really read it shows when it is opened.
bool IsVideoInput(const std::string& path) {
    if (path == "-") return false;
    struct stat info;
    // Asked before opening, because opening a pipe could block and reading from it would consume
    // its data.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[8] = {0};
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    if (n <= 0) return false;
    const bool png = n >= 8 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
    const bool jpeg = n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    return !png && !jpeg;
}

// What a VideoFrames keeps between calls. One packet and one frame are reused throughout, so a
// decoded picture lasts until the next Decode.
struct VideoFrames::State {
    std::string path;
    FormatInput input;
    int stream = -1;
    CodecContext decoder;
    PacketPtr packet;
    FramePtr frame;
    Scaler scaler;
    double rate = 0;
    bool ended = false;   // the packets are all sent
    long sinceStart = 0;  // frames decoded since the start

    // The next decoded frame in frame (false at the end or on an error).
    bool Decode() {
        for (;;) {
            // As in VideoRun::NextFrame, the decoder is asked first and fed when it wants more,
            // but the packets of other streams are dropped.
            int r = avcodec_receive_frame(decoder.context, frame.frame);
            if (r == 0) return true;
            // The end and a decoding error are not told apart; Next answers both by trying from
            // the start.
            if (r != AVERROR(EAGAIN)) return false;
            if (ended) {
                avcodec_send_packet(decoder.context, nullptr);
                continue;
            }
            r = av_read_frame(input.context, packet.packet);
            if (r < 0) {
                ended = true;
                avcodec_send_packet(decoder.context, nullptr);
                continue;
            }
            if (packet.packet->stream_index == stream) avcodec_send_packet(decoder.context, packet.packet);
            av_packet_unref(packet.packet);
        }
    }

    bool Rewind() {
        AVStream* s = input.context->streams[stream];
        const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        // Goes to the key frame at or before the stream's start; where that fails, a seek of the
        // whole file to time 0 is tried.
        if (av_seek_frame(input.context, stream, start, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(input.context, -1, INT64_MIN, 0, INT64_MAX, 0) < 0)
            return false;
        // A drained decoder takes no packets until it is flushed, and frames from before the jump
        // must not come out after it.
        avcodec_flush_buffers(decoder.context);
        ended = false;
        return true;
    }
};

VideoFrames::VideoFrames(const std::string& path) : state_(std::make_unique<State>()) {
    // Sets FFmpeg's log level for the whole process, leaving just its fatal messages; errors are
    // reported through the exceptions thrown here.
    av_log_set_level(AV_LOG_FATAL);
    State& st = *state_;
    st.path = path;
    // When this throws, state_ is already built, so its holders release whatever has been opened.
    auto fail = [&](const std::string& message) { throw ToolError(message); };
    int r = avformat_open_input(&st.input.context, path.c_str(), nullptr, nullptr);
    if (r < 0) fail("cannot read " + path + ": not a PNG or JPEG file, nor a video that FFmpeg reads (" + AvError(r) + ")");
    r = avformat_find_stream_info(st.input.context, nullptr);
    if (r < 0) fail("cannot read " + path + ": " + AvError(r));
    const AVCodec* codec = nullptr;
    st.stream = av_find_best_stream(st.input.context, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (st.stream == AVERROR_STREAM_NOT_FOUND) fail("cannot read " + path + ": it holds no video stream");
    if (st.stream == AVERROR_DECODER_NOT_FOUND || (st.stream >= 0 && !codec)) {
        int index = av_find_best_stream(st.input.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const char* name = index >= 0 ? avcodec_get_name(st.input.context->streams[index]->codecpar->codec_id) : "?";
        fail(path + ": this FFmpeg has no decoder for its video codec '" + std::string(name) + "'");
    }
    if (st.stream < 0) fail("cannot read " + path + ": " + AvError(st.stream));
    AVStream* stream = st.input.context->streams[st.stream];
    if (std::string(st.input.context->iformat->name) == "tty" || stream->codecpar->width <= 0 ||
        stream->codecpar->height <= 0)
        fail("cannot read " + path + ": not a PNG or JPEG file, nor a video that FFmpeg reads");
    if (stream->codecpar->width > hemiview::kMaxInputSide || stream->codecpar->height > hemiview::kMaxInputSide)
        fail(path + ": its video is " + std::to_string(stream->codecpar->width) + "x" +
             std::to_string(stream->codecpar->height) + ", not within the 32767x32767 the camera layer takes");
    st.decoder.context = avcodec_alloc_context3(codec);
    if (!st.decoder.context) throw std::bad_alloc();
    avcodec_parameters_to_context(st.decoder.context, stream->codecpar);
    st.decoder.context->pkt_timebase = stream->time_base;
    st.decoder.context->thread_count = 0;  // one per core
    r = avcodec_open2(st.decoder.context, codec, nullptr);
    if (r < 0) fail(path + ": cannot decode its " + std::string(codec->name) + " video: " + AvError(r));
    const AVRational avg = stream->avg_frame_rate, base = stream->r_frame_rate;
    // The average rate if known, else the stream's base rate, else 0 for unknown. 30000/1001 gives
    // about 29.97.
    st.rate = avg.num > 0 && avg.den > 0 ? av_q2d(avg) : base.num > 0 && base.den > 0 ? av_q2d(base) : 0;
}

// Defined here because State has to be a complete type where the unique_ptr deletes it.
VideoFrames::~VideoFrames() = default;

int VideoFrames::width() const { return state_->decoder.context->width; }
int VideoFrames::height() const { return state_->decoder.context->height; }
double VideoFrames::rate() const { return state_->rate; }

// Writes rows of width * 3 bytes without padding, so rgb must hold width * height * 3 bytes:
// 921600 for 640x480. When it returns false, nothing has been written to rgb.
bool VideoFrames::Next(uint8_t* rgb) {
    State& st = *state_;
    if (!st.Decode()) {
        // The end: from the start again, unless nothing decoded since it.
        if (st.sinceStart == 0 || !st.Rewind() || !st.Decode()) return false;
        st.sinceStart = 0;
    }
    ++st.sinceStart;
    AVFrame* f = st.frame.frame;
    const int w = width(), h = height();
    // The caller's buffer was sized by width() and height(), so a frame of another size is
    // refused.
    if (f->width != w || f->height != h) return false;
    st.scaler.context = sws_getCachedContext(st.scaler.context, w, h, static_cast<AVPixelFormat>(f->format), w, h,
                                             AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!st.scaler.context) return false;
    uint8_t* planes[4] = {rgb, nullptr, nullptr, nullptr};
    int strides[4] = {w * 3, 0, 0, 0};
    sws_scale(st.scaler.context, f->data, f->linesize, 0, h, planes, strides);
    return true;
}

// Returns the process's exit code. Failures leave as exceptions, and the run's members then
// release what was opened.
int RunVideo(const VideoJob& job) {
    av_log_set_level(AV_LOG_FATAL);
    VideoRun run(job);
    return run.Run();
}

}  // namespace hvtool
