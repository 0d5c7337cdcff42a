// The dependency queries answered from the registry and the settings Wine
// does not keep held in memory, put into the test executable's import table
// in place of Wine's (see dependency_double.h).
#include "dependency_double.h"
#include "import_slots.h"

#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Signatures of the service functions the doubles stand in for; each Real pointer below holds the
// address GetProcAddress finds in advapi32 before any import slot is rewritten.
typedef SC_HANDLE(WINAPI* OPEN_SERVICE_W)(SC_HANDLE, LPCWSTR, DWORD);
typedef SC_HANDLE(WINAPI* CREATE_SERVICE_W)(SC_HANDLE, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD,
                                            DWORD, LPCWSTR, LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR,
                                            LPCWSTR);
typedef BOOL(WINAPI* CLOSE_SERVICE_HANDLE)(SC_HANDLE);
typedef BOOL(WINAPI* QUERY_SERVICE_CONFIG_W)(SC_HANDLE, LPQUERY_SERVICE_CONFIGW, DWORD, LPDWORD);
typedef BOOL(WINAPI* ENUM_DEPENDENT_SERVICES_W)(SC_HANDLE, DWORD, LPENUM_SERVICE_STATUSW, DWORD,
                                                LPDWORD, LPDWORD);
typedef BOOL(WINAPI* CHANGE_SERVICE_CONFIG2_W)(SC_HANDLE, DWORD, LPVOID);
typedef BOOL(WINAPI* CHANGE_SERVICE_CONFIG_W)(SC_HANDLE, DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR,
                                              LPDWORD, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);
typedef BOOL(WINAPI* QUERY_SERVICE_CONFIG2_W)(SC_HANDLE, DWORD, LPBYTE, DWORD, LPDWORD);

// Ends with a backslash so a service name can be appended directly to form the service's key under
// HKEY_LOCAL_MACHINE.
const wchar_t SERVICES_KEY[] = L"SYSTEM\\CurrentControlSet\\Services\\";
// Starting size of the enumeration buffer in ListServices; it grows only when a round returns no
// entries at all.
const DWORD ENUMERATION_CHUNK = 64 * 1024;
const int ENUMERATION_ROUNDS = 64;    // a bound, should the list never complete

// The real functions, called by the doubles (never through the import
// table, which holds the doubles while installed).
OPEN_SERVICE_W RealOpenServiceW;
CREATE_SERVICE_W RealCreateServiceW;
CLOSE_SERVICE_HANDLE RealCloseServiceHandle;
QUERY_SERVICE_CONFIG_W RealQueryServiceConfigW;
ENUM_DEPENDENT_SERVICES_W RealEnumDependentServicesW;
CHANGE_SERVICE_CONFIG2_W RealChangeServiceConfig2W;
CHANGE_SERVICE_CONFIG_W RealChangeServiceConfigW;
QUERY_SERVICE_CONFIG2_W RealQueryServiceConfig2W;

// One rewritten import slot and the value it held before the double was written, so RestoreSlots
// can put that value back.
struct PatchedSlot
{
    void** slot;
    void* original;
};

// Filled by InstallDependencyDouble and emptied by RestoreSlots; DependencyDoubleInstalled reports
// whether it holds any slot.
std::vector<PatchedSlot> PatchedSlots;

// Name and granted access of every service handle opened while installed.
struct HandleRecord
{
    std::wstring name;
    DWORD access;
};

// Guards Handles in every function that reads or writes it.
std::mutex HandlesLock;
// Keyed by handle value; the name is the spelling the caller passed to open or create, and later
// lookups of dependencies and settings use that spelling.
std::map<SC_HANDLE, HandleRecord> Handles;

// The generic rights of a service, as the manager maps them.
DWORD MapServiceAccess(DWORD access)
{
    // The generic bits stay set alongside the specific rights they grant, so later checks for
    // SERVICE_ENUMERATE_DEPENDENTS or SERVICE_CHANGE_CONFIG pass for handles opened generically;
    // GENERIC_READ alone, for example, yields SERVICE_QUERY_CONFIG and
    // SERVICE_ENUMERATE_DEPENDENTS but not SERVICE_START.
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= SERVICE_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                  SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
    if (access & GENERIC_WRITE)
        access |= STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG;
    if (access & GENERIC_EXECUTE)
        access |= STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP |
                  SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
    return access;
}

