#include "dewarp/remap_cache.h"

#include "core/allocation.h"

namespace {

template <typename T>
void Release(T*& table) {
    delete[] table;
    table = nullptr;
}

}  // namespace

RemapCache::RemapCache()
    : columnXSquared(nullptr),
      columnXCosPan(nullptr),
      columnXSinPan(nullptr),
      cachedPan(0.0),
      cachedTilt(0.0),
      cachedZoom(0.0),
      cachedRatioX(0),
      cachedRatioY(0),
      panoramaMapValid(false),
      viewMap(nullptr),
      panoramaMap(nullptr),
      viewFractions(nullptr),
      panoramaFractions(nullptr),
      viewMapFilled(false),
      configured(false),
      viewWidth(0),
      viewHeight(0),
      panoramaWidth(0),
      panoramaHeight(0) {}

RemapCache::~RemapCache() { FreeTables(); }

void RemapCache::FreeTables() {
    Release(columnXSquared);
    Release(columnXCosPan);
    Release(columnXSinPan);
    cachedPan = 0.0;
    cachedTilt = 0.0;
    cachedZoom = 0.0;
    cachedRatioX = 0;
    cachedRatioY = 0;
    panoramaMapValid = false;
    viewMapFilled = false;
    Release(viewMap);
    Release(panoramaMap);
    Release(viewFractions);
    Release(panoramaFractions);
}

void RemapCache::AllocateTables(const ImageProcessorParams& params) {
    using hemiview::AllocateArray;
    using hemiview::WideProduct;
    viewWidth = params.outputWidth;
    viewHeight = params.outputHeight;
    panoramaWidth = params.panoramaWidth;
    panoramaHeight = params.panoramaHeight;
    columnXSquared = AllocateArray<double>(params.outputWidth);
    columnXCosPan = AllocateArray<double>(params.outputWidth);
    columnXSinPan = AllocateArray<double>(params.outputWidth);
    if (params.cacheOutputMap) {
        const int64_t count = WideProduct(params.outputWidth, params.outputHeight);
        viewMap = AllocateArray<hemiview::PackedSourcePoint>(count);
        viewFractions = AllocateArray<hemiview::FractionPair>(count);
    }
    if (params.cachePanoramaMap) {
        const int64_t count = WideProduct(params.panoramaWidth, params.panoramaHeight);
        panoramaMap = AllocateArray<hemiview::PackedSourcePoint>(count);
        panoramaFractions = AllocateArray<hemiview::FractionPair>(count);
    }
}

void RemapCache::Reset(const ImageProcessorParams& params) {
    FreeTables();
    AllocateTables(params);
}
