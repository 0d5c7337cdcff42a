// The service host as the build ships it, run by Wine's real Service Control
// Manager: it reads its service's Parameters key, runs the hosted program in
// its folder with its arguments, ends it and everything it started when the
// service stops, and stops the service when the program ends.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "editing/editing.h"
#include "hosted_support.h"
#include "service_fixture.h"
#include "srvany/host.h"
#include "test_support.h"

namespace {

const DWORD START_TIMEOUT = 15000;
const DWORD STOP_TIMEOUT = 20000;

class SrvanyTest : public testing::Test {
protected:
    void SetUp() override
    {
        name = UniqueServiceName(L"srvany");
        TestServiceOptions options;
        options.binaryPath = L"\"" + SrvanyProgramPath() + L"\"";
        ASSERT_TRUE(CreateTestService(name, options));
        folder = NewTestFolder(L"KelvaneHosted");
        record = folder + L"\\record.txt";
    }
    void TearDown() override
    {
        DeleteTestService(name);
        RemoveTestFolder(folder);
    }

    // Writes a value of the service's Parameters key, with or without its
    // terminating NUL.
    void Write(const wchar_t *value, const std::wstring &data, DWORD type = REG_SZ,
               bool terminated = true)
    {
        DWORD bytes = (DWORD)((data.size() + (terminated ? 1 : 0)) * sizeof(WCHAR));
        ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), value, type,
                                       data.c_str(), bytes));
    }
    void WriteNumber(const wchar_t *value, DWORD data)
    {
        ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), value, REG_DWORD, &data,
                                       sizeof(data)));
    }
    // A REG_MULTI_SZ of the lines.
    void WriteLines(const wchar_t *value, const std::vector<std::wstring> &lines)
    {
        std::wstring data;
        for (const std::wstring &line : lines)
            data += line + L'\0';
        data += L'\0';
        ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), value, REG_MULTI_SZ,
                                       data.c_str(), (DWORD)(data.size() * sizeof(WCHAR))));
    }
    // A number of the runtime record; false when it is not there.
    bool RecordNumber(const wchar_t *value, ULONGLONG *data)
    {
        HKEY key;
        std::wstring path = HostingKeyPath(name) + L"\\" HOST_RECORD_KEY;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        *data = 0;
        DWORD size = sizeof(*data);
        LONG status = RegQueryValueExW(key, value, NULL, NULL, (BYTE *)data, &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }
    void Start()
    {
        ASSERT_TRUE(StartTestService(name)) << GetLastError();
    }
    // The program may record that it is ready before the host reports the
    // service running; a stop is accepted only from then on.
    void Running()
    {
        SERVICE_STATUS_PROCESS status = {};
        ASSERT_TRUE(WaitForStatus(name, SERVICE_RUNNING, START_TIMEOUT, &status));
    }
    SERVICE_STATUS_PROCESS Stopped()
    {
        SERVICE_STATUS_PROCESS status = {};
        EXPECT_TRUE(WaitForStatus(name, SERVICE_STOPPED, STOP_TIMEOUT, &status));
        return status;
    }

    std::wstring name;
    std::wstring folder;
    std::wstring record;
};

TEST(SrvanyProgram, IsAServiceProgram)
{
    EXPECT_EQ(1, IsServiceProgram(SrvanyProgramPath().c_str()));
    EXPECT_TRUE(IsValidServiceProgram(SrvanyProgramPath().c_str()));
}

