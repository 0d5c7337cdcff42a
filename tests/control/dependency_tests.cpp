// The checks before a start or stop: the question before starting a stopped
// service that the service depends on, and the conflict dialog before
// stopping a service that others depend on. Real services of the test
// service program; the dependency double answers the two dependency queries
// that Wine leaves empty.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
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
#include "window_actions.h"

namespace {

const wchar_t CONFLICT_CAPTION[] = L"依赖项无法操作";

bool IsConflictDialog(HWND dialog)
{
    WCHAR caption[64] = L"";
    GetWindowTextW(dialog, caption, _countof(caption));
    return lstrcmpW(caption, CONFLICT_CAPTION) == 0;
}

std::wstring Progress(const std::wstring &name)
{
    return L"progress:" + name;
}

// Message 119 as a watched dialog.
std::wstring Ask(const std::wstring &service, const std::wstring &dependency)
{
    return L"message:要启动 " + service + L" 必需要先启动 " + dependency + L"，是否继续？";
}

std::vector<int> SelectedRows()
{
    std::vector<int> rows;
    int row = -1;
    while ((row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, row, LVNI_SELECTED)) >= 0)
        rows.push_back(row);
    return rows;
}

// A double-NUL list of service names.
std::wstring DependencyList(std::initializer_list<std::wstring> names)
{
    std::wstring list;
    for (const std::wstring &name : names) {
        list += name;
        list += L'\0';
    }
    list += L'\0';
    return list;
}

class DependencyTest : public testing::Test {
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
        if (ControlWorkerThread)
            WaitForSingleObject(ControlWorkerThread, 30000);
        RemoveDependencyDouble();
        DestroyTestMainWindow();
        services_.clear();
    }

    std::wstring AddService(const wchar_t *prefix, const std::wstring &dependencies = L"",
                            const std::wstring &arguments = L"", bool start = false)
    {
        TestServiceOptions options;
        options.dependencies = dependencies;
        options.arguments = arguments;
        return AddTestService(services_, prefix, options, start);
    }

    // The main window's run command, as the toolbar button sends it.
    void Run() { SendMessageW(MainWindow, WM_COMMAND, IDM_RUN, 0); }

    TestServiceList services_;
};

// S depends on D, D on E, all stopped: the deepest question comes first, and
// each Yes starts that service with its own progress dialog before the next
// question; S starts last.
TEST_F(DependencyTest, ChainAsksFromTheDeepestUpAndStartsEachInTurn)
{
    std::wstring e = AddService(L"chainE");
    std::wstring d = AddService(L"chainD", DependencyList({ e }));
    std::wstring s = AddService(L"chainS", DependencyList({ d }));
    int row = ShowAndSelect(s);
    ASSERT_GE(row, 0);

    MessageBoxDriver boxes({ IDYES, IDYES });
    DialogWatch watch;
    Run();

    EXPECT_EQ((std::vector<std::wstring>{ Ask(d, e), Progress(e), Ask(s, d), Progress(d),
                                          Progress(s) }),
              watch.Events());
    for (const std::wstring *name : { &e, &d, &s }) {
        SCOPED_TRACE(Narrow(*name));
        EXPECT_EQ(SERVICE_RUNNING, ServiceState(*name));
        EXPECT_EQ(L"正在运行", ListText(ServiceListView, RowOf(*name), 2));
    }
    // The dependencies' rows were refreshed on the way; the command's own row
    // is the first selected one again.
    ASSERT_FALSE(SelectedRows().empty());
    EXPECT_EQ(row, SelectedRows().front());
}

