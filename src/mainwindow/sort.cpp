// Sorting the service list by a column; each column keeps its own direction.
//
// The texts of the sorted column are read once before the sort: while the
// list view sorts, positions shift under the compare function, so rows are
// named by their item data, which equals their position when the sort
// starts.
#include "mainwindow/mainwindow.h"

#include <stdlib.h>

#define SORT_TEXT_LENGTH      199
#define LOCALE_CHINESE_STROKE 0x20804     // Chinese (PRC), stroke-count order

BOOL SortDescending[3];
int  SortedColumn = -1;

static WCHAR (*SortTexts)[SORT_TEXT_LENGTH];   // column texts by starting position
static int SortTextCount;

static int CompareTexts(LPCWSTR a, LPCWSTR b, int column)
{
    int order;
    if (column == 0) {
        order = lstrcmpW(a, b);
    } else {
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
    return SortDescending[column] ? -order : order;
}

int CompareRows(int first, int second, int column)
{
    if (first < 0 || second < 0 || first >= SortTextCount || second >= SortTextCount)
        return 0;
    return CompareTexts(SortTexts[first], SortTexts[second], column);
}

// Where a new row with these column texts goes: after the rows that sort
// before it or equal to it under the last sort, or at the end of a list
// that has not been sorted since it was filled.
int SortedRowPosition(const LPCWSTR texts[3])
{
    WCHAR text[SORT_TEXT_LENGTH];
    int low = 0;
    int high = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);

    if (SortedColumn < 0 || SortedColumn > 2)
        return high;
    while (low < high) {
        int middle = low + (high - low) / 2;
        ReadRowText(middle, SortedColumn, text, SORT_TEXT_LENGTH);
        if (CompareTexts(text, texts[SortedColumn] ? texts[SortedColumn] : L"", SortedColumn) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

static int CALLBACK CompareRowData(LPARAM first, LPARAM second, LPARAM column)
{
    return CompareRows((int)first, (int)second, (int)column);
}

static void NumberRows(int count)
{
    for (int row = 0; row < count; row++) {
        LVITEMW item = {};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        item.lParam = row;
        SendMessageW(ServiceListView, LVM_SETITEMW, 0, (LPARAM)&item);
    }
}

void SortServiceList(int column)
{
    if (column < 0 || column > 2)
        return;
    SortDescending[column] = !SortDescending[column];
    SortedColumn = column;

    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    SortTexts = (WCHAR (*)[SORT_TEXT_LENGTH])calloc(count > 0 ? count : 1, sizeof(*SortTexts));
    if (!SortTexts)
        return;
    SortTextCount = count;
    NumberRows(count);
    for (int row = 0; row < count; row++)
        ReadRowText(row, column, SortTexts[row], SORT_TEXT_LENGTH);

    SendMessageW(ServiceListView, LVM_SORTITEMS, column, (LPARAM)CompareRowData);
    NumberRows(count);

    free(SortTexts);
    SortTexts = NULL;
    SortTextCount = 0;
}
