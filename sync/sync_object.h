// Waitable kernel objects: the abstract SyncObject and the counting Semaphore.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class SyncObject {
public:
    SyncObject();
    virtual ~SyncObject();  // closes the handle, if any
    SyncObject(const SyncObject&) = delete;
    SyncObject& operator=(const SyncObject&) = delete;

    // Waits for the object (timeout in milliseconds, platform::kInfinite for no
    // limit); true when it was acquired, one unit of a semaphore then taken.
    virtual bool Lock(uint32_t timeout);
    // Releases releaseCount units; the base releases nothing and succeeds.
    virtual bool Unlock(int32_t releaseCount, int32_t* previousCount);
    virtual bool Unlock() = 0;

    // The kernel object; null until a derived class creates one. Locks over
    // several objects copy it.
    hemiview::platform::Handle handle;
};

class Semaphore : public SyncObject {
public:
    // Throws Exception when the platform refuses the semaphore (counts are
    // passed on unchecked).
    Semaphore(int32_t initialCount, int32_t maximumCount);
    ~Semaphore() override;

    // Fails, changing nothing, when the count would rise above the maximum.
    bool Unlock(int32_t releaseCount, int32_t* previousCount) override;
    bool Unlock() override;  // one unit, previous count not asked for
};
