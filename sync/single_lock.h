// A scoped lock over one SyncObject: the destructor releases what the lock
// holds, also when an exception passes.
#pragma once

#include <cstdint>

class SyncObject;

class SingleLock {
public:
    // Throws Exception for a null object. With initialLock it waits for the
    // object without time limit.
    SingleLock(SyncObject* object, bool initialLock);
    ~SingleLock();
    SingleLock(const SingleLock&) = delete;
    SingleLock& operator=(const SingleLock&) = delete;

    // Call only while the lock is not held: no lock is re-entrant.
    bool Lock(uint32_t timeout);
    // True when the lock no longer holds the object; a failed release keeps it held.
    bool Unlock();
    bool IsLocked() const { return locked; }

private:
    SyncObject* object;  // not owned
    bool locked;
};
