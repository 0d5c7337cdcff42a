// The window on another computer's services and back on this one's.
// Connecting runs on a worker thread of its own while a progress window
// with 取消 waits for it, so that the window answers however long the
// other computer takes; a computer that does not answer within the time
// limit is given up. Starting and stopping its Remote Registry (offered,
// never done unasked) run the same way, each on a connection of its own.
// A worker given up on is left to end by itself: it and the window share
// its job, and whichever lets go last frees it (and closes a connection
// that came too late).
#include "mainwindow/mainwindow.h"

#include <strsafe.h>

#include "base/base.h"
#include "control/control.h"
#include "editing/editing.h"
#include "resources/resource.h"
#include "services/services.h"
#include "ui/ui.h"

#define CONNECT_POLL_TIMER  1
#define CONNECT_POLL_MS     50

// How the wait for the worker ended.
typedef enum CONNECT_OUTCOME {
    CONNECT_ANSWERED  = 1,
    CONNECT_CANCELLED = 2,
    CONNECT_TIMED_OUT = 3,
} CONNECT_OUTCOME;

// What the worker does on the connection it opens.
typedef enum CONNECT_TASK {
    TASK_CONNECT        = 0,    // and learns whether Remote Registry may be started
    TASK_START_REGISTRY = 1,
    TASK_STOP_REGISTRY  = 2,
} CONNECT_TASK;

typedef struct CONNECT_JOB {
    volatile LONG      references;     // the worker's and the window's
    CONNECT_TASK       task;
    UINT               progressText;   // the progress window's text, of the computer's name
    WCHAR              computerName[COMPUTER_NAME_LENGTH];
    WCHAR              userName[USER_NAME_LENGTH];
    WCHAR              password[CONNECT_PASSWORD_LENGTH];   // wiped by the logon
    HANDLE             logon;          // a lost connection's logon, taken over
    HANDLE             done;           // set by the worker when it has answered
    DWORD              timeLimitMs;
    DWORD              started;
    SERVICE_CONNECTION connection;
    BOOL               opened;
    DWORD              error;
    BOOL               canStartRegistry;
    DWORD              taskError;      // the task's, on a connection that opened
} CONNECT_JOB;

// The window's connection to another computer (NULL on this computer), the
// connection it was created with, and whether the other computer was lost
// (said once; 刷新 connects again).
static SERVICE_CONNECTION       *OtherComputer;
static const SERVICE_CONNECTION *ThisComputer;
static BOOL                      ConnectionLost;

static void ReleaseConnectJob(CONNECT_JOB *job)
{
    if (InterlockedDecrement(&job->references) > 0)
        return;
    if (job->opened)
        CloseServiceConnection(&job->connection);
    if (job->logon)
        CloseHandle(job->logon);
    if (job->done)
        CloseHandle(job->done);
    SecureZeroMemory(job->password, sizeof(job->password));
    LocalFree(job);
}

static DWORD WINAPI ConnectWorker(LPVOID parameter)
{
    CONNECT_JOB *job = (CONNECT_JOB *)parameter;
    BOOL opened;

    if (job->logon) {
        HANDLE logon = job->logon;
        job->logon = NULL;
        opened = OpenServiceConnectionWithLogon(&job->connection, job->computerName,
                                                job->userName, logon, MANAGER_RIGHTS);
    } else {
        opened = OpenServiceConnectionAs(&job->connection, job->computerName, job->userName,
                                         job->password, MANAGER_RIGHTS);
    }
    job->error = opened ? ERROR_SUCCESS : GetLastError();
    SecureZeroMemory(job->password, sizeof(job->password));
    if (opened) {
        BOOL done = TRUE;
        switch (job->task) {
        case TASK_CONNECT:
            job->canStartRegistry = CanStartRemoteRegistry(&job->connection);
            break;
        case TASK_START_REGISTRY:
            // Half the time limit for the service to run: the rest is the
            // connection's and the registry's.
            done = StartRemoteRegistry(&job->connection, job->timeLimitMs / 2);
            break;
        case TASK_STOP_REGISTRY:
            done = StopRemoteRegistry(&job->connection);
            break;
        }
        job->taskError = done ? ERROR_SUCCESS : GetLastError();
    }
    job->opened = opened;
    SetEvent(job->done);
    ReleaseConnectJob(job);
    return 0;
}

