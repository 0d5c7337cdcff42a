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

#define EXPORT_COLUMNS        LIST_COLUMN_COUNT
#define EXPORT_TEMP_PREFIX    L"kvx"
#define FILTER_LENGTH         256
#define TITLE_LENGTH          64

// The header line: the list's column headers.
static const UINT ExportHeaders[EXPORT_COLUMNS] = {
    IDS_COLUMN_NAME, IDS_COLUMN_DISPLAY_NAME, IDS_COLUMN_STATE,
};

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
        LPWSTR grown = out->text ? (LPWSTR)LocalReAlloc(out->text, capacity * sizeof(WCHAR),
                                                        LMEM_MOVEABLE)
                                 : AllocateLocal<WCHAR>(capacity);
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

// A spreadsheet takes a cell that begins with one of these for a formula
// (a tab or carriage return may stand before one). Such a cell is written
// with an apostrophe before it, which the spreadsheet shows as text.
static BOOL IsFormulaLead(WCHAR c)
{
    return c == L'=' || c == L'+' || c == L'-' || c == L'@' || c == L'\t' || c == L'\r';
}

// The visible symbols of a tab, a carriage return and a line feed, for the
// clipboard, where the characters themselves would start another cell or
// row.
static LPCWSTR BreakSymbol(WCHAR c)
{
    switch (c) {
    case L'\t':
        return L"\x2409";
    case L'\r':
        return L"\x240D";
    case L'\n':
        return L"\x240A";
    default:
        return NULL;
    }
}

// One field, whole. In a file by the CSV rules: a field holding the
// separator, a quote or a line break is put in quotes, and each quote
// inside is doubled. On the clipboard a break inside shows as its symbol.
static void AppendField(EXPORT_TEXT *out, LPCWSTR field, WCHAR separator, int format)
{
    BOOL quoted = FALSE;
    BOOL formula = IsFormulaLead(field[0]);

    if (format == EXPORT_CLIPBOARD) {
        if (formula)
            AppendText(out, L"'", 1);
        for (LPCWSTR c = field; *c; c++) {
            LPCWSTR symbol = BreakSymbol(*c);
            AppendText(out, symbol ? symbol : c, 1);
        }
        return;
    }
    for (LPCWSTR c = field; *c; c++)
        if (*c == separator || *c == L'"' || *c == L'\r' || *c == L'\n')
            quoted = TRUE;
    // The apostrophe is part of the cell: inside its quotes.
    if (!quoted) {
        if (formula)
            AppendText(out, L"'", 1);
        AppendText(out, field, wcslen(field));
        return;
    }
    AppendText(out, L"\"", 1);
    if (formula)
        AppendText(out, L"'", 1);
    for (LPCWSTR c = field; *c; c++) {
        if (*c == L'"')
            AppendText(out, L"\"", 1);
        AppendText(out, c, 1);
    }
    AppendText(out, L"\"", 1);
}

static void AppendRecord(EXPORT_TEXT *out, const LPCWSTR *fields, WCHAR separator, int format)
{
    for (int column = 0; column < EXPORT_COLUMNS; column++) {
        if (column > 0)
            AppendText(out, &separator, 1);
        AppendField(out, fields[column] ? fields[column] : L"", separator, format);
    }
    // The clipboard's lines end in a tab, as they always have.
    if (format == EXPORT_CLIPBOARD)
        AppendText(out, &separator, 1);
    AppendText(out, L"\r\n", 2);
}

LPWSTR FormatExportRecords(const LPCWSTR *cells, int records, int format)
{
    EXPORT_TEXT out = {};
    WCHAR separator = format == EXPORT_CSV ? L',' : L'\t';
    LPCWSTR headers[EXPORT_COLUMNS];

    for (int column = 0; column < EXPORT_COLUMNS; column++)
        headers[column] = ProgramText(ExportHeaders[column]);
    if (format != EXPORT_CLIPBOARD)
        AppendRecord(&out, headers, separator, format);
    for (int record = 0; record < records; record++)
        AppendRecord(&out, cells + record * EXPORT_COLUMNS, separator, format);
    if (!out.failed && !out.text)
        out.text = AllocateLocal<WCHAR>(1);
    if (out.failed) {
        LocalFree(out.text);
        return NULL;
    }
    return out.text;
}

