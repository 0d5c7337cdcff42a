// 文件 > 导出列表: the rows as the list shows them (filter and sort applied),
// or only the selected rows, into a CSV file or tab-separated text, both in
// UTF-8 with a byte-order mark so that a spreadsheet reads the Chinese
// right. The file is written beside the target under a temporary name and
// then put in its place, so a failed export leaves nothing half-written.
#include "mainwindow/mainwindow.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "base/base.h"
#include "ui/ui.h"
#include "resources/resource.h"

#define EXPORT_COLUMNS        3
#define EXPORT_CELL_LENGTH    512
#define EXPORT_TEMP_PREFIX    L"kvx"
#define EXPORT_FILTER         L"CSV 文件(*.csv)\0*.csv\0文本文件(制表符分隔)(*.txt)\0*.txt\0"

static const LPCWSTR ExportHeaders[EXPORT_COLUMNS] = { L"内部标识", L"显示名称", L"状态" };

typedef struct EXPORT_TEXT {
    LPWSTR text;
    size_t length;
    size_t capacity;
    BOOL   failed;
} EXPORT_TEXT;

static void AppendText(EXPORT_TEXT *out, LPCWSTR text, size_t length)
{
    if (out->failed)
        return;
    if (out->length + length + 1 > out->capacity) {
        size_t capacity = (out->capacity ? out->capacity * 2 : 4096) + length;
        LPWSTR grown = (LPWSTR)realloc(out->text, capacity * sizeof(WCHAR));
        if (!grown) {
            out->failed = TRUE;
            return;
        }
        out->text = grown;
        out->capacity = capacity;
    }
    memcpy(out->text + out->length, text, length * sizeof(WCHAR));
    out->length += length;
    out->text[out->length] = L'\0';
}

// One field by the CSV rules: a field holding the separator, a quote or a
// line break is put in quotes, and each quote inside is doubled.
static void AppendField(EXPORT_TEXT *out, LPCWSTR field, WCHAR separator)
{
    BOOL quoted = FALSE;

    for (LPCWSTR c = field; *c; c++)
        if (*c == separator || *c == L'"' || *c == L'\r' || *c == L'\n')
            quoted = TRUE;
    if (!quoted) {
        AppendText(out, field, wcslen(field));
        return;
    }
    AppendText(out, L"\"", 1);
    for (LPCWSTR c = field; *c; c++) {
        if (*c == L'"')
            AppendText(out, L"\"", 1);
        AppendText(out, c, 1);
    }
    AppendText(out, L"\"", 1);
}

static void AppendRecord(EXPORT_TEXT *out, const LPCWSTR *fields, WCHAR separator)
{
    for (int column = 0; column < EXPORT_COLUMNS; column++) {
        if (column > 0)
            AppendText(out, &separator, 1);
        AppendField(out, fields[column] ? fields[column] : L"", separator);
    }
    AppendText(out, L"\r\n", 2);
}

LPWSTR FormatExportRecords(const LPCWSTR *cells, int records, int format)
{
    EXPORT_TEXT out = {};
    WCHAR separator = format == EXPORT_TAB_SEPARATED ? L'\t' : L',';

    AppendRecord(&out, ExportHeaders, separator);
    for (int record = 0; record < records; record++)
        AppendRecord(&out, cells + record * EXPORT_COLUMNS, separator);
    if (out.failed) {
        free(out.text);
        return NULL;
    }
    return out.text;
}

// Writes the text as UTF-8 with a byte-order mark to a temporary file in the
// target's folder, then replaces the target with it. On failure the
// temporary file is removed and the last error says why.
BOOL WriteExportFile(LPCWSTR path, LPCWSTR text)
{
    static const BYTE byteOrderMark[] = { 0xEF, 0xBB, 0xBF };
    WCHAR folder[MAX_PATH];
    WCHAR temporary[MAX_PATH];
    HANDLE file = INVALID_HANDLE_VALUE;
    LPSTR bytes = NULL;
    int length = 0;
    DWORD written;
    DWORD error = NO_ERROR;
    BOOL succeeded = FALSE;

    if (FAILED(StringCchCopyW(folder, _countof(folder), path))) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    // A read-only file is not replaced, even where the system would let a
    // rename go over it.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    PathRemoveFileSpecW(folder);
    if (!folder[0])
        StringCchCopyW(folder, _countof(folder), L".");
    if (!GetTempFileNameW(folder, EXPORT_TEMP_PREFIX, 0, temporary))
        return FALSE;

    length = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    bytes = length > 0 ? (LPSTR)malloc(length) : NULL;
    if (!bytes || !WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, length, NULL, NULL)) {
        error = bytes ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        goto done;
    }
    file = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       NULL);
    if (file == INVALID_HANDLE_VALUE ||
        !WriteFile(file, byteOrderMark, sizeof(byteOrderMark), &written, NULL) ||
        written != sizeof(byteOrderMark) ||
        !WriteFile(file, bytes, (DWORD)(length - 1), &written, NULL) ||
        written != (DWORD)(length - 1) || !FlushFileBuffers(file)) {
        error = GetLastError();
        goto done;
    }
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        goto done;
    }
    succeeded = TRUE;

