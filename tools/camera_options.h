// The options that every camera command of the tool shares (view, panorama,
// layout, stream, serve): the lens, the mount, the fisheye circle, sampling
// and threads, and the tiles of a layout, parsed into the camera layer's
// records (hemiview_camera.h). Degrees everywhere, as the camera layer
// defines them.
#ifndef HEMIVIEW_TOOLS_CAMERA_OPTIONS_H
#define HEMIVIEW_TOOLS_CAMERA_OPTIONS_H

#include <hemiview_camera.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args.h"

namespace hvtool {

// The option names (with "--") of the lens, the mount, the circle, sampling
// and threads: --lens --lens-fov --focal --k --mount --center --radius
// --interp --threads.
std::vector<std::string> LensOptionNames();

// The option names of the tiles of a layout kind:
//   view:            --pan --tilt --fov --ptz --size
//   panorama:        --start --span --elevation --projection --size
//   quad:            --start --tilt --fov --size
//   double-panorama: --start --elevation --projection --size
std::vector<std::string> TileOptionNames(hemiview::LayoutKind kind);

// Throws a UsageError that names the replacement when args hold an option of
// earlier versions of the tool (--zoom, in the processor's units).
void RefuseRetiredOptions(const std::vector<std::string>& args);

struct LensOptions {
    hemiview::Lens lens;  // equidistant, 180 degrees unless given
    hemiview::Mount mount = hemiview::Mount::kCeiling;
    hemiview::Interpolation interpolation = hemiview::Interpolation::kBilinear;
    int threads = 0;  // 0: one per core
    // What of the circle was given; the rest is detected.
    std::optional<Point> center;
    std::optional<double> radius;
};

// Parses and checks the given options of LensOptionNames (UsageError on a
// bad value or a combination that does not fit, e.g. --k without the
// polynomial lens).
LensOptions ParseLensOptions(const Arguments& args);

// The circle: what --center and --radius gave, the rest from detecting the
// circle in frame. Throws ToolError (status 1) naming source when no circle
// shows.
hemiview::Circle ResolveCircle(const LensOptions& options, const hemiview::Frame& frame, const std::string& source);

struct TileOptions {
    hemiview::LayoutKind layout = hemiview::LayoutKind::kView;
    std::optional<Size> size;
    // Degrees (view and quad; the quad's first pan is --start). Defaults: pan
    // 0, tilt -45, fov 90.
    hemiview::ViewAngles view;
    // --ptz: the processor's raw values, for a classic view.
    std::optional<hemiview::ClassicPtz> ptz;
    // The panorama range where given; the rest is the layer's default range.
    std::optional<double> start;
    std::optional<double> span;
    std::optional<double> low;
    std::optional<double> high;
    std::optional<hemiview::Projection> projection;
};

// Parses the given options of TileOptionNames(layout).
TileOptions ParseTileOptions(const Arguments& args, hemiview::LayoutKind layout, const LensOptions& lens);

// The panorama range: the layer's DefaultPanoramaRange for the lens and
// mount, with what the options give in its place.
hemiview::PanoramaRange ResolvePanoramaRange(const LensOptions& lens, const TileOptions& tiles);

// The output frame's size: --size, or the default of the layout: a view half
// the input's width and height; a panorama of DefaultPanoramaSize; a quad of
// four such views (the input's size); a double panorama of two halves of
// DefaultPanoramaSize for 180 degrees each, one above the other.
Size ResolveOutputSize(const LensOptions& lens, const TileOptions& tiles, const hemiview::Circle& circle,
                       int inputWidth, int inputHeight);


// The whole configuration of the camera for frames of the given size and
// format. The layer checks it when the Camera is made (std::invalid_argument,
// which MakeCamera reports as a UsageError).
hemiview::CameraConfig MakeCameraConfig(const LensOptions& lens, const TileOptions& tiles,
                                        const hemiview::Circle& circle, int inputWidth, int inputHeight,
                                        hemiview::PixelFormat format);

// The camera of a configuration; an invalid one is reported as a UsageError
// with the layer's message.
std::unique_ptr<hemiview::Camera> MakeCamera(const hemiview::CameraConfig& config);

// Steers a camera made from MakeCameraConfig to new angles between frames
// (paths and sweeps): a view takes them as they are, a quad takes pan as its
// first pan (the others follow at +90, +180, +270). Layouts without views
// are left alone.
void SteerCamera(hemiview::Camera* camera, hemiview::LayoutKind layout, const hemiview::ViewAngles& view);

// Raw frames as ffmpeg names their formats (--pix-fmt of stream and serve):
// the names, comma-separated, and the pixel format of a name (a UsageError
// naming the choices for an unknown one).
std::string RawFormatNames();
hemiview::PixelFormat RawFormat(const std::string& pixFmt);

}  // namespace hvtool

#endif
