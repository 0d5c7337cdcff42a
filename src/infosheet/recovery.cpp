// The recovery page (恢复): what the Service Control Manager does when the
// service fails the first time, the second time and later, when it forgets
// the failures, the program it runs and the message before a restart of
// the computer, and whether failures that are not crashes count. Read when
// the page opens, written through ChangeServiceConfig2W when 应用 is
// pressed. Drivers have no failure actions: for them the page only says so.
#include "infosheet/infosheet.h"

#include <shlwapi.h>
#include <stdlib.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define FAILURE_COUNT         3      // first, second, later failures
#define SECONDS_PER_DAY       86400
#define MS_PER_MINUTE         60000
#define NUMBER_TEXT_LENGTH    16
#define COMMAND_LENGTH        1040   // "program" and its parameters, with its NUL
#define FIELD_LENGTH          512
#define DEFAULT_RESTART_MINUTES 1

// The action combo items in their fixed positions.
static const struct {
    UINT textId;
    SC_ACTION_TYPE type;
} RecoveryActions[] = {
    { IDS_RECOVERY_ACTION_NONE, SC_ACTION_NONE },
    { IDS_RECOVERY_ACTION_RESTART, SC_ACTION_RESTART },
    { IDS_RECOVERY_ACTION_RUN, SC_ACTION_RUN_COMMAND },
    { IDS_RECOVERY_ACTION_REBOOT, SC_ACTION_REBOOT },
};

static const int ActionCombos[FAILURE_COUNT] = {
    IDC_RECOVERY_FIRST, IDC_RECOVERY_SECOND, IDC_RECOVERY_LATER,
};

static const int RecoveryFields[] = {
    IDC_RECOVERY_FIRST, IDC_RECOVERY_SECOND, IDC_RECOVERY_LATER, IDC_RECOVERY_RESET_DAYS,
    IDC_RECOVERY_RESTART_MINUTES, IDC_RECOVERY_NON_CRASH, IDC_RECOVERY_PROGRAM,
    IDC_RECOVERY_PARAMETERS, IDC_RECOVERY_REBOOT_MESSAGE, IDC_RECOVERY_APPLY,
};

static int ActionItem(SC_ACTION_TYPE type)
{
    for (int item = 0; item < (int)_countof(RecoveryActions); item++)
        if (RecoveryActions[item].type == type)
            return item;
    return 0;
}

static SC_ACTION_TYPE ChosenAction(HWND page, int combo)
{
    int item = (int)SendDlgItemMessageW(page, combo, CB_GETCURSEL, 0, 0);
    return item >= 0 && item < (int)_countof(RecoveryActions) ? RecoveryActions[item].type
                                                                 : SC_ACTION_NONE;
}

static BOOL IsActionChosen(HWND page, SC_ACTION_TYPE type)
{
    for (int index = 0; index < FAILURE_COUNT; index++)
        if (ChosenAction(page, ActionCombos[index]) == type)
            return TRUE;
    return FALSE;
}

// The fields of an action that is not chosen anywhere are greyed.
static void EnableActionFields(HWND page)
{
    BOOL run = IsActionChosen(page, SC_ACTION_RUN_COMMAND);
    EnableWindow(GetDlgItem(page, IDC_RECOVERY_RESTART_MINUTES),
                 IsActionChosen(page, SC_ACTION_RESTART));
    EnableWindow(GetDlgItem(page, IDC_RECOVERY_PROGRAM), run);
    EnableWindow(GetDlgItem(page, IDC_RECOVERY_PARAMETERS), run);
    EnableWindow(GetDlgItem(page, IDC_RECOVERY_REBOOT_MESSAGE),
                 IsActionChosen(page, SC_ACTION_REBOOT));
}

static void DisableRecoveryPage(HWND page, UINT noteId)
{
    for (int index = 0; index < (int)_countof(RecoveryFields); index++)
        EnableWindow(GetDlgItem(page, RecoveryFields[index]), FALSE);
    SetDlgItemTextW(page, IDC_RECOVERY_NOTE, ProgramText(noteId));
}

// Splits a command line into the program (quoted or up to the first space)
// and the rest.
void SplitRecoveryCommand(LPCWSTR command, LPWSTR program, int programCapacity,
                          LPWSTR parameters, int parametersCapacity)
{
    program[0] = parameters[0] = L'\0';
    if (!command)
        return;
    while (*command == L' ')
        command++;
    LPCWSTR end;
    LPCWSTR rest;
    if (*command == L'"') {
        command++;
        end = StrChrW(command, L'"');
        if (!end)
            end = command + lstrlenW(command);
        rest = *end ? end + 1 : end;
    } else {
        end = StrChrW(command, L' ');
        if (!end)
            end = command + lstrlenW(command);
        rest = end;
    }
    StringCchCopyNW(program, programCapacity, command, end - command);
    while (*rest == L' ')
        rest++;
    StringCchCopyW(parameters, parametersCapacity, rest);
}

