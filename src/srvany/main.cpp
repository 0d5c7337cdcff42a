// srvany.exe: the service host of Kelvane's self-built services. Runs as an
// own-process service, reads its settings from the service's Parameters
// key, and keeps the program named there running until the service is
// stopped (service.cpp, supervise.cpp). This file registers the service
// and turns the states it reports into SetServiceStatus; control.cpp
// answers its controls.
#include "srvany/host.h"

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

static void WINAPI HostServiceMain(DWORD argc, LPWSTR *argv)
{
    LPCWSTR serviceName = argc > 0 ? argv[0] : L"";

    StatusHandle = RegisterServiceCtrlHandlerExW(serviceName, HostControlHandler, NULL);
    if (!StatusHandle)
        return;
    RunHostService(serviceName, ReportStatus);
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
