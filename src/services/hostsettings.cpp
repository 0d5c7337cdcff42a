// The host's settings of a self-built service in its Parameters key: what
// srvany.exe does when the program ends, where its output goes, its extra
// environment and the stop timeout. Read with the host's defaults where a
// value is absent; only the values marked changed are written.
#include "services/services.h"

#include <stddef.h>
#include <strsafe.h>

static void ReadNumberValue(HKEY key, LPCWSTR name, DWORD *value)
{
    DWORD type = 0, data = 0, size = sizeof(data);
    if (RegQueryValueExW(key, name, NULL, &type, (LPBYTE)&data, &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(data))
        *value = data;
}

// A text value as stored (not expanded). One the field cannot hold (too
// long, of another type, unreadable) is held: the field gets its problem
// in its place, and the value is never written.
static void ReadTextValue(HKEY key, LPCWSTR name, LPWSTR text, DWORD capacity, BOOL multi,
                          DWORD bit, HOST_SETTINGS_FORM *form)
{
    HOSTED_VALUE_INFO read;

    if (ReadHostedText(key, name, multi, text, capacity, &read))
        return;
    form->held |= bit;
    DescribeHeldValue(&read, text, (int)capacity);
}

void LoadHostSettingsForm(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                          HOST_SETTINGS_FORM *form)
{
    WCHAR multi[HOST_ENVIRONMENT_LENGTH];

    ZeroMemory(form, sizeof(*form));
    // A new service restarts its program; one without the value stops.
    form->exitAction = serviceName ? HOST_EXIT_STOP : HOST_EXIT_RESTART;
    form->restartDelay = HOST_DEFAULT_RESTART_DELAY;
    form->rotateBytes = HOST_DEFAULT_ROTATE_BYTES;
    form->rotateKeep = HOST_DEFAULT_ROTATE_KEEP;
    form->stopTimeout = HOST_DEFAULT_STOP_TIMEOUT;
    if (!serviceName)
        return;
    OwnedKey key(OpenServiceKey(connection, serviceName, L"Parameters", KEY_READ));
    if (!key)
        return;
    ReadNumberValue(key, HOSTING_EXITACTION_NAME, &form->exitAction);
    ReadNumberValue(key, HOSTING_RESTARTDELAY_NAME, &form->restartDelay);
    ReadNumberValue(key, HOSTING_ROTATEBYTES_NAME, &form->rotateBytes);
    ReadNumberValue(key, HOSTING_ROTATEKEEP_NAME, &form->rotateKeep);
    ReadNumberValue(key, HOSTING_STOPTIMEOUT_NAME, &form->stopTimeout);
    ReadTextValue(key, HOSTING_STDOUT_NAME, form->stdoutPath, _countof(form->stdoutPath), FALSE,
                  HOST_FIELD_STDOUT, form);
    ReadTextValue(key, HOSTING_STDERR_NAME, form->stderrPath, _countof(form->stderrPath), FALSE,
                  HOST_FIELD_STDERR, form);
    ReadTextValue(key, HOSTING_ENVIRONMENT_NAME, multi, _countof(multi), TRUE,
                  HOST_FIELD_ENVIRONMENT, form);
    if (form->held & HOST_FIELD_ENVIRONMENT) {
        StringCchCopyW(form->environment, _countof(form->environment), multi);
        return;
    }

    // One variable a line in the dialog; lines that do not all fit are held
    // whole rather than shown cut.
    DWORD length = 0;
    BOOL fits = TRUE;
    for (LPCWSTR line = multi; *line; line += lstrlenW(line) + 1)
        length += lstrlenW(line) + 1;
    for (LPCWSTR line = multi; *line && fits; line += lstrlenW(line) + 1) {
        if (form->environment[0])
            fits = SUCCEEDED(StringCchCatW(form->environment, _countof(form->environment), L"\r\n"));
        fits = fits && SUCCEEDED(StringCchCatW(form->environment, _countof(form->environment), line));
    }
    if (!fits) {
        HOSTED_VALUE_INFO read = { HOSTED_VALUE_TOO_LONG, REG_MULTI_SZ, length };
        form->held |= HOST_FIELD_ENVIRONMENT;
        DescribeHeldValue(&read, form->environment, _countof(form->environment));
    }
}

static LONG WriteNumber(HKEY key, LPCWSTR name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof(value));
}

static LONG WriteExpandText(HKEY key, LPCWSTR name, LPCWSTR text)
{
    return RegSetValueExW(key, name, 0, REG_EXPAND_SZ, (const BYTE *)text,
                          (DWORD)((lstrlenW(text) + 1) * sizeof(WCHAR)));
}

// The dialog's lines as a REG_MULTI_SZ, blank lines left out.
static LONG WriteEnvironment(HKEY key, LPCWSTR lines)
{
    WCHAR multi[HOST_ENVIRONMENT_LENGTH];
    size_t used = 0;

    ZeroMemory(multi, sizeof(multi));
    for (LPCWSTR at = lines; *at;) {
        LPCWSTR end = at;
        while (*end && *end != L'\r' && *end != L'\n')
            end++;
        if (end > at && used + (size_t)(end - at) + 2 < _countof(multi)) {
            CopyMemory(multi + used, at, (end - at) * sizeof(WCHAR));
            used += (size_t)(end - at) + 1;
        }
        at = end;
        while (*at == L'\r' || *at == L'\n')
            at++;
    }
    return RegSetValueExW(key, HOSTING_ENVIRONMENT_NAME, 0, REG_MULTI_SZ, (const BYTE *)multi,
                          (DWORD)((used + 1) * sizeof(WCHAR)));
}

BOOL SaveHostSettingsForm(HKEY parameters, const HOST_SETTINGS_FORM *form)
{
    LONG status = ERROR_SUCCESS;
    DWORD changed = form->changed & ~form->held;

    if (changed & HOST_FIELD_EXIT_ACTION)
        status = WriteNumber(parameters, HOSTING_EXITACTION_NAME, form->exitAction);
    for (int i = 0; i < HOST_NUMBER_SETTING_COUNT && status == ERROR_SUCCESS; i++) {
        const HOST_NUMBER_SETTING *setting = &HostNumberSettings[i];
        if (changed & setting->bit)
            status = WriteNumber(parameters, setting->valueName,
                                 *HostSettingNumber((HOST_SETTINGS_FORM *)form, setting));
    }
    if (status == ERROR_SUCCESS && (changed & HOST_FIELD_STDOUT))
        status = WriteExpandText(parameters, HOSTING_STDOUT_NAME, form->stdoutPath);
    if (status == ERROR_SUCCESS && (changed & HOST_FIELD_STDERR))
        status = WriteExpandText(parameters, HOSTING_STDERR_NAME, form->stderrPath);
    if (status == ERROR_SUCCESS && (changed & HOST_FIELD_ENVIRONMENT))
        status = WriteEnvironment(parameters, form->environment);
    SetLastError((DWORD)status);
    return status == ERROR_SUCCESS;
}

BOOL SaveServiceHostSettings(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                             const HOST_SETTINGS_FORM *form)
{
    OwnedKey key(OpenServiceKey(connection, serviceName, L"Parameters", KEY_SET_VALUE));

    if (!key || !SaveHostSettingsForm(key, form))
        return FALSE;
    if (form->changed & HOST_FIELD_STOP_TIMEOUT)
        SetHostShutdownAndRecovery(connection, serviceName, form->stopTimeout);
    return TRUE;
}
