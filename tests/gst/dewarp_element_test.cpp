// hemiviewdewarp in-process through GstHarness: caps and sizes, every format,
// steering while playing, a controller, renegotiation, negotiation failures,
// circle detection, threads, and bad input. Output bytes are compared with a
// hemiview::Camera rendered directly with the same configuration.
#include <gst/check/gstharness.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <hemiview_camera.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hv = hemiview;

namespace {

// gst_init has to run before gst_harness_new can create an element. googletest calls SetUp once,
// after the command line is parsed and before the first test, so no test initialises GStreamer
// itself.
class GstEnvironment : public ::testing::Environment {
   public:
    void SetUp() override { gst_init(nullptr, nullptr); }
};
// The initialiser runs during static initialisation, so the environment is registered before main
// starts the tests. googletest takes ownership of the object and deletes it; nothing here may
// delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// ---------------------------------------------------------------------------
// Frames

GstVideoInfo InfoOf(const char* format, int w, int h) {
    // Fills in GStreamer's default strides, plane offsets and colorimetry for the format. Strides
    // are rounded up to 4 bytes: an RGB row of 321 pixels has 963 visible bytes in a stride of
    // 964, which gives the tests a padding byte to trip over.
    GstVideoInfo info;
    gst_video_info_set_format(&info, gst_video_format_from_string(format), w, h);
    return info;
}

// The result is plain caps text, so a caller can append further fields to it, as the colorimetry
// cases do.
std::string CapsOf(const char* format, int w, int h) {
    return std::string("video/x-raw,format=") + format + ",width=" + std::to_string(w) +
           ",height=" + std::to_string(h) + ",framerate=30/1";
}

// A frame in GStreamer's default layout with a deterministic texture in every
// plane (padding bytes hold 0xEE, which must never reach an output).
// Bytes per row and rows of plane p, in the layer's terms.
int RowBytes(hv::PixelFormat f, int w, int p) { return hv::PlaneWidth(f, w, p) * hv::BytesPerPixel(f, p); }

// A frame in GStreamer's default layout with a deterministic texture in every
// plane (padding bytes hold 0xEE, which must never reach an output).
GstBuffer* TexturedFrame(const GstVideoInfo& info, unsigned seed) {
    // The caller owns the returned buffer. Equal info and seed give equal bytes, so one frame can
    // go to the element and to the reference camera and the results can be compared exactly.
    const hv::PixelFormat f = hv::ParsePixelFormat(GST_VIDEO_INFO_NAME(&info));
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    // The whole buffer is filled first and the visible bytes are then written over it, so the
    // marker value survives only in the padding.
    memset(map.data, 0xEE, map.size);
    for (int p = 0; p < hv::PlaneCount(f); ++p)
        for (int y = 0; y < hv::PlaneHeight(f, h, p); ++y) {
            guint8* row = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, p) +
                          gsize(y) * GST_VIDEO_INFO_PLANE_STRIDE(&info, p);
            // The sum mixes column, row, plane and seed, so a swapped plane, a shifted row or a
            // wrong channel order changes the output. The cast keeps the low byte: x = 10, y = 10,
            // p = 0, seed = 4 gives 370 + 910 + 2 + 4 = 1286, then 1286 ^ 30 = 1304, stored as 24.
            for (int x = 0; x < RowBytes(f, w, p); ++x)
                row[x] = guint8((x * 37 + y * 91 + (x / 7) * (y / 5) + p * 53 + seed) ^ (y * 3));
        }
    gst_buffer_unmap(buffer, &map);
    return buffer;
}

// Describes the mapped frame to the camera without copying pixels, so the result is valid only
// while vf stays mapped.
hv::Frame FrameOf(GstVideoFrame* vf, hv::PixelFormat format) {
    hv::Frame frame;
    frame.format = format;
    frame.width = GST_VIDEO_FRAME_WIDTH(vf);
    frame.height = GST_VIDEO_FRAME_HEIGHT(vf);
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(vf); ++p) {
        auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(vf, p));
        frame.planes[p].data = data;
        frame.planes[p].stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, p);
        // The size is what remains from the plane's start to the end of the first mapping, so the
        // planes must lie in one memory block. For I420 at 640x480, plane 1 starts at byte 307200
        // of 460800 and is given 153600 bytes, which also span plane 2.
        frame.planes[p].size = size_t(vf->map[0].data + vf->map[0].size - data);
    }
    return frame;
}

// What a Camera with the given configuration writes for a buffer, tightly packed.
std::vector<uint8_t> Reference(const hv::CameraConfig& config, GstBuffer* in, const GstVideoInfo& inInfo) {
    // Rows are packed without padding, as in Visible(), so the two results compare as plain
    // vectors and a difference in stride between element and camera does not matter.
    std::vector<uint8_t> out(hv::PackedFrameBytes(config.format, config.outputWidth, config.outputHeight));
    // A new camera for each call holds no state from earlier frames. Matching it shows that the
    // element's output depends on the current settings and not on the steps that led to them.
    hv::Camera camera(config);
    GstVideoFrame vf;
    EXPECT_TRUE(gst_video_frame_map(&vf, &inInfo, in, GST_MAP_READ));
    camera.Render(FrameOf(&vf, config.format), hv::PackedFrame(config.format, config.outputWidth,
                                                               config.outputHeight, out.data(), out.size()));
    gst_video_frame_unmap(&vf);
    return out;
}

// The visible bytes of an output buffer (caps give its layout), tightly packed.
std::vector<uint8_t> Visible(GstBuffer* buffer, GstCaps* caps) {
    // The layout is taken from the negotiated caps and not from the size a test expects, so a
    // wrong output size shows up as vectors of different length instead of misread rows.
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
    hv::PixelFormat format = hv::ParsePixelFormat(GST_VIDEO_INFO_NAME(&info));
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    std::vector<uint8_t> out(hv::PackedFrameBytes(format, w, h));
    hv::Frame packed = hv::PackedFrame(format, w, h, out.data(), out.size());
    GstVideoFrame vf;
    EXPECT_TRUE(gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ));
    // Copies row by row because the strides differ: an RGB output 161 pixels wide has 483 visible
    // bytes in a stride of 484, and the last byte must not enter the comparison.
    for (int p = 0; p < hv::PlaneCount(format); ++p)
        for (int y = 0; y < hv::PlaneHeight(format, h, p); ++y)
            memcpy(packed.planes[p].data + y * packed.planes[p].stride,
                   static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p)) +
                       y * GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p),
                   RowBytes(format, w, p));
    gst_video_frame_unmap(&vf);
    return out;
}

// ---------------------------------------------------------------------------
// The element's parameters, as properties and as the camera configuration

struct Params {
    // Several tests set just a few properties on the element and build the reference from this
    // struct, so these defaults have to equal the element's own. The exception is the circle: a
    // test that leaves the element's radius unset gets detection and must fill in the circle
    // itself.
    hv::LayoutKind layout = hv::LayoutKind::kView;
    hv::ViewAngles view;
    // The centre of a 640x480 frame in pixel coordinates, (640 - 1) / 2 and (480 - 1) / 2. Tests
    // with another frame size must replace it.
    hv::Circle circle{319.5, 239.5, 236.0};
    hv::Interpolation interpolation = hv::Interpolation::kBilinear;
    hv::Mount mount = hv::Mount::kCeiling;
    hv::LensModel lens = hv::LensModel::kEquidistant;
    double lensFov = 180.0;
    std::optional<hv::PanoramaRange> range;  // else the mount's default
    int threads = 1;
};

// The description a user states with these properties. The range's span
// is given only when it is not 360, the default, so that a double panorama
// (which has no span) can take the same range.
hv::CameraDescription DescriptionOf(const Params& p) {
    hv::CameraDescription d;
    d.layout = p.layout;
    d.view = p.view;
    d.centerX = p.circle.centerX;
    d.centerY = p.circle.centerY;
    d.radius = p.circle.radius;
    d.interpolation = p.interpolation;
    d.mount = p.mount;
    d.lens.model = p.lens;
    d.lens.fov = p.lensFov;
    d.threads = p.threads;
    // Without a range, start, span, low and high stay unset in the description, matching
    // Harness::Set, which then leaves the element's range properties alone.
    if (p.range) {
        d.start = p.range->start;
        if (p.range->span != 360.0) d.span = p.range->span;
        d.low = p.range->low;
        d.high = p.range->high;
    }
    return d;
}

