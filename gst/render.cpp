// hemiviewdewarp's camera: made in set_info from the properties' description
// and the negotiated caps, made anew in transform_frame when the description
// stops being the same camera (hemiview::SameCamera) or the circle changes,
// and steered (Camera::Steer) when only angles and ranges changed, which
// recomputes the maps of the tiles that moved and nothing else. The circle
// not given is detected before a frame renders. A description the layer
// refuses while the element renders posts one warning and the element keeps
// the last valid one. Frames are rendered straight from the mapped planes of
// the GstVideoFrames.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "element.h"
#include "properties.h"

#define GST_CAT_DEFAULT gst_hemiview_dewarp_debug

namespace hv = hemiview;

namespace hvgst {
namespace {

// Without a circle given, this many frames are searched for one (a stream
// that fades in), then the search ends with a warning, as the tool's stream.
constexpr int kSearchFrames = 100;

bool SameCircle(const std::optional<hv::Circle>& a, const std::optional<hv::Circle>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->centerX == b->centerX && a->centerY == b->centerY && a->radius == b->radius));
}

// The description for the negotiated caps.
hv::CameraDescription Wanted(GstHemiviewDewarp* self) {
    const GstHemiviewDewarpState& st = State(self);
    return Describe(Snapshot(self), RangeOf(st.inInfo),
                    hv::Size{GST_VIDEO_INFO_WIDTH(&st.outInfo), GST_VIDEO_INFO_HEIGHT(&st.outInfo)});
}

// The circle the description renders with, nothing when it is invalid.
std::optional<hv::Circle> CircleOf(const GstHemiviewDewarpState& st, const hv::CameraDescription& d) {
    try {
        return hv::ResolveCircle(d, st.detected, st.inputWidth, st.inputHeight);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Makes the camera of d for the negotiated caps; on failure the old one stays
// and error holds the reason.
bool Build(GstHemiviewDewarp* self, const hv::CameraDescription& d, std::string* error) {
    GstHemiviewDewarpState& st = State(self);
    try {
        hv::PixelFormat format;
        if (!ToPixelFormat(GST_VIDEO_INFO_FORMAT(&st.inInfo), &format))
            throw std::invalid_argument(std::string("unsupported format ") + GST_VIDEO_INFO_NAME(&st.inInfo));
        const hv::Circle circle = hv::ResolveCircle(d, st.detected, st.inputWidth, st.inputHeight);
        auto camera =
            std::make_unique<hv::Camera>(hv::ResolveConfig(d, circle, st.inputWidth, st.inputHeight, format));
        st.camera = std::move(camera);
        st.built = d;
        st.builtCircle = circle;
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

// Whether d with this circle was refused and told already (at any output size).
bool Told(const GstHemiviewDewarpState& st, const hv::CameraDescription& d, const std::optional<hv::Circle>& circle) {
    if (!st.refusedBuild) return false;
    hv::CameraDescription refused = *st.refusedBuild;
    refused.size = d.size;
    return hv::SameCamera(refused, d) && SameSteering(refused, d) && SameCircle(st.refusedCircle, circle);
}

// Makes the camera of want. While the element renders (last: the
// description it renders with), a camera that cannot be made with the
// steering values of want is made with the last valid ones (a structural
// change takes effect on its own, and Steer tells of the refused values
// once), and one that cannot be made at all keeps the last valid
// description (made anew for new caps), with one warning. False (error holds
// the reason) when no camera can be made.
bool Make(GstHemiviewDewarp* self, const hv::CameraDescription& want, const hv::CameraDescription* last,
          std::string* error) {
    GstHemiviewDewarpState& st = State(self);
    if (Build(self, want, error)) {
        st.refusedBuild.reset();
        st.refusedSteering.reset();
        return true;
    }
    if (!last) return false;
    std::string ignored;
    if (!SameSteering(want, *last) && Build(self, WithSteering(want, *last), &ignored)) {
        st.refusedBuild.reset();
        return true;
    }
    if (!st.camera) {
        hv::CameraDescription kept = *last;
        kept.size = want.size;
        kept.range = want.range;
        if (!Build(self, kept, &ignored)) return false;
    }
    const std::optional<hv::Circle> circle = CircleOf(st, want);
    if (!Told(st, want, circle))
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS,
                            ("Cannot dewarp with the new settings: %s; it keeps the previous ones", error->c_str()),
                            (nullptr));
    st.refusedBuild = want;
    st.refusedCircle = circle;
    return true;
}

// Points the tiles where the steering values of want say.
void Steer(GstHemiviewDewarp* self, const hv::CameraDescription& want) {
    GstHemiviewDewarpState& st = State(self);
    const hv::CameraDescription target = WithSteering(st.built, want);
    if (SameSteering(target, st.built)) return;
    if (st.refusedSteering && SameSteering(*st.refusedSteering, target)) return;
    try {
        st.camera->Steer(target);
        st.built = target;
        st.refusedSteering.reset();
    } catch (const std::exception& e) {
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS,
                            ("Cannot steer the view: %s; it keeps its previous angles", e.what()), (nullptr));
        st.refusedSteering = target;
    }
}

void PostCircle(GstHemiviewDewarp* self, const hv::Circle& c) {
    GstStructure* s = gst_structure_new("hemiview-circle", "center-x", G_TYPE_DOUBLE, c.centerX, "center-y",
                                        G_TYPE_DOUBLE, c.centerY, "radius", G_TYPE_DOUBLE, c.radius, nullptr);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

// Without the whole circle given, looks for it in each frame until one shows
// it, before the frame is rendered: a default output size then follows the
// circle, renegotiated before this frame goes out (as the tool sizes from the
// circle it detects). Until then frames render with the circle inscribed in
// the frame.
void DetectBeforeRender(GstHemiviewDewarp* self, GstBuffer* buffer) {
    GstHemiviewDewarpState& st = State(self);
    if (st.detected || st.inputWidth == 0 || st.framesSearched >= kSearchFrames || hv::CircleGiven(Snapshot(self)))
        return;
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &st.inInfo, buffer, GST_MAP_READ)) return;  // the render reports it
    hv::Frame frame;
    std::string why;
    if (ToFrame(&vf, &frame, &why)) {
        try {
            st.detected = hv::DetectRoundedCircle(frame);
        } catch (const std::exception& e) {
            GST_DEBUG_OBJECT(self, "circle detection failed: %s", e.what());
        }
    }
    gst_video_frame_unmap(&vf);
    if (!st.detected) {
        if (++st.framesSearched == kSearchFrames)
            GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                                ("No fisheye circle found in the first %d frames; the element keeps the circle "
                                 "inscribed in the frame (set center-x, center-y and radius)",
                                 kSearchFrames),
                                (nullptr));
        return;
    }
    PostCircle(self, *st.detected);
    gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
}

