#include "sync/thread.h"

namespace platform = hemiview::platform;

Thread::Thread(Function function, void* parameter)
    : function(function), handle(nullptr), threadId(0), parameter(parameter), exitCode(0), state(constructed) {}

Thread::~Thread() { Close(true); }

uint32_t Thread::Run(void*) { return 0; }

void Thread::Start() {
    // Preset before the thread exists, so it never overwrites the body's result.
    exitCode = kNoExitCode;
    handle = platform::ThreadCreate(&StartRoutine, this, false, &threadId);
}

HEMIVIEW_THREAD_ENTRY HemiviewThreadResult HEMIVIEW_STDCALL Thread::StartRoutine(void* argument) {
    Thread* self = static_cast<Thread*>(argument);
    // Every access to the object is bracketed: where a terminated thread
    // cannot be stopped, its owner may destroy the object once the
    // termination has returned.
    if (!platform::EnterThreadRecord()) return kNoExitCode;
    self->state = running;
    const Function body = self->function;
    void* const parameter = self->parameter;
    if (!body) {
        // The body is the object's own Run: the object has to live as long
        // as Run runs, so the bracket stays open around it, and a termination
        // there waits for Run to return (Close, below).
        const uint32_t result = self->Run(parameter);
        self->exitCode = result;
        self->state = returned;
        platform::LeaveThreadRecord();
        return result;
    }
    platform::LeaveThreadRecord();

    // A function body does not need the object: after a termination it runs
    // on to its end and only its result is dropped.
    const uint32_t result = static_cast<uint32_t>(body(parameter));

    if (platform::EnterThreadRecord()) {
        self->exitCode = result;
        self->state = returned;
        platform::LeaveThreadRecord();
    }
    return result;
}

uint32_t Thread::Wait(uint32_t timeout) {
    if (!handle) return 0;
    return platform::WaitOne(handle, timeout);
}

void Thread::Close(bool terminate) {
    if (!handle) return;
    uint32_t code = 0;  // a failed read leaves 0
    platform::ThreadExitCode(handle, &code);
    if (code == platform::kStillActive && terminate) {
        platform::ThreadTerminate(handle, kNoExitCode);
        exitCode = kNoExitCode;
    } else {
        exitCode = code;
    }
    platform::CloseObject(handle);
    handle = nullptr;
}
