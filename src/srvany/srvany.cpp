// srvany.exe: the service host of Kelvane's self-built services. Runs as an
// own-process service and starts the program named in its service's
// Parameters key ("Application", "AppDirectory", "AppParameters"), keeps it
// and every process it starts in a job, asks it to end when the service is
// stopped, and stops the service when the program ends by itself.
#include <windows.h>
#include <stddef.h>
#include <stdlib.h>
#include <strsafe.h>

#define PARAMETERS_KEY_FORMAT L"SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters"
#define APPLICATION_NAME      L"Application"
#define APPDIRECTORY_NAME     L"AppDirectory"
#define APPPARAMETERS_NAME    L"AppParameters"
#define KEY_PATH_LENGTH       512
#define COMMAND_LINE_LENGTH   32768
#define GRACE_PERIOD          5000      // ms a program has to end when asked
#define POLL_INTERVAL         500       // ms between stop-pending reports
#define START_WAIT_HINT       3000
#define STOP_WAIT_HINT        (2 * POLL_INTERVAL)
#define KILLED_EXIT_CODE      1

typedef struct HOSTED_PROGRAM {
    LPWSTR application;
    LPWSTR directory;
    LPWSTR parameters;
} HOSTED_PROGRAM;

static SERVICE_STATUS_HANDLE StatusHandle;  // of the hosted service
static SERVICE_STATUS        HostStatus;
static HANDLE                StopEvent;     // set by a stop or shutdown request

static void ReportStatus(DWORD state, DWORD win32ExitCode, DWORD specificExitCode, DWORD waitHint)
{
    HostStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    HostStatus.dwCurrentState = state;
    HostStatus.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    HostStatus.dwWin32ExitCode = win32ExitCode;
    HostStatus.dwServiceSpecificExitCode = specificExitCode;
    HostStatus.dwWaitHint = waitHint;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
        HostStatus.dwCheckPoint = 0;
    else
        HostStatus.dwCheckPoint++;
    SetServiceStatus(StatusHandle, &HostStatus);
}

static DWORD WINAPI HostControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        SetEvent(StopEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Reads a string value of any length, stored with or without its
// terminating NUL, expanding REG_EXPAND_SZ. *text is NULL when the value is
// absent; the result is the registry's error otherwise.
static LONG ReadStringValue(HKEY key, LPCWSTR name, LPWSTR *text)
{
    DWORD type = 0, size = 0;
    LONG status;
    LPWSTR raw = NULL;

    *text = NULL;
    for (;;) {
        status = RegQueryValueExW(key, name, NULL, &type, NULL, &size);
        if (status != ERROR_SUCCESS)
            return status;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return ERROR_INVALID_DATA;
        // Two spare characters: the text ends in a NUL whether or not one
        // was stored.
        raw = (LPWSTR)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size + 2 * sizeof(WCHAR));
        if (!raw)
            return ERROR_NOT_ENOUGH_MEMORY;
        DWORD read = size;
        status = RegQueryValueExW(key, name, NULL, &type, (LPBYTE)raw, &read);
        if (status == ERROR_SUCCESS)
            break;
        HeapFree(GetProcessHeap(), 0, raw);
        if (status != ERROR_MORE_DATA)
            return status;
    }

    if (type == REG_EXPAND_SZ) {
        DWORD needed = ExpandEnvironmentStringsW(raw, NULL, 0);
        LPWSTR expanded = needed ? (LPWSTR)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                                     (needed + 1) * sizeof(WCHAR)) : NULL;
        if (!expanded || ExpandEnvironmentStringsW(raw, expanded, needed + 1) == 0) {
            DWORD error = expanded ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
            HeapFree(GetProcessHeap(), 0, expanded);
            HeapFree(GetProcessHeap(), 0, raw);
            return error;
        }
        HeapFree(GetProcessHeap(), 0, raw);
        raw = expanded;
    }
    *text = raw;
    return ERROR_SUCCESS;
}

static void FreeHostedProgram(HOSTED_PROGRAM *program)
{
    HeapFree(GetProcessHeap(), 0, program->application);
    HeapFree(GetProcessHeap(), 0, program->directory);
    HeapFree(GetProcessHeap(), 0, program->parameters);
    ZeroMemory(program, sizeof(*program));
}

// Removes one pair of double quotes around the whole text.
static void Unquote(LPWSTR text)
{
    size_t length = lstrlenW(text);
    if (length >= 2 && text[0] == L'"' && text[length - 1] == L'"') {
        MoveMemory(text, text + 1, (length - 2) * sizeof(WCHAR));
        text[length - 2] = L'\0';
    }
}

