// kvctl.exe against Wine's real Service Control Manager: each verb run as
// its own process (its exit code, its standard output and error read back
// as bytes) and the result read back through the API; the bad-input table
// with nothing changed in the registry; the output encodings on a console,
// a file and a pipe with Chinese names. The stop rule with dependents runs
// in-process, where the dependency double answers what Wine does not.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "dependency_double.h"
#include "remote_computer_double.h"
#include "service_fixture.h"
#include "test_files.h"
#include "test_support.h"
#include "wine_gaps.h"

namespace {

// The result of one kvctl run. exitCode starts at (DWORD)-1 and keeps that value when the process
// never started, so a check on the code fails, and the reason RunKvctl appends to err is shown.
struct RunResult {
    DWORD exitCode = (DWORD)-1;
    std::string out;    // the bytes as written
    std::string err;
};

std::wstring BuildDirectory()
{
    // The folder above the test directory, made absolute by GetFullPathNameW. The input ends in a
    // separator, so the answer does too, and callers append file names such as kvctl.exe and
    // srvany.exe directly.
    WCHAR full[MAX_PATH];
    GetFullPathNameW((TestDirectory() + L"..\\").c_str(), MAX_PATH, full, NULL);
    return full;
}

// kvctl.exe is looked for in that build folder, not in the test directory.
std::wstring KvctlPath() { return BuildDirectory() + L"kvctl.exe"; }

std::string Utf8(const std::wstring &text)
{
    // Two passes. The first call, with no buffer, answers the byte count; the second fills a
    // string of exactly that size. The length is passed explicitly, so no terminator is converted,
    // and empty text gives an empty string.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL,
                                    NULL);
    std::string out(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], bytes, NULL, NULL);
    return out;
}

std::string ReadWholeFile(HANDLE file)
{
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    // Rewinds first: a handle the child inherited shares the file position with this process, so
    // after the child's writes the position is at the end and a read from there would answer
    // nothing.
    SetFilePointer(file, 0, NULL, FILE_BEGIN);
    // Stops at end of file (a successful read of zero bytes) or at the first failed read. The
    // bytes are kept exactly as read, with no conversion.
    while (ReadFile(file, buffer, sizeof(buffer), &read, NULL) && read > 0)
        text.append(buffer, read);
    return text;
}

HANDLE TemporaryFile()
{
    WCHAR folder[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // With 0 as the unique number, GetTempFileNameW creates an empty file with a new name;
    // CreateFileW then opens it again, truncated.
    GetTempFileNameW(folder, L"kvc", 0, path);
    // The handle is inheritable so it can be a child's standard output or error. Both share modes
    // let the child write while this handle stays open, and delete-on-close removes the file once
    // the last handle to it closes.
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), NULL, TRUE };
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, NULL);
}

// kvctl.exe with the arguments; standard output into a pipe (or a file),
// standard error into a file; standard input this process's, or a pipe
// holding input.
RunResult RunKvctl(const std::wstring &arguments, bool outputToFile = false,
                   const char *input = nullptr)
{
    RunResult result;
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), NULL, TRUE };
    HANDLE readEnd = NULL, writeEnd = NULL;
    HANDLE inputRead = NULL, inputWrite = NULL;
    // The whole input goes into the pipe and the write end is closed before the child starts, so
    // the child reads the input and then end of file. The inputs here are a few bytes, within the
    // pipe's default buffer, so WriteFile completes with no reader yet.
    if (input) {
        CreatePipe(&inputRead, &inputWrite, &inherit, 0);
        // The write end is kept from the child: an inherited copy would keep the pipe open, and
        // the child's read would never see end of file.
        SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
        DWORD written = 0;
        WriteFile(inputWrite, input, (DWORD)strlen(input), &written, NULL);
        CloseHandle(inputWrite);
    }
    HANDLE outFile = outputToFile ? TemporaryFile() : INVALID_HANDLE_VALUE;
    HANDLE errFile = TemporaryFile();

    if (!outputToFile) {
        // Only the write end goes to the child; the read end stays in this process.
        CreatePipe(&readEnd, &writeEnd, &inherit, 0);
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup = { sizeof(startup) };
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Without input, the child gets this process's standard input as it is.
    startup.hStdInput = input ? inputRead : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outputToFile ? outFile : writeEnd;
    startup.hStdError = errFile;
    PROCESS_INFORMATION process = {};
    // The program's quoted path comes first as the command line's first word. CreateProcessW
    // passes the line as written, and the path may hold blanks.
    std::wstring commandLine = L"\"" + KvctlPath() + L"\" " + arguments;
    // Handle inheritance must be on for the standard handles to reach the child; CREATE_NO_WINDOW
    // keeps it from opening a console window.
    BOOL started = CreateProcessW(KvctlPath().c_str(), &commandLine[0], NULL, NULL, TRUE,
                                  CREATE_NO_WINDOW, NULL, NULL, &startup, &process);
    DWORD startError = started ? ERROR_SUCCESS : GetLastError();
    if (started) {
        if (!outputToFile) {
            // This process's copy of the write end is closed before reading. Otherwise ReadFile
            // would wait forever after the child ends, since any open write end keeps the pipe
            // from reporting end of file.
            CloseHandle(writeEnd);
            writeEnd = NULL;
            char buffer[4096];
            DWORD read;
            // Reading before waiting keeps a child with more output than the pipe buffer from
            // blocking on its write while this process waits for it to end.
            while (ReadFile(readEnd, buffer, sizeof(buffer), &read, NULL) && read > 0)
                result.out.append(buffer, read);
        }
        // Waits at most two minutes. A child still running then leaves GetExitCodeProcess
        // answering STILL_ACTIVE, which no expected code equals.
        WaitForSingleObject(process.hProcess, 120000);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (inputRead)
        CloseHandle(inputRead);
    if (outputToFile) {
        // A file of standard output is read only after the child has ended, from its start.
        result.out = ReadWholeFile(outFile);
        CloseHandle(outFile);
    }
    result.err = ReadWholeFile(errFile);
    CloseHandle(errFile);
    // Said where a failed check prints the standard error: a program that
    // never ran has no exit code (the result keeps -1).
    if (!started)
        result.err += "(kvctl.exe did not start: CreateProcessW failed with " +
                      std::to_string(startError) + ")";
    // writeEnd is still open here only when the process did not start.
    if (readEnd)
        CloseHandle(readEnd);
    if (writeEnd)
        CloseHandle(writeEnd);
    return result;
}

bool Contains(const std::string &text, const std::wstring &part)
{
    // The part is compared as UTF-8 bytes, so a match also shows that the output was written in
    // UTF-8.
    return text.find(Utf8(part)) != std::string::npos;
}

DWORD ServiceState(const std::wstring &name)
{
    SERVICE_STATUS_PROCESS status = {};
    // 0 when the status cannot be read. No SERVICE_* state has that value, so a check against any
    // state fails.
    return QueryTestServiceStatus(name, &status) ? status.dwCurrentState : 0;
}

bool ServicePresent(const std::wstring &name)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    // Only query-status access is asked for, which is enough to tell whether the service exists.
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != NULL;
}

// The names of every service the manager lists: what a refused command
// must leave as it was.
std::vector<std::wstring> AllServiceNames()
{
    std::vector<std::wstring> names;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    // One call with a 512 KiB buffer and resume 0: the names come only if the whole list fits,
    // otherwise the vector stays empty. A comparison of two lists relies on the manager
    // enumerating in the same order each time.
    std::vector<BYTE> buffer(512 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    if (EnumServicesStatusW(manager, SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL,
                            (LPENUM_SERVICE_STATUSW)buffer.data(), (DWORD)buffer.size(), &needed,
                            &count, &resume)) {
        const ENUM_SERVICE_STATUSW *entries = (const ENUM_SERVICE_STATUSW *)buffer.data();
        for (DWORD i = 0; i < count; i++)
            names.push_back(entries[i].lpServiceName);
    }
    CloseServiceHandle(manager);
    return names;
}

std::wstring HostedAppPath() { return TestDirectory() + L"hostedapp.exe"; }

// A text value of the service's key (below: a subkey such as Parameters).
std::wstring ReadServiceText(const std::wstring &service, const wchar_t *below,
                             const wchar_t *value)
{
    WCHAR text[1024] = L"";
    // One WCHAR is held back from the size, and the buffer starts zeroed, so a stored string
    // without its terminator still ends inside the buffer. Any failure, a string of more than 1023
    // characters, or a value that is not REG_SZ or REG_EXPAND_SZ answers empty text.
    DWORD size = sizeof(text) - sizeof(WCHAR), type = 0;
    HKEY key = NULL;
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + service;
    if (below)
        path += std::wstring(L"\\") + below;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        if (RegQueryValueExW(key, value, NULL, &type, (LPBYTE)text, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            text[0] = L'\0';
        RegCloseKey(key);
    }
    return text;
}

std::wstring ReadParameter(const std::wstring &service, const wchar_t *value)
{
    // The Parameters subkey is where these tests read the host's values: Application,
    // AppDirectory, AppParameters and the marker.
    return ReadServiceText(service, L"Parameters", value);
}

std::wstring BinaryPathOf(const std::wstring &service)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE handle = OpenServiceW(manager, service.c_str(), SERVICE_QUERY_CONFIG);
    // An 8 KiB buffer. A configuration that needs more makes the query fail and the path stays
    // empty, as it does when the service cannot be opened.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    std::wstring path;
    if (handle && QueryServiceConfigW(handle, (LPQUERY_SERVICE_CONFIGW)buffer.data(),
                                      (DWORD)buffer.size(), &needed))
        path = ((LPQUERY_SERVICE_CONFIGW)buffer.data())->lpBinaryPathName;
    if (handle)
        CloseServiceHandle(handle);
    CloseServiceHandle(manager);
    return path;
}

}  // namespace

// ------------------------------------------------------------------- list

