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
    // The writes into the object are bracketed: where a terminated thread
    // cannot be stopped, its owner may already have destroyed the object.
    if (!platform::EnterThreadRecord()) return kNoExitCode;
    self->state = running;
    const Function body = self->function;
    void* const parameter = self->parameter;
    platform::LeaveThreadRecord();

    const uint32_t result = body ? static_cast<uint32_t>(body(parameter)) : self->Run(parameter);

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
