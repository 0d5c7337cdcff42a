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

#include "../fixtures/hostedlines.h"
#include "editing/editing.h"
#include "hosted_support.h"
#include "import_slots.h"
#include "service_fixture.h"
#include "srvany/host.h"
#include "test_support.h"
#include "wine_gaps.h"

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
    // A number of the runtime record, 0xFFFFFFFF when it is not there.
    DWORD RecordDword(const wchar_t *value)
    {
        ULONGLONG data = 0;
        return RecordNumber(value, &data) ? (DWORD)data : 0xFFFFFFFF;
    }
    std::wstring RecordText(const wchar_t *value)
    {
        WCHAR text[MAX_PATH * 2] = L"";
        DWORD size = sizeof(text);
        std::wstring path = HostingKeyPath(name) + L"\\" HOST_RECORD_KEY;
        RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, RRF_RT_REG_SZ, NULL, text, &size);
        return text;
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

// Start, run in AppDirectory with AppParameters, stop: the program gets
// Ctrl+C and ends on it, and its child is gone with the job.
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
    EXPECT_NE(std::wstring::npos, ReadRecord(record).find(L"ctrl-c\r\nbreak\r\n")) << Narrow(ReadRecord(record));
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
        // The case before shares the record: its "ready" must be gone
        // before this program may write its own, or the wait below would
        // read the old program's directory.
        ASSERT_TRUE(WaitForCondition(
            [&] {
                DeleteFileW(c.recordFile.c_str());
                return GetFileAttributesW(c.recordFile.c_str()) == INVALID_FILE_ATTRIBUTES;
            },
            5000))
            << c.title << ": the record cannot be removed, error " << GetLastError();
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

// A capture file that cannot be opened (its path names a folder) leaves
// the program running.
TEST_F(SrvanyTest, UnwritableOutputFileLeavesTheProgramRunning)
{
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--record \"" + record + L"\"");
    Write(HOSTING_STDOUT_NAME, folder, REG_EXPAND_SZ);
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

void NoStopProgress(DWORD)
{
}

struct SupervisedRun {
    HOST_SETTINGS *settings;
    DWORD win32 = 0xDEADBEEF;
    DWORD specific = 0xDEADBEEF;
};

