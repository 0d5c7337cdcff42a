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
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define NUMBER_TEXT_LENGTH     16
#define OUTPUT_DEFAULT_EXT     L"log"
#define FILTER_LENGTH          256
#define TITLE_LENGTH           64

static const UINT ExitActionTexts[] = {
    IDS_EXIT_ACTION_STOP,
    IDS_EXIT_ACTION_RESTART,
    IDS_EXIT_ACTION_RESTART_FAILED,
};

// The controls of the number settings, in the order of HostNumberSettings.
static const int NumberControls[HOST_NUMBER_SETTING_COUNT] = {
    IDC_HOST_RESTART_DELAY, IDC_HOST_ROTATE_SIZE, IDC_HOST_ROTATE_KEEP, IDC_HOST_STOP_TIMEOUT,
};

// ---- the dialog ----

typedef struct HOST_DIALOG_STATE {
    const SERVICE_CONNECTION *connection;
    LPCWSTR serviceName;            // NULL: a service not yet created
    HOST_SETTINGS_FORM loaded;      // what the fields showed first
    HOST_SETTINGS_FORM *result;
} HOST_DIALOG_STATE;

static HOST_DIALOG_STATE *DialogState(HWND dialog)
{
    return (HOST_DIALOG_STATE *)GetWindowLongPtrW(dialog, DWLP_USER);
}

// The text fields, with the browse button of each (0: none).
static const struct {
    int id;
    int browseId;
    DWORD bit;
} TextFields[] = {
    { IDC_HOST_STDOUT, IDC_HOST_STDOUT_BROWSE, HOST_FIELD_STDOUT },
    { IDC_HOST_STDERR, IDC_HOST_STDERR_BROWSE, HOST_FIELD_STDERR },
    { IDC_HOST_ENVIRONMENT, 0, HOST_FIELD_ENVIRONMENT },
};

// A number field's text for a value, as the field shows it.
static void FormatNumberField(int field, const HOST_SETTINGS_FORM *form, LPWSTR number, int capacity)
{
    const HOST_NUMBER_SETTING *setting = &HostNumberSettings[field];
    StringCchPrintfW(number, capacity, L"%lu",
                     *HostSettingNumber((HOST_SETTINGS_FORM *)form, setting) / setting->scale);
}

static void ShowHostSettingsForm(HWND dialog, const HOST_SETTINGS_FORM *form)
{
    HWND combo = GetDlgItem(dialog, IDC_HOST_EXIT_ACTION);
    WCHAR number[NUMBER_TEXT_LENGTH];
    WCHAR unknown[NUMBER_TEXT_LENGTH * 2];

    for (int i = 0; i < (int)_countof(ExitActionTexts); i++)
        SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)ProgramText(ExitActionTexts[i]));
    // A stored action the host does not know is shown as such, after the
    // known ones, and stays while it is chosen.
    if (form->exitAction > HOST_EXIT_ACTION_LAST) {
        FormatText(unknown, _countof(unknown), IDS_UNKNOWN_VALUE, form->exitAction);
        SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)unknown);
    }
    SendMessageW(combo, CB_SETCURSEL,
                 form->exitAction <= HOST_EXIT_ACTION_LAST ? form->exitAction
                                                           : _countof(ExitActionTexts), 0);
    for (int i = 0; i < HOST_NUMBER_SETTING_COUNT; i++) {
        FormatNumberField(i, form, number, _countof(number));
        SetDlgItemTextW(dialog, NumberControls[i], number);
    }
    SendDlgItemMessageW(dialog, IDC_HOST_STDOUT, EM_LIMITTEXT, MAX_PATH - 1, 0);
    SendDlgItemMessageW(dialog, IDC_HOST_STDERR, EM_LIMITTEXT, MAX_PATH - 1, 0);
    SendDlgItemMessageW(dialog, IDC_HOST_ENVIRONMENT, EM_LIMITTEXT, HOST_ENVIRONMENT_LENGTH - 2, 0);
    // A character that changes how a text reads shows as its code point.
    ShowMarkedText(GetDlgItem(dialog, IDC_HOST_STDOUT), form->stdoutPath, FALSE);
    ShowMarkedText(GetDlgItem(dialog, IDC_HOST_STDERR), form->stderrPath, FALSE);
    ShowMarkedText(GetDlgItem(dialog, IDC_HOST_ENVIRONMENT), form->environment, TRUE);
    // A value held as stored shows its problem, read-only.
    for (const auto &field : TextFields) {
        if (!(form->held & field.bit))
            continue;
        SendDlgItemMessageW(dialog, field.id, EM_SETREADONLY, TRUE, 0);
        if (field.browseId)
            EnableWindow(GetDlgItem(dialog, field.browseId), FALSE);
    }
}

