// The control worker, the progress dialog with its poll worker, and the row
// updates after an operation, run against real services of the test service
// program under Wine's Service Control Manager. The progress dialog really
// runs; the tests watch it from a thread timer while its modal loop runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "control/control.h"
#include "control_test_support.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "import_slots.h"
#include "resource_counts.h"
#include "test_support.h"
#include "window_actions.h"
#include "thread_start_double.h"

namespace {

const wchar_t BUSY_TEXT[] = L"当前有项正在处理的任务，暂时不能关闭程序，请稍后再试。";

// The message for a service that stopped with its own code.
std::wstring SpecificExitCodeText(const std::wstring &name, long code)
{
    return L"所请求的 " + name + L" 服务报告了一个错误，可能指定服务操作失败（WIN32_EXIT_CODE:1066）。"
           L"\n这是该服务自己定义的错误代码：" + std::to_wstring(code) + L"。";
}

std::vector<std::wstring> Texts(const MessageBoxDriver &boxes)
{
    std::vector<std::wstring> texts;
    for (const RecordedMessageBox &box : boxes.Boxes())
        texts.push_back(box.text);
    return texts;
}

DWORD WorkerExitCode()
{
    DWORD exitCode = 0xDEADBEEF;
    if (ControlWorkerThread) {
        WaitForSingleObject(ControlWorkerThread, 30000);
        GetExitCodeThread(ControlWorkerThread, &exitCode);
    }
    return exitCode;
}

// The run, pause or stop command, as the toolbar and the menu send it.
void RunCommand(UINT command)
{
    SendMessageW(MainWindow, WM_COMMAND, command, 0);
}

class ControlTest : public testing::Test {
protected:
    void SetUp() override
    {
        CurrentCategory = CATEGORY_ALL;
        CurrentStateFilter = STATE_FILTER_ALL;
        ASSERT_TRUE(CreateTestMainWindow());
    }

    void TearDown() override
    {
        if (ControlWorkerThread)
            WaitForSingleObject(ControlWorkerThread, 30000);
        DestroyTestMainWindow();
        services_.clear();
    }

    // A service of the test program, deleted after the test; started first
    // when asked.
    std::wstring AddService(const wchar_t *prefix, const std::wstring &arguments = L"",
                            bool start = false, DWORD startType = SERVICE_DEMAND_START)
    {
        TestServiceOptions options;
        options.arguments = arguments;
        options.startType = startType;
        return AddTestService(services_, prefix, options, start);
    }

    TestServiceList services_;
};

// ---------------------------------------------------------------------------
// Starting, pausing and stopping through the commands.

// What a progress bar went through, recorded by the bar itself: its
// position and whether it was still a marquee after every step.
struct BarStep {
    int position;
    bool marquee;
};
WNDPROC SteppedBarProc;
std::vector<BarStep> BarStepsSeen;

LRESULT CALLBACK RecordBarSteps(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = CallWindowProcW(SteppedBarProc, bar, message, wParam, lParam);
    if (message == PBM_STEPIT)
        BarStepsSeen.push_back({ (int)CallWindowProcW(SteppedBarProc, bar, PBM_GETPOS, 0, 0),
                                 (GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) != 0 });
    return result;
}

// The progress dialog names the request ("正在启动" / "正在停止" before the
// service's name) and opens centred on the main window.
TEST_F(ControlTest, ProgressNamesTheRequestAndOpensCentredOnItsOwner)
{
    std::wstring name = AddService(L"progname", L"--start-pending-ms 500");
    ASSERT_GE(ShowAndSelect(name), 0);
    const struct {
        const char *title;
        UINT command;
        const wchar_t *request;
        DWORD state;
    } cases[] = {
        { "start", IDM_RUN, L"正在启动", SERVICE_RUNNING },
        { "stop", IDM_STOP, L"正在停止", SERVICE_STOPPED },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::wstring request, shownName;
        POINT centre = {}, ownerCentre = {};
        MessageBoxDriver boxes;
        DialogDriver dialogs([&](HWND dialog) {
            if (!GetDlgItem(dialog, IDC_PROGRESS_BAR))
                return;
            request = WindowTextOf(GetDlgItem(dialog, IDC_PROGRESS_REQUEST));
            shownName = WindowTextOf(GetDlgItem(dialog, IDC_PROGRESS_NAME));
            RECT rect, owner;
            GetWindowRect(dialog, &rect);
            GetWindowRect(MainWindow, &owner);
            centre = { (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2 };
            ownerCentre = { (owner.left + owner.right) / 2, (owner.top + owner.bottom) / 2 };
        });
        RunCommand(c.command);
        EXPECT_EQ(c.request, request);
        EXPECT_EQ(name, shownName);
        EXPECT_NEAR(ownerCentre.x, centre.x, 1);
        EXPECT_NEAR(ownerCentre.y, centre.y, 1);
        EXPECT_TRUE(WaitForServiceState(name, c.state, STATE_TIMEOUT_MS));
        ShowAndSelect(name);
    }
}

TEST_F(ControlTest, SlowStartAdvancesTheBarAndEndsWithTheRowRunning)
{
    std::wstring name = AddService(L"slow", L"--start-pending-ms 3000 --start-wait-hint 2000");
    int row = ShowAndSelect(name);
    ASSERT_GE(row, 0);
    ASSERT_EQ(L"已经停止", ListText(ServiceListView, row, 2));
    SERVICE_COUNTS before = ServiceCounts;

    MessageBoxDriver boxes;
    DialogWatch watch;
    // Taken when the dialog is shown, before its first poll is due; the bar
    // records every step itself, so a busy machine loses no sample.
    bool marqueeAtOpen = false;
    BarStepsSeen.clear();
    DialogDriver dialogs([&](HWND dialog) {
        HWND bar = GetDlgItem(dialog, IDC_PROGRESS_BAR);
        if (!bar)
            return;
        marqueeAtOpen = (GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) != 0;
        SteppedBarProc = (WNDPROC)SetWindowLongPtrW(bar, GWLP_WNDPROC, (LONG_PTR)RecordBarSteps);
    });
    RunCommand(IDM_RUN);

    EXPECT_TRUE(boxes.Boxes().empty()) << Narrow(boxes.Boxes().empty() ? L"" : boxes.Boxes()[0].text);
    EXPECT_EQ(std::vector<std::wstring>{ L"progress:" + name }, watch.Events());

    // The marquee runs until the first poll; then the bar is determinate and
    // steps by 2 with every poll (one a second for this wait hint).
    EXPECT_TRUE(marqueeAtOpen);
    ASSERT_GE(BarStepsSeen.size(), 2u);
    for (size_t i = 0; i < BarStepsSeen.size(); i++) {
        EXPECT_EQ(2 * (int)(i + 1), BarStepsSeen[i].position) << "step " << i;
        EXPECT_FALSE(BarStepsSeen[i].marquee) << "step " << i;
    }

    EXPECT_EQ(SERVICE_RUNNING, ServiceState(name));
    EXPECT_EQ(L"正在运行", ListText(ServiceListView, row, 2));
    EXPECT_EQ(before.running + 1, ServiceCounts.running);
    EXPECT_EQ(before.stopped - 1, ServiceCounts.stopped);
    EXPECT_EQ(L"运行:" + std::to_wstring(ServiceCounts.running), StatusText(2));
    EXPECT_EQ(L"停止:" + std::to_wstring(ServiceCounts.stopped), StatusText(3));
    EXPECT_EQ(L"当前:" + std::to_wstring(row + 1) + L"/" + std::to_wstring(ServiceCounts.total),
              StatusText(1));
}

// After an operation the counts follow the filter the list shows: only
// self-built services under 自建服务, none of them under 系统服务, and only
// inactive services under 非活动, which a start takes one away from.
TEST_F(ControlTest, CountsAfterAnOperationFollowTheFilters)
{
    std::wstring selfBuilt = AddService(L"countSelf");
    std::wstring selfBuiltRunning = AddService(L"countSelfRun", L"", true);
    for (const std::wstring *name : { &selfBuilt, &selfBuiltRunning })
        ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(*name),
                                            HOSTING_MARKER_NAME, HOSTING_MARKER));
    std::wstring plain = AddService(L"countPlain");
    std::wstring plainToo = AddService(L"countPlainToo");

