// The platform layer's contract, as the synchronisation classes rely on it:
// argument checks, suspended threads, termination and the atomic multi-object
// wait under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

namespace platform = hemiview::platform;
constexpr uint32_t kGuard = 20000;

struct ScopedHandle {
    explicit ScopedHandle(platform::Handle h) : handle(h) {}
    ~ScopedHandle() {
        if (handle) platform::CloseObject(handle);
    }
    platform::Handle handle;
};

TEST(Platform, WaitsRejectMalformedHandleArrays) {
    ScopedHandle a(platform::SemaphoreCreate(1, 1));
    ScopedHandle b(platform::SemaphoreCreate(1, 1));
    const platform::Handle withNull[] = {a.handle, nullptr};
    EXPECT_EQ(platform::WaitMany(2, withNull, false, 0), platform::kWaitFailed);
    EXPECT_EQ(platform::WaitMany(0, withNull, false, 0), platform::kWaitFailed);
    std::vector<platform::Handle> tooMany(platform::kMaximumWaitObjects + 1, a.handle);
    EXPECT_EQ(platform::WaitMany(static_cast<uint32_t>(tooMany.size()), tooMany.data(), false, 0),
              platform::kWaitFailed);
#if !defined(_WIN32)
    const platform::Handle repeated[] = {b.handle, a.handle, b.handle};
    EXPECT_EQ(platform::WaitMany(3, repeated, false, 0), platform::kWaitFailed);
#endif
    // Nothing was taken by the refused waits.
    const platform::Handle both[] = {a.handle, b.handle};
    EXPECT_EQ(platform::WaitMany(2, both, true, 0), platform::kWaitObject0);
}

#if !defined(_WIN32)
// The back-end of our own refuses a release of nothing (the Windows calls
// document the count as positive, and emulators differ).
TEST(Platform, ReleaseOfZeroOrLessFails) {
    ScopedHandle s(platform::SemaphoreCreate(0, 3));
    EXPECT_FALSE(platform::SemaphoreRelease(s.handle, 0, nullptr));
    EXPECT_FALSE(platform::SemaphoreRelease(s.handle, -1, nullptr));
    EXPECT_EQ(platform::WaitOne(s.handle, 0), platform::kWaitTimeout);
}
#endif

struct Flag {
    std::atomic<int> ran{0};
};

HemiviewThreadResult HEMIVIEW_STDCALL MarkRan(void* parameter) {
    static_cast<Flag*>(parameter)->ran.fetch_add(1);
    return 9;
}

TEST(Platform, SuspendedThreadRunsOnlyAfterResume) {
    Flag flag;
    uint32_t id = 0;
    ScopedHandle thread(platform::ThreadCreate(&MarkRan, &flag, true, &id));
    ASSERT_NE(thread.handle, nullptr);
    EXPECT_NE(id, 0u);
    uint32_t code = 0;
    EXPECT_TRUE(platform::ThreadExitCode(thread.handle, &code));
    EXPECT_EQ(code, platform::kStillActive);
    EXPECT_EQ(platform::WaitOne(thread.handle, 20), platform::kWaitTimeout);
    EXPECT_EQ(flag.ran.load(), 0);
    EXPECT_TRUE(platform::ThreadResume(thread.handle));
    ASSERT_EQ(platform::WaitOne(thread.handle, kGuard), platform::kWaitObject0);
    EXPECT_EQ(flag.ran.load(), 1);
    EXPECT_TRUE(platform::ThreadExitCode(thread.handle, &code));
    EXPECT_EQ(code, 9u);
    // An ended thread stays signalled.
    EXPECT_EQ(platform::WaitOne(thread.handle, 0), platform::kWaitObject0);
}

TEST(Platform, TerminatingASuspendedThreadEndsIt) {
    Flag flag;
    ScopedHandle thread(platform::ThreadCreate(&MarkRan, &flag, true, nullptr));
    ASSERT_NE(thread.handle, nullptr);
    EXPECT_TRUE(platform::ThreadTerminate(thread.handle, 1234));
    ASSERT_EQ(platform::WaitOne(thread.handle, kGuard), platform::kWaitObject0);
    uint32_t code = 0;
    EXPECT_TRUE(platform::ThreadExitCode(thread.handle, &code));
    EXPECT_EQ(code, 1234u);
}

// Consumers take units from two semaphores with one multi-object wait each
// while producers release them; a third semaphore, released only after every
// unit, ends the consumers. Every unit must be taken exactly once, and the
// stop (the highest index) only once the other two are empty.
TEST(Platform, MultiObjectWaitTakesExactlyOneUnitUnderContention) {
    constexpr int kUnitsPerSemaphore = 4000;
    constexpr int kConsumers = 4;
    ScopedHandle a(platform::SemaphoreCreate(0, kUnitsPerSemaphore));
    ScopedHandle b(platform::SemaphoreCreate(0, kUnitsPerSemaphore));
    ScopedHandle stop(platform::SemaphoreCreate(0, kConsumers));
    const platform::Handle set[] = {a.handle, b.handle, stop.handle};

    std::atomic<int> taken[2] = {{0}, {0}};
    std::atomic<int> failures{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            for (;;) {
                const uint32_t result = platform::WaitMany(3, set, false, kGuard);
                if (result == platform::kWaitObject0 + 2) return;
                if (result > platform::kWaitObject0 + 1) {
                    failures.fetch_add(1);
                    return;
                }
                taken[result].fetch_add(1);
            }
        });
    }
    std::thread producerA([&] {
        for (int i = 0; i < kUnitsPerSemaphore; ++i) platform::SemaphoreRelease(a.handle, 1, nullptr);
    });
    std::thread producerB([&] {
        for (int i = 0; i < kUnitsPerSemaphore; i += 2) platform::SemaphoreRelease(b.handle, 2, nullptr);
    });
    producerA.join();
    producerB.join();
    EXPECT_TRUE(platform::SemaphoreRelease(stop.handle, kConsumers, nullptr));
    for (std::thread& consumer : consumers) consumer.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(taken[0].load(), kUnitsPerSemaphore);
    EXPECT_EQ(taken[1].load(), kUnitsPerSemaphore);
    EXPECT_EQ(platform::WaitOne(a.handle, 0), platform::kWaitTimeout);
    EXPECT_EQ(platform::WaitOne(b.handle, 0), platform::kWaitTimeout);
}

}  // namespace