// Start, run in AppDirectory with AppParameters, stop: the program and its
// child are gone. (The host asks a console program with Ctrl+Break first;
// Wine 8 refuses GenerateConsoleCtrlEvent with ERROR_INVALID_HANDLE even
// after AttachConsole succeeds, so here the job ends it after the grace
// period, and whether "break" was recorded is not asserted.)
TEST_F(SrvanyTest, RunsTheProgramAndEndsItAndItsChildOnStop)
{
    std::wstring workFolder = NewTestFolder(L"KelvaneWork");
    Write(L"Application", HostedProgramPath(), REG_SZ, false);
    Write(L"AppDirectory", workFolder + L"\\", REG_SZ, false);
    Write(L"AppParameters", L"--record \"" + record + L"\" --child", REG_SZ, false);

    Start();
    SERVICE_STATUS_PROCESS status = {};
    ASSERT_TRUE(WaitForStatus(name, SERVICE_RUNNING, START_TIMEOUT, &status));
    EXPECT_EQ((DWORD)(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN),
              status.dwControlsAccepted);
    ASSERT_TRUE(WaitForRecordLine(record, L"ready", START_TIMEOUT)) << Narrow(ReadRecord(record));

    std::wstring text = ReadRecord(record);
    EXPECT_EQ(L"\"" + HostedProgramPath() + L"\" --record \"" + record + L"\" --child",
              RecordValue(text, L"command"));
    EXPECT_EQ(workFolder, RecordValue(text, L"directory"));
    DWORD program = wcstoul(RecordValue(text, L"pid").c_str(), NULL, 10);
    DWORD child = wcstoul(RecordValue(text, L"child").c_str(), NULL, 10);
    ASSERT_NE(0u, program);
    ASSERT_NE(0u, child) << Narrow(text);
    EXPECT_FALSE(ProcessEnds(program, 0));
    EXPECT_FALSE(ProcessEnds(child, 0));

    // Pause is not accepted.
    EXPECT_FALSE(ControlTestService(name, SERVICE_CONTROL_PAUSE));

    ASSERT_TRUE(StopTestService(name));
    status = Stopped();
    EXPECT_EQ((DWORD)NO_ERROR, status.dwWin32ExitCode);
    EXPECT_TRUE(ProcessEnds(program, 5000));
    EXPECT_TRUE(ProcessEnds(child, 5000));
}

TEST_F(SrvanyTest, WindowedProgramIsClosedWithWmClose)
{
    Write(L"Application", HostedProgramPath(true));
    Write(L"AppParameters", L"--window --record \"" + record + L"\"");
    Start();
    ASSERT_TRUE(WaitForRecordLine(record, L"ready", START_TIMEOUT)) << Narrow(ReadRecord(record));
    DWORD program = wcstoul(RecordValue(ReadRecord(record), L"pid").c_str(), NULL, 10);

    Running();
    ASSERT_TRUE(StopTestService(name));
    EXPECT_EQ((DWORD)NO_ERROR, Stopped().dwWin32ExitCode);
    // The program closed its window and left its message loop by itself:
    // ended by the job after the grace period, it would record neither.
    EXPECT_TRUE(WaitForRecordLine(record, L"closed", 0)) << Narrow(ReadRecord(record));
    EXPECT_TRUE(WaitForRecordLine(record, L"ended", 0)) << Narrow(ReadRecord(record));
    EXPECT_TRUE(ProcessEnds(program, 5000));
}

// A program that ignores the request is ended with its job after the grace
// period, and the stop reports advancing check points meanwhile.
TEST_F(SrvanyTest, ProgramIgnoringTheRequestIsEndedAfterTheGracePeriod)
{
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--ignore-break --child --record \"" + record + L"\"");
    Start();
    ASSERT_TRUE(WaitForRecordLine(record, L"ready", START_TIMEOUT));
    std::wstring text = ReadRecord(record);
    DWORD program = wcstoul(RecordValue(text, L"pid").c_str(), NULL, 10);
    DWORD child = wcstoul(RecordValue(text, L"child").c_str(), NULL, 10);

    Running();
    DWORD started = GetTickCount();
    ASSERT_TRUE(StopTestService(name));
    DWORD lastCheckPoint = 0;
    int advances = 0;
    SERVICE_STATUS_PROCESS status = {};
    while (QueryTestServiceStatus(name, &status) && status.dwCurrentState == SERVICE_STOP_PENDING &&
           GetTickCount() - started < STOP_TIMEOUT) {
        if (status.dwCheckPoint > lastCheckPoint) {
            advances++;
            lastCheckPoint = status.dwCheckPoint;
        }
        Sleep(100);
    }
    status = Stopped();
    EXPECT_GE(GetTickCount() - started, 4500u);
    EXPECT_GE(advances, 5);
    EXPECT_EQ((DWORD)NO_ERROR, status.dwWin32ExitCode);
    EXPECT_TRUE(ProcessEnds(program, 5000));
    EXPECT_TRUE(ProcessEnds(child, 5000));
}

TEST_F(SrvanyTest, ProgramEndingByItselfStopsTheServiceWithItsCode)
{
    struct {
        int code;
        DWORD win32;
        DWORD specific;
    } cases[] = {
        { 3, ERROR_SERVICE_SPECIFIC_ERROR, 3 },
        { 0, NO_ERROR, 0 },
    };
    for (const auto &c : cases) {
        DeleteFileW(record.c_str());
        Write(L"Application", HostedProgramPath());
        Write(L"AppParameters", L"--child --exit " + std::to_wstring(c.code) + L" --record \"" + record + L"\"");
        Start();
        SERVICE_STATUS_PROCESS status = Stopped();
        EXPECT_EQ(c.win32, status.dwWin32ExitCode) << c.code;
        EXPECT_EQ(c.specific, status.dwServiceSpecificExitCode) << c.code;
        DWORD child = wcstoul(RecordValue(ReadRecord(record), L"child").c_str(), NULL, 10);
        EXPECT_TRUE(ProcessEnds(child, 5000)) << "the child outlived the service";
    }
}

