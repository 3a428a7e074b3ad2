/*
 * Owns the heap tables a processor keeps between renders. Reset frees the old tables and then
 * allocates new ones from the parameters; the destructor frees whatever is left. Only sizes and
 * memory are set here: the contents come from computing passes, and both maps stay unfilled until
 * one completes.
 */
#include "dewarp/remap_cache.h"

#include "dewarp/allocation.h"

namespace processor = hemiview::processor;

namespace {

// Nulling the caller's pointer lets FreeTables run repeatedly, as in Reset followed by the
// destructor, since delete[] accepts null.
template <typename T>
void Release(T*& table) {
    delete[] table;
    table = nullptr;
}

void Clear(processor::KeptMap& map) { map = processor::KeptMap{nullptr, nullptr, 0, 0, false}; }

}  // namespace

RemapCache::RemapCache() : columns{nullptr, nullptr, nullptr}, viewKey{0.0, 0.0, 0.0, 0, 0}, configured(false) {
    Clear(view);
    Clear(panorama);
}

RemapCache::~RemapCache() { FreeTables(); }

void RemapCache::FreeTables() {
    Release(columns.xSquared);
    Release(columns.xCosPan);
    Release(columns.xSinPan);
    viewKey = processor::ViewKey{0.0, 0.0, 0.0, 0, 0};
    // An all-zero key could equal a real view, so these flags are what prevent a replay.
    view.filled = false;
    panorama.filled = false;
    Release(view.points);
    Release(panorama.points);
    Release(view.fractions);
    Release(panorama.fractions);
}

void RemapCache::AllocateTables(const ImageProcessorParams& params) {
    using processor::AllocateArray;
    using processor::WideProduct;
    // Set even with caching off, because PlanPanorama checks the output record against the
    // panorama size either way.
    view.width = params.outputWidth;
    view.height = params.outputHeight;
    panorama.width = params.panoramaWidth;
    panorama.height = params.panoramaHeight;
    columns.xSquared = AllocateArray<double>(params.outputWidth);
    columns.xCosPan = AllocateArray<double>(params.outputWidth);
    columns.xSinPan = AllocateArray<double>(params.outputWidth);
    if (params.cacheOutputMap) {
        const int64_t count = WideProduct(params.outputWidth, params.outputHeight);
        view.points = AllocateArray<processor::PackedSourcePoint>(count);
        view.fractions = AllocateArray<processor::FractionPair>(count);
    }
    if (params.cachePanoramaMap) {
        const int64_t count = WideProduct(params.panoramaWidth, params.panoramaHeight);
        panorama.points = AllocateArray<processor::PackedSourcePoint>(count);
        panorama.fractions = AllocateArray<processor::FractionPair>(count);
    }
}

void RemapCache::Reset(const ImageProcessorParams& params) {
    // Must come first: AllocateTables overwrites the pointers without releasing them, and leaves
    // those of an uncached map null.
    FreeTables();
    AllocateTables(params);
}
