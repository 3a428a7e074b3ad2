// hemiviewdewarp: properties and caps translated into one hemiview::Camera.
//
// The camera is built in set_info (caps) and rebuilt in transform_frame when
// a property it is built from changes (layout, lens, mount, circle,
// interpolation, threads). Pan, tilt, fov and the panorama's range only steer
// its tiles (Camera::SetView / SetPanorama), which recomputes their maps on
// the next render and nothing else. Frames are rendered straight from the
// mapped planes of the GstVideoFrames.
#include "gsthemiviewdewarp.h"

#include <hemiview_camera.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>

GST_DEBUG_CATEGORY_STATIC(gst_hemiview_dewarp_debug);
#define GST_CAT_DEFAULT gst_hemiview_dewarp_debug

namespace hv = hemiview;

namespace {

enum {
    PROP_0,
    PROP_LAYOUT,
    PROP_PAN,
    PROP_TILT,
    PROP_FOV,
    PROP_LENS,
    PROP_LENS_FOV,
    PROP_MOUNT,
    PROP_CENTER_X,
    PROP_CENTER_Y,
    PROP_RADIUS,
    PROP_INTERPOLATION,
    PROP_THREADS,
    PROP_START,
    PROP_SPAN,
    PROP_ELEVATION_LOW,
    PROP_ELEVATION_HIGH,
};

// Frames beyond these are refused at negotiation with a message, rather than
// letting a typo in a caps filter allocate gigabytes of maps.
constexpr int kMaxSide = 32768;
constexpr gint64 kMaxPixels = gint64(1) << 28;
// A negative radius searches this many frames for the circle (a stream that
// fades in), then gives up with a warning, as the tool's stream does.
constexpr int kSearchFrames = 100;

#define HEMIVIEW_FORMATS \
    "{ GRAY8, RGB, BGR, RGBA, BGRA, ARGB, ABGR, RGBx, BGRx, xRGB, xBGR, I420, YV12, NV12, NV21 }"

const struct {
    GstVideoFormat gst;
    hv::PixelFormat camera;
} kFormats[] = {
    {GST_VIDEO_FORMAT_GRAY8, hv::PixelFormat::kGray8}, {GST_VIDEO_FORMAT_RGB, hv::PixelFormat::kRGB},
    {GST_VIDEO_FORMAT_BGR, hv::PixelFormat::kBGR},     {GST_VIDEO_FORMAT_RGBA, hv::PixelFormat::kRGBA},
    {GST_VIDEO_FORMAT_BGRA, hv::PixelFormat::kBGRA},   {GST_VIDEO_FORMAT_ARGB, hv::PixelFormat::kARGB},
    {GST_VIDEO_FORMAT_ABGR, hv::PixelFormat::kABGR},   {GST_VIDEO_FORMAT_RGBx, hv::PixelFormat::kRGBx},
    {GST_VIDEO_FORMAT_BGRx, hv::PixelFormat::kBGRx},   {GST_VIDEO_FORMAT_xRGB, hv::PixelFormat::kxRGB},
    {GST_VIDEO_FORMAT_xBGR, hv::PixelFormat::kxBGR},   {GST_VIDEO_FORMAT_I420, hv::PixelFormat::kI420},
    {GST_VIDEO_FORMAT_YV12, hv::PixelFormat::kYV12},   {GST_VIDEO_FORMAT_NV12, hv::PixelFormat::kNV12},
    {GST_VIDEO_FORMAT_NV21, hv::PixelFormat::kNV21},
};

bool ToPixelFormat(GstVideoFormat format, hv::PixelFormat* out) {
    for (const auto& f : kFormats) {
        if (f.gst == format) {
            *out = f.camera;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Settings: the property values

struct Settings {
    hv::LayoutKind layout = hv::LayoutKind::kView;
    hv::ViewAngles view;
    hv::LensModel lens = hv::LensModel::kEquidistant;
    double lensFov = 180.0;
    hv::Mount mount = hv::Mount::kCeiling;
    // Negative radius: the circle is detected; negative centre: the frame's.
    double centerX = -1.0;
    double centerY = -1.0;
    double radius = -1.0;
    hv::Interpolation interpolation = hv::Interpolation::kBilinear;
    int threads = 1;
    // The panorama values the user set; the others follow the lens and mount.
    std::optional<double> start, span, low, high;

    hv::Lens MakeLens() const {
        hv::Lens l;
        l.model = lens;
        l.fov = lensFov;
        return l;
    }
    // The panorama range the tiles get (raises for an invalid lens); a quad's
    // first view looks north unless start says otherwise.
    hv::PanoramaRange Panorama() const {
        hv::PanoramaRange r = hv::DefaultPanoramaRange(MakeLens(), mount);
        if (layout == hv::LayoutKind::kQuad) r.start = 0.0;
        if (start) r.start = *start;
        if (span) r.span = *span;
        if (low) r.low = *low;
        if (high) r.high = *high;
        return r;
    }
    // The values a Camera is built from.
    bool SameStructure(const Settings& o) const {
        return layout == o.layout && lens == o.lens && lensFov == o.lensFov && mount == o.mount &&
               centerX == o.centerX && centerY == o.centerY && radius == o.radius &&
               interpolation == o.interpolation && threads == o.threads;
    }
    // The values that only steer its tiles.
    bool SameSteering(const Settings& o) const {
        return view.pan == o.view.pan && view.tilt == o.view.tilt && view.fov == o.view.fov &&
               start == o.start && span == o.span && low == o.low && high == o.high;
    }
    void CopySteering(const Settings& o) {
        view = o.view;
        start = o.start;
        span = o.span;
        low = o.low;
        high = o.high;
    }
};

bool SameCircle(const hv::Circle& a, const hv::Circle& b) {
    return a.centerX == b.centerX && a.centerY == b.centerY && a.radius == b.radius;
}

// The circle a frame of w x h is rendered with: the given one, else the
// detected one, else the circle inscribed in the frame.
hv::Circle ResolveCircle(const Settings& s, int w, int h, const std::optional<hv::Circle>& detected) {
    hv::Circle c;
    if (s.radius < 0 && detected) return *detected;
    c.centerX = s.centerX >= 0 ? s.centerX : (w - 1) / 2.0;
    c.centerY = s.centerY >= 0 ? s.centerY : (h - 1) / 2.0;
    c.radius = s.radius >= 0 ? s.radius : std::min(w, h) / 2.0;
    return c;
}

// The output size when downstream leaves it free: the camera layer's default
// for the layout, as the tool takes it. The circle is the given one, else the
// detected one, else (before a frame showed it) the inscribed one. A range
// the tiles refuse while rendering is sized as the steering values in use
// (steered, when given).
hv::Size DefaultOutputSize(const Settings& s, int w, int h, const std::optional<hv::Circle>& detected,
                           const Settings* steered = nullptr) {
    auto layoutSize = [&](const Settings& t) {
        return hv::DefaultLayoutSize(t.layout, t.MakeLens(), ResolveCircle(t, w, h, detected), t.mount,
                                     t.Panorama(), w, h);
    };
    hv::Size size;
    try {
        size = layoutSize(s);
    } catch (const std::exception&) {
        try {
            if (!steered) throw std::invalid_argument("no steering values in use");
            Settings kept = s;
            kept.CopySteering(*steered);
            size = layoutSize(kept);
        } catch (const std::exception&) {
            // An invalid lens or range: the camera's construction reports it.
            size = hv::DefaultViewSize(w, h);
        }
    }
    size.width = std::clamp(size.width, 1, kMaxSide);
    size.height = std::clamp(size.height, 1, kMaxSide);
    return size;
}

// A mapped GstVideoFrame as a camera frame: the planes as they are, each with
// the bytes its memory holds from its first byte on.
bool ToFrame(const GstVideoFrame* vf, hv::Frame* frame, std::string* why) {
    if (!ToPixelFormat(GST_VIDEO_FRAME_FORMAT(vf), &frame->format)) {
        *why = std::string("unsupported format ") + gst_video_format_to_string(GST_VIDEO_FRAME_FORMAT(vf));
        return false;
    }
    frame->width = GST_VIDEO_FRAME_WIDTH(vf);
    frame->height = GST_VIDEO_FRAME_HEIGHT(vf);
    const guint planes = GST_VIDEO_FRAME_N_PLANES(vf);
    if (planes > 3 || int(planes) != hv::PlaneCount(frame->format)) {
        *why = "unexpected plane count";
        return false;
    }
    for (guint p = 0; p < planes; ++p) {
        const GstMapInfo& map = vf->meta ? vf->map[p] : vf->map[0];
        auto* data = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(vf, p));
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, p);
        if (stride <= 0) {
            *why = "plane " + std::to_string(p) + " has a stride of " + std::to_string(stride) + " bytes";
            return false;
        }
        if (data == nullptr || data < map.data || data > map.data + map.size) {
            *why = "plane " + std::to_string(p) + " starts outside its memory";
            return false;
        }
        frame->planes[p].data = data;
        frame->planes[p].stride = stride;
        frame->planes[p].size = size_t(map.data + map.size - data);
    }
    return true;
}

bool SizeAcceptable(int w, int h) {
    return w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide && gint64(w) * h <= kMaxPixels;
}

std::string SizeLimits() {
    return " (each side 1 to " + std::to_string(kMaxSide) + ", at most " + std::to_string(kMaxPixels) +
           " pixels)";
}

}  // namespace

// Everything beyond the GObject instance.
struct GstHemiviewDewarpState {
    Settings settings;  // under the object lock