// Values with or without their NUL, expanded, and the defaults.
TEST_F(SrvanyTest, ReadsTheValuesInEveryForm)
{
    WCHAR windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    // A copy of the program under the Windows folder, named through a
    // variable the service's environment has.
    CreateDirectoryW((std::wstring(windows) + L"\\Temp").c_str(), NULL);
    std::wstring copy = NewTestPath(std::wstring(windows) + L"\\Temp\\", L"hosted", L".exe");
    std::wstring copyName = copy.substr(copy.rfind(L'\\') + 1);
    ScopedTestPath removeCopy(copy);
    ScopedTestPath removeLog(copy + L".log");
    ASSERT_TRUE(CopyFileW(HostedProgramPath().c_str(), copy.c_str(), FALSE));

    struct {
        const char *title;
        std::wstring application;
        DWORD applicationType;
        bool terminated;
        const wchar_t *directory;       // null: no AppDirectory value
        DWORD directoryType;
        bool parameters;                // AppParameters present
        std::wstring recordFile;
        std::wstring expectedDirectory;
    } cases[] = {
        { "terminated values", HostedProgramPath(), REG_SZ, true, L"%SystemRoot%", REG_EXPAND_SZ,
          true, record, windows },
        { "expanded application, no directory", L"%SystemRoot%\\Temp\\" + copyName, REG_EXPAND_SZ,
          false, nullptr, REG_SZ, true, record, std::wstring(windows) + L"\\Temp" },
        { "empty directory", HostedProgramPath(), REG_SZ, false, L"", REG_SZ, true, record,
          TestDirectory().substr(0, TestDirectory().size() - 1) },
        { "no parameters", copy, REG_SZ, false, nullptr, REG_SZ, false, copy + L".log",
          std::wstring(windows) + L"\\Temp" },
    };
    for (const auto &c : cases) {
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        DeleteFileW(c.recordFile.c_str());
        Write(L"Application", c.application, c.applicationType, c.terminated);
        if (c.directory)
            Write(L"AppDirectory", c.directory, c.directoryType, c.terminated);
        if (c.parameters)
            Write(L"AppParameters", L"--record \"" + record + L"\"", REG_SZ, c.terminated);
        Start();
        ASSERT_TRUE(WaitForRecordLine(c.recordFile, L"ready", START_TIMEOUT)) << c.title;
        std::wstring text = ReadRecord(c.recordFile);
        EXPECT_EQ(c.expectedDirectory, RecordValue(text, L"directory")) << c.title;
        if (!c.parameters) {
            EXPECT_EQ(L"\"" + copy + L"\" ", RecordValue(text, L"command")) << c.title;
        }
        Running();
        ASSERT_TRUE(StopTestService(name)) << c.title;
        Stopped();
    }
}

