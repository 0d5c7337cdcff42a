// Proves the test service program (testsvc.exe) and the service helpers
// against the real Service Control Manager of the test prefix: every option
// the other tests rely on is exercised on a uniquely named service.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "test_support.h"

namespace {

// Time limits shared by the tests. STATE_TIMEOUT_MS bounds each wait for a service state and the
// whole of a TracePending trace. PROCESS_END_TIMEOUT_MS bounds the wait for a service's process to
// end. POLL_MS is the pause between two status samples.
const DWORD STATE_TIMEOUT_MS = 10000;
const DWORD PROCESS_END_TIMEOUT_MS = 5000;
const DWORD POLL_MS = 20;

// A handle to a service's process, taken while it runs, so that the test
// can see the process end without trusting a process id that may be reused.
class ProcessHandle
{
public:
    // Copying is forbidden because the destructor closes handle_. Two copies would hold the same
    // handle, and the second destructor would close a handle that is already closed.
    ProcessHandle() = default;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle() { if (handle_) CloseHandle(handle_); }

    // A zero process id gives no handle and false, without calling OpenProcess. A stopped service
    // reports zero for its process id. Only SYNCHRONIZE is asked for, which is all that waiting on
    // the process needs.
    bool Open(DWORD processId)
    {
        handle_ = processId ? OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr;
        return handle_ != nullptr;
    }
    // Returns true only when a handle is held and the process is signalled within timeoutMs. A
    // time-out, a failed wait and an empty handle all give false. Ends(0) does not wait, so
    // EXPECT_FALSE(process.Ends(0)) checks that the process still runs right now.
    bool Ends(DWORD timeoutMs) const
    {
        return handle_ && WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0;
    }

private:
    HANDLE handle_ = nullptr;
};

// When the query fails, this records a non-fatal failure with the error code and still returns the
// zeroed status. The caller then sees state 0 and process id 0, which match no real state, so its
// own checks fail as well.
SERVICE_STATUS_PROCESS Query(const std::wstring& name)
{
    SERVICE_STATUS_PROCESS status = {};
    EXPECT_TRUE(QueryTestServiceStatus(name, &status)) << "error " << GetLastError();
    return status;
}

// Creates and starts a service with these arguments and waits until it runs.
void StartRunning(const std::wstring& name, const wchar_t* arguments)
{
    // ASSERT inside a void helper only returns from the helper. Callers wrap StartRunning in
    // ASSERT_NO_FATAL_FAILURE so that the test stops too.
    TestServiceOptions options;
    options.arguments = arguments;
    ASSERT_TRUE(CreateTestService(name, options)) << "error " << GetLastError();
    ASSERT_TRUE(StartTestService(name)) << "error " << GetLastError();
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
}

// Answers true whenever it cannot tell: when the manager cannot be opened, or when OpenServiceW
// fails with any error other than ERROR_SERVICE_DOES_NOT_EXIST. EXPECT_FALSE(ServiceExists(...))
// therefore passes only on a definite "does not exist".
bool ServiceExists(const std::wstring& name)
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm)
        return true;
    SC_HANDLE service = OpenServiceW(scm, name.c_str(), SERVICE_QUERY_STATUS);
    // The error is read right after OpenServiceW, before CloseServiceHandle can overwrite it.
    DWORD error = GetLastError();
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return service != nullptr || error != ERROR_SERVICE_DOES_NOT_EXIST;
}

// The samples of one pending phase, polled from just after the request.
struct PendingTrace
{
    // Every sample seen in the pending state, in polling order. The test relies on this order when
    // it checks that check points never fall.
    std::vector<SERVICE_STATUS_PROCESS> pending;
    SERVICE_STATUS_PROCESS after = {};  // the first sample past the pending state
    bool left = false;                  // the service left the pending state
    DWORD elapsedMs = 0;                // from the request to leaving it
};

// Samples still in beforeState are skipped until the pending state shows:
// a control returns before the service has reported its pending state.
PendingTrace TracePending(const std::wstring& name, DWORD beforeState, DWORD pendingState,
                          DWORD requestedAt, DWORD timeoutMs)
{
    // Example for a start traced at tick 5000. The samples STOPPED, START_PENDING ×40, RUNNING (at
    // tick 6010) give 40 pending samples, after.dwCurrentState RUNNING, left true and elapsedMs
    // 1010. A state other than beforeState also ends the trace when no pending sample was seen. A
    // failed query or the time-out ends it with left false.
    PendingTrace trace;
    for (;;)
    {
        SERVICE_STATUS_PROCESS status = {};
        if (!QueryTestServiceStatus(name, &status))
            break;
        // The time is taken after the query, so elapsedMs includes the query's own duration.
        DWORD now = GetTickCount();
        if (status.dwCurrentState == pendingState)
        {
            trace.pending.push_back(status);
        }
        else if (status.dwCurrentState != beforeState || !trace.pending.empty())
        {
            trace.after = status;
            trace.left = true;
            trace.elapsedMs = now - requestedAt;
            break;
        }
        // The check comes after the sample is recorded, so a sample taken at the very edge still
        // counts. The unsigned subtraction stays right across a GetTickCount wrap.
        if (now - requestedAt >= timeoutMs)
            break;
        Sleep(POLL_MS);
    }
    return trace;
}

