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

// The number of failures the page shows, one combo each. It sizes ActionCombos, the stored type
// and delay arrays, and the array OnRecoveryApply writes, which holds either this many actions or
// none.
#define FAILURE_COUNT         RECOVERY_ACTION_LIMIT   // first, second, later failures
#define MS_PER_SECOND         1000ULL
#define MS_PER_MINUTE         60000ULL
// 24 × 60 × 60 × 1000. These are ULONGLONG so that a DWORD of seconds times MS_PER_SECOND cannot
// overflow: the largest DWORD of seconds gives about 4.29e12 ms.
#define MS_PER_DAY            86400000ULL
#define NUMBER_TEXT_LENGTH    16
// ParseDuration refuses an eleventh digit, so a number stays below 10^10. Even in days that is
// under 8.64e17 ms, which still fits a ULONGLONG.
#define NUMBER_DIGITS         10     // a DWORD's
// Two quotes, up to 511 program characters, a space, up to 511 parameter characters and the NUL
// make 1026. That fits within this length.
#define COMMAND_LENGTH        1040   // "program" and its parameters, with its NUL
#define FIELD_LENGTH          512
#define DEFAULT_RESTART_MINUTES 1

// The action combo items in their fixed positions.
static const struct {
    // An entry's position is its combo item index, because InitRecoveryPage inserts the texts in
    // this order. ActionItem and ChosenAction convert between the two through that position.
    UINT textId;
    SC_ACTION_TYPE type;
} RecoveryActions[] = {
    { IDS_RECOVERY_ACTION_NONE, SC_ACTION_NONE },
    { IDS_RECOVERY_ACTION_RESTART, SC_ACTION_RESTART },
    { IDS_RECOVERY_ACTION_RUN, SC_ACTION_RUN_COMMAND },
    { IDS_RECOVERY_ACTION_REBOOT, SC_ACTION_REBOOT },
};

// Index 0 is the first failure, 1 the second, 2 every later one. The same index is used in
// sheet->storedActionTypes and storedRestartDelays.
static const int ActionCombos[FAILURE_COUNT] = {
    IDC_RECOVERY_FIRST, IDC_RECOVERY_SECOND, IDC_RECOVERY_LATER,
};

// Every control that DisableRecoveryPage greys, including the apply button. The note is left
// enabled so that it can say why.
static const int RecoveryFields[] = {
    IDC_RECOVERY_FIRST, IDC_RECOVERY_SECOND, IDC_RECOVERY_LATER, IDC_RECOVERY_RESET_DAYS,
    IDC_RECOVERY_RESTART_MINUTES, IDC_RECOVERY_NON_CRASH, IDC_RECOVERY_PROGRAM,
    IDC_RECOVERY_PARAMETERS, IDC_RECOVERY_REBOOT_MESSAGE, IDC_RECOVERY_APPLY,
};

// Maps a stored type to its combo item, for example SC_ACTION_RUN_COMMAND to 2. A type not in the
// table shows as item 0, "none".
static int ActionItem(SC_ACTION_TYPE type)
{
    for (int item = 0; item < (int)_countof(RecoveryActions); item++)
        if (RecoveryActions[item].type == type)
            return item;
    return 0;
}

static SC_ACTION_TYPE ChosenAction(HWND page, int combo)
{
    // With no selection CB_GETCURSEL gives CB_ERR (-1), which falls outside the table and reads as
    // SC_ACTION_NONE.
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
    // One pass over the three combos per action type. Each field stays enabled while at least one
    // failure uses its action.
    BOOL run = IsActionChosen(page, SC_ACTION_RUN_COMMAND);
    EnableWindow(GetDlgItem(page, IDC_RECOVERY_RESTART_MINUTES),
                 IsActionChosen(page, SC_ACTION_RESTART));
    EnableWindow(GetDlgItem(page, IDC_RECOVERY_PROGRAM), run);
    EnableWindow(GetDlgItem(page, IDC_RECOVERY_PARAMETERS), run);
    EnableWindow(GetDlgItem(page, IDC_RECOVERY_REBOOT_MESSAGE),
                 IsActionChosen(page, SC_ACTION_REBOOT));
}

