// The list's records and its rows. One record a row: the list keeps the
// records of the last enumeration in its order, each row's item data is its
// record, and the list view asks for every text and image it shows, which
// are made from the record. A refill replaces them all; a comparison with
// the system touches only the rows that differ, in place.
#include "mainwindow/mainwindow.h"

#include <stdlib.h>
#include <string.h>

int            CurrentCategory = CATEGORY_ALL;
int            CurrentStateFilter = STATE_FILTER_ALL;
SERVICE_COUNTS ServiceCounts;

// The main window's list: its records in the order of the last enumeration
// (or comparison), each allocated on its own so that a row keeps its record
// while others come and go.
typedef struct SERVICE_LIST {
    SERVICE_RECORD **records;
    int              count;
} SERVICE_LIST;

static SERVICE_LIST List;

static void FreeRecords(SERVICE_RECORD **records, int count)
{
    for (int i = 0; i < count; i++)
        LocalFree(records[i]);
    LocalFree(records);
}

void FreeServiceList(void)
{
    FreeRecords(List.records, List.count);
    List.records = NULL;
    List.count = 0;
}

SERVICE_RECORD *RowRecord(int row)
{
    LVITEMW item = {};

    if (row < 0 || !ServiceListView)
        return NULL;
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageW(ServiceListView, LVM_GETITEMW, 0, (LPARAM)&item))
        return NULL;
    return (SERVICE_RECORD *)item.lParam;
}

static int FindRecordRow(const SERVICE_RECORD *record)
{
    LVFINDINFOW find = {};
    find.flags = LVFI_PARAM;
    find.lParam = (LPARAM)record;
    return (int)SendMessageW(ServiceListView, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
}

int FindServiceRow(LPCWSTR serviceName)
{
    for (int i = 0; i < List.count; i++)
        if (lstrcmpW(List.records[i]->name, serviceName) == 0)
            return FindRecordRow(List.records[i]);
    return -1;
}

LPCWSTR RecordCellText(const SERVICE_RECORD *record, int column)
{
    switch (column) {
    case 0:
        return record->name;
    case 1:
        return record->displayName;
    case 2:
        return ShortStateText(record->status.dwCurrentState);
    default:
        return L"";
    }
}

void OnListDisplayInfo(NMLVDISPINFOW *info)
{
    SERVICE_RECORD *record = (SERVICE_RECORD *)info->item.lParam;

    if (!record)
        record = RowRecord(info->item.iItem);
    if (!record)
        return;
    // A character that changes how the text reads shows as its code point.
    if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0)
        MarkHiddenCharacters(RecordCellText(record, info->item.iSubItem), info->item.pszText,
                             info->item.cchTextMax, FALSE);
    // Only the name's cell has an image. The self-built test of an
    // own-process row that was listed without it is asked when the row is
    // first drawn, and kept in the record.
    if ((info->item.mask & LVIF_IMAGE) && info->item.iSubItem == 0) {
        const SERVICE_CONNECTION *connection = WindowConnection(GetParent(info->hdr.hwndFrom));
        info->item.iImage = ServiceImage(record->status.dwServiceType,
                                         record->status.dwCurrentState,
                                         IsRecordSelfBuilt(connection, record));
    }
}

// A row for the record at the position; the list asks for its texts and
// image.
static void InsertRecordRow(SERVICE_RECORD *record, int position)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = position;
    item.pszText = LPSTR_TEXTCALLBACKW;
    item.iImage = I_IMAGECALLBACK;
    item.lParam = (LPARAM)record;
    int row = (int)SendMessageW(ServiceListView, LVM_INSERTITEMW, 0, (LPARAM)&item);

    LVITEMW text = {};
    text.pszText = LPSTR_TEXTCALLBACKW;
    for (text.iSubItem = 1; text.iSubItem < LIST_COLUMN_COUNT; text.iSubItem++)
        SendMessageW(ServiceListView, LVM_SETITEMTEXTW, row, (LPARAM)&text);
}

