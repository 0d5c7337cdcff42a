// The list view of the services: its columns, font and border, and the
// subclass that serves its keys and paints the strip under its header.
#include "mainwindow/mainwindow.h"

#include <commctrl.h>

#include "control/control.h"
#include "resources/resource.h"
#include "ui/ui.h"

HWND ServiceListView;

static WNDPROC ListViewPreviousProc;
static BOOL    ShiftF10Down;            // its key-up is the list's own

#define LIST_EXTENDED_STYLES (LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_FULLROWSELECT | \
                              LVS_EX_UNDERLINEHOT | LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER | \
                              LVS_EX_SINGLEROW)

static const struct {
    UINT headerId;
    int format;
    int defaultWidth;
} ListColumns[LIST_COLUMN_COUNT] = {
    { IDS_COLUMN_NAME, LVCFMT_CENTER, 170 },
    { IDS_COLUMN_DISPLAY_NAME, LVCFMT_LEFT, 290 },
    { IDS_COLUMN_STATE, LVCFMT_CENTER, 70 },
};

// IsAppThemed is asked anew before each use; without uxtheme.dll or the
// function the previous answer stays.
void GetDefaultListFont(LOGFONTW *font)
{
    if (GetThemeMessageBoxFont(L"Explorer::ListView", font))
        font->lfHeight += 5;
    else
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(*font), font);
}

void UpdateListBorder(void)
{
    LONG extended = GetWindowLongW(ServiceListView, GWL_EXSTYLE);
    if (RefreshAppThemed())
        extended &= ~WS_EX_CLIENTEDGE;
    else
        extended |= WS_EX_CLIENTEDGE;
    SetWindowLongW(ServiceListView, GWL_EXSTYLE, extended);
    SetWindowPos(ServiceListView, NULL, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

static BOOL IsZeroFont(const LOGFONTW *font)
{
    const BYTE *bytes = (const BYTE *)font;
    for (size_t i = 0; i < sizeof(*font); i++)
        if (bytes[i])
            return FALSE;
    return TRUE;
}

void CreateServiceListView(HINSTANCE instance, HWND window)
{
    RECT client;
    GetClientRect(window, &client);

    ServiceListView = CreateWindowExW(WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY, WC_LISTVIEWW, NULL,
                                      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | LVS_REPORT |
                                      LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | LVS_AUTOARRANGE,
                                      0, 25, client.right, client.bottom - 47, window, NULL,
                                      instance, NULL);
    if (!ServiceListView)
        return;

    UpdateListBorder();
    LoadServiceImages(instance);

    HDC screen = GetDC(NULL);
    int screenWidth = GetDeviceCaps(screen, HORZRES);
    ReleaseDC(NULL, screen);
    for (int i = 0; i < 3; i++) {
        int width = ListSettings.columnWidths[i];
        LVCOLUMNW column = {};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = ListColumns[i].format;
        column.cx = width > 0 && width < screenWidth ? width
                                                     : ScaleToDpi(ListColumns[i].defaultWidth);
        column.pszText = (LPWSTR)ProgramText(ListColumns[i].headerId);
        column.iSubItem = i;
        SendMessageW(ServiceListView, LVM_INSERTCOLUMNW, i, (LPARAM)&column);
    }
    SendMessageW(ServiceListView, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LIST_EXTENDED_STYLES);

    ListViewPreviousProc = (WNDPROC)SetWindowLongPtrW(ServiceListView, GWLP_WNDPROC,
                                                      (LONG_PTR)ListViewSubclassProc);

    if (IsZeroFont(&ListSettings.font))
        GetDefaultListFont(&ListSettings.font);
    HFONT previous = (HFONT)SendMessageW(ServiceListView, WM_GETFONT, 0, 0);
    HFONT font = CreateFontIndirectW(&ListSettings.font);
    SendMessageW(ServiceListView, WM_SETFONT, (WPARAM)font, FALSE);
    if (previous)
        DeleteObject(previous);

    SetExplorerTheme(ServiceListView);
}

// "恢复默认字体" is available exactly when the list font differs from the
// default one.
static void UpdateResetFontCommand(HWND listView)
{
    HMENU tools = GetSubMenu(GetMenu(GetParent(listView)), 2);
    if (!tools)
        return;

    LOGFONTW defaultFont = {};
    GetDefaultListFont(&defaultFont);
    BOOL isDefault = IsZeroFont(&ListSettings.font) ||
                     memcmp(&ListSettings.font, &defaultFont, sizeof(defaultFont)) == 0;
    EnableMenuItem(tools, IDM_RESET_FONT, MF_BYCOMMAND | (isDefault ? MF_GRAYED : MF_ENABLED));
}

// With grid lines the list leaves a strip of two pixels between its header
// and its first row, and a double-buffered list paints nothing there: it
// would show black. It is filled with the list's background after each
// paint; no row ever covers it.
static void FillStripUnderHeader(HWND listView)
{
    RECT strip;
    GetClientRect(listView, &strip);
    HWND header = (HWND)SendMessageW(listView, LVM_GETHEADER, 0, 0);
    RECT headerRect;
    if (!header || !IsWindowVisible(header) || !GetWindowRect(header, &headerRect))
        return;
    MapWindowPoints(NULL, listView, (POINT *)&headerRect, 2);
    strip.top = headerRect.bottom;

    RECT row = {};
    row.left = LVIR_BOUNDS;
    int top = (int)SendMessageW(listView, LVM_GETTOPINDEX, 0, 0);
    if (!SendMessageW(listView, LVM_GETITEMRECT, top, (LPARAM)&row) || row.top <= strip.top)
        return;
    strip.bottom = row.top;

    HDC dc = GetDC(listView);
    HBRUSH brush = CreateSolidBrush(ListView_GetBkColor(listView));
    FillRect(dc, &strip, brush);
    DeleteObject(brush);
    ReleaseDC(listView, dc);
}

LRESULT CALLBACK ListViewSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        for (int i = 0; i < 3; i++)
            ListSettings.columnWidths[i] = (LONG)SendMessageW(window, LVM_GETCOLUMNWIDTH, i, 0);
        break;
    case WM_SETFONT:
        UpdateResetFontCommand(window);
        break;
    case WM_PAINT:
        if (!wParam) {
            LRESULT result = CallWindowProcW(ListViewPreviousProc, window, message, wParam, lParam);
            FillStripUnderHeader(window);
            return result;
        }
        break;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE && FindDialog) {
            DestroyWindow(FindDialog);
            FindDialog = NULL;
        }
        if (wParam == VK_APPS) {
            SendMessageW(GetParent(window), WM_CONTEXTMENU, (WPARAM)window, (LPARAM)-1);
            return 0;
        }
        break;
    case WM_SYSKEYDOWN:
        // Shift+F10 is the context menu, not the menu bar that F10 alone
        // opens when the key comes up.
        if (wParam == VK_F10 && GetKeyState(VK_SHIFT) < 0) {
            ShiftF10Down = TRUE;
            SendMessageW(GetParent(window), WM_CONTEXTMENU, (WPARAM)window, (LPARAM)-1);
            return 0;
        }
        break;
    case WM_SYSKEYUP:
        if (wParam == VK_F10 && ShiftF10Down) {
            ShiftF10Down = FALSE;
            return 0;
        }
        break;
    case WM_KEYUP:
        // The menu opened when the key went down.
        if (wParam == VK_APPS)
            return 0;
        break;
    }
    return CallWindowProcW(ListViewPreviousProc, window, message, wParam, lParam);
}

// Shows the wait cursor and captures the mouse while slow work runs.