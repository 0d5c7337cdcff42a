// The progress dialog that runs while a control worker's request is under
// way, and its poll worker, which follows the service until it leaves its
// pending state and then closes the dialog with a result.
#include "control/control.h"

#include <commctrl.h>
#include <process.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define FIRST_POLL_TIMER     211
#define FIRST_POLL_DELAY     500     // ms from opening the dialog to the poll worker
#define MARQUEE_STEP_MS      10
#define POLL_MIN_INTERVAL    1000
#define POLL_MAX_INTERVAL    10000
#define PROGRESS_RANGE       100
#define PROGRESS_STEP        2

// Exit codes of the poll worker; a Win32 error E travels as E + POLL_ERROR_BASE.
#define POLL_DONE            0
#define POLL_NO_SERVICE      2
#define POLL_NO_STATUS       3
#define POLL_REQUEST_FAILED  4       // the start, control or continue call itself failed
#define POLL_TIMED_OUT       5
#define POLL_NOT_STOPPED     6
#define POLL_NOT_STARTED     7
#define POLL_NOT_PAUSED      8
#define POLL_ERROR_BASE      10

// The open dialog's state, kept with it (DWLP_USER) and shared with its poll
// worker, which the dialog waits for before it ends.
typedef struct PROGRESS_STATE {
    const SERVICE_CONNECTION *connection;
    LPCWSTR serviceName;            // the name it shows and polls
    int     requestCode;
    HANDLE  controlWorker;          // the request's worker, a handle of the dialog's own
    HWND    window;
    HANDLE  pollWorker;             // while the dialog polls
    DWORD   pollError;              // why the poll worker could not watch the service, or
                                    // why the request failed
    DWORD   specificExitCode;       // the service's own code when it stopped with one
} PROGRESS_STATE;

static PROGRESS_STATE *ProgressState(HWND dialog)
{
    return (PROGRESS_STATE *)GetWindowLongPtrW(dialog, DWLP_USER);
}

static BOOL IsPendingState(DWORD state)
{
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

// Poll interval: a tenth of the service's wait hint, within 1 to 10 seconds.
static DWORD PollInterval(DWORD waitHint)
{
    DWORD interval = waitHint / 10;

    if (interval < POLL_MIN_INTERVAL)
        return POLL_MIN_INTERVAL;
    if (interval > POLL_MAX_INTERVAL)
        return POLL_MAX_INTERVAL;
    return interval;
}

// Result when the service reports no error: whether the state the service
// was heading for at the first poll has been reached. A failed final read
// (finalState -1) misses every target.
static unsigned FinalStateResult(DWORD firstState, DWORD finalState)
{
    switch (firstState) {
    case SERVICE_START_PENDING:
    case SERVICE_CONTINUE_PENDING:
        return finalState == SERVICE_RUNNING ? POLL_DONE : POLL_NOT_STARTED;
    case SERVICE_STOP_PENDING:
        return finalState == SERVICE_STOPPED ? POLL_DONE : POLL_NOT_STOPPED;
    case SERVICE_PAUSE_PENDING:
        return finalState == SERVICE_PAUSED ? POLL_DONE : POLL_NOT_PAUSED;
    default:
        return POLL_DONE;
    }
}

// The control worker's exit code once it has ended within the time given,
// else 0. Its negative codes only say that the service was not yet in the
// target state right after the request (usually still pending), which is no
// failure: they count as 0 and leave the verdict to the final state.
static int EndedWorkerCode(const PROGRESS_STATE *state, DWORD milliseconds, BOOL *ended)
{
    DWORD exitCode;

    *ended = FALSE;
    if (!state->controlWorker ||
        WaitForSingleObject(state->controlWorker, milliseconds) != WAIT_OBJECT_0 ||
        !GetExitCodeThread(state->controlWorker, &exitCode))
        return 0;
    *ended = TRUE;
    return (int)exitCode < 0 ? 0 : (int)exitCode;
}

// Follows the service; answers the dialog's result. The handles are the
// caller's.
static unsigned PollService(PROGRESS_STATE *state, SC_HANDLE service, HWND bar)
{
    SERVICE_STATUS_PROCESS status = {};
    SERVICE_STATUS last = {};
    DWORD needed;
    BOOL ended;
    int workerCode = 0;

    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof(status),
                              &needed)) {
        state->pollError = GetLastError();
        return POLL_NO_STATUS;
    }

    DWORD firstState = status.dwCurrentState;
    DWORD lastCheckPoint = status.dwCheckPoint;
    DWORD lastProgress = GetTickCount();

    // From here the bar shows the polls, not the marquee.
    SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongW(bar, GWL_STYLE, GetWindowLongW(bar, GWL_STYLE) & ~PBS_MARQUEE);
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, PROGRESS_RANGE));
    SendMessageW(bar, PBM_SETSTEP, PROGRESS_STEP, 0);
    InvalidateRect(bar, NULL, TRUE);    // no marquee block left standing until the first step

    while (IsPendingState(status.dwCurrentState)) {
        Sleep(PollInterval(status.dwWaitHint));
        SendMessageW(bar, PBM_STEPIT, 0, 0);
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status,
                                  sizeof(status), &needed))
            break;
        if (status.dwCheckPoint > lastCheckPoint) {
            lastCheckPoint = status.dwCheckPoint;
            lastProgress = GetTickCount();
            continue;
        }
        // No progress: once the request has come back, the wait hint is all
        // the time the service gets.
        workerCode = EndedWorkerCode(state, 0, &ended);
        if (ended && GetTickCount() - lastProgress > status.dwWaitHint)
            break;
    }
    SendMessageW(bar, PBM_SETPOS, PROGRESS_RANGE, 0);

    // The request's own outcome comes first. A service that never went
    // pending (a refused start, stop or pause) leaves the loop at once, with
    // the request perhaps not yet back: it ends at the latest with the
    // manager's time-out.
    workerCode = EndedWorkerCode(state, INFINITE, &ended);
    if (workerCode == ERROR_SERVICE_REQUEST_TIMEOUT)
        return POLL_TIMED_OUT;
    if (workerCode > 0) {
        state->pollError = (DWORD)workerCode;
        return POLL_REQUEST_FAILED;
    }
    if (!QueryServiceStatus(service, &last))
        return FinalStateResult(firstState, (DWORD)-1);
    if (last.dwWin32ExitCode != NO_ERROR) {
        state->specificExitCode = last.dwServiceSpecificExitCode;
        return last.dwWin32ExitCode + POLL_ERROR_BASE;
    }
    return FinalStateResult(firstState, last.dwCurrentState);
}

