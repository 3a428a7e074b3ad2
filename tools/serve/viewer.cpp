/*
 * Renders the newest input frame through the current camera on one worker thread, while other
 * threads may push frames, steer the camera and ask for its state. PushInput replaces the input,
 * and Control and Point re-aim the camera and raise version_; all three wake Loop. Loop compares
 * what it last handled with what is current, and makes the view, the shrunken overview and the
 * fisheye JPEGs only while they are watched, handing each to publish_ as a multipart part. mutex_
 * guards the shared state, but the worker releases it to render, encode and publish, so a request
 * does not wait for a frame. Start launches the worker and Stop, which the destructor also calls,
 * ends it.
 */
#include "viewer.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include <nlohmann/json.hpp>

#include "image.h"
#include "image_io.h"
#include "jpeg_encoder.h"

namespace hvserve {

// MakePart writes this after two hyphens at the head of each part. The multipart response must
// announce the same string, or a client cannot find where the parts begin.
const char* const kBoundary = "hemiviewframe";

namespace {

constexpr int kViewQuality = 85;
constexpr int kOverviewQuality = 75;
// The fisheye frames that pages dewarp themselves: finer than the view's, as
// every view of them is made of these pixels.
constexpr int kFisheyeQuality = 90;
// The overview is the input shrunk to at most this width.
constexpr int kOverviewWidth = 640;
// A still frame is sent again this often, so a page sees the stream alive.
constexpr auto kRepeat = std::chrono::milliseconds(200);
// The longest an overview frame waits behind view changes.
constexpr auto kOverviewDelay = std::chrono::milliseconds(100);

// Chooses which angles the JSON answers carry: start, span, low, high and projection belong to
// these two layouts, while the others are steered by pan, tilt and fov.
bool IsPanorama(hemiview::LayoutKind kind) {
    return kind == hemiview::LayoutKind::kPanorama || kind == hemiview::LayoutKind::kDoublePanorama;
}

// The output frame as an image for a PNG: gray, RGB, or RGBA for the
// formats with alpha; padding is dropped and YUV becomes RGB.
hvtool::Image ImageOf(const hemiview::Frame& frame) {
    using hemiview::PixelFormat;
    // The converted image is a temporary that lives until this whole expression ends, so its
    // pixels stay valid during the inner call, which copies them into the result.
    if (!JpegEncodable(frame.format)) return ImageOf(YuvToRgb(frame).frame());
    // Byte offsets of the channels within a pixel. They start in RGB order with no alpha, and a
    // format the switch does not name keeps them. The formats with an x byte leave a at -1, so
    // that byte is never copied.
    int r = 0, g = 1, b = 2, a = -1;
    switch (frame.format) {
        case PixelFormat::kGray8: r = g = b = 0; break;
        case PixelFormat::kBGR: case PixelFormat::kBGRx: r = 2; b = 0; break;
        case PixelFormat::kRGBA: a = 3; break;
        case PixelFormat::kBGRA: r = 2; b = 0; a = 3; break;
        case PixelFormat::kARGB: a = 0; r = 1; g = 2; b = 3; break;
        case PixelFormat::kxRGB: r = 1; g = 2; b = 3; break;
        case PixelFormat::kABGR: a = 0; r = 3; g = 2; b = 1; break;
        case PixelFormat::kxBGR: r = 3; g = 2; b = 1; break;
        default: break;
    }
    const bool gray = frame.format == PixelFormat::kGray8;
    const int bpp = hemiview::BytesPerPixel(frame.format, 0);
    // One channel for gray, four when an alpha offset was set, otherwise three. The inner loop
    // must write exactly this many bytes per pixel to stay in step with the row.
    hvtool::Image image(frame.width, frame.height, gray ? 1 : a >= 0 ? 4 : 3);
    for (int y = 0; y < frame.height; ++y) {
        // Rows are found by stride, which may exceed width times bpp when rows are padded. The
        // product is taken in 64 bits so that a large frame does not overflow an int.
        const uint8_t* in = frame.planes[0].data + static_cast<int64_t>(y) * frame.planes[0].stride;
        uint8_t* out = image.row(y);
        for (int x = 0; x < frame.width; ++x, in += bpp) {
            *out++ = in[r];
            // The continue still runs the loop's in += bpp, so gray pixels advance like the
            // others.
            if (gray) continue;
            *out++ = in[g];
            *out++ = in[b];
            if (a >= 0) *out++ = in[a];
        }
    }
    return image;
}

}  // namespace

// Sets up everything but the thread, so no lock is needed yet. model_ is built once from the
// resolved lens and serves Point and CameraJson; changes of view do not touch it.
Viewer::Viewer(const hemiview::CameraDescription& description, const hemiview::Circle& circle, int inputWidth,
               int inputHeight, hemiview::PixelFormat format, const char* sourceKind, double rate, Publish publish)
    : circle_(circle),
      inputWidth_(inputWidth),
      inputHeight_(inputHeight),
      format_(format),
      // The lens the camera renders with (a calibration's, when one is given).
      model_(hemiview::ResolveConfig(description, circle, inputWidth, inputHeight, format).lens, circle,
             description.mount, description.orientation),
      sourceKind_(sourceKind),
      rate_(rate),
      publish_(std::move(publish)),
      state_(InitialState(description)),
      changedAt_(std::chrono::steady_clock::now()) {
    // Needs the circle, input size and format set above. camera_ is still null here, so Aim builds
    // the first camera, and an exception from it leaves the constructor.
    Aim(state_.shown());
    // Both divisions round up. An input 2592 wide gives (2592 + 639) / 640 = 5, and then an
    // overview (2592 + 4) / 5 = 519 wide. An input of 640 or less has factor 1 and keeps its size.
    overviewFactor_ = std::max(1, (inputWidth_ + kOverviewWidth - 1) / kOverviewWidth);
    overviewWidth_ = (inputWidth_ + overviewFactor_ - 1) / overviewFactor_;
    overviewHeight_ = (inputHeight_ + overviewFactor_ - 1) / overviewFactor_;
}

// Makes camera_ match the description: the existing camera is steered when only its aim differs as
// SameCamera judges it, otherwise a new one is built. Once the worker runs, the caller must hold
// mutex_. A refusal arrives as an exception, which callers must expect before they commit their
// own state.
void Viewer::Aim(const hemiview::CameraDescription& description) {
    const hemiview::CameraDescription shown = Shown(description, circle_, inputWidth_, inputHeight_);
    if (camera_ && hemiview::SameCamera(shown, aimed_)) {
        camera_->Steer(shown);  // refuses before anything changes
    } else {
        // Replacing the pointer does not destroy a camera still in use: Loop and Still hold their
        // own shared copies until their render ends. If the constructor throws, camera_ keeps the
        // old one.
        camera_ = std::make_shared<hemiview::Camera>(
            hemiview::ResolveConfig(shown, circle_, inputWidth_, inputHeight_, format_));
    }
    // Reached only when the camera accepted the description, so aimed_ describes what camera_
    // really renders. Its size is filled in by Shown, which is why StateJson can dereference it.
    aimed_ = shown;
}

// A std::thread destroyed while joinable ends the process, so the worker is joined before the
// members it uses go away.
Viewer::~Viewer() { Stop(); }

// Call once, with a real frame: Loop hands input_ to the renderers without testing it for null.
// That frame counts as input number 1.
void Viewer::Start(InputFrame first) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_ = std::move(first);
        stats_.inputs = 1;
    }
    thread_ = std::thread([this] { Loop(); });
}

