// hemiviewdewarp: a GStreamer video filter that dewarps fisheye frames with
// hemiview's camera layer (a view, a panorama, a double panorama or a quad of
// views), steerable while it plays.
#ifndef GST_HEMIVIEW_DEWARP_H
#define GST_HEMIVIEW_DEWARP_H

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

G_BEGIN_DECLS

#define GST_TYPE_HEMIVIEW_DEWARP (gst_hemiview_dewarp_get_type())
#define GST_HEMIVIEW_DEWARP(obj) \
    (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_HEMIVIEW_DEWARP, GstHemiviewDewarp))

typedef struct _GstHemiviewDewarp GstHemiviewDewarp;
typedef struct _GstHemiviewDewarpClass GstHemiviewDewarpClass;
struct GstHemiviewDewarpState;

struct _GstHemiviewDewarp {
    GstVideoFilter parent;
    // Property values (under the object lock) and the streaming thread's
    // camera; a C++ object, since GObject instances are plain C memory.
    GstHemiviewDewarpState* state;
};

struct _GstHemiviewDewarpClass {
    GstVideoFilterClass parent_class;
};

GType gst_hemiview_dewarp_get_type(void);

G_END_DECLS

#endif