// The record of an entry that the kind filter took: where the filter asked
// the self-built test, its answer is the record's.
static SERVICE_RECORD *NewRecord(const ENUM_SERVICE_STATUSW *entry, int category)
{
    SERVICE_RECORD *record = AllocateLocal<SERVICE_RECORD>(1);

    if (!record)
        return NULL;
    SetRecordFromEntry(record, entry);
    if (category == CATEGORY_SELF_BUILT)
        record->selfBuilt = SELF_BUILT_YES;
    else if (category == CATEGORY_SYSTEM)
        record->selfBuilt = SELF_BUILT_NO;
    return record;
}

void RefreshServiceList(HWND owner, int category, int stateFilter)
{
    const SERVICE_CONNECTION *connection = WindowConnection(owner);
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;
    int position = 0;

    // Every refill, not only the first at creation, replaces the rows with
    // list redrawing off: with it on, each insert and delete costs
    // milliseconds (bench/ measured 17 s instead of 0.06 s for 2,000 rows
    // under Wine).
    SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
    ZeroMemory(&ServiceCounts, sizeof(ServiceCounts));
    SendMessageW(ServiceListView, LVM_DELETEALLITEMS, 0, 0);
    FreeServiceList();
    SortedColumn = -1;
    ShowSortArrow();

    if (EnumerateServices(connection, CategoryEnumerationType(category), (DWORD)stateFilter,
                          &services, &count)) {
        OwnedLocal<ENUM_SERVICE_STATUSW> enumeration(services);
        List.records = AllocateLocal<SERVICE_RECORD *>(count);
        // Where the kind filter needs the self-built test it asks here;
        // elsewhere the list asks for the images of the own-process rows it
        // draws.
        BOOL filterAsks = category == CATEGORY_SYSTEM || category == CATEGORY_SELF_BUILT;
        BeginMarkerQuestions(connection);
        for (DWORD i = 0; List.records && i < count; i++) {
            const ENUM_SERVICE_STATUSW *entry = &services[i];
            if (filterAsks && !CategoryTakesService(connection, category,
                                                    entry->ServiceStatus.dwServiceType,
                                                    entry->lpServiceName))
                continue;
            SERVICE_RECORD *record = NewRecord(entry, category);
            if (!record)
                break;
            List.records[List.count++] = record;
            InsertRecordRow(record, position++);
            CountServiceState(&ServiceCounts, record->status.dwCurrentState);
        }
        EndMarkerQuestions(connection);
    } else {
        DWORD error = GetLastError();
        NoteConnectionError(owner, error);
    }
    ServiceCounts.total = position;
    SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(ServiceListView, NULL, TRUE);

    ShowStatusReady();
    ShowServiceCounters(0);
    UpdateCommandStates(owner, NULL, (DWORD)-1);
    InvalidateRect(StatusBar, NULL, TRUE);
}

// The counter of the selection: its number with several rows selected,
// otherwise the selected row's position (0 without one).
static int SelectionCounter(void)
{
    int selected = SelectedRowCount();

    if (selected > 1)
        return selected;
    return (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED) + 1;
}

void RecountServiceStates(void)
{
    ZeroMemory(&ServiceCounts, sizeof(ServiceCounts));
    for (int i = 0; i < List.count; i++) {
        DWORD state = List.records[i]->status.dwCurrentState;
        if (!StateFilterTakes(CurrentStateFilter, state))
            continue;
        ServiceCounts.total++;
        CountServiceState(&ServiceCounts, state);
    }
    ShowServiceCounters(SelectionCounter());
    InvalidateRect(StatusBar, NULL, TRUE);
}

// ----------------------------------------------------- the comparison

// One enumeration of the listed kind and state, the entries the kind filter
// takes in enumeration order.
typedef struct ENUMERATED_SET {
    OwnedLocal<ENUM_SERVICE_STATUSW>        buffer;
    OwnedLocal<const ENUM_SERVICE_STATUSW *> entries;
    int                                     count;
} ENUMERATED_SET;

