// The main window's procedure: its creation with the connection it is
// handed, its messages, and its close.
#include "mainwindow/mainwindow.h"

#include <commctrl.h>

#include "control/control.h"
#include "resources/resource.h"
#include "ui/ui.h"

// Handles the main window's messages and hands each one to the handlers in the other main-window
// files. On creation it stores the connection from the creation parameter in a window property,
// builds the command bar and the list, fills the list, and then applies auto refresh.
// WindowConnection and WindowControlContext read that property back for the commands. On
// destruction it removes both properties, frees the records, clears MainWindow and ends the
// message loop.
HWND MainWindow;

const SERVICE_CONNECTION *WindowConnection(HWND window)
{
    return window ? (const SERVICE_CONNECTION *)GetPropW(window, WINDOW_CONNECTION_PROPERTY) : NULL;
}

CONTROL_CONTEXT WindowControlContext(HWND window)
{
    CONTROL_CONTEXT context = { WindowConnection(window), RefreshServiceRow };
    return context;
}

LRESULT OnMainWindowCreate(HWND window, LPCREATESTRUCTW create)
{
    MainWindow = window;
    // This is set first, so every step below that asks WindowConnection for the window's
    // connection finds it.
    SetPropW(window, WINDOW_CONNECTION_PROPERTY, create->lpCreateParams);
    HCURSOR previous = BeginWaitCursor(window);

    CreateCommandBar(create->hInstance, window);
    CreateServiceListView(create->hInstance, window);

    // Redraw is off while the rows are filled and turned back on afterwards, so the list paints
    // once rather than once per row.
    SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
    CurrentCategory = CATEGORY_ALL;
    CurrentStateFilter = STATE_FILTER_ALL;
    RefreshServiceList(window, CATEGORY_ALL, STATE_FILTER_ALL);
    SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);

    EndWaitCursor(previous);
    SetMenuItemImages(window);
    ShowWindowComputer(window);
    LoadAutoRefreshSetting();
    ApplyAutoRefresh(window);
    return 0;
}

static void OnMenuSelect(HWND window, WPARAM wParam, LPARAM lParam)
{
    // The help of each menu of the menu bar, in its order.
    static const UINT menuHelp[] = { IDS_HELP_FILE_MENU, IDS_HELP_ITEM_MENU,
                                     IDS_HELP_TOOLS_MENU, IDS_HELP_HELP_MENU };
    static UINT helpIds[] = { 0, IDS_HELP_FILE_MENU, 0, 0 };
    // HIWORD 0xFFFF means the menu was closed; that case is passed on to MenuHelp.
    UINT flags = HIWORD(wParam);
    UINT index = LOWORD(wParam);

    // MenuHelp gives every popup the one text of its table; a menu of the
    // bar is told by its position.
    if (flags != 0xFFFF && (flags & MF_POPUP) && (HMENU)lParam == GetMenu(window) &&
        index < _countof(menuHelp)) {
        SendMessageW(StatusBar, SB_SETTEXTW, SB_SIMPLEID | SBT_NOBORDERS,
                     (LPARAM)ProgramText(menuHelp[index]));
        SendMessageW(StatusBar, SB_SIMPLE, TRUE, 0);
        return;
    }
    MenuHelp(WM_MENUSELECT, wParam, lParam, GetMenu(window),
             (HINSTANCE)GetWindowLongPtrW(window, GWLP_HINSTANCE), StatusBar, helpIds);
}

static void OnGetMinMaxInfo(MINMAXINFO *info)
{
    info->ptMinTrackSize.x = ScaleToDpi(MIN_WINDOW_WIDTH);
    info->ptMinTrackSize.y = ScaleToDpi(MIN_WINDOW_HEIGHT);
}

BOOL OnMainWindowClose(HWND window)
{
    // While a control worker runs, the window refuses to close and the function answers FALSE.
    if (IsControlWorkerRunning()) {
        ShowMessage(AppInstance, window, FALSE, MB_ICONEXCLAMATION,
                    IDS_BUSY_CANNOT_CLOSE, IDS_APP_CAPTION);
        return FALSE;
    }
    // The other computer is left and the placement saved while the window still exists, before
    // DestroyWindow.
    LeaveOtherComputer(window);
    SaveWindowPlacement(window);
    DestroyWindow(window);
    UnregisterClassW(AppClassName, AppInstance);
    return TRUE;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // FindMessageId is a registered message number, not a constant, so it cannot be a case label.
    // Requiring it to be nonzero keeps an id that was never registered (0) from catching WM_NULL.
    if (message == FindMessageId && FindMessageId)
        return OnFindMessage(window, (const FINDREPLACEW *)lParam);

    switch (message) {
    case WM_CREATE:
        return OnMainWindowCreate(window, (LPCREATESTRUCTW)lParam);
    case WM_SIZE:
        return LayoutMainWindow((UINT)wParam, LOWORD(lParam), HIWORD(lParam));
    case WM_GETMINMAXINFO:
        OnGetMinMaxInfo((MINMAXINFO *)lParam);
        return 0;
    case WM_ERASEBKGND:
        // Answering 1 tells the system the background is taken care of, so it is never erased
        // here.
        return 1;
    case WM_SETFOCUS:
        // The keyboard works the list: it takes the focus whenever the
        // window gets it, at start-up and when a dialog closes.
        if (ServiceListView)
            SetFocus(ServiceListView);
        return 0;
    case WM_THEMECHANGED:
        RecreateCommandBar(window);
        return 0;
    case WM_MENUSELECT:
        OnMenuSelect(window, wParam, lParam);
        return 0;
    case WM_INITMENUPOPUP:
        UpdateMenuItemImages((HMENU)wParam);
        return 0;
    case WM_CONTEXTMENU:
        OnListContextMenu(window, (HWND)wParam, lParam);
        return 0;
    case WM_COMMAND:
        if (OnMainWindowCommand(window, wParam, lParam))
            return 0;
        break;
    case WM_NOTIFY:
        return OnMainWindowNotify(window, (LPNMHDR)lParam);
    case WM_SELECTION_CHANGED:
        OnSelectionChanged(window);
        return 0;
    case WM_BULK_RESULT:
        OnBulkResult(window);
        return 0;
    case WM_REMOTE_WORK_DONE:
        OnRemoteWorkDone(window, (DWORD)wParam, (REMOTE_WORK *)lParam);
        return 0;
    case WM_TIMER:
        if (OnMainWindowTimer(window, (UINT_PTR)wParam))
            return 0;
        break;
    case WM_CLOSE:
        // The answer is dropped. When the close was refused the window stays, because returning 0
        // keeps DefWindowProcW from destroying it.
        OnMainWindowClose(window);
        return 0;
    case WM_DESTROY:
        RemovePropW(window, SELECTION_PENDING_PROPERTY);
        RemovePropW(window, WINDOW_CONNECTION_PROPERTY);
        FreeServiceList();
        MainWindow = NULL;
        // The program has one main window, so its destruction ends the message loop.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
