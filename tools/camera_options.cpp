/*
 * Turns command-line options into a camera description and hands it to the hemiview library. One
 * table, kOptions, holds each option's name, help, layouts and the function that stores its value;
 * the lists of option names and the parsing are drawn from it. Parse collects the given options,
 * applies them to a fresh description and has the library check the whole. After that
 * ResolveCircle, Configure and MakeCamera lead from the description to a camera, and Steer passes
 * a description to an existing one. The library's std::invalid_argument is turned into the tool's
 * own errors along the way. A second table pairs raw pixel formats with their ffmpeg names.
 */
#include "camera_options.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "image.h"

namespace hvtool {

namespace {

using hemiview::CameraDescription;
using hemiview::LayoutKind;
using hemiview::LensModel;

constexpr unsigned kViews = LayoutBit(LayoutKind::kView) | LayoutBit(LayoutKind::kQuad);
constexpr unsigned kPanoramas = LayoutBit(LayoutKind::kPanorama) | LayoutBit(LayoutKind::kDoublePanorama);
constexpr unsigned kAll = kViews | kPanoramas;
// No layout bit is set, so a plain mask test would never match these options; Takes and the
// functions that list names compare with kLens explicitly.
constexpr unsigned kLens = 0;  // the lens options: every layout, listed apart

// An option that takes on or off.
bool ParseSwitch(const std::string& option, const std::string& text) {
    // Only these exact spellings pass: "On", "1" or "true" are refused.
    if (text != "on" && text != "off") throw UsageError(option + " takes on or off, not " + text);
    return text == "on";
}

// The layer's parsers name the choices in their message.
template <typename Parse>
auto ParseName(const char* option, const std::string& text, Parse parse) -> decltype(parse(text)) {
    try {
        // The result has whatever type the given parser returns, so one template serves lens
        // models, mounts, interpolations and projections.
        return parse(text);
    } catch (const std::invalid_argument& error) {
        throw UsageError(std::string(option) + ": " + error.what());
    }
}

std::vector<double> Numbers(const char* option, const std::string& text, size_t count, const char* what) {
    return ParseNumbers(option, text, count, what);
}

// Each entry's function only converts its text and stores the result; whether the values fit
// together is left to the checks in Parse. The functions run in the order of this table, not in
// that of the command line, and may run several times for one command line when Parse looks for
// the option at fault, so they should change nothing but the description. A new option needs an
// entry here, with a mask that says which layouts take it.
const std::vector<CameraOption> kOptions = {
    {"--lens", "MODEL",
     "equidistant (default), equisolid, orthographic, stereographic, polynomial, or classic: the processor's own "
     "model, rendered by the processor itself, byte for byte",
     kLens,
     [](const std::string& t, CameraDescription* d) {
         d->lens.model = ParseName("--lens", t, hemiview::ParseLensModel);
     }},
    {"--lens-fov", "DEG",
     "the lens's field of view: the circle's rim is DEG/2 from the axis (default 180; at most 180 for "
     "orthographic)",
     kLens, [](const std::string& t, CameraDescription* d) { d->lens.fov = ParseNumber("--lens-fov", t); }},
    {"--focal", "F",
     "polynomial lens: r = F t (1 + K1 t^2 + K2 t^4 + K3 t^6 + K4 t^8), t the ray's angle from the axis in "
     "radians, F in pixels",
     kLens, [](const std::string& t, CameraDescription* d) { d->lens.focal = ParseNumber("--focal", t); }},
    {"--k", "K1,K2,K3,K4", "the polynomial lens's coefficients (default 0,0,0,0)", kLens,
     [](const std::string& t, CameraDescription* d) {
         const std::vector<double> k = Numbers("--k", t, 4, "four numbers K1,K2,K3,K4");
         // Numbers has already refused any count but four, so the index stays in range.
         for (int i = 0; i < 4; ++i) d->lens.k[i] = k[static_cast<size_t>(i)];
     }},
    {"--mount", "MOUNT",
     "ceiling (default: looking down, image top north), floor (looking up), wall (looking level, image top up)",
     kLens, [](const std::string& t, CameraDescription* d) { d->mount = ParseName("--mount", t, hemiview::ParseMount); }},
    {"--orientation", "YAW,PITCH,ROLL",
     "the camera as installed, turned from its mount's ideal pose in degrees: yaw about the up axis (clockwise "
     "seen from above, as pan turns), then pitch about the image's right axis (positive raises the lens axis "
     "toward the image top: a wall camera at 0,-20,0 looks 20 below the horizon), then roll about the lens axis "
     "(default 0,0,0; not for classic)",
     kLens,
     [](const std::string& t, CameraDescription* d) {
         const std::vector<double> o = Numbers("--orientation", t, 3, "three numbers YAW,PITCH,ROLL");
         d->orientation = hemiview::Orientation{o[0], o[1], o[2]};
     }},
    {"--calibration", "FILE",
     "a lens calibration as OpenCV's fisheye calibration saves it (cv::FileStorage, YAML or JSON: K, D and the "
     "image size): the polynomial lens and the optical centre (unless --center is given), scaled to the input",
     kLens,
     [](const std::string& t, CameraDescription* d) {
         try {
             // The file is read while the option is applied, and again each time Build repeats it.
             // A failure is a ToolError, unlike a malformed value, which is a UsageError. The lens
             // model in the description stays as it was.
             d->calibration = hemiview::ReadCalibration(t);
         } catch (const std::invalid_argument& error) {
             throw ToolError(std::string("--calibration: ") + error.what());
         }
     }},
    {"--center", "X,Y", "centre of the fisheye circle in input pixels (fractions allowed)", kLens,
     [](const std::string& t, CameraDescription* d) {
         const Point p = ParsePoint("--center", t);
         // Both coordinates are set together, so the description never gets only one of them from
         // the command line.
         d->centerX = p.x;
         d->centerY = p.y;
     }},
    {"--radius", "R",
     "radius of the circle in input pixels; what of the circle is not given is found in the input, as 'hemiview "
     "detect' prints it",
     kLens, [](const std::string& t, CameraDescription* d) { d->radius = ParseNumber("--radius", t); }},
    {"--interp", "MODE",
     "nearest, bilinear, bicubic (Catmull-Rom, 4x4) or lanczos (Lanczos-3, 6x6); default bilinear; the classic "
     "lens: nearest or bilinear",
     kLens,
     [](const std::string& t, CameraDescription* d) {
         d->interpolation = ParseName("--interp", t, hemiview::ParseInterpolation);
     }},
    {"--antialias", "on|off",
     "on (default): a pixel that covers more than about one input pixel averages its whole footprint, so shrunk "
     "views and panoramas do not alias; off: one sample a pixel",
     kLens,
     [](const std::string& t, CameraDescription* d) { d->antialias = ParseSwitch("--antialias", t); }},
    {"--compact-map", "on|off",
     "on: keep about 1.75 bytes of map a pixel instead of 8 (points every 8 columns, the pixels between on a "
     "curve within 0.003 pixel of theirs): less memory, views that move cost less, a replay somewhat more; "
     "off (default): a tap a pixel",
     kLens,
     [](const std::string& t, CameraDescription* d) { d->compactMap = ParseSwitch("--compact-map", t); }},
    {"--threads", "N", "threads that render, 1 to 64 (default: one per core)", kLens,
     [](const std::string& t, CameraDescription* d) {
         // The upper limit comes from the library, while the help text above spells it out: the
         // two have to change together.
         d->threads = ParseInteger("--threads", t, 1, hemiview::kMaxThreads);
     }},
    {"--pan", "DEG",
     "azimuth of the view's centre, clockwise from north (default 0); of a quad, its first (top left) view's",
     kViews, [](const std::string& t, CameraDescription* d) { d->view.pan = ParseNumber("--pan", t); }},
    {"--tilt", "DEG", "elevation of the view's centre: 0 the horizon, -90 straight down (default -45)", kViews,
     [](const std::string& t, CameraDescription* d) { d->view.tilt = ParseNumber("--tilt", t); }},
    {"--fov", "DEG", "horizontal field of view, between 0 and 180 (default 90)", kViews,
     [](const std::string& t, CameraDescription* d) { d->view.fov = ParseNumber("--fov", t); }},
    {"--ptz", "PAN,TILT,ZOOM",
     "--lens classic only: the processor's raw pan, tilt and zoom, instead of --pan, --tilt and --fov",
     LayoutBit(LayoutKind::kView),
     [](const std::string& t, CameraDescription* d) {
         const std::vector<double> v = Numbers("--ptz", t, 3, "three numbers PAN,TILT,ZOOM");
         // The three raw numbers are stored apart from d->view; Parse refuses them beside --pan,
         // --tilt or --fov.
         d->ptz = hemiview::ClassicPtz{v[0], v[1], v[2]};
     }},
    {"--start", "DEG", "azimuth of the panorama's left edge, clockwise from north; of a quad, another name of --pan",
     kPanoramas | LayoutBit(LayoutKind::kQuad),
     [](const std::string& t, CameraDescription* d) { d->start = ParseNumber("--start", t); }},
    {"--span", "DEG", "azimuths the panorama covers, up to 360 (default 360)", LayoutBit(LayoutKind::kPanorama),
     [](const std::string& t, CameraDescription* d) { d->span = ParseNumber("--span", t); }},
    {"--elevation", "LOW,HIGH", "elevations the panorama covers", kPanoramas,
     [](const std::string& t, CameraDescription* d) {
         const std::vector<double> e = Numbers("--elevation", t, 2, "a range LOW,HIGH in degrees");
         // The order of the two values is not checked here; they are stored as given.
         d->low = e[0];
         d->high = e[1];
     }},
    {"--projection", "P", "equirectangular (default) or cylindrical", kPanoramas,
     [](const std::string& t, CameraDescription* d) {
         d->projection = ParseName("--projection", t, hemiview::ParseProjection);
     }},
    {"--size", "WxH", "size of the output", kAll,
     [](const std::string& t, CameraDescription* d) {
         const Size s = ParseSize("--size", t);
         // hvtool::Size, from the tool's parser, is copied into the library's own type of the same
         // name.
         d->size = hemiview::Size{s.width, s.height};
     }},
};

bool Takes(const CameraOption& option, LayoutKind layout) {
    // A mask of zero means every layout, so it is tested before the bits.
    return option.layouts == kLens || (option.layouts & LayoutBit(layout)) != 0;
}

// An option found on the command line with its text. The pointer leads into kOptions, which is
// constant, so it stays valid.
struct Given {
    const CameraOption* option;
    std::string text;
};

// Starts from the defaults and applies the given options in turn, except the one at index without.
// SIZE_MAX matches no index, so by default all are applied.
CameraDescription Build(LayoutKind layout, const std::vector<Given>& given, size_t without = SIZE_MAX) {
    CameraDescription d;
    d.layout = layout;
    for (size_t i = 0; i < given.size(); ++i)
        if (i != without) given[i].option->apply(given[i].text, &d);
    return d;
}

CameraDescription Parse(const Arguments& args, LayoutKind layout, bool lensOnly) {
    std::vector<Given> given;
    // Has is false for a name that the command never registered, so the whole table can be tried
    // against the arguments of any command. With lensOnly set, the options tied to a layout are
    // passed over.
    for (const CameraOption& option : kOptions)
        if ((!lensOnly || option.layouts == kLens) && Takes(option, layout) && args.Has(option.name))
            given.push_back({&option, args.Get(option.name)});
    CameraDescription d = Build(layout, given);
    // Options that the description would silently ignore.
    const bool classic = d.lens.model == LensModel::kClassic;
    // This is the model from --lens or the default. --calibration does not change it, so --focal
    // beside --calibration is refused unless --lens polynomial is given too.
    const bool polynomial = d.lens.model == LensModel::kPolynomial;
    if (classic && args.Has("--lens-fov"))
        throw UsageError("--lens-fov: the classic lens has the processor's own field of view");
    if (!polynomial && (args.Has("--focal") || args.Has("--k")))
        throw UsageError("--focal and --k belong to the polynomial lens (--lens polynomial)");
    // Asked of the arguments and not of the description, so the message can name the missing
    // option.
    if (polynomial && !args.Has("--focal")) throw UsageError("the polynomial lens needs --focal F (in pixels)");
    // Only the single view takes --ptz. The first of the three that is also present is the one
    // named.
    if (!lensOnly && layout == LayoutKind::kView && args.Has("--ptz"))
        for (const char* degrees : {"--pan", "--tilt", "--fov"})
            if (args.Has(degrees)) throw UsageError(std::string("give --ptz or ") + degrees + ", not both");
    try {
        hemiview::CheckDescription(d);
    } catch (const std::invalid_argument& error) {
        // The options without which the description would pass.
        std::string culprits;
        // Leaves out one option at a time and names those whose absence makes the check pass. If
        // only --fov 200 is at fault, the message starts with "--fov 200: ". If two options merely
        // contradict each other, dropping either one helps and both are named. If two are wrong
        // independently, dropping one still leaves the other, so none is named and the library's
        // message stands alone.
        for (size_t i = 0; i < given.size(); ++i) {
            try {
                hemiview::CheckDescription(Build(layout, given, i));
            } catch (const std::invalid_argument&) {
                // Still refused without this option, so it alone is not the cause.
                continue;
            }
            culprits += (culprits.empty() ? "" : ", ") + std::string(given[i].option->name) + " " + given[i].text;
        }
        // The text is that of the first check, on the full description, not of the trials.
        throw UsageError((culprits.empty() ? "" : culprits + ": ") + error.what());
    }
    return d;
}

}  // namespace

const std::vector<CameraOption>& CameraOptions() { return kOptions; }

// These names can be passed to Arguments as its options; ParseLensOptions then reads the values
// back.
std::vector<std::string> LensOptionNames() {
    std::vector<std::string> names;
    for (const CameraOption& option : kOptions)
        if (option.layouts == kLens) names.push_back(option.name);
    return names;
}

std::vector<std::string> OverlayLensOptionNames() {
    // Kept by hand and not drawn from the table: the circle, sampling and thread options are
    // absent although they are lens options as well. Each name has to match an entry of kOptions,
    // or Parse will not pick it up.
    return {"--lens", "--lens-fov", "--focal", "--k", "--mount", "--orientation", "--calibration"};
}

std::vector<std::string> TileOptionNames(LayoutKind kind) {
    std::vector<std::string> names;
    // The lens options are left out, as LensOptionNames lists them. For a quad this gives --pan,
    // --tilt, --fov, --start and --size.
    for (const CameraOption& option : kOptions)
        if (option.layouts != kLens && Takes(option, kind)) names.push_back(option.name);
    return names;
}

// Looks at the raw arguments, so it has to run before Arguments is built, which would report
// --zoom only as an unknown option.
void RefuseRetiredOptions(const std::vector<std::string>& args, LayoutKind) {
    for (const std::string& arg : args) {
        // What follows "--" is positional, so a file may be called "--zoom" there.
        if (arg == "--") return;
        // rfind with position 0 tests the start only: "--zoom=2" matches, "--zoomed" does not.
        if (arg == "--zoom" || arg.rfind("--zoom=", 0) == 0)
            throw UsageError("--zoom is gone: give the field of view in degrees (--fov DEG), or the processor's raw "
                             "values with --lens classic --ptz PAN,TILT,ZOOM");
    }
}

CameraDescription ParseDescription(const Arguments& args, LayoutKind layout) { return Parse(args, layout, false); }

// The view layout merely fills the description's layout field; view options such as --pan are not
// read, and the description is still checked as a whole.
CameraDescription ParseLensOptions(const Arguments& args) { return Parse(args, LayoutKind::kView, true); }

std::string NoCircleMessage(const hemiview::Frame& frame, const std::string& source) {
    // An empty answer means that the library has no particular problem to name; the general reason
    // takes its place.
    std::string reason = hemiview::DetectionProblem(frame);
    if (reason.empty()) reason = "no bright disc with a clear rim on a dark surround";
    return "no fisheye circle found in " + source + ": " + reason + " (give --center and --radius)";
}

hemiview::Circle ResolveCircle(const CameraDescription& description, const hemiview::Frame& frame,
                               const std::string& source) {
    std::optional<hemiview::Circle> detected;
    // The frame is searched only when the description does not already give the circle; otherwise
    // detected stays empty. Finding no circle is a ToolError, since it depends on the image, while
    // a description that the library refuses for this frame size is a UsageError.
    if (!hemiview::CircleGiven(description)) {
        detected = hemiview::DetectRoundedCircle(frame);
        if (!detected) throw ToolError(NoCircleMessage(frame, source));
    }
    try {
        // The qualifier matters: this is the library's function, not the one being defined, which
        // has the same name.
        return hemiview::ResolveCircle(description, detected, frame.width, frame.height);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

hemiview::CameraConfig Configure(const CameraDescription& description, const hemiview::Circle& circle,
                                 int inputWidth, int inputHeight, hemiview::PixelFormat format) {
    try {
        // Only std::invalid_argument is translated; any other exception passes through unchanged,
        // as it does in MakeCamera and Steer.
        return hemiview::ResolveConfig(description, circle, inputWidth, inputHeight, format);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

std::unique_ptr<hemiview::Camera> MakeCamera(const hemiview::CameraConfig& config) {
    try {
        // The caller owns the camera.
        return std::make_unique<hemiview::Camera>(config);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

void Steer(hemiview::Camera* camera, const CameraDescription& description) {
    try {
        // The camera is borrowed and must not be null.
        camera->Steer(description);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

namespace {

struct RawFormatEntry {
    const char* name;  // ffmpeg's
    hemiview::PixelFormat format;
};

// Each name and each format occurs once, so RawFormat and RawFormatName undo each other. In
// ffmpeg's names a 0 marks an unused byte, as the x does in the library's.
constexpr RawFormatEntry kRawFormats[] = {
    {"gray", hemiview::PixelFormat::kGray8}, {"rgb24", hemiview::PixelFormat::kRGB},
    {"bgr24", hemiview::PixelFormat::kBGR},  {"rgba", hemiview::PixelFormat::kRGBA},
    {"bgra", hemiview::PixelFormat::kBGRA},  {"argb", hemiview::PixelFormat::kARGB},
    {"abgr", hemiview::PixelFormat::kABGR},  {"rgb0", hemiview::PixelFormat::kRGBx},
    {"bgr0", hemiview::PixelFormat::kBGRx},  {"0rgb", hemiview::PixelFormat::kxRGB},
    {"0bgr", hemiview::PixelFormat::kxBGR},  {"yuv420p", hemiview::PixelFormat::kI420},
    {"nv12", hemiview::PixelFormat::kNV12},  {"nv21", hemiview::PixelFormat::kNV21},
};

}  // namespace

std::string RawFormatNames() {
    std::string names;
    // The separator is left out before the first name: "gray, rgb24, bgr24" and so on, in table
    // order.
    for (const RawFormatEntry& f : kRawFormats) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

hemiview::PixelFormat RawFormat(const std::string& pixFmt) {
    for (const RawFormatEntry& f : kRawFormats)
        if (pixFmt == f.name) return f.format;
    // The match is exact and case-sensitive; the message lists the accepted names from the same
    // table, so it follows any change there.
    throw UsageError("--pix-fmt: '" + pixFmt + "' is not one of " + RawFormatNames());
}

const char* RawFormatName(hemiview::PixelFormat format) {
    for (const RawFormatEntry& f : kRawFormats)
        if (format == f.format) return f.name;
    // A format without an entry gives null, which the caller has to test for before using it as a
    // string. The other results are string literals and need no freeing.
    return nullptr;
}

}  // namespace hvtool
