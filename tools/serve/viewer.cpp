/*
 * Turns the newest input frame and view state into JPEG parts of a multipart stream on one render
 * thread, and answers requests from other threads in JSON. PushInput and the request handlers
 * change shared fields under mutex_ and signal wake_; Loop copies those fields, lets go of the
 * lock, renders, encodes and passes the part to publish_. A changed state gets a higher version,
 * which Loop compares with the one last rendered to see whether work is due. The overview follows
 * the view and gives way to newer view changes for a short while. Start is called once, and Stop
 * ends and joins the thread.
 */
#include "viewer.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include "jpeg_encoder.h"

namespace hvserve {

const char* const kBoundary = "hemiviewframe";

namespace {

constexpr int kViewQuality = 85;
constexpr int kOverviewQuality = 75;
// The overview is the input shrunk to at most this width.
constexpr int kOverviewWidth = 640;
// A still frame is sent again this often, so a page sees the stream alive.
constexpr auto kRepeat = std::chrono::milliseconds(200);
// The longest an overview frame waits behind view changes.
constexpr auto kOverviewDelay = std::chrono::milliseconds(100);

// The order has to follow the values of LayoutKind: the constructor pushes one Layout per entry,
// and Render uses the kind's value as the index into layouts_.
const hemiview::LayoutKind kLayouts[] = {hemiview::LayoutKind::kView, hemiview::LayoutKind::kPanorama,
                                         hemiview::LayoutKind::kDoublePanorama, hemiview::LayoutKind::kQuad};

// The format must take exactly one double. Text beyond 63 characters would be cut by snprintf, so
// longer fixed text is added to the JSON directly.
void Append(std::string* out, const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    *out += text;
}

}  // namespace

// What one layout keeps between frames. After construction it is used by the render thread alone,
// so it needs no lock. applied holds the angles its camera was last given, which may lag behind
// state_ while another layout is on show.
struct Viewer::Layout {
    hemiview::Size size;
    std::unique_ptr<hemiview::Camera> camera;
    ViewState applied;
    std::vector<uint8_t> output;
};

// All the cameras are built up front, so a change of layout costs no set-up later, and a
// configuration that one layout cannot take throws here, before any thread runs.
Viewer::Viewer(const hemiview::CameraConfig& base, const ViewState& initial, const char* sourceKind, double rate,
               Publish publish)
    : base_(base),
      model_(base.lens, base.circle, base.mount),
      range_(hemiview::DefaultPanoramaRange(base.lens, base.mount)),
      sizes_(MakeLayoutSizes(base)),
      sourceKind_(sourceKind),
      rate_(rate),
      publish_(std::move(publish)),
      state_(initial),
      changedAt_(std::chrono::steady_clock::now()) {
    for (hemiview::LayoutKind kind : kLayouts) {
        auto layout = std::make_unique<Layout>();
        // Each layout starts at the initial angles but under its own kind, so that TilesFor gives
        // the tiles of that kind. Storing the same state in applied spares the first Render from
        // setting them again.
        ViewState state = initial;
        state.layout = kind;
        layout->size = sizes_.Of(kind);
        hemiview::CameraConfig config = base_;
        config.outputWidth = layout->size.width;
        config.outputHeight = layout->size.height;
        config.tiles = TilesFor(state, layout->size, range_);
        layout->camera = std::make_unique<hemiview::Camera>(config);
        layout->applied = state;
        layout->output.assign(hemiview::PackedFrameBytes(base_.format, layout->size.width, layout->size.height), 0);
        layouts_.push_back(std::move(layout));
    }
    // The smallest whole factor that brings the width to kOverviewWidth or less, by rounding up:
    // 1920 gives 3 (640 wide), 2000 gives 4 (500 wide), and an input of 640 or less stays at 1.
    overviewFactor_ = std::max(1, (base_.inputWidth + kOverviewWidth - 1) / kOverviewWidth);
    // Rounded up too, so a partial last block counts as a pixel: 1921 wide has factor 4 and gives
    // 481.
    overviewWidth_ = (base_.inputWidth + overviewFactor_ - 1) / overviewFactor_;
    overviewHeight_ = (base_.inputHeight + overviewFactor_ - 1) / overviewFactor_;
}

// The thread uses the members, so it must be joined before they go; destroying a joinable
// std::thread would also end the process.
Viewer::~Viewer() { Stop(); }

// The input is set before the thread exists, so Loop has a frame at its first pass. A second call
// would assign over a joinable thread, which terminates the process, and after Stop a new Loop
// would return at once because stop_ stays set.
void Viewer::Start(InputFrame first) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_ = std::move(first);
    }
    thread_ = std::thread([this] { Loop(); });
}

