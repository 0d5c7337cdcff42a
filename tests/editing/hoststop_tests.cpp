// The host's staged stop, run in this process on a real hosted program in a
// job: which stage comes when within the stop timeout, that the check
// point advances throughout and that its wait hint covers the time until
// the next stage. The stages are observed where the host calls the system:
// the test executable's import slots of GenerateConsoleCtrlEvent and
// TerminateJobObject, and of GetProcAddress for what the host looks up at
// run time (AttachConsole, PostMessageW), record each call; the window and
// job calls are passed on. The console events are not: the attach is
// doubled (this test process keeps its own console), so a real event would
// reach this process. Through the Service Control Manager the events are
// real (srvany_tests); Wine delivers Ctrl+C there but refuses Ctrl+Break.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hosted_support.h"
#include "import_slots.h"
#include "srvany/host.h"
#include "test_support.h"

namespace {

struct StageCall {
    std::string what;
    DWORD at;           // ms after the stop began
    DWORD argument;
};

std::vector<StageCall> Calls;
struct ProgressCall {
    DWORD at;           // ms after the stop began
    DWORD waitHint;
};
std::vector<ProgressCall> Progress;
DWORD StopBegan;
bool HaveAttachConsole;         // false: the system of Windows 2000
DWORD AttachedTo;

typedef BOOL(WINAPI *GENERATE_CONSOLE_CTRL_EVENT)(DWORD, DWORD);
typedef BOOL(WINAPI *FREE_CONSOLE)(void);
typedef FARPROC(WINAPI *GET_PROC_ADDRESS)(HMODULE, LPCSTR);
typedef BOOL(WINAPI *POST_MESSAGE_W)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(WINAPI *TERMINATE_JOB_OBJECT)(HANDLE, UINT);

GET_PROC_ADDRESS RealGetProcAddress;
POST_MESSAGE_W RealPostMessageW;
TERMINATE_JOB_OBJECT RealTerminateJobObject;

// One stage may post WM_CLOSE to several windows: it counts once.
void Note(const char *what, DWORD argument)
{
    if (!Calls.empty() && Calls.back().what == what && strcmp(what, "close") == 0)
        return;
    Calls.push_back({ what, GetTickCount() - StopBegan, argument });
}

// Stands for the attach of a service, which has no console of its own: this
// test process keeps its console.
BOOL WINAPI RecordingAttachConsole(DWORD processId)
{
    AttachedTo = processId;
    return TRUE;
}

BOOL WINAPI KeepingFreeConsole(void)
{
    return TRUE;
}

// Stands for the delivery to the program's console, which this process is
// not attached to (see RecordingAttachConsole).
BOOL WINAPI RecordingGenerateConsoleCtrlEvent(DWORD event, DWORD group)
{
    Note(event == CTRL_C_EVENT ? "ctrl-c" : event == CTRL_BREAK_EVENT ? "ctrl-break" : "ctrl-other", group);
    return TRUE;
}

BOOL WINAPI RecordingPostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The host looks up AttachConsole (absent on Windows 2000) and the window
// functions at run time: the stand-ins take their place there.
FARPROC WINAPI RecordingGetProcAddress(HMODULE module, LPCSTR name)
{
    if (HIWORD((ULONG_PTR)name) && strcmp(name, "AttachConsole") == 0)
        return HaveAttachConsole ? (FARPROC)RecordingAttachConsole : NULL;
    if (HIWORD((ULONG_PTR)name) && strcmp(name, "PostMessageW") == 0) {
        RealPostMessageW = (POST_MESSAGE_W)RealGetProcAddress(module, name);
        return (FARPROC)RecordingPostMessageW;
    }
    return RealGetProcAddress(module, name);
}

BOOL WINAPI RecordingPostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE)
        Note("close", 0);
    return RealPostMessageW(window, message, wParam, lParam);
}

BOOL WINAPI RecordingTerminateJobObject(HANDLE job, UINT exitCode)
{
    Note("terminate", exitCode);
    return RealTerminateJobObject(job, exitCode);
}

void RecordProgress(DWORD waitHint)
{
    Progress.push_back({ GetTickCount() - StopBegan, waitHint });
}

