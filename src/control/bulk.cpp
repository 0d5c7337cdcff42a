// Start, stop, restart, pause, continue and delete of several selected
// services at once. The services a command does not apply to are skipped;
// the others are handled one after another by a worker thread, in
// dependency order (a start starts what a service depends on first, a stop
// stops the services that depend on it first), while one progress dialog
// names the service under way and how many are done. At the end one
// summary lists every failure with its reason and every service skipped.
#include "control/control.h"

#include <process.h>
#include <shlwapi.h>
#include <stddef.h>
#include <stdlib.h>
#include <strsafe.h>

#include "base/base.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "ui/ui.h"

#define WM_BULK_STEP          (WM_APP + 0x31)     // wParam: index of the service under way
#define WM_BULK_DONE          (WM_APP + 0x32)
#define BULK_WAIT_MS          30000               // for one service to leave its pending state
#define BULK_FIRST_POLL_MS    5                   // a quick service is seen at once:
#define BULK_QUICK_MS         250                 // polled this often for this long,
#define BULK_POLL_MS          100                 // then less often, down to this
#define BULK_SETTLE_MS        5000                // a request may take a moment to show
#define BULK_REASON_LENGTH    200
#define BULK_SUMMARY_LINES    30                  // failures and skips named one by one
#define BULK_SUMMARY_LENGTH   8192
#define BULK_DELETE_LIST      30

typedef struct BULK_ITEM {
    WCHAR name[SERVICE_NAME_LENGTH];
    BOOL  applies;
    BOOL  failed;
    WCHAR reason[BULK_REASON_LENGTH];
} BULK_ITEM;

static BULK_ITEM *BulkItems;
static int        BulkCount;
static int        BulkRequest;
static HWND       BulkDialog;

// Whether the request applies to a service in this state.
static BOOL RequestApplies(int request, DWORD state, DWORD accepted)
{
    switch (request) {
    case BULK_START:
        return state == SERVICE_STOPPED || state == SERVICE_PAUSED;
    case BULK_STOP:
    case BULK_RESTART:
        return (state == SERVICE_RUNNING || state == SERVICE_PAUSED) &&
               (accepted & SERVICE_ACCEPT_STOP);
    case BULK_PAUSE:
        return state == SERVICE_RUNNING && (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE);
    case BULK_DELETE:
        return TRUE;
    }
    return FALSE;
}

// ----------------------------------------------------------- dependency order

// The services each selected one names among its dependencies, read once
// per service (a config query costs a round trip to the manager): one
// LocalAlloc'ed config, or NULL when it cannot be read.
static LPQUERY_SERVICE_CONFIGW ReadDependencies(LPCWSTR service)
{
    LPQUERY_SERVICE_CONFIGW config = NULL;
    LPSERVICE_STATUS_PROCESS status = NULL;

    if (!QueryServiceConfigAndStatus(NULL, service, &config, &status))
        return NULL;
    LocalFree(status);
    return config;
}

// Whether a service's dependencies name another service.
static BOOL NamesDependency(const QUERY_SERVICE_CONFIGW *config, LPCWSTR dependency)
{
    for (LPCWSTR entry = config ? config->lpDependencies : NULL; entry && *entry;
         entry += lstrlenW(entry) + 1)
        if (lstrcmpiW(entry, dependency) == 0)
            return TRUE;
    return FALSE;
}

void OrderServicesByDependencies(LPCWSTR *names, int count, BOOL dependentsFirst)
{
    LPCWSTR *ordered = (LPCWSTR *)malloc((count > 0 ? count : 1) * sizeof(*ordered));
    BOOL *placed = (BOOL *)calloc(count > 0 ? count : 1, sizeof(*placed));
    BOOL *needs = (BOOL *)calloc((size_t)(count > 0 ? count : 1) * (count > 0 ? count : 1),
                                 sizeof(*needs));
    LPQUERY_SERVICE_CONFIGW *configs =
        (LPQUERY_SERVICE_CONFIGW *)calloc(count > 0 ? count : 1, sizeof(*configs));
    int done = 0;

    if (!ordered || !placed || !needs || !configs)
        goto cleanup;
    for (int i = 0; i < count; i++)
        configs[i] = ReadDependencies(names[i]);
    // needs[i * count + j]: service i must start after service j.
    for (int i = 0; i < count; i++)
        for (int j = 0; j < count; j++)
            needs[i * count + j] = i != j && NamesDependency(configs[i], names[j]);
    while (done < count) {
        int placedNow = 0;
        for (int i = 0; i < count; i++) {
            BOOL ready = !placed[i];
            for (int j = 0; ready && j < count; j++)
                if (needs[i * count + j] && !placed[j])
                    ready = FALSE;
            if (ready) {
                placed[i] = TRUE;
                ordered[done++] = names[i];
                placedNow++;
            }
        }
        // A circle of dependencies: the rest keep their order.
        if (placedNow == 0)
            for (int i = 0; i < count; i++)
                if (!placed[i]) {
                    placed[i] = TRUE;
                    ordered[done++] = names[i];
                }
    }
    for (int i = 0; i < count; i++)
        names[i] = ordered[dependentsFirst ? count - 1 - i : i];

cleanup:
    for (int i = 0; configs && i < count; i++)
        LocalFree(configs[i]);
    free(configs);
    free(ordered);
    free(placed);
    free(needs);
}