static BOOL OnHostSettingsInit(HWND dialog, HOST_DIALOG_STATE *state)
{
    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)state);
    // A text shown with code points in place of hidden characters is kept
    // as stored (the environment's line breaks are its own).
    if (HasHiddenCharacters(state->loaded.stdoutPath))
        state->loaded.held |= HOST_FIELD_STDOUT;
    if (HasHiddenCharacters(state->loaded.stderrPath))
        state->loaded.held |= HOST_FIELD_STDERR;
    OwnedLocal<WCHAR> environment(MarkHiddenCharactersAlloc(state->loaded.environment, TRUE));
    if (environment && lstrcmpW(environment, state->loaded.environment) != 0)
        state->loaded.held |= HOST_FIELD_ENVIRONMENT;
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
static BOOL CheckOutputFolder(HWND dialog, int id, UINT fieldId, LPCWSTR path)
{
    WCHAR folder[MAX_PATH * 2];

    if (HostOutputFolderExists(path, folder, _countof(folder)))
        return TRUE;
    ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_HOST_FOLDER_MISSING, IDS_APP_CAPTION,
                ProgramText(fieldId), folder);
    return FocusRejected(dialog, id);
}

// Reads and checks every field into form, in the dialog's order; the first
// field at fault gets its message and the focus. A field that still shows
// what was loaded keeps the loaded value as it was, unchecked: an unknown
// exit action, a number out of range, a value held as stored.
static BOOL ReadHostSettingsDialog(HWND dialog, const HOST_SETTINGS_FORM *loaded,
                                   HOST_SETTINGS_FORM *form)
{
    WCHAR number[NUMBER_TEXT_LENGTH];
    WCHAR shown[NUMBER_TEXT_LENGTH];

    ZeroMemory(form, sizeof(*form));
    form->held = loaded->held;
    form->exitAction = (DWORD)SendDlgItemMessageW(dialog, IDC_HOST_EXIT_ACTION, CB_GETCURSEL, 0, 0);
    if (form->exitAction == _countof(ExitActionTexts))
        form->exitAction = loaded->exitAction;
    else if (form->exitAction > HOST_EXIT_ACTION_LAST)
        form->exitAction = HOST_EXIT_STOP;

    for (int i = 0; i < HOST_NUMBER_SETTING_COUNT; i++) {
        const HOST_NUMBER_SETTING *setting = &HostNumberSettings[i];
        DWORD value = 0;
        GetDlgItemTextW(dialog, NumberControls[i], number, _countof(number));
        StrTrimW(number, L" ");
        FormatNumberField(i, loaded, shown, _countof(shown));
        if (lstrcmpW(number, shown) == 0) {
            *HostSettingNumber(form, setting) = *HostSettingNumber((HOST_SETTINGS_FORM *)loaded, setting);
            continue;
        }
        if (!ParseRangedNumber(number, setting->low, setting->high, &value)) {
            ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION,
                        HostNumberRangeText(setting), IDS_APP_CAPTION,
                        ProgramText(setting->nameId), setting->low, setting->high, setting->high);
            return FocusRejected(dialog, NumberControls[i]);
        }
        *HostSettingNumber(form, setting) = value * setting->scale;
    }

    GetDlgItemTextW(dialog, IDC_HOST_STDOUT, form->stdoutPath, _countof(form->stdoutPath));
    GetDlgItemTextW(dialog, IDC_HOST_STDERR, form->stderrPath, _countof(form->stderrPath));
    StrTrimW(form->stdoutPath, L" ");
    StrTrimW(form->stderrPath, L" ");
    if (form->held & HOST_FIELD_STDOUT)
        StringCchCopyW(form->stdoutPath, _countof(form->stdoutPath), loaded->stdoutPath);
    else if (!CheckOutputFolder(dialog, IDC_HOST_STDOUT, IDS_HOST_FIELD_STDOUT, form->stdoutPath))
        return FALSE;
    if (form->held & HOST_FIELD_STDERR)
        StringCchCopyW(form->stderrPath, _countof(form->stderrPath), loaded->stderrPath);
    else if (!CheckOutputFolder(dialog, IDC_HOST_STDERR, IDS_HOST_FIELD_STDERR, form->stderrPath))
        return FALSE;

    if (form->held & HOST_FIELD_ENVIRONMENT) {
        StringCchCopyW(form->environment, _countof(form->environment), loaded->environment);
        return TRUE;
    }
    GetDlgItemTextW(dialog, IDC_HOST_ENVIRONMENT, form->environment, _countof(form->environment));
    WCHAR line[HOST_ENVIRONMENT_LENGTH];
    int lineNumber = FindBadEnvironmentLine(form->environment, line, _countof(line));
    if (lineNumber != 0) {
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_HOST_LINE_NO_EQUALS,
                    IDS_APP_CAPTION, lineNumber, line);
        return FocusRejected(dialog, IDC_HOST_ENVIRONMENT);
    }
    return TRUE;
}

