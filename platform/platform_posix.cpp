// POSIX back-end of the kernel operations.
//
// Every object (semaphore or thread) has its own mutex and its own list of
// the threads waiting on it; nothing is shared between objects, so a release
// wakes only the waiters of that object. A waiting thread owns a Waiter (its
// own mutex, condition variable and "woken" flag) and links it into the list
// of each object it waits on. A wait on several objects locks all of their
// mutexes in address order, so that it checks and takes a unit as one atomic
// step and two waits over overlapping sets cannot deadlock; releasers lock one
// object and then the waiters' own mutexes, which are never held while an
// object mutex is taken.
#if !defined(_WIN32)

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace hemiview {
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Waiter {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
};

// One entry in an object's list of waiters.
struct WaitLink {
    WaitLink* previous = nullptr;
    WaitLink* next = nullptr;
    Waiter* waiter = nullptr;
};

enum class Kind { semaphore, thread };

struct KernelObject {
    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;

    const Kind kind;
    std::mutex mutex;  // guards the state below and in the derived objects
    WaitLink* waiters = nullptr;

    void Link(WaitLink* link) {
        link->previous = nullptr;
        link->next = waiters;
        if (waiters) waiters->previous = link;
        waiters = link;
    }
    void Unlink(WaitLink* link) {
        if (link->previous) link->previous->next = link->next;
        else waiters = link->next;
        if (link->next) link->next->previous = link->previous;
    }
    // With mutex held: the state changed, every waiter looks again.
    void WakeWaiters() {
        for (WaitLink* link = waiters; link; link = link->next) {
            std::lock_guard<std::mutex> guard(link->waiter->mutex);
            link->waiter->woken = true;
            link->waiter->wake.notify_one();
        }
    }
};

struct SemaphoreObject final : KernelObject {
    SemaphoreObject(int32_t initial, int32_t maximum) : KernelObject(Kind::semaphore), count(initial), maximum(maximum) {}
    int32_t count;
    const int32_t maximum;
};

struct ThreadObject final : KernelObject {
    ThreadObject(ThreadStartRoutine r, void* a, bool s)
        : KernelObject(Kind::thread), routine(r), argument(a), suspended(s) {}
    const ThreadStartRoutine routine;
    void* const argument;
    std::condition_variable resumed;  // the new thread waits here while suspended
    // Held by the thread's own routine while it touches a record its creator
    // may release after a termination (EnterThreadRecord). Apart from the
    // object mutex, so that a bracket may last as long as a body runs while
    // waits and exit-code reads go on; taken before the object mutex.
    std::mutex record;
    bool suspended;
    bool ended = false;
    uint32_t exitCode = kStillActive;
    std::atomic<int> references{2};  // the handle and the running thread
};

thread_local ThreadObject* currentThread = nullptr;
std::atomic<uint32_t> lastThreadId{0};

KernelObject* ObjectOf(Handle handle) { return static_cast<KernelObject*>(handle); }

SemaphoreObject* SemaphoreOf(Handle handle) {
    KernelObject* object = ObjectOf(handle);
    return object && object->kind == Kind::semaphore ? static_cast<SemaphoreObject*>(object) : nullptr;
}

ThreadObject* ThreadOf(Handle handle) {
    KernelObject* object = ObjectOf(handle);
    return object && object->kind == Kind::thread ? static_cast<ThreadObject*>(object) : nullptr;
}

void DropReference(ThreadObject* thread) {
    if (thread->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete thread;
}

// With the object's mutex held.
bool IsSignalled(const KernelObject* object) {
    if (object->kind == Kind::semaphore) return static_cast<const SemaphoreObject*>(object)->count > 0;
    return static_cast<const ThreadObject*>(object)->ended;
}

void TakeUnit(KernelObject* object) {
    if (object->kind == Kind::semaphore) --static_cast<SemaphoreObject*>(object)->count;
}

constexpr uint32_t kNotSatisfied = 0xFFFFFFFEu;

// One multi-object wait: the objects in the caller's order (for the index
// rule) and sorted by address (for the lock order).
class WaitSet {
public:
    WaitSet(uint32_t count, const Handle* handles) : count_(count) {
        for (uint32_t i = 0; i < count; ++i) objects_[i] = sorted_[i] = ObjectOf(handles[i]);
        std::sort(sorted_, sorted_ + count, std::less<KernelObject*>());
    }

    bool HasRepeats() const { return std::adjacent_find(sorted_, sorted_ + count_) != sorted_ + count_; }

    void LockAll() {
        for (uint32_t i = 0; i < count_; ++i) sorted_[i]->mutex.lock();
    }
    void UnlockAll() {
        for (uint32_t i = count_; i > 0; --i) sorted_[i - 1]->mutex.unlock();
    }

    // With every mutex held: takes what the wait asks for, if it can.
    uint32_t TrySatisfy(bool waitForAll) {
        if (waitForAll) {
            for (uint32_t i = 0; i < count_; ++i)
                if (!IsSignalled(objects_[i])) return kNotSatisfied;
            for (uint32_t i = 0; i < count_; ++i) TakeUnit(objects_[i]);
            return kWaitObject0;
        }
        for (uint32_t i = 0; i < count_; ++i) {
            if (IsSignalled(objects_[i])) {
                TakeUnit(objects_[i]);
                return kWaitObject0 + i;
            }
        }
        return kNotSatisfied;
    }

    void LinkAll(Waiter* waiter) {
        for (uint32_t i = 0; i < count_; ++i) {
            links_[i].waiter = waiter;
            objects_[i]->Link(&links_[i]);
        }
    }
    void UnlinkAll() {
        for (uint32_t i = 0; i < count_; ++i) objects_[i]->Unlink(&links_[i]);
    }

private:
    uint32_t count_;
    KernelObject* objects_[kMaximumWaitObjects];
    KernelObject* sorted_[kMaximumWaitObjects];
    WaitLink links_[kMaximumWaitObjects];
};

void* ThreadMain(void* argument) {
    ThreadObject* thread = static_cast<ThreadObject*>(argument);
    currentThread = thread;
    bool run;
    {
        std::unique_lock<std::mutex> lock(thread->mutex);
        thread->resumed.wait(lock, [thread] { return !thread->suspended || thread->ended; });
        run = !thread->ended;  // terminated before it was resumed
    }
    if (run) {
        const HemiviewThreadResult result = thread->routine(thread->argument);
        std::lock_guard<std::mutex> guard(thread->mutex);
        if (!thread->ended) {  // not terminated meanwhile
            thread->ended = true;
            thread->exitCode = static_cast<uint32_t>(result);
            thread->WakeWaiters();
        }
    }
    currentThread = nullptr;
    DropReference(thread);
    return nullptr;
}

}  // namespace

Handle SemaphoreCreate(int32_t initialCount, int32_t maximumCount) {
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) return nullptr;
    return new (std::nothrow) SemaphoreObject(initialCount, maximumCount);
}

