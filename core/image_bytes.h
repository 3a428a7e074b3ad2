// Byte sizes and bytes per pixel of image records, computed without wrapping.
#pragma once

#include <cstdint>

#include "dewarp/allocation.h"
#include "hemiview.h"

namespace hemiview::processor {

// stride x height: the amount a record allocates, compares and copies.
inline int64_t ByteSize(const ImageData& image) { return WideProduct(image.stride, image.height); }

// Bits per pixel / 8, truncating toward zero (12 gives 1, 7 gives 0).
inline int32_t BytesPerPixel(const ImageData& image) { return image.bitsPerPixel / 8; }

}  // namespace hemiview::processor