// Every table row has a label: it names the test and is what gtest prints
// for the row.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    // gtest accepts only letters, digits and underscores in parameter names, and needs them unique
    // within a suite. Every table's labels must keep to that.
    return info.param.label;
}

// The decltype return type removes this overload for any type without a streamable label member.
// gtest then prints a table row by its label rather than by its raw bytes.
template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(os << c.label)
{
    return os << c.label;
}

// ---------------------------------------------------------------------------
// The helpers themselves.

TEST(FixtureHelpers, ProgramPathIsTestsvcNextToTheTestExecutable)
{
    // The expected directory is the test executable's path up to and including its last backslash.
    std::wstring path = TestServiceProgramPath();
    wchar_t module[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, module, MAX_PATH));
    std::wstring directory(module, wcsrchr(module, L'\\') + 1);

    EXPECT_EQ(directory + L"testsvc.exe", path);
    DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << Narrow(path);
    EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Three names are checked: two from the same base, and one from a 400-character base.
TEST(FixtureHelpers, UniqueNamesDifferAndUsePlainCharacters)
{
    std::wstring pid = std::to_wstring(GetCurrentProcessId());
    std::wstring first = UniqueServiceName(L"Ab-c d");
    std::wstring second = UniqueServiceName(L"Ab-c d");
    std::wstring longName = UniqueServiceName(std::wstring(400, L'x').c_str());

    EXPECT_NE(first, second);
    // The hyphen and the space of "Ab-c d" both become underscores. The process id follows, and
    // then a part that differs between calls.
    EXPECT_EQ(0u, first.find(L"KvT_Ab_c_d_" + pid + L"_")) << Narrow(first);
    EXPECT_LT(longName.size(), 100u);
    for (const std::wstring& name : { first, second, longName })
    {
        for (wchar_t c : name)
        {
            bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                         (c >= L'0' && c <= L'9') || c == L'_';
            EXPECT_TRUE(plain) << Narrow(name);
        }
    }
}

// An empty string means "use the default". An empty binaryPath gives the quoted testsvc path, and
// an empty displayName gives the service name.
struct ConfigCase
{
    const char* label;
    std::wstring displayName;
    std::wstring arguments;
    std::wstring binaryPath;
    DWORD startType;
};

class FixtureConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(FixtureConfig, CreateWritesTheConfiguration)
{
    const ConfigCase& c = GetParam();
    ScopedTestService service(UniqueServiceName(L"config"));
    TestServiceOptions options;
    options.displayName = c.displayName;
    options.arguments = c.arguments;
    options.binaryPath = c.binaryPath;
    options.startType = c.startType;
    ASSERT_TRUE(CreateTestService(service.name(), options)) << "error " << GetLastError();

    // For "Defaults" the expected path is "\"<dir>testsvc.exe\"" with nothing appended. For
    // "BinaryPathOverride" it is the given notepad path, unquoted, followed by " -x". The checks
    // show that a given path is used exactly as written.
    std::wstring expectedPath = c.binaryPath.empty() ? L"\"" + TestServiceProgramPath() + L"\""
                                                     : c.binaryPath;
    if (!c.arguments.empty())
        expectedPath += L" " + c.arguments;
    EXPECT_EQ(expectedPath, TestServiceCommandLine(options));

    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(nullptr, scm);
    SC_HANDLE handle = OpenServiceW(scm, service.name().c_str(), SERVICE_QUERY_CONFIG);
    ASSERT_NE(nullptr, handle) << "error " << GetLastError();
    // 8192 bytes must hold the whole configuration. Otherwise the query fails and sets needed.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    BOOL queried = QueryServiceConfigW(handle, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                       static_cast<DWORD>(buffer.size()), &needed);
    // Both handles are closed before the assertion on queried, so a failed query does not leave
    // them open.
    CloseServiceHandle(handle);
    CloseServiceHandle(scm);
    ASSERT_TRUE(queried) << "error " << GetLastError();

    const QUERY_SERVICE_CONFIGW* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_EQ(expectedPath, config->lpBinaryPathName);
    EXPECT_EQ(c.displayName.empty() ? service.name() : c.displayName, config->lpDisplayName);
    EXPECT_EQ(c.startType, config->dwStartType);
    // Every service this helper creates runs in its own process, whatever the options say.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), config->dwServiceType);
}

// The second row puts non-ASCII characters and a space in the display name, to check that the wide
// string reaches the manager unchanged. It also gives SERVICE_DISABLED as the start type.
INSTANTIATE_TEST_SUITE_P(Fixture, FixtureConfig, testing::Values(
    ConfigCase{ "Defaults", L"", L"", L"", SERVICE_DEMAND_START },
    ConfigCase{ "DisplayNameAndArguments", L"测试服务 display", L"--accept-pause --stop-exit-code 42",
                L"", SERVICE_DISABLED },
    ConfigCase{ "BinaryPathOverride", L"", L"-x", L"C:\\windows\\system32\\notepad.exe",
                SERVICE_DEMAND_START }),
    CaseName<ConfigCase>);

