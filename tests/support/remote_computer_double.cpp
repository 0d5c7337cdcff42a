// The test computer at the import slots of the test executable (see
// remote_computer_double.h).
#include "remote_computer_double.h"
#include "import_slots.h"
#include "test_support.h"

#include <imagehlp.h>
#include <shellapi.h>

#include <memory>
#include <set>

#include <string.h>

// TEST_COMPUTER is the bare name NamesTestComputer compares against. TEST_COMPUTER_UNC, with its
// two backslashes, is the computer every round trip is recorded with, and RoundTripsOf and
// CallsNotCarryingTheName compare against it.
const wchar_t TEST_COMPUTER[] = L"KVTESTHOST";
const wchar_t TEST_COMPUTER_UNC[] = L"\\\\KVTESTHOST";

namespace {

typedef SC_HANDLE(WINAPI *OPEN_MANAGER)(LPCWSTR, LPCWSTR, DWORD);
typedef LONG(WINAPI *CONNECT_REGISTRY)(LPCWSTR, HKEY, PHKEY);
typedef SC_HANDLE(WINAPI *OPEN_SERVICE)(SC_HANDLE, LPCWSTR, DWORD);
typedef SC_HANDLE(WINAPI *CREATE_SERVICE)(SC_HANDLE, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD, DWORD,
                                          LPCWSTR, LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR, LPCWSTR);
typedef BOOL(WINAPI *ENUM_SERVICES)(SC_HANDLE, DWORD, DWORD, LPENUM_SERVICE_STATUSW, DWORD,
                                    LPDWORD, LPDWORD, LPDWORD);
typedef BOOL(WINAPI *ENUM_SERVICES_EX)(SC_HANDLE, SC_ENUM_TYPE, DWORD, DWORD, LPBYTE, DWORD,
                                       LPDWORD, LPDWORD, LPDWORD, LPCWSTR);
typedef BOOL(WINAPI *SERVICE_NAME)(SC_HANDLE, LPCWSTR, LPWSTR, LPDWORD);
typedef LONG(WINAPI *OPEN_KEY)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
typedef LONG(WINAPI *CREATE_KEY)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM,
                                 const SECURITY_ATTRIBUTES *, PHKEY, LPDWORD);
typedef LONG(WINAPI *DELETE_KEY)(HKEY, LPCWSTR);
typedef DWORD(WINAPI *FILE_ATTRIBUTES)(LPCWSTR);
typedef BOOL(WINAPI *FILE_EXISTS)(LPCWSTR);
typedef HANDLE(WINAPI *CREATE_FILE)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                    HANDLE);
typedef BOOL(WINAPI *COPY_FILE)(LPCWSTR, LPCWSTR, BOOL);
typedef HMODULE(WINAPI *LOAD_LIBRARY)(LPCWSTR, HANDLE, DWORD);
typedef PLOADED_IMAGE(WINAPI *IMAGE_LOAD)(PCSTR, PCSTR);
typedef BOOL(WINAPI *LOGON_USER)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, PHANDLE);
typedef FARPROC(WINAPI *GET_PROC_ADDRESS)(HMODULE, LPCSTR);
typedef LONG(WINAPI *QUERY_VALUE)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
typedef LONG(WINAPI *QUERY_INFO_KEY)(HKEY, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD,
                                     LPDWORD, LPDWORD, LPDWORD, LPDWORD, PFILETIME);
typedef LONG(WINAPI *CLOSE_KEY)(HKEY);
typedef LONG(WINAPI *NOTIFY_CHANGE)(HKEY, BOOL, DWORD, HANDLE, BOOL);
typedef BOOL(WINAPI *QUERY_STATUS)(SC_HANDLE, LPSERVICE_STATUS);
typedef BOOL(WINAPI *QUERY_STATUS_EX)(SC_HANDLE, SC_STATUS_TYPE, LPBYTE, DWORD, LPDWORD);
typedef BOOL(WINAPI *QUERY_CONFIG)(SC_HANDLE, LPQUERY_SERVICE_CONFIGW, DWORD, LPDWORD);
typedef BOOL(WINAPI *CLOSE_SERVICE)(SC_HANDLE);
typedef BOOL(WINAPI *CHANGE_CONFIG)(SC_HANDLE, DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, LPDWORD,
                                    LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);
typedef BOOL(WINAPI *CHANGE_CONFIG2)(SC_HANDLE, DWORD, LPVOID);
typedef BOOL(WINAPI *QUERY_CONFIG2)(SC_HANDLE, DWORD, LPBYTE, DWORD, LPDWORD);
typedef BOOL(WINAPI *DELETE_SERVICE)(SC_HANDLE);
typedef BOOL(WINAPI *ENUM_DEPENDENTS)(SC_HANDLE, DWORD, LPENUM_SERVICE_STATUSW, DWORD, LPDWORD,
                                      LPDWORD);
typedef BOOL(WINAPI *START_SERVICE)(SC_HANDLE, DWORD, LPCWSTR *);
typedef BOOL(WINAPI *CONTROL_SERVICE)(SC_HANDLE, DWORD, LPSERVICE_STATUS);
typedef LONG(WINAPI *SET_VALUE)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE *, DWORD);
typedef LONG(WINAPI *DELETE_VALUE)(HKEY, LPCWSTR);
typedef LONG(WINAPI *ENUM_KEY)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPWSTR, LPDWORD, PFILETIME);
typedef LONG(WINAPI *ENUM_VALUE)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
typedef BOOL(WINAPI *FILE_ATTRIBUTES_EX)(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID);
typedef HANDLE(WINAPI *FIND_FIRST_FILE)(LPCWSTR, LPWIN32_FIND_DATAW);
typedef DWORD_PTR(WINAPI *FILE_INFO)(LPCWSTR, DWORD, SHFILEINFOW *, UINT, UINT);

