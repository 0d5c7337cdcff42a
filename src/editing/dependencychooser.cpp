// The dependency chooser (依存关系) of the modify dialog: every service and
// the load-order groups with a check box, checked for what the service
// depends on now. 确定 refuses a choice that would make a cycle and writes
// the new list through ChangeServiceConfigW at once.
#include "editing/editing.h"

#include <commctrl.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define NAME_COLUMN_WIDTH     110
#define DISPLAY_COLUMN_WIDTH  220
#define GROUP_ORDER_KEY       L"SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder"
#define DEPENDENCY_LIST_LENGTH 8192  // the double-NUL list written, in characters

// The chooser of one service, handed through its creation parameter and
// kept with it (DWLP_USER).
typedef struct CHOOSER_STATE {
    const SERVICE_CONNECTION *connection;
    LPCWSTR serviceName;                        // the service whose dependencies are chosen
    WCHAR   shownList[DEPENDENCY_LIST_LENGTH];  // the checked names as the chooser opened
} CHOOSER_STATE;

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
static void AddGroupRows(HWND list, const SERVICE_CONNECTION *connection)
{
    OwnedKey key(OpenMachineKey(connection, GROUP_ORDER_KEY, KEY_QUERY_VALUE));
    if (!key)
        return;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"List", NULL, &type, NULL, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return;
    OwnedLocal<WCHAR> groups((LPWSTR)LocalAlloc(LPTR, size + 2 * sizeof(WCHAR)));
    if (!groups ||
        RegQueryValueExW(key, L"List", NULL, NULL, (LPBYTE)groups.Get(), &size) != ERROR_SUCCESS)
        return;
    for (LPCWSTR at = groups; *at; at += lstrlenW(at) + 1) {
        WCHAR name[SERVICE_NAME_LENGTH + 1];
        StringCchPrintfW(name, _countof(name), L"%c%s", SC_GROUP_IDENTIFIERW, at);
        AddChooserRow(list, name, ProgramText(IDS_GROUP_DISPLAY_TEXT), FALSE);
    }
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

static void InsertChooserColumn(HWND list, int index, int width, UINT titleId)
{
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = width;
    column.pszText = (LPWSTR)ProgramText(titleId);
    SendMessageW(list, LVM_INSERTCOLUMNW, index, (LPARAM)&column);
}

static void InitChooser(HWND dialog, CHOOSER_STATE *state)
{
    HWND list = GetDlgItem(dialog, IDC_CHOOSER_LIST);
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;

    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)state);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
    InsertChooserColumn(list, 0, NAME_COLUMN_WIDTH, IDS_CHOOSER_NAME_COLUMN);
    InsertChooserColumn(list, 1, DISPLAY_COLUMN_WIDTH, IDS_CHOOSER_DISPLAY_COLUMN);

    if (EnumerateServices(state->connection, SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL,
                          &services, &count)) {
        OwnedLocal<ENUM_SERVICE_STATUSW> owned(services);
        for (DWORD i = 0; i < count; i++)
            if (lstrcmpiW(services[i].lpServiceName, state->serviceName) != 0)
                AddChooserRow(list, services[i].lpServiceName, services[i].lpDisplayName, FALSE);
    }
    AddGroupRows(list, state->connection);

    // What it depends on now is checked, also a name no longer installed.
    OwnedLocal<QUERY_SERVICE_CONFIGW> config(ReadServiceConfig(state->connection,
                                                               state->serviceName));
    for (LPCWSTR at = config ? config.Get()->lpDependencies : NULL; at && *at;
         at += lstrlenW(at) + 1)
        AddChooserRow(list, at,
                      at[0] == SC_GROUP_IDENTIFIERW ? ProgramText(IDS_GROUP_DISPLAY_TEXT) : L"",
                      TRUE);
    if (!CollectChecked(list, state->shownList, _countof(state->shownList)))
        state->shownList[0] = state->shownList[1] = L'\0';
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

static void OnChooserOk(HWND dialog, const CHOOSER_STATE *state)
{
    HWND list = GetDlgItem(dialog, IDC_CHOOSER_LIST);
    WCHAR names[DEPENDENCY_LIST_LENGTH];

    if (!CollectChecked(list, names, _countof(names))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_DEPENDENCIES_FAILED,
                    IDS_APP_CAPTION, state->serviceName);
        return;
    }
    // Unchanged: nothing is written.
    if (SameList(names, state->shownList)) {
        EndDialog(dialog, IDCANCEL);
        return;
    }
    LPCWSTR bad = NULL;
    UINT fault = CheckServiceDependencies(state->connection, state->serviceName, names, &bad);
    if (fault) {
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, fault, IDS_APP_CAPTION, bad,
                    state->serviceName);
        return;
    }
    if (!WriteServiceDependencies(state->connection, state->serviceName, names)) {
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_DEPENDENCIES_FAILED,
                    IDS_APP_CAPTION, state->serviceName);
        return;
    }
    EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK DependencyChooserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    CHOOSER_STATE *state = (CHOOSER_STATE *)GetWindowLongPtrW(dialog, DWLP_USER);

    switch (message) {
    case WM_INITDIALOG:
        InitChooser(dialog, (CHOOSER_STATE *)lParam);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (state)
                OnChooserOk(dialog, state);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

void OnEditDependencies(HWND owner, const SERVICE_CONNECTION *connection, LPCWSTR serviceName)
{
    OwnedLocal<CHOOSER_STATE> state(AllocateLocal<CHOOSER_STATE>(1));

    if (!state)
        return;
    state.Get()->connection = connection;
    state.Get()->serviceName = serviceName;
    RunModalDialog(IDD_DEPENDENCY_CHOOSER, owner, DependencyChooserDlgProc, (LPARAM)state.Get());
}