// Marks what differs from what the dialog first showed.
static DWORD ChangedFields(const HOST_SETTINGS_FORM *before, const HOST_SETTINGS_FORM *after)
{
    DWORD changed = 0;

    if (before->exitAction != after->exitAction)
        changed |= HOST_FIELD_EXIT_ACTION;
    for (int i = 0; i < HOST_NUMBER_SETTING_COUNT; i++) {
        // Compared as shown: a stored size that is no whole KB stays.
        const HOST_NUMBER_SETTING *setting = &HostNumberSettings[i];
        if (*HostSettingNumber((HOST_SETTINGS_FORM *)before, setting) / setting->scale !=
            *HostSettingNumber((HOST_SETTINGS_FORM *)after, setting) / setting->scale)
            changed |= setting->bit;
    }
    if (lstrcmpW(before->stdoutPath, after->stdoutPath) != 0)
        changed |= HOST_FIELD_STDOUT;
    if (lstrcmpW(before->stderrPath, after->stderrPath) != 0)
        changed |= HOST_FIELD_STDERR;
    if (lstrcmpW(before->environment, after->environment) != 0)
        changed |= HOST_FIELD_ENVIRONMENT;
    return changed;
}

// The host's values, read and saved on the connection's thread.
typedef struct HOST_VALUES_CALL {
    LPCWSTR             serviceName;    // NULL: a new service's defaults
    HOST_SETTINGS_FORM *form;
} HOST_VALUES_CALL;

static BOOL LoadOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    HOST_VALUES_CALL *call = (HOST_VALUES_CALL *)context;

    LoadHostSettingsForm(connection, call->serviceName, call->form);
    return TRUE;
}

static BOOL SaveOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    HOST_VALUES_CALL *call = (HOST_VALUES_CALL *)context;

    return SaveServiceHostSettings(connection, call->serviceName, call->form);
}

static void LoadHostValues(HWND owner, const SERVICE_CONNECTION *connection,
                           LPCWSTR serviceName, HOST_SETTINGS_FORM *form)
{
    HOST_VALUES_CALL call = { serviceName, form };

    ZeroMemory(form, sizeof(*form));
    CallAnswering(owner, connection, LoadOnConnection, &call, IDS_READING_SERVICE);
}

