// Refresh benchmark: the service list's refill with 2,000 extra services in
// the Service Control Manager, timed in one process against two baselines
// measured beside it:
// - bare: one EnumServicesStatusW of the same kind and the same rows
//   inserted into a second list view of the same styles;
// - floor: the bare baseline plus one RegOpenKeyExW of <name>\Parameters
//   per own-process entry, the least a refill that must test every entry
//   can do.
// Also start-up to a filled list against a bare window that enumerates and
// fills a list the same way. Run on demand by bench/run.sh in a scratch Wine
// prefix; prints the ratios last.
//
// Also the program's CPU time while nothing changes, with automatic refresh
// on and off, and the time from a change made by another process to the
// row showing it.
//
// Arguments (optional): --rounds N, the timed rounds (default 25);
// --idle-seconds N, each half of the idle measurement (default 60).
#include <windows.h>

#include <commctrl.h>
#include <shlwapi.h>
#include <stdlib.h>
#include <strsafe.h>

#include <algorithm>
#include <vector>

#include "app/app.h"
#include "bench_support.h"
#include "mainwindow/mainwindow.h"
#include "services/services.h"

#define BENCH_SERVICE_COUNT   2000
#define BENCH_NAME_FORMAT     L"KvBench%04d"
#define BENCH_BINARY_PATH     L"\"C:\\windows\\system32\\kvbench-never-started.exe\" -bench"
#define WARMUP_ROUNDS         2
#define COMMAND_ROUNDS        3       // refills timed as command 40017 runs them
#define DEFAULT_ROUNDS        25
#define DEFAULT_IDLE_SECONDS  60
#define IDLE_GOAL_PERCENT     1.0     // of one core, above the window without automatic refresh
#define REACTION_CHANGES      50
#define REACTION_NAME         L"KvBenchReaction"
#define REACTION_LIMIT_MS     15000   // for one change to reach the service and the row
#define REACTION_MEDIAN_GOAL  1000.0
#define REACTION_WORST_GOAL   2000.0
#define ENTRY_SIZE            sizeof(ENUM_SERVICE_STATUSW)

// The three kinds timed, with the type the baseline enumerates and the goal.
// Every goal is against the bare baseline: the self-built answers are kept
// between refreshes, so a refresh with nothing changed need not open a key.
// The cold case (the answers thrown away, as after any change under the
// Services key) is timed beside it and reported against both baselines.
typedef struct BENCH_KIND {
    int     category;
    DWORD   enumerationType;
    LPCWSTR name;
    double  goal;
    BOOL    goalAgainstFloor;
} BENCH_KIND;

static const BENCH_KIND BenchKinds[] = {
    { CATEGORY_ALL,        SERVICE_WIN32 | SERVICE_DRIVER, L"全部服务", 1.3, FALSE },
    { CATEGORY_SYSTEM,     SERVICE_WIN32,                  L"系统服务", 1.3, FALSE },
    { CATEGORY_SELF_BUILT, SERVICE_WIN32_OWN_PROCESS,      L"自建服务", 1.3, FALSE },
};
#define STARTUP_GOAL          1.5
#define STARTUP_ROUNDS        9
#define KIND_COUNT ((int)_countof(BenchKinds))

static HWND          BaselineListView;
static volatile LONG ServicesRemoved;     // cleanup ran once already

// Timings of the measured rounds, in milliseconds, and the rows of each kind.
static std::vector<double> RefreshTimes[KIND_COUNT];
static std::vector<double> BaselineTimes[KIND_COUNT];
static std::vector<double> FloorTimes[KIND_COUNT];
static std::vector<double> StartupTimes;
static std::vector<double> StartupBaselineTimes;
static int                 RowCounts[KIND_COUNT];
static std::vector<double> CommandTimes[KIND_COUNT];
static std::vector<double> ColdTimes[KIND_COUNT];      // first refresh after a change
static double              IdleCpuOn = -1.0;           // ms of CPU over the idle window
static double              IdleCpuOff = -1.0;
static int                 IdleSeconds = DEFAULT_IDLE_SECONDS;
static std::vector<double> ReactionTimes;              // ms from the change to the row

// ---------------------------------------------------------------- services

static void BenchServiceName(int index, LPWSTR name, size_t length)
{
    StringCchPrintfW(name, length, BENCH_NAME_FORMAT, index);
}

// Half own-process, half shared; every tenth own-process one is self-built.
static DWORD BenchServiceType(int index)
{
    return index < BENCH_SERVICE_COUNT / 2 ? SERVICE_WIN32_OWN_PROCESS
                                           : SERVICE_WIN32_SHARE_PROCESS;
}

static BOOL IsBenchSelfBuilt(int index)
{
    return BenchServiceType(index) == SERVICE_WIN32_OWN_PROCESS && index % 10 == 0;
}