    // The streaming thread's own.
    std::unique_ptr<hv::Camera> camera;
    Settings built;  // what the camera was built and steered with
    hv::Circle builtCircle;
    std::optional<hv::Circle> detected;
    // The negotiated caps (set_info runs before the base class keeps its own).
    GstVideoInfo inInfo;
    GstVideoInfo outInfo;
    int inputWidth = 0;
    int inputHeight = 0;
    int framesSearched = 0;
    std::optional<Settings> rejectedStructure;  // a rebuild that failed while playing
    hv::Circle rejectedCircle;
    std::optional<Settings> rejectedSteering;  // a steer that failed
    bool dropping = false;                     // the last frame was dropped (one warning for a run of drops)
    bool negotiationErrorPosted = false;
    GstCaps* explainedCaps = nullptr;  // the input caps a failure was last posted for
    GstCaps* refusedCaps = nullptr;    // the last caps refused outright

    ~GstHemiviewDewarpState() {
        if (explainedCaps) gst_caps_unref(explainedCaps);
        if (refusedCaps) gst_caps_unref(refusedCaps);
    }
};

#define gst_hemiview_dewarp_parent_class parent_class
G_DEFINE_TYPE(GstHemiviewDewarp, gst_hemiview_dewarp, GST_TYPE_VIDEO_FILTER)

namespace {

GstHemiviewDewarpState& State(gpointer self) { return *GST_HEMIVIEW_DEWARP(self)->state; }

Settings Snapshot(GstHemiviewDewarp* self) {
    GST_OBJECT_LOCK(self);
    Settings s = self->state->settings;
    GST_OBJECT_UNLOCK(self);
    return s;
}

// ---------------------------------------------------------------------------
// Enumerations

GType LayoutType() {
    static const GEnumValue values[] = {
        {int(hv::LayoutKind::kView), "One pinhole view (pan, tilt, fov)", "view"},
        {int(hv::LayoutKind::kPanorama), "One panorama (start, span, elevation-low, elevation-high)",
         "panorama"},
        {int(hv::LayoutKind::kDoublePanorama), "Two half-turn panoramas, one above the other",
         "double-panorama"},
        {int(hv::LayoutKind::kQuad), "Four views 90 degrees apart from start, 2 x 2", "quad"},
        {0, nullptr, nullptr},
    };
    static const GType type = g_enum_register_static("GstHemiviewDewarpLayout", values);
    return type;
}

GType LensType() {
    static const GEnumValue values[] = {
        {int(hv::LensModel::kEquidistant), "Equidistant (r proportional to the angle)", "equidistant"},
        {int(hv::LensModel::kEquisolid), "Equisolid angle", "equisolid"},
        {int(hv::LensModel::kOrthographic), "Orthographic", "orthographic"},
        {int(hv::LensModel::kStereographic), "Stereographic", "stereographic"},
        {int(hv::LensModel::kClassic), "The processor's own model", "classic"},
        {0, nullptr, nullptr},
    };
    static const GType type = g_enum_register_static("GstHemiviewDewarpLens", values);
    return type;
}

GType MountType() {
    static const GEnumValue values[] = {
        {int(hv::Mount::kCeiling), "On the ceiling, looking down", "ceiling"},
        {int(hv::Mount::kFloor), "On the floor, looking up", "floor"},
        {int(hv::Mount::kWall), "On a wall, looking level", "wall"},
        {0, nullptr, nullptr},
    };
    static const GType type = g_enum_register_static("GstHemiviewDewarpMount", values);
    return type;
}

GType InterpolationType() {
    static const GEnumValue values[] = {
        {int(hv::Interpolation::kNearest), "Nearest pixel", "nearest"},
        {int(hv::Interpolation::kBilinear), "Bilinear blend of four pixels", "bilinear"},
        {0, nullptr, nullptr},
    };
    static const GType type = g_enum_register_static("GstHemiviewDewarpInterpolation", values);
    return type;
}

// ---------------------------------------------------------------------------
// Properties

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = GST_HEMIVIEW_DEWARP(object);
    if (G_VALUE_HOLDS_DOUBLE(value) && !std::isfinite(g_value_get_double(value))) {
        // GLib's range check lets NaN through (a controller can produce it).
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS,
                            ("%s must be a finite number; it keeps its value", pspec->name), (nullptr));
        return;
    }
    GST_OBJECT_LOCK(self);
    Settings& s = self->state->settings;
    switch (id) {
        case PROP_LAYOUT:
            s.layout = hv::LayoutKind(g_value_get_enum(value));
            break;
        case PROP_PAN:
            s.view.pan = g_value_get_double(value);
            break;
        case PROP_TILT:
            s.view.tilt = g_value_get_double(value);
            break;
        case PROP_FOV:
            s.view.fov = g_value_get_double(value);
            break;
        case PROP_LENS:
            s.lens = hv::LensModel(g_value_get_enum(value));
            break;
        case PROP_LENS_FOV:
            s.lensFov = g_value_get_double(value);
            break;
        case PROP_MOUNT:
            s.mount = hv::Mount(g_value_get_enum(value));
            break;
        case PROP_CENTER_X:
            s.centerX = g_value_get_double(value);
            break;
        case PROP_CENTER_Y:
            s.centerY = g_value_get_double(value);
            break;
        case PROP_RADIUS:
            s.radius = g_value_get_double(value);
            break;
        case PROP_INTERPOLATION:
            s.interpolation = hv::Interpolation(g_value_get_enum(value));
            break;
        case PROP_THREADS:
            s.threads = g_value_get_int(value);
            break;
        case PROP_START:
            s.start = g_value_get_double(value);
            break;
        case PROP_SPAN:
            s.span = g_value_get_double(value);
            break;
        case PROP_ELEVATION_LOW:
            s.low = g_value_get_double(value);
            break;
        case PROP_ELEVATION_HIGH:
            s.high = g_value_get_double(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
    // Another layout may want another output size when downstream leaves it free.
    if (id == PROP_LAYOUT) gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    auto* self = GST_HEMIVIEW_DEWARP(object);
    const Settings s = Snapshot(self);
    // Panorama values not set follow the lens and mount.
    hv::PanoramaRange range;
    try {
        range = s.Panorama();
    } catch (const std::exception&) {
    }
    switch (id) {
        case PROP_LAYOUT:
            g_value_set_enum(value, int(s.layout));
            break;
        case PROP_PAN:
            g_value_set_double(value, s.view.pan);
            break;
        case PROP_TILT:
            g_value_set_double(value, s.view.tilt);
            break;
        case PROP_FOV:
            g_value_set_double(value, s.view.fov);
            break;
        case PROP_LENS:
            g_value_set_enum(value, int(s.lens));
            break;
        case PROP_LENS_FOV:
            g_value_set_double(value, s.lensFov);
            break;
        case PROP_MOUNT:
            g_value_set_enum(value, int(s.mount));
            break;
        case PROP_CENTER_X:
            g_value_set_double(value, s.centerX);
            break;
        case PROP_CENTER_Y:
            g_value_set_double(value, s.centerY);
            break;
        case PROP_RADIUS:
            g_value_set_double(value, s.radius);
            break;
        case PROP_INTERPOLATION:
            g_value_set_enum(value, int(s.interpolation));
            break;
        case PROP_THREADS:
            g_value_set_int(value, s.threads);
            break;
        case PROP_START:
            g_value_set_double(value, range.start);
            break;
        case PROP_SPAN:
            g_value_set_double(value, range.span);
            break;
        case PROP_ELEVATION_LOW:
            g_value_set_double(value, range.low);
            break;
        case PROP_ELEVATION_HIGH:
            g_value_set_double(value, range.high);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
}

void InstallProperties(GObjectClass* klass) {
    // Out-of-range values are clamped to the ranges (lax validation), also
    // those an absolute control binding computes. Every property can change
    // while playing: steering ones are cheap, the others rebuild the camera.
    const auto base = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_LAX_VALIDATION |
                                  GST_PARAM_MUTABLE_PLAYING);
    const auto steer = GParamFlags(base | GST_PARAM_CONTROLLABLE);
    const hv::ViewAngles view;
    const hv::PanoramaRange panorama = hv::DefaultPanoramaRange(hv::Lens(), hv::Mount::kCeiling);
    auto number = [&](guint id, const char* name, const char* blurb, double lo, double hi, double def,
                      GParamFlags flags) {
        g_object_class_install_property(klass, id,
                                        g_param_spec_double(name, name, blurb, lo, hi, def, flags));
    };
    auto choice = [&](guint id, const char* name, const char* blurb, GType type, int def) {
        g_object_class_install_property(klass, id, g_param_spec_enum(name, name, blurb, type, def, base));
    };

    choice(PROP_LAYOUT, "layout", "What the output frame shows", LayoutType(), int(hv::LayoutKind::kView));
    number(PROP_PAN, "pan", "Azimuth of the view's centre in degrees, clockwise from north (the image top)",
           -360.0, 360.0, view.pan, steer);
    number(PROP_TILT, "tilt", "Elevation of the view's centre in degrees (0 horizon, -90 straight down)",
           -90.0, 90.0, view.tilt, steer);
    number(PROP_FOV, "fov", "Horizontal field of view of each view in degrees", 1.0, 179.0, view.fov, steer);
    choice(PROP_LENS, "lens", "The lens's projection", LensType(), int(hv::LensModel::kEquidistant));
    number(PROP_LENS_FOV, "lens-fov",
           "The lens's field of view in degrees (the circle's rim is at half of it)", 1.0, 359.0, 180.0,
           base);
    choice(PROP_MOUNT, "mount", "How the camera is mounted", MountType(), int(hv::Mount::kCeiling));
    number(PROP_CENTER_X, "center-x",
           "Centre of the fisheye circle in input pixels, used with a radius (negative: the frame's centre)",
           -1.0, double(kMaxSide), -1.0, base);
    number(PROP_CENTER_Y, "center-y",
           "Centre of the fisheye circle in input pixels, used with a radius (negative: the frame's centre)",
           -1.0, double(kMaxSide), -1.0, base);
    number(
        PROP_RADIUS, "radius",
        "Radius of the fisheye circle in input pixels (negative: detected on the first frame that shows one, "
        "posted as a hemiview-circle element message)",
        -1.0, double(kMaxSide), -1.0, base);
    choice(PROP_INTERPOLATION, "interpolation", "How pixels are sampled", InterpolationType(),
           int(hv::Interpolation::kBilinear));
    g_object_class_install_property(
        klass, PROP_THREADS,
        g_param_spec_int("threads", "threads", "Threads that render each frame (0: one per core)", 0,
                         hv::kMaxThreads, 1, base));
    number(PROP_START, "start", "Panoramas: azimuth of the left edge in degrees (quad: the first view's pan)",
           -360.0, 360.0, panorama.start, steer);
    number(PROP_SPAN, "span", "Panorama: the azimuths it covers in degrees", 1.0, 360.0, panorama.span,
           steer);
    number(PROP_ELEVATION_LOW, "elevation-low", "Panoramas: elevation of the bottom row in degrees", -90.0,
           90.0, panorama.low, steer);
    number(PROP_ELEVATION_HIGH, "elevation-high", "Panoramas: elevation of the top row in degrees", -90.0,
           90.0, panorama.high, steer);
}

// ---------------------------------------------------------------------------
// The camera

hv::CameraConfig MakeConfig(const Settings& s, const GstVideoInfo* in, const GstVideoInfo* out,
                            const hv::Circle& circle) {
    hv::CameraConfig config;
    config.inputWidth = GST_VIDEO_INFO_WIDTH(in);
    config.inputHeight = GST_VIDEO_INFO_HEIGHT(in);
    if (!ToPixelFormat(GST_VIDEO_INFO_FORMAT(in), &config.format))
        throw std::invalid_argument(std::string("unsupported format ") + GST_VIDEO_INFO_NAME(in));
    config.circle = circle;
    config.lens = s.MakeLens();
    config.mount = s.mount;
    config.interpolation = s.interpolation;
    config.range = GST_VIDEO_INFO_COLORIMETRY(in).range == GST_VIDEO_COLOR_RANGE_0_255
                       ? hv::ColorRange::kFull
                       : hv::ColorRange::kLimited;
    config.threads = s.threads;
    config.outputWidth = GST_VIDEO_INFO_WIDTH(out);
    config.outputHeight = GST_VIDEO_INFO_HEIGHT(out);
    config.tiles = hv::MakeLayout(s.layout, config.outputWidth, config.outputHeight, s.view, s.Panorama());
    return config;
}

// Builds the camera for the negotiated caps; on failure the old one stays and
// error holds the reason.
bool Build(GstHemiviewDewarp* self, const Settings& s, std::string* error) {
    GstHemiviewDewarpState& st = State(self);
    try {
        const hv::Circle circle = ResolveCircle(s, st.inputWidth, st.inputHeight, st.detected);
        const hv::CameraConfig config = MakeConfig(s, &st.inInfo, &st.outInfo, circle);
        auto camera = std::make_unique<hv::Camera>(config);
        st.camera = std::move(camera);
        st.built = s;
        st.builtCircle = circle;
        st.rejectedStructure.reset();
        st.rejectedSteering.reset();
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

// Builds for s. While the element renders (last: the settings it renders
// with), a structure that builds with the last valid steering values is
// built with them when the steering values of s are refused: a structural
// change takes effect on its own, and Steer reports the refused values once.
// False (error holds the reason) when the structure of s is refused.
bool BuildStructure(GstHemiviewDewarp* self, const Settings& s, const Settings* last, std::string* error) {
    if (Build(self, s, error)) return true;
    if (!last || s.SameSteering(*last)) return false;
    GstHemiviewDewarpState& st = State(self);
    const std::optional<Settings> refusedSteering = st.rejectedSteering;
    Settings kept = s;
    kept.CopySteering(*last);
    if (!Build(self, kept, error)) return false;
    st.rejectedSteering = refusedSteering;
    return true;
}

// Points the tiles where the steering values say.
void Steer(GstHemiviewDewarp* self, const Settings& s) {
    GstHemiviewDewarpState& st = State(self);
    if (st.rejectedSteering && st.rejectedSteering->SameSteering(s)) return;
    try {
        const std::vector<hv::Tile> tiles =
            hv::MakeLayout(st.built.layout, GST_VIDEO_INFO_WIDTH(&st.outInfo),
                           GST_VIDEO_INFO_HEIGHT(&st.outInfo), s.view, s.Panorama());
        if (tiles.size() != st.camera->tileCount()) throw std::logic_error("the layout's tile count changed");
        for (size_t i = 0; i < tiles.size(); ++i) {
            if (tiles[i].kind == hv::Tile::Kind::kView)
                st.camera->SetView(i, tiles[i].view);
            else
                st.camera->SetPanorama(i, tiles[i].panorama);
        }
        st.built.CopySteering(s);
        st.rejectedSteering.reset();
    } catch (const std::exception& e) {
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS,
                            ("Cannot steer the view: %s; it keeps its previous angles", e.what()), (nullptr));
        st.rejectedSteering = s;
    }
}

void PostCircle(GstHemiviewDewarp* self, const hv::Circle& c) {
    GstStructure* s = gst_structure_new("hemiview-circle", "center-x", G_TYPE_DOUBLE, c.centerX, "center-y",
                                        G_TYPE_DOUBLE, c.centerY, "radius", G_TYPE_DOUBLE, c.radius, nullptr);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

// ---------------------------------------------------------------------------
// Caps

GstCaps* TransformCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
    // The format stays; the sizes are free on both sides; output pixels are square.
    GstCaps* result = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
        GstCapsFeatures* features = gst_caps_get_features(caps, i);
        gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1,
                          G_MAXINT, nullptr);
        if (direction == GST_PAD_SINK)
            gst_structure_set(s, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        else
            gst_structure_remove_field(s, "pixel-aspect-ratio");
        result =
            gst_caps_merge_structure_full(result, s, features ? gst_caps_features_copy(features) : nullptr);
    }
    if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = both;
    }
    GST_DEBUG_OBJECT(trans, "%s %" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT,
                     direction == GST_PAD_SINK ? "sink" : "src", caps, result);
    return result;
}

GstCaps* FixateCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* othercaps) {
    othercaps = gst_caps_make_writable(gst_caps_truncate(othercaps));
    if (direction == GST_PAD_SINK && !gst_caps_is_empty(othercaps) && !gst_caps_is_empty(caps)) {
        const GstStructure* in = gst_caps_get_structure(caps, 0);
        int w = 0, h = 0;
        if (gst_structure_get_int(in, "width", &w) && gst_structure_get_int(in, "height", &h) && w > 0 &&
            h > 0) {
            const GstHemiviewDewarpState& st = State(trans);
            const bool known = st.detected && w == st.inputWidth && h == st.inputHeight;
            const hv::Size size =
                DefaultOutputSize(Snapshot(GST_HEMIVIEW_DEWARP(trans)), w, h,
                                  known ? st.detected : std::nullopt, st.camera ? &st.built : nullptr);
            GstStructure* out = gst_caps_get_structure(othercaps, 0);
            gst_structure_fixate_field_nearest_int(out, "width", size.width);
            gst_structure_fixate_field_nearest_int(out, "height", size.height);
            if (gst_structure_has_field(out, "pixel-aspect-ratio"))
                gst_structure_fixate_field_nearest_fraction(out, "pixel-aspect-ratio", 1, 1);
        }
    }
    return gst_caps_fixate(othercaps);
}

