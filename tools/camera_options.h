// The options that every camera command of the tool shares (view, panorama,
// layout, stream): a translation of the command line into the camera layer's
// description of a camera (hemiview::CameraDescription). What the values
// mean, their defaults, a quad's pan, a double panorama's halves, the circle
// and the checks are the layer's; the tool only names the options, reads
// their values and says which option a refused value came from.
#ifndef HEMIVIEW_TOOLS_CAMERA_OPTIONS_H
#define HEMIVIEW_TOOLS_CAMERA_OPTIONS_H

#include <hemiview_camera.h>

#include <memory>
#include <string>
#include <vector>

#include "args.h"

namespace hvtool {

// One option of the camera commands: its name (with "--"), the form of its
// value, its help line, and the layouts that take it.
struct CameraOption {
    const char* name;
    const char* value;  // "DEG", "X,Y", ...
    const char* help;
    unsigned layouts;   // bits of LayoutBit
    // Sets the description's fields from the option's text (UsageError for
    // a value that is not of the option's form).
    void (*apply)(const std::string& text, hemiview::CameraDescription* description);
};

constexpr unsigned LayoutBit(hemiview::LayoutKind kind) { return 1u << static_cast<unsigned>(kind); }

// Every camera option, lens options first, in the order the help lists them.
const std::vector<CameraOption>& CameraOptions();

// The option names (with "--") of the lens, the mount, the circle, sampling
// and threads: --lens --lens-fov --focal --k --mount --orientation --center
// --radius --interp --threads.
std::vector<std::string> LensOptionNames();

// The lens options a drawing of tiles takes (detect --overlay): --lens
// --lens-fov --focal --k --mount --orientation --calibration.
std::vector<std::string> OverlayLensOptionNames();

// The option names of the tiles of a layout kind:
//   view:            --pan --tilt --fov --ptz --size
//   panorama:        --start --span --elevation --projection --size
//   quad:            --pan --tilt --fov --size
//   double-panorama: --start --elevation --projection --size
std::vector<std::string> TileOptionNames(hemiview::LayoutKind kind);

// Throws a UsageError that names the replacement when args hold an option of
// earlier versions of the tool (--zoom, in the processor's units). The
// layout kind is the command's (no retired option depends on it now).
void RefuseRetiredOptions(const std::vector<std::string>& args, hemiview::LayoutKind kind);

// The description the given options of LensOptionNames and
// TileOptionNames(layout) state, checked by the layer
// (hemiview::CheckDescription). A refused description is a UsageError with
// the layer's message after the options it came from ("--fov 200: the
// view's fov must lie between 0 and 180 degrees, not 200").
hemiview::CameraDescription ParseDescription(const Arguments& args, hemiview::LayoutKind layout);

// The same for the lens options alone (the layout a view).
hemiview::CameraDescription ParseLensOptions(const Arguments& args);
// What ParseLensOptions gives: the lens, mount, circle, interpolation and
// threads of a description.
using LensOptions = hemiview::CameraDescription;

// The circle of the description in a frame: the layer's ResolveCircle of
// what the description gives and, where it gives less than the whole
// circle, the circle detected in frame (rounded). Throws ToolError
// (status 1) naming source when no circle shows there.
hemiview::Circle ResolveCircle(const hemiview::CameraDescription& description, const hemiview::Frame& frame,
                               const std::string& source);

// What the tool says when a frame shows no circle: "no fisheye circle found
// in SOURCE: REASON (give --center and --radius)", REASON the layer's
// DetectionProblem ("the frame is uniformly dark").
std::string NoCircleMessage(const hemiview::Frame& frame, const std::string& source);

// The layer's whole configuration of the description (ResolveConfig); a
// refused one is a UsageError with the layer's message.
hemiview::CameraConfig Configure(const hemiview::CameraDescription& description, const hemiview::Circle& circle,
                                 int inputWidth, int inputHeight, hemiview::PixelFormat format);

// The camera of a configuration; an invalid one is reported as a UsageError
// with the layer's message.
std::unique_ptr<hemiview::Camera> MakeCamera(const hemiview::CameraConfig& config);

// Camera::Steer, a refused description reported as a UsageError.
void Steer(hemiview::Camera* camera, const hemiview::CameraDescription& description);

// Raw frames as ffmpeg names their formats (--pix-fmt of stream and serve):
// the names, comma-separated, and the pixel format of a name (a UsageError
// naming the choices for an unknown one).
std::string RawFormatNames();
hemiview::PixelFormat RawFormat(const std::string& pixFmt);
// ffmpeg's name of a format; nullptr for one it has no raw name for.
const char* RawFormatName(hemiview::PixelFormat format);

}  // namespace hvtool

#endif
