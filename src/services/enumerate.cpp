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

BOOL EnumerateServices(DWORD serviceType, DWORD serviceState,
                       ENUM_SERVICE_STATUSW **services, DWORD *count)
{
    SC_HANDLE manager = ServiceManagerHandle;
    SC_HANDLE ownManager = NULL;
    ENUM_SERVICE_STATUSW *buffer = NULL;
    DWORD bytesNeeded = 0;
    DWORD returned = 0;
    DWORD resume = 0;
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

    // The first call only measures.
    ENUM_SERVICE_STATUSW probe;
    if (EnumServicesStatusW(manager, serviceType, serviceState, &probe, sizeof(probe),
                            &bytesNeeded, &returned, &resume)) {
        succeeded = TRUE;       // nothing of that kind exists
        goto done;
    }
    if (GetLastError() != ERROR_MORE_DATA)
        goto done;

    buffer = (ENUM_SERVICE_STATUSW *)malloc(bytesNeeded + sizeof(ENUM_SERVICE_STATUSW));
    if (!buffer)
        goto done;
    resume = 0;
    returned = 0;
    if (!EnumServicesStatusW(manager, serviceType, serviceState, buffer,
                             bytesNeeded + sizeof(ENUM_SERVICE_STATUSW),
                             &bytesNeeded, &returned, &resume)) {
        free(buffer);
        buffer = NULL;
        goto done;
    }
    *services = buffer;
    *count = returned;
    succeeded = TRUE;

done:
    if (ownManager)
        CloseServiceHandle(ownManager);
    return succeeded;
}

DWORD CategoryEnumerationType(int category)
{
    return category == CATEGORY_SELF_BUILT ? SERVICE_WIN32_OWN_PROCESS : (DWORD)category;
}

// Whether the kind filter keeps a service. The self-built test opens a
// registry key, so only the two filters that need it ask.
BOOL CategoryTakesService(int category, LPCWSTR serviceName)
{
    if (category == CATEGORY_SELF_BUILT)
        return ReadHostingParameters(serviceName, NULL, 0);
    if (category == CATEGORY_SYSTEM)
        return !ReadHostingParameters(serviceName, NULL, 0);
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
                     ReadHostingParameters(serviceName, NULL, 0);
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

void RefreshServiceList(HWND owner, int category, int stateFilter)
{
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;
    int position = 0;

    // Every refill, not only the first at creation, replaces the rows with
    // list redrawing off: with it on, each insert and delete costs
    // milliseconds (bench/refresh_bench.cpp measured 17 s instead of 0.06 s
    // for 2,000 rows under Wine).
    SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
    ZeroMemory(&ServiceCounts, sizeof(ServiceCounts));
    SendMessageW(ServiceListView, LVM_DELETEALLITEMS, 0, 0);

    if (EnumerateServices(CategoryEnumerationType(category), (DWORD)stateFilter,
                          &services, &count)) {
        // One registry look-up per service at most: the answer that
        // filtered a service also chooses its image.
        BOOL filterAsks = category == CATEGORY_SYSTEM || category == CATEGORY_SELF_BUILT;
        for (DWORD i = 0; i < count; i++) {
            const ENUM_SERVICE_STATUSW *entry = &services[i];
            const SERVICE_STATUS &status = entry->ServiceStatus;
            BOOL selfBuilt = FALSE;

            if (filterAsks || status.dwServiceType == SERVICE_WIN32_OWN_PROCESS)
                selfBuilt = ReadHostingParameters(entry->lpServiceName, NULL, 0);
            if (category == CATEGORY_SELF_BUILT && !selfBuilt)
                continue;
            if (category == CATEGORY_SYSTEM && selfBuilt)
                continue;
            InsertRow(entry, position++,
                      ImageForService(status.dwServiceType, status.dwCurrentState, selfBuilt));
        }
    }
    free(services);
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
        for (DWORD i = 0; i < count; i++) {
            if (!CategoryTakesService(CurrentCategory, services[i].lpServiceName))
                continue;
            ServiceCounts.total++;
            CountServiceState(services[i].ServiceStatus.dwCurrentState);
        }
    }
    free(services);

    SetStatusText(StatusBar, 2, L"运行:%d", ServiceCounts.running);
    SetStatusText(StatusBar, 3, L"停止:%d", ServiceCounts.stopped);
    InvalidateRect(StatusBar, NULL, TRUE);
}
