/*
 * Waits on several kernel objects in one platform call and releases those it holds. The
 * constructor copies the handles into the array that the wait reads, while lockedFlags records by
 * index what was acquired. Lock sets the flags and Unlock clears them, so the destructor releases
 * only what is still held.
 */
#include "sync/multi_lock.h"

#include <memory>

#include "sync/exception.h"
#include "sync/sync_object.h"

namespace platform = hemiview::platform;

MultiLock::MultiLock(SyncObject* const* objects, uint32_t count, bool initialLock)
    : objects(objects), handles(inlineHandles), lockedFlags(inlineLockedFlags), count(count) {
    if (!objects) throw Exception(hemiview::kMultiLockOverNothing);
    // Held by owners until the checks are done, so a throw releases them.
    std::unique_ptr<platform::Handle[]> allocatedHandles;
    std::unique_ptr<bool[]> allocatedFlags;
    // Eight objects still fit the inline arrays; a ninth moves both arrays to the heap.
    if (count > kInlineCount) {
        allocatedHandles.reset(new platform::Handle[count]);
        allocatedFlags.reset(new bool[count]);
        handles = allocatedHandles.get();
        lockedFlags = allocatedFlags.get();
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!objects[i]) throw Exception(hemiview::kMultiLockOverNothing);
        handles[i] = objects[i]->handle;
        // Heap flags start uninitialised, and Unlock relies on them even if Lock was never called.
        lockedFlags[i] = false;
    }
    allocatedHandles.release();
    allocatedFlags.release();
    if (initialLock) Lock(platform::kInfinite, true, 0);
}

MultiLock::~MultiLock() {
    Unlock();
    if (!UsesInlineArrays()) {
        delete[] lockedFlags;
        delete[] handles;
    }
}

uint32_t MultiLock::Lock(uint32_t timeout, bool waitForAll, uint32_t wakeMask) {
    const uint32_t result = wakeMask == 0
                                ? platform::WaitMany(count, handles, waitForAll, timeout)
                                : platform::WaitManyOrMessage(count, handles, waitForAll, timeout, wakeMask);
    // With three objects, result 1 marks only index 1, or all three when waitForAll is set.
    if (result < count) {
        if (waitForAll) {
            for (uint32_t i = 0; i < count; ++i) lockedFlags[i] = true;
        } else {
            lockedFlags[result] = true;
        }
    }
    return result;
}

bool MultiLock::Unlock() {
    for (uint32_t i = 0; i < count; ++i) {
        if (lockedFlags[i]) lockedFlags[i] = !objects[i]->Unlock();
    }
    return true;
}
