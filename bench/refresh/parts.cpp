// The refill's parts timed one by one, each the way RefreshServiceList
// does it: where the time of a refill goes.
#include <windows.h>

#include <commctrl.h>
#include <stdlib.h>

#include "refresh/refresh.h"

typedef struct PART_TIMES {
    std::vector<double> enumerate;        // EnumerateServices
    std::vector<double> enumerateOnce;    // one EnumServicesStatusW into a buffer of known size
    std::vector<double> registry;         // the self-built tests the refill makes
    std::vector<double> programInserts;   // delete all and insert into the program's list
    std::vector<double> baselineInserts;  // the same into the baseline list
    std::vector<double> statusBar;        // the four status texts and the invalidation
    std::vector<double> commandStates;    // UpdateCommandStates after the refill
    int registryOpens;
} PART_TIMES;

static PART_TIMES Parts[KIND_COUNT];

// The program's rows as the refill inserts them: the list asks for their
// texts and image. Without a record (item data 0) the rows answer nothing;
// the next refill replaces them.
static void InsertCallbackRows(int rows)
{
    for (int position = 0; position < rows; position++) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = position;
        item.pszText = LPSTR_TEXTCALLBACKW;
        item.iImage = I_IMAGECALLBACK;
        int row = (int)SendMessageW(ServiceListView, LVM_INSERTITEMW, 0, (LPARAM)&item);

        LVITEMW text = {};
        text.pszText = LPSTR_TEXTCALLBACKW;
        for (text.iSubItem = 1; text.iSubItem < LIST_COLUMN_COUNT; text.iSubItem++)
            SendMessageW(ServiceListView, LVM_SETITEMTEXTW, row, (LPARAM)&text);
    }
}

// Times the refill's parts one by one, each the way RefreshServiceList
// does it.
void TimeParts(int k, DWORD bufferBytes, HWND baselineList)
{
    const BENCH_KIND &kind = BenchKinds[k];
    PART_TIMES *parts = &Parts[k];
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;
    double start = Now();
    EnumerateServices(ProgramConnection(), CategoryEnumerationType(kind.category),
                      STATE_FILTER_ALL, &services, &count);
    parts->enumerate.push_back(Now() - start);

    ENUM_SERVICE_STATUSW *once = (ENUM_SERVICE_STATUSW *)malloc(bufferBytes);
    DWORD needed = 0, returned = 0, resume = 0;
    start = Now();
    EnumServicesStatusW(ProgramConnection()->manager, kind.enumerationType, SERVICE_STATE_ALL,
                        once, bufferBytes, &needed, &returned, &resume);
    parts->enumerateOnce.push_back(Now() - start);
    free(once);

    std::vector<int> indexes, images;
    std::vector<BOOL> selfBuilt(count, FALSE);
    BOOL filterAsks = kind.category == CATEGORY_SYSTEM || kind.category == CATEGORY_SELF_BUILT;
    int opens = 0;
    start = Now();
    // Under 全部服务 the list asks for the images of the rows it draws, when
    // it paints them; only the filters that need the test make it here.
    HKEY servicesKey = filterAsks ? OpenServicesKey(ProgramConnection(), KEY_READ) : NULL;
    for (DWORD i = 0; filterAsks && i < count; i++) {
        if (services[i].ServiceStatus.dwServiceType != SERVICE_WIN32_OWN_PROCESS)
            continue;
        selfBuilt[i] = IsSelfBuiltService(ProgramConnection(), servicesKey,
                                          services[i].lpServiceName);
        opens++;
    }
    if (servicesKey)
        RegCloseKey(servicesKey);
    parts->registry.push_back(Now() - start);
    parts->registryOpens = opens;

    for (DWORD i = 0; i < count; i++) {
        if (kind.category == CATEGORY_SELF_BUILT && !selfBuilt[i])
            continue;
        if (kind.category == CATEGORY_SYSTEM && selfBuilt[i])
            continue;
        indexes.push_back((int)i);
        const SERVICE_STATUS &status = services[i].ServiceStatus;
        BOOL ownSelfBuilt = status.dwServiceType == SERVICE_WIN32_OWN_PROCESS && selfBuilt[i];
        images.push_back(BaselineImage(status) + (ownSelfBuilt ? 6 : 0));
    }
    int rows = (int)indexes.size();

    for (HWND list : { ServiceListView, baselineList }) {
        start = Now();
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        if (list == ServiceListView)
            InsertCallbackRows(rows);
        else
            InsertRows(list, services, indexes.data(), rows, images.data());
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        (list == ServiceListView ? parts->programInserts : parts->baselineInserts)
            .push_back(Now() - start);
        PumpMessages(0);
    }
    LocalFree(services);

    start = Now();
    ShowStatusReady();
    ShowServiceCounters(rows);
    InvalidateRect(StatusBar, NULL, TRUE);
    parts->statusBar.push_back(Now() - start);

    start = Now();
    UpdateCommandStates(MainWindow, NULL, (DWORD)-1);
    parts->commandStates.push_back(Now() - start);
    PumpMessages(0);
}

void PrintParts(void)
{
    // Where the time goes: each part of the refill timed on its own.
    for (int k = 0; k < KIND_COUNT; k++) {
        const PART_TIMES &p = Parts[k];
        double sum = Median(p.enumerate) + Median(p.registry) + Median(p.programInserts) +
                     Median(p.statusBar) + Median(p.commandStates);
        Print(L"parts %s (medians, ms): enumerate %.2f (one call %.2f), self-built tests %.2f "
              L"(%d opens, %.1f us each), delete and insert rows %.2f (baseline list %.2f), "
              L"status bar %.3f, command states %.3f; sum %.2f",
              BenchKinds[k].name, Median(p.enumerate), Median(p.enumerateOnce),
              Median(p.registry), p.registryOpens,
              p.registryOpens ? Median(p.registry) * 1000.0 / p.registryOpens : 0.0,
              Median(p.programInserts), Median(p.baselineInserts), Median(p.statusBar),
              Median(p.commandStates), sum);
    }
}
