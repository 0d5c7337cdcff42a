// start, stop, pause, continue and restart of one or many services: in
// dependency order (a start starts what a service depends on first, a stop
// stops its dependents first), each waited for until it is in its state
// (--wait, 30 s by default; --no-wait only sends the request). A stop or
// restart of a service that other running services depend on refuses and
// names them, unless --yes allows them to be stopped first (a restart starts
// them again afterwards).
#include "cli/cli.h"

#include <strsafe.h>

#include "cli/kvctl_resource.h"

#define NAMES_TEXT_LENGTH   2048

enum { CONTROL_WAIT, CONTROL_NO_WAIT, CONTROL_YES, CONTROL_OPTION_COUNT };
static const OPTION_SPEC ControlOptions[CONTROL_OPTION_COUNT] = {
    { L"wait", OPTION_OPTIONAL }, { L"no-wait", OPTION_FLAG }, { L"yes", OPTION_FLAG },
};

typedef struct CONTROL_RUN {
    const SERVICE_CONNECTION *connection;
    DWORD waitMs;
    BOOL  noWait;
    BOOL  yes;
} CONTROL_RUN;

static DWORD TargetOf(int request)
{
    switch (request) {
    case SERVICE_CONTROL_STOP:  return SERVICE_STOPPED;
    case SERVICE_CONTROL_PAUSE: return SERVICE_PAUSED;
    default:                    return SERVICE_RUNNING;
    }
}

// The rights one request asks for: a start of a paused service continues it.
static DWORD RightsOf(int request, DWORD state)
{
    switch (request) {
    case CONTROL_START:
        return state == SERVICE_PAUSED ? SERVICE_RIGHTS_CONTINUE : SERVICE_RIGHTS_START;
    case SERVICE_CONTROL_PAUSE:
        return SERVICE_RIGHTS_PAUSE;
    case SERVICE_CONTROL_CONTINUE:
        return SERVICE_RIGHTS_CONTINUE;
    default:
        return SERVICE_RIGHTS_STOP;
    }
}

// Says how a wait ended; answers the exit code.
static int ReportWait(LPCWSTR name, SERVICE_WAIT wait, const SERVICE_STATUS *status,
                      DWORD waitMs)
{
    DWORD error = GetLastError();

    switch (wait) {
    case SERVICE_WAIT_REACHED:
        PrintOutLine(IDS_CLI_STATE_NOW, name, CurrentStateText(status->dwCurrentState));
        return KVCTL_EXIT_DONE;
    case SERVICE_WAIT_FAILED:
        PrintSystemError(error, IDS_CLI_CONTROL_FAILED, name);
        return ExitCodeOfError(error);
    case SERVICE_WAIT_TIMED_OUT:
        PrintErrorLine(IDS_CLI_TIMED_OUT, name, waitMs / 1000,
                       CurrentStateText(status->dwCurrentState));
        return KVCTL_EXIT_NOT_REACHED;
    case SERVICE_WAIT_ELSEWHERE:
        break;
    }
    if (status->dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        PrintErrorLine(IDS_CLI_EXIT_CODE, name, status->dwServiceSpecificExitCode);
    else if (status->dwWin32ExitCode != NO_ERROR)
        PrintSystemError(status->dwWin32ExitCode, IDS_CLI_CONTROL_FAILED, name);
    else
        PrintErrorLine(IDS_CLI_NOT_REACHED, name, CurrentStateText(status->dwCurrentState));
    return KVCTL_EXIT_NOT_REACHED;
}

// One request to one service, waited for unless the run says not to.
static int ControlOne(const CONTROL_RUN *run, LPCWSTR name, int request)
{
    SERVICE_STATUS status = {};
    // The state first, then the rights of this request only: a service
    // whose own security allows a start but not a stop can still be started.
    OwnedServiceHandle service(OpenConnectionService(run->connection, name, SERVICE_RIGHTS_STATE));

    if (!service || !QueryServiceStatus(service, &status)) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_CONTROL_FAILED, name);
        return ExitCodeOfError(error);
    }
    if (status.dwCurrentState == TargetOf(request)) {
        PrintOutLine(IDS_CLI_ALREADY, name, CurrentStateText(status.dwCurrentState));
        return KVCTL_EXIT_DONE;
    }
    if (!RequestAppliesToState(request, status.dwCurrentState, status.dwControlsAccepted)) {
        PrintErrorLine(IDS_CLI_NOT_APPLICABLE, name, CurrentStateText(status.dwCurrentState));
        return KVCTL_EXIT_REFUSED;
    }
    if (run->noWait) {
        DWORD error;
        service.Reset();
        if (RequestServiceControl(run->connection, request, name, &error) == CONTROL_FAILED) {
            PrintSystemError(error, IDS_CLI_CONTROL_FAILED, name);
            return ExitCodeOfError(error);
        }
        PrintOutLine(IDS_CLI_REQUEST_SENT, name);
        return KVCTL_EXIT_DONE;
    }
    service.Reset(OpenConnectionService(run->connection, name,
                                        RightsOf(request, status.dwCurrentState)));
    if (!service) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_CONTROL_FAILED, name);
        return ExitCodeOfError(error);
    }
    SERVICE_WAIT wait = SendServiceRequestAndWait(service, request, run->waitMs, &status);
    return ReportWait(name, wait, &status, run->waitMs);
}

static BOOL IsNamed(LPCWSTR name, const LPCWSTR *names, int count)
{
    for (int i = 0; i < count; i++)
        if (lstrcmpiW(name, names[i]) == 0)
            return TRUE;
    return FALSE;
}