// A dependency that fails to start: its own progress dialog reports its exit
// code, and the chain ends there. The service is not started without it (on
// Windows its start would fail; Wine would start it all the same).
TEST_F(DependencyTest, DependencyThatFailsToStartEndsTheChain)
{
    std::wstring e = AddService(L"failDeepE");
    // Start-pending for a moment before it fails: see FailedStartReportsTheServiceExitCode.
    std::wstring d = AddService(L"failDep", DependencyList({ e }),
                                L"--start-pending-ms 300 --fail-start 1234");
    std::wstring s = AddService(L"failTop", DependencyList({ d }));
    int row = ShowAndSelect(s);
    ASSERT_GE(row, 0);

    MessageBoxDriver boxes({ IDYES, IDYES });
    DialogWatch watch;
    Run();

    std::wstring failure = L"message:" + ExitCodeText(d, 1234);
    EXPECT_EQ((std::vector<std::wstring>{ Ask(d, e), Progress(e), Ask(s, d), Progress(d), failure }),
              watch.Events());
    EXPECT_EQ(SERVICE_RUNNING, ServiceState(e));
    EXPECT_EQ(SERVICE_STOPPED, ServiceState(d));
    EXPECT_EQ(SERVICE_STOPPED, ServiceState(s));
    EXPECT_EQ(L"已经停止", ListText(ServiceListView, row, 2));
}

TEST_F(DependencyTest, NoAtEitherQuestionStartsNothingMore)
{
    struct {
        const wchar_t *prefix;
        std::vector<int> answers;
        DWORD stateOfE;
    } cases[] = {
        { L"noDeep", { IDNO }, SERVICE_STOPPED },
        { L"noUpper", { IDYES, IDNO }, SERVICE_RUNNING },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring prefix = c.prefix;
        std::wstring e = AddService((prefix + L"E").c_str());
        std::wstring d = AddService((prefix + L"D").c_str(), DependencyList({ e }));
        std::wstring s = AddService((prefix + L"S").c_str(), DependencyList({ d }));
        ASSERT_GE(ShowAndSelect(s), 0);

        MessageBoxDriver boxes(c.answers);
        DialogWatch watch;
        Run();

        std::vector<std::wstring> expected = { Ask(d, e) };
        if (c.answers.size() > 1) {
            expected.push_back(Progress(e));
            expected.push_back(Ask(s, d));
        }
        EXPECT_EQ(expected, watch.Events());
        EXPECT_EQ(c.stateOfE, ServiceState(e));
        EXPECT_EQ(SERVICE_STOPPED, ServiceState(d));
        EXPECT_EQ(SERVICE_STOPPED, ServiceState(s));
    }
}

// Only the first entry of the dependency list counts: a group there, or a
// running service there, means nothing to ask, even with a stopped service
// behind it.
TEST_F(DependencyTest, FirstDependencyThatIsAGroupOrRunsAsksNothing)
{
    std::wstring stopped = AddService(L"firstStopped");
    std::wstring running = AddService(L"firstRunning", L"", L"", true);
    struct {
        const wchar_t *prefix;
        std::wstring dependencies;
    } cases[] = {
        { L"afterGroup", DependencyList({ L"+" + UniqueServiceName(L"group"), stopped }) },
        { L"afterRunning", DependencyList({ running, stopped }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring s = AddService(c.prefix);
        // Written as stored on Windows: the group entry stays first.
        ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, ServiceKeyPath(s), L"DependOnService",
                                       REG_MULTI_SZ, c.dependencies.data(),
                                       (DWORD)(c.dependencies.size() * sizeof(wchar_t))));
        ASSERT_GE(ShowAndSelect(s), 0);

        MessageBoxDriver boxes;
        DialogWatch watch;
        Run();

        EXPECT_EQ(std::vector<std::wstring>{ Progress(s) }, watch.Events());
        EXPECT_EQ(SERVICE_RUNNING, ServiceState(s));
        EXPECT_EQ(SERVICE_STOPPED, ServiceState(stopped));
    }
}