// Used for drivers and for settings that could not be read. It disables the fields and replaces
// the note text.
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
    // Both outputs are emptied first, so a null command leaves two empty strings.
    program[0] = parameters[0] = L'\0';
    if (!command)
        return;
    while (*command == L' ')
        command++;
    LPCWSTR end;
    LPCWSTR rest;
    // Quoted example: `"C:\Program Files\a.exe" -x` gives the program `C:\Program Files\a.exe` and
    // the parameters `-x`. Without a closing quote, everything after the opening quote becomes the
    // program.
    if (*command == L'"') {
        command++;
        end = StrChrW(command, L'"');
        if (!end)
            end = command + lstrlenW(command);
        // When a closing quote is found, the parameters start after it. When there is none, end
        // already points at the NUL.
        rest = *end ? end + 1 : end;
    } else {
        // Unquoted example: `a.exe b c` gives the program `a.exe` and the parameters `b c`.
        end = StrChrW(command, L' ');
        if (!end)
            end = command + lstrlenW(command);
        rest = end;
    }
    // Copies only the end - command characters of the program. A longer piece is cut to the
    // buffer's capacity.
    StringCchCopyNW(program, programCapacity, command, end - command);
    while (*rest == L' ')
        rest++;
    StringCchCopyW(parameters, parametersCapacity, rest);
}

// The units a period is shown in, largest first. A period is shown as a
// whole number of its field's unit when it is one; otherwise in the largest
// unit that holds it exactly, with the unit's name ("30 秒", "1 小时"), so
// that nothing shown is rounded.
static const struct {
    // Because the units run largest first, the first exact divisor is the largest one. For
    // example, 5,400,000 ms is not a whole number of days or hours, so it is shown as "90"
    // followed by the minute name.
    UINT      textId;
    ULONGLONG milliseconds;
} DurationUnits[] = {
    { IDS_UNIT_DAYS, MS_PER_DAY },
    { IDS_UNIT_HOURS, 60 * MS_PER_MINUTE },
    { IDS_UNIT_MINUTES, MS_PER_MINUTE },
    { IDS_UNIT_SECONDS, MS_PER_SECOND },
    { IDS_UNIT_MILLISECONDS, 1 },
};

static void FormatDuration(ULONGLONG milliseconds, ULONGLONG fieldUnit, LPWSTR text,
                           int capacity)
{
    // Example: a reset of 86,400 s in the day field is 86,400,000 ms, exactly 1 day, so the field
    // shows "1". A reset of 3,600 s is not whole days, so the loop shows "1" with the hour name.
    // Every value divides by 1 ms, so some text is always written.
    if (milliseconds % fieldUnit == 0) {
        StringCchPrintfW(text, capacity, L"%I64u", milliseconds / fieldUnit);
        return;
    }
    for (int index = 0; index < (int)_countof(DurationUnits); index++)
        if (milliseconds % DurationUnits[index].milliseconds == 0) {
            StringCchPrintfW(text, capacity, L"%I64u %s",
                             milliseconds / DurationUnits[index].milliseconds,
                             ProgramText(DurationUnits[index].textId));
            return;
        }
}

static void SetDurationField(HWND page, int id, ULONGLONG milliseconds, ULONGLONG fieldUnit)
{
    WCHAR text[NUMBER_TEXT_LENGTH];
    FormatDuration(milliseconds, fieldUnit, text, _countof(text));
    SetDlgItemTextW(page, id, text);
}

