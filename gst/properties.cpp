/*
 * Converts single GValues to and from the fields of a camera description by property name, and
 * completes, compares and merges whole descriptions for the renderer. SetProperty stores what the
 * application sets, Describe adds what the caps decide, and SameSteering and WithSteering let the
 * renderer move a camera without making a new one. Nothing here locks or keeps state, so callers
 * guard the description: the element writes under its object lock and reads from a copy. A new
 * property needs a branch in both SetProperty and GetProperty, and one that steers also belongs in
 * SameSteering and WithSteering.
 */
#include "properties.h"

#include <cmath>
#include <cstring>
#include <exception>

namespace hv = hemiview;

namespace hvgst {
namespace {

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// A negative circle value means "not given" (GObject properties have no
// unset state): the layer detects or infers it.
std::optional<double> Given(double v) { return v < 0 ? std::nullopt : std::optional<double>(v); }

// k as four doubles (any numbers GLib converts to double).
std::string ReadK(const GValue* value, double k[4]) {
    // A shorter list is refused, not filled up with zeros.
    if (!GST_VALUE_HOLDS_ARRAY(value) || gst_value_array_get_size(value) != 4)
        return "k takes four coefficients, k1 to k4, as in k=\"<0.01,-0.002,0.0005,0>\"";
    for (guint i = 0; i < 4; ++i) {
        const GValue* item = gst_value_array_get_value(value, i);
        GValue number = G_VALUE_INIT;
        g_value_init(&number, G_TYPE_DOUBLE);
        // Converting instead of reading a double directly accepts integer items: 3 becomes 3.0.
        // The temporary needs no g_value_unset because a double owns no memory.
        if (!g_value_transform(item, &number)) return "k takes numbers";
        k[i] = g_value_get_double(&number);
        if (!std::isfinite(k[i])) return "k must hold finite numbers";
    }
    return "";
}

}  // namespace

// Each branch checks its value before it stores anything, which keeps the promise that a refusal
// changes nothing. The enum casts rely on the registered tables holding the layer's own
// enumerators.
std::string SetProperty(hv::CameraDescription* d, const char* name, const GValue* value) {
    // A stored NaN would do lasting harm: it is unequal to itself, so SameSteering would report a
    // change on every frame.
    if (G_VALUE_HOLDS_DOUBLE(value) && !std::isfinite(g_value_get_double(value)))
        // GLib's range check lets NaN through (a controller can produce it).
        return std::string(name) + " must be a finite number";
    // A lambda, so the value is read only in the branches of double properties; g_value_get_double
    // complains about any other type.
    auto number = [&] { return g_value_get_double(value); };
    if (Is(name, "layout")) d->layout = hv::LayoutKind(g_value_get_enum(value));
    else if (Is(name, "pan") || Is(name, "tilt") || Is(name, "fov") || Is(name, "start") || Is(name, "span"))
        hv::SetSteering(d, name, number());
    else if (Is(name, "elevation-low")) hv::SetSteering(d, "low", number());
    else if (Is(name, "elevation-high")) hv::SetSteering(d, "high", number());
    else if (Is(name, "projection")) d->projection = hv::Projection(g_value_get_enum(value));
    else if (Is(name, "orientation-yaw")) d->orientation.yaw = number();
    else if (Is(name, "orientation-pitch")) d->orientation.pitch = number();
    else if (Is(name, "orientation-roll")) d->orientation.roll = number();
    else if (Is(name, "lens")) d->lens.model = hv::LensModel(g_value_get_enum(value));
    else if (Is(name, "lens-fov")) d->lens.fov = number();
    else if (Is(name, "focal")) d->lens.focal = number();
    else if (Is(name, "k")) {
        // Filled apart from the description because ReadK can fail midway: with a bad third item,
        // two coefficients have already been written.
        double k[4];
        const std::string why = ReadK(value, k);
        if (!why.empty()) return why;
        std::copy(k, k + 4, d->lens.k);
    } else if (Is(name, "mount")) d->mount = hv::Mount(g_value_get_enum(value));
    else if (Is(name, "center-x")) d->centerX = Given(number());
    else if (Is(name, "center-y")) d->centerY = Given(number());
    else if (Is(name, "radius")) d->radius = Given(number());
    else if (Is(name, "interpolation")) d->interpolation = hv::Interpolation(g_value_get_enum(value));
    else if (Is(name, "threads")) d->threads = g_value_get_int(value);
    else if (Is(name, "antialias")) d->antialias = g_value_get_boolean(value);
    else if (Is(name, "compact-map")) d->compactMap = g_value_get_boolean(value);
    else return std::string("no property ") + name;
    return "";
}

// Reads back what is in effect, not always the number that was set: a center-x of -0.5 was stored
// as not given and reads as -1.
void GetProperty(const hv::CameraDescription& d, const char* name, GValue* value) {
    // Panorama values not set read as the range the layer gives the layout.
    hv::PanoramaRange range;
    // The range is resolved for any name, so a description the layer refuses must not stop an
    // unrelated read such as tilt. The default lens stands in then, and no exception escapes into
    // GObject's C code.
    try {
        range = hv::ResolvePanoramaRange(d);
    } catch (const std::exception&) {
        range = hv::DefaultPanoramaRange(hv::Lens(), d.mount);
    }
    if (Is(name, "layout")) g_value_set_enum(value, int(d.layout));
    else if (Is(name, "pan")) g_value_set_double(value, hv::SteeringValue(d, "pan"));
    else if (Is(name, "tilt")) g_value_set_double(value, d.view.tilt);
    else if (Is(name, "fov")) g_value_set_double(value, d.view.fov);
    else if (Is(name, "start")) {
        // A quad's start reads as its first pan.
        double start = range.start;
        // When the layer has no start to give for this description, the resolved range's start set
        // above remains.
        try {
            start = hv::SteeringValue(d, "start");
        } catch (const std::exception&) {
        }
        g_value_set_double(value, start);
    }
    else if (Is(name, "span")) g_value_set_double(value, range.span);
    else if (Is(name, "elevation-low")) g_value_set_double(value, range.low);
    else if (Is(name, "elevation-high")) g_value_set_double(value, range.high);
    else if (Is(name, "projection")) g_value_set_enum(value, int(range.projection));
    else if (Is(name, "orientation-yaw")) g_value_set_double(value, d.orientation.yaw);
    else if (Is(name, "orientation-pitch")) g_value_set_double(value, d.orientation.pitch);
    else if (Is(name, "orientation-roll")) g_value_set_double(value, d.orientation.roll);
    else if (Is(name, "lens")) g_value_set_enum(value, int(d.lens.model));
    else if (Is(name, "lens-fov")) g_value_set_double(value, d.lens.fov);
    else if (Is(name, "focal")) g_value_set_double(value, d.lens.focal);
    else if (Is(name, "k")) {
        for (double k : d.lens.k) {
            GValue item = G_VALUE_INIT;
            // A fresh item for each coefficient: the append takes over its contents, so it must
            // not be unset here.
            g_value_init(&item, G_TYPE_DOUBLE);
            g_value_set_double(&item, k);
            gst_value_array_append_and_take_value(value, &item);
        }
    } else if (Is(name, "mount")) g_value_set_enum(value, int(d.mount));
    else if (Is(name, "center-x")) g_value_set_double(value, d.centerX.value_or(-1.0));
    else if (Is(name, "center-y")) g_value_set_double(value, d.centerY.value_or(-1.0));
    else if (Is(name, "radius")) g_value_set_double(value, d.radius.value_or(-1.0));
    else if (Is(name, "interpolation")) g_value_set_enum(value, int(d.interpolation));
    else if (Is(name, "threads")) g_value_set_int(value, d.threads);
    else if (Is(name, "antialias")) g_value_set_boolean(value, d.antialias);
    else if (Is(name, "compact-map")) g_value_set_boolean(value, d.compactMap);
}

// YUV with an unknown range counts as limited, and so does every format that is not YUV. RGB caps
// marked 0-255 therefore give the same description as unmarked ones.
hv::ColorRange RangeOf(const GstVideoInfo& info) {
    return GST_VIDEO_INFO_IS_YUV(&info) && GST_VIDEO_INFO_COLORIMETRY(&info).range == GST_VIDEO_COLOR_RANGE_0_255
               ? hv::ColorRange::kFull
               : hv::ColorRange::kLimited;
}

hv::CameraDescription Describe(const hv::CameraDescription& properties, hv::ColorRange range,
                               const std::optional<hv::Size>& size) {
    // The properties carry neither of these two values. The renderer passes the negotiated size;
    // FreeOutputSize passes none, to learn the default.
    hv::CameraDescription d = properties;
    d.range = range;
    d.size = size;
    return d;
}

// Compares exactly, since the values are copied and not recomputed; a tolerance would swallow the
// small steps of a slow pan. The fields must match those WithSteering copies: one handled in only
// one of the two would change without the camera being steered.
bool SameSteering(const hv::CameraDescription& a, const hv::CameraDescription& b) {
    // Two absent values are equal and one absent value differs from any present one; the test of x
    // keeps the comparison from reading an empty optional.
    auto samePtz = [](const std::optional<hv::ClassicPtz>& x, const std::optional<hv::ClassicPtz>& y) {
        return x.has_value() == y.has_value() && (!x || (x->pan == y->pan && x->tilt == y->tilt && x->zoom == y->zoom));
    };
    return a.view.pan == b.view.pan && a.view.tilt == b.view.tilt && a.view.fov == b.view.fov &&
           a.start == b.start && a.span == b.span && a.low == b.low && a.high == b.high &&
           a.projection == b.projection && samePtz(a.ptz, b.ptz) && a.orientation.yaw == b.orientation.yaw &&
           a.orientation.pitch == b.orientation.pitch && a.orientation.roll == b.orientation.roll;
}

// Used in both directions: the camera in use with newly wanted angles, or newly wanted settings
// with the last angles that worked.
hv::CameraDescription WithSteering(const hv::CameraDescription& base, const hv::CameraDescription& from) {
    hv::CameraDescription d = base;
    d.view = from.view;
    d.start = from.start;
    d.span = from.span;
    d.low = from.low;
    d.high = from.high;
    d.projection = from.projection;
    d.orientation = from.orientation;
    // Whether ptz is present stays as base has it. Only its values count as steering, so they are
    // taken over just when both descriptions have them.
    if (d.ptz.has_value() == from.ptz.has_value()) d.ptz = from.ptz;
    return d;
}

}  // namespace hvgst
