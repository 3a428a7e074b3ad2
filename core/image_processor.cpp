// The processor: its construction and destruction, SetParameters and its
// buffer rules, the view setters, the copies and accessors, and the entry
// points of the renders and of the output worker, which it hands its fields.
#include "core/image_bytes.h"
#include "core/processor_access.h"
#include "dewarp/remap_cache.h"
#include "dewarp/renderers.h"
#include "hemiview.h"
#include "sync/sync_object.h"
#include "worker/output_worker.h"

namespace processor = hemiview::processor;

// The worker publishes the callback pair as one atomic value of twice the
// pointer width (worker/callback_pair.h).
static_assert(ProcessorAccess::kCallbackUserData == ProcessorAccess::kOutputCallback + sizeof(void*),
              "the user pointer follows the callback");
static_assert(ProcessorAccess::kOutputCallback % (2 * sizeof(void*)) == 0 && alignof(ImageProcessor) >= 2 * sizeof(void*),
              "the pair lies on a boundary of its own size");

namespace {

// The fields the output worker manages.
processor::WorkerSlots SlotsOf(ImageProcessor& p) {
    return processor::WorkerSlots{&ProcessorAccess::ProcessImageSemaphore(p),
                                 &ProcessorAccess::ProcessPanoramaSemaphore(p),
                                 &ProcessorAccess::StopSemaphore(p),
                                 &ProcessorAccess::LockSemaphore(p),
                                 &ProcessorAccess::OutputThread(p),
                                 &ProcessorAccess::Callback(p)};
}

// Gives a record the configured geometry and applies its allocate flag: a set
// flag always gives a fresh owned buffer, a flag that went from set to clear
// empties the record, and a flag clear in both keeps what the record holds.
void ConfigureRecord(ImageData& record, int32_t width, int32_t height, int32_t stride, int32_t bitsPerPixel,
                     bool previousAllocate, bool allocate) {
    const int64_t previousSize = processor::ByteSize(record);
    record.width = width;
    record.height = height;
    record.stride = stride;
    record.bitsPerPixel = bitsPerPixel;
    if (previousAllocate && !allocate) record.DeleteData();
    if (allocate) {
        record.ReInitData();
    } else if (record.ownsData && processor::ByteSize(record) != previousSize) {
        // A buffer the record owns (one an earlier InputImage allocated) no
        // longer matches the new geometry: release it, so that nothing reads
        // or writes past its end and the next copy allocates the right size.
        record.DeleteData();
    }
}

}  // namespace

ImageProcessor::ImageProcessor()
    : remapCache(nullptr),
      pan(0.0),
      tilt(0.0),
      zoom(1.0),
      outputCallback(nullptr),
      callbackUserData(nullptr),
      outputThread(nullptr),
      processImageSemaphore(nullptr),
      processPanoramaSemaphore(nullptr),
      stopSemaphore(nullptr),
      lockSemaphore(nullptr) {
    // The parameters and the three records are constructed (all empty) before
    // the body runs; a failure below destroys them again on the way out.
    remapCache = new RemapCache();
    try {
        processor::CreateWorkerSemaphores(SlotsOf(*this));
    } catch (...) {
        delete remapCache;
        remapCache = nullptr;
        throw;
    }
}

ImageProcessor::~ImageProcessor() {
    // The worker may still be rendering from the buffers and the cache: it
    // stops first, and only then is anything released.
    DeleteOutputThread();
    delete remapCache;
    remapCache = nullptr;
    processor::DeleteWorkerSemaphores(SlotsOf(*this));
}

ImageProcessor& ImageProcessor::operator=(const ImageProcessor& other) {
    remapCache = other.remapCache;
    parameters = other.parameters;
    pan = other.pan;
    tilt = other.tilt;
    zoom = other.zoom;
    inputImage = other.inputImage;
    outputImage = other.outputImage;
    panoramaImage = other.panoramaImage;
    outputCallback = other.outputCallback;
    callbackUserData = other.callbackUserData;
    outputThread = other.outputThread;
    processImageSemaphore = other.processImageSemaphore;
    processPanoramaSemaphore = other.processPanoramaSemaphore;
    stopSemaphore = other.stopSemaphore;
    lockSemaphore = other.lockSemaphore;
    return *this;
}

