// Service host benchmark: srvany.exe run by the Service Control Manager,
// each figure a ratio against a floor measured beside it in the same run:
// - restart latency: a program's exit to its next process running (the
//   restart delay set to 0), against a bare loop that waits for the process
//   and creates it again;
// - output throughput: a program writing lines through the host into a
//   rotating file, against the same program writing straight to a file;
//   beside them, the same program writing into a bare pipe whose reader
//   drops the data, which shows what the pipe alone allows;
// - both streams: a program writing lines to stdout and stderr in turn,
//   through the host into two files and into one file they share, each
//   against the same program writing both into a bare pipe;
// - private memory of the host while it hosts (output captured), against a
//   minimal service program that does nothing.
// The executable is its own hosted program and its own minimal service.
// Run on demand by bench/run.sh; prints the ratios last.
//
// Arguments (optional): --restarts N (default 40), --megabytes N (default 32),
// --rounds N (default 5) of the both-streams figures, each a ratio of a
// pair measured side by side, the median printed.
#include <windows.h>

#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <strsafe.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostconfig/hostconfig.h"

#define RESTART_GOAL     1.5
#define THROUGHPUT_GOAL  0.7
#define MEMORY_GOAL      1.3
#define LINE_TEXT        "0123456789 the quick brown fox jumps over the lazy dog 0123456789\n"
#define WAIT_LIMIT       120000

static LARGE_INTEGER Frequency;
static SERVICE_STATUS_HANDLE IdleStatusHandle;
static SERVICE_STATUS IdleStatus;
static HANDLE IdleStop;

static LONGLONG Now(void)
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

static double Milliseconds(LONGLONG ticks)
{
    return ticks * 1000.0 / Frequency.QuadPart;
}

static void AppendLine(const std::wstring &path, const char *text)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written;
    if (file == INVALID_HANDLE_VALUE)
        return;
    WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(file);
}

// ---- the hosted program's modes ----

// Records its start and its exit in the file and ends with 3.
static int HostedExit(const std::wstring &path)
{
    char line[64];
    StringCchPrintfA(line, _countof(line), "start %lld\n", Now());
    AppendLine(path, line);
    StringCchPrintfA(line, _countof(line), "exit %lld\n", Now());
    AppendLine(path, line);
    return 3;
}

// Writes megabytes of lines to the handles, a block to each in turn, and
// records how long that took.
static int HostedWrite(HANDLE out, HANDLE err, int megabytes, const std::wstring &timing)
{
    std::string block;
    while (block.size() < 65536 - sizeof(LINE_TEXT))
        block += LINE_TEXT;
    ULONGLONG total = (ULONGLONG)megabytes * 1024 * 1024, done = 0;
    DWORD written;
    LONGLONG started = Now();
    for (int turn = 0; done < total; turn++) {
        HANDLE handle = err && turn % 2 ? err : out;
        if (!WriteFile(handle, block.data(), (DWORD)block.size(), &written, NULL))
            return 1;
        done += written;
    }
    char line[64];
    StringCchPrintfA(line, _countof(line), "%lld\n", Now() - started);
    AppendLine(timing, line);
    return 0;
}

static DWORD WINAPI IdleHandler(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_STOP)
        SetEvent(IdleStop);
    return NO_ERROR;
}

static void WINAPI IdleServiceMain(DWORD argc, LPWSTR *argv)
{
    IdleStop = CreateEventW(NULL, TRUE, FALSE, NULL);
    IdleStatusHandle = RegisterServiceCtrlHandlerExW(argc ? argv[0] : L"", IdleHandler, NULL);
    IdleStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    IdleStatus.dwCurrentState = SERVICE_RUNNING;
    IdleStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    SetServiceStatus(IdleStatusHandle, &IdleStatus);
    WaitForSingleObject(IdleStop, INFINITE);
    IdleStatus.dwCurrentState = SERVICE_STOPPED;
    IdleStatus.dwControlsAccepted = 0;
    SetServiceStatus(IdleStatusHandle, &IdleStatus);
}

// ---- the bench's side ----

