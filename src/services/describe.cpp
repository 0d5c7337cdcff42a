// The texts of a service's configuration and state as the information sheet
// and the console program show them: its type, start type, error control,
// current state and dependency list.
#include "services/services.h"

#include <strsafe.h>

#include "resources/resource.h"

LPCWSTR ServiceTypeText(DWORD serviceType)
{
    // Compared as a whole: an interactive own-process service is none of these.
    switch (serviceType) {
    case SERVICE_KERNEL_DRIVER:       return ProgramText(IDS_TYPE_KERNEL_DRIVER);
    case SERVICE_FILE_SYSTEM_DRIVER:  return ProgramText(IDS_TYPE_FILE_SYSTEM_DRIVER);
    case SERVICE_WIN32_OWN_PROCESS:   return ProgramText(IDS_TYPE_OWN_PROCESS);
    case SERVICE_WIN32_SHARE_PROCESS: return ProgramText(IDS_TYPE_SHARE_PROCESS);
    }
    // Any value not matched above, including a type combined with other flags, gets the
    // not-available text here, whereas the three functions below answer an empty string for a
    // value they do not know.
    return ProgramText(IDS_NOT_AVAILABLE);
}

LPCWSTR StartTypeText(DWORD startType)
{
    switch (startType) {
    case SERVICE_BOOT_START:   return ProgramText(IDS_START_BOOT);
    case SERVICE_SYSTEM_START: return ProgramText(IDS_START_SYSTEM);
    case SERVICE_AUTO_START:   return ProgramText(IDS_START_AUTO);
    case SERVICE_DEMAND_START: return ProgramText(IDS_START_DEMAND);
    case SERVICE_DISABLED:     return ProgramText(IDS_START_DISABLED);
    }
    // An unknown start type shows as nothing rather than as not available.
    return L"";
}

LPCWSTR ErrorControlText(DWORD errorControl)
{
    switch (errorControl) {
    case SERVICE_ERROR_IGNORE:   return ProgramText(IDS_ERROR_IGNORE);
    case SERVICE_ERROR_NORMAL:   return ProgramText(IDS_ERROR_NORMAL);
    case SERVICE_ERROR_SEVERE:   return ProgramText(IDS_ERROR_SEVERE);
    case SERVICE_ERROR_CRITICAL: return ProgramText(IDS_ERROR_CRITICAL);
    }
    return L"";
}

LPCWSTR CurrentStateText(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:          return ProgramText(IDS_CURRENT_STOPPED);
    case SERVICE_START_PENDING:    return ProgramText(IDS_CURRENT_START_PENDING);
    case SERVICE_STOP_PENDING:     return ProgramText(IDS_CURRENT_STOP_PENDING);
    case SERVICE_RUNNING:          return ProgramText(IDS_CURRENT_RUNNING);
    case SERVICE_CONTINUE_PENDING: return ProgramText(IDS_CURRENT_CONTINUE_PENDING);
    case SERVICE_PAUSE_PENDING:    return ProgramText(IDS_CURRENT_PAUSE_PENDING);
    case SERVICE_PAUSED:           return ProgramText(IDS_CURRENT_PAUSED);
    }
    return L"";
}

// Turns a list of names, each ending in its own terminator and the whole ending in an empty name,
// into one line separated by commas. For example, "A\0B\0\0" gives "A, B". A list that is NULL or
// empty gives the not-available text.
void JoinDependencies(LPCWSTR dependencies, LPWSTR text, int capacity)
{
    // Cleared first because every name is appended, and appending needs a terminated text to start
    // from. A text longer than capacity is cut short by the safe copy calls.
    text[0] = L'\0';
    if (!dependencies || dependencies[0] == L'\0') {
        StringCchCopyW(text, capacity, ProgramText(IDS_NOT_AVAILABLE));
        return;
    }
    // Steps past each name and its terminator; the empty name that follows the last one ends the
    // loop.
    for (LPCWSTR name = dependencies; *name; name += lstrlenW(name) + 1) {
        // A separator goes before each name except the first.
        if (name != dependencies)
            StringCchCatW(text, capacity, L", ");
        StringCchCatW(text, capacity, name);
    }
}
