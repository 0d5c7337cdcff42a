// Helpers that register, drive and remove instances of the test service
// program in the test prefix's Service Control Manager.
#include "service_fixture.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "import_slots.h"

namespace {

// Polling step shared by WaitForState and the removal wait in DeleteTestService; every wait below
// checks its state at least once, even with a zero timeout.
const DWORD POLL_MS = 20;
const DWORD STOP_TIMEOUT_MS = 5000;     // a stop control gets this long before the kill
const DWORD KILL_TIMEOUT_MS = 5000;     // a terminated process's end
const DWORD REMOVE_TIMEOUT_MS = 10000;  // a deleted service's removal

// Closes a Service Control Manager handle, keeping the last error.
struct ServiceHandle
{
    // Owned by this object alone, which is why copying is deleted: two copies would close the same
    // handle twice.
    SC_HANDLE handle = nullptr;

    ServiceHandle() = default;
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle() { Close(); }

    void Close()
    {
        if (handle)
        {
            // The helpers return Failed(...) while these handles are still open, so the close in
            // the destructor runs after the error has been stored; saving and restoring it keeps
            // that error for the caller.
            DWORD error = GetLastError();
            CloseServiceHandle(handle);
            SetLastError(error);
            handle = nullptr;
        }
    }
};

// Opens the manager and the service; answers the call that failed, nullptr
// when both opened.
const char* OpenTestService(const std::wstring& name, DWORD access, ServiceHandle& scm,
                            ServiceHandle& service)
{
    // Only SC_MANAGER_CONNECT is needed to open a service; the service's own rights come from
    // access.
    scm.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm.handle)
        return "OpenSCManagerW";
    service.handle = OpenServiceW(scm.handle, name.c_str(), access);
    return service.handle ? nullptr : "OpenServiceW";
}

// SERVICE_STATUS_PROCESS has a fixed size, so one call with that size either fills it or fails;
// needed is not read.
bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status)
{
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                                sizeof(*status), &needed) != FALSE;
}

bool WaitForState(SC_HANDLE service, DWORD state, DWORD timeoutMs, SERVICE_STATUS_PROCESS* status)
{
    // The elapsed check below subtracts unsigned ticks, so it survives the counter wrapping:
    // started 0xFFFFFF00 and now 0x00000100 give 512 ms.
    DWORD started = GetTickCount();
    for (;;)
    {
        // A failed query returns at once with the query's own error; only the timeout below sets
        // WAIT_TIMEOUT, which is how WaitForServiceState tells the two apart.
        if (!QueryStatus(service, status))
            return false;
        if (status->dwCurrentState == state)
            return true;
        if (GetTickCount() - started >= timeoutMs)
        {
            SetLastError(WAIT_TIMEOUT);
            return false;
        }
        Sleep(POLL_MS);
    }
}

const char* StateName(DWORD state)
{
    switch (state)
    {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "an unknown state";
    }
}

// The first call only measures; an empty or unconvertible text gives size 0 and an empty string.
std::string Utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string utf8(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], size,
                            nullptr, nullptr);
    return utf8;
}

// The system's text for an error code, without its line end.
std::string ErrorText(DWORD error)
{
    wchar_t text[512] = L"";
    // The buffer holds 512 characters; with language 0 the system picks the language itself.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  error, 0, text, static_cast<DWORD>(sizeof(text) / sizeof(text[0])),
                                  nullptr);
    // Trims the trailing line end and full stop, so "Access is denied.\r\n" becomes "Access is
    // denied".
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.'))
        length--;
    return length ? Utf8(std::wstring(text, length)) : std::string("no text");
}

// The status a failure message reports: the state the service is in now.
std::string StatusText(const SERVICE_STATUS_PROCESS& status)
{
    std::ostringstream text;
    text << StateName(status.dwCurrentState) << " (exit code " << status.dwWin32ExitCode;
    // dwServiceSpecificExitCode only means something when the exit code is
    // ERROR_SERVICE_SPECIFIC_ERROR, so it is shown only then.
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        text << ", service-specific " << status.dwServiceSpecificExitCode;
    text << ", process " << status.dwProcessId << ")";
    return text.str();
}

std::string StateNow(const std::wstring& name)
{
    ServiceHandle scm, service;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    // Opens fresh handles of its own, so it also works after the caller's handles failed or were
    // closed.
    if (OpenTestService(name, SERVICE_QUERY_STATUS, scm, service) ||
        !QueryServiceStatusEx(service.handle, SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof(status), &needed))
        return "its state cannot be read (error " + std::to_string(GetLastError()) + ")";
    return "it is " + StatusText(status) + " now";
}

