// The pan/tilt/zoom view: every view pixel is a point on an image plane in
// front of a virtual camera; its ray is turned by the tilt and the pan and
// projected into the fisheye circle.
#include <cmath>

#include "core/processor_access.h"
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
// rounding of every later product.
struct ViewGeometry {
    double sT, cT, sP, cP;
    double R, R2;
    double a, b, g, q, e, F;
    int32_t ratioX, ratioY;

    ViewGeometry(double pan, double tilt, double zoom, int32_t radius, const ImageData& input,
                 const ImageData& output) {
        const double T = tilt / 90.0 * 30.0 / 180.0 * kPi;
        const double P = pan / 180.0 * kPi;
        sT = std::sin(T);
        cT = std::cos(T);
        sP = std::sin(P);
        cP = std::cos(P);
        R = static_cast<double>(radius);
        const double f = zoom * R;
        a = sP * cT;
        b = (-cP) * cT;
        g = f * (sT * sP);
        q = f * (sT * cP);
        e = f * cT;
        F = f * f;
        R2 = R * R;
        ratioX = input.width / output.width;
        ratioY = input.height / output.height;
    }
};

struct ViewPass {
    const ImageData& output;
    const SourceFrame& source;
    const ImageProcessorParams& params;
    RemapCache& cache;
    bool keepMap;
    int32_t halfWidth;
    int32_t halfHeight;
};

void ComputeColumnTables(const ViewPass& pass, const ViewGeometry& g) {
    for (int32_t c = -pass.halfWidth; c < pass.halfWidth; ++c) {
        const int32_t index = c + pass.halfWidth;
        const double X = static_cast<double>(WrappingMultiply(c, g.ratioX));
        pass.cache.columnXSquared[index] = X * X;
        pass.cache.columnXCosPan[index] = X * g.cP;
        pass.cache.columnXSinPan[index] = X * g.sP;
    }
}

void ComputeRow(const ViewPass& pass, const ViewGeometry& g, const RowKernels& kernels, int32_t r) {
    const int32_t row = r + pass.halfHeight;
    const int32_t columns = 2 * pass.halfWidth;
    const int32_t bpp = pass.source.bytesPerPixel;
    unsigned char* out = OutputRow(pass.output, row);
    const int64_t mapRow = static_cast<int64_t>(row) * pass.output.width;
    PackedSourcePoint* map = pass.keepMap ? pass.cache.viewMap + mapRow : nullptr;
    FractionPair* fractions = pass.keepMap ? pass.cache.viewFractions + mapRow : nullptr;

    const double Y = static_cast<double>(WrappingMultiply(r, g.ratioY));
    const double A = Y * Y + g.F;
    const double B = Y * g.a - g.g * 2.0;
    const double C = Y * g.b + g.q * 2.0;
    const double D = Y * g.sT + g.e;
    if (!(D >= 0.0)) {
        // The whole row looks behind the lens (or is not a number).
        std::memset(out, 0, static_cast<size_t>(columns) * static_cast<size_t>(bpp));
        if (map != nullptr) {
            for (int32_t i = 0; i < columns; ++i) map[i] = kNoSourcePoint;
        }
        return;
    }
    const RowContext context{pass.source, pass.params.outputInterpolation, pass.params.centerX, pass.params.centerY};
    const ViewRowArgs args{out, pass.cache.columnXSquared, pass.cache.columnXCosPan, pass.cache.columnXSinPan,
                           map, fractions, A, B, C, g.R, g.R2};
    kernels.viewRow(context, args, columns);
}

void ReplayView(const ViewPass& pass, const RowKernels& kernels) {
    const int32_t columns = 2 * pass.halfWidth;
    for (int32_t row = 0; row < 2 * pass.halfHeight; ++row) {
        const int64_t mapRow = static_cast<int64_t>(row) * pass.output.width;
        kernels.replay(OutputRow(pass.output, row), pass.source, pass.params.outputInterpolation,
                       pass.cache.viewMap + mapRow, pass.cache.viewFractions + mapRow, columns);
    }
}

}  // namespace

void RenderView(ImageProcessor& processor) {
    const ImageData& output = ProcessorAccess::View(processor);
    const ImageData& input = ProcessorAccess::Input(processor);
    const ImageProcessorParams& params = ProcessorAccess::Parameters(processor);
    RemapCache* cache = ProcessorAccess::Cache(processor);
    if (output.width < 1 || output.height < 1) return;

    const int32_t bpp = input.bitsPerPixel / 8;
    const int32_t halfWidth = output.width / 2;
    const int32_t halfHeight = output.height / 2;
    const bool keepMap = params.cacheOutputMap;
    if (cache == nullptr || !cache->configured || cache->columnXSquared == nullptr ||
        (keepMap && (cache->viewMap == nullptr || cache->viewFractions == nullptr)) ||
        !InputHolds(input, params, bpp) ||
        !OutputHolds(output, cache->viewWidth, cache->viewHeight, 2 * halfWidth, 2 * halfHeight, bpp)) {
        return;
    }

    const SourceFrame source = SourceOf(input, params);
    const ViewPass pass{output, source, params, *cache, keepMap, halfWidth, halfHeight};
    const RowKernels& kernels = SelectedKernels();
    const double pan = ProcessorAccess::Pan(processor);
    const double tilt = ProcessorAccess::Tilt(processor);
    const double zoom = ProcessorAccess::Zoom(processor);
    // The integer ratios come from the input record, whose size a frame handed
    // in may change: the map is replayed only for the ratios it was made with.
    const int32_t ratioX = input.width / output.width;
    const int32_t ratioY = input.height / output.height;
    if (keepMap) {
        if (cache->viewMapFilled && cache->cachedPan == pan && cache->cachedTilt == tilt &&
            cache->cachedZoom == zoom && cache->cachedRatioX == ratioX && cache->cachedRatioY == ratioY) {
            ReplayView(pass, kernels);
            return;
        }
        cache->cachedPan = pan;
        cache->cachedTilt = tilt;
        cache->cachedZoom = zoom;
        cache->cachedRatioX = ratioX;
        cache->cachedRatioY = ratioY;
    } else if (bpp == 0) {
        return;  // pixels without bytes: nothing to write, no map to fill
    }

    const ViewGeometry geometry(pan, tilt, zoom, params.radius, input, output);
    ComputeColumnTables(pass, geometry);
    for (int32_t r = -halfHeight; r < halfHeight; ++r) ComputeRow(pass, geometry, kernels, r);
    if (keepMap) cache->viewMapFilled = true;
}

}  // namespace hemiview

void ImageProcessor::InnerProcessImage() { hemiview::RenderView(*this); }
