// The controls the host's service accepts: a stop, and the system's
// preshutdown and shutdown, all end the program the same way, through the
// stop event the supervising loop waits on.
#include "srvany/host.h"

HANDLE HostStopEvent;

DWORD WINAPI HostControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
        SetEvent(HostStopEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}