// ----------------------------------------------------------------- the worker

static void SetSystemReason(BULK_ITEM *item, DWORD error)
{
    WCHAR text[BULK_REASON_LENGTH] = L"";

    item->failed = TRUE;
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                        text, _countof(text), NULL))
        text[0] = L'\0';
    StrTrimW(text, L"\r\n .。");
    StringCchPrintfW(item->reason, _countof(item->reason), L"%s（错误 %lu）", text, error);
}

// Waits for the service to leave its pending state; FALSE with the reason
// when it does not reach the target. Right after an accepted request the
// service may still report the state it was in: that counts as under way
// for a while. The first quarter second polls every few milliseconds, so a
// service that gets there at once costs no fixed interval; after that the
// wait between two queries grows.
static BOOL WaitForTarget(SC_HANDLE service, DWORD before, DWORD target, BULK_ITEM *item)
{
    SERVICE_STATUS status = {};
    DWORD start = GetTickCount();
    DWORD poll = BULK_FIRST_POLL_MS;

    for (;;) {
        if (!QueryServiceStatus(service, &status)) {
            SetSystemReason(item, GetLastError());
            return FALSE;
        }
        if (status.dwCurrentState == target)
            return TRUE;
        if (status.dwCurrentState != SERVICE_START_PENDING &&
            status.dwCurrentState != SERVICE_STOP_PENDING &&
            status.dwCurrentState != SERVICE_PAUSE_PENDING &&
            status.dwCurrentState != SERVICE_CONTINUE_PENDING &&
            (status.dwCurrentState != before || GetTickCount() - start > BULK_SETTLE_MS))
            break;
        if (GetTickCount() - start > BULK_WAIT_MS) {
            item->failed = TRUE;
            StringCchCopyW(item->reason, _countof(item->reason), L"等待服务响应超时");
            return FALSE;
        }
        Sleep(poll);
        if (GetTickCount() - start >= BULK_QUICK_MS)
            poll = poll * 2 < BULK_POLL_MS ? poll * 2 : BULK_POLL_MS;
    }
    item->failed = TRUE;
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        StringCchPrintfW(item->reason, _countof(item->reason), L"服务已经停止，退出代码 %lu",
                         status.dwServiceSpecificExitCode);
    else if (status.dwWin32ExitCode != NO_ERROR)
        SetSystemReason(item, status.dwWin32ExitCode);
    else
        StringCchPrintfW(item->reason, _countof(item->reason), L"服务没有到达目标状态（%s）",
                         ShortStateText(status.dwCurrentState));
    return FALSE;
}

static BOOL SendRequest(SC_HANDLE service, int request, BULK_ITEM *item)
{
    SERVICE_STATUS status = {};
    BOOL sent;
    DWORD target;
    DWORD before = QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;

    if (request == BULK_START) {
        if (before == SERVICE_PAUSED)
            sent = ControlService(service, SERVICE_CONTROL_CONTINUE, &status);
        else
            sent = StartServiceW(service, 0, NULL);
        target = SERVICE_RUNNING;
    } else {
        sent = ControlService(service, (DWORD)request, &status);
        target = request == BULK_PAUSE ? SERVICE_PAUSED : SERVICE_STOPPED;
    }
    if (!sent) {
        SetSystemReason(item, GetLastError());
        return FALSE;
    }
    return WaitForTarget(service, before, target, item);
}