static unsigned __stdcall PollServiceState(void *parameter)
{
    PROGRESS_STATE *state = (PROGRESS_STATE *)parameter;
    unsigned result;

    state->pollError = NO_ERROR;
    state->specificExitCode = 0;
    {
        OwnedServiceHandle service(OpenConnectionService(state->connection, state->serviceName,
                                                         SERVICE_RIGHTS_STATE));
        if (!service) {
            state->pollError = GetLastError();
            result = POLL_NO_SERVICE;
        } else {
            result = PollService(state, service, GetDlgItem(state->window, IDC_PROGRESS_BAR));
        }
    }
    PostMessageW(state->window, WM_CLOSE, 0, 0);
    return result;
}

// The message of a request that failed or missed its target.
static UINT RequestFailedMessage(int requestCode)
{
    switch (requestCode) {
    case SERVICE_CONTROL_STOP:
        return IDS_CANNOT_STOP;
    case SERVICE_CONTROL_PAUSE:
        return IDS_CANNOT_PAUSE;
    default:
        return IDS_CANNOT_START;
    }
}

// The message for a poll worker's exit code; none for 0.
static void ShowControlResult(HWND dialog, const PROGRESS_STATE *state, int code)
{
    LPCWSTR name = state->serviceName;

    switch (code) {
    case POLL_DONE:
        return;
    case POLL_REQUEST_FAILED:
        SetLastError(state->pollError);
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION,
                    state->pollError == ERROR_ACCESS_DENIED
                        ? IDS_SERVICE_REFUSES_REQUEST : RequestFailedMessage(state->requestCode),
                    IDS_APP_CAPTION, name);
        return;
    case POLL_NO_SERVICE:
    case POLL_NO_STATUS:
        SetLastError(state->pollError);
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_RUNTIME_ERROR,
                    IDS_APP_CAPTION);
        return;
    case POLL_TIMED_OUT:
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_REQUEST_TIMEOUT,
                    IDS_APP_CAPTION, name);
        return;
    case POLL_NOT_STOPPED:
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_CANNOT_STOP,
                    IDS_APP_CAPTION, name);
        return;
    case POLL_NOT_STARTED:
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_CANNOT_START,
                    IDS_APP_CAPTION, name);
        return;
    case POLL_NOT_PAUSED:
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_CANNOT_PAUSE,
                    IDS_APP_CAPTION, name);
        return;
    default:
        // The system's text for the code, or the service's own code, which
        // only the service can explain.
        if (code - POLL_ERROR_BASE == ERROR_SERVICE_SPECIFIC_ERROR) {
            ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION,
                        IDS_SERVICE_SPECIFIC_EXIT_CODE, IDS_APP_CAPTION, name,
                        code - POLL_ERROR_BASE, state->specificExitCode);
        } else {
            SetLastError((DWORD)(code - POLL_ERROR_BASE));
            ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_SERVICE_EXIT_CODE,
                        IDS_APP_CAPTION, name, code - POLL_ERROR_BASE);
        }
        return;
    }
}