// The layer's own configuration for the parameters, frames of `in` and an
// output of ow x oh, with the circle of p.
hv::CameraConfig ConfigFor(const Params& p, const GstVideoInfo& in, int ow, int oh) {
    hv::CameraDescription d = DescriptionOf(p);
    d.size = hv::Size{ow, oh};
    // RGB formats carry a 0-255 colorimetry by default, so the YUV test is needed to keep them
    // from being marked full range here. I420 from InfoOf has the limited default and also ends up
    // as kLimited.
    d.range = GST_VIDEO_INFO_IS_YUV(&in) && GST_VIDEO_INFO_COLORIMETRY(&in).range == GST_VIDEO_COLOR_RANGE_0_255
                  ? hv::ColorRange::kFull
                  : hv::ColorRange::kLimited;
    // The circle is passed in already resolved, so no detection takes place on the reference side.
    // Tests that let the element detect one must first put the found circle into p.
    return hv::ResolveConfig(d, p.circle, GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in),
                             hv::ParsePixelFormat(GST_VIDEO_INFO_NAME(&in)));
}

// g_ascii_dtostr writes a point as decimal separator in any locale and enough digits to get the
// same double back. A rounded value would steer the element slightly differently from the
// reference and break the byte comparison.
std::string Num(double v) {
    char text[64];
    g_ascii_dtostr(text, sizeof text, v);
    return text;
}

// ---------------------------------------------------------------------------
// The harness

struct Harness {
    // Owns the element under test and the pads around it. The tests drive it in a fixed order:
    // properties, then Output() if the size is to be fixed, then Input(), then frames.
    GstHarness* h;
    GstBus* bus;
    // Makes Input() send the segment once, so a second call is a pure caps change in a running
    // stream.
    bool segmentSent = false;

    // An element outside a pipeline has no bus and its messages would be lost, so one is attached
    // here for Messages() to read.
    Harness() : h(gst_harness_new("hemiviewdewarp")), bus(gst_bus_new()) {
        gst_element_set_bus(h->element, bus);
        // Sticky events must reach the pad in the order stream-start, caps, segment. Input() sends
        // the last two, so the stream-start has to be in place by now; it is sent only if the pad
        // does not hold one yet.
        if (!gst_pad_get_sticky_event(h->srcpad, GST_EVENT_STREAM_START, 0))
            gst_harness_push_event(h, gst_event_new_stream_start("hemiview-test"));
    }
    ~Harness() {
        // The element holds its own reference to the bus, which goes with the teardown; the unref
        // after it gives up the reference taken in the constructor.
        gst_harness_teardown(h);
        gst_object_unref(bus);
    }
    GstElement* element() const { return h->element; }

    // The text is parsed according to the property's type, so numbers and enum nicks such as
    // "nearest" go through the same call. This is also how the tests hand over values outside a
    // property's range.
    void Set(const char* name, const std::string& value) {
        gst_util_set_object_arg(G_OBJECT(h->element), name, value.c_str());
    }
    // Sets the properties one after another, so pairs such as low and high elevation can be
    // inconsistent in between. The tests call it before Input(), when no frame can meet such a
    // state.
    void Set(const Params& p) {
        Set("layout", hv::Name(p.layout));
        Set("pan", Num(p.view.pan));
        Set("tilt", Num(p.view.tilt));
        Set("fov", Num(p.view.fov));
        Set("center-x", Num(p.circle.centerX));
        Set("center-y", Num(p.circle.centerY));
        Set("radius", Num(p.circle.radius));
        Set("interpolation", hv::Name(p.interpolation));
        Set("mount", hv::Name(p.mount));
        Set("lens", hv::Name(p.lens));
        Set("lens-fov", Num(p.lensFov));
        Set("threads", std::to_string(p.threads));
        // Must cover the same cases as DescriptionOf(), including the omitted span of 360. If one
        // of the two changes alone, element and reference are configured differently.
        if (p.range) {
            Set("start", Num(p.range->start));
            if (p.range->span != 360.0) Set("span", Num(p.range->span));
            Set("elevation-low", Num(p.range->low));
            Set("elevation-high", Num(p.range->high));
        }
    }
    // g_object_get writes through the pointer in the property's own type, so this works only for
    // properties of type double; the integer "threads" is read separately.
    double GetDouble(const char* name) {
        double v = 0;
        g_object_get(h->element, name, &v, nullptr);
        return v;
    }

    // Sends caps (and the first time a time segment); false when refused.
    bool Input(const std::string& caps) {
        const bool ok = gst_harness_push_event(h, gst_event_new_caps(gst_caps_from_string(caps.c_str())));
        if (!segmentSent) {
            GstSegment segment;
            // A fresh time segment starts at 0 with rate 1, so a buffer's timestamp equals its
            // stream time. The controller test relies on this when it places its control points.
            gst_segment_init(&segment, GST_FORMAT_TIME);
            gst_harness_push_event(h, gst_event_new_segment(&segment));
            segmentSent = true;
        }
        return ok;
    }
    // Limits what the harness's sink pad accepts. Without this call the output size is left free
    // and the element chooses it. Call it before Input(), as negotiation depends on it.
    void Output(const std::string& caps) { gst_harness_set_sink_caps_str(h, caps.c_str()); }

    GstFlowReturn Push(GstBuffer* frame, GstClockTime pts = 0) {
        // gst_harness_push takes ownership of the buffer, so a copy is pushed and the caller can
        // use its frame again. The copy shares the pixel memory, has its own timestamp and keeps a
        // video meta, which the odd-stride frames need.
        GstBuffer* copy = gst_buffer_copy(frame);
        GST_BUFFER_PTS(copy) = pts;
        return gst_harness_push(h, copy);
    }
    // Pushes a frame and returns the visible bytes of what comes out.
    std::vector<uint8_t> Render(GstBuffer* frame, GstClockTime pts = 0) {
        // Uses EXPECT because ASSERT needs a void function. If no buffer comes out, the failure is
        // recorded and an empty vector returned, so callers that index into the result must check
        // it first.
        EXPECT_EQ(Push(frame, pts), GST_FLOW_OK);
        GstBuffer* out = gst_harness_try_pull(h);
        if (!out) {
            ADD_FAILURE() << "no output buffer";
            return {};
        }
        // Read after the push because the frame itself can trigger a renegotiation; caps fetched
        // earlier could describe the old size.
        GstCaps* caps = OutputCaps();
        std::vector<uint8_t> bytes = Visible(out, caps);
        gst_caps_unref(caps);
        gst_buffer_unref(out);
        return bytes;
    }
    // Returns a new reference that the caller must release, or null while nothing has been
    // negotiated.
    GstCaps* OutputCaps() { return gst_pad_get_current_caps(h->sinkpad); }
    void OutputSize(int* w, int* h2) {
        GstCaps* caps = OutputCaps();
        // A failed ASSERT leaves just this function and w and h2 keep their old values, which is
        // why the callers initialise them.
        ASSERT_NE(caps, nullptr);
        GstStructure* s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", w);
        gst_structure_get_int(s, "height", h2);
        gst_caps_unref(caps);
    }

    // Messages of the given types posted so far, as "TYPE: text" lines.
    std::vector<std::string> Messages(GstMessageType types) {
        std::vector<std::string> out;
        // Popping consumes the messages, so each call reports what was posted since the last one.
        // gst_bus_pop_filtered also discards messages of other types that it passes on the way.
        while (GstMessage* m = gst_bus_pop_filtered(bus, types)) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            std::string line = GST_MESSAGE_TYPE_NAME(m);
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) gst_message_parse_error(m, &error, &debug);
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) gst_message_parse_warning(m, &error, &debug);
            // The debug text is appended in brackets, so AnyContains() finds a phrase in the
            // message or in its details, as in "warning: message [details]".
            if (error)
                line += std::string(": ") + error->message + (debug ? std::string(" [") + debug + "]" : "");
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ELEMENT) {
                gchar* text = gst_structure_to_string(gst_message_get_structure(m));
                line += std::string(": ") + text;
                g_free(text);
            }
            out.push_back(line);
            // g_free accepts null but g_error_free does not, and element messages leave error
            // null.
            if (error) g_error_free(error);
            g_free(debug);
            gst_message_unref(m);
        }
        return out;
    }
};

