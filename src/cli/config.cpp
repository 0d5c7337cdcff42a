// config NAME KEY=VALUE...: the manager's settings by their key words
// (manager.cpp) and the host's settings of a self-built service by their
// registry names, each checked as the window's dialogs check it, all of them
// before anything is written, and written as the dialogs write them (only
// what the command names; the shutdown time follows the stop timeout).
#include "cli/cli.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "cli/kvctl_resource.h"
#include "resources/resource.h"

// Longer keys make StringCchCopyNW fail on truncation, so they are reported as not KEY=VALUE
// instead of being cut.
#define KEY_LENGTH  64

static int ConfigureService(const SERVICE_CONNECTION *connection, LPCWSTR name,
                     const SERVICE_DETAILS *details, const PARSED_ARGUMENTS *parsed,
                     HOST_SETTINGS_FORM *form, MANAGER_SETTINGS *manager,
                     BOOL *environmentStarted);

// Refuses a value of capacity characters or more rather than truncating it.
static BOOL SetText(LPWSTR target, int capacity, LPCWSTR value)
{
    if (lstrlenW(value) >= capacity) {
        PrintErrorLine(IDS_CLI_VALUE_TOO_LONG);
        return FALSE;
    }
    StringCchCopyW(target, capacity, value);
    return TRUE;
}

// One KEY=VALUE into the form; FALSE after printing why it is refused.
BOOL ApplyHostSetting(HOST_SETTINGS_FORM *form, LPCWSTR key, LPCWSTR value,
                         BOOL *environmentStarted)
{
    WCHAR folder[MAX_PATH * 2];
    WCHAR message[1024];

    if (lstrcmpiW(key, HOSTING_EXITACTION_NAME) == 0) {
        if (!ParseRangedNumber(value, HOST_EXIT_STOP, HOST_EXIT_ACTION_LAST, &form->exitAction)) {
            PrintErrorLine(IDS_CLI_BAD_EXIT_ACTION, value);
            return FALSE;
        }
        form->changed |= HOST_FIELD_EXIT_ACTION;
        return TRUE;
    }
    // Number settings are found by their registry name, case-insensitively. For example, a setting
    // with low 1, high 60 and scale 1000 accepts 1000 to 60000.
    for (const HOST_NUMBER_SETTING &setting : HostNumberSettings) {
        if (lstrcmpiW(key, setting.valueName) != 0)
            continue;
        // In the registry's unit: the dialog's range times what it shows.
        if (!ParseRangedNumber(value, setting.low * setting.scale, setting.high * setting.scale,
                               HostSettingNumber(form, &setting))) {
            FormatText(message, _countof(message), HostNumberRangeText(&setting),
                       setting.valueName, setting.low * setting.scale,
                       setting.high * setting.scale, setting.high);
            PrintErrorLine(IDS_CLI_FORM_FAULT, message);
            return FALSE;
        }
        // Only fields with a changed bit are saved later; the rest of the form keeps the stored
        // values.
        form->changed |= setting.bit;
        return TRUE;
    }
    if (lstrcmpiW(key, HOSTING_STDOUT_NAME) == 0 || lstrcmpiW(key, HOSTING_STDERR_NAME) == 0) {
        BOOL out = lstrcmpiW(key, HOSTING_STDOUT_NAME) == 0;
        LPWSTR path = out ? form->stdoutPath : form->stderrPath;
        if (!SetText(path, HOST_PATH_LENGTH, value))
            return FALSE;
        // The blanks are trimmed after the length check. The folder check then runs on the trimmed
        // path and fills folder with the folder it looked for, so the message can name it.
        StrTrimW(path, L" ");
        if (!HostOutputFolderExists(path, folder, _countof(folder))) {
            FormatText(message, _countof(message), IDS_HOST_FOLDER_MISSING,
                       out ? HOSTING_STDOUT_NAME : HOSTING_STDERR_NAME, folder);
            PrintErrorLine(IDS_CLI_FORM_FAULT, message);
            return FALSE;
        }
        form->changed |= out ? HOST_FIELD_STDOUT : HOST_FIELD_STDERR;
        return TRUE;
    }
    if (lstrcmpiW(key, HOSTING_ENVIRONMENT_NAME) == 0) {
        // Each one adds a line; the first replaces what was stored, and an
        // empty one alone clears it.
        if (!*environmentStarted)
            form->environment[0] = L'\0';
        *environmentStarted = TRUE;
        // An empty value after earlier lines adds nothing, but it still marks the environment as
        // changed.
        if (value[0]) {
            // The line break goes only between lines, never before the first.
            if (form->environment[0])
                StringCchCatW(form->environment, _countof(form->environment), L"\r\n");
            if (FAILED(StringCchCatW(form->environment, _countof(form->environment), value))) {
                PrintErrorLine(IDS_CLI_VALUE_TOO_LONG);
                return FALSE;
            }
            // The whole block gathered so far is checked again each time, so the reported line
            // number counts every line given up to now.
            int lineNumber = FindBadEnvironmentLine(form->environment, folder, _countof(folder));
            if (lineNumber != 0) {
                FormatText(message, _countof(message), IDS_HOST_LINE_NO_EQUALS, lineNumber, folder);
                PrintErrorLine(IDS_CLI_FORM_FAULT, message);
                return FALSE;
            }
        }
        form->changed |= HOST_FIELD_ENVIRONMENT;
        return TRUE;
    }
    PrintErrorLine(IDS_CLI_UNKNOWN_KEY, key);
    return FALSE;
}