static BOOL EnumerateListed(const SERVICE_CONNECTION *connection, int category, int stateFilter,
                            ENUMERATED_SET *set)
{
    ENUM_SERVICE_STATUSW *services;
    DWORD count = 0;

    if (!EnumerateServices(connection, CategoryEnumerationType(category), (DWORD)stateFilter,
                           &services, &count)) {
        NoteConnectionError(MainWindow, GetLastError());
        return FALSE;
    }
    set->buffer.Reset(services);
    set->entries.Reset(AllocateLocal<const ENUM_SERVICE_STATUSW *>(count));
    if (!set->entries)
        return FALSE;
    for (DWORD i = 0; i < count; i++) {
        const ENUM_SERVICE_STATUSW *entry = &services[i];
        if (CategoryTakesService(connection, category, entry->ServiceStatus.dwServiceType,
                                 entry->lpServiceName))
            set->entries.Get()[set->count++] = entry;
    }
    return TRUE;
}

// Whether the rows show the enumeration as it is, in the same order.
static BOOL ListShows(const ENUMERATED_SET *set)
{
    if (List.count != set->count)
        return FALSE;
    for (int i = 0; i < set->count; i++)
        if (!RecordShowsEntry(List.records[i], set->entries.Get()[i]))
            return FALSE;
    return TRUE;
}

static int CompareRecordNames(const void *first, const void *second)
{
    return wcscmp((*(SERVICE_RECORD *const *)first)->name,
                  (*(SERVICE_RECORD *const *)second)->name);
}

// The set's entries by position, sorted by name.
static const ENUMERATED_SET *SortingSet;

static int CompareEntryNames(const void *first, const void *second)
{
    const ENUM_SERVICE_STATUSW *const *entries = SortingSet->entries.Get();
    return wcscmp(entries[*(const int *)first]->lpServiceName,
                  entries[*(const int *)second]->lpServiceName);
}

static int CompareAddresses(const void *first, const void *second)
{
    UINT_PTR a = (UINT_PTR)*(SERVICE_RECORD *const *)first;
    UINT_PTR b = (UINT_PTR)*(SERVICE_RECORD *const *)second;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Deletes the rows of the records gone in one pass over the rows, from the
// last up so that the rows still to be looked at keep their positions: a
// search of the rows for each record would cost the square of their number
// when thousands go at once.
static void RemoveRecordRows(SERVICE_RECORD **gone, int count)
{
    if (!count)
        return;
    qsort(gone, count, sizeof(SERVICE_RECORD *), CompareAddresses);
    for (int row = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0) - 1; row >= 0;
         row--) {
        SERVICE_RECORD *record = RowRecord(row);
        if (record && bsearch(&record, gone, count, sizeof(SERVICE_RECORD *), CompareAddresses))
            SendMessageW(ServiceListView, LVM_DELETEITEM, row, 0);
    }
}

