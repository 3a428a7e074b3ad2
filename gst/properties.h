// hemiviewdewarp's properties as the camera layer's description: the one
// translation of the element's idiom (one GObject property a value, negative
// circle values for "not given", panorama values unset until set, the colour
// range and the output size from the caps) into hemiview::CameraDescription.
// No GType is registered here, so the element's tests can link it too.
#ifndef GST_HEMIVIEW_PROPERTIES_H
#define GST_HEMIVIEW_PROPERTIES_H

#include <glib-object.h>
#include <gst/video/video.h>
#include <hemiview_camera.h>

#include <optional>
#include <string>

namespace hvgst {

// Stores the value of the property named `name` into the description (the
// properties are the description's values one by one). Returns an empty
// string, or why the value was refused (the description is then unchanged).
std::string SetProperty(hemiview::CameraDescription* properties, const char* name, const GValue* value);
// The value a property reads: what was set, else what the camera renders with
// (a panorama value not set reads as the default range's).
void GetProperty(const hemiview::CameraDescription& properties, const char* name, GValue* value);

// The colour range of YUV frames in caps: full for a 0-255 colorimetry, else
// limited (the range of other formats does not change their bytes).
hemiview::ColorRange RangeOf(const GstVideoInfo& info);

// The description of a camera for the properties, frames of the given colour
// range and an output of `size` (nothing: the size is left to the layer's
// default). An elevation set alone is paired with the other one of the range
// the description has without them.
hemiview::CameraDescription Describe(const hemiview::CameraDescription& properties, hemiview::ColorRange range,
                                     const std::optional<hemiview::Size>& size);

// The values that only steer a camera (SameCamera leaves them out).
bool SameSteering(const hemiview::CameraDescription& a, const hemiview::CameraDescription& b);
// base with the steering values of from.
hemiview::CameraDescription WithSteering(const hemiview::CameraDescription& base,
                                         const hemiview::CameraDescription& from);

}  // namespace hvgst

#endif
