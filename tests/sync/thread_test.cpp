// Thread: the body, the run state, the exit code, waiting and closing.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sync/sync_object.h"
#include "sync/thread.h"

namespace {

namespace platform = hemiview::platform;
constexpr uint32_t kGuard = 20000;

struct Call {
    uint32_t result = 0;
    void* seen = nullptr;
};

HemiviewThreadResult HEMIVIEW_STDCALL ReturnResult(void* parameter) {
    Call* call = static_cast<Call*>(parameter);
    call->seen = parameter;
    return call->result;
}

// A body that reports its start, then waits for the gate (bounded) and
// reports its end.
struct Gate {
    Semaphore started{0, 1};
    Semaphore open{0, 1};
    Semaphore finished{0, 1};
};

HemiviewThreadResult HEMIVIEW_STDCALL WaitAtGate(void* parameter) {
    Gate* gate = static_cast<Gate*>(parameter);
    gate->started.Unlock();
    const bool opened = gate->open.Lock(kGuard);
    gate->finished.Unlock();
    return opened ? 5 : 6;
}

TEST(Thread, RunsItsFunctionWithTheParameter) {
    // A body result of STILL_ACTIVE looks like a running thread to Close,
    // which then records the termination code.
    const struct { uint32_t result, afterClose; } cases[] = {{42, 42}, {0, 0}, {259, Thread::kNoExitCode}};
    for (const auto& c : cases) {
        Call call;
        call.result = c.result;
        Thread thread(&ReturnResult, &call);
        EXPECT_EQ(thread.ExitCode(), 0u);
        EXPECT_EQ(thread.State(), Thread::constructed);
        thread.Start();
        ASSERT_EQ(thread.Wait(kGuard), platform::kWaitObject0);
        EXPECT_EQ(call.seen, &call);
        EXPECT_EQ(thread.ExitCode(), c.result);
        EXPECT_EQ(thread.State(), Thread::returned);
        EXPECT_NE(thread.ThreadId(), 0u);
        thread.Close(true);
        EXPECT_EQ(thread.ExitCode(), c.afterClose) << c.result;
        EXPECT_FALSE(thread.HasHandle());
        EXPECT_EQ(thread.State(), Thread::returned);
    }
}

struct Counter : Thread {
    Counter() : Thread(nullptr, this) {}
    uint32_t Run(void* parameter) override { return parameter == this ? 77 : 1; }
};

TEST(Thread, WithoutFunctionRunsRun) {
    Thread plain(nullptr, nullptr);
    plain.Start();
    ASSERT_EQ(plain.Wait(kGuard), platform::kWaitObject0);
    EXPECT_EQ(plain.ExitCode(), 0u);
    EXPECT_EQ(plain.State(), Thread::returned);

    Counter derived;
    derived.Start();
    ASSERT_EQ(derived.Wait(kGuard), platform::kWaitObject0);
    EXPECT_EQ(derived.ExitCode(), 77u);
}

TEST(Thread, WaitWithoutThreadReturnsAtOnce) {
    Call call;
    Thread thread(&ReturnResult, &call);
    EXPECT_EQ(thread.Wait(platform::kInfinite), 0u);
    thread.Start();
    ASSERT_EQ(thread.Wait(kGuard), platform::kWaitObject0);
    thread.Close(false);
    EXPECT_EQ(thread.Wait(platform::kInfinite), 0u);
    thread.Close(true);  // nothing left to close
    EXPECT_EQ(thread.ExitCode(), 0u);
}

TEST(Thread, RunningStateAndPresetExitCode) {
    Gate gate;
    Thread thread(&WaitAtGate, &gate);
    thread.Start();
    ASSERT_TRUE(gate.started.Lock(kGuard));
    EXPECT_EQ(thread.State(), Thread::running);
    EXPECT_EQ(thread.ExitCode(), Thread::kNoExitCode);
    EXPECT_EQ(thread.Wait(0), platform::kWaitTimeout);
    gate.open.Unlock();
    ASSERT_EQ(thread.Wait(kGuard), platform::kWaitObject0);
    EXPECT_EQ(thread.ExitCode(), 5u);
}

TEST(Thread, DestroyingARunningThreadTerminatesIt) {
    Gate gate;
    Thread* thread = new Thread(&WaitAtGate, &gate);
    thread->Start();
    ASSERT_TRUE(gate.started.Lock(kGuard));
    thread->Close(true);
    EXPECT_EQ(thread->ExitCode(), Thread::kNoExitCode);
    EXPECT_FALSE(thread->HasHandle());
    EXPECT_EQ(thread->State(), Thread::running);  // termination leaves the state
    delete thread;
#if !defined(_WIN32)
    // Here the terminated body runs on to its end, detached, and must not
    // touch the destroyed object: the bracketed writes see the termination.
    gate.open.Unlock();
    EXPECT_TRUE(gate.finished.Lock(kGuard));
#endif
}

TEST(Thread, DestructorTerminatesAThreadStillRunning) {
    Gate gate;
    {
        Thread thread(&WaitAtGate, &gate);
        thread.Start();
        ASSERT_TRUE(gate.started.Lock(kGuard));
    }
#if !defined(_WIN32)
    gate.open.Unlock();
    EXPECT_TRUE(gate.finished.Lock(kGuard));
#endif
}

TEST(Thread, CloseWithoutTerminationLeavesTheThreadRunning) {
    Gate gate;
    // Close(false) leaves the body running, and its start routine still
    // writes into the object when the body returns: the object has to outlive
    // it, so this one is never destroyed.
    static Thread* const thread = new Thread(&WaitAtGate, &gate);
    thread->Start();
    ASSERT_TRUE(gate.started.Lock(kGuard));
    thread->Close(false);
    EXPECT_EQ(thread->ExitCode(), platform::kStillActive);
    EXPECT_FALSE(thread->HasHandle());
    gate.open.Unlock();
    EXPECT_TRUE(gate.finished.Lock(kGuard));  // it ran on to the end
}

// A thread whose body is its own Run, which uses a member of the derived
// class after a gate opens; it ends the thread in its own destructor, before
// that member is destroyed, as a derived class must.
struct MemberUser : Thread {
    Gate& gate;
    std::vector<int> member{1, 2, 3};
    explicit MemberUser(Gate& g) : Thread(nullptr, nullptr), gate(g) {}
    ~MemberUser() override { Close(true); }
    uint32_t Run(void*) override {
        gate.started.Unlock();
        gate.open.Lock(kGuard);
        return static_cast<uint32_t>(member.size());  // the object must still be alive here
    }
};

// Objects closed and deleted while their threads start: the start routine
// must not read the object (its virtual Run, its fields) once the deletion
// may have begun. Under AddressSanitizer or ThreadSanitizer an access to the
// freed or half-destroyed object is reported.
TEST(Thread, ClosingAndDeletingRacesTheStartSafely) {
#if !defined(_WIN32)
    // Windows stops a terminated thread where it is, which is not safe while
    // the system is still setting the thread up (Wine itself can fall over):
    // the race with the start is the POSIX back-end's to pass.
    // A terminated body runs on, detached: what it reads must outlive the test.
    static Call calls[100];
    for (int i = 0; i < 100; ++i) {
        Thread* plain = new Thread(nullptr, nullptr);  // Run of the class itself
        plain->Start();
        delete plain;
        Thread* function = new Thread(&ReturnResult, &calls[i]);
        function->Start();
        function->Close(true);
        delete function;
    }
    // The same for a derived class whose Run uses its members. (On Windows,
    // terminating a thread at an arbitrary point can leave a lock of the
    // runtime held for good, so there the race is not run either.)
    for (int i = 0; i < 20; ++i) {
        Gate gate;
        Semaphore deleting(0, 1);
        MemberUser* user = new MemberUser(gate);
        user->Start();
        ASSERT_TRUE(gate.started.Lock(kGuard));
        // The gate opens while the object is being deleted; Run then reads
        // its member, which the deletion must not have freed yet.
        std::thread opener([&] {
            deleting.Lock(kGuard);
            gate.open.Unlock();
        });
        deleting.Unlock();
        delete user;
        opener.join();
    }
#endif
}

}  // namespace
