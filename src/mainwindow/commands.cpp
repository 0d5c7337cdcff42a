// Commands of the main window: the command switch, list notifications, the
// filters and the availability of the commands for the selected service.
#include "mainwindow/mainwindow.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <strsafe.h>

#include "about/about.h"
#include "control/control.h"
#include "editing/editing.h"
#include "infosheet/infosheet.h"
#include "resources/resource.h"
#include "services/services.h"
#include "ui/ui.h"

#define DISPLAY_NAME_LENGTH 499

// The maker's home page (command 访问作者网站).
#define KELVANE_WEBSITE L"https://www.kelvane.example/"

// The commands that need a selected service.
static const UINT SelectionCommands[] = {
    IDM_DELETE, IDM_MODIFY, IDM_RUN, IDM_PAUSE, IDM_STOP, IDM_RESTART, IDM_INFORMATION, IDM_COPY,
};

// Enables or disables one command: its toolbar button (indeterminate when
// disabled) and then its menu item; a command without a button (copy) has
// only the menu item.
static void EnableCommand(HMENU menu, UINT command, BOOL enable)
{
    TBBUTTONINFOW button = {};
    button.cbSize = sizeof(button);
    button.dwMask = TBIF_STATE;

    if (Toolbar && SendMessageW(Toolbar, TB_GETBUTTONINFOW, command, (LPARAM)&button) != -1) {
        button.fsState = enable ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE;
        if (!SendMessageW(Toolbar, TB_SETBUTTONINFOW, command, (LPARAM)&button))
            return;
    }
    EnableMenuItem(menu, command, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
}

static void EnableSelectionCommands(HMENU menu, BOOL enable)
{
    for (UINT command : SelectionCommands)
        EnableCommand(menu, command, enable);
}

// The controls that apply to a service: run starts a stopped service or
// continues a paused one, pause needs a running service that accepts it,
// stop (and restart with it) one that runs or is paused and accepts stop.
// A service on its way between states takes none.
typedef struct CONTROL_COMMANDS {
    BOOL run;
    BOOL pause;
    BOOL stop;
} CONTROL_COMMANDS;

static void AddApplicableCommands(DWORD state, DWORD accepted, CONTROL_COMMANDS *commands)
{
    switch (state) {
    case SERVICE_STOPPED:
        commands->run = TRUE;
        break;
    case SERVICE_RUNNING:
        commands->pause |= (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
        commands->stop |= (accepted & SERVICE_ACCEPT_STOP) != 0;
        break;
    case SERVICE_PAUSED:
        commands->run = TRUE;
        commands->stop |= (accepted & SERVICE_ACCEPT_STOP) != 0;
        break;
    }
}

// Of the commands that apply, those the service's own security settings
// allow: a command it refuses is greyed rather than refused afterwards.
static void KeepGrantedCommands(const SERVICE_CONNECTION *connection, LPCWSTR name, DWORD state,
                                CONTROL_COMMANDS *commands)
{
    if (commands->run)
        commands->run = ServiceGrantsRights(connection, name,
                                            state == SERVICE_PAUSED ? SERVICE_RIGHTS_CONTINUE
                                                                    : SERVICE_RIGHTS_START);
    if (commands->pause)
        commands->pause = ServiceGrantsRights(connection, name, SERVICE_RIGHTS_PAUSE);
    if (commands->stop)
        commands->stop = ServiceGrantsRights(connection, name, SERVICE_RIGHTS_STOP);
}

static void EnableControlCommands(HMENU menu, const CONTROL_COMMANDS *commands)
{
    EnableCommand(menu, IDM_RUN, commands->run);
    EnableCommand(menu, IDM_PAUSE, commands->pause);
    EnableCommand(menu, IDM_STOP, commands->stop);
    EnableCommand(menu, IDM_RESTART, commands->stop);
}

// With several rows selected, a command is available when it applies to at
// least one of them, by each service's state and accepted controls as its
// record has them.
static void EnableCommandsForRows(HMENU menu)
{
    CONTROL_COMMANDS commands = {};
    int row = -1;

    while ((row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, row, LVNI_SELECTED)) >= 0 &&
           !(commands.run && commands.pause && commands.stop)) {
        const SERVICE_RECORD *record = RowRecord(row);
        if (record)
            AddApplicableCommands(record->status.dwCurrentState,
                                  record->status.dwControlsAccepted, &commands);
    }
    EnableControlCommands(menu, &commands);
    ShowServiceCounters(SelectedRowCount());
}

// What the commands of one service are: its state (unless given), the
// commands that apply, those its security settings grant, and its display
// name for the status bar.
typedef struct COMMAND_CHECK {
    REMOTE_WORK      work;
    WCHAR            name[SERVICE_NAME_LENGTH];
    DWORD            state;             // (DWORD)-1: read it
    DWORD            generation;
    BOOL             read;              // the state was read (or given)
    CONTROL_COMMANDS commands;
    BOOL             modify;
    BOOL             remove;
    WCHAR            displayName[DISPLAY_NAME_LENGTH];
} COMMAND_CHECK;

static void CheckCommands(const SERVICE_CONNECTION *connection, COMMAND_CHECK *check)
{
    // A state given is the one an operation heads for; the commands then
    // take the service as accepting stop.
    DWORD accepted = SERVICE_ACCEPT_STOP;
    DWORD state = check->state;

    check->read = state != (DWORD)-1 ||
                  QueryServiceState(connection, check->name, &state, &accepted);
    if (!check->read)
        return;
    AddApplicableCommands(state, accepted, &check->commands);
    KeepGrantedCommands(connection, check->name, state, &check->commands);
    check->modify = ServiceGrantsRights(connection, check->name, SERVICE_RIGHTS_CHANGE);
    check->remove = ServiceGrantsRights(connection, check->name, SERVICE_RIGHTS_DELETE);
    if (ReadDisplayName(connection, check->name, check->displayName,
                        _countof(check->displayName)))
        StrTrimW(check->displayName, L"\r\n ");
    else
        check->displayName[0] = L'\0';
}

static void ShowCheckedCommands(HMENU menu, const COMMAND_CHECK *check)
{
    if (!check->read) {
        EnableSelectionCommands(menu, FALSE);
        return;
    }
    EnableControlCommands(menu, &check->commands);
    EnableCommand(menu, IDM_MODIFY, check->modify);
    EnableCommand(menu, IDM_DELETE, check->remove);
    if (check->displayName[0])
        SetStatusText(StatusBar, 0, L"%s", check->displayName);
}

// Another computer's check runs on the thread that talks to it and is shown
// when it comes back, unless the selection or the state has been asked
// about again since.
static DWORD CommandCheckGeneration;

static void RunCommandCheck(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    CheckCommands(connection, (COMMAND_CHECK *)work);
}

static void ApplyCommandCheck(HWND window, REMOTE_WORK *work)
{
    COMMAND_CHECK *check = (COMMAND_CHECK *)work;
    WCHAR name[SERVICE_NAME_LENGTH];

    if (check->generation != CommandCheckGeneration || SelectedRowCount() != 1 ||
        ReadSelectedServiceName(name, _countof(name)) < 0 || lstrcmpW(name, check->name) != 0)
        return;
    ShowCheckedCommands(GetMenu(window), check);
}

// Until the other computer answers, the commands follow the row's record;
// the check then greys what the service refuses.
static void CheckCommandsAway(HWND window, HMENU menu, int row, DWORD state)
{
    const SERVICE_RECORD *record = RowRecord(row);
    CONTROL_COMMANDS commands = {};

    if (record) {
        if (state == (DWORD)-1)
            AddApplicableCommands(record->status.dwCurrentState,
                                  record->status.dwControlsAccepted, &commands);
        else
            AddApplicableCommands(state, SERVICE_ACCEPT_STOP, &commands);
        SetStatusText(StatusBar, 0, L"%s", record->displayName);
    }
    EnableControlCommands(menu, &commands);
    COMMAND_CHECK *check = record ? (COMMAND_CHECK *)NewRemoteWork(sizeof(COMMAND_CHECK),
                                                                   RunCommandCheck,
                                                                   ApplyCommandCheck)
                                  : NULL;
    if (!check)
        return;
    StringCchCopyW(check->name, _countof(check->name), record->name);
    check->state = state;
    check->generation = CommandCheckGeneration;
    QueueRemoteWork(window, &check->work);
}

void UpdateCommandStates(HWND window, HMENU menu, DWORD state)
{
    ShowStatusReady();
    if (!menu)
        menu = GetMenu(window);
    // A check on its way is about an older selection or state.
    CommandCheckGeneration++;

    WCHAR name[SERVICE_NAME_LENGTH];
    int row = ReadSelectedServiceName(name, SERVICE_NAME_LENGTH - 1);

    EnableSelectionCommands(menu, row >= 0);
    if (row < 0)
        return;
    if (SelectedRowCount() > 1) {
        EnableCommandsForRows(menu);
        return;
    }
    const SERVICE_CONNECTION *connection = WindowConnection(window);
    if (HasConnectionThread(connection)) {
        CheckCommandsAway(window, menu, row, state);
    } else {
        COMMAND_CHECK check = {};
        StringCchCopyW(check.name, _countof(check.name), name);
        check.state = state;
        CheckCommands(connection, &check);
        ShowCheckedCommands(menu, &check);
    }
    ShowServiceCounters(row + 1);
}

void OnFilterChanged(HWND combo, HWND window)
{
    int selection = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (combo == CategoryCombo && selection >= 0 && selection < CATEGORY_COUNT)
        CurrentCategory = CategoryFilters[selection];
    else if (combo == StateCombo && selection >= 0 && selection < STATE_FILTER_COUNT)
        CurrentStateFilter = StateFilters[selection];
    RefreshServiceList(window, CurrentCategory, CurrentStateFilter);
}

// A dependency's start selects that dependency's row: the row of the service
// the command is about becomes the first selected one again, alone.
static void KeepServiceRowFirstSelected(LPCWSTR serviceName)
{
    WCHAR first[SERVICE_NAME_LENGTH];
    LVITEMW item = {};

    if (ReadSelectedServiceName(first, _countof(first)) >= 0 && lstrcmpW(first, serviceName) == 0)
        return;
    item.stateMask = LVIS_SELECTED;
    item.state = 0;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
    SelectServiceRow(serviceName);
}

// The selected service is named once, here: the questions, the request and
// the progress dialog all act on that name, whatever the selection does in
// the meantime.
BOOL ControlSelectedService(HWND owner, int requestCode)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    CONTROL_CONTEXT context = WindowControlContext(MainWindow);

    if (ReadSelectedServiceName(name, _countof(name)) < 0)
        return FALSE;
    BOOL ran = ControlServiceByName(owner, &context, name, requestCode);
    KeepServiceRowFirstSelected(name);
    return ran;
}

