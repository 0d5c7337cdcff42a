// _beginthreadex in the test executable's import table, failing while armed
// (see thread_start_double.h).
#include "thread_start_double.h"
#include "import_slots.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <vector>

namespace {

typedef uintptr_t(__cdecl *BEGIN_THREAD_EX)(void *, unsigned, unsigned(__stdcall *)(void *),
                                            void *, unsigned, unsigned *);

BEGIN_THREAD_EX RealBeginThreadEx;
std::atomic<bool> Armed;
std::atomic<int> FailedCalls;
std::vector<void **> PatchedSlots;
// Own handles of the threads started through the slot.
std::vector<HANDLE> StartedThreads;
CRITICAL_SECTION StartedLock;
bool StartedLockReady;

// While disarmed it passes the call on; armed, it fails with the runtime's errno and last error
// and counts the call.
uintptr_t __cdecl FailingBeginThreadEx(void *security, unsigned stackSize,
                                       unsigned(__stdcall *start)(void *), void *argument,
                                       unsigned flags, unsigned *threadId)
{
    if (!Armed) {
        uintptr_t thread = RealBeginThreadEx(security, stackSize, start, argument, flags, threadId);
        HANDLE own = NULL;
        // Only a SYNCHRONIZE duplicate is kept, so the test can still wait on the thread after the
        // program closes its own handle; a thread whose handle cannot be duplicated still starts
        // but is not counted.
        if (thread && DuplicateHandle(GetCurrentProcess(), (HANDLE)thread, GetCurrentProcess(),
                                      &own, SYNCHRONIZE, FALSE, 0)) {
            EnterCriticalSection(&StartedLock);
            StartedThreads.push_back(own);
            LeaveCriticalSection(&StartedLock);
        }
        return thread;
    }
    FailedCalls++;
    errno = EAGAIN;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

}  // namespace

ScopedThreadStartFailure::ScopedThreadStartFailure() : installed_(false)
{
    // State from an earlier instance is cleared; the lock is made once and kept for later
    // instances.
    Armed = false;
    FailedCalls = 0;
    if (!StartedLockReady) {
        InitializeCriticalSection(&StartedLock);
        StartedLockReady = true;
    }
    ForEachImportSlot([](void **slot, const char *, const char *function) {
        // An import by ordinal has no function name and is skipped.
        if (!function || strcmp(function, "_beginthreadex") != 0)
            return;
        // The real pointer is read before the slot is overwritten; the destructor writes it back
        // into every patched slot.
        RealBeginThreadEx = reinterpret_cast<BEGIN_THREAD_EX>(*slot);
        if (WriteImportSlot(slot, reinterpret_cast<void *>(FailingBeginThreadEx)))
            PatchedSlots.push_back(slot);
    });
    // With no slot patched the double is not installed, and calls keep going to the real function.
    installed_ = !PatchedSlots.empty();
}

ScopedThreadStartFailure::~ScopedThreadStartFailure()
{
    // Disarming first means a call made while the slots are being restored reaches the real
    // function.
    Armed = false;
    for (void **slot : PatchedSlots)
        WriteImportSlot(slot, reinterpret_cast<void *>(RealBeginThreadEx));
    PatchedSlots.clear();
    EnterCriticalSection(&StartedLock);
    // Closing the duplicates leaves the threads themselves running.
    for (HANDLE thread : StartedThreads)
        CloseHandle(thread);
    StartedThreads.clear();
    LeaveCriticalSection(&StartedLock);
}

void ScopedThreadStartFailure::Arm()
{
    Armed = true;
}

void ScopedThreadStartFailure::Disarm()
{
    Armed = false;
}

int ScopedThreadStartFailure::Failures() const
{
    return FailedCalls;
}

int ScopedThreadStartFailure::Started() const
{
    EnterCriticalSection(&StartedLock);
    int started = (int)StartedThreads.size();
    LeaveCriticalSection(&StartedLock);
    return started;
}

bool ScopedThreadStartFailure::StartedThreadsEnded() const
{
    EnterCriticalSection(&StartedLock);
    bool ended = true;
    for (HANDLE thread : StartedThreads)
        ended = ended && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    LeaveCriticalSection(&StartedLock);
    return ended;
}