// A helper's failure: what failed, on which service, the error code and its
// text, how long the helper took and the state the service is in now. The
// error stays in GetLastError() for the caller.
testing::AssertionResult Failed(const std::string& what, const std::wstring& name, DWORD error,
                                DWORD started)
{
    DWORD elapsed = GetTickCount() - started;
    // Read before the result is built because StateNow makes its own calls, which overwrite the
    // last error; the error is set again just before returning.
    std::string now = StateNow(name);
    testing::AssertionResult result = testing::AssertionFailure();
    result << what << " failed for " << Utf8(name) << " after " << elapsed << " ms: error " << error
           << " (" << ErrorText(error) << "); " << now;
    SetLastError(error);
    return result;
}

std::wstring Lowered(std::wstring text)
{
    if (!text.empty())
        CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// Whether the process runs the service's program. Wine 8 keeps a service's
// process id after its process ended and reuses process ids, so the id alone
// may name an unrelated process (this test's own, even).
bool RunsServiceProgram(SC_HANDLE service, HANDLE process)
{
    // 32768 characters is the longest path the wide-character API accepts, so the image name never
    // needs a second try.
    std::vector<wchar_t> image(32768);
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &size))
        return false;

    DWORD needed = 0;
    // The first call fails and only reports the buffer size in needed; the buffer is at least one
    // byte so that data() is never null.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    QUERY_SERVICE_CONFIGW* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed) || !config->lpBinaryPathName)
        return false;
    // A substring test, lower-cased on both sides, so a quoted binary path with arguments, such as
    // "\"C:\\x\\testsvc.exe\" -a", still matches the image C:\x\testsvc.exe.
    return Lowered(config->lpBinaryPathName).find(Lowered(std::wstring(image.data(), size))) !=
           std::wstring::npos;
}

bool TerminateServiceProcess(SC_HANDLE service, DWORD processId)
{
    // Process id 0 means the manager reports no process; this process's own id is never
    // terminated.
    if (processId == 0 || processId == GetCurrentProcessId())
        return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                 FALSE, processId);
    if (!process)
        return false;
    // Short-circuits: nothing is terminated unless the image matches, and true only when the
    // process is seen to end within KILL_TIMEOUT_MS.
    bool ended = RunsServiceProgram(service, process) && TerminateProcess(process, 1) != FALSE &&
                 WaitForSingleObject(process, KILL_TIMEOUT_MS) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Brings the service to SERVICE_STOPPED by a stop control when it accepts
// one, by terminating its process otherwise.
void EndService(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status = {};
    if (!QueryStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED)
        return;

    // A service already in STOP_PENDING is only waited for; a second stop control is not sent.
    bool stopping = status.dwCurrentState == SERVICE_STOP_PENDING;
    // A service that does not accept stop, or whose stop control fails, goes straight to
    // termination below.
    if (!stopping && (status.dwControlsAccepted & SERVICE_ACCEPT_STOP))
    {
        SERVICE_STATUS ignored = {};
        stopping = ControlService(service, SERVICE_CONTROL_STOP, &ignored) != FALSE;
    }
    if (stopping && WaitForState(service, SERVICE_STOPPED, STOP_TIMEOUT_MS, &status))
        return;

    // Wine 8's manager never notices that a service's process ended (the
    // service stays RUNNING or START_PENDING), so nothing waits for that here;
    // deleting the service works all the same.
    if (QueryStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED)
        TerminateServiceProcess(service, status.dwProcessId);
}

}  // namespace