// Writes the marker as the program writes its values: REG_SZ without a
// terminating NUL.
static BOOL WriteMarker(LPCWSTR serviceName)
{
    WCHAR path[HOSTING_KEY_LENGTH];
    HKEY key = NULL;
    if (FAILED(StringCchPrintfW(path, _countof(path), SERVICES_KEY_FORMAT, serviceName)))
        return FALSE;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL)
            != ERROR_SUCCESS)
        return FALSE;
    LONG status = RegSetValueExW(key, HOSTING_MARKER_NAME, 0, REG_SZ,
                                 (const BYTE *)HOSTING_MARKER,
                                 (DWORD)(lstrlenW(HOSTING_MARKER) * sizeof(WCHAR)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Creates the bench services one by one through the Service Control
// Manager: 1 to 6 ms each under Wine, 3 to 11 s for all of them. (Four
// threads creating at once were tried: one run failed with
// ERROR_INVALID_HANDLE after 1,424 services.)
static BOOL CreateBenchServiceSet(int *created, DWORD *error)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
    *created = 0;
    *error = manager ? ERROR_SUCCESS : GetLastError();
    for (int i = 0; manager && i < BENCH_SERVICE_COUNT; i++) {
        WCHAR name[64], displayName[64];
        BenchServiceName(i, name, _countof(name));
        StringCchPrintfW(displayName, _countof(displayName), L"Kelvane 基准服务 %04d", i);
        SC_HANDLE service = CreateServiceW(manager, name, displayName, SERVICE_QUERY_STATUS,
                                           BenchServiceType(i), SERVICE_DEMAND_START,
                                           SERVICE_ERROR_IGNORE, BENCH_BINARY_PATH,
                                           NULL, NULL, NULL, NULL, NULL);
        if (!service) {
            *error = GetLastError();
            break;
        }
        CloseServiceHandle(service);
        (*created)++;
        if (IsBenchSelfBuilt(i) && !WriteMarker(name)) {
            *error = ERROR_CANTWRITE;
            break;
        }
    }
    if (manager)
        CloseServiceHandle(manager);
    return *error == ERROR_SUCCESS;
}

// Deletes every bench service that exists (and a marker key left without
// its service). Answers the number of services deleted.
static int RemoveBenchServices(void)
{
    int removed = 0;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    for (int i = 0; i < BENCH_SERVICE_COUNT; i++) {
        WCHAR name[64];
        BenchServiceName(i, name, _countof(name));
        SC_HANDLE service = manager ? OpenServiceW(manager, name, DELETE) : NULL;
        if (service) {
            if (DeleteService(service))
                removed++;
            CloseServiceHandle(service);
        }
        if (IsBenchSelfBuilt(i)) {
            WCHAR path[HOSTING_KEY_LENGTH];
            StringCchPrintfW(path, _countof(path), SERVICES_KEY_FORMAT, name);
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, path);
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
        }
    }
    if (manager)
        CloseServiceHandle(manager);
    return removed;
}

static LONG WINAPI RemoveServicesOnCrash(EXCEPTION_POINTERS *exception)
{
    Print(L"error: exception 0x%08lX; removing the bench services",
          exception->ExceptionRecord->ExceptionCode);
    if (InterlockedExchange(&ServicesRemoved, 1) == 0)
        Print(L"cleanup: %d services deleted", RemoveBenchServices());
    return EXCEPTION_EXECUTE_HANDLER;
}

// Counts the bench services one enumeration of all kinds returns.
static int CountVisibleBenchServices(void)
{
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;
    int seen = 0;
    if (EnumerateServices(ProgramConnection(), SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL, &services, &count))
        for (DWORD i = 0; i < count; i++)
            if (wcsncmp(services[i].lpServiceName, L"KvBench", 7) == 0)
                seen++;
    free(services);
    return seen;
}

static BOOL CreateBenchServices(void)
{
    int created = 0;
    DWORD error = ERROR_SUCCESS;
    double start = Now();
    BOOL succeeded = CreateBenchServiceSet(&created, &error);
    double elapsed = Now() - start;
    if (!succeeded) {
        Print(L"error: creating the services failed with %lu after %d of them", error, created);
        return FALSE;
    }
    int visible = CountVisibleBenchServices();
    Print(L"setup: %d services created through CreateServiceW in %.1f s (%.2f ms each), "
          L"%d of them self-built; EnumServicesStatusW sees %d of them",
          created, elapsed / 1000.0, elapsed / created, BENCH_SERVICE_COUNT / 20, visible);
    return visible == BENCH_SERVICE_COUNT;
}

// ---------------------------------------------------------------- windows