// Keeps only the newest frame. If two arrive during one render, the first of them is never
// rendered, so a slow camera layout drops frames instead of falling behind. The count still rises
// for each, so X-Input numbers can skip.
void Viewer::PushInput(InputFrame frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input_ = std::move(frame);
        ++stats_.inputs;
    }
    wake_.notify_one();
}

// Records which streams have clients. Clearing a remembered input makes it differ from input_,
// which is how Loop sees work as due. Loop reaches the overview only while watched is true, so a
// client of the overview alone still needs watched set.
void Viewer::SetWatched(bool watched, bool overviewWatched, bool fisheyeWatched) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A first client, or a first one of the overview: the newest input
        // again, overview included; a first one of the fisheye stream: the
        // newest input encoded again.
        if ((watched && !watched_) || (overviewWatched && !overviewWatched_)) renderedInput_.reset();
        if (fisheyeWatched && !fisheyeWatched_) fisheyeInput_.reset();
        watched_ = watched;
        overviewWatched_ = overviewWatched;
        fisheyeWatched_ = fisheyeWatched;
    }
    wake_.notify_one();
}

// Can be called repeatedly or without Start, as joinable is then false. It waits for the frame in
// progress, and must not be called from the worker itself, for instance inside publish_, because a
// thread cannot join itself.
void Viewer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

