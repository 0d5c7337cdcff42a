// The refill of each kind (全部服务, 系统服务, 自建服务) with 2,000 extra
// services, timed against two baselines measured beside it in the same
// rounds:
// - bare: one EnumServicesStatusW of the same kind and the same rows
//   inserted into a second list view of the same styles;
// - floor: the bare baseline plus one RegOpenKeyExW of <name>\Parameters
//   per own-process entry, the least a refill that must test every entry
//   can do.
// Also the cold refill (the kept self-built answers thrown away) and the
// refill as the command runs it.
#include <windows.h>

#include <commctrl.h>
#include <stdlib.h>
#include <strsafe.h>

#include <algorithm>

#include "refresh/refresh.h"

#define COMMAND_ROUNDS 3        // refills timed as command 40017 runs them

static HWND BaselineListView;

// Timings of the measured rounds, in milliseconds, and the rows of each kind.
static std::vector<double> RefreshTimes[KIND_COUNT];
static std::vector<double> BaselineTimes[KIND_COUNT];
static std::vector<double> FloorTimes[KIND_COUNT];
static int                 RowCounts[KIND_COUNT];
static std::vector<double> CommandTimes[KIND_COUNT];
static std::vector<double> ColdTimes[KIND_COUNT];      // first refresh after a change

// The program's refill, with list redrawing off around it as the first
// fill at creation has it (RefreshServiceList now also turns it off and on
// itself; the outer pair then costs nothing: a WM_SETREDRAW TRUE on a list
// that redraws already was measured at 0.001 ms). Answers milliseconds.
static double TimeRefresh(const BENCH_KIND &kind, int *rows)
{
    CurrentCategory = kind.category;
    CurrentStateFilter = STATE_FILTER_ALL;
    double start = Now();
    SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
    RefreshServiceList(MainWindow, kind.category, STATE_FILTER_ALL);
    SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);
    double elapsed = Now() - start;
    *rows = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    return elapsed;
}

// The refill as command 40017 and the filter combo boxes run it: without
// a redraw switch around it.
static double TimeRefreshAsCommand(const BENCH_KIND &kind)
{
    CurrentCategory = kind.category;
    CurrentStateFilter = STATE_FILTER_ALL;
    double start = Now();
    RefreshServiceList(MainWindow, kind.category, STATE_FILTER_ALL);
    return Now() - start;
}

