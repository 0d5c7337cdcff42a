// Start, stop, restart, pause, continue and delete of several services at
// once. The services a command does not apply to are skipped;
// the others are handled one after another by a worker thread, in
// dependency order (a start starts what a service depends on first, a stop
// stops the services that depend on it first), while one progress dialog
// names the service under way and how many are done. At the end one
// summary lists every failure with its reason and every service skipped.
#include "control/control.h"

#include <process.h>
#include <shlwapi.h>
#include <stddef.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define WM_BULK_STEP          (WM_APP + 0x31)     // wParam: index of the service under way
#define WM_BULK_DONE          (WM_APP + 0x32)
#define BULK_WAIT_MS          30000               // for one service to leave its pending state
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

// One request for many services: handed to the progress dialog through its
// creation parameter and to its worker, which the dialog waits for.
typedef struct BULK_RUN {
    const SERVICE_CONNECTION *connection;
    int        request;
    BULK_ITEM *items;
    int        count;
    HWND       dialog;
    HANDLE     worker;
    BOOL       started;     // the worker ran: without it nothing was done
    DWORD      startError;
} BULK_RUN;

// ----------------------------------------------------------------- the worker

static void SetSystemReason(BULK_ITEM *item, DWORD error)
{
    WCHAR text[BULK_REASON_LENGTH] = L"";

    item->failed = TRUE;
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                        text, _countof(text), NULL))
        text[0] = L'\0';
    StrTrimW(text, L"\r\n .。");
    FormatText(item->reason, _countof(item->reason),
               error == ERROR_ACCESS_DENIED ? IDS_BULK_ACCESS_REASON : IDS_BULK_ERROR_REASON,
               text, error);
}

// Sends the request and waits for its state; FALSE with the reason when the
// service does not reach it.
static BOOL SendRequest(SC_HANDLE service, int request, BULK_ITEM *item)
{
    SERVICE_STATUS status;

    switch (SendServiceRequestAndWait(service, request, BULK_WAIT_MS, &status)) {
    case SERVICE_WAIT_REACHED:
        return TRUE;
    case SERVICE_WAIT_FAILED:
        SetSystemReason(item, GetLastError());
        return FALSE;
    case SERVICE_WAIT_TIMED_OUT:
        item->failed = TRUE;
        LoadText(IDS_BULK_TIMEOUT, item->reason, _countof(item->reason));
        return FALSE;
    case SERVICE_WAIT_ELSEWHERE:
        break;
    }
    item->failed = TRUE;
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        FormatText(item->reason, _countof(item->reason), IDS_BULK_EXIT_CODE,
                   status.dwServiceSpecificExitCode);
    else if (status.dwWin32ExitCode != NO_ERROR)
        SetSystemReason(item, status.dwWin32ExitCode);
    else
        FormatText(item->reason, _countof(item->reason), IDS_BULK_NOT_REACHED,
                   ShortStateText(status.dwCurrentState));
    return FALSE;
}

// The rights of one request: a start of a paused service continues it.
static DWORD BulkRights(int request, DWORD state)
{
    switch (request) {
    case BULK_START:
        return state == SERVICE_PAUSED ? SERVICE_RIGHTS_CONTINUE : SERVICE_RIGHTS_START;
    case BULK_PAUSE:
        return SERVICE_RIGHTS_PAUSE;
    default:
        return SERVICE_RIGHTS_STOP;
    }
}

static void HandleItem(const SERVICE_CONNECTION *connection, BULK_ITEM *item, int request)
{
    if (request == BULK_DELETE) {
        if (!DeleteServiceAndEventSource(connection, item->name))
            SetSystemReason(item, GetLastError());
        return;
    }
    DWORD state = 0;
    if (request == BULK_START && !QueryServiceState(connection, item->name, &state, NULL)) {
        SetSystemReason(item, GetLastError());
        return;
    }
    OwnedServiceHandle service(OpenConnectionService(connection, item->name,
                                                     BulkRights(request, state)));
    if (!service) {
        SetSystemReason(item, GetLastError());
        return;
    }
    SendRequest(service, request, item);
}

// A restart stops every service first, dependents first, and then starts
// them all in the reverse order.
static unsigned __stdcall BulkWorker(void *parameter)
{
    BULK_RUN *run = (BULK_RUN *)parameter;
    int step = 0;
    int passes = run->request == BULK_RESTART ? 2 : 1;

    for (int pass = 0; pass < passes; pass++) {
        for (int k = 0; k < run->count; k++) {
            int i = pass == 0 ? k : run->count - 1 - k;
            BULK_ITEM *item = &run->items[i];
            int request = run->request;

            if (!item->applies || item->failed)
                continue;
            if (run->request == BULK_RESTART)
                request = pass == 0 ? BULK_STOP : BULK_START;
            PostMessageW(run->dialog, WM_BULK_STEP, (WPARAM)i, (LPARAM)step++);
            HandleItem(run->connection, item, request);
        }
    }
    PostMessageW(run->dialog, WM_BULK_DONE, 0, 0);
    return 0;
}

