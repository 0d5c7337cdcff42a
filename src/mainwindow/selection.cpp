// The selected rows' records: every command finds its service by the first
// selected row's record, and a command on several services by theirs.
#include "mainwindow/mainwindow.h"

// Reads the list's selection and turns rows into the names in their records, through RowRecord.
// SelectedServiceNames sizes its array by the selected count and stops when it reaches that count,
// so the array cannot overflow.
int ReadSelectedServiceName(LPWSTR name, int capacity)
{
    int row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    const SERVICE_RECORD *record = RowRecord(row);

    name[0] = L'\0';
    if (record)
        lstrcpynW(name, record->name, capacity);
    return row;
}

int SelectedRowCount(void)
{
    return (int)SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0);
}

LPCWSTR *SelectedServiceNames(int *count)
{
    int selected = SelectedRowCount();
    int row = -1;

    *count = 0;
    OwnedLocal<LPCWSTR> names(AllocateLocal<LPCWSTR>(selected));
    if (!names)
        return NULL;
    // A selected row without a record is skipped, so *count can end below the selected count.
    while (*count < selected &&
           (row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, row, LVNI_SELECTED)) >= 0) {
        const SERVICE_RECORD *record = RowRecord(row);
        if (record)
            names.Get()[(*count)++] = record->name;
    }
    return names.Detach();
}

void SelectAllRows(void)
{
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    // Item -1 applies the state to every row, and only the selected bit is in the mask, so the
    // focus stays where it was.
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
}