// The program's folder: the application path up to its last backslash,
// keeping the backslash of a drive's root.
static LPWSTR FolderOf(LPCWSTR path)
{
    size_t length = lstrlenW(path);
    LPWSTR folder = (LPWSTR)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (length + 1) * sizeof(WCHAR));
    if (!folder)
        return NULL;
    StringCchCopyW(folder, length + 1, path);
    LPWSTR last = NULL;
    for (LPWSTR at = folder; *at; at++) {
        if (*at == L'\\' || *at == L'/')
            last = at;
    }
    if (last)
        last[last == folder + 2 && folder[1] == L':' ? 1 : 0] = L'\0';
    return folder;
}

// Reads the hosted program from the service's Parameters key. Answers a
// Win32 error: ERROR_BAD_CONFIGURATION when the key or its Application
// value is missing or empty.
static DWORD ReadHostedProgram(LPCWSTR serviceName, HOSTED_PROGRAM *program)
{
    WCHAR keyPath[KEY_PATH_LENGTH];
    HKEY key;
    LONG status;

    ZeroMemory(program, sizeof(*program));
    if (FAILED(StringCchPrintfW(keyPath, _countof(keyPath), PARAMETERS_KEY_FORMAT, serviceName)))
        return ERROR_BAD_CONFIGURATION;
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_BAD_CONFIGURATION;
    if (status != ERROR_SUCCESS)
        return status;

    status = ReadStringValue(key, APPLICATION_NAME, &program->application);
    if (status == ERROR_SUCCESS)
        status = ReadStringValue(key, APPDIRECTORY_NAME, &program->directory);
    if (status == ERROR_FILE_NOT_FOUND)
        status = ERROR_SUCCESS;
    if (status == ERROR_SUCCESS)
        status = ReadStringValue(key, APPPARAMETERS_NAME, &program->parameters);
    if (status == ERROR_FILE_NOT_FOUND)
        status = ERROR_SUCCESS;
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && (!program->application || !program->application[0]))
        status = ERROR_BAD_CONFIGURATION;
    if (status != ERROR_SUCCESS) {
        FreeHostedProgram(program);
        return status;
    }

    Unquote(program->application);
    if (!program->directory || !program->directory[0]) {
        HeapFree(GetProcessHeap(), 0, program->directory);
        program->directory = FolderOf(program->application);
        if (!program->directory) {
            FreeHostedProgram(program);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    return ERROR_SUCCESS;
}

// TRUE for a program of the console subsystem, read from its headers.
static BOOL IsConsoleProgram(LPCWSTR path)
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

// Starts the program suspended, puts it into a job that ends every process
// in it when the job closes, then lets it run. Answers a Win32 error.
static DWORD StartHostedProgram(const HOSTED_PROGRAM *program, BOOL console, HANDLE *job,
                                PROCESS_INFORMATION *process)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    STARTUPINFOW startup;
    LPWSTR commandLine;
    DWORD error = ERROR_SUCCESS;
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;

    *job = NULL;
    ZeroMemory(process, sizeof(*process));
    if (GetFileAttributesW(program->application) == INVALID_FILE_ATTRIBUTES)
        return GetLastError();

    commandLine = (LPWSTR)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, COMMAND_LINE_LENGTH * sizeof(WCHAR));
    if (!commandLine)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (FAILED(StringCchPrintfW(commandLine, COMMAND_LINE_LENGTH, L"\"%s\" %s", program->application,
                                program->parameters ? program->parameters : L""))) {
        error = ERROR_FILENAME_EXCED_RANGE;
        goto done;
    }

    *job = CreateJobObjectW(NULL, NULL);
    if (!*job) {
        error = GetLastError();
        goto done;
    }
    ZeroMemory(&limits, sizeof(limits));
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(*job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        error = GetLastError();
        goto done;
    }

    // A console program gets a console of its own without a window, so
    // that it can be sent Ctrl+Break; its own process group keeps the
    // host out of that.
    if (console)
        flags |= CREATE_NO_WINDOW;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    if (!CreateProcessW(program->application, commandLine, NULL, NULL, FALSE, flags, NULL,
                        program->directory, &startup, process)) {
        error = GetLastError();
        goto done;
    }
    if (!AssignProcessToJobObject(*job, process->hProcess)) {
        error = GetLastError();
        TerminateProcess(process->hProcess, KILLED_EXIT_CODE);
        CloseHandle(process->hThread);
        CloseHandle(process->hProcess);
        ZeroMemory(process, sizeof(*process));
        goto done;
    }
    ResumeThread(process->hThread);

done:
    HeapFree(GetProcessHeap(), 0, commandLine);
    if (error != ERROR_SUCCESS && *job) {
        CloseHandle(*job);
        *job = NULL;
    }
    return error;
}

