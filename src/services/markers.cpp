// The self-built answers a connection keeps between refreshes. Whether a
// service carries Kelvane's marker rarely changes, and asking costs one
// registry open per own-process service, so the answers are kept in a table
// by service name. The table is thrown away whenever anything under the
// Services key has changed since it was filled: one change notification
// watches the whole tree. Without a working notification nothing is kept and
// every question goes to the registry, so an answer is never stale.
//
// Another computer's registry takes no notification (Windows answers
// ERROR_INVALID_HANDLE for a remote key), and there every question is a
// round trip over the network. Its answers are kept while the Services
// key's last write time stays as it was: a service added, deleted or made
// again under the same name changes it. A marker written into an existing
// service's Parameters key by someone else does not, so 刷新 forgets the
// answers and asks anew; the live list's looks cost one round trip for
// the check instead of one or more per service.
#include "services/services.h"

#include <shlwapi.h>

#include <string.h>

#include "services/kept.h"

#define MARKER_TABLE_FIRST_SIZE 4096      // slots; a power of two
#define MARKER_CHANGE_FILTER    (REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET)

static DWORD HashName(LPCWSTR name)
{
    DWORD hash = 2166136261u;
    for (; *name; name++) {
        hash ^= (DWORD)*name;
        hash *= 16777619u;
    }
    return hash;
}

static void ClearMarkerTable(MARKER_ANSWERS *answers)
{
    for (DWORD i = 0; i < answers->size; i++)
        LocalFree(answers->table[i].name);
    LocalFree(answers->table);
    answers->table = NULL;
    answers->size = 0;
    answers->used = 0;
}

// The slot that holds the name, or the free slot where it belongs.
static MARKER_ANSWER *FindSlot(MARKER_ANSWER *table, DWORD size, LPCWSTR lowerName)
{
    DWORD index = HashName(lowerName) & (size - 1);
    while (table[index].name && wcscmp(table[index].name, lowerName) != 0)
        index = (index + 1) & (size - 1);
    return &table[index];
}

static BOOL GrowMarkerTable(MARKER_ANSWERS *answers)
{
    DWORD size = answers->size ? answers->size * 2 : MARKER_TABLE_FIRST_SIZE;
    MARKER_ANSWER *table = AllocateLocal<MARKER_ANSWER>(size);

    if (!table)
        return FALSE;
    for (DWORD i = 0; i < answers->size; i++)
        if (answers->table[i].name)
            *FindSlot(table, size, answers->table[i].name) = answers->table[i];
    LocalFree(answers->table);
    answers->table = table;
    answers->size = size;
    return TRUE;
}

static void StopWatching(MARKER_ANSWERS *answers)
{
    if (answers->servicesKey)
        RegCloseKey(answers->servicesKey);
    if (answers->changed)
        CloseHandle(answers->changed);
    answers->servicesKey = NULL;
    answers->changed = NULL;
    answers->watching = FALSE;
    answers->servicesWrittenKnown = FALSE;
}

// Asks to be told of the next change under the Services key. A failed
// request keeps nothing.
static BOOL ArmServicesNotification(const SERVICE_CONNECTION *connection,
                                    MARKER_ANSWERS *answers)
{
    if (!answers->servicesKey &&
        !(answers->servicesKey = OpenServicesKey(connection, KEY_READ | KEY_NOTIFY)))
        return FALSE;
    if (!answers->changed)
        answers->changed = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!answers->changed)
        return FALSE;
    ResetEvent(answers->changed);
    answers->watching = RegNotifyChangeKeyValue(answers->servicesKey, TRUE, MARKER_CHANGE_FILTER,
                                                answers->changed, TRUE) == ERROR_SUCCESS;
    if (answers->watching)
        answers->watchingThread = GetCurrentThreadId();
    else
        StopWatching(answers);
    return answers->watching;
}

// Another computer's answers: kept while the Services key's last write
// time stays; one question per look. The table is one thread's, as the
// notification's is.
static BOOL PrepareRemoteAnswers(const SERVICE_CONNECTION *connection, MARKER_ANSWERS *answers)
{
    FILETIME written;

    if (answers->servicesKey && answers->watchingThread != GetCurrentThreadId())
        return FALSE;
    if (!answers->servicesKey) {
        if (!(answers->servicesKey = OpenServicesKey(connection, KEY_READ)))
            return FALSE;
        answers->watchingThread = GetCurrentThreadId();
    }
    if (RegQueryInfoKeyW(answers->servicesKey, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                         NULL, NULL, &written) != ERROR_SUCCESS) {
        ClearMarkerTable(answers);
        StopWatching(answers);
        return FALSE;
    }
    if (!answers->servicesWrittenKnown ||
        CompareFileTime(&written, &answers->servicesWritten) != 0) {
        ClearMarkerTable(answers);
        answers->servicesWritten = written;
        answers->servicesWrittenKnown = TRUE;
    }
    return TRUE;
}