// Bad configuration: the service stops at once with the reason.
TEST_F(SrvanyTest, BadConfigurationStopsTheServiceWithTheReason)
{
    std::wstring text = folder + L"\\notes.exe";
    HANDLE file = CreateFileW(text.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written;
    WriteFile(file, "not a program", 13, &written, NULL);
    CloseHandle(file);

    struct {
        const char *title;
        const wchar_t *application;     // null: no Application value
        bool key;
        DWORD expected;
    } cases[] = {
        { "no Parameters key", nullptr, false, ERROR_BAD_CONFIGURATION },
        { "no Application value", nullptr, true, ERROR_BAD_CONFIGURATION },
        { "empty Application value", L"", true, ERROR_BAD_CONFIGURATION },
        { "missing program", L"C:\\kelvane-absent\\program.exe", true, ERROR_PATH_NOT_FOUND },
        { "missing file in an existing folder", L"C:\\windows\\kelvane-absent.exe", true,
          ERROR_FILE_NOT_FOUND },
        { "not a program", text.c_str(), true, ERROR_BAD_EXE_FORMAT },
    };
    for (const auto &c : cases) {
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        if (c.key)
            Write(L"AppParameters", L"--record \"" + record + L"\"");
        if (c.application)
            Write(L"Application", c.application);
        StartTestService(name);
        SERVICE_STATUS_PROCESS status = Stopped();
        EXPECT_EQ(c.expected, status.dwWin32ExitCode) << c.title;
        EXPECT_EQ(0u, status.dwServiceSpecificExitCode) << c.title;
    }
    EXPECT_EQ(L"", ReadRecord(record)) << "a program was started";
}

// One moment of the runtime record, read while a run is on: the process id
// is read before and after the rest, and the host clears it first when the
// run ends, so an unchanged id means nothing else changed meanwhile.
struct RecordSnapshot {
    ULONGLONG processId, restarts, delay, startTime, exitTime, exitCode;
};

// Exit action 1 restarts a program that ends with 3 after the delay, and a
// run shorter than the throttle doubles the delay before the next; a longer
// run keeps it. The service stays RUNNING throughout.
TEST_F(SrvanyTest, RestartsAfterTheDelayWithBackOff)
{
    struct {
        const char *title;
        DWORD throttle;
        DWORD delays[3];            // before restarts 1, 2 and 3
    } cases[] = {
        { "short runs double the delay", 60000, { 200, 400, 800 } },
        { "runs longer than the throttle keep it", 100, { 200, 200, 200 } },
    };
    for (const auto &c : cases) {
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        Write(L"Application", HostedProgramPath());
        Write(L"AppParameters", L"--exit 3 --linger 400 --record \"" + record + L"\"");
        WriteNumber(HOSTING_EXITACTION_NAME, HOST_EXIT_RESTART);
        WriteNumber(HOSTING_RESTARTDELAY_NAME, 200);
        WriteNumber(HOSTING_THROTTLE_NAME, c.throttle);
        Start();
        Running();

        std::vector<RecordSnapshot> seen;
        bool leftRunning = false;
        DWORD started = GetTickCount();
        while (seen.size() < 4 && GetTickCount() - started < 30000) {
            RecordSnapshot snapshot = {};
            ULONGLONG again = 0;
            SERVICE_STATUS_PROCESS status = {};
            if (QueryTestServiceStatus(name, &status) && status.dwCurrentState != SERVICE_RUNNING)
                leftRunning = true;
            if (RecordNumber(HOST_RECORD_PROCESS_ID, &snapshot.processId) && snapshot.processId &&
                RecordNumber(HOST_RECORD_RESTARTS, &snapshot.restarts) &&
                snapshot.restarts == seen.size() &&
                RecordNumber(HOST_RECORD_NEXT_DELAY, &snapshot.delay) &&
                RecordNumber(HOST_RECORD_START_TIME, &snapshot.startTime) &&
                (snapshot.restarts == 0 || (RecordNumber(HOST_RECORD_EXIT_TIME, &snapshot.exitTime) &&
                                            RecordNumber(HOST_RECORD_EXIT_CODE, &snapshot.exitCode))) &&
                RecordNumber(HOST_RECORD_PROCESS_ID, &again) && again == snapshot.processId)
                seen.push_back(snapshot);
            Sleep(20);
        }
        ASSERT_EQ(4u, seen.size()) << c.title;
        EXPECT_FALSE(leftRunning) << c.title;
        for (size_t run = 1; run < seen.size(); run++) {
            const RecordSnapshot &now = seen[run];
            EXPECT_NE(seen[run - 1].processId, now.processId) << c.title << " run " << run;
            EXPECT_EQ(3u, now.exitCode) << c.title << " run " << run;
            EXPECT_EQ(c.delays[run - 1], now.delay) << c.title << " run " << run;
            // FILETIME is in 100 ns; the clock may step by up to 16 ms.
            ULONGLONG waited = (now.startTime - now.exitTime) / 10000;
            EXPECT_GE(waited + 16, c.delays[run - 1]) << c.title << " run " << run;
        }
        ASSERT_TRUE(StopTestService(name)) << c.title;
        EXPECT_EQ((DWORD)NO_ERROR, Stopped().dwWin32ExitCode) << c.title;
        ULONGLONG processId = 1;
        EXPECT_TRUE(RecordNumber(HOST_RECORD_PROCESS_ID, &processId));
        EXPECT_EQ(0u, processId) << c.title;
        EXPECT_TRUE(ProcessEnds((DWORD)seen.back().processId, 5000)) << c.title;
    }
}

// What each exit action does with codes 0 and 3; absent, the service stops
// as before (ProgramEndingByItselfStopsTheServiceWithItsCode).
TEST_F(SrvanyTest, ExitActionChoosesBetweenStopAndRestart)
{
    struct {
        DWORD action;
        int code;
        bool restarts;
        DWORD win32;
        DWORD specific;
    } cases[] = {
        { HOST_EXIT_STOP, 3, false, ERROR_SERVICE_SPECIFIC_ERROR, 3 },
        { HOST_EXIT_RESTART_FAILED, 0, false, NO_ERROR, 0 },
        { HOST_EXIT_RESTART_FAILED, 3, true, NO_ERROR, 0 },
        { HOST_EXIT_RESTART, 0, true, NO_ERROR, 0 },
    };
    for (const auto &c : cases) {
        std::string title = "action " + std::to_string(c.action) + " code " + std::to_string(c.code);
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        Write(L"Application", HostedProgramPath());
        Write(L"AppParameters", L"--child --exit " + std::to_wstring(c.code) + L" --record \"" + record + L"\"");
        WriteNumber(HOSTING_EXITACTION_NAME, c.action);
        WriteNumber(HOSTING_RESTARTDELAY_NAME, 100);
        Start();
        if (c.restarts) {
            ULONGLONG restarts = 0;
            DWORD started = GetTickCount();
            while ((!RecordNumber(HOST_RECORD_RESTARTS, &restarts) || restarts < 2) &&
                   GetTickCount() - started < 20000)
                Sleep(20);
            EXPECT_GE(restarts, 2u) << title;
            SERVICE_STATUS_PROCESS status = {};
            ASSERT_TRUE(QueryTestServiceStatus(name, &status));
            EXPECT_EQ((DWORD)SERVICE_RUNNING, status.dwCurrentState) << title;
            ASSERT_TRUE(StopTestService(name)) << title;
        }
        SERVICE_STATUS_PROCESS status = Stopped();
        EXPECT_EQ(c.win32, status.dwWin32ExitCode) << title;
        EXPECT_EQ(c.specific, status.dwServiceSpecificExitCode) << title;
        ULONGLONG exitCode = 99;
        EXPECT_TRUE(RecordNumber(HOST_RECORD_EXIT_CODE, &exitCode)) << title;
        EXPECT_EQ((ULONGLONG)c.code, exitCode) << title;
    }
}

// The lines of a file, split at '\n'; false when the file does not end in
// one (a line was cut).
bool ReadLines(const std::wstring &path, std::vector<std::string> *lines, size_t *bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string text;
    char buffer[65536];
    DWORD read;
    while (ReadFile(file, buffer, sizeof(buffer), &read, NULL) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    *bytes = text.size();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        lines->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// 200,000 numbered lines through the host into files rotated at 1 MB: every
// line is there once, whole and in order, across the rotated files, no
// file passes the size, and only the files kept are left. Every 100th line
// also goes to stderr, into a file of its own.
TEST_F(SrvanyTest, OutputIsCapturedWholeInOrderAcrossRotations)
{
    const int LINES = 200000;
    const DWORD ROTATE = 1024 * 1024;
    struct {
        DWORD keep;
        bool everyLine;             // enough files kept for every line
    } cases[] = { { 20, true }, { 2, false } };
    for (const auto &c : cases) {
        std::string title = "keep " + std::to_string(c.keep);
        std::wstring logs = NewTestFolder(L"KelvaneLogs");
        std::wstring out = logs + L"\\out.log", err = logs + L"\\err.log";
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        Write(L"Application", HostedProgramPath());
        Write(L"AppParameters", L"--lines " + std::to_wstring(LINES) + L" --exit 0 --record \"" + record + L"\"");
        Write(HOSTING_STDOUT_NAME, out, REG_EXPAND_SZ);
        Write(HOSTING_STDERR_NAME, err, REG_EXPAND_SZ);
        WriteNumber(HOSTING_ROTATEBYTES_NAME, ROTATE);
        WriteNumber(HOSTING_ROTATEKEEP_NAME, c.keep);
        Start();
        EXPECT_EQ((DWORD)NO_ERROR, Stopped().dwWin32ExitCode) << title;

        // Oldest first: out.N.log ... out.1.log, out.log.
        std::vector<std::string> lines;
        int files = 0;
        for (DWORD n = c.keep + 1; n >= 1; n--) {
            WCHAR rotated[MAX_PATH];
            ASSERT_TRUE(RotatedFileName(out.c_str(), n, rotated, MAX_PATH));
            size_t bytes = 0;
            std::vector<std::string> fileLines;
            if (GetFileAttributesW(rotated) == INVALID_FILE_ATTRIBUTES)
                continue;
            EXPECT_NE(c.keep + 1, n) << title << ": a file beyond those kept";
            EXPECT_TRUE(ReadLines(rotated, &fileLines, &bytes)) << title << " " << Narrow(rotated);
            EXPECT_LE(bytes, ROTATE) << title << " " << Narrow(rotated);
            lines.insert(lines.end(), fileLines.begin(), fileLines.end());
            files++;
        }
        size_t bytes = 0;
        EXPECT_TRUE(ReadLines(out, &lines, &bytes)) << title;
        EXPECT_EQ((int)c.keep < 6 ? (int)c.keep : 6, files) << title << ": 6.6 MB make 6 older files";

        ASSERT_FALSE(lines.empty()) << title;
        int first = atoi(lines[0].c_str());
        if (c.everyLine)
            EXPECT_EQ(1, first) << title;
        else
            EXPECT_GT(first, 1) << title << ": the oldest files were not deleted";
        ASSERT_EQ((size_t)(LINES - first + 1), lines.size()) << title;
        int wrong = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            char expected[64];
            snprintf(expected, sizeof(expected), "%06d the quick brown fox jumps", first + (int)i);
            if (lines[i] != expected && wrong++ < 3)
                ADD_FAILURE() << title << " line " << i << ": " << lines[i];
        }
        EXPECT_EQ(0, wrong) << title;

        std::vector<std::string> errors;
        EXPECT_TRUE(ReadLines(err, &errors, &bytes)) << title;
        ASSERT_EQ((size_t)(LINES / 100), errors.size()) << title;
        for (size_t i = 0; i < errors.size(); i++) {
            char expected[32];
            snprintf(expected, sizeof(expected), "err %06d", (int)(i + 1) * 100);
            EXPECT_EQ(expected, errors[i]) << title;
        }
        RemoveTestFolder(logs);
    }
}

// Both streams into one file: the lines of each stay whole.
TEST_F(SrvanyTest, OutputAndErrorsShareOneFile)
{
    std::wstring out = folder + L"\\both.log";
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--lines 5000 --exit 0 --record \"" + record + L"\"");
    Write(HOSTING_STDOUT_NAME, out, REG_EXPAND_SZ);
    Write(HOSTING_STDERR_NAME, out, REG_EXPAND_SZ);
    Start();
    EXPECT_EQ((DWORD)NO_ERROR, Stopped().dwWin32ExitCode);
    std::vector<std::string> lines;
    size_t bytes = 0;
    ASSERT_TRUE(ReadLines(out, &lines, &bytes));
    EXPECT_EQ(5050u, lines.size());
    int numbered = 0, errors = 0;
    for (const std::string &line : lines) {
        if (line.compare(0, 4, "err ") == 0 && line.size() == 10)
            errors++;
        else if (line.size() == 32 && line.compare(6, 26, " the quick brown fox jumps") == 0)
            numbered++;
        else
            ADD_FAILURE() << "a line cut or mixed: " << line;
    }
    EXPECT_EQ(5000, numbered);
    EXPECT_EQ(50, errors);
}

// A capture file that cannot be opened leaves the program running.
TEST_F(SrvanyTest, UnwritableOutputFileLeavesTheProgramRunning)
{
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--record \"" + record + L"\"");
    Write(HOSTING_STDOUT_NAME, folder + L"\\absent folder\\out.log", REG_EXPAND_SZ);
    Start();
    ASSERT_TRUE(WaitForRecordLine(record, L"ready", START_TIMEOUT)) << Narrow(ReadRecord(record));
    Running();
    ASSERT_TRUE(StopTestService(name));
    EXPECT_EQ((DWORD)NO_ERROR, Stopped().dwWin32ExitCode);
}

