// The pan/tilt/zoom view: every view pixel is a point on an image plane in
// front of a virtual camera; its ray is turned by the tilt and the pan and
// projected into the fisheye circle (docs/conventions.md gives the formulas).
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

// The constants of one computing pass, in the order and grouping that fix the
// rounding of every later product, and the column tables.
void PrepareComputingPass(ViewPlan& plan, const ViewAngles& angles, int32_t radius, int32_t ratioX,
                          int32_t halfWidth, const ViewColumnTables& columns) {
    const double T = angles.tilt / 90.0 * 30.0 / 180.0 * kPi;
    const double P = angles.pan / 180.0 * kPi;
    const double sT = std::sin(T);
    const double cT = std::cos(T);
    const double sP = std::sin(P);
    const double cP = std::cos(P);
    const double R = static_cast<double>(radius);
    const double f = angles.zoom * R;
    plan.sT = sT;
    plan.R = R;
    plan.a = sP * cT;
    plan.b = (-cP) * cT;
    plan.g = f * (sT * sP);
    plan.q = f * (sT * cP);
    plan.e = f * cT;
    plan.F = f * f;
    plan.R2 = R * R;
    for (int32_t c = -halfWidth; c < halfWidth; ++c) {
        const int32_t index = c + halfWidth;
        const double X = static_cast<double>(WrappingMultiply(c, ratioX));
        columns.xSquared[index] = X * X;
        columns.xCosPan[index] = X * cP;
        columns.xSinPan[index] = X * sP;
    }
    plan.columnXSquared = columns.xSquared;
    plan.columnXCosPan = columns.xCosPan;
    plan.columnXSinPan = columns.xSinPan;
    // X = c x ratioX wraps as a 32-bit product, so the mirror images are
    // compared rather than assumed.
    plan.mirrored = true;
    for (int32_t k = 1; k < halfWidth && plan.mirrored; ++k) {
        plan.mirrored = columns.xSquared[halfWidth + k] == columns.xSquared[halfWidth - k];
    }
}

// What every stretch of one computing row shares.
struct RowPass {
    const ViewPlan& plan;
    SampleScratch& scratch;
    GeometryContext context;
    Sampling sampling;
    bool wide;
    unsigned char* out;
    int64_t mapRow;
    double A, B, C;
};

// Where the points of the stretch from column index first go: the map row,
// or the scratch.
PointRow PointsOf(const RowPass& p, int32_t first) {
    SourcePoint* wide = p.wide ? p.scratch.wide : nullptr;
    if (p.plan.map != nullptr) {
        return PointRow{p.plan.map->points + p.mapRow + first, p.plan.map->fractions + p.mapRow + first, wide};
    }
    return PointRow{p.scratch.points, p.scratch.fractions, wide};
}

void SampleStretch(const RowPass& p, const PointRow& to, int32_t first, int32_t count) {
    const int32_t bpp = p.plan.source.bytesPerPixel;
    if (bpp == 0) return;  // the points still go into the map
    unsigned char* o = p.out + static_cast<int64_t>(first) * bpp;
    if (to.wide != nullptr) {
        SampleWideRow_C(o, p.plan.source, p.sampling, to.wide, to.fractions, count);
    } else {
        p.plan.kernels->sampleRow(o, p.plan.source, p.sampling, to.points, to.fractions, count);
    }
}

// Geometry, then sampling, of count columns from index first (at most one
// scratch row); scales null lets the kernel compute them.
void ComputeStretch(const RowPass& p, int32_t first, int32_t count, const double* scales) {
    if (count <= 0) return;
    const ViewPlan& plan = p.plan;
    const PointRow to = PointsOf(p, first);
    const ViewRowTerms terms{plan.columnXSquared + first, plan.columnXCosPan + first, plan.columnXSinPan + first,
                             p.A, p.B, p.C, plan.R, plan.R2, scales};
    plan.kernels->viewPoints(p.context, terms, to, count);
    SampleStretch(p, to, first, count);
}

void ComputeRow(const ViewPlan& plan, int32_t row, SampleScratch& scratch) {
    const int32_t r = row - plan.halfHeight;
    const double Y = static_cast<double>(WrappingMultiply(r, plan.ratioY));
    const double A = Y * Y + plan.F;
    const double B = Y * plan.a - plan.g * 2.0;
    const double C = Y * plan.b + plan.q * 2.0;
    const double D = Y * plan.sT + plan.e;
    const RowPass p{plan,
                    scratch,
                    GeometryContext{plan.source, plan.mode, plan.centerX, plan.centerY},
                    SamplingOfComputingPass(plan.mode),
                    BeyondPackedRange(plan.source),
                    OutputRow(plan.out, plan.outStride, row),
                    plan.map != nullptr ? static_cast<int64_t>(row) * plan.map->width : 0,
                    A,
                    B,
                    C};

    // first + count never passes columns, so the walks cannot overflow.
    if (!(D >= 0.0)) {
        // The whole row looks behind the lens (or is not a number).
        for (int32_t first = 0, count = 0; first < plan.columns; first += count) {
            count = std::min(plan.columns - first, SampleScratch::kColumns);
            const PointRow to = PointsOf(p, first);
            std::fill(to.points, to.points + count, kNoSourcePoint);
            if (to.wide != nullptr) std::fill(to.wide, to.wide + count, SourcePoint{-1, -1});
            SampleStretch(p, to, first, count);
        }
        return;
    }
    if (!plan.mirrored) {
        for (int32_t first = 0, count = 0; first < plan.columns; first += count) {
            count = std::min(plan.columns - first, SampleScratch::kColumns);
            ComputeStretch(p, first, count, nullptr);
        }
        return;
    }
    // Column c lies at index c + w. The right half (c = 0 .. w - 1) in
    // stretches, each followed by its mirror image (c = -1 .. -(w - 1)) with
    // the same scales in reverse order; c = -w has no mirror in the view.
    const int32_t w = plan.columns / 2;
    ComputeStretch(p, 0, w > 0 ? 1 : 0, nullptr);
    for (int32_t a = 0, n = 0; a < w; a += n) {
        n = std::min(w - a, SampleScratch::kColumns);
        plan.kernels->viewScales(plan.columnXSquared + w + a, A, plan.R, scratch.scales, n);
        ComputeStretch(p, w + a, n, scratch.scales);
        const int32_t lo = -(a + n - 1);
        const int32_t hi = a == 0 ? -1 : -a;
        for (int32_t c = lo; c <= hi; ++c) scratch.mirrored[c - lo] = scratch.scales[-c - a];
        ComputeStretch(p, w + lo, hi - lo + 1, scratch.mirrored);
    }
}