TEST(CliListTest, FiltersAndFormatsShowAServiceWithAChineseName)
{
    // Tests the list verb in its three machine formats and with its filters, for a stopped system
    // service whose display name holds blanks and Chinese.
    std::wstring name = UniqueServiceName(L"cli_list");
    TestServiceOptions options;
    options.displayName = L"命令行 列表 服务";
    ScopedTestService scoped(name);
    ASSERT_TRUE(CreateTestService(name, options));

    RunResult json = RunKvctl(L"list --format json");
    ASSERT_EQ(0u, json.exitCode) << json.err;
    // The JSON object is matched exactly as one line: key order, a blank after each colon and
    // comma, and the state and kind words.
    std::wstring entry = L"{\"name\": \"" + name + L"\", \"displayName\": \"命令行 列表 服务\", "
                         L"\"state\": \"stopped\", \"kind\": \"system\"}";
    EXPECT_TRUE(Contains(json.out, entry)) << json.out;

    RunResult csv = RunKvctl(L"list --format csv --state inactive --kind system");
    ASSERT_EQ(0u, csv.exitCode);
    // Offset 0 means the header is the first line. Rows end in a bare \n, not \r\n.
    EXPECT_EQ(0u, csv.out.find("name,displayName,state,kind\n"));
    EXPECT_TRUE(Contains(csv.out, name + L",命令行 列表 服务,stopped,system\n")) << csv.out;

    RunResult tsv = RunKvctl(L"list --format tsv");
    EXPECT_TRUE(Contains(tsv.out, name + L"\t命令行 列表 服务\tstopped\tsystem\n"));

    // The filters leave it out where the window's would.
    for (const wchar_t *filters : { L"--state active", L"--kind driver", L"--kind self-built" }) {
        // Each filter must exclude a stopped system service, and the exit code stays 0 when rows
        // are filtered out.
        RunResult filtered = RunKvctl(std::wstring(L"list --format csv ") + filters);
        EXPECT_EQ(0u, filtered.exitCode) << filters;
        EXPECT_FALSE(Contains(filtered.out, name)) << filters;
    }
    RunResult drivers = RunKvctl(L"list --kind driver --format csv");
    // With --kind driver, at least one row ends in the driver kind and none ends in the system
    // kind.
    EXPECT_TRUE(drivers.out.find(",driver\n") != std::string::npos) << drivers.out;
    EXPECT_TRUE(drivers.out.find(",system\n") == std::string::npos);
}

// The table places its state column by display columns, not characters, so a name of wide
// characters must not shift it.
TEST(CliListTest, TableAlignsColumnsByTheirWidthOnAConsole)
{
    std::wstring name = UniqueServiceName(L"cli_table");
    TestServiceOptions options;
    options.displayName = L"宽字符显示名称";   // 7 characters, 14 columns
    ScopedTestService scoped(name);
    ASSERT_TRUE(CreateTestService(name, options));

    RunResult table = RunKvctl(L"list");
    ASSERT_EQ(0u, table.exitCode);
    // Every row's state starts at the same column as the header's.
    std::vector<std::wstring> lines;
    // The table is decoded back to UTF-16 in two passes, as in Utf8, so each line can be searched
    // for the state words and measured with TextColumns.
    int length = MultiByteToWideChar(CP_UTF8, 0, table.out.c_str(), (int)table.out.size(), NULL, 0);
    std::wstring text(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, table.out.c_str(), (int)table.out.size(), &text[0], length);
    size_t start = 0;
    // Only lines ending in \n are split off; any text after the last \n is dropped.
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_GE(lines.size(), 2u);
    // The header word is tried first, then the state words. The answer is the width, in display
    // columns, of everything before the first word found, or -1 when a line holds none, which
    // fails the comparison for that line.
    auto stateColumn = [](const std::wstring &line) {
        for (const wchar_t *state : { L"状态", L"已经停止", L"正在运行", L"已经暂停", L"未知状态" }) {
            size_t at = line.find(state);
            if (at != std::wstring::npos) {
                std::wstring before = line.substr(0, at);
                return TextColumns(before.c_str());
            }
        }
        return -1;
    };
    int header = stateColumn(lines[0]);
    // Greater than 0 means the state column is not the first column.
    ASSERT_GT(header, 0);
    bool found = false;
    for (const std::wstring &line : lines) {
        // Every line, the header included, must have its state word at the header's column.
        EXPECT_EQ(header, stateColumn(line)) << Utf8(line);
        found = found || line.find(L"宽字符显示名称") != std::wstring::npos;
    }
    EXPECT_TRUE(found);
}

// ---------------------------------------------------------------- output

TEST(CliOutputTest, ChineseGoesToAFileAndAPipeAsUtf8)
{
    std::wstring name = UniqueServiceName(L"cli_utf8");
    TestServiceOptions options;
    options.displayName = L"输出编码 测试";
    ScopedTestService scoped(name);
    ASSERT_TRUE(CreateTestService(name, options));

    // Runs once with standard output on a pipe and once on a file; both must be UTF-8.
    for (bool toFile : { false, true }) {
        RunResult shown = RunKvctl(L"show " + name, toFile);
        ASSERT_EQ(0u, shown.exitCode) << toFile;
        // The bytes are UTF-8 (no byte-order mark), whatever the ANSI code page.
        EXPECT_TRUE(Contains(shown.out, L"输出编码 测试")) << toFile;
        EXPECT_NE("\xEF\xBB\xBF", shown.out.substr(0, 3));
    }
    // For a name the manager does not know, nothing goes to standard output, and standard error
    // carries the system's error number 1060 (ERROR_SERVICE_DOES_NOT_EXIST).
    RunResult missing = RunKvctl(L"show KvT_NoSuchService_cli");
    EXPECT_EQ((DWORD)KVCTL_EXIT_NO_SERVICE, missing.exitCode);
    EXPECT_TRUE(missing.out.empty());
    EXPECT_TRUE(missing.err.find("1060") != std::string::npos) << missing.err;
}

// Only failures are mapped to an exit code, and none of them reads as done,
// not even one for which the system gave no reason (a last error of 0).
TEST(CliOutputTest, EveryFailureHasAnExitCodeOtherThanDone)
{
    struct {
        DWORD error;
        int code;
    } cases[] = {
        { NO_ERROR, KVCTL_EXIT_FAILED },
        { ERROR_SERVICE_DOES_NOT_EXIST, KVCTL_EXIT_NO_SERVICE },
        { ERROR_SERVICE_MARKED_FOR_DELETE, KVCTL_EXIT_NO_SERVICE },
        { ERROR_ACCESS_DENIED, KVCTL_EXIT_ACCESS_DENIED },
        { ERROR_SERVICE_REQUEST_TIMEOUT, KVCTL_EXIT_NOT_REACHED },
        { ERROR_DEPENDENT_SERVICES_RUNNING, KVCTL_EXIT_REFUSED },
        { ERROR_SERVICE_EXISTS, KVCTL_EXIT_REFUSED },
        { ERROR_FILE_NOT_FOUND, KVCTL_EXIT_FAILED },
    };
    // ExitCodeOfError is called directly in this process. ERROR_FILE_NOT_FOUND shows that an error
    // without its own mapping falls to the general failure code.
    for (const auto &c : cases)
        EXPECT_EQ(c.code, ExitCodeOfError(c.error)) << c.error;
}

TEST(CliOutputTest, AConsoleGetsTheWideTextThroughTheConsoleFunctions)
{
    // A console screen buffer of this process: WriteStreamText must write
    // the characters themselves, not bytes of some code page.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    // A fresh screen buffer, so the characters read back at 0,0 can only be the ones
    // WriteStreamText wrote.
    HANDLE buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                              CONSOLE_TEXTMODE_BUFFER, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, buffer);
    ASSERT_TRUE(WriteStreamText(buffer, L"控制台 服务"));
    WCHAR read[16] = L"";
    DWORD count = 0;
    COORD origin = { 0, 0 };
    // Six cells from the origin, one for each character of the written text, are read back as
    // UTF-16 and compared.
    ASSERT_TRUE(ReadConsoleOutputCharacterW(buffer, read, 6, origin, &count));
    EXPECT_EQ(std::wstring(L"控制台 服务"), std::wstring(read, count).substr(0, 6));
    CloseHandle(buffer);
    FreeConsole();
}

TEST(CliOutputTest, TextColumnsCountChineseTwice)
{
    EXPECT_EQ(4, TextColumns(L"abcd"));
    EXPECT_EQ(8, TextColumns(L"正在运行"));
    // Worked example: in "a，b（c", the letters a, b and c take one column each and the two
    // full-width marks take two each, so 3 + 4 = 7.
    EXPECT_EQ(7, TextColumns(L"a，b（c"));
    WCHAR line[64] = L"";
    // "状态" takes 4 columns, so padding to 6 appends two blanks.
    AppendPadded(line, _countof(line), L"状态", 6);
    EXPECT_EQ(std::wstring(L"状态  "), line);
}

// ------------------------------------------------------------------ show

TEST(CliShowTest, JsonHoldsTheConfigurationWithStableNames)
{
    std::wstring name = UniqueServiceName(L"cli_show");
    TestServiceOptions options;
    // The display name holds double quotes so the JSON escaping is checked, and the start type is
    // disabled so the startType word is not the default.
    options.displayName = L"显示 \"引号\" 服务";
    options.startType = SERVICE_DISABLED;
    ScopedTestService scoped(name);
    ASSERT_TRUE(CreateTestService(name, options));

    RunResult shown = RunKvctl(L"show " + name + L" --format json");
    ASSERT_EQ(0u, shown.exitCode) << shown.err;
    EXPECT_TRUE(Contains(shown.out, L"\"name\": \"" + name + L"\"")) << shown.out;
    // The quotes of the display name appear as \" inside the JSON string.
    EXPECT_TRUE(Contains(shown.out, L"\"displayName\": \"显示 \\\"引号\\\" 服务\""));
    EXPECT_TRUE(Contains(shown.out, L"\"state\": \"stopped\""));
    EXPECT_TRUE(Contains(shown.out, L"\"startType\": \"disabled\""));
    EXPECT_TRUE(Contains(shown.out, L"\"kind\": \"system\""));
    EXPECT_TRUE(Contains(shown.out, L"\"account\": \"LocalSystem\""));
    // The object is the first thing written, and the output ends with "}\n" with nothing after it.
    EXPECT_EQ('{', shown.out[0]);
    EXPECT_EQ("}\n", shown.out.substr(shown.out.size() - 2));
}

// -------------------------------------------------------------- control

TEST(CliControlTest, StartPauseContinueStopReachEachState)
{
    std::wstring name = UniqueServiceName(L"cli_ctl");
    TestServiceOptions options;
    // The test service accepts pause and stays start pending for 300 ms, so start must wait
    // through the pending state.
    options.arguments = L"--accept-pause --start-pending-ms 300";
    ScopedTestService scoped(name);
    ASSERT_TRUE(CreateTestService(name, options));

    struct { const wchar_t *verb; DWORD state; } steps[] = {
        { L"start", SERVICE_RUNNING }, { L"pause", SERVICE_PAUSED },
        { L"continue", SERVICE_RUNNING }, { L"stop", SERVICE_STOPPED },
    };
    for (const auto &step : steps) {
        // Each verb waits with --wait=20. The state is read through the manager right after kvctl
        // ends, so it must have been reached, not just requested.
        RunResult run = RunKvctl(std::wstring(step.verb) + L" " + name + L" --wait=20");
        EXPECT_EQ(0u, run.exitCode) << Utf8(step.verb) << run.err;
        // Waited for: the state is there when kvctl ends.
        EXPECT_EQ(step.state, ServiceState(name)) << Utf8(step.verb);
    }
    // A stop of a stopped service is done already.
    RunResult again = RunKvctl(L"stop " + name);
    EXPECT_EQ(0u, again.exitCode);
    // A pause of a stopped service does not apply.
    RunResult pause = RunKvctl(L"pause " + name);
    // The pause is refused, and standard error names the service.
    EXPECT_EQ((DWORD)KVCTL_EXIT_REFUSED, pause.exitCode);
    EXPECT_TRUE(Contains(pause.err, name));
}

