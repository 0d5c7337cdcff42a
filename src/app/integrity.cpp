// The program's own integrity check: it refuses to run under a debugger or
// from an executable whose contents no longer match the checksum written
// into its header when it was built. Only a mismatch refuses: a path or a
// file that cannot be read says nothing about tampering.
#include "app/app.h"

#include <imagehlp.h>
#include <stdlib.h>

// Longest path GetModuleFileNameW can answer (with the \\?\ form).
#define MODULE_PATH_LENGTH 32768

IMAGE_INTEGRITY CheckImageIntegrity(LPCWSTR path)
{
    DWORD headerSum = 0;
    DWORD computedSum = 0;

    if (MapFileAndCheckSumW(path, &headerSum, &computedSum) != CHECKSUM_SUCCESS)
        return IMAGE_UNREADABLE;
    // A header without a checksum (a development build) has nothing to verify.
    if (headerSum != 0 && headerSum != computedSum)
        return IMAGE_CHANGED;
    return IMAGE_INTACT;
}

BOOL VerifyProgramIntegrity(void)
{
    if (IsDebuggerPresent())
        return FALSE;

    OwnedLocal<WCHAR> path(AllocateLocal<WCHAR>(MODULE_PATH_LENGTH));
    if (!path)
        return TRUE;
    DWORD length = GetModuleFileNameW(NULL, path, MODULE_PATH_LENGTH);
    return length == 0 || length >= MODULE_PATH_LENGTH ||
           CheckImageIntegrity(path) != IMAGE_CHANGED;
}
