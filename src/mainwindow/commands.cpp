// Commands of the main window: the command switch, list notifications, the
// filters and the availability of the commands for the selected service.
#include "mainwindow/mainwindow.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "about/about.h"
#include "app/app.h"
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

static int SelectedRowCount(void)
{
    return (int)SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0);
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

static void EnableControlCommands(HMENU menu, const CONTROL_COMMANDS *commands)
{
    EnableCommand(menu, IDM_RUN, commands->run);
    EnableCommand(menu, IDM_PAUSE, commands->pause);
    EnableCommand(menu, IDM_STOP, commands->stop);
    EnableCommand(menu, IDM_RESTART, commands->stop);
}

// With several rows selected, a command is available when it applies to at
// least one of them, by each service's state and accepted controls as its
// row shows them (the system is asked about a row the list holds no status
// for).
static void EnableCommandsForRows(HMENU menu)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    CONTROL_COMMANDS commands = {};
    int row = -1;

    while ((row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, row, LVNI_SELECTED)) >= 0 &&
           !(commands.run && commands.pause && commands.stop)) {
        SERVICE_STATUS status = {};
        ReadRowName(row, name, _countof(name));
        if (ListedServiceStatus(name, &status) ||
            QueryServiceState(name, &status.dwCurrentState, &status.dwControlsAccepted))
            AddApplicableCommands(status.dwCurrentState, status.dwControlsAccepted, &commands);
    }
    EnableControlCommands(menu, &commands);
    SetStatusText(StatusBar, 1, L"当前:%d/%d", SelectedRowCount(), ServiceCounts.total);
}

void UpdateCommandStates(HWND window, HMENU menu, DWORD state)
{
    SetStatusText(StatusBar, 0, L"就绪");
    if (!menu)
        menu = GetMenu(window);

    WCHAR name[SERVICE_NAME_LENGTH];
    int row = ReadSelectedServiceName(name, SERVICE_NAME_LENGTH - 1);

    EnableSelectionCommands(menu, row >= 0);
    if (row < 0)
        return;
    if (SelectedRowCount() > 1) {
        EnableCommandsForRows(menu);
        return;
    }

    // A state given is the one an operation heads for; the commands then
    // take the service as accepting stop.
    DWORD accepted = SERVICE_ACCEPT_STOP;
    if (state == (DWORD)-1 && !QueryServiceState(name, &state, &accepted)) {
        EnableSelectionCommands(menu, FALSE);
        return;
    }
    CONTROL_COMMANDS commands = {};
    AddApplicableCommands(state, accepted, &commands);
    EnableControlCommands(menu, &commands);

    WCHAR displayName[DISPLAY_NAME_LENGTH] = L"";
    DWORD length = _countof(displayName);
    if (GetServiceDisplayNameW(ServiceManagerHandle, name, displayName, &length)) {
        StrTrimW(displayName, L"\r\n ");
        SetStatusText(StatusBar, 0, L"%s", displayName);
    }
    SetStatusText(StatusBar, 1, L"当前:%d/%d", row + 1, ServiceCounts.total);
    SetStatusText(StatusBar, 2, L"运行:%d", ServiceCounts.running);
    SetStatusText(StatusBar, 3, L"停止:%d", ServiceCounts.stopped);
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

// Start, pause or stop the selected service: the buttons first show the
// state the service is heading for, then the row shows the state it reached,
// and the buttons the state it is really in (a refused, failed or cancelled
// request leaves it where it was). The service is the one selected now; the
// row refreshed at the end is its row, wherever the selection went.
// Several rows selected: one request for all of them, then the rows and
// counters as the system now has them.
static void OnBulkCommand(HWND window, int request)
{
    ControlSelectedServices(window, request);
    FollowServiceChanges(window);
    RecountServiceStates();
    UpdateCommandStates(window, NULL, (DWORD)-1);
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

static void OnDeleteCommand(HWND window)
{
    if (SelectedRowCount() > 1) {
        OnBulkCommand(window, BULK_DELETE);
        return;
    }
    RunModalDialog(IDD_DELETE, window, DeleteServiceDialogProc, 0);
    RecountServiceStates();
}

static void OnAddCommand(HWND window)
{
    RunModalDialog(IDD_SERVICE, window, AddServiceDlgProc, 0);
}

static void OnModifyCommand(HWND window)
{
    RunModalDialog(IDD_SERVICE, window, ModifyServiceDlgProc, 0);
}

static void OnOptionsCommand(HWND window)
{
    RunModalDialog(IDD_OPTIONS, window, OptionsDlgProc, 0);
}

static void OnCopyCommand(HWND window)
{
    if (CopySelectionToClipboard(window))
        MessageBoxW(window, L"已经复制到剪切板", L"信息", MB_ICONINFORMATION);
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
        RefreshServiceList(window, CurrentCategory, CurrentStateFilter);
        return TRUE;
    case IDM_COPY:
        OnCopyCommand(window);
        return TRUE;
    case IDM_WEBSITE:
        OpenWebsite();
        return TRUE;
    case IDM_INFORMATION:
        RunModalDialog(IDD_INFO_SHEET, window, InfoSheetDialogProc, 0);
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
        FillServiceRowImage((NMLVDISPINFOW *)header);
        break;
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