// Locates testsvc.exe in the folder of the running executable.
std::wstring TestServiceProgramPath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;)
    {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::wstring();
        // A length equal to the buffer size means the path was cut short, so the buffer doubles
        // (260, 520, 1040 ...) and the call is made again.
        if (length < buffer.size())
        {
            std::wstring path(buffer.data(), length);
            size_t slash = path.find_last_of(L"\\/");
            // With no separator at all the whole name is erased, leaving just the program's file
            // name.
            path.erase(slash == std::wstring::npos ? 0 : slash + 1);
            return path + L"testsvc.exe";
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring UniqueServiceName(const wchar_t* prefix)
{
    // Wine reuses process ids from run to run, and a run that died leaves its
    // services behind: the start time of this process keeps names apart.
    static std::atomic<unsigned long> counter(GetTickCount() % 100000 * 1000);
    // Keeps at most 64 characters of the prefix and turns every character other than ASCII
    // letters, digits and underscores into an underscore: "my-test" becomes "my_test".
    std::wstring clean;
    for (const wchar_t* p = prefix ? prefix : L""; *p && clean.size() < 64; p++)
    {
        bool plain = (*p >= L'a' && *p <= L'z') || (*p >= L'A' && *p <= L'Z') ||
                     (*p >= L'0' && *p <= L'9') || *p == L'_';
        clean += plain ? *p : L'_';
    }
    // With tick count 123456789 the counter starts at 56789000, so this process's first name is
    // KvT_<prefix>_<pid>_56789001; NameProcessId reads the pid back from this layout.
    return L"KvT_" + clean + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(++counter);
}

std::wstring TestServiceCommandLine(const TestServiceOptions& options)
{
    // The default program path is quoted because it may contain spaces; a caller's binaryPath is
    // used exactly as given.
    std::wstring command = options.binaryPath.empty()
                               ? L"\"" + TestServiceProgramPath() + L"\""
                               : options.binaryPath;
    if (!options.arguments.empty())
        command += L" " + options.arguments;
    return command;
}

testing::AssertionResult CreateTestService(const std::wstring& name, const TestServiceOptions& options)
{
    DWORD started = GetTickCount();
    ServiceHandle scm;
    scm.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!scm.handle)
        return Failed("OpenSCManagerW", name, GetLastError(), started);

    std::wstring command = TestServiceCommandLine(options);
    // The display name falls back to the service name when none is given.
    const std::wstring& display = options.displayName.empty() ? name : options.displayName;

    // The list ends with two NULs whether or not the caller wrote them.
    std::wstring dependencies = options.dependencies;
    // Trailing NULs are removed first so that exactly two end the list, whatever the caller wrote.
    while (!dependencies.empty() && dependencies.back() == L'\0')
        dependencies.pop_back();
    dependencies.append(2, L'\0');

    ServiceHandle service;
    // The manager handle needs SC_MANAGER_CREATE_SERVICE, asked for above; an empty dependency
    // option passes nullptr so the service gets no dependencies.
    service.handle = CreateServiceW(scm.handle, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                    options.serviceType, options.startType, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr,
                                    options.dependencies.empty() ? nullptr : dependencies.c_str(),
                                    nullptr, nullptr);
    if (!service.handle)
        return Failed("CreateServiceW", name, GetLastError(), started);
    return testing::AssertionSuccess();
}

testing::AssertionResult StartTestService(const std::wstring& name)
{
    DWORD started = GetTickCount();
    ServiceHandle scm, service;
    if (const char* failed = OpenTestService(name, SERVICE_START, scm, service))
        return Failed(failed, name, GetLastError(), started);
    if (!StartServiceW(service.handle, 0, nullptr))
        return Failed("StartServiceW", name, GetLastError(), started);
    return testing::AssertionSuccess();
}

BOOL StartRetryingWinesFailure(START_SERVICE start, SC_HANDLE service, DWORD count,
                               LPCWSTR* arguments)
{
    // At most three attempts; any error other than ERROR_INTERNAL_ERROR returns at once with that
    // error left as the last error.
    for (int attempt = 1;; attempt++)
    {
        if (start(service, count, arguments))
            return TRUE;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3)
            return FALSE;
        // A handle without SERVICE_QUERY_STATUS cannot tell; the answer is
        // Wine's either way.
        SERVICE_STATUS_PROCESS status = {};
        DWORD size = 0;
        // A service that is no longer STOPPED or has a process id was actually started, so the
        // attempt is not repeated; the original error is restored because the query may have
        // replaced it.
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE*)&status, sizeof(status), &size) &&
            (status.dwCurrentState != SERVICE_STOPPED || status.dwProcessId != 0))
        {
            SetLastError(error);
            return FALSE;
        }
        // Goes to stderr and is flushed so the retry shows in the test log next to the failure it
        // precedes.
        fprintf(stderr, "StartServiceW answered %lu and the service did not come up (attempt %d): "
                        "asking again\n",
                (unsigned long)error, attempt);
        fflush(stderr);
    }
}