// A paused service is not stopped: nothing to ask, it is continued.
TEST_F(DependencyTest, PausedServiceWithAStoppedDependencyIsContinuedWithoutAQuestion)
{
    std::wstring e = AddService(L"pausedDep");
    std::wstring s = AddService(L"paused", DependencyList({ e }), L"--accept-pause", true);
    ASSERT_TRUE(ControlTestService(s, SERVICE_CONTROL_PAUSE));
    ASSERT_TRUE(WaitForServiceState(s, SERVICE_PAUSED, STATE_TIMEOUT_MS));
    ASSERT_GE(ShowAndSelect(s), 0);

    MessageBoxDriver boxes;
    DialogWatch watch;
    Run();

    EXPECT_EQ(std::vector<std::wstring>{ Progress(s) }, watch.Events());
    EXPECT_EQ(SERVICE_RUNNING, ServiceState(s));
    EXPECT_EQ(SERVICE_STOPPED, ServiceState(e));
}

// Stopping a service that another depends on goes through the conflict
// dialog; only "忽略并继续执行操作" lets the stop go ahead.
TEST_F(DependencyTest, StopWithDependentsGoesThroughTheConflictDialog)
{
    struct {
        const wchar_t *prefix;
        int button;
        BOOL ran;
        DWORD state;
    } cases[] = {
        { L"conflictOk", IDOK, FALSE, SERVICE_RUNNING },
        { L"conflictIgnore", IDC_IGNORE_AND_CONTINUE, TRUE, SERVICE_STOPPED },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.prefix));
        std::wstring x = AddService(c.prefix, L"", L"", true);
        std::wstring y = AddService((std::wstring(c.prefix) + L"Dependent").c_str(),
                                    DependencyList({ x }));
        ASSERT_GE(ShowAndSelect(x), 0);

        MessageBoxDriver boxes;
        bool ignoreEnabled = false;
        int conflicts = 0;
        DialogDriver driver([&](HWND dialog) {
            if (!IsConflictDialog(dialog))
                return;
            conflicts++;
            ignoreEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_IGNORE_AND_CONTINUE)) != FALSE;
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED),
                         (LPARAM)GetDlgItem(dialog, c.button));
        });
        DialogWatch watch;
        UpdateCommandStates(MainWindow, NULL, SERVICE_STOPPED);
        BOOL ran = ControlSelectedService(MainWindow, SERVICE_CONTROL_STOP);

        EXPECT_EQ(c.ran, ran);
        EXPECT_EQ(1, conflicts);
        EXPECT_TRUE(ignoreEnabled);     // the dependent is stopped
        std::vector<std::wstring> expected = { std::wstring(L"dialog:") + CONFLICT_CAPTION };
        if (c.ran)
            expected.push_back(Progress(x));
        EXPECT_EQ(expected, watch.Events());
        EXPECT_TRUE(boxes.Boxes().empty());
        EXPECT_EQ(c.state, ServiceState(x));
    }
}

