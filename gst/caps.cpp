// hemiviewdewarp's caps: the formats it takes, sizes free on both sides, the
// output size fixated to the layer's default when downstream leaves it free,
// and a clear message for every negotiation that fails.
#include <string>

#include "element.h"

// GST_DEBUG_OBJECT and the element message macros log to the category this name stands for, so it
// has to be defined before their first use below.
#define GST_CAT_DEFAULT gst_hemiview_dewarp_debug

namespace hv = hemiview;

namespace hvgst {
namespace {

// Pairs each GStreamer format with its camera counterpart. ToPixelFormat searches it from the top,
// and a format without a row here makes ToFrame fail.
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

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Answers for one pad what the other may carry. RGB at 1920x1080 on the sink side becomes RGB with
// width and height 1 to G_MAXINT and pixel aspect ratio 1/1. Going from source to sink the ratio
// is dropped instead, so input pixels of any shape are accepted. The caller owns the returned
// caps; caps and filter stay the caller's.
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
        // The merge takes ownership of s and of the features, hence the copies. It drops a
        // structure that result already covers, so two entries differing only in size collapse
        // into one.
        result =
            gst_caps_merge_structure_full(result, s, features ? gst_caps_features_copy(features) : nullptr);
    }
    if (filter) {
        // With the filter as first operand and INTERSECT_FIRST, the result keeps the filter's
        // order of preference.
        GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = both;
    }
    GST_DEBUG_OBJECT(trans, "%s %" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT,
                     direction == GST_PAD_SINK ? "sink" : "src", caps, result);
    return result;
}