BOOL RestartSelectedService(HWND owner)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    CONTROL_CONTEXT context = WindowControlContext(MainWindow);

    if (ReadSelectedServiceName(name, _countof(name)) < 0)
        return FALSE;
    BOOL restarted = RestartServiceByName(owner, &context, name);
    // Each step selected its service's row: the restarted service's row is
    // the selection again, alone.
    ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED);
    SelectServiceRow(name);
    return restarted;
}

BOOL ControlSelectedServices(HWND owner, int request)
{
    int count = 0;

    if (IsControlWorkerRunning())
        return FALSE;
    OwnedLocal<LPCWSTR> names(SelectedServiceNames(&count));
    if (!names || count == 0)
        return FALSE;
    return ControlServices(owner, WindowConnection(MainWindow), names, count, request);
}

// Start, pause or stop the selected service: the buttons first show the
// state the service is heading for, then the row shows the state it reached,
// and the buttons the state it is really in (a refused, failed or cancelled
// request leaves it where it was). The service is the one selected now; the
// row refreshed at the end is its row, wherever the selection went.
// Several rows selected: one request for all of them, then the rows and
// counters as the system now has them.
void OnBulkResult(HWND window)
{
    FollowServiceChanges(window);
    RecountServiceStates();
    UpdateCommandStates(window, NULL, (DWORD)-1);
}