// What the doubles share, kept for the process's life: a worker given up
// on may still call them after the stand-in is gone.
struct Shared {
    CRITICAL_SECTION lock;
    HANDLE wake = NULL;              // set when the stand-in goes: no more waiting
    // delay is waited once per connecting call to the test computer (OpenSCManagerW or
    // RegConnectRegistryW). callDelay is waited once per other call recorded against it.
    DWORD delay = 0;
    DWORD callDelay = 0;
    // When nonzero, these fail the connecting calls. managerError becomes the last error behind a
    // null manager, and registryError becomes the returned status.
    DWORD managerError = 0;
    DWORD registryError = 0;
    std::set<SC_HANDLE> managers;    // the test computer's
    std::set<SC_HANDLE> services;    // opened through its managers
    std::set<HKEY> roots;
    std::set<HKEY> keys;             // opened below its roots
    // Every recorded call, in arrival order across all threads.
    std::vector<RemoteCall> calls;
    std::vector<RecordedLogon> logons;
    OPEN_MANAGER openManager;
    CONNECT_REGISTRY connectRegistry;
    OPEN_SERVICE openService;
    CREATE_SERVICE createService;
    ENUM_SERVICES enumServices;
    ENUM_SERVICES_EX enumServicesEx;
    SERVICE_NAME displayName;
    SERVICE_NAME keyName;
    OPEN_KEY openKey;
    CREATE_KEY createKey;
    DELETE_KEY deleteKey;
    LOGON_USER logonUser;
    FILE_ATTRIBUTES fileAttributes;
    FILE_EXISTS fileExists;
    CREATE_FILE createFile;
    COPY_FILE copyFile;
    LOAD_LIBRARY loadLibrary;
    IMAGE_LOAD imageLoad;
    GET_PROC_ADDRESS getProcAddress;
    QUERY_VALUE queryValue;
    QUERY_INFO_KEY queryInfoKey;
    CLOSE_KEY closeKey;
    NOTIFY_CHANGE notifyChange;
    QUERY_STATUS queryStatus;
    QUERY_STATUS_EX queryStatusEx;
    QUERY_CONFIG queryConfig;
    CLOSE_SERVICE closeService;
    CHANGE_CONFIG changeConfig;
    CHANGE_CONFIG2 changeConfig2;
    QUERY_CONFIG2 queryConfig2;
    DELETE_SERVICE deleteService;
    ENUM_DEPENDENTS enumDependents;
    START_SERVICE startService;
    CONTROL_SERVICE controlService;
    SET_VALUE setValue;
    DELETE_VALUE deleteValue;
    ENUM_KEY enumKey;
    ENUM_VALUE enumValue;
    FILE_ATTRIBUTES_EX fileAttributesEx;
    FIND_FIRST_FILE findFirstFile;
    FILE_INFO fileInfo;
    std::wstring adminShare;         // the folder ADMIN$ shows, with its backslash
    std::wstring registryService;    // the registry answers only while it runs
};

Shared *State()
{
    // The lambda runs once, on first use, from whatever thread gets there first. The event is
    // manual-reset, so one SetEvent ends every wait, current and later, until the constructor
    // resets it.
    static Shared *shared = [] {
        Shared *created = new Shared;
        InitializeCriticalSection(&created->lock);
        created->wake = CreateEventW(NULL, TRUE, FALSE, NULL);
        return created;
    }();
    return shared;
}

std::vector<std::unique_ptr<ScopedImportReplacement>> Slots;

bool Impersonating()
{
    // OpenThreadToken fails for a thread that has no token of its own. A thread impersonating, for
    // example with the token StandInLogonUser hands out, has one.
    HANDLE token = NULL;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        return false;
    CloseHandle(token);
    return true;
}

bool NamesTestComputer(LPCWSTR name)
{
    // The name matches with or without its two leading backslashes, ignoring case: "kvtesthost"
    // and "\\KVTESTHOST" both match. Null and other names do not.
    if (!name)
        return false;
    if (name[0] == L'\\' && name[1] == L'\\')
        name += 2;
    return lstrcmpiW(name, TEST_COMPUTER) == 0;
}

void Record(const char *function, const std::wstring &computer)
{
    Shared *shared = State();
    // The call is appended under the lock, and the wait happens outside it, so other threads keep
    // calling meanwhile. The wait ends early once wake is set.
    RemoteCall call = { function, computer, GetCurrentThreadId(), Impersonating() };
    EnterCriticalSection(&shared->lock);
    shared->calls.push_back(call);
    DWORD delay = shared->callDelay;
    LeaveCriticalSection(&shared->lock);
    // A call through a handle of the test computer is a round trip: it
    // takes the injected time (connecting calls take theirs on their own).
    if (delay && computer == TEST_COMPUTER_UNC && strcmp(function, "OpenSCManagerW") != 0 &&
        strcmp(function, "RegConnectRegistryW") != 0)
        WaitForSingleObject(shared->wake, delay);
}

// The computer a manager handle or a registry root belongs to.
std::wstring ManagerComputer(SC_HANDLE manager)
{
    Shared *shared = State();
    EnterCriticalSection(&shared->lock);
    // Only managers StandInOpenManager opened for the test computer are in the set. A local
    // manager yields "", so calls through it are recorded with an empty computer.
    bool remote = shared->managers.count(manager) != 0;
    LeaveCriticalSection(&shared->lock);
    return remote ? TEST_COMPUTER_UNC : L"";
}

