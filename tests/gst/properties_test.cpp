// The translation of hemiviewdewarp's properties into the camera layer's
// description (gst/properties.cpp), held to a table: properties as a user
// types them (gst-launch-1.0's strings, read through the element's own
// property specs) and the caps' colour range, and the description they mean.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <hemiview_camera.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "properties.h"

namespace hv = hemiview;

namespace {

// The tests compare descriptions through this text, so a field takes part in the comparison only
// once it is printed here. Optional fields print as "unset" when empty, which keeps "no value"
// apart from an explicit 0, and a failed comparison shows both descriptions in readable form.
std::string Text(const hv::CameraDescription& d) {
    std::ostringstream s;
    // std::to_string writes six decimals, so values that differ by less than about a millionth can
    // read the same: 2.5 prints as 2.500000.
    auto opt = [&](const char* name, const std::optional<double>& v) {
        s << name << "=" << (v ? std::to_string(*v) : std::string("unset")) << " ";
    };
    s << hv::Name(d.layout) << " size=" << (d.size ? std::to_string(d.size->width) + "x" + std::to_string(d.size->height) : "unset")
      << " view=" << d.view.pan << "," << d.view.tilt << "," << d.view.fov << " ";
    opt("start", d.start);
    opt("span", d.span);
    opt("low", d.low);
    opt("high", d.high);
    s << "projection=" << (d.projection ? hv::Name(*d.projection) : "unset") << " ptz=" << d.ptz.has_value() << " lens="
      << hv::Name(d.lens.model) << "," << d.lens.fov << ",f" << d.lens.focal << ",k" << d.lens.k[0] << "," << d.lens.k[1]
      << "," << d.lens.k[2] << "," << d.lens.k[3] << " mount=" << hv::Name(d.mount) << " ";
    opt("cx", d.centerX);
    opt("cy", d.centerY);
    opt("r", d.radius);
    s << hv::Name(d.interpolation) << " " << hv::Name(d.range) << " threads=" << d.threads << " orientation="
      << d.orientation.yaw << "," << d.orientation.pitch << "," << d.orientation.roll;
    return s.str();
}

// The initialiser of a function-local static runs once, on the first call, so both tests share one
// gst_init and one class lookup. The element is made just to learn its registered type; the plugin
// has to be findable by then.
GObjectClass* ElementClass() {
    static GObjectClass* klass = [] {
        gst_init(nullptr, nullptr);
        GstElement* element = gst_element_factory_make("hemiviewdewarp", nullptr);
        EXPECT_NE(element, nullptr);
        // This class reference is kept for the rest of the process. It keeps klass, and the
        // property specs that belong to it, valid after the element is released on the next line.
        auto* k = static_cast<GObjectClass*>(g_type_class_ref(G_OBJECT_TYPE(element)));
        gst_object_unref(element);
        return k;
    }();
    return klass;
}

// Sets "name=value" as gst-launch-1.0 would; the refusal, if any.
std::string Set(hv::CameraDescription* d, const std::string& assignment) {
    GObjectClass* klass = ElementClass();
    // The split is at the first '=', so a value may hold further ones. Without an '=', npos + 1
    // wraps to 0 and the whole string would serve as both name and value, so an assignment needs
    // one.
    const size_t eq = assignment.find('=');
    const std::string name = assignment.substr(0, eq), text = assignment.substr(eq + 1);
    GParamSpec* spec = g_object_class_find_property(klass, name.c_str());
    if (!spec) return "no property " + name;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, spec->value_type);
    if (!gst_value_deserialize_with_pspec(&value, text.c_str(), spec)) return "cannot read " + text;
    // GLib's validation changes the value in place, pulling a number outside the spec's range to
    // the nearest limit. NaN compares false with both limits and passes through unchanged, so
    // refusing pan=nan is left to SetProperty.
    g_param_value_validate(spec, &value);
    const std::string refused = hvgst::SetProperty(d, name.c_str(), &value);
    g_value_unset(&value);
    return refused;
}

