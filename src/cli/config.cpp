// config NAME KEY=VALUE...: the host's settings of a self-built service by
// their registry names, each checked as the settings dialog checks it, all
// of them before anything is written, and written as the dialog writes them
// (only what the command names; the shutdown time follows the stop timeout).
#include "cli/cli.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "cli/kvctl_resource.h"
#include "resources/resource.h"

#define KEY_LENGTH  64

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
static BOOL ApplySetting(HOST_SETTINGS_FORM *form, LPCWSTR key, LPCWSTR value,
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
        form->changed |= setting.bit;
        return TRUE;
    }
    if (lstrcmpiW(key, HOSTING_STDOUT_NAME) == 0 || lstrcmpiW(key, HOSTING_STDERR_NAME) == 0) {
        BOOL out = lstrcmpiW(key, HOSTING_STDOUT_NAME) == 0;
        LPWSTR path = out ? form->stdoutPath : form->stderrPath;
        if (!SetText(path, HOST_PATH_LENGTH, value))
            return FALSE;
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
        if (value[0]) {
            if (form->environment[0])
                StringCchCatW(form->environment, _countof(form->environment), L"\r\n");
            if (FAILED(StringCchCatW(form->environment, _countof(form->environment), value))) {
                PrintErrorLine(IDS_CLI_VALUE_TOO_LONG);
                return FALSE;
            }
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

int ConfigVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words)
{
    PARSED_ARGUMENTS parsed;
    HOST_SETTINGS_FORM form;
    BOOL environmentStarted = FALSE;

    if (!ParseArguments(count, words, NULL, 0, &parsed))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (parsed.positionalCount < 2) {
        PrintErrorLine(IDS_CLI_CONFIG_NEEDS_VALUES);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    LPCWSTR name = parsed.positional[0];
    if (!CheckNameArgument(name))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (!ServiceExists(connection, name)) {
        PrintSystemError(ERROR_SERVICE_DOES_NOT_EXIST, IDS_CLI_CONFIG_FAILED, name);
        return KVCTL_EXIT_NO_SERVICE;
    }
    if (!ReadHostingParameters(connection, name, NULL, 0)) {
        PrintErrorLine(IDS_CLI_NOT_SELF_BUILT, name);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    LoadHostSettingsForm(connection, name, &form);
    form.changed = 0;
    for (int i = 1; i < parsed.positionalCount; i++) {
        WCHAR key[KEY_LENGTH];
        LPCWSTR equals = wcschr(parsed.positional[i], L'=');
        if (!equals || equals == parsed.positional[i] ||
            FAILED(StringCchCopyNW(key, _countof(key), parsed.positional[i],
                                   (size_t)(equals - parsed.positional[i])))) {
            PrintErrorLine(IDS_CLI_NOT_KEY_VALUE, parsed.positional[i]);
            return KVCTL_EXIT_BAD_ARGUMENTS;
        }
        if (!ApplySetting(&form, key, equals + 1, &environmentStarted))
            return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (!SaveServiceHostSettings(connection, name, &form)) {
        DWORD error = GetLastError();
        PrintSystemError(error, IDS_CLI_CONFIG_FAILED, name);
        return ExitCodeOfError(error);
    }
    PrintOutLine(IDS_CLI_CONFIGURED, name);
    return KVCTL_EXIT_DONE;
}
