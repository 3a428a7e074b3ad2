// One operating-system thread. Its body is the function given at construction
// or, without one, the virtual Run. The object records a run state and an exit
// code and can be waited for, closed, or closed with termination.
//
// Lifetime. Once Close(true) (or the destructor) has returned, the thread no
// longer touches the object. A function body needs only its parameter: where
// the platform cannot stop a thread (POSIX), a terminated function body runs
// on to its end, detached, and its result is dropped. A Run body is the object
// itself, so there termination waits for Run to return instead. The base
// destructor runs after the derived parts are gone: a derived class whose Run
// uses its own members ends the thread in its own destructor (Close(true) or
// Wait), before those members are destroyed.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class Thread {
public:
    using Function = hemiview::platform::ThreadStartRoutine;

    static constexpr uint32_t kNoExitCode = 0xFFFFFFFFu;  // from Start until the body returns, or terminated
    enum RunState : int32_t { constructed = 0, running = 1, returned = 2 };

    // Creates no thread yet.
    Thread(Function function, void* parameter);
    virtual ~Thread();  // Close(true): a thread still running is terminated
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The body used when no function was given; this one does nothing.
    virtual uint32_t Run(void* parameter);

    // Starts the thread, once per object. A failure is not reported: the
    // object then has no thread, and Wait and Close return at once.
    void Start();
    // The platform's wait result (0 once the thread has ended), or 0 at once
    // without a thread.
    uint32_t Wait(uint32_t timeout);
    // Records the platform's exit code and releases the handle. A thread still
    // running is terminated if asked (exit code kNoExitCode), otherwise left
    // to run on its own; the object must then outlive it. Close never waits,
    // except for a Run body where the platform cannot stop threads (above).
    void Close(bool terminate);

    // Read these from another thread only after Wait has returned 0.
    uint32_t ExitCode() const { return exitCode; }
    int32_t State() const { return state; }
    uint32_t ThreadId() const { return threadId; }
    bool HasHandle() const { return handle != nullptr; }

private:
    static HemiviewThreadResult HEMIVIEW_STDCALL StartRoutine(void* argument);

    Function function;
    hemiview::platform::Handle handle;
    uint32_t threadId;
    void* parameter;
    uint32_t exitCode;
    int32_t state;
};