DWORD WINAPI RunSupervisor(void *parameter)
{
    static const HOST_CALLBACKS callbacks = { NoHostCallback, NoStopProgress };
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

// The files of a rotated log, oldest first: x.N.log ... x.1.log, x.log;
// those that are missing are left out.
std::vector<std::wstring> LogFilesOldestFirst(const std::wstring &log, DWORD keep)
{
    std::vector<std::wstring> files;
    for (DWORD n = keep; n >= 1; n--) {
        WCHAR rotated[MAX_PATH];
        if (RotatedFileName(log.c_str(), n, rotated, MAX_PATH) &&
            GetFileAttributesW(rotated) != INVALID_FILE_ATTRIBUTES)
            files.push_back(rotated);
    }
    if (GetFileAttributesW(log.c_str()) != INVALID_FILE_ATTRIBUTES)
        files.push_back(log);
    return files;
}

// Both streams into one file, each written in pieces of 7,001 and 5,003
// bytes that end inside lines and often inside a character of three bytes:
// every line in the file is one the program wrote, whole, and each
// stream's lines come in order without a gap, up to the last; rotated, no
// file passes the size and the older files are numbered without a gap.
TEST_F(SrvanyTest, SharedFileKeepsEveryLineWholeInOddPieces)
{
    const int LINES = 200000;
    struct {
        const char *title;
        DWORD rotate;
        DWORD keep;
    } cases[] = {
        { "not rotated", 0, 5 },
        { "rotated at 100,000 bytes", 100000, 99 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::wstring logs = NewTestFolder(L"KelvaneShared");
        OnScopeExit removeLogs{ [&] { RemoveTestFolder(logs); } };
        std::wstring both = logs + L"\\both.log";
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        Write(L"Application", HostedProgramPath());
        Write(L"AppParameters", L"--pieces " + std::to_wstring(LINES) + L" --exit 0 --record \"" + record + L"\"");
        Write(HOSTING_STDOUT_NAME, both, REG_EXPAND_SZ);
        Write(HOSTING_STDERR_NAME, both, REG_EXPAND_SZ);
        WriteNumber(HOSTING_ROTATEBYTES_NAME, c.rotate);
        WriteNumber(HOSTING_ROTATEKEEP_NAME, c.keep);
        WriteNumber(HOSTING_STOPTIMEOUT_NAME, 60000);
        Start();
        SERVICE_STATUS_PROCESS status = {};
        ASSERT_TRUE(WaitForStatus(name, SERVICE_STOPPED, 120000, &status));
        EXPECT_EQ((DWORD)NO_ERROR, status.dwWin32ExitCode);

        std::vector<std::wstring> files = LogFilesOldestFirst(both, c.keep);
        if (c.rotate) {
            EXPECT_EQ(c.keep + 1, files.size()) << "a gap in the numbering, or too few files";
        } else {
            EXPECT_EQ(1u, files.size());
        }
        int next[2] = { 0, 0 };         // the number each stream's next line must have; 0: any
        int malformed = 0, gaps = 0;
        for (const std::wstring &file : files) {
            std::vector<std::string> lines;
            size_t bytes = 0;
            EXPECT_TRUE(ReadLines(file, &lines, &bytes)) << Narrow(file) << " ends inside a line";
            if (c.rotate) {
                EXPECT_LE(bytes, c.rotate) << Narrow(file);
            }
            for (const std::string &line : lines) {
                int number = line.size() > 10 ? atoi(line.c_str() + 2) : 0;
                int stream = line[0] == 'O' ? 0 : line[0] == 'E' ? 1 : -1;
                if (stream < 0 || number <= 0 || line + "\n" != HostedPieceLine(line[0], number)) {
                    if (malformed++ < 3)
                        ADD_FAILURE() << "a line cut or mixed: " << line.substr(0, 80);
                    continue;
                }
                if (next[stream] != 0 && number != next[stream] && gaps++ < 3)
                    ADD_FAILURE() << line[0] << " " << number << " after " << next[stream] - 1;
                next[stream] = number + 1;
            }
        }
        EXPECT_EQ(0, malformed);
        EXPECT_EQ(0, gaps);
        EXPECT_EQ(LINES + 1, next[0]) << "the last stdout line";
        EXPECT_EQ(LINES + 1, next[1]) << "the last stderr line";
        if (!c.rotate) {
            std::vector<std::string> lines;
            size_t bytes = 0;
            ReadLines(both, &lines, &bytes);
            EXPECT_EQ((size_t)(2 * LINES), lines.size());
        }
    }
}

// A program writes 1,300 lines at once and is stopped right after; the
// file rotates at 30 bytes, so the host writes a file for every line and
// falls behind. The service reports STOPPED only once every line is
// written: the current file holds the last line, the 99 older files the
// 99 before it, in order, without a gap in the numbering.
TEST_F(SrvanyTest, StopRightAfterABurstWritesEveryLineBeforeStopped)
{
    const int LINES = 1300;
    const DWORD KEEP = 99;
    std::wstring out = folder + L"\\burst.log";
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--lines " + std::to_wstring(LINES) + L" --record \"" + record + L"\"");
    Write(HOSTING_STDOUT_NAME, out, REG_EXPAND_SZ);
    WriteNumber(HOSTING_ROTATEBYTES_NAME, 30);
    WriteNumber(HOSTING_ROTATEKEEP_NAME, KEEP);
    WriteNumber(HOSTING_STOPTIMEOUT_NAME, 60000);
    Start();
    ASSERT_TRUE(WaitForRecordLine(record, L"wrote", START_TIMEOUT)) << Narrow(ReadRecord(record));
    Running();
    ASSERT_TRUE(StopTestService(name));
    SERVICE_STATUS_PROCESS status = {};
    ASSERT_TRUE(WaitForStatus(name, SERVICE_STOPPED, 70000, &status));
    EXPECT_EQ((DWORD)NO_ERROR, status.dwWin32ExitCode);

    std::vector<std::wstring> files = LogFilesOldestFirst(out, KEEP + 1);
    ASSERT_EQ(KEEP + 1, files.size()) << "a rotated file is missing, or one too many";
    for (size_t i = 0; i < files.size(); i++) {
        std::vector<std::string> lines;
        size_t bytes = 0;
        EXPECT_TRUE(ReadLines(files[i], &lines, &bytes)) << Narrow(files[i]);
        char expected[64];
        snprintf(expected, sizeof(expected), "%06d the quick brown fox jumps", LINES - (int)KEEP + (int)i);
        ASSERT_EQ(1u, lines.size()) << Narrow(files[i]);
        EXPECT_EQ(expected, lines[0]) << Narrow(files[i]);
    }
    EXPECT_EQ(0u, RecordDword(HOST_RECORD_LINES_LOST));
}

// The last "key=value" of the record file, as a number (0 when none).
int LastRecordNumber(const std::wstring &record, const std::wstring &key)
{
    size_t at = record.rfind(L"\n" + key + L"=");
    return at == std::wstring::npos ? 0 : _wtoi(record.c_str() + at + key.size() + 2);
}

// An output file that cannot be written when the service starts does not
// cost the run's output: missing folders are made; a file another process
// holds locked, or a folder where the file should be, is shown in the
// runtime record while it lasts and tried again, and within a second of
// its release the lines go on from there, the lines lost before counted in
// the record.
TEST_F(SrvanyTest, OutputThatCannotBeWrittenYetIsTriedAgain)
{
    const int TICK = 50;
    enum Obstacle { NONE, LOCK, FOLDER };
    struct {
        const char *title;
        const wchar_t *file;
        Obstacle obstacle;
        DWORD error;
    } cases[] = {
        { "folders that do not exist", L"missing\\deeper\\ticks.log", NONE, 0 },
        { "a file another process locks", L"locked.log", LOCK, ERROR_SHARING_VIOLATION },
        { "a folder where the file should be", L"folder.log", FOLDER, ERROR_ACCESS_DENIED },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::wstring path = folder + L"\\" + c.file;
        HANDLE lock = INVALID_HANDLE_VALUE;
        if (c.obstacle == LOCK) {
            lock = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            ASSERT_NE(INVALID_HANDLE_VALUE, lock);
        } else if (c.obstacle == FOLDER) {
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL));
        }
        OnScopeExit release{ [&] {
            if (lock != INVALID_HANDLE_VALUE)
                CloseHandle(lock);
            lock = INVALID_HANDLE_VALUE;
        } };
        DeleteFileW(record.c_str());
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        Write(L"Application", HostedProgramPath());
        Write(L"AppParameters", L"--tick " + std::to_wstring(TICK) + L" --record \"" + record + L"\"");
        Write(HOSTING_STDOUT_NAME, path, REG_EXPAND_SZ);
        Start();
        Running();

        int lastBefore = 0;
        if (c.obstacle != NONE) {
            EXPECT_TRUE(WaitForCondition([&] { return RecordDword(HOST_RECORD_OUTPUT_ERROR) == c.error; }, 5000))
                << RecordDword(HOST_RECORD_OUTPUT_ERROR);
            EXPECT_EQ(path, RecordText(HOST_RECORD_OUTPUT_FILE));
            // A second of output goes nowhere; the error lasts meanwhile.
            EXPECT_TRUE(WaitForCondition([&] { return LastRecordNumber(ReadRecord(record), L"tick") >= 20; }, 10000));
            EXPECT_EQ(c.error, RecordDword(HOST_RECORD_OUTPUT_ERROR));
            lastBefore = LastRecordNumber(ReadRecord(record), L"tick");
            if (c.obstacle == LOCK) {
                CloseHandle(lock);
                lock = INVALID_HANDLE_VALUE;
            } else {
                ASSERT_TRUE(RemoveDirectoryW(path.c_str()));
            }
        }
        EXPECT_TRUE(WaitForCondition([&] { return ReadRecord(path).size() >= 10 * 12; }, 10000));
        EXPECT_EQ(0u, RecordDword(HOST_RECORD_OUTPUT_ERROR));
        EXPECT_EQ(L"", RecordText(HOST_RECORD_OUTPUT_FILE));
        ASSERT_TRUE(StopTestService(name));
        Stopped();

        std::vector<std::string> lines;
        size_t bytes = 0;
        EXPECT_TRUE(ReadLines(path, &lines, &bytes));
        ASSERT_FALSE(lines.empty());
        int first = atoi(lines[0].c_str() + 5);
        for (size_t i = 0; i < lines.size(); i++) {
            char expected[32];
            snprintf(expected, sizeof(expected), "tick %06d", first + (int)i);
            ASSERT_EQ(expected, lines[i]) << "line " << i;
        }
        if (c.obstacle == NONE) {
            EXPECT_EQ(1, first);
        } else {
            // Within a second of the release: at most 20 ticks of 50 ms later.
            EXPECT_LE(first, lastBefore + 1000 / TICK) << "released after tick " << lastBefore;
            EXPECT_GT(first, 1);
        }
        EXPECT_EQ((DWORD)(first - 1), RecordDword(HOST_RECORD_LINES_LOST));
        RemoveTestFolder(path);
        DeleteFileW(path.c_str());
    }
}