bool AnyContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// An empty list gives an empty string. Comparing the result with "" therefore checks that nothing
// was posted, and on failure prints the unexpected messages instead of a count.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// The order matters to EveryFormatWritesTheCamerasBytes, which picks layout, interpolation and
// angles by position. Inserting a format shifts the combinations of those after it.
const char* const kFormats[] = {"GRAY8", "RGB",  "BGR",  "RGBA", "BGRA", "ARGB", "ABGR", "RGBx",
                                "BGRx",  "xRGB", "xBGR", "I420", "YV12", "NV12", "NV21"};
static_assert(sizeof kFormats / sizeof kFormats[0] == 15, "the element's formats");

// ---------------------------------------------------------------------------
// Caps and sizes

TEST(HemiviewDewarpCaps, BothPadsTakeTheFifteenFormatsOfAnySize) {
    GstElementFactory* factory = gst_element_factory_find("hemiviewdewarp");
    ASSERT_NE(factory, nullptr);
    std::string formats;
    for (const char* f : kFormats) formats += std::string(formats.empty() ? "" : ", ") + f;
    GstCaps* expected = gst_caps_from_string(("video/x-raw, format=(string){ " + formats +
                                              " }, width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 "
                                              "], framerate=(fraction)[ 0/1, 2147483647/1 ]")
                                                 .c_str());
    // Counts the pad templates, so the test also fails if the loop finds none and compares
    // nothing. The list belongs to the factory and must not be freed.
    int pads = 0;
    for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l; l = l->next) {
        GstCaps* caps = gst_static_pad_template_get_caps(static_cast<GstStaticPadTemplate*>(l->data));
        EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << gst_caps_to_string(caps);
        gst_caps_unref(caps);
        ++pads;
    }
    EXPECT_EQ(pads, 2);
    gst_caps_unref(expected);
    gst_object_unref(factory);
}

// Leaves the output size free, so the element has to pick it, and compares it with the sizes
// computed through the library for the same lens, circle and range.
TEST(HemiviewDewarpCaps, DefaultOutputSizesFollowTheLayout) {
    const GstVideoInfo in = InfoOf("RGBA", 640, 480);
    const hv::Circle circle{319.5, 239.5, 236.0};
    const hv::Size view = hv::DefaultViewSize(640, 480);
    const hv::PanoramaRange range = hv::DefaultPanoramaRange(hv::Lens(), hv::Mount::kCeiling);
    const hv::Size pano = hv::DefaultPanoramaSize(hv::Lens(), circle, hv::Mount::kCeiling, range);
    // The double panorama stacks two strips of 180 degrees each, so its expected size is the width
    // of a half panorama and twice its height.
    hv::PanoramaRange half = range;
    half.span = 180.0;
    const hv::Size halfPano = hv::DefaultPanoramaSize(hv::Lens(), circle, hv::Mount::kCeiling, half);
    struct Case {
        hv::LayoutKind layout;
        hv::Size size;
    } cases[] = {
        {hv::LayoutKind::kView, view},
        {hv::LayoutKind::kPanorama, pano},
        {hv::LayoutKind::kDoublePanorama, {halfPano.width, 2 * halfPano.height}},
        {hv::LayoutKind::kQuad, {2 * view.width, 2 * view.height}},
    };
    GstBuffer* frame = TexturedFrame(in, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(hv::Name(c.layout));
        Harness h;
        Params p;
        p.layout = c.layout;
        // The circle is given explicitly because the panorama sizes depend on it; with detection
        // they would follow whatever is found in the texture.
        p.circle = circle;
        h.Set(p);
        ASSERT_TRUE(h.Input(CapsOf("RGBA", 640, 480)));
        const std::vector<uint8_t> out = h.Render(frame);
        GstCaps* caps = h.OutputCaps();
        ASSERT_NE(caps, nullptr);
        GstStructure* s = gst_caps_get_structure(caps, 0);
        int w = 0, ht = 0, parN = 0, parD = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &ht);
        EXPECT_STREQ(gst_structure_get_string(s, "format"), "RGBA");
        // The input caps carry no pixel aspect ratio, so the 1/1 checked here must come from the
        // negotiation.
        EXPECT_TRUE(gst_structure_get_fraction(s, "pixel-aspect-ratio", &parN, &parD));
        EXPECT_EQ(parN, 1);
        EXPECT_EQ(parD, 1);
        gst_caps_unref(caps);
        EXPECT_EQ(w, c.size.width);
        EXPECT_EQ(ht, c.size.height);
        EXPECT_EQ(out, Reference(ConfigFor(p, in, w, ht), frame, in));
    }
    gst_buffer_unref(frame);
}

TEST(HemiviewDewarpCaps, ANewLayoutWhilePlayingRenegotiatesAFreeSize) {
    const GstVideoInfo in = InfoOf("RGB", 640, 480);
    GstBuffer* frame = TexturedFrame(in, 13);
    Harness h;
    Params p;
    h.Set(p);
    ASSERT_TRUE(h.Input(CapsOf("RGB", 640, 480)));
    h.Render(frame);
    int w = 0, ht = 0;
    h.OutputSize(&w, &ht);
    EXPECT_EQ(w, 320);
    // The layout changes without new input caps, so the next frame alone has to bring about the
    // new output size. The element and p are changed together, or the reference would describe the
    // old layout.
    h.Set("layout", "panorama");
    p.layout = hv::LayoutKind::kPanorama;
    const std::vector<uint8_t> out = h.Render(frame);
    const hv::Size pano = hv::DefaultPanoramaSize(hv::Lens(), p.circle, hv::Mount::kCeiling,
                                                  hv::DefaultPanoramaRange(hv::Lens(), hv::Mount::kCeiling));
    h.OutputSize(&w, &ht);
    EXPECT_EQ(w, pano.width);
    EXPECT_EQ(ht, pano.height);
    EXPECT_EQ(out, Reference(ConfigFor(p, in, w, ht), frame, in));
    gst_buffer_unref(frame);
}

TEST(HemiviewDewarpCaps, DownstreamChoosesTheSize) {
    const GstVideoInfo in = InfoOf("RGB", 640, 480);
    GstBuffer* frame = TexturedFrame(in, 2);
    Harness h;
    Params p;
    p.layout = hv::LayoutKind::kPanorama;
    h.Set(p);
    // A size that none of the layout defaults would produce, with an odd width so that RGB rows
    // are padded: 777 * 3 = 2331 bytes in a stride of 2332.
    h.Output("video/x-raw,width=777,height=123");
    ASSERT_TRUE(h.Input(CapsOf("RGB", 640, 480)));
    const std::vector<uint8_t> out = h.Render(frame);
    int w = 0, ht = 0;
    h.OutputSize(&w, &ht);
    EXPECT_EQ(w, 777);
    EXPECT_EQ(ht, 123);
    EXPECT_EQ(out, Reference(ConfigFor(p, in, 777, 123), frame, in));
    gst_buffer_unref(frame);
}

// Every format, odd input and output sizes (odd chroma, padded rows), each
// layout once: the element writes what the camera writes.
TEST(HemiviewDewarpFormats, EveryFormatWritesTheCamerasBytes) {
    const hv::LayoutKind layouts[] = {hv::LayoutKind::kView, hv::LayoutKind::kPanorama,
                                      hv::LayoutKind::kDoublePanorama, hv::LayoutKind::kQuad};
    // One counter drives all the variations. For n = 11 the format is I420, the layout quad (11 %
    // 4 = 3), the interpolation nearest and the pan 41. Since both choices depend on n, view and
    // double panorama run bilinear here, panorama and quad nearest.
    int n = 0;
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        // Odd sides make the chroma planes round up: I420 at 321x243 has chroma planes of 161x122,
        // and the 161x121 output has 81x61.
        const GstVideoInfo in = InfoOf(format, 321, 243);
        GstBuffer* frame = TexturedFrame(in, n);
        Params p;
        p.layout = layouts[n % 4];
        p.view = {30.0 + n, -40.0, 80.0};
        p.circle = {160.0, 121.0, 118.5};
        p.interpolation = n % 2 ? hv::Interpolation::kNearest : hv::Interpolation::kBilinear;
        Harness h;
        h.Set(p);
        h.Output("video/x-raw,width=161,height=121");
        ASSERT_TRUE(h.Input(CapsOf(format, 321, 243)));
        EXPECT_EQ(h.Render(frame), Reference(ConfigFor(p, in, 161, 121), frame, in)) << hv::Name(p.layout);
        EXPECT_EQ(Joined(h.Messages(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))), "");
        gst_buffer_unref(frame);
        ++n;
    }
}

