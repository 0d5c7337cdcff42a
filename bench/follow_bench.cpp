// Follow benchmark: the live list catching up after another program created
// 3,000 services at once, and again after it deleted them, timed in one
// process against a refill of the same list measured beside it (the list
// filled anew from one enumeration, the least any way of showing the new
// rows costs). Each figure is the CPU time of the window's thread (user and
// kernel) and its wall time; the ratios against the refill come last.
// Run on demand by bench/run.sh follow in a scratch Wine prefix.
//
// Arguments (optional): --rounds N (default 3), --services N (default 3000).
#include <windows.h>

#include <commctrl.h>
#include <stdlib.h>
#include <strsafe.h>
#include <wchar.h>

#include <vector>

#include "app/app.h"
#include "bench_support.h"
#include "mainwindow/mainwindow.h"
#include "services/services.h"

#define FOLLOW_NAME_FORMAT   L"KvFollow%05d"
#define FOLLOW_BINARY_PATH   L"\"C:\\windows\\system32\\kvfollow-never-started.exe\""
#define DEFAULT_ROUNDS       3
#define DEFAULT_SERVICES     3000
#define CPU_GOAL_MS          2000.0

static int ServiceCount = DEFAULT_SERVICES;

// Milliseconds of CPU the calling thread has used, user and kernel.
static double ThreadCpu(void)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    ULONGLONG k = ((ULONGLONG)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
    ULONGLONG u = ((ULONGLONG)user.dwHighDateTime << 32) | user.dwLowDateTime;
    return (double)(k + u) / 10000.0;
}

// Creates or deletes the services as another program would, through its own
// handle to the manager.
static BOOL ChangeFollowServices(BOOL create)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    BOOL done = manager != NULL;
    for (int i = 0; done && i < ServiceCount; i++) {
        WCHAR name[32];
        StringCchPrintfW(name, _countof(name), FOLLOW_NAME_FORMAT, i);
        SC_HANDLE service = create
            ? CreateServiceW(manager, name, name, SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, FOLLOW_BINARY_PATH, NULL,
                             NULL, NULL, NULL, NULL)
            : OpenServiceW(manager, name, DELETE);
        if (!service) {
            done = !create && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
            if (!done)
                Print(L"error: service %ls: %lu", name, GetLastError());
            continue;
        }
        if (!create && !DeleteService(service)) {
            Print(L"error: delete %ls: %lu", name, GetLastError());
            done = FALSE;
        }
        CloseServiceHandle(service);
    }
    if (manager)
        CloseServiceHandle(manager);
    return done;
}

static int ListRows(void)
{
    return (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
}

typedef struct TIMING {
    std::vector<double> cpu;
    std::vector<double> wall;
} TIMING;

// One catch-up of the list, timed; the list must show rows rows after it.
static BOOL TimeFollow(TIMING *timing, int rows)
{
    double cpu = ThreadCpu(), wall = Now();
    FollowServiceChanges(MainWindow);
    PumpMessages(0);
    timing->cpu.push_back(ThreadCpu() - cpu);
    timing->wall.push_back(Now() - wall);
    if (ListRows() != rows) {
        Print(L"error: the list shows %d rows, not %d", ListRows(), rows);
        return FALSE;
    }
    return TRUE;
}

static void TimeRefill(TIMING *timing)
{
    double cpu = ThreadCpu(), wall = Now();
    RefreshServiceList(MainWindow, CurrentCategory, CurrentStateFilter);
    PumpMessages(0);
    timing->cpu.push_back(ThreadCpu() - cpu);
    timing->wall.push_back(Now() - wall);
}

static void PrintTiming(LPCWSTR what, const TIMING &timing)
{
    Print(L"%ls: CPU median %.0f ms, wall median %.0f ms", what, Median(timing.cpu),
          Median(timing.wall));
}

static BOOL RunBenchmark(int rounds)
{
    TIMING created, deleted, refill;

    PrepareProgramEnvironment();
    ChangeFollowServices(FALSE);
    MainWindow = CreateMainWindow(&WindowPlacementRecord, AppInstance, SW_SHOWNORMAL,
                                  ProgramConnection());
    PumpMessages(50);
    if (!MainWindow || !ServiceListView) {
        Print(L"error: the main window was not created");
        return FALSE;
    }
    // Sorted by name, as a user often has it: every new row goes where the
    // sort puts it.
    SortServiceList(0);
    int before = ListRows();
    for (int round = 0; round < rounds; round++) {
        double started = Now();
        if (!ChangeFollowServices(TRUE))
            return FALSE;
        Print(L"round %d: %d services created in %.1f s", round + 1, ServiceCount,
              (Now() - started) / 1000.0);
        if (!TimeFollow(&created, before + ServiceCount))
            return FALSE;
        TimeRefill(&refill);
        SortServiceList(0);
        started = Now();
        if (!ChangeFollowServices(FALSE))
            return FALSE;
        Print(L"round %d: deleted in %.1f s", round + 1, (Now() - started) / 1000.0);
        if (!TimeFollow(&deleted, before))
            return FALSE;
        Print(L"round %d: catch-up CPU %.0f ms after the creation, %.0f ms after the deletion; "
              L"refill %.0f ms", round + 1, created.cpu.back(), deleted.cpu.back(),
              refill.cpu.back());
    }
    DestroyWindow(MainWindow);

    PrintTiming(L"refill of the list with the services (baseline)", refill);
    PrintTiming(L"catch-up after the creation", created);
    PrintTiming(L"catch-up after the deletion", deleted);
    double createdCpu = Median(created.cpu), deletedCpu = Median(deleted.cpu);
    Print(L"goal: catch-up within %.0f ms of CPU for %d new services: %ls", CPU_GOAL_MS,
          ServiceCount, createdCpu <= CPU_GOAL_MS ? L"met" : L"missed");
    Print(L"ratio: catch-up after the creation %.2fx the refill (CPU), after the deletion "
          L"%.2fx", createdCpu / Median(refill.cpu), deletedCpu / Median(refill.cpu));
    return TRUE;
}

int wmain(int argc, wchar_t **argv)
{
    int rounds = DEFAULT_ROUNDS;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (wcscmp(argv[i], L"--rounds") == 0)
            rounds = _wtoi(argv[i + 1]);
        else if (wcscmp(argv[i], L"--services") == 0)
            ServiceCount = _wtoi(argv[i + 1]);
    }
    if (rounds < 1 || ServiceCount < 1) {
        Print(L"usage: bench_follow [--rounds N] [--services N]");
        return 2;
    }
    BOOL ran = RunBenchmark(rounds);
    ChangeFollowServices(FALSE);
    return ran ? 0 : 1;
}
