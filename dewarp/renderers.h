// The two renderers, as the processor's private render members call them.
#pragma once

#include "hemiview.h"

namespace hemiview {

// Renders the pan/tilt/zoom view from the input record into the view record,
// replaying the kept map while the view is unchanged.
void RenderView(ImageProcessor& processor);

// Renders the panorama from the input record into the panorama record,
// replaying the kept map once a computing pass has filled it.
void RenderPanorama(ImageProcessor& processor);

}  // namespace hemiview