void RememberHandle(SC_HANDLE service, LPCWSTR name, DWORD access)
{
    // Saving and restoring the last error keeps the value the real open or create call left,
    // whatever the map work does to it.
    DWORD error = GetLastError();
    {
        std::lock_guard<std::mutex> lock(HandlesLock);
        // A null name is stored as empty; an existing entry for the same value is overwritten,
        // since a closed handle value can come back for another service.
        Handles[service] = HandleRecord{ name ? name : L"", MapServiceAccess(access) };
    }
    SetLastError(error);
}

// Copies the record out under the lock, so the caller never holds a reference into the map.
bool FindHandle(SC_HANDLE service, HandleRecord* record)
{
    std::lock_guard<std::mutex> lock(HandlesLock);
    auto found = Handles.find(service);
    if (found == Handles.end())
        return false;
    *record = found->second;
    return true;
}

// Closes through the real function, not the double, and keeps the last error the enumeration left
// so the caller of ListServices reads that one.
void CloseKeepingError(SC_HANDLE handle)
{
    if (handle)
    {
        DWORD error = GetLastError();
        RealCloseServiceHandle(handle);
        SetLastError(error);
    }
}

// Service names compare case-insensitively, the way the manager treats them.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// The entries of a string list value: a REG_MULTI_SZ up to its first empty
// entry, or a REG_SZ as one entry. A missing value gives none.
std::vector<std::wstring> ReadListValue(HKEY key, const wchar_t* valueName)
{
    std::vector<std::wstring> entries;
    DWORD type = 0;
    DWORD bytes = 0;
    // The first query only learns type and size; any type other than the three string types counts
    // as an absent value.
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_MULTI_SZ && type != REG_SZ && type != REG_EXPAND_SZ))
        return entries;

    // Room for two NULs more than stored: the value need not end with them.
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 3, L'\0');
    DWORD size = bytes;
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS)
        return entries;
    // Terminates after the characters actually read, never beyond the second-to-last slot, so the
    // slot after it is still a zero from initialization and the walk below always meets an empty
    // entry; for example "A\0B" stored in 6 bytes gives 6 slots, a NUL at index 3, and entries A
    // and B.
    data[std::min<size_t>(size / sizeof(wchar_t), data.size() - 2)] = L'\0';

    // A REG_SZ or REG_EXPAND_SZ stops after its first entry; a REG_MULTI_SZ stops at its first
    // empty entry.
    for (const wchar_t* entry = data.data(); *entry; entry += wcslen(entry) + 1)
    {
        entries.push_back(entry);
        if (type != REG_MULTI_SZ)
            break;
    }
    return entries;
}

// A service's stored dependencies: DependOnService as it is, then the
// DependOnGroup entries as group entries with '+' before them.
std::vector<std::wstring> ReadDependencies(const std::wstring& serviceName)
{
    std::vector<std::wstring> dependencies;
    HKEY key;
    std::wstring path = SERVICES_KEY + serviceName;
    // A missing or unreadable key gives an empty list rather than an error.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return dependencies;
    dependencies = ReadListValue(key, L"DependOnService");
    for (const std::wstring& group : ReadListValue(key, L"DependOnGroup"))
        dependencies.push_back(SC_GROUP_IDENTIFIERW + group);
    RegCloseKey(key);
    return dependencies;
}

// A snapshot of one listed service: its name and state as enumerated, and its dependencies as read
// from the registry afterwards.
struct ServiceRecord
{
    std::wstring name;
    std::wstring displayName;
    SERVICE_STATUS status;
    std::vector<std::wstring> dependencies;
};