// Each row starts from a default description, applies its properties in order and passes the
// result through Describe. The expected side starts from the same default and takes the row's
// edit, so a row also fails when a property touches a printed field it should leave alone.
TEST(HemiviewDewarpProperties, PropertiesTranslateIntoTheDescription) {
    using Edit = std::function<void(hv::CameraDescription&)>;
    struct Case {
        std::vector<std::string> properties;
        // Comes from the caps and not from a property, so it is handed to Describe separately.
        hv::ColorRange range;
        Edit expected;  // applied to the layer's default description
        const char* refused;  // the refusal of the last property, or nullptr
    } cases[] = {
        {{}, hv::ColorRange::kLimited, [](auto&) {}, nullptr},
        {{"layout=quad", "pan=45", "tilt=-30"}, hv::ColorRange::kLimited,
         [](auto& d) { d.layout = hv::LayoutKind::kQuad; d.view.pan = 45; d.view.tilt = -30; }, nullptr},
        {{"layout=panorama", "start=30", "span=270", "elevation-low=-70", "elevation-high=-5", "projection=cylindrical"},
         hv::ColorRange::kLimited,
         [](auto& d) {
             d.layout = hv::LayoutKind::kPanorama;
             d.start = 30; d.span = 270; d.low = -70; d.high = -5;
             d.projection = hv::Projection::kCylindrical;
         }, nullptr},
        // An elevation alone pairs with the other of the default range.
        // An elevation alone: the layer pairs it with its default range's other one.
        {{"elevation-low=-70"}, hv::ColorRange::kLimited, [](auto& d) { d.low = -70; }, nullptr},
        {{"mount=floor", "elevation-high=50"}, hv::ColorRange::kLimited,
         [](auto& d) { d.mount = hv::Mount::kFloor; d.high = 50; }, nullptr},
        // A quad's start is its first pan: the value set last counts.
        {{"layout=quad", "start=40"}, hv::ColorRange::kLimited,
         [](auto& d) { d.layout = hv::LayoutKind::kQuad; d.view.pan = 40; }, nullptr},
        {{"mount=wall", "orientation-pitch=-20", "orientation-roll=2.5"}, hv::ColorRange::kLimited,
         [](auto& d) { d.mount = hv::Mount::kWall; d.orientation.pitch = -20; d.orientation.roll = 2.5; }, nullptr},
        // Negative circle values are not given.
        {{"radius=200", "center-x=-1"}, hv::ColorRange::kLimited, [](auto& d) { d.radius = 200; }, nullptr},
        {{"center-x=330.5", "center-y=235", "radius=220", "radius=-1"}, hv::ColorRange::kLimited,
         [](auto& d) { d.centerX = 330.5; d.centerY = 235; }, nullptr},
        {{"lens=polynomial", "focal=150", "k=<0.01,-0.002,0.0005,0>"}, hv::ColorRange::kLimited,
         [](auto& d) {
             d.lens.model = hv::LensModel::kPolynomial;
             d.lens.focal = 150;
             // The fourth coefficient is given as 0, which is already the default, so the edit
             // names three.
             d.lens.k[0] = 0.01; d.lens.k[1] = -0.002; d.lens.k[2] = 0.0005;
         }, nullptr},
        {{"lens=stereographic", "lens-fov=190", "interpolation=nearest", "threads=3"}, hv::ColorRange::kFull,
         [](auto& d) {
             d.lens.model = hv::LensModel::kStereographic;
             d.lens.fov = 190;
             d.interpolation = hv::Interpolation::kNearest;
             d.threads = 3;
             d.range = hv::ColorRange::kFull;
         }, nullptr},
        {{"lens=classic", "layout=double-panorama"}, hv::ColorRange::kLimited,
         [](auto& d) { d.lens.model = hv::LensModel::kClassic; d.layout = hv::LayoutKind::kDoublePanorama; }, nullptr},
        // Refused values leave the description as it was.
        {{"k=<1,2,3,4>", "k=<1,2,3>"}, hv::ColorRange::kLimited,
         [](auto& d) { d.lens.k[0] = 1; d.lens.k[1] = 2; d.lens.k[2] = 3; d.lens.k[3] = 4; }, "four coefficients"},
        {{"pan=12", "pan=nan"}, hv::ColorRange::kLimited, [](auto& d) { d.view.pan = 12; }, "finite"},
    };
    for (const Case& c : cases) {
        std::string all;
        for (const auto& p : c.properties) all += p + " ";
        SCOPED_TRACE(all);
        hv::CameraDescription properties;
        std::string refused;
        // Each call overwrites the last refusal, so the check below sees the final property's
        // answer. For "pan=12", "pan=nan" that is the refusal of nan, while the comparison further
        // down shows that 12 survived it.
        for (const auto& p : c.properties) refused = Set(&properties, p);
        // A fragment is enough for a refusal, so the wording around it can change; success has to
        // be exactly the empty string.
        if (c.refused)
            EXPECT_NE(refused.find(c.refused), std::string::npos) << refused;
        else
            EXPECT_EQ(refused, "");
        hv::CameraDescription expected;
        c.expected(expected);
        EXPECT_EQ(Text(hvgst::Describe(properties, c.range, std::nullopt)), Text(expected));
        // With no size passed, size had to stay unset; with one passed, Describe must carry
        // 320x240 into the description and leave the other printed fields as they were.
        expected.size = hv::Size{320, 240};
        EXPECT_EQ(Text(hvgst::Describe(properties, c.range, hv::Size{320, 240})), Text(expected));
    }
}