GstFlowReturn SubmitInputBuffer(GstBaseTransform* trans, gboolean discont, GstBuffer* buffer) {
    auto* self = GST_HEMIVIEW_DEWARP(trans);
    if (!gst_pad_has_current_caps(GST_BASE_TRANSFORM_SINK_PAD(trans)))
        PostUnnegotiated(self);
    else
        DetectBeforeRender(self, buffer);
    return ParentClass()->submit_input_buffer(trans, discont, buffer);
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
        return fail(std::string("The output format ") + GST_VIDEO_INFO_NAME(out) + " differs from the input's " +
                    GST_VIDEO_INFO_NAME(in) + "; hemiviewdewarp writes the input's format");
    const int iw = GST_VIDEO_INFO_WIDTH(in), ih = GST_VIDEO_INFO_HEIGHT(in);
    const int ow = GST_VIDEO_INFO_WIDTH(out), oh = GST_VIDEO_INFO_HEIGHT(out);
    if (!InputSizeAcceptable(iw, ih))
        return fail("The input size " + std::to_string(iw) + "x" + std::to_string(ih) + " is out of range" +
                    InputSizeLimits());
    if (!OutputSizeAcceptable(ow, oh))
        return fail("The output size " + std::to_string(ow) + "x" + std::to_string(oh) + " is out of range" +
                    OutputSizeLimits());
    if (iw != st.inputWidth || ih != st.inputHeight) {
        st.detected.reset();
        st.framesSearched = 0;
    }
    st.inputWidth = iw;
    st.inputHeight = ih;
    st.inInfo = *in;
    st.outInfo = *out;
    // A renegotiation while rendering (a new layout, input or output size)
    // keeps the last valid description when the new one is refused, with one
    // warning, as a change between frames does.
    std::optional<hv::CameraDescription> last;
    if (st.camera) last = st.built;
    st.camera.reset();
    std::string error;
    if (!Make(self, Wanted(self), last ? &*last : nullptr, &error))
        return fail("Cannot dewarp with these settings: " + error);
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
    if (!st.camera) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("A frame came before a camera was made for its caps"),
                          (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    hv::Frame input, output;
    std::string why;
    if (!ToFrame(inframe, &input, &why) || !ToFrame(outframe, &output, &why)) return Drop(self, why);

    // Make a new camera for new structural values or a newly detected
    // circle, but retry a refused description only once it changes.
    const hv::CameraDescription want = Wanted(self);
    const std::optional<hv::Circle> circle = CircleOf(st, want);
    if ((!hv::SameCamera(want, st.built) || !SameCircle(circle, st.builtCircle)) && !Told(st, want, circle)) {
        const hv::CameraDescription last = st.built;
        std::string error;
        Make(self, want, &last, &error);  // keeps the camera when it fails
    }
    Steer(self, want);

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
    st.refusedBuild.reset();
    st.refusedSteering.reset();
    st.dropping = false;
    return TRUE;
}

}  // namespace

hv::Size FreeOutputSize(GstHemiviewDewarp* self, int w, int h) {
    const GstHemiviewDewarpState& st = State(self);
    const bool known = st.detected && w == st.inputWidth && h == st.inputHeight;
    const hv::CameraDescription properties = Snapshot(self);
    // A description refused while rendering is sized with the steering
    // values in use; one refused outright gets a view's size, and the camera
    // says why it cannot be made.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            hv::CameraDescription d = Describe(properties, hv::ColorRange::kLimited, std::nullopt);
            if (attempt == 1) {
                if (!st.camera) break;
                d = WithSteering(d, st.built);
            }
            const hv::Circle circle = hv::ResolveCircle(d, known ? st.detected : std::nullopt, w, h);
            return hv::ResolveOutputSize(d, circle, w, h);
        } catch (const std::exception& e) {
            GST_DEBUG_OBJECT(self, "no default output size: %s", e.what());
        }
    }
    return hv::DefaultViewSize(w, h);
}

void InstallRenderHandlers(GstBaseTransformClass* trans, GstVideoFilterClass* filter) {
    trans->submit_input_buffer = SubmitInputBuffer;
    trans->before_transform = BeforeTransform;
    trans->stop = Stop;
    trans->transform = Transform;
    trans->passthrough_on_same_caps = FALSE;
    trans->transform_ip_on_passthrough = FALSE;
    filter->set_info = SetInfo;
    filter->transform_frame = TransformFrame;
}

}  // namespace hvgst