// Every service and driver the manager lists, with its state and stored
// dependencies, in the order of their names.
bool ListServices(std::vector<ServiceRecord>* services)
{
    // The manager is opened and enumerated through the import table itself; neither call is one of
    // the functions the doubles replace.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager)
        return false;

    std::vector<BYTE> buffer(ENUMERATION_CHUNK);
    DWORD resume = 0;
    bool listed = false;
    // Each round continues from resume; ERROR_MORE_DATA means a partial batch whose entries are
    // kept, while any other failure stops the loop and the function returns false.
    for (int round = 0; round < ENUMERATION_ROUNDS; round++)
    {
        DWORD needed = 0;
        DWORD returned = 0;
        BOOL complete = EnumServicesStatusW(
            manager, SERVICE_DRIVER | SERVICE_WIN32, SERVICE_STATE_ALL,
            reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data()), (DWORD)buffer.size(), &needed,
            &returned, &resume);
        if (!complete && GetLastError() != ERROR_MORE_DATA)
            break;
        const ENUM_SERVICE_STATUSW* entries =
            reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
        for (DWORD i = 0; i < returned; i++)
            services->push_back(ServiceRecord{ entries[i].lpServiceName,
                                               entries[i].lpDisplayName ? entries[i].lpDisplayName
                                                                        : L"",
                                               entries[i].ServiceStatus,
                                               {} });
        if (complete)
        {
            listed = true;
            break;
        }
        // The buffer grows only when not one entry fit, to the larger of double its size and the
        // size the manager reported; a round that returned entries simply continues with the same
        // buffer.
        if (returned == 0)
            buffer.resize(std::max<size_t>(buffer.size() * 2, needed));
    }
    CloseKeepingError(manager);
    if (!listed)
        return false;

    // Dependencies are read after the manager handle is closed, opening one registry key per
    // listed service.
    for (ServiceRecord& service : *services)
        service.dependencies = ReadDependencies(service.name);
    // Sorting by name makes the order of the dependents found later independent of the order the
    // manager enumerated them in.
    std::sort(services->begin(), services->end(),
              [](const ServiceRecord& a, const ServiceRecord& b) {
                  return _wcsicmp(a.name.c_str(), b.name.c_str()) < 0;
              });
    return true;
}

// Only service entries count; group entries, with their leading '+', never make a service a
// dependent here.
bool DependsOnService(const ServiceRecord& service, const std::wstring& name)
{
    for (const std::wstring& dependency : service.dependencies)
        if (!dependency.empty() && dependency[0] != SC_GROUP_IDENTIFIERW &&
            SameName(dependency, name))
            return true;
    return false;
}

// Depth first over "depends on": a service is appended after everything
// that depends on it, directly or not, so the list is deepest first.
void CollectDependents(const std::vector<ServiceRecord>& services, const std::wstring& name,
                       std::vector<bool>* visited, std::vector<size_t>* order)
{
    // Visited marks append each service at most once, so a dependency loop cannot recurse forever;
    // for example with C depending on B and B on A, asking for A marks B, the recursion appends C,
    // then B is appended, giving C, B.
    for (size_t i = 0; i < services.size(); i++)
    {
        if ((*visited)[i] || !DependsOnService(services[i], name))
            continue;
        (*visited)[i] = true;
        CollectDependents(services, services[i].name, visited, order);
        order->push_back(i);
    }
}

bool StateMatches(DWORD filter, DWORD state)
{
    // Every state other than stopped, the pending ones included, counts as active.
    bool stopped = state == SERVICE_STOPPED;
    return stopped ? (filter & SERVICE_INACTIVE) != 0 : (filter & SERVICE_ACTIVE) != 0;
}

BOOL WINAPI DoubleEnumDependentServicesW(SC_HANDLE service, DWORD serviceState,
                                         LPENUM_SERVICE_STATUSW buffer, DWORD size,
                                         LPDWORD needed, LPDWORD returned)
{
    HandleRecord record;
    // Checks run in this order: unknown handle, then missing right, then bad arguments, each
    // reporting its own error.
    if (!FindHandle(service, &record))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(record.access & SERVICE_ENUMERATE_DEPENDENTS))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!needed || !returned ||
        (serviceState != SERVICE_ACTIVE && serviceState != SERVICE_INACTIVE &&
         serviceState != SERVICE_STATE_ALL))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    std::vector<ServiceRecord> services;
    // The services are listed afresh on every call, so the answer follows the registry and the
    // states as they are at that moment.
    if (!ListServices(&services))
        return FALSE;

    // The service itself never counts as its own dependent, even in a loop.
    std::vector<bool> visited(services.size(), false);
    // Marking the service itself visited before the walk keeps it out of the result even when it
    // appears in its own dependency chain.
    for (size_t i = 0; i < services.size(); i++)
        if (SameName(services[i].name, record.name))
            visited[i] = true;
    std::vector<size_t> order;
    CollectDependents(services, record.name, &visited, &order);

    std::vector<const ServiceRecord*> chosen;
    DWORD bytes = 0;
    for (size_t index : order)
    {
        const ServiceRecord& dependent = services[index];
        if (!StateMatches(serviceState, dependent.status.dwCurrentState))
            continue;
        chosen.push_back(&dependent);
        // Each chosen entry costs one structure plus both names with their terminators; the sum is
        // the size a caller must supply.
        bytes += sizeof(ENUM_SERVICE_STATUSW) +
                 (DWORD)(dependent.name.size() + 1 + dependent.displayName.size() + 1) *
                     sizeof(WCHAR);
    }

    *returned = 0;
    // With no matching dependents the call succeeds with zero entries even for a null or
    // zero-sized buffer.
    if (bytes > 0 && (!buffer || size < bytes))
    {
        *needed = bytes;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }

    // The structures come first and the strings start right after the last one, every name pointer
    // pointing into the caller's same buffer.
    WCHAR* strings = reinterpret_cast<WCHAR*>(buffer + chosen.size());
    for (size_t i = 0; i < chosen.size(); i++)
    {
        ENUM_SERVICE_STATUSW& entry = buffer[i];
        entry.lpServiceName = strings;
        memcpy(strings, chosen[i]->name.c_str(), (chosen[i]->name.size() + 1) * sizeof(WCHAR));
        strings += chosen[i]->name.size() + 1;
        entry.lpDisplayName = strings;
        memcpy(strings, chosen[i]->displayName.c_str(),
               (chosen[i]->displayName.size() + 1) * sizeof(WCHAR));
        strings += chosen[i]->displayName.size() + 1;
        entry.ServiceStatus = chosen[i]->status;
    }
    *needed = 0;
    *returned = (DWORD)chosen.size();
    return TRUE;
}

