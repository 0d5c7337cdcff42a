// The general page (常规): the service's configuration and state as ten
// labelled rows, and its description below them. Filled once when the sheet
// creates the page.
#include "infosheet/infosheet.h"

#include <commctrl.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define GENERAL_ROW_COUNT     10
#define GENERAL_VALUE_LENGTH  1024   // the longest value: the joined dependency list
#define TAG_TEXT_LENGTH       30
#define LABEL_COLUMN_WIDTH    63
#define VALUE_COLUMN_WIDTH    155

// The rows' labels, in their order.
static const UINT GeneralLabels[GENERAL_ROW_COUNT] = {
    IDS_GENERAL_LABEL_NAME, IDS_GENERAL_LABEL_ID, IDS_GENERAL_LABEL_TYPE,
    IDS_GENERAL_LABEL_STATE, IDS_GENERAL_LABEL_START, IDS_GENERAL_LABEL_ACCOUNT,
    IDS_GENERAL_LABEL_ERROR_CONTROL, IDS_GENERAL_LABEL_GROUP, IDS_GENERAL_LABEL_TAG,
    IDS_GENERAL_LABEL_DEPENDENCIES,
};

LPCWSTR ServiceTypeText(DWORD serviceType)
{
    // Compared as a whole: an interactive own-process service is none of these.
    switch (serviceType) {
    case SERVICE_KERNEL_DRIVER:       return ProgramText(IDS_TYPE_KERNEL_DRIVER);
    case SERVICE_FILE_SYSTEM_DRIVER:  return ProgramText(IDS_TYPE_FILE_SYSTEM_DRIVER);
    case SERVICE_WIN32_OWN_PROCESS:   return ProgramText(IDS_TYPE_OWN_PROCESS);
    case SERVICE_WIN32_SHARE_PROCESS: return ProgramText(IDS_TYPE_SHARE_PROCESS);
    }
    return ProgramText(IDS_NOT_AVAILABLE);
}

LPCWSTR StartTypeText(DWORD startType)
{
    switch (startType) {
    case SERVICE_BOOT_START:   return ProgramText(IDS_START_BOOT);
    case SERVICE_SYSTEM_START: return ProgramText(IDS_START_SYSTEM);
    case SERVICE_AUTO_START:   return ProgramText(IDS_START_AUTO);
    case SERVICE_DEMAND_START: return ProgramText(IDS_START_DEMAND);
    case SERVICE_DISABLED:     return ProgramText(IDS_START_DISABLED);
    }
    return L"";
}

LPCWSTR ErrorControlText(DWORD errorControl)
{
    switch (errorControl) {
    case SERVICE_ERROR_IGNORE:   return ProgramText(IDS_ERROR_IGNORE);
    case SERVICE_ERROR_NORMAL:   return ProgramText(IDS_ERROR_NORMAL);
    case SERVICE_ERROR_SEVERE:   return ProgramText(IDS_ERROR_SEVERE);
    case SERVICE_ERROR_CRITICAL: return ProgramText(IDS_ERROR_CRITICAL);
    }
    return L"";
}

LPCWSTR CurrentStateText(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:          return ProgramText(IDS_CURRENT_STOPPED);
    case SERVICE_START_PENDING:    return ProgramText(IDS_CURRENT_START_PENDING);
    case SERVICE_STOP_PENDING:     return ProgramText(IDS_CURRENT_STOP_PENDING);
    case SERVICE_RUNNING:          return ProgramText(IDS_CURRENT_RUNNING);
    case SERVICE_CONTINUE_PENDING: return ProgramText(IDS_CURRENT_CONTINUE_PENDING);
    case SERVICE_PAUSE_PENDING:    return ProgramText(IDS_CURRENT_PAUSE_PENDING);
    case SERVICE_PAUSED:           return ProgramText(IDS_CURRENT_PAUSED);
    }
    return L"";
}

void JoinDependencies(LPCWSTR dependencies, LPWSTR text, int capacity)
{
    text[0] = L'\0';
    if (!dependencies || dependencies[0] == L'\0') {
        StringCchCopyW(text, capacity, ProgramText(IDS_NOT_AVAILABLE));
        return;
    }
    for (LPCWSTR name = dependencies; *name; name += lstrlenW(name) + 1) {
        if (name != dependencies)
            StringCchCatW(text, capacity, L", ");
        StringCchCatW(text, capacity, name);
    }
}

