// Views and panoramas through the library's ImageProcessor, and the geometry
// rules the tool checks its options against.
#ifndef HEMIVIEW_TOOLS_RENDER_H
#define HEMIVIEW_TOOLS_RENDER_H

#include <memory>

#include "args.h"
#include "image.h"

class ImageProcessor;

namespace hvtool {

enum class Output { kView, kPanorama };

struct ViewDirection {
    double pan = 0.0;   // degrees
    double tilt = 0.0;  // 90 units make 30 degrees
    double zoom = 1.0;  // focal length in units of the radius
};

struct RenderSettings {
    Output output = Output::kView;
    Size size;              // of the view or the panorama
    int interpolation = 1;  // 0 nearest, 1 bilinear
};

// A view the size of half the input.
Size DefaultViewSize(int inputWidth, int inputHeight);
// A panorama whose columns make one full turn at one pixel of arc each on the
// ring of 0.665 radius (the widest that still turns), one row per pixel of
// radius.
Size DefaultPanoramaSize(int radius);
// The widest panorama whose columns still turn (wider ones repeat a column).
int MaxPanoramaWidth(int radius);

// The zoom that gives a view of this size a horizontal field of view of fov
// degrees (0 < fov < 180): half the view's width, in input pixels (the
// integer ratio of input to view width), spans atan(that / focal length).
double ZoomForFieldOfView(double fovDegrees, int viewWidth, int inputWidth, int radius);

// Throws UsageError when the sizes cannot give a sound render: a view larger
// than the input (every pixel would show the view's centre), a view under
// 2x2, a panorama wider than MaxPanoramaWidth or taller than the radius, a
// radius under 1, inputs beyond what the maps can address.
void CheckGeometry(const RenderSettings& settings, int inputWidth, int inputHeight, const Circle& circle);

// One ImageProcessor configured for frames of one size and channel count.
// The frame and the result are the caller's memory, which the processor's
// records borrow. With cacheMaps set the processor keeps its maps and
// replays them while the view stays the same.
class Dewarper {
public:
    Dewarper(int inputWidth, int inputHeight, int channels, const Circle& circle, const RenderSettings& settings,
             bool cacheMaps);
    ~Dewarper();
    Dewarper(const Dewarper&) = delete;
    Dewarper& operator=(const Dewarper&) = delete;

    int outputWidth() const { return settings_.size.width; }
    int outputHeight() const { return settings_.size.height; }
    size_t outputBytes() const;

    // frame: inputWidth * inputHeight * channels bytes, rows without padding.
    // target: outputBytes() bytes.
    void Render(const uint8_t* frame, const ViewDirection& view, uint8_t* target);

private:
    RenderSettings settings_;
    int channels_;
    std::unique_ptr<ImageProcessor> processor_;
};

// Renders one image; the parts of the result the library leaves alone (the
// last column or row of an odd-sized view) are black.
Image Render(const Image& input, const Circle& circle, const RenderSettings& settings, const ViewDirection& view);

}  // namespace hvtool

#endif