namespace
{
// Filled from the replacement's Real(), which the function installed in the import slot forwards
// to.
START_SERVICE RealStartService;
std::unique_ptr<ScopedImportReplacement> StartSlots;

BOOL WINAPI StartServiceRetryingWinesFailure(SC_HANDLE service, DWORD count, LPCWSTR* arguments)
{
    return StartRetryingWinesFailure(RealStartService, service, count, arguments);
}
}  // namespace

// Installs the retrying StartServiceW once per process; later calls do nothing while the
// replacement lives.
void RetryStartsWineFailedToBringUp()
{
    if (StartSlots)
        return;
    StartSlots.reset(new ScopedImportReplacement("StartServiceW", (void*)StartServiceRetryingWinesFailure));
    RealStartService = (START_SERVICE)StartSlots->Real();
    // Without the real function to forward to, the replacement is dropped again so StartServiceW
    // stays as it was.
    if (!RealStartService)
        StartSlots.reset();
}

testing::AssertionResult ControlTestService(const std::wstring& name, DWORD control,
                                            SERVICE_STATUS* status)
{
    // One access mask that covers stop, pause and continue, interrogate and user-defined controls,
    // so any control code can be sent through the same helper.
    const DWORD access = SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE |
                         SERVICE_USER_DEFINED_CONTROL;
    DWORD started = GetTickCount();
    ServiceHandle scm, service;
    if (const char* failed = OpenTestService(name, access, scm, service))
        return Failed(failed, name, GetLastError(), started);
    SERVICE_STATUS local = {};
    // A caller that passes no status gets the reply written to a local that is thrown away.
    if (!ControlService(service.handle, control, status ? status : &local))
        return Failed("ControlService(control " + std::to_string(control) + ")", name,
                      GetLastError(), started);
    return testing::AssertionSuccess();
}

testing::AssertionResult StopTestService(const std::wstring& name)
{
    return ControlTestService(name, SERVICE_CONTROL_STOP);
}

testing::AssertionResult QueryTestServiceStatus(const std::wstring& name,
                                                SERVICE_STATUS_PROCESS* status)
{
    DWORD started = GetTickCount();
    ServiceHandle scm, service;
    if (const char* failed = OpenTestService(name, SERVICE_QUERY_STATUS, scm, service))
        return Failed(failed, name, GetLastError(), started);
    if (!QueryStatus(service.handle, status))
        return Failed("QueryServiceStatusEx", name, GetLastError(), started);
    return testing::AssertionSuccess();
}

// Opens its own handles; the failure message names the state waited for on a timeout and the query
// otherwise.
testing::AssertionResult WaitForServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs)
{
    DWORD started = GetTickCount();
    ServiceHandle scm, service;
    if (const char* failed = OpenTestService(name, SERVICE_QUERY_STATUS, scm, service))
        return Failed(failed, name, GetLastError(), started);
    SERVICE_STATUS_PROCESS status = {};
    if (!WaitForState(service.handle, state, timeoutMs, &status))
    {
        DWORD error = GetLastError();
        return Failed(error == WAIT_TIMEOUT ? std::string("Waiting for ") + StateName(state)
                                            : std::string("QueryServiceStatusEx"),
                      name, error, started);
    }
    return testing::AssertionSuccess();
}

// Succeeds when the service is gone, including when it never existed; the event-source key below
// is deleted whatever its result.
testing::AssertionResult DeleteTestService(const std::wstring& name)
{
    DWORD started = GetTickCount();
    // A self-built service registers an event source under its name.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                  (L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name).c_str());
    {
        // These handles live only in this block: the manager removes a deleted service only after
        // its last handle is closed, so they must be closed before the wait below.
        ServiceHandle scm, service;
        if (const char* failed = OpenTestService(
                name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_STOP | DELETE, scm, service))
        {
            DWORD error = GetLastError();
            if (error == ERROR_SERVICE_DOES_NOT_EXIST)
                return testing::AssertionSuccess();
            return Failed(failed, name, error, started);
        }
        // The service is stopped or its process ended first so that nothing keeps it from being
        // removed.
        EndService(service.handle);
        // A service already marked for deletion counts as deleted; the wait below then waits for
        // its removal.
        if (!DeleteService(service.handle) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return Failed("DeleteService", name, GetLastError(), started);
    }

    // The manager removes a deleted service once its last handle is closed.
    ServiceHandle scm;
    scm.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm.handle)
        return Failed("OpenSCManagerW", name, GetLastError(), started);
    DWORD deleted = GetTickCount();
    for (;;)
    {
        // Opening the service again is the only sign of removal; each handle opened here is closed
        // at once so it does not hold the service back.
        SC_HANDLE service = OpenServiceW(scm.handle, name.c_str(), SERVICE_QUERY_STATUS);
        if (!service)
        {
            if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
                return testing::AssertionSuccess();
        }
        else
        {
            CloseServiceHandle(service);
        }
        // The timeout counts from the deletion, while the failure message reports the time since
        // the whole helper started.
        if (GetTickCount() - deleted >= REMOVE_TIMEOUT_MS)
            return Failed("Waiting for the deleted service to go", name, WAIT_TIMEOUT, started);
        Sleep(POLL_MS);
    }
}