// AppEnvironmentExtra: new variables, one that replaces the host's, one
// removed, expanded in order with the variables before them.
TEST_F(SrvanyTest, ExtraEnvironmentReachesTheProgram)
{
    WCHAR systemRoot[MAX_PATH];
    ASSERT_NE(0u, GetEnvironmentVariableW(L"SystemRoot", systemRoot, MAX_PATH));
    WriteLines(HOSTING_ENVIRONMENT_NAME,
               { L"KVT_BASE=base value", L"KVT_JOINED=%KVT_BASE%;%SystemRoot%\\x", L"TEMP=C:\\kvt temp",
                 L"KVT_GONE=1", L"KVT_GONE=" });
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--env KVT_JOINED --env TEMP --env KVT_GONE --record \"" + record + L"\"");
    Start();
    ASSERT_TRUE(WaitForRecordLine(record, L"ready", START_TIMEOUT)) << Narrow(ReadRecord(record));
    std::wstring text = ReadRecord(record);
    EXPECT_EQ(L"base value;" + std::wstring(systemRoot) + L"\\x", RecordValue(text, L"env:KVT_JOINED"));
    EXPECT_EQ(L"C:\\kvt temp", RecordValue(text, L"env:TEMP"));
    EXPECT_EQ(L"<unset>", RecordValue(text, L"env:KVT_GONE"));
    Running();
    ASSERT_TRUE(StopTestService(name));
    Stopped();
}