// A console program is asked to stop with Ctrl+C, then with Ctrl+Break, and
// its windows get WM_CLOSE; each stage reaches it, and the one it ends on
// ends the stop before the timeout. (Wine refuses Ctrl+Break; there the
// program that waits for it is ended at the timeout.)
TEST_F(SrvanyTest, ConsoleProgramGetsEachStopStageInTurn)
{
    const DWORD T = 3000;
    struct {
        const char *title;
        const wchar_t *arguments;
        bool endsOnClose;
    } cases[] = {
        { "ignores Ctrl+C, ends on Ctrl+Break", L"--ignore-ctrl-c", false },
        { "with a window, ignores both, ends on WM_CLOSE", L"--window --ignore-break", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        DeleteFileW(record.c_str());
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        Write(L"Application", HostedProgramPath());
        Write(L"AppParameters", std::wstring(c.arguments) + L" --record \"" + record + L"\"");
        WriteNumber(HOSTING_STOPTIMEOUT_NAME, T);
        Start();
        ASSERT_TRUE(WaitForRecordLine(record, L"ready", START_TIMEOUT)) << Narrow(ReadRecord(record));
        Running();
        DWORD began = GetTickCount();
        ASSERT_TRUE(StopTestService(name));
        EXPECT_EQ((DWORD)NO_ERROR, Stopped().dwWin32ExitCode);
        DWORD took = GetTickCount() - began;

        std::wstring text = ReadRecord(record);
        size_t ctrlC = text.find(L"ctrl-c\r\n"), ctrlBreak = text.find(L"ctrl-break\r\n");
        EXPECT_NE(std::wstring::npos, ctrlC) << Narrow(text);
        bool brokeOff = ctrlBreak != std::wstring::npos && ctrlBreak > ctrlC;
        if (c.endsOnClose) {
            size_t closed = text.find(L"closed\r\n");
            EXPECT_NE(std::wstring::npos, closed) << Narrow(text);
            EXPECT_GT(closed, ctrlC);
            EXPECT_NE(std::wstring::npos, text.find(L"ended\r\n")) << Narrow(text);
            EXPECT_LT(took, T);
            EXPECT_UNDER_WINE_GAP(WINE_GAP_NO_CTRL_BREAK, brokeOff && ctrlBreak < closed,
                                  ctrlBreak == std::wstring::npos);
        } else {
            EXPECT_UNDER_WINE_GAP(WINE_GAP_NO_CTRL_BREAK,
                                  brokeOff && text.find(L"break\r\n", ctrlBreak + 11) != std::wstring::npos && took < T,
                                  ctrlBreak == std::wstring::npos && took + 16 >= T);
        }
    }
}

// A program that reads through a null pointer ends at once with the access
// violation and is restarted after the delay, again and again: no crash
// dialog or debugger holds it. It inherits an error mode that keeps Windows
// Error Reporting from holding it.
TEST_F(SrvanyTest, CrashingProgramIsRestartedWithinTheDelay)
{
    const DWORD DELAY = 500;
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--crash --record \"" + record + L"\"");
    WriteNumber(HOSTING_EXITACTION_NAME, HOST_EXIT_RESTART);
    WriteNumber(HOSTING_RESTARTDELAY_NAME, DELAY);
    // Every run counts as long enough, so the delay stays DELAY however
    // fast the program crashes: with a throttle of 100 ms, a run from
    // start to crash that took less (as it does where processes start
    // quickly) doubled the delay to 1000 and then 2000 ms.
    WriteNumber(HOSTING_THROTTLE_NAME, 0);
    Start();
    Running();
    auto crashes = [&] {
        std::wstring text = ReadRecord(record);
        int count = 0;
        for (size_t at = text.find(L"crashing\r\n"); at != std::wstring::npos; at = text.find(L"crashing\r\n", at + 1))
            count++;
        return count;
    };
    EXPECT_TRUE(WaitForCondition([&] { return crashes() >= 3 && RecordDword(HOST_RECORD_RESTARTS) >= 2; }, 15000))
        << crashes() << " crashes: " << Narrow(ReadRecord(record));
    EXPECT_EQ((DWORD)EXCEPTION_ACCESS_VIOLATION, RecordDword(HOST_RECORD_EXIT_CODE));
    EXPECT_EQ(DELAY, RecordDword(HOST_RECORD_NEXT_DELAY));
    // From each crash to the next start, by the program's own clock
    // (FILETIME, 100 ns): the delay, and not much more.
    std::wstring text = ReadRecord(record);
    std::vector<ULONGLONG> crashed, started;
    for (size_t at = text.find(L"crash-time="); at != std::wstring::npos; at = text.find(L"crash-time=", at + 1))
        crashed.push_back(_wcstoui64(text.c_str() + at + 11, NULL, 10));
    for (size_t at = text.find(L"start-time="); at != std::wstring::npos; at = text.find(L"start-time=", at + 1))
        started.push_back(_wcstoui64(text.c_str() + at + 11, NULL, 10));
    ASSERT_GE(started.size(), 3u);
    for (size_t i = 0; i + 1 < started.size() && i < crashed.size(); i++) {
        ULONGLONG gap = (started[i + 1] - crashed[i]) / 10000;
        EXPECT_GE(gap + 16, DELAY) << "restart " << i + 1;
        EXPECT_LT(gap, DELAY + 1500) << "restart " << i + 1;
    }
    // A crashed process ends at once: a debugger attached to it would hold
    // it for most of a second (Wine's winedbg --auto did), or for ever.
    ULONGLONG exited = 0, lastCrash = 0;
    EXPECT_TRUE(WaitForCondition([&] {
        std::wstring now = ReadRecord(record);
        size_t at = now.rfind(L"crash-time=");
        ULONGLONG processId = 1;
        if (at == std::wstring::npos)
            return false;
        lastCrash = _wcstoui64(now.c_str() + at + 11, NULL, 10);
        return RecordNumber(HOST_RECORD_PROCESS_ID, &processId) && processId == 0 &&
               RecordNumber(HOST_RECORD_EXIT_TIME, &exited) && exited >= lastCrash;
    }, 10000));
    EXPECT_LT((exited - lastCrash) / 10000, 400u) << "from the crash to the end of its process";
    ASSERT_TRUE(StopTestService(name));
    Stopped();
    DWORD mode = wcstoul(RecordValue(ReadRecord(record), L"errormode").c_str(), NULL, 10);
    EXPECT_UNDER_WINE_GAP(WINE_GAP_ERROR_MODE_NOT_INHERITED,
                          (mode & (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX)) ==
                              (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX),
                          mode == 0);
}

