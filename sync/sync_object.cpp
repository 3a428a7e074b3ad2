/*
 * Wraps a platform handle as a waitable object. The base class waits on the handle and closes it,
 * while Semaphore creates it and gives units back through Unlock.
 */
#include "sync/sync_object.h"

#include "sync/exception.h"

namespace platform = hemiview::platform;

SyncObject::SyncObject() : handle(nullptr) {}

SyncObject::~SyncObject() {
    if (handle) {
        platform::CloseObject(handle);
        handle = nullptr;
    }
}

bool SyncObject::Lock(uint32_t timeout) {
    const uint32_t result = platform::WaitOne(handle, timeout);
    return result == platform::kWaitObject0 || result == platform::kWaitAbandoned0;
}

bool SyncObject::Unlock(int32_t, int32_t*) { return true; }

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount) {
    handle = platform::SemaphoreCreate(initialCount, maximumCount);
    // The base destructor still runs after this throw, but finds a null handle and closes nothing.
    if (!handle) throw Exception(hemiview::kSemaphoreCreationFailed);
}

Semaphore::~Semaphore() = default;

bool Semaphore::Unlock(int32_t releaseCount, int32_t* previousCount) {
    return platform::SemaphoreRelease(handle, releaseCount, previousCount);
}

bool Semaphore::Unlock() { return Unlock(1, nullptr); }
