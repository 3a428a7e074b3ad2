// A lock over an array of SyncObjects that waits for one of them (the lowest
// signalled index wins) or for all. Up to kInlineCount objects it allocates
// nothing; the destructor releases each object it holds.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class SyncObject;

class MultiLock {
public:
    static constexpr uint32_t kInlineCount = 8;

    // The array is neither owned nor copied and must outlive the lock; the
    // objects' handles are copied once, here. Throws Exception for a null
    // array or a null entry. With initialLock it waits for all without limit.
    MultiLock(SyncObject* const* objects, uint32_t count, bool initialLock);
    ~MultiLock();
    MultiLock(const MultiLock&) = delete;
    MultiLock& operator=(const MultiLock&) = delete;

    // Returns the platform's wait result unchanged. A result below count marks
    // the object at that index (all of them when waiting for all) as held;
    // time-outs, failures, abandoned objects and message input mark nothing.
    // A wakeMask other than 0 also wakes for input in the thread's queue.
    uint32_t Lock(uint32_t timeout, bool waitForAll, uint32_t wakeMask);
    // Releases each held object once; a failed release keeps it held.
    bool Unlock();

    bool IsLocked(uint32_t index) const { return lockedFlags[index]; }
    bool UsesInlineArrays() const { return handles == inlineHandles; }

private:
    hemiview::platform::Handle inlineHandles[kInlineCount];
    bool inlineLockedFlags[kInlineCount];
    SyncObject* const* objects;
    hemiview::platform::Handle* handles;
    bool* lockedFlags;
    uint32_t count;
};