TEST(CliControlTest, RestartRunsItAgainAndSeveralNamesReportEachFailure)
{
    std::wstring first = UniqueServiceName(L"cli_rs1");
    std::wstring second = UniqueServiceName(L"cli_rs2");
    ScopedTestService scopedFirst(first), scopedSecond(second);
    ASSERT_TRUE(CreateTestService(first));
    ASSERT_TRUE(CreateTestService(second));
    ASSERT_TRUE(StartTestService(first));
    ASSERT_TRUE(WaitForServiceState(first, SERVICE_RUNNING, 10000));
    SERVICE_STATUS_PROCESS before = {};
    ASSERT_TRUE(QueryTestServiceStatus(first, &before));

    // The first service is running before the restart. Its process id must differ afterwards,
    // which shows it was really stopped and started again, not left running.
    RunResult restart = RunKvctl(L"restart " + first);
    EXPECT_EQ(0u, restart.exitCode) << restart.err;
    SERVICE_STATUS_PROCESS after = {};
    ASSERT_TRUE(QueryTestServiceStatus(first, &after));
    EXPECT_EQ((DWORD)SERVICE_RUNNING, after.dwCurrentState);
    EXPECT_NE(before.dwProcessId, after.dwProcessId);

    // Two names, one that exists and one that does not. The existing service is still started, the
    // exit code is the some-failed one, and standard error names the missing service with 1060.
    RunResult some = RunKvctl(L"start " + second + L" KvT_NoSuchService_cli2");
    EXPECT_EQ((DWORD)KVCTL_EXIT_SOME_FAILED, some.exitCode);
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(second));
    EXPECT_TRUE(some.err.find("KvT_NoSuchService_cli2") != std::string::npos) << some.err;
    EXPECT_TRUE(some.err.find("1060") != std::string::npos);

    // A single missing name gives the no-service code, not the some-failed one.
    RunResult one = RunKvctl(L"stop KvT_NoSuchService_cli2");
    EXPECT_EQ((DWORD)KVCTL_EXIT_NO_SERVICE, one.exitCode);

    RunResult stop = RunKvctl(L"stop " + first + L" " + second);
    EXPECT_EQ(0u, stop.exitCode) << stop.err;
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(first));
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(second));
}

TEST(CliControlTest, AServiceThatStaysPendingTimesOut)
{
    std::wstring name = UniqueServiceName(L"cli_slow");
    TestServiceOptions options;
    // The service stays start pending for 8000 ms with a wait hint of 10000, so kvctl, limited by
    // --wait=1, gives up while the service is still pending.
    options.arguments = L"--start-pending-ms 8000 --start-wait-hint 10000";
    ScopedTestService scoped(name);
    ASSERT_TRUE(CreateTestService(name, options));

    RunResult run = RunKvctl(L"start " + name + L" --wait=1");
    EXPECT_EQ((DWORD)KVCTL_EXIT_NOT_REACHED, run.exitCode) << run.err;
    EXPECT_TRUE(Contains(run.err, name));
    // Giving up does not undo the start: the service still reaches running afterwards.
    EXPECT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, 20000));
}

// Runs the command line in this process, where the dependency double
// answers; standard output and error go to files read afterwards.
static int RunHere(std::vector<std::wstring> words, std::string *err, std::string *output = nullptr)
{
    // Standard output and error are swapped for temporary files around RunCommandLine and put back
    // afterwards. The command's writes go to the files, and the test's own output is left
    // untouched.
    HANDLE out = TemporaryFile(), error = TemporaryFile();
    HANDLE oldOut = GetStdHandle(STD_OUTPUT_HANDLE), oldError = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, error);
    // words is a copy owned by this call, and the pointers point into its strings, which stay
    // alive through RunCommandLine. No program name comes in front: the first word is the verb.
    std::vector<LPWSTR> pointers;
    for (std::wstring &word : words)
        pointers.push_back(&word[0]);
    int code = RunCommandLine((int)pointers.size(), pointers.data());
    SetStdHandle(STD_OUTPUT_HANDLE, oldOut);
    SetStdHandle(STD_ERROR_HANDLE, oldError);
    *err = ReadWholeFile(error);
    if (output)
        *output = ReadWholeFile(out);
    CloseHandle(out);
    CloseHandle(error);
    return code;
}

// Wine gap WINE_GAP_NO_DEPENDENTS: Windows lists a service's running
// dependents through EnumDependentServicesW ("Retrieves the name and status
// of each service that depends on the specified service"); Wine's answers
// none, and its manager lets such a service stop. The stand-in answers from
// DependOnService as Windows does, so these are Windows' expectations.
TEST(CliControlTest, StopWithRunningDependentsRefusesAndNamesThemUnlessYes)
{
    // The double must be installed for the whole test, before kvctl asks for dependents.
    ScopedDependencyDouble dependencyDouble;
    ASSERT_TRUE(dependencyDouble.installed());
    std::wstring base = UniqueServiceName(L"cli_base");
    std::wstring user = UniqueServiceName(L"cli_user");
    ScopedTestService scopedUser(user), scopedBase(base);
    ASSERT_TRUE(CreateTestService(base));
    TestServiceOptions options;
    // A multi-string list of one name: the explicit NUL plus the string's own terminator end it
    // with two NULs.
    options.dependencies = base + std::wstring(1, L'\0');
    ASSERT_TRUE(CreateTestService(user, options));
    ASSERT_TRUE(StartTestService(base));
    ASSERT_TRUE(WaitForServiceState(base, SERVICE_RUNNING, 10000));
    ASSERT_TRUE(StartTestService(user));
    ASSERT_TRUE(WaitForServiceState(user, SERVICE_RUNNING, 10000));

    std::string err;
    // Without --yes, the stop is refused, standard error names the running dependent, and both
    // services keep running.
    EXPECT_EQ(KVCTL_EXIT_REFUSED, RunHere({ L"stop", base }, &err));
    EXPECT_TRUE(Contains(err, user)) << err;
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(base));
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(user));

    // With --yes, the dependent is stopped as well as the service asked for.
    EXPECT_EQ(KVCTL_EXIT_DONE, RunHere({ L"stop", base, L"--yes" }, &err)) << err;
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(base));
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(user));
}

// --------------------------------------------------------- create, delete

TEST(CliCreateTest, ASelfBuiltServiceIsMadeAsTheWindowMakesOneAndRuns)
{
    // Tests a self-built service made as the window makes one: listed by its kind, started, shown
    // with a runtime record, then deleted only with --force.
    std::wstring name = UniqueServiceName(L"cli_made");
    ScopedTestService scoped(name);

    RunResult created = RunKvctl(L"create " + name + L" --display \"自建 命令行\" "
                                 L"--description \"由 kvctl 创建\" --start manual --program \"" +
                                 HostedAppPath() + L"\" --args \"--tick 200\"");
    ASSERT_EQ(0u, created.exitCode) << created.err;
    // The host beside kvctl.exe runs it, with the window's Parameters values.
    EXPECT_EQ(L"\"" + BuildDirectory() + L"srvany.exe\" ", BinaryPathOf(name));
    EXPECT_EQ(HostedAppPath(), ReadParameter(name, L"Application"));
    // AppDirectory is the program's own folder, written with its trailing separator as
    // TestDirectory gives it.
    EXPECT_EQ(TestDirectory(), ReadParameter(name, L"AppDirectory"));
    EXPECT_EQ(L"--tick 200", ReadParameter(name, L"AppParameters"));
    // The marker value is written into Parameters at creation; the export test checks that it is
    // left out of the definition.
    EXPECT_EQ(L"{C47BC49D-B4EC-44ED-B9DE-55E8ED318E39}", ReadParameter(name, L"Kelvane"));

    RunResult listed = RunKvctl(L"list --kind self-built --format csv");
    EXPECT_TRUE(Contains(listed.out, name + L",自建 命令行,stopped,self-built\n")) << listed.out;

    RunResult started = RunKvctl(L"start " + name);
    ASSERT_EQ(0u, started.exitCode) << started.err;
    // The runtime record shows once the host has started the program.
    std::string shown;
    // Polls show for up to 10 s, every 200 ms, until a process field appears that is not the
    // not-running text.
    DWORD deadline = GetTickCount() + 10000;
    do {
        RunResult show = RunKvctl(L"show " + name + L" --format json");
        shown = show.out;
        if (shown.find("\"process\": \"") != std::string::npos &&
            !Contains(shown, L"\"process\": \"未运行\""))
            break;
        Sleep(200);
    } while (GetTickCount() < deadline);
    EXPECT_TRUE(Contains(shown, L"\"kind\": \"self-built\"")) << shown;
    EXPECT_TRUE(Contains(shown, L"\"Application\": \"")) << shown;
    // After a create that gives no AppExitAction, the value shown is 1.
    EXPECT_TRUE(Contains(shown, L"\"AppExitAction\": 1")) << shown;
    EXPECT_FALSE(Contains(shown, L"\"process\": \"未运行\"")) << shown;

    // Running: refused without --force, deleted with it.
    RunResult refused = RunKvctl(L"delete " + name);
    EXPECT_EQ((DWORD)KVCTL_EXIT_REFUSED, refused.exitCode);
    // The refused delete leaves the service in place.
    EXPECT_TRUE(ServicePresent(name));
    RunResult deleted = RunKvctl(L"delete " + name + L" --force");
    EXPECT_EQ(0u, deleted.exitCode) << deleted.err;
    // The manager may keep a deleted service listed for a while after the call returns, so
    // presence is polled for up to 10 s.
    DWORD gone = GetTickCount() + 10000;
    while (ServicePresent(name) && GetTickCount() < gone)
        Sleep(100);
    EXPECT_FALSE(ServicePresent(name));
}

TEST(CliCreateTest, ASystemServiceKeepsItsArgumentsAndItsNameIsTaken)
{
    std::wstring name = UniqueServiceName(L"cli_sys");
    ScopedTestService scoped(name);

    // A system service made from a binary. The --args word is unquoted here, so its value is the
    // single word --accept-pause.
    RunResult created = RunKvctl(L"create " + name + L" --binary \"" + TestServiceProgramPath() +
                                 L"\" --args --accept-pause --start auto --description \"由 kvctl 创建\"");
    ASSERT_EQ(0u, created.exitCode) << created.err;
    // The arguments follow the quoted program in the binary path, separated by one blank.
    EXPECT_EQ(L"\"" + TestServiceProgramPath() + L"\" --accept-pause", BinaryPathOf(name));
    // Written into the service's key as the window writes it (Wine's manager
    // does not read a description written there, so show cannot tell it;
    // for a self-built service Wine's later configuration calls drop it).
    EXPECT_EQ(L"由 kvctl 创建", ReadServiceText(name, NULL, L"Description"));
    RunResult shown = RunKvctl(L"show " + name + L" --format json");
    EXPECT_TRUE(Contains(shown.out, L"\"startType\": \"auto\"")) << shown.out;
    EXPECT_TRUE(Contains(shown.out, L"\"kind\": \"system\""));
    // The name is taken now: the form's check says so, and nothing changes.
    RunResult taken = RunKvctl(L"create " + name + L" --binary \"" + TestServiceProgramPath() +
                               L"\"");
    // A second create with the same name is refused as bad arguments, with the form's message,
    // before anything changes.
    EXPECT_EQ((DWORD)KVCTL_EXIT_BAD_ARGUMENTS, taken.exitCode);
    EXPECT_TRUE(Contains(taken.err, L"已经有服务项目在使用")) << taken.err;
}

