// The output worker over the slots its owner gives it: the four semaphores,
// the callback pair and the worker thread. The owner (the processor) keeps
// these fields; this layer creates, uses and deletes what they point to, and
// reaches the processor itself only through its public interface (the
// renders and the records handed to the callback).
#pragma once

#include <optional>

#include "hemiview.h"
#include "sync/single_lock.h"
#include "sync/thread.h"
#include "worker/callback_pair.h"

class Semaphore;

namespace hemiview::processor {

struct WorkerSlots {
    Semaphore** viewRequest;
    Semaphore** panoramaRequest;
    Semaphore** stop;
    Semaphore** lock;  // the processor lock
    Thread** thread;   // the worker, null while there is none
    OutputImageCallback* pair;  // the callback, followed by its user pointer (callback_pair.h)
};

// Creates the four semaphores in the order view request, panorama request,
// stop, lock. When one cannot be created, those already created are deleted
// again and the failure leaves this function.
void CreateWorkerSemaphores(const WorkerSlots& slots);
// Deletes the four semaphores, each only if present, in the order of creation.
void DeleteWorkerSemaphores(const WorkerSlots& slots);

// Starts the worker thread with body(parameter) unless a callback is missing
// or a worker exists. Host threads may call this at the same moment: the one
// whose thread object is installed first starts the only worker. When no
// thread can be made, the slot is left empty again (a later call tries anew)
// and Exception leaves this function.
void StartWorker(const WorkerSlots& slots, Thread::Function body, void* parameter);
// Asks the worker to stop, waits for it without a time limit (it serves what
// is pending first) and deletes its thread object; nothing without a worker.
void StopWorker(const WorkerSlots& slots);

// The worker thread's loop: waits for requests, and for each one, under the
// processor lock, renders through processor's public ProcessImage or
// ProcessPanoramaImage and hands the rendered record to the callback. Returns
// 0 once the stop has been taken (or a wait failed).
uint32_t RunWorker(const WorkerSlots& slots, ImageProcessor& processor);

// The processor lock, held for the life of the object: taken in the
// constructor without a time limit and released in the destructor, also when
// an exception passes. Over no lock semaphore it does nothing.
class ProcessorLock {
public:
    explicit ProcessorLock(Semaphore* lock);
    ~ProcessorLock();
    ProcessorLock(const ProcessorLock&) = delete;
    ProcessorLock& operator=(const ProcessorLock&) = delete;

private:
    std::optional<SingleLock> lock_;
};

}  // namespace hemiview::processor
