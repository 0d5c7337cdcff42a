// The host settings dialog (template 210) of a self-built service: what
// srvany.exe does when the program ends, where its output goes, its extra
// environment and the stop timeout. Opened from the add and modify dialog.
// Every field is checked before anything is written, and only the values
// the user changed are written: at once for an existing service, at its
// creation for a new one.
#include "editing/editing.h"

#include <commdlg.h>
#include <shlwapi.h>
#include <stddef.h>
#include <stdlib.h>
#include <strsafe.h>

#include "app/app.h"
#include "resources/resource.h"
#include "ui/ui.h"

#define KB                     1024
#define MAX_ROTATE_KB          (0xFFFFFFFFu / KB)
#define NUMBER_TEXT_LENGTH     16
#define OUTPUT_BROWSE_TITLE    L"选择输出文件"
#define OUTPUT_BROWSE_FILTER   L"日志文件(*.log)\0*.log\0文本文件(*.txt)\0*.txt\0所有格式(*.*)\0*.*\0"
#define OUTPUT_DEFAULT_EXT     L"log"

static const LPCWSTR ExitActionTexts[] = {
    L"停止服务",
    L"重新启动程序",
    L"退出代码不为 0 时重新启动",
};

// The values of a new service, written when it is created.
static HOST_SETTINGS_FORM PendingHostSettings;
static BOOL HavePendingHostSettings;

// The number fields: their controls, names in messages, ranges and the
// form's member each one fills.
static const struct {
    int id;
    LPCWSTR name;
    DWORD low;
    DWORD high;
    DWORD scale;            // the field shows value / scale
    size_t offset;
    DWORD bit;
} NumberFields[] = {
    { IDC_HOST_RESTART_DELAY, L"重启延迟", 0, HOST_MAX_RESTART_DELAY, 1,
      offsetof(HOST_SETTINGS_FORM, restartDelay), HOST_FIELD_RESTART_DELAY },
    { IDC_HOST_ROTATE_SIZE, L"轮换大小", 0, MAX_ROTATE_KB, KB,
      offsetof(HOST_SETTINGS_FORM, rotateBytes), HOST_FIELD_ROTATE_BYTES },
    { IDC_HOST_ROTATE_KEEP, L"保留文件数", 0, HOST_MAX_ROTATE_KEEP, 1,
      offsetof(HOST_SETTINGS_FORM, rotateKeep), HOST_FIELD_ROTATE_KEEP },
    { IDC_HOST_STOP_TIMEOUT, L"停止超时", HOST_MIN_STOP_TIMEOUT, HOST_MAX_STOP_TIMEOUT, 1,
      offsetof(HOST_SETTINGS_FORM, stopTimeout), HOST_FIELD_STOP_TIMEOUT },
};

static DWORD *FormNumber(HOST_SETTINGS_FORM *form, size_t offset)
{
    return (DWORD *)((BYTE *)form + offset);
}