// New values that are wrong stop the service at start with the reason.
TEST_F(SrvanyTest, BadHostSettingsStopTheService)
{
    struct {
        const char *title;
        std::function<void()> write;
        DWORD expected;
    } cases[] = {
        { "a variable line without '='",
          [this] { WriteLines(HOSTING_ENVIRONMENT_NAME, { L"KVT_A=1", L"no equals sign" }); },
          ERROR_BAD_CONFIGURATION },
        { "an exit action out of range", [this] { WriteNumber(HOSTING_EXITACTION_NAME, 3); },
          ERROR_INVALID_DATA },
        { "a delay as text", [this] { Write(HOSTING_RESTARTDELAY_NAME, L"1000"); }, ERROR_INVALID_DATA },
    };
    for (const auto &c : cases) {
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        Write(L"Application", HostedProgramPath());
        Write(L"AppParameters", L"--record \"" + record + L"\"");
        c.write();
        StartTestService(name);
        SERVICE_STATUS_PROCESS status = Stopped();
        EXPECT_EQ(c.expected, status.dwWin32ExitCode) << c.title;
    }
    EXPECT_EQ(L"", ReadRecord(record)) << "a program was started";
}

// An Application value that is no text (a number, bytes, a list): the host
// reads no program from it, reports a configuration error naming the value
// and stops the service at start with ERROR_INVALID_DATA, as for any value
// of the wrong type; it neither crashes nor starts anything. (Wine keeps no
// event log to read back, so the value the event names is read from the
// host's settings reader in this process.)
TEST_F(SrvanyTest, ApplicationThatIsNoTextStopsTheServiceWithInvalidData)
{
    const BYTE bytes[] = { 'C', 0, ':', 0, '\\', 0, 'x', 0, 0, 0 };
    const DWORD number = 1;
    struct {
        const char *title;
        DWORD type;
        const void *data;
        DWORD size;
    } cases[] = {
        { "REG_DWORD", REG_DWORD, &number, sizeof(number) },
        { "REG_BINARY", REG_BINARY, bytes, sizeof(bytes) },
        { "REG_MULTI_SZ", REG_MULTI_SZ, L"C:\\x.exe\0", 10 * sizeof(WCHAR) },
    };
    for (const auto &c : cases) {
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        Write(L"AppParameters", L"--record \"" + record + L"\"");
        ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), L"Application",
                                       c.type, c.data, c.size)) << c.title;
        StartTestService(name);
        SERVICE_STATUS_PROCESS status = Stopped();
        EXPECT_EQ((DWORD)ERROR_INVALID_DATA, status.dwWin32ExitCode) << c.title;
        EXPECT_EQ(0u, status.dwServiceSpecificExitCode) << c.title;
        EXPECT_EQ(0u, status.dwProcessId) << c.title;
        // The value the host's configuration error names in its event.
        HOST_SETTINGS settings;
        LPCWSTR badValue = nullptr;
        EXPECT_EQ((DWORD)ERROR_INVALID_DATA, ReadHostSettings(name.c_str(), &settings, &badValue))
            << c.title;
        EXPECT_STREQ(HOSTING_APPLICATION_NAME, badValue) << c.title;
    }
    EXPECT_EQ(L"", ReadRecord(record)) << "a program was started";
}

