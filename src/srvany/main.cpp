// srvany.exe: the service host of Kelvane's self-built services. Runs as an
// own-process service, reads its settings from the service's Parameters
// key, and keeps the program named there running until the service is
// stopped (supervise.cpp). This file is the service's side: the status it
// reports; control.cpp answers its controls.
#include "srvany/host.h"

#define START_WAIT_HINT 3000
#define STOP_WAIT_HINT  (4 * HOST_STOP_SLICE)

static SERVICE_STATUS_HANDLE StatusHandle;  // of the hosted service
static SERVICE_STATUS        HostStatus;

static void ReportStatus(DWORD state, DWORD win32ExitCode, DWORD specificExitCode, DWORD waitHint)
{
    HostStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    HostStatus.dwCurrentState = state;
    HostStatus.dwControlsAccepted = state == SERVICE_RUNNING
        ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
    HostStatus.dwWin32ExitCode = win32ExitCode;
    HostStatus.dwServiceSpecificExitCode = specificExitCode;
    HostStatus.dwWaitHint = waitHint;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
        HostStatus.dwCheckPoint = 0;
    else
        HostStatus.dwCheckPoint++;
    SetServiceStatus(StatusHandle, &HostStatus);
}

static void ReportRunning(void)
{
    ReportStatus(SERVICE_RUNNING, NO_ERROR, 0, 0);
}

// STOP_PENDING with the next check point.
static void ReportStopping(void)
{
    ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, 0, STOP_WAIT_HINT);
}

static void WINAPI HostServiceMain(DWORD argc, LPWSTR *argv)
{
    static const HOST_CALLBACKS callbacks = { ReportRunning, ReportStopping };
    HOST_SETTINGS settings;
    DWORD error, win32 = NO_ERROR, specific = 0;
    LPCWSTR serviceName = argc > 0 ? argv[0] : L"";

    StatusHandle = RegisterServiceCtrlHandlerExW(serviceName, HostControlHandler, NULL);
    if (!StatusHandle)
        return;
    HostStopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    ReportStatus(SERVICE_START_PENDING, NO_ERROR, 0, START_WAIT_HINT);
    if (!HostStopEvent) {
        ReportStatus(SERVICE_STOPPED, GetLastError(), 0, 0);
        return;
    }
    OpenHostEvents(serviceName);

    error = LoadHostSettings(serviceName, &settings);
    if (error != ERROR_SUCCESS) {
        CloseHostEvents();
        ReportStatus(SERVICE_STOPPED, error, 0, 0);
        return;
    }

    OpenHostRecord(serviceName);
    SuperviseProgram(&settings, HostStopEvent, &callbacks, &win32, &specific);
    FreeHostSettings(&settings);
    CloseHostRecord();
    CloseHostEvents();
    ReportStatus(SERVICE_STOPPED, win32, specific, 0);
}

int wmain(int argc, WCHAR **argv)
{
    WCHAR name[] = L"";
    SERVICE_TABLE_ENTRYW services[] = {
        { name, HostServiceMain },
        { NULL, NULL },
    };

    if (!StartServiceCtrlDispatcherW(services))
        return (int)GetLastError();
    return 0;
}