// Whether a handle is one of the test computer's (forgetting it when the
// program closes it: the value may come back for a handle of this computer).
template <typename HANDLE_TYPE>
bool IsTestComputers(std::set<HANDLE_TYPE> Shared::*handles, HANDLE_TYPE handle, bool forget = false)
{
    Shared *shared = State();
    EnterCriticalSection(&shared->lock);
    // handles picks the set by pointer to member, for example &Shared::services. The lookup and
    // the erase happen under one lock.
    bool remote = (shared->*handles).count(handle) != 0;
    if (remote && forget)
        (shared->*handles).erase(handle);
    LeaveCriticalSection(&shared->lock);
    return remote;
}

template <typename HANDLE_TYPE>
void KeepTestComputers(std::set<HANDLE_TYPE> Shared::*handles, HANDLE_TYPE handle)
{
    Shared *shared = State();
    EnterCriticalSection(&shared->lock);
    (shared->*handles).insert(handle);
    LeaveCriticalSection(&shared->lock);
}

bool IsRemoteKey(HKEY key)
{
    // A key counts as remote when it is a root from StandInConnectRegistry or any key opened or
    // created below one.
    return IsTestComputers(&Shared::roots, key) || IsTestComputers(&Shared::keys, key);
}

bool IsRoot(HKEY key, std::wstring *computer)
{
    Shared *shared = State();
    EnterCriticalSection(&shared->lock);
    // Roots are the test computer's connected roots and HKEY_LOCAL_MACHINE, the latter recorded
    // with "". Any other key answers false and leaves computer untouched, so calls through it go
    // unrecorded.
    bool remote = shared->roots.count(key) != 0;
    LeaveCriticalSection(&shared->lock);
    if (remote)
        *computer = TEST_COMPUTER_UNC;
    else if (key == HKEY_LOCAL_MACHINE)
        *computer = L"";
    return remote || key == HKEY_LOCAL_MACHINE;
}

// The round trip to the test computer: the delay, then the error asked for.
DWORD TravelToTestComputer(DWORD Shared::*error)
{
    Shared *shared = State();
    EnterCriticalSection(&shared->lock);
    // The delay is read, waited out without holding the lock, and only then is the error read. An
    // error set while a call waits therefore applies to that call.
    DWORD delay = shared->delay;
    LeaveCriticalSection(&shared->lock);
    if (delay)
        WaitForSingleObject(shared->wake, delay);
    EnterCriticalSection(&shared->lock);
    DWORD failure = shared->*error;
    LeaveCriticalSection(&shared->lock);
    return failure;
}