// Whether any structure of caps allows a width and height of at least 1.
bool AllowsPositiveSize(GstCaps* caps) {
    GstStructure* positive = gst_structure_new("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, G_MAXINT,
                                               "height", GST_TYPE_INT_RANGE, 1, G_MAXINT, nullptr);
    bool any = false;
    for (guint i = 0; i < gst_caps_get_size(caps) && !any; ++i)
        any = gst_structure_can_intersect(gst_caps_get_structure(caps, i), positive);
    gst_structure_free(positive);
    return any;
}

// Posts why caps that came from upstream found no output downstream accepts.
void ExplainNegotiationFailure(GstHemiviewDewarp* self, GstCaps* incaps) {
    GstPad* src = GST_BASE_TRANSFORM_SRC_PAD(self);
    GstCaps* peer = gst_pad_peer_query_caps(src, nullptr);
    gchar* in_text = gst_caps_to_string(incaps);
    gchar* peer_text = peer ? gst_caps_to_string(peer) : g_strdup("nothing");
    const GstStructure* in = gst_caps_is_empty(incaps) ? nullptr : gst_caps_get_structure(incaps, 0);
    const char* format = in ? gst_structure_get_string(in, "format") : nullptr;
    std::string message;
    int iw = 0, ih = 0;
    if (in && gst_structure_get_int(in, "width", &iw) && gst_structure_get_int(in, "height", &ih) &&
        !SizeAcceptable(iw, ih)) {
        message = "The input size " + std::to_string(iw) + "x" + std::to_string(ih) + " is out of range" +
                  SizeLimits();
    } else if (!peer || gst_caps_is_empty(peer)) {
        message = "Downstream accepts no raw video at all";
    } else if (!AllowsPositiveSize(peer)) {
        message =
            "Downstream asks for an output of zero size; hemiviewdewarp writes frames of at least 1x1 pixels";
    } else {
        GstCaps* ours = TransformCaps(GST_BASE_TRANSFORM(self), GST_PAD_SINK, incaps, nullptr);
        GstCaps* any_format = gst_caps_copy(ours);
        for (guint i = 0; i < gst_caps_get_size(any_format); ++i)
            gst_structure_remove_field(gst_caps_get_structure(any_format, i), "format");
        GstCaps* common = gst_caps_intersect(ours, peer);
        int w = 0, h = 0;
        if (gst_caps_can_intersect(any_format, peer) && gst_caps_is_empty(common)) {
            message =
                std::string("Downstream does not accept ") + (format ? format : "the input's format") +
                ": hemiviewdewarp writes the input's own format (put videoconvert after it to change it)";
        } else if (!gst_caps_is_empty(common) &&
                   (common = gst_caps_fixate(common),
                    gst_structure_get_int(gst_caps_get_structure(common, 0), "width", &w) &&
                        gst_structure_get_int(gst_caps_get_structure(common, 0), "height", &h) &&
                        !SizeAcceptable(w, h))) {
            message = "The output size " + std::to_string(w) + "x" + std::to_string(h) + " is out of range" +
                      SizeLimits();
        } else {
            message = "Downstream accepts no output hemiviewdewarp can write for this input";
        }
        gst_caps_unref(common);
        gst_caps_unref(any_format);
        gst_caps_unref(ours);
    }
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("%s", message.c_str()),
                      ("input caps %s; downstream accepts %s", in_text, peer_text));
    g_free(in_text);
    g_free(peer_text);
    if (peer) gst_caps_unref(peer);
}

gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
    auto* self = GST_HEMIVIEW_DEWARP(trans);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_BASE_TRANSFORM_CLASS(parent_class)->sink_event(trans, event);
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    gst_caps_ref(caps);
    GstHemiviewDewarpState& st = State(self);
    st.negotiationErrorPosted = false;
    const gboolean ok = GST_BASE_TRANSFORM_CLASS(parent_class)->sink_event(trans, event);
    // A refused sticky caps event comes again with every buffer: one message.
    const bool again = st.explainedCaps && gst_caps_is_equal(st.explainedCaps, caps);
    if (!ok && !st.negotiationErrorPosted && !again) ExplainNegotiationFailure(self, caps);
    if (!ok) {
        st.negotiationErrorPosted = true;
        gst_caps_replace(&st.explainedCaps, caps);
    } else {
        gst_caps_replace(&st.explainedCaps, nullptr);
    }
    gst_caps_unref(caps);
    return ok;
}

gboolean AcceptCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps) {
    const gboolean ok = GST_BASE_TRANSFORM_CLASS(parent_class)->accept_caps(trans, direction, caps);
    if (ok || direction != GST_PAD_SINK || !gst_caps_is_fixed(caps)) return ok;
    GstCaps* templ = gst_pad_get_pad_template_caps(GST_BASE_TRANSFORM_SINK_PAD(trans));
    const bool foreign = !gst_caps_can_intersect(caps, templ);
    gst_caps_unref(templ);
    // Queries come from any thread.
    GstHemiviewDewarpState& st = State(trans);
    GST_OBJECT_LOCK(trans);
    const bool fresh = foreign && !(st.refusedCaps && gst_caps_is_equal(st.refusedCaps, caps));
    if (fresh) gst_caps_replace(&st.refusedCaps, caps);
    GST_OBJECT_UNLOCK(trans);
    if (fresh) {
        // A warning, not an error: autoplugging asks about caps it may not use.
        gchar* text = gst_caps_to_string(caps);
        GST_ELEMENT_WARNING(trans, CORE, NEGOTIATION,
                            ("hemiviewdewarp takes raw video in system memory as one of " HEMIVIEW_FORMATS
                             ", of any size; it refuses %s",
                             text),
                            (nullptr));
        g_free(text);
    }
    return ok;
}

