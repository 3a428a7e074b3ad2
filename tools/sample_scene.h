// A synthetic fisheye frame: a room of checkerboards and coloured walls seen
// through the orthographic fisheye model that the view inverts.
#ifndef HEMIVIEW_TOOLS_SAMPLE_SCENE_H
#define HEMIVIEW_TOOLS_SAMPLE_SCENE_H

#include <cstdint>

#include "image.h"

namespace hvtool {

struct SampleOptions {
    int width = 1280;
    int height = 960;
    // The fisheye circle; pixel (x, y) has its centre at (x, y). The edge of
    // the circle lies exactly radius pixels from the centre (half coverage).
    double centerX = 640;
    double centerY = 480;
    double radius = 460;
    // Brightness falls to (1 - vignette) at the rim, quadratically in the
    // distance from the centre.
    double vignette = 0.0;
    // Standard deviation of Gaussian noise added to every channel.
    double noise = 0.0;
    uint32_t seed = 1;
    // Rays per pixel along each axis.
    int supersampling = 4;
};

// The circle that SampleOptions uses for a frame of the given size when none
// is given: centred, with a small margin to the nearer frame edges.
void DefaultSampleCircle(int width, int height, double* centerX, double* centerY, double* radius);

// An RGB frame; black outside the circle.
Image RenderSample(const SampleOptions& options);

}  // namespace hvtool

#endif