// ------------------------------------------------------------ bad input

TEST(CliBadInputTest, EachIsRefusedWithACodeAndChangesNothing)
{
    // One service name that is never created, and a running service that delete must refuse.
    std::wstring name = UniqueServiceName(L"cli_bad");
    std::wstring running = UniqueServiceName(L"cli_badrun");
    ScopedTestService scoped(name), scopedRunning(running);
    ASSERT_TRUE(CreateTestService(running));
    ASSERT_TRUE(StartTestService(running));
    ASSERT_TRUE(WaitForServiceState(running, SERVICE_RUNNING, 10000));
    std::wstring program = L" --program \"" + HostedAppPath() + L"\"";
    // 257 characters, one over the 256 that the message names.
    std::wstring longName(257, L'a');

    struct Case {
        std::wstring arguments;
        DWORD exitCode;
        const wchar_t *says;      // a part of standard error
    } cases[] = {
        { L"frobnicate", KVCTL_EXIT_BAD_ARGUMENTS, L"frobnicate" },
        { L"list --colour", KVCTL_EXIT_BAD_ARGUMENTS, L"--colour" },
        { L"list --format xml", KVCTL_EXIT_BAD_ARGUMENTS, L"--format" },
        { L"start", KVCTL_EXIT_BAD_ARGUMENTS, L"服务名称" },
        { L"start " + running + L" --wait=soon", KVCTL_EXIT_BAD_ARGUMENTS, L"soon" },
        { L"create " + name + L" --program", KVCTL_EXIT_BAD_ARGUMENTS, L"--program" },
        { L"create " + name, KVCTL_EXIT_BAD_ARGUMENTS, L"--binary" },
        { L"create " + name + program + L" --start delayed --driver", KVCTL_EXIT_BAD_ARGUMENTS,
          L"--binary" },
        { L"create " + name + L" --binary C:\\windows\\system32\\drivers\\null.sys --driver "
          L"--start delayed", KVCTL_EXIT_BAD_ARGUMENTS, L"delayed" },
        { L"create " + name + program + L" --start boot", KVCTL_EXIT_BAD_ARGUMENTS, L"boot" },
        { L"create bad\\name" + program, KVCTL_EXIT_BAD_ARGUMENTS, L"bad\\name" },
        { L"create " + longName + program, KVCTL_EXIT_BAD_ARGUMENTS, L"256" },
        { L"create bad-name" + program, KVCTL_EXIT_BAD_ARGUMENTS, L"仅允许英文、数字和下划线" },
        { L"create " + name + L" --program C:\\no\\such\\program.exe", KVCTL_EXIT_BAD_ARGUMENTS,
          L"不存在" },
        { L"create " + name + L" --binary \"" + TestDirectory() + L"pe_text.exe\"",
          KVCTL_EXIT_BAD_ARGUMENTS, L"不是有效的服务程序" },
        { L"create " + name + L" --program nosuchprogram_kv.exe", KVCTL_EXIT_BAD_ARGUMENTS,
          L"完整路径" },
        { L"delete " + running, KVCTL_EXIT_REFUSED, L"--force" },
        { L"show bad/name", KVCTL_EXIT_BAD_ARGUMENTS, L"bad/name" },
    };
    // Every case must give its code, a message holding the expected part, nothing on standard
    // output, and the same list of services as before. No case may create, delete or stop
    // anything.
    std::vector<std::wstring> before = AllServiceNames();
    ASSERT_FALSE(before.empty());
    for (const Case &entry : cases) {
        RunResult run = RunKvctl(entry.arguments);
        EXPECT_EQ(entry.exitCode, run.exitCode) << Utf8(entry.arguments) << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, entry.says)) << Utf8(entry.arguments) << "\n" << run.err;
        EXPECT_TRUE(run.out.empty()) << Utf8(entry.arguments);
        EXPECT_EQ(before, AllServiceNames()) << Utf8(entry.arguments);
    }
    // The name the create cases used is still free, and the running service still runs.
    EXPECT_FALSE(ServicePresent(name));
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(running));
}

TEST(CliHelpTest, EveryVerbHasHelpAndTheTopLevelListsThem)
{
    // Each verb must appear in the top-level help, indented by two blanks and followed by a blank.
    // Its own help must exit 0 with a usage line naming the verb.
    RunResult top = RunKvctl(L"--help");
    EXPECT_EQ(0u, top.exitCode);
    for (const wchar_t *verb : { L"list", L"show", L"start", L"stop", L"pause", L"continue",
                                 L"restart", L"create", L"config", L"delete", L"export",
                                 L"import" }) {
        EXPECT_TRUE(Contains(top.out, std::wstring(L"  ") + verb + L" ")) << Utf8(verb);
        RunResult help = RunKvctl(std::wstring(verb) + L" --help");
        EXPECT_EQ(0u, help.exitCode) << Utf8(verb) << "\n" << help.err;
        EXPECT_TRUE(Contains(help.out, std::wstring(L"用法: kvctl ") + verb)) << Utf8(verb);
    }
    EXPECT_TRUE(Contains(top.out, L"UTF-8"));
    // The password is never taken from the command line, and help says so.
    EXPECT_TRUE(Contains(RunKvctl(L"create --help").out, L"密码从不写在命令行上"));
    // An empty argument list is bad arguments, not help.
    RunResult none = RunKvctl(L"");
    EXPECT_EQ((DWORD)KVCTL_EXIT_BAD_ARGUMENTS, none.exitCode);
}

// ---------------------------------------------------------------- config

namespace {

// Every value of a service's Parameters key, by name, as stored.
std::vector<std::pair<std::wstring, std::vector<BYTE>>> ParameterValues(const std::wstring &service)
{
    // Enumeration stops at the first failure: the end of the list, or a value whose name or data
    // exceeds the buffers. Only names and data are kept, in the order enumerated; a missing key
    // answers an empty list.
    std::vector<std::pair<std::wstring, std::vector<BYTE>>> values;
    HKEY key = NULL;
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + service + L"\\Parameters";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; index++) {
        WCHAR name[256];
        BYTE data[8192];
        DWORD nameLength = _countof(name), size = sizeof(data), type = 0;
        if (RegEnumValueW(key, index, name, &nameLength, NULL, &type, data, &size) != ERROR_SUCCESS)
            break;
        values.push_back({ name, std::vector<BYTE>(data, data + size) });
    }
    RegCloseKey(key);
    return values;
}

DWORD ParameterNumber(const std::wstring &service, const wchar_t *value)
{
    // 0xFFFFFFFF when the key or value is missing or the value is not REG_DWORD, so a check
    // against any written number fails.
    DWORD number = 0xFFFFFFFF, size = sizeof(number), type = 0;
    HKEY key = NULL;
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + service + L"\\Parameters";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        if (RegQueryValueExW(key, value, NULL, &type, (LPBYTE)&number, &size) != ERROR_SUCCESS ||
            type != REG_DWORD)
            number = 0xFFFFFFFF;
        RegCloseKey(key);
    }
    return number;
}

}  // namespace

TEST(CliConfigTest, HostValuesAreWrittenByTheirRegistryNamesAndCheckedFirst)
{
    // A self-built service to configure, and a system service that the host's values must not
    // reach.
    std::wstring name = UniqueServiceName(L"cli_cfg");
    std::wstring system = UniqueServiceName(L"cli_cfgsys");
    ScopedTestService scoped(name), scopedSystem(system);
    ASSERT_TRUE(CreateTestService(system));
    RunResult created = RunKvctl(L"create " + name + L" --program \"" + HostedAppPath() + L"\"");
    ASSERT_EQ(0u, created.exitCode) << created.err;
    std::wstring log = TestDirectory() + L"cli 输出.log";
    // Read before configuring, to show afterwards that a value the command does not name is left
    // alone.
    DWORD restartDelay = ParameterNumber(name, L"AppRestartDelay");

    // Everything after the first '=' is the value, so "AppEnvironmentExtra=B=x=y" stores B=x=y.
    // The log path holds a blank and Chinese, so that argument is quoted whole.
    RunResult configured = RunKvctl(L"config " + name + L" AppExitAction=2 \"AppStdout=" + log +
                                    L"\" AppStopTimeout=9000 AppEnvironmentExtra=A=1 "
                                    L"AppEnvironmentExtra=B=x=y");
    ASSERT_EQ(0u, configured.exitCode) << configured.err;
    EXPECT_EQ(2u, ParameterNumber(name, L"AppExitAction"));
    EXPECT_EQ(9000u, ParameterNumber(name, L"AppStopTimeout"));
    EXPECT_EQ(log, ReadParameter(name, L"AppStdout"));
    std::vector<BYTE> environment;
    for (const auto &value : ParameterValues(name))
        if (value.first == L"AppEnvironmentExtra")
            environment = value.second;
    // The repeated name becomes one multi-string: A=1 and B=x=y, each ending in NUL, then a final
    // NUL, 11 UTF-16 units in all.
    std::wstring expected(L"A=1\0B=x=y\0\0", 11);
    EXPECT_EQ(std::vector<BYTE>((const BYTE *)expected.data(),
                                (const BYTE *)(expected.data() + expected.size())),
              environment);
    // Not named: left as the creation wrote it.
    EXPECT_EQ(restartDelay, ParameterNumber(name, L"AppRestartDelay"));

    // Worked limits: AppRotateKeep=100 is refused with a message naming 99, and AppStopTimeout=499
    // and a negative AppRestartDelay are refused by name. A valid AppExitAction beside a bad
    // AppStdout is not written either.
    struct Case {
        std::wstring arguments;
        DWORD exitCode;
        const wchar_t *says;
    } cases[] = {
        { L"config " + name + L" AppRotateKeep=100", KVCTL_EXIT_BAD_ARGUMENTS, L"99" },
        { L"config " + name + L" AppStopTimeout=499", KVCTL_EXIT_BAD_ARGUMENTS, L"AppStopTimeout" },
        { L"config " + name + L" AppRestartDelay=-1", KVCTL_EXIT_BAD_ARGUMENTS, L"AppRestartDelay" },
        { L"config " + name + L" AppExitAction=3", KVCTL_EXIT_BAD_ARGUMENTS, L"AppExitAction" },
        { L"config " + name + L" AppExitAction=1 AppStdout=C:\\no\\such\\folder\\x.log",
          KVCTL_EXIT_BAD_ARGUMENTS, L"C:\\no\\such\\folder" },
        { L"config " + name + L" AppEnvironmentExtra==x", KVCTL_EXIT_BAD_ARGUMENTS, L"=x" },
        { L"config " + name + L" Nonsense=1", KVCTL_EXIT_BAD_ARGUMENTS, L"Nonsense" },
        { L"config " + name + L" AppExitAction", KVCTL_EXIT_BAD_ARGUMENTS, L"AppExitAction" },
        { L"config " + name, KVCTL_EXIT_BAD_ARGUMENTS, L"名称=值" },
        { L"config " + system + L" AppExitAction=1", KVCTL_EXIT_BAD_ARGUMENTS, L"不是自建服务" },
        { L"config KvT_NoSuchService_cfg AppExitAction=1", KVCTL_EXIT_NO_SERVICE, L"1060" },
    };
    // Every case must leave Parameters byte for byte as it was.
    auto before = ParameterValues(name);
    ASSERT_FALSE(before.empty());
    for (const Case &entry : cases) {
        RunResult run = RunKvctl(entry.arguments);
        EXPECT_EQ(entry.exitCode, run.exitCode) << Utf8(entry.arguments) << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, entry.says)) << Utf8(entry.arguments) << "\n" << run.err;
        EXPECT_EQ(before, ParameterValues(name)) << Utf8(entry.arguments);
    }
    // The refused system-service case left that service without any Parameters values.
    EXPECT_TRUE(ParameterValues(system).empty());
}