// With a negative radius, looks for the circle in each frame until one shows
// it, before the frame is rendered: a default output size then follows the
// circle, renegotiated before this frame goes out (as the tool sizes from the
// circle it detects). Circles are kept in whole pixels, as the tool has them.
void DetectBeforeRender(GstHemiviewDewarp* self, GstBuffer* buffer) {
    GstHemiviewDewarpState& st = State(self);
    if (st.detected || st.inputWidth == 0 || Snapshot(self).radius >= 0)
        return;
    if (st.framesSearched >= kSearchFrames) return;
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &st.inInfo, buffer, GST_MAP_READ)) return;  // the render reports it
    hv::Frame frame;
    std::string why;
    if (ToFrame(&vf, &frame, &why)) {
        try {
            st.detected = hv::DetectCircle(frame);
        } catch (const std::exception& e) {
            GST_DEBUG_OBJECT(self, "circle detection failed: %s", e.what());
        }
    }
    gst_video_frame_unmap(&vf);
    if (!st.detected) {
        if (++st.framesSearched == kSearchFrames)
            GST_ELEMENT_WARNING(
                self, STREAM, FORMAT,
                ("No fisheye circle found in the first %d frames; the element keeps the circle "
                 "inscribed in the frame (set center-x, center-y and radius)",
                 kSearchFrames),
                (nullptr));
        return;
    }
    st.detected->centerX = std::round(st.detected->centerX);
    st.detected->centerY = std::round(st.detected->centerY);
    st.detected->radius = std::round(st.detected->radius);
    PostCircle(self, *st.detected);
    gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
}

