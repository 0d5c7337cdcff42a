// Enumeration of services and drivers into the service list, the kind and
// state filters, counters, row images and state texts.
#include "services/services.h"

#include <commctrl.h>
#include <stdlib.h>

#include "app/app.h"
#include "mainwindow/mainwindow.h"

const int CategoryFilters[CATEGORY_COUNT] = { CATEGORY_ALL, CATEGORY_SYSTEM, CATEGORY_DRIVER,
                                             CATEGORY_SELF_BUILT };
const int StateFilters[STATE_FILTER_COUNT] = { STATE_FILTER_ALL, STATE_FILTER_ACTIVE,
                                               STATE_FILTER_INACTIVE };

int            CurrentCategory = CATEGORY_ALL;
int            CurrentStateFilter = STATE_FILTER_ALL;
SERVICE_COUNTS ServiceCounts;

// Bytes the last enumeration of each kind and state used. The next one
// starts with a buffer of that size and some room to grow, so that one call
// does the work: under Wine a measuring call costs as much as a whole
// enumeration. An ERROR_MORE_DATA answer makes the buffer larger and asks
// again. A kind not enumerated before gets a size that holds the services
// and drivers of an ordinary system several times over.
#define ENUMERATION_FIRST_BYTES  (256 * 1024)
#define ENUMERATION_SLACK_BYTES  (16 * 1024)
#define ENUMERATION_MAX_ATTEMPTS 4     // the list may grow between two calls

typedef struct ENUMERATION_SIZE {
    DWORD type;
    DWORD state;
    DWORD bytes;        // 0: slot unused
} ENUMERATION_SIZE;

static ENUMERATION_SIZE EnumerationSizes[CATEGORY_COUNT * STATE_FILTER_COUNT];

