// create NAME: a system service, a driver (--driver) or a self-built
// service (--program), made as the window's add dialog makes one: the
// form's checks in their order (a question of the dialog goes on only with
// --yes), InstallService or InstallHostedService with the host the window
// uses, and the delayed start written after it; then the working folder,
// the account and the dependencies, checked before anything is made.
#include "cli/cli.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "cli/kvctl_resource.h"
#include "resources/resource.h"

enum {
    CREATE_DISPLAY, CREATE_DESCRIPTION, CREATE_START, CREATE_BINARY, CREATE_PROGRAM,
    CREATE_ARGS, CREATE_DRIVER, CREATE_YES, CREATE_ACCOUNT, CREATE_PASSWORD_STDIN,
    CREATE_DEPENDS, CREATE_DIR, CREATE_COPY_HOST, CREATE_OPTION_COUNT
};
static const OPTION_SPEC CreateOptions[CREATE_OPTION_COUNT] = {
    { L"display", OPTION_VALUE }, { L"description", OPTION_VALUE }, { L"start", OPTION_VALUE },
    { L"binary", OPTION_VALUE },  { L"program", OPTION_VALUE },     { L"args", OPTION_VALUE },
    { L"driver", OPTION_FLAG },   { L"yes", OPTION_FLAG },          { L"account", OPTION_VALUE },
    { L"password-stdin", OPTION_FLAG }, { L"depends", OPTION_VALUE }, { L"dir", OPTION_VALUE },
    { L"copy-host", OPTION_FLAG },
};

BOOL CheckFormTexts(const SERVICE_CONNECTION *connection, const SERVICE_FORM_TEXTS *texts,
                    BOOL yes, LPWSTR fullPath)
{
    SERVICE_FORM_FAULT fault;
    WCHAR message[1024];
    WCHAR found[MAX_PATH] = L"";

    fullPath[0] = L'\0';
    for (int firstCheck = 0;; firstCheck = fault.check + 1) {
        BOOL passed = CheckServiceForm(connection, texts, firstCheck, &fault, found);
        if (found[0])
            StringCchCopyW(fullPath, MAX_PATH, found);
        if (passed)
            return TRUE;
        if (fault.question && yes)
            continue;
        LPCWSTR field = fault.field ? ProgramText(FormFieldNameText(fault.field)) : L"";
        FormatText(message, _countof(message), fault.message, field, fault.low, fault.high);
        PrintErrorLine(fault.question ? IDS_CLI_FORM_QUESTION : IDS_CLI_FORM_FAULT, message);
        return FALSE;
    }
}

// A folder of the connection's computer, looked at through its
// administrative share when that is another computer.
static BOOL IsFolderOnComputer(const SERVICE_CONNECTION *connection, LPCWSTR folder)
{
    WCHAR reached[MAX_PATH];
    LPCWSTR path = folder;

    if (IsRemoteConnection(connection)) {
        if (!AdministrativeSharePath(connection, folder, reached, _countof(reached)))
            return FALSE;
        path = reached;
    }
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The host on another computer, as the add dialog prepares it: the one
// there when it is the local host's version; copied there only with
// --copy-host; another version there is kept (and said) without it.
// hostPath receives the host's path as that computer reads it.
static int PrepareRemoteHost(const SERVICE_CONNECTION *connection, LPCWSTR localHost,
                             const CREATE_REQUEST *request, LPWSTR hostPath, int capacity)
{
    WCHAR sharePath[MAX_PATH] = L"";

    LoadRemoteHostLocation(WINDOW_PROGRAM_NAME, connection->computerName, hostPath, capacity);
    AdministrativeSharePath(connection, hostPath, sharePath, _countof(sharePath));
    switch (CheckHostOnComputer(connection, localHost, hostPath)) {
    case HOST_SAME_VERSION:
        return KVCTL_EXIT_DONE;
    case HOST_MISSING:
        if (!request->copyHost) {
            PrintErrorLine(IDS_CLI_HOST_MISSING_THERE, connection->computerName, hostPath);
            return KVCTL_EXIT_REFUSED;
        }
        break;
    case HOST_OTHER_VERSION:
        // The file there may be a host its administrator keeps on purpose.
        if (!request->copyHost) {
            PrintErrorLine(IDS_CLI_HOST_OTHER_THERE, connection->computerName, hostPath);
            return KVCTL_EXIT_DONE;
        }
        break;
    case HOST_UNREACHABLE:
        PrintSystemError(GetLastError(), IDS_CLI_HOST_UNREACHABLE, sharePath,
                         connection->computerName);
        return request->yes ? KVCTL_EXIT_DONE : KVCTL_EXIT_REFUSED;
    }
    if (!CopyHostToComputer(connection, localHost, hostPath)) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_HOST_COPY_FAILED, sharePath);
        return ExitCodeOfError(error);
    }
    SaveRemoteHostLocation(WINDOW_PROGRAM_NAME, connection->computerName, hostPath);
    PrintOutLine(IDS_CLI_HOST_COPIED, connection->computerName, hostPath);
    return KVCTL_EXIT_DONE;
}

