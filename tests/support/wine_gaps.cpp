// Probes of the Wine gaps: a pair of services, one depending on the other,
// asked about through the system's own functions; an event written to the
// Application log and looked for there; the hosted test program beside the
// test, asked to send Ctrl+Break to its console and to tell its error mode.
#include "wine_gaps.h"

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "service_fixture.h"
#include "test_support.h"

namespace {

typedef BOOL(WINAPI *ENUM_DEPENDENTS)(SC_HANDLE, DWORD, LPENUM_SERVICE_STATUSW, DWORD, LPDWORD,
                                      LPDWORD);
typedef BOOL(WINAPI *QUERY_CONFIG)(SC_HANDLE, LPQUERY_SERVICE_CONFIGW, DWORD, LPDWORD);
typedef HANDLE(WINAPI *REGISTER_EVENT_SOURCE)(LPCWSTR, LPCWSTR);
typedef BOOL(WINAPI *REPORT_EVENT)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR *, LPVOID);
typedef BOOL(WINAPI *DEREGISTER_EVENT_SOURCE)(HANDLE);

struct Probe {
    bool done = false;
    bool noDependents = false;
    bool noDependencies = false;
};

// The import slots of this executable may point at the dependency doubles:
// the system's functions are asked for by name.
void RunProbe(Probe *probe)
{
    probe->done = true;
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    auto enumDependents = (ENUM_DEPENDENTS)(void *)GetProcAddress(advapi, "EnumDependentServicesW");
    auto queryConfig = (QUERY_CONFIG)(void *)GetProcAddress(advapi, "QueryServiceConfigW");
    ScopedTestService base(UniqueServiceName(L"gapbase"));
    ScopedTestService dependent(UniqueServiceName(L"gapdependent"));
    TestServiceOptions options;
    options.dependencies = base.name() + std::wstring(1, L'\0') + std::wstring(1, L'\0');
    if (!CreateTestService(base.name()) || !CreateTestService(dependent.name(), options))
        return;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, base.name().c_str(), SERVICE_ENUMERATE_DEPENDENTS);
    DWORD needed = 0;
    DWORD count = 0;
    probe->noDependents = service && enumDependents(service, SERVICE_STATE_ALL, NULL, 0, &needed,
                                                    &count) && count == 0;
    if (service)
        CloseServiceHandle(service);
    service = OpenServiceW(manager, dependent.name().c_str(), SERVICE_QUERY_CONFIG);
    needed = 0;
    if (service) {
        queryConfig(service, NULL, 0, &needed);
        std::vector<BYTE> buffer(needed + sizeof(WCHAR));
        auto config = (QUERY_SERVICE_CONFIGW *)buffer.data();
        probe->noDependencies = queryConfig(service, config, needed, &needed) &&
                                (!config->lpDependencies || !config->lpDependencies[0]);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// Writes an event under a source of its own and reads the log from its
// newest event back for it. The event functions may be doubled in this
// executable's import slots: the system's are asked for by name.
bool EventLogEmpty()
{
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    auto registerSource = (REGISTER_EVENT_SOURCE)(void *)GetProcAddress(advapi, "RegisterEventSourceW");
    auto report = (REPORT_EVENT)(void *)GetProcAddress(advapi, "ReportEventW");
    auto deregister = (DEREGISTER_EVENT_SOURCE)(void *)GetProcAddress(advapi, "DeregisterEventSource");
    std::wstring source = UniqueServiceName(L"gapevent");
    HANDLE handle = registerSource(NULL, source.c_str());
    if (!handle)
        return true;
    LPCWSTR insert = source.c_str();
    report(handle, EVENTLOG_INFORMATION_TYPE, 0, 1, NULL, 1, 0, &insert, NULL);
    deregister(handle);

    HANDLE log = OpenEventLogW(NULL, L"Application");
    if (!log)
        return true;
    bool found = false;
    std::vector<BYTE> buffer(0x10000);
    DWORD read = 0, needed = 0;
    // The newest events come first; the probe's is among the first few.
    for (int pass = 0; pass < 64 && !found &&
         ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                       (DWORD)buffer.size(), &read, &needed);
         pass++) {
        for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= read && !found;) {
            const EVENTLOGRECORD *record = (const EVENTLOGRECORD *)(buffer.data() + at);
            found = source == (LPCWSTR)(record + 1);
            at += record->Length ? record->Length : read;
        }
    }
    CloseEventLog(log);
    return !found;
}

