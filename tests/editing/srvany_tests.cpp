// The service host as the build ships it, run by Wine's real Service Control
// Manager: it reads its service's Parameters key, runs the hosted program in
// its folder with its arguments, ends it and everything it started when the
// service stops, and stops the service when the program ends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "editing/editing.h"
#include "hosted_support.h"
#include "service_fixture.h"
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
    void TearDown() override { DeleteTestService(name); }

    // Writes a value of the service's Parameters key, with or without its
    // terminating NUL.
    void Write(const wchar_t *value, const std::wstring &data, DWORD type = REG_SZ,
               bool terminated = true)
    {
        DWORD bytes = (DWORD)((data.size() + (terminated ? 1 : 0)) * sizeof(WCHAR));
        ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), value, type,
                                       data.c_str(), bytes));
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
    EXPECT_EQ((DWORD)(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN), status.dwControlsAccepted);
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

}  // namespace