// While a restart waits, the record's RestartDelay is the wait under way:
// 1,000 ms after the first exit, 2,000 after the second short run.
TEST_F(SrvanyTest, RestartDelayShowsTheWaitUnderWay)
{
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--exit 3 --record \"" + record + L"\"");
    WriteNumber(HOSTING_EXITACTION_NAME, HOST_EXIT_RESTART);
    WriteNumber(HOSTING_RESTARTDELAY_NAME, 1000);
    WriteNumber(HOSTING_THROTTLE_NAME, 60000);
    Start();
    const DWORD waits[] = { 1000, 2000 };
    for (DWORD run = 0; run < _countof(waits); run++) {
        bool waiting = false, seen = false;
        DWORD started = GetTickCount();
        while (!seen && GetTickCount() - started < 15000) {
            ULONGLONG processId = 1, restarts = 0, exited = 0, began = 0, delay = 0;
            if (RecordNumber(HOST_RECORD_PROCESS_ID, &processId) && RecordNumber(HOST_RECORD_RESTARTS, &restarts) &&
                RecordNumber(HOST_RECORD_START_TIME, &began) && RecordNumber(HOST_RECORD_EXIT_TIME, &exited) &&
                RecordNumber(HOST_RECORD_NEXT_DELAY, &delay)) {
                if (restarts > run)
                    break;          // the wait is over
                if (processId == 0 && exited >= began && restarts == run) {
                    waiting = true;
                    seen = delay == waits[run];
                }
            }
            Sleep(10);
        }
        EXPECT_TRUE(waiting) << "run " << run;
        EXPECT_TRUE(seen) << "run " << run << ": RestartDelay is not " << waits[run] << " during the wait";
    }
    ASSERT_TRUE(StopTestService(name));
    Stopped();
}

