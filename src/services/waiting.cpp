// A request to a service and the wait until it is in the request's state:
// which requests apply to a service in its state, the request sent (a start
// continues a paused service) and the polling of its state. The window's
// control of many services and the console program wait through here.
#include "services/services.h"

#define WAIT_FIRST_POLL_MS    5                   // a quick service is seen at once:
#define WAIT_QUICK_MS         250                 // polled this often for this long,
#define WAIT_POLL_MS          100                 // then less often, down to this
#define WAIT_SETTLE_MS        5000                // a request may take a moment to show

BOOL RequestAppliesToState(int requestCode, DWORD state, DWORD accepted)
{
    switch (requestCode) {
    case CONTROL_START:
        return state == SERVICE_STOPPED || state == SERVICE_PAUSED;
    case SERVICE_CONTROL_STOP:
    case CONTROL_RESTART:
        return (state == SERVICE_RUNNING || state == SERVICE_PAUSED) &&
               (accepted & SERVICE_ACCEPT_STOP);
    case SERVICE_CONTROL_PAUSE:
        return state == SERVICE_RUNNING && (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE);
    case SERVICE_CONTROL_CONTINUE:
        return state == SERVICE_PAUSED && (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE);
    case CONTROL_DELETE:
        return TRUE;
    }
    return FALSE;
}

static BOOL IsPendingState(DWORD state)
{
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
}

// Right after an accepted request the service may still report the state it
// was in: that counts as under way for a while. The first quarter second
// polls every few milliseconds, so a service that gets there at once costs
// no fixed interval; after that the wait between two queries grows.
SERVICE_WAIT WaitForServiceTarget(SC_HANDLE service, DWORD before, DWORD target,
                                  DWORD timeoutMs, SERVICE_STATUS *status)
{
    DWORD start = GetTickCount();
    DWORD poll = WAIT_FIRST_POLL_MS;

    ZeroMemory(status, sizeof(*status));
    for (;;) {
        if (!QueryServiceStatus(service, status))
            return SERVICE_WAIT_FAILED;
        if (status->dwCurrentState == target)
            return SERVICE_WAIT_REACHED;
        if (!IsPendingState(status->dwCurrentState) &&
            (status->dwCurrentState != before || GetTickCount() - start > WAIT_SETTLE_MS))
            return SERVICE_WAIT_ELSEWHERE;
        if (GetTickCount() - start > timeoutMs)
            return SERVICE_WAIT_TIMED_OUT;
        Sleep(poll);
        if (GetTickCount() - start >= WAIT_QUICK_MS)
            poll = poll * 2 < WAIT_POLL_MS ? poll * 2 : WAIT_POLL_MS;
    }
}

SERVICE_WAIT SendServiceRequestAndWait(SC_HANDLE service, int requestCode, DWORD timeoutMs,
                                       SERVICE_STATUS *status)
{
    BOOL sent;
    DWORD target;

    ZeroMemory(status, sizeof(*status));
    DWORD before = QueryServiceStatus(service, status) ? status->dwCurrentState : 0;
    if (requestCode == CONTROL_START) {
        if (before == SERVICE_PAUSED)
            sent = ControlService(service, SERVICE_CONTROL_CONTINUE, status);
        else
            sent = StartServiceW(service, 0, NULL);
        target = SERVICE_RUNNING;
    } else {
        sent = ControlService(service, (DWORD)requestCode, status);
        target = requestCode == SERVICE_CONTROL_PAUSE ? SERVICE_PAUSED
               : requestCode == SERVICE_CONTROL_CONTINUE ? SERVICE_RUNNING : SERVICE_STOPPED;
    }
    if (!sent)
        return SERVICE_WAIT_FAILED;
    return WaitForServiceTarget(service, before, target, timeoutMs, status);
}
