// Several selected services at once: start, stop, restart and delete with
// one progress dialog and one summary read from the message box; the
// commands available for a mixed selection; the dependency order, checked
// through the dependency double.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "control/control.h"
#include "control_test_support.h"
#include "dependency_double.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "thread_start_double.h"
#include "window_actions.h"

namespace {

DWORD ProcessOf(const std::wstring &name)
{
    SERVICE_STATUS_PROCESS status = {};
    return QueryTestServiceStatus(name, &status) ? status.dwProcessId : 0;
}

bool Exists(const std::wstring &name)
{
    SERVICE_STATUS_PROCESS status = {};
    return QueryTestServiceStatus(name, &status);
}

bool Enabled(UINT command)
{
    LRESULT state = SendMessageW(Toolbar, TB_GETSTATE, command, 0);
    bool button = (state & TBSTATE_ENABLED) && !(state & TBSTATE_INDETERMINATE);
    bool menu = !(GetMenuState(GetMenu(MainWindow), command, MF_BYCOMMAND) &
                  (MF_GRAYED | MF_DISABLED));
    EXPECT_EQ(button, menu) << command;
    return button && menu;
}

std::wstring SummaryHead(int total, int succeeded, int failed, int skipped)
{
    return L"共 " + std::to_wstring(total) + L" 个服务：成功 " + std::to_wstring(succeeded) +
           L" 个，失败 " + std::to_wstring(failed) + L" 个，跳过 " + std::to_wstring(skipped) +
           L" 个。";
}

bool HasLine(const std::wstring &text, const std::wstring &start)
{
    return text.find(L"\n" + start) != std::wstring::npos;
}

class BulkTest : public testing::Test {
protected:
    void SetUp() override
    {
        CurrentCategory = CATEGORY_ALL;
        CurrentStateFilter = STATE_FILTER_ALL;
        ASSERT_TRUE(CreateTestMainWindow());
        ASSERT_TRUE(InstallDependencyDouble());
    }
    void TearDown() override
    {
        RemoveDependencyDouble();
        DestroyTestMainWindow();
        services_.clear();
    }

    std::wstring Add(const wchar_t *prefix, bool start = false,
                     TestServiceOptions options = TestServiceOptions())
    {
        return AddTestService(services_, prefix, options, start);
    }

    // Refreshes and selects exactly these rows; the commands follow once
    // the posted update has arrived.
    void Select(const std::vector<std::wstring> &names)
    {
        SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
        ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        for (const std::wstring &name : names) {
            ASSERT_GE(RowOf(name), 0) << Narrow(name);
            ListView_SetItemState(ServiceListView, RowOf(name), LVIS_SELECTED, LVIS_SELECTED);
        }
        PumpMessages();
        ASSERT_EQ((int)names.size(),
                  (int)SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0));
    }

    // Runs a command and answers the message boxes; counts the progress
    // dialogs that opened.
    std::vector<RecordedMessageBox> Run(UINT command, std::vector<int> answers = {})
    {
        int progress = 0;
        DialogDriver dialogs([&](HWND dialog) {
            WCHAR caption[32] = L"";
            GetWindowTextW(dialog, caption, _countof(caption));
            if (lstrcmpW(caption, L"批量操作") == 0)
                progress++;
        });
        MessageBoxDriver boxes(answers);
        SendMessageW(MainWindow, WM_COMMAND, command, 0);
        progressDialogs = progress;
        return boxes.Boxes();
    }

    int progressDialogs = 0;
    TestServiceList services_;
};