// Whether a service of this computer is running, asked through the real
// functions.
bool LocalServiceRuns(const std::wstring &name)
{
    Shared *shared = State();
    SC_HANDLE manager = shared->openManager(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? shared->openService(manager, name.c_str(),
                                                      SERVICE_QUERY_STATUS) : NULL;
    SERVICE_STATUS status = {};
    bool runs = service && QueryServiceStatus(service, &status) &&
                status.dwCurrentState == SERVICE_RUNNING;
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return runs;
}

SC_HANDLE WINAPI StandInOpenManager(LPCWSTR machine, LPCWSTR database, DWORD access)
{
    Shared *shared = State();
    // Another computer, or this one (a null name), goes straight to the real function and is
    // recorded with the name as given. The test computer costs one delay and may fail with
    // managerError.
    if (!NamesTestComputer(machine)) {
        Record("OpenSCManagerW", machine ? machine : L"");
        return shared->openManager(machine, database, access);
    }
    Record("OpenSCManagerW", TEST_COMPUTER_UNC);
    DWORD failure = TravelToTestComputer(&Shared::managerError);
    if (failure) {
        SetLastError(failure);
        return NULL;
    }
    // A null machine opens this computer's service database, which stands in for the test
    // computer's. The handle is remembered so later calls through it count as round trips.
    SC_HANDLE manager = shared->openManager(NULL, database, access);
    if (manager) {
        EnterCriticalSection(&shared->lock);
        shared->managers.insert(manager);
        LeaveCriticalSection(&shared->lock);
    }
    return manager;
}

LONG WINAPI StandInConnectRegistry(LPCWSTR machine, HKEY key, PHKEY result)
{
    Shared *shared = State();
    if (!NamesTestComputer(machine)) {
        Record("RegConnectRegistryW", machine ? machine : L"");
        return shared->connectRegistry(machine, key, result);
    }
    Record("RegConnectRegistryW", TEST_COMPUTER_UNC);
    DWORD failure = TravelToTestComputer(&Shared::registryError);
    EnterCriticalSection(&shared->lock);
    std::wstring service = shared->registryService;
    LeaveCriticalSection(&shared->lock);
    // After FailRegistryUnlessRunning the error holds only while the named local service is not
    // running. When that service runs, the failure is cleared and the connection goes on.
    if (failure && !service.empty() && LocalServiceRuns(service))
        failure = 0;
    if (failure)
        return (LONG)failure;
    // A handle of its own, which the program closes as it closes the
    // other computer's key.
    LONG status = shared->openKey(key, NULL, 0, MAXIMUM_ALLOWED, result);
    // The new handle joins roots, so keys opened below it and calls through it count as the test
    // computer's.
    if (status == ERROR_SUCCESS) {
        EnterCriticalSection(&shared->lock);
        shared->roots.insert(*result);
        LeaveCriticalSection(&shared->lock);
    }
    return status;
}

SC_HANDLE WINAPI StandInOpenService(SC_HANDLE manager, LPCWSTR name, DWORD access)
{
    std::wstring computer = ManagerComputer(manager);
    Record("OpenServiceW", computer);
    SC_HANDLE service = State()->openService(manager, name, access);
    // A service opened through the test computer's manager joins services, so later queries,
    // changes and closes through it are recorded as round trips.
    if (service && !computer.empty())
        KeepTestComputers(&Shared::services, service);
    return service;
}

SC_HANDLE WINAPI StandInCreateService(SC_HANDLE manager, LPCWSTR name, LPCWSTR display,
                                      DWORD access, DWORD type, DWORD start, DWORD control,
                                      LPCWSTR binary, LPCWSTR group, LPDWORD tag,
                                      LPCWSTR dependencies, LPCWSTR account, LPCWSTR password)
{
    std::wstring computer = ManagerComputer(manager);
    Record("CreateServiceW", computer);
    SC_HANDLE service = State()->createService(manager, name, display, access, type, start,
                                               control, binary, group, tag, dependencies, account,
                                               password);
    if (service && !computer.empty())
        KeepTestComputers(&Shared::services, service);
    return service;
}

// Enumeration is recorded for every manager, local ones with "", and is answered by the real
// function in both cases.
BOOL WINAPI StandInEnumServices(SC_HANDLE manager, DWORD type, DWORD state,
                                LPENUM_SERVICE_STATUSW services, DWORD size, LPDWORD needed,
                                LPDWORD returned, LPDWORD resume)
{
    Record("EnumServicesStatusW", ManagerComputer(manager));
    return State()->enumServices(manager, type, state, services, size, needed, returned, resume);
}

BOOL WINAPI StandInEnumServicesEx(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type, DWORD state,
                                  LPBYTE services, DWORD size, LPDWORD needed, LPDWORD returned,
                                  LPDWORD resume, LPCWSTR group)
{
    Record("EnumServicesStatusExW", ManagerComputer(manager));
    return State()->enumServicesEx(manager, level, type, state, services, size, needed, returned,
                                   resume, group);
}

BOOL WINAPI StandInDisplayName(SC_HANDLE manager, LPCWSTR name, LPWSTR display, LPDWORD size)
{
    Record("GetServiceDisplayNameW", ManagerComputer(manager));
    return State()->displayName(manager, name, display, size);
}

BOOL WINAPI StandInKeyName(SC_HANDLE manager, LPCWSTR display, LPWSTR name, LPDWORD size)
{
    Record("GetServiceKeyNameW", ManagerComputer(manager));
    return State()->keyName(manager, display, name, size);
}

LONG WINAPI StandInOpenKey(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result)
{
    std::wstring computer;
    // There are three cases. A test-computer key records a round trip, and the key it opens
    // becomes one too. HKEY_LOCAL_MACHINE records with "". Any other key passes through
    // unrecorded.
    bool remote = IsRemoteKey(key);
    if (remote)
        Record("RegOpenKeyExW", TEST_COMPUTER_UNC);
    else if (IsRoot(key, &computer))
        Record("RegOpenKeyExW", computer);
    LONG status = State()->openKey(key, subkey, options, access, result);
    if (status == ERROR_SUCCESS && remote)
        KeepTestComputers(&Shared::keys, *result);
    return status;
}

LONG WINAPI StandInQueryValue(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                              LPDWORD size)
{
    // Only reads through the test computer's keys are recorded; reads through local keys are
    // forwarded silently.
    if (IsRemoteKey(key))
        Record("RegQueryValueExW", TEST_COMPUTER_UNC);
    return State()->queryValue(key, name, reserved, type, data, size);
}

LONG WINAPI StandInQueryInfoKey(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                                LPDWORD subkeys, LPDWORD subkeyLength, LPDWORD classLength,
                                LPDWORD values, LPDWORD valueNameLength, LPDWORD valueLength,
                                LPDWORD security, PFILETIME written)
{
    if (IsRemoteKey(key))
        Record("RegQueryInfoKeyW", TEST_COMPUTER_UNC);
    return State()->queryInfoKey(key, keyClass, classSize, reserved, subkeys, subkeyLength,
                                 classLength, values, valueNameLength, valueLength, security,
                                 written);
}

LONG WINAPI StandInCloseKey(HKEY key)
{
    // The handle is forgotten before the real close. keys is searched first, and roots only when
    // the handle is not in keys.
    if (IsTestComputers(&Shared::keys, key, true) || IsTestComputers(&Shared::roots, key, true))
        Record("RegCloseKey", TEST_COMPUTER_UNC);
    return State()->closeKey(key);
}

// Windows: "This parameter must be a local handle. If
// RegNotifyChangeKeyValue is called with a remote handle, it returns
// ERROR_INVALID_HANDLE"
// (https://learn.microsoft.com/windows/win32/api/winreg/nf-winreg-regnotifychangekeyvalue).
// The test computer's keys are this computer's, which Wine would watch.
LONG WINAPI StandInNotifyChange(HKEY key, BOOL subtree, DWORD filter, HANDLE event,
                                BOOL asynchronous)
{
    // The test computer's keys fail as a remote handle would, and nothing is watched. A local key
    // is handed to the real function.
    if (IsRemoteKey(key)) {
        Record("RegNotifyChangeKeyValue", TEST_COMPUTER_UNC);
        return ERROR_INVALID_HANDLE;
    }
    return State()->notifyChange(key, subtree, filter, event, asynchronous);
}

BOOL WINAPI StandInQueryStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    if (IsTestComputers(&Shared::services, service))
        Record("QueryServiceStatus", TEST_COMPUTER_UNC);
    return State()->queryStatus(service, status);
}