// The remembered size of one kind and state, or NULL when every slot holds
// another (then the first size is used each time).
static ENUMERATION_SIZE *FindEnumerationSize(DWORD type, DWORD state)
{
    for (ENUMERATION_SIZE &size : EnumerationSizes) {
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

BOOL EnumerateServices(DWORD serviceType, DWORD serviceState,
                       ENUM_SERVICE_STATUSW **services, DWORD *count)
{
    SC_HANDLE manager = ServiceManagerHandle;
    SC_HANDLE ownManager = NULL;
    ENUM_SERVICE_STATUSW *buffer = NULL;
    ENUMERATION_SIZE *lastSize;
    DWORD bufferBytes;
    BOOL succeeded = FALSE;

    *services = NULL;
    *count = 0;

    if (!manager) {
        ownManager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
        manager = ownManager;
        if (!manager)
            return FALSE;
    }
    if (serviceType == (DWORD)-1)
        serviceType = SERVICE_WIN32;
    if (serviceState == (DWORD)-1)
        serviceState = SERVICE_STATE_ALL;
    lastSize = FindEnumerationSize(serviceType, serviceState);
    bufferBytes = (lastSize ? lastSize->bytes : ENUMERATION_FIRST_BYTES) + ENUMERATION_SLACK_BYTES;

    for (int attempt = 0; attempt < ENUMERATION_MAX_ATTEMPTS; attempt++) {
        DWORD bytesNeeded = 0;
        DWORD returned = 0;
        DWORD resume = 0;

        buffer = (ENUM_SERVICE_STATUSW *)malloc(bufferBytes);
        if (!buffer)
            goto done;
        if (EnumServicesStatusW(manager, serviceType, serviceState, buffer, bufferBytes,
                                &bytesNeeded, &returned, &resume)) {
            *services = buffer;
            *count = returned;
            if (lastSize)
                lastSize->bytes = UsedEnumerationBytes(buffer, returned);
            succeeded = TRUE;
            goto done;
        }
        free(buffer);
        buffer = NULL;
        if (GetLastError() != ERROR_MORE_DATA)
            goto done;
        // Windows reports the bytes the entries not returned still need;
        // asking again from the start needs the buffer and those bytes.
        if (bytesNeeded > MAXDWORD - bufferBytes - ENUMERATION_SLACK_BYTES)
            goto done;
        bufferBytes += bytesNeeded + ENUMERATION_SLACK_BYTES;
    }

done:
    if (ownManager)
        CloseServiceHandle(ownManager);
    return succeeded;
}

DWORD CategoryEnumerationType(int category)
{
    return category == CATEGORY_SELF_BUILT ? SERVICE_WIN32_OWN_PROCESS : (DWORD)category;
}

// Whether the kind filter keeps a service. Self-built services are
// own-process services (自建服务 enumerates no others), so 系统服务 keeps
// every other entry without asking; the self-built test may open a registry
// key, so only the filters that need it ask.
BOOL CategoryTakesService(int category, DWORD serviceType, LPCWSTR serviceName)
{
    if (category == CATEGORY_SELF_BUILT)
        return IsMarkedSelfBuilt(serviceName);
    if (category == CATEGORY_SYSTEM)
        return serviceType != SERVICE_WIN32_OWN_PROCESS || !IsMarkedSelfBuilt(serviceName);
    return TRUE;
}

LPCWSTR ShortStateText(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:
        return L"已经停止";
    case SERVICE_RUNNING:
        return L"正在运行";
    case SERVICE_PAUSED:
        return L"已经暂停";
    default:
        return L"未知状态";
    }
}

// Image of bitmap 113 for a service whose self-built test is already known.
static int ImageForService(DWORD serviceType, DWORD state, BOOL selfBuilt)
{
    int image = 0;

    if (serviceType == SERVICE_KERNEL_DRIVER || serviceType == SERVICE_FILE_SYSTEM_DRIVER)
        image = 3;
    else if (serviceType == SERVICE_WIN32_OWN_PROCESS && selfBuilt)
        image = 6;

    if (state == SERVICE_STOPPED)
        image += 1;
    else if (state == SERVICE_PAUSED)
        image += 2;
    return image;
}

int ServiceImageIndex(DWORD serviceType, LPCWSTR serviceName, DWORD state)
{
    BOOL selfBuilt = serviceType == SERVICE_WIN32_OWN_PROCESS && serviceName &&
                     IsMarkedSelfBuilt(serviceName);
    return ImageForService(serviceType, state, selfBuilt);
}

static void CountServiceState(DWORD state)
{
    if (state == SERVICE_RUNNING)
        ServiceCounts.running++;
    else if (state == SERVICE_STOPPED)
        ServiceCounts.stopped++;
}

static void InsertRow(const ENUM_SERVICE_STATUSW *entry, int position, int image)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = position;
    item.pszText = entry->lpServiceName;
    item.iImage = image;
    item.lParam = position;
    int row = (int)SendMessageW(ServiceListView, LVM_INSERTITEMW, 0, (LPARAM)&item);

    LVITEMW text = {};
    text.iSubItem = 1;
    text.pszText = entry->lpDisplayName;
    SendMessageW(ServiceListView, LVM_SETITEMTEXTW, row, (LPARAM)&text);
    text.iSubItem = 2;
    text.pszText = (LPWSTR)ShortStateText(entry->ServiceStatus.dwCurrentState);
    SendMessageW(ServiceListView, LVM_SETITEMTEXTW, row, (LPARAM)&text);

    CountServiceState(entry->ServiceStatus.dwCurrentState);
}

void InsertServiceRow(const ENUM_SERVICE_STATUSW *entry, int position)
{
    const SERVICE_STATUS &status = entry->ServiceStatus;
    InsertRow(entry, position, ServiceImageIndex(status.dwServiceType, entry->lpServiceName,
                                                 status.dwCurrentState));
}

// The image of a row whose own-process service was listed without its
// self-built test (under 全部服务 the test only chooses the image): the list
// asks when it first needs the row's image, and keeps the answer until the
// next refresh. The state comes from the row's state text, which the same
// enumeration wrote.
void FillServiceRowImage(NMLVDISPINFOW *info)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    WCHAR stateText[32];
    DWORD state = SERVICE_RUNNING;

    if (!(info->item.mask & LVIF_IMAGE) || info->item.iSubItem != 0)
        return;
    ReadRowText(info->item.iItem, 0, name, _countof(name));
    ReadRowText(info->item.iItem, 2, stateText, _countof(stateText));
    if (lstrcmpW(stateText, ShortStateText(SERVICE_STOPPED)) == 0)
        state = SERVICE_STOPPED;
    else if (lstrcmpW(stateText, ShortStateText(SERVICE_PAUSED)) == 0)
        state = SERVICE_PAUSED;
    info->item.iImage = ImageForService(SERVICE_WIN32_OWN_PROCESS, state,
                                        IsMarkedSelfBuilt(name));
    info->item.mask |= LVIF_DI_SETITEM;
}

