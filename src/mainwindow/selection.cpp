// Reading the service list's rows: every command finds its service by the
// internal name in column 0 of the first selected row.
#include "mainwindow/mainwindow.h"

void ReadRowText(int row, int column, LPWSTR text, int capacity)
{
    LVITEMW item = {};

    text[0] = L'\0';
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = capacity;
    SendMessageW(ServiceListView, LVM_GETITEMTEXTW, row, (LPARAM)&item);
}

void ReadRowName(int row, LPWSTR name, int capacity)
{
    ReadRowText(row, 0, name, capacity);
}

int ReadSelectedServiceName(LPWSTR name, int capacity)
{
    int row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);

    name[0] = L'\0';
    if (row >= 0)
        ReadRowName(row, name, capacity);
    return row;
}