// One RegOpenKeyExW of <name>\\Parameters (relative to the Services key,
// opened once) per own-process entry, closed again when it opened.
static void OpenParametersKeys(const ENUM_SERVICE_STATUSW *services, DWORD count)
{
    HKEY servicesKey = NULL;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ,
                  &servicesKey);
    for (DWORD i = 0; i < count; i++) {
        if (services[i].ServiceStatus.dwServiceType != SERVICE_WIN32_OWN_PROCESS)
            continue;
        WCHAR path[300];
        HKEY key = NULL;
        StringCchPrintfW(path, _countof(path), L"%s\\Parameters", services[i].lpServiceName);
        if (RegOpenKeyExW(servicesKey, path, 0, KEY_READ, &key) == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    if (servicesKey)
        RegCloseKey(servicesKey);
}

// One EnumServicesStatusW of the kind's type into a buffer of known size,
// then the first rows of it into the baseline list, redrawing off: the bare
// baseline. With openKeys, the floor: the same and OpenParametersKeys.
// Answers milliseconds, or a negative number when the enumeration failed.
static double TimeBaseline(const BENCH_KIND &kind, DWORD bufferBytes, int rows, BOOL openKeys)
{
    double start = Now();
    SendMessageW(BaselineListView, WM_SETREDRAW, FALSE, 0);
    SendMessageW(BaselineListView, LVM_DELETEALLITEMS, 0, 0);
    ENUM_SERVICE_STATUSW *services = (ENUM_SERVICE_STATUSW *)malloc(bufferBytes);
    DWORD needed = 0, returned = 0, resume = 0;
    BOOL enumerated = services &&
        EnumServicesStatusW(ProgramConnection()->manager, kind.enumerationType, SERVICE_STATE_ALL,
                            services, bufferBytes, &needed, &returned, &resume);
    if (enumerated) {
        if (openKeys)
            OpenParametersKeys(services, returned);
        InsertRows(BaselineListView, services, NULL, std::min(rows, (int)returned), NULL);
    }
    free(services);
    SendMessageW(BaselineListView, WM_SETREDRAW, TRUE, 0);
    double elapsed = Now() - start;
    return enumerated && (int)returned >= rows ? elapsed : -1.0;
}

// Each round times every kind: the refill and its baseline side by side
// (which of the two runs first alternates, so drift hits both), then the
// refill's parts one by one, so that all three see the same load.
BOOL TimeRefills(int rounds)
{
    BaselineListView = CreateBaselineListView(MainWindow);
    if (!BaselineListView) {
        Print(L"error: the baseline list view was not created");
        return FALSE;
    }
    PumpMessages(50);

    DWORD bufferBytes[KIND_COUNT];
    for (int k = 0; k < KIND_COUNT; k++) {
        bufferBytes[k] = MeasureEnumeration(BenchKinds[k].enumerationType);
        if (!bufferBytes[k]) {
            Print(L"error: EnumServicesStatusW failed with %lu", GetLastError());
            return FALSE;
        }
    }

    for (int round = 0; round < WARMUP_ROUNDS + rounds; round++) {
        for (int k = 0; k < KIND_COUNT; k++) {
            // The three take turns in an order that rotates with the round.
            // The refresh before them, untimed, leaves the kept self-built
            // answers as a refresh of this kind with nothing changed finds
            // them (the cold refresh of another kind threw them away).
            double refreshTime = 0.0, baselineTime = 0.0, floorTime = 0.0;
            TimeRefresh(BenchKinds[k], &RowCounts[k]);
            PumpMessages(0);
            for (int turn = 0; turn < 3; turn++) {
                switch ((turn + round) % 3) {
                case 0:
                    refreshTime = TimeRefresh(BenchKinds[k], &RowCounts[k]);
                    break;
                case 1:
                    baselineTime = TimeBaseline(BenchKinds[k], bufferBytes[k], RowCounts[k],
                                                FALSE);
                    break;
                default:
                    floorTime = TimeBaseline(BenchKinds[k], bufferBytes[k], RowCounts[k], TRUE);
                    break;
                }
                PumpMessages(0);                        // painting happens outside the timings
            }
            if (baselineTime < 0.0 || floorTime < 0.0) {
                Print(L"error: the baseline enumeration of %s failed", BenchKinds[k].name);
                return FALSE;
            }
            if (round >= WARMUP_ROUNDS) {
                RefreshTimes[k].push_back(refreshTime);
                BaselineTimes[k].push_back(baselineTime);
                FloorTimes[k].push_back(floorTime);
                // The kept self-built answers thrown away, as any change
                // under the Services key does.
                ForgetMarkerAnswers(ProgramConnection());
                ColdTimes[k].push_back(TimeRefresh(BenchKinds[k], &RowCounts[k]));
                PumpMessages(0);
                TimeParts(k, bufferBytes[k], BaselineListView);
                if (round < WARMUP_ROUNDS + COMMAND_ROUNDS) {
                    CommandTimes[k].push_back(TimeRefreshAsCommand(BenchKinds[k]));
                    PumpMessages(0);
                }
            }
        }
    }
    return TRUE;
}

void PrintRefillTimes(int rounds)
{
    Print(L"timings: %d rounds after %d warm-up rounds, one process, refresh and baseline "
          L"alternating; list redrawing off (WM_SETREDRAW) around both, as at the first fill",
          rounds, WARMUP_ROUNDS);
    for (int k = 0; k < KIND_COUNT; k++)
        Print(L"%s: %d rows, refresh median %.2f ms (min %.2f), baseline median %.2f ms "
              L"(min %.2f); as command 40017 runs it (no redraw switch around it, %d rounds) "
              L"%.2f ms", BenchKinds[k].name, RowCounts[k], Median(RefreshTimes[k]),
              *std::min_element(RefreshTimes[k].begin(), RefreshTimes[k].end()),
              Median(BaselineTimes[k]),
              *std::min_element(BaselineTimes[k].begin(), BaselineTimes[k].end()),
              (int)CommandTimes[k].size(), Median(CommandTimes[k]));

    for (int k = 0; k < KIND_COUNT; k++)
        Print(L"%s: floor baseline median %.2f ms (min %.2f)", BenchKinds[k].name,
              Median(FloorTimes[k]),
              *std::min_element(FloorTimes[k].begin(), FloorTimes[k].end()));
}

void PrintRefillRatios(GOAL_TALLY *tally)
{
    // Each ratio is the ratio of the medians; the spread is that of the
    // ratios of the pairs timed side by side in each round.
    for (int k = 0; k < KIND_COUNT; k++) {
        for (int floor = 0; floor < 2; floor++) {
            const std::vector<double> &baseline = floor ? FloorTimes[k] : BaselineTimes[k];
            RATIO r = Ratio(RefreshTimes[k], baseline);
            BOOL hasGoal = (floor != 0) == (BenchKinds[k].goalAgainstFloor != FALSE);
            BOOL within = r.ratio <= BenchKinds[k].goal;
            if (hasGoal) {
                CountGoal(tally, within);
                Print(L"ratio %s / %s baseline: %.2fx (paired median %.2fx, spread %.2f-%.2fx); "
                      L"goal %.1fx %s", BenchKinds[k].name, floor ? L"floor" : L"bare", r.ratio,
                      r.pairedMedian, r.pairedMin, r.pairedMax, BenchKinds[k].goal,
                      within ? L"met" : L"MISSED");
            } else {
                Print(L"ratio %s / %s baseline: %.2fx (paired median %.2fx, spread %.2f-%.2fx)",
                      BenchKinds[k].name, floor ? L"floor" : L"bare", r.ratio, r.pairedMedian,
                      r.pairedMin, r.pairedMax);
            }
        }
    }
    for (int k = 1; k < KIND_COUNT; k++) {
        RATIO bare = Ratio(ColdTimes[k], BaselineTimes[k]);
        RATIO floor = Ratio(ColdTimes[k], FloorTimes[k]);
        Print(L"ratio %s cold (first refresh after a change, median %.2f ms) / bare baseline: "
              L"%.2fx (spread %.2f-%.2fx); / floor baseline: %.2fx", BenchKinds[k].name,
              Median(ColdTimes[k]), bare.ratio, bare.pairedMin, bare.pairedMax, floor.ratio);
    }
}