void Viewer::PushInput(InputFrame frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_ = std::move(frame);
    }
    wake_.notify_one();
}

// Clearing renderedInput_ makes the current input count as new, which both ends the wait in Loop
// and queues an overview. This happens on a change from unwatched to watched, so repeating the
// same flags forces no render.
void Viewer::SetWatched(bool watched, bool overviewWatched) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A first client, or a first one of the overview: the newest input
        // again, overview included.
        if ((watched && !watched_) || (overviewWatched && !overviewWatched_)) renderedInput_.reset();
        watched_ = watched;
        overviewWatched_ = overviewWatched;
    }
    wake_.notify_one();
}

// May be called again, as the destructor does: joinable() is false after the first join. It must
// not be called from inside publish_, since the render thread cannot join itself.
void Viewer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so the change cannot fall between Loop's test of the condition and
        // its going to sleep, where the notification would be missed.
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

// The lock is held except while rendering or publishing, so requests and new input are not kept
// waiting by slow work.
void Viewer::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Gives the value of the condition: false means that kRepeat passed with nothing to do,
        // either because nobody watches or because the picture on show is still current.
        bool changed = wake_.wait_for(lock, kRepeat, [&] {
            return stop_ || (watched_ && (input_ != renderedInput_ || version_ != renderedVersion_));
        });
        if (stop_) break;
        if (!watched_) continue;
        if (!changed) {
            // Nothing new: the last frame again.
            if (lastJpeg_.empty()) continue;
            // A repeat takes a new sequence number but keeps the version its JPEG was rendered
            // for.
            uint64_t seq = ++stats_.frames;
            std::string jpeg = lastJpeg_;
            uint64_t version = lastVersion_;
            lock.unlock();
            publish_(MakePart("view", jpeg, seq, version), nullptr);
            lock.lock();
            continue;
        }
        InputFrame input = input_;
        ViewState state = state_;
        uint64_t version = version_;
        if (input != renderedInput_ && overviewWatched_) {
            // The time is taken when no overview is pending, and a newer input replaces the
            // pending one without restarting it. With inputs at 0, 40, 80 and 120 ms and constant
            // view changes, the wait still counts from 0.
            if (!overviewInput_) overviewSince_ = std::chrono::steady_clock::now();
            overviewInput_ = input;
        }
        // Marked as done before rendering. A frame or state that arrives meanwhile then differs
        // and ends the next wait at once, and an input that fails to render is not tried again in
        // a tight loop.
        renderedInput_ = input;
        renderedVersion_ = version;
        lock.unlock();
        Render(input, state, version);
        lock.lock();
        // The overview waits while the view has something newer to show,
        // but not for long.
        if (!overviewWatched_) overviewInput_.reset();
        // An overview held back here is not lost: version_ is then ahead of renderedVersion_, so
        // while the stream is watched the next wait returns at once and this test comes round
        // again after that render.
        if (overviewInput_ && !stop_ &&
            (version_ == renderedVersion_ || std::chrono::steady_clock::now() - overviewSince_ > kOverviewDelay)) {
            InputFrame overview = std::move(overviewInput_);
            overviewInput_.reset();
            lock.unlock();
            RenderOverview(overview, version);
            lock.lock();
        }
    }
}

// Runs without the lock on Loop's own copies, and takes mutex_ briefly to record the result.
void Viewer::Render(const InputFrame& input, const ViewState& state, uint64_t version) {
    try {
        Layout& layout = *layouts_[static_cast<size_t>(state.layout)];
        // The layout itself is not compared, as each has its own camera. If pan goes from 0 to 30
        // in the single view and the quad is then chosen, the quad's applied.pan is still 0 and
        // its tiles are turned now.
        if (layout.applied.pan != state.pan || layout.applied.tilt != state.tilt || layout.applied.fov != state.fov) {
            std::vector<hemiview::Tile> tiles = TilesFor(state, layout.size, range_);
            for (size_t i = 0; i < tiles.size(); ++i) {
                if (tiles[i].kind == hemiview::Tile::Kind::kView) {
                    layout.camera->SetView(i, tiles[i].view);
                } else {
                    layout.camera->SetPanorama(i, tiles[i].panorama);
                }
            }
            // Recorded after all the tiles have been set; if one of them throws, the next Render
            // with this layout sets them all again.
            layout.applied = state;
        }
        auto start = std::chrono::steady_clock::now();
        hemiview::Frame in =
            hemiview::PackedFrame(base_.format, base_.inputWidth, base_.inputHeight,
                                  const_cast<uint8_t*>(input->data()), input->size());
        hemiview::Frame out = hemiview::PackedFrame(base_.format, layout.size.width, layout.size.height,
                                                    layout.output.data(), layout.output.size());
        layout.camera->Render(in, out);
        std::string jpeg = EncodeAnyJpeg(out, kViewQuality);
        auto done = std::chrono::steady_clock::now();
        uint64_t seq;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seq = ++stats_.frames;
            ++stats_.renders;
            double ms = std::chrono::duration<double, std::milli>(done - start).count();
            // A plain mean for the first 50 renders, then a moving one in which each new time
            // weighs 1/50: 10 ms followed by 20 ms gives 15, while a mean of 10 at render 200
            // moves to 11 on a time of 60.
            stats_.renderMs += (ms - stats_.renderMs) / static_cast<double>(std::min<uint64_t>(stats_.renders, 50));
            // Counts the first frame of a new version, not later frames of the same one. Version 1
            // is the initial state, which no request asked for, so it has no latency.
            if (version != lastVersion_ && version > 1)
                stats_.latencyMs = std::chrono::duration<double, std::milli>(done - changedAt_).count();
            lastJpeg_ = jpeg;
            lastVersion_ = version;
        }
        publish_(MakePart("view", jpeg, seq, version), nullptr);
    } catch (const std::exception& error) {
        // An exception that left the thread's function would end the process; caught here, it
        // costs one frame and the loop goes on.
        Report(error);
    }
}