void ReplayRow(const ViewPlan& plan, int32_t row) {
    const int64_t mapRow = static_cast<int64_t>(row) * plan.map->width;
    plan.kernels->sampleRow(OutputRow(plan.out, plan.outStride, row), plan.source, SamplingOfReplay(plan.mode),
                            plan.map->points + mapRow, plan.map->fractions + mapRow, plan.columns);
}

}  // namespace

ViewPlan PlanView(const ImageData& input, const ImageData& output, const ImageProcessorParams& params,
                  const ViewAngles& angles, RemapCache* cache) {
    ViewPlan plan{};
    plan.path = RenderPath::nothing;
    if (output.width < 1 || output.height < 1) return plan;

    const int32_t bpp = input.bitsPerPixel / 8;
    const int32_t halfWidth = output.width / 2;
    const int32_t halfHeight = output.height / 2;
    const bool keepMap = params.cacheOutputMap;
    if (cache == nullptr || !cache->configured || cache->columns.xSquared == nullptr ||
        (keepMap && (cache->view.points == nullptr || cache->view.fractions == nullptr)) ||
        !InputHolds(input, params, bpp) ||
        !OutputHolds(output, cache->view.width, cache->view.height, 2 * halfWidth, 2 * halfHeight, bpp)) {
        return plan;
    }

    plan.rows = 2 * halfHeight;
    plan.columns = 2 * halfWidth;
    plan.source = SourceOf(input, params);
    plan.mode = InterpolationOf(params.outputInterpolation);
    plan.centerX = params.centerX;
    plan.centerY = params.centerY;
    plan.out = output.data;
    plan.outStride = output.stride;
    plan.halfHeight = halfHeight;
    plan.map = keepMap ? &cache->view : nullptr;
    plan.kernels = &SelectedKernels();

    // The integer ratios come from the input record, whose size a frame handed
    // in may change: the map is replayed only for the ratios it was made with.
    const int32_t ratioX = input.width / output.width;
    const int32_t ratioY = input.height / output.height;
    plan.ratioY = ratioY;
    if (keepMap) {
        const ViewKey& key = cache->viewKey;
        if (cache->view.filled && key.pan == angles.pan && key.tilt == angles.tilt && key.zoom == angles.zoom &&
            key.ratioX == ratioX && key.ratioY == ratioY) {
            plan.path = RenderPath::replay;
            return plan;
        }
        cache->viewKey = ViewKey{angles.pan, angles.tilt, angles.zoom, ratioX, ratioY};
    } else if (bpp == 0) {
        return plan;  // pixels without bytes: nothing to write, no map to fill
    }

    // Frames beyond the packed range sample from unpacked points, which only
    // the plain kernels give.
    if (BeyondPackedRange(plan.source)) plan.kernels = &PlainKernels();
    PrepareComputingPass(plan, angles, params.radius, ratioX, halfWidth, cache->columns);
    plan.path = RenderPath::compute;
    return plan;
}

void RenderViewBand(const ViewPlan& plan, int32_t firstRow, int32_t rowCount, SampleScratch& scratch) {
    if (plan.path == RenderPath::nothing) return;
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(plan.rows, static_cast<int64_t>(firstRow) + rowCount));
    for (int32_t row = std::max(firstRow, 0); row < end; ++row) {
        if (plan.path == RenderPath::replay) {
            ReplayRow(plan, row);
        } else {
            ComputeRow(plan, row, scratch);
        }
    }
}

void FinishView(const ViewPlan& plan) {
    if (plan.path == RenderPath::compute && plan.map != nullptr) plan.map->filled = true;
}

void RenderView(const ImageData& input, const ImageData& output, const ImageProcessorParams& params,
                const ViewAngles& angles, RemapCache* cache) {
    const ViewPlan plan = PlanView(input, output, params, angles, cache);
    if (plan.path == RenderPath::nothing) return;
    RenderViewBand(plan, 0, plan.rows, cache->scratch);
    FinishView(plan);
}

}  // namespace hemiview::processor