// Four selected: two start, one whose program is missing fails with the
// system's reason, one that already runs is skipped and named.
TEST_F(BulkTest, StartOfAMixEndsWithOneSummaryOfFailuresAndSkips)
{
    std::wstring a = Add(L"bulkA");
    std::wstring b = Add(L"bulkB");
    TestServiceOptions broken;
    broken.binaryPath = L"C:\\kvt_no_such_folder\\missing.exe";
    std::wstring c = Add(L"bulkBroken", false, broken);
    std::wstring d = Add(L"bulkRunning", true);
    Select({ a, b, c, d });
    EXPECT_TRUE(Enabled(IDM_RUN));
    EXPECT_TRUE(Enabled(IDM_STOP));

    std::vector<RecordedMessageBox> boxes = Run(IDM_RUN);

    EXPECT_EQ(1, progressDialogs);
    ASSERT_EQ(1u, boxes.size());
    const std::wstring &text = boxes[0].text;
    EXPECT_EQ(AppCaption, boxes[0].caption);
    EXPECT_EQ(0u, text.find(SummaryHead(4, 2, 1, 1))) << Narrow(text);
    EXPECT_TRUE(HasLine(text, c + L"：")) << Narrow(text);
    EXPECT_TRUE(HasLine(text, d + L"：已跳过")) << Narrow(text);
    EXPECT_FALSE(HasLine(text, a + L"：")) << Narrow(text);
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(a));
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(b));
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(c));
    for (const std::wstring &name : { a, b, d })
        EXPECT_EQ(L"正在运行", ListText(ServiceListView, RowOf(name), 2)) << Narrow(name);
    EXPECT_EQ(L"已经停止", ListText(ServiceListView, RowOf(c), 2));
}

// Stop of three running and one that accepts no stop: that one is skipped.
TEST_F(BulkTest, StopSkipsTheServiceThatAcceptsNoStop)
{
    std::wstring a = Add(L"bulkStopA", true);
    std::wstring b = Add(L"bulkStopB", true);
    TestServiceOptions stubborn;
    stubborn.arguments = L"--no-stop";
    std::wstring c = Add(L"bulkNoStop", true, stubborn);
    Select({ a, b, c });

    std::vector<RecordedMessageBox> boxes = Run(IDM_STOP);

    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(0u, boxes[0].text.find(SummaryHead(3, 2, 0, 1))) << Narrow(boxes[0].text);
    EXPECT_TRUE(HasLine(boxes[0].text, c + L"：已跳过")) << Narrow(boxes[0].text);
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(a));
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(b));
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(c));
}

// The rows' state texts read when the summary box is activated, before
// the box's driver answers it.
std::vector<std::wstring> RowsToRead;
std::vector<std::wstring> RowsAtSummary;
HHOOK SummaryHook;

LRESULT CALLBACK ReadRowsAtSummary(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && RowsAtSummary.empty()) {
        WCHAR name[16] = L"";
        GetClassNameW((HWND)wParam, name, _countof(name));
        // The summary is the box with a text; the progress dialog has none.
        if (lstrcmpW(name, L"#32770") == 0 && GetDlgItem((HWND)wParam, 0xFFFF)) {
            for (const std::wstring &row : RowsToRead)
                RowsAtSummary.push_back(ListText(ServiceListView, RowOf(row), 2));
        }
    }
    return CallNextHookEx(SummaryHook, code, wParam, lParam);
}

// While the summary is read, the rows already show what the run did: the
// stopped services say 已经停止, not the 正在运行 of before.
TEST_F(BulkTest, SummaryComesAfterTheRowsShowTheResult)
{
    std::wstring a = Add(L"bulkShownA", true);
    std::wstring b = Add(L"bulkShownB", true);
    Select({ a, b });
    ASSERT_EQ(L"正在运行", ListText(ServiceListView, RowOf(a), 2));

    RowsToRead = { a, b };
    RowsAtSummary.clear();
    std::vector<RecordedMessageBox> boxes;
    {
        MessageBoxDriver driver;
        // Installed after the driver, so called before it.
        SummaryHook = SetWindowsHookExW(WH_CBT, ReadRowsAtSummary, NULL, GetCurrentThreadId());
        ASSERT_TRUE(SummaryHook);
        SendMessageW(MainWindow, WM_COMMAND, IDM_STOP, 0);
        UnhookWindowsHookEx(SummaryHook);
        boxes = driver.Boxes();
    }
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ((std::vector<std::wstring>{ L"已经停止", L"已经停止" }), RowsAtSummary)
        << Narrow(boxes[0].text);
}

