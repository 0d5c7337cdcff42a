// Copies the selected rows of the service list to the clipboard as text:
// one line per row, name TAB display name TAB state TAB CR LF.
#include "mainwindow/mainwindow.h"

#include <strsafe.h>

#include "base/owned.h"

#define CELL_LENGTH 260
#define LINE_LENGTH (3 * CELL_LENGTH + 3 + 2)

// The row's record as one line; each cell at most CELL_LENGTH - 2 characters.
static void ReadRowLine(int row, LPWSTR line, size_t capacity)
{
    const SERVICE_RECORD *record = RowRecord(row);

    line[0] = L'\0';
    for (int column = 0; column < LIST_COLUMN_COUNT; column++) {
        WCHAR cell[CELL_LENGTH - 1] = L"";
        if (record)
            lstrcpynW(cell, RecordCellText(record, column), _countof(cell));
        StringCchCatW(line, capacity, cell);
        StringCchCatW(line, capacity, L"\t");
    }
    StringCchCatW(line, capacity, L"\r\n");
}

BOOL CopySelectionToClipboard(HWND window)
{
    int row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    if (row < 0)
        return FALSE;
    if (!OpenClipboard(window))
        return FALSE;
    EmptyClipboard();

    OwnedGlobal block;
    size_t used = 0;            // characters, without the terminator
    for (; row >= 0;
         row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, row, LVNI_SELECTED)) {
        WCHAR line[LINE_LENGTH];
        ReadRowLine(row, line, _countof(line));
        size_t length = wcslen(line);

        SIZE_T bytes = (used + length + 1) * sizeof(WCHAR);
        HGLOBAL grown = block.IsSet() ? GlobalReAlloc(block, bytes, GMEM_MOVEABLE)
                                      : GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (!grown) {
            CloseClipboard();
            return FALSE;
        }
        block.Detach();         // the grown block replaces it
        block.Reset(grown);
        LPWSTR text = (LPWSTR)GlobalLock(block);
        if (!text) {
            CloseClipboard();
            return FALSE;
        }
        memcpy(text + used, line, (length + 1) * sizeof(WCHAR));
        GlobalUnlock(block);
        used += length;
    }

    // The clipboard owns the block once it has taken it.
    BOOL copied = SetClipboardData(CF_UNICODETEXT, block) != NULL;
    if (copied)
        block.Detach();
    CloseClipboard();
    return copied;
}
