/*
 * Fills a run of output pixels from stored source points and their matching fractions.
 */
#include "dewarp/pixel_ops.h"

namespace hemiview {

void ReplayRow(unsigned char* out, const SourceFrame& source, uint32_t mode, const PackedSourcePoint* map,
               const FractionPair* fractions, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        FillReplayed(out, source, mode, map[i], fractions[i]);
        // Output pixels have the source's byte size and follow without gaps.
        out += source.bytesPerPixel;
    }
}

}  // namespace hemiview