// Matches the same keys as ApplyHostSetting. ConfigureService uses it to refuse a host key on a
// service that is not self-built, rather than calling that key unknown.
BOOL IsHostKey(LPCWSTR key)
{
    if (lstrcmpiW(key, HOSTING_EXITACTION_NAME) == 0 || lstrcmpiW(key, HOSTING_STDOUT_NAME) == 0 ||
        lstrcmpiW(key, HOSTING_STDERR_NAME) == 0 || lstrcmpiW(key, HOSTING_ENVIRONMENT_NAME) == 0)
        return TRUE;
    for (const HOST_NUMBER_SETTING &setting : HostNumberSettings)
        if (lstrcmpiW(key, setting.valueName) == 0)
            return TRUE;
    return FALSE;
}

BOOL WriteNamedServiceChange(const SERVICE_CONNECTION *connection, LPCWSTR name,
                             const SERVICE_DETAILS *details, const MANAGER_SETTINGS *manager)
{
    SERVICE_FORM form = {};
    SERVICE_CHANGE change = {};
    UINT failure;

    // When no start type, display name or description was given, nothing is written.
    if (!(manager->given & (MANAGER_START | MANAGER_DISPLAY | MANAGER_DESCRIPTION)))
        return TRUE;
    form.startType = manager->startType;
    form.delayedAutoStart = manager->delayed;
    change.serviceName = name;
    change.stored = details;
    change.form = &form;
    // The start type is written only when the command named it. The description is always passed,
    // and descriptionChanged decides whether it is used.
    change.startTypeEditable = (manager->given & MANAGER_START) != 0;
    change.programPath = L"";
    change.displayName = (manager->given & MANAGER_DISPLAY) ? manager->display : NULL;
    change.description = manager->description;
    change.descriptionChanged = (manager->given & MANAGER_DESCRIPTION) != 0;
    return ApplyServiceChange(connection, &change, &failure);
}

int ConfigVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    // This option is the only entry, index 0, which is why parsed.given[0] means --password-stdin.
    static const OPTION_SPEC options[] = { { L"password-stdin", OPTION_FLAG } };
    PARSED_ARGUMENTS parsed;
    HOST_SETTINGS_FORM form;
    MANAGER_SETTINGS manager;
    SERVICE_DETAILS details = {};
    BOOL environmentStarted = FALSE;
    UINT failure;

    if (!ParseArguments(count, words, options, _countof(options), &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    // The service name and at least one KEY=VALUE are required.
    if (parsed.positionalCount < 2) {
        PrintErrorLine(IDS_CLI_CONFIG_NEEDS_VALUES);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    LPCWSTR name = parsed.positional[0];
    if (!CheckNameArgument(name))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (!ReadServiceDetails(connection, name, &details)) {
        // When the service is missing, the reported error is ERROR_SERVICE_DOES_NOT_EXIST instead
        // of whatever the failed read left behind.
        DWORD error = ServiceExists(connection, name) ? GetLastError()
                                                      : ERROR_SERVICE_DOES_NOT_EXIST;
        PrintSystemError(error, IDS_CLI_CONFIG_FAILED, name);
        return ExitCodeOfError(error);
    }
    // Every key is checked before any write.
    int code = ConfigureService(connection, name, &details, &parsed, &form, &manager,
                                &environmentStarted);
    if (code == KVCTL_EXIT_DONE) {
        // WriteManagerSettings may replace this with the message of the part that failed.
        failure = IDS_CLI_CONFIG_FAILED;
        // A write that failed fails the command, whether or not the system
        // gave its reason.
        if (!WriteNamedServiceChange(connection, name, &details, &manager) ||
            (form.changed && !SaveServiceHostSettings(connection, name, &form)) ||
            !WriteManagerSettings(connection, name, &manager, &failure)) {
            DWORD error = GetLastError();
            PrintSystemError(error, failure, name);
            code = ExitCodeOfError(error);
        } else {
            PrintOutLine(IDS_CLI_CONFIGURED, name);
        }
    }
    // The password is wiped on every path once the manager settings have been begun, whether the
    // command was refused, failed or done.
    ForgetPassword(&manager);
    FreeServiceDetails(&details);
    return code;
}

static int ConfigureService(const SERVICE_CONNECTION *connection, LPCWSTR name,
                     const SERVICE_DETAILS *details, const PARSED_ARGUMENTS *parsed,
                     HOST_SETTINGS_FORM *form, MANAGER_SETTINGS *manager,
                     BOOL *environmentStarted)
{
    // A service counts as self-built when its hosting parameters can be read.
    BOOL selfBuilt = ReadHostingParameters(connection, name, NULL, 0);
    DWORD serviceType = details->config->dwServiceType;

    if (selfBuilt)
        LoadHostSettingsForm(connection, name, form);
    else
        ZeroMemory(form, sizeof(*form));
    // The form is filled with the stored values so that unnamed fields are saved as they are;
    // changed is cleared so that only the named fields count.
    form->changed = 0;
    BeginManagerSettings(connection, name, serviceType, manager);
    for (int i = 1; i < parsed->positionalCount; i++) {
        WCHAR key[KEY_LENGTH];
        LPCWSTR equals = wcschr(parsed->positional[i], L'=');
        // For example, "a=b=c" gives key "a" and value "b=c". "=x" (empty key) and a word without
        // '=' are refused.
        if (!equals || equals == parsed->positional[i] ||
            FAILED(StringCchCopyNW(key, _countof(key), parsed->positional[i],
                                   (size_t)(equals - parsed->positional[i])))) {
            PrintErrorLine(IDS_CLI_NOT_KEY_VALUE, parsed->positional[i]);
            return KVCTL_EXIT_BAD_ARGUMENTS;
        }
        // Manager keys are tried first, so a key known to both goes to the manager's settings.
        int taken = ApplyManagerKey(manager, key, equals + 1);
        if (taken == MANAGER_KEY_REFUSED)
            return KVCTL_EXIT_BAD_ARGUMENTS;
        if (taken == MANAGER_KEY_TAKEN)
            continue;
        if (!selfBuilt && IsHostKey(key)) {
            PrintErrorLine(IDS_CLI_NOT_SELF_BUILT, name);
            return KVCTL_EXIT_BAD_ARGUMENTS;
        }
        // Any other key on a self-built service ends up here, and an unknown one is refused with
        // its name.
        if (!ApplyHostSetting(form, key, equals + 1, environmentStarted))
            return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    // --password-stdin needs the command to name an account.
    if (parsed->given[0] && !(manager->given & MANAGER_ACCOUNT)) {
        PrintErrorLine(IDS_CLI_STDIN_NO_ACCOUNT);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (manager->given & MANAGER_DISPLAY) {
        // The modify form's checks of the display name; the program is kept.
        SERVICE_FORM_TEXTS texts = {};
        WCHAR found[MAX_PATH];
        texts.displayName = manager->display;
        texts.serviceName = name;
        texts.programPath = L"";
        texts.displayNameLimit = SERVICE_NAME_LENGTH;
        texts.serviceNameLimit = SERVICE_NAME_LENGTH;
        // A self-built service gets the self-built kind; otherwise the driver bits of the type
        // pick the driver kind, and everything else is a system service.
        texts.kind = selfBuilt ? FORM_KIND_SELF_BUILT
                     : (serviceType & SERVICE_DRIVER) ? FORM_KIND_DRIVER : FORM_KIND_SYSTEM;
        texts.programHeld = TRUE;
        // yes is FALSE, so any question that the add form's checks would ask counts as a failure.
        if (!CheckFormTexts(connection, &texts, FALSE, found))
            return KVCTL_EXIT_BAD_ARGUMENTS;
        // The display name is trimmed only after it has passed the checks.
        StrTrimW(manager->display, L"\n\r\t ");
    }
    if (manager->given & MANAGER_DESCRIPTION)
        StrTrimW(manager->description, L"\n\r\t ");
    // This runs last because its checks need every key given, and it may read the password from
    // standard input.
    if (!CheckManagerSettings(connection, name, manager, parsed->given[0]))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    return KVCTL_EXIT_DONE;
}
