// Helpers for tests of self-built services: the service host as the build
// ships it, the hosted test programs and what they record.
#ifndef KELVANE_HOSTED_SUPPORT_H
#define KELVANE_HOSTED_SUPPORT_H

#include <windows.h>

#include <string>

#include "test_files.h"

// Full path of srvany.exe in the build directory, beside kelvane.exe.
std::wstring SrvanyProgramPath();
// The hosted test programs: console (hostedapp.exe) and windowed (hostedwin.exe).
std::wstring HostedProgramPath(bool windowed = false);

// The record file's text (UTF-8 decoded), empty when it does not exist.
std::wstring ReadRecord(const std::wstring &path);
// Waits until the record holds the line; false on timeout.
bool WaitForRecordLine(const std::wstring &path, const std::wstring &line, DWORD timeoutMs);
// The value behind "key=" in the record, empty when absent.
std::wstring RecordValue(const std::wstring &record, const std::wstring &key);

// True when no process with the id runs (any longer), waiting up to timeoutMs.
bool ProcessEnds(DWORD processId, DWORD timeoutMs);

// The service's full status once it reaches state, within timeoutMs.
bool WaitForStatus(const std::wstring &name, DWORD state, DWORD timeoutMs,
                   SERVICE_STATUS_PROCESS *status);

// The stored binary path of a service, and on request its type, start type
// and display name; "<no service>" when it cannot be opened.
std::wstring StoredBinaryPath(const std::wstring &name, DWORD *type = nullptr,
                              DWORD *start = nullptr, std::wstring *display = nullptr);

#endif