// A second list view beside the program's: same parent, place, styles,
// extended styles, columns, small image list, font and theme; no subclass.
static HWND CreateBaselineListView(HWND window)
{
    RECT rect;
    GetWindowRect(ServiceListView, &rect);
    MapWindowPoints(NULL, window, (POINT *)&rect, 2);
    DWORD style = (DWORD)GetWindowLongW(ServiceListView, GWL_STYLE) & ~(WS_HSCROLL | WS_VSCROLL);
    DWORD exStyle = (DWORD)GetWindowLongW(ServiceListView, GWL_EXSTYLE);

    HWND list = CreateWindowExW(exStyle, WC_LISTVIEWW, NULL, style, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, window, NULL,
                                AppInstance, NULL);
    if (!list)
        return NULL;

    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL,
                 SendMessageW(ServiceListView, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    for (int i = 0; i < 3; i++) {
        WCHAR header[64] = L"";
        LVCOLUMNW column = {};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.pszText = header;
        column.cchTextMax = _countof(header);
        SendMessageW(ServiceListView, LVM_GETCOLUMNW, i, (LPARAM)&column);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, (LPARAM)&column);
    }
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 SendMessageW(ServiceListView, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    SendMessageW(list, WM_SETFONT, SendMessageW(ServiceListView, WM_GETFONT, 0, 0), FALSE);

    typedef HRESULT (WINAPI *SET_WINDOW_THEME)(HWND, LPCWSTR, LPCWSTR);
    SET_WINDOW_THEME setWindowTheme = UxThemeModule
        ? (SET_WINDOW_THEME)(void *)GetProcAddress(UxThemeModule, "SetWindowTheme") : NULL;
    if (setWindowTheme)
        setWindowTheme(list, L"Explorer", NULL);

    Print(L"setup: main window %p; list views: program's style 0x%08lX ex 0x%08lX lvex 0x%05lX, "
          L"baseline style 0x%08lX ex 0x%08lX lvex 0x%05lX",
          MainWindow, (DWORD)GetWindowLongW(ServiceListView, GWL_STYLE),
          (DWORD)GetWindowLongW(ServiceListView, GWL_EXSTYLE),
          (DWORD)SendMessageW(ServiceListView, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0),
          (DWORD)GetWindowLongW(list, GWL_STYLE), (DWORD)GetWindowLongW(list, GWL_EXSTYLE),
          (DWORD)SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    return list;
}

// ---------------------------------------------------------------- timed work

// The row image without the self-built test (the baseline asks no registry).
static int BaselineImage(const SERVICE_STATUS &status)
{
    int image = status.dwServiceType == SERVICE_KERNEL_DRIVER ||
                status.dwServiceType == SERVICE_FILE_SYSTEM_DRIVER ? 3 : 0;
    if (status.dwCurrentState == SERVICE_STOPPED)
        image += 1;
    else if (status.dwCurrentState == SERVICE_PAUSED)
        image += 2;
    return image;
}

// Appends rows as the program does: one LVM_INSERTITEMW with text, image
// and item data, then the texts of columns 1 and 2.
static void InsertRows(HWND list, const ENUM_SERVICE_STATUSW *services, const int *indexes,
                       int rows, const int *images)
{
    for (int position = 0; position < rows; position++) {
        const ENUM_SERVICE_STATUSW *entry = &services[indexes ? indexes[position] : position];
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = position;
        item.pszText = entry->lpServiceName;
        item.iImage = images ? images[position] : BaselineImage(entry->ServiceStatus);
        item.lParam = position;
        int row = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);

        LVITEMW text = {};
        text.iSubItem = 1;
        text.pszText = entry->lpDisplayName;
        SendMessageW(list, LVM_SETITEMTEXTW, row, (LPARAM)&text);
        text.iSubItem = 2;
        text.pszText = (LPWSTR)ShortStateText(entry->ServiceStatus.dwCurrentState);
        SendMessageW(list, LVM_SETITEMTEXTW, row, (LPARAM)&text);
    }
}

// The program's refill, with list redrawing off around it as the first
// fill at creation has it (RefreshServiceList now also turns it off and on
// itself; the outer pair then costs nothing: a WM_SETREDRAW TRUE on a list
// that redraws already was measured at 0.001 ms). Answers milliseconds.
static double TimeRefresh(const BENCH_KIND &kind, int *rows)
{
    CurrentCategory = kind.category;
    CurrentStateFilter = STATE_FILTER_ALL;
    double start = Now();
    SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
    RefreshServiceList(MainWindow, kind.category, STATE_FILTER_ALL);
    SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);
    double elapsed = Now() - start;
    *rows = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    return elapsed;
}

// The refill as command 40017 and the filter combo boxes run it: without
// a redraw switch around it.
static double TimeRefreshAsCommand(const BENCH_KIND &kind)
{
    CurrentCategory = kind.category;
    CurrentStateFilter = STATE_FILTER_ALL;
    double start = Now();
    RefreshServiceList(MainWindow, kind.category, STATE_FILTER_ALL);
    return Now() - start;
}

