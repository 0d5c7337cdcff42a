// The list's records and its rows. One record a row: the list keeps the
// records of the last enumeration in its order, each row's item data is its
// record, and the list view asks for every text and image it shows, which
// are made from the record. A refill replaces them all; a comparison with
// the system touches only the rows that differ, in place.
#include "mainwindow/mainwindow.h"

#include <stdlib.h>
#include <string.h>

#include "resources/resource.h"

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
    // first drawn, and kept in the record. Another computer's answers come
    // with the list, read on the thread that talks to it.
    if ((info->item.mask & LVIF_IMAGE) && info->item.iSubItem == 0) {
        const SERVICE_CONNECTION *connection = WindowConnection(GetParent(info->hdr.hwndFrom));
        BOOL selfBuilt = HasConnectionThread(connection)
                             ? record->selfBuilt == SELF_BUILT_YES
                             : IsRecordSelfBuilt(connection, record);
        info->item.iImage = ServiceImage(record->status.dwServiceType,
                                         record->status.dwCurrentState, selfBuilt);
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

// The record of an entry that the kind filter took, with the self-built
// answer the reading has for it.
static SERVICE_RECORD *NewRecord(const ENUM_SERVICE_STATUSW *entry, int selfBuilt)
{
    SERVICE_RECORD *record = AllocateLocal<SERVICE_RECORD>(1);

    if (!record)
        return NULL;
    SetRecordFromEntry(record, entry);
    record->selfBuilt = selfBuilt;
    return record;
}

// ------------------------------------------------------- one reading

// One enumeration of the listed kind and state: the entries the kind filter
// takes, in enumeration order, and each one's self-built answer where it
// was asked (SELF_BUILT_UNKNOWN elsewhere).
typedef struct LIST_READING {
    ENUM_SERVICE_STATUSW        *buffer;
    const ENUM_SERVICE_STATUSW **entries;
    int                         *selfBuilt;
    int                          count;
    DWORD                        error;     // the enumeration's; ERROR_SUCCESS once read
} LIST_READING;

static void FreeListReading(LIST_READING *reading)
{
    LocalFree(reading->buffer);
    LocalFree(reading->entries);
    LocalFree(reading->selfBuilt);
    ZeroMemory(reading, sizeof(*reading));
}

// Reads the list of the kind and state as one run of self-built questions.
// The kind filter asks where it needs the answer; askEvery asks every
// own-process service: another computer's rows are never asked as they are
// drawn. FALSE with the error in the reading.
static BOOL ReadListedServices(const SERVICE_CONNECTION *connection, int category,
                               int stateFilter, BOOL askEvery, LIST_READING *reading)
{
    DWORD count = 0;
    BOOL filterAsks = category == CATEGORY_SYSTEM || category == CATEGORY_SELF_BUILT;

    BeginMarkerQuestions(connection);
    if (!EnumerateServices(connection, CategoryEnumerationType(category), (DWORD)stateFilter,
                           &reading->buffer, &count)) {
        reading->error = GetLastError();
        EndMarkerQuestions(connection);
        return FALSE;
    }
    reading->entries = AllocateLocal<const ENUM_SERVICE_STATUSW *>(count + 1);
    reading->selfBuilt = AllocateLocal<int>(count + 1);
    if (!reading->entries || !reading->selfBuilt) {
        reading->error = ERROR_NOT_ENOUGH_MEMORY;
        EndMarkerQuestions(connection);
        return FALSE;
    }
    for (DWORD i = 0; i < count; i++) {
        const ENUM_SERVICE_STATUSW *entry = &reading->buffer[i];
        DWORD type = entry->ServiceStatus.dwServiceType;
        int selfBuilt = SELF_BUILT_UNKNOWN;
        if ((filterAsks || askEvery) && type == SERVICE_WIN32_OWN_PROCESS)
            selfBuilt = IsMarkedSelfBuilt(connection, entry->lpServiceName) ? SELF_BUILT_YES
                                                                            : SELF_BUILT_NO;
        if (!CategoryTakesAnswer(category, type, selfBuilt))
            continue;
        reading->entries[reading->count] = entry;
        reading->selfBuilt[reading->count++] = selfBuilt;
    }
    EndMarkerQuestions(connection);
    reading->error = ERROR_SUCCESS;
    return TRUE;
}

// A reading is the connection's work: another computer's runs on the
// thread that talks to it, which asks every own-process service (its rows
// are never asked as they are drawn).
typedef struct LIST_WORK {
    REMOTE_WORK  work;
    int          category;
    int          stateFilter;
    BOOL         askAnew;           // 刷新: another computer's kept answers are asked anew
    DWORD        listGeneration;    // the refill the reading was asked after
    LIST_READING reading;
} LIST_WORK;

static void RunListWork(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    LIST_WORK *list = (LIST_WORK *)work;

    if (list->askAnew && IsRemoteConnection(connection))
        ForgetMarkerAnswers(connection);
    ReadListedServices(connection, list->category, list->stateFilter,
                       HasConnectionThread(connection), &list->reading);
}

static void FreeListWork(CONNECTION_WORK *work)
{
    FreeListReading(&((LIST_WORK *)work)->reading);
}

// Each refill counts: a reading asked for before the last one is not
// applied to the rows.
static DWORD ListGeneration;
static BOOL  AskAnewNextRefill;
static BOOL  LookUnderWay;

static void ApplyLook(HWND window, REMOTE_WORK *work);

static LIST_WORK *NewListWork(int category, int stateFilter)
{
    LIST_WORK *work = (LIST_WORK *)NewRemoteWork(sizeof(LIST_WORK), RunListWork, ApplyLook);

    if (!work)
        return NULL;
    work->work.work.free = FreeListWork;
    work->category = category;
    work->stateFilter = stateFilter;
    work->listGeneration = ListGeneration;
    return work;
}

// ------------------------------------------------------- the refill

static void FillRows(const LIST_READING *reading)
{
    List.records = AllocateLocal<SERVICE_RECORD *>(reading->count + 1);
    for (int i = 0; List.records && i < reading->count; i++) {
        SERVICE_RECORD *record = NewRecord(reading->entries[i], reading->selfBuilt[i]);
        if (!record)
            break;
        List.records[List.count++] = record;
        InsertRecordRow(record, List.count - 1);
        CountServiceState(&ServiceCounts, record->status.dwCurrentState);
    }
}

void RefreshServiceList(HWND owner, int category, int stateFilter)
{
    const SERVICE_CONNECTION *connection = WindowConnection(owner);
    BOOL askAnew = AskAnewNextRefill;

    AskAnewNextRefill = FALSE;
    ListGeneration++;
    LookUnderWay = FALSE;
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

    LIST_WORK *work = NewListWork(category, stateFilter);
    if (work) {
        work->askAnew = askAnew;
        // The rows, the counters and the commands are empty while another
        // computer answers.
        if (HasConnectionThread(connection)) {
            SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);
            ShowStatusReady();
            ShowServiceCounters(0);
            UpdateCommandStates(owner, NULL, (DWORD)-1);
        }
        BOOL read = RunWorkAnswering(owner, connection, &work->work.work, IDS_READING_SERVICES);
        SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
        if (read && work->listGeneration == ListGeneration) {
            if (work->reading.error == ERROR_SUCCESS)
                FillRows(&work->reading);
            else
                NoteConnectionError(owner, work->reading.error);
        }
        ReleaseConnectionWork(&work->work.work);
    }
    ServiceCounts.total = List.count;
    SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(ServiceListView, NULL, TRUE);

    ShowStatusReady();
    ShowServiceCounters(0);
    UpdateCommandStates(owner, NULL, (DWORD)-1);
    InvalidateRect(StatusBar, NULL, TRUE);
}