GstFlowReturn SubmitInputBuffer(GstBaseTransform* trans, gboolean discont, GstBuffer* buffer) {
    auto* self = GST_HEMIVIEW_DEWARP(trans);
    if (!gst_pad_has_current_caps(GST_BASE_TRANSFORM_SINK_PAD(trans)) &&
        !State(self).negotiationErrorPosted) {
        // The caps upstream sent were refused before they reached the element
        // (not raw video in one of the formats it takes).
        GstPad* peer = gst_pad_get_peer(GST_BASE_TRANSFORM_SINK_PAD(trans));
        GstCaps* caps = peer ? gst_pad_get_current_caps(peer) : nullptr;
        gchar* text = caps ? gst_caps_to_string(caps) : g_strdup("none");
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("hemiviewdewarp takes raw video in system memory as one of " HEMIVIEW_FORMATS
                           ", of any size; it got %s",
                           text),
                          (nullptr));
        State(self).negotiationErrorPosted = true;
        g_free(text);
        if (caps) gst_caps_unref(caps);
        if (peer) gst_object_unref(peer);
    }
    if (gst_pad_has_current_caps(GST_BASE_TRANSFORM_SINK_PAD(trans))) DetectBeforeRender(self, buffer);
    return GST_BASE_TRANSFORM_CLASS(parent_class)->submit_input_buffer(trans, discont, buffer);
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps* incaps, GstVideoInfo* in, GstCaps*, GstVideoInfo* out) {
    auto* self = GST_HEMIVIEW_DEWARP(filter);
    GstHemiviewDewarpState& st = State(self);
    auto fail = [&](const std::string& message) {
        if (!st.explainedCaps || !gst_caps_is_equal(st.explainedCaps, incaps))
            GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("%s", message.c_str()), (nullptr));
        st.negotiationErrorPosted = true;
        st.camera.reset();
        return FALSE;
    };
    if (GST_VIDEO_INFO_FORMAT(in) != GST_VIDEO_INFO_FORMAT(out))
        return fail(std::string("The output format ") + GST_VIDEO_INFO_NAME(out) +
                    " differs from the input's " + GST_VIDEO_INFO_NAME(in) +
                    "; hemiviewdewarp writes the input's format");
    const int iw = GST_VIDEO_INFO_WIDTH(in), ih = GST_VIDEO_INFO_HEIGHT(in);
    const int ow = GST_VIDEO_INFO_WIDTH(out), oh = GST_VIDEO_INFO_HEIGHT(out);
    const std::string limits = SizeLimits();
    if (!SizeAcceptable(iw, ih))
        return fail("The input size " + std::to_string(iw) + "x" + std::to_string(ih) + " is out of range" +
                    limits);
    if (!SizeAcceptable(ow, oh))
        return fail("The output size " + std::to_string(ow) + "x" + std::to_string(oh) + " is out of range" +
                    limits);
    if (iw != st.inputWidth || ih != st.inputHeight) {
        st.detected.reset();
        st.framesSearched = 0;
    }
    st.inputWidth = iw;
    st.inputHeight = ih;
    st.inInfo = *in;
    st.outInfo = *out;
    // A renegotiation while rendering (a new layout, input or output size)
    // keeps the last valid settings when the new ones are refused, with one
    // warning, as a change between frames does.
    const bool rendering = st.camera != nullptr;
    const Settings last = st.built;
    st.camera.reset();
    const Settings s = Snapshot(self);
    std::string error;
    if (!BuildStructure(self, s, rendering ? &last : nullptr, &error)) {
        const hv::Circle circle = ResolveCircle(s, iw, ih, st.detected);
        const bool told = st.rejectedStructure && st.rejectedStructure->SameStructure(s) &&
                          SameCircle(st.rejectedCircle, circle);
        const std::optional<Settings> refusedSteering = st.rejectedSteering;
        std::string ignored;
        if (!rendering || !Build(self, last, &ignored))
            return fail("Cannot dewarp with these settings: " + error);
        if (!told)
            GST_ELEMENT_WARNING(
                self, LIBRARY, SETTINGS,
                ("Cannot dewarp with the new settings: %s; it keeps the previous ones", error.c_str()),
                (nullptr));
        st.rejectedStructure = s;
        st.rejectedCircle = circle;
        st.rejectedSteering = refusedSteering;
    }
    GST_DEBUG_OBJECT(self, "%dx%d %s -> %dx%d", iw, ih, GST_VIDEO_INFO_NAME(in), ow, oh);
    return TRUE;
}