// One RegOpenKeyExW of <name>\\Parameters (relative to the Services key,
// opened once) per own-process entry, closed again when it opened.
static void OpenParametersKeys(const ENUM_SERVICE_STATUSW *services, DWORD count)
{
    HKEY servicesKey = NULL;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ,
                  &servicesKey);
    for (DWORD i = 0; i < count; i++) {
        if (services[i].ServiceStatus.dwServiceType != SERVICE_WIN32_OWN_PROCESS)
            continue;
        WCHAR path[300];
        HKEY key = NULL;
        StringCchPrintfW(path, _countof(path), L"%s\\Parameters", services[i].lpServiceName);
        if (RegOpenKeyExW(servicesKey, path, 0, KEY_READ, &key) == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    if (servicesKey)
        RegCloseKey(servicesKey);
}

// One EnumServicesStatusW of the kind's type into a buffer of known size,
// then the first rows of it into the baseline list, redrawing off: the bare
// baseline. With openKeys, the floor: the same and OpenParametersKeys.
// Answers milliseconds, or a negative number when the enumeration failed.
static double TimeBaseline(const BENCH_KIND &kind, DWORD bufferBytes, int rows, BOOL openKeys)
{
    double start = Now();
    SendMessageW(BaselineListView, WM_SETREDRAW, FALSE, 0);
    SendMessageW(BaselineListView, LVM_DELETEALLITEMS, 0, 0);
    ENUM_SERVICE_STATUSW *services = (ENUM_SERVICE_STATUSW *)malloc(bufferBytes);
    DWORD needed = 0, returned = 0, resume = 0;
    BOOL enumerated = services &&
        EnumServicesStatusW(ProgramConnection()->manager, kind.enumerationType, SERVICE_STATE_ALL,
                            services, bufferBytes, &needed, &returned, &resume);
    if (enumerated) {
        if (openKeys)
            OpenParametersKeys(services, returned);
        InsertRows(BaselineListView, services, NULL, std::min(rows, (int)returned), NULL);
    }
    free(services);
    SendMessageW(BaselineListView, WM_SETREDRAW, TRUE, 0);
    double elapsed = Now() - start;
    return enumerated && (int)returned >= rows ? elapsed : -1.0;
}

// ---------------------------------------------------------------- start-up

// The bare start-up: a top-level window with one list view of the program's
// styles, columns and image list, filled by one enumeration of all kinds.
static LRESULT CALLBACK BareWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

static double TimeBareStartup(DWORD bufferBytes, HIMAGELIST images, DWORD listStyle,
                              DWORD listExStyle, DWORD listViewExStyle)
{
    double start = Now();
    HWND window = CreateWindowExW(0, L"KvBenchBareWindow", L"Kelvane", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, NULL, NULL,
                                  AppInstance, NULL);
    HWND list = CreateWindowExW(listExStyle, WC_LISTVIEWW, NULL, listStyle, 0, 0, 780, 520,
                                window, NULL, AppInstance, NULL);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, listViewExStyle);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)images);
    for (int i = 0; i < 3; i++) {
        LVCOLUMNW column = {};
        column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.cx = 150;
        column.pszText = (LPWSTR)L"列";
        column.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, i, (LPARAM)&column);
    }
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ENUM_SERVICE_STATUSW *services = (ENUM_SERVICE_STATUSW *)malloc(bufferBytes);
    DWORD needed = 0, returned = 0, resume = 0;
    if (services && EnumServicesStatusW(ProgramConnection()->manager, SERVICE_WIN32 | SERVICE_DRIVER,
                                        SERVICE_STATE_ALL, services, bufferBytes, &needed,
                                        &returned, &resume))
        InsertRows(list, services, NULL, (int)returned, NULL);
    free(services);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    double elapsed = Now() - start;
    // The list keeps no image list it was given (LVS_SHAREIMAGELISTS).
    SetWindowLongW(list, GWL_STYLE, GetWindowLongW(list, GWL_STYLE) | LVS_SHAREIMAGELISTS);
    DestroyWindow(window);
    PumpMessages(0);
    return elapsed;
}

// The program's start-up from the window class on: the main window with its
// frame and first fill, shown. Destroying it posts WM_QUIT, which is eaten.
static double TimeProgramStartup(void)
{
    double start = Now();
    MainWindow = CreateMainWindow(&WindowPlacementRecord, AppInstance, SW_SHOWNORMAL,
                                  ProgramConnection());
    if (MainWindow)
        UpdateWindow(MainWindow);
    double elapsed = Now() - start;
    if (!MainWindow)
        return -1.0;
    DestroyWindow(MainWindow);
    MainWindow = NULL;
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
        if (message.message != WM_QUIT)
            DispatchMessageW(&message);
    }
    return elapsed;
}