// Picks one concrete format and size from what TransformCaps left open. It owns othercaps and
// hands back the fixed caps in its place, while caps is only read.
GstCaps* FixateCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* othercaps) {
    // Only the first, most preferred structure survives. It must be writable because its fields
    // are changed in place below.
    othercaps = gst_caps_make_writable(gst_caps_truncate(othercaps));
    // A default output size can be derived only from a known input. In the other direction the
    // final gst_caps_fixate settles whatever is still open.
    if (direction == GST_PAD_SINK && !gst_caps_is_empty(othercaps) && !gst_caps_is_empty(caps)) {
        const GstStructure* in = gst_caps_get_structure(caps, 0);
        int w = 0, h = 0;
        if (gst_structure_get_int(in, "width", &w) && gst_structure_get_int(in, "height", &h) && w > 0 &&
            h > 0) {
            const hv::Size size = FreeOutputSize(GST_HEMIVIEW_DEWARP(trans), w, h);
            GstStructure* out = gst_caps_get_structure(othercaps, 0);
            // Acts only on a field that is still open, so a size downstream has fixed wins over
            // the default. A range of 1 to 640 with a default of 800 gives 640.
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
    // Intersection compares the media type name and the fields both sides have, so a structure
    // that leaves out width or height counts as allowing a positive size.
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
    // Duplicated even for the constant text, so that g_free fits both cases.
    gchar* peer_text = peer ? gst_caps_to_string(peer) : g_strdup("nothing");
    const GstStructure* in = gst_caps_is_empty(incaps) ? nullptr : gst_caps_get_structure(incaps, 0);
    const char* format = in ? gst_structure_get_string(in, "format") : nullptr;
    std::string message;
    int iw = 0, ih = 0;
    if (in && gst_structure_get_int(in, "width", &iw) && gst_structure_get_int(in, "height", &ih) &&
        !InputSizeAcceptable(iw, ih)) {
        message = "The input size " + SizeText(iw, ih) + " is out of range" +
                  InputSizeLimits();
    } else if (!peer || gst_caps_is_empty(peer)) {
        message = "Downstream accepts no raw video at all";
    } else if (!AllowsPositiveSize(peer)) {
        message =
            "Downstream asks for an output of zero size; hemiviewdewarp writes frames of at least 1x1 pixels";
    } else {
        // The same offer negotiation makes for these caps, without a filter, so the comparisons
        // below look at what downstream was really asked.
        GstCaps* ours = TransformCaps(GST_BASE_TRANSFORM(self), GST_PAD_SINK, incaps, nullptr);
        // A second offer with the format removed. If downstream can meet this one but not ours,
        // the format alone is in the way.
        GstCaps* any_format = gst_caps_copy(ours);
        for (guint i = 0; i < gst_caps_get_size(any_format); ++i)
            gst_structure_remove_field(gst_caps_get_structure(any_format, i), "format");
        // When this is not empty, the output size test below fixates it inside its condition.
        // gst_caps_fixate consumes its argument, so common is reassigned there and the single
        // unref at the end still releases the right caps.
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
                        !OutputSizeAcceptable(w, h))) {
            message = "The output size " + SizeText(w, h) + " is out of range" +
                      OutputSizeLimits();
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

// Lets the parent negotiate, then explains a refusal at most once for the same caps. Events other
// than caps pass straight through.
gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
    auto* self = GST_HEMIVIEW_DEWARP(trans);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return ParentClass()->sink_event(trans, event);
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    // The caps belong to the event, which the parent's handler consumes, so a reference of our own
    // keeps them alive for the comparison and the message afterwards.
    gst_caps_ref(caps);
    GstHemiviewDewarpState& st = State(self);
    // Cleared before the parent runs, so finding it set afterwards means an error has already been
    // posted for this event and no second one is needed.
    st.negotiationErrorPosted = false;
    const gboolean ok = ParentClass()->sink_event(trans, event);
    // A refused sticky caps event comes again with every buffer: one message.
    const bool again = st.explainedCaps && gst_caps_is_equal(st.explainedCaps, caps);
    if (!ok && !st.negotiationErrorPosted && !again) ExplainNegotiationFailure(self, caps);
    if (!ok) {
        // Set even when the message was skipped as a repeat, which keeps PostUnnegotiated quiet
        // too.
        st.negotiationErrorPosted = true;
        gst_caps_replace(&st.explainedCaps, caps);
    } else {
        // Success forgets the explained caps, so the same caps failing later are explained again.
        gst_caps_replace(&st.explainedCaps, nullptr);
    }
    gst_caps_unref(caps);
    return ok;
}

// The parent's answer is returned unchanged; all this adds is a warning when upstream offers fixed
// caps outside the sink template.
gboolean AcceptCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps) {
    const gboolean ok = ParentClass()->accept_caps(trans, direction, caps);
    if (ok || direction != GST_PAD_SINK || !gst_caps_is_fixed(caps)) return ok;
    GstCaps* templ = gst_pad_get_pad_template_caps(GST_BASE_TRANSFORM_SINK_PAD(trans));
    // Caps that fit the template but were refused for another reason get no warning here.
    const bool foreign = !gst_caps_can_intersect(caps, templ);
    gst_caps_unref(templ);
    // Queries come from any thread.
    GstHemiviewDewarpState& st = State(trans);
    // Comparing and storing happen under one lock, so two threads asking about the same caps
    // cannot both find them fresh. Only the last refused caps are remembered.
    GST_OBJECT_LOCK(trans);
    const bool fresh = foreign && !(st.refusedCaps && gst_caps_is_equal(st.refusedCaps, caps));
    if (fresh) gst_caps_replace(&st.refusedCaps, caps);
    GST_OBJECT_UNLOCK(trans);
    if (fresh) {
        // A warning, not an error: autoplugging asks about caps it may not use.
        gchar* text = gst_caps_to_string(caps);
        // Posted after unlocking, because posting a message takes the object lock itself and that
        // lock is not recursive.
        GST_ELEMENT_WARNING(trans, CORE, NEGOTIATION,
                            ("hemiviewdewarp takes raw video in system memory as one of " HEMIVIEW_FORMATS
                             ", of any size; it refuses %s",
                             text),
                            (nullptr));
        g_free(text);
    }
    return ok;
}

}  // namespace

bool ToPixelFormat(GstVideoFormat format, hv::PixelFormat* out) {
    for (const auto& f : kFormats) {
        if (f.gst == format) {
            *out = f.camera;
            return true;
        }
    }
    return false;
}

