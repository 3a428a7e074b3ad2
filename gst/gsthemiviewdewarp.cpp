// hemiviewdewarp: the GObject type and its properties. Each property is a
// value of the camera layer's description (properties.cpp translates them);
// caps.cpp negotiates, render.cpp makes, steers and runs the camera.
#include "gsthemiviewdewarp.h"

#include "element.h"
#include "properties.h"

// The one definition behind the extern in element.h, so messages logged in render.cpp land in the
// same category. It stays unusable until class_init has initialised it.
GST_DEBUG_CATEGORY(gst_hemiview_dewarp_debug);
#define GST_CAT_DEFAULT gst_hemiview_dewarp_debug

namespace hv = hemiview;

// G_DEFINE_TYPE makes a file-static pointer with the long name; this define shortens it to
// parent_class and must stand before the macro. Being static, the pointer cannot be reached from
// render.cpp, which is why ParentClass() hands it out.
#define gst_hemiview_dewarp_parent_class parent_class
// Expands to the thread-safe get_type function and declares gst_hemiview_dewarp_class_init and
// gst_hemiview_dewarp_init static at global scope. Both must therefore be defined under exactly
// these names and outside the namespaces.
G_DEFINE_TYPE(GstHemiviewDewarp, gst_hemiview_dewarp, GST_TYPE_VIDEO_FILTER)

namespace hvgst {

// Takes a gpointer so that handlers given a base class pointer, such as Stop, need no cast of
// their own; the cast macro does it. It takes no lock: whoever touches properties or
// calibrationFile through it must hold the object lock.
GstHemiviewDewarpState& State(gpointer self) { return *GST_HEMIVIEW_DEWARP(self)->state; }

// Copies the whole description, so the streaming thread works through a frame with one consistent
// set of values while an application goes on setting others. The object lock is not recursive:
// calling this with the lock held deadlocks.
hv::CameraDescription Snapshot(GstHemiviewDewarp* self) {
    GST_OBJECT_LOCK(self);
    hv::CameraDescription d = self->state->properties;
    GST_OBJECT_UNLOCK(self);
    return d;
}

// For handlers that extend the base class's work instead of replacing it, as SubmitInputBuffer
// does. The pointer is filled in during class initialisation, so it is valid in any handler of an
// instance.
GstBaseTransformClass* ParentClass() { return GST_BASE_TRANSFORM_CLASS(parent_class); }

}  // namespace hvgst