static BOOL TimeStartups(DWORD bufferBytes)
{
    WNDCLASSW bareClass = {};
    bareClass.lpfnWndProc = BareWindowProc;
    bareClass.hInstance = AppInstance;
    bareClass.lpszClassName = L"KvBenchBareWindow";
    bareClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    RegisterClassW(&bareClass);

    // The bare list takes the program's list view styles and image list,
    // read off a main window created once for that.
    MainWindow = CreateMainWindow(&WindowPlacementRecord, AppInstance, SW_SHOWNORMAL,
                                  ProgramConnection());
    if (!MainWindow || !ServiceListView)
        return FALSE;
    DWORD listStyle = (DWORD)GetWindowLongW(ServiceListView, GWL_STYLE) | LVS_SHAREIMAGELISTS;
    DWORD listExStyle = (DWORD)GetWindowLongW(ServiceListView, GWL_EXSTYLE);
    DWORD listViewExStyle = (DWORD)SendMessageW(ServiceListView, LVM_GETEXTENDEDLISTVIEWSTYLE,
                                                0, 0);
    HIMAGELIST images = ImageList_Duplicate(
        (HIMAGELIST)SendMessageW(ServiceListView, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    DestroyWindow(MainWindow);
    MainWindow = NULL;
    PumpMessages(0);

    for (int round = 0; round < WARMUP_ROUNDS + STARTUP_ROUNDS; round++) {
        double program = 0.0, bare = 0.0;
        for (int turn = 0; turn < 2; turn++) {
            if ((turn == 0) == (round % 2 == 0))
                program = TimeProgramStartup();
            else
                bare = TimeBareStartup(bufferBytes, images, listStyle, listExStyle,
                                       listViewExStyle);
        }
        if (program < 0.0) {
            ImageList_Destroy(images);
            return FALSE;
        }
        if (round >= WARMUP_ROUNDS) {
            StartupTimes.push_back(program);
            StartupBaselineTimes.push_back(bare);
        }
    }
    ImageList_Destroy(images);
    return TRUE;
}

// Bytes the kind's enumeration needs, plus one record as the program adds.
static DWORD MeasureEnumeration(DWORD type)
{
    ENUM_SERVICE_STATUSW probe;
    DWORD needed = 0, returned = 0, resume = 0;
    if (EnumServicesStatusW(ProgramConnection()->manager, type, SERVICE_STATE_ALL, &probe, sizeof(probe),
                            &needed, &returned, &resume))
        return ENTRY_SIZE;
    return GetLastError() == ERROR_MORE_DATA ? needed + ENTRY_SIZE : 0;
}

// ---------------------------------------------------------------- parts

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

// Times the refill's parts one by one, each the way RefreshServiceList
// does it.
static void TimeParts(const BENCH_KIND &kind, DWORD bufferBytes, PART_TIMES *parts)
{
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;
    double start = Now();
    EnumerateServices(ProgramConnection(), CategoryEnumerationType(kind.category), STATE_FILTER_ALL, &services, &count);
    parts->enumerate.push_back(Now() - start);

    ENUM_SERVICE_STATUSW *once = (ENUM_SERVICE_STATUSW *)malloc(bufferBytes);
    DWORD needed = 0, returned = 0, resume = 0;
    start = Now();
    EnumServicesStatusW(ProgramConnection()->manager, kind.enumerationType, SERVICE_STATE_ALL, once,
                        bufferBytes, &needed, &returned, &resume);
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
        selfBuilt[i] = IsSelfBuiltService(ProgramConnection(), servicesKey, services[i].lpServiceName);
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
        images.push_back(BaselineImage(status) +
                         (status.dwServiceType == SERVICE_WIN32_OWN_PROCESS && selfBuilt[i] ? 6 : 0));
    }
    int rows = (int)indexes.size();

    for (HWND list : { ServiceListView, BaselineListView }) {
        start = Now();
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        InsertRows(list, services, indexes.data(), rows, images.data());
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        (list == ServiceListView ? parts->programInserts : parts->baselineInserts)
            .push_back(Now() - start);
        PumpMessages(0);
    }
    free(services);

    start = Now();
    SetStatusText(StatusBar, 0, L"就绪");
    SetStatusText(StatusBar, 1, L"当前:%d/%d", 0, rows);
    SetStatusText(StatusBar, 2, L"运行:%d", ServiceCounts.running);
    SetStatusText(StatusBar, 3, L"停止:%d", ServiceCounts.stopped);
    InvalidateRect(StatusBar, NULL, TRUE);
    parts->statusBar.push_back(Now() - start);

    start = Now();
    UpdateCommandStates(MainWindow, NULL, (DWORD)-1);
    parts->commandStates.push_back(Now() - start);
    PumpMessages(0);
}

// ---------------------------------------------------------------- idle cost

static double ProcessCpuMilliseconds(void)
{
    FILETIME creation, exit, kernel, user;
    ULARGE_INTEGER k, u;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        return 0.0;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / 10000.0;
}

// The program's CPU time over the idle window with automatic refresh on
// (the window's own timer, nothing changing in the system), and over the
// same window with it off; the list shows 全部服务.
static BOOL TimeIdleCost(void)
{
    RefreshServiceList(MainWindow, CATEGORY_ALL, STATE_FILTER_ALL);
    CurrentCategory = CATEGORY_ALL;
    CurrentStateFilter = STATE_FILTER_ALL;
    for (int on = 1; on >= 0; on--) {
        AutoRefreshEnabled = on;
        ApplyAutoRefresh(MainWindow);
        PumpMessages(1500);                     // the first tick settles the kept entries
        double start = ProcessCpuMilliseconds();
        PumpMessages((DWORD)IdleSeconds * 1000);
        (on ? IdleCpuOn : IdleCpuOff) = ProcessCpuMilliseconds() - start;
    }
    Print(L"idle: %d s with automatic refresh on: %.0f ms of CPU; off: %.0f ms", IdleSeconds,
          IdleCpuOn, IdleCpuOff);
    return TRUE;
}

// ---------------------------------------------------------------- reaction

// A service another process can start and stop: the build's srvany.exe
// hosting Notepad.
static BOOL CreateReactionService(void)
{
    WCHAR host[MAX_PATH + 2] = L"\"";
    WCHAR application[MAX_PATH];
    WCHAR key[200];
    HKEY parameters = NULL;

    // The build writes srvany.exe into the folder above the benchmark's.
    GetModuleFileNameW(NULL, host + 1, MAX_PATH);
    PathRemoveFileSpecW(host + 1);
    PathRemoveFileSpecW(host + 1);
    StringCchCatW(host, _countof(host), L"\\srvany.exe\"");
    GetWindowsDirectoryW(application, _countof(application));
    StringCchCatW(application, _countof(application), L"\\notepad.exe");

    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
    SC_HANDLE service = manager ? CreateServiceW(manager, REACTION_NAME, REACTION_NAME,
                                                 SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                                 SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, host,
                                                 NULL, NULL, NULL, NULL, NULL)
                                : NULL;
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    StringCchPrintfW(key, _countof(key), SERVICES_KEY_FORMAT, REACTION_NAME);
    if (!service || RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_SET_VALUE, NULL,
                                    &parameters, NULL) != ERROR_SUCCESS)
        return FALSE;
    RegSetValueExW(parameters, L"Application", 0, REG_SZ, (const BYTE *)application,
                   (DWORD)(lstrlenW(application) + 1) * sizeof(WCHAR));
    RegCloseKey(parameters);
    return TRUE;
}

