// Drawings on a fisheye frame: the circle, its centre and the outline of
// each tile of a camera (the fisheye points of the tile's border pixels), as
// detect --overlay writes them.
#ifndef HEMIVIEW_TOOLS_OVERLAY_H
#define HEMIVIEW_TOOLS_OVERLAY_H

#include <cstdint>
#include <utility>
#include <vector>

#include <hemiview_camera.h>

#include "image.h"

namespace hvtool {

// A line on the frame through points in input pixels (pixel (x, y) has its
// centre at (x, y)).
using Polyline = std::vector<std::pair<double, double>>;

// The outline of each tile on the fisheye frame: the fisheye points
// (Camera::PixelDirection) of the centres of the tile's border pixels,
// clockwise from its top left one, stepsPerSide points a side. Where the
// border leaves the lens's field the outline breaks, so each tile gives a
// list of polylines.
std::vector<std::vector<Polyline>> TileOutlines(const hemiview::Camera& camera, int stepsPerSide = 32);

struct Rgb {
    uint8_t r, g, b;
};

// The colours detect --overlay draws in: the circle and its centre, and the
// tiles' outlines, tile i in kTileColours[i % 4].
constexpr Rgb kCircleColour{255, 0, 255};
constexpr Rgb kTileColours[4] = {{0, 230, 255}, {255, 230, 0}, {255, 120, 0}, {120, 255, 0}};

// The width of the lines for a frame: 1 pixel up to 300 pixels on its shorter
// side, one more for every 300 more (3 for 1280x960), at most 16.
double OverlayLineWidth(int width, int height);

// An RGB copy of an image of any channel count (gray repeated in the three
// colours, alpha dropped).
Image RgbImage(const Image& image);

// Colours every pixel of an RGB image whose centre lies within width / 2 (at
// least 0.75, so that thin lines stay connected) of the line, the circle's
// rim, or the segment.
void DrawSegment(Image* image, double x0, double y0, double x1, double y1, double width, Rgb colour);
void DrawPolyline(Image* image, const Polyline& line, double width, Rgb colour);
void DrawCircle(Image* image, const hemiview::Circle& circle, double width, Rgb colour);

}  // namespace hvtool

#endif