// ----------------------------------------- the manager's settings

namespace {

// Every value of a service's own key, by name, as stored: what a refused
// command must leave as it was.
std::vector<std::pair<std::wstring, std::vector<BYTE>>> ServiceKeyValues(const std::wstring &service)
{
    // Works like ParameterValues, but for the service's own key; values of subkeys such as
    // Parameters are not included.
    std::vector<std::pair<std::wstring, std::vector<BYTE>>> values;
    HKEY key = NULL;
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + service;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; index++) {
        WCHAR name[256];
        BYTE data[8192];
        DWORD nameLength = _countof(name), size = sizeof(data), type = 0;
        if (RegEnumValueW(key, index, name, &nameLength, NULL, &type, data, &size) != ERROR_SUCCESS)
            break;
        values.push_back({ name, std::vector<BYTE>(data, data + size) });
    }
    RegCloseKey(key);
    return values;
}

// The configuration through the API.
struct ReadConfig {
    // Zero and empty when the query fails; a null string from the manager is read as empty.
    DWORD startType = 0;
    std::wstring displayName, account;
};
ReadConfig ConfigOf(const std::wstring &service)
{
    ReadConfig read;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE handle = OpenServiceW(manager, service.c_str(), SERVICE_QUERY_CONFIG);
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    // An 8 KiB buffer; for a configuration that needs more, the query fails and the defaults stay.
    if (handle && QueryServiceConfigW(handle, (LPQUERY_SERVICE_CONFIGW)buffer.data(),
                                      (DWORD)buffer.size(), &needed)) {
        auto config = (LPQUERY_SERVICE_CONFIGW)buffer.data();
        read.startType = config->dwStartType;
        read.displayName = config->lpDisplayName ? config->lpDisplayName : L"";
        read.account = config->lpServiceStartName ? config->lpServiceStartName : L"";
    }
    if (handle)
        CloseServiceHandle(handle);
    CloseServiceHandle(manager);
    return read;
}

std::wstring DescriptionOf(const std::wstring &service)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE handle = OpenServiceW(manager, service.c_str(), SERVICE_QUERY_CONFIG);
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    std::wstring text;
    // Same buffer rule as ConfigOf; a description the manager holds as null reads as empty.
    if (handle && QueryServiceConfig2W(handle, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                                       (DWORD)buffer.size(), &needed)) {
        auto description = (LPSERVICE_DESCRIPTIONW)buffer.data();
        text = description->lpDescription ? description->lpDescription : L"";
    }
    if (handle)
        CloseServiceHandle(handle);
    CloseServiceHandle(manager);
    return text;
}

// DependOnService as stored in the service's key (Wine's QueryServiceConfigW
// does not hand it back: WINE_GAP_NO_DEPENDENCIES).
std::wstring StoredDependencies(const std::wstring &service)
{
    // Answers the whole stored multi-string with both closing NULs, so "base" comes back as base
    // followed by two NULs; empty when the value is missing.
    for (const auto &value : ServiceKeyValues(service))
        if (value.first == L"DependOnService")
            return std::wstring((const wchar_t *)value.second.data(),
                                value.second.size() / sizeof(wchar_t));
    return L"";
}

std::wstring FirstDriverName()
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    std::vector<BYTE> buffer(256 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    std::wstring name;
    // The first driver in the manager's order; empty when there is none or the list does not fit
    // in 256 KiB.
    if (EnumServicesStatusW(manager, SERVICE_DRIVER, SERVICE_STATE_ALL,
                            (LPENUM_SERVICE_STATUSW)buffer.data(), (DWORD)buffer.size(), &needed,
                            &count, &resume) && count > 0)
        name = ((const ENUM_SERVICE_STATUSW *)buffer.data())[0].lpServiceName;
    CloseServiceHandle(manager);
    return name;
}

// The window's option for the host's location, set for a test and taken
// away after it.
struct ScopedHostLocation {
    explicit ScopedHostLocation(const std::wstring &path)
    {
        // stored records whether saving succeeded, and each test asserts it before relying on the
        // location.
        stored = SaveSrvanyLocation(WINDOW_PROGRAM_NAME, path.c_str()) != FALSE;
    }
    ~ScopedHostLocation()
    {
        // The destructor deletes the srvanydir value under the window's key in HKEY_CURRENT_USER,
        // so later tests find no location set.
        HKEY key = NULL;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\" WINDOW_PROGRAM_NAME, 0, KEY_SET_VALUE,
                          &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"srvanydir");
            RegCloseKey(key);
        }
    }
    bool stored = false;
};

}  // namespace

TEST(CliCreateTest, AccountDependenciesFolderAndTheWindowsHostLocationAreUsed)
{
    // Tests the account, dependency and working folder given to create, with the host taken from
    // the location set in the window's options.
    std::wstring base = UniqueServiceName(L"cli_dbase");
    std::wstring name = UniqueServiceName(L"cli_acct");
    std::wstring other = UniqueServiceName(L"cli_pwd");
    ScopedTestService scopedName(name), scopedOther(other), scopedBase(base);
    ASSERT_TRUE(CreateTestService(base));
    // A copy of the host elsewhere, chosen in the window's options.
    std::wstring folder = TestDirectory() + L"kv 宿主副本";
    CreateDirectoryW(folder.c_str(), NULL);
    std::wstring host = folder + L"\\srvany.exe";
    ASSERT_TRUE(CopyFileW((BuildDirectory() + L"srvany.exe").c_str(), host.c_str(), FALSE));
    std::wstring workFolder = TestDirectory() + L"kv 工作目录";
    CreateDirectoryW(workFolder.c_str(), NULL);
    {
        // The location is set only while creating; the service keeps the path it was made with
        // after the scope removes the value.
        ScopedHostLocation location(host);
        ASSERT_TRUE(location.stored);
        RunResult created = RunKvctl(L"create " + name + L" --program \"" + HostedAppPath() +
                                     L"\" --account \"NT AUTHORITY\\LocalService\" --depends " +
                                     base + L" --dir \"" + workFolder + L"\"");
        ASSERT_EQ(0u, created.exitCode) << created.err;
        EXPECT_EQ(L"\"" + host + L"\" ", BinaryPathOf(name));
    }
    EXPECT_EQ(L"NT AUTHORITY\\LocalService", ConfigOf(name).account);
    // Stored with both closing NULs.
    EXPECT_EQ(base + std::wstring(2, L'\0'), StoredDependencies(name));
    EXPECT_EQ(workFolder, ReadParameter(name, L"AppDirectory"));
    EXPECT_EQ(HostedAppPath(), ReadParameter(name, L"Application"));

    // Another account: its password from standard input, never echoed; a
    // standard input that is no console and no --password-stdin: refused.
    std::wstring binary = L" --binary \"" + TestServiceProgramPath() + L"\" --account .\\kvuser";
    // Standard input is a pipe holding a password, and --password-stdin is not given. The create
    // is refused as bad arguments, names the option, and makes no service.
    RunResult refused = RunKvctl(L"create " + other + binary, false, "secret\n");
    EXPECT_EQ((DWORD)KVCTL_EXIT_BAD_ARGUMENTS, refused.exitCode);
    EXPECT_TRUE(Contains(refused.err, L"--password-stdin")) << refused.err;
    EXPECT_FALSE(ServicePresent(other));
    // With --password-stdin, the password line ends in \r\n. The account is set, and no part of
    // the password appears on either output.
    RunResult made = RunKvctl(L"create " + other + binary + L" --password-stdin", false,
                              "s3cret-\xE5\xAF\x86\r\n");
    ASSERT_EQ(0u, made.exitCode) << made.err;
    EXPECT_EQ(L".\\kvuser", ConfigOf(other).account);
    EXPECT_EQ(std::string::npos, made.out.find("s3cret"));
    EXPECT_EQ(std::string::npos, made.err.find("s3cret"));
    // The copied host and both folders are removed here; nothing else in the test removes them.
    DeleteFileW(host.c_str());
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(workFolder.c_str());
}

