// The supervising loop: starts the program in a job that ends every
// process in it when the job closes, waits for it or for the stop request,
// and after an exit it was not asked for follows the exit action: the
// service stops with the program's code, or the program starts again
// after the restart delay, doubled for each run shorter than the throttle.
// The service stays RUNNING throughout a restart. Once the program has
// ended for good, its output is written to the end before the service
// stops.
#include "srvany/host.h"

#include <stddef.h>
#include <strsafe.h>

#include "srvany/messages.h"

#define COMMAND_LINE_LENGTH 32768
#define JOB_END_TIMEOUT     5000

BOOL IsConsoleProgram(LPCWSTR path)
{
    IMAGE_DOS_HEADER dos;
    WORD subsystem = 0;
    DWORD read = 0;
    BOOL console = FALSE;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);

    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    if (ReadFile(file, &dos, sizeof(dos), &read, NULL) && read == sizeof(dos) &&
        dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0 &&
        SetFilePointer(file, dos.e_lfanew + 4 + sizeof(IMAGE_FILE_HEADER) +
                       offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem), NULL, FILE_BEGIN)
            != INVALID_SET_FILE_POINTER &&
        ReadFile(file, &subsystem, sizeof(subsystem), &read, NULL) && read == sizeof(subsystem))
        console = subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
    CloseHandle(file);
    return console;
}

static HANDLE CreateProgramJob(void)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    HANDLE job = CreateJobObjectW(NULL, NULL);

    if (!job)
        return NULL;
    ZeroMemory(&limits, sizeof(limits));
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        DWORD error = GetLastError();
        CloseHandle(job);
        SetLastError(error);
        return NULL;
    }
    return job;
}

// Starts the program suspended, puts it into the job, then lets it run.
// Answers a Win32 error.
static DWORD StartProgram(const HOST_SETTINGS *settings, BOOL console, HANDLE job,
                          HOST_OUTPUT *output, PROCESS_INFORMATION *process)
{
    STARTUPINFOW startup;
    LPWSTR commandLine, desktop;
    DWORD error = ERROR_SUCCESS;
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    HANDLE out = HostOutputHandle(output, FALSE);
    HANDLE err = HostOutputHandle(output, TRUE);

    ZeroMemory(process, sizeof(*process));
    if (GetFileAttributesW(settings->application) == INVALID_FILE_ATTRIBUTES)
        return GetLastError();
    commandLine = (LPWSTR)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, COMMAND_LINE_LENGTH * sizeof(WCHAR));
    if (!commandLine)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (FAILED(StringCchPrintfW(commandLine, COMMAND_LINE_LENGTH, L"\"%s\" %s", settings->application,
                                settings->parameters ? settings->parameters : L""))) {
        error = ERROR_FILENAME_EXCED_RANGE;
        goto done;
    }

    // A console program gets a console of its own without a window, which
    // the host attaches to when it sends Ctrl+C.
    if (console)
        flags |= CREATE_NO_WINDOW;
    // The program's windows go on the desktop the host was started on,
    // where the host looks for them when it stops the program, also when
    // it has not joined a desktop yet (the host of a console program loads
    // user32 only for the stop).
    GetStartupInfoW(&startup);
    desktop = startup.lpDesktop && startup.lpDesktop[0] ? startup.lpDesktop : NULL;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.lpDesktop = desktop;
    if (out || err) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    if (!CreateProcessW(settings->application, commandLine, NULL, NULL, out || err, flags, NULL,
                        settings->directory, &startup, process)) {
        error = GetLastError();
        goto done;
    }
    if (!AssignProcessToJobObject(job, process->hProcess)) {
        error = GetLastError();
        TerminateProcess(process->hProcess, HOST_KILLED_EXIT_CODE);
        CloseHandle(process->hThread);
        CloseHandle(process->hProcess);
        ZeroMemory(process, sizeof(*process));
        goto done;
    }
    ResumeThread(process->hThread);

done:
    HeapFree(GetProcessHeap(), 0, commandLine);
    return error;
}

// The delay before the next start after a run of runTime ms; *next is the
// delay the next short run waits.
static DWORD RestartDelay(const HOST_SETTINGS *settings, DWORD runTime, DWORD *next)
{
    DWORD delay;

    if (runTime >= settings->throttle || *next == 0) {
        delay = settings->restartDelay;
    } else {
        delay = *next;
    }
    if (delay < HOST_MIN_RESTART_DELAY)
        delay = HOST_MIN_RESTART_DELAY;
    *next = delay > HOST_MAX_RESTART_DELAY / 2 ? HOST_MAX_RESTART_DELAY : delay * 2;
    return delay;
}

static BOOL RestartsAfter(DWORD exitAction, DWORD exitCode)
{
    return exitAction == HOST_EXIT_RESTART || (exitAction == HOST_EXIT_RESTART_FAILED && exitCode != 0);
}

static void ReportNumbers(WORD type, DWORD messageId, DWORD first, DWORD second)
{
    WCHAR one[16], two[16];
    StringCchPrintfW(one, _countof(one), L"%lu", first);
    StringCchPrintfW(two, _countof(two), L"%lu", second);
    ReportHostEvent(type, messageId, one, two, (LPCWSTR)NULL);
}

