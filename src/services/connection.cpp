// The connection to one computer's services: its Service Control Manager
// and its registry's HKEY_LOCAL_MACHINE, opened once and handed to every
// operation. This is the one place that opens either of them.
#include "services/services.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "services/kept.h"

// Impersonates the connection's other user on this thread around a call
// that opens a new binding to the computer; nothing for the user running
// the program.
static BOOL BeginImpersonation(const SERVICE_CONNECTION *connection)
{
    // With no logon this returns TRUE and the thread keeps its own token; it fails only when there
    // is a logon and impersonating it fails.
    return !connection->logon || ImpersonateLoggedOnUser(connection->logon);
}

static void EndImpersonation(const SERVICE_CONNECTION *connection)
{
    if (connection->logon) {
        // The revert happens only when BeginImpersonation impersonated, and the last error is kept
        // across RevertToSelf so the caller still sees the error of the call made while
        // impersonating.
        DWORD error = GetLastError();
        RevertToSelf();
        SetLastError(error);
    }
}

// The typed text is copied first so trimming leaves the caller's string alone; text too long for
// COMPUTER_NAME_LENGTH fails. Example: " \\server01 " trims to "\\server01", loses its two
// backslashes, passes the check as "server01" and is written back as "\\server01".
BOOL NormalizeComputerName(LPCWSTR typed, LPWSTR name, int capacity)
{
    WCHAR trimmed[COMPUTER_NAME_LENGTH];

    if (!typed || FAILED(StringCchCopyW(trimmed, _countof(trimmed), typed))) {
        SetLastError(ERROR_INVALID_COMPUTERNAME);
        return FALSE;
    }
    StrTrimW(trimmed, L" \t");
    LPCWSTR bare = trimmed;
    // Only a leading pair of backslashes is removed; a single one stays and fails the character
    // check, since a backslash is not among the allowed marks.
    if (bare[0] == L'\\' && bare[1] == L'\\')
        bare += 2;
    // A NetBIOS or DNS name, an IPv4 or IPv6 address: letters, digits and
    // these few marks; no path, no space.
    BOOL valid = bare[0] != L'\0' && bare[0] != L'.';
    for (LPCWSTR c = bare; valid && *c; c++)
        valid = IsCharAlphaNumericW(*c) || StrChrW(L"-_.:%[]", *c) != NULL || *c > 0x7F;
    // The two backslashes are always put back. A capacity too small for them plus the name fails
    // with the same error as a bad name.
    if (!valid || FAILED(StringCchPrintfW(name, capacity, L"\\\\%s", bare))) {
        SetLastError(ERROR_INVALID_COMPUTERNAME);
        return FALSE;
    }
    return TRUE;
}

// An empty computerName means this computer; a null connection also counts as not remote.
BOOL IsRemoteConnection(const SERVICE_CONNECTION *connection)
{
    return connection && connection->computerName[0] != L'\0';
}

// Any error not listed here returns FALSE.
BOOL IsConnectionLostError(DWORD error)
{
    switch (error) {
    case RPC_S_SERVER_UNAVAILABLE:     // 1722
    case RPC_S_CALL_FAILED:            // 1726
    case RPC_S_CALL_FAILED_DNE:        // 1727
    case ERROR_INVALID_HANDLE:         // the binding went with the computer
    case RPC_X_SS_IN_NULL_CONTEXT:     // 1775
    case ERROR_BAD_NETPATH:            // 53
    case ERROR_NETNAME_DELETED:        // 64
        return TRUE;
    }
    return FALSE;
}