TEST(FixtureHelpers, DependenciesAreWrittenAsDependOnService)
{
    ScopedTestService first(UniqueServiceName(L"dep"));
    ScopedTestService second(UniqueServiceName(L"dep"));
    ASSERT_TRUE(CreateTestService(first.name()));
    TestServiceOptions options;
    // Each name is followed by a NUL. The name KvT_absent belongs to no service, so the manager
    // must accept a dependency on a service that does not exist.
    options.dependencies = first.name() + L'\0' + L"KvT_absent" + L'\0';
    ASSERT_TRUE(CreateTestService(second.name(), options)) << "error " << GetLastError();

    std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + second.name();
    wchar_t value[512] = {};
    DWORD size = sizeof(value);
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService",
                                          RRF_RT_REG_MULTI_SZ, &type, value, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
    std::wstring expected = first.name() + L'\0' + L"KvT_absent" + L'\0' + L'\0';
    // size is in bytes. Dividing it by the width of wchar_t gives a string that keeps every NUL,
    // including the closing double NUL of REG_MULTI_SZ.
    EXPECT_EQ(expected, std::wstring(value, size / sizeof(wchar_t)));
}

TEST(FixtureHelpers, WaitForServiceStateTimesOutAndFailsForAMissingService)
{
    ScopedTestService service(UniqueServiceName(L"wait"));
    ASSERT_TRUE(CreateTestService(service.name()));

    // With a zero time-out the wait succeeds at once when the state already matches.
    EXPECT_TRUE(WaitForServiceState(service.name(), SERVICE_STOPPED, 0));
    DWORD started = GetTickCount();
    EXPECT_FALSE(WaitForServiceState(service.name(), SERVICE_RUNNING, 300));
    DWORD waited = GetTickCount() - started;
    // The lower bound is 20 ms below the 300 ms time-out, to allow for GetTickCount's coarse
    // resolution.
    EXPECT_GE(waited, 280u);
    EXPECT_LT(waited, 10000u) << "the wait did not end with its time-out";

    // A missing service ends the wait at once, not after its time-out: the
    // time-out is long enough that no loaded machine takes that long.
    started = GetTickCount();
    EXPECT_FALSE(WaitForServiceState(UniqueServiceName(L"absent"), SERVICE_STOPPED, 120000));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), GetLastError());
    EXPECT_LT(GetTickCount() - started, 60000u);
}

// A helper that fails says why: the call, the service, the system's error
// code and the state the service is in, and it leaves the code in
// GetLastError() for the caller.
TEST(FixtureHelpers, FailuresNameTheCallTheErrorCodeAndTheState)
{
    // Four subjects for the failure messages: a running service, a stopped one, one whose program
    // path names no file, and a name that is never created.
    const std::wstring running = UniqueServiceName(L"whyrun");
    ScopedTestService runningGuard(running);
    ASSERT_NO_FATAL_FAILURE(StartRunning(running, L""));
    ScopedTestService stopped(UniqueServiceName(L"whystop"));
    ASSERT_TRUE(CreateTestService(stopped.name()));
    ScopedTestService noProgram(UniqueServiceName(L"whyprog"));
    TestServiceOptions absentProgram;
    absentProgram.binaryPath = L"\"" + TestDirectory() + L"KvT_absent program.exe\"";
    ASSERT_TRUE(CreateTestService(noProgram.name(), absentProgram));
    const std::wstring absent = UniqueServiceName(L"whyabsent");

    struct FailureCase
    {
        const char* label;
        std::function<testing::AssertionResult()> call;
        std::wstring service;
        const char* failedCall;
        DWORD error;
        const char* state;      // as the message tells it
    };
    // Each state text is matched as a substring anywhere in the message. For example, "start of a
    // running service" must open with "StartServiceW failed for <name> after " and contain " ms:
    // error ", then the code, then " (", and also "it is RUNNING (exit code 0, process ".
    const FailureCase cases[] = {
        { "start of a missing service", [&] { return StartTestService(absent); }, absent,
          "OpenServiceW", ERROR_SERVICE_DOES_NOT_EXIST, "its state cannot be read (error 1060)" },
        { "start of a running service", [&] { return StartTestService(running); }, running,
          "StartServiceW", ERROR_SERVICE_ALREADY_RUNNING, "it is RUNNING (exit code 0, process " },
        { "start of a missing program", [&] { return StartTestService(noProgram.name()); },
          noProgram.name(), "StartServiceW", ERROR_FILE_NOT_FOUND, "it is STOPPED" },
        { "second create", [&] { return CreateTestService(stopped.name()); }, stopped.name(),
          "CreateServiceW", ERROR_SERVICE_EXISTS, "it is STOPPED" },
        { "pause not accepted", [&] { return ControlTestService(running, SERVICE_CONTROL_PAUSE); },
          running, "ControlService(control 2)", ERROR_INVALID_SERVICE_CONTROL, "it is RUNNING" },
        { "stop of a stopped service", [&] { return StopTestService(stopped.name()); },
          stopped.name(), "ControlService(control 1)", ERROR_SERVICE_NOT_ACTIVE, "it is STOPPED" },
        { "wait that times out",
          [&] { return WaitForServiceState(stopped.name(), SERVICE_RUNNING, 100); }, stopped.name(),
          "Waiting for RUNNING", WAIT_TIMEOUT, "it is STOPPED" },
    };
    for (const FailureCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The last error is cleared before each call, so a code left over from earlier work cannot
        // satisfy the check.
        SetLastError(0);
        testing::AssertionResult result = c.call();
        // The error is read straight after the call, before any gtest code runs that might change
        // it.
        DWORD error = GetLastError();
        ASSERT_FALSE(result);
        EXPECT_EQ(c.error, error) << "the error stays in GetLastError()";
        const std::string message = result.message();
        const std::string opening = std::string(c.failedCall) + " failed for " + Narrow(c.service) + " after ";
        EXPECT_EQ(0u, message.find(opening)) << message;
        EXPECT_NE(std::string::npos, message.find(" ms: error " + std::to_string(c.error) + " (")) << message;
        EXPECT_NE(std::string::npos, message.find(c.state)) << message;
    }
}

