// Copies the selected rows of the service list to the clipboard as text:
// one line per row, name TAB display name TAB state TAB CR LF, each cell
// whole and written as the export writes it for a spreadsheet.
#include "mainwindow/mainwindow.h"

#include <string.h>

#include "base/owned.h"

BOOL CopySelectionToClipboard(HWND window)
{
    int records = 0;
    OwnedLocal<LPCWSTR> cells(ReadExportCells(TRUE, &records));
    if (!cells || records == 0)
        return FALSE;
    OwnedLocal<WCHAR> text(FormatExportRecords(cells, records, EXPORT_CLIPBOARD));
    if (!text)
        return FALSE;

    SIZE_T bytes = (wcslen(text) + 1) * sizeof(WCHAR);
    OwnedGlobal block(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!block.IsSet())
        return FALSE;
    LPWSTR locked = (LPWSTR)GlobalLock(block);
    if (!locked)
        return FALSE;
    memcpy(locked, text.Get(), bytes);
    GlobalUnlock(block);

    if (!OpenClipboard(window))
        return FALSE;
    EmptyClipboard();
    // The clipboard owns the block once it has taken it.
    BOOL copied = SetClipboardData(CF_UNICODETEXT, block) != NULL;
    if (copied)
        block.Detach();
    CloseClipboard();
    return copied;
}