// Rows above the horizon are beyond a 180-degree lens: black in each
// format's own terms (opaque alpha, YUV black of the colorimetry's range).
TEST(HemiviewDewarpFormats, OutsideTheCircleIsTheFormatsBlack) {
    struct Case {
        const char* format;
        const char* colorimetry;
        std::vector<int> firstBytes;  // of planes 0, 1, 2 (-1: not checked)
    } cases[] = {
        {"GRAY8", nullptr, {0}},
        {"RGB", nullptr, {0}},
        {"RGBA", nullptr, {0}},
        {"ARGB", nullptr, {255}},
        {"I420", nullptr, {16, 128, 128}},
        {"I420", "1:4:0:0", {0, 128, 128}},
        {"NV21", nullptr, {16, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.colorimetry ? " full range" : ""));
        Harness h;
        Params p;
        p.layout = hv::LayoutKind::kPanorama;
        // The first output row looks towards the high end of the range, 30 degrees above the
        // horizon, while a ceiling lens of 180 degrees sees up to 0. The first byte of each plane
        // is therefore background and not picture.
        p.range = hv::PanoramaRange{0.0, 360.0, -60.0, 30.0};
        h.Set(p);
        h.Output("video/x-raw,width=200,height=60");
        std::string caps = CapsOf(c.format, 640, 480);
        // The colorimetry reaches the element through the caps and decides its black level: luma
        // 16 by default, 0 for full range. Chroma is neutral at 128 in both.
        if (c.colorimetry) caps += std::string(",colorimetry=") + c.colorimetry;
        ASSERT_TRUE(h.Input(caps));
        // This info serves just to lay out the texture, so it does not need the colorimetry that
        // was added to the caps.
        GstVideoInfo in = InfoOf(c.format, 640, 480);
        GstBuffer* frame = TexturedFrame(in, 3);
        const std::vector<uint8_t> out = h.Render(frame);
        gst_buffer_unref(frame);
        // Render() returns an empty vector on failure, and the reads of single bytes below would
        // then go out of bounds.
        ASSERT_FALSE(out.empty());
        const hv::PixelFormat f = hv::ParsePixelFormat(c.format);
        // Lets the test address each plane of the packed bytes. PackedFrame takes a writable
        // pointer, hence the cast, but the test only reads through it.
        hv::Frame packed = hv::PackedFrame(f, 200, 60, const_cast<uint8_t*>(out.data()), out.size());
        for (size_t plane = 0; plane < c.firstBytes.size(); ++plane)
            EXPECT_EQ(packed.planes[plane].data[0], c.firstBytes[plane]) << "plane " << plane;
        if (f == hv::PixelFormat::kRGBA) {
            EXPECT_EQ(out[3], 255);  // opaque
        }
    }
}

// ---------------------------------------------------------------------------
// Steering while playing

TEST(HemiviewDewarpPlaying, PropertyChangesTakeEffectOnTheNextFrame) {
    const GstVideoInfo in = InfoOf("RGB", 640, 480);
    GstBuffer* frame = TexturedFrame(in, 4);
    Harness h;
    Params p;
    h.Set(p);
    // With the size fixed downstream, the layout changes below cannot alter the caps, so each step
    // tests new settings within one negotiated stream.
    h.Output("video/x-raw,width=320,height=240");
    ASSERT_TRUE(h.Input(CapsOf("RGB", 640, 480)));
    ASSERT_EQ(GST_STATE(h.element()), GST_STATE_PLAYING);
    const std::vector<uint8_t> first = h.Render(frame);
    EXPECT_EQ(first, Reference(ConfigFor(p, in, 320, 240), frame, in));

    p.view = {90.0, -30.0, 60.0};  // steering
    h.Set("pan", "90");
    h.Set("tilt", "-30");
    h.Set("fov", "60");
    const std::vector<uint8_t> steered = h.Render(frame);
    // Shows that the steering changed the picture at all. Without it, a frame on which both
    // settings look alike would let the next comparison pass for the wrong reason.
    EXPECT_NE(steered, first);
    EXPECT_EQ(steered, Reference(ConfigFor(p, in, 320, 240), frame, in));

    p.interpolation = hv::Interpolation::kNearest;  // a rebuild
    p.mount = hv::Mount::kFloor;
    // The sign changes with the mount: a ceiling camera is tilted down with negative values, a
    // floor camera up with positive ones.
    p.view.tilt = 30.0;
    h.Set("interpolation", "nearest");
    h.Set("mount", "floor");
    h.Set("tilt", "30");
    EXPECT_EQ(h.Render(frame), Reference(ConfigFor(p, in, 320, 240), frame, in));

    p.layout = hv::LayoutKind::kQuad;  // another layout in the same caps, its first view at pan
    p.view.pan = 45.0;
    h.Set("layout", "quad");
    h.Set("pan", "45");
    EXPECT_EQ(h.Render(frame), Reference(ConfigFor(p, in, 320, 240), frame, in));

    p.layout = hv::LayoutKind::kView;  // the processor's own model
    p.lens = hv::LensModel::kClassic;
    p.mount = hv::Mount::kCeiling;
    p.view = {120.0, -50.0, 70.0};
    h.Set("layout", "view");
    h.Set("lens", "classic");
    h.Set("mount", "ceiling");
    h.Set("pan", "120");
    h.Set("tilt", "-50");
    h.Set("fov", "70");
    EXPECT_EQ(h.Render(frame), Reference(ConfigFor(p, in, 320, 240), frame, in));
    // A second pan with nothing else changed exercises steering in the classic lens model,
    // separately from the switch to that model just before.
    h.Set("pan", "140");  // steering a classic tile
    p.view.pan = 140.0;
    EXPECT_EQ(h.Render(frame), Reference(ConfigFor(p, in, 320, 240), frame, in));
    EXPECT_EQ(Joined(h.Messages(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))), "");
    gst_buffer_unref(frame);
}

TEST(HemiviewDewarpPlaying, AControllerDrivesPanAndNaNKeepsTheLastValue) {
    const GstVideoInfo in = InfoOf("RGBA", 640, 480);
    GstBuffer* frame = TexturedFrame(in, 5);
    Harness h;
    Params p;
    h.Set(p);
    h.Output("video/x-raw,width=200,height=150");
    ASSERT_TRUE(h.Input(CapsOf("RGBA", 640, 480)));

    GstControlSource* source = gst_interpolation_control_source_new();
    g_object_set(source, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    auto* timed = GST_TIMED_VALUE_CONTROL_SOURCE(source);
    // Linear interpolation runs from 0 degrees at 0 s to 90 at 1 s, so the frame at 0.5 s must
    // show 45. The binding is absolute, which means the values are degrees and not a fraction of
    // the property's range.
    gst_timed_value_control_source_set(timed, 0, 0.0);
    gst_timed_value_control_source_set(timed, GST_SECOND, 90.0);
    gst_object_add_control_binding(GST_OBJECT(h.element()), gst_direct_control_binding_new_absolute(
                                                                GST_OBJECT(h.element()), "pan", source));

    const struct {
        GstClockTime pts;
        double pan;
    } steps[] = {{0, 0.0}, {GST_SECOND / 2, 45.0}, {GST_SECOND, 90.0}, {2 * GST_SECOND, 90.0}};
    // The NaN point is added after the frame at 1 s has been rendered, and the frame at 2 s then
    // meets it. Its expected pan is still 90, the last finite value.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pts);
        const std::vector<uint8_t> out = h.Render(frame, step.pts);
        // Checks the property as well as the pixels: an application that reads pan back sees the
        // value the frame was rendered with.
        EXPECT_DOUBLE_EQ(h.GetDouble("pan"), step.pan);
        p.view.pan = step.pan;
        EXPECT_EQ(out, Reference(ConfigFor(p, in, 200, 150), frame, in));
        // Then a NaN (the interpolation at 1 s would already reach it).
        if (step.pts == GST_SECOND) gst_timed_value_control_source_set(timed, 2 * GST_SECOND, NAN);
    }
    const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
    EXPECT_TRUE(AnyContains(warnings, "pan must be a finite number")) << Joined(warnings);
    EXPECT_EQ(Joined(h.Messages(GST_MESSAGE_ERROR)), "");
    // The binding holds its own reference to the source, so this releases only the one from the
    // constructor call.
    gst_object_unref(source);
    gst_buffer_unref(frame);
}

