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
#define GRID_LINE_ROOM        2

// The rows' labels, in their order.
static const UINT GeneralLabels[GENERAL_ROW_COUNT] = {
    IDS_GENERAL_LABEL_NAME, IDS_GENERAL_LABEL_ID, IDS_GENERAL_LABEL_TYPE,
    IDS_GENERAL_LABEL_STATE, IDS_GENERAL_LABEL_START, IDS_GENERAL_LABEL_ACCOUNT,
    IDS_GENERAL_LABEL_ERROR_CONTROL, IDS_GENERAL_LABEL_GROUP, IDS_GENERAL_LABEL_TAG,
    IDS_GENERAL_LABEL_DEPENDENCIES,
};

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

static RECT RectInPage(HWND page, HWND control)
{
    RECT rect = {};
    GetWindowRect(control, &rect);
    MapWindowPoints(NULL, page, (POINT *)&rect, 2);
    return rect;
}

void FitInfoList(HWND page, HWND list, int height)
{
    RECT client;
    GetClientRect(page, &client);
    RECT place = RectInPage(page, list);
    int margin = place.left;

    // As far from the page's right and bottom edges as from its left one.
    place.right = client.right - margin;
    if (height > 0)
        place.bottom = place.top + height;
    if (place.bottom > client.bottom - margin)
        place.bottom = client.bottom - margin;
    SetWindowPos(list, NULL, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);

    // The first column as wide as its widest text, the second the rest of
    // the list: no column cut, no empty grid column beside them.
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
    int first = (int)SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0) + ScaleToDpi(INFO_COLUMN_PADDING);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, first);
    RECT inside;
    GetClientRect(list, &inside);
    int rest = inside.right - first;
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, rest > 0 ? rest : LVSCW_AUTOSIZE);
}

// The page at its size: the list of details as tall as its rows (no scroll
// bar while they fit), the description below it down to the button.
static void FitGeneralPage(HWND page)
{
    HWND list = GetDlgItem(page, IDC_GENERAL_LIST);
    HWND description = GetDlgItem(page, IDC_GENERAL_DESCRIPTION);
    HWND button = GetDlgItem(page, IDC_HOST_OPEN_LOG_FOLDER);
    if (!list || !description)
        return;
    RECT client;
    GetClientRect(page, &client);
    RECT listPlace = RectInPage(page, list);
    RECT descriptionPlace = RectInPage(page, description);
    int margin = listPlace.left;
    int gap = descriptionPlace.top - listPlace.bottom;
    int descriptionHeight = descriptionPlace.bottom - descriptionPlace.top;
    int bottom = client.bottom - margin;
    if (button && IsWindowVisible(button)) {
        RECT buttonPlace = RectInPage(page, button);
        int buttonHeight = buttonPlace.bottom - buttonPlace.top;
        int buttonWidth = buttonPlace.right - buttonPlace.left;
        SetWindowPos(button, NULL, client.right - margin - buttonWidth, bottom - buttonHeight, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        bottom -= buttonHeight + gap;
    }

    // Every row, and the list's frame around them.
    int count = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    RECT row = {};
    row.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, 0, (LPARAM)&row);
    RECT frame, inside;
    GetWindowRect(list, &frame);
    GetClientRect(list, &inside);
    // The grid's last line below the last row counts too.
    int height = count * (row.bottom - row.top) + (frame.bottom - frame.top) - inside.bottom +
                 GRID_LINE_ROOM;
    // The description keeps at least its own height.
    int room = bottom - descriptionHeight - gap - listPlace.top;
    if (height > room)
        height = room;
    FitInfoList(page, list, height);
    listPlace = RectInPage(page, list);
    SetWindowPos(description, NULL, listPlace.left, listPlace.bottom + gap,
                 listPlace.right - listPlace.left, bottom - (listPlace.bottom + gap),
                 SWP_NOZORDER | SWP_NOACTIVATE);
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
    FillGeneralList(list, &sheet->content.details, sheet->serviceName);
    // A self-built service shows how its host keeps the program running.
    if (sheet->content.hostRecordRead)
        AppendHostRecordRows(list, &sheet->content.hostRecord);
    else if (sheet->content.hostUnreadable)
        AppendUnreadableHostRows(list, sheet->connection);
    const HOST_RECORD *record = &sheet->content.hostRecord;
    ShowWindow(GetDlgItem(page, IDC_HOST_OPEN_LOG_FOLDER),
               record->stdoutPath[0] || record->stderrPath[0] ? SW_SHOW : SW_HIDE);

    const SERVICE_DESCRIPTIONW *description = sheet->content.details.description;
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
    case WM_SIZE:
        FitGeneralPage(page);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_HOST_OPEN_LOG_FOLDER:
            if (sheet)
                OpenHostLogFolder(&sheet->content.hostRecord);
            return TRUE;
        }
        break;
    }
    return FALSE;
}