static void OnConnectingInit(HWND dialog, CONNECT_JOB *job)
{
    WCHAR text[COMPUTER_NAME_LENGTH + 128];

    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)job);
    FormatText(text, _countof(text), job->progressText ? job->progressText : IDS_CONNECTING,
               job->computerName);
    SetDlgItemTextW(dialog, IDC_CONNECTING_TEXT, text);
    SendDlgItemMessageW(dialog, IDC_CONNECTING_BAR, PBM_SETMARQUEE, TRUE, 30);
    CenterDialog(dialog);
    SetTimer(dialog, CONNECT_POLL_TIMER, CONNECT_POLL_MS, NULL);
}

static void OnConnectingTimer(HWND dialog, CONNECT_JOB *job)
{
    if (WaitForSingleObject(job->done, 0) == WAIT_OBJECT_0) {
        KillTimer(dialog, CONNECT_POLL_TIMER);
        EndDialog(dialog, CONNECT_ANSWERED);
    } else if (GetTickCount() - job->started >= job->timeLimitMs) {
        KillTimer(dialog, CONNECT_POLL_TIMER);
        EndDialog(dialog, CONNECT_TIMED_OUT);
    }
}

static INT_PTR CALLBACK ConnectingDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                             LPARAM lParam)
{
    CONNECT_JOB *job = (CONNECT_JOB *)GetWindowLongPtrW(dialog, DWLP_USER);

    switch (message) {
    case WM_INITDIALOG:
        OnConnectingInit(dialog, (CONNECT_JOB *)lParam);
        return TRUE;
    case WM_TIMER:
        if (wParam == CONNECT_POLL_TIMER && job)
            OnConnectingTimer(dialog, job);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            KillTimer(dialog, CONNECT_POLL_TIMER);
            EndDialog(dialog, CONNECT_CANCELLED);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

static void ShowConnectError(HWND window, LPCWSTR computerName, DWORD error)
{
    SetLastError(error);
    UINT textId = ConnectErrorMessage(error);
    if (textId == IDS_CONNECT_OTHER_CREDENTIALS)
        ShowMessage(AppInstance, window, TRUE, MB_ICONEXCLAMATION, textId, IDS_CONNECT_CAPTION,
                    computerName, computerName);
    else
        ShowMessage(AppInstance, window, TRUE, MB_ICONEXCLAMATION, textId, IDS_CONNECT_CAPTION,
                    computerName, error);
}

void ShowWindowComputer(HWND window)
{
    const SERVICE_CONNECTION *connection = WindowConnection(window);
    WCHAR title[APP_TEXT_LENGTH + COMPUTER_NAME_LENGTH + USER_NAME_LENGTH + 8];

    if (!IsRemoteConnection(connection))
        StringCchCopyW(title, _countof(title), AppCaption);
    else if (connection->userName[0])
        FormatText(title, _countof(title), IDS_TITLE_COMPUTER_USER, AppCaption,
                   connection->computerName, connection->userName);
    else
        FormatText(title, _countof(title), IDS_TITLE_COMPUTER, AppCaption,
                   connection->computerName);
    SetWindowTextW(window, title);
    HMENU menu = GetMenu(window);
    if (menu)
        EnableMenuItem(menu, IDM_LOCAL_COMPUTER,
                       MF_BYCOMMAND | (IsRemoteConnection(connection) ? MF_ENABLED : MF_GRAYED));
}

// The window works with the connection from now on (NULL: this computer's
// again); the connection to another computer it had goes.
static void UseWindowConnection(HWND window, SERVICE_CONNECTION *other)
{
    if (!ThisComputer)
        ThisComputer = WindowConnection(window);
    SetPropW(window, WINDOW_CONNECTION_PROPERTY,
             (HANDLE)(other ? other : ThisComputer));
    // The other computer's thread closes its connection after the call it
    // is in.
    CloseConnectionAndThread(OtherComputer);
    OtherComputer = other;
    CountWindowConnection();
    // Without a thread of its own (none could be made) the window talks to
    // the other computer itself.
    if (other)
        StartConnectionThread(other);
    ConnectionLost = FALSE;
    ShowWindowComputer(window);
    ApplyAutoRefresh(window);
    RefreshServiceList(window, CurrentCategory, CurrentStateFilter);
}

// Runs the worker and the progress window; the connection when it opened,
// with what its task found.
static SERVICE_CONNECTION *WaitForConnection(HWND window, CONNECT_JOB *job,
                                             DWORD *taskError = NULL,
                                             BOOL *canStartRegistry = NULL)
{
    DWORD threadId;

    job->done = CreateEventW(NULL, TRUE, FALSE, NULL);
    job->timeLimitMs = ConnectTimeLimitSeconds() * 1000;
    job->started = GetTickCount();
    job->references = 2;
    OwnedHandle worker(job->done ? CreateThread(NULL, 0, ConnectWorker, job, 0, &threadId)
                                 : NULL);
    if (!worker) {
        DWORD error = GetLastError();
        job->references = 1;
        ReleaseConnectJob(job);
        ShowConnectError(window, L"", error);
        return NULL;
    }
    WCHAR computerName[COMPUTER_NAME_LENGTH];
    StringCchCopyW(computerName, _countof(computerName), job->computerName);
    INT_PTR outcome = RunModalDialog(IDD_CONNECTING, window, ConnectingDialogProc, (LPARAM)job);
    SERVICE_CONNECTION *connection = NULL;
    DWORD error = job->error;
    BOOL opened = outcome == CONNECT_ANSWERED && job->opened;
    if (taskError)
        *taskError = opened ? job->taskError : ERROR_SUCCESS;
    if (canStartRegistry)
        *canStartRegistry = opened && job->canStartRegistry;
    if (opened && (connection = AllocateLocal<SERVICE_CONNECTION>(1)) != NULL) {
        *connection = job->connection;
        ZeroMemory(&job->connection, sizeof(job->connection));
        job->opened = FALSE;
    }
    ReleaseConnectJob(job);

    if (outcome == CONNECT_TIMED_OUT)
        ShowMessage(AppInstance, window, FALSE, MB_ICONEXCLAMATION, IDS_CONNECT_TIMED_OUT,
                    IDS_CONNECT_CAPTION, computerName, ConnectTimeLimitSeconds());
    else if (outcome == CONNECT_ANSWERED && !opened)
        ShowConnectError(window, computerName, error);
    return connection;
}

static CONNECT_JOB *NewConnectJob(LPCWSTR computerName, LPCWSTR userName)
{
    CONNECT_JOB *job = AllocateLocal<CONNECT_JOB>(1);

    if (!job)
        return NULL;
    if (!NormalizeComputerName(computerName, job->computerName, _countof(job->computerName)) ||
        (userName && FAILED(StringCchCopyW(job->userName, _countof(job->userName), userName)))) {
        LocalFree(job);
        SetLastError(ERROR_INVALID_COMPUTERNAME);
        return NULL;
    }
    return job;
}

// A job on a connection of its own to the computer the connection names,
// as its user.
static CONNECT_JOB *NewTaskJob(const SERVICE_CONNECTION *connection, CONNECT_TASK task,
                               UINT progressText)
{
    CONNECT_JOB *job = NewConnectJob(connection->computerName, connection->userName);

    if (job) {
        job->task = task;
        job->progressText = progressText;
        job->logon = DuplicateConnectionLogon(connection);
    }
    return job;
}

// Runs the task on a connection of its own to the connection's computer,
// behind the progress window; a task that failed is said with failedText.
// The task's connection, or NULL when it did not open (said already).
static SERVICE_CONNECTION *RunConnectionTask(HWND window, const SERVICE_CONNECTION *connection,
                                             CONNECT_TASK task, UINT progressText,
                                             UINT failedText)
{
    CONNECT_JOB *job = NewTaskJob(connection, task, progressText);
    DWORD error = ERROR_SUCCESS;
    SERVICE_CONNECTION *done = job ? WaitForConnection(window, job, &error) : NULL;

    if (done && error != ERROR_SUCCESS) {
        SetLastError(error);
        ShowMessage(AppInstance, window, TRUE, MB_ICONEXCLAMATION, failedText,
                    IDS_CONNECT_CAPTION, done->computerName, error);
    }
    return done;
}

// A new connection whose registry did not answer: offers to start the
// other computer's Remote Registry. The connection the window goes on
// with: the one it had, or one whose registry answers after the start.
static SERVICE_CONNECTION *OfferToStartRemoteRegistry(HWND window,
                                                      SERVICE_CONNECTION *connection)
{
    WCHAR systemText[256];

    SystemErrorText(connection->machineError, systemText, _countof(systemText));
    if (ShowMessage(AppInstance, window, FALSE, MB_ICONQUESTION | MB_YESNO,
                    IDS_REMOTE_REGISTRY_OFFER, IDS_CONNECT_CAPTION, connection->computerName,
                    connection->machineError, systemText) != IDYES)
        return connection;
    SERVICE_CONNECTION *started = RunConnectionTask(window, connection, TASK_START_REGISTRY,
                                                    IDS_REMOTE_REGISTRY_STARTING,
                                                    IDS_REMOTE_REGISTRY_START_FAILED);
    if (!started)
        return connection;
    // The new connection, whose registry answers now (or which at least
    // remembers that the start was sent).
    CloseServiceConnection(connection);
    LocalFree(connection);
    return started;
}

void LeaveOtherComputer(HWND window)
{
    if (!OtherComputer || !OtherComputer->startedRegistry || ConnectionLost)
        return;
    // Asked once, whatever the answer.
    OtherComputer->startedRegistry = FALSE;
    if (ShowMessage(AppInstance, window, FALSE, MB_ICONQUESTION | MB_YESNO,
                    IDS_REMOTE_REGISTRY_STOP_ASK, IDS_CONNECT_CAPTION,
                    OtherComputer->computerName) != IDYES)
        return;
    SERVICE_CONNECTION *stopping = RunConnectionTask(window, OtherComputer, TASK_STOP_REGISTRY,
                                                     IDS_REMOTE_REGISTRY_STOPPING,
                                                     IDS_REMOTE_REGISTRY_STOP_FAILED);
    if (stopping) {
        CloseServiceConnection(stopping);
        LocalFree(stopping);
    }
}

BOOL ConnectWindowToComputer(HWND window, LPCWSTR computerName, LPCWSTR userName,
                             LPWSTR password)
{
    CONNECT_JOB *job = IsControlWorkerRunning() ? NULL : NewConnectJob(computerName, userName);

    if (job && password)
        StringCchCopyW(job->password, _countof(job->password), password);
    if (password)
        SecureZeroMemory(password, lstrlenW(password) * sizeof(WCHAR));
    if (!job) {
        if (IsControlWorkerRunning())
            ShowMessage(AppInstance, window, FALSE, MB_ICONEXCLAMATION, IDS_CONNECT_BUSY,
                        IDS_CONNECT_CAPTION);
        else
            ShowMessage(AppInstance, window, FALSE, MB_ICONEXCLAMATION,
                        IDS_CONNECT_NAME_INVALID, IDS_CONNECT_CAPTION);
        return FALSE;
    }
    BOOL canStartRegistry = FALSE;
    SERVICE_CONNECTION *connection = WaitForConnection(window, job, NULL, &canStartRegistry);
    if (!connection)
        return FALSE;
    RememberRecentComputer(connection->computerName);
    if (canStartRegistry)
        connection = OfferToStartRemoteRegistry(window, connection);
    LeaveOtherComputer(window);
    UseWindowConnection(window, connection);
    return TRUE;
}

BOOL ReconnectWindow(HWND window)
{
    if (!OtherComputer)
        return FALSE;
    if (IsControlWorkerRunning()) {
        ShowMessage(AppInstance, window, FALSE, MB_ICONEXCLAMATION, IDS_CONNECT_BUSY,
                    IDS_CONNECT_CAPTION);
        return FALSE;
    }
    CONNECT_JOB *job = NewConnectJob(OtherComputer->computerName, OtherComputer->userName);
    if (!job)
        return FALSE;
    job->logon = DuplicateConnectionLogon(OtherComputer);
    SERVICE_CONNECTION *connection = WaitForConnection(window, job);
    if (!connection)
        return FALSE;
    // The Remote Registry started before the computer was lost is still
    // this program's to offer to stop.
    connection->startedRegistry = OtherComputer->startedRegistry;
    UseWindowConnection(window, connection);
    return TRUE;
}

void OnConnectCommand(HWND window)
{
    CONNECT_REQUEST request = {};

    if (IsControlWorkerRunning()) {
        ShowMessage(AppInstance, window, FALSE, MB_ICONEXCLAMATION, IDS_CONNECT_BUSY,
                    IDS_CONNECT_CAPTION);
        return;
    }
    if (RunModalDialog(IDD_CONNECT_COMPUTER, window, ConnectDialogProc, (LPARAM)&request) ==
        IDOK)
        ConnectWindowToComputer(window, request.computerName,
                                request.otherUser ? request.userName : NULL,
                                request.otherUser ? request.password : NULL);
    SecureZeroMemory(request.password, sizeof(request.password));
}

void OnLocalComputerCommand(HWND window)
{
    if (!OtherComputer)
        return;
    if (IsControlWorkerRunning()) {
        ShowMessage(AppInstance, window, FALSE, MB_ICONEXCLAMATION, IDS_CONNECT_BUSY,
                    IDS_CONNECT_CAPTION);
        return;
    }
    LeaveOtherComputer(window);
    UseWindowConnection(window, NULL);
}

void OnRefreshCommand(HWND window)
{
    if (OtherComputer && ConnectionLost) {
        ReconnectWindow(window);
        return;
    }
    // Another computer's self-built answers are kept between the live
    // list's looks without a change notification: 刷新 asks anew.
    RefreshServiceListAnew(window);
}

void NoteConnectionError(HWND window, DWORD error)
{
    const SERVICE_CONNECTION *connection = WindowConnection(window);

    if (!OtherComputer || ConnectionLost || connection != OtherComputer ||
        !IsConnectionLostError(error))
        return;
    // Said once: the live list's next look fails the same way.
    ConnectionLost = TRUE;
    SetLastError(error);
    ShowMessage(AppInstance, window, TRUE, MB_ICONEXCLAMATION, IDS_CONNECTION_LOST,
                IDS_CONNECT_CAPTION, connection->computerName, error);
}

BOOL IsWindowConnectionLost(void)
{
    return OtherComputer && ConnectionLost;
}

BOOL ConnectFromCommandLine(HWND window, LPCWSTR commandLine)
{
    WCHAR argument[COMPUTER_NAME_LENGTH] = L"";
    LPCWSTR start = commandLine;

    while (start && (*start == L' ' || *start == L'\t'))
        start++;
    if (!start || start[0] != L'\\' || start[1] != L'\\')
        return FALSE;
    int length = 0;
    while (start[length] && start[length] != L' ' && start[length] != L'\t')
        length++;
    if (FAILED(StringCchCopyNW(argument, _countof(argument), start, (size_t)length)))
        return FALSE;
    return ConnectWindowToComputer(window, argument, NULL, NULL);
}

void CloseOtherComputer(void)
{
    CloseConnectionAndThread(OtherComputer);
    OtherComputer = NULL;
    ThisComputer = NULL;
    ConnectionLost = FALSE;
}
