// libFuzzer harness of the tool's image reader (tools/image_io.cpp): any bytes
// through DecodeImage, the code ReadImageFile runs on every input, PNG and
// JPEG and the EXIF orientation of JPEG. Bad bytes must end in a ToolError
// (or std::bad_alloc from the allocation budget), never a crash, a read or
// write outside a buffer, or a leak. An image that decodes must be whole
// (its pixel buffer exactly width x height x channels) and come back the same
// through the tool's PNG encoder.
//
// The seeds (tests/fuzz/images) are small odd images: 16-bit, palette (with
// transparency), gray + alpha, 1-bit and interlaced PNGs; baseline,
// progressive, gray and CMYK JPEGs, JPEGs with EXIF orientations in both byte
// orders; and files cut short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "capped_new.h"
#include "image_io.h"

namespace {

// The reader's own limit is the camera layer's (32767 x 32767): a fuzzing
// run has less memory than a machine that renders such frames, so it reads
// at most this many pixels, through the same check.
constexpr int64_t kFuzzMaxPixels = int64_t{2048} * 2048;

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hvfuzz::AllocationBudget budget;
    try {
        const hvtool::Image image = hvtool::DecodeImage(data, size, "the input", kFuzzMaxPixels);
        Check(image.width >= 1 && image.height >= 1 && image.channels >= 1 && image.channels <= 4);
        Check(static_cast<int64_t>(image.width) * image.height <= kFuzzMaxPixels);
        Check(image.pixels.size() == static_cast<size_t>(image.width) * image.height * image.channels);
        const std::vector<uint8_t> png = hvtool::EncodeImage(image, hvtool::FileFormat::kPng);
        const hvtool::Image again = hvtool::DecodeImage(png.data(), png.size(), "the PNG", kFuzzMaxPixels);
        Check(again.width == image.width && again.height == image.height && again.channels == image.channels);
        Check(again.pixels == image.pixels);
    } catch (const hvtool::ToolError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
