// Access to the processor's private fields for the library's own parts
// (renderers, worker) and for tests. Not installed.
#pragma once

#include "hemiview.h"

// Each accessor returns a reference to the field itself, pointer fields included, so an assignment
// through it changes the processor directly and frees nothing that was held before.
struct ProcessorAccess {
    static RemapCache*& Cache(ImageProcessor& p) { return p.remapCache; }
    static ImageProcessorParams& Parameters(ImageProcessor& p) { return p.parameters; }
    static double& Pan(ImageProcessor& p) { return p.pan; }
    static double& Tilt(ImageProcessor& p) { return p.tilt; }
    static double& Zoom(ImageProcessor& p) { return p.zoom; }
    static ImageData& Input(ImageProcessor& p) { return p.inputImage; }
    static ImageData& View(ImageProcessor& p) { return p.outputImage; }
    static ImageData& Panorama(ImageProcessor& p) { return p.panoramaImage; }
    // SlotsOf passes the address of this field alone; the user pointer is reached as the next
    // pointer in memory, so the two fields must stay adjacent.
    static OutputImageCallback& Callback(ImageProcessor& p) { return p.outputCallback; }
    static void*& CallbackUserData(ImageProcessor& p) { return p.callbackUserData; }
    static Thread*& OutputThread(ImageProcessor& p) { return p.outputThread; }
    static Semaphore*& ProcessImageSemaphore(ImageProcessor& p) { return p.processImageSemaphore; }
    static Semaphore*& ProcessPanoramaSemaphore(ImageProcessor& p) { return p.processPanoramaSemaphore; }
    static Semaphore*& StopSemaphore(ImageProcessor& p) { return p.stopSemaphore; }
    // SetParameters holds this lock for its whole run, while records and tables may disagree.
    static Semaphore*& LockSemaphore(ImageProcessor& p) { return p.lockSemaphore; }

    // Field offsets, for the layout checks.
    static constexpr size_t kRemapCache = offsetof(ImageProcessor, remapCache);
    // offsetof needs access to the private fields, so these constants live inside this struct;
    // being constexpr, they can be tested by static_assert at build time.
    static constexpr size_t kParameters = offsetof(ImageProcessor, parameters);
    static constexpr size_t kPan = offsetof(ImageProcessor, pan);
    static constexpr size_t kTilt = offsetof(ImageProcessor, tilt);
    static constexpr size_t kZoom = offsetof(ImageProcessor, zoom);
    static constexpr size_t kInputImage = offsetof(ImageProcessor, inputImage);
    static constexpr size_t kOutputImage = offsetof(ImageProcessor, outputImage);
    static constexpr size_t kPanoramaImage = offsetof(ImageProcessor, panoramaImage);
    // Must be a multiple of two pointer widths: with 8-byte pointers an offset of 160 passes and
    // 168 stops the build.
    static constexpr size_t kOutputCallback = offsetof(ImageProcessor, outputCallback);
    // Must be exactly one pointer width past kOutputCallback, for example 168 after 160.
    static constexpr size_t kCallbackUserData = offsetof(ImageProcessor, callbackUserData);
    static constexpr size_t kOutputThread = offsetof(ImageProcessor, outputThread);
    static constexpr size_t kProcessImageSemaphore = offsetof(ImageProcessor, processImageSemaphore);
    static constexpr size_t kProcessPanoramaSemaphore = offsetof(ImageProcessor, processPanoramaSemaphore);
    static constexpr size_t kStopSemaphore = offsetof(ImageProcessor, stopSemaphore);
    static constexpr size_t kLockSemaphore = offsetof(ImageProcessor, lockSemaphore);
};
