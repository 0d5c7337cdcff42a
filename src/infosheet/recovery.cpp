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

#include "app/app.h"
#include "ui/ui.h"
#include "resources/resource.h"

#define FAILURE_COUNT         3      // first, second, later failures
#define SECONDS_PER_DAY       86400
#define MS_PER_MINUTE         60000
#define NUMBER_TEXT_LENGTH    16
#define COMMAND_LENGTH        1040   // "program" and its parameters, with its NUL
#define FIELD_LENGTH          512
#define DEFAULT_RESTART_MINUTES 1
#define DAYS_FIELD            L"重置失败计数"
#define MINUTES_FIELD         L"重新启动服务"
#define SERVICE_NOTE          L"自建服务：程序出错退出时由 srvany.exe 报告失败，需选中上面的选项。"
#define DRIVER_NOTE           L"驱动程序没有恢复操作。"
#define UNREADABLE_NOTE       L"无法读取此服务的恢复设置。"

// The action combo items in their fixed positions.
static const struct {
    LPCWSTR text;
    SC_ACTION_TYPE type;
} RecoveryActions[] = {
    { L"无操作", SC_ACTION_NONE },
    { L"重新启动服务", SC_ACTION_RESTART },
    { L"运行一个程序", SC_ACTION_RUN_COMMAND },
    { L"重新启动计算机", SC_ACTION_REBOOT },
};

static const int ActionCombos[FAILURE_COUNT] = {
    IDC_RECOVERY_FIRST, IDC_RECOVERY_SECOND, IDC_RECOVERY_LATER,
};

static const int RecoveryFields[] = {
    IDC_RECOVERY_FIRST, IDC_RECOVERY_SECOND, IDC_RECOVERY_LATER, IDC_RECOVERY_RESET_DAYS,
    IDC_RECOVERY_RESTART_MINUTES, IDC_RECOVERY_NON_CRASH, IDC_RECOVERY_PROGRAM,
    IDC_RECOVERY_PARAMETERS, IDC_RECOVERY_REBOOT_MESSAGE, IDC_RECOVERY_APPLY,
};

static BOOL StoredNonCrashFailures;   // the flag as read, put back when the actions fail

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

static void DisableRecoveryPage(HWND page, LPCWSTR note)
{
    for (int index = 0; index < (int)_countof(RecoveryFields); index++)
        EnableWindow(GetDlgItem(page, RecoveryFields[index]), FALSE);
    SetDlgItemTextW(page, IDC_RECOVERY_NOTE, note);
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

static void ShowFailureActions(HWND page, const SERVICE_FAILURE_ACTIONSW *actions, BOOL nonCrash)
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
    StoredNonCrashFailures = nonCrash;
    SetDlgItemTextW(page, IDC_RECOVERY_NOTE, SERVICE_NOTE);
    EnableActionFields(page);
}

// Reads what is stored and shows it, or greys the page saying why.
static void ShowStoredRecovery(HWND page)
{
    const QUERY_SERVICE_CONFIGW *config = CurrentServiceDetails.config;
    SC_HANDLE service = NULL;
    SERVICE_FAILURE_ACTIONSW *actions = NULL;
    BOOL nonCrash = FALSE;

    if (config && (config->dwServiceType & SERVICE_DRIVER)) {
        DisableRecoveryPage(page, DRIVER_NOTE);
        return;
    }
    if (ServiceManagerHandle)
        service = OpenServiceW(ServiceManagerHandle, SheetServiceName, SERVICE_QUERY_CONFIG);
    if (service)
        actions = (SERVICE_FAILURE_ACTIONSW *)QueryServiceConfig2Block(service,
                                                                       SERVICE_CONFIG_FAILURE_ACTIONS);
    if (!config || !actions || !QueryFailureActionsFlag(service, &nonCrash))
        DisableRecoveryPage(page, UNREADABLE_NOTE);
    else
        ShowFailureActions(page, actions, nonCrash);
    LocalFree(actions);
    if (service)
        CloseServiceHandle(service);
}

