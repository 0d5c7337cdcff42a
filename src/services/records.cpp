// The record of a service as the list shows it: made from an enumeration
// entry, compared with one, counted, and its state text and image.
#include "services/services.h"

#include <strsafe.h>

#include "resources/resource.h"

// Turns each enumeration entry into a list record, tells whether a record still matches a newer
// entry, decides once per record whether it is self-built, filters and counts states, and picks a
// state text and an image index. A record starts from SetRecordFromEntry with its self-built
// answer undecided, and IsRecordSelfBuilt fills that answer in when first asked. SameText treats a
// null text as empty, so a null name equals an empty one.
static BOOL SameText(LPCWSTR a, LPCWSTR b)
{
    return wcscmp(a ? a : L"", b ? b : L"") == 0;
}

void SetRecordFromEntry(SERVICE_RECORD *record, const ENUM_SERVICE_STATUSW *entry)
{
    StringCchCopyW(record->name, _countof(record->name),
                   entry->lpServiceName ? entry->lpServiceName : L"");
    StringCchCopyW(record->displayName, _countof(record->displayName),
                   entry->lpDisplayName ? entry->lpDisplayName : L"");
    record->status = entry->ServiceStatus;
    // The entry carries no start type, and the self-built answer waits for IsRecordSelfBuilt.
    record->startType = SERVICE_NO_CHANGE;
    record->selfBuilt = SELF_BUILT_UNKNOWN;
}

BOOL RecordShowsEntry(const SERVICE_RECORD *record, const ENUM_SERVICE_STATUSW *entry)
{
    // Only state, accepted controls, type and both names count; a change in checkpoint, wait hint
    // or exit code alone leaves the record as it is.
    return record->status.dwCurrentState == entry->ServiceStatus.dwCurrentState &&
           record->status.dwControlsAccepted == entry->ServiceStatus.dwControlsAccepted &&
           record->status.dwServiceType == entry->ServiceStatus.dwServiceType &&
           SameText(record->name, entry->lpServiceName) &&
           SameText(record->displayName, entry->lpDisplayName);
}

BOOL IsRecordSelfBuilt(const SERVICE_CONNECTION *connection, SERVICE_RECORD *record)
{
    // The answer is worked out once and kept in the record. Only an own-process service can be
    // self-built, and IsMarkedSelfBuilt is asked only for those.
    if (record->selfBuilt == SELF_BUILT_UNKNOWN) {
        record->selfBuilt = record->status.dwServiceType == SERVICE_WIN32_OWN_PROCESS &&
                                    IsMarkedSelfBuilt(connection, record->name)
                                ? SELF_BUILT_YES : SELF_BUILT_NO;
    }
    return record->selfBuilt == SELF_BUILT_YES;
}

BOOL StateFilterTakes(int stateFilter, DWORD state)
{
    switch (stateFilter) {
    case STATE_FILTER_ACTIVE:
        return state != SERVICE_STOPPED;
    case STATE_FILTER_INACTIVE:
        return state == SERVICE_STOPPED;
    // Any other filter value takes every state.
    default:
        return TRUE;
    }
}

void CountServiceState(SERVICE_COUNTS *counts, DWORD state)
{
    // Pending and paused states are counted in neither total.
    if (state == SERVICE_RUNNING)
        counts->running++;
    else if (state == SERVICE_STOPPED)
        counts->stopped++;
}

LPCWSTR ShortStateText(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:
        return ProgramText(IDS_STATE_STOPPED);
    case SERVICE_RUNNING:
        return ProgramText(IDS_STATE_RUNNING);
    case SERVICE_PAUSED:
        return ProgramText(IDS_STATE_PAUSED);
    default:
        return ProgramText(IDS_STATE_UNKNOWN);
    }
}

int ServiceImage(DWORD serviceType, DWORD state, BOOL selfBuilt)
{
    int image = 0;

    // The base picks a row of three images (0 others, 3 drivers, 6 self-built own-process) and the
    // state picks the column, e.g. a stopped kernel driver gives 3 + 1 = 4 and a paused self-built
    // service gives 6 + 2 = 8.
    if (serviceType == SERVICE_KERNEL_DRIVER || serviceType == SERVICE_FILE_SYSTEM_DRIVER)
        image = 3;
    else if (serviceType == SERVICE_WIN32_OWN_PROCESS && selfBuilt)
        image = 6;

    if (state == SERVICE_STOPPED)
        image += 1;
    else if (state == SERVICE_PAUSED)
        image += 2;
    return image;
}