static void SetNumberField(HWND page, int id, DWORD value)
{
    WCHAR text[NUMBER_TEXT_LENGTH];
    StringCchPrintfW(text, _countof(text), L"%lu", value);
    SetDlgItemTextW(page, id, text);
}

static void ShowFailureActions(HWND page, SHEET_STATE *sheet,
                               const SERVICE_FAILURE_ACTIONSW *actions, BOOL nonCrash)
{
    WCHAR program[FIELD_LENGTH];
    WCHAR parameters[FIELD_LENGTH];
    DWORD restartMinutes = DEFAULT_RESTART_MINUTES;
    BOOL restartSeen = FALSE;
    DWORD count = actions && actions->lpsaActions ? actions->cActions : 0;

    // Later failures repeat the last action stored.
    for (int index = 0; index < FAILURE_COUNT; index++) {
        SC_ACTION_TYPE type = SC_ACTION_NONE;
        if (count > 0) {
            const SC_ACTION *action = &actions->lpsaActions[(DWORD)index < count ? (DWORD)index
                                                                                 : count - 1];
            type = action->Type;
            if (type == SC_ACTION_RESTART && !restartSeen) {
                restartMinutes = action->Delay / MS_PER_MINUTE;
                restartSeen = TRUE;
            }
        }
        SendDlgItemMessageW(page, ActionCombos[index], CB_SETCURSEL, ActionItem(type), 0);
        SetWindowLongPtrW(GetDlgItem(page, ActionCombos[index]), GWLP_USERDATA, type);
    }
    if (count == 0 || actions->dwResetPeriod == INFINITE)
        SetDlgItemTextW(page, IDC_RECOVERY_RESET_DAYS, count == 0 ? L"0" : L"");
    else
        SetNumberField(page, IDC_RECOVERY_RESET_DAYS, actions->dwResetPeriod / SECONDS_PER_DAY);
    SetNumberField(page, IDC_RECOVERY_RESTART_MINUTES, restartMinutes);
    SplitRecoveryCommand(actions ? actions->lpCommand : NULL, program, _countof(program),
                         parameters, _countof(parameters));
    SetDlgItemTextW(page, IDC_RECOVERY_PROGRAM, program);
    SetDlgItemTextW(page, IDC_RECOVERY_PARAMETERS, parameters);
    SetDlgItemTextW(page, IDC_RECOVERY_REBOOT_MESSAGE,
                    actions && actions->lpRebootMsg ? actions->lpRebootMsg : L"");
    CheckDlgButton(page, IDC_RECOVERY_NON_CRASH, nonCrash ? BST_CHECKED : BST_UNCHECKED);
    sheet->storedNonCrashFailures = nonCrash;
    SetDlgItemTextW(page, IDC_RECOVERY_NOTE, ProgramText(IDS_RECOVERY_NOTE_SERVICE));
    EnableActionFields(page);
}

// Reads what is stored and shows it, or greys the page saying why.
static void ShowStoredRecovery(HWND page, SHEET_STATE *sheet)
{
    const QUERY_SERVICE_CONFIGW *config = sheet->details.config;
    BOOL nonCrash = FALSE;

    if (config && (config->dwServiceType & SERVICE_DRIVER)) {
        DisableRecoveryPage(page, IDS_RECOVERY_NOTE_DRIVER);
        return;
    }
    OwnedServiceHandle service(OpenConnectionService(sheet->connection, sheet->serviceName,
                                                     SERVICE_QUERY_CONFIG));
    OwnedLocal<SERVICE_FAILURE_ACTIONSW> actions;
    if (service)
        actions.Reset((SERVICE_FAILURE_ACTIONSW *)QueryServiceConfig2Block(
            service, SERVICE_CONFIG_FAILURE_ACTIONS));
    if (!config || !actions || !QueryFailureActionsFlag(service, &nonCrash))
        DisableRecoveryPage(page, IDS_RECOVERY_NOTE_UNREADABLE);
    else
        ShowFailureActions(page, sheet, actions, nonCrash);
}