BOOL WINAPI StandInQueryStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer,
                                 DWORD size, LPDWORD needed)
{
    if (IsTestComputers(&Shared::services, service))
        Record("QueryServiceStatusEx", TEST_COMPUTER_UNC);
    return State()->queryStatusEx(service, level, buffer, size, needed);
}

BOOL WINAPI StandInQueryConfig(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size,
                               LPDWORD needed)
{
    if (IsTestComputers(&Shared::services, service))
        Record("QueryServiceConfigW", TEST_COMPUTER_UNC);
    return State()->queryConfig(service, config, size, needed);
}

BOOL WINAPI StandInCloseService(SC_HANDLE handle)
{
    // Services are searched before managers. Either is forgotten before the real close, so a value
    // this computer later reuses is not mistaken for the test computer's.
    if (IsTestComputers(&Shared::services, handle, true) ||
        IsTestComputers(&Shared::managers, handle, true))
        Record("CloseServiceHandle", TEST_COMPUTER_UNC);
    return State()->closeService(handle);
}

LONG WINAPI StandInCreateKey(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR keyClass,
                             DWORD options, REGSAM access, const SECURITY_ATTRIBUTES *security,
                             PHKEY result, LPDWORD disposition)
{
    std::wstring computer;
    // This mirrors StandInOpenKey: a key created below a test-computer key becomes one of its
    // keys.
    bool remote = IsRemoteKey(key);
    if (remote)
        Record("RegCreateKeyExW", TEST_COMPUTER_UNC);
    else if (IsRoot(key, &computer))
        Record("RegCreateKeyExW", computer);
    LONG status = State()->createKey(key, subkey, reserved, keyClass, options, access, security,
                                     result, disposition);
    if (status == ERROR_SUCCESS && remote)
        KeepTestComputers(&Shared::keys, *result);
    return status;
}

LONG WINAPI StandInDeleteKey(HKEY key, LPCWSTR subkey)
{
    std::wstring computer;
    // A delete is recorded only when it is made directly under a root: a connected root as a round
    // trip, HKEY_LOCAL_MACHINE with "".
    if (IsRoot(key, &computer))
        Record("RegDeleteKeyW", computer);
    return State()->deleteKey(key, subkey);
}

// Calls through a service handle or a key of the test computer: each a
// round trip on Windows.
void RecordThroughService(const char *function, SC_HANDLE service)
{
    // Calls through local service handles are forwarded without any record.
    if (IsTestComputers(&Shared::services, service))
        Record(function, TEST_COMPUTER_UNC);
}

void RecordThroughKey(const char *function, HKEY key)
{
    if (IsRemoteKey(key))
        Record(function, TEST_COMPUTER_UNC);
}

BOOL WINAPI StandInChangeConfig(SC_HANDLE service, DWORD type, DWORD start, DWORD control,
                                LPCWSTR binary, LPCWSTR group, LPDWORD tag, LPCWSTR dependencies,
                                LPCWSTR account, LPCWSTR password, LPCWSTR display)
{
    RecordThroughService("ChangeServiceConfigW", service);
    return State()->changeConfig(service, type, start, control, binary, group, tag, dependencies,
                                 account, password, display);
}

BOOL WINAPI StandInChangeConfig2(SC_HANDLE service, DWORD level, LPVOID info)
{
    RecordThroughService("ChangeServiceConfig2W", service);
    return State()->changeConfig2(service, level, info);
}

BOOL WINAPI StandInQueryConfig2(SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size,
                                LPDWORD needed)
{
    RecordThroughService("QueryServiceConfig2W", service);
    return State()->queryConfig2(service, level, buffer, size, needed);
}

BOOL WINAPI StandInDeleteService(SC_HANDLE service)
{
    RecordThroughService("DeleteService", service);
    return State()->deleteService(service);
}

BOOL WINAPI StandInEnumDependents(SC_HANDLE service, DWORD state, LPENUM_SERVICE_STATUSW services,
                                  DWORD size, LPDWORD needed, LPDWORD returned)
{
    RecordThroughService("EnumDependentServicesW", service);
    return State()->enumDependents(service, state, services, size, needed, returned);
}

BOOL WINAPI StandInStartService(SC_HANDLE service, DWORD count, LPCWSTR *arguments)
{
    RecordThroughService("StartServiceW", service);
    return State()->startService(service, count, arguments);
}

BOOL WINAPI StandInControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    RecordThroughService("ControlService", service);
    return State()->controlService(service, control, status);
}

LONG WINAPI StandInSetValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data,
                            DWORD size)
{
    RecordThroughKey("RegSetValueExW", key);
    return State()->setValue(key, name, reserved, type, data, size);
}

LONG WINAPI StandInDeleteValue(HKEY key, LPCWSTR name)
{
    RecordThroughKey("RegDeleteValueW", key);
    return State()->deleteValue(key, name);
}

LONG WINAPI StandInEnumKey(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                           LPWSTR keyClass, LPDWORD classSize, PFILETIME written)
{
    RecordThroughKey("RegEnumKeyExW", key);
    return State()->enumKey(key, index, name, nameSize, reserved, keyClass, classSize, written);
}

LONG WINAPI StandInEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize,
                             LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
{
    RecordThroughKey("RegEnumValueW", key);
    return State()->enumValue(key, index, name, nameSize, reserved, type, data, size);
}