    struct {
        const char *label;
        int category;           // index in the combo box
        int state;
        const std::wstring *started;
    } cases[] = {
        { "自建服务", 3, 0, &selfBuilt },
        { "系统服务", 1, 0, &plain },
        { "非活动", 0, 2, &plainToo },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ChooseFilter(CategoryCombo, c.category);
        ChooseFilter(StateCombo, c.state);
        int row = RowOf(*c.started);
        ASSERT_GE(row, 0);
        SelectOnly(row);
        SERVICE_COUNTS before = ServiceCounts;
        int rows = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
        ASSERT_EQ(rows, before.total);

        MessageBoxDriver boxes;
        RunCommand(IDM_RUN);
        ASSERT_EQ(SERVICE_RUNNING, ServiceState(*c.started));

        if (c.category == 3) {
            EXPECT_EQ(2, ServiceCounts.total);
            EXPECT_EQ(2, ServiceCounts.running);
            EXPECT_EQ(0, ServiceCounts.stopped);
        } else if (c.category == 1) {
            EXPECT_EQ(-1, RowOf(selfBuilt));
            EXPECT_EQ(before.total, ServiceCounts.total);
            EXPECT_EQ(before.running + 1, ServiceCounts.running);
            EXPECT_EQ(before.stopped - 1, ServiceCounts.stopped);
        } else {
            EXPECT_EQ(before.total - 1, ServiceCounts.total);
            EXPECT_EQ(0, ServiceCounts.running);
            EXPECT_EQ(before.stopped - 1, ServiceCounts.stopped);
        }
        EXPECT_EQ(L"运行:" + std::to_wstring(ServiceCounts.running), StatusText(2));
        EXPECT_EQ(L"停止:" + std::to_wstring(ServiceCounts.stopped), StatusText(3));
        EXPECT_TRUE(boxes.Boxes().empty());
    }
    ChooseFilter(CategoryCombo, 0);
    ChooseFilter(StateCombo, 0);
}

