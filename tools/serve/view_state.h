// What the viewer of `hemiview serve` shows, as the camera layer's
// description of a camera (hemiview_camera.h): the request parameters of
// the page translated into it, and the geometry the page draws on the
// fisheye overview, asked of the camera. Nothing here decides what a value
// means: the layer does. No frames, no threads, no sockets.
#ifndef HEMIVIEW_TOOLS_SERVE_VIEW_STATE_H
#define HEMIVIEW_TOOLS_SERVE_VIEW_STATE_H

#include <hemiview_camera.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace hvserve {

// The layouts the viewer switches between, each with its own description
// (the lens, mount, circle and sampling serve was started with; the angles,
// range and size its requests gave), and the layout shown.
struct ViewState {
    hemiview::LayoutKind layout = hemiview::LayoutKind::kView;
    std::array<hemiview::CameraDescription, 4> layouts;  // indexed by LayoutKind
    const hemiview::CameraDescription& shown() const { return layouts[static_cast<size_t>(layout)]; }
};

// Every layout of the camera's description, the view shown first.
ViewState InitialState(const hemiview::CameraDescription& camera);

// The most pixels a side of serve's output frames has: what a browser shows
// and what can be encoded at a video's rate.
constexpr int kMaxShownSide = 1920;

// Applies the query of a control request to state, with the description's
// names and meanings: pan, tilt, fov (views; a quad's pan is its first
// view's), start, span, low, high or elevation=LOW,HIGH, projection
// (panoramas), layout (which layout the values are for and is shown), size
// (WxH, each side at most kMaxShownSide, or "auto" for serve's own). Any
// subset, each at most once. Returns false with a message, and leaves state
// alone, for an unknown or repeated name, a value that is not a plain finite
// decimal number (or a name the layer knows), or a description the layer
// refuses (CheckDescription's message).
bool ApplyControl(const std::string& query, ViewState* state, std::string* error);

// True when the values a control request can give are the same in both.
bool SameValues(const hemiview::CameraDescription& a, const hemiview::CameraDescription& b);

// The description serve renders: size given, or the layer's output size
// (ResolveOutputSize) scaled down, keeping its shape, to fit within
// kMaxShownSide x kMaxShownSide.
hemiview::CameraDescription Shown(const hemiview::CameraDescription& description, const hemiview::Circle& circle,
                                  int inputWidth, int inputHeight);

// The query of a point request, "x=X&y=Y" in input pixels: both required,
// inside the frame (-0.5 <= x < width - 0.5, likewise y).
bool ParsePoint(const std::string& query, int width, int height, double* x, double* y, std::string* error);

// The query of a stream request: "" or "overview=0|1".
bool ParseStreamQuery(const std::string& query, bool* overview, std::string* error);

// The azimuths one output pixel spans horizontally, for turning a drag into
// degrees: a view's or quad tile's fov over its width, a panorama's span over
// its width.
double DegreesPerPixel(const std::vector<hemiview::Tile>& tiles);

// The outline of each tile on the fisheye frame, in input pixels: the
// tool's TileOutlines (the fisheye points of the tile's border pixels, as
// detect --overlay draws them). Where the border leaves the lens's field
// the outline breaks, so each tile gives a list of polylines.
using Polyline = std::vector<std::pair<double, double>>;
std::vector<std::vector<Polyline>> Footprint(const hemiview::Camera& camera);

// Points the description at what input pixel (x, y) sees (the lens's
// Unproject, then AnglesOf): a view or quad gets its pan and tilt, a
// panorama the start that puts that azimuth at its centre. False outside the
// circle.
bool PointAt(const hemiview::FisheyeModel& model, double x, double y, hemiview::CameraDescription* description);

}  // namespace hvserve

#endif
