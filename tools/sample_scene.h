// A synthetic fisheye frame: a room of checkerboards and coloured walls seen
// from its ceiling through a fisheye lens (equidistant, 180 degrees, unless
// asked otherwise), computed from the lens formulas on their own.
#ifndef HEMIVIEW_TOOLS_SAMPLE_SCENE_H
#define HEMIVIEW_TOOLS_SAMPLE_SCENE_H

#include <cstdint>

#include <hemiview_camera.h>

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
    // The lens: equidistant, equisolid, orthographic (fov at most 180) or
    // stereographic, with the circle's rim at fov / 2 from the axis.
    hemiview::LensModel lens = hemiview::LensModel::kEquidistant;
    double lensFov = 180.0;
    // How the camera is installed: a ceiling camera in the middle of the
    // ceiling looking down, a floor camera in the middle of the floor looking
    // up, a wall camera on the middle of the south wall, 1.6 above the floor,
    // looking level north; turned by the orientation as the camera layer
    // defines it (hemiview::Orientation).
    hemiview::Mount mount = hemiview::Mount::kCeiling;
    hemiview::Orientation orientation;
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

// An RGB frame; black outside the circle. The camera looks straight down
// from the middle of the ceiling: the floor (a black and white checkerboard
// with a yellow border) lies around the lens axis; image top is north, where
// the wall has light panels with a grid; the east wall (image right) is
// green-blue with a grid, the south wall tiled brown, the west wall a red
// checkerboard, the ceiling light with a grid. Another mount or an
// orientation sees the same room from its place, each pixel's ray the
// camera layer's (hemiview::FisheyeModel::Unproject).
Image RenderSample(const SampleOptions& options);

}  // namespace hvtool

#endif