// A start that the service ends with an exit code: the message is the one
// the service's final status calls for, and says what the code means: the
// system's text for it, or that it is the service's own code.
TEST_F(ControlTest, FailedStartReportsTheServiceExitCode)
{
    struct {
        const wchar_t *prefix;
        const wchar_t *arguments;
        DWORD exitCode;
        DWORD specificCode;
    } cases[] = {
        // Failed before the first poll. Wine's StartServiceW answers
        // ERROR_SERVICE_REQUEST_TIMEOUT when the first state its manager
        // reads is already STOPPED (Windows answers once the service has
        // the start request): a service that reports STOPPED at once races
        // the manager's read, so it stays start-pending for a moment first.
        { L"fail", L"--start-pending-ms 300 --fail-start 1234", 1234, 0 },
        { L"failLate", L"--start-pending-ms 1500 --fail-start 1234", 1234, 0 },
        { L"failConfig", L"--start-pending-ms 300 --fail-start 1610", 1610, 0 },
        { L"failOwn", L"--start-pending-ms 300 --fail-start 1066 --specific-exit-code 42", 1066, 42 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring name = AddService(c.prefix, c.arguments);
        int row = ShowAndSelect(name);
        ASSERT_GE(row, 0);

        MessageBoxDriver boxes;
        DialogWatch watch;
        RunCommand(IDM_RUN);

        SERVICE_STATUS_PROCESS status = {};
        ASSERT_TRUE(QueryTestServiceStatus(name, &status));
        EXPECT_EQ((DWORD)SERVICE_STOPPED, status.dwCurrentState);
        EXPECT_EQ(c.exitCode, status.dwWin32ExitCode);
        EXPECT_EQ(c.specificCode, status.dwServiceSpecificExitCode);
        std::wstring expected;
        if (c.specificCode) {
            expected = SpecificExitCodeText(name, c.specificCode);
        } else {
            ASSERT_FALSE(SystemText(c.exitCode).empty()) << "the system has no text for the code";
            expected = ExitCodeText(name, c.exitCode);
        }
        EXPECT_EQ(std::vector<std::wstring>{ expected }, Texts(boxes));
        EXPECT_EQ((std::vector<std::wstring>{ L"progress:" + name, L"message:" + expected }),
                  watch.Events());
        if (!boxes.Boxes().empty()) {
            EXPECT_EQ(AppCaption, boxes.Boxes()[0].caption);
        }
        EXPECT_EQ(L"已经停止", ListText(ServiceListView, row, 2));
    }
}

// A request that the manager refuses: a start of a disabled service, a stop
// or pause the service does not accept. The call's own failure is the
// message, with the system's text for its error; the row keeps its state.
TEST_F(ControlTest, RefusedRequestShowsItsFailureWithTheSystemText)
{
    struct {
        const wchar_t *prefix;
        const wchar_t *arguments;
        bool start;
        DWORD startType;
        UINT command;
        UINT message;
        DWORD error;
        DWORD state;
    } cases[] = {
        { L"disabled", L"", false, SERVICE_DISABLED, IDM_RUN, IDS_CANNOT_START,
          ERROR_SERVICE_DISABLED, SERVICE_STOPPED },
        { L"noStop", L"--no-stop", true, SERVICE_DEMAND_START, IDM_STOP, IDS_CANNOT_STOP,
          ERROR_INVALID_SERVICE_CONTROL, SERVICE_RUNNING },
        { L"noPause", L"", true, SERVICE_DEMAND_START, IDM_PAUSE, IDS_CANNOT_PAUSE,
          ERROR_INVALID_SERVICE_CONTROL, SERVICE_RUNNING },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring name = AddService(c.prefix, c.arguments, c.start, c.startType);
        int row = ShowAndSelect(name);
        ASSERT_GE(row, 0);
        std::wstring rowState = ListText(ServiceListView, row, 2);

        MessageBoxDriver boxes;
        DialogWatch watch;
        RunCommand(c.command);

        EXPECT_EQ(c.error, WorkerExitCode());
        WCHAR format[512] = L"";
        LoadStringW(AppInstance, c.message, format, _countof(format));
        WCHAR request[512];
        wsprintfW(request, format, name.c_str());
        ASSERT_EQ(1u, boxes.Boxes().size());
        std::wstring text = boxes.Boxes()[0].text;
        EXPECT_EQ(0u, text.find(std::wstring(request) + L"\n")) << Narrow(text);
        ASSERT_FALSE(SystemText(c.error, true).empty());
        EXPECT_NE(std::wstring::npos, text.find(SystemText(c.error, true))) << Narrow(text);
        EXPECT_EQ(AppCaption, boxes.Boxes()[0].caption);
        EXPECT_EQ((std::vector<std::wstring>{ L"progress:" + name, L"message:" + text }),
                  watch.Events());
        EXPECT_EQ(c.state, ServiceState(name));
        EXPECT_EQ(rowState, ListText(ServiceListView, row, 2));
    }
}

// Pause, then run: on a paused service the run command continues it.
TEST_F(ControlTest, PauseThenRunContinuesTheService)
{
    const wchar_t *arguments[] = {
        L"--accept-pause",
        L"--accept-pause --pause-pending-ms 1500 --continue-pending-ms 1500",
    };
    for (const wchar_t *argument : arguments) {
        SCOPED_TRACE(Narrow(argument));
        std::wstring name = AddService(L"pause", argument, true);
        int row = ShowAndSelect(name);
        ASSERT_GE(row, 0);
        SERVICE_STATUS_PROCESS started = {};
        ASSERT_TRUE(QueryTestServiceStatus(name, &started));

        MessageBoxDriver boxes;
        DialogWatch watch;
        RunCommand(IDM_PAUSE);
        EXPECT_EQ(SERVICE_PAUSED, ServiceState(name));
        EXPECT_EQ(L"已经暂停", ListText(ServiceListView, row, 2));

        RunCommand(IDM_RUN);
        SERVICE_STATUS_PROCESS continued = {};
        ASSERT_TRUE(QueryTestServiceStatus(name, &continued));
        EXPECT_EQ((DWORD)SERVICE_RUNNING, continued.dwCurrentState);
        EXPECT_EQ(started.dwProcessId, continued.dwProcessId);   // the same process, continued
        EXPECT_EQ(L"正在运行", ListText(ServiceListView, row, 2));

        EXPECT_TRUE(boxes.Boxes().empty());
        EXPECT_EQ((std::vector<std::wstring>{ L"progress:" + name, L"progress:" + name }),
                  watch.Events());
    }
}

std::wstring LoadedMessage(UINT id, const std::wstring &name)
{
    WCHAR format[512] = L"";
    LoadStringW(AppInstance, id, format, _countof(format));
    WCHAR text[1024];
    wsprintfW(text, format, name.c_str());
    return text;
}

// A service that stays pending without advancing its check point is given
// its wait hint once the request has come back; then the state it is still
// pending in decides: cannot start (124), cannot stop (123) or cannot pause
// (125).
TEST_F(ControlTest, StuckCheckPointEndsAfterTheWaitHintWithTheOperationsMessage)
{
    struct {
        const wchar_t *prefix;
        const wchar_t *arguments;
        bool startFirst;
        UINT command;
        UINT message;
        DWORD pendingState;
        DWORD waitHint;
        bool pauseFirst = false;
    } cases[] = {
        { L"stuckStart", L"--hang-start --stuck-checkpoint --start-wait-hint 1000", false, IDM_RUN,
          IDS_CANNOT_START, SERVICE_START_PENDING, 1000 },
        { L"stuckStop", L"--stop-pending-ms 8000 --stuck-checkpoint --stop-wait-hint 1000", true,
          IDM_STOP, IDS_CANNOT_STOP, SERVICE_STOP_PENDING, 1000 },
        { L"stuckPause", L"--accept-pause --pause-pending-ms 8000 --stuck-checkpoint", true,
          IDM_PAUSE, IDS_CANNOT_PAUSE, SERVICE_PAUSE_PENDING, 2000 },
        // The run command continues a paused service.
        { L"stuckContinue", L"--accept-pause --continue-pending-ms 8000 --stuck-checkpoint", true,
          IDM_RUN, IDS_CANNOT_START, SERVICE_CONTINUE_PENDING, 2000, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring name = AddService(c.prefix, c.arguments, c.startFirst);
        if (c.pauseFirst) {
            ASSERT_TRUE(ControlTestService(name, SERVICE_CONTROL_PAUSE));
            ASSERT_TRUE(WaitForServiceState(name, SERVICE_PAUSED, STATE_TIMEOUT_MS));
        }
        int row = ShowAndSelect(name);
        ASSERT_GE(row, 0);

        MessageBoxDriver boxes;
        DialogWatch watch;
        DWORD started = GetTickCount();
        RunCommand(c.command);
        DWORD elapsed = GetTickCount() - started;

        std::wstring expected = LoadedMessage(c.message, name);
        EXPECT_EQ(std::vector<std::wstring>{ expected }, Texts(boxes));
        EXPECT_EQ((std::vector<std::wstring>{ L"progress:" + name, L"message:" + expected }),
                  watch.Events());
        // The first poll comes half a second after the dialog opens; from
        // then on the check point stands still for longer than the wait hint.
        // Still pending at the end: the poll did not wait for the service.
        EXPECT_GE(elapsed, 400 + c.waitHint);
        EXPECT_EQ(c.pendingState, ServiceState(name));
        EXPECT_EQ(L"未知状态", ListText(ServiceListView, row, 2));
    }
}

// A service whose process never connects in time: the manager gives up the
// start with ERROR_SERVICE_REQUEST_TIMEOUT, which message 113 reports.
TEST_F(ControlTest, StartTheManagerGivesUpOnShowsTheTimeoutMessage)
{
    std::wstring name = AddService(L"timeout", L"--dispatcher-delay-ms 60000");
    ASSERT_GE(ShowAndSelect(name), 0);

    MessageBoxDriver boxes;
    DialogWatch watch;
    RunCommand(IDM_RUN);      // Wine's manager waits about 10 s

    EXPECT_EQ((DWORD)ERROR_SERVICE_REQUEST_TIMEOUT, WorkerExitCode());
    std::wstring expected = LoadedMessage(IDS_REQUEST_TIMEOUT, name);
    EXPECT_EQ(std::vector<std::wstring>{ expected }, Texts(boxes));
    EXPECT_EQ((std::vector<std::wstring>{ L"progress:" + name, L"message:" + expected }),
              watch.Events());
}

// Counts the PBM_STEPIT messages a progress bar receives, one per poll,
// with the time of each.
WNDPROC CountedBarProc;
std::vector<DWORD> StepTimes;

LRESULT CALLBACK CountBarSteps(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == PBM_STEPIT)
        StepTimes.push_back(GetTickCount());
    return CallWindowProcW(CountedBarProc, bar, message, wParam, lParam);
}

// The poll interval is a tenth of the service's wait hint, at least a
// second: a 30 s wait hint polls every 3 s, a 2 s hint every second. The
// typical time between two polls is measured: a loaded machine can only
// make it longer, so the bound below it holds however slow the machine is,
// and an interval too short (1 s for the first service, a fifth of a
// second for the second) fails it.
TEST_F(ControlTest, PollIntervalIsATenthOfTheWaitHintAndAtLeastASecond)
{
    struct {
        const wchar_t *prefix;
        const wchar_t *arguments;
        DWORD interval;
    } cases[] = {
        { L"hint30s", L"--start-pending-ms 8000 --start-wait-hint 30000", 3000 },
        { L"hint2s", L"--start-pending-ms 4000 --start-wait-hint 2000", 1000 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring name = AddService(c.prefix, c.arguments);
        ASSERT_GE(ShowAndSelect(name), 0);

        MessageBoxDriver boxes;
        StepTimes.clear();
        HWND counted = NULL;
        DialogWatch watch([&](HWND progress) {
            if (counted)
                return;
            counted = GetDlgItem(progress, IDC_PROGRESS_BAR);
            CountedBarProc = (WNDPROC)SetWindowLongPtrW(counted, GWLP_WNDPROC,
                                                        (LONG_PTR)CountBarSteps);
        });
        RunCommand(IDM_RUN);

        ASSERT_TRUE(counted);
        EXPECT_TRUE(boxes.Boxes().empty());
        EXPECT_EQ(SERVICE_RUNNING, ServiceState(name));
        ASSERT_GE(StepTimes.size(), 2u) << "polls while the start is pending";
        std::vector<DWORD> gaps;
        for (size_t i = 1; i < StepTimes.size(); i++)
            gaps.push_back(StepTimes[i] - StepTimes[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        // Sleep may wake a timer tick early.
        EXPECT_GE(gaps[gaps.size() / 2], c.interval - 20) << "the typical time between polls";
    }
}

// The worker's negative codes only say that the service was not yet in the
// target state right after the request. Read while polling, they count as no
// result: the final state and exit code decide.
TEST_F(ControlTest, NegativeWorkerCodeLeavesTheVerdictToTheFinalState)
{
    struct {
        const wchar_t *prefix;
        const wchar_t *arguments;
        bool startFirst;
        UINT command;
        DWORD workerCode;
        DWORD finalState;
        long exitCode;          // message 122 with it, none for 0
    } cases[] = {
        { L"negStart", L"--start-pending-ms 1800 --stuck-checkpoint --start-wait-hint 5000",
          false, IDM_RUN, (DWORD)CONTROL_NOT_YET_RUNNING, SERVICE_RUNNING, 0 },
        { L"negFail",
          L"--start-pending-ms 1800 --stuck-checkpoint --start-wait-hint 5000 --fail-start 1234",
          false, IDM_RUN, (DWORD)CONTROL_NOT_YET_RUNNING, SERVICE_STOPPED, 1234 },
        { L"negStop", L"--stop-pending-ms 1800 --stuck-checkpoint --stop-wait-hint 5000",
          true, IDM_STOP, (DWORD)CONTROL_NOT_YET_STOPPED, SERVICE_STOPPED, 0 },
        { L"negPause", L"--accept-pause --pause-pending-ms 1800 --stuck-checkpoint",
          true, IDM_PAUSE, (DWORD)CONTROL_NOT_YET_PAUSED, SERVICE_PAUSED, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring name = AddService(c.prefix, c.arguments, c.startFirst);
        ASSERT_GE(ShowAndSelect(name), 0);

        MessageBoxDriver boxes;
        DialogWatch watch;
        RunCommand(c.command);

        EXPECT_EQ(c.workerCode, WorkerExitCode());
        EXPECT_EQ(c.finalState, ServiceState(name));
        std::vector<std::wstring> expected;
        if (c.exitCode)
            expected.push_back(ExitCodeText(name, c.exitCode));
        EXPECT_EQ(expected, Texts(boxes));
    }
}

// ---------------------------------------------------------------------------
// The worker's result: 0 when the request went through, the failing call's
// error otherwise, whatever the thread's last error held before.

TEST_F(ControlTest, SendServiceControlLeavesOnlyAFailingCallsError)
{
    std::wstring stopped = AddService(L"sendStart", L"--running-at-once");
    std::wstring running = AddService(L"sendRunning", L"", true);
    std::wstring noStop = AddService(L"sendNoStop", L"--no-stop", true);
    std::wstring missing = UniqueServiceName(L"sendMissing");
    struct {
        const std::wstring *name;
        int request;
        CONTROL_RESULT result;
        DWORD error;
    } cases[] = {
        { &stopped, CONTROL_START, CONTROL_DONE, NO_ERROR },
        { &running, CONTROL_START, CONTROL_FAILED, ERROR_SERVICE_ALREADY_RUNNING },
        { &noStop, SERVICE_CONTROL_STOP, CONTROL_NOT_YET_STOPPED, ERROR_INVALID_SERVICE_CONTROL },
        { &missing, CONTROL_START, CONTROL_FAILED, ERROR_SERVICE_DOES_NOT_EXIST },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(*c.name));
        // What a call before left behind (Wine was seen leaving 122 after a
        // start that succeeded).
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        CONTROL_RESULT result = SendServiceControl(ProgramConnection(), c.request, c.name->c_str());
        DWORD error = GetLastError();
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.error, error);
    }
    EXPECT_TRUE(WaitForServiceState(stopped, SERVICE_RUNNING, STATE_TIMEOUT_MS));
}

TEST_F(ControlTest, CleanStartEndsTheWorkerWithZeroAndShowsNothing)
{
    std::wstring name = AddService(L"clean", L"--running-at-once");
    ASSERT_GE(ShowAndSelect(name), 0);

    MessageBoxDriver boxes;
    DialogWatch watch;
    RunCommand(IDM_RUN);

    EXPECT_EQ(0u, WorkerExitCode());
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(std::vector<std::wstring>{ L"progress:" + name }, watch.Events());
    EXPECT_EQ(SERVICE_RUNNING, ServiceState(name));
}

// A request for a service that does not exist: the worker ends with the
// error of the open, the poll worker cannot open it either and the dialog
// says so with the system's text.
TEST_F(ControlTest, MissingServiceEndsWithTheRuntimeErrorMessage)
{
    std::wstring name = UniqueServiceName(L"missing");

    ScopedThreadStartFailure threads;
    ASSERT_TRUE(threads.installed());
    MessageBoxDriver boxes;
    DialogWatch watch;
    EXPECT_TRUE(ControlServiceByName(MainWindow, MainControlContext(), name.c_str(), CONTROL_START));

    EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, WorkerExitCode());
    ASSERT_EQ(1u, boxes.Boxes().size());
    std::wstring text = boxes.Boxes()[0].text;
    EXPECT_EQ(0u, text.find(L"发生运行时错误。\n")) << Narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(SystemText(ERROR_SERVICE_DOES_NOT_EXIST, true)))
        << Narrow(text);
    EXPECT_EQ((std::vector<std::wstring>{ L"progress:" + name, L"message:" + text }),
              watch.Events());
    // The request's worker and the dialog's poll worker, both over.
    EXPECT_EQ(2, threads.Started());
    EXPECT_TRUE(threads.StartedThreadsEnded());
}

// The file offset of a relative virtual address of a PE image.
size_t FileOffset(const std::vector<char> &image, DWORD rva)
{
    const IMAGE_NT_HEADERS *nt =
        (const IMAGE_NT_HEADERS *)&image[((const IMAGE_DOS_HEADER *)image.data())->e_lfanew];
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
        if (rva >= section->VirtualAddress &&
            rva < section->VirtualAddress + section->SizeOfRawData)
            return rva - section->VirtualAddress + section->PointerToRawData;
    }
    return 0;
}

