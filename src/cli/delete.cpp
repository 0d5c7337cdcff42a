// delete NAME: a service and its Application log source, as the window
// deletes one. A running or paused service is refused without --force;
// with it, it is stopped and waited for first.
#include "cli/cli.h"

#include "cli/kvctl_resource.h"

#define DELETE_STOP_WAIT_MS 30000

enum { DELETE_FORCE, DELETE_OPTION_COUNT };
static const OPTION_SPEC DeleteOptions[DELETE_OPTION_COUNT] = { { L"force", OPTION_FLAG } };

int DeleteVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    PARSED_ARGUMENTS parsed;
    DWORD state = 0;

    if (!ParseArguments(count, words, DeleteOptions, DELETE_OPTION_COUNT, &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.positionalCount != 1) {
        PrintErrorLine(IDS_CLI_ONE_NAME);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    LPCWSTR name = parsed.positional[0];
    if (!CheckNameArgument(name))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    // The window's deletion counts a missing service as deleted; a script
    // is told.
    if (!QueryServiceState(connection, name, &state, NULL)) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_DELETE_FAILED, name);
        return ExitCodeOfError(error);
    }
    if (state != SERVICE_STOPPED) {
        if (!parsed.given[DELETE_FORCE]) {
            PrintErrorLine(IDS_CLI_DELETE_RUNNING, name, CurrentStateText(state));
            return KVCTL_EXIT_REFUSED;
        }
        OwnedServiceHandle service(OpenConnectionService(connection, name,
                                                         SERVICE_QUERY_STATUS | SERVICE_STOP));
        SERVICE_STATUS status;
        SERVICE_WAIT wait = service ? SendServiceRequestAndWait(service, SERVICE_CONTROL_STOP,
                                                                DELETE_STOP_WAIT_MS, &status)
                                    : SERVICE_WAIT_FAILED;
        if (wait != SERVICE_WAIT_REACHED) {
            DWORD error = wait == SERVICE_WAIT_FAILED ? GetLastError()
                                                      : ERROR_SERVICE_REQUEST_TIMEOUT;
            PrintSystemError(error, IDS_CLI_DELETE_FAILED, name);
            return ExitCodeOfError(error);
        }
    }
    if (!DeleteServiceAndEventSource(connection, name)) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_DELETE_FAILED, name);
        return ExitCodeOfError(error);
    }
    PrintOutLine(IDS_CLI_DELETED, name);
    return KVCTL_EXIT_DONE;
}
