// The staged stop: a console program is asked with Ctrl+C, then with
// Ctrl+Break; the top-level windows of the job's processes get WM_CLOSE;
// whatever is left when the stop timeout runs out is ended with the job.
// The caller's check point advances throughout.
#include "srvany/host.h"

#include <stddef.h>
#include <strsafe.h>

#include "srvany/messages.h"

#define JOB_END_TIMEOUT 5000
#define JOB_POLL        50

typedef BOOL(WINAPI *ATTACH_CONSOLE)(DWORD);

enum STOP_ACTION { STOP_CTRL_C, STOP_CTRL_BREAK, STOP_CLOSE_WINDOWS };

static BOOL WINAPI IgnoreConsoleControl(DWORD controlType)
{
    return TRUE;
}

// Sends the event to every process on the program's console; the host
// attaches to that console for it and ignores the event itself. Ctrl+C
// cannot be sent to a process group of its own, so the whole console gets
// it. AttachConsole is looked up here: Windows 2000 has none, and there a
// console program goes on to the next stage at once.
static BOOL SendConsoleControl(DWORD processId, DWORD event)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    ATTACH_CONSOLE attach = kernel ? (ATTACH_CONSOLE)GetProcAddress(kernel, "AttachConsole") : NULL;
    BOOL sent;

    if (!attach)
        return FALSE;
    FreeConsole();
    if (!attach(processId))
        return FALSE;
    SetConsoleCtrlHandler(IgnoreConsoleControl, TRUE);
    sent = GenerateConsoleCtrlEvent(event, 0);
    FreeConsole();
    return sent;
}

typedef BOOL(WINAPI *ENUM_WINDOWS)(WNDENUMPROC, LPARAM);
typedef DWORD(WINAPI *GET_WINDOW_THREAD_PROCESS_ID)(HWND, LPDWORD);
typedef BOOL(WINAPI *POST_MESSAGE)(HWND, UINT, WPARAM, LPARAM);

// The job's processes and the window functions, looked up at run time:
// the host of a console program loads user32 only when it stops it, and
// keeps it out of its process until then (supervise.cpp).
typedef struct JOB_WINDOWS {
    GET_WINDOW_THREAD_PROCESS_ID getWindowThreadProcessId;
    POST_MESSAGE postMessage;
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
} JOB_WINDOWS;

static BOOL CALLBACK CloseJobWindow(HWND window, LPARAM lParam)
{
    const JOB_WINDOWS *processes = (const JOB_WINDOWS *)lParam;
    DWORD processId = 0;

    processes->getWindowThreadProcessId(window, &processId);
    for (DWORD i = 0; i < processes->list.NumberOfProcessIdsInList; i++) {
        if (processes->list.ProcessIdList[i] == processId) {
            processes->postMessage(window, WM_CLOSE, 0, 0);
            break;
        }
    }
    return TRUE;
}

static BOOL CloseJobWindows(HANDLE job)
{
    JOB_WINDOWS processes;
    HMODULE user = LoadLibraryW(L"user32.dll");
    ENUM_WINDOWS enumWindows = user ? (ENUM_WINDOWS)GetProcAddress(user, "EnumWindows") : NULL;
    BOOL result = FALSE;

    ZeroMemory(&processes, sizeof(processes));
    if (user) {
        processes.getWindowThreadProcessId =
            (GET_WINDOW_THREAD_PROCESS_ID)GetProcAddress(user, "GetWindowThreadProcessId");
        processes.postMessage = (POST_MESSAGE)GetProcAddress(user, "PostMessageW");
    }
    processes.list.NumberOfAssignedProcesses = 256;
    if (enumWindows && processes.getWindowThreadProcessId && processes.postMessage &&
        QueryInformationJobObject(job, JobObjectBasicProcessIdList, &processes.list,
                                  sizeof(processes) - offsetof(JOB_WINDOWS, list), NULL))
        result = enumWindows(CloseJobWindow, (LPARAM)&processes);
    // user32 stays loaded: a module loaded once cannot be unloaded safely.
    return result;
}

// Waits for the process until until ms after start, calling progress every
// slice with the time left. TRUE once it has ended.
static BOOL WaitForProcessUntil(HANDLE process, DWORD start, DWORD until, STOP_PROGRESS progress)
{
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= until)
            return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        DWORD slice = until - elapsed < HOST_STOP_SLICE ? until - elapsed : HOST_STOP_SLICE;
        if (WaitForSingleObject(process, slice) == WAIT_OBJECT_0)
            return TRUE;
        if (progress)
            progress(until - elapsed);
    }
}

void EndJob(HANDLE job, DWORD timeout, STOP_PROGRESS progress)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    DWORD start = GetTickCount(), reported = start;

    TerminateJobObject(job, HOST_KILLED_EXIT_CODE);
    while (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof(accounting), NULL) &&
           accounting.ActiveProcesses > 0 && GetTickCount() - start < timeout) {
        Sleep(JOB_POLL);
        if (progress && GetTickCount() - reported >= HOST_STOP_SLICE) {
            reported = GetTickCount();
            progress(reported - start < timeout ? timeout - (reported - start) : 0);
        }
    }
    if (progress)
        progress(0);
}

void StopHostedProgram(HANDLE job, HANDLE process, DWORD processId, BOOL console, DWORD timeout,
                       STOP_PROGRESS progress)
{
    static const struct {
        enum STOP_ACTION action;
        DWORD share;            // thirds of the timeout to wait after it
    } consoleStages[] = {
        { STOP_CTRL_C, 1 }, { STOP_CTRL_BREAK, 1 }, { STOP_CLOSE_WINDOWS, 1 },
    }, windowStages[] = {
        { STOP_CLOSE_WINDOWS, 3 },
    };
    DWORD start = GetTickCount();
    DWORD until = 0;
    size_t count = console ? _countof(consoleStages) : _countof(windowStages);
    BOOL ended = FALSE;

    // Until the first stage has had its time, as far as it is known now.
    if (progress)
        progress(count > 1 ? timeout / 3 : timeout);
    for (size_t i = 0; i < count && !ended; i++) {
        enum STOP_ACTION action = console ? consoleStages[i].action : windowStages[i].action;
        DWORD share = console ? consoleStages[i].share : windowStages[i].share;
        BOOL delivered;

        switch (action) {
        case STOP_CTRL_C:
            delivered = SendConsoleControl(processId, CTRL_C_EVENT);
            break;
        case STOP_CTRL_BREAK:
            delivered = SendConsoleControl(processId, CTRL_BREAK_EVENT);
            break;
        default:
            delivered = CloseJobWindows(job);
            break;
        }
        // A stage that could not be delivered gives its time to the next;
        // the last one waits out the whole timeout.
        until = i + 1 == count ? timeout : until + (delivered ? timeout / 3 * share : 0);
        ended = WaitForProcessUntil(process, start, until, progress);
    }
    if (!ended) {
        WCHAR waited[16];
        StringCchPrintfW(waited, _countof(waited), L"%lu", timeout);
        ReportHostEvent(EVENTLOG_WARNING_TYPE, MSG_STOP_FORCED, waited, (LPCWSTR)NULL);
    }
    // What the program started ends with it.
    EndJob(job, JOB_END_TIMEOUT, progress);
}
