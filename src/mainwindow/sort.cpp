// Sorting the service list by a column, each column in its own direction:
// the rows are compared by the texts their records show.
#include "mainwindow/mainwindow.h"

// Sorts the service list by one column, and each column has its own direction, which flips every
// time that column is sorted. Rows are compared by the cell texts their records show: column 0
// with lstrcmpW, the other columns under the stroke-order locale, ignoring case and symbols.
// SortedColumn remembers the last sort, so SortedRowPosition can put a new row where that sort
// would, and ShowSortArrow marks it in the header.
#define LOCALE_CHINESE_STROKE 0x20804     // Chinese (PRC), stroke-count order

BOOL SortDescending[LIST_COLUMN_COUNT];
int  SortedColumn = -1;

static int CompareTexts(LPCWSTR a, LPCWSTR b, int column)
{
    int order;
    if (column == 0) {
        order = lstrcmpW(a, b);
    } else {
        // A failed comparison returns 0, which lands in the default branch and counts as equal.
        switch (CompareStringW(LOCALE_CHINESE_STROKE, NORM_IGNORECASE | NORM_IGNORESYMBOLS,
                               a, -1, b, -1)) {
        case CSTR_LESS_THAN:
            order = -1;
            break;
        case CSTR_GREATER_THAN:
            order = 1;
            break;
        default:
            order = 0;
            break;
        }
    }
    // Negating here reverses the order for a descending column, so every caller gets the direction
    // already applied.
    return SortDescending[column] ? -order : order;
}

int CompareRecords(const SERVICE_RECORD *first, const SERVICE_RECORD *second, int column)
{
    if (!first || !second || column < 0 || column >= LIST_COLUMN_COUNT)
        return 0;
    return CompareTexts(RecordCellText(first, column), RecordCellText(second, column), column);
}

int SortedRowPosition(const SERVICE_RECORD *record)
{
    int low = 0;
    int high = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);

    if (SortedColumn < 0 || SortedColumn >= LIST_COLUMN_COUNT)
        return high;
    while (low < high) {
        int middle = low + (high - low) / 2;
        // Upper bound: a row equal to the record moves low past it, so the new row goes after its
        // equals. For example, with rows A, B, B, C and a new B: middle 2 is B (<= B), so low = 3;
        // middle 3 is C (> B), so high = 3; the answer is 3.
        if (CompareRecords(RowRecord(middle), record, SortedColumn) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

static int CALLBACK CompareRowRecords(LPARAM first, LPARAM second, LPARAM column)
{
    return CompareRecords((const SERVICE_RECORD *)first, (const SERVICE_RECORD *)second,
                          (int)column);
}

void ShowSortArrow(void)
{
    HWND header = (HWND)SendMessageW(ServiceListView, LVM_GETHEADER, 0, 0);
    int count = header ? (int)SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) : 0;

    for (int column = 0; column < count; column++) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        if (!SendMessageW(header, HDM_GETITEMW, column, (LPARAM)&item))
            continue;
        int format = item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN);
        if (column == SortedColumn)
            format |= SortDescending[column] ? HDF_SORTDOWN : HDF_SORTUP;
        if (format != item.fmt) {
            item.fmt = format;
            SendMessageW(header, HDM_SETITEMW, column, (LPARAM)&item);
        }
    }
}

void SortServiceList(int column)
{
    if (column < 0 || column >= LIST_COLUMN_COUNT)
        return;
    // The flip comes before the sort, and the array starts all FALSE, so the first sort of any
    // column is descending.
    SortDescending[column] = !SortDescending[column];
    SortedColumn = column;
    SendMessageW(ServiceListView, LVM_SORTITEMS, column, (LPARAM)CompareRowRecords);
    ShowSortArrow();
    // The row the user works with stays in view wherever the sort put it.
    int row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED);
    if (row < 0)
        row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    if (row >= 0)
        SendMessageW(ServiceListView, LVM_ENSUREVISIBLE, row, FALSE);
}