// An application thread steers while the streaming thread renders; the
// last values set are the ones the next frame renders with.
TEST(HemiviewDewarpPlaying, SteeringFromAnotherThreadWhileFramesFlow) {
    const GstVideoInfo in = InfoOf("RGB", 320, 240);
    GstBuffer* frame = TexturedFrame(in, 14);
    Harness h;
    Params p;
    p.circle = {159.5, 119.5, 118.0};
    h.Set(p);
    h.Output("video/x-raw,width=96,height=72");
    ASSERT_TRUE(h.Input(CapsOf("RGB", 320, 240)));
    constexpr int kSteps = 4000;
    std::atomic<bool> done{false};
    std::thread steering([&] {
        for (int i = 0; i < kSteps; ++i) {
            // g_object_set takes variable arguments and reads a double for each of these
            // properties, so the values must be doubles; a plain int such as i % 360 would be
            // misread. The ranges stay valid: tilt runs from -10 to -79 and fov from 40 to 139.
            g_object_set(h.element(), "pan", double(i % 360), "tilt", -10.0 - i % 70, "fov", 40.0 + i % 100,
                         nullptr);
            if (i % 50 == 0) g_object_set(h.element(), "interpolation", i % 100 ? 0 : 1, nullptr);
        }
        done = true;
    });
    // Renders at least 200 frames and goes on until the other thread has finished, so frames and
    // property changes overlap for the whole run. These frames are not compared, as they may catch
    // the settings halfway through a change.
    for (int i = 0; i < 200 || !done; ++i) h.Render(frame, i * GST_MSECOND);
    // After the join all changes have been made, so the next frame has one well-defined
    // configuration to match.
    steering.join();
    const int last = kSteps - 1;
    // For last = 3999 this gives pan 39 (3999 - 11 * 360), tilt -19 (3999 % 70 = 9) and fov 139.
    p.view = {double(last % 360), -10.0 - last % 70, 40.0 + last % 100};
    // The thread sets the interpolation at multiples of 50, to 1 when i is also a multiple of 100
    // and else to 0. So 3900 sets 1 and 3950, the last one, sets 0.
    p.interpolation = hv::Interpolation::kNearest;  // last set at i = 3950
    EXPECT_EQ(h.Render(frame), Reference(ConfigFor(p, in, 96, 72), frame, in));
    EXPECT_EQ(Joined(h.Messages(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))), "");
    gst_buffer_unref(frame);
}

TEST(HemiviewDewarpPlaying, ANewInputSizeRenegotiates) {
    Harness h;
    Params p;
    p.circle = {-1.0, -1.0, 150.0};  // centred in whatever frame comes
    // Only radius and tilt are set; the centre and the rest stay at the element's defaults, and
    // the reference relies on Params having the same ones.
    h.Set("radius", "150");
    h.Set("tilt", "-50");
    p.view.tilt = -50.0;
    const GstVideoInfo small = InfoOf("I420", 320, 240), large = InfoOf("I420", 640, 480);
    GstBuffer* a = TexturedFrame(small, 6);
    GstBuffer* b = TexturedFrame(large, 7);
    int w = 0, ht = 0;

    ASSERT_TRUE(h.Input(CapsOf("I420", 320, 240)));
    std::vector<uint8_t> out = h.Render(a);
    h.OutputSize(&w, &ht);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(ht, 120);
    // The centre the element should derive by itself: (320 - 1) / 2 = 159.5 and (240 - 1) / 2 =
    // 119.5. After the change of size it must be derived again, not carried over.
    p.circle = {159.5, 119.5, 150.0};
    EXPECT_EQ(out, Reference(ConfigFor(p, small, 160, 120), a, small));

    // Sends only a caps event, as the segment went out with the first call. Both output size and
    // default centre must follow the new frame size.
    ASSERT_TRUE(h.Input(CapsOf("I420", 640, 480)));
    out = h.Render(b);
    h.OutputSize(&w, &ht);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(ht, 240);
    p.circle = {319.5, 239.5, 150.0};
    EXPECT_EQ(out, Reference(ConfigFor(p, large, 320, 240), b, large));
    gst_buffer_unref(a);
    gst_buffer_unref(b);
}

// ---------------------------------------------------------------------------
// Negotiation failures and bad input

TEST(HemiviewDewarpBadInput, UnsupportedRequestsFailWithAClearError) {
    struct Case {
        const char* input;
        const char* downstream;  // nullptr: anything
        const char* error;
    } cases[] = {
        {"RGBA", "video/x-raw,width=0,height=0", "zero size"},
        {"RGBA", "video/x-raw,format=BGRA", "does not accept RGBA"},
        {"RGBA", "video/x-raw,width=40000,height=40000", "output size 40000x40000 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Harness h;
        if (c.downstream) h.Output(c.downstream);
        h.Input(CapsOf(c.input, 640, 480));
        // The content is left uninitialised because negotiation is expected to fail before a pixel
        // is read.
        GstBuffer* frame = gst_buffer_new_allocate(nullptr, 640 * 480 * 4, nullptr);
        EXPECT_EQ(h.Push(frame), GST_FLOW_NOT_NEGOTIATED);
        // The second push must fail in the same way but without another message; the count below
        // expects one error for both frames.
        EXPECT_EQ(h.Push(frame), GST_FLOW_NOT_NEGOTIATED);
        gst_buffer_unref(frame);
        const std::vector<std::string> errors = h.Messages(GST_MESSAGE_ERROR);
        EXPECT_TRUE(AnyContains(errors, c.error)) << Joined(errors);
        EXPECT_EQ(errors.size(), 1u) << Joined(errors);
    }
}

TEST(HemiviewDewarpBadInput, UnsupportedInputCapsAreRefusedWithAWarning) {
    // The pad refuses them before the element sees a buffer; upstream gets
    // not-negotiated and the element says which caps it takes.
    Harness h;
    h.Input(CapsOf("YUY2", 640, 480));
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, 640 * 480 * 2, nullptr);
    EXPECT_EQ(h.Push(frame), GST_FLOW_NOT_NEGOTIATED);
    EXPECT_EQ(h.Push(frame), GST_FLOW_NOT_NEGOTIATED);
    gst_buffer_unref(frame);
    const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
    EXPECT_TRUE(AnyContains(warnings, "takes raw video")) << Joined(warnings);
    EXPECT_EQ(warnings.size(), 1u) << Joined(warnings);
}

TEST(HemiviewDewarpBadInput, AbsurdInputSizeIsRefused) {
    Harness h;
    h.Output("video/x-raw,width=64,height=64");
    h.Input(CapsOf("GRAY8", 200000, 200000));
    // A frame of the announced size would take 40 GB. A token buffer is enough, since the caps
    // must be refused before any pixel is read.
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, 64, nullptr);
    EXPECT_EQ(h.Push(frame), GST_FLOW_NOT_NEGOTIATED);
    gst_buffer_unref(frame);
    const std::vector<std::string> errors = h.Messages(GST_MESSAGE_ERROR);
    EXPECT_TRUE(AnyContains(errors, "input size 200000x200000 is out of range")) << Joined(errors);
}

