// Bulk benchmark: 50 stopped services started at once through the main
// window's run command on a selection of their 50 rows (from the command
// to the summary it ends with), against a baseline measured beside it in
// the same process: the same 50 services started one after another with
// StartServiceW, each waited for until it reports RUNNING. The services
// are the test service program (bench_testsvc.exe beside the benchmark),
// which reports RUNNING at once. Between two timings every service is
// stopped again, untimed. Run on demand by bench/run.sh bulk in a scratch
// Wine prefix; prints the ratio last.
//
// Arguments (optional): --rounds N, the timed rounds (default 5).
#include <windows.h>

#include <commctrl.h>
#include <shlwapi.h>
#include <strsafe.h>

#include <algorithm>
#include <vector>

#include "app/app.h"
#include "bench_support.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "services/services.h"

#define BULK_SERVICE_COUNT  50
#define BULK_NAME_FORMAT    L"KvBulk%02d"
#define BULK_GOAL           1.3
#define DEFAULT_ROUNDS      5
#define WARMUP_ROUNDS       1
#define STATE_LIMIT_MS      30000     // for all the services to reach a state
#define BASELINE_POLL_MS    5         // the baseline's wait for RUNNING

static WCHAR  ServiceNames[BULK_SERVICE_COUNT][16];
static HHOOK  SummaryHook;
static double SummaryShownAt;         // when the bulk command's summary appeared
static WCHAR  SummaryText[512];

// ---------------------------------------------------------------- services

static void RemoveBulkServices(void)
{
    for (int i = 0; i < BULK_SERVICE_COUNT; i++) {
        WCHAR name[16];
        StringCchPrintfW(name, _countof(name), BULK_NAME_FORMAT, i);
        RemoveBenchService(name);
    }
}

static BOOL CreateBulkServices(void)
{
    WCHAR program[MAX_PATH + 2] = L"\"";
    GetModuleFileNameW(NULL, program + 1, MAX_PATH);
    PathRemoveFileSpecW(program + 1);
    StringCchCatW(program, _countof(program), L"\\bench_testsvc.exe\"");

    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
    BOOL created = manager != NULL;
    for (int i = 0; created && i < BULK_SERVICE_COUNT; i++) {
        StringCchPrintfW(ServiceNames[i], _countof(ServiceNames[i]), BULK_NAME_FORMAT, i);
        SC_HANDLE service = CreateServiceW(manager, ServiceNames[i], ServiceNames[i],
                                           SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, program,
                                           NULL, NULL, NULL, NULL, NULL);
        created = service != NULL;
        if (service)
            CloseServiceHandle(service);
    }
    if (!created)
        Print(L"error: creating the services failed with %lu", GetLastError());
    if (manager)
        CloseServiceHandle(manager);
    return created;
}

// Waits until every service reports the state; FALSE after the limit.
static BOOL WaitForAll(DWORD state)
{
    DWORD start = GetTickCount();
    for (int i = 0; i < BULK_SERVICE_COUNT; i++) {
        SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, ServiceNames[i],
                                         SERVICE_QUERY_STATUS);
        SERVICE_STATUS status = {};
        while (service && QueryServiceStatus(service, &status) &&
               status.dwCurrentState != state && GetTickCount() - start < STATE_LIMIT_MS)
            Sleep(10);
        if (service)
            CloseServiceHandle(service);
        if (status.dwCurrentState != state) {
            Print(L"error: %s did not reach state %lu (it is in %lu)", ServiceNames[i], state,
                  status.dwCurrentState);
            return FALSE;
        }
    }
    return TRUE;
}

static BOOL StopAll(void)
{
    for (int i = 0; i < BULK_SERVICE_COUNT; i++) {
        SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, ServiceNames[i], SERVICE_STOP);
        SERVICE_STATUS status;
        if (service) {
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            CloseServiceHandle(service);
        }
    }
    return WaitForAll(SERVICE_STOPPED);
}

// ---------------------------------------------------------------- timed work

// The baseline: one StartServiceW after another, each service waited for
// until it runs. Answers milliseconds, negative on a failure.
static double TimeSeparateStarts(void)
{
    double start = Now();
    for (int i = 0; i < BULK_SERVICE_COUNT; i++) {
        SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, ServiceNames[i],
                                         SERVICE_START | SERVICE_QUERY_STATUS);
        SERVICE_STATUS status = {};
        BOOL running = service && StartServiceW(service, 0, NULL);
        while (running && QueryServiceStatus(service, &status) &&
               status.dwCurrentState != SERVICE_RUNNING) {
            if (status.dwCurrentState != SERVICE_START_PENDING) {
                running = FALSE;
                break;
            }
            Sleep(BASELINE_POLL_MS);
        }
        if (service)
            CloseServiceHandle(service);
        if (!running) {
            Print(L"error: the baseline start of %s failed (%lu)", ServiceNames[i],
                  GetLastError());
            return -1.0;
        }
    }
    return Now() - start;
}

// Notes when the summary box of the bulk command appears and closes it; the
// progress dialog (批量操作) is left alone.
static LRESULT CALLBACK SummaryCbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND window = (HWND)wParam;
        WCHAR className[16] = L"", caption[32] = L"";
        GetClassNameW(window, className, _countof(className));
        GetWindowTextW(window, caption, _countof(caption));
        if (lstrcmpW(className, L"#32770") == 0 && lstrcmpW(caption, L"批量操作") != 0 &&
            SummaryShownAt < 0.0) {
            SummaryShownAt = Now();
            // The box's text is its static control's.
            HWND text = GetDlgItem(window, 0xFFFF);
            if (text)
                GetWindowTextW(text, SummaryText, _countof(SummaryText));
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(SummaryHook, code, wParam, lParam);
}