static void ReadNumberValue(HKEY key, LPCWSTR name, DWORD *value)
{
    DWORD type = 0, data = 0, size = sizeof(data);
    if (RegQueryValueExW(key, name, NULL, &type, (LPBYTE)&data, &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(data))
        *value = data;
}

// A text value as stored (not expanded), at most capacity characters.
static void ReadTextValue(HKEY key, LPCWSTR name, LPWSTR text, DWORD capacity, BOOL multi)
{
    DWORD type = 0, size = (capacity - 2) * sizeof(WCHAR);
    ZeroMemory(text, capacity * sizeof(WCHAR));
    if (RegQueryValueExW(key, name, NULL, &type, (LPBYTE)text, &size) != ERROR_SUCCESS ||
        (multi ? type != REG_MULTI_SZ : type != REG_SZ && type != REG_EXPAND_SZ))
        ZeroMemory(text, capacity * sizeof(WCHAR));
}

void LoadHostSettingsForm(LPCWSTR serviceName, HOST_SETTINGS_FORM *form)
{
    WCHAR keyPath[HOSTING_KEY_LENGTH];
    WCHAR multi[HOST_ENVIRONMENT_LENGTH];
    HKEY key;

    ZeroMemory(form, sizeof(*form));
    // A new service restarts its program; one without the value stops.
    form->exitAction = serviceName ? HOST_EXIT_STOP : HOST_EXIT_RESTART;
    form->restartDelay = HOST_DEFAULT_RESTART_DELAY;
    form->rotateBytes = HOST_DEFAULT_ROTATE_BYTES;
    form->rotateKeep = HOST_DEFAULT_ROTATE_KEEP;
    form->stopTimeout = HOST_DEFAULT_STOP_TIMEOUT;
    if (!serviceName ||
        FAILED(StringCchPrintfW(keyPath, _countof(keyPath), SERVICES_KEY_FORMAT, serviceName)) ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    ReadNumberValue(key, HOSTING_EXITACTION_NAME, &form->exitAction);
    ReadNumberValue(key, HOSTING_RESTARTDELAY_NAME, &form->restartDelay);
    ReadNumberValue(key, HOSTING_ROTATEBYTES_NAME, &form->rotateBytes);
    ReadNumberValue(key, HOSTING_ROTATEKEEP_NAME, &form->rotateKeep);
    ReadNumberValue(key, HOSTING_STOPTIMEOUT_NAME, &form->stopTimeout);
    ReadTextValue(key, HOSTING_STDOUT_NAME, form->stdoutPath, _countof(form->stdoutPath), FALSE);
    ReadTextValue(key, HOSTING_STDERR_NAME, form->stderrPath, _countof(form->stderrPath), FALSE);
    ReadTextValue(key, HOSTING_ENVIRONMENT_NAME, multi, _countof(multi), TRUE);
    RegCloseKey(key);

    // One variable a line in the dialog.
    for (LPCWSTR line = multi; *line; line += lstrlenW(line) + 1) {
        if (form->environment[0])
            StringCchCatW(form->environment, _countof(form->environment), L"\r\n");
        StringCchCatW(form->environment, _countof(form->environment), line);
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

LONG SaveHostSettingsForm(HKEY parameters, const HOST_SETTINGS_FORM *form)
{
    LONG status = ERROR_SUCCESS;
    DWORD changed = form->changed;

    if (status == ERROR_SUCCESS && (changed & HOST_FIELD_EXIT_ACTION))
        status = WriteNumber(parameters, HOSTING_EXITACTION_NAME, form->exitAction);
    for (size_t i = 0; i < _countof(NumberFields) && status == ERROR_SUCCESS; i++) {
        static const LPCWSTR names[] = { HOSTING_RESTARTDELAY_NAME, HOSTING_ROTATEBYTES_NAME,
                                         HOSTING_ROTATEKEEP_NAME, HOSTING_STOPTIMEOUT_NAME };
        if (changed & NumberFields[i].bit)
            status = WriteNumber(parameters, names[i],
                                 *FormNumber((HOST_SETTINGS_FORM *)form, NumberFields[i].offset));
    }
    if (status == ERROR_SUCCESS && (changed & HOST_FIELD_STDOUT))
        status = WriteExpandText(parameters, HOSTING_STDOUT_NAME, form->stdoutPath);
    if (status == ERROR_SUCCESS && (changed & HOST_FIELD_STDERR))
        status = WriteExpandText(parameters, HOSTING_STDERR_NAME, form->stderrPath);
    if (status == ERROR_SUCCESS && (changed & HOST_FIELD_ENVIRONMENT))
        status = WriteEnvironment(parameters, form->environment);
    return status;
}

void ResetPendingHostSettings(void)
{
    ZeroMemory(&PendingHostSettings, sizeof(PendingHostSettings));
    HavePendingHostSettings = FALSE;
}

DWORD PendingHostStopTimeout(void)
{
    return HavePendingHostSettings && (PendingHostSettings.changed & HOST_FIELD_STOP_TIMEOUT)
        ? PendingHostSettings.stopTimeout : HOST_DEFAULT_STOP_TIMEOUT;
}

LONG WritePendingHostSettings(HKEY parameters)
{
    LONG status = ERROR_SUCCESS;
    if (HavePendingHostSettings)
        status = SaveHostSettingsForm(parameters, &PendingHostSettings);
    ResetPendingHostSettings();
    return status;
}

// ---- the dialog ----

typedef struct HOST_DIALOG_STATE {
    LPCWSTR serviceName;            // NULL: a service not yet created
    HOST_SETTINGS_FORM loaded;      // what the fields showed first
    HOST_SETTINGS_FORM *result;
} HOST_DIALOG_STATE;

static HOST_DIALOG_STATE *DialogState(HWND dialog)
{
    return (HOST_DIALOG_STATE *)GetWindowLongPtrW(dialog, DWLP_USER);
}

static void ShowHostSettingsForm(HWND dialog, const HOST_SETTINGS_FORM *form)
{
    HWND combo = GetDlgItem(dialog, IDC_HOST_EXIT_ACTION);
    WCHAR number[NUMBER_TEXT_LENGTH];

    for (int i = 0; i < (int)_countof(ExitActionTexts); i++)
        SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)ExitActionTexts[i]);
    SendMessageW(combo, CB_SETCURSEL, form->exitAction <= HOST_EXIT_ACTION_LAST ? form->exitAction : 0, 0);
    for (size_t i = 0; i < _countof(NumberFields); i++) {
        StringCchPrintfW(number, _countof(number), L"%lu",
                         *FormNumber((HOST_SETTINGS_FORM *)form, NumberFields[i].offset) / NumberFields[i].scale);
        SetDlgItemTextW(dialog, NumberFields[i].id, number);
    }
    SetDlgItemTextW(dialog, IDC_HOST_STDOUT, form->stdoutPath);
    SetDlgItemTextW(dialog, IDC_HOST_STDERR, form->stderrPath);
    SetDlgItemTextW(dialog, IDC_HOST_ENVIRONMENT, form->environment);
    SendDlgItemMessageW(dialog, IDC_HOST_STDOUT, EM_LIMITTEXT, MAX_PATH - 1, 0);
    SendDlgItemMessageW(dialog, IDC_HOST_STDERR, EM_LIMITTEXT, MAX_PATH - 1, 0);
    SendDlgItemMessageW(dialog, IDC_HOST_ENVIRONMENT, EM_LIMITTEXT, HOST_ENVIRONMENT_LENGTH - 2, 0);
}

static BOOL OnHostSettingsInit(HWND dialog, HOST_DIALOG_STATE *state)
{
    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)state);
    ShowHostSettingsForm(dialog, &state->loaded);
    CenterDialog(dialog);
    return TRUE;
}

