// The kernel operations that the synchronisation classes and the thread
// wrapper are written against. On Windows they are the system's own calls; on
// other systems the POSIX back-end provides the same results. No platform type
// appears here: a handle is an untyped pointer and every number is a fixed
// width integer, with the values the Windows calls use.
#pragma once

#include <cstdint>

#include "hemiview.h"

// The entry routines of threads are called by the system with whatever stack
// alignment it chooses; on 32-bit Windows that is 4 bytes, so code reached from
// them realigns its frame instead of assuming 16.
#if defined(__i386__) && defined(__GNUC__)
#define HEMIVIEW_THREAD_ENTRY __attribute__((force_align_arg_pointer))
#else
#define HEMIVIEW_THREAD_ENTRY
#endif

namespace hemiview {
namespace platform {

using Handle = void*;

// A thread's entry routine: takes the argument given at creation, returns the
// thread's exit code.
using ThreadStartRoutine = HemiviewThreadResult(HEMIVIEW_STDCALL*)(void* argument);

constexpr uint32_t kInfinite = 0xFFFFFFFFu;        // a wait without time limit
constexpr uint32_t kWaitObject0 = 0x00000000u;     // plus the index of the object acquired
constexpr uint32_t kWaitAbandoned0 = 0x00000080u;  // plus an index: an abandoned mutex (never here)
constexpr uint32_t kWaitTimeout = 0x00000102u;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kStillActive = 259u;            // the exit code of a thread that still runs
constexpr uint32_t kMaximumWaitObjects = 64u;      // the most handles one wait accepts

// Counting semaphores. Creation fails (null) for a negative initial count, a
// maximum below 1 or an initial count above the maximum. A release of a count
// below 1, or one that would lift the count above the maximum, fails and
// leaves the count unchanged; on success *previousCount (if given) receives
// the count before the release.
Handle SemaphoreCreate(int32_t initialCount, int32_t maximumCount);
bool SemaphoreRelease(Handle semaphore, int32_t releaseCount, int32_t* previousCount);

// Waits, with time-outs in milliseconds (kInfinite: no limit). A semaphore is
// signalled while its count is above zero, and a satisfied wait takes one unit
// of it; a thread is signalled once it has ended.
//
// WaitMany, not waiting for all: kWaitObject0 + the lowest index of a
// signalled object, one unit being taken from that object only. Waiting for
// all: kWaitObject0 once every object was signalled at the same moment, one
// unit being taken from each. kWaitTimeout when the time ran out first,
// kWaitFailed for a null handle, a repeated handle, no handles or more than
// kMaximumWaitObjects. The check and the taking are one atomic step.
uint32_t WaitOne(Handle object, uint32_t timeout);
uint32_t WaitMany(uint32_t count, const Handle* objects, bool waitForAll, uint32_t timeout);

// WaitMany that also returns (with the value count) when input of a kind named
// in wakeMask arrives in the calling thread's message queue. Where threads have
// no message queue it is WaitMany.
uint32_t WaitManyOrMessage(uint32_t count, const Handle* objects, bool waitForAll, uint32_t timeout,
                           uint32_t wakeMask);

// Releases a handle of either kind. A thread goes on running without it.
bool CloseObject(Handle object);

// Threads. ThreadCreate returns null when no thread can be made; otherwise
// *threadId (if given) receives a nonzero identifier. A thread created
// suspended runs only after ThreadResume. ThreadExitCode gives kStillActive
// while the thread runs (or waits to be resumed), then the routine's result.
Handle ThreadCreate(ThreadStartRoutine routine, void* argument, bool suspended, uint32_t* threadId);
bool ThreadResume(Handle thread);
bool ThreadExitCode(Handle thread, uint32_t* exitCode);

// Ends a thread at once with the given exit code: waits on it return, and its
// exit code is the one given. On Windows the thread is stopped where it is.
// The POSIX back-end cannot stop a thread soundly (cancellation does not mix
// with C++), so there the thread's routine goes on to its end, detached, and
// its result is discarded; a thread still waiting to be resumed never runs.
bool ThreadTerminate(Handle thread, uint32_t exitCode);

// Brackets the accesses of a thread's routine to a record that its creator
// may release once the thread has been terminated. EnterThreadRecord returns
// false when the calling thread has been terminated; the record must then not
// be touched, and LeaveThreadRecord is not called. While a bracket is open,
// ThreadTerminate on that thread waits for it to close, so after the
// termination the record is free. A bracket may stay open as long as the
// routine needs (waits on the thread and its exit code go on meanwhile); it
// must not be entered twice. Where termination stops the thread for real,
// both are free of cost.
bool EnterThreadRecord();
void LeaveThreadRecord();

}  // namespace platform
}  // namespace hemiview