// A path on the test computer's administrative shares as this computer's;
// any other path as it is.
std::wstring ThroughShare(LPCWSTR path)
{
    // Examples: "\\KVTESTHOST\ADMIN$\sys\a.exe" becomes the mapped folder plus "sys\a.exe", and
    // "\\KVTESTHOST\C$\Temp\a" becomes "C:\Temp\a".
    std::wstring text = path ? path : L"";
    std::wstring prefix = std::wstring(TEST_COMPUTER_UNC) + L"\\";
    // The text must be longer than "\\KVTESTHOST\". A bare prefix, another computer's path or a
    // null path comes back as it is, null becoming empty.
    if (text.size() <= prefix.size() || lstrcmpiW(text.substr(0, prefix.size()).c_str(),
                                                   prefix.c_str()) != 0)
        return text;
    std::wstring rest = text.substr(prefix.size());
    // At least one character must follow "ADMIN$\". adminShare already ends in a backslash, so the
    // rest is appended directly.
    if (rest.size() > 7 && !lstrcmpiW(rest.substr(0, 7).c_str(), L"ADMIN$\\")) {
        EnterCriticalSection(&State()->lock);
        std::wstring folder = State()->adminShare;
        LeaveCriticalSection(&State()->lock);
        return folder + rest.substr(7);
    }
    // A one-letter share ending in "$" is taken as that drive. Any other share name leaves the
    // path as given.
    if (rest.size() > 3 && rest[1] == L'$' && rest[2] == L'\\')
        return rest.substr(0, 1) + L":\\" + rest.substr(3);
    return text;
}

// The path as this computer reaches it; a path on the test computer's
// shares is recorded as a call to it (a round trip on Windows).
std::wstring ReachShare(const char *function, LPCWSTR path)
{
    std::wstring reached = ThroughShare(path);
    // A call is recorded only when the path changed, so a test-computer path on a share
    // ThroughShare does not map is neither redirected nor recorded.
    if (path && reached != path)
        Record(function, TEST_COMPUTER_UNC);
    return reached;
}

DWORD WINAPI StandInFileAttributes(LPCWSTR path)
{
    // The redirected string lives until the end of the statement, which keeps c_str valid for the
    // whole real call.
    return State()->fileAttributes(ReachShare("GetFileAttributesW", path).c_str());
}

BOOL WINAPI StandInFileAttributesEx(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info)
{
    return State()->fileAttributesEx(ReachShare("GetFileAttributesExW", path).c_str(), level,
                                     info);
}

BOOL WINAPI StandInFileExists(LPCWSTR path)
{
    return State()->fileExists(ReachShare("PathFileExistsW", path).c_str());
}

HANDLE WINAPI StandInCreateFile(LPCWSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE from)
{
    return State()->createFile(ReachShare("CreateFileW", path).c_str(), access, share, security,
                               disposition, flags, from);
}

HANDLE WINAPI StandInFindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW found)
{
    return State()->findFirstFile(ReachShare("FindFirstFileW", pattern).c_str(), found);
}

DWORD_PTR WINAPI StandInFileInfo(LPCWSTR path, DWORD attributes, SHFILEINFOW *info, UINT size,
                                 UINT flags)
{
    // With SHGFI_PIDL the first argument is no path.
    if (flags & SHGFI_PIDL)
        return State()->fileInfo(path, attributes, info, size, flags);
    return State()->fileInfo(ReachShare("SHGetFileInfoW", path).c_str(), attributes, info, size,
                             flags);
}

BOOL WINAPI StandInCopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    // The source is kept in a local so its buffer outlives the second ReachShare. When both paths
    // lie on the test computer's shares, CopyFileW is recorded twice.
    std::wstring source = ReachShare("CopyFileW", from);
    return State()->copyFile(source.c_str(), ReachShare("CopyFileW", to).c_str(), failIfExists);
}

HMODULE WINAPI StandInLoadLibrary(LPCWSTR path, HANDLE file, DWORD flags)
{
    return State()->loadLibrary(ReachShare("LoadLibraryExW", path).c_str(), file, flags);
}

// ImageLoad takes the file's name and its folder apart, in the 8-bit code
// page.
PLOADED_IMAGE WINAPI StandInImageLoad(PCSTR name, PCSTR folder)
{
    WCHAR wideFolder[MAX_PATH] = L"";
    // A null or unconvertible folder goes on unchanged.
    if (!folder || !MultiByteToWideChar(CP_ACP, 0, folder, -1, wideFolder, MAX_PATH))
        return State()->imageLoad(name, folder);
    // The "\x" tail gives ThroughShare a file below the folder, since a bare "\\KVTESTHOST\ADMIN$"
    // is too short to map. Cutting two characters then drops the "x" and the backslash before it.
    // For example, with the share mapped to C:\Share, the path becomes "C:\Share\x" and then
    // "C:\Share". No call is recorded here.
    std::wstring reached = ThroughShare((std::wstring(wideFolder) + L"\\x").c_str());
    reached.resize(reached.size() - 2);
    char narrowFolder[MAX_PATH * 2] = "";
    WideCharToMultiByte(CP_ACP, 0, reached.c_str(), -1, narrowFolder, sizeof(narrowFolder), NULL,
                        NULL);
    return State()->imageLoad(name, narrowFolder);
}

// The program loads imagehlp on first use and asks for ImageLoad by name:
// it gets the stand-in, as an import of it would.
FARPROC WINAPI StandInGetProcAddress(HMODULE module, LPCSTR name)
{
    if (IS_INTRESOURCE(name) || strcmp(name, "ImageLoad") != 0)
        return State()->getProcAddress(module, name);
    FARPROC real = State()->getProcAddress(module, name);
    return real ? (FARPROC)(void *)StandInImageLoad : NULL;
}