// The worker's loop. It holds the lock except while waiting, rendering, encoding or publishing, so
// whatever is used in those stretches is first copied to locals, and the shared state may have
// changed when the lock returns.
void Viewer::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Inputs are compared by pointer. The remembered pointer keeps its frame alive, so a new
        // frame cannot appear at the same address and be mistaken for the old one.
        const auto viewDue = [&] { return watched_ && (input_ != renderedInput_ || version_ != renderedVersion_); };
        const auto fisheyeDue = [&] { return fisheyeWatched_ && input_ != fisheyeInput_; };
        // The condition is tested before sleeping, so work that came during the last pass starts
        // at once. changed is false only when 200 ms went by with nothing due, which is the signal
        // to repeat the last frames.
        bool changed = wake_.wait_for(lock, kRepeat, [&] { return stop_ || viewDue() || fisheyeDue(); });
        if (stop_) break;
        // The fisheye stream: each input frame encoded once, for every
        // client of it; the last one again while nothing new comes.
        if (fisheyeDue()) {
            InputFrame input = input_;
            // Marked before encoding, so a frame that fails is not tried again on every pass.
            fisheyeInput_ = input;
            // The count and input_ change together under the lock, so here the count is this
            // frame's number.
            const uint64_t index = stats_.inputs;
            lock.unlock();
            EncodeFisheye(input, index);
            lock.lock();
        } else if (!changed && fisheyeWatched_ && !lastFisheye_.empty()) {
            // A repeat gets a new sequence number but keeps the index of the input it shows, so a
            // client can tell it from a new frame.
            uint64_t seq = ++stats_.fisheyes;
            std::string jpeg = lastFisheye_;
            uint64_t index = lastFisheyeIndex_;
            lock.unlock();
            publish_(nullptr, nullptr, MakePart("fisheye", jpeg, seq, index));
            lock.lock();
        }
        if (!watched_) continue;
        // Tests the result of the wait, not the present state. If something arrived while a
        // fisheye repeat was being published, the old view is sent once more and the next pass
        // picks up the change without sleeping.
        if (!changed) {
            // Nothing new: the last frame again.
            if (lastJpeg_.empty()) continue;
            // Counts frames sent, repeats included; stats_.renders counts only those really
            // rendered.
            uint64_t seq = ++stats_.frames;
            std::string jpeg = lastJpeg_;
            uint64_t version = lastVersion_;
            lock.unlock();
            publish_(MakePart("view", jpeg, seq, version), nullptr, nullptr);
            lock.lock();
            continue;
        }
        if (!viewDue()) continue;  // woken for the fisheye stream alone
        InputFrame input = input_;
        CameraPtr camera = camera_;
        uint64_t version = version_;
        // Only a new input calls for an overview, as steering does not change it. A newer input
        // replaces one still waiting, but overviewSince_ keeps the time the wait began, so a
        // steady stream of inputs cannot postpone the overview for ever.
        if (input != renderedInput_ && overviewWatched_) {
            if (!overviewInput_) overviewSince_ = std::chrono::steady_clock::now();
            overviewInput_ = input;
        }
        // Marked before the lock is released. A change made during the render then differs from
        // these values and triggers another pass, while a frame that fails is not retried
        // endlessly.
        renderedInput_ = input;
        renderedVersion_ = version;
        lock.unlock();
        Render(input, camera, version);
        lock.lock();
        // The overview waits while the view has something newer to show,
        // but not for long.
        if (!overviewWatched_) overviewInput_.reset();
        // Suppose a drag changes the version every 20 ms: the overview is put off after each
        // render until one ends more than 100 ms after the wait began. Putting it off does not
        // strand it, since the differing version makes the view due again and leads back here
        // while the view is watched.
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