static void OnHostSettingsOk(HWND dialog)
{
    HOST_DIALOG_STATE *state = DialogState(dialog);
    HOST_SETTINGS_FORM form;

    if (!ReadHostSettingsDialog(dialog, &state->loaded, &form))
        return;
    form.changed = ChangedFields(&state->loaded, &form);
    HOST_VALUES_CALL call = { state->serviceName, &form };
    if (state->serviceName && !CallAnswering(dialog, state->connection, SaveOnConnection, &call,
                                             IDS_CHANGING_SERVICE)) {
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_HOST_NOT_SAVED, IDS_APP_CAPTION);
        return;
    }
    *state->result = form;
    EndDialog(dialog, IDOK);
}

// On another computer the output file is that computer's: the chooser
// starts on its administrative share and the choice is written as that
// computer reads it; a file of this computer is refused.
static void OnBrowseForOutput(HWND dialog, int editId)
{
    OPENFILENAMEW choice;
    WCHAR path[MAX_PATH];
    WCHAR shown[MAX_PATH];
    WCHAR share[COMPUTER_NAME_LENGTH + 8] = L"";
    WCHAR filter[FILTER_LENGTH];
    WCHAR title[TITLE_LENGTH];
    const SERVICE_CONNECTION *connection = DialogState(dialog)->connection;
    BOOL remote = IsRemoteConnection(connection);

    GetDlgItemTextW(dialog, editId, shown, _countof(shown));
    if (!remote)
        StringCchCopyW(path, _countof(path), shown);
    else if (!AdministrativeSharePath(connection, shown, path, _countof(path)))
        path[0] = L'\0';
    if (remote)
        StringCchPrintfW(share, _countof(share), L"%s\\C$\\", connection->computerName);
    ZeroMemory(&choice, sizeof(choice));
    choice.lStructSize = sizeof(choice);
    choice.hwndOwner = dialog;
    LoadFileFilter(IDS_BROWSE_OUTPUT_FILTER, filter, _countof(filter));
    LoadText(IDS_BROWSE_OUTPUT_TITLE, title, _countof(title));
    choice.lpstrFilter = filter;
    choice.lpstrFile = path;
    choice.nMaxFile = _countof(path);
    choice.lpstrTitle = title;
    choice.lpstrDefExt = OUTPUT_DEFAULT_EXT;
    choice.lpstrInitialDir = share[0] ? share : NULL;
    choice.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&choice))
        return;
    if (!remote) {
        SetDlgItemTextW(dialog, editId, path);
    } else if (PathFromAdministrativeShare(connection, path, shown, _countof(shown))) {
        SetDlgItemTextW(dialog, editId, shown);
    } else {
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_REMOTE_CHOOSE_ON_COMPUTER,
                    IDS_APP_CAPTION, connection->computerName, connection->computerName);
    }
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

BOOL ShowHostSettings(HWND owner, const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                      PENDING_HOST_SETTINGS *pending)
{
    HOST_DIALOG_STATE state;
    HOST_SETTINGS_FORM result;

    ZeroMemory(&state, sizeof(state));
    state.connection = connection;
    state.serviceName = serviceName;
    state.result = &result;
    if (serviceName || !pending || !pending->present)
        LoadHostValues(owner, connection, serviceName, &state.loaded);
    else
        state.loaded = pending->form;
    if (RunModalDialog(IDD_HOST_SETTINGS, owner, HostSettingsDlgProc, (LPARAM)&state) != IDOK)
        return FALSE;
    if (!serviceName && pending) {
        // What differs from a new service's defaults, over earlier changes.
        HOST_SETTINGS_FORM defaults;
        LoadHostValues(owner, connection, NULL, &defaults);
        result.changed = ChangedFields(&defaults, &result);
        pending->form = result;
        pending->present = TRUE;
    }
    return TRUE;
}