void Viewer::RenderOverview(const InputFrame& input, uint64_t version) {
    try {
        hemiview::Frame in =
            hemiview::PackedFrame(base_.format, base_.inputWidth, base_.inputHeight,
                                  const_cast<uint8_t*>(input->data()), input->size());
        PackedImage small;
        // A format the JPEG encoder takes is shrunk as it is; the others are converted to RGB at
        // full size first.
        if (JpegEncodable(in.format)) {
            small = Shrink(in, overviewFactor_);
        } else {
            PackedImage rgb = YuvToRgb(in);
            small = Shrink(rgb.frame(), overviewFactor_);
        }
        std::string jpeg = EncodeJpeg(small.frame(), kOverviewQuality);
        uint64_t seq;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Overviews are numbered apart from views, so the X-Frame values of the two kinds
            // cannot be compared with each other.
            seq = ++stats_.overviews;
        }
        publish_(nullptr, MakePart("overview", jpeg, seq, version));
    } catch (const std::exception& error) {
        Report(error);
    }
}

void Viewer::Report(const std::exception& error) {
    // Each message once: a frame that cannot be rendered now will not be later.
    static std::mutex reportedMutex;
    // Keyed by the message text and kept for the life of the process: a stream that fails the same
    // way on each frame prints one line.
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(reportedMutex);
    if (reported.insert(error.what()).second) std::fprintf(stderr, "hemiview serve: cannot render: %s\n", error.what());
}

PartPtr Viewer::MakePart(const char* kind, const std::string& jpeg, uint64_t seq, uint64_t version) {
    auto part = std::make_shared<Part>();
    part->seq = seq;
    // The header needs at most 163 characters with the two kinds in use and 20-digit numbers. A
    // new header line has to fit in what remains, or snprintf cuts off the blank line that ends
    // the headers.
    char header[256];
    std::snprintf(header, sizeof header,
                  "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\nX-Kind: %s\r\nX-Frame: %llu\r\n"
                  "X-State: %llu\r\n\r\n",
                  kBoundary, jpeg.size(), kind, static_cast<unsigned long long>(seq),
                  static_cast<unsigned long long>(version));
    part->bytes.reserve(std::char_traits<char>::length(header) + jpeg.size() + 2);
    part->bytes += header;
    part->bytes += jpeg;
    // This line break separates the JPEG from the next boundary line; it is not counted in
    // Content-Length.
    part->bytes += "\r\n";
    return part;
}

