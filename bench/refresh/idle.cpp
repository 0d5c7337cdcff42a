// The program's CPU time while nothing changes, with automatic refresh on
// and off.
#include <windows.h>

#include "refresh/refresh.h"

#define IDLE_GOAL_PERCENT 1.0     // of one core, above the window without automatic refresh

static double IdleCpuOn = -1.0;   // ms of CPU over the idle window
static double IdleCpuOff = -1.0;
static int    IdleSeconds;

static double ProcessCpuMilliseconds(void)
{
    FILETIME creation, exit, kernel, user;
    ULARGE_INTEGER k, u;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        return 0.0;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / 10000.0;
}

// The program's CPU time over the idle window with automatic refresh on
// (the window's own timer, nothing changing in the system), and over the
// same window with it off; the list shows 全部服务.
BOOL TimeIdleCost(int seconds)
{
    IdleSeconds = seconds;
    RefreshServiceList(MainWindow, CATEGORY_ALL, STATE_FILTER_ALL);
    CurrentCategory = CATEGORY_ALL;
    CurrentStateFilter = STATE_FILTER_ALL;
    for (int on = 1; on >= 0; on--) {
        AutoRefreshEnabled = on;
        ApplyAutoRefresh(MainWindow);
        PumpMessages(1500);                     // the first tick settles the kept entries
        double start = ProcessCpuMilliseconds();
        PumpMessages((DWORD)IdleSeconds * 1000);
        (on ? IdleCpuOn : IdleCpuOff) = ProcessCpuMilliseconds() - start;
    }
    Print(L"idle: %d s with automatic refresh on: %.0f ms of CPU; off: %.0f ms", IdleSeconds,
          IdleCpuOn, IdleCpuOff);
    return TRUE;
}

void PrintIdleResult(GOAL_TALLY *tally)
{
    double idleShare = (IdleCpuOn - IdleCpuOff) / (IdleSeconds * 10.0);  // percent of a core
    BOOL idleWithin = idleShare <= IDLE_GOAL_PERCENT;
    CountGoal(tally, idleWithin);
    Print(L"idle cost of automatic refresh: %.2f%% of one core above the window without it "
          L"(on %.2f%%, off %.2f%%); goal %.1f%% %s", idleShare, IdleCpuOn / (IdleSeconds * 10.0),
          IdleCpuOff / (IdleSeconds * 10.0), IDLE_GOAL_PERCENT, idleWithin ? L"met" : L"MISSED");
}