TEST(CliConfigTest, TheManagersSettingsAreWrittenAndReadBack)
{
    std::wstring base = UniqueServiceName(L"cli_mbase");
    std::wstring name = UniqueServiceName(L"cli_mgr");
    ScopedTestService scoped(name), scopedBase(base);
    ASSERT_TRUE(CreateTestService(base));
    ASSERT_TRUE(CreateTestService(name));

    // One config call sets the start type, display name, description, account, recovery reset,
    // three recovery actions with their delays, the recovery command and a dependency.
    RunResult configured = RunKvctl(
        L"config " + name + L" start=auto \"display=命令行 改名\" \"description=由 kvctl 更改\" "
        L"\"account=NT AUTHORITY\\NetworkService\" recovery-reset=3600 "
        L"recovery-actions=restart/1000,run/2000,none/0 \"recovery-command=cmd /c echo 失败\" "
        L"depends=" + base);
    ASSERT_EQ(0u, configured.exitCode) << configured.err;
    // Each value is read back through the manager, except the dependency, which is read from the
    // key.
    ReadConfig read = ConfigOf(name);
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, read.startType);
    EXPECT_EQ(L"命令行 改名", read.displayName);
    EXPECT_EQ(L"NT AUTHORITY\\NetworkService", read.account);
    EXPECT_EQ(L"由 kvctl 更改", DescriptionOf(name));
    EXPECT_EQ(base + std::wstring(2, L'\0'), StoredDependencies(name));
    RunResult shown = RunKvctl(L"show " + name + L" --format json");
    EXPECT_UNDER_WINE_GAP(WINE_GAP_NO_FAILURE_ACTIONS,
                          Contains(shown.out, L"restart/1000") &&
                              Contains(shown.out, L"\"recoveryResetSeconds\": 3600"),
                          !Contains(shown.out, L"recoveryActions"));

    // A driver, for the options that drivers do not have.
    std::wstring driver = FirstDriverName();
    ASSERT_FALSE(driver.empty());
    // Worked limits: 4294967296 is 2^32, one past a DWORD's range; it and -1 are both refused with
    // the message naming 4294967294. Four recovery actions exceed three, and start=manual beside a
    // host value is refused as a whole, so the start type does not change either.
    struct Case {
        std::wstring arguments;
        const wchar_t *says;
    } cases[] = {
        { L"config " + driver + L" start=delayed", L"delayed" },
        { L"config " + name + L" start=boot", L"boot" },
        { L"config " + name + L" start=soon", L"soon" },
        { L"config " + name + L" display=", L"服务名称" },
        { L"config " + name + L" account=", L"账户" },
        { L"config " + driver + L" account=LocalSystem", L"驱动程序没有登录账户" },
        { L"config " + name + L" depends=KvT_NoSuchService_dep", L"KvT_NoSuchService_dep" },
        { L"config " + name + L" recovery-reset=4294967296", L"4294967294" },
        { L"config " + name + L" recovery-reset=-1", L"4294967294" },
        { L"config " + name + L" recovery-actions=restart/1,restart/1,restart/1,restart/1",
          L"最多三项" },
        { L"config " + name + L" recovery-actions=explode/1", L"最多三项" },
        { L"config " + name + L" recovery-actions=run/0 recovery-command=", L"运行一个程序" },
        { L"config " + driver + L" recovery-actions=restart/0", L"驱动程序没有恢复操作" },
        { L"config " + name + L" failure-flag=2", L"failure-flag" },
        { L"config " + name + L" start=manual AppExitAction=1", L"不是自建服务" },
        { L"config " + name + L" start=manual --password-stdin", L"--password-stdin" },
    };
    // The keys of the service, its dependency and the driver are all compared after every case.
    auto before = ServiceKeyValues(name);
    auto beforeBase = ServiceKeyValues(base);
    auto beforeDriver = ServiceKeyValues(driver);
    ASSERT_FALSE(before.empty());
    for (const Case &entry : cases) {
        RunResult run = RunKvctl(entry.arguments);
        EXPECT_EQ((DWORD)KVCTL_EXIT_BAD_ARGUMENTS, run.exitCode) << Utf8(entry.arguments) << "\n"
                                                                 << run.err;
        EXPECT_TRUE(Contains(run.err, entry.says)) << Utf8(entry.arguments) << "\n" << run.err;
        EXPECT_TRUE(before == ServiceKeyValues(name)) << Utf8(entry.arguments);
        EXPECT_TRUE(beforeBase == ServiceKeyValues(base)) << Utf8(entry.arguments);
        EXPECT_TRUE(beforeDriver == ServiceKeyValues(driver)) << Utf8(entry.arguments);
    }
}

// Wine gap WINE_GAP_NO_DEPENDENCIES: Windows hands a service's dependencies
// back through QueryServiceConfigW ("lpDependencies: ... names of services
// or load ordering groups that must start before this service"), which the
// cycle check reads; Wine hands back none. In this process the stand-in
// answers from DependOnService as Windows does.
TEST(CliConfigTest, ADependencyCycleIsRefusedAsTheChooserRefusesIt)
{
    ScopedDependencyDouble dependencyDouble;
    // The double is installed before kvctl reads dependencies in this process.
    ASSERT_TRUE(dependencyDouble.installed());
    std::wstring base = UniqueServiceName(L"cli_cbase");
    std::wstring user = UniqueServiceName(L"cli_cuser");
    ScopedTestService scopedUser(user), scopedBase(base);
    ASSERT_TRUE(CreateTestService(base));
    TestServiceOptions options;
    options.dependencies = base + std::wstring(1, L'\0');
    ASSERT_TRUE(CreateTestService(user, options));
    auto before = ServiceKeyValues(base);

    std::string err;
    // user already depends on base, so making base depend on user would close a cycle. The change
    // is refused with the cycle message, and base's key stays unchanged.
    EXPECT_EQ(KVCTL_EXIT_BAD_ARGUMENTS, RunHere({ L"config", base, L"depends=" + user }, &err));
    EXPECT_TRUE(Contains(err, L"循环")) << err;
    EXPECT_TRUE(before == ServiceKeyValues(base));
    // A service that depends on itself is refused too.
    EXPECT_EQ(KVCTL_EXIT_BAD_ARGUMENTS, RunHere({ L"config", base, L"depends=" + base }, &err));
    EXPECT_TRUE(before == ServiceKeyValues(base));
}

// ------------------------------------------------------- export, import

namespace {

std::string ReadFileBytes(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    // Empty text when the file cannot be opened, so a missing file reads the same as an empty one.
    if (file == INVALID_HANDLE_VALUE)
        return "";
    std::string text = ReadWholeFile(file);
    CloseHandle(file);
    return text;
}

void WriteFileBytes(const std::wstring &path, const std::string &bytes)
{
    // Replaces the whole file with the bytes, creating the file if needed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL);
    CloseHandle(file);
}

std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    // Only the first occurrence is replaced; text without from comes back unchanged.
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A self-built service with values that need escaping: blanks at the ends,
// a line break, backslashes and Chinese text.
void CreateRichSelfBuilt(const std::wstring &name)
{
    std::wstring log = TestDirectory() + L"导出 测试.log";
    // In this literal, "\n" is a real line break and "\\\\" is two backslashes. The auto start
    // type is what the import cases alter.
    RunResult created = RunKvctl(L"create " + name + L" --display \"导出 自建\" "
                                 L"--description \"第一行\n第二行 \\\\ 反斜杠\" --start auto "
                                 L"--program \"" + HostedAppPath() + L"\" --args \"--tick 200\"");
    // An ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_EQ(0u, created.exitCode) << created.err;
    // The second environment value begins and ends with a blank.
    RunResult configured = RunKvctl(L"config " + name + L" AppExitAction=2 \"AppStdout=" + log +
                                    L"\" AppRotateKeep=7 AppEnvironmentExtra=A=1 "
                                    L"\"AppEnvironmentExtra=B= x y \"");
    ASSERT_EQ(0u, configured.exitCode) << configured.err;
}

// The window's own classification of a row: the record made from the
// enumeration of the 自建服务 filter, as the list makes it.
bool WindowListsAsSelfBuilt(const std::wstring &name, std::wstring *displayName)
{
    SERVICE_CONNECTION connection;
    // Uses the window's own connection, enumeration and classification functions, not the
    // manager's API directly.
    if (!OpenServiceConnection(&connection, NULL, MANAGER_RIGHTS))
        return false;
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;
    bool listed = false;
    if (EnumerateServices(&connection, CategoryEnumerationType(CATEGORY_SELF_BUILT),
                          SERVICE_STATE_ALL, &services, &count)) {
        // For the matching entry, listed needs both the category's test and IsRecordSelfBuilt.
        // displayName is set only when the name is found; otherwise the answer is false.
        for (DWORD i = 0; i < count; i++) {
            if (name != services[i].lpServiceName)
                continue;
            SERVICE_RECORD record;
            SetRecordFromEntry(&record, &services[i]);
            listed = CategoryTakesService(&connection, CATEGORY_SELF_BUILT,
                                          record.status.dwServiceType, record.name) &&
                     IsRecordSelfBuilt(&connection, &record);
            *displayName = record.displayName;
        }
        // The enumerated array is freed with LocalFree.
        LocalFree(services);
    }
    CloseServiceConnection(&connection);
    return listed;
}

}  // namespace

TEST(CliDefinitionTest, ExportImportExportGivesTheSameText)
{
    std::wstring name = UniqueServiceName(L"cli_exp");
    std::wstring copy = UniqueServiceName(L"cli_imp");
    ScopedTestService scoped(name), scopedCopy(copy);
    CreateRichSelfBuilt(name);
    std::wstring first = TestDirectory() + name + L".kvs";
    std::wstring second = TestDirectory() + copy + L".kvs";

    RunResult exported = RunKvctl(L"export " + name + L" \"" + first + L"\"");
    ASSERT_EQ(0u, exported.exitCode) << exported.err;
    std::string text = ReadFileBytes(first);
    // The file starts with the format line and the [service] section, and every line ends in \r\n.
    EXPECT_EQ(0u, text.find("kelvane-service 1\r\n[service]\r\n")) << text;
    // Two backslashes typed, each written doubled.
    EXPECT_TRUE(Contains(text, L"description = 第一行\\n第二行 \\\\\\\\ 反斜杠\r\n")) << text;
    EXPECT_TRUE(Contains(text, L"kind = self-built\r\n")) << text;
    // A blank at the end of a value is written as \s so it survives; the blank after "B=" stays as
    // it is.
    EXPECT_TRUE(Contains(text, L"AppEnvironmentExtra = B= x y\\s\r\n")) << text;
    EXPECT_TRUE(Contains(text, L"AppExitAction = 2\r\n")) << text;
    // The marker is not part of the definition; import writes it again.
    EXPECT_EQ(std::string::npos, text.find("{C47BC49D")) << text;
    // Standard output gives the same text.
    EXPECT_EQ(text, RunKvctl(L"export " + name).out);

    // The manager keeps display names unique: the first one goes before
    // its copy comes.
    std::wstring hostOfFirst = BinaryPathOf(name);
    // The source is deleted first: display names must be unique, and the copy has the same one.
    ASSERT_EQ(0u, RunKvctl(L"delete " + name).exitCode);
    RunResult imported = RunKvctl(L"import \"" + first + L"\" --name " + copy);
    ASSERT_EQ(0u, imported.exitCode) << imported.err;
    RunResult again = RunKvctl(L"export " + copy + L" \"" + second + L"\"");
    ASSERT_EQ(0u, again.exitCode) << again.err;
    // The second export must equal the first except for the name line.
    EXPECT_EQ(Replaced(text, "name = " + Utf8(name), "name = " + Utf8(copy)),
              ReadFileBytes(second));
    // Made on this computer: this computer's host, the marker, the program.
    EXPECT_EQ(hostOfFirst, BinaryPathOf(copy));
    EXPECT_EQ(L"{C47BC49D-B4EC-44ED-B9DE-55E8ED318E39}", ReadParameter(copy, L"Kelvane"));
    DeleteFileW(first.c_str());
    DeleteFileW(second.c_str());
}

