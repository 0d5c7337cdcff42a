// Brings list rows up to date after a start, pause, stop or change, and
// finds a service's row by its internal name.
#include "control/control.h"

#include <commctrl.h>

#include "base/base.h"
#include "mainwindow/mainwindow.h"

// Every row operation marks its row selected and focused and clears the
// other state bits (cut, drop highlight) at the same time.
#define ROW_STATE_MASK 0xF

static void SetRowText(HWND listView, int row, int column, LPCWSTR text)
{
    LVITEMW item = {};

    item.iSubItem = column;
    item.pszText = (LPWSTR)text;
    SendMessageW(listView, LVM_SETITEMTEXTW, row, (LPARAM)&item);
}

static void SelectRow(HWND listView, int row)
{
    LVITEMW item = {};

    item.stateMask = ROW_STATE_MASK;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(listView, LVM_SETITEMSTATE, row, (LPARAM)&item);
}

void UpdateServiceRow(int row, HWND listView, LPCWSTR serviceName)
{
    SERVICE_DETAILS details;

    if (ReadServiceDetails(&details, serviceName)) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = row;
        item.iSubItem = 0;
        item.pszText = (LPWSTR)serviceName;
        item.iImage = ServiceImageIndex(details.config->dwServiceType, serviceName,
                                        details.status->dwCurrentState);
        item.lParam = row;
        SendMessageW(listView, LVM_SETITEMW, 0, (LPARAM)&item);
        SetRowText(listView, row, 1, details.config->lpDisplayName);
        SetRowText(listView, row, 2, ShortStateText(details.status->dwCurrentState));
        // SERVICE_STATUS_PROCESS begins with the fields of SERVICE_STATUS.
        NoteListedServiceStatus(serviceName, (const SERVICE_STATUS *)details.status);
        SetStatusText(StatusBar, 0, L"%s", details.config->lpDisplayName);
        LocalFree(details.config);
        LocalFree(details.description);
        LocalFree(details.status);
    }

    SelectRow(listView, row);
    SetStatusText(StatusBar, 1, L"当前:%d/%d", row + 1, ServiceCounts.total);
    SetStatusText(StatusBar, 2, L"运行:%d", ServiceCounts.running);
    SetStatusText(StatusBar, 3, L"停止:%d", ServiceCounts.stopped);
    InvalidateRect(StatusBar, NULL, TRUE);
}

void RefreshSelectedRow(void)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    int row = ReadSelectedServiceName(name, _countof(name));

    if (row < 0)
        return;
    SetFocus(ServiceListView);
    UpdateServiceRow(row, ServiceListView, name);
}

// Row whose internal name is exactly serviceName, from the first row on;
// -1 when there is none.
static int FindServiceRow(LPCWSTR serviceName)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);

    for (int row = 0; row < count; row++) {
        ReadRowName(row, name, _countof(name));
        if (lstrcmpW(name, serviceName) == 0)
            return row;
    }
    return -1;
}

void RefreshServiceRow(LPCWSTR serviceName)
{
    int row;

    SetFocus(ServiceListView);
    row = FindServiceRow(serviceName);
    if (row >= 0)
        UpdateServiceRow(row, ServiceListView, serviceName);
}

void SelectServiceRow(LPCWSTR serviceName)
{
    int row;

    SetFocus(ServiceListView);
    row = FindServiceRow(serviceName);
    if (row >= 0) {
        SelectRow(ServiceListView, row);
        SendMessageW(ServiceListView, LVM_ENSUREVISIBLE, row, FALSE);
    }
}
