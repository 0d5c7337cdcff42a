// The program's own integrity check: it refuses to run under a debugger or
// from an executable whose contents no longer match the checksum written
// into its header when it was built.
#include "app/app.h"

#include <imagehlp.h>
#include <stdlib.h>

BOOL VerifyProgramIntegrity(void)
{
    if (IsDebuggerPresent())
        return FALSE;

    WCHAR path[MAX_PATH] = L"";
    DWORD length = GetModuleFileNameW(NULL, path, _countof(path));
    if (length == 0 || length >= _countof(path))
        return FALSE;

    DWORD headerSum = 0;
    DWORD computedSum = 0;
    if (MapFileAndCheckSumW(path, &headerSum, &computedSum) != CHECKSUM_SUCCESS)
        return FALSE;

    // A header without a checksum (a development build) has nothing to verify.
    return headerSum == 0 || headerSum == computedSum;
}
