// The taps of a lens tile's plane: for each plane pixel of the tile, the
// source point its ray lands on, made into a nearest or bilinear tap.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "camera/geometry.h"
#include "camera/lens_sampling.h"
#include "camera/pyramid.h"
#include "camera/tile_map_fast.h"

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
    // The taps' kind: bilinear above for nearest and bilinear (the fast
    // pass's own taps), KernelTap for bicubic and Lanczos.
    LensMode mode = LensMode::kBilinear;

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
// With points, the source points of each row are written there too, and
// those of the margin rows above and below the rows (whose taps are not
// made): row r's x at points + (r - rowBegin + margin) * 2 * columns, its y
// after them (NaN without a source).
void ComputeTaps(const TileGeometry& geometry, int rowBegin, int rowEnd, LensTap* taps, float* points = nullptr,
                 int margin = 0);

// The fast pass's source points of every column of one row of the tile, in
// input plane pixels; NaN where the ray lies outside the lens's field.
void ComputeSourcePoints(const TileGeometry& geometry, int row, float* x, float* y);

// The same taps in plain double precision, one pixel after another: the reference
// the fast pass is held to (its source points stay within 1/100 pixel).
void ComputeTapsReference(const TileGeometry& geometry, int rowBegin, int rowEnd, LensTap* taps);

// Antialiasing. The footprint of plane pixel (col, row) in the input plane is
// spanned by Ju = (P(col + 1) - P(col - 1)) / 2 and Jv = (P(row + 1) -
// P(row - 1)) / 2, P the fast pass's source points (ComputeSourcePoints;
// SourcePoint's for a stretched image), with the rows above and below the
// tile; a side without a source point, or beyond the tile's first or last
// column, gives a one-sided difference, neither side no extent. The pixel is
// sampled on the plane's level L (camera/pyramid.h), the highest at which the
// footprint's shorter side still spans kLevelFrom level pixels (at most
// kMaxPyramidLevel), or higher where the longer side would need more than
// kAntialiasMaxSide sub-samples. On that level, with the footprint's sides
// ju = Ju / 2^L and jv = Jv / 2^L, ku = SubSamples(|ju|), kv = SubSamples(|jv|)
// and the pixel's point p = LevelCoordinate(P, L), a pixel whose own point has
// a source and that is not at level 0 with ku * kv = 1 averages the ku x kv
// sub-taps at
//   p + ju ((a + 0.5) / ku - 0.5) + jv ((b + 0.5) / kv - 0.5)
// (a < ku, b < kv, b the outer loop; each clamped to the level's outermost
// pixel centres, so that beyond the edge the edge repeats), each a tap of the
// geometry's mode on the level's plane. Pixels whose own point lies outside
// the frame stay black. A pixel whose footprint spans at most kAntialiasFrom
// pixels each way has no sub-taps: its bytes are those of the plain map.
constexpr double kAntialiasFrom = 1.25;
constexpr int kAntialiasMaxSide = 8;  // sub-samples per axis at most
constexpr double kLevelFrom = 2.5;

inline int SubSamples(double extent) {
    if (!(extent > kAntialiasFrom)) return 1;
    const int k = static_cast<int>(std::ceil(extent - 0.25));
    return k > kAntialiasMaxSide ? kAntialiasMaxSide : k;
}

// The level a footprint of sides `minor` <= `major` (in level-0 pixels) is
// sampled on.
inline int FootprintLevel(double minor, double major) {
    int level = 0;
    while (level < kMaxPyramidLevel &&
           (minor / (2 << level) >= kLevelFrom || major / (1 << level) > kAntialiasMaxSide + 0.25))
        ++level;
    return level;
}

// One row's sub-taps: empty where no pixel of the row has any; otherwise
// start holds columns + 1 offsets into sub (pixel col's sub-taps are
// sub[start[col]] .. sub[start[col + 1] - 1], on level level[col]), and
// maxLevel the highest level the row samples.
struct AntialiasRow {
    std::vector<uint32_t> start;
    std::vector<uint8_t> level;
    std::vector<LensTap> sub;
    int maxLevel = 0;
};

// The taps of a tile's rows as the camera makes them: ComputeTaps, or for a
// stretched image (a lens aspect other than 1, which the fast pass does not
// model) ComputeTapsReference; with points, their source points as
// ComputeTaps lays them out (for a stretched image, SourcePoint's).
void ComputePlaneTaps(const TileGeometry& geometry, int rowBegin, int rowEnd, LensTap* taps,
                      float* points = nullptr, int margin = 0);

// The taps of rows [rowBegin, rowEnd) of the tile as ComputePlaneTaps writes
// them, and their sub-taps
// into rows[row] (reusing their memory). Independent of the instruction set
// and of the bands asked for. scratch holds at least
// AntialiasScratchFloats(geometry.columns, rowEnd - rowBegin) floats, the
// caller's (one per thread that computes at the same time).
size_t AntialiasScratchFloats(int columns, int rows);
void ComputeTapsAndFootprints(const TileGeometry& geometry, int rowBegin, int rowEnd, LensTap* taps,
                              AntialiasRow* rows, float* scratch);

// Compact maps. A row of a tile plane keeps the source points of every
// kMeshStep-th column, from column 0 to the first at or past its last (the
// nodes: the fast pass's points, or for a stretched image SourcePoint's), in
// 1/kMeshUnit pixel, and per segment between two nodes a bend: pixel
// k < kMeshStep of a segment takes the point on the parabola through both
// nodes that passes nearest to the points of its pixels 2 and 6 (MeshPoint,
// camera/tile_map_fast.h) and the tap of its mode of that point (nearest: no
// redo near a rounding boundary). That holds where those four points lie
// within kMeshReach of the frame's origin and the parabola passes within
// kMeshBound of both pixels' points in each axis (FastMesh_C); every other
// segment keeps its pixels' taps as the full map has them. 1.75 bytes a
// pixel, and three eighths of the points.
constexpr float kMeshBound = 0.003f;
constexpr float kMeshReach = 32767.0f;

inline int MeshSegments(int columns) { return (columns + kMeshStep - 1) / kMeshStep; }

struct CompactRow {
    std::vector<int32_t> nodes;  // X, Y of each node
    std::vector<int16_t> bends;  // X, Y of each segment
    std::vector<uint16_t> kept;  // per segment: kMeshCurve, or its first tap in taps
    std::vector<LensTap> taps;   // the taps of the segments kept whole
};

// The compact rows [rowBegin, rowEnd) of the tile into rows[row] (reusing
// their memory). scratch holds at least CompactScratchFloats(columns)
// floats, the caller's (one per thread that computes at the same time).
size_t CompactScratchFloats(int columns);
void ComputeCompactRows(const TileGeometry& geometry, int rowBegin, int rowEnd, CompactRow* rows, float* scratch);

// The taps of columns [c0, c0 + n) of a compact row of a mode's map on an
// input plane width x height (c0 a multiple of kMeshStep, n at most
// kCompactBlock), the same under every instruction set.
constexpr int kCompactBlock = 256;
void CompactTaps(const CompactRow& row, int c0, int n, LensMode mode, int32_t width, int32_t height, LensTap* taps);

// Whether the footprints of a tile plane of `rows` rows may span more than
// about kAntialiasFrom pixels anywhere: the central differences of
// SourcePoint's points at a grid of 17 x 17 of its pixels against
// 0.8 kAntialiasFrom. A compact map takes one tap a pixel; an antialiased
// camera's planes where this holds take the full map.
bool MayNeedSubTaps(const TileGeometry& geometry, int rows);

}  // namespace hemiview