static std::wstring SelfPath(void)
{
    WCHAR path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    return path;
}

static std::wstring Folder(const std::wstring &path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

static std::wstring ScratchFolder;
static SC_HANDLE Manager;

static void SetValue(const std::wstring &service, LPCWSTR name, DWORD type, const void *data, DWORD size)
{
    HKEY key;
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + service + L"\\Parameters";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) ==
        ERROR_SUCCESS) {
        RegSetValueExW(key, name, 0, type, (const BYTE *)data, size);
        RegCloseKey(key);
    }
}

static void SetText(const std::wstring &service, LPCWSTR name, const std::wstring &text)
{
    SetValue(service, name, REG_SZ, text.c_str(), (DWORD)((text.size() + 1) * sizeof(WCHAR)));
}

static void SetNumber(const std::wstring &service, LPCWSTR name, DWORD value)
{
    SetValue(service, name, REG_DWORD, &value, sizeof(value));
}

static SC_HANDLE CreateBenchService(const std::wstring &name, const std::wstring &binary)
{
    return CreateServiceW(Manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, (L"\"" + binary + L"\"").c_str(), NULL,
                          NULL, NULL, NULL, NULL);
}

static BOOL WaitForState(SC_HANDLE service, DWORD state, SERVICE_STATUS_PROCESS *status)
{
    DWORD started = GetTickCount(), needed;
    while (GetTickCount() - started < WAIT_LIMIT) {
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)status, sizeof(*status), &needed) &&
            status->dwCurrentState == state)
            return TRUE;
        Sleep(10);
    }
    return FALSE;
}

static void RemoveService(SC_HANDLE service)
{
    SERVICE_STATUS status;
    SERVICE_STATUS_PROCESS process;
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    WaitForState(service, SERVICE_STOPPED, &process);
    DeleteService(service);
    CloseServiceHandle(service);
}

static std::string ReadAll(const std::wstring &path)
{
    std::string text;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              0, NULL);
    char buffer[65536];
    DWORD read;
    if (file == INVALID_HANDLE_VALUE)
        return text;
    while (ReadFile(file, buffer, sizeof(buffer), &read, NULL) && read)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

static int CountStarts(const std::wstring &path)
{
    std::string text = ReadAll(path);
    int count = 0;
    for (size_t at = text.find("start "); at != std::string::npos; at = text.find("start ", at + 1))
        count++;
    return count;
}

