// Runs a program as another process, the way another administrator's tool
// changes the system under the program's feet.
#include "test_support.h"

#include <vector>

DWORD RunOtherProcess(const std::wstring &commandLine, DWORD timeoutMs)
{
    STARTUPINFOW startup = {};
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets a writable copy that ends in a
    // NUL.
    std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
    DWORD exitCode = (DWORD)-1;

    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    line.push_back(L'\0');
    // The process starts hidden, with no console window, and inherits no handles.
    if (!CreateProcessW(NULL, line.data(), NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL,
                        &startup, &process))
        return (DWORD)-1;
    // On timeout the process is killed and -1 is returned; -1 also comes back when it cannot
    // start.
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &exitCode);
    else
        TerminateProcess(process.hProcess, (UINT)-1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

// The condition is checked before every wait and once more at the deadline. Messages are pumped 20
// ms at a time in between, so windows of this thread keep answering. The unsigned subtraction
// survives a tick-count wrap.
bool WaitForCondition(const std::function<bool()> &condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return condition();
        PumpMessages(20);
    }
}