// Ten running services restarted in one go: each runs again in a new
// process, and the summary says so.
TEST_F(BulkTest, TenServicesRestartInOneGo)
{
    std::vector<std::wstring> names;
    std::vector<DWORD> before;
    for (int i = 0; i < 10; i++) {
        names.push_back(Add((L"bulkRestart" + std::to_wstring(i)).c_str(), true));
        before.push_back(ProcessOf(names.back()));
    }
    Select(names);
    EXPECT_TRUE(Enabled(IDM_RESTART));

    std::vector<RecordedMessageBox> boxes = Run(IDM_RESTART);

    EXPECT_EQ(1, progressDialogs);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(SummaryHead(10, 10, 0, 0), boxes[0].text);
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(names[i])) << Narrow(names[i]);
        EXPECT_NE(before[i], ProcessOf(names[i])) << Narrow(names[i]);
    }
}

// Delete asks once, naming how many and which; no deletes nothing.
TEST_F(BulkTest, DeleteAsksOnceNamingEveryServiceAndRemovesTheRows)
{
    std::wstring a = Add(L"bulkDelA");
    std::wstring b = Add(L"bulkDelB", true);
    std::wstring c = Add(L"bulkDelC");
    Select({ a, b, c });

    std::vector<RecordedMessageBox> boxes = Run(IDM_DELETE, { IDNO });
    ASSERT_EQ(1u, boxes.size());
    const std::wstring &ask = boxes[0].text;
    EXPECT_EQ(0u, ask.find(L"确实要删除以下 3 个服务吗？")) << Narrow(ask);
    for (const std::wstring &name : { a, b, c }) {
        EXPECT_TRUE(HasLine(ask, L"    " + name)) << Narrow(name);
        EXPECT_TRUE(Exists(name));
    }
    EXPECT_EQ(0, progressDialogs);

    boxes = Run(IDM_DELETE, { IDYES });
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(SummaryHead(3, 3, 0, 0), boxes[1].text);
    for (const std::wstring &name : { a, c }) {
        EXPECT_FALSE(Exists(name)) << Narrow(name);
        EXPECT_LT(RowOf(name), 0) << Narrow(name);
    }
    // The running one is marked for deletion; it goes once it has stopped.
    StopTestService(b);
    EXPECT_TRUE(WaitForCondition([&] { return !Exists(b); }, STATE_TIMEOUT_MS));
}

// A command is available when it applies to at least one selected row.
TEST_F(BulkTest, MixedSelectionEnablesWhatAppliesToAnyRow)
{
    std::wstring stopped1 = Add(L"bulkMixS1");
    std::wstring stopped2 = Add(L"bulkMixS2");
    std::wstring running = Add(L"bulkMixR", true);

    Select({ stopped1, stopped2 });
    EXPECT_TRUE(Enabled(IDM_RUN));
    EXPECT_FALSE(Enabled(IDM_STOP));
    EXPECT_FALSE(Enabled(IDM_PAUSE));
    EXPECT_FALSE(Enabled(IDM_RESTART));
    EXPECT_TRUE(Enabled(IDM_DELETE));

    Select({ stopped1, running });
    EXPECT_TRUE(Enabled(IDM_RUN));
    EXPECT_TRUE(Enabled(IDM_STOP));
    EXPECT_TRUE(Enabled(IDM_RESTART));
}

