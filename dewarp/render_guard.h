// What a render checks before it touches a pixel: that the records can hold
// what the configuration asks. A render that fails a check writes nothing,
// neither pixels nor map, and leaves the cache as it was.
#pragma once

#include <cstdint>

#include "dewarp/pixel_ops.h"
#include "dewarp/remap_cache.h"
#include "hemiview.h"

namespace hemiview::processor {

// The input buffer holds the configured inputWidth x inputHeight pixels at its
// own stride, which is all a render reads.
inline bool InputHolds(const ImageData& input, const ImageProcessorParams& params, int32_t bytesPerPixel) {
    if (input.data == nullptr || bytesPerPixel < 0) return false;
    if (params.inputWidth <= 0 || params.inputHeight <= 0) return true;  // no point is ever inside
    return input.height >= params.inputHeight &&
           static_cast<int64_t>(input.stride) >= static_cast<int64_t>(params.inputWidth) * bytesPerPixel;
}

// The output buffer holds rows rows of rowPixels pixels at its own stride, and
// its size is the one the cache tables were made for.
inline bool OutputHolds(const ImageData& output, int32_t tableWidth, int32_t tableHeight, int32_t rowPixels,
                        int32_t rows, int32_t bytesPerPixel) {
    return output.data != nullptr && output.width == tableWidth && output.height == tableHeight &&
           output.height >= rows && output.stride >= 0 &&
           static_cast<int64_t>(output.stride) >= static_cast<int64_t>(rowPixels) * bytesPerPixel;
}

inline SourceFrame SourceOf(const ImageData& input, const ImageProcessorParams& params) {
    return SourceFrame{input.data, input.stride, input.bitsPerPixel / 8, params.inputWidth, params.inputHeight};
}

inline unsigned char* OutputRow(unsigned char* data, int32_t stride, int32_t row) {
    return data + static_cast<int64_t>(row) * stride;
}

}  // namespace hemiview::processor
