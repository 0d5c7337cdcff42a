// create NAME: a system service, a driver (--driver) or a self-built
// service (--program), made as the window's add dialog makes one: the
// form's checks in their order (a question of the dialog goes on only with
// --yes), InstallService or InstallHostedService with the host beside
// kvctl.exe, and the delayed start written after it.
#include "cli/cli.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "cli/kvctl_resource.h"
#include "resources/resource.h"

enum {
    CREATE_DISPLAY, CREATE_DESCRIPTION, CREATE_START, CREATE_BINARY, CREATE_PROGRAM,
    CREATE_ARGS, CREATE_DRIVER, CREATE_YES, CREATE_OPTION_COUNT
};
static const OPTION_SPEC CreateOptions[CREATE_OPTION_COUNT] = {
    { L"display", OPTION_VALUE }, { L"description", OPTION_VALUE }, { L"start", OPTION_VALUE },
    { L"binary", OPTION_VALUE },  { L"program", OPTION_VALUE },     { L"args", OPTION_VALUE },
    { L"driver", OPTION_FLAG },   { L"yes", OPTION_FLAG },
};

typedef struct START_CHOICE {
    LPCWSTR word;
    DWORD   startType;
    BOOL    delayed;
    BOOL    driverOnly;
    BOOL    serviceOnly;
} START_CHOICE;

static const START_CHOICE StartChoices[] = {
    { L"auto",     SERVICE_AUTO_START,   FALSE, FALSE, FALSE },
    { L"delayed",  SERVICE_AUTO_START,   TRUE,  FALSE, TRUE },
    { L"manual",   SERVICE_DEMAND_START, FALSE, FALSE, FALSE },
    { L"disabled", SERVICE_DISABLED,     FALSE, FALSE, FALSE },
    { L"boot",     SERVICE_BOOT_START,   FALSE, TRUE,  FALSE },
    { L"system",   SERVICE_SYSTEM_START, FALSE, TRUE,  FALSE },
};

// The form's checks as the dialog runs them; FALSE after printing the
// message of the first that fails (a question counts as failed without
// --yes). fullPath receives a self-built program's path found along the
// search path.
static BOOL CheckForm(const SERVICE_CONNECTION *connection, const SERVICE_FORM_TEXTS *texts,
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

int CreateVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    PARSED_ARGUMENTS parsed;
    const START_CHOICE *start = &StartChoices[2];
    WCHAR hostPath[MAX_PATH];
    WCHAR fullPath[MAX_PATH];

    if (!ParseArguments(count, words, CreateOptions, CREATE_OPTION_COUNT, &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.positionalCount != 1) {
        PrintErrorLine(IDS_CLI_ONE_NAME);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    LPCWSTR name = parsed.positional[0];
    BOOL driver = parsed.given[CREATE_DRIVER];
    BOOL selfBuilt = parsed.given[CREATE_PROGRAM];
    if (!CheckNameArgument(name))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.given[CREATE_BINARY] == selfBuilt || (driver && selfBuilt)) {
        PrintErrorLine(IDS_CLI_BINARY_OR_PROGRAM);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (driver && parsed.given[CREATE_ARGS]) {
        PrintErrorLine(IDS_CLI_DRIVER_NO_ARGS);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (parsed.given[CREATE_START]) {
        start = NULL;
        for (const START_CHOICE &choice : StartChoices)
            if (lstrcmpiW(parsed.values[CREATE_START], choice.word) == 0)
                start = &choice;
        if (!start || (start->driverOnly && !driver) || (start->serviceOnly && driver)) {
            PrintErrorLine(IDS_CLI_BAD_START_TYPE, parsed.values[CREATE_START]);
            return KVCTL_EXIT_BAD_ARGUMENTS;
        }
    }
    LPCWSTR display = parsed.given[CREATE_DISPLAY] ? parsed.values[CREATE_DISPLAY] : name;
    LPCWSTR description = parsed.given[CREATE_DESCRIPTION] ? parsed.values[CREATE_DESCRIPTION]
                                                           : L"";
    LPCWSTR program = selfBuilt ? parsed.values[CREATE_PROGRAM] : parsed.values[CREATE_BINARY];
    LPCWSTR arguments = parsed.given[CREATE_ARGS] ? parsed.values[CREATE_ARGS] : L"";

    SERVICE_FORM form = {};
    if (lstrlenW(description) >= (int)_countof(form.description) ||
        lstrlenW(arguments) >= (int)_countof(form.parameters)) {
        PrintErrorLine(IDS_CLI_VALUE_TOO_LONG);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    SrvanyBesideProgram(hostPath, _countof(hostPath));
    SERVICE_FORM_TEXTS texts = {};
    texts.displayName = display;
    texts.serviceName = name;
    texts.programPath = program;
    texts.displayNameLimit = SERVICE_NAME_LENGTH;
    texts.serviceNameLimit = SERVICE_NAME_LENGTH;
    texts.kind = selfBuilt ? FORM_KIND_SELF_BUILT : driver ? FORM_KIND_DRIVER : FORM_KIND_SYSTEM;
    texts.isNew = TRUE;
    texts.hostPath = hostPath;
    if (!CheckForm(connection, &texts, parsed.given[CREATE_YES], fullPath))
        return KVCTL_EXIT_BAD_ARGUMENTS;

    // The form as the dialog reads it: names and description trimmed, the
    // program path without its quotes.
    StringCchCopyW(form.displayName, _countof(form.displayName), display);
    StrTrimW(form.displayName, L"\n\r\t ");
    StringCchCopyW(form.serviceName, _countof(form.serviceName), name);
    StringCchCopyW(form.description, _countof(form.description), description);
    StrTrimW(form.description, L"\n\r\t ");
    if (fullPath[0])
        StringCchCopyW(form.programPath, _countof(form.programPath), fullPath);
    else
        TrimProgramPath(program, form.programPath, _countof(form.programPath));
    StringCchCopyW(form.parameters, _countof(form.parameters), arguments);
    StrTrimW(form.parameters, L"\n\r\t ");
    form.serviceType = driver ? SERVICE_KERNEL_DRIVER : SERVICE_WIN32_OWN_PROCESS;
    form.startType = start->startType;
    form.delayedAutoStart = start->delayed;

    BOOL created = selfBuilt ? InstallHostedService(connection, &form, hostPath, NULL)
                             : InstallService(connection, form.programPath, form.displayName,
                                              form.serviceName, form.description,
                                              form.parameters, form.serviceType,
                                              form.startType);
    if (!created) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_CREATE_FAILED, name);
        return ExitCodeOfError(error);
    }
    if (!FinishDelayedCreation(connection, &form)) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_DELAYED_FAILED, name);
        return ExitCodeOfError(error);
    }
    PrintOutLine(IDS_CLI_CREATED, name);
    return KVCTL_EXIT_DONE;
}