// Z depends on Y, Y on X; W stands alone. A start takes X, Y, Z in that
// order, a stop Z, Y, X, whatever order the rows were in.
TEST_F(BulkTest, DependencyOrderStartsWhatAServiceNeedsFirstAndStopsDependentsFirst)
{
    std::wstring x = Add(L"orderX");
    TestServiceOptions onX;
    onX.dependencies = x + L'\0' + L'\0';
    std::wstring y = Add(L"orderY", false, onX);
    TestServiceOptions onY;
    onY.dependencies = y + L'\0' + L'\0';
    std::wstring z = Add(L"orderZ", false, onY);
    std::wstring w = Add(L"orderW");

    std::vector<LPCWSTR> names = { z.c_str(), w.c_str(), x.c_str(), y.c_str() };
    OrderServicesByDependencies(ProgramConnection(), names.data(), (int)names.size(), FALSE);
    auto position = [&](const std::wstring &name) {
        for (size_t i = 0; i < names.size(); i++)
            if (name == names[i])
                return (int)i;
        return -1;
    };
    EXPECT_LT(position(x), position(y));
    EXPECT_LT(position(y), position(z));
    EXPECT_GE(position(w), 0);

    OrderServicesByDependencies(ProgramConnection(), names.data(), (int)names.size(), TRUE);
    EXPECT_LT(position(z), position(y));
    EXPECT_LT(position(y), position(x));

    // Through the command: all three start, none fails for want of another.
    Select({ z, y, x });
    std::vector<RecordedMessageBox> boxes = Run(IDM_RUN);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(SummaryHead(3, 3, 0, 0), boxes[0].text);
    Select({ x, z, y });
    boxes = Run(IDM_STOP);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(SummaryHead(3, 3, 0, 0), boxes[0].text);
}

// A bulk request whose worker thread cannot start did nothing: it says so
// (with the system's reason) instead of a summary counting every service as
// done, and the services stay as they were.
TEST_F(BulkTest, RequestWhoseWorkerCannotStartSaysItDidNotRun)
{
    std::wstring first = Add(L"notrun1");
    std::wstring second = Add(L"notrun2");
    LPCWSTR names[] = { first.c_str(), second.c_str() };

    ScopedThreadStartFailure threads;
    ASSERT_TRUE(threads.installed());
    threads.Arm();
    MessageBoxDriver boxes;
    EXPECT_FALSE(ControlServices(MainWindow, ProgramConnection(), names, 2, BULK_START));
    threads.Disarm();

    EXPECT_GE(threads.Failures(), 1);
    ASSERT_EQ(1u, boxes.Boxes().size());
    const std::wstring &text = boxes.Boxes()[0].text;
    EXPECT_EQ(0u, text.find(L"请求没有执行：所选的 2 个服务都没有处理。\n")) << Narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(SystemText(ERROR_NOT_ENOUGH_MEMORY, true)))
        << Narrow(text);
    EXPECT_EQ(std::wstring::npos, text.find(L"成功")) << Narrow(text);
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(first));
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(second));
}

// Twelve services with long names: the question comes first, then as many
// names as fit, whole, and one line counting all twelve.
TEST_F(BulkTest, DeleteQuestionWithManyLongNamesListsWholeNamesAndCountsThem)
{
    std::vector<std::wstring> names;
    for (int i = 0; i < 12; i++) {
        std::wstring name = UniqueServiceName(L"longdel") + L"_" + std::wstring(160, L'd');
        ASSERT_TRUE(CreateTestService(name)) << Narrow(name);
        services_.push_back(std::make_unique<ScopedTestService>(name));
        names.push_back(name);
    }
    Select(names);

    std::vector<RecordedMessageBox> boxes = Run(IDM_DELETE, { IDNO });
    ASSERT_EQ(1u, boxes.size());
    const std::wstring &ask = boxes[0].text;
    EXPECT_EQ(0u, ask.find(L"确实要删除以下 12 个服务吗？此操作不可恢复。\n    ")) << Narrow(ask);
    const std::wstring more = L"\n    … 等 12 个服务";
    ASSERT_GT(ask.size(), more.size());
    EXPECT_EQ(more, ask.substr(ask.size() - more.size())) << Narrow(ask);
    size_t listed = 0;
    for (const std::wstring &name : names) {
        listed += HasLine(ask, L"    " + name + L"\n");
        EXPECT_TRUE(Exists(name));
    }
    EXPECT_GE(listed, 1u);
    EXPECT_LT(listed, names.size());
}

}  // namespace
