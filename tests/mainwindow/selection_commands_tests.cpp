// The control commands for several selected rows: a command is available
// when it applies to at least one selected service, by the service's state
// and the controls it accepts, exactly as it would be for that service
// selected alone. Read from the toolbar and the 项目 menu.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

const DWORD STATE_TIMEOUT_MS = 10000;

// Run, pause and stop; restart always goes with stop.
struct Commands {
    bool run, pause, stop;
    bool operator==(const Commands &other) const
    {
        return run == other.run && pause == other.pause && stop == other.stop;
    }
};

void PrintTo(const Commands &c, std::ostream *out)
{
    *out << "{ run " << c.run << ", pause " << c.pause << ", stop " << c.stop << " }";
}

// The commands as the toolbar shows them; the 项目 menu must agree, restart
// must go with stop.
Commands ShownCommands()
{
    HMENU menu = GetMenu(MainWindow);
    Commands shown = { ButtonEnabled(IDM_RUN), ButtonEnabled(IDM_PAUSE), ButtonEnabled(IDM_STOP) };
    EXPECT_EQ(shown.run, MenuEnabled(IDM_RUN, menu));
    EXPECT_EQ(shown.pause, MenuEnabled(IDM_PAUSE, menu));
    EXPECT_EQ(shown.stop, MenuEnabled(IDM_STOP, menu));
    EXPECT_EQ(shown.stop, ButtonEnabled(IDM_RESTART));
    EXPECT_EQ(shown.stop, MenuEnabled(IDM_RESTART, menu));
    return shown;
}

enum Kind { STOPPED, RUNNING, PAUSABLE, PAUSED, NO_STOP, PENDING, KIND_COUNT };

// One service for each state and set of accepted controls a selection can
// meet.
class SelectionCommandsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        struct { const wchar_t *prefix; const wchar_t *arguments; DWORD state; } kinds[] = {
            { L"selStopped", L"", SERVICE_STOPPED },
            { L"selRunning", L"", SERVICE_RUNNING },              // accepts stop only
            { L"selPausable", L"--accept-pause", SERVICE_RUNNING },
            { L"selPaused", L"--accept-pause", SERVICE_PAUSED },
            { L"selNoStop", L"--no-stop", SERVICE_RUNNING },       // accepts nothing
            { L"selPending", L"--hang-start", SERVICE_START_PENDING },
        };
        for (int kind = 0; kind < KIND_COUNT; kind++) {
            names[kind] = UniqueServiceName(kinds[kind].prefix);
            TestServiceOptions options;
            options.arguments = kinds[kind].arguments;
            ASSERT_TRUE(CreateTestService(names[kind], options));
            if (kinds[kind].state == SERVICE_STOPPED)
                continue;
            ASSERT_TRUE(StartTestService(names[kind]));
            if (kinds[kind].state == SERVICE_PAUSED) {
                ASSERT_TRUE(WaitForServiceState(names[kind], SERVICE_RUNNING, STATE_TIMEOUT_MS));
                ASSERT_TRUE(ControlTestService(names[kind], SERVICE_CONTROL_PAUSE));
            }
            ASSERT_TRUE(WaitForServiceState(names[kind], kinds[kind].state, STATE_TIMEOUT_MS));
        }
    }

    static void TearDownTestSuite()
    {
        for (const std::wstring &name : names)
            if (!name.empty())
                DeleteTestService(name);
    }

    void SetUp() override
    {
        CurrentCategory = CATEGORY_ALL;
        CurrentStateFilter = STATE_FILTER_ALL;
        ASSERT_TRUE(CreateTestMainWindow());
        for (const std::wstring &name : names)
            ASSERT_GE(RowOf(name), 0) << Narrow(name);
    }

    void TearDown() override { DestroyTestMainWindow(); }

    // Selects the rows of these services as the mouse does and waits for the
    // update of the commands that the main window posts itself.
    static void Select(const std::vector<Kind> &kinds)
    {
        std::vector<int> rows;
        for (Kind kind : kinds)
            rows.push_back(RowOf(names[kind]));
        SelectOnly(rows);
        ASSERT_TRUE(WaitForCondition(
            [] {
                PumpMessages();
                return !GetPropW(MainWindow, SELECTION_PENDING_PROPERTY);
            },
            STATE_TIMEOUT_MS));
        ASSERT_EQ((int)kinds.size(),
                  (int)SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0));
    }

    static std::wstring names[KIND_COUNT];
};

std::wstring SelectionCommandsTest::names[KIND_COUNT];