// The guard's scope ends before the first ServiceExists check. This shows that the guard deleted
// the service.
TEST(FixtureHelpers, DeleteRemovesTheServiceAndTheGuardDeletesOnScopeExit)
{
    std::wstring name = UniqueServiceName(L"guard");
    {
        ScopedTestService guard(name);
        ASSERT_TRUE(CreateTestService(name));
        ASSERT_TRUE(ServiceExists(name));
    }
    EXPECT_FALSE(ServiceExists(name));
    // Deleting what no longer exists reports the wanted outcome.
    EXPECT_TRUE(DeleteTestService(name));

    std::wstring other = UniqueServiceName(L"delete");
    ASSERT_TRUE(CreateTestService(other));
    EXPECT_TRUE(DeleteTestService(other)) << "error " << GetLastError();
    EXPECT_FALSE(ServiceExists(other));
}

// A run that was killed leaves services named for a process that is gone:
// they are removed, running or not; the services of a live run stay.
TEST(FixtureHelpers, LeftoversOfAKilledRunAreRemovedAndLiveOnesKept)
{
    // Ids are tried from 0xFFFC downward in steps of 4, while above 0x8000. The first id that
    // OpenProcess cannot open is used as the id of an ended run. If every id in that range opens,
    // the test fails at the next assertion.
    DWORD dead = 0;
    for (DWORD pid = 0xFFFC; pid > 0x8000 && !dead; pid -= 4) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process)
            CloseHandle(process);
        else
            dead = pid;
    }
    ASSERT_NE(0u, dead);
    // The names follow the pattern of UniqueServiceName with the dead id in place of this
    // process's id. That id is what RemoveLeftoverTestServices judges them by.
    ScopedTestService stopped(L"KvT_leftover_" + std::to_wstring(dead) + L"_1");
    ScopedTestService running(L"KvT_leftover_" + std::to_wstring(dead) + L"_2");
    ScopedTestService live(UniqueServiceName(L"live"));
    ASSERT_TRUE(CreateTestService(stopped.name()));
    TestServiceOptions noStop;
    // With --no-stop the service rejects the stop control, as FixtureRejectedControl shows.
    // Removal must therefore work without a successful stop.
    noStop.arguments = L"--no-stop";
    ASSERT_TRUE(CreateTestService(running.name(), noStop));
    ASSERT_TRUE(StartTestService(running.name()));
    ASSERT_TRUE(WaitForServiceState(running.name(), SERVICE_RUNNING, 10000));
    ASSERT_TRUE(CreateTestService(live.name()));

    // At least two, because leftovers of other ended runs may be removed in the same call.
    EXPECT_GE(RemoveLeftoverTestServices(false), 2);
    EXPECT_FALSE(ServiceExists(stopped.name()));
    EXPECT_FALSE(ServiceExists(running.name()));
    EXPECT_TRUE(ServiceExists(live.name()));
}

TEST(FixtureHelpers, DeleteRemovesAServiceWhoseProcessEndedBehindTheManagersBack)
{
    std::wstring name = UniqueServiceName(L"killed");
    ScopedTestService service(name);
    ASSERT_NO_FATAL_FAILURE(StartRunning(name, L"--no-stop"));
    // The process is killed with exit code 3 and never reports STOPPED. Deletion must still
    // succeed and the service must disappear.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Query(name).dwProcessId);
    ASSERT_NE(nullptr, process);
    EXPECT_TRUE(TerminateProcess(process, 3));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, PROCESS_END_TIMEOUT_MS));
    CloseHandle(process);

    // Wine 8 still reports the service RUNNING with the ended process's id.
    EXPECT_TRUE(DeleteTestService(name)) << "error " << GetLastError();
    EXPECT_FALSE(ServiceExists(name));
}