// No restart comes sooner than 100 ms after an exit, also with the delay
// and the throttle at 0.
TEST_F(SrvanyTest, RestartsComeNoSoonerThanTheFloor)
{
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--exit 3 --record \"" + record + L"\"");
    WriteNumber(HOSTING_EXITACTION_NAME, HOST_EXIT_RESTART);
    WriteNumber(HOSTING_RESTARTDELAY_NAME, 0);
    WriteNumber(HOSTING_THROTTLE_NAME, 0);
    Start();
    EXPECT_TRUE(WaitForCondition([&] {
        DWORD restarts = RecordDword(HOST_RECORD_RESTARTS);
        return restarts != 0xFFFFFFFF && restarts >= 3;
    }, 15000));
    EXPECT_EQ((DWORD)HOST_MIN_RESTART_DELAY, RecordDword(HOST_RECORD_NEXT_DELAY));
    ULONGLONG exited = 0, started = 0;
    if (RecordNumber(HOST_RECORD_EXIT_TIME, &exited) && RecordNumber(HOST_RECORD_START_TIME, &started) &&
        started > exited) {
        EXPECT_GE((started - exited) / 10000 + 16, (ULONGLONG)HOST_MIN_RESTART_DELAY);
    }
    ASSERT_TRUE(StopTestService(name));
    Stopped();
}

