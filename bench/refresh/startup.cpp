// Start-up to a filled list: the program's main window created, filled and
// shown, against a bare window that enumerates and fills a list of the same
// styles the same way.
#include <windows.h>

#include <commctrl.h>
#include <stdlib.h>

#include <algorithm>

#include "refresh/refresh.h"

#define STARTUP_GOAL   1.5
#define STARTUP_ROUNDS 9

static std::vector<double> StartupTimes;
static std::vector<double> StartupBaselineTimes;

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
    if (services && EnumServicesStatusW(ProgramConnection()->manager,
                                        SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL,
                                        services, bufferBytes, &needed, &returned, &resume))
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

BOOL TimeStartups(DWORD bufferBytes)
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

void PrintStartupMedians(void)
{
    Print(L"start-up to a filled list: program median %.2f ms (min %.2f), bare window median "
          L"%.2f ms (min %.2f), %d rounds", Median(StartupTimes),
          *std::min_element(StartupTimes.begin(), StartupTimes.end()),
          Median(StartupBaselineTimes),
          *std::min_element(StartupBaselineTimes.begin(), StartupBaselineTimes.end()),
          (int)StartupTimes.size());

}

void PrintStartupRatio(GOAL_TALLY *tally)
{
    RATIO startup = Ratio(StartupTimes, StartupBaselineTimes);
    BOOL startupWithin = startup.ratio <= STARTUP_GOAL;
    CountGoal(tally, startupWithin);
    Print(L"ratio start-up / bare window: %.2fx (paired median %.2fx, spread %.2f-%.2fx); "
          L"goal %.1fx %s", startup.ratio, startup.pairedMedian, startup.pairedMin,
          startup.pairedMax, STARTUP_GOAL, startupWithin ? L"met" : L"MISSED");
}
