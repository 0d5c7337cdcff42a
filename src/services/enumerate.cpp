// Enumeration of a computer's services and drivers by kind and state, and
// the kind filters.
#include "services/services.h"

#include "services/kept.h"

const int CategoryFilters[CATEGORY_COUNT] = { CATEGORY_ALL, CATEGORY_SYSTEM, CATEGORY_DRIVER,
                                             CATEGORY_SELF_BUILT };
const int StateFilters[STATE_FILTER_COUNT] = { STATE_FILTER_ALL, STATE_FILTER_ACTIVE,
                                               STATE_FILTER_INACTIVE };

// Bytes the last enumeration of each kind and state used, kept by the
// connection. The next one starts with a buffer of that size and some room
// to grow, so that one call does the work where the system returns the whole
// list at once: under Wine a measuring call costs as much as a whole
// enumeration. Windows returns at most 256 KB of entries a call and answers
// ERROR_MORE_DATA with a resume handle for the rest (the manager's protocol
// bounds the buffer at 256 KB, [MS-SCMR] REnumServicesStatusW): the entries
// of each call are kept and the next call goes on from the resume handle.
// A kind not enumerated before gets a size that holds the services and
// drivers of an ordinary system several times over.
#define ENUMERATION_FIRST_BYTES  (256 * 1024)
#define ENUMERATION_SLACK_BYTES  (16 * 1024)
#define ENUMERATION_MAX_ATTEMPTS 4     // calls in a row that make no progress
#define ENUMERATION_MAX_PARTS    256   // calls that return entries: 64 MB at 256 KB each

// The remembered size of one kind and state, or NULL when every slot holds
// another (then the first size is used each time).
static ENUMERATION_SIZE *FindEnumerationSize(const SERVICE_CONNECTION *connection, DWORD type,
                                             DWORD state)
{
    if (!connection->kept)
        return NULL;
    for (ENUMERATION_SIZE &size : connection->kept->sizes) {
        if (size.bytes == 0) {
            size.type = type;
            size.state = state;
            size.bytes = ENUMERATION_FIRST_BYTES;
            return &size;
        }
        if (size.type == type && size.state == state)
            return &size;
    }
    return NULL;
}

// The entries of one call, in the buffer the call filled.
typedef struct ENUMERATION_PART {
    ENUM_SERVICE_STATUSW *entries;
    DWORD count;
} ENUMERATION_PART;

static DWORD TextBytes(LPCWSTR text)
{
    return text ? (DWORD)((lstrlenW(text) + 1) * sizeof(WCHAR)) : 0;
}

// The bytes a part's entries and their texts take.
static DWORD PartBytes(const ENUMERATION_PART *part)
{
    DWORD bytes = 0;
    for (DWORD i = 0; i < part->count; i++)
        bytes += sizeof(ENUM_SERVICE_STATUSW) + TextBytes(part->entries[i].lpServiceName) +
                 TextBytes(part->entries[i].lpDisplayName);
    return bytes;
}

static LPWSTR CopyText(LPCWSTR text, BYTE **next)
{
    if (!text)
        return NULL;
    DWORD bytes = TextBytes(text);
    LPWSTR copy = (LPWSTR)*next;
    CopyMemory(copy, text, bytes);
    *next += bytes;
    return copy;
}

// One block of every part's entries followed by their texts, in the layout
// a single call returns; its size in *bytes.
static ENUM_SERVICE_STATUSW *JoinParts(const ENUMERATION_PART *parts, int partCount,
                                       DWORD *count, DWORD *bytes)
{
    SIZE_T total = 0;
    DWORD entries = 0;

    for (int p = 0; p < partCount; p++) {
        total += PartBytes(&parts[p]);
        entries += parts[p].count;
    }
    if (total > MAXDWORD) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    ENUM_SERVICE_STATUSW *joined = (ENUM_SERVICE_STATUSW *)LocalAlloc(LMEM_FIXED,
                                                                      total ? total : 1);
    if (!joined)
        return NULL;
    BYTE *next = (BYTE *)(joined + entries);
    DWORD at = 0;
    for (int p = 0; p < partCount; p++)
        for (DWORD i = 0; i < parts[p].count; i++, at++) {
            const ENUM_SERVICE_STATUSW *entry = &parts[p].entries[i];
            joined[at].lpServiceName = CopyText(entry->lpServiceName, &next);
            joined[at].lpDisplayName = CopyText(entry->lpDisplayName, &next);
            joined[at].ServiceStatus = entry->ServiceStatus;
        }
    *count = entries;
    *bytes = (DWORD)total;
    return joined;
}