// Works on the properties alone: no caps or frames are sent. Each value lies beyond one end of its
// range and must read back as that end, for example radius -50 as -1, the value that still asks
// for detection.
TEST(HemiviewDewarpBadInput, OutOfRangeValuesAreClampedToTheirRanges) {
    Harness h;
    const struct {
        const char* name;
        const char* value;
        double expected;
    } cases[] = {
        {"fov", "500", 179.0},
        {"fov", "0", 1.0},
        {"pan", "-1000", -360.0},
        {"tilt", "95", 90.0},
        {"lens-fov", "400", 359.0},
        {"span", "0", 1.0},
        {"elevation-low", "-200", -90.0},
        {"radius", "-50", -1.0},
        {"center-x", "1e9", double(hv::kMaxInputSide)},
    };
    for (const auto& c : cases) {
        h.Set(c.name, c.value);
        EXPECT_DOUBLE_EQ(h.GetDouble(c.name), c.expected) << c.name << "=" << c.value;
    }
    h.Set("threads", "1000");
    int threads = 0;
    g_object_get(h.element(), "threads", &threads, nullptr);
    EXPECT_EQ(threads, hv::kMaxThreads);
}

TEST(HemiviewDewarpBadInput, InvalidCombinationsWarnAndKeepRendering) {
    const GstVideoInfo in = InfoOf("RGB", 640, 480);
    GstBuffer* frame = TexturedFrame(in, 9);
    Harness h;
    Params p;
    p.layout = hv::LayoutKind::kPanorama;
    h.Set(p);
    h.Output("video/x-raw,width=300,height=80");
    ASSERT_TRUE(h.Input(CapsOf("RGB", 640, 480)));
    const std::vector<uint8_t> first = h.Render(frame);
    // low above high cannot steer; an orthographic lens beyond 180 cannot rebuild.
    h.Set("elevation-low", "10");
    h.Set("elevation-high", "-10");
    // No frame is pushed between the two property changes, so the element judges the pair 10 and
    // -10 as a whole. The refused pair must leave the picture exactly as it was.
    EXPECT_EQ(h.Render(frame), first);
    h.Set("lens", "orthographic");
    h.Set("lens-fov", "200");
    EXPECT_EQ(h.Render(frame), first);
    // Repeats the frame with the same refused settings, so that a warning posted per frame would
    // raise the count above 2.
    EXPECT_EQ(h.Render(frame), first);
    const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
    EXPECT_EQ(warnings.size(), 2u) << Joined(warnings);  // one each, not one per frame
    EXPECT_TRUE(AnyContains(warnings, "Cannot steer")) << Joined(warnings);
    EXPECT_TRUE(AnyContains(warnings, "keeps the previous ones")) << Joined(warnings);
    EXPECT_EQ(Joined(h.Messages(GST_MESSAGE_ERROR)), "");
    gst_buffer_unref(frame);
}

// Properties set one at a time pass through invalid pairs on the way to a
// valid one: the frames keep the last valid steering, one warning says what
// is wrong, and the valid pair takes effect once it is complete. Other
// changes in between take effect meanwhile: one that rebuilds the camera and
// a new layout that renegotiates a free output size.
TEST(HemiviewDewarpBadInput, AnInvalidPairOnTheWayToAValidOneKeepsTheLastValidSettings) {
    const GstVideoInfo in = InfoOf("RGB", 640, 480);
    GstBuffer* frame = TexturedFrame(in, 15);
    const hv::Circle circle{319.5, 239.5, 236.0};
    struct Case {
        const char* between;  // a property set while the pair is invalid, or nullptr
        const char* value;
    } cases[] = {{nullptr, nullptr}, {"interpolation", "nearest"}, {"layout", "double-panorama"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between ? c.between : "nothing between");
        Harness h;
        Params p;
        p.layout = hv::LayoutKind::kPanorama;
        p.circle = circle;
        // The span of 360 is the default and is therefore never set. That lets the case that
        // switches to a double panorama, which takes no span, reuse this range.
        p.range = hv::PanoramaRange{0.0, 360.0, -60.0, 0.0};
        h.Set(p);
        ASSERT_TRUE(h.Input(CapsOf("RGB", 640, 480)));  // the output size left free
        int w = 0, ht = 0;
        const std::vector<uint8_t> first = h.Render(frame);
        h.OutputSize(&w, &ht);
        EXPECT_EQ(first, Reference(ConfigFor(p, in, w, ht), frame, in));

        // The low elevation must be strictly below the high one, so the pair 0 and 0 is already
        // invalid. The element has to go on with -60 to 0, and p keeps that range for the
        // comparisons that follow.
        h.Set("elevation-low", "0");  // equal to the high one
        EXPECT_EQ(h.Render(frame), first);
        if (c.between) {
            h.Set(c.between, c.value);
            if (std::string(c.between) == "layout")
                p.layout = hv::ParseLayoutKind(c.value);
            else
                p.interpolation = hv::Interpolation::kNearest;
        }
        const std::vector<uint8_t> kept = h.Render(frame);
        h.OutputSize(&w, &ht);
        // Computed from p.range, the last valid range. A size derived from the pending pair would
        // not fit the picture that is still being rendered.
        const hv::Size size =
            hv::DefaultLayoutSize(p.layout, hv::Lens(), circle, p.mount, *p.range, 640, 480);
        EXPECT_EQ(w, size.width);  // sized for the range it renders
        EXPECT_EQ(ht, size.height);
        EXPECT_EQ(kept, Reference(ConfigFor(p, in, w, ht), frame, in));
        if (!c.between) {
            EXPECT_EQ(kept, first);
        }
        const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
        // Two frames were rendered with the invalid pair, one of them after another property had
        // changed, and neither may add a second warning.
        EXPECT_EQ(warnings.size(), 1u) << Joined(warnings);
        EXPECT_TRUE(AnyContains(warnings, "low elevation must lie below its high one"))
            << Joined(warnings);
        EXPECT_EQ(Joined(h.Messages(GST_MESSAGE_ERROR)), "");

        // The pair is now 0 and 30 and valid, so the low value set earlier takes effect together
        // with this one.
        h.Set("elevation-high", "30");
        p.range->low = 0.0;
        p.range->high = 30.0;
        const std::vector<uint8_t> moved = h.Render(frame);
        EXPECT_NE(moved, kept);
        // Uses w and ht from before the change: new elevations steer within the negotiated size
        // and do not renegotiate it.
        EXPECT_EQ(moved, Reference(ConfigFor(p, in, w, ht), frame, in));
        EXPECT_EQ(Joined(h.Messages(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))), "");
    }
    gst_buffer_unref(frame);
}

// A renegotiation while a refused lens waits (a new layout with a free
// output size) keeps rendering, with the last valid settings, at the new size.
TEST(HemiviewDewarpBadInput, ARenegotiationKeepsTheLastValidLens) {
    const GstVideoInfo in = InfoOf("RGB", 640, 480);
    GstBuffer* frame = TexturedFrame(in, 17);
    Harness h;
    Params p;
    p.layout = hv::LayoutKind::kPanorama;
    h.Set(p);
    ASSERT_TRUE(h.Input(CapsOf("RGB", 640, 480)));
    const std::vector<uint8_t> first = h.Render(frame);
    h.Set("lens", "orthographic");
    h.Set("lens-fov", "200");
    EXPECT_EQ(h.Render(frame), first);
    h.Set("layout", "double-panorama");
    const std::vector<uint8_t> out = h.Render(frame);
    int w = 0, ht = 0;
    h.OutputSize(&w, &ht);
    // p still holds the default lens and has the old panorama layout replaced by nothing but what
    // the element reports in w and ht.
    EXPECT_EQ(out, Reference(ConfigFor(p, in, w, ht), frame, in));
    const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
    EXPECT_TRUE(AnyContains(warnings, "keeps the previous ones")) << Joined(warnings);
    EXPECT_EQ(Joined(h.Messages(GST_MESSAGE_ERROR)), "");
    gst_buffer_unref(frame);
}

// The same lens settings only cause a warning in a running stream. Here there are no earlier valid
// settings to fall back on, so the stream fails. The radius is set to keep circle detection out of
// the test.
TEST(HemiviewDewarpBadInput, InvalidSettingsAtTheStartAreAnError) {
    Harness h;
    h.Set("lens", "orthographic");
    h.Set("lens-fov", "200");
    h.Set("radius", "100");
    h.Input(CapsOf("RGB", 320, 240));
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, 320 * 240 * 3, nullptr);
    EXPECT_EQ(h.Push(frame), GST_FLOW_NOT_NEGOTIATED);
    gst_buffer_unref(frame);
    const std::vector<std::string> errors = h.Messages(GST_MESSAGE_ERROR);
    EXPECT_TRUE(AnyContains(errors, "Cannot dewarp with these settings")) << Joined(errors);
}