TEST(CliDefinitionTest, AFileNotOursCutShortOrWithABadValueChangesNothing)
{
    std::wstring name = UniqueServiceName(L"cli_src");
    std::wstring target = UniqueServiceName(L"cli_tgt");
    ScopedTestService scoped(name), scopedTarget(target);
    CreateRichSelfBuilt(name);
    // The exported definition is the base from which each bad case is made.
    std::string text = RunKvctl(L"export " + name).out;
    ASSERT_FALSE(text.empty());
    std::wstring file = TestDirectory() + target + L".kvs";

    struct Case {
        std::string bytes;
        const wchar_t *says;
    } cases[] = {
        { "hello\r\n", L"不是 kvctl 导出的服务定义" },
        { "", L"不是 kvctl 导出的服务定义" },
        { "kelvane-service 1\r\n[service]\r\nname = x\r\n\xC3\x28\r\n[end]\r\n",
          L"不是 kvctl 导出的服务定义" },
        { text.substr(0, text.size() / 2), L"不完整" },
        // Cut inside an escape and inside a name: the missing rest is what
        // is said, not the broken last line.
        { text.substr(0, text.find("\\\\") + 1), L"不完整" },
        { text.substr(0, text.find("AppExitAction") + 3), L"不完整" },
        { Replaced(text, "[end]\r\n", ""), L"不完整" },
        { Replaced(text, "[service]\r\n", "[service]\r\ncolour = blue\r\n"), L"第 3 行" },
        { Replaced(text, "display = ", "display = \\q"), L"行" },
        { Replaced(text, "kind = self-built", "kind = daemon"), L"daemon" },
        { Replaced(text, "start = auto", "start = soon"), L"soon" },
        { Replaced(text, "start = auto", "start = boot"), L"boot" },
        { Replaced(text, "AppExitAction = 2", "AppExitAction = 7"), L"AppExitAction" },
        { Replaced(text, "AppRotateKeep = 7", "AppRotateKeep = 100"), L"99" },
        { Replaced(text, "[end]", "recovery-actions = explode/1\r\n[end]"), L"行" },
        { Replaced(text, "[parameters]", "recovery-actions = restart/1,restart/1,restart/1,"
                                         "restart/1\r\n[parameters]"), L"最多三项" },
        { Replaced(text, "[parameters]", "depends = KvT_NoSuchService_imp\r\n[parameters]"),
          L"KvT_NoSuchService_imp" },
        { Replaced(text, "Application = ", "Application = C:\\\\no\\\\such\\\\"), L"不存在" },
        { Replaced(text, "name = ", "nom = "), L"name" },
    };
    // Each case is written to the same file and imported under the target name. Every case must be
    // refused as bad arguments with the expected part, with no target made and the list of
    // services unchanged.
    std::vector<std::wstring> before = AllServiceNames();
    for (const Case &entry : cases) {
        WriteFileBytes(file, entry.bytes);
        RunResult run = RunKvctl(L"import \"" + file + L"\" --name " + target);
        EXPECT_EQ((DWORD)KVCTL_EXIT_BAD_ARGUMENTS, run.exitCode) << entry.bytes << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, entry.says)) << entry.bytes << "\n" << run.err;
        EXPECT_FALSE(ServicePresent(target)) << entry.bytes;
        EXPECT_EQ(before, AllServiceNames()) << entry.bytes;
    }
    // The name of the file is taken: the form's check says so.
    WriteFileBytes(file, text);
    // Without --name, the file's own name is used, and that name still belongs to the source
    // service.
    RunResult taken = RunKvctl(L"import \"" + file + L"\"");
    EXPECT_EQ((DWORD)KVCTL_EXIT_BAD_ARGUMENTS, taken.exitCode);
    EXPECT_TRUE(Contains(taken.err, L"已经有服务项目在使用")) << taken.err;
    // For a file that does not exist, only a nonzero exit code is required.
    RunResult missing = RunKvctl(L"import \"" + TestDirectory() + L"no such file.kvs\"");
    EXPECT_NE(0u, missing.exitCode);
    DeleteFileW(file.c_str());
}

// The walk an administrator takes from a shell: made, started, shown with
// its runtime record, exported, deleted, imported under a new name and
// started again; the window then lists it as 自建服务 with the same values.
TEST(CliDefinitionTest, AServiceMovesByExportAndImportAndTheWindowListsIt)
{
    std::wstring name = UniqueServiceName(L"cli_walk");
    std::wstring moved = UniqueServiceName(L"cli_moved");
    ScopedTestService scoped(name), scopedMoved(moved);
    std::wstring file = TestDirectory() + name + L".kvs";
    CreateRichSelfBuilt(name);
    // Started before the export, so show has a runtime record to check.
    ASSERT_EQ(0u, RunKvctl(L"start " + name).exitCode);
    std::string shown;
    DWORD deadline = GetTickCount() + 10000;
    do {
        shown = RunKvctl(L"show " + name + L" --format json").out;
        if (shown.find("\"process\": \"") != std::string::npos &&
            !Contains(shown, L"\"process\": \"未运行\""))
            break;
        Sleep(200);
    } while (GetTickCount() < deadline);
    EXPECT_FALSE(Contains(shown, L"\"process\": \"未运行\"")) << shown;
    // The runtime record includes a restarts field.
    EXPECT_TRUE(Contains(shown, L"\"restarts\": ")) << shown;
    ASSERT_EQ(0u, RunKvctl(L"export " + name + L" \"" + file + L"\"").exitCode);
    std::string text = ReadFileBytes(file);
    // Deleted with --force because it is running, then presence is polled for up to 10 s.
    ASSERT_EQ(0u, RunKvctl(L"delete " + name + L" --force").exitCode);
    DWORD gone = GetTickCount() + 10000;
    while (ServicePresent(name) && GetTickCount() < gone)
        Sleep(100);
    ASSERT_FALSE(ServicePresent(name));

    // Imported under a new name and started under that name.
    RunResult imported = RunKvctl(L"import \"" + file + L"\" --name " + moved);
    ASSERT_EQ(0u, imported.exitCode) << imported.err;
    RunResult started = RunKvctl(L"start " + moved);
    EXPECT_EQ(0u, started.exitCode) << started.err;
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(moved));
    std::wstring displayName;
    // The window's own functions must classify the copy as self-built and give the same display
    // name.
    EXPECT_TRUE(WindowListsAsSelfBuilt(moved, &displayName));
    EXPECT_EQ(L"导出 自建", displayName);
    // Exported again, the copy matches the first export except for the name line.
    EXPECT_EQ(Replaced(text, "name = " + Utf8(name), "name = " + Utf8(moved)),
              RunKvctl(L"export " + moved).out);
    RunKvctl(L"delete " + moved + L" --force");
    DeleteFileW(file.c_str());
}

// ------------------------------------------------------- what a run loads

namespace {

// The base name (lower case) of a library the debugged process loaded: by
// its file where the system passes one, otherwise by the name it points to.
std::wstring LoadedLibraryName(HANDLE process, const LOAD_DLL_DEBUG_INFO &load)
{
    WCHAR path[MAX_PATH] = L"";
    LPVOID name = NULL;
    SIZE_T read = 0;

    // When the system passes a file handle, it gives the loaded file's normalized path.
    if (!load.hFile ||
        !GetFinalPathNameByHandleW(load.hFile, path, MAX_PATH, FILE_NAME_NORMALIZED)) {
        // Otherwise lpImageName is an address in the debugged process that holds a pointer to the
        // name. The pointer is read first, then the string, and only a Unicode name is taken;
        // every other case answers "?".
        if (!load.lpImageName ||
            !ReadProcessMemory(process, load.lpImageName, &name, sizeof(name), &read) ||
            !name || !load.fUnicode ||
            !ReadProcessMemory(process, name, path, sizeof(path) - sizeof(WCHAR), &read))
            return L"?";
        // This ends the string inside the buffer, whatever was read.
        path[MAX_PATH - 1] = L'\0';
    }
    std::wstring text = path;
    text = text.substr(text.find_last_of(L"\\/") + 1);
    CharLowerBuffW(&text[0], (DWORD)text.size());
    return text;
}

// Runs kvctl under the debugging API, its output thrown away, and answers
// the libraries it loaded, in order; exitCode is its exit code.
std::vector<std::wstring> LibrariesLoadedBy(const std::wstring &arguments, DWORD *exitCode)
{
    std::vector<std::wstring> libraries;
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), NULL, TRUE };
    // Standard output and error both go to NUL through an inheritable handle; standard input is
    // not given.
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, NULL);
    STARTUPINFOW startup = { sizeof(startup) };
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nothing;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + KvctlPath() + L"\" " + arguments;

    *exitCode = (DWORD)-1;
    // DEBUG_ONLY_THIS_PROCESS makes this thread kvctl's debugger, so it receives a load event for
    // each library, and kvctl does not run on until each event is continued.
    BOOL started = CreateProcessW(KvctlPath().c_str(), &commandLine[0], NULL, NULL, TRUE,
                                  DEBUG_ONLY_THIS_PROCESS, NULL, NULL, &startup, &process);
    // The child has its own copy of the handle, so this one can be closed at once.
    CloseHandle(nothing);
    EXPECT_TRUE(started) << GetLastError();
    if (!started)
        return libraries;
    for (bool ended = false; !ended;) {
        DEBUG_EVENT event = {};
        // Each event is waited for up to 60 s. If none comes, the process is killed and the list
        // gathered so far is answered.
        if (!WaitForDebugEvent(&event, 60000)) {
            ADD_FAILURE() << "kvctl " << Utf8(arguments) << " sent no debug event in 60 s";
            TerminateProcess(process.hProcess, 1);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger receives these file handles and must close them; they are not needed
            // once the name is taken.
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            libraries.push_back(LoadedLibraryName(process.hProcess, event.u.LoadDll));
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The breakpoint the system stops a debugged process at once;
            // any other exception goes back to the program's own handlers.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        // The exit event ends the loop and carries the exit code.
        case EXIT_PROCESS_DEBUG_EVENT:
            *exitCode = event.u.ExitProcess.dwExitCode;
            ended = true;
            break;
        }
        // Every event, the exit included, is continued before the next wait.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return libraries;
}

} // namespace

// Scripts run kvctl again and again: list and show, a self-built service's
// included, load the manager's libraries and not the window's (user32, and
// with it gdi32 and more, or shlwapi, which loads user32).
TEST(CliLoadTest, ListAndShowLoadNoLibraryOfTheWindow)
{
    std::wstring name = UniqueServiceName(L"cli_load");
    ScopedTestService scoped(name);
    // A running self-built service, so show also goes through its host's values and runtime
    // record.
    CreateRichSelfBuilt(name);
    ASSERT_EQ(0u, RunKvctl(L"start " + name).exitCode);

    for (const std::wstring &arguments :
         { std::wstring(L"list --format csv"), std::wstring(L"list --kind self-built"),
           L"show " + name, L"show " + name + L" --format json", std::wstring(L"--help") }) {
        DWORD exitCode;
        std::vector<std::wstring> libraries = LibrariesLoadedBy(arguments, &exitCode);
        std::wstring all;
        for (const std::wstring &library : libraries)
            all += library + L" ";
        EXPECT_EQ(0u, exitCode) << Utf8(arguments);
        // The capture sees what it should: kvctl's own imports.
        EXPECT_NE(std::wstring::npos, all.find(L"advapi32.dll")) << Utf8(arguments);
        // The match is on the joined, lowered names, so any loaded file whose name contains one of
        // these strings counts.
        for (const wchar_t *window : { L"user32.dll", L"shlwapi.dll", L"gdi32.dll" })
            EXPECT_EQ(std::wstring::npos, all.find(window))
                << Utf8(arguments) << " loaded " << Utf8(window) << ": " << Utf8(all);
    }
}