// An Application path in double quotes, as a pasted path often is, names
// the program inside them: it starts, in its own folder (no AppDirectory),
// with the path quoted once on its command line.
TEST_F(SrvanyTest, QuotedApplicationWithSpacesStartsTheProgram)
{
    std::wstring spaced = folder + L"\\程序 目录 with space";
    ASSERT_TRUE(CreateDirectoryW(spaced.c_str(), NULL));
    std::wstring program = spaced + L"\\hosted app.exe";
    ASSERT_TRUE(CopyFileW(HostedProgramPath().c_str(), program.c_str(), FALSE));
    Write(L"Application", L"\"" + program + L"\"");
    Write(L"AppParameters", L"--record \"" + record + L"\"");

    Start();
    ASSERT_TRUE(WaitForRecordLine(record, L"ready", START_TIMEOUT)) << Narrow(ReadRecord(record));
    Running();
    std::wstring text = ReadRecord(record);
    EXPECT_EQ(L"\"" + program + L"\" --record \"" + record + L"\"", RecordValue(text, L"command"));
    EXPECT_EQ(spaced, RecordValue(text, L"directory"));
    ASSERT_TRUE(StopTestService(name));
    EXPECT_EQ((DWORD)NO_ERROR, Stopped().dwWin32ExitCode);
}