// Renders into the caller's buffer, sized here for the camera's output. The returned frame points
// into that buffer, so it must outlive the frame and not be resized meanwhile. The worker passes
// output_ and Still its own vector, so they do not overwrite each other.
hemiview::Frame Viewer::RenderOutput(hemiview::Camera& camera, const InputFrame& input,
                                     std::vector<uint8_t>* output) {
    const hemiview::CameraConfig& config = camera.config();
    output->resize(hemiview::PackedFrameBytes(format_, config.outputWidth, config.outputHeight));
    // The cast only satisfies PackedFrame's parameter. The input is shared with other holders and
    // must not be written through this frame.
    hemiview::Frame in = hemiview::PackedFrame(format_, inputWidth_, inputHeight_,
                                               const_cast<uint8_t*>(input->data()), input->size());
    hemiview::Frame out =
        hemiview::PackedFrame(format_, config.outputWidth, config.outputHeight, output->data(), output->size());
    camera.Render(in, out);
    return out;
}

// Called without mutex_, which it takes only to store results. Exceptions are caught here because
// one leaving the worker thread would end the process.
void Viewer::Render(const InputFrame& input, const CameraPtr& camera, uint64_t version) {
    try {
        auto start = std::chrono::steady_clock::now();
        hemiview::Frame out = RenderOutput(*camera, input, &output_);
        std::string jpeg = EncodeAnyJpeg(out, kViewQuality);
        auto done = std::chrono::steady_clock::now();
        uint64_t seq;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seq = ++stats_.frames;
            ++stats_.renders;
            double ms = std::chrono::duration<double, std::milli>(done - start).count();
            // A running mean that turns into a moving one. The count was raised just before, so
            // the first render divides by 1 and sets the value outright: 10 ms, then 20 ms, gives
            // 10 + 10 / 2 = 15. From the 50th on, each render weighs one fiftieth.
            stats_.renderMs += (ms - stats_.renderMs) / static_cast<double>(std::min<uint64_t>(stats_.renders, 50));
            // Only the first render of a version sets the latency. Later inputs drawn with the
            // same version would otherwise measure the time since a change long past.
            if (version != lastVersion_ && version > 1)
                stats_.latencyMs = std::chrono::duration<double, std::milli>(done - changedAt_).count();
            // Kept with its version for Loop to send again while nothing changes.
            lastJpeg_ = jpeg;
            lastVersion_ = version;
        }
        publish_(MakePart("view", jpeg, seq, version), nullptr, nullptr);
    } catch (const std::exception& error) {
        Report(error);
    }
}