// The entry of one id in a resource directory of the image, or null.
IMAGE_RESOURCE_DIRECTORY_ENTRY *ResourceEntry(std::vector<char> &image, size_t directory, WORD id)
{
    IMAGE_RESOURCE_DIRECTORY *header = (IMAGE_RESOURCE_DIRECTORY *)&image[directory];
    IMAGE_RESOURCE_DIRECTORY_ENTRY *entry = (IMAGE_RESOURCE_DIRECTORY_ENTRY *)(header + 1);
    for (int i = 0; i < header->NumberOfNamedEntries + header->NumberOfIdEntries; i++, entry++) {
        if (!entry->NameIsString && entry->Id == id)
            return entry;
    }
    return nullptr;
}

// The program's resources, copied with the progress dialog's template
// renumbered (116 to 117, an unused id, so the ids stay in order) and
// loaded as data; the copy's path in *path.
HMODULE LoadResourcesWithoutProgressDialog(std::wstring *path)
{
    std::ifstream in((TestDirectory() + L"..\\kelvane.exe").c_str(), std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return NULL;
    const IMAGE_NT_HEADERS *nt =
        (const IMAGE_NT_HEADERS *)&image[((const IMAGE_DOS_HEADER *)image.data())->e_lfanew];
    size_t root = FileOffset(
        image, nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress);
    IMAGE_RESOURCE_DIRECTORY_ENTRY *dialogs = root ? ResourceEntry(image, root, 5) : nullptr;
    if (!dialogs || !dialogs->DataIsDirectory)
        return NULL;
    IMAGE_RESOURCE_DIRECTORY_ENTRY *progress =
        ResourceEntry(image, root + dialogs->OffsetToDirectory, IDD_PROGRESS);
    if (!progress || ResourceEntry(image, root + dialogs->OffsetToDirectory, IDD_PROGRESS + 1))
        return NULL;
    progress->Id = IDD_PROGRESS + 1;

    *path = TestDirectory() + L"kvt_no_progress.exe";
    std::ofstream out(path->c_str(), std::ios::binary);
    out.write(image.data(), image.size());
    out.close();
    if (!out)
        return NULL;
    return LoadLibraryExW(path->c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
}

// Without its template the progress dialog cannot watch the request: the
// request is let come back and the user is told why nothing was shown.
TEST_F(ControlTest, MissingProgressTemplateWaitsForTheRequestAndSaysSo)
{
    std::wstring name = AddService(L"noTemplate", L"--running-at-once");
    std::wstring path;
    HMODULE resources = LoadResourcesWithoutProgressDialog(&path);
    ASSERT_TRUE(resources) << "error " << GetLastError();
    ASSERT_FALSE(FindResourceW(resources, MAKEINTRESOURCEW(IDD_PROGRESS), RT_DIALOG));
    ASSERT_TRUE(FindResourceW(resources, MAKEINTRESOURCEW(IDD_DELETE), RT_DIALOG));

    HINSTANCE own = AppInstance;
    AppInstance = resources;
    BOOL ran;
    bool workerEnded;
    std::vector<RecordedMessageBox> shown;
    {
        MessageBoxDriver boxes;
        ran = ControlServiceByName(MainWindow, MainControlContext(), name.c_str(), CONTROL_START);
        workerEnded = ControlWorkerThread &&
                      WaitForSingleObject(ControlWorkerThread, 0) == WAIT_OBJECT_0;
        shown = boxes.Boxes();
    }
    AppInstance = own;
    FreeLibrary(resources);
    DeleteFileW(path.c_str());

    EXPECT_TRUE(ran);
    EXPECT_TRUE(workerEnded) << "the request was left running with no one watching";
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(AppCaption, shown[0].caption);
    EXPECT_EQ(0u, shown[0].text.find(L"发生运行时错误。\n")) << Narrow(shown[0].text);
    ASSERT_FALSE(SystemText(ERROR_RESOURCE_NAME_NOT_FOUND, true).empty());
    EXPECT_NE(std::wstring::npos, shown[0].text.find(SystemText(ERROR_RESOURCE_NAME_NOT_FOUND, true)))
        << Narrow(shown[0].text);
    SERVICE_STATUS_PROCESS status = {};
    EXPECT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS))
        << "worker exit code " << WorkerExitCode() << "; service state "
        << (QueryTestServiceStatus(name, &status) ? (long)status.dwCurrentState : -1L)
        << ", exit code " << status.dwWin32ExitCode << "/" << status.dwServiceSpecificExitCode;
}