// A whole number from low to high; an empty field gives emptyValue when it
// is allowed. FALSE after saying what is wrong.
static BOOL ReadNumberField(HWND page, int id, UINT fieldId, int high, BOOL emptyAllowed,
                            DWORD emptyValue, DWORD *value)
{
    WCHAR text[NUMBER_TEXT_LENGTH] = L"";
    GetDlgItemTextW(page, id, text, _countof(text));
    StrTrimW(text, L" ");
    if (!text[0] && emptyAllowed) {
        *value = emptyValue;
        return TRUE;
    }
    BOOL digits = text[0] != L'\0' && lstrlenW(text) <= 6;
    for (LPCWSTR at = text; *at && digits; at++)
        digits = *at >= L'0' && *at <= L'9';
    if (digits && _wtoi(text) <= high) {
        *value = (DWORD)_wtoi(text);
        return TRUE;
    }
    ShowMessage(AppInstance, page, FALSE, MB_ICONEXCLAMATION, IDS_RECOVERY_NUMBER_RANGE,
                IDS_APP_CAPTION, ProgramText(fieldId), 0, high);
    HWND edit = GetDlgItem(page, id);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
    return FALSE;
}

// A restart of the system needs the shutdown privilege in the caller's token.
static void EnableShutdownPrivilege(void)
{
    OwnedHandle token;
    TOKEN_PRIVILEGES privileges;

    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          token.Receive()))
        return;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(NULL, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
}

typedef struct RECOVERY_CHANGE {
    BOOL nonCrash;
    BOOL storedNonCrash;        // the flag as read, put back when the actions fail
    SERVICE_FAILURE_ACTIONSW *actions;
} RECOVERY_CHANGE;

// Writes the flag and then the actions; the flag is one value, so it can
// be put back should the actions be refused. FALSE with the message of the
// change that failed (its error in GetLastError()).
static BOOL WriteRecovery(SC_HANDLE service, void *context, UINT *failure)
{
    const RECOVERY_CHANGE *change = (const RECOVERY_CHANGE *)context;
    BOOL nonCrash = change->nonCrash;

    if (nonCrash != change->storedNonCrash && !WriteFailureActionsFlag(service, nonCrash)) {
        *failure = IDS_RECOVERY_FLAG_FAILED;
        return FALSE;
    }
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, change->actions)) {
        DWORD error = GetLastError();
        if (nonCrash != change->storedNonCrash)
            WriteFailureActionsFlag(service, change->storedNonCrash);
        SetLastError(error);
        *failure = IDS_RECOVERY_ACTIONS_FAILED;
        return FALSE;
    }
    return TRUE;
}

static void OnRecoveryApply(HWND page, SHEET_STATE *sheet)
{
    SC_ACTION actions[FAILURE_COUNT];
    WCHAR program[FIELD_LENGTH] = L"";
    WCHAR parameters[FIELD_LENGTH] = L"";
    WCHAR command[COMMAND_LENGTH] = L"";
    WCHAR rebootMessage[FIELD_LENGTH] = L"";
    DWORD resetDays;
    DWORD restartMinutes;
    BOOL anyAction = FALSE;
    BOOL nonCrash = IsDlgButtonChecked(page, IDC_RECOVERY_NON_CRASH) == BST_CHECKED;

    if (!ReadNumberField(page, IDC_RECOVERY_RESET_DAYS, IDS_RECOVERY_FIELD_DAYS,
                         (int)(MAXDWORD / SECONDS_PER_DAY), TRUE, INFINITE, &resetDays) ||
        !ReadNumberField(page, IDC_RECOVERY_RESTART_MINUTES, IDS_RECOVERY_FIELD_MINUTES,
                         (int)(MAXDWORD / MS_PER_MINUTE), FALSE, 0, &restartMinutes))
        return;
    GetDlgItemTextW(page, IDC_RECOVERY_PROGRAM, program, _countof(program));
    GetDlgItemTextW(page, IDC_RECOVERY_PARAMETERS, parameters, _countof(parameters));
    GetDlgItemTextW(page, IDC_RECOVERY_REBOOT_MESSAGE, rebootMessage, _countof(rebootMessage));
    StrTrimW(program, L" ");
    StrTrimW(parameters, L" ");
    if (IsActionChosen(page, SC_ACTION_RUN_COMMAND) && !program[0]) {
        ShowMessage(AppInstance, page, FALSE, MB_ICONEXCLAMATION, IDS_RECOVERY_PROGRAM_REQUIRED,
                    IDS_APP_CAPTION);
        SetFocus(GetDlgItem(page, IDC_RECOVERY_PROGRAM));
        return;
    }
    if (program[0]) {
        // Quoted when it holds a space, so that the path stays one piece.
        StringCchPrintfW(command, _countof(command),
                         StrChrW(program, L' ') ? L"\"%s\"%s%s" : L"%s%s%s", program,
                         parameters[0] ? L" " : L"", parameters);
    }

    for (int index = 0; index < FAILURE_COUNT; index++) {
        actions[index].Type = ChosenAction(page, ActionCombos[index]);
        actions[index].Delay = actions[index].Type == SC_ACTION_RESTART
                                   ? restartMinutes * MS_PER_MINUTE : 0;
        anyAction = anyAction || actions[index].Type != SC_ACTION_NONE;
    }
    // No action at all removes the actions and the reset period (an empty
    // array); empty texts remove the program and the message.
    SERVICE_FAILURE_ACTIONSW failureActions;
    failureActions.dwResetPeriod = !anyAction ? 0
                                   : resetDays == INFINITE ? INFINITE : resetDays * SECONDS_PER_DAY;
    failureActions.lpRebootMsg = rebootMessage;
    failureActions.lpCommand = command;
    failureActions.cActions = anyAction ? FAILURE_COUNT : 0;
    failureActions.lpsaActions = actions;
    if (IsActionChosen(page, SC_ACTION_REBOOT))
        EnableShutdownPrivilege();

    RECOVERY_CHANGE change = { nonCrash, sheet->storedNonCrashFailures, &failureActions };
    UINT failure;
    if (!ChangeSheetService(sheet, SERVICE_CHANGE_CONFIG | SERVICE_START,
                            IDS_RECOVERY_ACTIONS_FAILED, WriteRecovery, &change, &failure))
        ReportSheetChangeFailure(page, sheet, failure);
    ShowStoredRecovery(page, sheet);
}

