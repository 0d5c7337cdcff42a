// The baselines' way of filling a list: one enumeration into a buffer of
// known size and the rows inserted as the program once inserted them, into
// a second list view of the program's styles.
#include <windows.h>

#include <commctrl.h>

#include "refresh/refresh.h"

#define ENTRY_SIZE sizeof(ENUM_SERVICE_STATUSW)

// A second list view beside the program's: same parent, place, styles,
// extended styles, columns, small image list, font and theme; no subclass.
HWND CreateBaselineListView(HWND window)
{
    RECT rect;
    GetWindowRect(ServiceListView, &rect);
    MapWindowPoints(NULL, window, (POINT *)&rect, 2);
    DWORD style = (DWORD)GetWindowLongW(ServiceListView, GWL_STYLE) & ~(WS_HSCROLL | WS_VSCROLL);
    DWORD exStyle = (DWORD)GetWindowLongW(ServiceListView, GWL_EXSTYLE);

    HWND list = CreateWindowExW(exStyle, WC_LISTVIEWW, NULL, style, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, window, NULL,
                                AppInstance, NULL);
    if (!list)
        return NULL;

    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL,
                 SendMessageW(ServiceListView, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    for (int i = 0; i < 3; i++) {
        WCHAR header[64] = L"";
        LVCOLUMNW column = {};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.pszText = header;
        column.cchTextMax = _countof(header);
        SendMessageW(ServiceListView, LVM_GETCOLUMNW, i, (LPARAM)&column);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, (LPARAM)&column);
    }
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 SendMessageW(ServiceListView, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    SendMessageW(list, WM_SETFONT, SendMessageW(ServiceListView, WM_GETFONT, 0, 0), FALSE);

    typedef HRESULT (WINAPI *SET_WINDOW_THEME)(HWND, LPCWSTR, LPCWSTR);
    SET_WINDOW_THEME setWindowTheme = UxThemeModule
        ? (SET_WINDOW_THEME)(void *)GetProcAddress(UxThemeModule, "SetWindowTheme") : NULL;
    if (setWindowTheme)
        setWindowTheme(list, L"Explorer", NULL);

    Print(L"setup: main window %p; list views: program's style 0x%08lX ex 0x%08lX lvex 0x%05lX, "
          L"baseline style 0x%08lX ex 0x%08lX lvex 0x%05lX",
          MainWindow, (DWORD)GetWindowLongW(ServiceListView, GWL_STYLE),
          (DWORD)GetWindowLongW(ServiceListView, GWL_EXSTYLE),
          (DWORD)SendMessageW(ServiceListView, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0),
          (DWORD)GetWindowLongW(list, GWL_STYLE), (DWORD)GetWindowLongW(list, GWL_EXSTYLE),
          (DWORD)SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    return list;
}

// The row image without the self-built test (the baselines ask no registry).
int BaselineImage(const SERVICE_STATUS &status)
{
    int image = status.dwServiceType == SERVICE_KERNEL_DRIVER ||
                status.dwServiceType == SERVICE_FILE_SYSTEM_DRIVER ? 3 : 0;
    if (status.dwCurrentState == SERVICE_STOPPED)
        image += 1;
    else if (status.dwCurrentState == SERVICE_PAUSED)
        image += 2;
    return image;
}

// Appends rows as the program does: one LVM_INSERTITEMW with text, image
// and item data, then the texts of columns 1 and 2.
void InsertRows(HWND list, const ENUM_SERVICE_STATUSW *services, const int *indexes,
                int rows, const int *images)
{
    for (int position = 0; position < rows; position++) {
        const ENUM_SERVICE_STATUSW *entry = &services[indexes ? indexes[position] : position];
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = position;
        item.pszText = entry->lpServiceName;
        item.iImage = images ? images[position] : BaselineImage(entry->ServiceStatus);
        item.lParam = position;
        int row = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);

        LVITEMW text = {};
        text.iSubItem = 1;
        text.pszText = entry->lpDisplayName;
        SendMessageW(list, LVM_SETITEMTEXTW, row, (LPARAM)&text);
        text.iSubItem = 2;
        text.pszText = (LPWSTR)ShortStateText(entry->ServiceStatus.dwCurrentState);
        SendMessageW(list, LVM_SETITEMTEXTW, row, (LPARAM)&text);
    }
}

// Bytes the kind's enumeration needs, plus one record as the program adds.
DWORD MeasureEnumeration(DWORD type)
{
    ENUM_SERVICE_STATUSW probe;
    DWORD needed = 0, returned = 0, resume = 0;
    if (EnumServicesStatusW(ProgramConnection()->manager, type, SERVICE_STATE_ALL, &probe,
                            sizeof(probe), &needed, &returned, &resume))
        return ENTRY_SIZE;
    return GetLastError() == ERROR_MORE_DATA ? needed + ENTRY_SIZE : 0;
}