// The hosted test program, run with a console of its own (RunOtherProcess
// starts it without a window), sends Ctrl+Break to that console and ends
// with 0 once its handler got it. Without the program (an executable that
// has none beside it) the gap is not claimed.
bool CtrlBreakRefused()
{
    std::wstring program = TestDirectory() + L"hostedapp.exe";
    if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    return RunOtherProcess(L"\"" + program + L"\" --probe-ctrl-break", 10000) == 1;
}

// The hosted test program started while this process has an error mode it
// would inherit ends with its own error mode as its exit code.
bool ErrorModeNotInherited()
{
    std::wstring program = TestDirectory() + L"hostedapp.exe";
    if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    UINT mode = SetErrorMode(0);
    SetErrorMode(mode | SEM_NOGPFAULTERRORBOX);
    DWORD childMode = RunOtherProcess(L"\"" + program + L"\" --probe-error-mode", 10000);
    SetErrorMode(mode);
    return childMode != (DWORD)-1 && !(childMode & SEM_NOGPFAULTERRORBOX);
}

// A service whose DACL grants administrators reading, starting and
// deleting it but not stopping it, opened for a stop with the system's own
// OpenServiceW (the slot may hold the rights double).
bool ServiceSecurityIgnored()
{
    typedef SC_HANDLE(WINAPI *OPEN_SERVICE)(SC_HANDLE, LPCWSTR, DWORD);
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    auto openService = (OPEN_SERVICE)(void *)GetProcAddress(advapi, "OpenServiceW");
    ScopedTestService probe(UniqueServiceName(L"gapsecurity"));
    if (!CreateTestService(probe.name()))
        return false;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(A;;CCLCSWLOCRRCSDRP;;;BA)(A;;CCLCSWLOCRRCSDRP;;;SY)", SDDL_REVISION_1,
            &descriptor, NULL))
        return false;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = openService(manager, probe.name().c_str(), WRITE_DAC | READ_CONTROL);
    bool set = service && SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor);
    if (service)
        CloseServiceHandle(service);
    LocalFree(descriptor);
    bool ignored = false;
    if (set) {
        service = openService(manager, probe.name().c_str(), SERVICE_STOP);
        ignored = service != NULL;
        if (service)
            CloseServiceHandle(service);
    } else {
        // A system that cannot even set the descriptor keeps none.
        ignored = true;
    }
    CloseServiceHandle(manager);
    return ignored;
}

// A computer's name that no computer has (.invalid is never a real
// domain), given to the system's own OpenSCManagerW.
bool ManagerIgnoresComputer()
{
    typedef SC_HANDLE(WINAPI *OPEN_MANAGER)(LPCWSTR, LPCWSTR, DWORD);
    auto openManager = (OPEN_MANAGER)(void *)GetProcAddress(GetModuleHandleW(L"advapi32.dll"),
                                                            "OpenSCManagerW");
    SC_HANDLE manager = openManager(L"\\\\kelvane-no-such-host.invalid", NULL,
                                    SC_MANAGER_CONNECT);
    if (manager)
        CloseServiceHandle(manager);
    return manager != NULL;
}

// "localhost" names this computer by another name than its own.
bool RegistryOwnNameOnly()
{
    typedef LONG(WINAPI *CONNECT_REGISTRY)(LPCWSTR, HKEY, PHKEY);
    auto connect = (CONNECT_REGISTRY)(void *)GetProcAddress(GetModuleHandleW(L"advapi32.dll"),
                                                            "RegConnectRegistryW");
    HKEY key = NULL;
    LONG status = connect(L"\\\\localhost", HKEY_LOCAL_MACHINE, &key);
    if (status == ERROR_SUCCESS)
        RegCloseKey(key);
    return status == ERROR_BAD_NETPATH;
}

bool LogonTokenRefused()
{
    typedef BOOL(WINAPI *LOGON_USER)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, PHANDLE);
    auto logon = (LOGON_USER)(void *)GetProcAddress(GetModuleHandleW(L"advapi32.dll"),
                                                    "LogonUserW");
    HANDLE token = NULL;
    if (!logon(L"kelvane-probe", L"KVPROBE", L"x", LOGON32_LOGON_NEW_CREDENTIALS,
               LOGON32_PROVIDER_WINNT50, &token))
        return false;
    bool refused = !ImpersonateLoggedOnUser(token);
    if (!refused)
        RevertToSelf();
    CloseHandle(token);
    return refused;
}