static void OnBulkCommand(HWND window, int request)
{
    // The rows follow once before the summary (WM_BULK_RESULT) and again
    // after it, for what changed while it was read.
    ControlSelectedServices(window, request);
    OnBulkResult(window);
}

static void OnControlCommand(HWND window, DWORD expectedState, int requestCode)
{
    WCHAR name[SERVICE_NAME_LENGTH];

    if (SelectedRowCount() > 1) {
        OnBulkCommand(window, requestCode);
        return;
    }
    if (ReadSelectedServiceName(name, _countof(name)) < 0)
        return;
    UpdateCommandStates(window, NULL, expectedState);
    ControlSelectedService(window, requestCode);
    RefreshServiceRow(name);
    RecountServiceStates();
    UpdateCommandStates(window, NULL, (DWORD)-1);
}

// Restart the selected service: the buttons show it heading for running,
// then the row and the buttons show where it ended up.
static void OnRestartCommand(HWND window)
{
    WCHAR name[SERVICE_NAME_LENGTH];

    if (SelectedRowCount() > 1) {
        OnBulkCommand(window, BULK_RESTART);
        return;
    }
    if (ReadSelectedServiceName(name, _countof(name)) < 0)
        return;
    UpdateCommandStates(window, NULL, SERVICE_RUNNING);
    RestartSelectedService(window);
    RefreshServiceRow(name);
    RecountServiceStates();
    UpdateCommandStates(window, NULL, (DWORD)-1);
}