bool SemaphoreRelease(Handle semaphore, int32_t releaseCount, int32_t* previousCount) {
    SemaphoreObject* object = SemaphoreOf(semaphore);
    if (!object || releaseCount < 1) return false;
    std::lock_guard<std::mutex> guard(object->mutex);
    if (releaseCount > object->maximum - object->count) return false;  // no overflow: count <= maximum
    if (previousCount) *previousCount = object->count;
    object->count += releaseCount;
    object->WakeWaiters();
    return true;
}

uint32_t WaitOne(Handle object, uint32_t timeout) { return WaitMany(1, &object, false, timeout); }

uint32_t WaitMany(uint32_t count, const Handle* objects, bool waitForAll, uint32_t timeout) {
    if (count == 0 || count > kMaximumWaitObjects || !objects) return kWaitFailed;
    for (uint32_t i = 0; i < count; ++i)
        if (!objects[i]) return kWaitFailed;
    WaitSet set(count, objects);
    if (set.HasRepeats()) return kWaitFailed;

    const bool limited = timeout != kInfinite;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeout : 0);
    Waiter waiter;
    bool linked = false;
    set.LockAll();
    for (;;) {
        uint32_t result = set.TrySatisfy(waitForAll);
        if (result == kNotSatisfied && limited && (timeout == 0 || Clock::now() >= deadline)) result = kWaitTimeout;
        if (result != kNotSatisfied) {
            if (linked) set.UnlinkAll();
            set.UnlockAll();
            return result;
        }
        if (!linked) {
            set.LinkAll(&waiter);
            linked = true;
        }
        {
            // Cleared while the objects are locked: a release after this point
            // sets it again, so the sleep below cannot miss it.
            std::lock_guard<std::mutex> guard(waiter.mutex);
            waiter.woken = false;
        }
        set.UnlockAll();
        {
            std::unique_lock<std::mutex> lock(waiter.mutex);
            if (limited) waiter.wake.wait_until(lock, deadline, [&waiter] { return waiter.woken; });
            else waiter.wake.wait(lock, [&waiter] { return waiter.woken; });
        }
        set.LockAll();
    }
}

