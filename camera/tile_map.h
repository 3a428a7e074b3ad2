// The taps of a lens tile's plane: for each plane pixel of the tile, the
// source point its ray lands on, made into a nearest or bilinear tap.
#pragma once

#include <cstdint>

#include "camera/geometry.h"
#include "camera/lens_sampling.h"

namespace hemiview {

struct TileGeometry {
    const LensFunction* lens;
    Circle circle;  // in luma pixels
    Pose pose;
    bool view;
    ViewBasis viewBasis;
    PanoramaBasis panoramaBasis;
    // The plane: samples 1 << shift luma pixels apart, centred (chroma sample
    // (i, j) of a 4:2:0 plane sits at luma (2i + 0.5, 2j + 0.5)).
    int shift;
    // The tile's first plane pixel in the output plane, and the tile's origin
    // in luma pixels of the output frame.
    int planeX0, planeY0;
    int tileX, tileY;
    int columns;               // plane pixels per row of the tile
    int planeWidth, planeHeight;  // of the input plane
    bool bilinear;

    // The luma tile coordinates of plane pixel (col, row) of the tile.
    double U(int col) const;
    double V(int row) const;
    // The source point of tile coordinates (u, v) in input plane pixels;
    // false when the ray lies outside the lens's field.
    bool SourcePoint(double u, double v, double* x, double* y) const;
};

// Writes the taps of rows [rowBegin, rowEnd) of the tile, columns per row,
// into taps (which points at the tile's row 0). The source points are those
// of ComputeSourcePoints, single-precision evaluations that stay within 1/100
// pixel of SourcePoint's (tests hold them to it over every lens, mount, view
// and panorama), quantised exactly as NearestTap and BilinearTap quantise
// them; a nearest tap whose point lies within kNearestMargin of a rounding
// boundary is redone from SourcePoint, so that nearest maps are the
// reference's. The taps do not depend on the instruction set that computes
// them.
void ComputeTaps(const TileGeometry& geometry, int rowBegin, int rowEnd, LensTap* taps);

// The fast pass's source points of every column of one row of the tile, in
// input plane pixels; NaN where the ray lies outside the lens's field.
void ComputeSourcePoints(const TileGeometry& geometry, int row, float* x, float* y);

// The same taps in plain double precision, one pixel after another: the reference
// the fast pass is held to (its source points stay within 1/100 pixel).
void ComputeTapsReference(const TileGeometry& geometry, int rowBegin, int rowEnd, LensTap* taps);

}  // namespace hemiview