class HostStopTest : public testing::Test {
protected:
    void SetUp() override
    {
        Calls.clear();
        Progress.clear();
        AttachedTo = 0;
        HaveAttachConsole = true;
        folder = NewTestFolder(L"KelvaneStop");
        record = folder + L"\\record.txt";
        struct {
            const char *function;
            void *replacement;
        } doubles[] = {
            { "GenerateConsoleCtrlEvent", (void *)RecordingGenerateConsoleCtrlEvent },
            { "FreeConsole", (void *)KeepingFreeConsole },
            { "GetProcAddress", (void *)RecordingGetProcAddress },
            { "TerminateJobObject", (void *)RecordingTerminateJobObject },
        };
        ForEachImportSlot([&](void **slot, const char *, const char *function) {
            for (const auto &d : doubles) {
                if (!function || strcmp(function, d.function) != 0)
                    continue;
                if (d.replacement == (void *)RecordingGetProcAddress)
                    RealGetProcAddress = (GET_PROC_ADDRESS)*slot;
                else if (d.replacement == (void *)RecordingTerminateJobObject)
                    RealTerminateJobObject = (TERMINATE_JOB_OBJECT)*slot;
                replaced.push_back({ slot, *slot });
                WriteImportSlot(slot, d.replacement);
            }
        });
        ASSERT_EQ(_countof(doubles), replaced.size());
    }
    void TearDown() override
    {
        for (const auto &slot : replaced)
            WriteImportSlot(slot.first, slot.second);
        replaced.clear();
        if (process.hProcess) {
            TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        process = {};
        if (job)
            CloseHandle(job);       // ends whatever is left
        job = NULL;
        RemoveTestFolder(folder);
    }

    // Starts the program in a job that ends it on close, as the host does.
    void StartProgram(bool windowed, const std::wstring &arguments)
    {
        job = CreateJobObjectW(NULL, NULL);
        ASSERT_NE(nullptr, job);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
        std::wstring path = HostedProgramPath(windowed);
        std::wstring commandLine = L"\"" + path + L"\" " + arguments + L" --record \"" + record + L"\"";
        STARTUPINFOW startup = { sizeof(startup) };
        ASSERT_TRUE(CreateProcessW(path.c_str(), &commandLine[0], NULL, NULL, FALSE,
                                   CREATE_SUSPENDED | (windowed ? 0 : CREATE_NO_WINDOW), NULL, NULL,
                                   &startup, &process));
        ASSERT_TRUE(AssignProcessToJobObject(job, process.hProcess));
        ResumeThread(process.hThread);
        ASSERT_TRUE(WaitForRecordLine(record, L"ready", 15000)) << Narrow(ReadRecord(record));
    }

    std::vector<std::pair<void **, void *>> replaced;
    std::wstring folder, record;
    HANDLE job = NULL;
    PROCESS_INFORMATION process = {};
};

// The stages in order, each at its share of the timeout, and the job ended
// at the timeout with the program's child; the check point never waits
// long.
TEST_F(HostStopTest, StagesComeInOrderWithinTheTimeout)
{
    const DWORD T = 3000;
    struct {
        const char *title;
        bool windowed;          // hostedwin.exe, a program of the windows subsystem
        bool console;           // what the host found in its headers
        bool attachConsole;
        const wchar_t *arguments;
        std::vector<std::pair<std::string, DWORD>> stages;   // and the earliest time of each
        bool endsByItself;
    } cases[] = {
        { "console program ignoring everything", false, true, true,
          L"--window --ignore-close --ignore-break --child",
          { { "ctrl-c", 0 }, { "ctrl-break", T / 3 }, { "close", 2 * T / 3 }, { "terminate", T } }, false },
        { "console program without AttachConsole (Windows 2000)", false, true, false,
          L"--window --ignore-close --ignore-break --child", { { "close", 0 }, { "terminate", T } }, false },
        { "windowed program ignoring WM_CLOSE", true, false, true, L"--window --ignore-close --child",
          { { "close", 0 }, { "terminate", T } }, false },
        { "windowed program ending on WM_CLOSE", true, false, true, L"--window --child",
          { { "close", 0 }, { "terminate", 0 } }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        TearDown();
        SetUp();
        HaveAttachConsole = c.attachConsole;
        StartProgram(c.windowed, c.arguments);
        DWORD child = wcstoul(RecordValue(ReadRecord(record), L"child").c_str(), NULL, 10);
        ASSERT_NE(0u, child);

        StopBegan = GetTickCount();
        StopHostedProgram(job, process.hProcess, process.dwProcessId, c.console, T, RecordProgress);
        DWORD took = GetTickCount() - StopBegan;

        ASSERT_EQ(c.stages.size(), Calls.size());
        for (size_t i = 0; i < c.stages.size(); i++) {
            EXPECT_EQ(c.stages[i].first, Calls[i].what) << i;
            // The tick count may step by 16 ms.
            EXPECT_GE(Calls[i].at + 16, c.stages[i].second) << Calls[i].what;
            if (Calls[i].what.compare(0, 4, "ctrl") == 0) {
                EXPECT_EQ(0u, Calls[i].argument) << "the whole console gets " << Calls[i].what;
            }
        }
        if (c.console && c.attachConsole) {
            EXPECT_EQ(process.dwProcessId, AttachedTo);
        }
        if (c.endsByItself) {
            EXPECT_TRUE(WaitForRecordLine(record, L"closed", 0));
            EXPECT_LT(took, T) << "the program's own end was not seen";
        } else {
            EXPECT_GE(took + 16, T);
        }
        EXPECT_TRUE(ProcessEnds(process.dwProcessId, 5000));
        EXPECT_TRUE(ProcessEnds(child, 5000)) << "the child outlived the stop";

        // The check point: at once, and then at least every slice.
        ASSERT_FALSE(Progress.empty());
        EXPECT_LT(Progress.front().at, (DWORD)HOST_STOP_SLICE);
        for (size_t i = 1; i < Progress.size(); i++)
            EXPECT_LE(Progress[i].at - Progress[i - 1].at, 4u * HOST_STOP_SLICE) << "at " << Progress[i - 1].at;
        EXPECT_GE(Progress.back().at + 2 * HOST_STOP_SLICE, took);
        // Each wait hint reaches the next stage (or the stop's end): the
        // first one the first stage's share of the timeout.
        for (const ProgressCall &progress : Progress) {
            DWORD next = took;
            for (const StageCall &call : Calls) {
                if (call.at >= progress.at) {
                    next = call.at;
                    break;
                }
            }
            EXPECT_GE(progress.at + progress.waitHint + HOST_STOP_SLICE, next) << "at " << progress.at;
        }
        EXPECT_GE(Progress.front().waitHint + 16, c.console ? T / 3 : T);
    }
}

// Rotated names keep the extension last: x.log -> x.1.log.
TEST(HostOutput, RotatedFileNames)
{
    struct {
        const wchar_t *path;
        DWORD number;
        const wchar_t *expected;
    } cases[] = {
        { L"C:\\logs\\app.log", 1, L"C:\\logs\\app.1.log" },
        { L"C:\\logs\\app.out.txt", 12, L"C:\\logs\\app.out.12.txt" },
        { L"C:\\logs\\app", 2, L"C:\\logs\\app.2" },
        { L"C:\\logs.d\\app", 3, L"C:\\logs.d\\app.3" },
        { L"C:\\logs\\.hidden", 1, L"C:\\logs\\.hidden.1" },
    };
    for (const auto &c : cases) {
        WCHAR name[MAX_PATH];
        ASSERT_TRUE(RotatedFileName(c.path, c.number, name, MAX_PATH));
        EXPECT_STREQ(c.expected, name);
    }
    WCHAR small[8];
    EXPECT_FALSE(RotatedFileName(L"C:\\logs\\app.log", 1, small, _countof(small)));
}

// A program that ends by itself with the exit action "stop" leaves the
// service STOP_PENDING while the host ends what it started: the host says
// it is stopping before it ends the job, with the program's child still
// running, and at least every slice while the job empties. (Through the
// Service Control Manager the pending state lasts only as long as the job
// takes to empty, too short to be seen reliably from outside.)
std::vector<std::string> SupervisorCalls;
std::wstring SupervisedRecord;

void NoteRunning(void)
{
    SupervisorCalls.push_back("running");
}

void NoteStopping(DWORD)
{
    DWORD child = wcstoul(RecordValue(ReadRecord(SupervisedRecord), L"child").c_str(), NULL, 10);
    HANDLE process = child ? OpenProcess(SYNCHRONIZE, FALSE, child) : NULL;
    bool running = process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (process)
        CloseHandle(process);
    SupervisorCalls.push_back(running ? "stopping, child running" : "stopping");
}

TEST(HostSupervise, ProgramEndingByItselfIsReportedStoppingBeforeItsChildIsEnded)
{
    std::wstring folder = NewTestFolder(L"KelvaneSupervise");
    OnScopeExit removeFolder{ [&] { RemoveTestFolder(folder); } };
    SupervisedRecord = folder + L"\\record.txt";
    SupervisorCalls.clear();
    std::wstring application = HostedProgramPath();
    std::wstring parameters = L"--child --exit 3 --record \"" + SupervisedRecord + L"\"";
    HOST_SETTINGS settings;
    DefaultHostSettings(&settings);
    settings.application = &application[0];
    settings.parameters = &parameters[0];
    HANDLE stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(nullptr, stop);
    OnScopeExit closeStop{ [&] { CloseHandle(stop); } };
    const HOST_CALLBACKS callbacks = { NoteRunning, NoteStopping };
    DWORD win32 = 0, specific = 0;

    SuperviseProgram(&settings, stop, &callbacks, &win32, &specific);

    ASSERT_GE(SupervisorCalls.size(), 2u);
    EXPECT_EQ("running", SupervisorCalls[0]);
    EXPECT_EQ("stopping, child running", SupervisorCalls[1]) << "STOP_PENDING came after the job was ended";
    EXPECT_EQ("stopping", SupervisorCalls.back()) << "the job was left with the child running";
    DWORD child = wcstoul(RecordValue(ReadRecord(SupervisedRecord), L"child").c_str(), NULL, 10);
    ASSERT_NE(0u, child);
    EXPECT_TRUE(ProcessEnds(child, 0)) << "the child outlived the program's end";
    EXPECT_EQ((DWORD)ERROR_SERVICE_SPECIFIC_ERROR, win32);
    EXPECT_EQ(3u, specific);
}

}  // namespace