// The other user's logon: LOGON32_LOGON_NEW_CREDENTIALS leaves this
// computer's identity as it is and hands the credentials to the network,
// which checks them when the other computer is reached.
static BOOL LogOnOtherUser(SERVICE_CONNECTION *connection, LPCWSTR userName, LPWSTR password)
{
    // Splitting the domain writes a NUL into this copy, so the stored userName keeps the whole
    // typed form.
    WCHAR user[USER_NAME_LENGTH];
    LPCWSTR domain = NULL;

    if (FAILED(StringCchCopyW(user, _countof(user), userName)) ||
        FAILED(StringCchCopyW(connection->userName, _countof(connection->userName),
                              userName))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the first backslash splits. Example: "CORP\admin" gives domain "CORP" and name "admin".
    LPWSTR separator = StrChrW(user, L'\\');
    LPCWSTR name = user;
    if (separator) {
        *separator = L'\0';
        domain = user;
        name = separator + 1;
    }
    // "user@domain" goes to LogonUserW whole, with no domain.
    HANDLE token = NULL;
    BOOL done = LogonUserW(name, domain, password ? password : L"",
                           LOGON32_LOGON_NEW_CREDENTIALS, LOGON32_PROVIDER_WINNT50, &token);
    // The logon's error is read before the wipe so that SecureZeroMemory cannot replace it.
    DWORD error = GetLastError();
    // The caller's password buffer is wiped whether the logon succeeded or not.
    if (password)
        SecureZeroMemory(password, lstrlenW(password) * sizeof(WCHAR));
    if (!done) {
        SetLastError(error);
        return FALSE;
    }
    // The connection now owns the token; CloseServiceConnection closes it.
    connection->logon = token;
    return TRUE;
}

BOOL OpenServiceConnection(SERVICE_CONNECTION *connection, LPCWSTR computerName,
                           DWORD managerAccess)
{
    // No user name means no logon, so the connection works as the user running the program.
    return OpenServiceConnectionAs(connection, computerName, NULL, NULL, managerAccess);
}

// Opens the manager and the registry of the computer the connection names,
// as its other user when it has one.
static BOOL OpenConnectionParts(SERVICE_CONNECTION *connection, DWORD managerAccess)
{
    BOOL local = connection->computerName[0] == L'\0';

    // If allocation or impersonation fails, CloseServiceConnection releases whatever was set up
    // and leaves the connection zeroed.
    connection->kept = AllocateLocal<SERVICE_CONNECTION_STATE>(1);
    if (!connection->kept || !BeginImpersonation(connection)) {
        CloseServiceConnection(connection);
        return FALSE;
    }
    // Opened while impersonating so that the binding to a remote manager carries the other user's
    // credentials; a local connection passes NULL for this computer.
    connection->manager = OpenSCManagerW(local ? NULL : connection->computerName, NULL,
                                         managerAccess);
    if (connection->manager) {
        if (local) {
            connection->machine = HKEY_LOCAL_MACHINE;
        } else {
            LONG status = RegConnectRegistryW(connection->computerName, HKEY_LOCAL_MACHINE,
                                              &connection->machine);
            // Without its Remote Registry the other computer's services are
            // still listed, controlled and configured through its manager.
            if (status != ERROR_SUCCESS) {
                connection->machine = NULL;
                // The connection still opens. machineError keeps the reason for SetNoMachineError
                // and DescribeUnreadableRegistry.
                connection->machineError = (DWORD)status;
            }
        }
    }
    // Impersonation ends before any cleanup. EndImpersonation keeps the error of OpenSCManagerW
    // for the caller.
    EndImpersonation(connection);
    // The manager is required; the registry is not.
    if (!connection->manager) {
        CloseServiceConnection(connection);
        return FALSE;
    }
    return TRUE;
}

// The computer's name into the connection: empty for this computer.
static BOOL NameConnectionComputer(SERVICE_CONNECTION *connection, LPCWSTR computerName)
{
    // A null or empty name leaves computerName as the zeroing left it, which means this computer.
    if (!computerName || computerName[0] == L'\0')
        return TRUE;
    return NormalizeComputerName(computerName, connection->computerName,
                                 _countof(connection->computerName));
}

BOOL OpenServiceConnectionAs(SERVICE_CONNECTION *connection, LPCWSTR computerName,
                             LPCWSTR userName, LPWSTR password, DWORD managerAccess)
{
    // Zeroing first leaves every handle NULL, so CloseServiceConnection on a failure path closes
    // only what was opened.
    ZeroMemory(connection, sizeof(*connection));
    BOOL named = NameConnectionComputer(connection, computerName);
    // A bad computer name skips the logon entirely. A null or empty user name needs no logon.
    BOOL logged = named && (!userName || !userName[0] ||
                            LogOnOtherUser(connection, userName, password));
    // The caller's password is wiped on every path, including when no logon was attempted.
    if (password)
        SecureZeroMemory(password, lstrlenW(password) * sizeof(WCHAR));
    if (!logged) {
        CloseServiceConnection(connection);
        return FALSE;
    }
    return OpenConnectionParts(connection, managerAccess);
}

BOOL OpenServiceConnectionWithLogon(SERVICE_CONNECTION *connection, LPCWSTR computerName,
                                    LPCWSTR userName, HANDLE logon, DWORD managerAccess)
{
    ZeroMemory(connection, sizeof(*connection));
    // From here the connection owns the given logon: any failure below closes it, and so does
    // closing the connection later. A caller that keeps using its handle should pass a copy from
    // DuplicateConnectionLogon.
    connection->logon = logon;
    if (!NameConnectionComputer(connection, computerName) ||
        (userName && FAILED(StringCchCopyW(connection->userName,
                                           _countof(connection->userName), userName)))) {
        CloseServiceConnection(connection);
        return FALSE;
    }
    return OpenConnectionParts(connection, managerAccess);
}

HANDLE DuplicateConnectionLogon(const SERVICE_CONNECTION *connection)
{
    HANDLE copy = NULL;

    // NULL covers both no logon and a failed duplication. The copy is a separate handle that its
    // receiver must close.
    if (!connection || !connection->logon ||
        !DuplicateHandle(GetCurrentProcess(), connection->logon, GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        return NULL;
    return copy;
}

void CloseServiceConnection(SERVICE_CONNECTION *connection)
{
    // The error is saved so that cleanup on a failure path does not overwrite the error that
    // caused it.
    DWORD error = GetLastError();

    if (connection->kept) {
        FreeMarkerAnswers(connection->kept);
        LocalFree(connection->kept);
    }
    if (connection->manager)
        CloseServiceHandle(connection->manager);
    // The local computer's key is the predefined one: nothing to close.
    if (connection->machine && connection->machine != HKEY_LOCAL_MACHINE)
        RegCloseKey(connection->machine);
    if (connection->logon)
        CloseHandle(connection->logon);
    // After zeroing, the structure matches a fresh one, so a second close does nothing; the stored
    // user name is wiped too.
    SecureZeroMemory(connection, sizeof(*connection));
    SetLastError(error);
}

// The error of a registry operation on a connection without its registry.
static void SetNoMachineError(const SERVICE_CONNECTION *connection)
{
    // When machineError is zero, ERROR_INVALID_HANDLE is reported instead.
    SetLastError(connection && connection->machineError ? connection->machineError
                                                        : ERROR_INVALID_HANDLE);
}

SC_HANDLE OpenConnectionService(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                                DWORD access)
{
    if (!connection || !connection->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    return OpenServiceW(connection->manager, serviceName, access);
}

BOOL ServiceGrantsRights(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                         DWORD rights)
{
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName, rights));
    // Only an open refused with ERROR_ACCESS_DENIED reads as FALSE. Other failures, such as a
    // missing service, still return TRUE.
    return service || GetLastError() != ERROR_ACCESS_DENIED;
}

SC_HANDLE CreateConnectionService(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                                  LPCWSTR displayName, DWORD access, DWORD serviceType,
                                  DWORD startType, LPCWSTR binaryPath)
{
    if (!connection || !connection->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    if (!BeginImpersonation(connection))
        return NULL;
    // The connection's own manager has only the managerAccess it was opened with, so a second
    // handle with create rights is opened under the same impersonation.
    OwnedServiceHandle manager(OpenSCManagerW(connection->computerName[0]
                                                  ? connection->computerName : NULL,
                                              NULL, MANAGER_CREATE_RIGHTS));
    EndImpersonation(connection);
    if (!manager)
        return NULL;
    // Normal error control; no load order group, tag, dependencies, account or password is given.
    return CreateServiceW(manager, serviceName, displayName, access, serviceType, startType,
                          SERVICE_ERROR_NORMAL, binaryPath, NULL, NULL, NULL, NULL, NULL);
}

HKEY OpenMachineKey(const SERVICE_CONNECTION *connection, LPCWSTR subkey, REGSAM access)
{
    HKEY key = NULL;

    if (!connection || !connection->machine) {
        SetNoMachineError(connection);
        return NULL;
    }
    // Registry functions return their error rather than setting it. It is copied into the last
    // error so callers read both kinds of failure with GetLastError.
    LONG status = RegOpenKeyExW(connection->machine, subkey, 0, access, &key);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return NULL;
    }
    return key;
}

HKEY CreateMachineKey(const SERVICE_CONNECTION *connection, LPCWSTR subkey, REGSAM access)
{
    HKEY key = NULL;

    if (!connection || !connection->machine) {
        SetNoMachineError(connection);
        return NULL;
    }
    // Opens the key if it exists and creates it if not. REG_OPTION_NON_VOLATILE keeps it across
    // restarts.
    LONG status = RegCreateKeyExW(connection->machine, subkey, 0, NULL, REG_OPTION_NON_VOLATILE,
                                  access, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return NULL;
    }
    return key;
}

BOOL DeleteMachineKey(const SERVICE_CONNECTION *connection, LPCWSTR subkey)
{
    if (!connection || !connection->machine) {
        SetNoMachineError(connection);
        return FALSE;
    }
    LONG status = RegDeleteKeyW(connection->machine, subkey);
    // A key that is already absent counts as deleted, so deleting twice succeeds.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        SetLastError((DWORD)status);
        return FALSE;
    }
    return TRUE;
}

BOOL CanStartRemoteRegistry(const SERVICE_CONNECTION *connection)
{
    // Only a remote connection whose registry did not connect is a candidate.
    if (!IsRemoteConnection(connection) || connection->machine)
        return FALSE;
    OwnedServiceHandle service(OpenConnectionService(connection, REMOTE_REGISTRY_SERVICE,
                                                     SERVICE_RIGHTS_READ));
    SERVICE_STATUS status;
    // 4096 bytes are allowed for the configuration. A larger one makes QueryServiceConfigW fail
    // and the answer FALSE.
    DWORD buffer[1024];
    QUERY_SERVICE_CONFIGW *config = (QUERY_SERVICE_CONFIGW *)buffer;
    DWORD needed = 0;
    return service && QueryServiceStatus(service, &status) &&
           status.dwCurrentState == SERVICE_STOPPED &&
           QueryServiceConfigW(service, config, sizeof(buffer), &needed) &&
           config->dwStartType != SERVICE_DISABLED;
}

BOOL StartRemoteRegistry(SERVICE_CONNECTION *connection, DWORD waitMs)
{
    OwnedServiceHandle service(OpenConnectionService(connection, REMOTE_REGISTRY_SERVICE,
                                                     SERVICE_RIGHTS_START));
    SERVICE_STATUS status = {};

    if (!service)
        return FALSE;
    // ERROR_SERVICE_ALREADY_RUNNING counts as success, but startedRegistry is set only for a start
    // made here.
    if (!StartServiceW(service, 0, NULL)) {
        if (GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
            return FALSE;
    } else {
        connection->startedRegistry = TRUE;
    }
    // The unsigned subtraction stays correct when GetTickCount wraps. Example: with waitMs 5000, a
    // service that stays start-pending is polled about 20 times at 250 ms.
    DWORD started = GetTickCount();
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_START_PENDING &&
           GetTickCount() - started < waitMs)
        Sleep(250);
    if (status.dwCurrentState != SERVICE_RUNNING) {
        DWORD exit = status.dwWin32ExitCode;
        // With a service-specific error or no exit code, the Win32 exit code carries no cause, so
        // a timeout is reported instead.
        SetLastError(exit && exit != ERROR_SERVICE_SPECIFIC_ERROR ? exit
                                                                  : ERROR_SERVICE_REQUEST_TIMEOUT);
        return FALSE;
    }
    HKEY machine = NULL;
    // If impersonation fails, the result reads as access denied.
    LONG connected = ERROR_ACCESS_DENIED;
    if (BeginImpersonation(connection)) {
        connected = RegConnectRegistryW(connection->computerName, HKEY_LOCAL_MACHINE, &machine);
        EndImpersonation(connection);
    }
    if (connected != ERROR_SUCCESS) {
        SetLastError((DWORD)connected);
        return FALSE;
    }
    // Clearing machineError with the new key lets OpenMachineKey and the other registry calls work
    // on this connection from now on.
    connection->machine = machine;
    connection->machineError = 0;
    return TRUE;
}

BOOL StopRemoteRegistry(const SERVICE_CONNECTION *connection)
{
    OwnedServiceHandle service(OpenConnectionService(connection, REMOTE_REGISTRY_SERVICE,
                                                     SERVICE_RIGHTS_STOP));
    SERVICE_STATUS status;

    // Only sends the stop request; it does not wait for the service to stop.
    return service && ControlService(service, SERVICE_CONTROL_STOP, &status);
}

void DescribeUnreadableRegistry(const SERVICE_CONNECTION *connection, LPWSTR text,
                                int capacity)
{
    WCHAR systemText[256];

    // Reads machineError, so the text describes the registry connection that failed when the
    // connection opened.
    SystemErrorText(connection->machineError, systemText, _countof(systemText));
    FormatText(text, capacity, IDS_HOST_UNREADABLE, connection->computerName,
               connection->machineError, systemText);
}

// The message of a failed connection: the cause Windows gives most often
// for the error and what to do about it, with the system's own text.
UINT ConnectErrorMessage(DWORD error)
{
    // Any error not listed gets the generic message.
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return IDS_CONNECT_ACCESS_DENIED;
    case ERROR_BAD_NETPATH:
        return IDS_CONNECT_NOT_FOUND;
    case RPC_S_SERVER_UNAVAILABLE:
    case RPC_S_CALL_FAILED_DNE:
        return IDS_CONNECT_NO_ANSWER;
    case ERROR_SESSION_CREDENTIAL_CONFLICT:
        return IDS_CONNECT_OTHER_CREDENTIALS;
    case ERROR_LOGON_FAILURE:
        return IDS_CONNECT_LOGON_FAILED;
    }
    return IDS_CONNECT_FAILED;
}