static DWORD ReactionServiceState(void)
{
    SERVICE_STATUS status = {};
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, REACTION_NAME, SERVICE_QUERY_STATUS);
    if (!service)
        return 0;
    QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
    return status.dwCurrentState;
}

static BOOL RowShowsState(DWORD state)
{
    LVFINDINFOW find = {};
    WCHAR text[32] = L"";
    find.flags = LVFI_STRING;
    find.psz = REACTION_NAME;
    int row = (int)SendMessageW(ServiceListView, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
    if (row < 0)
        return FALSE;
    ListView_GetItemText(ServiceListView, row, 2, text, _countof(text));
    return lstrcmpW(text, ShortStateText(state)) == 0;
}

// Starts and stops the service with sc.exe, another process, and times from
// the moment the service is seen in its new state to the row showing it,
// while the window runs its own timer.
static BOOL TimeReactions(void)
{
    if (!CreateReactionService()) {
        Print(L"error: the reaction service was not created (%lu)", GetLastError());
        RemoveBenchService(REACTION_NAME);
        return FALSE;
    }
    AutoRefreshEnabled = TRUE;
    ApplyAutoRefresh(MainWindow);
    RefreshServiceList(MainWindow, CATEGORY_ALL, STATE_FILTER_ALL);
    for (int change = 0; change < REACTION_CHANGES; change++) {
        DWORD target = change % 2 == 0 ? SERVICE_RUNNING : SERVICE_STOPPED;
        WCHAR command[100];
        StringCchPrintfW(command, _countof(command), L"sc.exe %s %s",
                         target == SERVICE_RUNNING ? L"start" : L"stop", REACTION_NAME);
        STARTUPINFOW startup = {};
        PROCESS_INFORMATION process = {};
        startup.cb = sizeof(startup);
        if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL,
                            &startup, &process)) {
            Print(L"error: sc.exe did not start (%lu)", GetLastError());
            break;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        double begin = Now(), seen = -1.0, shown = -1.0;
        while (shown < 0.0 && Now() - begin < REACTION_LIMIT_MS) {
            PumpMessages(0);
            if (seen < 0.0 && ReactionServiceState() == target)
                seen = Now();
            if (seen >= 0.0 && RowShowsState(target))
                shown = Now();
            MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
        }
        if (shown < 0.0) {
            Print(L"error: change %d did not show within %d ms", change, REACTION_LIMIT_MS);
            break;
        }
        ReactionTimes.push_back(shown - seen);
    }
    RemoveBenchService(REACTION_NAME);
    return (int)ReactionTimes.size() == REACTION_CHANGES;
}

// ---------------------------------------------------------------- main