// Each property's default means the layer's default (the panorama values
// stay unset until set, and read as the default range).
TEST(HemiviewDewarpProperties, EveryDefaultIsTheLayersDefault) {
    guint n = 0;
    // The list comes from the element's class, so a property added later is tested here without an
    // entry of its own.
    GParamSpec** specs = g_object_class_list_properties(ElementClass(), &n);
    const std::string defaults = Text(hv::CameraDescription());
    for (guint i = 0; i < n; ++i) {
        const std::string name = specs[i]->name;
        // Properties that come from the base classes have no field in the description, so they are
        // left out.
        if (specs[i]->owner_type == GST_TYPE_OBJECT || name == "qos" || name == "name" || name == "parent") continue;
        SCOPED_TRACE(name);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, specs[i]->value_type);
        g_param_value_set_default(specs[i], &value);
        hv::CameraDescription d;
        if (name == "k") {  // an array's default is empty: the description's is four zeros
            EXPECT_EQ(gst_value_array_get_size(&value), 0u);
        } else if (name == "calibration") {  // a file the element reads itself: none by default
            EXPECT_STREQ(g_value_get_string(&value), "");
        } else {
            EXPECT_EQ(hvgst::SetProperty(&d, name.c_str(), &value), "");
            // Setting one of these fills an optional that the default description leaves empty, so
            // its text could no longer match. They are checked the other way round: an untouched
            // description, read through GetProperty, has to report the spec's default.
            if (name == "start" || name == "span" || name == "elevation-low" || name == "elevation-high" ||
                name == "projection") {
                const hv::PanoramaRange range = hv::DefaultPanoramaRange(hv::Lens(), hv::Mount::kCeiling);
                GValue read = G_VALUE_INIT;
                g_value_init(&read, specs[i]->value_type);
                hvgst::GetProperty(hv::CameraDescription(), name.c_str(), &read);
                // Compares by the spec's own rule for its type; 0 means equal.
                EXPECT_EQ(g_param_values_cmp(specs[i], &read, &value), 0);
                g_value_unset(&read);
                (void)range;
            } else {
                EXPECT_EQ(Text(d), defaults);
            }
        }
        g_value_unset(&value);
    }
    // The caller owns the array but not the specs in it, which belong to the class, so freeing the
    // array is enough.
    g_free(specs);
}

}  // namespace