// Writes one restart action with a reset period and reads it back.
bool FailureActionsUnreadable()
{
    ScopedTestService scoped(UniqueServiceName(L"gapfailure"));
    if (!CreateTestService(scoped.name()))
        return false;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, scoped.name().c_str(),
                                     SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_START);
    bool unreadable = false;
    if (service) {
        SC_ACTION action = { SC_ACTION_RESTART, 1000 };
        SERVICE_FAILURE_ACTIONSW actions = { 60, NULL, NULL, 1, &action };
        ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
        BYTE buffer[1024];
        DWORD needed = 0;
        unreadable = !QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer,
                                           sizeof(buffer), &needed) ||
                     ((SERVICE_FAILURE_ACTIONSW *)buffer)->cActions != 1;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return unreadable;
}

}  // namespace

bool WineGapPresent(WineGap gap)
{
    static Probe probe;
    if (gap == WINE_GAP_MANAGER_IGNORES_COMPUTER) {
        static const bool ignores = ManagerIgnoresComputer();
        return ignores;
    }
    if (gap == WINE_GAP_REGISTRY_OWN_NAME_ONLY) {
        static const bool ownOnly = RegistryOwnNameOnly();
        return ownOnly;
    }
    if (gap == WINE_GAP_NO_LOGON_TOKEN) {
        static const bool refused = LogonTokenRefused();
        return refused;
    }
    if (gap == WINE_GAP_NO_FAILURE_ACTIONS) {
        static const bool unreadable = FailureActionsUnreadable();
        return unreadable;
    }
    if (gap == WINE_GAP_NO_SERVICE_SECURITY) {
        static const bool ignored = ServiceSecurityIgnored();
        return ignored;
    }
    if (gap == WINE_GAP_EVENT_LOG_EMPTY) {
        static const bool empty = EventLogEmpty();
        return empty;
    }
    if (gap == WINE_GAP_NO_CTRL_BREAK) {
        static const bool refused = CtrlBreakRefused();
        return refused;
    }
    if (gap == WINE_GAP_ERROR_MODE_NOT_INHERITED) {
        static const bool notInherited = ErrorModeNotInherited();
        return notInherited;
    }
    if (!probe.done)
        RunProbe(&probe);
    switch (gap) {
    case WINE_GAP_NO_DEPENDENTS:
        return probe.noDependents;
    case WINE_GAP_NO_DEPENDENCIES:
        return probe.noDependencies;
    case WINE_GAP_EVENT_LOG_EMPTY:
    case WINE_GAP_NO_CTRL_BREAK:
    case WINE_GAP_ERROR_MODE_NOT_INHERITED:
    case WINE_GAP_NO_SERVICE_SECURITY:
    case WINE_GAP_MANAGER_IGNORES_COMPUTER:
    case WINE_GAP_REGISTRY_OWN_NAME_ONLY:
    case WINE_GAP_NO_LOGON_TOKEN:
    case WINE_GAP_NO_FAILURE_ACTIONS:
        break;
    }
    return false;
}

const char *WineGapName(WineGap gap)
{
    switch (gap) {
    case WINE_GAP_NO_DEPENDENTS:
        return "no dependents (EnumDependentServicesW)";
    case WINE_GAP_NO_DEPENDENCIES:
        return "no dependencies (QueryServiceConfigW)";
    case WINE_GAP_EVENT_LOG_EMPTY:
        return "empty event log (ReportEventW stores nothing ReadEventLogW reads)";
    case WINE_GAP_NO_CTRL_BREAK:
        return "no Ctrl+Break (GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT)";
    case WINE_GAP_ERROR_MODE_NOT_INHERITED:
        return "error mode not inherited (a child starts with SetErrorMode 0)";
    case WINE_GAP_NO_SERVICE_SECURITY:
        return "no service security (OpenServiceW grants what a service's DACL leaves out)";
    case WINE_GAP_MANAGER_IGNORES_COMPUTER:
        return "manager ignores the computer (OpenSCManagerW opens the local manager)";
    case WINE_GAP_REGISTRY_OWN_NAME_ONLY:
        return "registry of the own name only (RegConnectRegistryW answers 53 otherwise)";
    case WINE_GAP_NO_LOGON_TOKEN:
        return "no logon token (LogonUserW's token cannot be impersonated)";
    case WINE_GAP_NO_FAILURE_ACTIONS:
        return "no failure actions read back (QueryServiceConfig2W answers 124)";
    }
    return "unknown";
}

bool OnTheMeasuredTestPrefix()
{
    HDC screen = GetDC(NULL);
    int resolution = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != NULL &&
           resolution == 96 && GetACP() == 936;
}
