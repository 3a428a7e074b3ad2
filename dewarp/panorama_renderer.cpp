// The panorama: every row is a ring around the fisheye centre, row 0 the
// outermost, and every column one direction from the centre, column 0 along
// increasing input x and the following ones turning towards increasing y.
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
// The length of the circle of radius 0.665 x radius per pixel of radius (2 pi
// x 0.665), and its inverse 1 / 0.665: a column step is a whole number of
// pixels of arc on that circle.
constexpr double kArcPerRadius = 4.178318229274425;
constexpr double kAnglePerArc = 1.5037593984962405;

struct PanoramaPass {
    const ImageData& output;
    const SourceFrame& source;
    const ImageProcessorParams& params;
    RemapCache& cache;
    bool keepMap;
};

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

// The direction of column c: its angle, and the cosine and sine of that angle.
inline void ColumnDirection(int32_t c, int32_t columnStep, double R, double& cosine, double& sine) {
    const double e = static_cast<double>(WrappingMultiply(c, columnStep));
    const double angle = kAnglePerArc * e / R;
    cosine = std::cos(angle);
    sine = std::sin(angle);
}

// The plain pass, row after row, one direction per pixel.
void ComputeRow(const PanoramaPass& pass, int32_t r, int32_t columnStep, double ring, double R) {
    const int32_t width = pass.output.width;
    const int32_t bpp = pass.source.bytesPerPixel;
    unsigned char* out = OutputRow(pass.output, r);
    const int64_t mapRow = static_cast<int64_t>(r) * width;
    PackedSourcePoint* map = pass.keepMap ? pass.cache.panoramaMap + mapRow : nullptr;
    FractionPair* fractions = pass.keepMap ? pass.cache.panoramaFractions + mapRow : nullptr;
    for (int32_t c = 0; c < width; ++c) {
        double cosine;
        double sine;
        ColumnDirection(c, columnStep, R, cosine, sine);
        const double ox = ring * cosine;
        const double oy = ring * sine;
        int32_t sx;
        int32_t sy;
        SourcePointOf(pass.source, pass.params.centerX, pass.params.centerY, ox, oy, sx, sy);
        if (map != nullptr) map[c] = PackSourcePoint(sx, sy);
        FillComputed(out + static_cast<int64_t>(c) * bpp, pass.source, pass.params.panoramaInterpolation, sx, sy,
                     ox, oy, fractions != nullptr ? fractions + c : nullptr);
    }
}

// The optimised pass walks the panorama in blocks of columns: the directions
// of a block are computed once, with the very calls of the plain pass, and
// then every row of the block is filled from them. Each pixel gets the values
// the plain pass gives it; only the order in which pixels are written differs.
constexpr int32_t kColumnBlock = 256;

void ComputeByColumnBlocks(const PanoramaPass& pass, const RowKernels& kernels, int32_t columnStep, int32_t rowStep,
                           double R) {
    const int32_t width = pass.output.width;
    const int32_t bpp = pass.source.bytesPerPixel;
    const RowContext context{pass.source, pass.params.panoramaInterpolation, pass.params.centerX,
                             pass.params.centerY};
    double cosines[kColumnBlock];
    double sines[kColumnBlock];
    for (int32_t first = 0; first < width; first += kColumnBlock) {
        const int32_t count = width - first < kColumnBlock ? width - first : kColumnBlock;
        for (int32_t k = 0; k < count; ++k) ColumnDirection(first + k, columnStep, R, cosines[k], sines[k]);
        for (int32_t r = 0; r < pass.output.height; ++r) {
            const int64_t index = static_cast<int64_t>(r) * width + first;
            const PanoramaRowArgs args{OutputRow(pass.output, r) + static_cast<int64_t>(first) * bpp,
                                       cosines,
                                       sines,
                                       pass.keepMap ? pass.cache.panoramaMap + index : nullptr,
                                       pass.keepMap ? pass.cache.panoramaFractions + index : nullptr,
                                       RingRadius(r, rowStep, R)};
            kernels.panoramaRow(context, args, count);
        }
    }
}

void ComputePanorama(const PanoramaPass& pass, const RowKernels& kernels) {
    const int32_t radius = pass.params.radius;
    const int32_t columnStep = TruncateToInt32(radius * kArcPerRadius) / pass.output.width;
    const int32_t rowStep = radius / pass.output.height;
    const double R = static_cast<double>(radius);
    if (kernels.optimised) {
        ComputeByColumnBlocks(pass, kernels, columnStep, rowStep, R);
    } else {
        for (int32_t r = 0; r < pass.output.height; ++r) {
            ComputeRow(pass, r, columnStep, RingRadius(r, rowStep, R), R);
        }
    }
    if (pass.keepMap) pass.cache.panoramaMapValid = true;
}

void ReplayPanorama(const PanoramaPass& pass, const RowKernels& kernels) {
    const int32_t width = pass.output.width;
    for (int32_t r = 0; r < pass.output.height; ++r) {
        const int64_t mapRow = static_cast<int64_t>(r) * width;
        kernels.replay(OutputRow(pass.output, r), pass.source, pass.params.panoramaInterpolation,
                       pass.cache.panoramaMap + mapRow, pass.cache.panoramaFractions + mapRow, width);
    }
}

}  // namespace

void RenderPanorama(ImageProcessor& processor) {
    const ImageData& output = ProcessorAccess::Panorama(processor);
    const ImageData& input = ProcessorAccess::Input(processor);
    const ImageProcessorParams& params = ProcessorAccess::Parameters(processor);
    RemapCache* cache = ProcessorAccess::Cache(processor);
    const int32_t bpp = input.bitsPerPixel / 8;
    const bool keepMap = params.cachePanoramaMap;
    if (cache == nullptr || !cache->configured ||
        (keepMap && (cache->panoramaMap == nullptr || cache->panoramaFractions == nullptr)) ||
        !InputHolds(input, params, bpp) ||
        !OutputHolds(output, cache->panoramaWidth, cache->panoramaHeight, output.width, output.height, bpp)) {
        return;
    }

    const SourceFrame source = SourceOf(input, params);
    const PanoramaPass pass{output, source, params, *cache, keepMap};
    const RowKernels& kernels = SelectedKernels();
    if (keepMap && cache->panoramaMapValid) {
        ReplayPanorama(pass, kernels);
        return;
    }
    if (output.width < 1 || output.height < 1 || params.radius < 1) return;
    if (bpp == 0 && !keepMap) return;  // pixels without bytes: nothing to write, no map to fill
    ComputePanorama(pass, kernels);
}

}  // namespace hemiview

void ImageProcessor::InnerProcessPanoramaImage() { hemiview::RenderPanorama(*this); }