// ---------------------------------------------------------------------------
// Start, controls and stop.

struct LifecycleCase
{
    // controlsAccepted is what the running service must report. stopExitCode is the
    // dwWin32ExitCode it must report once STOPPED.
    const char* label;
    const wchar_t* arguments;
    DWORD controlsAccepted;
    DWORD stopExitCode;
};

class FixtureLifecycle : public testing::TestWithParam<LifecycleCase> {};

TEST_P(FixtureLifecycle, RunsThenStopsWithItsExitCodeAndItsProcessEnds)
{
    const LifecycleCase& c = GetParam();
    ScopedTestService service(UniqueServiceName(L"life"));
    ASSERT_NO_FATAL_FAILURE(StartRunning(service.name(), c.arguments));

    SERVICE_STATUS_PROCESS running = Query(service.name());
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), running.dwCurrentState);
    EXPECT_EQ(c.controlsAccepted, running.dwControlsAccepted);
    EXPECT_EQ(0u, running.dwCheckPoint);
    EXPECT_EQ(0u, running.dwWin32ExitCode);
    // The handle is opened while the service runs. Once it is STOPPED the service reports process
    // id 0, and the process could no longer be found.
    ProcessHandle process;
    ASSERT_TRUE(process.Open(running.dwProcessId)) << "pid " << running.dwProcessId;

    // The pause-and-continue round trip runs only in the row that accepts it. Both states must be
    // reached before the stop.
    if (c.controlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE)
    {
        ASSERT_TRUE(ControlTestService(service.name(), SERVICE_CONTROL_PAUSE)) << "error " << GetLastError();
        EXPECT_TRUE(WaitForServiceState(service.name(), SERVICE_PAUSED, STATE_TIMEOUT_MS));
        ASSERT_TRUE(ControlTestService(service.name(), SERVICE_CONTROL_CONTINUE)) << "error " << GetLastError();
        EXPECT_TRUE(WaitForServiceState(service.name(), SERVICE_RUNNING, STATE_TIMEOUT_MS));
    }

    ASSERT_TRUE(StopTestService(service.name())) << "error " << GetLastError();
    ASSERT_TRUE(WaitForServiceState(service.name(), SERVICE_STOPPED, STATE_TIMEOUT_MS));
    SERVICE_STATUS_PROCESS stopped = Query(service.name());
    EXPECT_EQ(c.stopExitCode, stopped.dwWin32ExitCode);
    // A stopped service accepts no controls at all.
    EXPECT_EQ(0u, stopped.dwControlsAccepted);
    EXPECT_TRUE(process.Ends(PROCESS_END_TIMEOUT_MS));
}

INSTANTIATE_TEST_SUITE_P(Fixture, FixtureLifecycle, testing::Values(
    LifecycleCase{ "Defaults", L"", SERVICE_ACCEPT_STOP, 0 },
    LifecycleCase{ "StopExitCode", L"--stop-exit-code 42", SERVICE_ACCEPT_STOP, 42 },
    LifecycleCase{ "AcceptPause", L"--accept-pause",
                   SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE, 0 }),
    CaseName<LifecycleCase>);

// A running service's arguments, and a control it must reject because those arguments do not
// accept it.
struct RejectedCase
{
    const char* label;
    const wchar_t* arguments;
    DWORD control;
};

class FixtureRejectedControl : public testing::TestWithParam<RejectedCase> {};

TEST_P(FixtureRejectedControl, FailsWithInvalidControlAndDeleteStillRemovesTheService)
{
    const RejectedCase& c = GetParam();
    std::wstring name = UniqueServiceName(L"reject");
    ScopedTestService service(name);
    ASSERT_NO_FATAL_FAILURE(StartRunning(name, c.arguments));
    ProcessHandle process;
    ASSERT_TRUE(process.Open(Query(name).dwProcessId));

    // Cleared so that only ControlTestService can set ERROR_INVALID_SERVICE_CONTROL.
    SetLastError(0);
    EXPECT_FALSE(ControlTestService(name, c.control));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL), GetLastError());
    // The 300 ms pause gives the service time to act on the rejected control, if it did so, before
    // the checks that it still runs and its process lives.
    Sleep(300);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), Query(name).dwCurrentState);
    EXPECT_FALSE(process.Ends(0));

    // Deletion must remove even a service that refuses to stop, and must also end its process.
    EXPECT_TRUE(DeleteTestService(name)) << "error " << GetLastError();
    EXPECT_FALSE(ServiceExists(name));
    EXPECT_TRUE(process.Ends(PROCESS_END_TIMEOUT_MS));
}

INSTANTIATE_TEST_SUITE_P(Fixture, FixtureRejectedControl, testing::Values(
    RejectedCase{ "PauseWithoutAcceptPause", L"", SERVICE_CONTROL_PAUSE },
    RejectedCase{ "ContinueWithoutAcceptPause", L"", SERVICE_CONTROL_CONTINUE },
    RejectedCase{ "StopWithNoStop", L"--no-stop", SERVICE_CONTROL_STOP },
    RejectedCase{ "StopWithNoStopAndAcceptPause", L"--no-stop --accept-pause", SERVICE_CONTROL_STOP }),
    CaseName<RejectedCase>);

