// What a processor keeps between renders: the view's and the panorama's kept
// maps (two values of one type), the key of the view map, the view's column
// tables and the scratch rows of computing passes without a kept map.
#pragma once

#include <cstdint>

#include "dewarp/source_point.h"
#include "hemiview.h"

namespace hemiview::processor {

// The source points and fractions of every pixel of one output, row by row
// (index row x width + column), as a computing pass wrote them. points and
// fractions are null without the map (caching off); width and height are the
// configured output size the tables were made for, which a render also
// checks the output record against.
struct KeptMap {
    PackedSourcePoint* points;
    FractionPair* fractions;
    int32_t width;
    int32_t height;
    // A complete computing pass has written the map since the last Reset.
    bool filled;
};

// What the view map was computed from, besides the configuration: the view
// and the two integer ratios (from the input record's size). The map is
// replayed only while all five are equal; a NaN equals nothing.
struct ViewKey {
    double pan;
    double tilt;
    double zoom;
    int32_t ratioX;
    int32_t ratioY;
};

// Per view column the column's offset X squared, X cos(pan) and X sin(pan),
// rewritten by every computing pass before its rows.
struct ViewColumnTables {
    double* xSquared;
    double* xCosPan;
    double* xSinPan;
};

// The source points and fractions of one stretch of a row of a computing pass
// that keeps no map: the geometry writes them, the sampling kernels read them.
// wide holds the unpacked points, used instead of points for frames beyond
// the range of PackedSourcePoint; scales and mirrored the view's scales of a
// stretch and of its mirror image. One scratch serves one band at a time.
struct alignas(64) SampleScratch {
    static constexpr int32_t kColumns = 1024;
    PackedSourcePoint points[kColumns];
    FractionPair fractions[kColumns];
    SourcePoint wide[kColumns];
    double scales[kColumns];
    double mirrored[kColumns];
};

}  // namespace hemiview::processor

// Aligned to a cache line: a computing pass writes the view key, and the
// caches of processors rendering in different threads must not share a line.
class alignas(64) RemapCache {
public:
    RemapCache();
    ~RemapCache();
    RemapCache(const RemapCache&) = delete;
    RemapCache& operator=(const RemapCache&) = delete;

    // Releases every table; the view key becomes all zero and neither map may
    // be replayed.
    void FreeTables();
    // Allocates the tables the configuration asks for, contents undefined.
    void AllocateTables(const ImageProcessorParams& params);
    void Reset(const ImageProcessorParams& params);

    hemiview::processor::ViewColumnTables columns;
    hemiview::processor::ViewKey viewKey;
    hemiview::processor::KeptMap view;
    hemiview::processor::KeptMap panorama;
    // The processor's last SetParameters completed. After a failed one the
    // records, the stored parameters and the tables may disagree, and nothing
    // is rendered until a later call succeeds.
    bool configured;
    // The scratch of the renders that run on the processor's own thread.
    hemiview::processor::SampleScratch scratch;
};
