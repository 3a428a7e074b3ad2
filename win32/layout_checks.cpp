// The memory layouts that a Windows host shares with the library: hosts
// allocate these objects themselves and read and write the records' fields
// directly, so every size and offset here is part of the interface.
//
// Both DLLs keep the same field order. On 64-bit Windows (LLP64: pointers of
// 8 bytes, long and int of 4) the pointer fields grow to 8 bytes and move the
// fields after them; the callback pair, published as one 16-byte unit, starts
// on a 16-byte boundary, which makes ImageProcessor 16-byte aligned.
// HEMIVIEW_AT(x86, x64) gives each value for the DLL being built.
#include <cstddef>

#include "core/processor_access.h"
#include "hemiview.h"

#if defined(_WIN64)
#define HEMIVIEW_AT(x86, x64) (x64)
static_assert(sizeof(void*) == 8, "the 64-bit DLL is built for x86-64");
static_assert(sizeof(long) == 4, "64-bit Windows keeps long at 4 bytes");
#else
#define HEMIVIEW_AT(x86, x64) (x86)
static_assert(sizeof(void*) == 4, "the 32-bit DLL is built for x86");
#endif
static_assert(sizeof(HemiviewThreadResult) == 4, "the thread result is a 32-bit DWORD");
static_assert(sizeof(bool) == 1, "bool fields are one byte");

static_assert(sizeof(ImageData) == HEMIVIEW_AT(24, 32), "ImageData is 24 bytes (32 on x64)");
static_assert(offsetof(ImageData, width) == 0, "ImageData::width");
static_assert(offsetof(ImageData, height) == 4, "ImageData::height");
static_assert(offsetof(ImageData, stride) == 8, "ImageData::stride");
static_assert(offsetof(ImageData, bitsPerPixel) == 12, "ImageData::bitsPerPixel");
static_assert(offsetof(ImageData, data) == 16, "ImageData::data");
static_assert(offsetof(ImageData, ownsData) == HEMIVIEW_AT(20, 24), "ImageData::ownsData");

// No pointers: the same 72 bytes on both.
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

static_assert(sizeof(ImageProcessor) == HEMIVIEW_AT(208, 272), "ImageProcessor is 208 bytes (272 on x64)");
static_assert(alignof(ImageProcessor) == HEMIVIEW_AT(8, 16),
              "ImageProcessor is aligned for its doubles (x86) or its 16-byte callback pair (x64)");
static_assert(ProcessorAccess::kRemapCache == 0, "remapCache");
static_assert(ProcessorAccess::kParameters == HEMIVIEW_AT(4, 8), "parameters");
static_assert(ProcessorAccess::kPan == 80, "pan");
static_assert(ProcessorAccess::kTilt == 88, "tilt");
static_assert(ProcessorAccess::kZoom == 96, "zoom");
static_assert(ProcessorAccess::kInputImage == 104, "inputImage");
static_assert(ProcessorAccess::kOutputImage == HEMIVIEW_AT(128, 136), "outputImage");
static_assert(ProcessorAccess::kPanoramaImage == HEMIVIEW_AT(152, 168), "panoramaImage");
static_assert(ProcessorAccess::kOutputCallback == HEMIVIEW_AT(176, 208), "outputCallback");
static_assert(ProcessorAccess::kCallbackUserData == HEMIVIEW_AT(180, 216), "callbackUserData");
static_assert(ProcessorAccess::kOutputThread == HEMIVIEW_AT(184, 224), "outputThread");
static_assert(ProcessorAccess::kProcessImageSemaphore == HEMIVIEW_AT(188, 232), "processImageSemaphore");
static_assert(ProcessorAccess::kProcessPanoramaSemaphore == HEMIVIEW_AT(192, 240), "processPanoramaSemaphore");
static_assert(ProcessorAccess::kStopSemaphore == HEMIVIEW_AT(196, 248), "stopSemaphore");
static_assert(ProcessorAccess::kLockSemaphore == HEMIVIEW_AT(200, 256), "lockSemaphore");
