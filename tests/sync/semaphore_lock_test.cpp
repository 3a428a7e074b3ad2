// Semaphore and SingleLock: counts, maxima, time-outs and the scoped release.
#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "platform/platform.h"
#include "sync/exception.h"
#include "sync/single_lock.h"
#include "sync/sync_object.h"

namespace {

constexpr uint32_t kGuard = 20000;  // ms; a wait that should succeed fails the test after this

// A virtual function would fail this check as well as a data member, so Exception can have
// neither.
static_assert(std::is_empty<Exception>::value, "Exception keeps nothing of its text");

TEST(Semaphore, ReleaseAboveMaximumFailsAndKeepsCount) {
    Semaphore semaphore(0, 1);
    EXPECT_TRUE(semaphore.Unlock());
    EXPECT_FALSE(semaphore.Unlock());  // count stays 1
    EXPECT_TRUE(semaphore.Lock(0));
    EXPECT_FALSE(semaphore.Lock(0));
}

TEST(Semaphore, ReleaseCountsAndPreviousCount) {
    Semaphore semaphore(1, 5);
    // No count can be -7, so a value that was never written is easy to tell from a real previous
    // count.
    int32_t previous = -7;
    EXPECT_TRUE(semaphore.Unlock(3, &previous));
    EXPECT_EQ(previous, 1);
    // Reset before the refused release, so the 4 checked below must come from the successful call
    // after it. The count goes 1, 4, still 4, then 5.
    previous = -7;
    EXPECT_FALSE(semaphore.Unlock(2, &previous));  // 4 + 2 > 5: nothing changes
    EXPECT_TRUE(semaphore.Unlock(1, &previous));
    EXPECT_EQ(previous, 4);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(semaphore.Lock(0)) << i;
    EXPECT_FALSE(semaphore.Lock(0));
}

TEST(Semaphore, CountsThePlatformRefusesThrow) {
    // In turn: a negative initial count, an initial count above the maximum, a maximum of zero and
    // a negative maximum.
    const struct { int32_t initial, maximum; } cases[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -1}};
    for (const auto& c : cases) {
        EXPECT_THROW(Semaphore(c.initial, c.maximum), Exception) << c.initial << "/" << c.maximum;
    }
}

TEST(Semaphore, TimedWaitOnEmptySemaphoreFails) {
    Semaphore semaphore(0, 1);
    EXPECT_FALSE(semaphore.Lock(30));
}

TEST(Semaphore, ReleaseFromAnotherThreadEndsAWait) {
    Semaphore semaphore(0, 1);
    Semaphore waiting(0, 1);
    bool acquired = false;
    std::thread waiter([&] {
        waiting.Unlock();
        acquired = semaphore.Lock(kGuard);
    });
    // This shows that the waiter has started, not that it is already blocked. Releasing early is
    // harmless because the unit stays until it is taken.
    ASSERT_TRUE(waiting.Lock(kGuard));
    EXPECT_TRUE(semaphore.Unlock());
    waiter.join();
    EXPECT_TRUE(acquired);
}

TEST(Semaphore, ReleaseOfTwoWakesTwoWaiters) {
    // A maximum of 2 leaves room for releasing both units in one call. Each thread writes its own
    // array element, and both are joined before the results are read.
    Semaphore semaphore(0, 2);
    bool acquired[2] = {false, false};
    std::thread first([&] { acquired[0] = semaphore.Lock(kGuard); });
    std::thread second([&] { acquired[1] = semaphore.Lock(kGuard); });
    EXPECT_TRUE(semaphore.Unlock(2, nullptr));
    first.join();
    second.join();
    EXPECT_TRUE(acquired[0]);
    EXPECT_TRUE(acquired[1]);
}

TEST(SingleLock, OverNothingThrows) { EXPECT_THROW(SingleLock(nullptr, true), Exception); }

TEST(SingleLock, InitialLockIsReleasedByTheDestructor) {
    Semaphore semaphore(1, 1);
    {
        SingleLock lock(&semaphore, true);
        EXPECT_TRUE(lock.IsLocked());
        // The only unit is held by the lock, so a direct attempt fails until the scope ends.
        EXPECT_FALSE(semaphore.Lock(0));
    }
    EXPECT_TRUE(semaphore.Lock(0));
}

TEST(SingleLock, NeverLockedReleasesNothing) {
    Semaphore semaphore(0, 1);
    {
        SingleLock lock(&semaphore, false);
        EXPECT_FALSE(lock.IsLocked());
        // Unlock reports success when nothing is held, and neither it nor the destructor may add a
        // unit.
        EXPECT_TRUE(lock.Unlock());
    }
    EXPECT_FALSE(semaphore.Lock(0));
}

TEST(SingleLock, TimedOutLockHoldsNothing) {
    Semaphore semaphore(0, 1);
    SingleLock lock(&semaphore, false);
    EXPECT_FALSE(lock.Lock(0));
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(semaphore.Lock(0));  // Unlock released nothing
}

// The count goes 1, 0 by the lock, 1 by the outside release, still 1 after the refused Unlock, 0
// by the direct Lock, and 1 again by the destructor. If the failed Unlock cleared the locked
// state, the last step would not happen.
TEST(SingleLock, FailedReleaseKeepsTheLockAndTheDestructorRetries) {
    Semaphore semaphore(1, 1);
    {
        SingleLock lock(&semaphore, false);
        ASSERT_TRUE(lock.Lock(0));
        ASSERT_TRUE(semaphore.Unlock());  // someone else fills the semaphore again
        EXPECT_FALSE(lock.Unlock());      // above the maximum
        EXPECT_TRUE(lock.IsLocked());
        ASSERT_TRUE(semaphore.Lock(0));  // room again: the destructor's release succeeds
    }
    EXPECT_TRUE(semaphore.Lock(0));
    EXPECT_FALSE(semaphore.Lock(0));
}

TEST(SingleLock, ExcludesAnotherThreadUntilReleased) {
    Semaphore mutex(1, 1);
    Semaphore entered(0, 1);
    Semaphore leave(0, 1);
    // Both results start as the opposite of what is expected, so an assignment that never ran
    // fails the test.
    bool otherAcquired = true;
    bool acquiredAfterRelease = false;
    std::thread holder([&] {
        SingleLock lock(&mutex, true);
        entered.Unlock();
        leave.Lock(kGuard);
    });
    // Waits until the holder has the mutex; otherwise the attempt below could get it first.
    ASSERT_TRUE(entered.Lock(kGuard));
    {
        SingleLock lock(&mutex, false);
        otherAcquired = lock.Lock(0);
        leave.Unlock();
        // The holder's lock is destroyed before its thread ends, so after the join the mutex is
        // free for the second attempt.
        holder.join();
        acquiredAfterRelease = lock.Lock(kGuard);
    }
    EXPECT_FALSE(otherAcquired);
    EXPECT_TRUE(acquiredAfterRelease);
}

TEST(SingleLock, ReleasedWhenAnExceptionPasses) {
    Semaphore semaphore(1, 1);
    try {
        SingleLock lock(&semaphore, true);
        // Unwinding destroys the lock before the handler is entered, so its unit is back by the
        // final check.
        throw Exception("test");
    } catch (const Exception&) {
    }
    EXPECT_TRUE(semaphore.Lock(0));
}

}  // namespace