static void HandleItem(SC_HANDLE manager, BULK_ITEM *item, int request)
{
    SC_HANDLE service;

    if (request == BULK_DELETE) {
        if (!DeleteServiceAndEventSource(manager, item->name))
            SetSystemReason(item, GetLastError());
        return;
    }
    service = OpenServiceW(manager, item->name, SERVICE_ALL_ACCESS);
    if (!service) {
        SetSystemReason(item, GetLastError());
        return;
    }
    if (request == BULK_RESTART) {
        if (SendRequest(service, BULK_STOP, item))
            SendRequest(service, BULK_START, item);
    } else {
        SendRequest(service, request, item);
    }
    CloseServiceHandle(service);
}

// A restart stops every service first, dependents first, and then starts
// them all in the reverse order.
static unsigned __stdcall BulkWorker(void *parameter)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    int step = 0;
    int passes = BulkRequest == BULK_RESTART ? 2 : 1;

    for (int pass = 0; pass < passes; pass++) {
        for (int k = 0; k < BulkCount; k++) {
            int i = pass == 0 ? k : BulkCount - 1 - k;
            BULK_ITEM *item = &BulkItems[i];
            int request = BulkRequest;

            if (!item->applies || item->failed)
                continue;
            if (BulkRequest == BULK_RESTART)
                request = pass == 0 ? BULK_STOP : BULK_START;
            PostMessageW(BulkDialog, WM_BULK_STEP, (WPARAM)i, (LPARAM)step++);
            if (!manager)
                SetSystemReason(item, ERROR_INVALID_HANDLE);
            else
                HandleItem(manager, item, request);
        }
    }
    if (manager)
        CloseServiceHandle(manager);
    PostMessageW(BulkDialog, WM_BULK_DONE, 0, 0);
    return 0;
}

// ------------------------------------------------------- the progress dialog

static int BulkSteps(void)
{
    int steps = 0;
    for (int i = 0; i < BulkCount; i++)
        steps += BulkItems[i].applies;
    return BulkRequest == BULK_RESTART ? steps * 2 : steps;
}

INT_PTR CALLBACK BulkProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    static HANDLE worker;

    switch (message) {
    case WM_INITDIALOG:
        BulkDialog = dialog;
        SendDlgItemMessageW(dialog, IDC_BULK_BAR, PBM_SETRANGE32, 0, BulkSteps());
        SetDlgItemTextW(dialog, IDC_BULK_COUNT, L"");
        CenterDialog(dialog);
        worker = (HANDLE)_beginthreadex(NULL, 0, BulkWorker, NULL, 0, NULL);
        if (!worker)
            EndDialog(dialog, 0);
        return TRUE;
    case WM_BULK_STEP: {
        WCHAR text[SERVICE_NAME_LENGTH + 32];
        StringCchPrintfW(text, _countof(text), L"正在处理：%s", BulkItems[wParam].name);
        SetDlgItemTextW(dialog, IDC_BULK_NAME, text);
        StringCchPrintfW(text, _countof(text), L"已完成 %d / %d", (int)lParam, BulkSteps());
        SetDlgItemTextW(dialog, IDC_BULK_COUNT, text);
        SendDlgItemMessageW(dialog, IDC_BULK_BAR, PBM_SETPOS, (WPARAM)lParam, 0);
        return TRUE;
    }
    case WM_BULK_DONE:
        if (worker) {
            WaitForSingleObject(worker, INFINITE);
            CloseHandle(worker);
            worker = NULL;
        }
        BulkDialog = NULL;
        EndDialog(dialog, 1);
        return TRUE;
    case WM_CLOSE:
        return TRUE;        // the worker ends it
    }
    return FALSE;
}

// ------------------------------------------------------------ the command

static void AppendLine(LPWSTR text, size_t capacity, LPCWSTR name, LPCWSTR reason)
{
    StringCchCatW(text, capacity, L"\n");
    StringCchCatW(text, capacity, name);
    StringCchCatW(text, capacity, L"：");
    StringCchCatW(text, capacity, reason);
}