namespace {

using hvgst::State;

// ---------------------------------------------------------------------------
// Enumerations, by the layer's names

GType LayoutType() {
    // GLib keeps a pointer to this table and does not copy it, so it needs static storage; the
    // zero row ends it. The numbers are the layer's own enumerators, which lets the property code
    // cast straight between the GValue and the layer's enum.
    static const GEnumValue values[] = {
        {int(hv::LayoutKind::kView), "One pinhole view (pan, tilt, fov)", "view"},
        {int(hv::LayoutKind::kPanorama), "One panorama (start, span, elevation-low, elevation-high)",
         "panorama"},
        {int(hv::LayoutKind::kDoublePanorama), "Two half-turn panoramas from start, one above the other",
         "double-panorama"},
        {int(hv::LayoutKind::kQuad), "Four views 90 degrees apart from pan, 2 x 2", "quad"},
        {0, nullptr, nullptr},
    };
    // A type name can be registered only once in a process. The local static runs the registration
    // on the first call, also when threads race for it, and later calls return the same GType. The
    // other four enumerations follow this pattern.
    static const GType type = g_enum_register_static("GstHemiviewDewarpLayout", values);
    return type;
}

GType LensType() {
    static const GEnumValue values[] = {
        {int(hv::LensModel::kEquidistant), "Equidistant (r proportional to the angle)", "equidistant"},
        {int(hv::LensModel::kEquisolid), "Equisolid angle", "equisolid"},
        {int(hv::LensModel::kOrthographic), "Orthographic", "orthographic"},
        {int(hv::LensModel::kStereographic), "Stereographic", "stereographic"},
        {int(hv::LensModel::kPolynomial), "OpenCV's fisheye polynomial (focal, k)", "polynomial"},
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
        {int(hv::Interpolation::kBicubic), "Bicubic (Catmull-Rom) blend of 4x4 pixels", "bicubic"},
        {int(hv::Interpolation::kLanczos), "Lanczos-3 blend of 6x6 pixels", "lanczos"},
        {0, nullptr, nullptr},
    };
    static const GType type = g_enum_register_static("GstHemiviewDewarpInterpolation", values);
    return type;
}

// The two spacings differ away from the horizon. Halfway between elevation 0 and 45 degrees,
// evenly spaced rows are at 22.5 degrees, while rows even in the tangent are at atan(0.5), about
// 26.6 degrees.
GType ProjectionType() {
    static const GEnumValue values[] = {
        {int(hv::Projection::kEquirectangular), "Rows evenly spaced in elevation", "equirectangular"},
        {int(hv::Projection::kCylindrical), "Rows evenly spaced in the tangent of the elevation", "cylindrical"},
        {0, nullptr, nullptr},
    };
    static const GType type = g_enum_register_static("GstHemiviewDewarpProjection", values);
    return type;
}

// ---------------------------------------------------------------------------
// Properties

// The calibration property names a file, read when it is set: a file that
// cannot be read keeps the calibration in use, with a warning.
void SetCalibration(GstHemiviewDewarp* self, const char* file) {
    // A string property can be set to NULL; it is treated like "". Both skip the read, leave the
    // optional empty and so remove the calibration in use.
    const std::string name = file ? file : "";
    std::optional<hv::Calibration> calibration;
    if (!name.empty()) {
        try {
            // Read before the lock is taken: the streaming thread needs that lock for its snapshot
            // of each frame and would otherwise wait for the disk.
            calibration = hv::ReadCalibration(name);
        } catch (const std::exception& e) {
            // Leaving here keeps the stored name as well as the calibration, so the property still
            // reads as the file whose values are in use.
            GST_ELEMENT_WARNING(self, RESOURCE, READ, ("%s; the calibration in use stays", e.what()), (nullptr));
            return;
        }
    }
    // Both fields change under one lock, so a reader of the name and the next snapshot agree on
    // which calibration is set.
    GST_OBJECT_LOCK(self);
    self->state->properties.calibration = calibration;
    self->state->calibrationFile = name;
    GST_OBJECT_UNLOCK(self);
    // The output size left free by downstream is resolved from the description, calibration
    // included, so it is asked for again. This only marks the source pad; the negotiation happens
    // with a later buffer.
    gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
}

// Dispatches on the property's name and ignores the id, so the order of installation has no effect
// here. It can run in an application's thread while frames render.
void SetProperty(GObject* object, guint, const GValue* value, GParamSpec* pspec) {
    auto* self = GST_HEMIVIEW_DEWARP(object);
    if (g_str_equal(pspec->name, "calibration")) {
        // Goes first because SetCalibration takes the object lock itself.
        SetCalibration(self, g_value_get_string(value));
        return;
    }
    GST_OBJECT_LOCK(self);
    // The qualification is needed: the bare name would mean the handler it stands in. The call
    // only converts and stores, which keeps the lock short.
    const std::string refused = hvgst::SetProperty(&self->state->properties, pspec->name, value);
    GST_OBJECT_UNLOCK(self);
    if (!refused.empty()) {
        // Posted after the unlock, since posting a message on an element takes its object lock.
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("%s; it keeps its value", refused.c_str()), (nullptr));
        return;
    }
    // Another layout may want another output size when downstream leaves it free.
    if (g_str_equal(pspec->name, "layout")) gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
}

void GetProperty(GObject* object, guint, GValue* value, GParamSpec* pspec) {
    auto* self = GST_HEMIVIEW_DEWARP(object);
    if (g_str_equal(pspec->name, "calibration")) {
        GST_OBJECT_LOCK(self);
        // g_value_set_string copies the text while the lock still keeps another thread from
        // replacing it.
        g_value_set_string(value, self->state->calibrationFile.c_str());
        GST_OBJECT_UNLOCK(self);
        return;
    }
    // Works on a copy, so resolving the panorama range happens without the lock.
    hvgst::GetProperty(hvgst::Snapshot(self), pspec->name, value);
}