TEST(HemiviewDewarpBadInput, ACircleThatMissesTheFrameIsAnErrorAtTheStartAndAWarningLater) {
    {
        Harness h;
        // The circle spans 4990 to 5010 on both axes, far from a 320x240 frame. As no valid circle
        // came before it, the first frame must fail, and the second must not post another error.
        h.Set("center-x", "5000");
        h.Set("center-y", "5000");
        h.Set("radius", "10");
        h.Input(CapsOf("RGB", 320, 240));
        GstBuffer* frame = gst_buffer_new_allocate(nullptr, 320 * 240 * 3, nullptr);
        EXPECT_EQ(h.Push(frame), GST_FLOW_NOT_NEGOTIATED);
        EXPECT_EQ(h.Push(frame), GST_FLOW_NOT_NEGOTIATED);
        gst_buffer_unref(frame);
        const std::vector<std::string> errors = h.Messages(GST_MESSAGE_ERROR);
        EXPECT_TRUE(AnyContains(errors, "outside the 320x240 frame")) << Joined(errors);
        EXPECT_EQ(errors.size(), 1u) << Joined(errors);
    }
    const GstVideoInfo in = InfoOf("RGB", 320, 240);
    GstBuffer* frame = TexturedFrame(in, 10);
    Harness h;
    Params p;
    p.circle = {159.5, 119.5, 118.0};
    h.Set(p);
    h.Output("video/x-raw,width=64,height=48");
    ASSERT_TRUE(h.Input(CapsOf("RGB", 320, 240)));
    const std::vector<uint8_t> first = h.Render(frame);
    // The same mistake after a good frame: the element keeps the last valid circle, so the output
    // stays identical and the stream goes on with one warning.
    h.Set("center-x", "5000");
    EXPECT_EQ(h.Render(frame), first);
    EXPECT_EQ(h.Render(frame), first);
    const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
    EXPECT_TRUE(AnyContains(warnings, "outside the 320x240 frame")) << Joined(warnings);
    EXPECT_EQ(warnings.size(), 1u) << Joined(warnings);
    gst_buffer_unref(frame);
}

// A copy of a frame with every row at an odd stride (rows + 3 bytes, planes
// 5 bytes apart), described by a GstVideoMeta; total bytes can be cut short.
GstBuffer* OddStrideCopy(GstBuffer* frame, const GstVideoInfo& info, size_t cut = 0) {
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint strides[GST_VIDEO_MAX_PLANES] = {};
    const hv::PixelFormat f = hv::ParsePixelFormat(GST_VIDEO_INFO_NAME(&info));
    const int w = GST_VIDEO_INFO_WIDTH(&info), ht = GST_VIDEO_INFO_HEIGHT(&info);
    // Starts at 1 so that the first plane begins at an odd offset and code that assumes aligned
    // planes is exercised too.
    gsize size = 1;
    for (int p = 0; p < hv::PlaneCount(f); ++p) {
        offsets[p] = size;
        strides[p] = RowBytes(f, w, p) + 3;
        // The last visible row is followed by 3 stride bytes and 5 gap bytes, so 8 bytes can be
        // cut without loss and a cut of 10 removes 2 visible ones. For RGB at 203x151 the size is
        // 1 + 612 * 151 + 5 = 92418, and the last row ends at 92410.
        size += gsize(strides[p]) * hv::PlaneHeight(f, ht, p) + 5;
    }
    GstBuffer* odd = gst_buffer_new_allocate(nullptr, size - cut, nullptr);
    GstMapInfo dst, src;
    gst_buffer_map(odd, &dst, GST_MAP_WRITE);
    gst_buffer_map(frame, &src, GST_MAP_READ);
    // Marks the padding with a value of its own, so that reading with the wrong stride or offset
    // changes the output.
    memset(dst.data, 0x5A, dst.size);
    for (int p = 0; p < hv::PlaneCount(f); ++p)
        for (int y = 0; y < hv::PlaneHeight(f, ht, p); ++y) {
            const gsize at = offsets[p] + gsize(y) * strides[p];
            // Leaves out the row that a cut has shortened, which would otherwise be written past
            // the end of the buffer. The meta added below still describes the full layout, and
            // that mismatch is what the tests want.
            if (at + RowBytes(f, w, p) > dst.size) break;
            memcpy(
                dst.data + at,
                src.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, p) + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, p),
                RowBytes(f, w, p));
        }
    gst_buffer_unmap(frame, &src);
    gst_buffer_unmap(odd, &dst);
    gst_buffer_add_video_meta_full(odd, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info), w, ht,
                                   hv::PlaneCount(f), offsets, strides);
    return odd;
}

TEST(HemiviewDewarpBadInput, OddStridesRenderAndShortFramesAreDropped) {
    for (const char* format : {"RGB", "RGBA", "I420", "NV12"}) {
        SCOPED_TRACE(format);
        const GstVideoInfo in = InfoOf(format, 203, 151);
        GstBuffer* frame = TexturedFrame(in, 11);
        Harness h;
        Params p;
        p.circle = {101.0, 75.0, 74.0};
        h.Set(p);
        h.Output("video/x-raw,width=100,height=75");
        ASSERT_TRUE(h.Input(CapsOf(format, 203, 151)));
        const std::vector<uint8_t> expected = Reference(ConfigFor(p, in, 100, 75), frame, in);

        GstBuffer* odd = OddStrideCopy(frame, in);
        // The strides and offsets in the video meta differ from the caps' default layout, so equal
        // output shows that the element follows the meta.
        EXPECT_EQ(h.Render(odd), expected);
        gst_buffer_unref(odd);

        // The last row of the last plane is cut short: nothing is read past it.
        GstBuffer* shorter = OddStrideCopy(frame, in, 10);
        // A frame that is too short is dropped and not treated as a stream error: the push
        // succeeds, nothing comes out and a warning is posted.
        EXPECT_EQ(h.Push(shorter), GST_FLOW_OK);
        EXPECT_EQ(gst_harness_try_pull(h.h), nullptr);
        gst_buffer_unref(shorter);
        const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
        EXPECT_TRUE(AnyContains(warnings, "Dropped a frame")) << Joined(warnings);

        EXPECT_EQ(h.Render(frame), expected);  // and the stream goes on
        gst_buffer_unref(frame);
    }
}

// A run of dropped frames posts one warning; a good frame ends the run. Short
// buffers in the caps' own layout and short ones with a video meta alike.
TEST(HemiviewDewarpBadInput, ARunOfShortFramesPostsOneWarning) {
    const GstVideoInfo in = InfoOf("I420", 203, 151);
    GstBuffer* frame = TexturedFrame(in, 16);
    // One byte short of the size the caps imply. The I420 chroma rows have 102 visible bytes in a
    // stride of 104, so just padding is missing, yet the frame must still be dropped.
    GstBuffer* plain = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in) - 1, nullptr);
    gst_buffer_memset(plain, 0, 0x33, GST_VIDEO_INFO_SIZE(&in) - 1);
    GstBuffer* meta = OddStrideCopy(frame, in, 10);
    for (GstBuffer* shorter : {plain, meta}) {
        SCOPED_TRACE(gst_buffer_get_video_meta(shorter) ? "with a video meta" : "without a video meta");
        Harness h;
        Params p;
        p.circle = {101.0, 75.0, 74.0};
        h.Set(p);
        h.Output("video/x-raw,width=100,height=75");
        ASSERT_TRUE(h.Input(CapsOf("I420", 203, 151)));
        const std::vector<uint8_t> expected = Reference(ConfigFor(p, in, 100, 75), frame, in);
        int warned = 0;
        // Two runs of five dropped frames with a good one after each. The second run must warn
        // again, which shows that a good frame resets the warning and that it is not posted once
        // per stream.
        for (int run = 0; run < 2; ++run) {
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(h.Push(shorter), GST_FLOW_OK);
                EXPECT_EQ(gst_harness_try_pull(h.h), nullptr);
            }
            const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
            EXPECT_EQ(warnings.size(), 1u) << Joined(warnings);
            EXPECT_TRUE(AnyContains(warnings, "Dropped a frame")) << Joined(warnings);
            warned += int(warnings.size());
            EXPECT_EQ(h.Render(frame), expected);  // a good frame between the runs
        }
        EXPECT_EQ(warned, 2);
        EXPECT_EQ(Joined(h.Messages(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))), "");
    }
    gst_buffer_unref(meta);
    gst_buffer_unref(plain);
    gst_buffer_unref(frame);
}

