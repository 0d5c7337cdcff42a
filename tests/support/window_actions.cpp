// Acting on windows and waiting for what the screen shows.
#include "window_actions.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <map>
#include <set>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "test_support.h"
#include "ui/ui.h"

namespace {

struct ShownAction {
    HWND dialog;
    DWORD since;
    std::function<void()> action;
};

// Pending actions by their timer, so that an action may schedule another.
std::map<UINT_PTR, ShownAction> ShownActions;

// Thread timers made with no window get their id from SetTimer, and that id is the key under which
// WhenShown filed the action.
void CALLBACK RunShownAction(HWND, UINT, UINT_PTR timer, DWORD)
{
    auto pending = ShownActions.find(timer);
    // A tick for an action already run only kills its timer.
    if (pending == ShownActions.end()) {
        KillTimer(NULL, timer);
        return;
    }
    HWND dialog = pending->second.dialog;
    // A dialog that exists but is still hidden waits for a later tick until WINDOW_WAIT_MS has
    // passed since scheduling: scheduled at 1000 and ticking at 1500 gives 500, so it waits;
    // unsigned subtraction keeps this right across tick wraparound.
    if (IsWindow(dialog) && !IsWindowVisible(dialog) &&
        GetTickCount() - pending->second.since < WINDOW_WAIT_MS)
        return;
    // The timer is killed and the entry erased before the action runs, so an action that schedules
    // another, or pumps a modal loop where this timer could tick again, neither breaks the map
    // lookup nor runs twice.
    KillTimer(NULL, timer);
    std::function<void()> action = std::move(pending->second.action);
    ShownActions.erase(pending);
    if (action)
        action();
}

}  // namespace

void WhenShown(HWND dialog, std::function<void()> action)
{
    // A 10 ms timer fires from whatever loop pumps the thread, a modal dialog's included.
    UINT_PTR timer = SetTimer(NULL, 0, 10, RunShownAction);
    ShownActions[timer] = { dialog, GetTickCount(), std::move(action) };
}

void WhenShown(HWND dialog, std::function<void(HWND)> action)
{
    WhenShown(dialog, [dialog, action] { action(dialog); });
}

bool WaitUntil(const std::function<bool()> &condition, DWORD milliseconds)
{
    DWORD start = GetTickCount();
    for (;;) {
        // The condition is tested before the time, so one that already holds answers at once
        // without pumping.
        if (condition())
            return true;
        if (GetTickCount() - start > milliseconds)
            return false;
        PumpMessages(20);
    }
}

void PostClick(HWND dialog, int id)
{
    // Posting lets the dialog handle the click from its own loop after the caller goes on, with
    // the button's handle as a real click gives it.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

bool PressOkOrCancel(HWND dialog, int *focus, const std::function<void(HWND dialog)> &whileOpen)
{
    // Sent, OK is handled before the call returns: a dialog that accepted its fields has ended and
    // is gone or hidden by then.
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    if (!IsWindow(dialog) || !IsWindowVisible(dialog))
        return true;
    if (focus)
        *focus = GetDlgCtrlID(GetFocus());
    if (whileOpen)
        whileOpen(dialog);
    // Cancel is posted so that it is handled only after whileOpen has looked at the open dialog.
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    return false;
}

void ClickTab(HWND tab, int index)
{
    RECT rect;
    SendMessageW(tab, TCM_GETITEMRECT, index, (LPARAM)&rect);
    // The tab's centre in client coordinates: a tab from left 10 to right 70 is clicked at x 40.
    LPARAM point = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    SendMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, point);
    SendMessageW(tab, WM_LBUTTONUP, 0, point);
}

std::wstring WindowTextOf(HWND window)
{
    WCHAR text[4096] = L"";
    GetWindowTextW(window, text, _countof(text));
    return text;
}

std::vector<int> ShownPages(HWND dialog)
{
    std::vector<int> shown;
    const TAB_PAGE_SET *set = TabPagesOf(dialog);
    for (int index = 0; set && index < set->pageCount; index++) {
        // The page's own WS_VISIBLE bit is read, because IsWindowVisible would also need every
        // parent visible.
        LONG style = GetWindowLongW(set->pages[index], GWL_STYLE);
        if ((style & WS_VISIBLE) && !(style & WS_DISABLED))
            shown.push_back(index);
    }
    return shown;
}

std::wstring LoadText(UINT id)
{
    WCHAR text[512] = L"";
    LoadStringW(AppInstance, id, text, _countof(text));
    return text;
}

