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
#define DELAYED_START_TEXT    L"自动（延迟启动）"

static const LPCWSTR GeneralLabels[GENERAL_ROW_COUNT] = {
    L"名称:", L"标识:", L"服务类型:", L"当前状态:", L"启动方式:",
    L"运行账户:", L"错误控制:", L"加载顺序:", L"Tag ID:", L"依赖项目:",
};

LPCWSTR ServiceTypeText(DWORD serviceType)
{
    // Compared as a whole: an interactive own-process service is none of these.
    switch (serviceType) {
    case SERVICE_KERNEL_DRIVER:       return L"KERNEL DRIVER";
    case SERVICE_FILE_SYSTEM_DRIVER:  return L"FILE SYSTEM DRIVER";
    case SERVICE_WIN32_OWN_PROCESS:   return L"WIN32 OWN PROCESS";
    case SERVICE_WIN32_SHARE_PROCESS: return L"WIN32 SHARE PROCESS";
    }
    return L"N/A";
}

LPCWSTR StartTypeText(DWORD startType)
{
    switch (startType) {
    case SERVICE_BOOT_START:   return L"引导启动(驱动)";
    case SERVICE_SYSTEM_START: return L"IoInitSystem系统启动(驱动)";
    case SERVICE_AUTO_START:   return L"自动启动";
    case SERVICE_DEMAND_START: return L"手动启动";
    case SERVICE_DISABLED:     return L"已禁用";
    }
    return L"";
}

LPCWSTR ErrorControlText(DWORD errorControl)
{
    switch (errorControl) {
    case SERVICE_ERROR_IGNORE:   return L"忽略(IGNORE)";
    case SERVICE_ERROR_NORMAL:   return L"正常(NORMAL)";
    case SERVICE_ERROR_SEVERE:   return L"严重(SEVERE)";
    case SERVICE_ERROR_CRITICAL: return L"危急(CRITICAL)";
    }
    return L"";
}

LPCWSTR CurrentStateText(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:          return L"已停止";
    case SERVICE_START_PENDING:    return L"正在启动...";
    case SERVICE_STOP_PENDING:     return L"正在停止...";
    case SERVICE_RUNNING:          return L"正在运行";
    case SERVICE_CONTINUE_PENDING: return L"正在恢复...";
    case SERVICE_PAUSE_PENDING:    return L"正在暂停...";
    case SERVICE_PAUSED:           return L"已暂停";
    }
    return L"";
}

void JoinDependencies(LPCWSTR dependencies, LPWSTR text, int capacity)
{
    text[0] = L'\0';
    if (!dependencies || dependencies[0] == L'\0') {
        StringCchCopyW(text, capacity, L"N/A");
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

    WCHAR tag[TAG_TEXT_LENGTH] = L"N/A";
    WCHAR dependencies[GENERAL_VALUE_LENGTH];
    if (config->dwTagId != 0)
        StringCchPrintfW(tag, _countof(tag), L"%x", config->dwTagId);
    JoinDependencies(config->lpDependencies, dependencies, _countof(dependencies));
    LPCWSTR group = config->lpLoadOrderGroup && config->lpLoadOrderGroup[0]
                  ? config->lpLoadOrderGroup : L"N/A";

    LPCWSTR values[GENERAL_ROW_COUNT] = {
        config->lpDisplayName ? config->lpDisplayName : L"",
        serviceName,
        ServiceTypeText(config->dwServiceType),
        details->status ? CurrentStateText(details->status->dwCurrentState) : L"N/A",
        config->dwStartType == SERVICE_AUTO_START && details->delayedAutoStart
            ? DELAYED_START_TEXT : StartTypeText(config->dwStartType),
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
        item.pszText = (LPWSTR)GeneralLabels[row];
        item.lParam = 0;
        int index = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);

        LVITEMW value = {};
        value.iSubItem = 1;
        value.pszText = (LPWSTR)values[row];
        SendMessageW(list, LVM_SETITEMTEXTW, index, (LPARAM)&value);
    }
}

static void FillGeneralPage(HWND page)
{
    HWND list = GetDlgItem(page, IDC_GENERAL_LIST);
    if (!list)
        return;
    FillGeneralList(list, &CurrentServiceDetails, SheetServiceName);
    // A self-built service shows how its host keeps the program running.
    if (ReadHostRecord(SheetServiceName, &SheetHostRecord))
        AppendHostRecordRows(list, &SheetHostRecord);
    ShowWindow(GetDlgItem(page, IDC_HOST_OPEN_LOG_FOLDER),
               SheetHostRecord.stdoutPath[0] || SheetHostRecord.stderrPath[0] ? SW_SHOW : SW_HIDE);

    const SERVICE_DESCRIPTIONW *description = CurrentServiceDetails.description;
    if (!description)
        SetDlgItemTextW(page, IDC_GENERAL_DESCRIPTION, L"** 拒绝访问 **");
    else if (description->lpDescription && description->lpDescription[0])
        SetDlgItemTextW(page, IDC_GENERAL_DESCRIPTION, description->lpDescription);
}

INT_PTR CALLBACK GeneralPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        FillGeneralPage(page);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_HOST_OPEN_LOG_FOLDER:
            OpenHostLogFolder(&SheetHostRecord);
            return TRUE;
        }
        break;
    }
    return FALSE;
}
