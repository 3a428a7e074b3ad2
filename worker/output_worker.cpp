// The processor's output worker: the four semaphores, the processor lock, the
// notifications, and the worker thread that renders on request and hands the
// result to the host's callback.
#include "worker/output_worker.h"

#include <memory>

#include "core/processor_access.h"
#include "platform/platform.h"
#include "sync/exception.h"
#include "sync/multi_lock.h"
#include "sync/sync_object.h"
#include "sync/thread.h"
#include "worker/callback_pair.h"

namespace hemiview {

namespace {

// The worker's wait set, in priority order: the wait takes the lowest
// signalled index, so a pending view goes before a pending panorama, and both
// before the stop.
enum WaitIndex : uint32_t { viewRequest = 0, panoramaRequest = 1, stopRequest = 2, waitSetSize = 3 };

// The four semaphore fields, in the order of creation.
void SemaphoreSlots(ImageProcessor& processor, Semaphore** (&slots)[4]) {
    slots[0] = &ProcessorAccess::ProcessImageSemaphore(processor);
    slots[1] = &ProcessorAccess::ProcessPanoramaSemaphore(processor);
    slots[2] = &ProcessorAccess::StopSemaphore(processor);
    slots[3] = &ProcessorAccess::LockSemaphore(processor);
}

}  // namespace

void CreateProcessorSemaphores(ImageProcessor& processor) {
    Semaphore** slots[4];
    SemaphoreSlots(processor, slots);
    // Requests and stop start unsignalled with room for one; the lock starts free.
    const int32_t initialCounts[4] = {0, 0, 0, 1};
    for (Semaphore** slot : slots) *slot = nullptr;
    try {
        for (int i = 0; i < 4; ++i) *slots[i] = new Semaphore(initialCounts[i], 1);
    } catch (...) {
        DeleteProcessorSemaphores(processor);
        throw;
    }
}

void DeleteProcessorSemaphores(ImageProcessor& processor) {
    Semaphore** slots[4];
    SemaphoreSlots(processor, slots);
    for (Semaphore** slot : slots) {
        delete *slot;
        *slot = nullptr;
    }
}

ProcessorLock::ProcessorLock(ImageProcessor& processor) {
    if (Semaphore* semaphore = ProcessorAccess::LockSemaphore(processor)) lock_.emplace(semaphore, true);
}

ProcessorLock::~ProcessorLock() = default;  // the SingleLock releases what it holds

}  // namespace hemiview

void ImageProcessor::SetOutputImageCallback(OutputImageCallback callback, void* userData) {
    hemiview::StoreCallbackPair(*this, {callback, userData});
    CreateOutputThread();
}

// A release beyond the maximum of 1 fails: the request is already pending and
// this one merges into it.
void ImageProcessor::NotifyProcessImage() { processImageSemaphore->Unlock(); }
void ImageProcessor::NotifyProcessPanoramaImage() { processPanoramaSemaphore->Unlock(); }

void ImageProcessor::CreateOutputThread() {
    if (!hemiview::LoadCallbackPair(*this).callback || __atomic_load_n(&outputThread, __ATOMIC_ACQUIRE)) return;
    // Host threads may set their first callbacks at the same moment: the one
    // whose thread object is installed first starts the only worker.
    std::unique_ptr<Thread> thread(new Thread(&OutputThreadFn, this));
    Thread* none = nullptr;
    if (!__atomic_compare_exchange_n(&outputThread, &none, thread.get(), false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        return;
    }
    thread->Start();
    if (thread->HasHandle()) {
        thread.release();
        return;
    }
    // No thread could be made. Left installed, the empty thread object would
    // leave every later notification unserved and the host waiting for
    // callbacks that never come: it is removed again (a later call tries
    // anew; pending requests stay pending) and the failure is reported.
    __atomic_store_n(&outputThread, static_cast<Thread*>(nullptr), __ATOMIC_RELEASE);
    throw Exception(hemiview::kThreadCreationFailed);
}

void ImageProcessor::DeleteOutputThread() {
    if (!outputThread) return;
    stopSemaphore->Unlock();
    // The worker serves what is pending first (the stop has the lowest
    // priority), so it may still render and call back for a while.
    outputThread->Wait(hemiview::platform::kInfinite);
    delete outputThread;
    outputThread = nullptr;
}

HemiviewThreadResult HEMIVIEW_STDCALL ImageProcessor::OutputThreadFn(void* parameter) {
    return static_cast<ImageProcessor*>(parameter)->InnerOutputThreadFn();
}

HemiviewThreadResult ImageProcessor::InnerOutputThreadFn() {
    using namespace hemiview;
    SyncObject* const requests[waitSetSize] = {processImageSemaphore, processPanoramaSemaphore, stopSemaphore};
    // Its destructor gives back one unit of each semaphore that ever satisfied
    // a wait; nothing waits on them any more by then.
    MultiLock waitSet(requests, waitSetSize, false);
    for (;;) {
        const uint32_t result = waitSet.Lock(platform::kInfinite, false, 0);
        if (result == platform::kWaitFailed) break;
        // One read per wake: a pair changed meanwhile serves the next wake.
        const CallbackPair pair = LoadCallbackPair(*this);
        if (pair.callback && (result == viewRequest || result == panoramaRequest)) {
            // The render and the callback run under the processor lock, so
            // SetParameters never reallocates what either of them uses.
            ProcessorLock lock(*this);
            if (result == viewRequest) {
                ProcessImage();
                pair.callback(this, &outputImage, false, pair.userData);
            } else {
                ProcessPanoramaImage();
                pair.callback(this, &panoramaImage, true, pair.userData);
            }
        }
        if (result == stopRequest) break;
    }
    return 0;
}