// With fewer files kept than an earlier setting kept, the older ones past
// the new number are deleted at the next rotation.
TEST_F(SrvanyTest, LoweringTheFilesKeptRemovesTheOlderAtTheNextRotation)
{
    std::wstring out = folder + L"\\out.log";
    for (DWORD n = 0; n <= 9; n++) {
        WCHAR rotated[MAX_PATH];
        ASSERT_TRUE(RotatedFileName(out.c_str(), n, rotated, MAX_PATH));
        HANDLE file = CreateFileW(n == 0 ? out.c_str() : rotated, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written;
        WriteFile(file, "earlier\n", 8, &written, NULL);
        CloseHandle(file);
    }
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--lines 5 --exit 0 --record \"" + record + L"\"");
    Write(HOSTING_STDOUT_NAME, out, REG_EXPAND_SZ);
    WriteNumber(HOSTING_ROTATEBYTES_NAME, 40);
    WriteNumber(HOSTING_ROTATEKEEP_NAME, 3);
    Start();
    EXPECT_EQ((DWORD)NO_ERROR, Stopped().dwWin32ExitCode);

    std::vector<std::wstring> files = LogFilesOldestFirst(out, 9);
    ASSERT_EQ(4u, files.size()) << "files past the 3 kept are left";
    for (size_t i = 0; i < files.size(); i++) {
        std::vector<std::string> lines;
        size_t bytes = 0;
        EXPECT_TRUE(ReadLines(files[i], &lines, &bytes));
        char expected[64];
        snprintf(expected, sizeof(expected), "%06d the quick brown fox jumps", 2 + (int)i);
        ASSERT_EQ(1u, lines.size()) << Narrow(files[i]);
        EXPECT_EQ(expected, lines[0]) << Narrow(files[i]);
    }
}