// The delete dialog is asked about the service selected when the command
// came, whatever the selection does while it is open; a deletion it tried
// fills the list anew.
static void OnDeleteCommand(HWND window)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    CONTROL_CONTEXT context = WindowControlContext(window);
    DELETE_REQUEST request = { &context, name };

    if (SelectedRowCount() > 1) {
        OnBulkCommand(window, BULK_DELETE);
        return;
    }
    ReadSelectedServiceName(name, _countof(name));
    if (RunModalDialog(IDD_DELETE, window, DeleteServiceDialogProc, (LPARAM)&request) ==
        DELETE_ATTEMPTED)
        RefreshServiceList(window, CurrentCategory, CurrentStateFilter);
    RecountServiceStates();
}

// A service created is listed and its row selected.
static void OnAddCommand(HWND window)
{
    CONTROL_CONTEXT context = WindowControlContext(window);
    SERVICE_DIALOG_REQUEST request = {};

    request.context = &context;
    if (RunModalDialog(IDD_SERVICE, window, AddServiceDlgProc, (LPARAM)&request) != IDOK)
        return;
    RefreshServiceList(window, CurrentCategory, CurrentStateFilter);
    SelectServiceRow(request.createdName);
}

// What the modify dialog shows is read before it opens, on another computer
// while the window answers; 取消 there opens no dialog.
typedef struct MODIFY_WORK {
    CONNECTION_WORK work;
    WCHAR           name[SERVICE_NAME_LENGTH];
    MODIFY_CONTENT  content;
} MODIFY_WORK;

static void RunModifyWork(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    MODIFY_WORK *modify = (MODIFY_WORK *)work;
    ReadModifyContent(connection, modify->name, &modify->content);
}

static void FreeModifyWork(CONNECTION_WORK *work)
{
    FreeModifyContent(&((MODIFY_WORK *)work)->content);
}

