// Keeps the service list in step with the system without a refill: one
// enumeration of the listed kind and state is compared with the entries the
// list was last filled or brought up to date from, and only the rows that
// differ are touched, in place. A row whose service has gone is deleted, a
// new service gets a row where the list's sort puts it; the selection, the
// focus and the first visible row stay where they are.
#include "services/services.h"

#include <stdlib.h>
#include <string.h>

#include "base/base.h"
#include "mainwindow/mainwindow.h"

typedef struct LISTED_SET {
    ENUM_SERVICE_STATUSW        *buffer;    // the enumeration holding the strings
    const ENUM_SERVICE_STATUSW **entries;   // the listed ones, in enumeration order
    int                          count;
} LISTED_SET;

static LISTED_SET Listed;       // what the rows show
static BOOL       ListedKnown;

// The listed entries in name order, made when a status is first looked up
// and thrown away whenever the listed set is replaced.
static const ENUM_SERVICE_STATUSW **ListedByName;

static void FreeListedSet(LISTED_SET *set)
{
    free(set->buffer);
    free(set->entries);
    ZeroMemory(set, sizeof(*set));
}

static void ForgetListedOrder(void)
{
    free(ListedByName);
    ListedByName = NULL;
}

void KeepListedServices(ENUM_SERVICE_STATUSW *services, const ENUM_SERVICE_STATUSW **entries,
                        int count)
{
    ForgetListedOrder();
    FreeListedSet(&Listed);
    Listed.buffer = services;
    Listed.entries = entries;
    Listed.count = entries ? count : 0;
    // Without the entries the next comparison takes every service as new
    // and finds its row, if it has one.
    ListedKnown = entries != NULL;
}

static BOOL EnumerateListed(int category, int stateFilter, LISTED_SET *set)
{
    DWORD count = 0;

    ZeroMemory(set, sizeof(*set));
    if (!EnumerateServices(CategoryEnumerationType(category), (DWORD)stateFilter, &set->buffer,
                           &count))
        return FALSE;
    set->entries = (const ENUM_SERVICE_STATUSW **)malloc((count ? count : 1) *
                                                         sizeof(*set->entries));
    if (!set->entries) {
        FreeListedSet(set);
        return FALSE;
    }
    for (DWORD i = 0; i < count; i++) {
        const ENUM_SERVICE_STATUSW *entry = &set->buffer[i];
        if (CategoryTakesService(category, entry->ServiceStatus.dwServiceType,
                                 entry->lpServiceName))
            set->entries[set->count++] = entry;
    }
    return TRUE;
}

static BOOL SameText(LPCWSTR a, LPCWSTR b)
{
    return wcscmp(a ? a : L"", b ? b : L"") == 0;
}

// Whether a row showing the first entry also shows the second.
static BOOL SameRow(const ENUM_SERVICE_STATUSW *a, const ENUM_SERVICE_STATUSW *b)
{
    return a->ServiceStatus.dwCurrentState == b->ServiceStatus.dwCurrentState &&
           a->ServiceStatus.dwControlsAccepted == b->ServiceStatus.dwControlsAccepted &&
           a->ServiceStatus.dwServiceType == b->ServiceStatus.dwServiceType &&
           SameText(a->lpServiceName, b->lpServiceName) &&
           SameText(a->lpDisplayName, b->lpDisplayName);
}

static BOOL SameSet(const LISTED_SET *a, const LISTED_SET *b)
{
    if (a->count != b->count)
        return FALSE;
    for (int i = 0; i < a->count; i++)
        if (!SameRow(a->entries[i], b->entries[i]))
            return FALSE;
    return TRUE;
}

static int CompareEntryNames(const void *first, const void *second)
{
    const ENUM_SERVICE_STATUSW *a = *(const ENUM_SERVICE_STATUSW *const *)first;
    const ENUM_SERVICE_STATUSW *b = *(const ENUM_SERVICE_STATUSW *const *)second;
    return wcscmp(a->lpServiceName, b->lpServiceName);
}

// A copy of the set's entries in name order, for the comparison.
static const ENUM_SERVICE_STATUSW **SortedEntries(const LISTED_SET *set)
{
    const ENUM_SERVICE_STATUSW **sorted =
        (const ENUM_SERVICE_STATUSW **)malloc((set->count ? set->count : 1) * sizeof(*sorted));
    if (!sorted)
        return NULL;
    if (set->count)
        memcpy(sorted, set->entries, set->count * sizeof(*sorted));
    qsort(sorted, set->count, sizeof(*sorted), CompareEntryNames);
    return sorted;
}

static int CompareNameWithEntry(const void *name, const void *entry)
{
    return wcscmp((LPCWSTR)name, (*(const ENUM_SERVICE_STATUSW *const *)entry)->lpServiceName);
}

// The listed entry of a service, NULL when the rows show none of that name.
static ENUM_SERVICE_STATUSW *FindListedEntry(LPCWSTR serviceName)
{
    if (!ListedKnown || !Listed.count)
        return NULL;
    if (!ListedByName && !(ListedByName = SortedEntries(&Listed)))
        return NULL;
    const ENUM_SERVICE_STATUSW **found = (const ENUM_SERVICE_STATUSW **)bsearch(
        serviceName, ListedByName, Listed.count, sizeof(*ListedByName), CompareNameWithEntry);
    // The entries live in Listed.buffer, which this file owns and may write.
    return found ? (ENUM_SERVICE_STATUSW *)*found : NULL;
}

BOOL ListedServiceStatus(LPCWSTR serviceName, SERVICE_STATUS *status)
{
    const ENUM_SERVICE_STATUSW *entry = FindListedEntry(serviceName);

    if (!entry)
        return FALSE;
    *status = entry->ServiceStatus;
    return TRUE;
}

