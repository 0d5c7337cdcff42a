// One control request to a service: start (or continue when it is paused),
// pause or stop, and the state right after it.
#include "services/services.h"

// What a request comes to when the state right after it is not yet its
// target.
static CONTROL_RESULT NotYet(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return CONTROL_NOT_YET_STOPPED;
    case SERVICE_CONTROL_PAUSE:
        return CONTROL_NOT_YET_PAUSED;
    default:
        return CONTROL_NOT_YET_RUNNING;
    }
}

static DWORD TargetState(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_STOPPED;
    case SERVICE_CONTROL_PAUSE:
        return SERVICE_PAUSED;
    default:
        return SERVICE_RUNNING;
    }
}

CONTROL_RESULT RequestServiceControl(const SERVICE_CONNECTION *connection, int requestCode,
                                     LPCWSTR serviceName, DWORD *error)
{
    SERVICE_STATUS status = {};
    DWORD control = (DWORD)requestCode;
    BOOL sent;

    *error = NO_ERROR;
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_ALL_ACCESS));
    if (!service) {
        *error = GetLastError();
        return CONTROL_FAILED;
    }

    if (requestCode == CONTROL_START) {
        control = SERVICE_CONTROL_CONTINUE;
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_PAUSED)
            sent = ControlService(service, SERVICE_CONTROL_CONTINUE, &status);
        else
            sent = StartServiceW(service, 0, NULL);
    } else {
        sent = ControlService(service, control, &status);
    }
    if (!sent)
        *error = GetLastError();
    CONTROL_RESULT result = sent ? CONTROL_DONE : CONTROL_FAILED;

    if (QueryServiceStatus(service, &status) && status.dwCurrentState != TargetState(control))
        result = NotYet(control);
    return result;
}

CONTROL_RESULT SendServiceControl(const SERVICE_CONNECTION *connection, int requestCode,
                                  LPCWSTR serviceName)
{
    DWORD error;
    CONTROL_RESULT result = RequestServiceControl(connection, requestCode, serviceName, &error);

    SetLastError(error);
    return result;
}