// The caller must not hold mutex_, which is taken here for the statistics and is not recursive.
// State and version come as arguments so that they stay the pair the caller copied under one lock.
std::string Viewer::StateJson(const ViewState& state, uint64_t version, size_t clients) {
    hemiview::Size size = sizes_.Of(state.layout);
    std::vector<hemiview::Tile> tiles = TilesFor(state, size, range_);
    std::vector<std::vector<Polyline>> footprint = Footprint(model_, tiles);
    ViewerStats stats;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stats = stats_;
    }
    std::string json = "{\"version\":" + std::to_string(version);
    Append(&json, ",\"pan\":%.10g", state.pan);
    Append(&json, ",\"tilt\":%.10g", state.tilt);
    Append(&json, ",\"fov\":%.10g", state.fov);
    json += std::string(",\"layout\":\"") + hemiview::Name(state.layout) + "\"";
    Append(&json, ",\"degreesPerPixel\":%.10g", DegreesPerPixel(tiles));
    json += ",\"output\":{\"width\":" + std::to_string(size.width) + ",\"height\":" + std::to_string(size.height) + "}";
    json += ",\"input\":{\"width\":" + std::to_string(base_.inputWidth) +
            ",\"height\":" + std::to_string(base_.inputHeight) + ",\"source\":\"" + sourceKind_ + "\"";
    // The closing brace in the format ends the "input" object; several formats here carry such
    // braces, so the order of these calls matters.
    Append(&json, ",\"rate\":%.6g}", rate_);
    Append(&json, ",\"circle\":{\"x\":%.10g", base_.circle.centerX);
    Append(&json, ",\"y\":%.10g", base_.circle.centerY);
    Append(&json, ",\"radius\":%.10g}", base_.circle.radius);
    json += std::string(",\"lens\":\"") + hemiview::Name(base_.lens.model) + "\",\"mount\":\"" +
            hemiview::Name(base_.mount) + "\"";
    json += ",\"overview\":{\"width\":" + std::to_string(overviewWidth_) +
            ",\"height\":" + std::to_string(overviewHeight_) + ",\"factor\":" + std::to_string(overviewFactor_) + "}";
    // The pan range is written out here, so it has to be changed together with kPanLimit.
    json += ",\"limits\":{\"pan\":[-360,360],\"tilt\":[-90,90]";
    Append(&json, ",\"fov\":[%g,", kMinFov);
    Append(&json, "%g]}", kMaxFov);
    json += ",\"frames\":" + std::to_string(stats.frames) + ",\"renders\":" + std::to_string(stats.renders) +
            ",\"overviews\":" + std::to_string(stats.overviews) + ",\"clients\":" + std::to_string(clients);
    Append(&json, ",\"renderMs\":%.3f", stats.renderMs);
    Append(&json, ",\"latencyMs\":%.3f", stats.latencyMs);
    json += ",\"footprint\":[";
    // Nested as tiles, polylines, points: one tile with one line of two points gives
    // [[[[1.000,2.000],[3.000,4.000]]]]. A tile with no polylines still gives [], which keeps the
    // positions in step with the tiles.
    for (size_t t = 0; t < footprint.size(); ++t) {
        json += t ? ",[" : "[";
        for (size_t l = 0; l < footprint[t].size(); ++l) {
            json += l ? ",[" : "[";
            for (size_t p = 0; p < footprint[t][l].size(); ++p) {
                char point[64];
                std::snprintf(point, sizeof point, "%s[%.3f,%.3f]", p ? "," : "", footprint[t][l][p].first,
                              footprint[t][l][p].second);
                json += point;
            }
            json += "]";
        }
        json += "]";
    }
    json += "]}";
    return json;
}

int Viewer::State(std::string* body, size_t clients) {
    ViewState state;
    uint64_t version;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state = state_;
        version = version_;
    }
    *body = StateJson(state, version, clients);
    return 200;
}

// The query is applied to a copy, so a refused one leaves state_ and its version as they were.
int Viewer::Control(const std::string& query, std::string* body, size_t clients) {
    ViewState state;
    uint64_t version;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ViewState next = state_;
        std::string error;
        if (!ApplyControl(query, &next, &error)) {
            *body = error + "\n";
            return 400;
        }
        // A request that names the values already in force gets the same version back and causes
        // no render.
        if (next.pan != state_.pan || next.tilt != state_.tilt || next.fov != state_.fov ||
            next.layout != state_.layout) {
            state_ = next;
            ++version_;
            changedAt_ = std::chrono::steady_clock::now();
            wake_.notify_one();
        }
        // Copied under the same lock as the change, so the answer describes this request's result
        // and not that of a later one.
        state = state_;
        version = version_;
    }
    *body = StateJson(state, version, clients);
    return 200;
}

int Viewer::Point(const std::string& query, std::string* body, size_t clients) {
    double x = 0.0, y = 0.0;
    std::string error;
    if (!ParsePoint(query, base_.inputWidth, base_.inputHeight, &x, &y, &error)) {
        *body = error + "\n";
        return 400;
    }
    ViewState state;
    uint64_t version;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ViewState next = state_;
        if (!PointAt(model_, x, y, &next)) {
            *body = "the point is outside the fisheye circle\n";
            return 400;
        }
        // Unlike in Control, the new state is not compared with the old: each accepted point
        // raises the version and brings a new frame.
        state_ = next;
        ++version_;
        changedAt_ = std::chrono::steady_clock::now();
        wake_.notify_one();
        state = state_;
        version = version_;
    }
    *body = StateJson(state, version, clients);
    return 200;
}

}  // namespace hvserve