// Shrinks the input itself, so the camera plays no part; version only labels the part. Unlike the
// view and fisheye, no copy is kept, so an overview is not repeated while the input stands still.
void Viewer::RenderOverview(const InputFrame& input, uint64_t version) {
    try {
        hemiview::Frame in = hemiview::PackedFrame(format_, inputWidth_, inputHeight_,
                                                   const_cast<uint8_t*>(input->data()), input->size());
        PackedImage small;
        if (JpegEncodable(in.format)) {
            small = Shrink(in, overviewFactor_);
        } else {
            // Shrink is given only formats that JpegEncodable accepts, so others become RGB at
            // full size first. rgb must stay in scope while its frame is read.
            PackedImage rgb = YuvToRgb(in);
            small = Shrink(rgb.frame(), overviewFactor_);
        }
        std::string jpeg = EncodeJpeg(small.frame(), kOverviewQuality);
        uint64_t seq;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seq = ++stats_.overviews;
        }
        publish_(nullptr, MakePart("overview", jpeg, seq, version), nullptr);
    } catch (const std::exception& error) {
        Report(error);
    }
}

// Encodes the whole input for pages that dewarp it themselves. index is the input's number, stored
// together with the JPEG so that a repeat carries the matching one.
void Viewer::EncodeFisheye(const InputFrame& input, uint64_t index) {
    try {
        hemiview::Frame in = hemiview::PackedFrame(format_, inputWidth_, inputHeight_,
                                                   const_cast<uint8_t*>(input->data()), input->size());
        std::string jpeg = EncodeAnyJpeg(in, kFisheyeQuality);
        uint64_t seq;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seq = ++stats_.fisheyes;
            ++stats_.fisheyeEncodes;
            lastFisheye_ = jpeg;
            lastFisheyeIndex_ = index;
        }
        publish_(nullptr, nullptr, MakePart("fisheye", jpeg, seq, index));
    } catch (const std::exception& error) {
        Report(error);
    }
}

void Viewer::Report(const std::exception& error) {
    // Each message once: a frame that cannot be rendered now will not be later.
    static std::mutex reportedMutex;
    // Shared by all viewers in the process. It has its own mutex because FisheyePng reports with
    // mutex_ held and the others without, so taking mutex_ here would deadlock.
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(reportedMutex);
    if (reported.insert(error.what()).second) std::fprintf(stderr, "hemiview serve: cannot render: %s\n", error.what());
}

// Builds one multipart part: boundary line, headers, blank line, JPEG and a closing line break.
// The buffer suffices: with 20-digit numbers and the longest kind, the header comes to 163
// characters.
PartPtr Viewer::MakePart(const char* kind, const std::string& jpeg, uint64_t seq, uint64_t version) {
    auto part = std::make_shared<Part>();
    part->seq = seq;
    char header[256];
    std::snprintf(header, sizeof header,
                  "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\nX-Kind: %s\r\nX-Frame: %llu\r\n"
                  "%s: %llu\r\n\r\n",
                  kBoundary, jpeg.size(), kind, static_cast<unsigned long long>(seq),
                  // A fisheye part carries the input frame's number, the others the state's version.
                  std::string(kind) == "fisheye" ? "X-Input" : "X-State",
                  static_cast<unsigned long long>(version));
    part->bytes.reserve(std::char_traits<char>::length(header) + jpeg.size() + 2);
    part->bytes += header;
    part->bytes += jpeg;
    part->bytes += "\r\n";
    return part;
}

