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
// to grow, so that one call does the work: under Wine a measuring call
// costs as much as a whole enumeration. An ERROR_MORE_DATA answer makes the
// buffer larger and asks again. A kind not enumerated before gets a size
// that holds the services and drivers of an ordinary system several times
// over.
#define ENUMERATION_FIRST_BYTES  (256 * 1024)
#define ENUMERATION_SLACK_BYTES  (16 * 1024)
#define ENUMERATION_MAX_ATTEMPTS 4     // the list may grow between two calls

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

// The bytes of an enumeration's buffer that its entries and their strings
// take, wherever in the buffer the strings were put.
static DWORD UsedEnumerationBytes(const ENUM_SERVICE_STATUSW *services, DWORD count)
{
    const BYTE *base = (const BYTE *)services;
    const BYTE *end = (const BYTE *)(services + count);

    for (DWORD i = 0; i < count; i++) {
        LPCWSTR texts[] = { services[i].lpServiceName, services[i].lpDisplayName };
        for (LPCWSTR text : texts) {
            if (!text)
                continue;
            const BYTE *textEnd = (const BYTE *)(text + lstrlenW(text) + 1);
            if (textEnd > end)
                end = textEnd;
        }
    }
    return (DWORD)(end - base);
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

    for (int attempt = 0; attempt < ENUMERATION_MAX_ATTEMPTS; attempt++) {
        DWORD bytesNeeded = 0;
        DWORD returned = 0;
        DWORD resume = 0;

        OwnedLocal<ENUM_SERVICE_STATUSW> buffer(
            (ENUM_SERVICE_STATUSW *)LocalAlloc(LMEM_FIXED, bufferBytes));
        if (!buffer)
            return FALSE;
        if (EnumServicesStatusW(connection->manager, serviceType, serviceState, buffer,
                                bufferBytes, &bytesNeeded, &returned, &resume)) {
            if (lastSize)
                lastSize->bytes = UsedEnumerationBytes(buffer, returned);
            *services = buffer.Detach();
            *count = returned;
            return TRUE;
        }
        if (GetLastError() != ERROR_MORE_DATA)
            return FALSE;
        // Windows reports the bytes the entries not returned still need;
        // asking again from the start needs the buffer and those bytes.
        if (bytesNeeded > MAXDWORD - bufferBytes - ENUMERATION_SLACK_BYTES)
            return FALSE;
        bufferBytes += bytesNeeded + ENUMERATION_SLACK_BYTES;
    }
    return FALSE;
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
    if (category == CATEGORY_SELF_BUILT)
        return serviceType == SERVICE_WIN32_OWN_PROCESS &&
               IsMarkedSelfBuilt(connection, serviceName);
    if (category == CATEGORY_SYSTEM)
        return serviceType != SERVICE_WIN32_OWN_PROCESS ||
               !IsMarkedSelfBuilt(connection, serviceName);
    return TRUE;
}

int ServiceImageIndex(const SERVICE_CONNECTION *connection, DWORD serviceType,
                      LPCWSTR serviceName, DWORD state)
{
    BOOL selfBuilt = serviceType == SERVICE_WIN32_OWN_PROCESS && serviceName &&
                     IsMarkedSelfBuilt(connection, serviceName);
    return ServiceImage(serviceType, state, selfBuilt);
}