// The median gap from each exit to the next start, in ms.
static double MedianRestartGap(const std::wstring &path)
{
    std::string text = ReadAll(path);
    std::vector<double> gaps;
    LONGLONG exited = 0;
    char word[16];
    long long value;
    for (const char *at = text.c_str(); sscanf(at, "%15s %lld", word, &value) == 2;) {
        if (strcmp(word, "exit") == 0)
            exited = value;
        else if (exited)
            gaps.push_back(Milliseconds(value - exited));
        at = strchr(at, '\n');
        if (!at)
            break;
        at++;
    }
    if (gaps.empty())
        return 0;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

// Runs this program with the arguments and waits for it.
static BOOL RunSelf(const std::wstring &arguments)
{
    STARTUPINFOW startup = { sizeof(startup) };
    PROCESS_INFORMATION process;
    std::wstring line = L"\"" + SelfPath() + L"\" " + arguments;
    if (!CreateProcessW(NULL, &line[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup, &process))
        return FALSE;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return TRUE;
}

static double RestartLatencyDirect(int restarts)
{
    std::wstring record = ScratchFolder + L"\\direct-restarts.txt";
    for (int i = 0; i <= restarts; i++) {
        if (!RunSelf(L"--hosted-exit \"" + record + L"\""))
            return 0;
    }
    return MedianRestartGap(record);
}

// The restart delay of the hosted runs: the least the host waits. The
// median gap less this is the host's own part of a restart.
#define HOSTED_RESTART_DELAY HOST_MIN_RESTART_DELAY

static double RestartLatencyHosted(const std::wstring &srvany, int restarts)
{
    std::wstring name = L"KvBenchHostRestart" + std::to_wstring(GetCurrentProcessId());
    std::wstring record = ScratchFolder + L"\\hosted-restarts.txt";
    SC_HANDLE service = CreateBenchService(name, srvany);
    if (!service)
        return 0;
    SetText(name, HOSTING_APPLICATION_NAME, SelfPath());
    SetText(name, HOSTING_APPPARAMETERS_NAME, L"--hosted-exit \"" + record + L"\"");
    SetNumber(name, HOSTING_EXITACTION_NAME, HOST_EXIT_RESTART);
    SetNumber(name, HOSTING_RESTARTDELAY_NAME, HOSTED_RESTART_DELAY);
    SetNumber(name, HOSTING_THROTTLE_NAME, 0);
    StartServiceW(service, 0, NULL);
    DWORD started = GetTickCount();
    while (CountStarts(record) <= restarts && GetTickCount() - started < WAIT_LIMIT)
        Sleep(20);
    RemoveService(service);
    double gap = MedianRestartGap(record);
    return gap > HOSTED_RESTART_DELAY ? gap - HOSTED_RESTART_DELAY : 0;
}

// The program's timing, read once: the file goes, for the next round.
static double ReadTiming(const std::wstring &path)
{
    std::string text = ReadAll(path);
    DeleteFileW(path.c_str());
    return text.empty() ? 0 : Milliseconds(_atoi64(text.c_str()));
}

static double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

static double ThroughputDirect(int megabytes)
{
    std::wstring out = ScratchFolder + L"\\direct.log", timing = ScratchFolder + L"\\direct-timing.txt";
    if (!RunSelf(L"--hosted-write-file " + std::to_wstring(megabytes) + L" \"" + out + L"\" \"" + timing + L"\""))
        return 0;
    return ReadTiming(timing);
}

// The program writes into a pipe as large as the host's, read here in
// pieces as large as the host's and dropped; with both, its stdout and
// stderr are that one pipe.
static double ThroughputBarePipe(int megabytes, bool both)
{
    const DWORD PIPE_BYTES = 256 * 1024, READ_BYTES = 65536;
    std::wstring timing = ScratchFolder + (both ? L"\\pipe-both-timing.txt" : L"\\pipe-timing.txt");
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), NULL, TRUE };
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, PIPE_BYTES))
        return 0;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = { sizeof(startup) };
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = both ? writeEnd : NULL;
    PROCESS_INFORMATION process;
    std::wstring line = L"\"" + SelfPath() + (both ? L"\" --hosted-write-both " : L"\" --hosted-write ") +
                        std::to_wstring(megabytes) + L" \"" + timing + L"\"";
    BOOL started = CreateProcessW(NULL, &line[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &startup,
                                  &process);
    CloseHandle(writeEnd);
    if (started) {
        std::vector<char> buffer(READ_BYTES);
        DWORD read;
        while (ReadFile(readEnd, buffer.data(), READ_BYTES, &read, NULL))
            ;
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return started ? ReadTiming(timing) : 0;
}

// What the hosted program writes, and where the host puts it.
enum HOSTED_OUTPUT {
    STDOUT_ONLY,        // stdout into a file
    BOTH_SEPARATE,      // stdout and stderr in turn, each into a file
    BOTH_SHARED,        // stdout and stderr in turn, into one file
};

// The program writes through the host into files rotated at 4 MB.
static double ThroughputHosted(const std::wstring &srvany, int megabytes, enum HOSTED_OUTPUT kind)
{
    static const LPCWSTR cases[][3] = {
        // stdout file, stderr file (none), timing file
        { L"\\hosted.log", NULL, L"\\hosted-timing.txt" },
        { L"\\out.log", L"\\err.log", L"\\separate-timing.txt" },
        { L"\\both.log", L"\\both.log", L"\\shared-timing.txt" },
    };
    std::wstring name = L"KvBenchHostOutput" + std::to_wstring(GetCurrentProcessId()) + std::to_wstring(kind);
    std::wstring timing = ScratchFolder + cases[kind][2];
    SC_HANDLE service = CreateBenchService(name, srvany);
    SERVICE_STATUS_PROCESS status;
    if (!service)
        return 0;
    SetText(name, HOSTING_APPLICATION_NAME, SelfPath());
    SetText(name, HOSTING_APPPARAMETERS_NAME, (kind == STDOUT_ONLY ? L"--hosted-write " : L"--hosted-write-both ") +
                                                  std::to_wstring(megabytes) + L" \"" + timing + L"\"");
    SetText(name, HOSTING_STDOUT_NAME, ScratchFolder + cases[kind][0]);
    if (cases[kind][1])
        SetText(name, HOSTING_STDERR_NAME, ScratchFolder + cases[kind][1]);
    SetNumber(name, HOSTING_ROTATEBYTES_NAME, 4 * 1024 * 1024);
    SetNumber(name, HOSTING_ROTATEKEEP_NAME, 2);
    StartServiceW(service, 0, NULL);
    WaitForState(service, SERVICE_STOPPED, &status);
    RemoveService(service);
    return ReadTiming(timing);
}

static SIZE_T PrivateBytes(DWORD processId)
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    SIZE_T bytes = 0;
    if (!process)
        return 0;
    if (GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS *)&counters, sizeof(counters)))
        bytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
    CloseHandle(process);
    return bytes;
}