// A whole number with the name of a unit after it, or without one in the
// field's unit; FALSE for anything else.
static BOOL ParseDuration(LPCWSTR text, ULONGLONG fieldUnit, ULONGLONG *milliseconds)
{
    // Accepts only a leading run of digits, optional spaces, then nothing or a unit name matching
    // ProgramText exactly. The caller trims the text first.
    ULONGLONG number = 0;
    int digits = 0;

    for (; *text >= L'0' && *text <= L'9'; text++, digits++) {
        if (digits == NUMBER_DIGITS)
            return FALSE;
        // At most 10 digits reach this line, so the accumulated number cannot overflow.
        number = number * 10 + (ULONGLONG)(*text - L'0');
    }
    // A leading sign, a space or an empty string has no digits and is refused.
    if (digits == 0)
        return FALSE;
    while (*text == L' ')
        text++;
    ULONGLONG unit = fieldUnit;
    if (*text) {
        unit = 0;
        // The `!unit` test stops the loop at the first unit name that matches.
        for (int index = 0; index < (int)_countof(DurationUnits) && !unit; index++)
            if (lstrcmpW(text, ProgramText(DurationUnits[index].textId)) == 0)
                unit = DurationUnits[index].milliseconds;
        if (!unit)
            return FALSE;
    }
    *milliseconds = number * unit;
    return TRUE;
}

static void ShowFailureActions(HWND page, SHEET_STATE *sheet,
                               const SERVICE_FAILURE_ACTIONSW *actions, BOOL nonCrash)
{
    WCHAR program[FIELD_LENGTH];
    WCHAR parameters[FIELD_LENGTH];
    // The restart field shows one minute when no stored action restarts the service.
    DWORD restartDelay = (DWORD)(DEFAULT_RESTART_MINUTES * MS_PER_MINUTE);
    BOOL restartSeen = FALSE;
    // A missing block, or one without an action array, counts as no actions.
    DWORD count = actions && actions->lpsaActions ? actions->cActions : 0;

    // Later failures repeat the last action stored.
    for (int index = 0; index < FAILURE_COUNT; index++) {
        SC_ACTION_TYPE type = SC_ACTION_NONE;
        DWORD delay = 0;
        if (count > 0) {
            // A failure past the stored count reuses the last action. With one stored Restart, all
            // three combos show Restart with its delay.
            const SC_ACTION *action = &actions->lpsaActions[(DWORD)index < count ? (DWORD)index
                                                                                 : count - 1];
            type = action->Type;
            delay = action->Delay;
            // The single restart field shows the delay of the first failure that restarts. Each
            // failure's own delay is still kept in storedRestartDelays for OnRecoveryApply.
            if (type == SC_ACTION_RESTART && !restartSeen) {
                restartDelay = action->Delay;
                restartSeen = TRUE;
            }
        }
        // These copies are what OnRecoveryApply compares against to tell which fields the user
        // left unchanged.
        sheet->storedActionTypes[index] = type;
        sheet->storedRestartDelays[index] = delay;
        SendDlgItemMessageW(page, ActionCombos[index], CB_SETCURSEL, ActionItem(type), 0);
        // The combo remembers the type it shows, so OnActionChosen can restore it when the user
        // declines the reboot question.
        SetWindowLongPtrW(GetDlgItem(page, ActionCombos[index]), GWLP_USERDATA, type);
    }
    // With no actions the stored reset period is 0, so the field shows "0".
    sheet->storedResetPeriod = count == 0 ? 0 : actions->dwResetPeriod;
    // INFINITE is shown as an empty field. On apply, ReadDurationField reads an empty field back
    // as INFINITE seconds.
    if (count > 0 && actions->dwResetPeriod == INFINITE)
        SetDlgItemTextW(page, IDC_RECOVERY_RESET_DAYS, L"");
    else
        SetDurationField(page, IDC_RECOVERY_RESET_DAYS,
                         sheet->storedResetPeriod * MS_PER_SECOND, MS_PER_DAY);
    SetDurationField(page, IDC_RECOVERY_RESTART_MINUTES, restartDelay, MS_PER_MINUTE);
    // A null block passes a null command, which leaves both fields empty.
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

// The returned block belongs to the caller. ShowStoredRecovery wraps it in OwnedLocal, and
// FreeSheetContent releases the copy held in the sheet content.
SERVICE_FAILURE_ACTIONSW *ReadStoredRecovery(const SERVICE_CONNECTION *connection,
                                            LPCWSTR serviceName, BOOL *flagRead,
                                            BOOL *nonCrashFailures)
{
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_QUERY_CONFIG));
    SERVICE_FAILURE_ACTIONSW *actions = NULL;

    *flagRead = FALSE;
    *nonCrashFailures = FALSE;
    if (service) {
        actions = (SERVICE_FAILURE_ACTIONSW *)QueryServiceConfig2Block(
            service, SERVICE_CONFIG_FAILURE_ACTIONS);
        *flagRead = actions && QueryFailureActionsFlag(service, nonCrashFailures);
    }
    return actions;
}

