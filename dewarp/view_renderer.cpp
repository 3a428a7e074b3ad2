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

namespace hemiview {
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
}

void ComputeRow(const ViewPlan& plan, int32_t row, SampleScratch& scratch) {
    const int32_t bpp = plan.source.bytesPerPixel;
    const bool wide = BeyondPackedRange(plan.source);
    const Sampling sampling = SamplingOfComputingPass(plan.mode);
    const GeometryContext context{plan.source, plan.mode, plan.centerX, plan.centerY};
    unsigned char* out = OutputRow(plan.out, plan.outStride, row);
    const int64_t mapRow = plan.map != nullptr ? static_cast<int64_t>(row) * plan.map->width : 0;

    const int32_t r = row - plan.halfHeight;
    const double Y = static_cast<double>(WrappingMultiply(r, plan.ratioY));
    const double A = Y * Y + plan.F;
    const double B = Y * plan.a - plan.g * 2.0;
    const double C = Y * plan.b + plan.q * 2.0;
    const double D = Y * plan.sT + plan.e;
    // Unless D >= 0 the whole row looks behind the lens (or is not a number).
    const bool behind = !(D >= 0.0);

    // first + count never passes columns, so the walk cannot overflow.
    for (int32_t first = 0, count = 0; first < plan.columns; first += count) {
        count = std::min(plan.columns - first, SampleScratch::kColumns);
        const PointRow to = plan.map != nullptr
                                ? PointRow{plan.map->points + mapRow + first, plan.map->fractions + mapRow + first,
                                           wide ? scratch.wide : nullptr}
                                : PointRow{scratch.points, scratch.fractions, wide ? scratch.wide : nullptr};
        if (behind) {
            std::fill(to.points, to.points + count, kNoSourcePoint);
            if (to.wide != nullptr) std::fill(to.wide, to.wide + count, SourcePoint{-1, -1});
        } else {
            const ViewRowTerms terms{plan.columnXSquared + first, plan.columnXCosPan + first,
                                     plan.columnXSinPan + first, A, B, C, plan.R, plan.R2};
            plan.kernels->viewPoints(context, terms, to, count);
        }
        if (bpp == 0) continue;  // the points still go into the map
        unsigned char* o = out + static_cast<int64_t>(first) * bpp;
        if (to.wide != nullptr) {
            SampleWideRow_C(o, plan.source, sampling, to.wide, to.fractions, count);
        } else {
            plan.kernels->sampleRow(o, plan.source, sampling, to.points, to.fractions, count);
        }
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

}  // namespace hemiview