// After a field's message: the focus goes into the field.
static BOOL FocusRejected(HWND dialog, int id)
{
    FocusAndSelectAll(GetDlgItem(dialog, id));
    return FALSE;
}

// The folder of an output file must exist; an empty field captures nothing.
static BOOL CheckOutputFolder(HWND dialog, int id, LPCWSTR field, LPCWSTR path)
{
    WCHAR expanded[MAX_PATH * 2];

    if (!path[0])
        return TRUE;
    if (!ExpandEnvironmentStringsW(path, expanded, _countof(expanded)))
        StringCchCopyW(expanded, _countof(expanded), path);
    PathRemoveFileSpecW(expanded);
    DWORD attributes = GetFileAttributesW(expanded);
    if (expanded[0] && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return TRUE;
    ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_HOST_FOLDER_MISSING, IDS_APP_CAPTION,
                field, expanded[0] ? expanded : path);
    return FocusRejected(dialog, id);
}

// Reads and checks every field into form, in the dialog's order; the first
// field at fault gets its message and the focus.
static BOOL ReadHostSettingsDialog(HWND dialog, HOST_SETTINGS_FORM *form)
{
    WCHAR number[NUMBER_TEXT_LENGTH];

    ZeroMemory(form, sizeof(*form));
    form->exitAction = (DWORD)SendDlgItemMessageW(dialog, IDC_HOST_EXIT_ACTION, CB_GETCURSEL, 0, 0);
    if (form->exitAction > HOST_EXIT_ACTION_LAST)
        form->exitAction = HOST_EXIT_STOP;

    for (size_t i = 0; i < _countof(NumberFields); i++) {
        GetDlgItemTextW(dialog, NumberFields[i].id, number, _countof(number));
        StrTrimW(number, L" ");
        ULONGLONG value = 0;
        BOOL digits = number[0] != L'\0';
        for (LPCWSTR at = number; *at && digits; at++) {
            digits = *at >= L'0' && *at <= L'9' && value <= NumberFields[i].high;
            value = value * 10 + (ULONGLONG)(*at - L'0');
        }
        if (!digits || value < NumberFields[i].low || value > NumberFields[i].high) {
            // The files kept: the message says it is the host's own limit.
            UINT textId = NumberFields[i].id == IDC_HOST_ROTATE_KEEP ? IDS_HOST_ROTATE_KEEP_RANGE
                                                                     : IDS_HOST_NUMBER_RANGE;
            ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, textId, IDS_APP_CAPTION,
                        NumberFields[i].name, NumberFields[i].low, NumberFields[i].high, NumberFields[i].high);
            return FocusRejected(dialog, NumberFields[i].id);
        }
        *FormNumber(form, NumberFields[i].offset) = (DWORD)value * NumberFields[i].scale;
    }

    GetDlgItemTextW(dialog, IDC_HOST_STDOUT, form->stdoutPath, _countof(form->stdoutPath));
    GetDlgItemTextW(dialog, IDC_HOST_STDERR, form->stderrPath, _countof(form->stderrPath));
    StrTrimW(form->stdoutPath, L" ");
    StrTrimW(form->stderrPath, L" ");
    if (!CheckOutputFolder(dialog, IDC_HOST_STDOUT, L"标准输出文件", form->stdoutPath) ||
        !CheckOutputFolder(dialog, IDC_HOST_STDERR, L"标准错误文件", form->stderrPath))
        return FALSE;

    GetDlgItemTextW(dialog, IDC_HOST_ENVIRONMENT, form->environment, _countof(form->environment));
    int lineNumber = 0;
    for (LPWSTR at = form->environment; *at;) {
        LPWSTR end = at;
        while (*end && *end != L'\r' && *end != L'\n')
            end++;
        lineNumber++;
        if (end > at) {
            WCHAR line[HOST_ENVIRONMENT_LENGTH];
            StringCchCopyNW(line, _countof(line), at, (size_t)(end - at));
            LPWSTR equals = wcschr(line, L'=');
            if (!equals || equals == line) {
                ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_HOST_LINE_NO_EQUALS,
                            IDS_APP_CAPTION, lineNumber, line);
                return FocusRejected(dialog, IDC_HOST_ENVIRONMENT);
            }
        }
        at = end;
        if (*at == L'\r')
            at++;
        if (*at == L'\n')
            at++;
    }
    return TRUE;
}