// Shows what is stored, or greys the page saying why.
static void ShowRecovery(HWND page, SHEET_STATE *sheet, const SERVICE_FAILURE_ACTIONSW *actions,
                         BOOL flagRead, BOOL nonCrash)
{
    // The configuration comes from the content read before the sheet opened. It is not read again
    // here.
    const QUERY_SERVICE_CONFIGW *config = sheet->content.details.config;

    // The driver test comes first, so a driver gets the driver note even when its settings could
    // not be read.
    if (config && (config->dwServiceType & SERVICE_DRIVER))
        DisableRecoveryPage(page, IDS_RECOVERY_NOTE_DRIVER);
    else if (!config || !actions || !flagRead)
        DisableRecoveryPage(page, IDS_RECOVERY_NOTE_UNREADABLE);
    else
        ShowFailureActions(page, sheet, actions, nonCrash);
}

// Carries the service name in, and the block and flag results out, of the call made on the
// connection.
typedef struct RECOVERY_READING {
    LPCWSTR                   serviceName;
    SERVICE_FAILURE_ACTIONSW *actions;
    BOOL                      flagRead;
    BOOL                      nonCrash;
} RECOVERY_READING;

static BOOL ReadRecoveryOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    RECOVERY_READING *reading = (RECOVERY_READING *)context;

    reading->actions = ReadStoredRecovery(connection, reading->serviceName, &reading->flagRead,
                                          &reading->nonCrash);
    // Returns TRUE even when the read failed. Failure shows up as a null block or a FALSE flag,
    // and ShowRecovery turns that into the "unreadable" note.
    return TRUE;
}

// Reads what is stored again (after a change, or a failed one) and shows it.
static void ShowStoredRecovery(HWND page, SHEET_STATE *sheet)
{
    // The results start as NULL and FALSE. If the call leaves them untouched, the page shows the
    // "unreadable" note.
    RECOVERY_READING reading = { sheet->serviceName, NULL, FALSE, FALSE };
    RunSheetCall(page, sheet, ReadRecoveryOnConnection, &reading, IDS_READING_SERVICE);
    // ShowRecovery copies everything it needs into the controls and the stored arrays, so the
    // block can be freed when this function returns.
    OwnedLocal<SERVICE_FAILURE_ACTIONSW> actions(reading.actions);
    ShowRecovery(page, sheet, actions, reading.flagRead, reading.nonCrash);
}

// Whether a period field still shows what was read (the shown text of
// stored, as ShowFailureActions wrote it).
static BOOL FieldShows(HWND page, int id, LPCWSTR shown)
{
    WCHAR text[NUMBER_TEXT_LENGTH] = L"";
    GetDlgItemTextW(page, id, text, _countof(text));
    // An exact text comparison: any retyping that changes the text, even to an equal value, counts
    // as a change.
    return lstrcmpW(text, shown) == 0;
}