void BeforeTransform(GstBaseTransform* trans, GstBuffer* buffer) {
    // Controlled properties take their values for this frame's stream time.
    if (trans->segment.format != GST_FORMAT_TIME) return;
    const GstClockTime stream_time =
        gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (GST_CLOCK_TIME_IS_VALID(stream_time)) gst_object_sync_values(GST_OBJECT(trans), stream_time);
}

// Drops a frame that cannot be rendered; the first of a run of drops posts a
// warning, the others only a debug line, until a frame renders again.
GstFlowReturn Drop(GstHemiviewDewarp* self, const std::string& why) {
    GstHemiviewDewarpState& st = State(self);
    if (st.dropping) {
        GST_DEBUG_OBJECT(self, "dropped a frame: %s", why.c_str());
    } else {
        GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                            ("Dropped a frame: %s (the frames that follow are dropped without a warning "
                             "until one renders)",
                             why.c_str()),
                            (nullptr));
        st.dropping = true;
    }
    return GST_BASE_TRANSFORM_FLOW_DROPPED;
}

GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* inframe, GstVideoFrame* outframe) {
    auto* self = GST_HEMIVIEW_DEWARP(filter);
    GstHemiviewDewarpState& st = State(self);
    const Settings s = Snapshot(self);

    hv::Frame input, output;
    std::string why;
    if (!ToFrame(inframe, &input, &why) || !ToFrame(outframe, &output, &why)) return Drop(self, why);

    // Rebuild for new structural values or a newly detected circle, but
    // retry values that failed while playing only once they change.
    const hv::Circle circle = ResolveCircle(s, input.width, input.height, st.detected);
    const bool wanted = !st.camera || !SameCircle(circle, st.builtCircle) || !s.SameStructure(st.built);
    const bool refused = st.rejectedStructure && st.rejectedStructure->SameStructure(s) &&
                         SameCircle(st.rejectedCircle, circle);
    if (wanted && (!st.camera || !refused)) {
        std::string error;
        const Settings last = st.built;
        if (!BuildStructure(self, s, st.camera ? &last : nullptr, &error)) {
            if (!st.camera) {
                GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS,
                                  ("Cannot dewarp with these settings: %s", error.c_str()), (nullptr));
                return GST_FLOW_ERROR;
            }
            GST_ELEMENT_WARNING(
                self, LIBRARY, SETTINGS,
                ("Cannot dewarp with the new settings: %s; it keeps the previous ones", error.c_str()),
                (nullptr));
            st.rejectedStructure = s;
            st.rejectedCircle = circle;
        }
    }
    if (!s.SameSteering(st.built)) Steer(self, s);

    try {
        st.camera->Render(input, output);
    } catch (const hv::FrameError& e) {
        return Drop(self, e.what());
    } catch (const std::exception& e) {
        GST_ELEMENT_ERROR(self, LIBRARY, FAILED, ("Rendering failed: %s", e.what()), (nullptr));
        return GST_FLOW_ERROR;
    }
    st.dropping = false;
    return GST_FLOW_OK;
}

