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

// The rights of a pause, a continue or a stop.
static DWORD RequestRights(int requestCode)
{
    switch (requestCode) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_RIGHTS_STOP;
    case SERVICE_CONTROL_PAUSE:
        return SERVICE_RIGHTS_PAUSE;
    default:
        return SERVICE_RIGHTS_CONTINUE;
    }
}

// The service opened for a start, or for a continue when it is paused: the
// start's rights first, which read the state too; a service that refuses
// them may still allow the continue.
static SC_HANDLE OpenForStart(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                              DWORD *state)
{
    SERVICE_STATUS status = {};

    *state = 0;
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_START));
    if (service) {
        if (QueryServiceStatus(service, &status))
            *state = status.dwCurrentState;
        if (*state != SERVICE_PAUSED)
            return service.Detach();
    } else {
        DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED ||
            !QueryServiceState(connection, serviceName, state, NULL) ||
            *state != SERVICE_PAUSED) {
            SetLastError(error);
            return NULL;
        }
    }
    return OpenConnectionService(connection, serviceName, SERVICE_RIGHTS_CONTINUE);
}

CONTROL_RESULT RequestServiceControl(const SERVICE_CONNECTION *connection, int requestCode,
                                     LPCWSTR serviceName, DWORD *error)
{
    SERVICE_STATUS status = {};
    DWORD control = (DWORD)requestCode;
    DWORD state = 0;
    BOOL sent;

    *error = NO_ERROR;
    OwnedServiceHandle service(requestCode == CONTROL_START
                                   ? OpenForStart(connection, serviceName, &state)
                                   : OpenConnectionService(connection, serviceName,
                                                           RequestRights(requestCode)));
    if (!service) {
        *error = GetLastError();
        return CONTROL_FAILED;
    }

    if (requestCode == CONTROL_START) {
        control = SERVICE_CONTROL_CONTINUE;
        if (state == SERVICE_PAUSED)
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