// Without a poll worker nothing would ever close the dialog: it says so and
// closes itself. The poll worker's start fails once the dialog is open; the
// control worker, started before it, runs as usual.
TEST_F(ControlTest, PollWorkerThatCannotStartEndsTheDialogWithTheRuntimeError)
{
    std::wstring name = AddService(L"noPoll", L"--running-at-once");
    ScopedThreadStartFailure threadStarts;
    ASSERT_TRUE(threadStarts.installed());

    MessageBoxDriver boxes;
    DWORD started = GetTickCount();
    bool rescued = false;
    DialogWatch watch([&](HWND progress) {
        threadStarts.Arm();
        if (GetTickCount() - started > 20000 && !rescued) {
            rescued = true;     // the dialog would stay open for good
            threadStarts.Disarm();
            EndDialog(progress, 0);
        }
    });
    BOOL ran = ControlServiceByName(MainWindow, MainControlContext(), name.c_str(), CONTROL_START);
    threadStarts.Disarm();

    EXPECT_TRUE(ran);
    EXPECT_FALSE(rescued);
    EXPECT_EQ(1, threadStarts.Failures());
    ASSERT_EQ(1u, boxes.Boxes().size());
    std::wstring text = boxes.Boxes()[0].text;
    EXPECT_EQ((std::vector<std::wstring>{ L"progress:" + name, L"message:" + text }),
              watch.Events());
    EXPECT_EQ(0u, text.find(L"发生运行时错误。\n")) << Narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(SystemText(ERROR_NOT_ENOUGH_MEMORY, true))) << Narrow(text);
    EXPECT_EQ(0u, WorkerExitCode());
    // Only the request's worker started, and it is over.
    EXPECT_EQ(1, threadStarts.Started());
    EXPECT_TRUE(threadStarts.StartedThreadsEnded());
    EXPECT_EQ(SERVICE_RUNNING, ServiceState(name));
}