// The real configuration block, read into memory of our own.
bool ReadRealConfig(SC_HANDLE service, std::vector<BYTE>* block)
{
    // The first attempt passes no buffer to learn the size; later ones retry with the reported
    // size, up to four times in all, in case the configuration grows between calls.
    DWORD needed = 0;
    for (int attempt = 0; attempt < 4; attempt++)
    {
        if (RealQueryServiceConfigW(service,
                                    block->empty()
                                        ? nullptr
                                        : reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(block->data()),
                                    (DWORD)block->size(), &needed))
            return true;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
        block->resize(needed);
    }
    return false;
}

std::wstring TextOrEmpty(LPCWSTR text)
{
    return text ? std::wstring(text) : std::wstring();
}

// Copies count characters to *place, points *field at them and moves on.
void PackString(WCHAR** place, LPWSTR* field, const wchar_t* text, size_t count)
{
    memcpy(*place, text, count * sizeof(WCHAR));
    *field = *place;
    *place += count;
}

BOOL WINAPI DoubleQueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config,
                                      DWORD size, LPDWORD needed)
{
    if (!needed)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> realBlock;
    // The real query runs first, so its own handle and access errors are reported before the
    // lookup in Handles is made.
    if (!ReadRealConfig(service, &realBlock))
        return FALSE;
    HandleRecord record;
    if (!FindHandle(service, &record))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const QUERY_SERVICE_CONFIGW* real =
        reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(realBlock.data());

    // The double-NUL list; an empty list is an empty string and its end.
    std::wstring dependencies;
    // Dependencies come from the registry, not from the real block; for example {"A", "+G"} gives
    // "A\0+G\0\0", six characters, and no dependencies gives "\0\0".
    for (const std::wstring& dependency : ReadDependencies(record.name))
        dependencies += dependency + L'\0';
    if (dependencies.empty())
        dependencies += L'\0';
    dependencies += L'\0';

    std::wstring binaryPath = TextOrEmpty(real->lpBinaryPathName);
    std::wstring group = TextOrEmpty(real->lpLoadOrderGroup);
    std::wstring startName = TextOrEmpty(real->lpServiceStartName);
    std::wstring displayName = TextOrEmpty(real->lpDisplayName);
    // The dependency string already holds all of its terminators, so unlike the other four strings
    // no extra character is counted for it.
    DWORD bytes = sizeof(QUERY_SERVICE_CONFIGW) +
                  (DWORD)(binaryPath.size() + 1 + group.size() + 1 + dependencies.size() +
                          startName.size() + 1 + displayName.size() + 1) *
                      sizeof(WCHAR);
    if (!config || size < bytes)
    {
        *needed = bytes;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }

    *config = *real;
    // The fixed fields are copied from the real block; only the string pointers are redirected to
    // copies laid out after the structure in the caller's buffer.
    WCHAR* place = reinterpret_cast<WCHAR*>(config + 1);
    PackString(&place, &config->lpBinaryPathName, binaryPath.c_str(), binaryPath.size() + 1);
    PackString(&place, &config->lpLoadOrderGroup, group.c_str(), group.size() + 1);
    PackString(&place, &config->lpDependencies, dependencies.data(), dependencies.size());
    PackString(&place, &config->lpServiceStartName, startName.c_str(), startName.size() + 1);
    PackString(&place, &config->lpDisplayName, displayName.c_str(), displayName.size() + 1);
    *needed = bytes;
    return TRUE;
}