// ------------------------------------------------------- the progress dialog

static int BulkSteps(const BULK_RUN *run)
{
    int steps = 0;
    for (int i = 0; i < run->count; i++)
        steps += run->items[i].applies;
    return run->request == BULK_RESTART ? steps * 2 : steps;
}

static BULK_RUN *BulkRun(HWND dialog)
{
    return (BULK_RUN *)GetWindowLongPtrW(dialog, DWLP_USER);
}

static BOOL OnBulkInit(HWND dialog, BULK_RUN *run)
{
    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)run);
    run->dialog = dialog;
    SendDlgItemMessageW(dialog, IDC_BULK_BAR, PBM_SETRANGE32, 0, BulkSteps(run));
    SetDlgItemTextW(dialog, IDC_BULK_COUNT, L"");
    CenterDialog(dialog);
    run->worker = (HANDLE)_beginthreadex(NULL, 0, BulkWorker, run, 0, NULL);
    run->started = run->worker != NULL;
    if (!run->worker) {
        run->startError = GetLastError();
        EndDialog(dialog, 0);
    }
    return TRUE;
}

static void OnBulkStep(HWND dialog, const BULK_RUN *run, int index, int step)
{
    WCHAR text[SERVICE_NAME_LENGTH + 32];

    FormatText(text, _countof(text), IDS_BULK_PROCESSING, run->items[index].name);
    SetDlgItemTextW(dialog, IDC_BULK_NAME, text);
    FormatText(text, _countof(text), IDS_BULK_DONE_COUNT, step, BulkSteps(run));
    SetDlgItemTextW(dialog, IDC_BULK_COUNT, text);
    SendDlgItemMessageW(dialog, IDC_BULK_BAR, PBM_SETPOS, (WPARAM)step, 0);
}

static void OnBulkDone(HWND dialog, BULK_RUN *run)
{
    if (run->worker) {
        WaitForSingleObject(run->worker, INFINITE);
        CloseHandle(run->worker);
        run->worker = NULL;
    }
    EndDialog(dialog, 1);
}

INT_PTR CALLBACK BulkProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    BULK_RUN *run = BulkRun(dialog);

    switch (message) {
    case WM_INITDIALOG:
        return OnBulkInit(dialog, (BULK_RUN *)lParam);
    case WM_BULK_STEP:
        if (run)
            OnBulkStep(dialog, run, (int)wParam, (int)lParam);
        return TRUE;
    case WM_BULK_DONE:
        if (run)
            OnBulkDone(dialog, run);
        return TRUE;
    case WM_CLOSE:
        return TRUE;        // the worker ends it
    }
    return FALSE;
}

// ------------------------------------------------------------ the command

static void AppendLine(LPWSTR text, size_t capacity, LPCWSTR name, LPCWSTR reason)
{
    WCHAR line[SERVICE_NAME_LENGTH + BULK_REASON_LENGTH + 8];

    FormatText(line, _countof(line), IDS_BULK_SUMMARY_LINE, name, reason);
    StringCchCatW(text, capacity, line);
}

static void ShowBulkSummary(HWND owner, const BULK_RUN *run)
{
    OwnedLocal<WCHAR> text(AllocateLocal<WCHAR>(BULK_SUMMARY_LENGTH));
    int succeeded = 0, failed = 0, skipped = 0, lines = 0;

    if (!text)
        return;
    for (int i = 0; i < run->count; i++) {
        if (!run->items[i].applies)
            skipped++;
        else if (run->items[i].failed)
            failed++;
        else
            succeeded++;
    }
    FormatText(text, BULK_SUMMARY_LENGTH, IDS_BULK_SUMMARY, run->count, succeeded, failed,
               skipped);
    for (int i = 0; i < run->count && lines < BULK_SUMMARY_LINES; i++)
        if (run->items[i].applies && run->items[i].failed) {
            AppendLine(text, BULK_SUMMARY_LENGTH, run->items[i].name, run->items[i].reason);
            lines++;
        }
    for (int i = 0; i < run->count && lines < BULK_SUMMARY_LINES; i++)
        if (!run->items[i].applies) {
            AppendLine(text, BULK_SUMMARY_LENGTH, run->items[i].name,
                       ProgramText(IDS_BULK_SKIPPED));
            lines++;
        }
    if (lines < failed + skipped)
        StringCchCatW(text, BULK_SUMMARY_LENGTH, ProgramText(IDS_BULK_SUMMARY_MORE));
    MessageBoxExW(owner, text, AppCaption, (failed ? MB_ICONEXCLAMATION : MB_ICONINFORMATION) |
                                               MB_SETFOREGROUND, 0x400);
}