// TRUE when the kept answers may be used now. Anything changed since the
// last look (or the notification not yet asked for) empties the table and
// asks anew before any answer is read, so a change from now on is seen.
static BOOL PrepareKeptAnswers(const SERVICE_CONNECTION *connection, MARKER_ANSWERS *answers)
{
    if (IsRemoteConnection(connection))
        return PrepareRemoteAnswers(connection, answers);
    // On some systems a notification ends with the thread that asked for it;
    // answers for another thread come straight from the registry.
    if (answers->watching && answers->watchingThread != GetCurrentThreadId())
        return FALSE;
    if (answers->watching && WaitForSingleObject(answers->changed, 0) == WAIT_TIMEOUT)
        return TRUE;
    ClearMarkerTable(answers);
    return ArmServicesNotification(connection, answers);
}

// Whether a command line runs the host: its program's file name is
// srvany.exe (quoted or not, with or without arguments after it).
BOOL ImageNamesHost(LPCWSTR commandLine)
{
    size_t nameLength = wcslen(SRVANY_FILE_NAME);

    for (LPCWSTR at = commandLine ? StrStrIW(commandLine, SRVANY_FILE_NAME) : NULL; at;
         at = StrStrIW(at + 1, SRVANY_FILE_NAME)) {
        WCHAR before = at == commandLine ? L'\0' : at[-1];
        WCHAR after = at[nameLength];
        if ((before == L'\0' || before == L'\\' || before == L'/' || before == L'"') &&
            (after == L'\0' || after == L'"' || after == L' ' || after == L'\t'))
            return TRUE;
        // Only the program counts: past the first blank outside quotes
        // come its arguments.
        if (!StrChrW(commandLine, L'"') && StrChrW(commandLine, L' ') &&
            StrChrW(commandLine, L' ') < at)
            break;
    }
    return FALSE;
}

// Without the computer's registry (another computer whose Remote Registry
// does not answer) the marker cannot be read: a service whose image runs
// the host counts as self-built.
static BOOL ImageOfServiceNamesHost(const SERVICE_CONNECTION *connection, LPCWSTR serviceName)
{
    OwnedLocal<QUERY_SERVICE_CONFIGW> config(ReadServiceConfig(connection, serviceName));
    return config && ImageNamesHost(config.Get()->lpBinaryPathName);
}

BOOL IsMarkedSelfBuilt(const SERVICE_CONNECTION *connection, LPCWSTR serviceName)
{
    if (!connection->machine)
        return serviceName && ImageOfServiceNamesHost(connection, serviceName);
    if (!connection->kept)
        return IsSelfBuiltService(connection, NULL, serviceName);
    MARKER_ANSWERS *answers = &connection->kept->markers;
    WCHAR lowerName[SERVICE_NAME_LENGTH];
    size_t length;
    MARKER_ANSWER *slot;
    BOOL selfBuilt;

    BOOL kept = answers->runDepth > 0 && answers->runThread == GetCurrentThreadId()
                    ? answers->runKeepsAnswers : PrepareKeptAnswers(connection, answers);
    if (!serviceName || !kept)
        return IsSelfBuiltService(connection, NULL, serviceName);
    length = wcslen(serviceName);
    if (length >= _countof(lowerName))
        return IsSelfBuiltService(connection, answers->servicesKey, serviceName);
    memcpy(lowerName, serviceName, (length + 1) * sizeof(WCHAR));
    // Through kernel32: kvctl's list loads no user32 for it.
    LCMapStringW(LOCALE_SYSTEM_DEFAULT, LCMAP_LOWERCASE, serviceName, (int)length, lowerName,
                 (int)length);

    if (answers->size) {
        slot = FindSlot(answers->table, answers->size, lowerName);
        if (slot->name)
            return slot->selfBuilt;
    }
    selfBuilt = IsSelfBuiltService(connection, answers->servicesKey, serviceName);
    // Kept at most half full, so that a free slot ends every search.
    if ((answers->used + 1) * 2 > answers->size && !GrowMarkerTable(answers))
        return selfBuilt;
    slot = FindSlot(answers->table, answers->size, lowerName);
    slot->name = AllocateLocal<WCHAR>(length + 1);
    if (!slot->name)
        return selfBuilt;
    memcpy(slot->name, lowerName, (length + 1) * sizeof(WCHAR));
    slot->selfBuilt = selfBuilt;
    answers->used++;
    return selfBuilt;
}

void BeginMarkerQuestions(const SERVICE_CONNECTION *connection)
{
    if (!connection->kept)
        return;
    MARKER_ANSWERS *answers = &connection->kept->markers;
    // A run is one thread's: another thread's questions meanwhile go past
    // it (and past the table, which is its owner's).
    if (answers->runDepth > 0 && answers->runThread != GetCurrentThreadId())
        return;
    if (answers->runDepth++ > 0)
        return;
    answers->runThread = GetCurrentThreadId();
    answers->runKeepsAnswers = PrepareKeptAnswers(connection, answers);
}

void EndMarkerQuestions(const SERVICE_CONNECTION *connection)
{
    if (connection->kept && connection->kept->markers.runDepth > 0 &&
        connection->kept->markers.runThread == GetCurrentThreadId())
        connection->kept->markers.runDepth--;
}

void ForgetMarkerAnswers(const SERVICE_CONNECTION *connection)
{
    if (!connection->kept)
        return;
    connection->kept->markers.runKeepsAnswers = FALSE;
    ClearMarkerTable(&connection->kept->markers);
    StopWatching(&connection->kept->markers);
}

void FreeMarkerAnswers(SERVICE_CONNECTION_STATE *kept)
{
    ClearMarkerTable(&kept->markers);
    StopWatching(&kept->markers);
}
