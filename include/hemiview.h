/*
 * hemiview: dewarping of circular fisheye frames.
 *
 * One ImageProcessor per fisheye stream: describe the frame once with
 * SetParameters, hand in frames with InputImage (or write them into
 * GetInputImageDirect), render a pan/tilt/zoom view with ProcessImage and an
 * unrolled panorama with ProcessPanoramaImage, synchronously or on the
 * processor's worker thread through an OutputImageCallback.
 *
 * The same object is offered twice: as C++ classes whose size and field
 * layout are part of the interface (ImageData 24 bytes, ImageProcessorParams
 * 72 bytes, ImageProcessor 208 bytes on 32-bit x86), and as flat functions
 * ImageProcessor_* that take the processor as their first argument. The flat
 * part of this header is also valid C.
 */
#ifndef HEMIVIEW_H
#define HEMIVIEW_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Calling convention of the flat functions and of the output callback. */
#if defined(_WIN32)
#define HEMIVIEW_STDCALL __stdcall
#else
#define HEMIVIEW_STDCALL
#endif

/*
 * Symbol visibility. The DLL's export table comes from its .def file, so the
 * library itself marks nothing; a host built with an MSVC-compatible compiler
 * imports the classes (define HEMIVIEW_NO_DLLIMPORT to link statically). The
 * native shared library exports exactly what is marked HEMIVIEW_API.
 */
#if defined(_WIN32)
#if defined(_MSC_VER) && !defined(HEMIVIEW_BUILDING) && !defined(HEMIVIEW_NO_DLLIMPORT)
#define HEMIVIEW_API __declspec(dllimport)
#else
#define HEMIVIEW_API
#endif
#elif defined(__GNUC__)
#define HEMIVIEW_API __attribute__((visibility("default")))
#else
#define HEMIVIEW_API
#endif

#ifdef __cplusplus

class ImageProcessor;
class RemapCache;
class Semaphore;
class Thread;

/* One image in memory: height rows of width pixels, row y at data + y * stride,
 * bitsPerPixel / 8 interleaved bytes per pixel. The record owns its pixels
 * (ownsData, allocated by InitData), borrows the host's (data set from
 * outside, ownsData false) or holds none (data null). */
class HEMIVIEW_API ImageData {
public:
    ImageData();
    ~ImageData();
    /* Not copy-constructible: a copy would own the same pixels twice. The
     * assignment stays member-wise, as the interface defines it. */
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData& other);  // member-wise, pointers included

    void CopyFrom(const ImageData& source);  // deep copy, reusing a buffer of the same byte size
    void DeleteData();                        // releases owned pixels; data becomes null
    void InitData();                          // allocates stride * height owned bytes
    void ReInitData();                        // DeleteData, then InitData

    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t bitsPerPixel;
    unsigned char* data;
    bool ownsData;
};

/* The configuration a host hands to SetParameters. */
class HEMIVIEW_API ImageProcessorParams {
public:
    ImageProcessorParams();
    ~ImageProcessorParams();
    ImageProcessorParams& operator=(const ImageProcessorParams& other);  // all bytes

    int32_t inputWidth;
    int32_t inputHeight;
    int32_t inputStride;
    int32_t inputBitsPerPixel;
    int32_t centerX;
    int32_t centerY;
    int32_t radius;
    bool allocateInput;

    int32_t outputWidth;
    int32_t outputHeight;
    int32_t outputStride;
    bool allocateOutput;
    bool cacheOutputMap;
    uint32_t outputInterpolation;  // 0 nearest, 1 bilinear

    int32_t panoramaWidth;
    int32_t panoramaHeight;
    int32_t panoramaStride;
    bool allocatePanorama;
    bool cachePanoramaMap;
    uint32_t panoramaInterpolation;  // 0 nearest, 1 bilinear
};

/* Called on the processor's worker thread, with the processor lock held, with
 * the processor's own rendered record (outputImage for a view, panoramaImage
 * for a panorama) and the user pointer given with the callback. */
typedef void(HEMIVIEW_STDCALL* OutputImageCallback)(ImageProcessor* processor, ImageData* image,
                                                    bool isPanorama, void* userData);

/* The thread result type of the worker entry points, as the platform spells it. */
#if defined(_WIN32)
typedef unsigned long HemiviewThreadResult;
#else
typedef uint32_t HemiviewThreadResult;
#endif

class HEMIVIEW_API ImageProcessor {
public:
    ImageProcessor();
    ~ImageProcessor();
    /* Not copy-constructible: a copy would own the cache, the semaphores and
     * the worker twice. The assignment stays member-wise, as the interface
     * defines it. */
    ImageProcessor(const ImageProcessor&) = delete;
    ImageProcessor& operator=(const ImageProcessor& other);  // member-wise, pointers included

    void SetParameters(const ImageProcessorParams& params);
    const ImageProcessorParams& GetParameters();

    void SetPan(double pan);
    void SetTilt(double tilt);  // 90 units make 30 degrees
    void SetZoom(double zoom);  // focal length in units of the fisheye radius
    void SetPanTilt(double pan, double tilt);
    void SetPanTiltZoom(double pan, double tilt, double zoom);
    double GetPan();
    double GetTilt();
    double GetZoom();
    void GetPanTiltZoom(double& pan, double& tilt, double& zoom);

