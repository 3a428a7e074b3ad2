// MultiLock: the lowest-index rule, flags, time-outs, waiting for all, and the
// inline versus allocated arrays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sync/exception.h"
#include "sync/multi_lock.h"
#include "sync/sync_object.h"

// Array allocations made by this thread, so a test can see what a MultiLock
// allocates and frees. Everything else allocates as usual.
namespace {
// Counted per thread, so allocations in other threads can't disturb a test's before and after
// difference. The standard containers allocate through plain operator new and don't show up here.
thread_local long arrayAllocations = 0;
thread_local long arrayReleases = 0;
}  // namespace

void* operator new[](std::size_t size) {
    ++arrayAllocations;
    // malloc may return null for size 0, which would look like exhausted memory, so at least one
    // byte is requested.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    // Deleting null has no matching allocation, so counting it would unbalance the two counters.
    if (p) ++arrayReleases;
    std::free(p);
}
// The sized form forwards to the unsized one, so a release is counted once whichever form the
// compiler picks.
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

namespace {

namespace platform = hemiview::platform;
constexpr uint32_t kGuard = 20000;

// count semaphores (initial 0, maximum `maximum`) and the pointer array a MultiLock takes.
struct Semaphores {
    explicit Semaphores(size_t count, int32_t maximum = 1) {
        for (size_t i = 0; i < count; ++i) {
            // Each semaphore has its own heap allocation, so the raw pointers in objects stay
            // valid while the vectors grow.
            owned.emplace_back(new Semaphore(0, maximum));
            objects.push_back(owned.back().get());
        }
    }
    Semaphore& operator[](size_t i) { return *owned[i]; }
    std::vector<std::unique_ptr<Semaphore>> owned;
    std::vector<SyncObject*> objects;
};

TEST(MultiLock, OverNothingThrowsAndTouchesNoObject) {
    EXPECT_THROW(MultiLock(nullptr, 3, true), Exception);
    for (size_t nullAt : {0u, 2u, 10u}) {
        Semaphores s(12);
        // Every object has a unit, so a constructor that locked some of them before noticing the
        // null would leave a visible gap in the loop below.
        for (size_t i = 0; i < 12; ++i) s[i].Unlock();
        s.objects[nullAt] = nullptr;
        // Null positions 0 and 2 are tried with 3 objects, position 10 with 12, so the null always
        // lies inside the range passed.
        const size_t count = nullAt < 8 ? 3 : 12;  // inline and allocated arrays
        const long released = arrayReleases;
        const long allocated = arrayAllocations;
        EXPECT_THROW(MultiLock(s.objects.data(), static_cast<uint32_t>(count), true), Exception) << nullAt;
        // Whatever arrays the constructor allocated before throwing must be freed again, as no
        // destructor runs for an object whose constructor threw.
        EXPECT_EQ(arrayReleases - released, arrayAllocations - allocated) << nullAt;
        for (size_t i = 0; i < count; ++i) {
            if (i != nullAt) {
                EXPECT_TRUE(s[i].Lock(0)) << "object " << i << " lost its unit";
            }
        }
    }
}

TEST(MultiLock, LowestSignalledIndexWinsAndOthersKeepTheirUnits) {
    Semaphores s(3);
    s[1].Unlock();
    s[2].Unlock();
    MultiLock lock(s.objects.data(), 3, false);
    // Objects 1 and 2 both have a unit; the result is the base value plus the lower index, 1.
    EXPECT_EQ(lock.Lock(0, false, 0), platform::kWaitObject0 + 1);
    EXPECT_FALSE(lock.IsLocked(0));
    EXPECT_TRUE(lock.IsLocked(1));
    EXPECT_FALSE(lock.IsLocked(2));
    EXPECT_EQ(lock.Lock(0, false, 0), platform::kWaitObject0 + 2);  // object 2 kept its unit
    EXPECT_TRUE(lock.IsLocked(2));
    // Both units are now held by the lock, so a third wait finds nothing.
    EXPECT_EQ(lock.Lock(0, false, 0), platform::kWaitTimeout);
    EXPECT_FALSE(lock.IsLocked(0));
}

TEST(MultiLock, TimeOutSetsNoFlagAndUnlockReleasesNothing) {
    Semaphores s(3);
    MultiLock lock(s.objects.data(), 3, false);
    EXPECT_EQ(lock.Lock(20, false, 0), platform::kWaitTimeout);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(lock.IsLocked(i));
    // Unlock succeeds with no flag set, and the zero time-out waits below show that it added no
    // unit to a semaphore.
    EXPECT_TRUE(lock.Unlock());
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(s[i].Lock(0));
}

TEST(MultiLock, TwoWaitsOnOneObjectSetOneFlagAndReleaseItOnce) {
    // The maximum of 2 matters: with 1, a second release would be refused and a double release
    // would go unnoticed.
    Semaphores s(2, 2);
    {
        MultiLock lock(s.objects.data(), 2, false);
        s[0].Unlock();
        ASSERT_EQ(lock.Lock(0, false, 0), platform::kWaitObject0);
        s[0].Unlock();
        ASSERT_EQ(lock.Lock(0, false, 0), platform::kWaitObject0);
        EXPECT_TRUE(lock.IsLocked(0));
    }
    // Both units were taken, leaving a count of 0. The destructor releases once for the single
    // flag, so exactly one unit can be taken here.
    EXPECT_TRUE(s[0].Lock(0));
    EXPECT_FALSE(s[0].Lock(0));  // released once, not twice
    EXPECT_FALSE(s[1].Lock(0));
}

TEST(MultiLock, WaitForAllTakesAllOrNothing) {
    Semaphores s(3);
    s[0].Unlock();
    s[1].Unlock();
    {
        MultiLock lock(s.objects.data(), 3, false);
        // Object 2 is still empty, so the wait must fail without consuming the units of 0 and 1.
        // The next wait for all, also with a zero time-out, succeeds only if they are still there.
        EXPECT_EQ(lock.Lock(0, true, 0), platform::kWaitTimeout);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(lock.IsLocked(i));
        s[2].Unlock();
        EXPECT_EQ(lock.Lock(0, true, 0), platform::kWaitObject0);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(lock.IsLocked(i));
        for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(s[i].Lock(0)) << i;
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(s[i].Lock(0)) << "destructor released " << i;
}

TEST(MultiLock, InitialLockWaitsForAll) {
    Semaphores s(2);
    // Both units are released first, so the wait for all inside the constructor can finish.
    s[0].Unlock();
    s[1].Unlock();
    MultiLock lock(s.objects.data(), 2, true);
    EXPECT_TRUE(lock.IsLocked(0));
    EXPECT_TRUE(lock.IsLocked(1));
}

TEST(MultiLock, InlineArraysUpToEightAllocatedFromNine) {
    for (uint32_t count : {1u, 8u, 9u, 20u}) {
        Semaphores s(count);
        // Only the last object has a unit, so the wait must cover the whole array: with 9 objects
        // the result is the base plus 8.
        s[count - 1].Unlock();
        // The baselines are read after the semaphores are built, so the differences cover the
        // MultiLock alone.
        const long allocated = arrayAllocations;
        const long released = arrayReleases;
        {
            MultiLock lock(s.objects.data(), count, false);
            EXPECT_EQ(lock.UsesInlineArrays(), count <= MultiLock::kInlineCount) << count;
            EXPECT_EQ(arrayAllocations - allocated, count <= MultiLock::kInlineCount ? 0 : 2) << count;
            EXPECT_EQ(lock.Lock(0, false, 0), platform::kWaitObject0 + count - 1) << count;
            EXPECT_TRUE(lock.IsLocked(count - 1));
            // The arrays have to survive the wait; they are freed when the scope ends.
            EXPECT_EQ(arrayReleases - released, 0);
        }
        EXPECT_EQ(arrayReleases - released, arrayAllocations - allocated) << count << ": arrays freed";
        EXPECT_TRUE(s[count - 1].Lock(0)) << count;
    }
}

TEST(MultiLock, ReleaseFromAnotherThreadEndsAWait) {
    Semaphores s(3);
    // Starts as a failure, so the check after the join passes only if the waiter stored a real
    // result.
    uint32_t result = platform::kWaitFailed;
    std::thread waiter([&] {
        MultiLock lock(s.objects.data(), 3, false);
        result = lock.Lock(kGuard, false, 0);
        lock.Unlock();
    });
    // This may run before the waiter reaches its wait. The semaphore keeps the unit, so either
    // order gives the same result.
    s[2].Unlock();
    waiter.join();
    EXPECT_EQ(result, platform::kWaitObject0 + 2);
    EXPECT_TRUE(s[2].Lock(0));  // Unlock gave the unit back
}

TEST(MultiLock, MessageWaitStillReportsSignalledObjects) {
    Semaphores s(2);
    s[1].Unlock();
    MultiLock lock(s.objects.data(), 2, false);
    const uint32_t kAllInput = 0x04FF;  // every kind of input
    // Object 1 has its unit before the call, so its index must be reported even though input could
    // also end this wait.
    EXPECT_EQ(lock.Lock(0, false, kAllInput), platform::kWaitObject0 + 1);
    EXPECT_TRUE(lock.IsLocked(1));
}

}  // namespace
