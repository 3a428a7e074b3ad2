// Windows back-end of the kernel operations: the system's own calls, with the
// argument and result types of the platform header.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"

namespace hemiview {
namespace platform {

static_assert(sizeof(DWORD) == sizeof(uint32_t), "DWORD is 32 bits");
static_assert(sizeof(LONG) == sizeof(int32_t), "LONG is 32 bits");
static_assert(kInfinite == INFINITE && kWaitObject0 == WAIT_OBJECT_0 && kWaitAbandoned0 == WAIT_ABANDONED_0 &&
                  kWaitTimeout == WAIT_TIMEOUT && kWaitFailed == WAIT_FAILED && kStillActive == STILL_ACTIVE &&
                  kMaximumWaitObjects == MAXIMUM_WAIT_OBJECTS,
              "the platform values are the system's");

Handle SemaphoreCreate(int32_t initialCount, int32_t maximumCount) {
    return CreateSemaphoreW(nullptr, initialCount, maximumCount, nullptr);
}

bool SemaphoreRelease(Handle semaphore, int32_t releaseCount, int32_t* previousCount) {
    LONG previous = 0;
    const BOOL released = ReleaseSemaphore(semaphore, releaseCount, previousCount ? &previous : nullptr);
    if (released && previousCount) *previousCount = previous;
    return released != FALSE;
}

uint32_t WaitOne(Handle object, uint32_t timeout) { return WaitForSingleObject(object, timeout); }

uint32_t WaitMany(uint32_t count, const Handle* objects, bool waitForAll, uint32_t timeout) {
    return WaitForMultipleObjects(count, objects, waitForAll ? TRUE : FALSE, timeout);
}

uint32_t WaitManyOrMessage(uint32_t count, const Handle* objects, bool waitForAll, uint32_t timeout,
                           uint32_t wakeMask) {
    return MsgWaitForMultipleObjects(count, objects, waitForAll ? TRUE : FALSE, timeout, wakeMask);
}

bool CloseObject(Handle object) { return CloseHandle(object) != FALSE; }

Handle ThreadCreate(ThreadStartRoutine routine, void* argument, bool suspended, uint32_t* threadId) {
    static_assert(sizeof(HemiviewThreadResult) == sizeof(DWORD), "the start routine returns a DWORD");
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, routine, argument, suspended ? CREATE_SUSPENDED : 0, &id);
    if (thread && threadId) *threadId = id;
    return thread;
}

bool ThreadResume(Handle thread) { return ResumeThread(thread) != static_cast<DWORD>(-1); }

bool ThreadExitCode(Handle thread, uint32_t* exitCode) {
    DWORD code = 0;
    const BOOL read = GetExitCodeThread(thread, &code);
    if (read && exitCode) *exitCode = code;
    return read != FALSE;
}

bool ThreadTerminate(Handle thread, uint32_t exitCode) {
    if (!TerminateThread(thread, exitCode)) return false;
    // TerminateThread only starts the termination (Wine's, for one, returns
    // before the thread has stopped): wait until it has, so that nothing the
    // thread does can follow the return and its owner may free its record.
    WaitForSingleObject(thread, INFINITE);
    return true;
}

// Once ThreadTerminate has returned the thread has stopped where it was, so
// the record it writes is never touched after a termination and no bracket
// is needed.
bool EnterThreadRecord() { return true; }
void LeaveThreadRecord() {}

}  // namespace platform
}  // namespace hemiview

#endif  // _WIN32