// The caller must hold mutex_, as State, Control and Point do; locking it again here would
// deadlock. The answer mixes two descriptions: shown holds what was asked for, where size may be
// absent and reads "auto", and aimed_ holds the size actually rendered.
std::string Viewer::StateJson(size_t clients) {
    using json = nlohmann::json;
    const hemiview::CameraDescription& shown = state_.shown();
    const std::vector<hemiview::Tile>& tiles = camera_->config().tiles;
    // Three levels deep: tiles, then the polylines of each tile, then points as [x, y] pairs.
    json footprint = json::array();
    for (const std::vector<Polyline>& lines : Footprint(*camera_)) {
        json tile = json::array();
        for (const Polyline& line : lines) {
            json points = json::array();
            // Thousandths of a pixel are more than the page can draw.
            for (const auto& [x, y] : line) points.push_back({std::round(x * 1000) / 1000, std::round(y * 1000) / 1000});
            tile.push_back(std::move(points));
        }
        footprint.push_back(std::move(tile));
    }
    json answer = {
        {"version", version_},
        {"layout", hemiview::Name(shown.layout)},
        {"pan", shown.view.pan},
        {"tilt", shown.view.tilt},
        {"fov", shown.view.fov},
        {"degreesPerPixel", DegreesPerPixel(tiles)},
        {"output", {{"width", aimed_.size->width}, {"height", aimed_.size->height}}},
        {"size", shown.size ? json(std::to_string(shown.size->width) + "x" + std::to_string(shown.size->height))
                            : json("auto")},
        {"input", {{"width", inputWidth_}, {"height", inputHeight_}, {"source", sourceKind_}, {"rate", rate_}}},
        {"circle", {{"x", circle_.centerX}, {"y", circle_.centerY}, {"radius", circle_.radius}}},
        {"lens", hemiview::Name(shown.lens.model)},
        {"mount", hemiview::Name(shown.mount)},
        {"overview", {{"width", overviewWidth_}, {"height", overviewHeight_}, {"factor", overviewFactor_}}},
        {"frames", stats_.frames},
        {"renders", stats_.renders},
        {"overviews", stats_.overviews},
        {"inputs", stats_.inputs},
        {"fisheyes", stats_.fisheyes},
        {"fisheyeEncodes", stats_.fisheyeEncodes},
        {"fisheyePngs", stats_.fisheyePngs},
        {"clients", clients},
        {"renderMs", stats_.renderMs},
        {"latencyMs", stats_.latencyMs},
        {"footprint", std::move(footprint)},
    };
    if (IsPanorama(shown.layout)) {
        // The range as the layer resolves it (the mount's defaults where no
        // request gave a value).
        const hemiview::PanoramaRange range = hemiview::ResolvePanoramaRange(shown);
        answer["start"] = range.start;
        answer["span"] = range.span;
        answer["low"] = range.low;
        answer["high"] = range.high;
        answer["projection"] = hemiview::Name(range.projection);
    }
    return answer.dump();
}