// --------------------------------------------------------- another computer

namespace {

// Removes what a test stored for the test computer: the host's location
// there, among the window's settings.
struct ScopedRemoteHostLocation {
    ~ScopedRemoteHostLocation()
    {
        // Removes the value named srvanydir@ followed by the test computer's UNC name from the
        // window's key in HKEY_CURRENT_USER.
        HKEY key = NULL;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\" WINDOW_PROGRAM_NAME, 0, KEY_SET_VALUE,
                          &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, (std::wstring(L"srvanydir@") + TEST_COMPUTER_UNC).c_str());
            RegCloseKey(key);
        }
    }
};

// Runs the command line here and checks that every manager and registry
// call it made went to the test computer (the test's own checks between
// runs read this computer's manager, and are not counted).
int RunOnTestComputer(ScopedRemoteComputer &remote, std::vector<std::wstring> words,
                      std::string *err, std::string *out = nullptr)
{
    // The recorded calls are cleared before the run, so only the run's own calls are counted, and
    // again after it, so the test's later checks are not.
    remote.ClearCalls();
    int code = RunHere(words, err, out);
    // At least one call must have been recorded, and CallsNotCarryingTheName must answer an empty
    // string.
    EXPECT_FALSE(remote.Calls().empty()) << Narrow(words[0]);
    EXPECT_EQ("", CallsNotCarryingTheName(remote.Calls())) << Narrow(words[0]);
    remote.ClearCalls();
    return code;
}

}  // namespace

// --computer on any verb: the list, show and control of the test computer
// through the stand-in, every manager and registry call carrying its name,
// whichever way the name is written and wherever the option stands.
TEST(CliRemoteTest, EveryVerbWorksOnTheOtherComputerAndEveryCallCarriesItsName)
{
    std::wstring name = UniqueServiceName(L"cli_remote");
    TestServiceOptions options;
    options.displayName = L"远程 命令行";
    ScopedTestService scoped(name);
    ASSERT_TRUE(CreateTestService(name, options));
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());

    std::string err, out;
    // The option is given after the verb, before it, with '=' and in UNC form; each run is checked
    // by RunOnTestComputer.
    EXPECT_EQ(KVCTL_EXIT_DONE,
              RunOnTestComputer(remote, { L"list", L"--computer", TEST_COMPUTER, L"--format",
                                          L"csv" }, &err, &out))
        << err;
    EXPECT_TRUE(Contains(out, name + L",远程 命令行,stopped,system")) << out;
    EXPECT_EQ(KVCTL_EXIT_DONE,
              RunOnTestComputer(remote, { L"show", name,
                                          std::wstring(L"--computer=") + TEST_COMPUTER_UNC },
                                &err, &out))
        << err;
    EXPECT_TRUE(Contains(out, L"远程 命令行")) << out;
    EXPECT_EQ(KVCTL_EXIT_DONE,
              RunOnTestComputer(remote, { L"--computer", TEST_COMPUTER, L"start", name }, &err))
        << err;
    // The state is read through this computer's manager and shows the change, so the calls the
    // double received reached it.
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(name));
    EXPECT_EQ(KVCTL_EXIT_DONE,
              RunOnTestComputer(remote, { L"stop", L"--computer", TEST_COMPUTER, name }, &err))
        << err;
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(name));
}

// A computer that cannot be connected to: the window's explanation of the
// error with the system's text and code, exit code 8, and nothing run.
TEST(CliRemoteTest, EachConnectionErrorIsExplainedWithExitCodeEight)
{
    struct {
        DWORD error;
        const wchar_t *explained;
    } cases[] = {
        { ERROR_ACCESS_DENIED, L"在那台计算机上没有管理员权限" },
        { ERROR_BAD_NETPATH, L"找不到这个名称" },
        { RPC_S_SERVER_UNAVAILABLE, L"防火墙阻止了远程服务管理" },
        { RPC_S_CALL_FAILED_DNE, L"防火墙阻止了远程服务管理" },
        { ERROR_SESSION_CREDENTIAL_CONFLICT, L"net use \\\\KVTESTHOST /delete" },
        { ERROR_LOGON_FAILURE, L"用户名或密码不正确" },
    };
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    // Each error in turn becomes the manager's answer to the connection. list must exit with the
    // no-computer code, explain the error, give its number in the expected form, and write nothing
    // to standard output.
    for (const auto &c : cases) {
        remote.FailManagerWith(c.error);
        std::string err, out;
        EXPECT_EQ(KVCTL_EXIT_NO_COMPUTER,
                  RunHere({ L"list", L"--computer", TEST_COMPUTER }, &err, &out))
            << c.error;
        EXPECT_TRUE(Contains(err, c.explained)) << c.error << ": " << err;
        EXPECT_TRUE(Contains(err, L"错误 " + std::to_wstring(c.error) + L"）")) << err;
        EXPECT_TRUE(out.empty()) << out;
    }
}

// A computer's name that is none, a missing or a second --computer: exit
// code 2 before anything is connected to.
TEST(CliRemoteTest, ABadComputerOptionIsRefusedBeforeConnecting)
{
    struct {
        std::vector<std::wstring> words;
        const wchar_t *said;
    } cases[] = {
        { { L"list", L"--computer", L"bad name!" }, L"不是计算机的名称或地址" },
        { { L"list", L"--computer=" }, L"不是计算机的名称或地址" },
        { { L"list", L"--computer" }, L"缺少值" },
        { { L"list", L"--computer", L"A", L"--computer", L"B" }, L"只能给一次" },
    };
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    for (const auto &c : cases) {
        // Calls are cleared before each case, and none may be recorded, so each refusal comes
        // before any connection.
        remote.ClearCalls();
        std::string err;
        EXPECT_EQ(KVCTL_EXIT_BAD_ARGUMENTS, RunHere(c.words, &err)) << Narrow(c.words.back());
        EXPECT_TRUE(Contains(err, c.said)) << err;
        EXPECT_TRUE(remote.Calls().empty()) << "nothing is connected to";
    }
}

// A self-built service made on the other computer: the program's path is
// that computer's (a full one; its search path is not this one's), the host
// is its own, copied to its ADMIN$ share only with --copy-host, and the
// service runs the host as that computer reads the path.
TEST(CliRemoteTest, ASelfBuiltServiceThereUsesItsHostCopiedOnlyWhenAsked)
{
    std::wstring name = UniqueServiceName(L"cli_rhost");
    ScopedTestService scoped(name);
    // A folder that the double maps as the test computer's ADMIN$ share. The RemoveShare guard
    // deletes the copied host and the folder when the test ends.
    std::wstring share = NewTestFolder(L"admin");
    struct RemoveShare {
        std::wstring folder;
        ~RemoveShare()
        {
            DeleteFileW((folder + L"\\srvany.exe").c_str());
            RemoveDirectoryW(folder.c_str());
        }
    } removeShare{ share };
    // forgetLocation removes any location stored for the test computer, while location sets this
    // computer's, which the binary path below shows is not used there.
    ScopedRemoteHostLocation forgetLocation;
    ScopedHostLocation location(BuildDirectory() + L"srvany.exe");
    ASSERT_TRUE(location.stored);
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.MapAdminShare(share);
    std::wstring copied = share + L"\\srvany.exe";
    std::vector<std::wstring> create = { L"create", name, L"--computer", TEST_COMPUTER,
                                         L"--program", HostedAppPath() };
    std::string err, out;

    // A bare file name is refused: the program's path must be a full one.
    std::vector<std::wstring> relative = create;
    relative.back() = L"hostedapp.exe";
    EXPECT_EQ(KVCTL_EXIT_BAD_ARGUMENTS, RunOnTestComputer(remote, relative, &err)) << err;
    EXPECT_TRUE(Contains(err, L"完整路径")) << err;

    // Without --copy-host, the create is refused and names the option. No service is made and
    // nothing is copied to the share.
    EXPECT_EQ(KVCTL_EXIT_REFUSED, RunOnTestComputer(remote, create, &err)) << err;
    EXPECT_TRUE(Contains(err, L"--copy-host")) << err;
    EXPECT_FALSE(ServicePresent(name));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(copied.c_str()));

    // With --copy-host, the host is copied and standard output says so. The binary path names
    // %SystemRoot%\srvany.exe, unexpanded, and ADMIN$ is that computer's system root.
    create.push_back(L"--copy-host");
    EXPECT_EQ(KVCTL_EXIT_DONE, RunOnTestComputer(remote, create, &err, &out)) << err;
    EXPECT_TRUE(Contains(out, L"已把 srvany.exe 复制到")) << out;
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(copied.c_str()));
    EXPECT_EQ(L"\"%SystemRoot%\\srvany.exe\" ", BinaryPathOf(name));
    // Parameters still name the program's full path and carry the marker.
    EXPECT_EQ(HostedAppPath(), ReadParameter(name, L"Application"));
    EXPECT_EQ(L"{C47BC49D-B4EC-44ED-B9DE-55E8ED318E39}", ReadParameter(name, L"Kelvane"));
}

// Without the other computer's Remote Registry, show still answers through
// its manager: a self-built service is told by its image, and its host's
// values and runtime record are said to be unreadable, with the reason.
TEST(CliRemoteTest, WithoutRemoteRegistryShowSaysWhatCannotBeRead)
{
    std::wstring name = UniqueServiceName(L"cli_noreg");
    ScopedTestService scoped(name);
    // The service is first made through this computer's manager.
    RunResult created = RunKvctl(L"create " + name + L" --program \"" + HostedAppPath() + L"\"");
    ASSERT_EQ(0u, created.exitCode) << created.err;
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    // Every registry call through the double fails with ERROR_BAD_NETPATH, whose number is 53.
    remote.FailRegistryWith(ERROR_BAD_NETPATH);

    std::string err, out;
    EXPECT_EQ(KVCTL_EXIT_DONE,
              RunOnTestComputer(remote, { L"show", name, L"--computer", TEST_COMPUTER,
                                          L"--format", L"json" }, &err, &out))
        << err;
    // show still exits as done, names the kind self-built, reports error 53 for the registry, and
    // gives no host values such as AppParameters.
    EXPECT_TRUE(Contains(out, L"\"kind\": \"self-built\"")) << out;
    EXPECT_TRUE(Contains(out, L"远程注册表没有应答(错误 53")) << out;
    EXPECT_FALSE(Contains(out, L"AppParameters")) << out;
}