std::string KindsText(const std::vector<Kind> &kinds)
{
    static const char *const texts[] = { "stopped", "running", "pausable", "paused", "noStop",
                                         "pending" };
    std::string text;
    for (Kind kind : kinds)
        text += std::string(text.empty() ? "" : "+") + texts[kind];
    return text;
}

TEST_F(SelectionCommandsTest, ManyRowsEnableWhatTheirStatesAndAcceptedControlsAllow)
{
    const struct {
        std::vector<Kind> selection;
        Commands expected;
    } cases[] = {
        // Running and starting, but neither accepts a control.
        { { NO_STOP, PENDING }, { false, false, false } },
        // Two running, neither accepts pause.
        { { RUNNING, NO_STOP }, { false, false, true } },
        { { RUNNING, PAUSABLE }, { false, true, true } },
        { { STOPPED, NO_STOP }, { true, false, false } },
        { { STOPPED, PENDING }, { true, false, false } },
        { { PAUSED, PENDING }, { true, false, true } },
        { { PENDING, PAUSABLE }, { false, true, true } },
        { { STOPPED, RUNNING, NO_STOP }, { true, false, true } },
        { { STOPPED, RUNNING, PAUSABLE, PAUSED, NO_STOP, PENDING }, { true, true, true } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(KindsText(c.selection));
        Select(c.selection);
        EXPECT_EQ(c.expected, ShownCommands());
        // The commands that need any selected service stay available.
        for (UINT command : { IDM_DELETE, IDM_COPY })
            EXPECT_TRUE(MenuEnabled(command)) << command;
    }
}

// Every pair of rows enables the union of what each row enables alone.
TEST_F(SelectionCommandsTest, TwoRowsEnableWhatEitherEnablesAlone)
{
    Commands alone[KIND_COUNT];
    for (int kind = 0; kind < KIND_COUNT; kind++) {
        Select({ (Kind)kind });
        alone[kind] = ShownCommands();
    }
    // The single rows themselves, as the one-row rule has them.
    EXPECT_EQ((Commands{ true, false, false }), alone[STOPPED]);
    EXPECT_EQ((Commands{ false, false, true }), alone[RUNNING]);
    EXPECT_EQ((Commands{ false, true, true }), alone[PAUSABLE]);
    EXPECT_EQ((Commands{ true, false, true }), alone[PAUSED]);
    EXPECT_EQ((Commands{ false, false, false }), alone[NO_STOP]);
    EXPECT_EQ((Commands{ false, false, false }), alone[PENDING]);

    for (int first = 0; first < KIND_COUNT; first++) {
        for (int second = first + 1; second < KIND_COUNT; second++) {
            SCOPED_TRACE(KindsText({ (Kind)first, (Kind)second }));
            Select({ (Kind)first, (Kind)second });
            Commands expected = { alone[first].run || alone[second].run,
                                  alone[first].pause || alone[second].pause,
                                  alone[first].stop || alone[second].stop };
            EXPECT_EQ(expected, ShownCommands());
        }
    }
}

// A service stopped through the program's own command, with automatic
// refresh off: a selection of its row and another one follows the state the
// row now shows, not the one the list was filled with.
TEST_F(SelectionCommandsTest, ManyRowsFollowARowTheProgramBroughtUpToDate)
{
    std::wstring name = UniqueServiceName(L"selStopNow");
    ScopedTestService service(name);
    ASSERT_TRUE(CreateTestService(name));
    ASSERT_TRUE(StartTestService(name));
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    KillTimer(MainWindow, AUTO_REFRESH_TIMER);

    SelectOnly({ RowOf(name) });
    ASSERT_EQ((Commands{ false, false, true }), ShownCommands());
    {
        MessageBoxDriver boxes;
        SendMessageW(MainWindow, WM_COMMAND, IDM_STOP, 0);
        EXPECT_TRUE(boxes.Boxes().empty());
    }
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_STOPPED, STATE_TIMEOUT_MS));
    ASSERT_EQ(L"已经停止", ListText(ServiceListView, RowOf(name), 2));

    std::vector<int> rows = { RowOf(name), RowOf(names[NO_STOP]) };
    SelectOnly(rows);
    ASSERT_TRUE(WaitForCondition(
        [] {
            PumpMessages();
            return !GetPropW(MainWindow, SELECTION_PENDING_PROPERTY);
        },
        STATE_TIMEOUT_MS));
    EXPECT_EQ((Commands{ true, false, false }), ShownCommands());
}

}  // namespace
