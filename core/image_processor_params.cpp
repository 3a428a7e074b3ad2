#include <cstring>

#include "hemiview.h"

// The record is compared and copied as raw bytes, alignment bytes included, so
// a record read back with GetParameters equals the stored one byte for byte.
ImageProcessorParams::ImageProcessorParams() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

ImageProcessorParams::~ImageProcessorParams() {}

ImageProcessorParams& ImageProcessorParams::operator=(const ImageProcessorParams& other) {
    std::memmove(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(*this));
    return *this;
}
