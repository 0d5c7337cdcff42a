// Helpers that register, drive and remove instances of the test service
// program in the test prefix's Service Control Manager.
#include "service_fixture.h"

#include <atomic>
#include <vector>

namespace {

const DWORD POLL_MS = 20;
const DWORD STOP_TIMEOUT_MS = 5000;     // a stop control gets this long before the kill
const DWORD KILL_TIMEOUT_MS = 5000;     // a terminated process's end
const DWORD REMOVE_TIMEOUT_MS = 10000;  // a deleted service's removal

// Closes a Service Control Manager handle, keeping the last error.
struct ServiceHandle
{
    SC_HANDLE handle = nullptr;

    ServiceHandle() = default;
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle() { Close(); }

    void Close()
    {
        if (handle)
        {
            DWORD error = GetLastError();
            CloseServiceHandle(handle);
            SetLastError(error);
            handle = nullptr;
        }
    }
};

bool OpenTestService(const std::wstring& name, DWORD access, ServiceHandle& scm, ServiceHandle& service)
{
    scm.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm.handle)
        return false;
    service.handle = OpenServiceW(scm.handle, name.c_str(), access);
    return service.handle != nullptr;
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status)
{
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                                sizeof(*status), &needed) != FALSE;
}

bool WaitForState(SC_HANDLE service, DWORD state, DWORD timeoutMs, SERVICE_STATUS_PROCESS* status)
{
    DWORD started = GetTickCount();
    for (;;)
    {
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
    std::vector<wchar_t> image(32768);
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &size))
        return false;

    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    QUERY_SERVICE_CONFIGW* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed) || !config->lpBinaryPathName)
        return false;
    return Lowered(config->lpBinaryPathName).find(Lowered(std::wstring(image.data(), size))) !=
           std::wstring::npos;
}

bool TerminateServiceProcess(SC_HANDLE service, DWORD processId)
{
    if (processId == 0 || processId == GetCurrentProcessId())
        return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                 FALSE, processId);
    if (!process)
        return false;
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

    bool stopping = status.dwCurrentState == SERVICE_STOP_PENDING;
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

std::wstring TestServiceProgramPath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;)
    {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::wstring();
        if (length < buffer.size())
        {
            std::wstring path(buffer.data(), length);
            size_t slash = path.find_last_of(L"\\/");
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
    std::wstring clean;
    for (const wchar_t* p = prefix ? prefix : L""; *p && clean.size() < 64; p++)
    {
        bool plain = (*p >= L'a' && *p <= L'z') || (*p >= L'A' && *p <= L'Z') ||
                     (*p >= L'0' && *p <= L'9') || *p == L'_';
        clean += plain ? *p : L'_';
    }
    return L"KvT_" + clean + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(++counter);
}

std::wstring TestServiceCommandLine(const TestServiceOptions& options)
{
    std::wstring command = options.binaryPath.empty()
                               ? L"\"" + TestServiceProgramPath() + L"\""
                               : options.binaryPath;
    if (!options.arguments.empty())
        command += L" " + options.arguments;
    return command;
}

bool CreateTestService(const std::wstring& name, const TestServiceOptions& options)
{
    ServiceHandle scm;
    scm.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!scm.handle)
        return false;

    std::wstring command = TestServiceCommandLine(options);
    const std::wstring& display = options.displayName.empty() ? name : options.displayName;

    // The list ends with two NULs whether or not the caller wrote them.
    std::wstring dependencies = options.dependencies;
    while (!dependencies.empty() && dependencies.back() == L'\0')
        dependencies.pop_back();
    dependencies.append(2, L'\0');

    ServiceHandle service;
    service.handle = CreateServiceW(scm.handle, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                    options.serviceType, options.startType, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr,
                                    options.dependencies.empty() ? nullptr : dependencies.c_str(),
                                    nullptr, nullptr);
    return service.handle != nullptr;
}

bool StartTestService(const std::wstring& name)
{
    ServiceHandle scm, service;
    if (!OpenTestService(name, SERVICE_START, scm, service))
        return false;
    return StartServiceW(service.handle, 0, nullptr) != FALSE;
}