// ---------------------------------------------------------------------------
// Start failures: the service ends STOPPED with the exit code asked for, or
// with ERROR_INVALID_PARAMETER when its command line is not understood.

struct StartFailureCase
{
    // arguments are the service's whole command line. exitCode is the dwWin32ExitCode expected
    // once it has stopped.
    const char* label;
    const wchar_t* arguments;
    DWORD exitCode;
    bool pendingFirst;      // reports START_PENDING long enough to be seen
};

class FixtureStartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(FixtureStartFailure, EndsStoppedWithTheExitCode)
{
    const StartFailureCase& c = GetParam();
    ScopedTestService service(UniqueServiceName(L"fail"));
    TestServiceOptions options;
    options.arguments = c.arguments;
    ASSERT_TRUE(CreateTestService(service.name(), options));

    ProcessHandle process;
    // Whether the start call succeeds depends on how soon the service reports STOPPED. The error
    // is kept at once, before Query can change it.
    bool started = StartTestService(service.name());
    DWORD startError = started ? 0 : GetLastError();
    // Only the 600 ms pending row keeps START_PENDING visible right after the start. That lets the
    // test read the process id and later check that the process ends.
    if (c.pendingFirst)
    {
        ASSERT_TRUE(started) << "error " << startError;
        SERVICE_STATUS_PROCESS pending = Query(service.name());
        EXPECT_EQ(static_cast<DWORD>(SERVICE_START_PENDING), pending.dwCurrentState);
        EXPECT_TRUE(process.Open(pending.dwProcessId));
    }
    else if (!started)
    {
        // Wine's StartServiceW waits for the service's first status and fails
        // with ERROR_SERVICE_REQUEST_TIMEOUT when that is already STOPPED.
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT), startError);
    }

    ASSERT_TRUE(WaitForServiceState(service.name(), SERVICE_STOPPED, STATE_TIMEOUT_MS));
    SERVICE_STATUS_PROCESS stopped = Query(service.name());
    EXPECT_EQ(c.exitCode, stopped.dwWin32ExitCode);
    // A stopped service reports no process.
    EXPECT_EQ(0u, stopped.dwProcessId);
    if (c.pendingFirst)
    {
        EXPECT_TRUE(process.Ends(PROCESS_END_TIMEOUT_MS));
    }
}

// "FailStartHexCode" expects the same 1234 as "FailStart", so a hexadecimal code must be parsed to
// the same value. "MissingNumber" ends the command line with an option that lacks its number.
INSTANTIATE_TEST_SUITE_P(Fixture, FixtureStartFailure, testing::Values(
    StartFailureCase{ "FailStart", L"--fail-start 1234", 1234, false },
    StartFailureCase{ "FailStartHexCode", L"--fail-start 0x4d2", 1234, false },
    StartFailureCase{ "FailStartAfterPending", L"--start-pending-ms 600 --fail-start 1234", 1234, true },
    StartFailureCase{ "UnknownOption", L"--frobnicate", ERROR_INVALID_PARAMETER, false },
    StartFailureCase{ "MissingNumber", L"--accept-pause --stop-exit-code", ERROR_INVALID_PARAMETER, false },
    StartFailureCase{ "NotANumber", L"--start-pending-ms soon", ERROR_INVALID_PARAMETER, false }),
    CaseName<StartFailureCase>);

// ---------------------------------------------------------------------------
// Pending states: check points, wait hints and durations.

const DWORD PENDING_MS = 1000;

// Which request opens the pending phase that is traced.
enum Phase { PHASE_START, PHASE_STOP, PHASE_PAUSE, PHASE_CONTINUE };

// waitHint and controlsWhilePending must hold in every pending sample. When stuck is true, the
// check point must stay at 1 throughout. Rows without a wait-hint option expect 2000.
struct PendingCase
{
    const char* label;
    const wchar_t* arguments;
    Phase phase;
    DWORD pendingState;
    DWORD finalState;
    DWORD waitHint;
    DWORD controlsWhilePending;
    bool stuck;
};

class FixturePending : public testing::TestWithParam<PendingCase> {};

