// The program as its own process: kelvane.exe as the build makes it (or a
// copy of it), started by a test and never left running after it.
#ifndef KELVANE_PROGRAM_PROCESS_H
#define KELVANE_PROGRAM_PROCESS_H

#include <windows.h>

#include <functional>
#include <string>

// kelvane.exe in the build directory, above the test executables' folder.
std::wstring KelvaneProgramPath();

// A program started with its quoted path as the command line, in folder
// (the test's own current folder when empty). Ended by force when the
// object goes while the program still runs.
class ProgramProcess {
public:
    explicit ProgramProcess(const std::wstring &path, const std::wstring &folder = L"");
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess &) = delete;
    ProgramProcess &operator=(const ProgramProcess &) = delete;

    bool Started() const { return process_.hProcess != NULL; }
    DWORD Id() const { return process_.dwProcessId; }
    bool Ended() const;
    // Waits for the end while this thread serves its windows (the program
    // may send messages to them), calling whileRunning at every turn.
    // Answers whether the program ended within the time.
    bool WaitForEnd(DWORD milliseconds, const std::function<void()> &whileRunning = nullptr);
    // The exit code once ended, STILL_ACTIVE before.
    DWORD ExitCode() const;
    void Terminate(UINT exitCode);

private:
    PROCESS_INFORMATION process_ = {};
};

#endif
