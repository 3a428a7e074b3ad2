/*
 * Holds one object for a scope. The flag keeps the outcome of the latest Lock, so the destructor
 * releases nothing after a failed wait or a successful Unlock.
 */
#include "sync/single_lock.h"

#include "platform/platform.h"
#include "sync/exception.h"
#include "sync/sync_object.h"

SingleLock::SingleLock(SyncObject* object, bool initialLock) : object(object), locked(false) {
    if (!object) throw Exception(hemiview::kSingleLockOverNothing);
    if (initialLock) Lock(hemiview::platform::kInfinite);
}

SingleLock::~SingleLock() { Unlock(); }

bool SingleLock::Lock(uint32_t timeout) {
    locked = object->Lock(timeout);
    return locked;
}

bool SingleLock::Unlock() {
    if (locked) locked = !object->Unlock();
    return !locked;
}