// A service changed shows its new texts in its row.
static void OnModifyCommand(HWND window)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    CONTROL_CONTEXT context = WindowControlContext(window);
    SERVICE_DIALOG_REQUEST request = {};

    if (ReadSelectedServiceName(name, _countof(name)) < 0)
        return;
    MODIFY_WORK *work = (MODIFY_WORK *)NewConnectionWork(sizeof(MODIFY_WORK), RunModifyWork);
    if (!work)
        return;
    work->work.free = FreeModifyWork;
    StringCchCopyW(work->name, _countof(work->name), name);
    request.context = &context;
    request.serviceName = name;
    request.content = &work->content;
    BOOL read = RunWorkAnswering(window, WindowConnection(window), &work->work,
                                 IDS_READING_SERVICE);
    if (read && RunModalDialog(IDD_SERVICE, window, ModifyServiceDlgProc, (LPARAM)&request) ==
                    IDOK)
        RefreshServiceRow(name);
    ReleaseConnectionWork(&work->work);
}

// What the sheet shows is read before it opens, on another computer while
// the window answers; 取消 there opens no sheet.
typedef struct SHEET_WORK {
    CONNECTION_WORK work;
    WCHAR           name[SERVICE_NAME_LENGTH];
    SHEET_CONTENT   content;
} SHEET_WORK;

static void RunSheetWork(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    SHEET_WORK *sheet = (SHEET_WORK *)work;
    ReadSheetContent(connection, sheet->name, &sheet->content);
}

static void FreeSheetWork(CONNECTION_WORK *work)
{
    FreeSheetContent(&((SHEET_WORK *)work)->content);
}

static void OnInformationCommand(HWND window)
{
    WCHAR name[SERVICE_NAME_LENGTH] = L"";
    SHEET_REQUEST request = { WindowConnection(window), name, NULL };

    // Without a selection the sheet says so itself.
    if (ReadSelectedServiceName(name, _countof(name)) < 0) {
        RunModalDialog(IDD_INFO_SHEET, window, InfoSheetDialogProc, (LPARAM)&request);
        return;
    }
    SHEET_WORK *work = (SHEET_WORK *)NewConnectionWork(sizeof(SHEET_WORK), RunSheetWork);
    if (!work)
        return;
    work->work.free = FreeSheetWork;
    StringCchCopyW(work->name, _countof(work->name), name);
    if (RunWorkAnswering(window, request.connection, &work->work, IDS_READING_SERVICE)) {
        request.content = &work->content;
        RunModalDialog(IDD_INFO_SHEET, window, InfoSheetDialogProc, (LPARAM)&request);
    }
    ReleaseConnectionWork(&work->work);
}

static void OnOptionsCommand(HWND window)
{
    RunModalDialog(IDD_OPTIONS, window, OptionsDlgProc, 0);
    // The live list's interval for another computer may have changed.
    ApplyAutoRefresh(window);
}

static void OnCopyCommand(HWND window)
{
    WCHAR text[APP_TEXT_LENGTH];
    WCHAR caption[APP_TEXT_LENGTH];

    if (!CopySelectionToClipboard(window))
        return;
    LoadText(IDS_COPIED, text, _countof(text));
    LoadText(IDS_COPIED_CAPTION, caption, _countof(caption));
    MessageBoxW(window, text, caption, MB_ICONINFORMATION);
}

static void OpenWebsite(void)
{
    ShellExecuteW(NULL, L"open", KELVANE_WEBSITE, NULL, NULL, SW_SHOW);
}

