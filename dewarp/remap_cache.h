// Per-processor scratch tables of the view and the kept maps of both renderers.
#pragma once

#include <cstdint>

#include "dewarp/source_point.h"
#include "hemiview.h"

// Aligned to a cache line: a computing pass writes the cached view, and the
// caches of processors rendering in different threads must not share a line.
class alignas(64) RemapCache {
public:
    RemapCache();
    ~RemapCache();
    RemapCache(const RemapCache&) = delete;
    RemapCache& operator=(const RemapCache&) = delete;

    // Releases every table; the cached view becomes (0, 0, 0) and neither map
    // may be replayed.
    void FreeTables();
    // Allocates the tables the configuration asks for, contents undefined.
    void AllocateTables(const ImageProcessorParams& params);
    void Reset(const ImageProcessorParams& params);

    // View scratch, one entry per view column, rewritten by every computing pass.
    double* columnXSquared;
    double* columnXCosPan;
    double* columnXSinPan;
    // The view that viewMap holds.
    double cachedPan;
    double cachedTilt;
    double cachedZoom;
    // The integer ratios the view map was computed with (from the input record).
    int32_t cachedRatioX;
    int32_t cachedRatioY;
    bool panoramaMapValid;
    hemiview::PackedSourcePoint* viewMap;
    hemiview::PackedSourcePoint* panoramaMap;
    hemiview::FractionPair* viewFractions;
    hemiview::FractionPair* panoramaFractions;

    // A computing pass of the view has filled viewMap since the last Reset.
    // Without it, a view of (0, 0, 0) would replay a map nobody wrote.
    bool viewMapFilled;
    // The processor's last SetParameters completed. After a failed one the
    // records, the stored parameters and the tables may disagree, and nothing
    // is rendered until a later call succeeds.
    bool configured;
    // The sizes the tables were allocated for. A render refuses records whose
    // size differs, since it would index the tables out of their bounds.
    int32_t viewWidth;
    int32_t viewHeight;
    int32_t panoramaWidth;
    int32_t panoramaHeight;
};