// Takes the defaults from a default-constructed description, so what the specs advertise follows
// the layer. None of the properties is a construct property: GObject does not write the defaults
// at creation, and panorama values stay unset until someone sets them.
void InstallProperties(GObjectClass* klass) {
    // Out-of-range values are clamped to the ranges (lax validation), also
    // those an absolute control binding computes. Every property can change
    // while playing: steering ones are cheap, the others rebuild the camera.
    const auto base = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_LAX_VALIDATION |
                                  GST_PARAM_MUTABLE_PLAYING);
    // Only properties with this flag can be bound to a controller, whose values BeforeTransform
    // brings in for each frame.
    const auto steer = GParamFlags(base | GST_PARAM_CONTROLLABLE);
    const hv::CameraDescription defaults;
    // The range for the default lens and mount. It is only what the specs state: reading an unset
    // value resolves the range again for the current description.
    const hv::PanoramaRange panorama = hv::DefaultPanoramaRange(defaults.lens, defaults.mount);
    // GObject reserves id 0. The ids follow the order of the calls below, and since the handlers
    // go by name a property can be inserted anywhere.
    guint id = 1;
    auto install = [&](GParamSpec* spec) { g_object_class_install_property(klass, id++, spec); };
    auto number = [&](const char* name, const char* blurb, double lo, double hi, double def, GParamFlags flags) {
        install(g_param_spec_double(name, name, blurb, lo, hi, def, flags));
    };
    auto choice = [&](const char* name, const char* blurb, GType type, int def) {
        install(g_param_spec_enum(name, name, blurb, type, def, base));
    };
    const double side = double(hv::kMaxInputSide);

    choice("layout", "What the output frame shows", LayoutType(), int(defaults.layout));
    // Angles past a full turn are clamped, not wrapped: 450 becomes 360, which is north, and not
    // 90. An application that keeps turning must wrap the angle itself.
    number("pan",
           "Azimuth of the view's centre in degrees, clockwise from north (the image top); a quad's first "
           "(top left) view's, the others at +90, +180, +270",
           -360.0, 360.0, defaults.view.pan, steer);
    number("tilt", "Elevation of the view's centre in degrees (0 horizon, -90 straight down)", -90.0, 90.0,
           defaults.view.tilt, steer);
    // The range stops short of 180 because the width of a pinhole image grows with the tangent of
    // half the angle, which has no finite value at 90. A value of 200 arrives as 179.
    number("fov", "Horizontal field of view of each view in degrees", 1.0, 179.0, defaults.view.fov, steer);
    choice("lens", "The lens's projection", LensType(), int(defaults.lens.model));
    number("lens-fov", "The lens's field of view in degrees (the circle's rim is at half of it)", 1.0, 359.0,
           defaults.lens.fov, base);
    number("focal", "Polynomial lens: the focal length in input pixels (OpenCV's fx)", 0.0, G_MAXDOUBLE,
           defaults.lens.focal, base);
    // One property for the four coefficients, as OpenCV's calibration gives
    // them (its vector D) and as the layer's description and the other
    // front-ends take them; an array of doubles is GStreamer's type for such
    // a list (k="<k1,k2,k3,k4>" in gst-launch-1.0).
    install(gst_param_spec_array(
        "k", "k", "Polynomial lens: the coefficients k1 to k4 of theta^3, theta^5, theta^7, theta^9 (OpenCV's D)",
        g_param_spec_double("coefficient", "coefficient", "One coefficient", -G_MAXDOUBLE, G_MAXDOUBLE, 0.0,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)),
        base));
    choice("mount", "How the camera is mounted", MountType(), int(defaults.mount));
    // The range starts at -1 so that "not given" can be expressed; 0 is a real coordinate.
    // Anything lower, such as -50, is clamped to -1 and means the same.
    number("center-x", "Centre of the fisheye circle in input pixels (negative: not given, detected)", -1.0,
           side, -1.0, base);
    number("center-y", "Centre of the fisheye circle in input pixels (negative: not given, detected)", -1.0,
           side, -1.0, base);
    number("radius",
           "Radius of the fisheye circle in input pixels (negative: not given, detected on the first frame "
           "that shows one, posted as a hemiview-circle element message)",
           -1.0, side, -1.0, base);
    choice("interpolation", "How pixels are sampled", InterpolationType(), int(defaults.interpolation));
    install(g_param_spec_boolean(
        "antialias", "antialias",
        "Lens tiles: a pixel that covers more than about one input pixel averages its whole footprint, so shrunk "
        "views and panoramas do not alias (false: one sample a pixel)",
        defaults.antialias, base));
    install(g_param_spec_boolean(
        "compact-map", "compact-map",
        "Lens tiles: keep about 1.75 bytes of map a pixel instead of 8 (points every 8 columns, the pixels between "
        "on a curve within 0.003 pixel of theirs): less memory, views that move cost less, a replay somewhat more",
        defaults.compactMap, base));
    install(g_param_spec_int("threads", "threads", "Threads that render each frame (0: one per core)", 0,
                             hv::kMaxThreads, defaults.threads, base));
    number("start",
           "Panoramas: azimuth of the left edge in degrees (until set: the mount's default range); of a quad, "
           "another name of pan",
           -360.0, 360.0, panorama.start, steer);
    number("span", "Panorama: the azimuths it covers in degrees (a double panorama's halves span 180 each)",
           1.0, 360.0, panorama.span, steer);
    number("elevation-low", "Panoramas: elevation of the bottom row in degrees (until set: the default range's)",
           -90.0, 90.0, panorama.low, steer);
    number("elevation-high", "Panoramas: elevation of the top row in degrees (until set: the default range's)",
           -90.0, 90.0, panorama.high, steer);
    // The default equals the initial calibrationFile, so a new element reads as its spec says.
    install(g_param_spec_string(
        "calibration", "calibration",
        "A lens calibration file as OpenCV's fisheye calibration saves it (cv::FileStorage, YAML or JSON: K, D, "
        "the image size): the polynomial lens and the optical centre, scaled to the frames; empty for none",
        "", base));
    // The camera as installed: they re-aim every tile, like pan.
    number("orientation-yaw",
           "The camera's turn about the vertical from its mount's ideal pose, in degrees, clockwise seen from above",
           -360.0, 360.0, defaults.orientation.yaw, steer);
    number("orientation-pitch",
           "The camera's turn about its image's horizontal axis in degrees, positive turning the lens axis toward "
           "the image top (a wall camera looking 20 degrees down: -20)",
           -180.0, 180.0, defaults.orientation.pitch, steer);
    number("orientation-roll",
           "The camera's turn about its lens axis in degrees, positive turning the image's x axis toward its y axis",
           -360.0, 360.0, defaults.orientation.roll, steer);
    // It counts as a steering value in SameSteering and WithSteering, yet choice installs it
    // without the controllable flag, so a control binding cannot drive it.
    choice("projection", "Panoramas: how rows are spaced in elevation", ProjectionType(),
           int(panorama.projection));
}