// GstVideoFilter's transform with the frames mapped here: a buffer smaller
// than its caps say cannot be mapped and is dropped like a frame whose planes
// do not hold their rows (the base class would pass its output buffer on
// unwritten).
GstFlowReturn Transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf) {
    auto* self = GST_HEMIVIEW_DEWARP(trans);
    GstVideoFilter* filter = GST_VIDEO_FILTER_CAST(trans);
    if (!filter->negotiated) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("A frame came before its caps were negotiated"),
                          (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    auto unmappable = [](const char* which, GstBuffer* buffer, const GstVideoInfo& info) {
        std::string why = std::string("the ") + which + " buffer";
        if (gst_buffer_get_video_meta(buffer))
            return why + "'s planes cannot be mapped as its video meta says";
        return why + " holds " + std::to_string(gst_buffer_get_size(buffer)) + " bytes, its caps (" +
               std::to_string(GST_VIDEO_INFO_WIDTH(&info)) + "x" +
               std::to_string(GST_VIDEO_INFO_HEIGHT(&info)) + " " + GST_VIDEO_INFO_NAME(&info) + ") need " +
               std::to_string(GST_VIDEO_INFO_SIZE(&info));
    };
    GstVideoFrame in, out;
    if (!gst_video_frame_map(&in, &filter->in_info, inbuf,
                             GstMapFlags(GST_MAP_READ | GST_VIDEO_FRAME_MAP_FLAG_NO_REF)))
        return Drop(self, unmappable("input", inbuf, filter->in_info));
    if (!gst_video_frame_map(&out, &filter->out_info, outbuf,
                             GstMapFlags(GST_MAP_WRITE | GST_VIDEO_FRAME_MAP_FLAG_NO_REF))) {
        gst_video_frame_unmap(&in);
        return Drop(self, unmappable("output", outbuf, filter->out_info));
    }
    const GstFlowReturn result = TransformFrame(filter, &in, &out);
    gst_video_frame_unmap(&out);
    gst_video_frame_unmap(&in);
    return result;
}

gboolean Stop(GstBaseTransform* trans) {
    GstHemiviewDewarpState& st = State(trans);
    st.camera.reset();
    st.detected.reset();
    st.framesSearched = 0;
    st.inputWidth = st.inputHeight = 0;
    st.rejectedStructure.reset();
    st.rejectedSteering.reset();
    st.dropping = false;
    return TRUE;
}

void Finalize(GObject* object) {
    delete GST_HEMIVIEW_DEWARP(object)->state;
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

}  // namespace

static void gst_hemiview_dewarp_class_init(GstHemiviewDewarpClass* klass) {
    GST_DEBUG_CATEGORY_INIT(gst_hemiview_dewarp_debug, "hemiviewdewarp", 0, "hemiview fisheye dewarping");
    auto* gobject_class = G_OBJECT_CLASS(klass);
    auto* element_class = GST_ELEMENT_CLASS(klass);
    auto* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    auto* filter_class = GST_VIDEO_FILTER_CLASS(klass);

    gobject_class->set_property = SetProperty;
    gobject_class->get_property = GetProperty;
    gobject_class->finalize = Finalize;
    InstallProperties(gobject_class);

    gst_element_class_set_static_metadata(
        element_class, "Fisheye dewarp", "Filter/Effect/Video",
        "Dewarps fisheye frames into views, panoramas, double panoramas or quads of views", "hemiview");
    GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE(HEMIVIEW_FORMATS));
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    trans_class->transform_caps = TransformCaps;
    trans_class->fixate_caps = FixateCaps;
    trans_class->sink_event = SinkEvent;
    trans_class->submit_input_buffer = SubmitInputBuffer;
    trans_class->accept_caps = AcceptCaps;
    trans_class->before_transform = BeforeTransform;
    trans_class->stop = Stop;
    trans_class->transform = Transform;
    trans_class->passthrough_on_same_caps = FALSE;
    trans_class->transform_ip_on_passthrough = FALSE;
    filter_class->set_info = SetInfo;
    filter_class->transform_frame = TransformFrame;

    gst_type_mark_as_plugin_api(LayoutType(), GstPluginAPIFlags(0));
    gst_type_mark_as_plugin_api(LensType(), GstPluginAPIFlags(0));
    gst_type_mark_as_plugin_api(MountType(), GstPluginAPIFlags(0));
    gst_type_mark_as_plugin_api(InterpolationType(), GstPluginAPIFlags(0));
}

static void gst_hemiview_dewarp_init(GstHemiviewDewarp* self) { self->state = new GstHemiviewDewarpState(); }