// Only handles the real call returns are recorded, with the name and access the caller asked for.
SC_HANDLE WINAPI DoubleOpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access)
{
    SC_HANDLE service = RealOpenServiceW(manager, serviceName, access);
    if (service)
        RememberHandle(service, serviceName, access);
    return service;
}

SC_HANDLE WINAPI DoubleCreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                                      DWORD access, DWORD serviceType, DWORD startType,
                                      DWORD errorControl, LPCWSTR binaryPath, LPCWSTR group,
                                      LPDWORD tagId, LPCWSTR dependencies, LPCWSTR startName,
                                      LPCWSTR password)
{
    SC_HANDLE service = RealCreateServiceW(manager, serviceName, displayName, access,
                                           serviceType, startType, errorControl, binaryPath,
                                           group, tagId, dependencies, startName, password);
    if (service)
        RememberHandle(service, serviceName, access);
    return service;
}

BOOL WINAPI DoubleCloseServiceHandle(SC_HANDLE handle)
{
    // Forgotten first: once closed, the value may come back for another
    // service at once.
    {
        std::lock_guard<std::mutex> lock(HandlesLock);
        Handles.erase(handle);
    }
    return RealCloseServiceHandle(handle);
}

// ---- dependencies through ChangeServiceConfigW ----

// A stored value's raw bytes and type; false when the value is absent.
bool ReadRawValue(const std::wstring& serviceName, const wchar_t* valueName, DWORD* type,
                  std::vector<BYTE>* data)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (SERVICES_KEY + serviceName).c_str(), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // Reads a value of any type; a missing key or value gives false.
    bool read = RegQueryValueExW(key, valueName, nullptr, type, nullptr, &size) == ERROR_SUCCESS;
    if (read)
    {
        data->resize(size);
        read = RegQueryValueExW(key, valueName, nullptr, type, data->data(), &size) ==
               ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return read;
}

void WriteRawValue(const std::wstring& serviceName, const wchar_t* valueName, DWORD type,
                   const std::vector<BYTE>& data)
{
    HKEY key;
    // A failure to open or write is not reported; the caller's own call has already produced its
    // result.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (SERVICES_KEY + serviceName).c_str(), 0, KEY_SET_VALUE,
                      &key) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, valueName, 0, type, data.data(), (DWORD)data.size());
    RegCloseKey(key);
}

// Wine rewrites the service's key without DependOnService and DependOnGroup
// at every change of its configuration; on Windows a change that does not
// name dependencies leaves them alone. Runs change and then puts the two
// values back as they were, when it succeeded.
template <typename Change>
BOOL KeepingDependencies(SC_HANDLE service, Change change)
{
    static const wchar_t* const values[] = { L"DependOnService", L"DependOnGroup" };
    HandleRecord handle;
    // A handle not opened through the doubles has no known name, so the change runs with nothing
    // restored.
    bool known = FindHandle(service, &handle);
    DWORD types[2] = {};
    std::vector<BYTE> data[2];
    bool present[2] = {};
    // Both values are captured before the change; a value that was absent is not written
    // afterwards, so it stays absent.
    for (int i = 0; known && i < 2; i++)
        present[i] = ReadRawValue(handle.name, values[i], &types[i], &data[i]);
    BOOL changed = change();
    // The change's error is saved before the writes and restored after them, so the caller sees
    // the change's own result.
    DWORD error = GetLastError();
    for (int i = 0; changed && known && i < 2; i++)
        if (present[i])
            WriteRawValue(handle.name, values[i], types[i], data[i]);
    SetLastError(error);
    return changed;
}

BOOL WINAPI DoubleChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType,
                                       DWORD errorControl, LPCWSTR binaryPath, LPCWSTR group,
                                       LPDWORD tagId, LPCWSTR dependencies, LPCWSTR startName,
                                       LPCWSTR password, LPCWSTR displayName)
{
    auto change = [&]() {
        return RealChangeServiceConfigW(service, serviceType, startType, errorControl, binaryPath,
                                        group, tagId, dependencies, startName, password,
                                        displayName);
    };
    // A non-null dependency list means the caller names the dependencies, so the change runs as
    // asked and nothing is put back.
    return dependencies ? change() : KeepingDependencies(service, change);
}

// ---- the information levels of ChangeServiceConfig2W Wine does not keep ----

