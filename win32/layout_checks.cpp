// The memory layouts that a 32-bit x86 host shares with the library: hosts
// allocate these objects themselves and read and write the records' fields
// directly, so every size and offset here is part of the interface.
#include <cstddef>

#include "core/processor_access.h"
#include "hemiview.h"

static_assert(sizeof(void*) == 4, "the DLL is built for 32-bit x86");

static_assert(sizeof(ImageData) == 24, "ImageData is 24 bytes");
static_assert(offsetof(ImageData, width) == 0, "ImageData::width");
static_assert(offsetof(ImageData, height) == 4, "ImageData::height");
static_assert(offsetof(ImageData, stride) == 8, "ImageData::stride");
static_assert(offsetof(ImageData, bitsPerPixel) == 12, "ImageData::bitsPerPixel");
static_assert(offsetof(ImageData, data) == 16, "ImageData::data");
static_assert(offsetof(ImageData, ownsData) == 20, "ImageData::ownsData");
static_assert(sizeof(bool) == 1, "bool fields are one byte");

static_assert(sizeof(ImageProcessorParams) == 72, "ImageProcessorParams is 72 bytes");
static_assert(offsetof(ImageProcessorParams, inputWidth) == 0, "inputWidth");
static_assert(offsetof(ImageProcessorParams, inputHeight) == 4, "inputHeight");
static_assert(offsetof(ImageProcessorParams, inputStride) == 8, "inputStride");
static_assert(offsetof(ImageProcessorParams, inputBitsPerPixel) == 12, "inputBitsPerPixel");
static_assert(offsetof(ImageProcessorParams, centerX) == 16, "centerX");
static_assert(offsetof(ImageProcessorParams, centerY) == 20, "centerY");
static_assert(offsetof(ImageProcessorParams, radius) == 24, "radius");
static_assert(offsetof(ImageProcessorParams, allocateInput) == 28, "allocateInput");
static_assert(offsetof(ImageProcessorParams, outputWidth) == 32, "outputWidth");
static_assert(offsetof(ImageProcessorParams, outputHeight) == 36, "outputHeight");
static_assert(offsetof(ImageProcessorParams, outputStride) == 40, "outputStride");
static_assert(offsetof(ImageProcessorParams, allocateOutput) == 44, "allocateOutput");
static_assert(offsetof(ImageProcessorParams, cacheOutputMap) == 45, "cacheOutputMap");
static_assert(offsetof(ImageProcessorParams, outputInterpolation) == 48, "outputInterpolation");
static_assert(offsetof(ImageProcessorParams, panoramaWidth) == 52, "panoramaWidth");
static_assert(offsetof(ImageProcessorParams, panoramaHeight) == 56, "panoramaHeight");
static_assert(offsetof(ImageProcessorParams, panoramaStride) == 60, "panoramaStride");
static_assert(offsetof(ImageProcessorParams, allocatePanorama) == 64, "allocatePanorama");
static_assert(offsetof(ImageProcessorParams, cachePanoramaMap) == 65, "cachePanoramaMap");
static_assert(offsetof(ImageProcessorParams, panoramaInterpolation) == 68, "panoramaInterpolation");

static_assert(sizeof(ImageProcessor) == 208, "ImageProcessor is 208 bytes");
static_assert(alignof(ImageProcessor) == 8, "the doubles of ImageProcessor lie on 8-byte boundaries");
static_assert(ProcessorAccess::kRemapCache == 0, "remapCache");
static_assert(ProcessorAccess::kParameters == 4, "parameters");
static_assert(ProcessorAccess::kPan == 80, "pan");
static_assert(ProcessorAccess::kTilt == 88, "tilt");
static_assert(ProcessorAccess::kZoom == 96, "zoom");
static_assert(ProcessorAccess::kInputImage == 104, "inputImage");
static_assert(ProcessorAccess::kOutputImage == 128, "outputImage");
static_assert(ProcessorAccess::kPanoramaImage == 152, "panoramaImage");
static_assert(ProcessorAccess::kOutputCallback == 176, "outputCallback");
static_assert(ProcessorAccess::kCallbackUserData == 180, "callbackUserData");
static_assert(ProcessorAccess::kOutputThread == 184, "outputThread");
static_assert(ProcessorAccess::kProcessImageSemaphore == 188, "processImageSemaphore");
static_assert(ProcessorAccess::kProcessPanoramaSemaphore == 192, "processPanoramaSemaphore");
static_assert(ProcessorAccess::kStopSemaphore == 196, "stopSemaphore");
static_assert(ProcessorAccess::kLockSemaphore == 200, "lockSemaphore");