// Private bytes of the service's process once it has settled.
static SIZE_T ServiceMemory(const std::wstring &name, const std::wstring &binary, bool hosting)
{
    SC_HANDLE service = CreateBenchService(name, binary);
    SERVICE_STATUS_PROCESS status;
    SIZE_T bytes = 0;
    if (!service)
        return 0;
    if (hosting) {
        SetText(name, HOSTING_APPLICATION_NAME, SelfPath());
        SetText(name, HOSTING_APPPARAMETERS_NAME, L"--hosted-wait");
        SetText(name, HOSTING_STDOUT_NAME, ScratchFolder + L"\\memory.log");
        SetText(name, HOSTING_STDERR_NAME, ScratchFolder + L"\\memory-errors.log");
    }
    StartServiceW(service, 0, NULL);
    if (WaitForState(service, SERVICE_RUNNING, &status)) {
        Sleep(1000);
        bytes = PrivateBytes(status.dwProcessId);
    }
    RemoveService(service);
    return bytes;
}

static void RemoveScratch(void)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((ScratchFolder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            DeleteFileW((ScratchFolder + L"\\" + found.cFileName).c_str());
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(ScratchFolder.c_str());
}

int wmain(int argc, WCHAR **argv)
{
    int restarts = 40, megabytes = 32, rounds = 5;

    QueryPerformanceFrequency(&Frequency);
    if (argc >= 3 && lstrcmpW(argv[1], L"--hosted-exit") == 0)
        return HostedExit(argv[2]);
    if (argc >= 4 && lstrcmpW(argv[1], L"--hosted-write") == 0)
        return HostedWrite(GetStdHandle(STD_OUTPUT_HANDLE), NULL, _wtoi(argv[2]), argv[3]);
    if (argc >= 4 && lstrcmpW(argv[1], L"--hosted-write-both") == 0)
        return HostedWrite(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE), _wtoi(argv[2]),
                           argv[3]);
    if (argc >= 5 && lstrcmpW(argv[1], L"--hosted-write-file") == 0) {
        HANDLE file = CreateFileW(argv[3], FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
        int result = HostedWrite(file, NULL, _wtoi(argv[2]), argv[4]);
        CloseHandle(file);
        return result;
    }
    if (argc >= 2 && lstrcmpW(argv[1], L"--hosted-wait") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    if (argc >= 2 && lstrcmpW(argv[1], L"--idle-service") == 0) {
        WCHAR empty[] = L"";
        SERVICE_TABLE_ENTRYW table[] = { { empty, IdleServiceMain }, { NULL, NULL } };
        return StartServiceCtrlDispatcherW(table) ? 0 : (int)GetLastError();
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (lstrcmpW(argv[i], L"--restarts") == 0)
            restarts = _wtoi(argv[i + 1]);
        else if (lstrcmpW(argv[i], L"--megabytes") == 0)
            megabytes = _wtoi(argv[i + 1]);
        else if (lstrcmpW(argv[i], L"--rounds") == 0)
            rounds = _wtoi(argv[i + 1]);
    }
    if (rounds < 1)
        rounds = 1;

    std::wstring srvany = Folder(Folder(SelfPath())) + L"\\srvany.exe";
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    ScratchFolder = std::wstring(temp) + L"kvbench-host-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(ScratchFolder.c_str(), NULL);
    Manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!Manager || GetFileAttributesW(srvany.c_str()) == INVALID_FILE_ATTRIBUTES) {
        wprintf(L"no service manager or no %ls\n", srvany.c_str());
        return 1;
    }

    double restartDirect = RestartLatencyDirect(restarts);
    double restartHosted = RestartLatencyHosted(srvany, restarts);
    double writeDirect = ThroughputDirect(megabytes);
    double writeHosted = ThroughputHosted(srvany, megabytes, STDOUT_ONLY);
    double writePipe = ThroughputBarePipe(megabytes, false);
    // Both streams: each round the bare pipe, two files and one shared file
    // side by side; the ratios are the pipe's time to the host's.
    std::vector<double> bothPipes, separateRatios, sharedRatios;
    for (int round = 0; round < rounds; round++) {
        double pipe = ThroughputBarePipe(megabytes, true);
        double separate = ThroughputHosted(srvany, megabytes, BOTH_SEPARATE);
        double shared = ThroughputHosted(srvany, megabytes, BOTH_SHARED);
        bothPipes.push_back(pipe);
        separateRatios.push_back(separate > 0 ? pipe / separate : 0);
        sharedRatios.push_back(shared > 0 ? pipe / shared : 0);
    }
    std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    SIZE_T memoryIdle = ServiceMemory(L"KvBenchIdle" + suffix, SelfPath() + L"\" --idle-service \"", false);
    SIZE_T memoryHost = ServiceMemory(L"KvBenchHostMemory" + suffix, srvany, true);
    RemoveScratch();
    CloseServiceHandle(Manager);

    printf("restart latency (median of %d): bare loop %.2f ms, host %.2f ms beyond its %d ms delay\n", restarts,
           restartDirect, restartHosted, HOSTED_RESTART_DELAY);
    printf("output of %d MB: straight to a file %.1f ms, through the host into a rotating file %.1f ms,"
           " into a bare pipe whose reader drops it %.1f ms\n",
           megabytes, writeDirect, writeHosted, writePipe);
    printf("both streams, %d MB in turn, %d rounds: into a bare pipe median %.1f ms; pipe to host, two files"
           " %.2f-%.2f, one shared file %.2f-%.2f\n",
           megabytes, rounds, Median(bothPipes),
           *std::min_element(separateRatios.begin(), separateRatios.end()),
           *std::max_element(separateRatios.begin(), separateRatios.end()),
           *std::min_element(sharedRatios.begin(), sharedRatios.end()),
           *std::max_element(sharedRatios.begin(), sharedRatios.end()));
    printf("private memory: idle service %.1f KB, host hosting a program %.1f KB\n", memoryIdle / 1024.0,
           memoryHost / 1024.0);
    double restartRatio = restartDirect > 0 ? restartHosted / restartDirect : 0;
    double throughputRatio = writeHosted > 0 ? writeDirect / writeHosted : 0;
    double memoryRatio = memoryIdle ? (double)memoryHost / memoryIdle : 0;
    printf("restart latency ratio %.2f (goal <= %.1f)\n", restartRatio, RESTART_GOAL);
    printf("output throughput ratio %.2f (goal >= %.1f); a bare pipe alone %.2f\n", throughputRatio,
           THROUGHPUT_GOAL, writePipe > 0 ? writeDirect / writePipe : 0);
    printf("private memory ratio %.2f (goal <= %.1f)\n", memoryRatio, MEMORY_GOAL);
    printf("both streams against a bare pipe (median of %d): two files %.2f, one shared file %.2f\n", rounds,
           Median(separateRatios), Median(sharedRatios));
    return 0;
}
