// Helpers for the editing tests: self-built services, stored binary paths
// and actions on the dialogs they run.
#include "hosted_support.h"

#include <strsafe.h>

#include <vector>

#include "app/app.h"
#include "editing/editing.h"
#include "service_fixture.h"
#include "test_support.h"

std::wstring SrvanyProgramPath()
{
    WCHAR full[MAX_PATH];
    // GetFullPathNameW collapses the "..", giving the folder above the test directory;
    // TestDirectory is joined without a separator, so it must already end in a backslash.
    GetFullPathNameW((TestDirectory() + L"..\\srvany.exe").c_str(), MAX_PATH, full, NULL);
    return full;
}

std::wstring HostedProgramPath(bool windowed)
{
    return TestDirectory() + (windowed ? L"hostedwin.exe" : L"hostedapp.exe");
}

void RemoveTestFolder(const std::wstring &folder)
{
    DeleteTestPath(folder);
}

std::wstring ReadRecord(const std::wstring &path)
{
    // Sharing read and write lets the record be read while the hosted program still has it open
    // for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return L"";
    std::vector<char> bytes(GetFileSize(file, NULL));
    DWORD read = 0;
    ReadFile(file, bytes.data(), (DWORD)bytes.size(), &read, NULL);
    CloseHandle(file);
    // Decoding UTF-8 never gives more UTF-16 units than bytes (the three bytes of 自 give one
    // unit), so the byte count is enough room; a failed decode returns 0 and leaves the text
    // empty.
    std::wstring text(read, L'\0');
    int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int)read, &text[0], (int)text.size());
    text.resize(length > 0 ? length : 0);
    return text;
}

bool WaitForRecordLine(const std::wstring &path, const std::wstring &line, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do {
        // Requiring the "\r\n" means a line counts only once its terminator is written, so a line
        // still being written is not matched.
        if (ReadRecord(path).find(line + L"\r\n") != std::wstring::npos)
            return true;
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

std::wstring RecordValue(const std::wstring &record, const std::wstring &key)
{
    size_t at = record.find(key + L"=");
    if (at == std::wstring::npos)
        return L"";
    at += key.size() + 1;
    // For record "pid=42\r\nx=1" and key "pid", at becomes 4 and the next "\r\n" is at 6, giving
    // "42"; a last value without "\r\n" makes the length npos - at, so substr takes the rest.
    return record.substr(at, record.find(L"\r\n", at) - at);
}

bool InstallHostedTestService(const std::wstring &name, const std::wstring &program,
                              const std::wstring &parameters)
{
    // Zero-initialising leaves every field this helper does not set at zero.
    SERVICE_FORM form = {};
    StringCchCopyW(form.programPath, _countof(form.programPath), program.c_str());
    StringCchCopyW(form.parameters, _countof(form.parameters), parameters.c_str());
    StringCchCopyW(form.displayName, _countof(form.displayName), (L"自建 " + name).c_str());
    StringCchCopyW(form.serviceName, _countof(form.serviceName), name.c_str());
    form.serviceType = SERVICE_WIN32_OWN_PROCESS;
    form.startType = SERVICE_DEMAND_START;
    return InstallHostedService(ProgramConnection(), &form, SrvanyPath, NULL) != FALSE;
}

bool ProcessEnds(DWORD processId, DWORD timeoutMs)
{
    if (processId == 0)
        return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    // Any failure to open the process, not only a missing id, counts as the process having ended.
    if (!process)
        return true;
    bool ended = WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool WaitForStatus(const std::wstring &name, DWORD state, DWORD timeoutMs, SERVICE_STATUS_PROCESS *status)
{
    DWORD start = GetTickCount();
    do {
        // Each poll overwrites *status, so after a timeout it holds the last successful query.
        if (QueryTestServiceStatus(name, status) && status->dwCurrentState == state)
            return true;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

std::wstring StoredBinaryPath(const std::wstring &name, DWORD *type, DWORD *start,
                              std::wstring *display)
{
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_CONFIG);
    if (!service)
        return L"<no service>";
    DWORD needed = 0;
    // The first call only learns the needed size; the second fills a buffer of that size.
    QueryServiceConfigW(service, NULL, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto config = (QUERY_SERVICE_CONFIGW *)buffer.data();
    std::wstring path;
    // If the second query fails, the path comes back empty and the out-parameters are left
    // untouched.
    if (QueryServiceConfigW(service, config, needed, &needed)) {
        path = config->lpBinaryPathName;
        if (type)
            *type = config->dwServiceType;
        if (start)
            *start = config->dwStartType;
        if (display)
            *display = config->lpDisplayName;
    }
    CloseServiceHandle(service);
    return path;
}

static void AddKeyValues(HKEY root, const std::wstring &path, const std::wstring &prefix,
                         std::map<std::wstring, RegistryValue> &values)
{
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; index++) {
        WCHAR name[16384];
        DWORD nameLength = _countof(name), type = 0, size = 0;
        if (RegEnumValueW(key, index, name, &nameLength, NULL, &type, NULL, &size) != ERROR_SUCCESS)
            break;
        RegistryValue value = { type, std::vector<BYTE>(size) };
        // The size-only call overwrote nameLength, so it must be reset before the call that reads
        // the data.
        nameLength = _countof(name);
        RegEnumValueW(key, index, name, &nameLength, NULL, &type, value.bytes.data(), &size);
        value.bytes.resize(size);
        // A value X in subkey A\B is stored as "A\B\X", and values of the key itself have no
        // prefix.
        values[prefix + name] = value;
    }
    for (DWORD index = 0;; index++) {
        WCHAR name[256];
        DWORD nameLength = _countof(name);
        if (RegEnumKeyExW(key, index, name, &nameLength, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        // Each subkey is reopened from root by its full path, and its values are collected before
        // this key is closed.
        AddKeyValues(root, path + L"\\" + name, prefix + name + L"\\", values);
    }
    RegCloseKey(key);
}

std::map<std::wstring, RegistryValue> RegistrySnapshot(const std::wstring &path)
{
    std::map<std::wstring, RegistryValue> values;
    AddKeyValues(HKEY_LOCAL_MACHINE, path, L"", values);
    return values;
}

HWND PendingDialog;
std::function<void(HWND)> PendingAction;

void CALLBACK RunPendingAction(HWND window, UINT message, UINT_PTR timer, DWORD time)
{
    // While the dialog exists but is still hidden, the timer is kept so the next tick retries; a
    // handle that is not a window runs the action at once.
    if (IsWindow(PendingDialog) && !IsWindowVisible(PendingDialog))
        return;
    KillTimer(NULL, timer);
    // The action is moved out and cleared before it is called, so each arming runs it at most
    // once, and the action itself may set a new PendingAction.
    std::function<void(HWND)> action = std::move(PendingAction);
    PendingAction = nullptr;
    if (action)
        action(PendingDialog);
}