static void SelectBulkRows(void)
{
    ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (int i = 0; i < BULK_SERVICE_COUNT; i++) {
        LVFINDINFOW find = {};
        find.flags = LVFI_STRING;
        find.psz = ServiceNames[i];
        int row = (int)SendMessageW(ServiceListView, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
        UINT state = i == 0 ? LVIS_SELECTED | LVIS_FOCUSED : LVIS_SELECTED;
        if (row >= 0)
            ListView_SetItemState(ServiceListView, row, state, state);
    }
    PumpMessages(0);
}

// The run command on the 50 selected rows, timed from the command to its
// summary; *whole receives the time to the command's end (the list and the
// commands brought up to date after the summary). Negative on a failure.
static double TimeBulkStart(double *whole)
{
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    SelectBulkRows();
    int selected = (int)SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0);
    if (selected != BULK_SERVICE_COUNT) {
        Print(L"error: %d rows selected instead of %d", selected, BULK_SERVICE_COUNT);
        return -1.0;
    }
    SummaryShownAt = -1.0;
    SummaryText[0] = L'\0';
    SummaryHook = SetWindowsHookExW(WH_CBT, SummaryCbtProc, NULL, GetCurrentThreadId());
    double start = Now();
    SendMessageW(MainWindow, WM_COMMAND, IDM_RUN, 0);
    *whole = Now() - start;
    UnhookWindowsHookEx(SummaryHook);
    if (SummaryShownAt < 0.0) {
        Print(L"error: the bulk start showed no summary");
        return -1.0;
    }
    for (LPWSTR c = SummaryText; *c; c++)
        if (*c == L'\n' || *c == L'\r')
            *c = L' ';
    return SummaryShownAt - start;
}

// ---------------------------------------------------------------- main

static BOOL RunBenchmark(int rounds, std::vector<double> *bulk, std::vector<double> *whole,
                         std::vector<double> *separate)
{
    PrepareProgramEnvironment();
    if (!ProgramConnection()->manager || !CreateBulkServices())
        return FALSE;
    CurrentCategory = CATEGORY_ALL;
    CurrentStateFilter = STATE_FILTER_ALL;
    MainWindow = CreateMainWindow(&WindowPlacementRecord, AppInstance, SW_SHOWNORMAL,
                                  ProgramConnection());
    if (!MainWindow || !ServiceListView) {
        Print(L"error: the main window was not created");
        return FALSE;
    }
    PumpMessages(50);

    // Which of the two runs first alternates with the round.
    for (int round = 0; round < WARMUP_ROUNDS + rounds; round++) {
        double bulkTime = 0.0, wholeTime = 0.0, separateTime = 0.0;
        for (int turn = 0; turn < 2; turn++) {
            if ((turn == 0) == (round % 2 == 0)) {
                bulkTime = TimeBulkStart(&wholeTime);
                if (bulkTime >= 0.0 && !WaitForAll(SERVICE_RUNNING))
                    bulkTime = -1.0;
                if (round == 0)
                    Print(L"setup: the bulk start's summary: %s", SummaryText);
            } else {
                separateTime = TimeSeparateStarts();
            }
            if (bulkTime < 0.0 || separateTime < 0.0 || !StopAll())
                return FALSE;
            PumpMessages(0);
        }
        Print(L"round %d%s: bulk %.1f ms (whole command %.1f ms), separate starts %.1f ms",
              round + 1, round < WARMUP_ROUNDS ? L" (warm-up)" : L"", bulkTime, wholeTime,
              separateTime);
        if (round >= WARMUP_ROUNDS) {
            bulk->push_back(bulkTime);
            whole->push_back(wholeTime);
            separate->push_back(separateTime);
        }
    }
    return TRUE;
}

int wmain(int argc, wchar_t **argv)
{
    int rounds = DEFAULT_ROUNDS;
    for (int i = 1; i + 1 < argc; i += 2)
        if (lstrcmpW(argv[i], L"--rounds") == 0)
            rounds = std::max(1, _wtoi(argv[i + 1]));

    RemoveBulkServices();
    std::vector<double> bulk, whole, separate;
    BOOL succeeded = RunBenchmark(rounds, &bulk, &whole, &separate);
    if (MainWindow && IsWindow(MainWindow))
        DestroyWindow(MainWindow);
    PumpMessages(0);
    RemoveBulkServices();
    if (!succeeded)
        return 1;

    std::vector<double> paired;
    for (size_t i = 0; i < bulk.size(); i++)
        paired.push_back(bulk[i] / separate[i]);
    double ratio = Median(bulk) / Median(separate);
    Print(L"timings: %d rounds after %d warm-up round, %d services each, one process, bulk "
          L"and baseline alternating", rounds, WARMUP_ROUNDS, BULK_SERVICE_COUNT);
    Print(L"bulk start median %.1f ms (whole command %.1f ms); separate starts median %.1f ms",
          Median(bulk), Median(whole), Median(separate));
    Print(L"ratio bulk start / separate starts: %.2fx (spread %.2f-%.2fx); goal %.1fx %s", ratio,
          *std::min_element(paired.begin(), paired.end()),
          *std::max_element(paired.begin(), paired.end()), BULK_GOAL,
          ratio <= BULK_GOAL ? L"met" : L"MISSED");
    return 0;
}