// A mapped GstVideoFrame as a camera frame: the planes as they are, each with
// the bytes its memory holds from its first byte on.
bool ToFrame(const GstVideoFrame* vf, hv::Frame* frame, std::string* why) {
    // On any failure why holds the reason and frame may be partly filled, so callers must not use
    // it. On success its planes point into the mapped memory and hold only as long as vf stays
    // mapped.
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
        // With video meta each plane has a mapping of its own; without it the whole buffer is
        // mapped once, as map[0].
        const GstMapInfo& map = vf->meta ? vf->map[p] : vf->map[0];
        auto* data = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(vf, p));
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, p);
        if (stride <= 0) {
            *why = "plane " + std::to_string(p) + " has a stride of " + std::to_string(stride) + " bytes";
            return false;
        }
        // Must come before the size is computed: a start beyond the end would make the difference
        // negative and wrap to a huge size_t.
        if (data == nullptr || data < map.data || data > map.data + map.size) {
            *why = "plane " + std::to_string(p) + " starts outside its memory";
            return false;
        }
        frame->planes[p].data = data;
        frame->planes[p].stride = stride;
        // Counts to the end of the mapping, not of the plane. For tightly packed I420 at 640x480
        // in one block of 460800 bytes, plane 1 starts at 307200 and gets 153600, which includes
        // plane 2.
        frame->planes[p].size = size_t(map.data + map.size - data);
    }
    return true;
}

bool InputSizeAcceptable(int w, int h) {
    // The product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32.
    return w >= 1 && h >= 1 && w <= hv::kMaxInputSide && h <= hv::kMaxInputSide && gint64(w) * h <= hv::kMaxInputPixels;
}

// The side limit is the output's own, but the pixel total is the one used for inputs;
// OutputSizeLimits words the same pair and has to change with it.
bool OutputSizeAcceptable(int w, int h) {
    return w >= 1 && h >= 1 && w <= hv::kMaxOutputSide && h <= hv::kMaxOutputSide &&
           gint64(w) * h <= hv::kMaxInputPixels;
}

std::string InputSizeLimits() {
    return " (each side 1 to " + std::to_string(hv::kMaxInputSide) + ", at most " +
           std::to_string(hv::kMaxInputPixels) + " pixels)";
}

std::string OutputSizeLimits() {
    return " (each side 1 to " + std::to_string(hv::kMaxOutputSide) + ", at most " +
           std::to_string(hv::kMaxInputPixels) + " pixels)";
}

// Reports missing negotiation, unless SinkEvent or an earlier call has already posted an error.
void PostUnnegotiated(GstHemiviewDewarp* self) {
    GstHemiviewDewarpState& st = State(self);
    if (st.negotiationErrorPosted) return;
    // The caps upstream sent were refused before they reached the element
    // (not raw video in one of the formats it takes).
    GstPad* peer = gst_pad_get_peer(GST_BASE_TRANSFORM_SINK_PAD(self));
    // The refused caps never became current on our own sink pad, so they are read from the
    // upstream pad linked to it.
    GstCaps* caps = peer ? gst_pad_get_current_caps(peer) : nullptr;
    gchar* text = caps ? gst_caps_to_string(caps) : g_strdup("none");
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("hemiviewdewarp takes raw video in system memory as one of " HEMIVIEW_FORMATS
                       ", of any size; it got %s",
                       text),
                      (nullptr));
    st.negotiationErrorPosted = true;
    g_free(text);
    if (caps) gst_caps_unref(caps);
    if (peer) gst_object_unref(peer);
}

// Gives both pads the same template and hooks the handlers into the class. SinkEvent and
// AcceptCaps call the parent's version themselves.
void InstallCapsHandlers(GstElementClass* element, GstBaseTransformClass* trans) {
    GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE(HEMIVIEW_FORMATS));
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    // Each template holds its own reference, so the one from gst_caps_from_string is released
    // here.
    gst_caps_unref(caps);
    trans->transform_caps = TransformCaps;
    trans->fixate_caps = FixateCaps;
    trans->sink_event = SinkEvent;
    trans->accept_caps = AcceptCaps;
}

}  // namespace hvgst