    void InputImage(const ImageData& frame);
    void OutputImage(ImageData& target);
    void OutputPanoramaImage(ImageData& target);
    ImageData& GetInputImageDirect();
    ImageData& GetOutputImageDirect();
    ImageData& GetOutputPanoramaImageDirect();

    void ProcessImage();
    void ProcessPanoramaImage();

    void NotifyProcessImage();
    void NotifyProcessPanoramaImage();
    void SetOutputImageCallback(OutputImageCallback callback, void* userData);

private:
    friend struct ProcessorAccess;  // the library's own internals and tests

    void InnerProcessImage();
    void InnerProcessPanoramaImage();
    void CreateOutputThread();
    void DeleteOutputThread();
    HemiviewThreadResult InnerOutputThreadFn();
    static HemiviewThreadResult HEMIVIEW_STDCALL OutputThreadFn(void* parameter);

    RemapCache* remapCache;
    ImageProcessorParams parameters;
    double pan;
    double tilt;
    double zoom;
    ImageData inputImage;
    ImageData outputImage;
    ImageData panoramaImage;
    // The callback pair is published as one unit (a single wide atomic store),
    // so it starts on a boundary of twice the pointer size.
    alignas(2 * sizeof(void*)) OutputImageCallback outputCallback;
    void* callbackUserData;
    Thread* outputThread;
    Semaphore* processImageSemaphore;
    Semaphore* processPanoramaSemaphore;
    Semaphore* stopSemaphore;
    Semaphore* lockSemaphore;
};

extern "C" {

#else /* C */

typedef struct ImageProcessor ImageProcessor;

typedef struct ImageData {
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t bitsPerPixel;
    unsigned char* data;
    bool ownsData;
} ImageData;

typedef struct ImageProcessorParams {
    int32_t inputWidth;
    int32_t inputHeight;
    int32_t inputStride;
    int32_t inputBitsPerPixel;
    int32_t centerX;
    int32_t centerY;
    int32_t radius;
    bool allocateInput;
    int32_t outputWidth;
    int32_t outputHeight;
    int32_t outputStride;
    bool allocateOutput;
    bool cacheOutputMap;
    uint32_t outputInterpolation;
    int32_t panoramaWidth;
    int32_t panoramaHeight;
    int32_t panoramaStride;
    bool allocatePanorama;
    bool cachePanoramaMap;
    uint32_t panoramaInterpolation;
} ImageProcessorParams;

typedef void(HEMIVIEW_STDCALL* OutputImageCallback)(ImageProcessor* processor, ImageData* image,
                                                    bool isPanorama, void* userData);

#endif /* __cplusplus */

/* The flat face. Every function but ImageProcessor_Create and
 * ImageProcessor_Destroy forwards to the member of the same name. */
HEMIVIEW_API ImageProcessor* HEMIVIEW_STDCALL ImageProcessor_Create(void);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_Destroy(ImageProcessor* processor);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_SetParameters(ImageProcessor* processor,
                                                                const ImageProcessorParams* params);
HEMIVIEW_API const ImageProcessorParams* HEMIVIEW_STDCALL ImageProcessor_GetParameters(ImageProcessor* processor);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_SetPan(ImageProcessor* processor, double pan);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_SetTilt(ImageProcessor* processor, double tilt);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_SetZoom(ImageProcessor* processor, double zoom);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_SetPanTilt(ImageProcessor* processor, double pan, double tilt);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_SetPanTiltZoom(ImageProcessor* processor, double pan,
                                                                 double tilt, double zoom);
HEMIVIEW_API double HEMIVIEW_STDCALL ImageProcessor_GetPan(ImageProcessor* processor);
HEMIVIEW_API double HEMIVIEW_STDCALL ImageProcessor_GetTilt(ImageProcessor* processor);
HEMIVIEW_API double HEMIVIEW_STDCALL ImageProcessor_GetZoom(ImageProcessor* processor);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_GetPanTiltZoom(ImageProcessor* processor, double* pan,
                                                                 double* tilt, double* zoom);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_InputImage(ImageProcessor* processor, const ImageData* frame);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_OutputImage(ImageProcessor* processor, ImageData* target);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_OutputPanoramaImage(ImageProcessor* processor, ImageData* target);
HEMIVIEW_API ImageData* HEMIVIEW_STDCALL ImageProcessor_GetInputImageDirect(ImageProcessor* processor);
HEMIVIEW_API ImageData* HEMIVIEW_STDCALL ImageProcessor_GetOutputImageDirect(ImageProcessor* processor);
HEMIVIEW_API ImageData* HEMIVIEW_STDCALL ImageProcessor_GetOutputPanoramaImageDirect(ImageProcessor* processor);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_ProcessImage(ImageProcessor* processor);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_ProcessPanoramaImage(ImageProcessor* processor);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_NotifyProcessImage(ImageProcessor* processor);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_NotifyProcessPanoramaImage(ImageProcessor* processor);
HEMIVIEW_API void HEMIVIEW_STDCALL ImageProcessor_SetOutputImageCallback(ImageProcessor* processor,
                                                                         OutputImageCallback callback,
                                                                         void* userData);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HEMIVIEW_H */
