// Synchronous stand-in for the output worker: no semaphores, no thread. The
// notifications and the callback are accepted and do nothing yet.
#include "worker/output_worker.h"

#include "core/processor_access.h"

namespace hemiview {

void CreateProcessorSemaphores(ImageProcessor&) {}
void DeleteProcessorSemaphores(ImageProcessor&) {}

ProcessorLock::ProcessorLock(ImageProcessor&) : lock_(nullptr) {}
ProcessorLock::~ProcessorLock() {}

}  // namespace hemiview

void ImageProcessor::SetOutputImageCallback(OutputImageCallback callback, void* userData) {
    outputCallback = callback;
    callbackUserData = userData;
    CreateOutputThread();
}

void ImageProcessor::NotifyProcessImage() {}
void ImageProcessor::NotifyProcessPanoramaImage() {}
void ImageProcessor::CreateOutputThread() {}
void ImageProcessor::DeleteOutputThread() {}
HemiviewThreadResult ImageProcessor::InnerOutputThreadFn() { return 0; }
HemiviewThreadResult HEMIVIEW_STDCALL ImageProcessor::OutputThreadFn(void* parameter) {
    return static_cast<ImageProcessor*>(parameter)->InnerOutputThreadFn();
}
