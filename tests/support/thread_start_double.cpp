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

uintptr_t __cdecl FailingBeginThreadEx(void *security, unsigned stackSize,
                                       unsigned(__stdcall *start)(void *), void *argument,
                                       unsigned flags, unsigned *threadId)
{
    if (!Armed)
        return RealBeginThreadEx(security, stackSize, start, argument, flags, threadId);
    FailedCalls++;
    errno = EAGAIN;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

}  // namespace

ScopedThreadStartFailure::ScopedThreadStartFailure() : installed_(false)
{
    Armed = false;
    FailedCalls = 0;
    ForEachImportSlot([](void **slot, const char *, const char *function) {
        if (!function || strcmp(function, "_beginthreadex") != 0)
            return;
        RealBeginThreadEx = reinterpret_cast<BEGIN_THREAD_EX>(*slot);
        if (WriteImportSlot(slot, reinterpret_cast<void *>(FailingBeginThreadEx)))
            PatchedSlots.push_back(slot);
    });
    installed_ = !PatchedSlots.empty();
}

ScopedThreadStartFailure::~ScopedThreadStartFailure()
{
    Armed = false;
    for (void **slot : PatchedSlots)
        WriteImportSlot(slot, reinterpret_cast<void *>(RealBeginThreadEx));
    PatchedSlots.clear();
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
