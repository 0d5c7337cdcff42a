// The self-built answers kept between refreshes. Whether a service carries
// Kelvane's marker rarely changes, and asking costs one registry open per
// own-process service, so the answers are kept in a table by service name.
// The table is thrown away whenever anything under the Services key has
// changed since it was filled: one change notification watches the whole
// tree. Without a working notification nothing is kept and every question
// goes to the registry, so an answer is never stale.
#include "services/services.h"

#include <stdlib.h>
#include <string.h>

#define MARKER_TABLE_FIRST_SIZE 4096      // slots; a power of two
#define MARKER_CHANGE_FILTER    (REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET)

typedef struct MARKER_ANSWER {
    LPWSTR name;            // lower case; NULL: slot free
    BOOL   selfBuilt;
} MARKER_ANSWER;

static MARKER_ANSWER *MarkerTable;
static DWORD          MarkerTableSize;   // slots
static DWORD          MarkerTableUsed;
static HKEY           WatchedServicesKey;
static HANDLE         ServicesChanged;   // signalled by the notification
static DWORD          WatchingThread;    // the notification lives with this thread
static BOOL           Watching;

// A run of questions (a refill, a comparison, a count) looks at the
// notification once, at its start: each look is a call into the system,
// which under Wine costs as much as the answer kept saves. A change made
// during the run shows at the next one.
static int            RunDepth;
static DWORD          RunThread;
static BOOL           RunKeepsAnswers;

static DWORD HashName(LPCWSTR name)
{
    DWORD hash = 2166136261u;
    for (; *name; name++) {
        hash ^= (DWORD)*name;
        hash *= 16777619u;
    }
    return hash;
}

static void ClearMarkerTable(void)
{
    for (DWORD i = 0; i < MarkerTableSize; i++)
        free(MarkerTable[i].name);
    free(MarkerTable);
    MarkerTable = NULL;
    MarkerTableSize = 0;
    MarkerTableUsed = 0;
}

// The slot that holds the name, or the free slot where it belongs.
static MARKER_ANSWER *FindSlot(MARKER_ANSWER *table, DWORD size, LPCWSTR lowerName)
{
    DWORD index = HashName(lowerName) & (size - 1);
    while (table[index].name && wcscmp(table[index].name, lowerName) != 0)
        index = (index + 1) & (size - 1);
    return &table[index];
}

static BOOL GrowMarkerTable(void)
{
    DWORD size = MarkerTableSize ? MarkerTableSize * 2 : MARKER_TABLE_FIRST_SIZE;
    MARKER_ANSWER *table = (MARKER_ANSWER *)calloc(size, sizeof(*table));

    if (!table)
        return FALSE;
    for (DWORD i = 0; i < MarkerTableSize; i++)
        if (MarkerTable[i].name)
            *FindSlot(table, size, MarkerTable[i].name) = MarkerTable[i];
    free(MarkerTable);
    MarkerTable = table;
    MarkerTableSize = size;
    return TRUE;
}

static void StopWatching(void)
{
    if (WatchedServicesKey)
        RegCloseKey(WatchedServicesKey);
    if (ServicesChanged)
        CloseHandle(ServicesChanged);
    WatchedServicesKey = NULL;
    ServicesChanged = NULL;
    Watching = FALSE;
}

// Asks to be told of the next change under the Services key. A failed
// request keeps nothing.
static BOOL ArmServicesNotification(void)
{
    if (!WatchedServicesKey &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, SERVICES_KEY, 0, KEY_READ | KEY_NOTIFY,
                      &WatchedServicesKey) != ERROR_SUCCESS) {
        WatchedServicesKey = NULL;
        return FALSE;
    }
    if (!ServicesChanged)
        ServicesChanged = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!ServicesChanged)
        return FALSE;
    ResetEvent(ServicesChanged);
    Watching = RegNotifyChangeKeyValue(WatchedServicesKey, TRUE, MARKER_CHANGE_FILTER,
                                       ServicesChanged, TRUE) == ERROR_SUCCESS;
    if (Watching)
        WatchingThread = GetCurrentThreadId();
    else
        StopWatching();
    return Watching;
}

// TRUE when the kept answers may be used now. Anything changed since the
// last look (or the notification not yet asked for) empties the table and
// asks anew before any answer is read, so a change from now on is seen.
static BOOL PrepareKeptAnswers(void)
{
    // On some systems a notification ends with the thread that asked for it;
    // answers for another thread come straight from the registry.
    if (Watching && WatchingThread != GetCurrentThreadId())
        return FALSE;
    if (Watching && WaitForSingleObject(ServicesChanged, 0) == WAIT_TIMEOUT)
        return TRUE;
    ClearMarkerTable();
    return ArmServicesNotification();
}

BOOL IsMarkedSelfBuilt(LPCWSTR serviceName)
{
    WCHAR lowerName[SERVICE_NAME_LENGTH];
    size_t length;
    MARKER_ANSWER *slot;
    BOOL selfBuilt;

    BOOL kept = RunDepth > 0 && RunThread == GetCurrentThreadId() ? RunKeepsAnswers
                                                                   : PrepareKeptAnswers();
    if (!serviceName || !kept)
        return IsSelfBuiltService(NULL, serviceName);
    length = wcslen(serviceName);
    if (length >= _countof(lowerName))
        return IsSelfBuiltService(WatchedServicesKey, serviceName);
    memcpy(lowerName, serviceName, (length + 1) * sizeof(WCHAR));
    CharLowerBuffW(lowerName, (DWORD)length);

    if (MarkerTableSize) {
        slot = FindSlot(MarkerTable, MarkerTableSize, lowerName);
        if (slot->name)
            return slot->selfBuilt;
    }
    selfBuilt = IsSelfBuiltService(WatchedServicesKey, serviceName);
    // Kept at most half full, so that a free slot ends every search.
    if ((MarkerTableUsed + 1) * 2 > MarkerTableSize && !GrowMarkerTable())
        return selfBuilt;
    slot = FindSlot(MarkerTable, MarkerTableSize, lowerName);
    slot->name = (LPWSTR)malloc((length + 1) * sizeof(WCHAR));
    if (!slot->name)
        return selfBuilt;
    memcpy(slot->name, lowerName, (length + 1) * sizeof(WCHAR));
    slot->selfBuilt = selfBuilt;
    MarkerTableUsed++;
    return selfBuilt;
}

void BeginMarkerQuestions(void)
{
    if (RunDepth++ > 0)
        return;
    RunThread = GetCurrentThreadId();
    RunKeepsAnswers = PrepareKeptAnswers();
}

void EndMarkerQuestions(void)
{
    if (RunDepth > 0)
        RunDepth--;
}

void ForgetMarkerAnswers(void)
{
    RunKeepsAnswers = FALSE;
    ClearMarkerTable();
    StopWatching();
}
