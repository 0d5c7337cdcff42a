// The time from a change made by another process (sc.exe starting or
// stopping a service) to the row showing it, with the window's own timer.
#include <windows.h>

#include <commctrl.h>
#include <shlwapi.h>
#include <strsafe.h>

#include <algorithm>

#include "refresh/refresh.h"

// An even count: changes alternate start and stop beginning with a start, so the last change is a
// stop and the service is stopped before it is removed.
#define REACTION_CHANGES      50
#define REACTION_NAME         L"KvBenchReaction"
// Past this limit the change counts as failed and the whole series stops, so TimeReactions returns
// FALSE.
#define REACTION_LIMIT_MS     15000   // for one change to reach the service and the row
#define REACTION_MEDIAN_GOAL  1000.0
#define REACTION_WORST_GOAL   2000.0

// Filled by TimeReactions and read by PrintReactionResult; each time starts when the new state is
// seen, not when sc.exe is launched.
static std::vector<double> ReactionTimes;              // ms from the change to the row

// A service another process can start and stop: the build's srvany.exe
// hosting Notepad.
static BOOL CreateReactionService(void)
{
    // The leading quote makes the image path a quoted one; the module path is written after it, at
    // host + 1.
    WCHAR host[MAX_PATH + 2] = L"\"";
    WCHAR application[MAX_PATH];
    WCHAR key[200];
    HKEY parameters = NULL;

    // The build writes srvany.exe into the folder above the benchmark's.
    GetModuleFileNameW(NULL, host + 1, MAX_PATH);
    // Two removals drop the file name and then the benchmark's folder: X\bench\run.exe becomes
    // X\bench, then X, giving "X\srvany.exe" with quotes.
    PathRemoveFileSpecW(host + 1);
    PathRemoveFileSpecW(host + 1);
    StringCchCatW(host, _countof(host), L"\\srvany.exe\"");
    GetWindowsDirectoryW(application, _countof(application));
    StringCchCatW(application, _countof(application), L"\\notepad.exe");

    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
    SC_HANDLE service = manager ? CreateServiceW(manager, REACTION_NAME, REACTION_NAME,
                                                 SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                                 SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, host,
                                                 NULL, NULL, NULL, NULL, NULL)
                                : NULL;
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    StringCchPrintfW(key, _countof(key), SERVICES_KEY_FORMAT, REACTION_NAME);
    // If the service was not created, the short-circuit returns FALSE before the registry is
    // touched, and the caller reports GetLastError.
    if (!service || RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_SET_VALUE, NULL,
                                    &parameters, NULL) != ERROR_SUCCESS)
        return FALSE;
    // The size counts the terminating null: a 19-character path gives 40 bytes.
    RegSetValueExW(parameters, L"Application", 0, REG_SZ, (const BYTE *)application,
                   (DWORD)(lstrlenW(application) + 1) * sizeof(WCHAR));
    RegCloseKey(parameters);
    return TRUE;
}

// Returns 0 when the service cannot be opened or queried; 0 is no service state, so it never
// equals a target.
static DWORD ReactionServiceState(void)
{
    SERVICE_STATUS status = {};
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, REACTION_NAME,
                                     SERVICE_QUERY_STATUS);
    if (!service)
        return 0;
    QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
    return status.dwCurrentState;
}

static BOOL RowShowsState(DWORD state)
{
    LVFINDINFOW find = {};
    WCHAR text[32] = L"";
    find.flags = LVFI_STRING;
    find.psz = REACTION_NAME;
    // A start of -1 searches from the first row; no match returns -1, and the caller keeps
    // waiting.
    int row = (int)SendMessageW(ServiceListView, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
    if (row < 0)
        return FALSE;
    // Column 2 holds the short state text, the same text InsertRows writes there.
    ListView_GetItemText(ServiceListView, row, 2, text, _countof(text));
    return lstrcmpW(text, ShortStateText(state)) == 0;
}

// Starts and stops the service with sc.exe, another process, and times from
// the moment the service is seen in its new state to the row showing it,
// while the window runs its own timer.
BOOL TimeReactions(void)
{
    if (!CreateReactionService()) {
        Print(L"error: the reaction service was not created (%lu)", GetLastError());
        RemoveBenchService(REACTION_NAME);
        return FALSE;
    }
    // Automatic refresh is on, so the window's timer, not this loop, updates the row; the first
    // refresh puts the service's row in the list.
    AutoRefreshEnabled = TRUE;
    ApplyAutoRefresh(MainWindow);
    RefreshServiceList(MainWindow, CATEGORY_ALL, STATE_FILTER_ALL);
    for (int change = 0; change < REACTION_CHANGES; change++) {
        DWORD target = change % 2 == 0 ? SERVICE_RUNNING : SERVICE_STOPPED;
        WCHAR command[100];
        StringCchPrintfW(command, _countof(command), L"sc.exe %s %s",
                         target == SERVICE_RUNNING ? L"start" : L"stop", REACTION_NAME);
        STARTUPINFOW startup = {};
        PROCESS_INFORMATION process = {};
        startup.cb = sizeof(startup);
        // The command buffer is writable, as CreateProcessW requires; sc.exe is not waited for,
        // and its handles are closed at once.
        if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL,
                            &startup, &process)) {
            Print(L"error: sc.exe did not start (%lu)", GetLastError());
            break;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        double begin = Now(), seen = -1.0, shown = -1.0;
        while (shown < 0.0 && Now() - begin < REACTION_LIMIT_MS) {
            PumpMessages(0);
            // The first moment the service reports the target state is kept; later polls do not
            // move it.
            if (seen < 0.0 && ReactionServiceState() == target)
                seen = Now();
            if (seen >= 0.0 && RowShowsState(target))
                shown = Now();
            // Waits at most 5 ms or until input arrives, so the loop polls about every 5 ms while
            // the window's messages are still dispatched.
            MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
        }
        if (shown < 0.0) {
            Print(L"error: change %d did not show within %d ms", change, REACTION_LIMIT_MS);
            break;
        }
        ReactionTimes.push_back(shown - seen);
    }
    // The service is removed whether or not every change succeeded.
    RemoveBenchService(REACTION_NAME);
    return (int)ReactionTimes.size() == REACTION_CHANGES;
}

void PrintReactionResult(GOAL_TALLY *tally)
{
    // With no times measured, no goal is counted and nothing is printed.
    if (!ReactionTimes.empty()) {
        double median = Median(ReactionTimes);
        double worst = *std::max_element(ReactionTimes.begin(), ReactionTimes.end());
        // Both the median and the worst time must be within their goals.
        BOOL within = median <= REACTION_MEDIAN_GOAL && worst <= REACTION_WORST_GOAL;
        CountGoal(tally, within);
        Print(L"reaction to a change made by another process (%d changes): median %.0f ms, "
              L"worst %.0f ms; goal median %.0f ms, worst %.0f ms %s", (int)ReactionTimes.size(),
              median, worst, REACTION_MEDIAN_GOAL, REACTION_WORST_GOAL,
              within ? L"met" : L"MISSED");
    }
}
