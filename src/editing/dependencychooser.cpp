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

// What the chooser shows, read before it opens (on another computer, on
// the connection's thread): every service, the load-order groups and the
// service's configuration; each NULL when it cannot be read.
typedef struct CHOOSER_CONTENT {
    ENUM_SERVICE_STATUSW   *services;
    DWORD                   count;
    LPWSTR                  groups;             // double-NUL, as "List" keeps them
    LPQUERY_SERVICE_CONFIGW config;
} CHOOSER_CONTENT;

// The chooser of one service, handed through its creation parameter and
// kept with it (DWLP_USER).
typedef struct CHOOSER_STATE {
    const SERVICE_CONNECTION *connection;
    LPCWSTR serviceName;                        // the service whose dependencies are chosen
    CHOOSER_CONTENT content;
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

// The load-order groups the system knows: LocalAlloc'ed, double-NUL; NULL
// when they cannot be read.
static LPWSTR ReadGroupOrder(const SERVICE_CONNECTION *connection)
{
    OwnedKey key(OpenMachineKey(connection, GROUP_ORDER_KEY, KEY_QUERY_VALUE));
    if (!key)
        return NULL;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"List", NULL, &type, NULL, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return NULL;
    // Two NULs more than stored: the list ends even when the value does not.
    OwnedLocal<WCHAR> groups((LPWSTR)LocalAlloc(LPTR, size + 2 * sizeof(WCHAR)));
    if (!groups ||
        RegQueryValueExW(key, L"List", NULL, NULL, (LPBYTE)groups.Get(), &size) != ERROR_SUCCESS)
        return NULL;
    return groups.Detach();
}

static BOOL ReadChooserContent(const SERVICE_CONNECTION *connection, void *context)
{
    CHOOSER_STATE *state = (CHOOSER_STATE *)context;
    CHOOSER_CONTENT *content = &state->content;

    if (!EnumerateServices(connection, SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL,
                           &content->services, &content->count))
        content->services = NULL;
    content->groups = ReadGroupOrder(connection);
    content->config = ReadServiceConfig(connection, state->serviceName);
    return TRUE;
}

// The groups as "+group" rows.
static void AddGroupRows(HWND list, LPCWSTR groups)
{
    for (LPCWSTR at = groups; at && *at; at += lstrlenW(at) + 1) {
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
    const ENUM_SERVICE_STATUSW *services = state->content.services;
    DWORD count = state->content.count;

    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)state);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
    InsertChooserColumn(list, 0, NAME_COLUMN_WIDTH, IDS_CHOOSER_NAME_COLUMN);
    InsertChooserColumn(list, 1, DISPLAY_COLUMN_WIDTH, IDS_CHOOSER_DISPLAY_COLUMN);

    for (DWORD i = 0; services && i < count; i++)
        if (lstrcmpiW(services[i].lpServiceName, state->serviceName) != 0)
            AddChooserRow(list, services[i].lpServiceName, services[i].lpDisplayName, FALSE);
    AddGroupRows(list, state->content.groups);

    // What it depends on now is checked, also a name no longer installed.
    const QUERY_SERVICE_CONFIGW *config = state->content.config;
    for (LPCWSTR at = config ? config->lpDependencies : NULL; at && *at;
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

// The choice checked (no cycle, no unknown name) and written, on the
// connection's thread.
typedef struct DEPENDENCIES_CALL {
    LPCWSTR serviceName;
    LPCWSTR names;
    UINT    fault;      // the check's message; 0: it passed
    LPCWSTR bad;        // the name it is about
} DEPENDENCIES_CALL;

static BOOL WriteDependenciesOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    DEPENDENCIES_CALL *call = (DEPENDENCIES_CALL *)context;

    call->fault = CheckServiceDependencies(connection, call->serviceName, call->names,
                                           &call->bad);
    return !call->fault && WriteServiceDependencies(connection, call->serviceName, call->names);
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
    DEPENDENCIES_CALL call = { state->serviceName, names, 0, NULL };
    BOOL written = CallAnswering(dialog, state->connection, WriteDependenciesOnConnection, &call,
                                 IDS_CHANGING_SERVICE);
    if (call.fault) {
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, call.fault, IDS_APP_CAPTION,
                    call.bad, state->serviceName);
        return;
    }
    if (!written) {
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
    CallAnswering(owner, connection, ReadChooserContent, state.Get(), IDS_READING_SERVICES);
    RunModalDialog(IDD_DEPENDENCY_CHOOSER, owner, DependencyChooserDlgProc, (LPARAM)state.Get());
    CHOOSER_CONTENT *content = &state.Get()->content;
    LocalFree(content->services);
    LocalFree(content->groups);
    LocalFree(content->config);
}
