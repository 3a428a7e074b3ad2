// The panorama: every row is a ring around the fisheye centre, row 0 the
// outermost, and every column one direction from the centre, column 0 along
// increasing input x and the following ones turning towards increasing y
// (docs/conventions.md gives the formulas).
#include <algorithm>
#include <cmath>

#include "dewarp/kernels.h"
#include "dewarp/pixel_ops.h"
#include "dewarp/remap_cache.h"
#include "dewarp/render_guard.h"
#include "dewarp/renderers.h"
#include "hemiview.h"

namespace hemiview::processor {
namespace {

constexpr double kPi = 3.141592653589793;
// The length of the circle of radius 0.665 x radius per pixel of radius (2 pi
// x 0.665), and its inverse 1 / 0.665: a column step is a whole number of
// pixels of arc on that circle.
constexpr double kArcPerRadius = 4.178318229274425;
constexpr double kAnglePerArc = 1.5037593984962405;

// The ring of row r: phi runs evenly from 76.5 degrees at row 0 towards 9
// degrees; the ring lies sin(phi) x R - 1 pixels from the centre.
double RingRadius(int32_t r, int32_t rowStep, double R) {
    const double d = static_cast<double>(WrappingMultiply(r, rowStep));
    double a = (R - d) / R;
    a = a * 0.75;
    a = a + 0.1;
    a = a * kPi;
    a = a / 2.0;
    return std::sin(a) * R - 1.0;
}

// The direction of column c: the cosine and sine of its angle.
inline void ColumnDirection(int32_t c, int32_t columnStep, double R, double& cosine, double& sine) {
    const double e = static_cast<double>(WrappingMultiply(c, columnStep));
    const double angle = kAnglePerArc * e / R;
    cosine = std::cos(angle);
    sine = std::sin(angle);
}

// A band of a computing pass walks the panorama in blocks of columns: the
// directions of a block are computed once (kept per block, so that a
// panorama of any width needs no table of its whole width), and then every
// row of the band is done for the block, points first, then pixels.
//
// Nearest copies gain from narrow blocks (256 columns: the rows of a block
// read one sector of the rings, which stays in the cache); blends are bound
// by their arithmetic and gain from long runs of the sampling kernel (whole
// rows of up to 1024 columns), which settles its screen over more blocks.
void ComputeBand(const PanoramaPlan& plan, int32_t firstRow, int32_t endRow, SampleScratch& scratch) {
    const int32_t bpp = plan.source.bytesPerPixel;
    const bool wide = BeyondPackedRange(plan.source);
    const Sampling sampling = SamplingOfComputingPass(plan.mode);
    const int32_t kBlock = sampling == Sampling::bilinear ? SampleScratch::kColumns : 256;
    const GeometryContext context{plan.source, plan.mode, plan.centerX, plan.centerY};
    double cosines[SampleScratch::kColumns];
    double sines[SampleScratch::kColumns];
    // first + count never passes columns, so the walk cannot overflow.
    for (int32_t first = 0, count = 0; first < plan.columns; first += count) {
        count = std::min(plan.columns - first, kBlock);
        for (int32_t k = 0; k < count; ++k) ColumnDirection(first + k, plan.columnStep, plan.R, cosines[k], sines[k]);
        for (int32_t r = firstRow; r < endRow; ++r) {
            const int64_t index = static_cast<int64_t>(r) * plan.columns + first;
            const PointRow to = plan.map != nullptr
                                    ? PointRow{plan.map->points + index, plan.map->fractions + index,
                                               wide ? scratch.wide : nullptr}
                                    : PointRow{scratch.points, scratch.fractions, wide ? scratch.wide : nullptr};
            const PanoramaRowTerms terms{cosines, sines, RingRadius(r, plan.rowStep, plan.R)};
            plan.kernels->panoramaPoints(context, terms, to, count);
            if (bpp == 0) continue;  // the points still go into the map
            unsigned char* o = OutputRow(plan.out, plan.outStride, r) + static_cast<int64_t>(first) * bpp;
            if (to.wide != nullptr) {
                SampleWideRow_C(o, plan.source, sampling, to.wide, to.fractions, count);
            } else {
                plan.kernels->sampleRow(o, plan.source, sampling, to.points, to.fractions, count);
            }
        }
    }
}

void ReplayRow(const PanoramaPlan& plan, int32_t r) {
    const int64_t mapRow = static_cast<int64_t>(r) * plan.columns;
    plan.kernels->sampleRow(OutputRow(plan.out, plan.outStride, r), plan.source, SamplingOfReplay(plan.mode),
                            plan.map->points + mapRow, plan.map->fractions + mapRow, plan.columns);
}

}  // namespace

PanoramaPlan PlanPanorama(const ImageData& input, const ImageData& output, const ImageProcessorParams& params,
                          RemapCache* cache) {
    PanoramaPlan plan{};
    plan.path = RenderPath::nothing;
    const int32_t bpp = input.bitsPerPixel / 8;
    const bool keepMap = params.cachePanoramaMap;
    if (cache == nullptr || !cache->configured ||
        (keepMap && (cache->panorama.points == nullptr || cache->panorama.fractions == nullptr)) ||
        !InputHolds(input, params, bpp) ||
        !OutputHolds(output, cache->panorama.width, cache->panorama.height, output.width, output.height, bpp)) {
        return plan;
    }

    plan.rows = output.height;
    plan.columns = output.width;
    plan.source = SourceOf(input, params);
    plan.mode = InterpolationOf(params.panoramaInterpolation);
    plan.centerX = params.centerX;
    plan.centerY = params.centerY;
    plan.out = output.data;
    plan.outStride = output.stride;
    plan.map = keepMap ? &cache->panorama : nullptr;
    plan.kernels = &SelectedKernels();
    if (keepMap && cache->panorama.filled) {
        plan.path = RenderPath::replay;
        return plan;
    }
    if (output.width < 1 || output.height < 1 || params.radius < 1) return plan;
    if (bpp == 0 && !keepMap) return plan;  // pixels without bytes: nothing to write, no map to fill

    const int32_t radius = params.radius;
    plan.columnStep = TruncateToInt32(radius * kArcPerRadius) / output.width;
    plan.rowStep = radius / output.height;
    plan.R = static_cast<double>(radius);
    // Frames beyond the packed range sample from unpacked points, which only
    // the plain kernels give.
    if (BeyondPackedRange(plan.source)) plan.kernels = &PlainKernels();
    plan.path = RenderPath::compute;
    return plan;
}

void RenderPanoramaBand(const PanoramaPlan& plan, int32_t firstRow, int32_t rowCount, SampleScratch& scratch) {
    if (plan.path == RenderPath::nothing) return;
    const int32_t begin = std::max(firstRow, 0);
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(plan.rows, static_cast<int64_t>(firstRow) + rowCount));
    if (plan.path == RenderPath::compute) {
        if (begin < end) ComputeBand(plan, begin, end, scratch);
        return;
    }
    for (int32_t r = begin; r < end; ++r) ReplayRow(plan, r);
}

void FinishPanorama(const PanoramaPlan& plan) {
    if (plan.path == RenderPath::compute && plan.map != nullptr) plan.map->filled = true;
}

void RenderPanorama(const ImageData& input, const ImageData& output, const ImageProcessorParams& params,
                    RemapCache* cache) {
    const PanoramaPlan plan = PlanPanorama(input, output, params, cache);
    if (plan.path == RenderPath::nothing) return;
    RenderPanoramaBand(plan, 0, plan.rows, cache->scratch);
    FinishPanorama(plan);
}

}  // namespace hemiview::processor