// A period from 0 to high (ms) in steps of step; an empty field gives
// emptyValue when it is allowed. FALSE after saying what is wrong.
static BOOL ReadDurationField(HWND page, int id, UINT fieldId, ULONGLONG fieldUnit,
                              ULONGLONG step, ULONGLONG high, BOOL emptyAllowed,
                              ULONGLONG emptyValue, ULONGLONG *value)
{
    WCHAR text[NUMBER_TEXT_LENGTH] = L"";
    GetDlgItemTextW(page, id, text, _countof(text));
    // Surrounding spaces are removed, so a field holding only spaces counts as empty.
    StrTrimW(text, L" ");
    // The empty value is returned without the range check. For the reset field this is INFINITE ×
    // 1000, which is above the reset limit.
    if (!text[0] && emptyAllowed) {
        *value = emptyValue;
        return TRUE;
    }
    ULONGLONG milliseconds;
    // The step test refuses values finer than allowed. For example, "1500" with the millisecond
    // name in the reset field fails because 1500 % 1000 is not 0.
    if (ParseDuration(text, fieldUnit, &milliseconds) && milliseconds <= high &&
        milliseconds % step == 0) {
        *value = milliseconds;
        return TRUE;
    }
    // The message gives the field's name and the range 0 to high in the field's unit, using
    // integer division.
    ShowMessage(AppInstance, page, FALSE, MB_ICONEXCLAMATION, IDS_RECOVERY_NUMBER_RANGE,
                IDS_APP_CAPTION, ProgramText(fieldId), 0, (int)(high / fieldUnit));
    HWND edit = GetDlgItem(page, id);
    // Selects the whole text and puts the focus there, so the user can retype the value at once.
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
    // Any failure in getting the privilege is silent here; the write goes ahead either way.
    if (LookupPrivilegeValueW(NULL, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
}

typedef struct RECOVERY_CHANGE {
    BOOL nonCrash;
    BOOL storedNonCrash;        // the flag as read, put back when the actions fail
    SERVICE_FAILURE_ACTIONSW *actions;
} RECOVERY_CHANGE;

// Passes the prepared change to WriteServiceRecovery inside ChangeSheetService's call.
static BOOL WriteRecovery(SC_HANDLE service, void *context, UINT *failure)
{
    const RECOVERY_CHANGE *change = (const RECOVERY_CHANGE *)context;

    return WriteServiceRecovery(service, change->actions, change->nonCrash,
                                change->storedNonCrash, failure);
}

static void OnRecoveryApply(HWND page, SHEET_STATE *sheet)
{
    SC_ACTION actions[FAILURE_COUNT];
    WCHAR program[FIELD_LENGTH] = L"";
    WCHAR parameters[FIELD_LENGTH] = L"";
    WCHAR command[COMMAND_LENGTH] = L"";
    WCHAR rebootMessage[FIELD_LENGTH] = L"";
    WCHAR shownReset[NUMBER_TEXT_LENGTH] = L"";
    WCHAR shownDelay[NUMBER_TEXT_LENGTH] = L"";
    ULONGLONG reset;
    ULONGLONG restartDelay;
    BOOL anyAction = FALSE;
    BOOL nonCrash = IsDlgButtonChecked(page, IDC_RECOVERY_NON_CRASH) == BST_CHECKED;

    // The whole seconds below "never" (INFINITE); a delay is a DWORD of ms.
    if (!ReadDurationField(page, IDC_RECOVERY_RESET_DAYS, IDS_RECOVERY_FIELD_DAYS, MS_PER_DAY,
                           MS_PER_SECOND, (ULONGLONG)RECOVERY_RESET_LIMIT * MS_PER_SECOND, TRUE,
                           (ULONGLONG)INFINITE * MS_PER_SECOND, &reset) ||
        !ReadDurationField(page, IDC_RECOVERY_RESTART_MINUTES, IDS_RECOVERY_FIELD_MINUTES,
                           MS_PER_MINUTE, 1, MAXDWORD, FALSE, 0, &restartDelay))
        return;
    // A field left as it was shown writes back what was read, exactly; each
    // failure that restarted keeps its own delay.
    BOOL resetKept = FALSE;
    // An INFINITE period was shown as an empty field, so resetKept stays FALSE. An empty field
    // still reads as INFINITE × 1000 ms, and dividing by 1000 writes INFINITE again.
    if (sheet->storedResetPeriod != INFINITE) {
        // Formats the stored period exactly as ShowFailureActions did, so that an unchanged field
        // compares equal.
        FormatDuration(sheet->storedResetPeriod * MS_PER_SECOND, MS_PER_DAY, shownReset,
                       _countof(shownReset));
        resetKept = FieldShows(page, IDC_RECOVERY_RESET_DAYS, shownReset);
    }
    DWORD firstDelay = (DWORD)(DEFAULT_RESTART_MINUTES * MS_PER_MINUTE);
    // The loop runs backwards so that the lowest index that restarts wins. That matches the delay
    // shown in the field.
    for (int index = FAILURE_COUNT - 1; index >= 0; index--)
        if (sheet->storedActionTypes[index] == SC_ACTION_RESTART)
            firstDelay = sheet->storedRestartDelays[index];
    FormatDuration(firstDelay, MS_PER_MINUTE, shownDelay, _countof(shownDelay));
    BOOL delayKept = FieldShows(page, IDC_RECOVERY_RESTART_MINUTES, shownDelay);
    GetDlgItemTextW(page, IDC_RECOVERY_PROGRAM, program, _countof(program));
    GetDlgItemTextW(page, IDC_RECOVERY_PARAMETERS, parameters, _countof(parameters));
    GetDlgItemTextW(page, IDC_RECOVERY_REBOOT_MESSAGE, rebootMessage, _countof(rebootMessage));
    StrTrimW(program, L" ");
    StrTrimW(parameters, L" ");
    // The command is built only when a program is given. Parameters without a program are dropped.
    if (program[0]) {
        // Quoted when it holds a space, so that the path stays one piece.
        StringCchPrintfW(command, _countof(command),
                         StrChrW(program, L' ') ? L"\"%s\"%s%s" : L"%s%s%s", program,
                         parameters[0] ? L" " : L"", parameters);
    }

    for (int index = 0; index < FAILURE_COUNT; index++) {
        actions[index].Type = ChosenAction(page, ActionCombos[index]);
        actions[index].Delay = 0;
        // Example: stored delays of 2, 5 and 5 minutes show "2". Left as "2", each failure keeps
        // its own delay. Changed to "3", every Restart gets 180,000 ms, as does a failure newly
        // set to Restart.
        if (actions[index].Type == SC_ACTION_RESTART)
            actions[index].Delay = delayKept &&
                                           sheet->storedActionTypes[index] == SC_ACTION_RESTART
                                       ? sheet->storedRestartDelays[index]
                                       : (DWORD)restartDelay;
        anyAction = anyAction || actions[index].Type != SC_ACTION_NONE;
    }
    // No action at all removes the actions and the reset period (an empty
    // array); empty texts remove the program and the message.
    SERVICE_FAILURE_ACTIONSW failureActions;
    // With no action at all, both the reset period and the action count become 0.
    failureActions.dwResetPeriod = !anyAction ? 0
                                   : resetKept ? sheet->storedResetPeriod
                                               : (DWORD)(reset / MS_PER_SECOND);
    failureActions.lpRebootMsg = rebootMessage;
    failureActions.lpCommand = command;
    failureActions.cActions = anyAction ? FAILURE_COUNT : 0;
    failureActions.lpsaActions = actions;
    // A nonzero result is shown as a message. Without a read configuration, the check uses the
    // own-process type.
    UINT fault = CheckServiceRecovery(&failureActions, sheet->content.details.config
                                                            ? sheet->content.details.config->dwServiceType
                                                            : SERVICE_WIN32_OWN_PROCESS);
    if (fault) {
        ShowMessage(AppInstance, page, FALSE, MB_ICONEXCLAMATION, fault, IDS_APP_CAPTION);
        SetFocus(GetDlgItem(page, IDC_RECOVERY_PROGRAM));
        return;
    }
    // The privilege is enabled only when at least one failure would restart the computer.
    if (IsActionChosen(page, SC_ACTION_REBOOT))
        EnableShutdownPrivilege();

    RECOVERY_CHANGE change = { nonCrash, sheet->storedNonCrashFailures, &failureActions };
    UINT failure;
    if (!ChangeSheetService(page, sheet, SERVICE_CHANGE_CONFIG | SERVICE_START,
                            IDS_RECOVERY_ACTIONS_FAILED, WriteRecovery, &change, &failure))
        ReportSheetChangeFailure(page, sheet, failure);
    // The settings are read again whether or not the write succeeded, so the page and the stored
    // arrays match what the manager now holds.
    ShowStoredRecovery(page, sheet);
}

// Choosing 重新启动计算机 asks first; No puts the previous choice back.
static void OnActionChosen(HWND page, HWND combo)
{
    // Holds the last accepted type, set by ShowFailureActions or by an earlier call here.
    SC_ACTION_TYPE previous = (SC_ACTION_TYPE)GetWindowLongPtrW(combo, GWLP_USERDATA);
    SC_ACTION_TYPE chosen = ChosenAction(page, GetDlgCtrlID(combo));

    // The question is asked only on a switch to reboot from another action. MB_DEFBUTTON2 makes No
    // the default answer.
    if (chosen == SC_ACTION_REBOOT && previous != SC_ACTION_REBOOT &&
        ShowMessage(AppInstance, page, FALSE, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                    IDS_RECOVERY_REBOOT_ASK, IDS_APP_CAPTION) != IDYES) {
        SendMessageW(combo, CB_SETCURSEL, ActionItem(previous), 0);
        chosen = previous;
    }
    SetWindowLongPtrW(combo, GWLP_USERDATA, chosen);
    EnableActionFields(page);
}

// The combos are filled before ShowRecovery selects their items. The page opens with the content
// already read, without a new call.
static void InitRecoveryPage(HWND page, SHEET_STATE *sheet)
{
    for (int index = 0; index < FAILURE_COUNT; index++) {
        HWND combo = GetDlgItem(page, ActionCombos[index]);
        for (int item = 0; item < (int)_countof(RecoveryActions); item++)
            SendMessageW(combo, CB_INSERTSTRING, item,
                         (LPARAM)ProgramText(RecoveryActions[item].textId));
    }
    // Each edit limit is one below its buffer size, so GetDlgItemTextW always gets the whole text
    // plus the NUL.
    SendDlgItemMessageW(page, IDC_RECOVERY_RESET_DAYS, EM_LIMITTEXT, NUMBER_TEXT_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_RESTART_MINUTES, EM_LIMITTEXT, NUMBER_TEXT_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_PROGRAM, EM_LIMITTEXT, FIELD_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_PARAMETERS, EM_LIMITTEXT, FIELD_LENGTH - 1, 0);
    SendDlgItemMessageW(page, IDC_RECOVERY_REBOOT_MESSAGE, EM_LIMITTEXT, FIELD_LENGTH - 1, 0);
    ShowRecovery(page, sheet, sheet->content.failureActions, sheet->content.nonCrashRead,
                 sheet->content.nonCrashFailures);
}

static void OnRecoveryCommand(HWND page, SHEET_STATE *sheet, WORD id, WORD code, HWND control)
{
    switch (id) {
    case IDC_RECOVERY_FIRST:
    case IDC_RECOVERY_SECOND:
    case IDC_RECOVERY_LATER:
        // Only a selection change is handled, not other combo notifications.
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
    // Until state has been stored in DWLP_USER this is null, and WM_COMMAND is then ignored.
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
