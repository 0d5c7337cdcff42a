// Helpers for tests that need real services in the test prefix: they
// register the test service program (testsvc.exe, next to the test
// executable) under a unique name, start, stop and delete it.
//
// Every helper opens its own handle to the Service Control Manager. The
// helpers that answer an AssertionResult are false when a call failed, with
// a message that names the call, the service, the system's error code and
// text, how long the helper took and the state the service is in now, so
// that ASSERT_TRUE(StartTestService(name)) says why it failed. They also
// leave the failing call's error in GetLastError().
#pragma once

#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>

// Full Windows path of testsvc.exe in the directory of the running test
// executable.
std::wstring TestServiceProgramPath();

// A service name no other test (or test process) uses:
// KvT_<prefix>_<pid>_<counter>. Characters of prefix other than letters,
// digits and '_' become '_'; a long prefix is shortened.
std::wstring UniqueServiceName(const wchar_t* prefix);

struct TestServiceOptions
{
    std::wstring displayName;            // defaults to the service name
    std::wstring arguments;              // testsvc options, e.g. L"--accept-pause"
    DWORD startType = SERVICE_DEMAND_START;
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::wstring dependencies;           // double-NUL list, written as DependOnService
    std::wstring binaryPath;             // written verbatim in place of the quoted
                                         // fixture path when set; arguments follow it
};

// The binary path CreateTestService writes for these options.
std::wstring TestServiceCommandLine(const TestServiceOptions& options);

testing::AssertionResult CreateTestService(const std::wstring& name,
                                           const TestServiceOptions& options = TestServiceOptions());
testing::AssertionResult StartTestService(const std::wstring& name);
testing::AssertionResult StopTestService(const std::wstring& name);

// Sends a control (SERVICE_CONTROL_PAUSE, ...). status, when given,
// receives the status ControlService returned.
testing::AssertionResult ControlTestService(const std::wstring& name, DWORD control,
                                            SERVICE_STATUS* status = nullptr);

testing::AssertionResult QueryTestServiceStatus(const std::wstring& name, SERVICE_STATUS_PROCESS* status);

// Polls until the service reports state; false on timeout (the error is
// WAIT_TIMEOUT, the message names the state last read) or when the service
// cannot be queried.
testing::AssertionResult WaitForServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs);

// Ends the service and removes it: stops it if it runs (terminating its
// process when it does not accept stop or does not stop within a few
// seconds), deletes it and waits until OpenServiceW fails with
// ERROR_SERVICE_DOES_NOT_EXIST. True when the service no longer exists,
// including when it did not exist to begin with.
testing::AssertionResult DeleteTestService(const std::wstring& name);

// The process id in a name made by UniqueServiceName, 0 when the name is
// not one of those; and whether a process runs one of the test executables.
DWORD NameProcessId(const std::wstring& name);
bool IsRunningTestExecutable(DWORD processId);

// Removes the services that test runs killed half-way left behind: those
// named by UniqueServiceName for a process that no longer runs a test
// executable, and (with includeOwn, as at the start of a run, since Wine
// reuses process ids) those named for this process. Answers how many went,
// -1 when the services cannot be listed.
int RemoveLeftoverTestServices(bool includeOwn);

// Deletes the named service when it goes out of scope.
class ScopedTestService
{
public:
    explicit ScopedTestService(std::wstring name) : name_(std::move(name)) {}
    ~ScopedTestService() { DeleteTestService(name_); }
    ScopedTestService(const ScopedTestService&) = delete;
    ScopedTestService& operator=(const ScopedTestService&) = delete;

    const std::wstring& name() const { return name_; }

private:
    std::wstring name_;
};

// Wine's manager now and then answers a start with ERROR_INTERNAL_ERROR
// within about 60 ms, leaving the service STOPPED with no process and the
// exit code of a service that never ran (1077): its process did not come up
// (seen about once in several hundred starts on a loaded machine, by the
// window's bulk restart as by the helpers above). No code of the service
// ran, and Windows documents no such answer to a start. From this call on,
// every StartServiceW of the test executable (the program's own code
// included) asks once or twice more in that case and says so on stderr.
void RetryStartsWineFailedToBringUp();

// The retry itself, around the given start function.
typedef BOOL(WINAPI* START_SERVICE)(SC_HANDLE, DWORD, LPCWSTR*);
BOOL StartRetryingWinesFailure(START_SERVICE start, SC_HANDLE service, DWORD count,
                               LPCWSTR* arguments);