static void ShowBulkSummary(HWND owner)
{
    LPWSTR text = (LPWSTR)calloc(BULK_SUMMARY_LENGTH, sizeof(WCHAR));
    int succeeded = 0, failed = 0, skipped = 0, lines = 0;

    if (!text)
        return;
    for (int i = 0; i < BulkCount; i++) {
        if (!BulkItems[i].applies)
            skipped++;
        else if (BulkItems[i].failed)
            failed++;
        else
            succeeded++;
    }
    StringCchPrintfW(text, BULK_SUMMARY_LENGTH, L"共 %d 个服务：成功 %d 个，失败 %d 个，跳过 %d 个。",
                     BulkCount, succeeded, failed, skipped);
    for (int i = 0; i < BulkCount && lines < BULK_SUMMARY_LINES; i++)
        if (BulkItems[i].applies && BulkItems[i].failed) {
            AppendLine(text, BULK_SUMMARY_LENGTH, BulkItems[i].name, BulkItems[i].reason);
            lines++;
        }
    for (int i = 0; i < BulkCount && lines < BULK_SUMMARY_LINES; i++)
        if (!BulkItems[i].applies) {
            AppendLine(text, BULK_SUMMARY_LENGTH, BulkItems[i].name, L"已跳过，该操作不适用于其当前状态");
            lines++;
        }
    if (lines < failed + skipped)
        StringCchCatW(text, BULK_SUMMARY_LENGTH, L"\n……");
    MessageBoxExW(owner, text, AppCaption, (failed ? MB_ICONEXCLAMATION : MB_ICONINFORMATION) |
                                               MB_SETFOREGROUND, 0x400);
    free(text);
}

static BOOL ConfirmBulkDelete(HWND owner)
{
    LPWSTR list = (LPWSTR)calloc(BULK_SUMMARY_LENGTH, sizeof(WCHAR));
    int answer;

    if (!list)
        return FALSE;
    for (int i = 0; i < BulkCount && i < BULK_DELETE_LIST; i++) {
        StringCchCatW(list, BULK_SUMMARY_LENGTH, L"\n    ");
        StringCchCatW(list, BULK_SUMMARY_LENGTH, BulkItems[i].name);
    }
    if (BulkCount > BULK_DELETE_LIST)
        StringCchCatW(list, BULK_SUMMARY_LENGTH, L"\n    ……");
    answer = ShowMessage(AppInstance, owner, FALSE, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                         IDS_BULK_DELETE_ASK, IDS_APP_CAPTION, BulkCount, list);
    free(list);
    return answer == IDYES;
}

// The selected rows' services, in the list's order.
static int ReadSelectedItems(void)
{
    int selected = (int)SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0);
    int row = -1;

    BulkCount = 0;
    BulkItems = (BULK_ITEM *)calloc(selected > 0 ? selected : 1, sizeof(*BulkItems));
    if (!BulkItems)
        return 0;
    while (BulkCount < selected &&
           (row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, row, LVNI_SELECTED)) >= 0)
        ReadRowName(row, BulkItems[BulkCount++].name, SERVICE_NAME_LENGTH);
    return BulkCount;
}

// Puts the services in dependency order: a start (and the start half of a
// restart, which runs the order backwards) needs what each depends on
// first; a stop, a pause or a delete takes the dependents first.
static void OrderItems(int request)
{
    LPCWSTR *names = (LPCWSTR *)malloc(BulkCount * sizeof(*names));
    BULK_ITEM *ordered = (BULK_ITEM *)malloc(BulkCount * sizeof(*ordered));

    if (names && ordered) {
        for (int i = 0; i < BulkCount; i++)
            names[i] = BulkItems[i].name;
        OrderServicesByDependencies(names, BulkCount, request != BULK_START);
        for (int i = 0; i < BulkCount; i++)
            ordered[i] = BulkItems[(BULK_ITEM *)((const BYTE *)names[i] -
                                                  offsetof(BULK_ITEM, name)) - BulkItems];
        memcpy(BulkItems, ordered, BulkCount * sizeof(*ordered));
    }
    free(names);
    free(ordered);
}

BOOL ControlSelectedServices(HWND owner, int request)
{
    LPDLGTEMPLATEW copy;
    BOOL ran = FALSE;

    if (BulkItems || IsControlWorkerRunning())
        return FALSE;
    if (ReadSelectedItems() == 0)
        goto done;
    for (int i = 0; i < BulkCount; i++) {
        DWORD state = 0;
        DWORD accepted = 0;
        BulkItems[i].applies = QueryServiceState(BulkItems[i].name, &state, &accepted) &&
                               RequestApplies(request, state, accepted);
        if (request == BULK_DELETE)
            BulkItems[i].applies = TRUE;
    }
    if (request == BULK_DELETE && !ConfirmBulkDelete(owner))
        goto done;
    OrderItems(request);

    BulkRequest = request;
    copy = LoadDialogTemplate(AppInstance, IDD_BULK_PROGRESS);
    if (copy) {
        DialogBoxIndirectParamW(AppInstance, copy, owner, BulkProgressDialogProc, 0);
        LocalFree(copy);
        ran = TRUE;
    }
    ShowBulkSummary(owner);

done:
    free(BulkItems);
    BulkItems = NULL;
    BulkCount = 0;
    return ran;
}