// ---------------------------------------------------------------------------
// Circle detection and threads

// A bright textured disc on black.
GstBuffer* DiscFrame(const GstVideoInfo& info, double cx, double cy, double r) {
    // Writes three bytes per pixel into plane 0, so info must describe a packed 3-byte format such
    // as RGB.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    memset(map.data, 0, map.size);
    for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); ++y)
        for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&info); ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
            guint8* px = map.data + gsize(y) * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) + x * 3;
            // Each channel stays between 140 and 249, so no value wraps round to dark and the disc
            // keeps a sharp edge against the black.
            px[0] = guint8(150 + (x * 7 + y * 3) % 100);
            px[1] = guint8(140 + (x * 5) % 110);
            px[2] = guint8(160 + (y * 11) % 90);
        }
    gst_buffer_unmap(buffer, &map);
    return buffer;
}

TEST(HemiviewDewarpDetection, ANegativeRadiusDetectsTheCircleAndPostsIt) {
    const GstVideoInfo in = InfoOf("RGB", 640, 480);
    GstBuffer* dark = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in), nullptr);
    gst_buffer_memset(dark, 0, 0, GST_VIDEO_INFO_SIZE(&in));
    GstBuffer* disc = DiscFrame(in, 300.0, 250.0, 200.0);
    Harness h;
    h.Output("video/x-raw,width=320,height=240");
    // No radius has been set, so the element starts with its default, which asks for detection.
    ASSERT_TRUE(h.Input(CapsOf("RGB", 640, 480)));
    h.Render(dark);
    EXPECT_EQ(Joined(h.Messages(GST_MESSAGE_ELEMENT)), "");  // no circle in a dark frame

    const std::vector<uint8_t> out = h.Render(disc);
    // Popped directly instead of through Messages() because the fields are needed as numbers and
    // not as text.
    GstMessage* m = gst_bus_pop_filtered(h.bus, GST_MESSAGE_ELEMENT);
    ASSERT_NE(m, nullptr);
    const GstStructure* s = gst_message_get_structure(m);
    ASSERT_TRUE(gst_structure_has_name(s, "hemiview-circle"));
    hv::Circle found;
    ASSERT_TRUE(gst_structure_get_double(s, "center-x", &found.centerX));
    ASSERT_TRUE(gst_structure_get_double(s, "center-y", &found.centerY));
    ASSERT_TRUE(gst_structure_get_double(s, "radius", &found.radius));
    gst_message_unref(m);
    EXPECT_NEAR(found.centerX, 300.0, 2.0);
    EXPECT_NEAR(found.centerY, 250.0, 2.0);
    EXPECT_NEAR(found.radius, 200.0, 3.0);
    Params p;
    // The reference uses the circle the element reported, not the one that was drawn: detection
    // may be off by a pixel or so, but the picture must match the reported values exactly.
    p.circle = found;
    EXPECT_EQ(out, Reference(ConfigFor(p, in, 320, 240), disc, in));
    // A second frame with the same disc must not post the circle again.
    h.Render(disc);
    EXPECT_EQ(Joined(h.Messages(GST_MESSAGE_ELEMENT)), "");  // posted once
    gst_buffer_unref(dark);
    gst_buffer_unref(disc);
}

TEST(HemiviewDewarpDetection, AFreePanoramaSizeFollowsTheDetectedCircleFromTheFirstFrame) {
    const GstVideoInfo in = InfoOf("RGB", 640, 480);
    GstBuffer* disc = DiscFrame(in, 330.0, 240.0, 180.0);
    Harness h;
    h.Set("layout", "panorama");
    ASSERT_TRUE(h.Input(CapsOf("RGB", 640, 480)));
    // The caps arrive before the circle is known, yet the panorama's default size depends on it.
    // The first output must already have the size for the detected circle.
    const std::vector<uint8_t> out = h.Render(disc);
    GstMessage* m = gst_bus_pop_filtered(h.bus, GST_MESSAGE_ELEMENT);
    ASSERT_NE(m, nullptr);
    Params p;
    p.layout = hv::LayoutKind::kPanorama;
    const GstStructure* s = gst_message_get_structure(m);
    gst_structure_get_double(s, "center-x", &p.circle.centerX);
    gst_structure_get_double(s, "center-y", &p.circle.centerY);
    gst_structure_get_double(s, "radius", &p.circle.radius);
    gst_message_unref(m);
    const hv::Size size = hv::DefaultPanoramaSize(hv::Lens(), p.circle, hv::Mount::kCeiling,
                                                  hv::DefaultPanoramaRange(hv::Lens(), hv::Mount::kCeiling));
    int w = 0, ht = 0;
    h.OutputSize(&w, &ht);
    EXPECT_EQ(w, size.width);
    EXPECT_EQ(ht, size.height);
    EXPECT_EQ(out, Reference(ConfigFor(p, in, w, ht), disc, in));
    gst_buffer_unref(disc);
}

TEST(HemiviewDewarpDetection, TheSearchEndsWithAWarningAfterAHundredDarkFrames) {
    const GstVideoInfo in = InfoOf("GRAY8", 64, 48);
    GstBuffer* dark = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in), nullptr);
    gst_buffer_memset(dark, 0, 0, GST_VIDEO_INFO_SIZE(&in));
    Harness h;
    ASSERT_TRUE(h.Input(CapsOf("GRAY8", 64, 48)));
    // A frame without a circle still produces output, which Render() checks. The first 99 must
    // pass silently and the 100th ends the search.
    for (int i = 0; i < 99; ++i) h.Render(dark);
    EXPECT_EQ(Joined(h.Messages(GstMessageType(GST_MESSAGE_WARNING | GST_MESSAGE_ELEMENT))), "");
    h.Render(dark);
    const std::vector<std::string> warnings = h.Messages(GST_MESSAGE_WARNING);
    EXPECT_TRUE(AnyContains(warnings, "No fisheye circle found in the first 100 frames")) << Joined(warnings);
    // A disc now comes too late: it is not looked for any more.
    GstBuffer* disc = gst_buffer_copy_deep(dark);
    GstMapInfo map;
    gst_buffer_map(disc, &map, GST_MAP_WRITE);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if ((x - 32) * (x - 32) + (y - 24) * (y - 24) <= 400)
                map.data[y * GST_VIDEO_INFO_PLANE_STRIDE(&in, 0) + x] = 200;
    gst_buffer_unmap(disc, &map);
    h.Render(disc);
    gst_buffer_unref(disc);
    EXPECT_EQ(Joined(h.Messages(GstMessageType(GST_MESSAGE_WARNING | GST_MESSAGE_ELEMENT))), "");
    gst_buffer_unref(dark);
}

TEST(HemiviewDewarpThreads, EveryThreadCountWritesTheSameBytes) {
    for (const char* format : {"RGB", "I420"}) {
        for (hv::LayoutKind layout : {hv::LayoutKind::kView, hv::LayoutKind::kPanorama}) {
            SCOPED_TRACE(std::string(format) + " " + hv::Name(layout));
            const GstVideoInfo in = InfoOf(format, 640, 480);
            GstBuffer* frame = TexturedFrame(in, 12);
            std::vector<uint8_t> one;
            // The single-threaded run must come first, as it fills the vector the other counts are
            // compared with. The camera reference is not used here; what is tested is that the
            // thread count makes no difference.
            for (int threads : {1, 0, 3, 7}) {
                Harness h;
                Params p;
                p.layout = layout;
                p.threads = threads;
                h.Set(p);
                h.Output("video/x-raw,width=480,height=301");
                ASSERT_TRUE(h.Input(CapsOf(format, 640, 480)));
                const std::vector<uint8_t> out = h.Render(frame);
                if (threads == 1)
                    one = out;
                else
                    EXPECT_EQ(out, one) << threads << " threads";
            }
            gst_buffer_unref(frame);
        }
    }
}

}  // namespace