bool ControlTestService(const std::wstring& name, DWORD control, SERVICE_STATUS* status)
{
    const DWORD access = SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE |
                         SERVICE_USER_DEFINED_CONTROL;
    ServiceHandle scm, service;
    if (!OpenTestService(name, access, scm, service))
        return false;
    SERVICE_STATUS local = {};
    return ControlService(service.handle, control, status ? status : &local) != FALSE;
}

bool StopTestService(const std::wstring& name)
{
    return ControlTestService(name, SERVICE_CONTROL_STOP);
}

bool QueryTestServiceStatus(const std::wstring& name, SERVICE_STATUS_PROCESS* status)
{
    ServiceHandle scm, service;
    if (!OpenTestService(name, SERVICE_QUERY_STATUS, scm, service))
        return false;
    return QueryStatus(service.handle, status);
}

bool WaitForServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs)
{
    ServiceHandle scm, service;
    if (!OpenTestService(name, SERVICE_QUERY_STATUS, scm, service))
        return false;
    SERVICE_STATUS_PROCESS status = {};
    return WaitForState(service.handle, state, timeoutMs, &status);
}

bool DeleteTestService(const std::wstring& name)
{
    // A self-built service registers an event source under its name.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                  (L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name).c_str());
    {
        ServiceHandle scm, service;
        if (!OpenTestService(name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_STOP | DELETE,
                             scm, service))
            return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        EndService(service.handle);
        if (!DeleteService(service.handle) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return false;
    }

    // The manager removes a deleted service once its last handle is closed.
    ServiceHandle scm;
    scm.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm.handle)
        return false;
    DWORD started = GetTickCount();
    for (;;)
    {
        SC_HANDLE service = OpenServiceW(scm.handle, name.c_str(), SERVICE_QUERY_STATUS);
        if (!service)
        {
            if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
                return true;
        }
        else
        {
            CloseServiceHandle(service);
        }
        if (GetTickCount() - started >= REMOVE_TIMEOUT_MS)
        {
            SetLastError(WAIT_TIMEOUT);
            return false;
        }
        Sleep(POLL_MS);
    }
}

// The process id in a name made by UniqueServiceName
// (KvT_<prefix>_<pid>_<counter>), 0 when the name is not one of those.
DWORD NameProcessId(const std::wstring& name)
{
    if (name.compare(0, 4, L"KvT_") != 0)
        return 0;
    size_t last = name.rfind(L'_');
    if (last == std::wstring::npos || last < 5)
        return 0;
    size_t before = name.rfind(L'_', last - 1);
    if (before == std::wstring::npos || before < 3 || before + 1 == last)
        return 0;
    std::wstring digits = name.substr(before + 1, last - before - 1);
    if (digits.find_first_not_of(L"0123456789") != std::wstring::npos)
        return 0;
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
    if (QueryFullProcessImageNameW(process, 0, path, &length) &&
        GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE)
    {
        std::wstring image(path, length);
        const std::wstring suffix = L"_tests.exe";
        running = image.size() >= suffix.size() &&
                  _wcsicmp(image.c_str() + image.size() - suffix.size(), suffix.c_str()) == 0;
    }
    CloseHandle(process);
    return running;
}

int RemoveLeftoverTestServices(bool includeOwn)
{
    std::vector<std::wstring> leftovers;
    {
        ServiceHandle scm;
        scm.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
        if (!scm.handle)
            return -1;
        DWORD needed = 0, count = 0, resume = 0;
        EnumServicesStatusExW(scm.handle, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER,
                              SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume, nullptr);
        std::vector<BYTE> buffer(needed + 4096);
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
            if (owner == GetCurrentProcessId() ? includeOwn : !IsRunningTestExecutable(owner))
                leftovers.push_back(name);
        }
    }
    int removed = 0;
    for (const std::wstring& name : leftovers)
    {
        if (DeleteTestService(name))
            removed++;
    }
    return removed;
}