// What one service keeps of those levels, as Windows keeps it: nothing
// stored reads as no delay, no actions, no texts and the flag off.
struct Config2Record
{
    BOOL delayedAutoStart = FALSE;
    DWORD resetPeriod = 0;
    // The flags separate a text that was never set or was removed from one that is stored; the
    // query returns a pointer only for a stored text.
    bool hasRebootMessage = false;
    std::wstring rebootMessage;
    bool hasCommand = false;
    std::wstring command;
    std::vector<SC_ACTION> actions;
    BOOL nonCrashFailures = FALSE;
};

std::mutex Config2Lock;
std::map<std::wstring, Config2Record> Config2Records;   // by upper-case service name

// The three levels kept in memory; every other level is passed to the real functions.
bool IsDoubledLevel(DWORD level)
{
    return level == SERVICE_CONFIG_DELAYED_AUTO_START_INFO ||
           level == SERVICE_CONFIG_FAILURE_ACTIONS || level == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG;
}

// Each character is upper-cased with towupper, so "Spooler" and "SPOOLER" share one record.
std::wstring RecordKey(const std::wstring& name)
{
    std::wstring key = name;
    for (wchar_t& c : key)
        c = towupper(c);
    return key;
}

// The handle's name once it has the access; otherwise false with the error
// the manager gives.
bool CheckHandle(SC_HANDLE service, DWORD access, HandleRecord* record)
{
    if (!FindHandle(service, record))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Compared against the mapped access mask, so every requested bit must be present.
    if ((record->access & access) != access)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// The shutdown privilege is enabled in the caller's token (thread or process).
bool ShutdownPrivilegeEnabled()
{
    HANDLE token = nullptr;
    // A thread token, present while impersonating, is used before the process token.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    PRIVILEGE_SET privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Control = PRIVILEGE_SET_ALL_NECESSARY;
    BOOL held = FALSE;
    // PrivilegeCheck reports the privilege held only when it is enabled in the token, not merely
    // present.
    bool checked = LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privilege[0].Luid) &&
                   PrivilegeCheck(token, &privileges, &held);
    CloseHandle(token);
    return checked && held;
}