// A whole number from low to high; an empty field gives emptyValue when it
// is allowed. FALSE after saying what is wrong.
static BOOL ReadNumberField(HWND page, int id, LPCWSTR field, int high, BOOL emptyAllowed,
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
                IDS_APP_CAPTION, field, 0, high);
    HWND edit = GetDlgItem(page, id);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
    return FALSE;
}

// A restart of the system needs the shutdown privilege in the caller's token.
static void EnableShutdownPrivilege(void)
{
    HANDLE token;
    TOKEN_PRIVILEGES privileges;

    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(NULL, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
    CloseHandle(token);
}

typedef struct RECOVERY_CHANGE {
    BOOL nonCrash;
    SERVICE_FAILURE_ACTIONSW *actions;
} RECOVERY_CHANGE;

// Writes the flag and then the actions; the flag is one value, so it can
// be put back should the actions be refused. 0, or the message of the
// change that failed (its error in GetLastError()).
static UINT WriteRecovery(SC_HANDLE service, void *context)
{
    const RECOVERY_CHANGE *change = (const RECOVERY_CHANGE *)context;
    BOOL nonCrash = change->nonCrash;

    if (nonCrash != StoredNonCrashFailures && !WriteFailureActionsFlag(service, nonCrash))
        return IDS_RECOVERY_FLAG_FAILED;
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, change->actions)) {
        DWORD error = GetLastError();
        if (nonCrash != StoredNonCrashFailures)
            WriteFailureActionsFlag(service, StoredNonCrashFailures);
        SetLastError(error);
        return IDS_RECOVERY_ACTIONS_FAILED;
    }
    return 0;
}

static void OnRecoveryApply(HWND page)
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

    if (!ReadNumberField(page, IDC_RECOVERY_RESET_DAYS, DAYS_FIELD,
                         (int)(MAXDWORD / SECONDS_PER_DAY), TRUE, INFINITE, &resetDays) ||
        !ReadNumberField(page, IDC_RECOVERY_RESTART_MINUTES, MINUTES_FIELD,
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

    RECOVERY_CHANGE change = { nonCrash, &failureActions };
    ReportSheetChangeFailure(page, ChangeSheetService(SERVICE_CHANGE_CONFIG | SERVICE_START,
                                                      IDS_RECOVERY_ACTIONS_FAILED,
                                                      WriteRecovery, &change));
    ShowStoredRecovery(page);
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

static void InitRecoveryPage(HWND page)
{
    for (int index = 0; index < FAILURE_COUNT; index++) {
        HWND combo = GetDlgItem(page, ActionCombos[index]);
        for (int item = 0; item < (int)_countof(RecoveryActions); item++)
            SendMessageW(combo, CB_INSERTSTRING, item, (LPARAM)RecoveryActions[item].text);
    }
    SendDlgItemMessageW(page, IDC_RECOVERY_RESET_DAYS, EM_LIMITTEXT, NUMBER_TEXT_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_RESTART_MINUTES, EM_LIMITTEXT, NUMBER_TEXT_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_PROGRAM, EM_LIMITTEXT, FIELD_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_PARAMETERS, EM_LIMITTEXT, FIELD_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_REBOOT_MESSAGE, EM_LIMITTEXT, FIELD_LENGTH - 1, 0);
    ShowStoredRecovery(page);
}

static void OnRecoveryCommand(HWND page, WORD id, WORD code, HWND control)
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
            OnRecoveryApply(page);
        break;
    }
}

INT_PTR CALLBACK RecoveryPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        InitRecoveryPage(page);
        return TRUE;
    case WM_COMMAND:
        OnRecoveryCommand(page, LOWORD(wParam), HIWORD(wParam), (HWND)lParam);
        return TRUE;
    }
    return FALSE;
}