// The run, pause and stop commands first show the state the service is
// heading for. An operation that is given up, refused or fails leaves the
// service where it was, and the commands must say so once it is over.
TEST_F(DependencyTest, CommandStatesFollowTheRealStateOnceTheOperationIsOver)
{
    struct {
        const char *label;
        UINT command;
        std::vector<int> answers;   // for the message boxes
        DWORD state;                // the service's state afterwards
        bool run, stop;
    } cases[] = {
        { "确定 in the conflict dialog", IDM_STOP, {}, SERVICE_RUNNING, false, true },
        { "No at message 119", IDM_RUN, { IDNO }, SERVICE_STOPPED, true, false },
        { "refused stop", IDM_STOP, {}, SERVICE_RUNNING, false, false },
        { "refused start", IDM_RUN, {}, SERVICE_STOPPED, true, false },
    };
    std::wstring conflicting = AddService(L"statesConflict", L"", L"", true);
    AddService(L"statesDependent", DependencyList({ conflicting }));
    std::wstring dependency = AddService(L"statesDependency");
    std::wstring asking = AddService(L"statesAsking", DependencyList({ dependency }));
    std::wstring noStop = AddService(L"statesNoStop", L"", L"--no-stop", true);
    std::wstring disabled = AddService(L"statesDisabled");
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, disabled.c_str(), SERVICE_CHANGE_CONFIG);
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED,
                                     SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL, NULL, NULL, NULL));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    const std::wstring *names[] = { &conflicting, &asking, &noStop, &disabled };

    for (size_t i = 0; i < _countof(cases); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.label);
        ASSERT_GE(ShowAndSelect(*names[i]), 0);

        MessageBoxDriver boxes(c.answers);
        DialogDriver driver([&](HWND dialog) {
            if (IsConflictDialog(dialog))
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             (LPARAM)GetDlgItem(dialog, IDOK));
        });
        SendMessageW(MainWindow, WM_COMMAND, c.command, 0);
        if (ControlWorkerThread)
            WaitForSingleObject(ControlWorkerThread, 30000);

        EXPECT_EQ(c.state, ServiceState(*names[i]));
        EXPECT_EQ(c.run, ButtonEnabled(IDM_RUN));
        EXPECT_EQ(c.run, MenuEnabled(IDM_RUN));
        EXPECT_FALSE(ButtonEnabled(IDM_PAUSE));
        EXPECT_FALSE(MenuEnabled(IDM_PAUSE));
        EXPECT_EQ(c.stop, ButtonEnabled(IDM_STOP));
        EXPECT_EQ(c.stop, MenuEnabled(IDM_STOP));
    }
}

// A pause asks nothing, whatever depends on the service.
TEST_F(DependencyTest, PauseWithRunningDependentsShowsNoConflictDialog)
{
    std::wstring x = AddService(L"pauseBase", L"", L"--accept-pause", true);
    std::wstring y = AddService(L"pauseDependent", DependencyList({ x }), L"", true);
    ASSERT_GE(ShowAndSelect(x), 0);

    MessageBoxDriver boxes;
    int conflicts = 0;
    DialogDriver driver([&](HWND dialog) {
        if (IsConflictDialog(dialog)) {
            conflicts++;
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
    });
    DialogWatch watch;
    SendMessageW(MainWindow, WM_COMMAND, IDM_PAUSE, 0);

    EXPECT_EQ(0, conflicts);
    EXPECT_EQ(std::vector<std::wstring>{ Progress(x) }, watch.Events());
    EXPECT_EQ(SERVICE_PAUSED, ServiceState(x));
    EXPECT_EQ(SERVICE_RUNNING, ServiceState(y));
}

DWORD ProcessOf(const std::wstring &name)
{
    SERVICE_STATUS_PROCESS status = {};
    return QueryTestServiceStatus(name, &status) ? status.dwProcessId : 0;
}

// Message 400: the question before a restart stops the services that run
// on the service.
std::wstring RestartAsk(const std::wstring &service, std::initializer_list<std::wstring> dependents)
{
    std::wstring list;
    for (const std::wstring &name : dependents)
        list += L"\n    " + name;
    return L"message:以下正在运行的服务依赖于 " + service + L"，重新启动时将先停止它们，之后再依次启动：" +
           list + L"\n\n是否继续？";
}

// 重新启动 of a service nothing depends on: one progress dialog for the
// stop, one for the start, no question, and a new process.
TEST_F(DependencyTest, RestartStopsAndStartsAPlainServiceWithTwoProgressDialogs)
{
    std::wstring x = AddService(L"restartPlain", L"", L"", true);
    DWORD before = ProcessOf(x);
    ASSERT_NE(0u, before);
    int row = ShowAndSelect(x);
    ASSERT_GE(row, 0);

    MessageBoxDriver boxes;
    DialogWatch watch;
    SendMessageW(MainWindow, WM_COMMAND, IDM_RESTART, 0);

    EXPECT_EQ((std::vector<std::wstring>{ Progress(x), Progress(x) }), watch.Events());
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(SERVICE_RUNNING, ServiceState(x));
    EXPECT_NE(before, ProcessOf(x));
    EXPECT_EQ(L"正在运行", ListText(ServiceListView, row, 2));
    EXPECT_EQ(std::vector<int>{ row }, SelectedRows());
}

// Z depends on Y, Y on X, all running. A restart of X names Y and Z in one
// question; agreed to, it stops Z, Y and X, starts X, then Y and Z again,
// each with its progress dialog. Refused, nothing happens.
TEST_F(DependencyTest, RestartWithRunningDependentsStopsThemFirstAndStartsThemAgainInOrder)
{
    std::wstring x = AddService(L"restartX", L"", L"", true);
    std::wstring y = AddService(L"restartY", DependencyList({ x }), L"", true);
    std::wstring z = AddService(L"restartZ", DependencyList({ y }), L"", true);
    ASSERT_GE(ShowAndSelect(x), 0);

    struct {
        int answer;
        bool restarted;
    } cases[] = { { IDNO, false }, { IDYES, true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer == IDYES ? "yes" : "no");
        DWORD before[3] = { ProcessOf(x), ProcessOf(y), ProcessOf(z) };
        MessageBoxDriver boxes({ c.answer });
        DialogWatch watch;
        BOOL restarted = RestartSelectedService(MainWindow);

        EXPECT_EQ(c.restarted, restarted != FALSE);
        std::vector<std::wstring> expected = { RestartAsk(x, { z, y }) };
        if (c.restarted)
            expected.insert(expected.end(), { Progress(z), Progress(y), Progress(x), Progress(x),
                                              Progress(y), Progress(z) });
        EXPECT_EQ(expected, watch.Events());
        const std::wstring *names[3] = { &x, &y, &z };
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(SERVICE_RUNNING, ServiceState(*names[i])) << Narrow(*names[i]);
            EXPECT_EQ(c.restarted, ProcessOf(*names[i]) != before[i]) << Narrow(*names[i]);
        }
        EXPECT_EQ(std::vector<int>{ RowOf(x) }, SelectedRows());
    }
}