void Finalize(GObject* object) {
    // Runs when the last reference is gone. The state's destructor releases the camera and the
    // caps it kept; chaining up then lets the parent classes free what is theirs.
    delete GST_HEMIVIEW_DEWARP(object)->state;
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

}  // namespace

static void gst_hemiview_dewarp_class_init(GstHemiviewDewarpClass* klass) {
    GST_DEBUG_CATEGORY_INIT(gst_hemiview_dewarp_debug, "hemiviewdewarp", 0, "hemiview fisheye dewarping");
    auto* gobject_class = G_OBJECT_CLASS(klass);
    auto* element_class = GST_ELEMENT_CLASS(klass);

    // The accessors must be in place before InstallProperties, because GObject refuses to install
    // a readable or writable property on a class without them.
    gobject_class->set_property = SetProperty;
    gobject_class->get_property = GetProperty;
    gobject_class->finalize = Finalize;
    InstallProperties(gobject_class);

    // The static variant keeps the pointers, which is fine for literals but not for strings built
    // at run time.
    gst_element_class_set_static_metadata(
        element_class, "Fisheye dewarp", "Filter/Effect/Video",
        "Dewarps fisheye frames into views, panoramas, double panoramas or quads of views", "hemiview");
    // The class structs begin as copies of the parent's, so a handler these two calls leave alone
    // keeps GstVideoFilter's behaviour.
    hvgst::InstallCapsHandlers(element_class, GST_BASE_TRANSFORM_CLASS(klass));
    hvgst::InstallRenderHandlers(GST_BASE_TRANSFORM_CLASS(klass), GST_VIDEO_FILTER_CLASS(klass));

    // Tells GStreamer's inspection and documentation tools that these enumerations belong to the
    // plugin's interface.
    for (GType type : {LayoutType(), LensType(), MountType(), InterpolationType(), ProjectionType()})
        gst_type_mark_as_plugin_api(type, GstPluginAPIFlags(0));
}

// The parentheses matter: they zero the whole object before its initialisers run, which covers
// inInfo and outInfo, the members without one. It runs before any property can be set on the
// instance.
static void gst_hemiview_dewarp_init(GstHemiviewDewarp* self) { self->state = new GstHemiviewDewarpState(); }