BOOL ChangeFailureActions(Config2Record* record, const HandleRecord& handle,
                          const SERVICE_FAILURE_ACTIONSW* info)
{
    // Every action is validated before any field changes, so a rejected call leaves the record as
    // it was.
    if (info->lpsaActions)
    {
        for (DWORD i = 0; i < info->cActions; i++)
        {
            SC_ACTION_TYPE type = info->lpsaActions[i].Type;
            if (type != SC_ACTION_NONE && type != SC_ACTION_RESTART && type != SC_ACTION_REBOOT &&
                type != SC_ACTION_RUN_COMMAND)
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // A restart action needs the right to start the service, a
            // reboot action the caller's shutdown privilege.
            if ((type == SC_ACTION_RESTART && !(handle.access & SERVICE_START)) ||
                (type == SC_ACTION_REBOOT && !ShutdownPrivilegeEnabled()))
            {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
        }
    }
    // Null leaves a text or the actions as they are; an empty text, or an
    // empty array, removes them (the array with its reset period).
    if (info->lpRebootMsg)
    {
        record->hasRebootMessage = info->lpRebootMsg[0] != L'\0';
        record->rebootMessage = info->lpRebootMsg;
    }
    if (info->lpCommand)
    {
        record->hasCommand = info->lpCommand[0] != L'\0';
        record->command = info->lpCommand;
    }
    if (info->lpsaActions)
    {
        record->actions.assign(info->lpsaActions, info->lpsaActions + info->cActions);
        // An empty array clears the reset period too; cActions 0 with a non-null array, for
        // example, gives no actions and a period of 0.
        record->resetPeriod = info->cActions ? info->dwResetPeriod : 0;
    }
    return TRUE;
}

BOOL WINAPI DoubleChangeServiceConfig2W(SC_HANDLE service, DWORD level, LPVOID info)
{
    // Other levels go to the real function, which still gets the stored dependencies put back when
    // it succeeds.
    if (!IsDoubledLevel(level))
        return KeepingDependencies(service,
                                   [&]() { return RealChangeServiceConfig2W(service, level, info); });
    HandleRecord handle;
    if (!CheckHandle(service, SERVICE_CHANGE_CONFIG, &handle))
        return FALSE;
    // A null structure is accepted and changes nothing, once the handle and its access have
    // passed.
    if (!info)
        return TRUE;

    std::lock_guard<std::mutex> lock(Config2Lock);
    // The change works on a copy that is stored only after every step succeeded; operator[] may
    // leave a default record behind, which reads the same as none.
    Config2Record changed = Config2Records[RecordKey(handle.name)];
    switch (level)
    {
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
        changed.delayedAutoStart =
            static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart != FALSE;
        break;
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
        changed.nonCrashFailures =
            static_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures !=
            FALSE;
        break;
    case SERVICE_CONFIG_FAILURE_ACTIONS:
        if (!ChangeFailureActions(&changed, handle, static_cast<SERVICE_FAILURE_ACTIONSW*>(info)))
            return FALSE;
        break;
    }
    Config2Records[RecordKey(handle.name)] = changed;
    return TRUE;
}

// Packs the failure actions as Windows does: the structure, the action
// array, then the texts; a missing text or array is a null pointer.
DWORD FailureActionsSize(const Config2Record& record)
{
    // For example two actions and the reboot message "Hi" take the structure, two SC_ACTION
    // entries and three characters of text, six bytes.
    DWORD bytes = sizeof(SERVICE_FAILURE_ACTIONSW) + (DWORD)(record.actions.size() * sizeof(SC_ACTION));
    if (record.hasRebootMessage)
        bytes += (DWORD)(record.rebootMessage.size() + 1) * sizeof(WCHAR);
    if (record.hasCommand)
        bytes += (DWORD)(record.command.size() + 1) * sizeof(WCHAR);
    return bytes;
}

void PackFailureActions(const Config2Record& record, LPBYTE buffer)
{
    SERVICE_FAILURE_ACTIONSW* info = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
    SC_ACTION* actions = reinterpret_cast<SC_ACTION*>(info + 1);
    info->dwResetPeriod = record.resetPeriod;
    info->cActions = (DWORD)record.actions.size();
    // An empty action list reads as a null pointer with a zero count.
    info->lpsaActions = record.actions.empty() ? nullptr : actions;
    if (!record.actions.empty())
        memcpy(actions, record.actions.data(), record.actions.size() * sizeof(SC_ACTION));
    // The texts start right after the last action, reboot message before command.
    WCHAR* place = reinterpret_cast<WCHAR*>(actions + record.actions.size());
    info->lpRebootMsg = nullptr;
    info->lpCommand = nullptr;
    if (record.hasRebootMessage)
        PackString(&place, &info->lpRebootMsg, record.rebootMessage.c_str(),
                   record.rebootMessage.size() + 1);
    if (record.hasCommand)
        PackString(&place, &info->lpCommand, record.command.c_str(), record.command.size() + 1);
}

BOOL WINAPI DoubleQueryServiceConfig2W(SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size,
                                       LPDWORD needed)
{
    if (!IsDoubledLevel(level))
        return RealQueryServiceConfig2W(service, level, buffer, size, needed);
    HandleRecord handle;
    if (!CheckHandle(service, SERVICE_QUERY_CONFIG, &handle))
        return FALSE;
    // The handle is checked before needed, so a bad handle reports its own error first.
    if (!needed)
    {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }

    std::lock_guard<std::mutex> lock(Config2Lock);
    auto found = Config2Records.find(RecordKey(handle.name));
    // A service never changed reads as the default record: no delay, no actions, no texts and the
    // flag off.
    Config2Record record = found != Config2Records.end() ? found->second : Config2Record();
    DWORD bytes = level == SERVICE_CONFIG_FAILURE_ACTIONS ? FailureActionsSize(record)
                  : level == SERVICE_CONFIG_DELAYED_AUTO_START_INFO
                      ? (DWORD)sizeof(SERVICE_DELAYED_AUTO_START_INFO)
                      : (DWORD)sizeof(SERVICE_FAILURE_ACTIONS_FLAG);
    *needed = bytes;
    // needed is already set at this point, so a missing or too-small buffer still tells the caller
    // the size to supply.
    if (!buffer || size < bytes)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    switch (level)
    {
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
        reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(buffer)->fDelayedAutostart =
            record.delayedAutoStart;
        break;
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
        reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(buffer)->fFailureActionsOnNonCrashFailures =
            record.nonCrashFailures;
        break;
    case SERVICE_CONFIG_FAILURE_ACTIONS:
        PackFailureActions(record, buffer);
        break;
    }
    return TRUE;
}

// One function the doubles can stand in for; a required one must be found in advapi32 and written
// into at least one slot, otherwise installation fails.
struct Replacement
{
    const char* name;
    void* function;
    void** real;
    bool required;
    bool replaced;
};

// The first four entries are required; the others are replaced only where they are found and
// imported.
Replacement Replacements[] = {
    { "EnumDependentServicesW", reinterpret_cast<void*>(DoubleEnumDependentServicesW),
      reinterpret_cast<void**>(&RealEnumDependentServicesW), true, false },
    { "QueryServiceConfigW", reinterpret_cast<void*>(DoubleQueryServiceConfigW),
      reinterpret_cast<void**>(&RealQueryServiceConfigW), true, false },
    { "OpenServiceW", reinterpret_cast<void*>(DoubleOpenServiceW),
      reinterpret_cast<void**>(&RealOpenServiceW), true, false },
    { "CloseServiceHandle", reinterpret_cast<void*>(DoubleCloseServiceHandle),
      reinterpret_cast<void**>(&RealCloseServiceHandle), true, false },
    { "CreateServiceW", reinterpret_cast<void*>(DoubleCreateServiceW),
      reinterpret_cast<void**>(&RealCreateServiceW), false, false },
    { "ChangeServiceConfig2W", reinterpret_cast<void*>(DoubleChangeServiceConfig2W),
      reinterpret_cast<void**>(&RealChangeServiceConfig2W), false, false },
    { "ChangeServiceConfigW", reinterpret_cast<void*>(DoubleChangeServiceConfigW),
      reinterpret_cast<void**>(&RealChangeServiceConfigW), false, false },
    { "QueryServiceConfig2W", reinterpret_cast<void*>(DoubleQueryServiceConfig2W),
      reinterpret_cast<void**>(&RealQueryServiceConfig2W), false, false },
};

// The modules through which an executable may import the service functions.
bool IsServiceModule(const char* name)
{
    // The prefix "api-ms-win-" is 11 characters, so every module name starting with it counts.
    return _stricmp(name, "advapi32.dll") == 0 || _stricmp(name, "sechost.dll") == 0 ||
           _strnicmp(name, "api-ms-win-", 11) == 0;
}

// The replacement for one import slot: by the function's name when the
// module is one of the service modules, otherwise (or without a name) by the
// slot's address being the real function's.
Replacement* ReplacementForSlot(const char* module, const char* function, void* current)
{
    // A slot matches when its current address equals a real function, whatever module it is listed
    // under, or by name when it comes from a service module; the first match in table order wins.
    for (Replacement& replacement : Replacements)
    {
        if (current == *replacement.real)
            return &replacement;
        if (function && IsServiceModule(module) && strcmp(function, replacement.name) == 0)
            return &replacement;
    }
    return nullptr;
}

void RestoreSlots()
{
    // Slots are restored in reverse order of patching, so a slot rewritten twice ends with the
    // value it had first.
    for (auto slot = PatchedSlots.rbegin(); slot != PatchedSlots.rend(); ++slot)
        WriteImportSlot(slot->slot, slot->original);
    PatchedSlots.clear();
    {
        // Recorded handles and stored settings are dropped with the slots, so the next
        // installation starts with none.
        std::lock_guard<std::mutex> lock(HandlesLock);
        Handles.clear();
    }
    std::lock_guard<std::mutex> lock(Config2Lock);
    Config2Records.clear();
}

}  // namespace

