// What the files of hemiviewdewarp share: the element's state and the
// functions each file gives the others.
//   gsthemiviewdewarp.cpp  the GObject type, its properties, the class
//   caps.cpp               formats, sizes, caps negotiation and its messages
//   render.cpp             the camera: building, steering, circle detection,
//                          rendering, and the warnings they post
#ifndef GST_HEMIVIEW_ELEMENT_H
#define GST_HEMIVIEW_ELEMENT_H

#include <gst/base/gstbasetransform.h>
#include <hemiview_camera.h>

#include <memory>
#include <optional>
#include <string>

#include "gsthemiviewdewarp.h"

GST_DEBUG_CATEGORY_EXTERN(gst_hemiview_dewarp_debug);

#define HEMIVIEW_FORMATS \
    "{ GRAY8, RGB, BGR, RGBA, BGRA, ARGB, ABGR, RGBx, BGRx, xRGB, xBGR, I420, YV12, NV12, NV21 }"

struct GstHemiviewDewarpState {
    // The property values as the layer's description (under the object lock),
    // and the file the calibration property names ("" for none).
    hemiview::CameraDescription properties;
    std::string calibrationFile;

    // The streaming thread's own.
    std::unique_ptr<hemiview::Camera> camera;
    hemiview::CameraDescription built;  // what the camera was made and steered with
    hemiview::Circle builtCircle;
    std::optional<hemiview::Circle> detected;
    int framesSearched = 0;
    // The negotiated caps (set_info runs before the base class keeps its own).
    GstVideoInfo inInfo;
    GstVideoInfo outInfo;
    int inputWidth = 0;
    int inputHeight = 0;
    // The last description refused while rendering (one warning each): a
    // camera that could not be made, and steering values that could not
    // steer.
    std::optional<hemiview::CameraDescription> refusedBuild;
    std::optional<hemiview::Circle> refusedCircle;
    std::optional<hemiview::CameraDescription> refusedSteering;
    bool dropping = false;  // the last frame was dropped (one warning for a run of drops)
    bool negotiationErrorPosted = false;
    GstCaps* explainedCaps = nullptr;  // the input caps a failure was last posted for
    GstCaps* refusedCaps = nullptr;    // the last caps refused outright

    ~GstHemiviewDewarpState() {
        if (explainedCaps) gst_caps_unref(explainedCaps);
        if (refusedCaps) gst_caps_unref(refusedCaps);
    }
};

namespace hvgst {

GstHemiviewDewarpState& State(gpointer self);
// The properties, read under the object lock.
hemiview::CameraDescription Snapshot(GstHemiviewDewarp* self);
GstBaseTransformClass* ParentClass();

// caps.cpp
bool ToPixelFormat(GstVideoFormat format, hemiview::PixelFormat* out);
// A mapped GstVideoFrame as a camera frame; false (why says it) when it is not one.
bool ToFrame(const GstVideoFrame* vf, hemiview::Frame* frame, std::string* why);
// The layer's limits: an input of at most kMaxInputSide a side and
// kMaxInputPixels; an output of at most kMaxOutputSide a side and as many
// pixels as the largest input (a typo in a caps filter allocates no more).
bool InputSizeAcceptable(int w, int h);
bool OutputSizeAcceptable(int w, int h);
std::string InputSizeLimits();
std::string OutputSizeLimits();
// Posts (once) why a buffer came without caps the element took.
void PostUnnegotiated(GstHemiviewDewarp* self);
void InstallCapsHandlers(GstElementClass* element, GstBaseTransformClass* trans);

// render.cpp
// The output size when downstream leaves it free (the layer's default).
hemiview::Size FreeOutputSize(GstHemiviewDewarp* self, int inputWidth, int inputHeight);
void InstallRenderHandlers(GstBaseTransformClass* trans, GstVideoFilterClass* filter);

}  // namespace hvgst

#endif