// The user cannot close the progress dialog: Alt+F4, Esc and Enter do
// nothing; only the poll worker ends it.
TEST_F(ControlTest, ProgressDialogIgnoresTheUsersCloseRequests)
{
    std::wstring name = AddService(L"noClose", L"--start-pending-ms 1500");
    ASSERT_GE(ShowAndSelect(name), 0);

    MessageBoxDriver boxes;
    bool asked = false;
    LONG style = 0;
    DialogWatch watch([&](HWND progress) {
        if (asked)
            return;
        asked = true;
        style = GetWindowLongW(progress, GWL_STYLE);
        PostMessageW(progress, WM_SYSCOMMAND, SC_CLOSE, 0);
        PostMessageW(progress, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(progress, WM_COMMAND, IDCANCEL, 0);
        PostMessageW(progress, WM_COMMAND, IDOK, 0);
    });
    DWORD started = GetTickCount();
    RunCommand(IDM_RUN);
    DWORD elapsed = GetTickCount() - started;

    EXPECT_TRUE(asked);
    EXPECT_EQ(0, style & WS_SYSMENU);
    EXPECT_GE(elapsed, 1400u);
    EXPECT_EQ(SERVICE_RUNNING, ServiceState(name));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// ---------------------------------------------------------------------------
// While a request is still under way.

// StartServiceW waits until the service's process connects to the manager:
// a service that connects late keeps the worker inside the call.
const wchar_t BLOCKING_START[] = L"--dispatcher-delay-ms 2500";

TEST_F(ControlTest, SecondRequestWhileTheWorkerIsBlockedDoesNothing)
{
    std::wstring slow = AddService(L"blocked", BLOCKING_START);
    std::wstring other = AddService(L"waiting");
    ASSERT_GE(ShowAndSelect(slow), 0);

    MessageBoxDriver boxes;
    bool tried = false;
    bool workerRan = false;
    BOOL selected = -1;
    BOOL named = -1;
    size_t dialogsBefore = 0;
    size_t dialogsAfter = 0;
    DialogWatch watch([&](HWND) {
        if (tried)
            return;
        tried = true;
        workerRan = IsControlWorkerRunning() != FALSE;
        dialogsBefore = WatchedDialogs().size();
        selected = ControlSelectedService(MainWindow, CONTROL_START);
        named = ControlServiceByName(MainWindow, MainControlContext(), other.c_str(), CONTROL_START);
        dialogsAfter = WatchedDialogs().size();
    });
    RunCommand(IDM_RUN);

    ASSERT_TRUE(tried);
    EXPECT_TRUE(workerRan);
    EXPECT_FALSE(selected);
    EXPECT_FALSE(named);
    EXPECT_EQ(dialogsBefore, dialogsAfter);
    EXPECT_EQ(std::vector<std::wstring>{ L"progress:" + slow }, watch.Events());
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(SERVICE_STOPPED, ServiceState(other));
    EXPECT_TRUE(WaitForServiceState(slow, SERVICE_RUNNING, STATE_TIMEOUT_MS));
}

TEST_F(ControlTest, MainWindowRefusesToCloseDuringAnOperation)
{
    std::wstring slow = AddService(L"busy", BLOCKING_START);
    ASSERT_GE(ShowAndSelect(slow), 0);

    MessageBoxDriver boxes;
    bool closed = false;
    bool workerRan = false;
    DialogWatch watch([&](HWND) {
        if (closed)
            return;
        closed = true;
        workerRan = IsControlWorkerRunning() != FALSE;
        SendMessageW(MainWindow, WM_CLOSE, 0, 0);
    });
    RunCommand(IDM_RUN);

    ASSERT_TRUE(closed);
    EXPECT_TRUE(workerRan);
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(BUSY_TEXT, boxes.Boxes()[0].text);
    EXPECT_EQ(AppCaption, boxes.Boxes()[0].caption);
    EXPECT_EQ((std::vector<std::wstring>{ L"progress:" + slow, std::wstring(L"message:") + BUSY_TEXT }),
              watch.Events());
    EXPECT_TRUE(IsWindow(MainWindow));
    EXPECT_TRUE(IsWindowVisible(MainWindow));
    EXPECT_EQ(SERVICE_RUNNING, ServiceState(slow));
}

// ---------------------------------------------------------------------------
// Rows.

struct RowState {
    std::wstring state;
    int image;
    LPARAM param;
    UINT flags;
};

RowState ReadRow(int row)
{
    LVITEMW item = {};
    item.mask = LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    item.iItem = row;
    item.stateMask = 0xF;
    SendMessageW(ServiceListView, LVM_GETITEMW, 0, (LPARAM)&item);
    return { ListText(ServiceListView, row, 2), item.iImage, item.lParam, item.state & 0xF };
}

const UINT SELECTED = LVIS_SELECTED | LVIS_FOCUSED;
const int SELF_BUILT_RUNNING_IMAGE = 6;
const int SELF_BUILT_STOPPED_IMAGE = 7;

// The service list shows only two self-built services, in name order, so
// that the service of interest is in row 0.
class RowTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        first = AddService(L"0rowA");
        second = AddService(L"0rowB");
        for (const std::wstring *name : { &first, &second })
            ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(*name),
                                                HOSTING_MARKER_NAME, HOSTING_MARKER));
        ChooseFilter(CategoryCombo, 3);
        ClickHeader(0);
        if (SortDescending[0])
            ClickHeader(0);
        ASSERT_EQ(0, RowOf(first));
        ASSERT_EQ(1, RowOf(second));
        SelectOnly(-1);
    }

    std::wstring first;
    std::wstring second;
};