void NoteListedServiceStatus(LPCWSTR serviceName, const SERVICE_STATUS *status)
{
    ENUM_SERVICE_STATUSW *entry = FindListedEntry(serviceName);

    if (entry)
        entry->ServiceStatus = *status;
}

static int FindRowByName(LPCWSTR serviceName)
{
    LVFINDINFOW find = {};
    find.flags = LVFI_STRING;
    find.psz = serviceName;
    return (int)SendMessageW(ServiceListView, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
}

static void SetCellText(int row, int column, LPCWSTR text)
{
    WCHAR shown[SERVICE_NAME_LENGTH * 2];

    ReadRowText(row, column, shown, _countof(shown));
    if (SameText(shown, text))
        return;
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = (LPWSTR)text;
    SendMessageW(ServiceListView, LVM_SETITEMTEXTW, row, (LPARAM)&item);
}

// Brings the row of an entry up to date, or gives the entry a row where the
// sort puts it.
static void ShowEntry(const ENUM_SERVICE_STATUSW *entry)
{
    const SERVICE_STATUS &status = entry->ServiceStatus;
    LPCWSTR stateText = ShortStateText(status.dwCurrentState);
    int row = FindRowByName(entry->lpServiceName);
    LVITEMW item = {};

    if (row < 0) {
        LPCWSTR texts[3] = { entry->lpServiceName, entry->lpDisplayName, stateText };
        // The counters it adds to are counted anew after the comparison.
        InsertServiceRow(entry, SortedRowPosition(texts));
        return;
    }
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    SendMessageW(ServiceListView, LVM_GETITEMW, 0, (LPARAM)&item);
    int image = ServiceImageIndex(status.dwServiceType, entry->lpServiceName,
                                  status.dwCurrentState);
    if (item.iImage != image) {
        item.iImage = image;
        SendMessageW(ServiceListView, LVM_SETITEMW, 0, (LPARAM)&item);
    }
    SetCellText(row, 1, entry->lpDisplayName);
    SetCellText(row, 2, stateText);
}

static void RemoveEntryRow(const ENUM_SERVICE_STATUSW *entry)
{
    int row = FindRowByName(entry->lpServiceName);
    if (row >= 0)
        SendMessageW(ServiceListView, LVM_DELETEITEM, row, 0);
}

// Walks both sets in name order and touches the rows that differ. Answers
// whether any row was touched.
static BOOL ApplyDifferences(const LISTED_SET *before, const LISTED_SET *now)
{
    const ENUM_SERVICE_STATUSW **old = SortedEntries(before);
    const ENUM_SERVICE_STATUSW **current = SortedEntries(now);
    int i = 0;
    int j = 0;
    BOOL touched = FALSE;

    if (!old || !current)
        goto done;
    while (i < before->count || j < now->count) {
        int order = i >= before->count ? 1
                    : j >= now->count ? -1
                    : wcscmp(old[i]->lpServiceName, current[j]->lpServiceName);
        if (order < 0) {
            RemoveEntryRow(old[i++]);
            touched = TRUE;
        } else if (order > 0) {
            ShowEntry(current[j++]);
            touched = TRUE;
        } else {
            if (!SameRow(old[i], current[j])) {
                ShowEntry(current[j]);
                touched = TRUE;
            }
            i++;
            j++;
        }
    }

done:
    free(old);
    free(current);
    return touched;
}

// Puts the row that was first visible back at the top after rows above it
// came or went.
static void KeepTopRow(LPCWSTR topName)
{
    RECT bounds = {};
    int now;
    int top;

    if (!topName[0] || (now = FindRowByName(topName)) < 0)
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

static void CountListed(const LISTED_SET *set)
{
    ZeroMemory(&ServiceCounts, sizeof(ServiceCounts));
    ServiceCounts.total = set->count;
    for (int i = 0; i < set->count; i++) {
        DWORD state = set->entries[i]->ServiceStatus.dwCurrentState;
        if (state == SERVICE_RUNNING)
            ServiceCounts.running++;
        else if (state == SERVICE_STOPPED)
            ServiceCounts.stopped++;
    }
}

static BOOL CompareWithSystem(HWND owner)
{
    LISTED_SET now;
    WCHAR topName[SERVICE_NAME_LENGTH] = L"";
    int top;
    int selected;
    BOOL touched;

    if (!ServiceListView || !EnumerateListed(CurrentCategory, CurrentStateFilter, &now))
        return FALSE;
    if (ListedKnown && SameSet(&Listed, &now)) {
        FreeListedSet(&now);
        return FALSE;
    }

    top = (int)SendMessageW(ServiceListView, LVM_GETTOPINDEX, 0, 0);
    if (top >= 0 && top < (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0))
        ReadRowName(top, topName, _countof(topName));
    touched = ApplyDifferences(&Listed, &now);
    KeepTopRow(topName);

    ForgetListedOrder();
    FreeListedSet(&Listed);
    Listed = now;
    ListedKnown = TRUE;

    CountListed(&Listed);
    selected = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    SetStatusText(StatusBar, 1, L"当前:%d/%d", selected + 1, ServiceCounts.total);
    SetStatusText(StatusBar, 2, L"运行:%d", ServiceCounts.running);
    SetStatusText(StatusBar, 3, L"停止:%d", ServiceCounts.stopped);
    // The commands follow the state of the selected service.
    if (touched && selected >= 0)
        UpdateCommandStates(owner, NULL, (DWORD)-1);
    InvalidateRect(StatusBar, NULL, TRUE);
    return touched;
}

// One comparison asks its self-built questions as one run.
BOOL FollowServiceChanges(HWND owner)
{
    BeginMarkerQuestions();
    BOOL touched = CompareWithSystem(owner);
    EndMarkerQuestions();
    return touched;
}