// Marks what differs from what the dialog first showed.
static DWORD ChangedFields(const HOST_SETTINGS_FORM *before, const HOST_SETTINGS_FORM *after)
{
    DWORD changed = 0;

    if (before->exitAction != after->exitAction)
        changed |= HOST_FIELD_EXIT_ACTION;
    for (size_t i = 0; i < _countof(NumberFields); i++) {
        // Compared as shown: a stored size that is no whole KB stays.
        DWORD scale = NumberFields[i].scale;
        if (*FormNumber((HOST_SETTINGS_FORM *)before, NumberFields[i].offset) / scale !=
            *FormNumber((HOST_SETTINGS_FORM *)after, NumberFields[i].offset) / scale)
            changed |= NumberFields[i].bit;
    }
    if (lstrcmpW(before->stdoutPath, after->stdoutPath) != 0)
        changed |= HOST_FIELD_STDOUT;
    if (lstrcmpW(before->stderrPath, after->stderrPath) != 0)
        changed |= HOST_FIELD_STDERR;
    if (lstrcmpW(before->environment, after->environment) != 0)
        changed |= HOST_FIELD_ENVIRONMENT;
    return changed;
}

static void OnHostSettingsOk(HWND dialog)
{
    HOST_DIALOG_STATE *state = DialogState(dialog);
    HOST_SETTINGS_FORM form;

    if (!ReadHostSettingsDialog(dialog, &form))
        return;
    form.changed = ChangedFields(&state->loaded, &form);
    if (state->serviceName) {
        WCHAR keyPath[HOSTING_KEY_LENGTH];
        HKEY key;
        LONG status = ERROR_FILENAME_EXCED_RANGE;
        if (SUCCEEDED(StringCchPrintfW(keyPath, _countof(keyPath), SERVICES_KEY_FORMAT, state->serviceName)))
            status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, &key);
        if (status == ERROR_SUCCESS) {
            status = SaveHostSettingsForm(key, &form);
            RegCloseKey(key);
        }
        if (status == ERROR_SUCCESS && (form.changed & HOST_FIELD_STOP_TIMEOUT))
            SetHostShutdownAndRecovery(state->serviceName, form.stopTimeout);
        if (status != ERROR_SUCCESS) {
            SetLastError((DWORD)status);
            ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_HOST_NOT_SAVED, IDS_APP_CAPTION);
            return;
        }
    }
    *state->result = form;
    EndDialog(dialog, IDOK);
}