// The host's controls, sent to its handler in this process while the
// supervising loop runs a real program. A real route for the shutdown
// control exists only at a real shutdown: ControlService refuses
// SERVICE_CONTROL_SHUTDOWN with ERROR_INVALID_PARAMETER (Windows and Wine
// alike), and Wine's manager ends the services' processes at its own end
// without sending it. Stop, preshutdown and shutdown end the program in the
// same way (the windowed program records the WM_CLOSE it ends on) and the
// loop returns with no error; interrogate is answered and changes nothing;
// pause is not implemented.
void NoHostCallback(void)
{
}

struct SupervisedRun {
    HOST_SETTINGS *settings;
    DWORD win32 = 0xDEADBEEF;
    DWORD specific = 0xDEADBEEF;
};

DWORD WINAPI RunSupervisor(void *parameter)
{
    static const HOST_CALLBACKS callbacks = { NoHostCallback, NoHostCallback };
    SupervisedRun *run = (SupervisedRun *)parameter;
    SuperviseProgram(run->settings, HostStopEvent, &callbacks, &run->win32, &run->specific);
    return 0;
}

TEST(SrvanyControl, ShutdownEndsTheProgramAsAStopDoes)
{
    struct {
        const char *title;
        DWORD control;
        DWORD answer;
        bool ends;
    } cases[] = {
        { "stop", SERVICE_CONTROL_STOP, NO_ERROR, true },
        { "shutdown", SERVICE_CONTROL_SHUTDOWN, NO_ERROR, true },
        { "preshutdown", SERVICE_CONTROL_PRESHUTDOWN, NO_ERROR, true },
        { "interrogate", SERVICE_CONTROL_INTERROGATE, NO_ERROR, false },
        { "pause", SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED, false },
    };
    std::wstring folder = NewTestFolder(L"KelvaneControl");
    OnScopeExit removeFolder{ [&] { RemoveTestFolder(folder); } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::wstring record = folder + L"\\" + std::wstring(c.title, c.title + strlen(c.title)) + L".txt";
        std::wstring application = HostedProgramPath(true);
        std::wstring parameters = L"--window --record \"" + record + L"\"";
        HOST_SETTINGS settings = {};
        settings.application = &application[0];
        settings.directory = &folder[0];
        settings.parameters = &parameters[0];
        settings.exitAction = HOST_EXIT_STOP;
        settings.throttle = HOST_DEFAULT_THROTTLE;
        settings.restartDelay = HOST_DEFAULT_RESTART_DELAY;
        settings.stopTimeout = HOST_DEFAULT_STOP_TIMEOUT;

        HostStopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        ASSERT_NE(nullptr, HostStopEvent);
        SupervisedRun run = { &settings };
        HANDLE thread = CreateThread(NULL, 0, RunSupervisor, &run, 0, NULL);
        ASSERT_NE(nullptr, thread);
        OnScopeExit join{ [&] {
            SetEvent(HostStopEvent);
            WaitForSingleObject(thread, 30000);
            CloseHandle(thread);
            CloseHandle(HostStopEvent);
            HostStopEvent = NULL;
        } };
        ASSERT_TRUE(WaitForRecordLine(record, L"ready", 15000)) << Narrow(ReadRecord(record));
        DWORD program = wcstoul(RecordValue(ReadRecord(record), L"pid").c_str(), NULL, 10);
        ASSERT_NE(0u, program);

        EXPECT_EQ(c.answer, HostControlHandler(c.control, 0, NULL, NULL));
        if (c.ends) {
            // Well within the stop timeout: the program ends on WM_CLOSE.
            EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(thread, HOST_DEFAULT_STOP_TIMEOUT));
            EXPECT_TRUE(WaitForRecordLine(record, L"closed", 0)) << Narrow(ReadRecord(record));
            EXPECT_TRUE(ProcessEnds(program, 5000));
            EXPECT_EQ((DWORD)NO_ERROR, run.win32);
            EXPECT_EQ(0u, run.specific);
        } else {
            EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(thread, 1500));
            EXPECT_FALSE(ProcessEnds(program, 0));
            EXPECT_EQ(std::wstring::npos, ReadRecord(record).find(L"closed"));
        }
    }
}

}  // namespace