void InsertInfoColumn(HWND list, int index, int format, int width)
{
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = format;
    column.cx = ScaleToDpi(width);
    column.pszText = (LPWSTR)L"";
    column.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, index, (LPARAM)&column);
}

void FillGeneralList(HWND list, const SERVICE_DETAILS *details, LPCWSTR serviceName)
{
    InsertInfoColumn(list, 0, LVCFMT_CENTER, LABEL_COLUMN_WIDTH);
    InsertInfoColumn(list, 1, LVCFMT_LEFT, VALUE_COLUMN_WIDTH);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, INFO_LIST_STYLE);

    const QUERY_SERVICE_CONFIGW *config = details->config;
    if (!config)
        return;

    LPCWSTR notAvailable = ProgramText(IDS_NOT_AVAILABLE);
    WCHAR tag[TAG_TEXT_LENGTH];
    WCHAR dependencies[GENERAL_VALUE_LENGTH];
    StringCchCopyW(tag, _countof(tag), notAvailable);
    if (config->dwTagId != 0)
        StringCchPrintfW(tag, _countof(tag), L"%x", config->dwTagId);
    JoinDependencies(config->lpDependencies, dependencies, _countof(dependencies));
    LPCWSTR group = config->lpLoadOrderGroup && config->lpLoadOrderGroup[0]
                  ? config->lpLoadOrderGroup : notAvailable;

    // The names with every character that changes how they read shown as
    // its code point.
    OwnedLocal<WCHAR> displayName(MarkHiddenCharactersAlloc(config->lpDisplayName, FALSE));
    OwnedLocal<WCHAR> name(MarkHiddenCharactersAlloc(serviceName, FALSE));
    LPCWSTR values[GENERAL_ROW_COUNT] = {
        displayName ? displayName.Get() : L"",
        name ? name.Get() : L"",
        ServiceTypeText(config->dwServiceType),
        details->status ? CurrentStateText(details->status->dwCurrentState) : notAvailable,
        config->dwStartType == SERVICE_AUTO_START && details->delayedAutoStart
            ? ProgramText(IDS_START_TYPE_DELAYED) : StartTypeText(config->dwStartType),
        config->lpServiceStartName ? config->lpServiceStartName : L"",
        ErrorControlText(config->dwErrorControl),
        group,
        tag,
        dependencies,
    };

    for (int row = 0; row < GENERAL_ROW_COUNT; row++) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row;
        item.pszText = (LPWSTR)ProgramText(GeneralLabels[row]);
        item.lParam = 0;
        int index = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);

        LVITEMW value = {};
        value.iSubItem = 1;
        value.pszText = (LPWSTR)values[row];
        SendMessageW(list, LVM_SETITEMTEXTW, index, (LPARAM)&value);
    }
}

static void FillGeneralPage(HWND page, SHEET_STATE *sheet)
{
    HWND list = GetDlgItem(page, IDC_GENERAL_LIST);
    if (!list)
        return;
    FillGeneralList(list, &sheet->details, sheet->serviceName);
    // A self-built service shows how its host keeps the program running.
    if (ReadHostRecord(sheet->connection, sheet->serviceName, &sheet->hostRecord))
        AppendHostRecordRows(list, &sheet->hostRecord);
    ShowWindow(GetDlgItem(page, IDC_HOST_OPEN_LOG_FOLDER),
               sheet->hostRecord.stdoutPath[0] || sheet->hostRecord.stderrPath[0] ? SW_SHOW
                                                                                  : SW_HIDE);

    const SERVICE_DESCRIPTIONW *description = sheet->details.description;
    if (!description)
        SetDlgItemTextW(page, IDC_GENERAL_DESCRIPTION, ProgramText(IDS_DESCRIPTION_DENIED));
    else if (description->lpDescription && description->lpDescription[0])
        ShowMarkedText(GetDlgItem(page, IDC_GENERAL_DESCRIPTION), description->lpDescription,
                       TRUE);
}

INT_PTR CALLBACK GeneralPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    SHEET_STATE *sheet = (SHEET_STATE *)GetWindowLongPtrW(page, DWLP_USER);

    switch (message) {
    case WM_INITDIALOG:
        FillGeneralPage(page, KeepSheetState(page, lParam));
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_HOST_OPEN_LOG_FOLDER:
            if (sheet)
                OpenHostLogFolder(&sheet->hostRecord);
            return TRUE;
        }
        break;
    }
    return FALSE;
}
