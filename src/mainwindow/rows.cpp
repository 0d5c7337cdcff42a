// Bringing list rows up to date after a start, pause, stop or change: the
// service is read again into its row's record; and finding and selecting a
// service's row by its internal name.
#include "mainwindow/mainwindow.h"

#include <strsafe.h>

#include "resources/resource.h"

// Every row operation marks its row selected and focused and clears the
// other state bits (cut, drop highlight) at the same time.
#define ROW_STATE_MASK 0xF

static void SelectRow(HWND listView, int row)
{
    LVITEMW item = {};

    item.stateMask = ROW_STATE_MASK;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(listView, LVM_SETITEMSTATE, row, (LPARAM)&item);
}

// The record from the service's details: its configuration is known now.
static void SetRecordFromDetails(SERVICE_RECORD *record, LPCWSTR serviceName,
                                 const SERVICE_DETAILS *details)
{
    StringCchCopyW(record->name, _countof(record->name), serviceName);
    StringCchCopyW(record->displayName, _countof(record->displayName),
                   details->config->lpDisplayName ? details->config->lpDisplayName : L"");
    // SERVICE_STATUS_PROCESS begins with the fields of SERVICE_STATUS.
    record->status = *(const SERVICE_STATUS *)details->status;
    record->startType = details->config->dwStartType;
}

// The service is read with its self-built answer, which the row is drawn
// with: on another computer by the connection's thread, while the window
// answers.
typedef struct ROW_READING {
    CONNECTION_WORK work;
    WCHAR           name[SERVICE_NAME_LENGTH];
    BOOL            read;
    SERVICE_DETAILS details;
    int             selfBuilt;
} ROW_READING;

static void RunRowReading(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    ROW_READING *reading = (ROW_READING *)work;

    reading->read = ReadServiceDetails(connection, reading->name, &reading->details);
    if (reading->read)
        reading->selfBuilt = reading->details.config->dwServiceType ==
                                     SERVICE_WIN32_OWN_PROCESS &&
                                     IsMarkedSelfBuilt(connection, reading->name)
                                 ? SELF_BUILT_YES : SELF_BUILT_NO;
}

static void FreeRowReading(CONNECTION_WORK *work)
{
    FreeServiceDetails(&((ROW_READING *)work)->details);
}

void UpdateServiceRow(int row, HWND listView, LPCWSTR serviceName)
{
    HWND window = GetParent(listView);
    ROW_READING *reading = RowRecord(row) ? (ROW_READING *)NewConnectionWork(
                                                sizeof(ROW_READING), RunRowReading)
                                          : NULL;

    if (reading) {
        reading->work.free = FreeRowReading;
        StringCchCopyW(reading->name, _countof(reading->name), serviceName);
        // The rows may have changed while another computer answered.
        SERVICE_RECORD *record;
        if (RunWorkAnswering(window, WindowConnection(window), &reading->work,
                             IDS_READING_SERVICE) &&
            reading->read && (row = FindServiceRow(serviceName)) >= 0 &&
            (record = RowRecord(row)) != NULL) {
            SetRecordFromDetails(record, serviceName, &reading->details);
            record->selfBuilt = reading->selfBuilt;
            SendMessageW(listView, LVM_REDRAWITEMS, row, row);
            SetStatusText(StatusBar, 0, L"%s", record->displayName);
        }
        ReleaseConnectionWork(&reading->work);
    }
    if (row < 0)
        return;
    SelectRow(listView, row);
    ShowServiceCounters(row + 1);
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