static LPCWSTR ItemName(const void *items, int index)
{
    return ((const BULK_ITEM *)items)[index].name;
}

static BOOL ConfirmBulkDelete(HWND owner, const BULK_RUN *run)
{
    OwnedLocal<WCHAR> list(AllocateLocal<WCHAR>(BULK_SUMMARY_LENGTH));

    if (!list)
        return FALSE;
    BuildNameList(list, BULK_SUMMARY_LENGTH, run->items, run->count, ItemName, BULK_DELETE_LIST);
    return ShowMessage(AppInstance, owner, FALSE, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                       IDS_BULK_DELETE_ASK, IDS_APP_CAPTION, run->count, (LPWSTR)list) == IDYES;
}

// Puts the services in dependency order: a start (and the start half of a
// restart, which runs the order backwards) needs what each depends on
// first; a stop, a pause or a delete takes the dependents first.
static BOOL OrderItems(const SERVICE_CONNECTION *connection, void *context)
{
    BULK_RUN *run = (BULK_RUN *)context;
    OwnedLocal<LPCWSTR> names(AllocateLocal<LPCWSTR>(run->count));
    OwnedLocal<BULK_ITEM> ordered(AllocateLocal<BULK_ITEM>(run->count));

    if (!names || !ordered)
        return FALSE;
    for (int i = 0; i < run->count; i++)
        names.Get()[i] = run->items[i].name;
    OrderServicesByDependencies(connection, names, run->count, run->request != BULK_START);
    for (int i = 0; i < run->count; i++)
        ordered.Get()[i] = run->items[(BULK_ITEM *)((const BYTE *)names.Get()[i] -
                                                    offsetof(BULK_ITEM, name)) - run->items];
    memcpy(run->items, ordered, run->count * sizeof(BULK_ITEM));
    return TRUE;
}

// Which services the request applies to, by the state each is in now.
static BOOL ReadItemStates(const SERVICE_CONNECTION *connection, void *context)
{
    BULK_RUN *run = (BULK_RUN *)context;

    for (int i = 0; i < run->count; i++) {
        BULK_ITEM *item = &run->items[i];
        DWORD state = 0;
        DWORD accepted = 0;
        item->applies = run->request == BULK_DELETE ||
                        (QueryServiceState(connection, item->name, &state, &accepted) &&
                         RequestAppliesToState(run->request, state, accepted));
    }
    return TRUE;
}

BOOL ControlServices(HWND owner, const SERVICE_CONNECTION *connection, const LPCWSTR *names,
                     int count, int request)
{
    if (count <= 0 || IsControlWorkerRunning())
        return FALSE;
    OwnedLocal<BULK_ITEM> items(AllocateLocal<BULK_ITEM>(count));
    if (!items)
        return FALSE;

    BULK_RUN run = {};
    run.connection = connection;
    run.request = request;
    run.items = items;
    run.count = count;
    for (int i = 0; i < count; i++)
        StringCchCopyW(run.items[i].name, _countof(run.items[i].name), names[i]);
    // The states and the order are asked on the connection's thread.
    CallAnswering(owner, connection, ReadItemStates, &run, IDS_READING_SERVICES);
    if (request == BULK_DELETE && !ConfirmBulkDelete(owner, &run))
        return FALSE;
    CallAnswering(owner, connection, OrderItems, &run, IDS_READING_SERVICES);

    INT_PTR shown = RunModalDialog(IDD_BULK_PROGRESS, owner, BulkProgressDialogProc,
                                   (LPARAM)&run);
    if (!run.started) {
        // Neither the dialog nor its worker came up: nothing was done, and
        // the summary would count every service as done.
        DWORD error = shown < 0 ? GetLastError() : run.startError;
        int applicable = 0;
        for (int i = 0; i < count; i++)
            applicable += run.items[i].applies;
        SetLastError(error);
        ShowMessage(AppInstance, owner, TRUE, MB_ICONEXCLAMATION, IDS_BULK_NOT_RUN,
                    IDS_APP_CAPTION, applicable);
        return FALSE;
    }
    SendMessageW(owner, WM_BULK_RESULT, 0, 0);
    RedrawWindow(owner, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ShowBulkSummary(owner, &run);
    return TRUE;
}
