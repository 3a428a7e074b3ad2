// Finding the fisheye circle of a frame: the bright disc on a black surround.
#ifndef HEMIVIEW_TOOLS_DETECT_H
#define HEMIVIEW_TOOLS_DETECT_H

#include <string>

#include "image.h"

namespace hvtool {

struct DetectedCircle {
    double centerX = 0;  // pixel (x, y) has its centre at (x, y)
    double centerY = 0;
    double radius = 0;   // where the edge is halfway between inside and outside
    int points = 0;      // edge points that agree with the circle
    double rms = 0;      // their root mean square distance from it, in pixels
};

// Works on frames where the circle is cut off by the frame's edges (as long
// as a good part of its rim shows), off centre, darker towards its rim, noisy
// or JPEG-compressed. Returns false with a reason when no circle is found.
bool DetectCircle(const Image& image, DetectedCircle* circle, std::string* reason);

// Centre and radius rounded to whole pixels, as the library takes them.
Circle RoundCircle(const DetectedCircle& circle);

}  // namespace hvtool

#endif