// The checks of a new service in their order (the form's, the working
// folder's, the manager's settings), then the writes: the service as the
// add dialog makes it, its delayed start, its working folder, then its
// account, recovery and dependencies. A write that fails after the service
// was made deletes it again: nothing is left half made.
int CreateNamedService(const SERVICE_CONNECTION *connection, const CREATE_REQUEST *request,
                       MANAGER_SETTINGS *manager, BOOL passwordFromStandardInput)
{
    WCHAR hostPath[MAX_PATH];
    WCHAR fullPath[MAX_PATH];
    BOOL selfBuilt = request->kind == FORM_KIND_SELF_BUILT;
    LPCWSTR description = request->description ? request->description : L"";
    LPCWSTR arguments = request->arguments ? request->arguments : L"";

    SERVICE_FORM form = {};
    if (lstrlenW(description) >= (int)_countof(form.description) ||
        lstrlenW(arguments) >= (int)_countof(form.parameters)) {
        PrintErrorLine(IDS_CLI_VALUE_TOO_LONG);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    // The host the window would use: its options' location, else the
    // srvany.exe beside kvctl.exe.
    hostPath[0] = L'\0';
    if (selfBuilt && !LoadSrvanyLocation(WINDOW_PROGRAM_NAME, hostPath)) {
        PrintErrorLine(IDS_CLI_NO_HOST, hostPath);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    SERVICE_FORM_TEXTS texts = {};
    texts.displayName = request->display ? request->display : request->name;
    texts.serviceName = request->name;
    texts.programPath = request->program;
    texts.displayNameLimit = SERVICE_NAME_LENGTH;
    texts.serviceNameLimit = SERVICE_NAME_LENGTH;
    texts.kind = request->kind;
    texts.isNew = TRUE;
    texts.hostPath = hostPath;
    if (!CheckFormTexts(connection, &texts, request->yes, fullPath))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    HOSTING_PARAMETERS folder = {};
    if (request->directory) {
        if (PathIsRelativeW(request->directory) ||
            !IsFolderOnComputer(connection, request->directory) ||
            FAILED(StringCchCopyW(folder.appDirectory, _countof(folder.appDirectory),
                                  request->directory))) {
            PrintErrorLine(IDS_CLI_BAD_DIRECTORY, request->directory);
            return KVCTL_EXIT_BAD_ARGUMENTS;
        }
        folder.present = HOSTING_APPDIRECTORY;
    }
    if (!CheckManagerSettings(connection, NULL, manager, passwordFromStandardInput))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    // The service runs the host as its own computer has it.
    WCHAR remoteHost[MAX_PATH];
    LPCWSTR serviceHost = hostPath;
    if (selfBuilt && IsRemoteConnection(connection)) {
        int code = PrepareRemoteHost(connection, hostPath, request, remoteHost,
                                     _countof(remoteHost));
        if (code != KVCTL_EXIT_DONE) {
            ForgetPassword(manager);
            return code;
        }
        serviceHost = remoteHost;
    }

    // The form as the dialog reads it: names and description trimmed, the
    // program path without its quotes.
    StringCchCopyW(form.displayName, _countof(form.displayName), texts.displayName);
    StrTrimW(form.displayName, L"\n\r\t ");
    StringCchCopyW(form.serviceName, _countof(form.serviceName), request->name);
    StringCchCopyW(form.description, _countof(form.description), description);
    StrTrimW(form.description, L"\n\r\t ");
    if (fullPath[0])
        StringCchCopyW(form.programPath, _countof(form.programPath), fullPath);
    else
        TrimProgramPath(request->program, form.programPath, _countof(form.programPath));
    StringCchCopyW(form.parameters, _countof(form.parameters), arguments);
    StrTrimW(form.parameters, L"\n\r\t ");
    form.serviceType = request->kind == FORM_KIND_DRIVER ? SERVICE_KERNEL_DRIVER
                                                         : SERVICE_WIN32_OWN_PROCESS;
    form.startType = request->startType;
    form.delayedAutoStart = request->delayed;

    BOOL created = selfBuilt ? InstallHostedService(connection, &form, serviceHost,
                                                    request->hostSettings)
                             : InstallService(connection, form.programPath, form.displayName,
                                              form.serviceName, form.description,
                                              form.parameters, form.serviceType,
                                              form.startType);
    if (!created) {
        DWORD error = GetLastError();
        ForgetPassword(manager);
        PrintSystemError(error, IDS_CLI_CREATE_FAILED, request->name);
        return ExitCodeOfError(error);
    }
    if (!FinishDelayedCreation(connection, &form)) {
        DWORD error = GetLastError();
        ForgetPassword(manager);
        PrintSystemError(error, IDS_CLI_DELAYED_FAILED, request->name);
        return ExitCodeOfError(error);
    }
    UINT failure = IDS_CLI_CREATE_FAILED;
    BOOL finished = (!folder.present ||
                     RewriteHostingParameters(connection, request->name, &folder)) &&
                    WriteManagerSettings(connection, request->name, manager, &failure);
    ForgetPassword(manager);
    if (!finished) {
        DWORD error = GetLastError();
        DeleteServiceAndEventSource(connection, request->name);
        PrintSystemError(error, failure, request->name);
        PrintErrorLine(IDS_CLI_EXTRA_FAILED, request->name);
        return ExitCodeOfError(error);
    }
    return KVCTL_EXIT_DONE;
}

int CreateVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    PARSED_ARGUMENTS parsed;
    CREATE_REQUEST request = {};
    MANAGER_SETTINGS manager;

    if (!ParseArguments(count, words, CreateOptions, CREATE_OPTION_COUNT, &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.positionalCount != 1) {
        PrintErrorLine(IDS_CLI_ONE_NAME);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    request.name = parsed.positional[0];
    BOOL driver = parsed.given[CREATE_DRIVER];
    BOOL selfBuilt = parsed.given[CREATE_PROGRAM];
    if (!CheckNameArgument(request.name))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.given[CREATE_BINARY] == selfBuilt || (driver && selfBuilt)) {
        PrintErrorLine(IDS_CLI_BINARY_OR_PROGRAM);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (driver && parsed.given[CREATE_ARGS]) {
        PrintErrorLine(IDS_CLI_DRIVER_NO_ARGS);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (parsed.given[CREATE_DIR] && !selfBuilt) {
        PrintErrorLine(IDS_CLI_DIR_NOT_SELF_BUILT);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (parsed.given[CREATE_PASSWORD_STDIN] && !parsed.given[CREATE_ACCOUNT]) {
        PrintErrorLine(IDS_CLI_STDIN_NO_ACCOUNT);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    DWORD serviceType = driver ? SERVICE_KERNEL_DRIVER : SERVICE_WIN32_OWN_PROCESS;
    request.startType = SERVICE_DEMAND_START;
    if (parsed.given[CREATE_START] &&
        !ParseStartWord(parsed.values[CREATE_START], serviceType, &request.startType,
                        &request.delayed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    request.display = parsed.values[CREATE_DISPLAY];
    request.description = parsed.values[CREATE_DESCRIPTION];
    request.program = selfBuilt ? parsed.values[CREATE_PROGRAM] : parsed.values[CREATE_BINARY];
    request.arguments = parsed.values[CREATE_ARGS];
    request.directory = parsed.values[CREATE_DIR];
    request.kind = selfBuilt ? FORM_KIND_SELF_BUILT : driver ? FORM_KIND_DRIVER : FORM_KIND_SYSTEM;
    request.yes = parsed.given[CREATE_YES];
    request.copyHost = parsed.given[CREATE_COPY_HOST];

    BeginManagerSettings(connection, NULL, serviceType, &manager);
    if ((parsed.given[CREATE_ACCOUNT] &&
         ApplyManagerKey(&manager, L"account", parsed.values[CREATE_ACCOUNT]) != MANAGER_KEY_TAKEN) ||
        (parsed.given[CREATE_DEPENDS] &&
         ApplyManagerKey(&manager, L"depends", parsed.values[CREATE_DEPENDS]) != MANAGER_KEY_TAKEN))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    int code = CreateNamedService(connection, &request, &manager,
                                  parsed.given[CREATE_PASSWORD_STDIN]);
    if (code == KVCTL_EXIT_DONE)
        PrintOutLine(IDS_CLI_CREATED, request.name);
    return code;
}