// Choosing 重新启动计算机 asks first; No puts the previous choice back.
static void OnActionChosen(HWND page, HWND combo)
{
    SC_ACTION_TYPE previous = (SC_ACTION_TYPE)GetWindowLongPtrW(combo, GWLP_USERDATA);
    SC_ACTION_TYPE chosen = ChosenAction(page, GetDlgCtrlID(combo));

    if (chosen == SC_ACTION_REBOOT && previous != SC_ACTION_REBOOT &&
        ShowMessage(AppInstance, page, FALSE, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                    IDS_RECOVERY_REBOOT_ASK, IDS_APP_CAPTION) != IDYES) {
        SendMessageW(combo, CB_SETCURSEL, ActionItem(previous), 0);
        chosen = previous;
    }
    SetWindowLongPtrW(combo, GWLP_USERDATA, chosen);
    EnableActionFields(page);
}

static void InitRecoveryPage(HWND page, SHEET_STATE *sheet)
{
    for (int index = 0; index < FAILURE_COUNT; index++) {
        HWND combo = GetDlgItem(page, ActionCombos[index]);
        for (int item = 0; item < (int)_countof(RecoveryActions); item++)
            SendMessageW(combo, CB_INSERTSTRING, item,
                         (LPARAM)ProgramText(RecoveryActions[item].textId));
    }
    SendDlgItemMessageW(page, IDC_RECOVERY_RESET_DAYS, EM_LIMITTEXT, NUMBER_TEXT_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_RESTART_MINUTES, EM_LIMITTEXT, NUMBER_TEXT_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_PROGRAM, EM_LIMITTEXT, FIELD_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_PARAMETERS, EM_LIMITTEXT, FIELD_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_REBOOT_MESSAGE, EM_LIMITTEXT, FIELD_LENGTH - 1, 0);
    ShowStoredRecovery(page, sheet);
}

static void OnRecoveryCommand(HWND page, SHEET_STATE *sheet, WORD id, WORD code, HWND control)
{
    switch (id) {
    case IDC_RECOVERY_FIRST:
    case IDC_RECOVERY_SECOND:
    case IDC_RECOVERY_LATER:
        if (code == CBN_SELCHANGE)
            OnActionChosen(page, control);
        break;
    case IDC_RECOVERY_APPLY:
        if (code == BN_CLICKED)
            OnRecoveryApply(page, sheet);
        break;
    }
}

INT_PTR CALLBACK RecoveryPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    SHEET_STATE *sheet = (SHEET_STATE *)GetWindowLongPtrW(page, DWLP_USER);

    switch (message) {
    case WM_INITDIALOG:
        InitRecoveryPage(page, KeepSheetState(page, lParam));
        return TRUE;
    case WM_COMMAND:
        if (sheet)
            OnRecoveryCommand(page, sheet, LOWORD(wParam), HIWORD(wParam), (HWND)lParam);
        return TRUE;
    }
    return FALSE;
}