// Eight running dependents with long names: the question before the
// restart lists as many as fit, counts all of them in one line
// ("… 等 8 个服务") and still ends with its question.
TEST_F(DependencyTest, RestartQuestionWithManyLongNamesKeepsItsQuestion)
{
    std::wstring x = AddService(L"restartMany", L"", L"", true);
    std::vector<std::wstring> dependents;
    for (int i = 0; i < 8; i++) {
        std::wstring name = UniqueServiceName(L"longdep") + L"_" + std::wstring(160, L'n');
        TestServiceOptions options;
        options.dependencies = DependencyList({ x });
        ASSERT_TRUE(CreateTestService(name, options)) << Narrow(name);
        services_.push_back(std::make_unique<ScopedTestService>(name));
        ASSERT_TRUE(StartTestService(name));
        ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
        dependents.push_back(name);
    }
    ASSERT_GE(ShowAndSelect(x), 0);

    MessageBoxDriver boxes({ IDNO });
    EXPECT_FALSE(RestartSelectedService(MainWindow));
    ASSERT_EQ(1u, boxes.Boxes().size());
    const std::wstring &ask = boxes.Boxes()[0].text;
    const std::wstring question = L"\n\n是否继续？";
    ASSERT_GT(ask.size(), question.size());
    EXPECT_EQ(question, ask.substr(ask.size() - question.size())) << Narrow(ask);
    EXPECT_NE(std::wstring::npos, ask.find(L"\n    … 等 8 个服务\n\n是否继续？")) << Narrow(ask);
    // Every name listed is whole: each listed line is one of the dependents.
    size_t listed = 0;
    for (const std::wstring &name : dependents)
        listed += ask.find(L"\n    " + name + L"\n") != std::wstring::npos;
    EXPECT_GE(listed, 1u);
    EXPECT_LT(listed, dependents.size());
    for (const std::wstring &name : dependents)
        EXPECT_EQ(SERVICE_RUNNING, ServiceState(name));
}

}  // namespace
