// The processor's asynchronous side as the rest of the processor sees it: the
// four semaphores it owns and the processor lock.
#pragma once

#include <optional>

#include "hemiview.h"
#include "sync/single_lock.h"

namespace hemiview {

// Creates the processor's four semaphores in the order view request, panorama
// request, stop, lock. When one cannot be created, those already created are
// deleted again and the failure leaves this function.
void CreateProcessorSemaphores(ImageProcessor& processor);

// Deletes the four semaphores, each only if present, in the order of creation.
void DeleteProcessorSemaphores(ImageProcessor& processor);

// The processor lock, held for the life of the object: taken in the
// constructor without a time limit and released in the destructor, also when
// an exception passes. Over a processor without a lock semaphore it does
// nothing.
class ProcessorLock {
public:
    explicit ProcessorLock(ImageProcessor& processor);
    ~ProcessorLock();
    ProcessorLock(const ProcessorLock&) = delete;
    ProcessorLock& operator=(const ProcessorLock&) = delete;

private:
    std::optional<SingleLock> lock_;  // over the lock semaphore, if the processor has one
};

}  // namespace hemiview
