// The dependents page (依赖), both directions: above, the services and
// groups the one shown depends on; below, the services that depend on it,
// whatever their state. Each service with the state it is in now; a list
// with nothing to show has one row "无". Filled once when the sheet creates the page;
// nothing is reported when a query fails.
#include "infosheet/infosheet.h"

#include "resources/resource.h"

#define NAME_COLUMN_WIDTH   140
#define STATE_COLUMN_WIDTH  70

// The dependent's state as it is now, not as the enumeration reported it;
// the state column stays empty when the service cannot be asked.
static void SetDependentState(const SERVICE_CONNECTION *connection, HWND list, int index,
                              LPCWSTR serviceName)
{
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_STATE));
    if (!service)
        return;
    SERVICE_STATUS_PROCESS status;
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof(status),
                             &needed)) {
        LVITEMW item = {};
        item.iSubItem = 1;
        item.pszText = (LPWSTR)ShortStateText(status.dwCurrentState);
        SendMessageW(list, LVM_SETITEMTEXTW, index, (LPARAM)&item);
    }
}

// A row of a service, with its state; without a connection, a row of its
// own (无).
static void InsertNameRow(HWND list, int index, LPCWSTR name,
                          const SERVICE_CONNECTION *stateFrom)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = (LPWSTR)name;
    item.lParam = 0;
    int row = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);
    if (row >= 0 && stateFrom)
        SetDependentState(stateFrom, list, row, name);
}

static void InsertInfoColumns(HWND list)
{
    InsertInfoColumn(list, 0, LVCFMT_CENTER, NAME_COLUMN_WIDTH);
    InsertInfoColumn(list, 1, LVCFMT_CENTER, STATE_COLUMN_WIDTH);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, INFO_LIST_STYLE);
}

static void FillDependentsList(HWND list, const SHEET_STATE *sheet)
{
    DWORD needed = 0;
    DWORD count = 0;

    InsertInfoColumns(list);
    OwnedServiceHandle service(OpenConnectionService(sheet->connection, sheet->serviceName,
                                                     SERVICE_RIGHTS_DEPENDENTS));
    if (!service)
        return;
    // Success with no buffer: nothing depends on the service.
    if (EnumDependentServicesW(service, SERVICE_STATE_ALL, NULL, 0, &needed, &count)) {
        InsertNameRow(list, 0, ProgramText(IDS_NO_DEPENDENTS), NULL);
        return;
    }
    OwnedLocal<ENUM_SERVICE_STATUSW> dependents(ReadDependentServices(service, SERVICE_STATE_ALL,
                                                                      &count));
    if (!dependents)
        return;
    for (DWORD index = 0; index < count; index++)
        InsertNameRow(list, (int)index, dependents.Get()[index].lpServiceName, sheet->connection);
    if (count == 0)
        InsertNameRow(list, 0, ProgramText(IDS_NO_DEPENDENTS), NULL);
}

// What the service depends on, from the configuration the sheet read.
static void FillDependenciesList(HWND list, const SHEET_STATE *sheet)
{
    const QUERY_SERVICE_CONFIGW *config = sheet->details.config;
    int row = 0;

    InsertInfoColumns(list);
    if (!config)
        return;
    for (LPCWSTR name = config->lpDependencies; name && *name; name += lstrlenW(name) + 1)
        InsertNameRow(list, row++, name,
                      name[0] != SC_GROUP_IDENTIFIERW ? sheet->connection : NULL);
    if (row == 0)
        InsertNameRow(list, 0, ProgramText(IDS_NO_DEPENDENTS), NULL);
}

INT_PTR CALLBACK DependentsPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SIZE) {
        static const int LISTS[] = { IDC_DEPENDENCIES_LIST, IDC_DEPENDENTS_LIST };
        for (int index = 0; index < (int)_countof(LISTS); index++) {
            HWND list = GetDlgItem(page, LISTS[index]);
            if (list)
                FitInfoList(page, list, 0);
        }
        return TRUE;
    }
    if (message == WM_INITDIALOG) {
        const SHEET_STATE *sheet = KeepSheetState(page, lParam);
        HWND list = GetDlgItem(page, IDC_DEPENDENTS_LIST);
        if (list)
            FillDependentsList(list, sheet);
        list = GetDlgItem(page, IDC_DEPENDENCIES_LIST);
        if (list)
            FillDependenciesList(list, sheet);
        return TRUE;
    }
    return FALSE;
}
