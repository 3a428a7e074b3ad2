// The renderer of `hemiview serve`: one Camera, made from the description of
// the layout shown, steered by the requests (Camera::Steer) and made anew
// when they change what SameCamera compares; fed with the latest input
// frame, each output frame rendered and JPEG-encoded once and handed on as a
// part of the multipart stream that every client shares. Pages that dewarp
// in the browser take the input frames themselves: each JPEG-encoded once
// for all of them (the fisheye stream), or, for a still image, one PNG; and
// the camera's description as the layer resolves it (/camera).
#ifndef HEMIVIEW_TOOLS_SERVE_VIEWER_H
#define HEMIVIEW_TOOLS_SERVE_VIEWER_H

#include <hemiview_camera.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_source.h"
#include "view_state.h"

namespace hvserve {

// One part of the multipart stream, its boundary line and headers included.
struct Part {
    uint64_t seq = 0;
    std::string bytes;
};
using PartPtr = std::shared_ptr<const Part>;

// The boundary between parts of the stream.
extern const char* const kBoundary;

struct ViewerStats {
    uint64_t frames = 0;    // view parts published (repeats of a still frame included)
    uint64_t renders = 0;   // output frames rendered and encoded
    uint64_t overviews = 0; // overview frames encoded
    uint64_t inputs = 0;    // input frames taken in
    uint64_t fisheyes = 0;  // fisheye parts published (repeats of a still frame included)
    uint64_t fisheyeEncodes = 0;  // input frames JPEG-encoded for the fisheye stream
    uint64_t fisheyePngs = 0;     // input frames PNG-encoded for /fisheye.png
    double renderMs = 0.0;  // mean time to render and encode one output frame
    double latencyMs = 0.0; // the last view change: from the request to its frame being handed on
};

class Viewer {
public:
    // Called from the render thread with a new view part, a new overview
    // part or a new fisheye part (the others null). Must not block.
    using Publish = std::function<void(PartPtr view, PartPtr overview, PartPtr fisheye)>;

    // The camera of description (its layout shown first) for frames of the
    // given size and format with the given circle. Raises
    // std::invalid_argument (from the camera layer) when it cannot be made.
    Viewer(const hemiview::CameraDescription& description, const hemiview::Circle& circle, int inputWidth,
           int inputHeight, hemiview::PixelFormat format, const char* sourceKind, double rate, Publish publish);
    ~Viewer();

    // Starts the render thread with the first input frame.
    void Start(InputFrame first);
    // A new input frame (any thread); the one before it is dropped if it was
    // not rendered yet.
    void PushInput(InputFrame frame);
    // Whether any client watches the stream, any its overview and any the
    // fisheye stream: with none, nothing is rendered or encoded (the input
    // is still taken in), without overview clients no overview, without
    // fisheye clients no fisheye part; when the first comes, the newest
    // input is rendered or encoded at once.
    void SetWatched(bool watched, bool overviewWatched, bool fisheyeWatched);
    void Stop();

    // The request handlers (any thread): a JSON answer and an HTTP status
    // (200, or 400 with a plain-text message in *body).
    int State(std::string* body, size_t clients);
    int Control(const std::string& query, std::string* body, size_t clients);
    int Point(const std::string& query, std::string* body, size_t clients);
    // A still of the output as it is now, lossless: a PNG of the newest
    // input rendered the way the stream's frames are (gray stays gray, alpha
    // stays, padding goes; YUV becomes RGB). 200 with the PNG in *body and
    // its type in *type, or 400/503 with a message.
    int Still(const std::string& query, std::string* body, std::string* type);
    // The camera as the layer resolves it, for pages that dewarp themselves
    // (JSON, 200; 400 for a query): the input, the circle, the lens with its
    // rim angle, mount, orientation and sampling, and per layout its output
    // size, its steering values and its tiles (ResolveTiles).
    int CameraJson(const std::string& query, std::string* body);
    // The newest input frame as a PNG, lossless (as Still makes its PNG),
    // encoded once per input frame.
    int FisheyePng(const std::string& query, std::string* body, std::string* type);

private:
    using CameraPtr = std::shared_ptr<hemiview::Camera>;
    void Loop();
    // The output of camera for input, into *output (resized to fit).
    hemiview::Frame RenderOutput(hemiview::Camera& camera, const InputFrame& input, std::vector<uint8_t>* output);
    void Render(const InputFrame& input, const CameraPtr& camera, uint64_t version);
    void RenderOverview(const InputFrame& input, uint64_t version);
    // index: the input frame's number (Stats' inputs when it came).
    void EncodeFisheye(const InputFrame& input, uint64_t index);
    static void Report(const std::exception& error);
    PartPtr MakePart(const char* kind, const std::string& jpeg, uint64_t seq, uint64_t version);
    // Under mutex_: the camera of state_'s layout shown, steered or made anew;
    // raises std::invalid_argument, and changes nothing, when it cannot be.
    void Aim(const hemiview::CameraDescription& description);
    // Under mutex_.
    std::string StateJson(size_t clients);

    hemiview::Circle circle_;
    int inputWidth_, inputHeight_;
    hemiview::PixelFormat format_;
    hemiview::FisheyeModel model_;
    const char* sourceKind_;
    double rate_;
    Publish publish_;
    int overviewFactor_ = 1;
    int overviewWidth_ = 0, overviewHeight_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool watched_ = false;
    bool overviewWatched_ = false;
    bool fisheyeWatched_ = false;
    InputFrame fisheyeInput_;   // the input of the last fisheye part
    std::string lastFisheye_;   // its JPEG, repeated while no new input comes
    uint64_t lastFisheyeIndex_ = 0;
    InputFrame pngInput_;       // the input of the cached /fisheye.png
    std::string png_;
    ViewState state_;
    CameraPtr camera_;
    hemiview::CameraDescription aimed_;  // what camera_ was made or steered from (Shown)
    uint64_t version_ = 1;
    std::chrono::steady_clock::time_point changedAt_;
    InputFrame input_;
    InputFrame renderedInput_;
    // The input whose overview is still to be made: after the view, and
    // after any view change that came meanwhile.
    InputFrame overviewInput_;
    std::chrono::steady_clock::time_point overviewSince_;
    uint64_t renderedVersion_ = 0;
    ViewerStats stats_;
    // The last view part's JPEG, repeated while nothing changes.
    std::string lastJpeg_;
    uint64_t lastVersion_ = 0;
    // The render thread's output frame.
    std::vector<uint8_t> output_;
    std::thread thread_;
};

}  // namespace hvserve

#endif