BOOL EnumerateServices(const SERVICE_CONNECTION *connection, DWORD serviceType,
                       DWORD serviceState, ENUM_SERVICE_STATUSW **services, DWORD *count)
{
    *services = NULL;
    *count = 0;
    if (!connection || !connection->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (serviceType == (DWORD)-1)
        serviceType = SERVICE_WIN32;
    if (serviceState == (DWORD)-1)
        serviceState = SERVICE_STATE_ALL;
    ENUMERATION_SIZE *lastSize = FindEnumerationSize(connection, serviceType, serviceState);
    DWORD bufferBytes = (lastSize ? lastSize->bytes : ENUMERATION_FIRST_BYTES) +
                        ENUMERATION_SLACK_BYTES;

    OwnedLocal<ENUM_SERVICE_STATUSW> held[ENUMERATION_MAX_PARTS];
    ENUMERATION_PART parts[ENUMERATION_MAX_PARTS];
    int partCount = 0;
    int emptyCalls = 0;
    DWORD resume = 0;

    for (;;) {
        DWORD bytesNeeded = 0;
        DWORD returned = 0;

        if (partCount == ENUMERATION_MAX_PARTS || emptyCalls == ENUMERATION_MAX_ATTEMPTS) {
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        OwnedLocal<ENUM_SERVICE_STATUSW> buffer(
            (ENUM_SERVICE_STATUSW *)LocalAlloc(LMEM_FIXED, bufferBytes));
        if (!buffer)
            return FALSE;
        DWORD resumedAt = resume;
        BOOL complete = EnumServicesStatusW(connection->manager, serviceType, serviceState,
                                            buffer, bufferBytes, &bytesNeeded, &returned,
                                            &resume);
        if (!complete && GetLastError() != ERROR_MORE_DATA)
            return FALSE;
        if (!complete && returned > 0 && resume == resumedAt) {
            // The system does not go on from the handle (Wine returns the
            // first entries again): all of it is asked for again from the
            // start, with a buffer that holds what it said it needs.
            for (int part = 0; part < partCount; part++)
                held[part].Reset();
            partCount = 0;
            resume = 0;
            emptyCalls++;
            if (bytesNeeded > MAXDWORD - bufferBytes - ENUMERATION_SLACK_BYTES)
                return FALSE;
            bufferBytes += bytesNeeded + ENUMERATION_SLACK_BYTES;
            continue;
        }
        if (returned > 0) {
            parts[partCount].entries = buffer;
            parts[partCount].count = returned;
            held[partCount++].Reset(buffer.Detach());
            emptyCalls = 0;
        } else if (!complete) {
            // Not even the next entry fitted: the buffer grows by what the
            // rest needs, and the call goes on from the same place.
            emptyCalls++;
            if (bytesNeeded > MAXDWORD - bufferBytes - ENUMERATION_SLACK_BYTES)
                return FALSE;
            bufferBytes += bytesNeeded + ENUMERATION_SLACK_BYTES;
        }
        if (complete)
            break;
    }

    DWORD bytes = 0;
    if (partCount == 1) {
        // One call held it all: its buffer is the list.
        bytes = PartBytes(&parts[0]);
        *count = parts[0].count;
        *services = held[0].Detach();
        if (lastSize)
            lastSize->bytes = bytes;
        return TRUE;
    }
    *services = JoinParts(parts, partCount, count, &bytes);
    if (!*services) {
        *count = 0;
        return FALSE;
    }
    if (lastSize)
        lastSize->bytes = bytes;
    return TRUE;
}

DWORD CategoryEnumerationType(int category)
{
    return category == CATEGORY_SELF_BUILT ? SERVICE_WIN32_OWN_PROCESS : (DWORD)category;
}

// Whether the kind filter keeps a service. Self-built services are
// own-process services (an interactive one is none), so 系统服务 keeps
// every other entry without asking; the self-built test may open a registry
// key, so only the filters that need it ask.
BOOL CategoryTakesService(const SERVICE_CONNECTION *connection, int category, DWORD serviceType,
                          LPCWSTR serviceName)
{
    int selfBuilt = SELF_BUILT_UNKNOWN;

    // Only these two filters need the answer, and only of an own-process
    // service.
    if ((category == CATEGORY_SELF_BUILT || category == CATEGORY_SYSTEM) &&
        serviceType == SERVICE_WIN32_OWN_PROCESS)
        selfBuilt = IsMarkedSelfBuilt(connection, serviceName) ? SELF_BUILT_YES : SELF_BUILT_NO;
    return CategoryTakesAnswer(category, serviceType, selfBuilt);
}

BOOL CategoryTakesAnswer(int category, DWORD serviceType, int selfBuilt)
{
    BOOL own = serviceType == SERVICE_WIN32_OWN_PROCESS;
    if (category == CATEGORY_SELF_BUILT)
        return own && selfBuilt == SELF_BUILT_YES;
    if (category == CATEGORY_SYSTEM)
        return !own || selfBuilt == SELF_BUILT_NO;
    return TRUE;
}

int ServiceImageIndex(const SERVICE_CONNECTION *connection, DWORD serviceType,
                      LPCWSTR serviceName, DWORD state)
{
    BOOL selfBuilt = serviceType == SERVICE_WIN32_OWN_PROCESS && serviceName &&
                     IsMarkedSelfBuilt(connection, serviceName);
    return ServiceImage(serviceType, state, selfBuilt);
}