// The process id in a name made by UniqueServiceName
// (KvT_<prefix>_<pid>_<counter>), 0 when the name is not one of those.
DWORD NameProcessId(const std::wstring& name)
{
    // Example: "KvT_a_b_1234_56789001" passes this prefix check, last finds the underscore before
    // 56789001, before the one before 1234, and the answer is 1234; underscores inside the prefix
    // do not matter because the pid and counter contain none.
    if (name.compare(0, 4, L"KvT_") != 0)
        return 0;
    size_t last = name.rfind(L'_');
    if (last == std::wstring::npos || last < 5)
        return 0;
    size_t before = name.rfind(L'_', last - 1);
    // Rejects a missing underscore, one lying inside "KvT" and an empty pid field.
    if (before == std::wstring::npos || before < 3 || before + 1 == last)
        return 0;
    std::wstring digits = name.substr(before + 1, last - before - 1);
    if (digits.find_first_not_of(L"0123456789") != std::wstring::npos)
        return 0;
    // The field holds digits only, so stoul cannot fail on its content.
    return (DWORD)std::stoul(digits);
}

// Whether the process runs one of the test executables.
bool IsRunningTestExecutable(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    WCHAR path[MAX_PATH] = L"";
    DWORD length = MAX_PATH;
    bool running = false;
    DWORD exitCode = 0;
    // Only a process that is still running counts; an ended process whose handle can still be
    // opened does not.
    if (QueryFullProcessImageNameW(process, 0, path, &length) &&
        GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE)
    {
        std::wstring image(path, length);
        const std::wstring suffix = L"_tests.exe";
        // Compares the end of the image path with "_tests.exe", ignoring case.
        running = image.size() >= suffix.size() &&
                  _wcsicmp(image.c_str() + image.size() - suffix.size(), suffix.c_str()) == 0;
    }
    CloseHandle(process);
    return running;
}

// Returns the number of services removed, or -1 when the manager cannot be opened or enumerated.
int RemoveLeftoverTestServices(bool includeOwn)
{
    std::vector<std::wstring> leftovers;
    {
        ServiceHandle scm;
        scm.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
        if (!scm.handle)
            return -1;
        DWORD needed = 0, count = 0, resume = 0;
        // This first call only reports the size needed; its failure is expected.
        EnumServicesStatusExW(scm.handle, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER,
                              SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume, nullptr);
        // The 4096 extra bytes leave room for services created between the two calls.
        std::vector<BYTE> buffer(needed + 4096);
        // Enumeration starts over from the beginning, whatever the first call left in resume.
        resume = 0;
        if (!EnumServicesStatusExW(scm.handle, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER,
                                   SERVICE_STATE_ALL, buffer.data(), (DWORD)buffer.size(), &needed,
                                   &count, &resume, nullptr))
            return -1;
        const ENUM_SERVICE_STATUS_PROCESSW* services =
            (const ENUM_SERVICE_STATUS_PROCESSW*)buffer.data();
        for (DWORD i = 0; i < count; i++)
        {
            std::wstring name = services[i].lpServiceName;
            DWORD owner = NameProcessId(name);
            if (!owner)
                continue;
            // This process's own services go only when includeOwn is set; another process's go
            // only when that process is not a running test executable, so services of tests
            // running in parallel are left alone.
            if (owner == GetCurrentProcessId() ? includeOwn : !IsRunningTestExecutable(owner))
                leftovers.push_back(name);
        }
    }
    // Deletion starts only after the enumeration's manager handle has been closed at the end of
    // the block above.
    int removed = 0;
    for (const std::wstring& name : leftovers)
    {
        if (DeleteTestService(name))
            removed++;
    }
    return removed;
}
