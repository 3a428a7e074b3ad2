// The two renderers, as free functions over explicit arguments, and the same
// renders split into bands of rows.
//
// A render is planned once and then run as bands. Planning decides between
// replay and computing pass (and records the view key), checks the records,
// and prepares what the rows share (the view's column tables). A band renders
// rows [firstRow, firstRow + rowCount) of the plan: it writes those rows of
// the output and, in a computing pass with a kept map, those rows of the map,
// and reads everything else. So bands share nothing written apart from the
// scratch, which each band running at the same time needs for itself, and
// any set of bands that covers the plan's rows once, in any order or at the
// same time, writes exactly the bytes of one whole render. Finishing marks
// the map filled, once every band is done. Render* does all three with one
// band of every row, on the caller's thread.
#pragma once

#include <cstdint>

#include "dewarp/kernels.h"
#include "dewarp/remap_cache.h"
#include "hemiview.h"

namespace hemiview::processor {

// The direction of the virtual camera.
struct ViewAngles {
    double pan;   // degrees
    double tilt;  // 90 units make 30 degrees
    double zoom;  // focal length in units of the fisheye radius
};

enum class RenderPath { nothing, replay, compute };

// A planned view render. Filled by PlanView; read by the bands.
struct ViewPlan {
    RenderPath path;
    int32_t rows;     // of the rendered area: 2 x (height / 2)
    int32_t columns;  // of the rendered area: 2 x (width / 2)
    SourceFrame source;
    Interpolation mode;
    int32_t centerX, centerY;
    unsigned char* out;
    int32_t outStride;
    int32_t halfHeight;
    int32_t ratioY;
    KeptMap* map;  // the view map, or null without one
    const double* columnXSquared;
    const double* columnXCosPan;
    const double* columnXSinPan;
    // Columns c and -c have equal X squared (checked once per pass), so they
    // share their scale: each is computed once for both.
    bool mirrored;
    double sT, R, R2, a, b, g, q, e, F;  // the constants of the pass
    const Kernels* kernels;
};

// A planned panorama render. Filled by PlanPanorama; read by the bands.
struct PanoramaPlan {
    RenderPath path;
    int32_t rows;
    int32_t columns;
    SourceFrame source;
    Interpolation mode;
    int32_t centerX, centerY;
    unsigned char* out;
    int32_t outStride;
    KeptMap* map;  // the panorama map, or null without one
    int32_t columnStep, rowStep;
    double R;
    const Kernels* kernels;
};

ViewPlan PlanView(const ImageData& input, const ImageData& output, const ImageProcessorParams& params,
                  const ViewAngles& angles, RemapCache* cache);
void RenderViewBand(const ViewPlan& plan, int32_t firstRow, int32_t rowCount, SampleScratch& scratch);
void FinishView(const ViewPlan& plan);

PanoramaPlan PlanPanorama(const ImageData& input, const ImageData& output, const ImageProcessorParams& params,
                          RemapCache* cache);
void RenderPanoramaBand(const PanoramaPlan& plan, int32_t firstRow, int32_t rowCount, SampleScratch& scratch);
void FinishPanorama(const PanoramaPlan& plan);

// Renders the pan/tilt/zoom view from the input record into the view record,
// replaying the kept map while its key is unchanged.
void RenderView(const ImageData& input, const ImageData& output, const ImageProcessorParams& params,
                const ViewAngles& angles, RemapCache* cache);

// Renders the panorama from the input record into the panorama record,
// replaying the kept map once a computing pass has filled it.
void RenderPanorama(const ImageData& input, const ImageData& output, const ImageProcessorParams& params,
                    RemapCache* cache);

}  // namespace hemiview::processor