std::wstring Message(UINT id, const wchar_t *argument, int low, int high)
{
    WCHAR text[1024];
    // The format takes only the arguments it names; the ones it does not name are ignored.
    wsprintfW(text, LoadText(id).c_str(), argument, low, high);
    return text;
}

std::wstring SystemText(DWORD error, bool trimmed)
{
    LPWSTR text = NULL;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                   FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0x400, (LPWSTR)&text, 0, NULL);
    // When FormatMessage fails, text stays null and the answer is empty.
    std::wstring result = text ? text : L"";
    if (text)
        LocalFree(text);
    // Trailing blanks, dots and line breaks go: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (trimmed && !result.empty() && wcschr(L" \r\n\t.", result.back()))
        result.pop_back();
    return result;
}

COLORREF ScreenPixel(HWND window, int x, int y)
{
    POINT point = { x, y };
    ClientToScreen(window, &point);
    // The screen is read rather than the window, so whatever covers the point decides the colour.
    HDC screen = GetDC(NULL);
    COLORREF colour = GetPixel(screen, point.x, point.y);
    ReleaseDC(NULL, screen);
    return colour;
}

bool WaitForDialogOnScreen(HWND dialog)
{
    return WaitUntil([dialog] {
        // The face colour at (2,2) shows the dialog has been painted, not only made visible.
        return IsWindowVisible(dialog) && ScreenPixel(dialog, 2, 2) == GetSysColor(COLOR_BTNFACE);
    });
}

void SelectOnly(const std::vector<int> &rows)
{
    // Item -1 clears selection and focus from every row before the new rows are set.
    ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (size_t i = 0; i < rows.size(); i++) {
        UINT state = i == 0 ? LVIS_SELECTED | LVIS_FOCUSED : LVIS_SELECTED;
        ListView_SetItemState(ServiceListView, rows[i], state, state);
    }
}

void SelectOnly(int row)
{
    // A negative row selects nothing.
    SelectOnly(row >= 0 ? std::vector<int>{ row } : std::vector<int>{});
}

void SelectServiceRow(const std::wstring &name)
{
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    int row = RowOf(name);
    ASSERT_GE(row, 0) << Narrow(name) << " is not listed";
    SelectOnly(row);
}

void ClickHeader(int column)
{
    // A column click goes to the main window as the list view would report it to its parent.
    NMLISTVIEW click = {};
    click.hdr.hwndFrom = ServiceListView;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iItem = -1;
    click.iSubItem = column;
    SendMessageW(MainWindow, WM_NOTIFY, 0, (LPARAM)&click);
}

bool ButtonEnabled(UINT command)
{
    LRESULT state = SendMessageW(Toolbar, TB_GETSTATE, command, 0);
    // TB_GETSTATE answers -1 for a command the toolbar lacks, and an indeterminate button counts
    // as unusable.
    return state != -1 && (state & TBSTATE_ENABLED) && !(state & TBSTATE_INDETERMINATE);
}

bool MenuEnabled(UINT command, HMENU menu)
{
    if (!menu)
        menu = GetMenu(MainWindow);
    UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
    // GetMenuState answers -1 for a command the menu lacks.
    return state != (UINT)-1 && !(state & (MF_GRAYED | MF_DISABLED));
}

void ExpectRowsShowRecordsOfTheirOwn()
{
    std::set<LPARAM> seen;
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    for (int row = 0; row < count; row++) {
        LVITEMW item = {};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        SendMessageW(ServiceListView, LVM_GETITEMW, 0, (LPARAM)&item);
        EXPECT_NE(0, item.lParam) << "row " << row;
        // The set catches two rows pointing at the same record.
        EXPECT_TRUE(seen.insert(item.lParam).second) << "row " << row << " shares its record";
        EXPECT_EQ((SERVICE_RECORD *)item.lParam, RowRecord(row)) << "row " << row;
    }
}

const CONTROL_CONTEXT *MainControlContext()
{
    // The static keeps the pointer valid after return; each call rebuilds it from the main window,
    // overwriting what earlier callers hold.
    static CONTROL_CONTEXT context;
    context = WindowControlContext(MainWindow);
    return &context;
}

SERVICE_DIALOG_REQUEST *ServiceDialogRequest(const wchar_t *serviceName)
{
    static SERVICE_DIALOG_REQUEST request;
    static std::wstring name;
    // The name is copied so the caller's string may go; a null name stays null, which is how the
    // request asks for add.
    name = serviceName ? serviceName : L"";
    request = {};
    request.context = MainControlContext();
    request.serviceName = serviceName ? name.c_str() : nullptr;
    return &request;
}
