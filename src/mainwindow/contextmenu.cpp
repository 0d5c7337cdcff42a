// The service list's context menu: the item commands followed by the file
// commands of the menu bar, without 退出.
#include "mainwindow/mainwindow.h"

#include <windowsx.h>

#include "base/base.h"
#include "resources/resource.h"

#define MENU_TEXT_LENGTH 255

BOOL AppendMenuItems(HMENU target, HMENU source)
{
    int count = GetMenuItemCount(source);
    if (count <= 0)
        return TRUE;
    if (GetMenuItemCount(target) > 0)
        AppendMenuW(target, MF_SEPARATOR, 0, NULL);

    for (int position = 0; position < count; position++) {
        WCHAR text[MENU_TEXT_LENGTH] = L"";
        GetMenuStringW(source, position, text, _countof(text), MF_BYPOSITION);

        HMENU submenu = GetSubMenu(source, position);
        if (submenu) {
            HMENU copy = CreatePopupMenu();
            if (!copy)
                return FALSE;
            if (!AppendMenuItems(copy, submenu) ||
                !InsertMenuW(target, GetMenuItemCount(target), MF_BYPOSITION | MF_POPUP,
                             (UINT_PTR)copy, text)) {
                DestroyMenu(copy);
                return FALSE;
            }
            continue;
        }
        UINT flags = GetMenuState(source, position, MF_BYPOSITION);
        UINT id = GetMenuItemID(source, position);
        if (!AppendMenuW(target, flags & ~MF_POPUP, id, (flags & MF_SEPARATOR) ? NULL : text))
            return FALSE;
    }
    return TRUE;
}

// Removes a command, and the separator before it when one is there.
static void RemoveCommandAndItsSeparator(HMENU menu, UINT command)
{
    int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; position++) {
        if (GetMenuItemID(menu, position) != command)
            continue;
        if (position > 0 && (GetMenuState(menu, position - 1, MF_BYPOSITION) & MF_SEPARATOR))
            RemoveMenu(menu, position - 1, MF_BYPOSITION);
        RemoveMenu(menu, command, MF_BYCOMMAND);
        return;
    }
}

HMENU BuildContextMenu(HWND window)
{
    HMENU bar = LoadMenuW(AppInstance, MAKEINTRESOURCEW(IDM_MAIN));
    HMENU items = bar ? GetSubMenu(bar, 1) : NULL;
    if (!items) {
        if (bar)
            DestroyMenu(bar);
        return NULL;
    }
    // Keep the popup when the loaded bar goes.
    RemoveMenu(bar, 1, MF_BYPOSITION);

    AppendMenuItems(items, GetSubMenu(bar, 0));
    DestroyMenu(bar);

    // The list's menu is about services: the program's end and the choice
    // of computer stay in the 文件 menu.
    static const UINT leftOut[] = { IDM_EXIT, IDM_CONNECT_COMPUTER, IDM_LOCAL_COMPUTER };
    for (int i = 0; i < (int)_countof(leftOut); i++)
        RemoveCommandAndItsSeparator(items, leftOut[i]);

    for (int i = 0; i < 3; i++)
        SetMenuItemBitmaps(items, i, MF_BYPOSITION, MenuBitmaps[i], MenuBitmaps[i]);
    UpdateCommandStates(window, items, (DWORD)-1);
    UpdateMenuItemImages(items);
    return items;
}

static void TrackListMenu(HWND window, HMENU menu, int x, int y);

void ShowListContextMenu(HWND window, HMENU menu)
{
    if (!menu)
        return;

    // The cursor relative to the list view, both taken in the main window's
    // client coordinates.
    POINT cursor;
    GetCursorPos(&cursor);
    ScreenToClient(window, &cursor);
    RECT list;
    GetWindowRect(ServiceListView, &list);
    MapWindowPoints(NULL, window, (LPPOINT)&list, 2);

    LVHITTESTINFO hit = {};
    hit.pt.x = cursor.x - list.left;
    hit.pt.y = cursor.y - list.top;
    if (SendMessageW(ServiceListView, LVM_HITTEST, 0, (LPARAM)&hit) < 0) {
        DestroyMenu(menu);
        return;
    }

    DWORD where = GetMessagePos();
    TrackListMenu(window, menu, GET_X_LPARAM(where), GET_Y_LPARAM(where));
}

// The menu at a screen point; the chosen command goes to the main window.
static void TrackListMenu(HWND window, HMENU menu, int x, int y)
{
    UINT command = (UINT)TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y,
                                          ServiceListView, NULL);
    PostMessageW(window, WM_COMMAND, command, 0);
    DestroyMenu(menu);
}

// Shift+F10 or the context-menu key: the menu opens at the selected row,
// below the start of its name; without a selected row there is none.
void ShowListContextMenuAtSelection(HWND window, HMENU menu)
{
    if (!menu)
        return;
    int row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1,
                                LVNI_SELECTED | LVNI_FOCUSED);
    if (row < 0)
        row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    RECT label = {};
    label.left = LVIR_LABEL;
    if (row < 0 || !SendMessageW(ServiceListView, LVM_ENSUREVISIBLE, row, FALSE) ||
        !SendMessageW(ServiceListView, LVM_GETITEMRECT, row, (LPARAM)&label)) {
        DestroyMenu(menu);
        return;
    }
    POINT point = { label.left, label.bottom };
    ClientToScreen(ServiceListView, &point);
    TrackListMenu(window, menu, point.x, point.y);
}

// WM_CONTEXTMENU from the list: only the keyboard's (at -1, -1) is served
// here; a right click is served by NM_RCLICK.
void OnListContextMenu(HWND window, HWND source, LPARAM where)
{
    if (source == ServiceListView && where == (LPARAM)-1)
        ShowListContextMenuAtSelection(window, BuildContextMenu(window));
}