// Writes the text as UTF-8 with a byte-order mark to a temporary file in the
// target's folder, then replaces the target with it. On failure the
// temporary file is removed and the last error says why.
// The bytes of the text in UTF-8, with their length; FALSE with the error.
static BOOL WriteUtf8File(HANDLE file, LPCWSTR text)
{
    static const BYTE byteOrderMark[] = { 0xEF, 0xBB, 0xBF };
    DWORD written;

    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (length <= 0)
        return FALSE;
    OwnedLocal<CHAR> bytes(AllocateLocal<CHAR>(length));
    if (!bytes || !WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, length, NULL, NULL))
        return FALSE;
    if (!WriteFile(file, byteOrderMark, sizeof(byteOrderMark), &written, NULL) ||
        written != sizeof(byteOrderMark) ||
        !WriteFile(file, bytes, (DWORD)(length - 1), &written, NULL) ||
        written != (DWORD)(length - 1) || !FlushFileBuffers(file)) {
        if (GetLastError() == NO_ERROR)
            SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

// The temporary file goes unless it was put in place.
struct TEMPORARY_FILE_TRAITS {
    typedef LPCWSTR Type;
    static LPCWSTR Empty() { return NULL; }
    static void Release(LPCWSTR path) { DeleteFileW(path); }
};

BOOL WriteExportFile(LPCWSTR path, LPCWSTR text)
{
    WCHAR folder[MAX_PATH];
    WCHAR temporary[MAX_PATH];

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
    Owned<TEMPORARY_FILE_TRAITS> unplaced(temporary);

    {
        OwnedFile file(CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL));
        if (!file.IsSet() || !WriteUtf8File(file, text))
            return FALSE;
    }
    if (!MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return FALSE;
    unplaced.Detach();
    SetLastError(NO_ERROR);
    return TRUE;
}

LPCWSTR *ReadExportCells(BOOL selectedOnly, int *records)
{
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    OwnedLocal<LPCWSTR> cells(AllocateLocal<LPCWSTR>((SIZE_T)count * EXPORT_COLUMNS));
    int record = 0;

    *records = 0;
    if (!cells)
        return NULL;
    for (int row = 0; row < count; row++) {
        const SERVICE_RECORD *shown = RowRecord(row);
        if (!shown || (selectedOnly && !(SendMessageW(ServiceListView, LVM_GETITEMSTATE, row,
                                                      LVIS_SELECTED) & LVIS_SELECTED)))
            continue;
        for (int column = 0; column < EXPORT_COLUMNS; column++)
            cells.Get()[record * EXPORT_COLUMNS + column] = RecordCellText(shown, column);
        record++;
    }
    *records = record;
    return cells.Detach();
}

BOOL ExportServiceRows(LPCWSTR path, int format, BOOL selectedOnly)
{
    int records = 0;
    OwnedLocal<LPCWSTR> cells(ReadExportCells(selectedOnly, &records));
    OwnedLocal<WCHAR> text(cells ? FormatExportRecords(cells, records, format) : NULL);

    if (!text) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return WriteExportFile(path, text);
}

// The checkbox below the save dialog's own controls: only the selected
// rows. It starts checked when more than one row is selected, and is
// disabled when none is. The choice goes into the BOOL the dialog's
// lCustData points to.
static UINT_PTR CALLBACK ExportDialogHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, ((const OPENFILENAMEW *)lParam)->lCustData);
        int selected = (int)SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0);
        CheckDlgButton(dialog, IDC_EXPORT_SELECTED, selected > 1 ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, IDC_EXPORT_SELECTED), selected > 0);
    } else if (message == WM_NOTIFY && ((LPOFNOTIFYW)lParam)->hdr.code == CDN_FILEOK) {
        BOOL *selectedOnly = (BOOL *)GetWindowLongPtrW(dialog, DWLP_USER);
        if (selectedOnly)
            *selectedOnly = IsDlgButtonChecked(dialog, IDC_EXPORT_SELECTED) == BST_CHECKED;
    }
    return 0;
}

void OnExportCommand(HWND window)
{
    WCHAR path[MAX_PATH] = L"services.csv";
    WCHAR filter[FILTER_LENGTH];
    WCHAR title[TITLE_LENGTH];
    BOOL selectedOnly = FALSE;
    OPENFILENAMEW dialog = {};

    LoadFileFilter(IDS_EXPORT_FILTER, filter, _countof(filter));
    LoadText(IDS_EXPORT_TITLE, title, _countof(title));
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = window;
    dialog.hInstance = AppInstance;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path;
    dialog.nMaxFile = _countof(path);
    dialog.lpstrTitle = title;
    dialog.lpstrDefExt = L"csv";
    dialog.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_OVERWRITEPROMPT |
                   OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    dialog.lpfnHook = ExportDialogHook;
    dialog.lpTemplateName = MAKEINTRESOURCEW(IDD_EXPORT_OPTIONS);
    dialog.lCustData = (LPARAM)&selectedOnly;
    if (!GetSaveFileNameW(&dialog))
        return;

    int format = dialog.nFilterIndex == 2 ? EXPORT_TAB_SEPARATED : EXPORT_CSV;
    if (!ExportServiceRows(path, format, selectedOnly))
        ShowMessage(AppInstance, window, TRUE, MB_ICONEXCLAMATION, IDS_EXPORT_FAILED,
                    IDS_APP_CAPTION, path);
}