void RefreshServiceList(HWND owner, int category, int stateFilter)
{
    ENUM_SERVICE_STATUSW *services = NULL;
    const ENUM_SERVICE_STATUSW **listed = NULL;
    DWORD count = 0;
    int position = 0;

    // Every refill, not only the first at creation, replaces the rows with
    // list redrawing off: with it on, each insert and delete costs
    // milliseconds (bench/refresh_bench.cpp measured 17 s instead of 0.06 s
    // for 2,000 rows under Wine).
    SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
    ZeroMemory(&ServiceCounts, sizeof(ServiceCounts));
    SendMessageW(ServiceListView, LVM_DELETEALLITEMS, 0, 0);
    SortedColumn = -1;

    if (EnumerateServices(CategoryEnumerationType(category), (DWORD)stateFilter,
                          &services, &count)) {
        listed = (const ENUM_SERVICE_STATUSW **)malloc((count ? count : 1) * sizeof(*listed));
        // Where the kind filter needs the self-built test, its answer also
        // chooses the image; elsewhere the list asks for the images of the
        // own-process rows it draws (FillServiceRowImage).
        BOOL filterAsks = category == CATEGORY_SYSTEM || category == CATEGORY_SELF_BUILT;
        BeginMarkerQuestions();
        for (DWORD i = 0; i < count; i++) {
            const ENUM_SERVICE_STATUSW *entry = &services[i];
            const SERVICE_STATUS &status = entry->ServiceStatus;
            int image;

            if (filterAsks) {
                BOOL selfBuilt = status.dwServiceType == SERVICE_WIN32_OWN_PROCESS &&
                                 IsMarkedSelfBuilt(entry->lpServiceName);
                if (category == CATEGORY_SELF_BUILT && !selfBuilt)
                    continue;
                if (category == CATEGORY_SYSTEM && selfBuilt)
                    continue;
                image = ImageForService(status.dwServiceType, status.dwCurrentState, selfBuilt);
            } else if (status.dwServiceType == SERVICE_WIN32_OWN_PROCESS) {
                image = I_IMAGECALLBACK;
            } else {
                image = ImageForService(status.dwServiceType, status.dwCurrentState, FALSE);
            }
            if (listed)
                listed[position] = entry;
            InsertRow(entry, position++, image);
        }
        EndMarkerQuestions();
    }
    // The rows' entries stay for the comparisons that keep the list in step
    // with the system.
    KeepListedServices(services, listed, position);
    ServiceCounts.total = position;
    SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(ServiceListView, NULL, TRUE);

    SetStatusText(StatusBar, 0, L"就绪");
    SetStatusText(StatusBar, 1, L"当前:%d/%d", 0, ServiceCounts.total);
    SetStatusText(StatusBar, 2, L"运行:%d", ServiceCounts.running);
    SetStatusText(StatusBar, 3, L"停止:%d", ServiceCounts.stopped);
    UpdateCommandStates(owner, NULL, (DWORD)-1);
    InvalidateRect(StatusBar, NULL, TRUE);
}

void RecountServiceStates(void)
{
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;

    ZeroMemory(&ServiceCounts, sizeof(ServiceCounts));
    if (EnumerateServices(CategoryEnumerationType(CurrentCategory), (DWORD)CurrentStateFilter,
                          &services, &count)) {
        BeginMarkerQuestions();
        for (DWORD i = 0; i < count; i++) {
            if (!CategoryTakesService(CurrentCategory, services[i].ServiceStatus.dwServiceType,
                                      services[i].lpServiceName))
                continue;
            ServiceCounts.total++;
            CountServiceState(services[i].ServiceStatus.dwCurrentState);
        }
        EndMarkerQuestions();
    }
    free(services);

    SetStatusText(StatusBar, 2, L"运行:%d", ServiceCounts.running);
    SetStatusText(StatusBar, 3, L"停止:%d", ServiceCounts.stopped);
    InvalidateRect(StatusBar, NULL, TRUE);
}