TEST_P(FixturePending, ReportsCheckPointsAndWaitHintThenTheFinalState)
{
    const PendingCase& c = GetParam();
    std::wstring name = UniqueServiceName(L"pending");
    ScopedTestService service(name);
    TestServiceOptions options;
    options.arguments = c.arguments;
    ASSERT_TRUE(CreateTestService(name, options));

    // beforeState is the state the service is in before the request: STOPPED for start, RUNNING
    // for stop and pause, PAUSED for continue. TracePending skips samples still in that state,
    // because the request can return before the service reports its pending state.
    DWORD beforeState = SERVICE_STOPPED;
    if (c.phase != PHASE_START)
    {
        ASSERT_TRUE(StartTestService(name));
        ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
        beforeState = SERVICE_RUNNING;
    }
    if (c.phase == PHASE_CONTINUE)
    {
        ASSERT_TRUE(ControlTestService(name, SERVICE_CONTROL_PAUSE));
        ASSERT_TRUE(WaitForServiceState(name, SERVICE_PAUSED, STATE_TIMEOUT_MS));
        beforeState = SERVICE_PAUSED;
    }

    // The tick is taken before the request, so elapsedMs includes the time the request itself
    // took.
    DWORD requestedAt = GetTickCount();
    bool requested = false;
    switch (c.phase)
    {
    case PHASE_START: requested = StartTestService(name); break;
    case PHASE_STOP: requested = StopTestService(name); break;
    case PHASE_PAUSE: requested = ControlTestService(name, SERVICE_CONTROL_PAUSE); break;
    case PHASE_CONTINUE: requested = ControlTestService(name, SERVICE_CONTROL_CONTINUE); break;
    }
    ASSERT_TRUE(requested) << "error " << GetLastError();

    PendingTrace trace = TracePending(name, beforeState, c.pendingState, requestedAt, STATE_TIMEOUT_MS);
    ASSERT_TRUE(trace.left) << "still pending after " << STATE_TIMEOUT_MS << " ms";
    // Polling every 20 ms over about 1000 ms should give far more than five samples. Fewer means
    // the pending state was hardly seen.
    ASSERT_GE(trace.pending.size(), 5u) << "pending state seen too rarely";

    std::set<DWORD> checkPoints;
    DWORD previous = 0;
    for (const SERVICE_STATUS_PROCESS& sample : trace.pending)
    {
        EXPECT_EQ(c.waitHint, sample.dwWaitHint);
        EXPECT_EQ(c.controlsWhilePending, sample.dwControlsAccepted);
        // A check point never falls and is never 0 while pending. For example, the samples
        // 1,1,2,3,3,4 pass, while 2,1 or a leading 0 fail.
        EXPECT_GE(sample.dwCheckPoint, std::max<DWORD>(previous, 1));
        previous = sample.dwCheckPoint;
        checkPoints.insert(sample.dwCheckPoint);
    }
    if (c.stuck)
    {
        // A stuck check point must show 1 and nothing else.
        EXPECT_EQ(std::set<DWORD>{ 1 }, checkPoints);
    }
    else
    {
        // 250 ms steps over 1000 ms: check points 1 to 4.
        EXPECT_GE(checkPoints.size(), 3u);
        // The first sample must already show 1, so the count starts there and no step is skipped
        // at the start.
        EXPECT_EQ(1u, *checkPoints.begin());
    }

    // On leaving the pending state, the check point and the wait hint are reset and no error is
    // reported.
    EXPECT_EQ(c.finalState, trace.after.dwCurrentState);
    EXPECT_EQ(0u, trace.after.dwCheckPoint);
    EXPECT_EQ(0u, trace.after.dwWaitHint);
    EXPECT_EQ(0u, trace.after.dwWin32ExitCode);
    // At least 950 ms must pass. The 50 ms below PENDING_MS allows for the tick's resolution.
    EXPECT_GE(trace.elapsedMs, PENDING_MS - 50);
    EXPECT_LT(trace.elapsedMs, PENDING_MS + 10000) << "the pending state did not end";
}

// In the pause and continue rows the service accepts both stop and pause while pending.
const DWORD ACCEPT_ALL = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;

INSTANTIATE_TEST_SUITE_P(Fixture, FixturePending, testing::Values(
    PendingCase{ "Start", L"--start-pending-ms 1000 --start-wait-hint 7000",
                 PHASE_START, SERVICE_START_PENDING, SERVICE_RUNNING, 7000, 0, false },
    PendingCase{ "StartStuck", L"--start-pending-ms 1000 --stuck-checkpoint",
                 PHASE_START, SERVICE_START_PENDING, SERVICE_RUNNING, 2000, 0, true },
    PendingCase{ "Stop", L"--stop-pending-ms 1000 --stop-wait-hint 6000",
                 PHASE_STOP, SERVICE_STOP_PENDING, SERVICE_STOPPED, 6000, 0, false },
    PendingCase{ "StopStuck", L"--stop-pending-ms 1000 --stuck-checkpoint",
                 PHASE_STOP, SERVICE_STOP_PENDING, SERVICE_STOPPED, 2000, 0, true },
    PendingCase{ "Pause", L"--accept-pause --pause-pending-ms 1000",
                 PHASE_PAUSE, SERVICE_PAUSE_PENDING, SERVICE_PAUSED, 2000, ACCEPT_ALL, false },
    PendingCase{ "PauseStuck", L"--accept-pause --pause-pending-ms 1000 --stuck-checkpoint",
                 PHASE_PAUSE, SERVICE_PAUSE_PENDING, SERVICE_PAUSED, 2000, ACCEPT_ALL, true },
    PendingCase{ "Continue", L"--accept-pause --continue-pending-ms 1000",
                 PHASE_CONTINUE, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, 2000, ACCEPT_ALL, false },
    PendingCase{ "ContinueStuck", L"--accept-pause --continue-pending-ms 1000 --stuck-checkpoint",
                 PHASE_CONTINUE, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, 2000, ACCEPT_ALL, true }),
    CaseName<PendingCase>);

