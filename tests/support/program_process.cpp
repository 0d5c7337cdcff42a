// Starting the program as its own process and waiting for its end.
#include "program_process.h"

#include "test_support.h"

std::wstring KelvaneProgramPath()
{
    WCHAR full[MAX_PATH];
    // The ".." is resolved against TestDirectory(), so the result is the full path of kelvane.exe
    // one folder up.
    GetFullPathNameW((TestDirectory() + L"..\\kelvane.exe").c_str(), MAX_PATH, full, NULL);
    return full;
}

ProgramProcess::ProgramProcess(const std::wstring &path, const std::wstring &folder)
{
    STARTUPINFOW startup = { sizeof(startup) };
    // The path is quoted so spaces in it survive. &commandLine[0] gives CreateProcessW the
    // writable buffer it needs.
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!CreateProcessW(path.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL,
                        folder.empty() ? NULL : folder.c_str(), &startup, &process_))
        ZeroMemory(&process_, sizeof(process_));
}

ProgramProcess::~ProgramProcess()
{
    if (!process_.hProcess)
        return;
    // A program still running is ended with exit code 99 and given up to 5 seconds to go before
    // its handles are closed.
    if (!Ended()) {
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, 5000);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

bool ProgramProcess::Ended() const
{
    return !process_.hProcess || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
}

bool ProgramProcess::WaitForEnd(DWORD milliseconds, const std::function<void()> &whileRunning)
{
    if (!process_.hProcess)
        return false;
    DWORD start = GetTickCount();
    // Each turn sleeps until the process ends or input arrives, at most 50 ms. It then pumps
    // messages and calls whileRunning. A program that was never started answers false at once.
    while (!Ended()) {
        if (GetTickCount() - start > milliseconds)
            return false;
        MsgWaitForMultipleObjects(1, &process_.hProcess, FALSE, 50, QS_ALLINPUT);
        PumpMessages();
        if (whileRunning)
            whileRunning();
    }
    return true;
}

DWORD ProgramProcess::ExitCode() const
{
    // STILL_ACTIVE is also the answer when no process was started.
    DWORD exitCode = STILL_ACTIVE;
    if (process_.hProcess)
        GetExitCodeProcess(process_.hProcess, &exitCode);
    return exitCode;
}

void ProgramProcess::Terminate(UINT exitCode)
{
    if (process_.hProcess && !Ended()) {
        TerminateProcess(process_.hProcess, exitCode);
        // The wait lets ExitCode read exitCode afterwards.
        WaitForSingleObject(process_.hProcess, 5000);
    }
}