static BOOL RunBenchmark(int rounds)
{
    if (!CreateBenchServices())
        return FALSE;

    PrepareProgramEnvironment();
    if (!ProgramConnection()->manager) {
        Print(L"error: OpenSCManagerW failed with %lu", GetLastError());
        return FALSE;
    }
    DWORD allBytes = MeasureEnumeration(SERVICE_WIN32 | SERVICE_DRIVER);
    if (!allBytes || !TimeStartups(allBytes)) {
        Print(L"error: the start-up timings failed");
        return FALSE;
    }

    double start = Now();
    MainWindow = CreateMainWindow(&WindowPlacementRecord, AppInstance, SW_SHOWNORMAL,
                                  ProgramConnection());
    double created = Now() - start;
    PumpMessages(50);
    if (!MainWindow || !ServiceListView) {
        Print(L"error: the main window was not created");
        return FALSE;
    }
    Print(L"setup: main window created (first fill included) in %.1f ms, %d rows",
          created, (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0));
    BaselineListView = CreateBaselineListView(MainWindow);
    if (!BaselineListView) {
        Print(L"error: the baseline list view was not created");
        return FALSE;
    }
    PumpMessages(50);

    DWORD bufferBytes[KIND_COUNT];
    for (int k = 0; k < KIND_COUNT; k++) {
        bufferBytes[k] = MeasureEnumeration(BenchKinds[k].enumerationType);
        if (!bufferBytes[k]) {
            Print(L"error: EnumServicesStatusW failed with %lu", GetLastError());
            return FALSE;
        }
    }

    // Each round times every kind: the refill and its baseline side by side
    // (which of the two runs first alternates, so drift hits both), then the
    // refill's parts one by one, so that all three see the same load.
    for (int round = 0; round < WARMUP_ROUNDS + rounds; round++) {
        for (int k = 0; k < KIND_COUNT; k++) {
            // The three take turns in an order that rotates with the round.
            // The refresh before them, untimed, leaves the kept self-built
            // answers as a refresh of this kind with nothing changed finds
            // them (the cold refresh of another kind threw them away).
            double refreshTime = 0.0, baselineTime = 0.0, floorTime = 0.0;
            TimeRefresh(BenchKinds[k], &RowCounts[k]);
            PumpMessages(0);
            for (int turn = 0; turn < 3; turn++) {
                switch ((turn + round) % 3) {
                case 0:
                    refreshTime = TimeRefresh(BenchKinds[k], &RowCounts[k]);
                    break;
                case 1:
                    baselineTime = TimeBaseline(BenchKinds[k], bufferBytes[k], RowCounts[k],
                                                FALSE);
                    break;
                default:
                    floorTime = TimeBaseline(BenchKinds[k], bufferBytes[k], RowCounts[k], TRUE);
                    break;
                }
                PumpMessages(0);                        // painting happens outside the timings
            }
            if (baselineTime < 0.0 || floorTime < 0.0) {
                Print(L"error: the baseline enumeration of %s failed", BenchKinds[k].name);
                return FALSE;
            }
            if (round >= WARMUP_ROUNDS) {
                RefreshTimes[k].push_back(refreshTime);
                BaselineTimes[k].push_back(baselineTime);
                FloorTimes[k].push_back(floorTime);
                // The kept self-built answers thrown away, as any change
                // under the Services key does.
                ForgetMarkerAnswers(ProgramConnection());
                ColdTimes[k].push_back(TimeRefresh(BenchKinds[k], &RowCounts[k]));
                PumpMessages(0);
                TimeParts(BenchKinds[k], bufferBytes[k], &Parts[k]);
                if (round < WARMUP_ROUNDS + COMMAND_ROUNDS) {
                    CommandTimes[k].push_back(TimeRefreshAsCommand(BenchKinds[k]));
                    PumpMessages(0);
                }
            }
        }
    }
    return TimeIdleCost() && TimeReactions();
}

typedef struct RATIO {
    double ratio;          // median of the program's times / median of the baseline's
    double pairedMedian;   // of the per-round ratios
    double pairedMin;
    double pairedMax;
} RATIO;

static RATIO Ratio(const std::vector<double> &times, const std::vector<double> &baseline)
{
    std::vector<double> paired;
    for (size_t i = 0; i < times.size() && i < baseline.size(); i++)
        paired.push_back(times[i] / baseline[i]);
    RATIO r;
    r.ratio = Median(times) / Median(baseline);
    r.pairedMedian = Median(paired);
    r.pairedMin = *std::min_element(paired.begin(), paired.end());
    r.pairedMax = *std::max_element(paired.begin(), paired.end());
    return r;
}