done:
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!succeeded)
        DeleteFileW(temporary);
    free(bytes);
    SetLastError(succeeded ? NO_ERROR : (error != NO_ERROR ? error : ERROR_WRITE_FAULT));
    return succeeded;
}

// The cells of the rows in the list's order, all of them or the selected
// ones; the caller frees the block (one allocation holds pointers and texts).
static LPCWSTR *ReadExportCells(BOOL selectedOnly, int *records)
{
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    size_t pointers = (size_t)(count > 0 ? count : 1) * EXPORT_COLUMNS;
    LPWSTR *cells = (LPWSTR *)malloc(pointers * sizeof(LPWSTR) +
                                     pointers * EXPORT_CELL_LENGTH * sizeof(WCHAR));
    LPWSTR texts;
    int record = 0;

    *records = 0;
    if (!cells)
        return NULL;
    texts = (LPWSTR)(cells + pointers);
    for (int row = 0; row < count; row++) {
        if (selectedOnly &&
            !(SendMessageW(ServiceListView, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED))
            continue;
        for (int column = 0; column < EXPORT_COLUMNS; column++) {
            LPWSTR cell = texts + ((size_t)record * EXPORT_COLUMNS + column) * EXPORT_CELL_LENGTH;
            ReadRowText(row, column, cell, EXPORT_CELL_LENGTH);
            cells[record * EXPORT_COLUMNS + column] = cell;
        }
        record++;
    }
    *records = record;
    return (LPCWSTR *)cells;
}

BOOL ExportServiceRows(LPCWSTR path, int format, BOOL selectedOnly)
{
    int records = 0;
    LPCWSTR *cells = ReadExportCells(selectedOnly, &records);
    LPWSTR text = cells ? FormatExportRecords(cells, records, format) : NULL;
    BOOL written = FALSE;

    free(cells);
    if (!text) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    written = WriteExportFile(path, text);
    free(text);
    return written;
}

// The checkbox below the save dialog's own controls: only the selected
// rows. It starts checked when more than one row is selected, and is
// disabled when none is.
static BOOL ExportSelectedOnly;

static UINT_PTR CALLBACK ExportDialogHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        int selected = (int)SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0);
        CheckDlgButton(dialog, IDC_EXPORT_SELECTED, selected > 1 ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, IDC_EXPORT_SELECTED), selected > 0);
    } else if (message == WM_NOTIFY && ((LPOFNOTIFYW)lParam)->hdr.code == CDN_FILEOK) {
        ExportSelectedOnly = IsDlgButtonChecked(dialog, IDC_EXPORT_SELECTED) == BST_CHECKED;
    }
    return 0;
}

void OnExportCommand(HWND window)
{
    WCHAR path[MAX_PATH] = L"services.csv";
    OPENFILENAMEW dialog = {};

    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = window;
    dialog.hInstance = AppInstance;
    dialog.lpstrFilter = EXPORT_FILTER;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path;
    dialog.nMaxFile = _countof(path);
    dialog.lpstrTitle = L"导出列表";
    dialog.lpstrDefExt = L"csv";
    dialog.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_OVERWRITEPROMPT |
                   OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    dialog.lpfnHook = ExportDialogHook;
    dialog.lpTemplateName = MAKEINTRESOURCEW(IDD_EXPORT_OPTIONS);
    ExportSelectedOnly = FALSE;
    if (!GetSaveFileNameW(&dialog))
        return;

    int format = dialog.nFilterIndex == 2 ? EXPORT_TAB_SEPARATED : EXPORT_CSV;
    if (!ExportServiceRows(path, format, ExportSelectedOnly))
        ShowMessage(AppInstance, window, TRUE, MB_ICONEXCLAMATION, IDS_EXPORT_FAILED,
                    IDS_APP_CAPTION, path);
}
