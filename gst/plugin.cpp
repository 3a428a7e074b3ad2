// The GStreamer plugin "hemiview" (libgsthemiview.so): the element hemiviewdewarp.
#include "gsthemiviewdewarp.h"

#ifndef HEMIVIEW_VERSION
#define HEMIVIEW_VERSION "0.0.0"
#endif
// GST_PLUGIN_DEFINE expands to code that uses PACKAGE as the plugin's source module, so the build
// fails without it.
#define PACKAGE "hemiview"

static gboolean plugin_init(GstPlugin* plugin) {
    // Rank NONE keeps autopluggers from choosing the element; a pipeline has to name it.
    return gst_element_register(plugin, "hemiviewdewarp", GST_RANK_NONE, GST_TYPE_HEMIVIEW_DEWARP);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, hemiview,
                  "Fisheye dewarping with hemiview's camera layer", plugin_init, HEMIVIEW_VERSION,
                  GST_LICENSE_UNKNOWN, "hemiview", "hemiview")