void RefreshServiceListAnew(HWND owner)
{
    AskAnewNextRefill = TRUE;
    RefreshServiceList(owner, CurrentCategory, CurrentStateFilter);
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

// Whether the rows show the enumeration as it is, in the same order.
static BOOL ListShows(const LIST_READING *set)
{
    if (List.count != set->count)
        return FALSE;
    for (int i = 0; i < set->count; i++)
        if (!RecordShowsEntry(List.records[i], set->entries[i]) ||
            (set->selfBuilt[i] != SELF_BUILT_UNKNOWN &&
             List.records[i]->selfBuilt != set->selfBuilt[i]))
            return FALSE;
    return TRUE;
}

static int CompareRecordNames(const void *first, const void *second)
{
    return wcscmp((*(SERVICE_RECORD *const *)first)->name,
                  (*(SERVICE_RECORD *const *)second)->name);
}

// The set's entries by position, sorted by name.
static const LIST_READING *SortingSet;

static int CompareEntryNames(const void *first, const void *second)
{
    const ENUM_SERVICE_STATUSW *const *entries = SortingSet->entries;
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
static BOOL ApplyDifferences(const LIST_READING *now)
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
        int at = j < now->count ? order.Get()[j] : -1;
        const ENUM_SERVICE_STATUSW *entry = at >= 0 ? now->entries[at] : NULL;
        int comparison = i >= List.count ? 1
                         : !entry        ? -1
                                         : wcscmp(old.Get()[i]->name, entry->lpServiceName);
        if (comparison < 0) {
            gone.Get()[goneCount++] = old.Get()[i++];
            touched = TRUE;
        } else if (comparison > 0) {
            SERVICE_RECORD *record = NewRecord(entry, now->selfBuilt[at]);
            if (record) {
                added.Get()[addedCount++] = record;
                touched = TRUE;
            }
            records.Get()[order.Get()[j++]] = record;
        } else {
            SERVICE_RECORD *record = old.Get()[i++];
            if (!RecordShowsEntry(record, entry)) {
                SetRecordFromEntry(record, entry);
                touched = TRUE;
            }
            // An answer asked now holds over one kept from before.
            if (now->selfBuilt[at] != SELF_BUILT_UNKNOWN &&
                record->selfBuilt != now->selfBuilt[at]) {
                record->selfBuilt = now->selfBuilt[at];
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

// Brings the rows in step with the reading.
static BOOL ApplyReading(HWND owner, const LIST_READING *now)
{
    WCHAR topName[SERVICE_NAME_LENGTH + 1] = L"";

    if (now->error != ERROR_SUCCESS) {
        NoteConnectionError(owner, now->error);
        return FALSE;
    }
    if (!ServiceListView || ListShows(now))
        return FALSE;

    const SERVICE_RECORD *top = RowRecord((int)SendMessageW(ServiceListView, LVM_GETTOPINDEX,
                                                            0, 0));
    if (top)
        lstrcpynW(topName, top->name, _countof(topName));
    BOOL touched = ApplyDifferences(now);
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

BOOL FollowServiceChanges(HWND owner)
{
    BOOL touched = FALSE;

    if (!ServiceListView)
        return FALSE;
    LIST_WORK *work = NewListWork(CurrentCategory, CurrentStateFilter);
    if (!work)
        return FALSE;
    if (RunWorkAnswering(owner, WindowConnection(owner), &work->work.work,
                         IDS_READING_SERVICES) &&
        work->listGeneration == ListGeneration)
        touched = ApplyReading(owner, &work->reading);
    ReleaseConnectionWork(&work->work.work);
    return touched;
}

// A look of the live list at another computer, applied when it comes back
// unless the list was filled anew or a dialog of the window opened since.
static void ApplyLook(HWND window, REMOTE_WORK *work)
{
    LIST_WORK *look = (LIST_WORK *)work;

    if (look->listGeneration != ListGeneration)
        return;
    LookUnderWay = FALSE;
    if (IsWindowEnabled(window))
        ApplyReading(window, &look->reading);
}

void LookAtServiceChanges(HWND owner)
{
    if (!HasConnectionThread(WindowConnection(owner))) {
        FollowServiceChanges(owner);
        return;
    }
    // One look at a time: a slow computer is not asked again before it
    // has answered.
    if (LookUnderWay)
        return;
    LIST_WORK *work = NewListWork(CurrentCategory, CurrentStateFilter);
    if (!work)
        return;
    LookUnderWay = QueueRemoteWork(owner, &work->work);
}