TEST_F(RowTest, RefreshServiceRowRewritesAndSelectsTheFirstRow)
{
    ASSERT_TRUE(StartTestService(first));
    ASSERT_TRUE(WaitForServiceState(first, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    ASSERT_EQ(L"已经停止", ListText(ServiceListView, 0, 2));

    RefreshServiceRow(first.c_str());

    RowState row = ReadRow(0);
    EXPECT_EQ(L"正在运行", row.state);
    EXPECT_EQ(SELF_BUILT_RUNNING_IMAGE, row.image);
    EXPECT_STREQ(first.c_str(), ((const SERVICE_RECORD *)row.param)->name);
    EXPECT_EQ(SELECTED, row.flags);
    EXPECT_EQ(0u, ReadRow(1).flags);
    EXPECT_EQ(first, ListText(ServiceListView, 0, 0));
    EXPECT_EQ(first, ListText(ServiceListView, 0, 1));     // display name defaults to the name
    EXPECT_EQ(L"当前:1/" + std::to_wstring(ServiceCounts.total), StatusText(1));
    EXPECT_EQ(GetFocus(), ServiceListView);
}

TEST_F(RowTest, SelectServiceRowSelectsTheFirstRowAndNothingForOtherNames)
{
    struct {
        std::wstring name;
        UINT first, second;
    } cases[] = {
        { first, SELECTED, 0 },
        { second, 0, SELECTED },
        { UniqueServiceName(L"0rowNone"), 0, 0 },
        { L"", 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        SelectOnly(-1);
        SelectServiceRow(c.name.c_str());
        EXPECT_EQ(c.first, ReadRow(0).flags);
        EXPECT_EQ(c.second, ReadRow(1).flags);
    }
    // The name must match exactly.
    std::wstring lower = first;
    CharLowerBuffW(&lower[0], (DWORD)lower.size());
    SelectOnly(-1);
    SelectServiceRow(lower.c_str());
    RefreshServiceRow(lower.c_str());
    EXPECT_EQ(0u, ReadRow(0).flags);
}

TEST_F(RowTest, UpdateServiceRowKeepsTheTextsOfAServiceItCannotRead)
{
    ASSERT_TRUE(StartTestService(first));
    ASSERT_TRUE(WaitForServiceState(first, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    UpdateServiceRow(0, ServiceListView, first.c_str());
    EXPECT_EQ(L"正在运行", ReadRow(0).state);

    SelectOnly(-1);
    SetStatusText(StatusBar, 1, L"x");
    UpdateServiceRow(0, ServiceListView, UniqueServiceName(L"0rowGone").c_str());
    RowState row = ReadRow(0);
    EXPECT_EQ(L"正在运行", row.state);
    EXPECT_EQ(SELF_BUILT_RUNNING_IMAGE, row.image);
    EXPECT_EQ(first, ListText(ServiceListView, 0, 0));
    EXPECT_EQ(SELECTED, row.flags);
    EXPECT_EQ(L"当前:1/" + std::to_wstring(ServiceCounts.total), StatusText(1));
}

TEST_F(RowTest, RefreshSelectedRowRereadsTheSelectedService)
{
    ASSERT_TRUE(StartTestService(second));
    ASSERT_TRUE(WaitForServiceState(second, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    SelectOnly(1);
    RefreshSelectedRow();
    EXPECT_EQ(L"正在运行", ReadRow(1).state);
    EXPECT_EQ(L"已经停止", ReadRow(0).state);

    ASSERT_TRUE(StopTestService(second));
    ASSERT_TRUE(WaitForServiceState(second, SERVICE_STOPPED, STATE_TIMEOUT_MS));
    RefreshSelectedRow();
    RowState row = ReadRow(1);
    EXPECT_EQ(L"已经停止", row.state);
    EXPECT_EQ(SELF_BUILT_STOPPED_IMAGE, row.image);
    EXPECT_STREQ(second.c_str(), ((const SERVICE_RECORD *)row.param)->name);
    EXPECT_EQ(L"当前:2/" + std::to_wstring(ServiceCounts.total), StatusText(1));

    // Nothing selected: nothing to refresh.
    SelectOnly(-1);
    RefreshSelectedRow();
    EXPECT_EQ(0u, ReadRow(0).flags);
    EXPECT_EQ(0u, ReadRow(1).flags);
}

// ---------------------------------------------------------------------------
// A service that goes away while the dialog watches it, and a poll worker
// that cannot watch it at all.

// Deletes the service through a handle of its own, as another program does.
bool DeleteServiceNow(const std::wstring &name)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), DELETE) : NULL;
    BOOL deleted = service && DeleteService(service);
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return deleted != FALSE;
}

// Whether the poll worker has made its first status read: the bar is no
// longer a marquee from then on.
bool PollingStarted(HWND progress)
{
    return !(GetWindowLongW(GetDlgItem(progress, IDC_PROGRESS_BAR), GWL_STYLE) & PBS_MARQUEE);
}

// Another program deletes the service while its start or stop is pending.
// The manager only marks it for deletion: the poll worker's open handle
// goes on answering, so the dialog follows the service to the end of its
// pending state and reports the request's outcome, which is a success. A
// started service stays, running, until it stops; a stopped one goes at
// once, and the list follows within a second or two.
TEST_F(ControlTest, ServiceDeletedWhilePendingIsFollowedToTheEndOfItsPendingState)
{
    struct {
        const wchar_t *prefix;
        const wchar_t *arguments;
        bool startFirst;
        UINT command;
        DWORD pendingState;
        bool remains;           // still there (marked for deletion) afterwards
    } cases[] = {
        { L"delStart", L"--start-pending-ms 3000 --start-wait-hint 2000", false, IDM_RUN,
          SERVICE_START_PENDING, true },
        { L"delStop", L"--stop-pending-ms 3000 --stop-wait-hint 2000", true, IDM_STOP,
          SERVICE_STOP_PENDING, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring name = AddService(c.prefix, c.arguments, c.startFirst);
        ASSERT_GE(ShowAndSelect(name), 0);

        MessageBoxDriver boxes;
        bool deleted = false;
        DWORD stateAtDeletion = 0;
        DialogWatch watch([&](HWND progress) {
            if (deleted || !PollingStarted(progress))
                return;
            stateAtDeletion = ServiceState(name);
            deleted = DeleteServiceNow(name);
        });
        DWORD started = GetTickCount();
        RunCommand(c.command);
        DWORD elapsed = GetTickCount() - started;

        ASSERT_TRUE(deleted);
        EXPECT_EQ(c.pendingState, stateAtDeletion);
        EXPECT_TRUE(boxes.Boxes().empty()) << Narrow(boxes.Boxes().empty() ? L"" : boxes.Boxes()[0].text);
        EXPECT_EQ(std::vector<std::wstring>{ L"progress:" + name }, watch.Events());
        // Followed to the end: the service is pending for 3 s.
        EXPECT_GE(elapsed, 2900u);
        if (c.remains) {
            EXPECT_EQ(SERVICE_RUNNING, ServiceState(name));
            EXPECT_EQ(L"正在运行", ListText(ServiceListView, RowOf(name), 2));
        } else {
            SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_STATUS);
            DWORD error = GetLastError();
            if (service)
                CloseServiceHandle(service);
            EXPECT_EQ(nullptr, service);
            EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, error);
            EXPECT_TRUE(WaitForCondition([&] { return RowOf(name) < 0; }, 10000))
                << "the deleted service's row is still listed";
        }
    }
}

// The poll worker's own calls fail while everything else works: the
// service cannot be opened for it, its first status read fails, or a later
// read fails. Neither Wine nor Windows can be made to refuse these calls to
// one thread of a program (a deleted service's open handle goes on
// answering, see above), so the test executable's import slots make them
// fail on every thread but the test's own, which only the poll worker
// reaches here: the control worker opens the service with the start's
// rights and reads the status with QueryServiceStatus, the poll worker
// opens it to read its status alone. The program itself calls the real functions.
DWORD TestThreadId;
void *RealOpenService;
void *RealQueryStatusEx;
LONG FailedCalls;
LONG PollReads;

SC_HANDLE WINAPI StatusOpenRefusedToOthers(SC_HANDLE manager, LPCWSTR name, DWORD access)
{
    if (GetCurrentThreadId() != TestThreadId && access == SERVICE_QUERY_STATUS) {
        InterlockedIncrement(&FailedCalls);
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return ((SC_HANDLE(WINAPI *)(SC_HANDLE, LPCWSTR, DWORD))RealOpenService)(manager, name,
                                                                            access);
}

// Fails the status reads of other threads from the read numbered
// FirstFailedRead on (1 fails them all).
LONG FirstFailedRead;

BOOL WINAPI StatusRefusedToOthers(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer,
                                  DWORD size, LPDWORD needed)
{
    if (GetCurrentThreadId() != TestThreadId &&
        InterlockedIncrement(&PollReads) >= FirstFailedRead) {
        InterlockedIncrement(&FailedCalls);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return ((BOOL(WINAPI *)(SC_HANDLE, SC_STATUS_TYPE, LPBYTE, DWORD, LPDWORD))RealQueryStatusEx)(
        service, level, buffer, size, needed);
}

TEST_F(ControlTest, PollWorkerWithoutServiceOrStatusSaysSoAndTheRequestStillRuns)
{
    // Message 112 with the system's text for the refused call.
    std::wstring runtimeError = L"发生运行时错误。\n" + SystemText(ERROR_ACCESS_DENIED, true);
    struct {
        const wchar_t *prefix;
        const char *function;
        void *replacement;
        void **real;
        LONG firstFailedRead;
        UINT message;            // 0: the runtime error
        DWORD stateAfter;        // right after the dialog
    } cases[] = {
        // The service cannot be opened, or the first read fails: the
        // request goes through all the same, and the service starts.
        { L"noService", "OpenServiceW", (void *)StatusOpenRefusedToOthers, &RealOpenService, 0,
          0, SERVICE_START_PENDING },
        { L"noStatus", "QueryServiceStatusEx", (void *)StatusRefusedToOthers, &RealQueryStatusEx, 1,
          0, SERVICE_START_PENDING },
        // A read fails while polling: polling ends, and the service, still
        // pending, has missed its target.
        { L"lostStatus", "QueryServiceStatusEx", (void *)StatusRefusedToOthers, &RealQueryStatusEx, 2,
          IDS_CANNOT_START, SERVICE_START_PENDING },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring name = AddService(c.prefix, L"--start-pending-ms 4000 --start-wait-hint 2000");
        ASSERT_GE(ShowAndSelect(name), 0);

        TestThreadId = GetCurrentThreadId();
        FailedCalls = 0;
        PollReads = 0;
        FirstFailedRead = c.firstFailedRead;
        MessageBoxDriver boxes;
        DialogWatch watch;
        DWORD started = GetTickCount();
        DWORD stateAfter = 0;
        {
            ScopedImportReplacement refused(c.function, c.replacement);
            ASSERT_GT(refused.Count(), 0u);
            *c.real = refused.Real();
            RunCommand(IDM_RUN);
            stateAfter = ServiceState(name);
        }
        DWORD elapsed = GetTickCount() - started;

        EXPECT_EQ(1, FailedCalls);
        std::wstring expected = c.message ? LoadedMessage(c.message, name) : runtimeError;
        EXPECT_EQ(std::vector<std::wstring>{ expected }, Texts(boxes));
        EXPECT_EQ((std::vector<std::wstring>{ L"progress:" + name, L"message:" + expected }),
                  watch.Events());
        // The dialog did not wait for the 4 s start.
        EXPECT_EQ(c.stateAfter, stateAfter);
        EXPECT_LT(elapsed, 3500u);
        // The request went through: the service was pending right after it.
        EXPECT_EQ((DWORD)CONTROL_NOT_YET_RUNNING, WorkerExitCode());
        EXPECT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    }
}

// ---------------------------------------------------------------------------
// Reliability: many operations leave no handles, GDI or USER objects behind.
//
struct ResourceCounts {
    DWORD handles, gdi, user;
};

ResourceCounts CountResources()
{
    return { KernelHandleCount(), GdiObjectCount(), UserObjectCount() };
}

// The counts see what is created and freed.
TEST(ResourceCountTest, CountsFollowCreatedObjects)
{
    ResourceCounts before = CountResources();
    HANDLE events[5];
    for (HANDLE &event : events)
        event = CreateEventW(NULL, FALSE, FALSE, NULL);
    HBRUSH brushes[7];
    for (int i = 0; i < 7; i++)
        brushes[i] = CreateSolidBrush(RGB(i, 0, 0));
    HWND windows[3];
    for (HWND &window : windows)
        window = CreateWindowW(L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
    ResourceCounts during = CountResources();
    for (HANDLE event : events)
        CloseHandle(event);
    for (HBRUSH brush : brushes)
        DeleteObject(brush);
    for (HWND window : windows)
        DestroyWindow(window);
    ResourceCounts after = CountResources();

    EXPECT_EQ(before.handles + 5, during.handles);
    EXPECT_EQ(before.gdi + 7, during.gdi);
    EXPECT_GE(during.user, before.user + 3);
    EXPECT_EQ(before.handles, after.handles);
    EXPECT_EQ(before.gdi, after.gdi);
    EXPECT_EQ(before.user, after.user);
}

const int RELIABILITY_CYCLES = 200;

TEST_F(ControlTest, ManyStartStopCyclesLeaveTheResourceCountsFlat)
{
    std::wstring name = AddService(L"cycle");
    int row = ShowAndSelect(name);
    ASSERT_GE(row, 0);

    MessageBoxDriver boxes;
    DialogWatch watch;
    // One cycle first, for whatever the first use creates once.
    RunCommand(IDM_RUN);
    RunCommand(IDM_STOP);
    ResourceCounts before = CountResources();

    DWORD started = GetTickCount();
    int wrongRows = 0;
    for (int cycle = 0; cycle < RELIABILITY_CYCLES; cycle++) {
        RunCommand(IDM_RUN);
        if (ListText(ServiceListView, row, 2) != L"正在运行")
            wrongRows++;
        RunCommand(IDM_STOP);
        if (ListText(ServiceListView, row, 2) != L"已经停止")
            wrongRows++;
    }
    DWORD elapsed = GetTickCount() - started;
    ResourceCounts after = CountResources();

    std::printf("%d start/stop cycles in %lu ms (%lu ms per operation)\n"
                "handles %lu -> %lu, GDI objects %lu -> %lu, USER objects %lu -> %lu\n",
                RELIABILITY_CYCLES, elapsed, elapsed / (2 * RELIABILITY_CYCLES),
                before.handles, after.handles, before.gdi, after.gdi, before.user, after.user);
    EXPECT_EQ(0, wrongRows);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ((size_t)(2 * RELIABILITY_CYCLES + 2), watch.Events().size());
    EXPECT_GT(before.handles, 0u);
    EXPECT_GT(before.gdi, 0u);
    EXPECT_GT(before.user, 0u);
    // A leak of one object per operation would add 400.
    EXPECT_LE(after.handles, before.handles + 2);
    EXPECT_LE(after.gdi, before.gdi + 2);
    EXPECT_LE(after.user, before.user + 2);
}

}  // namespace