static void OnBrowseForOutput(HWND dialog, int editId)
{
    OPENFILENAMEW choice;
    WCHAR path[MAX_PATH];

    GetDlgItemTextW(dialog, editId, path, _countof(path));
    ZeroMemory(&choice, sizeof(choice));
    choice.lStructSize = sizeof(choice);
    choice.hwndOwner = dialog;
    choice.lpstrFilter = OUTPUT_BROWSE_FILTER;
    choice.lpstrFile = path;
    choice.nMaxFile = _countof(path);
    choice.lpstrTitle = OUTPUT_BROWSE_TITLE;
    choice.lpstrDefExt = OUTPUT_DEFAULT_EXT;
    choice.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetSaveFileNameW(&choice))
        SetDlgItemTextW(dialog, editId, path);
}

static INT_PTR CALLBACK HostSettingsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnHostSettingsInit(dialog, (HOST_DIALOG_STATE *)lParam);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnHostSettingsOk(dialog);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_HOST_STDOUT_BROWSE:
            OnBrowseForOutput(dialog, IDC_HOST_STDOUT);
            return TRUE;
        case IDC_HOST_STDERR_BROWSE:
            OnBrowseForOutput(dialog, IDC_HOST_STDERR);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

BOOL ShowHostSettings(HWND owner, LPCWSTR serviceName)
{
    HOST_DIALOG_STATE state;
    HOST_SETTINGS_FORM result;

    ZeroMemory(&state, sizeof(state));
    state.serviceName = serviceName;
    state.result = &result;
    if (serviceName || !HavePendingHostSettings)
        LoadHostSettingsForm(serviceName, &state.loaded);
    else
        state.loaded = PendingHostSettings;
    if (RunModalDialog(IDD_HOST_SETTINGS, owner, HostSettingsDlgProc, (LPARAM)&state) != IDOK)
        return FALSE;
    if (!serviceName) {
        // What differs from a new service's defaults, over earlier changes.
        HOST_SETTINGS_FORM defaults;
        LoadHostSettingsForm(NULL, &defaults);
        result.changed = ChangedFields(&defaults, &result);
        PendingHostSettings = result;
        HavePendingHostSettings = TRUE;
    }
    return TRUE;
}