// The service reports a 500 ms wait hint, but it hangs in START_PENDING.
TEST(FixtureHangStart, StaysStartPendingUntilDeletedAndItsProcessEnds)
{
    std::wstring name = UniqueServiceName(L"hang");
    ScopedTestService service(name);
    TestServiceOptions options;
    options.arguments = L"--hang-start --start-wait-hint 500";
    ASSERT_TRUE(CreateTestService(name, options));
    ASSERT_TRUE(StartTestService(name)) << "error " << GetLastError();
    ProcessHandle process;
    ASSERT_TRUE(process.Open(Query(name).dwProcessId));

    // Four times the wait hint, and the service is still starting.
    PendingTrace trace = TracePending(name, SERVICE_STOPPED, SERVICE_START_PENDING, GetTickCount(), 2000);
    EXPECT_FALSE(trace.left) << "left for state " << trace.after.dwCurrentState;
    ASSERT_FALSE(trace.pending.empty());
    // The final sample still carries the 500 ms hint after the 2000 ms trace.
    EXPECT_EQ(500u, trace.pending.back().dwWaitHint);
    // A check point of at least 5 shows the service keeps raising it while it hangs, so the hang
    // cannot be told from slow progress by the check point alone.
    EXPECT_GE(trace.pending.back().dwCheckPoint, 5u);

    EXPECT_TRUE(DeleteTestService(name)) << "error " << GetLastError();
    EXPECT_FALSE(ServiceExists(name));
    // Deleting a service that is still starting must end its process too.
    EXPECT_TRUE(process.Ends(PROCESS_END_TIMEOUT_MS));
}

// The retry around Wine's failed starts: asked again only while the
// service is down with no process, at most three times in all, and the
// error of the last answer kept.
int StartCalls;
// The scripted results of successive start calls. Each test case resets them together with
// StartCalls.
DWORD StartAnswers[3];
// Has StartServiceW's signature. It returns the next scripted answer and also sets it as the last
// error. NO_ERROR counts as success.
BOOL WINAPI AnsweringStart(SC_HANDLE, DWORD, LPCWSTR*)
{
    // The index is clamped at 2, so any call after the third repeats the last answer.
    DWORD answer = StartAnswers[StartCalls < 3 ? StartCalls : 2];
    StartCalls++;
    SetLastError(answer);
    return answer == NO_ERROR;
}

// Traced cases. An internal error followed by success takes 2 calls and returns TRUE. Three
// internal errors take 3 calls and keep the last error. Any other error takes 1 call. An internal
// error while the service runs takes 1 call.
TEST(FixtureHelpers, StartIsAskedAgainOnlyWhenWineDidNotBringTheServiceUp)
{
    ScopedTestService stopped(UniqueServiceName(L"retrydown"));
    ASSERT_TRUE(CreateTestService(stopped.name()));
    ScopedTestService running(UniqueServiceName(L"retryup"));
    ASSERT_NO_FATAL_FAILURE(StartRunning(running.name(), L""));

    struct {
        const char* title;
        const std::wstring* service;
        DWORD answers[3];
        BOOL result;
        int calls;
        DWORD error;            // GetLastError after a failure
    } cases[] = {
        { "internal error, then started", &stopped.name(), { ERROR_INTERNAL_ERROR, NO_ERROR, NO_ERROR },
          TRUE, 2, 0 },
        { "internal error every time", &stopped.name(),
          { ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR }, FALSE, 3, ERROR_INTERNAL_ERROR },
        { "another error", &stopped.name(), { ERROR_FILE_NOT_FOUND, NO_ERROR, NO_ERROR }, FALSE, 1,
          ERROR_FILE_NOT_FOUND },
        { "internal error while the service runs", &running.name(),
          { ERROR_INTERNAL_ERROR, NO_ERROR, NO_ERROR }, FALSE, 1, ERROR_INTERNAL_ERROR },
    };
    for (const auto& c : cases) {
        // Each case opens fresh handles with SERVICE_QUERY_STATUS. The retry reads the service's
        // state through this handle to see whether the service is down with no process.
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(nullptr, scm);
        SC_HANDLE service = OpenServiceW(scm, c.service->c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
        ASSERT_NE(nullptr, service) << c.title;
        StartCalls = 0;
        // The scripted answers are loaded after the counter is reset, so every case starts from
        // its first answer.
        memcpy(StartAnswers, c.answers, sizeof(StartAnswers));
        BOOL result = StartRetryingWinesFailure(AnsweringStart, service, 0, nullptr);
        // The last error is read before CloseServiceHandle can change it.
        DWORD error = GetLastError();
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
        EXPECT_EQ(c.result, result) << c.title;
        EXPECT_EQ(c.calls, StartCalls) << c.title;
        // The error is checked only on failure. After a success the cases give no expected error.
        if (!c.result) {
            EXPECT_EQ(c.error, error) << c.title;
        }
    }
}

}  // namespace
