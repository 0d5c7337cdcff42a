// The dependency chooser (依存关系) of the modify dialog: every service and
// the load-order groups with a check box, checked for what the service
// depends on now. 确定 refuses a choice that would make a cycle and writes
// the new list through ChangeServiceConfigW at once.
#include "editing/editing.h"

#include <commctrl.h>
#include <strsafe.h>

#include "app/app.h"
#include "resources/resource.h"
#include "services/services.h"
#include "ui/ui.h"

#define NAME_COLUMN_WIDTH     110
#define DISPLAY_COLUMN_WIDTH  220
#define GROUP_DISPLAY_TEXT    L"（加载顺序组）"
#define GROUP_ORDER_KEY       L"SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder"
#define CYCLE_SEARCH_LIMIT    1024   // services looked at before the search gives up
#define DEPENDENCY_LIST_LENGTH 8192  // the double-NUL list written, in characters

static LPCWSTR ChooserServiceName;   // the service whose dependencies are chosen
static WCHAR   ChooserShownList[DEPENDENCY_LIST_LENGTH];   // the checked names as the chooser opened

// The service's dependency list (NUL-separated, ended by an empty name) in
// a LocalAlloc'ed configuration block, or null.
static LPQUERY_SERVICE_CONFIGW ReadConfig(LPCWSTR serviceName)
{
    LPQUERY_SERVICE_CONFIGW config = NULL;
    LPSERVICE_STATUS_PROCESS status = NULL;
    QueryServiceConfigAndStatus(NULL, serviceName, &config, &status);
    LocalFree(status);
    return config;
}

// Does candidate depend on target, directly or through other services?
// Groups are not followed. A search that meets more services than it can
// remember treats that as a cycle, the safe answer.
static BOOL DependsOn(LPCWSTR candidate, LPCWSTR target, int *budget)
{
    if (lstrcmpiW(candidate, target) == 0)
        return TRUE;
    if (--*budget < 0)
        return TRUE;
    LPQUERY_SERVICE_CONFIGW config = ReadConfig(candidate);
    BOOL found = FALSE;
    for (LPCWSTR at = config ? config->lpDependencies : NULL; at && *at && !found;
         at += lstrlenW(at) + 1)
        if (at[0] != SC_GROUP_IDENTIFIERW)
            found = DependsOn(at, target, budget);
    LocalFree(config);
    return found;
}

BOOL WouldMakeDependencyCycle(LPCWSTR candidate, LPCWSTR serviceName)
{
    int budget = CYCLE_SEARCH_LIMIT;
    return candidate[0] != SC_GROUP_IDENTIFIERW && DependsOn(candidate, serviceName, &budget);
}

static void AddChooserRow(HWND list, LPCWSTR name, LPCWSTR displayName, BOOL checked)
{
    LVFINDINFOW find = {};
    find.flags = LVFI_STRING;
    find.psz = name;
    int row = (int)SendMessageW(list, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
    if (row < 0) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = INT_MAX;
        item.pszText = (LPWSTR)name;
        row = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);
        if (row < 0)
            return;
        item.iSubItem = 1;
        item.pszText = (LPWSTR)displayName;
        SendMessageW(list, LVM_SETITEMTEXTW, row, (LPARAM)&item);
    }
    if (checked)
        ListView_SetCheckState(list, row, TRUE);
}

// The load-order groups the system knows, as "+group" rows.
static void AddGroupRows(HWND list)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, GROUP_ORDER_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"List", NULL, &type, NULL, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        LPWSTR groups = (LPWSTR)LocalAlloc(LPTR, size + 2 * sizeof(WCHAR));
        if (groups && RegQueryValueExW(key, L"List", NULL, NULL, (LPBYTE)groups, &size) == ERROR_SUCCESS) {
            for (LPCWSTR at = groups; *at; at += lstrlenW(at) + 1) {
                WCHAR name[SERVICE_NAME_LENGTH + 1];
                StringCchPrintfW(name, _countof(name), L"%c%s", SC_GROUP_IDENTIFIERW, at);
                AddChooserRow(list, name, GROUP_DISPLAY_TEXT, FALSE);
            }
        }
        LocalFree(groups);
    }
    RegCloseKey(key);
}

