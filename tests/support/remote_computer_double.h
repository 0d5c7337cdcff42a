// A stand-in for another computer, at the import slots of the test
// executable. Wine's OpenSCManagerW ignores the computer's name and opens
// the local manager (WINE_GAP_MANAGER_IGNORES_COMPUTER); its
// RegConnectRegistryW answers 53 for any name but the computer's own
// (WINE_GAP_REGISTRY_OWN_NAME_ONLY). On Windows both speak RPC to the other
// computer's Service Control Manager and Remote Registry
// (https://learn.microsoft.com/windows/win32/api/winsvc/nf-winsvc-openscmanagerw,
// https://learn.microsoft.com/windows/win32/api/winreg/nf-winreg-regconnectregistryw).
//
// While a ScopedRemoteComputer lives:
//   OpenSCManagerW and RegConnectRegistryW with the test computer's name
//   (TEST_COMPUTER, with or without the leading backslashes) wait the
//   injected delay, then fail with the injected error or open this
//   computer's manager and a new handle of its HKEY_LOCAL_MACHINE, so the
//   program's real data paths run. Handles opened so are the test
//   computer's.
//   Every call of those two, and every call that works on a manager handle
//   (OpenServiceW, CreateServiceW, EnumServicesStatusExW,
//   GetServiceDisplayNameW, GetServiceKeyNameW) or on a registry root
//   (RegOpenKeyExW, RegCreateKeyExW, RegDeleteKeyW with
//   HKEY_LOCAL_MACHINE or a root the stand-in handed out) is recorded with
//   the computer it reached, the thread and whether the thread was
//   impersonating.
//   So is every call through a handle the program opened or created
//   through them (its services, its keys: status and configuration queries
//   and changes, starts, controls, deletes, dependents, value and key
//   queries, enumerations and writes, closes), each a round trip on
//   Windows; closed handles are forgotten. RegNotifyChangeKeyValue on such
//   a key answers ERROR_INVALID_HANDLE, as Windows documents for a remote
//   key.
//   File calls (GetFileAttributesW, GetFileAttributesExW, PathFileExistsW,
//   CreateFileW, FindFirstFileW, SHGetFileInfoW, CopyFileW, LoadLibraryExW)
//   on the test computer's administrative shares reach this computer's
//   files: \\KVTESTHOST\X$\... is X:\..., and \\KVTESTHOST\ADMIN$\...
//   the folder MapAdminShare names (Wine serves no administrative shares);
//   each is recorded as a call to the test computer.
//   LogonUserW records what it is asked and hands out a copy of the
//   process's token that can be impersonated (Wine's LogonUserW hands out
//   no token that ImpersonateLoggedOnUser takes: WINE_GAP_NO_LOGON_TOKEN).
//   With LOGON32_LOGON_NEW_CREDENTIALS Windows does not check the
//   password at the logon; the other computer does, when it is reached.
// Install and remove on the test's main thread; the doubles may be called
// from any thread, also after the stand-in is gone (a connection given up
// on ends by itself): the delay ends at once then.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

extern const wchar_t TEST_COMPUTER[];        // L"KVTESTHOST"
extern const wchar_t TEST_COMPUTER_UNC[];    // L"\\\\KVTESTHOST"

struct RemoteCall {
    std::string function;
    std::wstring computer;      // "\\\\KVTESTHOST", "" for this computer's, or the name given
    DWORD thread;
    bool impersonating;
};

struct RecordedLogon {
    std::wstring user;
    std::wstring domain;
    std::wstring password;
    DWORD logonType;
    DWORD provider;
};

// The round trips to the test computer among the calls: each call through
// one of its handles is one on Windows (a remote procedure call).
size_t RoundTripsOf(const std::vector<RemoteCall> &calls);

// The calls that did not carry the test computer's name, one a line:
// empty when every call went to it.
std::string CallsNotCarryingTheName(const std::vector<RemoteCall> &calls);

class ScopedRemoteComputer {
public:
    ScopedRemoteComputer();
    ~ScopedRemoteComputer();
    ScopedRemoteComputer(const ScopedRemoteComputer &) = delete;
    ScopedRemoteComputer &operator=(const ScopedRemoteComputer &) = delete;

    bool installed() const { return installed_; }
    // Each connecting call (OpenSCManagerW, RegConnectRegistryW) with the
    // test computer's name waits this long first.
    void SetDelay(DWORD milliseconds);
    // Each call through a handle of the test computer (a round trip on
    // Windows) waits this long first, whatever thread makes it.
    void SetCallDelay(DWORD milliseconds);
    // OpenSCManagerW with the test computer's name fails with error (0: it
    // answers).
    void FailManagerWith(DWORD error);
    // RegConnectRegistryW with the test computer's name fails with error
    // (its Remote Registry is off: 53 or 1722).
    void FailRegistryWith(DWORD error);
    // The same while this computer's service of that name is not running:
    // the test computer's Remote Registry, which a test may start and stop.
    void FailRegistryUnlessRunning(const std::wstring &service, DWORD error);
    // The folder the test computer's ADMIN$ share (its %SystemRoot%) shows.
    void MapAdminShare(const std::wstring &folder);
    std::vector<RemoteCall> Calls() const;
    std::vector<RecordedLogon> Logons() const;
    void ClearCalls();

private:
    bool installed_;
};
