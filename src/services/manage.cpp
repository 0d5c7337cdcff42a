// The manager's settings of a service beyond the add and modify form: the
// start types that apply to its kind, the account it runs as, the services
// it depends on and its recovery actions. Each is checked here, before
// anything is written, and written here, for the window's dialogs and
// kvctl.exe alike.
#include "services/services.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"

// Indexed by SC_ACTION_TYPE value (none 0, restart 1, reboot 2, run command 3):
// ParseRecoveryActions casts a word's index to the type and FormatRecoveryActions indexes by the
// type, so the order must stay.
static const LPCWSTR RecoveryActionWords[] = { L"none", L"restart", L"reboot", L"run" };

// Boot and system start apply only to drivers and never delayed; auto start may be delayed only
// for a non-driver; demand and disabled are never delayed; any other value is refused. A driver
// asked for delayed auto start gets FALSE.
BOOL StartTypeApplies(DWORD startType, BOOL delayed, DWORD serviceType)
{
    BOOL driver = (serviceType & SERVICE_DRIVER) != 0;

    switch (startType) {
    case SERVICE_BOOT_START:
    case SERVICE_SYSTEM_START:
        return driver && !delayed;
    case SERVICE_AUTO_START:
        return !(driver && delayed);
    case SERVICE_DEMAND_START:
    case SERVICE_DISABLED:
        return !delayed;
    default:
        return FALSE;
    }
}

// ------------------------------------------------------------- the account

BOOL IsSystemAccount(LPCWSTR account)
{
    return lstrcmpiW(account, LOCAL_SYSTEM_ACCOUNT) == 0 ||
           lstrcmpiW(account, LOCAL_SERVICE_ACCOUNT) == 0 ||
           lstrcmpiW(account, NETWORK_SERVICE_ACCOUNT) == 0;
}

// Returns the string resource of the first problem, or 0. Drivers are refused before the name is
// looked at, so a driver with an empty account gets the driver message; a name of exactly
// SERVICE_ACCOUNT_LENGTH characters already counts as too long.
UINT CheckServiceAccount(LPCWSTR account, DWORD serviceType)
{
    if (serviceType & SERVICE_DRIVER)
        return IDS_ACCOUNT_NOT_FOR_DRIVER;
    if (!account[0])
        return IDS_LOGON_ACCOUNT_REQUIRED;
    if (lstrlenW(account) >= SERVICE_ACCOUNT_LENGTH)
        return IDS_ACCOUNT_TOO_LONG;
    return 0;
}

BOOL WriteServiceLogon(SC_HANDLE service, DWORD serviceType, DWORD storedType, LPCWSTR account,
                       LPCWSTR password)
{
    // The type is sent only when it differs from the stored one, so a logon change alone leaves
    // the type as it is. A NULL password goes out as an empty one, not as NULL, which the manager
    // would read as no change.
    return ChangeServiceConfigW(service, serviceType != storedType ? serviceType
                                                                   : SERVICE_NO_CHANGE,
                                SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL,
                                account, password ? password : L"", NULL);
}

// -------------------------------------------------------- the dependencies

UINT CheckServiceDependencies(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                              LPCWSTR names, LPCWSTR *bad)
{
    // names is a double-null-terminated list. *bad points at each entry while it is checked, so on
    // failure the caller learns which one; it is set to NULL only when all pass.
    for (LPCWSTR at = names; *at; at += lstrlenW(at) + 1) {
        *bad = at;
        // A load order group, marked as the manager marks it.
        if (at[0] == SC_GROUP_IDENTIFIERW) {
            // A group marker with no name after it. Named groups are not checked for existence or
            // cycles.
            if (!at[1])
                return IDS_DEPENDENCY_MISSING;
            continue;
        }
        if (lstrlenW(at) > SERVICE_NAME_LENGTH || StrPBrkW(at, L"\\/") ||
            !ServiceExists(connection, at))
            return IDS_DEPENDENCY_MISSING;
        // The cycle check runs only when serviceName is given.
        if (serviceName && WouldMakeDependencyCycle(connection, at, serviceName))
            return IDS_DEPENDENCY_CYCLE;
    }
    *bad = NULL;
    return 0;
}

BOOL WriteServiceDependencies(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                              LPCWSTR names)
{
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_CHANGE));
    if (!service)
        return FALSE;
    // An empty list is sent as an empty double-null list, which clears the dependencies; NULL
    // would leave them unchanged.
    return ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                NULL, NULL, NULL, names[0] ? names : L"\0", NULL, NULL, NULL);
}

