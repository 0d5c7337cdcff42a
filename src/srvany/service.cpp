// The hosted service's run from its start to STOPPED: the stop event the
// controls set, the settings, the events and the runtime record around
// the supervising loop, and the states reported meanwhile (through the
// reporter main.cpp hands over, which calls SetServiceStatus).
#include "srvany/host.h"

#define START_WAIT_HINT 3000

static HOST_REPORT Report;      // of the service that runs

static void ReportRunning(void)
{
    Report(SERVICE_RUNNING, NO_ERROR, 0, 0);
}

// STOP_PENDING with the next check point.
static void ReportStopping(DWORD waitHint)
{
    Report(SERVICE_STOP_PENDING, NO_ERROR, 0, waitHint > HOST_MIN_WAIT_HINT ? waitHint : HOST_MIN_WAIT_HINT);
}

void RunHostService(LPCWSTR serviceName, HOST_REPORT report)
{
    static const HOST_CALLBACKS callbacks = { ReportRunning, ReportStopping };
    HOST_SETTINGS settings;
    DWORD error, win32 = NO_ERROR, specific = 0;

    Report = report;
    HostStopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    // The error is taken before the report: reporting sets a last error of
    // its own.
    error = HostStopEvent ? ERROR_SUCCESS : GetLastError();
    Report(SERVICE_START_PENDING, NO_ERROR, 0, START_WAIT_HINT);
    if (error != ERROR_SUCCESS) {
        Report(SERVICE_STOPPED, error, 0, 0);
        return;
    }
    OpenHostEvents(serviceName);

    error = LoadHostSettings(serviceName, &settings);
    if (error != ERROR_SUCCESS) {
        CloseHostEvents();
        Report(SERVICE_STOPPED, error, 0, 0);
        return;
    }

    OpenHostRecord(serviceName);
    SuperviseProgram(&settings, HostStopEvent, &callbacks, &win32, &specific);
    FreeHostSettings(&settings);
    CloseHostRecord();
    CloseHostEvents();
    Report(SERVICE_STOPPED, win32, specific, 0);
}