void ImageProcessor::SetParameters(const ImageProcessorParams& params) {
    processor::ProcessorLock lock(lockSemaphore);
    // Until this call completes, the records, the stored record and the tables
    // may disagree; the renderers render nothing in that state.
    remapCache->configured = false;

    // params may be the stored record itself; the previous flags are read
    // before it is overwritten.
    ConfigureRecord(inputImage, params.inputWidth, params.inputHeight, params.inputStride,
                    params.inputBitsPerPixel, parameters.allocateInput, params.allocateInput);
    ConfigureRecord(outputImage, params.outputWidth, params.outputHeight, params.outputStride,
                    inputImage.bitsPerPixel, parameters.allocateOutput, params.allocateOutput);
    ConfigureRecord(panoramaImage, params.panoramaWidth, params.panoramaHeight, params.panoramaStride,
                    inputImage.bitsPerPixel, parameters.allocatePanorama, params.allocatePanorama);
    parameters = params;
    remapCache->Reset(parameters);
    remapCache->configured = true;
}

const ImageProcessorParams& ImageProcessor::GetParameters() { return parameters; }

void ImageProcessor::SetPan(double value) { pan = value; }
void ImageProcessor::SetTilt(double value) { tilt = value; }
void ImageProcessor::SetZoom(double value) { zoom = value; }

void ImageProcessor::SetPanTilt(double panValue, double tiltValue) {
    pan = panValue;
    tilt = tiltValue;
}

void ImageProcessor::SetPanTiltZoom(double panValue, double tiltValue, double zoomValue) {
    pan = panValue;
    tilt = tiltValue;
    zoom = zoomValue;
}

double ImageProcessor::GetPan() { return pan; }
double ImageProcessor::GetTilt() { return tilt; }
double ImageProcessor::GetZoom() { return zoom; }

void ImageProcessor::GetPanTiltZoom(double& panOut, double& tiltOut, double& zoomOut) {
    panOut = pan;
    tiltOut = tilt;
    zoomOut = zoom;
}

void ImageProcessor::InputImage(const ImageData& frame) { inputImage.CopyFrom(frame); }
void ImageProcessor::OutputImage(ImageData& target) { target.CopyFrom(outputImage); }
void ImageProcessor::OutputPanoramaImage(ImageData& target) { target.CopyFrom(panoramaImage); }

ImageData& ImageProcessor::GetInputImageDirect() { return inputImage; }
ImageData& ImageProcessor::GetOutputImageDirect() { return outputImage; }
ImageData& ImageProcessor::GetOutputPanoramaImageDirect() { return panoramaImage; }

void ImageProcessor::ProcessImage() { InnerProcessImage(); }
void ImageProcessor::ProcessPanoramaImage() { InnerProcessPanoramaImage(); }

void ImageProcessor::InnerProcessImage() {
    processor::RenderView(inputImage, outputImage, parameters, processor::ViewAngles{pan, tilt, zoom}, remapCache);
}

void ImageProcessor::InnerProcessPanoramaImage() {
    processor::RenderPanorama(inputImage, panoramaImage, parameters, remapCache);
}

void ImageProcessor::SetOutputImageCallback(OutputImageCallback callback, void* userData) {
    processor::StoreCallbackPair(&outputCallback, {callback, userData});
    CreateOutputThread();
}

// A release beyond the maximum of 1 fails: the request is already pending and
// this one merges into it.
void ImageProcessor::NotifyProcessImage() { processImageSemaphore->Unlock(); }
void ImageProcessor::NotifyProcessPanoramaImage() { processPanoramaSemaphore->Unlock(); }

void ImageProcessor::CreateOutputThread() { processor::StartWorker(SlotsOf(*this), &OutputThreadFn, this); }

void ImageProcessor::DeleteOutputThread() { processor::StopWorker(SlotsOf(*this)); }

HemiviewThreadResult HEMIVIEW_STDCALL ImageProcessor::OutputThreadFn(void* parameter) {
    return static_cast<ImageProcessor*>(parameter)->InnerOutputThreadFn();
}

HemiviewThreadResult ImageProcessor::InnerOutputThreadFn() { return processor::RunWorker(SlotsOf(*this), *this); }