// The running services that depend on the service and are not named on the
// command line, in the order they stop; NULL with *count 0 when none.
static ENUM_SERVICE_STATUSW *ActiveDependents(const SERVICE_CONNECTION *connection,
                                              LPCWSTR name, DWORD *count)
{
    *count = 0;
    OwnedServiceHandle service(OpenConnectionService(connection, name,
                                                     SERVICE_ENUMERATE_DEPENDENTS));
    return service ? ReadDependentServices(service, SERVICE_ACTIVE, count) : NULL;
}

// A stop or restart of one service with the dependency rule: running
// dependents not named themselves refuse it without --yes, and with it stop
// first (a restart starts them again afterwards, those they depend on first).
static int StopOrRestartOne(const CONTROL_RUN *run, LPCWSTR name, BOOL restart,
                            const LPCWSTR *names, int nameCount)
{
    DWORD count;
    WCHAR list[NAMES_TEXT_LENGTH] = L"";
    OwnedLocal<ENUM_SERVICE_STATUSW> dependents(ActiveDependents(run->connection, name, &count));
    DWORD others = 0;

    for (DWORD i = 0; i < count; i++) {
        if (IsNamed(dependents.Get()[i].lpServiceName, names, nameCount) && !restart)
            continue;
        StringCchCatW(list, _countof(list), others++ ? L", " : L"");
        StringCchCatW(list, _countof(list), dependents.Get()[i].lpServiceName);
    }
    if (others > 0 && !run->yes) {
        PrintErrorLine(IDS_CLI_DEPENDENTS_REFUSED, name, list);
        return KVCTL_EXIT_REFUSED;
    }
    DWORD stopped = 0;
    int code = KVCTL_EXIT_DONE;
    while (stopped < count && code == KVCTL_EXIT_DONE)
        code = ControlOne(run, dependents.Get()[stopped++].lpServiceName, SERVICE_CONTROL_STOP);
    if (code == KVCTL_EXIT_DONE) {
        DWORD state = 0;
        BOOL stops = !restart || (QueryServiceState(run->connection, name, &state, NULL) &&
                                  state != SERVICE_STOPPED);
        if (stops)
            code = ControlOne(run, name, SERVICE_CONTROL_STOP);
        if (restart && code == KVCTL_EXIT_DONE)
            code = ControlOne(run, name, CONTROL_START);
    }
    // What was stopped on the way runs again after a restart, whatever
    // became of it, as long as the service runs.
    while (restart && stopped > 0) {
        DWORD state = 0;
        if (!QueryServiceState(run->connection, name, &state, NULL) || state != SERVICE_RUNNING)
            break;
        int again = ControlOne(run, dependents.Get()[--stopped].lpServiceName, CONTROL_START);
        if (code == KVCTL_EXIT_DONE)
            code = again;
    }
    return code;
}

static int RunControlVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words,
                          int request)
{
    PARSED_ARGUMENTS parsed;
    CONTROL_RUN run = {};
    LPCWSTR names[MAX_POSITIONAL];

    if (!ParseArguments(count, words, ControlOptions, CONTROL_OPTION_COUNT, &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.positionalCount < 1) {
        PrintErrorLine(IDS_CLI_NAMES_REQUIRED);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (parsed.given[CONTROL_WAIT] && parsed.given[CONTROL_NO_WAIT]) {
        PrintErrorLine(IDS_CLI_WAIT_AND_NO_WAIT);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (!ParseWaitSeconds(parsed.values[CONTROL_WAIT], &run.waitMs)) {
        PrintErrorLine(IDS_CLI_BAD_WAIT, parsed.values[CONTROL_WAIT]);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    for (int i = 0; i < parsed.positionalCount; i++) {
        if (!CheckNameArgument(parsed.positional[i]))
            return KVCTL_EXIT_BAD_ARGUMENTS;
        names[i] = parsed.positional[i];
    }
    run.connection = connection;
    run.noWait = parsed.given[CONTROL_NO_WAIT];
    run.yes = parsed.given[CONTROL_YES];

    int nameCount = parsed.positionalCount;
    BOOL dependentsFirst = request == SERVICE_CONTROL_STOP || request == SERVICE_CONTROL_PAUSE ||
                           request == CONTROL_RESTART;
    OrderServicesByDependencies(connection, names, nameCount, dependentsFirst);

    int failed = 0;
    int lastCode = KVCTL_EXIT_DONE;
    WCHAR failures[NAMES_TEXT_LENGTH] = L"";
    for (int i = 0; i < nameCount; i++) {
        int code;
        if (request == SERVICE_CONTROL_STOP || request == CONTROL_RESTART)
            code = StopOrRestartOne(&run, names[i], request == CONTROL_RESTART, names, nameCount);
        else
            code = ControlOne(&run, names[i], request);
        if (code != KVCTL_EXIT_DONE) {
            StringCchCatW(failures, _countof(failures), failed++ ? L", " : L"");
            StringCchCatW(failures, _countof(failures), names[i]);
            lastCode = code;
        }
    }
    if (nameCount == 1)
        return lastCode;
    if (failed == 0)
        return KVCTL_EXIT_DONE;
    PrintErrorLine(IDS_CLI_SOME_FAILED, failed, nameCount, failures);
    return KVCTL_EXIT_SOME_FAILED;
}

int StartVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    return RunControlVerb(connection, count, words, CONTROL_START);
}

int StopVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    return RunControlVerb(connection, count, words, SERVICE_CONTROL_STOP);
}

int PauseVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    return RunControlVerb(connection, count, words, SERVICE_CONTROL_PAUSE);
}

int ContinueVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    return RunControlVerb(connection, count, words, SERVICE_CONTROL_CONTINUE);
}

int RestartVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    return RunControlVerb(connection, count, words, CONTROL_RESTART);
}