// Splits on commas, trims spaces (not tabs) at each end and drops empty items: " a , ,b" gives
// "a\0b\0\0". Each item reserves room for its own terminator and the list's last one; on FALSE
// names holds a partial list.
BOOL SplitNameList(LPCWSTR text, LPWSTR names, int capacity)
{
    int used = 0;

    for (LPCWSTR at = text;;) {
        LPCWSTR end = StrChrW(at, L',');
        int length = end ? (int)(end - at) : lstrlenW(at);
        while (length > 0 && *at == L' ') {
            at++;
            length--;
        }
        while (length > 0 && at[length - 1] == L' ')
            length--;
        if (length > 0) {
            if (used + length + 2 > capacity)
                return FALSE;
            CopyMemory(names + used, at, length * sizeof(WCHAR));
            used += length;
            names[used++] = L'\0';
        }
        if (!end)
            break;
        at = end + 1;
    }
    if (used + 1 > capacity)
        return FALSE;
    names[used] = L'\0';
    // An empty result still reads as a double-null list when there is room.
    if (used == 0 && capacity > 1)
        names[1] = L'\0';
    return TRUE;
}

// ---------------------------------------------------------------- recovery

UINT CheckServiceRecovery(const SERVICE_FAILURE_ACTIONSW *actions, DWORD serviceType)
{
    if (serviceType & SERVICE_DRIVER)
        return IDS_RECOVERY_NOT_FOR_DRIVER;
    // INFINITE is allowed even though it exceeds the limit.
    if (actions->dwResetPeriod != INFINITE && actions->dwResetPeriod > RECOVERY_RESET_LIMIT)
        return IDS_RECOVERY_RESET_RANGE;
    if (actions->cActions > RECOVERY_ACTION_LIMIT)
        return IDS_RECOVERY_ACTIONS_RANGE;
    for (DWORD i = 0; i < actions->cActions; i++) {
        if (actions->lpsaActions[i].Type > SC_ACTION_RUN_COMMAND)
            return IDS_RECOVERY_ACTIONS_RANGE;
        if (actions->lpsaActions[i].Type == SC_ACTION_RUN_COMMAND &&
            (!actions->lpCommand || !actions->lpCommand[0]))
            return IDS_RECOVERY_PROGRAM_REQUIRED;
    }
    return 0;
}

// Reads items such as "restart/60000, reboot/0" into count 2 with types 1 and 2. Fails on a
// missing slash, an unknown word, a bad delay, too many items or text longer than parts; *count
// then holds the items read before the failure.
BOOL ParseRecoveryActions(LPCWSTR text, SC_ACTION *actions, DWORD *count)
{
    WCHAR parts[RECOVERY_TEXT_LENGTH];

    *count = 0;
    if (!SplitNameList(text, parts, _countof(parts)))
        return FALSE;
    for (LPCWSTR at = parts; *at; at += lstrlenW(at) + 1) {
        LPCWSTR slash = StrChrW(at, L'/');
        if (!slash || *count >= RECOVERY_ACTION_LIMIT)
            return FALSE;
        SC_ACTION *action = &actions[*count];
        int wordLength = (int)(slash - at);
        int found = -1;
        // Words must match whole and case-insensitively; the table's words differ, so at most one
        // matches.
        for (int type = 0; type < (int)_countof(RecoveryActionWords); type++)
            if (lstrlenW(RecoveryActionWords[type]) == wordLength &&
                StrCmpNIW(at, RecoveryActionWords[type], wordLength) == 0)
                found = type;
        DWORD delay;
        if (found < 0 || !ParseRangedNumber(slash + 1, 0, MAXDWORD, &delay))
            return FALSE;
        action->Type = (SC_ACTION_TYPE)found;
        action->Delay = delay;
        (*count)++;
    }
    return TRUE;
}

void FormatRecoveryActions(const SC_ACTION *actions, DWORD count, LPWSTR text, int capacity)
{
    WCHAR part[64];

    text[0] = L'\0';
    for (DWORD i = 0; i < count; i++) {
        // An unknown type prints as "?", which ParseRecoveryActions will not accept back; text
        // past capacity is cut off without notice.
        StringCchPrintfW(part, _countof(part), L"%s%s/%lu", i ? L"," : L"",
                         (DWORD)actions[i].Type < _countof(RecoveryActionWords)
                             ? RecoveryActionWords[actions[i].Type] : L"?",
                         actions[i].Delay);
        StringCchCatW(text, capacity, part);
    }
}

// A NULL actions writes only the flag. *failure is set only when FALSE is returned.
BOOL WriteServiceRecovery(SC_HANDLE service, const SERVICE_FAILURE_ACTIONSW *actions,
                          BOOL nonCrash, BOOL storedNonCrash, UINT *failure)
{
    // The flag is one value, so it can be put back should the actions be
    // refused.
    if (nonCrash != storedNonCrash && !WriteFailureActionsFlag(service, nonCrash)) {
        *failure = IDS_RECOVERY_FLAG_FAILED;
        return FALSE;
    }
    if (actions && !ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS,
                                          (LPVOID)actions)) {
        // Saved before the flag is put back, so the caller sees why the actions were refused and
        // not the outcome of the restore.
        DWORD error = GetLastError();
        if (nonCrash != storedNonCrash)
            WriteFailureActionsFlag(service, storedNonCrash);
        SetLastError(error);
        *failure = IDS_RECOVERY_ACTIONS_FAILED;
        return FALSE;
    }
    return TRUE;
}
