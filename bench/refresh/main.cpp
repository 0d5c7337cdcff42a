// Refresh benchmark: the service list's refill with 2,000 extra services in
// the Service Control Manager, timed in one process against two baselines
// measured beside it:
// - bare: one EnumServicesStatusW of the same kind and the same rows
//   inserted into a second list view of the same styles;
// - floor: the bare baseline plus one RegOpenKeyExW of <name>\Parameters
//   per own-process entry, the least a refill that must test every entry
//   can do.
// Also start-up to a filled list against a bare window that enumerates and
// fills a list the same way. Run on demand by bench/run.sh in a scratch Wine
// prefix; prints the ratios last.
//
// Also the program's CPU time while nothing changes, with automatic refresh
// on and off, and the time from a change made by another process to the
// row showing it.
//
// Arguments (optional): --rounds N, the timed rounds (default 25);
// --idle-seconds N, each half of the idle measurement (default 60).
#include <windows.h>

#include <commctrl.h>
#include <stdlib.h>

#include <algorithm>

#include "refresh/refresh.h"

const BENCH_KIND BenchKinds[KIND_COUNT] = {
    { CATEGORY_ALL,        SERVICE_WIN32 | SERVICE_DRIVER, L"全部服务", 1.3, FALSE },
    { CATEGORY_SYSTEM,     SERVICE_WIN32,                  L"系统服务", 1.3, FALSE },
    { CATEGORY_SELF_BUILT, SERVICE_WIN32_OWN_PROCESS,      L"自建服务", 1.3, FALSE },
};

void CountGoal(GOAL_TALLY *tally, BOOL within)
{
    tally->goals++;
    tally->met += within ? 1 : 0;
}

RATIO Ratio(const std::vector<double> &times, const std::vector<double> &baseline)
{
    std::vector<double> paired;
    for (size_t i = 0; i < times.size() && i < baseline.size(); i++)
        paired.push_back(times[i] / baseline[i]);
    RATIO r;
    r.ratio = Median(times) / Median(baseline);
    r.pairedMedian = Median(paired);
    r.pairedMin = *std::min_element(paired.begin(), paired.end());
    r.pairedMax = *std::max_element(paired.begin(), paired.end());
    return r;
}

static BOOL RunBenchmark(int rounds, int idleSeconds)
{
    PrepareProgramEnvironment();
    if (!ProgramConnection()->manager) {
        Print(L"error: OpenSCManagerW failed with %lu", GetLastError());
        return FALSE;
    }
    if (!CreateBenchServices())
        return FALSE;
    DWORD allBytes = MeasureEnumeration(SERVICE_WIN32 | SERVICE_DRIVER);
    if (!allBytes || !TimeStartups(allBytes)) {
        Print(L"error: the start-up timings failed");
        return FALSE;
    }

    double start = Now();
    MainWindow = CreateMainWindow(&WindowPlacementRecord, AppInstance, SW_SHOWNORMAL,
                                  ProgramConnection());
    double created = Now() - start;
    PumpMessages(50);
    if (!MainWindow || !ServiceListView) {
        Print(L"error: the main window was not created");
        return FALSE;
    }
    Print(L"setup: main window created (first fill included) in %.1f ms, %d rows",
          created, (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0));
    return TimeRefills(rounds) && TimeIdleCost(idleSeconds) && TimeReactions();
}

// The medians and, last, the ratios with the summary line.
static void PrintResults(int rounds)
{
    GOAL_TALLY tally = {};
    PrintParts();
    PrintRefillTimes(rounds);
    PrintStartupMedians();
    PrintRefillRatios(&tally);
    PrintIdleResult(&tally);
    PrintReactionResult(&tally);
    PrintStartupRatio(&tally);
    Print(L"summary: %d of %d ratios within their goals", tally.met, tally.goals);
}

int wmain(int argc, wchar_t **argv)
{
    int rounds = DEFAULT_ROUNDS;
    int idleSeconds = DEFAULT_IDLE_SECONDS;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (lstrcmpW(argv[i], L"--rounds") == 0)
            rounds = std::max(1, _wtoi(argv[i + 1]));
        else if (lstrcmpW(argv[i], L"--idle-seconds") == 0)
            idleSeconds = std::max(1, _wtoi(argv[i + 1]));
    }
    SetUnhandledExceptionFilter(RemoveServicesOnCrash);

    int leftovers = RemoveBenchServices();
    if (leftovers)
        Print(L"setup: %d services of an earlier run deleted", leftovers);

    BOOL succeeded = RunBenchmark(rounds, idleSeconds);

    if (MainWindow && IsWindow(MainWindow))
        DestroyWindow(MainWindow);
    PumpMessages(0);
    RemoveBenchServicesOnce(TRUE);
    if (succeeded)
        PrintResults(rounds);
    return succeeded ? 0 : 1;
}
