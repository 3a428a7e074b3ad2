#include <cstring>

#include "dewarp/allocation.h"
#include "core/image_bytes.h"
#include "hemiview.h"

namespace processor = hemiview::processor;

ImageData::ImageData() : width(0), height(0), stride(0), bitsPerPixel(0), data(nullptr), ownsData(false) {}

ImageData::~ImageData() { DeleteData(); }

ImageData& ImageData::operator=(const ImageData& other) {
    width = other.width;
    height = other.height;
    stride = other.stride;
    bitsPerPixel = other.bitsPerPixel;
    data = other.data;
    ownsData = other.ownsData;
    return *this;
}

void ImageData::DeleteData() {
    if (ownsData) delete[] data;
    data = nullptr;
    ownsData = false;
}

void ImageData::InitData() {
    // Assigned only once the allocation has succeeded: a failure leaves data
    // and ownsData as they were.
    data = processor::AllocateArray<unsigned char>(processor::ByteSize(*this));
    ownsData = true;
}

void ImageData::ReInitData() {
    DeleteData();
    InitData();
}

void ImageData::CopyFrom(const ImageData& source) {
    const int64_t size = processor::ByteSize(source);
    if (processor::ByteSize(*this) != size) DeleteData();
    width = source.width;
    height = source.height;
    stride = source.stride;
    bitsPerPixel = source.bitsPerPixel;
    if (data == nullptr) InitData();
    // A source without pixels has nothing to give: the target keeps the
    // buffer it now has, untouched. A record copied onto itself is unchanged.
    if (source.data != nullptr && source.data != data && size > 0) {
        std::memcpy(data, source.data, static_cast<size_t>(size));
    }
}