// The medians and, last, the ratios with the summary line.
static void PrintResults(int rounds)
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
    Print(L"timings: %d rounds after %d warm-up rounds, one process, refresh and baseline "
          L"alternating; list redrawing off (WM_SETREDRAW) around both, as at the first fill",
          rounds, WARMUP_ROUNDS);
    for (int k = 0; k < KIND_COUNT; k++)
        Print(L"%s: %d rows, refresh median %.2f ms (min %.2f), baseline median %.2f ms "
              L"(min %.2f); as command 40017 runs it (no redraw switch around it, %d rounds) "
              L"%.2f ms", BenchKinds[k].name, RowCounts[k], Median(RefreshTimes[k]),
              *std::min_element(RefreshTimes[k].begin(), RefreshTimes[k].end()),
              Median(BaselineTimes[k]),
              *std::min_element(BaselineTimes[k].begin(), BaselineTimes[k].end()),
              (int)CommandTimes[k].size(), Median(CommandTimes[k]));

    for (int k = 0; k < KIND_COUNT; k++)
        Print(L"%s: floor baseline median %.2f ms (min %.2f)", BenchKinds[k].name,
              Median(FloorTimes[k]),
              *std::min_element(FloorTimes[k].begin(), FloorTimes[k].end()));
    Print(L"start-up to a filled list: program median %.2f ms (min %.2f), bare window median "
          L"%.2f ms (min %.2f), %d rounds", Median(StartupTimes),
          *std::min_element(StartupTimes.begin(), StartupTimes.end()),
          Median(StartupBaselineTimes),
          *std::min_element(StartupBaselineTimes.begin(), StartupBaselineTimes.end()),
          (int)StartupTimes.size());

    // Each ratio is the ratio of the medians; the spread is that of the
    // ratios of the pairs timed side by side in each round.
    int met = 0;
    int goals = 0;
    for (int k = 0; k < KIND_COUNT; k++) {
        for (int floor = 0; floor < 2; floor++) {
            const std::vector<double> &baseline = floor ? FloorTimes[k] : BaselineTimes[k];
            RATIO r = Ratio(RefreshTimes[k], baseline);
            BOOL hasGoal = (floor != 0) == (BenchKinds[k].goalAgainstFloor != FALSE);
            BOOL within = r.ratio <= BenchKinds[k].goal;
            if (hasGoal) {
                goals++;
                met += within;
                Print(L"ratio %s / %s baseline: %.2fx (paired median %.2fx, spread %.2f-%.2fx); "
                      L"goal %.1fx %s", BenchKinds[k].name, floor ? L"floor" : L"bare", r.ratio,
                      r.pairedMedian, r.pairedMin, r.pairedMax, BenchKinds[k].goal,
                      within ? L"met" : L"MISSED");
            } else {
                Print(L"ratio %s / %s baseline: %.2fx (paired median %.2fx, spread %.2f-%.2fx)",
                      BenchKinds[k].name, floor ? L"floor" : L"bare", r.ratio, r.pairedMedian,
                      r.pairedMin, r.pairedMax);
            }
        }
    }
    for (int k = 1; k < KIND_COUNT; k++) {
        RATIO bare = Ratio(ColdTimes[k], BaselineTimes[k]);
        RATIO floor = Ratio(ColdTimes[k], FloorTimes[k]);
        Print(L"ratio %s cold (first refresh after a change, median %.2f ms) / bare baseline: "
              L"%.2fx (spread %.2f-%.2fx); / floor baseline: %.2fx", BenchKinds[k].name,
              Median(ColdTimes[k]), bare.ratio, bare.pairedMin, bare.pairedMax, floor.ratio);
    }
    double idleShare = (IdleCpuOn - IdleCpuOff) / (IdleSeconds * 10.0);  // percent of a core
    BOOL idleWithin = idleShare <= IDLE_GOAL_PERCENT;
    goals++;
    met += idleWithin;
    Print(L"idle cost of automatic refresh: %.2f%% of one core above the window without it "
          L"(on %.2f%%, off %.2f%%); goal %.1f%% %s", idleShare, IdleCpuOn / (IdleSeconds * 10.0),
          IdleCpuOff / (IdleSeconds * 10.0), IDLE_GOAL_PERCENT, idleWithin ? L"met" : L"MISSED");
    if (!ReactionTimes.empty()) {
        double median = Median(ReactionTimes);
        double worst = *std::max_element(ReactionTimes.begin(), ReactionTimes.end());
        BOOL within = median <= REACTION_MEDIAN_GOAL && worst <= REACTION_WORST_GOAL;
        goals++;
        met += within;
        Print(L"reaction to a change made by another process (%d changes): median %.0f ms, "
              L"worst %.0f ms; goal median %.0f ms, worst %.0f ms %s", (int)ReactionTimes.size(),
              median, worst, REACTION_MEDIAN_GOAL, REACTION_WORST_GOAL,
              within ? L"met" : L"MISSED");
    }
    RATIO startup = Ratio(StartupTimes, StartupBaselineTimes);
    BOOL startupWithin = startup.ratio <= STARTUP_GOAL;
    goals++;
    met += startupWithin;
    Print(L"ratio start-up / bare window: %.2fx (paired median %.2fx, spread %.2f-%.2fx); "
          L"goal %.1fx %s", startup.ratio, startup.pairedMedian, startup.pairedMin,
          startup.pairedMax, STARTUP_GOAL, startupWithin ? L"met" : L"MISSED");
    Print(L"summary: %d of %d ratios within their goals", met, goals);

}

int wmain(int argc, wchar_t **argv)
{
    int rounds = DEFAULT_ROUNDS;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (lstrcmpW(argv[i], L"--rounds") == 0)
            rounds = std::max(1, _wtoi(argv[i + 1]));
        else if (lstrcmpW(argv[i], L"--idle-seconds") == 0)
            IdleSeconds = std::max(1, _wtoi(argv[i + 1]));
    }
    SetUnhandledExceptionFilter(RemoveServicesOnCrash);

    int leftovers = RemoveBenchServices();
    if (leftovers)
        Print(L"setup: %d services of an earlier run deleted", leftovers);

    BOOL succeeded = RunBenchmark(rounds);

    if (MainWindow && IsWindow(MainWindow))
        DestroyWindow(MainWindow);
    PumpMessages(0);
    if (InterlockedExchange(&ServicesRemoved, 1) == 0) {
        double start = Now();
        int removed = RemoveBenchServices();
        Print(L"cleanup: %d services deleted in %.1f s", removed, (Now() - start) / 1000.0);
    }
    if (succeeded)
        PrintResults(rounds);
    return succeeded ? 0 : 1;
}
