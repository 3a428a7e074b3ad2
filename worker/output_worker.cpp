// The processor's output worker: the four semaphores, the processor lock, and
// the worker thread that renders on request and hands the result to the
// host's callback.
#include "worker/output_worker.h"

#include <memory>

#include "platform/platform.h"
#include "sync/exception.h"
#include "sync/multi_lock.h"
#include "sync/sync_object.h"

namespace hemiview::processor {

namespace {

// The worker's wait set, in priority order: the wait takes the lowest
// signalled index, so a pending view goes before a pending panorama, and both
// before the stop.
enum WaitIndex : uint32_t { viewRequest = 0, panoramaRequest = 1, stopRequest = 2, waitSetSize = 3 };

// The four semaphore slots, in the order of creation.
void SemaphoreSlots(const WorkerSlots& slots, Semaphore** (&each)[4]) {
    each[0] = slots.viewRequest;
    each[1] = slots.panoramaRequest;
    each[2] = slots.stop;
    each[3] = slots.lock;
}

}  // namespace

void CreateWorkerSemaphores(const WorkerSlots& slots) {
    Semaphore** each[4];
    SemaphoreSlots(slots, each);
    // Requests and stop start unsignalled with room for one; the lock starts free.
    const int32_t initialCounts[4] = {0, 0, 0, 1};
    for (Semaphore** slot : each) *slot = nullptr;
    try {
        for (int i = 0; i < 4; ++i) *each[i] = new Semaphore(initialCounts[i], 1);
    } catch (...) {
        DeleteWorkerSemaphores(slots);
        throw;
    }
}

void DeleteWorkerSemaphores(const WorkerSlots& slots) {
    Semaphore** each[4];
    SemaphoreSlots(slots, each);
    for (Semaphore** slot : each) {
        delete *slot;
        *slot = nullptr;
    }
}

void StartWorker(const WorkerSlots& slots, Thread::Function body, void* parameter) {
    if (!LoadCallbackPair(slots.pair).callback || __atomic_load_n(slots.thread, __ATOMIC_ACQUIRE)) return;
    std::unique_ptr<Thread> thread(new Thread(body, parameter));
    Thread* none = nullptr;
    if (!__atomic_compare_exchange_n(slots.thread, &none, thread.get(), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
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
    __atomic_store_n(slots.thread, static_cast<Thread*>(nullptr), __ATOMIC_RELEASE);
    throw Exception(kThreadCreationFailed);
}

void StopWorker(const WorkerSlots& slots) {
    Thread* const thread = *slots.thread;
    if (!thread) return;
    (*slots.stop)->Unlock();
    // The worker serves what is pending first (the stop has the lowest
    // priority), so it may still render and call back for a while.
    thread->Wait(platform::kInfinite);
    delete thread;
    *slots.thread = nullptr;
}

uint32_t RunWorker(const WorkerSlots& slots, ImageProcessor& processor) {
    SyncObject* const requests[waitSetSize] = {*slots.viewRequest, *slots.panoramaRequest, *slots.stop};
    // Its destructor gives back one unit of each semaphore that ever satisfied
    // a wait; nothing waits on them any more by then.
    MultiLock waitSet(requests, waitSetSize, false);
    for (;;) {
        const uint32_t result = waitSet.Lock(platform::kInfinite, false, 0);
        if (result == platform::kWaitFailed) break;
        // One read per wake: a pair changed meanwhile serves the next wake.
        const CallbackPair pair = LoadCallbackPair(slots.pair);
        if (pair.callback && (result == viewRequest || result == panoramaRequest)) {
            // The render and the callback run under the processor lock, so
            // SetParameters never reallocates what either of them uses.
            ProcessorLock lock(*slots.lock);
            if (result == viewRequest) {
                processor.ProcessImage();
                pair.callback(&processor, &processor.GetOutputImageDirect(), false, pair.userData);
            } else {
                processor.ProcessPanoramaImage();
                pair.callback(&processor, &processor.GetOutputPanoramaImageDirect(), true, pair.userData);
            }
        }
        if (result == stopRequest) break;
    }
    return 0;
}

ProcessorLock::ProcessorLock(Semaphore* lock) {
    if (lock) lock_.emplace(lock, true);
}

ProcessorLock::~ProcessorLock() = default;  // the SingleLock releases what it holds

}  // namespace hemiview::processor