uint32_t WaitManyOrMessage(uint32_t count, const Handle* objects, bool waitForAll, uint32_t timeout, uint32_t) {
    // Threads here have no message queue, so no input ever arrives.
    return WaitMany(count, objects, waitForAll, timeout);
}

bool CloseObject(Handle handle) {
    KernelObject* object = ObjectOf(handle);
    if (!object) return false;
    if (object->kind == Kind::thread) DropReference(static_cast<ThreadObject*>(object));
    else delete object;
    return true;
}

Handle ThreadCreate(ThreadStartRoutine routine, void* argument, bool suspended, uint32_t* threadId) {
    if (!routine) return nullptr;
    ThreadObject* thread = new (std::nothrow) ThreadObject(routine, argument, suspended);
    if (!thread) return nullptr;
    uint32_t id;
    do {
        id = lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (id == 0);
    // Written before the thread exists, so its routine never races with it.
    if (threadId) *threadId = id;

    // Detached: the thread frees its own resources; waits go through the
    // object, not through pthread_join.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete thread;
        return nullptr;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t native;
    const int error = pthread_create(&native, &attributes, &ThreadMain, thread);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

bool ThreadResume(Handle handle) {
    ThreadObject* thread = ThreadOf(handle);
    if (!thread) return false;
    std::lock_guard<std::mutex> guard(thread->mutex);
    thread->suspended = false;
    thread->resumed.notify_all();
    return true;
}

bool ThreadExitCode(Handle handle, uint32_t* exitCode) {
    ThreadObject* thread = ThreadOf(handle);
    if (!thread || !exitCode) return false;
    std::lock_guard<std::mutex> guard(thread->mutex);
    *exitCode = thread->ended ? thread->exitCode : kStillActive;
    return true;
}

bool ThreadTerminate(Handle handle, uint32_t exitCode) {
    ThreadObject* thread = ThreadOf(handle);
    if (!thread) return false;
    // Waits for an open record bracket of that thread to close.
    std::lock_guard<std::mutex> bracket(thread->record);
    std::lock_guard<std::mutex> guard(thread->mutex);
    if (!thread->ended) {
        thread->ended = true;
        thread->exitCode = exitCode;
        thread->WakeWaiters();
        thread->resumed.notify_all();  // a suspended thread wakes only to leave
    }
    return true;
}

bool EnterThreadRecord() {
    ThreadObject* thread = currentThread;
    if (!thread) return true;  // a thread this back-end did not create
    thread->record.lock();
    bool ended;
    {
        std::lock_guard<std::mutex> guard(thread->mutex);
        ended = thread->ended;  // only termination ends a thread inside its routine
    }
    if (ended) {
        thread->record.unlock();
        return false;
    }
    return true;
}

void LeaveThreadRecord() {
    if (ThreadObject* thread = currentThread) thread->record.unlock();
}

}  // namespace platform
}  // namespace hemiview

#endif  // !_WIN32