// The checked names as a double-NUL list; FALSE when they do not fit.
static BOOL CollectChecked(HWND list, LPWSTR names, int capacity)
{
    int count = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    int used = 0;
    for (int row = 0; row < count; row++) {
        if (!ListView_GetCheckState(list, row))
            continue;
        WCHAR name[SERVICE_NAME_LENGTH + 1] = L"";
        ListView_GetItemText(list, row, 0, name, _countof(name));
        int length = lstrlenW(name);
        if (used + length + 2 > capacity)
            return FALSE;
        CopyMemory(names + used, name, (length + 1) * sizeof(WCHAR));
        used += length + 1;
    }
    names[used] = L'\0';
    if (used == 0)
        names[1] = L'\0';
    return TRUE;
}

static void InitChooser(HWND dialog, LPCWSTR serviceName)
{
    HWND list = GetDlgItem(dialog, IDC_CHOOSER_LIST);
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;
    LVCOLUMNW column = {};

    ChooserServiceName = serviceName;
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = NAME_COLUMN_WIDTH;
    column.pszText = (LPWSTR)L"名称";
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, (LPARAM)&column);
    column.cx = DISPLAY_COLUMN_WIDTH;
    column.pszText = (LPWSTR)L"显示名称";
    SendMessageW(list, LVM_INSERTCOLUMNW, 1, (LPARAM)&column);

    if (EnumerateServices(SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL, &services, &count)) {
        for (DWORD i = 0; i < count; i++)
            if (lstrcmpiW(services[i].lpServiceName, serviceName) != 0)
                AddChooserRow(list, services[i].lpServiceName, services[i].lpDisplayName, FALSE);
    }
    free(services);
    AddGroupRows(list);

    // What it depends on now is checked, also a name no longer installed.
    LPQUERY_SERVICE_CONFIGW config = ReadConfig(serviceName);
    for (LPCWSTR at = config ? config->lpDependencies : NULL; at && *at; at += lstrlenW(at) + 1)
        AddChooserRow(list, at, at[0] == SC_GROUP_IDENTIFIERW ? GROUP_DISPLAY_TEXT : L"", TRUE);
    LocalFree(config);
    if (!CollectChecked(list, ChooserShownList, _countof(ChooserShownList)))
        ChooserShownList[0] = ChooserShownList[1] = L'\0';
    CenterDialog(dialog);
}

// Two double-NUL lists with the same names in the same order.
static BOOL SameList(LPCWSTR first, LPCWSTR second)
{
    while (*first && *second && lstrcmpiW(first, second) == 0) {
        first += lstrlenW(first) + 1;
        second += lstrlenW(second) + 1;
    }
    return !*first && !*second;
}

static void OnChooserOk(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_CHOOSER_LIST);
    WCHAR names[DEPENDENCY_LIST_LENGTH];

    if (!CollectChecked(list, names, _countof(names))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_DEPENDENCIES_FAILED,
                    IDS_APP_CAPTION, ChooserServiceName);
        return;
    }
    // Unchanged: nothing is written.
    if (SameList(names, ChooserShownList)) {
        EndDialog(dialog, IDCANCEL);
        return;
    }
    for (LPCWSTR at = names; *at; at += lstrlenW(at) + 1) {
        if (WouldMakeDependencyCycle(at, ChooserServiceName)) {
            ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_DEPENDENCY_CYCLE,
                        IDS_APP_CAPTION, at, ChooserServiceName);
            return;
        }
    }
    SC_HANDLE service = OpenServiceW(ServiceManagerHandle, ChooserServiceName, SERVICE_CHANGE_CONFIG);
    BOOL changed = service && ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                                   SERVICE_NO_CHANGE, NULL, NULL, NULL, names, NULL,
                                                   NULL, NULL);
    DWORD error = GetLastError();
    if (service)
        CloseServiceHandle(service);
    if (!changed) {
        SetLastError(error);
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_DEPENDENCIES_FAILED,
                    IDS_APP_CAPTION, ChooserServiceName);
        return;
    }
    EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK DependencyChooserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        InitChooser(dialog, (LPCWSTR)lParam);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnChooserOk(dialog);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

void OnEditDependencies(HWND owner, LPCWSTR serviceName)
{
    RunModalDialog(IDD_DEPENDENCY_CHOOSER, owner, DependencyChooserDlgProc, (LPARAM)serviceName);
}