// The paths of the program and its output files are expanded whether they
// are REG_SZ or REG_EXPAND_SZ, as users write %SystemRoot% in both; an
// output file's relative path is taken from AppDirectory (the host's own
// folder is the system's).
TEST_F(SrvanyTest, OutputPathsAreExpandedAndTakenFromTheProgramsFolder)
{
    WCHAR windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring work = folder + L"\\work";
    std::wstring parent = folder;
    std::wstring drive = folder.substr(0, 2);
    struct {
        const char *title;
        const wchar_t *value;
        DWORD type;
        std::wstring expected;
    } cases[] = {
        { "REG_SZ with a variable", L"%SystemRoot%\\kv-out.log", REG_SZ, std::wstring(windows) + L"\\kv-out.log" },
        { "REG_EXPAND_SZ", L"%SystemRoot%\\kv-out.log", REG_EXPAND_SZ, std::wstring(windows) + L"\\kv-out.log" },
        { "relative", L"logs\\out.log", REG_SZ, work + L"\\logs\\out.log" },
        { "relative, upwards", L"..\\up.log", REG_EXPAND_SZ, parent + L"\\up.log" },
        { "from the root of the folder's drive", L"\\root.log", REG_SZ, drive + L"\\root.log" },
        { "full", L"D:\\elsewhere\\x.log", REG_SZ, L"D:\\elsewhere\\x.log" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, HostingKeyPath(name));
        Write(L"Application", L"%SystemRoot%\\notepad.exe", REG_SZ);
        Write(L"AppDirectory", work, REG_SZ);
        Write(HOSTING_STDOUT_NAME, c.value, c.type);
        Write(HOSTING_STDERR_NAME, c.value, c.type);
        HOST_SETTINGS settings;
        LPCWSTR badValue = nullptr;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, ReadHostSettings(name.c_str(), &settings, &badValue));
        EXPECT_EQ(std::wstring(windows) + L"\\notepad.exe", settings.application);
        EXPECT_EQ(c.expected, settings.stdoutPath);
        EXPECT_EQ(c.expected, settings.stderrPath);
        FreeHostSettings(&settings);
    }
}

// While the stop waits for a stage, STOP_PENDING's wait hint covers the
// time until the next stage: in the first seconds of the ten that a
// 30-second timeout gives Ctrl+C, more than half of them, not a second.
TEST_F(SrvanyTest, StopPendingWaitHintCoversTheNextStage)
{
    const DWORD T = 30000;
    Write(L"Application", HostedProgramPath());
    Write(L"AppParameters", L"--ignore-break --record \"" + record + L"\"");
    WriteNumber(HOSTING_STOPTIMEOUT_NAME, T);
    Start();
    ASSERT_TRUE(WaitForRecordLine(record, L"ready", START_TIMEOUT));
    DWORD program = wcstoul(RecordValue(ReadRecord(record), L"pid").c_str(), NULL, 10);
    Running();
    ASSERT_TRUE(StopTestService(name));
    SERVICE_STATUS_PROCESS status = {};
    EXPECT_TRUE(WaitForCondition([&] {
        return QueryTestServiceStatus(name, &status) && status.dwCurrentState == SERVICE_STOP_PENDING &&
               status.dwCheckPoint >= 2;
    }, 5000));
    EXPECT_GE(status.dwWaitHint, T / 6) << "check point " << status.dwCheckPoint;
    EXPECT_LE(status.dwWaitHint, T);
    // The test need not wait for the timeout.
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, program);
    ASSERT_NE(nullptr, process);
    TerminateProcess(process, 1);
    CloseHandle(process);
    Stopped();
}

// The service's run reports the error it met: a stop event that cannot be
// made ends the service with that error, not with whatever error reporting
// the pending state left. (CreateEventW fails only when the system is out
// of resources, which a test cannot bring about: the test executable's
// import slot of CreateEventW fails it with ERROR_NOT_ENOUGH_MEMORY, and
// the report sets another last error, as SetServiceStatus may.)
struct ReportedState {
    DWORD state, win32;
};
std::vector<ReportedState> ReportedStates;

void RecordReport(DWORD state, DWORD win32ExitCode, DWORD, DWORD)
{
    ReportedStates.push_back({ state, win32ExitCode });
    SetLastError(ERROR_INVALID_HANDLE);
}

HANDLE WINAPI FailingCreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

TEST(SrvanyService, StopsWithTheErrorItMet)
{
    ReportedStates.clear();
    {
        ScopedImportReplacement failing("CreateEventW", (void *)FailingCreateEventW);
        ASSERT_GT(failing.Count(), 0u);
        RunHostService(L"KelvaneNoSuchService", RecordReport);
    }
    HostStopEvent = NULL;
    ASSERT_EQ(2u, ReportedStates.size());
    EXPECT_EQ((DWORD)SERVICE_START_PENDING, ReportedStates[0].state);
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ReportedStates[1].state);
    EXPECT_EQ((DWORD)ERROR_NOT_ENOUGH_MEMORY, ReportedStates[1].win32);
}

}  // namespace