// Restarts come faster than the throttle allows: said once, when a run is
// the first of a row of short ones.
static void ReportThrottled(DWORD runTime, DWORD throttle, DWORD delay)
{
    WCHAR run[16], shortest[16], wait[16];
    StringCchPrintfW(run, _countof(run), L"%lu", runTime);
    StringCchPrintfW(shortest, _countof(shortest), L"%lu", throttle);
    StringCchPrintfW(wait, _countof(wait), L"%lu", delay);
    ReportHostEvent(EVENTLOG_WARNING_TYPE, MSG_RESTARTS_THROTTLED, run, shortest, wait, (LPCWSTR)NULL);
}

// The output gets what is left of the stop timeout since the stop began,
// and at least HOST_MIN_DRAIN.
static DWORD DrainTime(const HOST_SETTINGS *settings, DWORD stopBegan)
{
    DWORD elapsed = GetTickCount() - stopBegan;
    DWORD rest = elapsed < settings->stopTimeout ? settings->stopTimeout - elapsed : 0;
    return rest > HOST_MIN_DRAIN ? rest : HOST_MIN_DRAIN;
}

void SuperviseProgram(const HOST_SETTINGS *settings, HANDLE stopEvent,
                      const HOST_CALLBACKS *callbacks, DWORD *win32, DWORD *specific)
{
    BOOL console = IsConsoleProgram(settings->application);
    HOST_OUTPUT *output = NULL;
    PROCESS_INFORMATION process;
    DWORD restarts = 0, delay = 0, nextDelay = 0;
    DWORD stopBegan = GetTickCount();
    BOOL throttled = FALSE;
    HANDLE job = CreateProgramJob();

    *win32 = NO_ERROR;
    *specific = 0;
    // A program that crashes ends at once, to be restarted, instead of
    // waiting for Windows Error Reporting or a dialog no one sees: the
    // program inherits this error mode.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // The host joins the desktop when it loads user32; a windowed program
    // started before that would sit where WM_CLOSE does not reach it. A
    // console program's host loads it only for a stop.
    if (!console)
        LoadLibraryW(L"user32.dll");
    if (!job) {
        *win32 = GetLastError();
        return;
    }
    output = StartHostOutput(settings);

    for (;;) {
        DWORD error = StartProgram(settings, console, job, output, &process);
        if (error != ERROR_SUCCESS) {
            ReportHostError(EVENTLOG_ERROR_TYPE, MSG_START_FAILED, settings->application, error);
            *win32 = error;
            break;
        }
        DWORD started = GetTickCount();
        WCHAR processId[16];
        StringCchPrintfW(processId, _countof(processId), L"%lu", process.dwProcessId);
        ReportHostEvent(EVENTLOG_INFORMATION_TYPE, MSG_PROGRAM_STARTED, settings->application,
                        processId, (LPCWSTR)NULL);
        RecordProgramStarted(process.dwProcessId, restarts, delay);
        if (restarts == 0 && callbacks->running)
            callbacks->running();

        HANDLE waits[2] = { process.hProcess, stopEvent };
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            // Asked to stop.
            stopBegan = GetTickCount();
            StopHostedProgram(job, process.hProcess, process.dwProcessId, console,
                              settings->stopTimeout, callbacks->stopping);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            break;
        }

        DWORD exitCode = 0;
        DWORD runTime = GetTickCount() - started;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        RecordProgramEnded(exitCode);
        ReportNumbers(EVENTLOG_INFORMATION_TYPE, MSG_PROGRAM_ENDED, exitCode, runTime);

        if (!RestartsAfter(settings->exitAction, exitCode)) {
            // The service stops now: say so at once, while what the
            // program started ends with the job.
            stopBegan = GetTickCount();
            if (callbacks->stopping)
                callbacks->stopping(JOB_END_TIMEOUT);
            EndJob(job, JOB_END_TIMEOUT, callbacks->stopping);
            if (exitCode != 0) {
                *win32 = ERROR_SERVICE_SPECIFIC_ERROR;
                *specific = exitCode;
            }
            break;
        }

        // What the last run started does not outlive it.
        EndJob(job, JOB_END_TIMEOUT, NULL);
        delay = RestartDelay(settings, runTime, &nextDelay);
        if (runTime < settings->throttle && !throttled)
            ReportThrottled(runTime, settings->throttle, delay);
        throttled = runTime < settings->throttle;
        restarts++;
        ReportNumbers(EVENTLOG_WARNING_TYPE, MSG_RESTART_SCHEDULED, delay, restarts);
        RecordRestartWait(delay);
        if (WaitForSingleObject(stopEvent, delay) == WAIT_OBJECT_0) {
            stopBegan = GetTickCount();
            if (callbacks->stopping)
                callbacks->stopping(HOST_MIN_WAIT_HINT);
            break;
        }
    }

    StopHostOutput(output, DrainTime(settings, stopBegan), callbacks->stopping);
    CloseHandle(job);
}