// Answers FALSE for a command this window does not handle.
BOOL OnMainWindowCommand(HWND window, WPARAM wParam, LPARAM lParam)
{
    HWND control = (HWND)lParam;
    if (control && (control == CategoryCombo || control == StateCombo)) {
        if (HIWORD(wParam) == CBN_SELCHANGE)
            OnFilterChanged(control, window);
        return TRUE;
    }

    switch (LOWORD(wParam)) {
    case IDM_RUN:
        OnControlCommand(window, SERVICE_RUNNING, CONTROL_START);
        return TRUE;
    case IDM_PAUSE:
        OnControlCommand(window, SERVICE_PAUSED, SERVICE_CONTROL_PAUSE);
        return TRUE;
    case IDM_STOP:
        OnControlCommand(window, SERVICE_STOPPED, SERVICE_CONTROL_STOP);
        return TRUE;
    case IDM_RESTART:
        OnRestartCommand(window);
        return TRUE;
    case IDM_ADD:
        OnAddCommand(window);
        return TRUE;
    case IDM_MODIFY:
        OnModifyCommand(window);
        return TRUE;
    case IDM_DELETE:
        OnDeleteCommand(window);
        return TRUE;
    case IDM_OPTIONS:
        OnOptionsCommand(window);
        return TRUE;
    case IDM_EXIT:
        SendMessageW(window, WM_CLOSE, 0, 0);
        return TRUE;
    case IDM_REFRESH:
        OnRefreshCommand(window);
        return TRUE;
    case IDM_CONNECT_COMPUTER:
        OnConnectCommand(window);
        return TRUE;
    case IDM_LOCAL_COMPUTER:
        OnLocalComputerCommand(window);
        return TRUE;
    case IDM_COPY:
        OnCopyCommand(window);
        return TRUE;
    case IDM_SELECT_ALL:
        SelectAllRows();
        return TRUE;
    case IDM_WEBSITE:
        OpenWebsite();
        return TRUE;
    case IDM_INFORMATION:
        OnInformationCommand(window);
        return TRUE;
    case IDM_ABOUT:
        RunModalDialog(IDD_ABOUT, window, AboutDialogProc, 0);
        return TRUE;
    case IDM_RESET_FONT:
        ResetListFont();
        return TRUE;
    case IDM_FONT:
        ChooseListFont(&ListSettings.font);
        return TRUE;
    case IDM_FIND:
        OnFindCommand(window);
        return TRUE;
    case IDM_EXPORT:
        OnExportCommand(window);
        return TRUE;
    case IDM_AUTO_REFRESH:
        OnAutoRefreshCommand(window);
        return TRUE;
    }
    return FALSE;
}

void OnSelectionChanged(HWND window)
{
    RemovePropW(window, SELECTION_PENDING_PROPERTY);
    UpdateCommandStates(window, NULL, (DWORD)-1);
}

// Selecting many rows at once changes each of them: with several selected,
// the commands are brought up to date once, after the last change. The
// list may tell of a row's selection before it counts the row, so a row
// that became selected also asks for that later update.
static void OnListItemChanged(HWND window, const NMLISTVIEW *change)
{
    BOOL selected = (change->uChanged & LVIF_STATE) && (change->uNewState & LVIS_SELECTED) &&
                    !(change->uOldState & LVIS_SELECTED);

    if ((selected || SelectedRowCount() > 1) && !GetPropW(window, SELECTION_PENDING_PROPERTY) &&
        PostMessageW(window, WM_SELECTION_CHANGED, 0, 0))
        SetPropW(window, SELECTION_PENDING_PROPERTY, (HANDLE)1);
    if (SelectedRowCount() <= 1)
        UpdateCommandStates(window, NULL, (DWORD)-1);
}

LRESULT OnMainWindowNotify(HWND window, LPNMHDR header)
{
    if (header->hwndFrom == Rebar && header->code == RBN_CHILDSIZE)
        return OnRebarChildSize((NMREBARCHILDSIZE *)header);
    if (header->hwndFrom != ServiceListView)
        return 0;

    switch (header->code) {
    case LVN_COLUMNCLICK:
        SortServiceList(((LPNMLISTVIEW)header)->iSubItem);
        break;
    case LVN_ITEMCHANGED:
        OnListItemChanged(window, (LPNMLISTVIEW)header);
        break;
    case LVN_GETDISPINFOW:
        OnListDisplayInfo((NMLVDISPINFOW *)header);
        break;
    case LVN_DELETEALLITEMS:
        // The records go with the list's own refill; no notification for
        // each row.
        return TRUE;
    case NM_RCLICK:
        ShowListContextMenu(window, BuildContextMenu(window));
        break;
    case NM_DBLCLK:
        SendMessageW(window, WM_COMMAND, IDM_INFORMATION, 0);
        break;
    case NM_RETURN:
        // Enter on a row does what a double click does.
        if (SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED) >= 0)
            SendMessageW(window, WM_COMMAND, IDM_INFORMATION, 0);
        break;
    }
    return 0;
}