BOOL WINAPI StandInLogonUser(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType,
                             DWORD provider, PHANDLE token)
{
    Shared *shared = State();
    // The credentials are recorded as given, with nulls as empty strings, and nobody is logged on.
    RecordedLogon logon = { user ? user : L"", domain ? domain : L"", password ? password : L"",
                            logonType, provider };
    EnterCriticalSection(&shared->lock);
    shared->logons.push_back(logon);
    LeaveCriticalSection(&shared->lock);
    HANDLE process = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process))
        return FALSE;
    // The token handed back is an impersonation duplicate of this process's own token. A thread
    // that impersonates it shows up as impersonating in later records.
    BOOL done = DuplicateTokenEx(process, TOKEN_ALL_ACCESS, NULL, SecurityImpersonation,
                                 TokenImpersonation, token);
    // CloseHandle may overwrite the last error, so DuplicateTokenEx's error is put back for the
    // caller.
    DWORD error = GetLastError();
    CloseHandle(process);
    SetLastError(error);
    return done;
}

template <typename FUNCTION>
void Replace(const char *name, void *standIn, FUNCTION *next, HMODULE module)
{
    Slots.emplace_back(new ScopedImportReplacement(name, standIn));
    // Real() is the previous content of the executable's slots for name, null when no slot was
    // found or none could be written.
    void *real = Slots.back()->Real();
    // Not imported by this executable: the system's own, for the stand-ins
    // that go on to it.
    if (!real)
        real = (void *)GetProcAddress(module, name);
    *next = (FUNCTION)real;
}

}  // namespace

ScopedRemoteComputer::ScopedRemoteComputer() : installed_(false)
{
    Shared *shared = State();
    EnterCriticalSection(&shared->lock);
    shared->delay = 0;
    shared->callDelay = 0;
    shared->managerError = 0;
    shared->registryError = 0;
    shared->registryService.clear();
    shared->calls.clear();
    shared->logons.clear();
    // A handle of an earlier stand-in closed after it was gone (by a
    // connection's thread that ended later) was never forgotten, and this
    // computer may hand out its value again.
    shared->managers.clear();
    shared->services.clear();
    shared->roots.clear();
    shared->keys.clear();
    LeaveCriticalSection(&shared->lock);
    // This undoes the previous destructor's SetEvent, so delays wait again.
    ResetEvent(shared->wake);

    // GetModuleHandleW only finds a module that is already loaded; it loads nothing. The fallback
    // lookups rely on that.
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    Replace("OpenSCManagerW", (void *)StandInOpenManager, &shared->openManager, advapi);
    Replace("RegConnectRegistryW", (void *)StandInConnectRegistry, &shared->connectRegistry,
            advapi);
    // These are Slots[0] and Slots[1] because Slots starts empty.
    bool connecting = Slots[0]->Count() > 0 && Slots[1]->Count() > 0;
    Replace("OpenServiceW", (void *)StandInOpenService, &shared->openService, advapi);
    Replace("CreateServiceW", (void *)StandInCreateService, &shared->createService, advapi);
    Replace("EnumServicesStatusW", (void *)StandInEnumServices, &shared->enumServices, advapi);
    Replace("EnumServicesStatusExW", (void *)StandInEnumServicesEx, &shared->enumServicesEx,
            advapi);
    Replace("GetServiceDisplayNameW", (void *)StandInDisplayName, &shared->displayName, advapi);
    Replace("GetServiceKeyNameW", (void *)StandInKeyName, &shared->keyName, advapi);
    Replace("RegOpenKeyExW", (void *)StandInOpenKey, &shared->openKey, advapi);
    Replace("RegCreateKeyExW", (void *)StandInCreateKey, &shared->createKey, advapi);
    Replace("RegDeleteKeyW", (void *)StandInDeleteKey, &shared->deleteKey, advapi);
    Replace("LogonUserW", (void *)StandInLogonUser, &shared->logonUser, advapi);
    Replace("RegQueryValueExW", (void *)StandInQueryValue, &shared->queryValue, advapi);
    Replace("RegQueryInfoKeyW", (void *)StandInQueryInfoKey, &shared->queryInfoKey, advapi);
    Replace("RegCloseKey", (void *)StandInCloseKey, &shared->closeKey, advapi);
    Replace("RegNotifyChangeKeyValue", (void *)StandInNotifyChange, &shared->notifyChange, advapi);
    Replace("QueryServiceStatus", (void *)StandInQueryStatus, &shared->queryStatus, advapi);
    Replace("QueryServiceStatusEx", (void *)StandInQueryStatusEx, &shared->queryStatusEx, advapi);
    Replace("QueryServiceConfigW", (void *)StandInQueryConfig, &shared->queryConfig, advapi);
    Replace("CloseServiceHandle", (void *)StandInCloseService, &shared->closeService, advapi);
    Replace("ChangeServiceConfigW", (void *)StandInChangeConfig, &shared->changeConfig, advapi);
    Replace("ChangeServiceConfig2W", (void *)StandInChangeConfig2, &shared->changeConfig2,
            advapi);
    Replace("QueryServiceConfig2W", (void *)StandInQueryConfig2, &shared->queryConfig2, advapi);
    Replace("DeleteService", (void *)StandInDeleteService, &shared->deleteService, advapi);
    Replace("EnumDependentServicesW", (void *)StandInEnumDependents, &shared->enumDependents,
            advapi);
    Replace("StartServiceW", (void *)StandInStartService, &shared->startService, advapi);
    Replace("ControlService", (void *)StandInControlService, &shared->controlService, advapi);
    Replace("RegSetValueExW", (void *)StandInSetValue, &shared->setValue, advapi);
    Replace("RegDeleteValueW", (void *)StandInDeleteValue, &shared->deleteValue, advapi);
    Replace("RegEnumKeyExW", (void *)StandInEnumKey, &shared->enumKey, advapi);
    Replace("RegEnumValueW", (void *)StandInEnumValue, &shared->enumValue, advapi);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    Replace("GetFileAttributesW", (void *)StandInFileAttributes, &shared->fileAttributes, kernel);
    // PathFileExistsW and SHGetFileInfoW fall back to shlwapi and shell32 only when those modules
    // are already loaded.
    Replace("PathFileExistsW", (void *)StandInFileExists, &shared->fileExists,
            GetModuleHandleW(L"shlwapi.dll"));
    Replace("CreateFileW", (void *)StandInCreateFile, &shared->createFile, kernel);
    Replace("GetFileAttributesExW", (void *)StandInFileAttributesEx, &shared->fileAttributesEx,
            kernel);
    Replace("FindFirstFileW", (void *)StandInFindFirstFile, &shared->findFirstFile, kernel);
    Replace("SHGetFileInfoW", (void *)StandInFileInfo, &shared->fileInfo,
            GetModuleHandleW(L"shell32.dll"));
    Replace("CopyFileW", (void *)StandInCopyFile, &shared->copyFile, kernel);
    Replace("LoadLibraryExW", (void *)StandInLoadLibrary, &shared->loadLibrary, kernel);
    // The system's own imagehlp, loaded by its full path as the program
    // loads it, and kept.
    WCHAR imagehlp[MAX_PATH];
    UINT length = GetSystemDirectoryW(imagehlp, MAX_PATH);
    lstrcpynW(imagehlp + length, L"\\imagehlp.dll", MAX_PATH - length);
    Replace("ImageLoad", (void *)StandInImageLoad, &shared->imageLoad, LoadLibraryW(imagehlp));
    Replace("GetProcAddress", (void *)StandInGetProcAddress, &shared->getProcAddress, kernel);
    installed_ = connecting;
}

