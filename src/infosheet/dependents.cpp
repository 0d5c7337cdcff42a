// The dependents page (依赖), both directions: above, the services and
// groups the one shown depends on; below, the services that depend on it,
// whatever their state. Each service with the state it is in now; a list
// with nothing to show has one row "无". Filled once when the sheet creates the page;
// nothing is reported when a query fails.
#include "infosheet/infosheet.h"

#include "resources/resource.h"

#define NAME_COLUMN_WIDTH   140
#define STATE_COLUMN_WIDTH  70

// A row of a service with its state (0: the state column stays empty).
static void InsertNameRow(HWND list, int index, LPCWSTR name, DWORD state)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = (LPWSTR)name;
    item.lParam = 0;
    int row = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);
    if (row >= 0 && state) {
        LVITEMW text = {};
        text.iSubItem = 1;
        text.pszText = (LPWSTR)ShortStateText(state);
        SendMessageW(list, LVM_SETITEMTEXTW, row, (LPARAM)&text);
    }
}

static void InsertInfoColumns(HWND list)
{
    InsertInfoColumn(list, 0, LVCFMT_CENTER, NAME_COLUMN_WIDTH);
    InsertInfoColumn(list, 1, LVCFMT_CENTER, STATE_COLUMN_WIDTH);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, INFO_LIST_STYLE);
}

static void FillDependentsList(HWND list, const SHEET_STATE *sheet)
{
    const SHEET_CONTENT *content = &sheet->content;

    InsertInfoColumns(list);
    if (!content->dependentsRead)
        return;
    for (DWORD index = 0; index < content->dependentCount; index++)
        InsertNameRow(list, (int)index, content->dependents[index].name,
                      content->dependents[index].state);
    if (content->dependentCount == 0)
        InsertNameRow(list, 0, ProgramText(IDS_NO_DEPENDENTS), 0);
}

// What the service depends on, from the configuration the sheet read.
static void FillDependenciesList(HWND list, const SHEET_STATE *sheet)
{
    const QUERY_SERVICE_CONFIGW *config = sheet->content.details.config;
    int row = 0;

    InsertInfoColumns(list);
    if (!config)
        return;
    for (LPCWSTR name = config->lpDependencies; name && *name; name += lstrlenW(name) + 1, row++)
        InsertNameRow(list, row, name,
                      sheet->content.dependencyStates ? sheet->content.dependencyStates[row] : 0);
    if (row == 0)
        InsertNameRow(list, 0, ProgramText(IDS_NO_DEPENDENTS), 0);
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