static BOOL WINAPI IgnoreConsoleControl(DWORD controlType)
{
    return TRUE;
}

static BOOL CALLBACK CloseJobWindow(HWND window, LPARAM lParam)
{
    const JOBOBJECT_BASIC_PROCESS_ID_LIST *processes = (const JOBOBJECT_BASIC_PROCESS_ID_LIST *)lParam;
    DWORD processId = 0;

    GetWindowThreadProcessId(window, &processId);
    for (DWORD i = 0; i < processes->NumberOfProcessIdsInList; i++) {
        if (processes->ProcessIdList[i] == processId) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            break;
        }
    }
    return TRUE;
}

// Asks the program to end: Ctrl+Break to a console program's process
// group, WM_CLOSE to the top-level windows of every process in the job.
static void AskProgramToEnd(HANDLE job, const PROCESS_INFORMATION *process, BOOL console)
{
    if (console) {
        FreeConsole();
        if (AttachConsole(process->dwProcessId)) {
            SetConsoleCtrlHandler(IgnoreConsoleControl, TRUE);
            GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process->dwProcessId);
            FreeConsole();
        }
        return;
    }

    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } processes;
    ZeroMemory(&processes, sizeof(processes));
    processes.list.NumberOfAssignedProcesses = 256;
    if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &processes, sizeof(processes), NULL))
        EnumWindows(CloseJobWindow, (LPARAM)&processes.list);
}

// Waits until no process of the job is left, at most timeout ms.
static void WaitForEmptyJob(HANDLE job, DWORD timeout)
{
    DWORD start = GetTickCount();
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;

    while (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof(accounting), NULL) &&
           accounting.ActiveProcesses > 0 && GetTickCount() - start < timeout)
        Sleep(50);
}

// The stop request: ask, wait out the grace period with advancing check
// points, then end whatever is left in the job.
static void StopHostedProgram(HANDLE job, const PROCESS_INFORMATION *process, BOOL console)
{
    DWORD waited = 0;

    ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, 0, STOP_WAIT_HINT);
    AskProgramToEnd(job, process, console);
    while (waited < GRACE_PERIOD &&
           WaitForSingleObject(process->hProcess, POLL_INTERVAL) == WAIT_TIMEOUT) {
        waited += POLL_INTERVAL;
        ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, 0, STOP_WAIT_HINT);
    }
    TerminateJobObject(job, KILLED_EXIT_CODE);
    WaitForEmptyJob(job, GRACE_PERIOD);
    ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, 0, STOP_WAIT_HINT);
}

static void WINAPI HostServiceMain(DWORD argc, LPWSTR *argv)
{
    HOSTED_PROGRAM program;
    PROCESS_INFORMATION process;
    HANDLE job = NULL;
    BOOL console;
    DWORD error;
    DWORD exitCode = 0;
    LPCWSTR serviceName = argc > 0 ? argv[0] : L"";

    StatusHandle = RegisterServiceCtrlHandlerExW(serviceName, HostControlHandler, NULL);
    if (!StatusHandle)
        return;
    StopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    ReportStatus(SERVICE_START_PENDING, NO_ERROR, 0, START_WAIT_HINT);
    if (!StopEvent) {
        ReportStatus(SERVICE_STOPPED, GetLastError(), 0, 0);
        return;
    }

    error = ReadHostedProgram(serviceName, &program);
    if (error != ERROR_SUCCESS) {
        ReportStatus(SERVICE_STOPPED, error, 0, 0);
        return;
    }
    console = IsConsoleProgram(program.application);
    error = StartHostedProgram(&program, console, &job, &process);
    FreeHostedProgram(&program);
    if (error != ERROR_SUCCESS) {
        ReportStatus(SERVICE_STOPPED, error, 0, 0);
        return;
    }
    ReportStatus(SERVICE_RUNNING, NO_ERROR, 0, 0);

    HANDLE waits[2] = { process.hProcess, StopEvent };
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        // The program ended by itself; what it started ends with the job.
        GetExitCodeProcess(process.hProcess, &exitCode);
        TerminateJobObject(job, KILLED_EXIT_CODE);
        WaitForEmptyJob(job, GRACE_PERIOD);
    } else {
        StopHostedProgram(job, &process, console);
        exitCode = 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    if (exitCode == 0)
        ReportStatus(SERVICE_STOPPED, NO_ERROR, 0, 0);
    else
        ReportStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, exitCode, 0);
}

int wmain(int argc, WCHAR **argv)
{
    WCHAR name[] = L"";
    SERVICE_TABLE_ENTRYW services[] = {
        { name, HostServiceMain },
        { NULL, NULL },
    };

    if (!StartServiceCtrlDispatcherW(services))
        return (int)GetLastError();
    return 0;
}