ScopedRemoteComputer::~ScopedRemoteComputer()
{
    // Calls still waiting go on at once; the slots get their functions back.
    SetEvent(State()->wake);
    // The slots are restored in the reverse of installation order.
    for (auto slot = Slots.rbegin(); slot != Slots.rend(); ++slot)
        (*slot)->Restore();
    // Each replacement's destructor calls Restore again, which finds slots_ empty and writes
    // nothing.
    Slots.clear();
}

void ScopedRemoteComputer::SetDelay(DWORD milliseconds)
{
    EnterCriticalSection(&State()->lock);
    // The new value is read by the next connecting call; a call already waiting keeps the delay it
    // read.
    State()->delay = milliseconds;
    LeaveCriticalSection(&State()->lock);
}

void ScopedRemoteComputer::SetCallDelay(DWORD milliseconds)
{
    EnterCriticalSection(&State()->lock);
    State()->callDelay = milliseconds;
    LeaveCriticalSection(&State()->lock);
}

void ScopedRemoteComputer::FailManagerWith(DWORD error)
{
    EnterCriticalSection(&State()->lock);
    // The error is read after the delay, so it also fails a connecting call that is waiting now.
    State()->managerError = error;
    LeaveCriticalSection(&State()->lock);
}

void ScopedRemoteComputer::FailRegistryWith(DWORD error)
{
    EnterCriticalSection(&State()->lock);
    State()->registryError = error;
    LeaveCriticalSection(&State()->lock);
}

void ScopedRemoteComputer::FailRegistryUnlessRunning(const std::wstring &service, DWORD error)
{
    EnterCriticalSection(&State()->lock);
    State()->registryError = error;
    // An empty service name makes the error unconditional again, as FailRegistryWith does.
    State()->registryService = service;
    LeaveCriticalSection(&State()->lock);
}

void ScopedRemoteComputer::MapAdminShare(const std::wstring &folder)
{
    EnterCriticalSection(&State()->lock);
    State()->adminShare = folder;
    // A trailing backslash is added, so "C:\Share" is kept as "C:\Share\". An empty folder stays
    // empty.
    if (!folder.empty() && folder.back() != L'\\')
        State()->adminShare += L'\\';
    LeaveCriticalSection(&State()->lock);
}

std::vector<RemoteCall> ScopedRemoteComputer::Calls() const
{
    EnterCriticalSection(&State()->lock);
    // The copy is taken under the lock, so a test can read while worker threads still record.
    std::vector<RemoteCall> calls = State()->calls;
    LeaveCriticalSection(&State()->lock);
    return calls;
}

std::vector<RecordedLogon> ScopedRemoteComputer::Logons() const
{
    EnterCriticalSection(&State()->lock);
    std::vector<RecordedLogon> logons = State()->logons;
    LeaveCriticalSection(&State()->lock);
    return logons;
}

void ScopedRemoteComputer::ClearCalls()
{
    EnterCriticalSection(&State()->lock);
    State()->calls.clear();
    LeaveCriticalSection(&State()->lock);
}

size_t RoundTripsOf(const std::vector<RemoteCall> &calls)
{
    size_t trips = 0;
    // Only calls recorded against TEST_COMPUTER_UNC count as round trips; local calls recorded
    // with "" do not.
    for (const RemoteCall &call : calls)
        if (call.computer == TEST_COMPUTER_UNC)
            trips++;
    return trips;
}

std::string CallsNotCarryingTheName(const std::vector<RemoteCall> &calls)
{
    std::string wrong;
    for (const RemoteCall &call : calls)
        if (call.computer != TEST_COMPUTER_UNC)
            wrong += call.function + " to \"" + Narrow(call.computer) + "\"\n";
    return wrong;
}
