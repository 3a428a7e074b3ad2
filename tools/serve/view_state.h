// What the viewer of `hemiview serve` shows: the layout, where it looks, and
// the geometry that the page draws on the fisheye overview. Everything here
// is pure: no frames, no threads, no sockets.
#ifndef HEMIVIEW_TOOLS_SERVE_VIEW_STATE_H
#define HEMIVIEW_TOOLS_SERVE_VIEW_STATE_H

#include <hemiview_camera.h>

#include <string>
#include <utility>
#include <vector>

namespace hvserve {

// pan: the azimuth at the centre of what is shown (for a quad, of its first
// tile), 0 <= pan < 360; tilt and fov: those of the views (the panoramas keep
// their elevation range).
struct ViewState {
    double pan = 0.0;
    double tilt = -45.0;
    double fov = 90.0;
    hemiview::LayoutKind layout = hemiview::LayoutKind::kView;
};

// The ranges a request may ask for; values outside are refused, not clamped.
constexpr double kPanLimit = 360.0;  // -360 <= pan <= 360, kept modulo 360
constexpr double kMinFov = 1.0;
constexpr double kMaxFov = 170.0;

// The first view of a mount: down from a ceiling, up from a floor, level on a wall.
ViewState InitialState(hemiview::Mount mount);

// Applies the query of a control request ("pan=10&tilt=-30&fov=60&layout=quad",
// any subset, each at most once) to state. Returns false with a message, and
// leaves state alone, for an unknown or repeated name, a value that is not a
// plain finite decimal number (or a layout name), or one out of range.
bool ApplyControl(const std::string& query, ViewState* state, std::string* error);

// The query of a point request, "x=X&y=Y" in input pixels: both required,
// inside the frame (-0.5 <= x < width - 0.5, likewise y).
bool ParsePoint(const std::string& query, int width, int height, double* x, double* y, std::string* error);

// The query of a stream request: "" or "overview=0|1".
bool ParseStreamQuery(const std::string& query, bool* overview, std::string* error);

// The sizes of the output frame of each layout for an input and circle: a
// view half the input; a quad of four such views; the panorama of the
// mount's default range at the circle's resolution; the double panorama of
// the same band, halves stacked. Each is scaled down to fit within
// kMaxOutputSide x kMaxOutputSide: what a browser shows, and what can be
// encoded at a video's rate.
constexpr int kMaxOutputSide = 1920;
struct LayoutSizes {
    hemiview::Size view, quad, panorama, doublePanorama;
    hemiview::Size Of(hemiview::LayoutKind kind) const;
};
LayoutSizes MakeLayoutSizes(const hemiview::CameraConfig& base);

// The tiles of a state's layout in an output of the given size: the camera
// layer's own layouts, with the panoramas turned so that pan is at their
// centre (the top half's centre for the double panorama) and the quad
// starting at pan.
std::vector<hemiview::Tile> TilesFor(const ViewState& state, hemiview::Size size,
                                     const hemiview::PanoramaRange& panorama);

// The azimuths one output pixel spans horizontally, for turning a drag into
// degrees: a view's or quad tile's fov over its width, a panorama's span over
// its width.
double DegreesPerPixel(const std::vector<hemiview::Tile>& tiles);

// The outline of each tile on the fisheye frame, in input pixels: the tile's
// border (rays through its edge pixels for a view, its azimuth and elevation
// limits for a panorama) projected by the lens model. Where the border leaves
// the lens's field the outline breaks, so each tile gives a list of polylines.
using Polyline = std::vector<std::pair<double, double>>;
std::vector<std::vector<Polyline>> Footprint(const hemiview::FisheyeModel& model,
                                             const std::vector<hemiview::Tile>& tiles);

// The ray through pixel (u, v) of a view tile, as the camera layer's view
// defines it (unit length).
hemiview::Direction ViewRay(const hemiview::Tile& tile, double u, double v);

// Points the state at what input pixel (x, y) sees; false outside the circle.
bool PointAt(const hemiview::FisheyeModel& model, double x, double y, ViewState* state);

}  // namespace hvserve

#endif