// Describes the camera so that a page can render by itself: lens, circle and mount, and for every
// layout, not just the one shown, its resolved tiles and steering values. Returns the HTTP status.
int Viewer::CameraJson(const std::string& query, std::string* body) {
    using json = nlohmann::json;
    if (!query.empty()) {
        *body = "/camera takes no parameters\n";
        return 400;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const hemiview::CameraDescription& camera = state_.shown();
    const hemiview::Lens& lens = camera.lens;
    const std::string interpolation = hemiview::Name(camera.interpolation);
    // What the browser's renderer draws: the lens models of docs/camera.md
    // with nearest or bilinear sampling; the classic lens is the processor's
    // and stays on the server.
    std::string webgl;
    // An empty string means the browser can draw this camera and becomes true in the answer;
    // otherwise the answer carries the reason as text.
    if (lens.model == hemiview::LensModel::kClassic)
        webgl = "the classic lens is rendered by the processor, on the server";
    else if (interpolation != "nearest" && interpolation != "bilinear")
        webgl = interpolation + " sampling is rendered on the server";
    json layouts = json::object();
    for (size_t k = 0; k < state_.layouts.size(); ++k) {
        // Shown fills in the size, so dereferencing it below is valid even for a layout whose size
        // was left to serve.
        const hemiview::CameraDescription shown = Shown(state_.layouts[k], circle_, inputWidth_, inputHeight_);
        json tiles = json::array();
        for (const hemiview::Tile& tile : hemiview::ResolveTiles(shown, *shown.size)) {
            json t = {{"kind", tile.kind == hemiview::Tile::Kind::kView ? "view" : "panorama"},
                      {"x", tile.x}, {"y", tile.y}, {"width", tile.width}, {"height", tile.height}};
            if (tile.kind == hemiview::Tile::Kind::kView) {
                t["pan"] = tile.view.pan;
                t["tilt"] = tile.view.tilt;
                t["fov"] = tile.view.fov;
            } else {
                t["start"] = tile.panorama.start;
                t["span"] = tile.panorama.span;
                t["low"] = tile.panorama.low;
                t["high"] = tile.panorama.high;
                t["projection"] = hemiview::Name(tile.panorama.projection);
            }
            tiles.push_back(std::move(t));
        }
        // The values the page steers, as the tiles above were resolved from.
        json steering;
        if (IsPanorama(shown.layout)) {
            steering = {{"start", hemiview::ResolvePanoramaRange(shown).start}};
        } else {
            const hemiview::ViewAngles view = hemiview::ResolveView(shown);
            steering = {{"pan", view.pan}, {"tilt", view.tilt}, {"fov", view.fov}};
        }
        layouts[hemiview::Name(shown.layout)] = {
            {"output", {{"width", shown.size->width}, {"height", shown.size->height}}},
            {"steering", std::move(steering)},
            {"tiles", std::move(tiles)},
        };
    }
    // Compares the text; comparing the pointer with the literal would test addresses.
    const bool image = std::string(sourceKind_) == "image";
    json answer = {
        {"input", {{"width", inputWidth_}, {"height", inputHeight_}, {"source", sourceKind_}, {"rate", rate_},
                   {"format", hemiview::Name(format_)}}},
        // Where the fisheye frames come from: a still image's PNG, or the
        // multipart stream of JPEG frames.
        {"frames", image ? "/fisheye.png" : "/fisheye"},
        {"circle", {{"x", circle_.centerX}, {"y", circle_.centerY}, {"radius", circle_.radius}}},
        {"lens", {{"model", hemiview::Name(lens.model)}, {"fov", lens.fov}, {"focal", lens.focal},
                  {"k", {lens.k[0], lens.k[1], lens.k[2], lens.k[3]}},
                  {"aspect", lens.aspect},
                  // The lens angle of the rim in radians, as the layer finds
                  // it (for the polynomial lens: where r reaches the radius).
                  {"rim", lens.model == hemiview::LensModel::kClassic ? 0.0 : model_.RimAngle()}}},
        {"mount", hemiview::Name(camera.mount)},
        {"orientation", {{"yaw", camera.orientation.yaw}, {"pitch", camera.orientation.pitch},
                         {"roll", camera.orientation.roll}}},
        {"interpolation", interpolation},
        {"antialias", camera.antialias},
        {"layout", hemiview::Name(state_.layout)},
        {"overview", {{"width", overviewWidth_}, {"height", overviewHeight_}, {"factor", overviewFactor_}}},
        {"webgl", webgl.empty() ? json(true) : json(webgl)},
        {"layouts", std::move(layouts)},
    };
    *body = answer.dump();
    return 200;
}

// Gives the newest input as a PNG, encoded once per input frame and then served from png_. The
// lock is held throughout, so two requests for a new frame do not encode it twice, but the worker
// and other requests wait meanwhile.
int Viewer::FisheyePng(const std::string& query, std::string* body, std::string* type) {
    *type = "text/plain; charset=utf-8";
    if (!query.empty()) {
        *body = "/fisheye.png takes no parameters\n";
        return 400;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!input_) {
        *body = "no input frame yet\n";
        return 503;
    }
    if (input_ != pngInput_) {
        try {
            const hemiview::Frame in = hemiview::PackedFrame(format_, inputWidth_, inputHeight_,
                                                             const_cast<uint8_t*>(input_->data()), input_->size());
            const std::vector<uint8_t> png = hvtool::EncodeImage(ImageOf(in), hvtool::FileFormat::kPng);
            png_.assign(png.begin(), png.end());
            // Set only after png_ holds the new bytes. If encoding throws, the old pair stays as
            // it was and the next request tries again.
            pngInput_ = input_;
            ++stats_.fisheyePngs;
        } catch (const std::exception& error) {
            Report(error);
            *body = std::string("cannot encode: ") + error.what() + "\n";
            return 503;
        }
    }
    *body = png_;
    *type = "image/png";
    return 200;
}

int Viewer::State(std::string* body, size_t clients) {
    std::lock_guard<std::mutex> lock(mutex_);
    *body = StateJson(clients);
    return 200;
}

// Works on a copy and commits it only after both ApplyControl and Aim accept it, so a refused
// request leaves the state, camera and version as they were.
int Viewer::Control(const std::string& query, std::string* body, size_t clients) {
    std::lock_guard<std::mutex> lock(mutex_);
    ViewState next = state_;
    std::string error;
    if (!ApplyControl(query, &next, &error)) {
        *body = error + "\n";
        return 400;
    }
    // A request that changes nothing, such as the same fov sent twice, succeeds with the current
    // state but raises no version and causes no render. A switch of layout always counts as a
    // change.
    if (next.layout != state_.layout || !SameValues(next.shown(), state_.shown())) {
        try {
            Aim(next.shown());
        } catch (const std::invalid_argument& refused) {
            *body = std::string(refused.what()) + "\n";
            return 400;
        }
        state_ = next;
        // The new version is what makes the view due in Loop. The worker, once woken, gets the
        // lock only after this request has built its answer.
        ++version_;
        changedAt_ = std::chrono::steady_clock::now();
        wake_.notify_one();
    }
    *body = StateJson(clients);
    return 200;
}

// Parsing needs no lock, as the input size does not change after construction. Unlike Control, a
// valid point raises the version even when the aim comes out the same.
int Viewer::Point(const std::string& query, std::string* body, size_t clients) {
    double x = 0.0, y = 0.0;
    std::string error;
    if (!ParsePoint(query, inputWidth_, inputHeight_, &x, &y, &error)) {
        *body = error + "\n";
        return 400;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ViewState next = state_;
    // A reference into the copy, so PointAt edits next and state_ stays untouched until Aim has
    // accepted the result.
    hemiview::CameraDescription& shown = next.layouts[static_cast<size_t>(next.layout)];
    if (!PointAt(model_, x, y, &shown)) {
        *body = "the point is outside the fisheye circle\n";
        return 400;
    }
    try {
        Aim(shown);
    } catch (const std::invalid_argument& refused) {
        *body = std::string(refused.what()) + "\n";
        return 400;
    }
    state_ = next;
    ++version_;
    changedAt_ = std::chrono::steady_clock::now();
    wake_.notify_one();
    *body = StateJson(clients);
    return 200;
}

// Renders the newest input afresh as a PNG, without the loss of a JPEG. Only the two pointers are
// taken under the lock, so the slow work holds up neither the worker nor other requests. It leaves
// the stream, its counters and its timings alone.
int Viewer::Still(const std::string& query, std::string* body, std::string* type) {
    *type = "text/plain; charset=utf-8";
    if (!query.empty()) {
        *body = "/frame.png takes no parameters\n";
        return 400;
    }
    InputFrame input;
    CameraPtr camera;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        input = input_;
        camera = camera_;
    }
    if (!input) {
        *body = "no input frame yet\n";
        return 503;
    }
    try {
        std::vector<uint8_t> output;
        const hemiview::Frame out = RenderOutput(*camera, input, &output);
        const std::vector<uint8_t> png = hvtool::EncodeImage(ImageOf(out), hvtool::FileFormat::kPng);
        body->assign(png.begin(), png.end());
    } catch (const std::exception& error) {
        Report(error);
        *body = std::string("cannot render: ") + error.what() + "\n";
        return 503;
    }
    *type = "image/png";
    return 200;
}

}  // namespace hvserve