// Walks the records and the enumeration in name order and touches the rows
// that differ; the list's records become the enumeration's, in its order.
// The rows gone are deleted first, then the new ones inserted where the sort
// puts them, with the list's redrawing off; the list is drawn again once.
// Answers whether any row was touched.
static BOOL ApplyDifferences(int category, const ENUMERATED_SET *now)
{
    OwnedLocal<SERVICE_RECORD *> old(AllocateLocal<SERVICE_RECORD *>(List.count + 1));
    OwnedLocal<int> order(AllocateLocal<int>(now->count + 1));
    OwnedLocal<SERVICE_RECORD *> records(AllocateLocal<SERVICE_RECORD *>(now->count + 1));
    OwnedLocal<SERVICE_RECORD *> gone(AllocateLocal<SERVICE_RECORD *>(List.count + 1));
    OwnedLocal<SERVICE_RECORD *> added(AllocateLocal<SERVICE_RECORD *>(now->count + 1));
    int goneCount = 0;
    int addedCount = 0;
    int i = 0;
    int j = 0;
    BOOL touched = FALSE;

    if (!old || !order || !records || !gone || !added)
        return FALSE;
    if (List.count)
        memcpy(old.Get(), List.records, List.count * sizeof(SERVICE_RECORD *));
    qsort(old.Get(), List.count, sizeof(SERVICE_RECORD *), CompareRecordNames);
    for (int k = 0; k < now->count; k++)
        order.Get()[k] = k;
    SortingSet = now;
    qsort(order.Get(), now->count, sizeof(int), CompareEntryNames);
    SortingSet = NULL;

    while (i < List.count || j < now->count) {
        const ENUM_SERVICE_STATUSW *entry =
            j < now->count ? now->entries.Get()[order.Get()[j]] : NULL;
        int comparison = i >= List.count ? 1
                         : !entry        ? -1
                                         : wcscmp(old.Get()[i]->name, entry->lpServiceName);
        if (comparison < 0) {
            gone.Get()[goneCount++] = old.Get()[i++];
            touched = TRUE;
        } else if (comparison > 0) {
            SERVICE_RECORD *record = NewRecord(entry, category);
            if (record) {
                added.Get()[addedCount++] = record;
                touched = TRUE;
            }
            records.Get()[order.Get()[j++]] = record;
        } else {
            SERVICE_RECORD *record = old.Get()[i++];
            if (!RecordShowsEntry(record, entry)) {
                SetRecordFromEntry(record, entry);
                if (category == CATEGORY_SELF_BUILT || category == CATEGORY_SYSTEM)
                    record->selfBuilt = category == CATEGORY_SELF_BUILT ? SELF_BUILT_YES
                                                                        : SELF_BUILT_NO;
                touched = TRUE;
            }
            records.Get()[order.Get()[j++]] = record;
        }
    }
    if (touched) {
        SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
        RemoveRecordRows(gone, goneCount);
        for (int k = 0; k < goneCount; k++)
            LocalFree(gone.Get()[k]);
        for (int k = 0; k < addedCount; k++)
            InsertRecordRow(added.Get()[k], SortedRowPosition(added.Get()[k]));
        SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(ServiceListView, NULL, TRUE);
    }

    // The records in the enumeration's order; one that could not be made
    // has no row either.
    int kept = 0;
    for (int k = 0; k < now->count; k++)
        if (records.Get()[k])
            records.Get()[kept++] = records.Get()[k];
    LocalFree(List.records);
    List.records = records.Detach();
    List.count = kept;
    return touched;
}

// Puts the row that was first visible back at the top after rows above it
// came or went.
static void KeepTopRow(LPCWSTR topName)
{
    RECT bounds = {};
    int now;
    int top;

    if (!topName[0] || (now = FindServiceRow(topName)) < 0)
        return;
    top = (int)SendMessageW(ServiceListView, LVM_GETTOPINDEX, 0, 0);
    if (now == top)
        return;
    bounds.left = LVIR_BOUNDS;
    if (!SendMessageW(ServiceListView, LVM_GETITEMRECT, now, (LPARAM)&bounds))
        return;
    SendMessageW(ServiceListView, LVM_SCROLL, 0,
                 (LPARAM)((now - top) * (bounds.bottom - bounds.top)));
}

static BOOL CompareWithSystem(HWND owner)
{
    const SERVICE_CONNECTION *connection = WindowConnection(owner);
    ENUMERATED_SET now = {};
    WCHAR topName[SERVICE_NAME_LENGTH + 1] = L"";

    if (!ServiceListView || !EnumerateListed(connection, CurrentCategory, CurrentStateFilter, &now))
        return FALSE;
    if (ListShows(&now))
        return FALSE;

    const SERVICE_RECORD *top = RowRecord((int)SendMessageW(ServiceListView, LVM_GETTOPINDEX,
                                                            0, 0));
    if (top)
        lstrcpynW(topName, top->name, _countof(topName));
    BOOL touched = ApplyDifferences(CurrentCategory, &now);
    KeepTopRow(topName);

    ZeroMemory(&ServiceCounts, sizeof(ServiceCounts));
    ServiceCounts.total = List.count;
    for (int i = 0; i < List.count; i++)
        CountServiceState(&ServiceCounts, List.records[i]->status.dwCurrentState);
    int selected = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    ShowServiceCounters(SelectionCounter());
    // The commands follow the state of the selected service.
    if (touched && selected >= 0)
        UpdateCommandStates(owner, NULL, (DWORD)-1);
    InvalidateRect(StatusBar, NULL, TRUE);
    return touched;
}

// One comparison asks its self-built questions as one run.
BOOL FollowServiceChanges(HWND owner)
{
    const SERVICE_CONNECTION *connection = WindowConnection(owner);

    BeginMarkerQuestions(connection);
    BOOL touched = CompareWithSystem(owner);
    EndMarkerQuestions(connection);
    return touched;
}
