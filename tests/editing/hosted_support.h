// Helpers for tests of self-built services: the service host as the build
// ships it, the hosted test programs and what they record.
#ifndef KELVANE_HOSTED_SUPPORT_H
#define KELVANE_HOSTED_SUPPORT_H

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_files.h"

// Full path of srvany.exe in the build directory, beside kelvane.exe.
std::wstring SrvanyProgramPath();
// The hosted test programs: console (hostedapp.exe) and windowed (hostedwin.exe).
std::wstring HostedProgramPath(bool windowed = false);

// Deletes the folder and everything in it.
void RemoveTestFolder(const std::wstring &folder);

// The record file's text (UTF-8 decoded), empty when it does not exist.
std::wstring ReadRecord(const std::wstring &path);
// Waits until the record holds the line; false on timeout.
bool WaitForRecordLine(const std::wstring &path, const std::wstring &line, DWORD timeoutMs);
// The value behind "key=" in the record, empty when absent.
std::wstring RecordValue(const std::wstring &record, const std::wstring &key);

// Creates a self-built service of that name through InstallHostedService,
// demand-started, for the program and its parameters.
bool InstallHostedTestService(const std::wstring &name, const std::wstring &program,
                              const std::wstring &parameters);

// True when no process with the id runs (any longer), waiting up to timeoutMs.
bool ProcessEnds(DWORD processId, DWORD timeoutMs);

// The service's full status once it reaches state, within timeoutMs.
bool WaitForStatus(const std::wstring &name, DWORD state, DWORD timeoutMs,
                   SERVICE_STATUS_PROCESS *status);

// The stored binary path of a service, and on request its type, start type
// and display name; "<no service>" when it cannot be opened.
std::wstring StoredBinaryPath(const std::wstring &name, DWORD *type = nullptr,
                              DWORD *start = nullptr, std::wstring *display = nullptr);

// Runs a clean-up when the scope ends, also when an assertion leaves it.
struct OnScopeExit {
    std::function<void()> action;
    ~OnScopeExit() { action(); }
};

// Every value of an HKLM key and of the keys below it, by "subkey\\name",
// as type and bytes; empty when the key cannot be opened.
struct RegistryValue {
    DWORD type;
    std::vector<BYTE> bytes;
    bool operator==(const RegistryValue &other) const
    {
        return type == other.type && bytes == other.bytes;
    }
};
std::map<std::wstring, RegistryValue> RegistrySnapshot(const std::wstring &path);

// An action on a dialog the test is about to run: a thread timer started
// with RunPendingAction calls PendingAction with PendingDialog once that
// dialog is visible.
extern HWND PendingDialog;
extern std::function<void(HWND)> PendingAction;
void CALLBACK RunPendingAction(HWND window, UINT message, UINT_PTR timer, DWORD time);

#endif