// Shows the poll worker's result and ends the dialog. The handle is given up
// first, so that nothing reports the same result twice.
static void ReportControlResult(HWND dialog, PROGRESS_STATE *state)
{
    OwnedHandle thread(state->pollWorker);
    DWORD exitCode;

    state->pollWorker = NULL;
    if (GetExitCodeThread(thread, &exitCode))
        ShowControlResult(dialog, state, (int)exitCode);
    EndDialog(dialog, 0);
}

// "正在启动" before the service's name: what is asked of it.
static UINT RequestUnderWayText(int requestCode)
{
    switch (requestCode) {
    case SERVICE_CONTROL_STOP:
        return IDS_PROGRESS_STOPPING;
    case SERVICE_CONTROL_PAUSE:
        return IDS_PROGRESS_PAUSING;
    case SERVICE_CONTROL_CONTINUE:
        return IDS_PROGRESS_CONTINUING;
    default:
        return IDS_PROGRESS_STARTING;
    }
}

static void OnProgressInit(HWND dialog, PROGRESS_STATE *state)
{
    HWND bar = GetDlgItem(dialog, IDC_PROGRESS_BAR);

    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)state);
    state->window = dialog;
    SetDlgItemTextW(dialog, IDC_PROGRESS_REQUEST, ProgramText(RequestUnderWayText(state->requestCode)));
    SetDlgItemTextW(dialog, IDC_PROGRESS_NAME, state->serviceName);
    CenterDialog(dialog);
    SetWindowLongW(bar, GWL_STYLE, GetWindowLongW(bar, GWL_STYLE) | PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, TRUE, MARQUEE_STEP_MS);
    SetTimer(dialog, FIRST_POLL_TIMER, FIRST_POLL_DELAY, NULL);
}

static void OnFirstPollTimer(HWND dialog, PROGRESS_STATE *state)
{
    DWORD error;

    SetLastError(NO_ERROR);
    state->pollWorker = (HANDLE)_beginthreadex(NULL, 0, PollServiceState, state, 0, NULL);
    error = GetLastError();
    KillTimer(dialog, FIRST_POLL_TIMER);
    if (state->pollWorker)
        return;
    // Without a poll worker nothing would ever close the dialog, and the
    // user cannot: say so and close it here.
    SetLastError(error != NO_ERROR ? error : ERROR_NOT_ENOUGH_MEMORY);
    ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_RUNTIME_ERROR,
                IDS_APP_CAPTION);
    EndDialog(dialog, 0);
}

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    PROGRESS_STATE *state = ProgressState(dialog);

    switch (message) {
    case WM_INITDIALOG:
        OnProgressInit(dialog, (PROGRESS_STATE *)lParam);
        return TRUE;
    case WM_TIMER:
        if (wParam != FIRST_POLL_TIMER || !state)
            return FALSE;
        OnFirstPollTimer(dialog, state);
        return TRUE;
    case WM_SYSCOMMAND:
        // Alt+F4 and the like do nothing: the poll worker closes the dialog.
        return (wParam & 0xFFF0) == SC_CLOSE;
    case WM_CLOSE:
        // Only the poll worker's close counts; it comes as its last message.
        if (state && state->pollWorker) {
            WaitForWorkerThread(state->pollWorker);
            ReportControlResult(dialog, state);
        }
        return TRUE;
    }
    return FALSE;
}

void ShowProgressDialog(HWND owner, const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                        int requestCode)
{
    PROGRESS_STATE state = {};
    OwnedHandle controlWorker;

    if (!owner)
        owner = GetFocus();
    // The poll worker watches the request's worker through a handle of its
    // own, whatever becomes of the program's.
    if (ControlWorkerThread)
        DuplicateHandle(GetCurrentProcess(), ControlWorkerThread, GetCurrentProcess(),
                        controlWorker.Receive(), SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE,
                        0);
    state.connection = connection;
    state.serviceName = serviceName;
    state.requestCode = requestCode;
    state.controlWorker = controlWorker;

    OwnedLocal<DLGTEMPLATE> copy(LoadDialogTemplate(AppInstance, IDD_PROGRESS));
    if (!copy) {
        // The request is under way with no dialog to watch it: let it come
        // back, so that the caller's refresh shows its outcome, and say why
        // nothing was shown.
        DWORD error = GetLastError();
        WaitForWorkerThread(controlWorker);
        SetLastError(error != NO_ERROR ? error : ERROR_RESOURCE_NAME_NOT_FOUND);
        ShowMessage(AppInstance, owner, TRUE, MB_ICONEXCLAMATION, IDS_RUNTIME_ERROR,
                    IDS_APP_CAPTION);
        return;
    }
    DialogBoxIndirectParamW(AppInstance, copy, owner, ProgressDialogProc, (LPARAM)&state);
    // A dialog ended by other means than its poll worker's close: the worker
    // still uses the state.
    if (state.pollWorker) {
        WaitForWorkerThread(state.pollWorker);
        CloseHandle(state.pollWorker);
    }
}