bool DependencyDoubleInstalled()
{
    return !PatchedSlots.empty();
}

bool InstallDependencyDouble()
{
    // A second call while installed does nothing and succeeds.
    if (DependencyDoubleInstalled())
        return true;

    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    if (!advapi)
        return false;
    // The real addresses are resolved before the walk, both for the doubles to call and for
    // ReplacementForSlot to match slots by address.
    for (Replacement& replacement : Replacements)
    {
        *replacement.real = reinterpret_cast<void*>(GetProcAddress(advapi, replacement.name));
        replacement.replaced = false;
        if (!*replacement.real && replacement.required)
            return false;
    }

    bool walked = ForEachImportSlot([](void** slot, const char* module, const char* function) {
        Replacement* replacement = ReplacementForSlot(module, function, *slot);
        if (!replacement)
            return;
        void* original = *slot;
        // A slot that cannot be written is left alone and not recorded.
        if (!WriteImportSlot(slot, replacement->function))
            return;
        PatchedSlots.push_back(PatchedSlot{ slot, original });
        replacement->replaced = true;
    });
    if (!walked)
        return false;

    // A required function left unreplaced makes the call undo every patch made so far.
    for (const Replacement& replacement : Replacements)
    {
        if (replacement.required && !replacement.replaced)
        {
            RestoreSlots();
            return false;
        }
    }
    return true;
}

void RemoveDependencyDouble()
{
    // Undoes every patch and drops the recorded handles and settings.
    RestoreSlots();
}
