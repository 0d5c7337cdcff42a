// The list follows the system: states changed and services created or
// deleted by another process (sc.exe) show in the rows without F5, in
// place, with the selection, focus, first visible row, sort and counters
// kept; 工具 > 自动刷新 turns it off and on and is stored as a value of its
// own.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"

namespace {

// A change made elsewhere must show within 2 s; the service itself may
// take longer to reach its state, so the time starts once it has.
const DWORD FOLLOW_LIMIT_MS = 2000;
const DWORD SERVICE_LIMIT_MS = 15000;
const int PADDING_SERVICES = 30;   // enough rows for the list to scroll

WNDPROC PreviousMainProc;
int RowsInserted;
int RowsDeleted;

LRESULT CALLBACK CountingMainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && ((LPNMHDR)lParam)->hwndFrom == ServiceListView) {
        UINT code = ((LPNMHDR)lParam)->code;
        if (code == LVN_INSERTITEM)
            RowsInserted++;
        else if (code == LVN_DELETEITEM || code == LVN_DELETEALLITEMS)
            RowsDeleted++;
    }
    return CallWindowProcW(PreviousMainProc, window, message, wParam, lParam);
}

std::wstring SettingsKey()
{
    return std::wstring(L"SOFTWARE\\") + AppBaseName;
}

bool ReadStoredAutoRefresh(DWORD *value)
{
    DWORD size = sizeof(*value);
    return RegGetValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), L"autorefresh",
                        RRF_RT_REG_DWORD, NULL, value, &size) == ERROR_SUCCESS;
}

int SelectedRow()
{
    return (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
}

int SelectedCount()
{
    return (int)SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0);
}

int FocusedRow()
{
    return (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED);
}

int TopRow()
{
    return (int)SendMessageW(ServiceListView, LVM_GETTOPINDEX, 0, 0);
}

int RowCount()
{
    return (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
}

// The number in a status part such as "运行:12".
int CounterOf(int part)
{
    std::wstring text = StatusText(part);
    size_t colon = text.rfind(L':');
    return colon == std::wstring::npos ? -1 : _wtoi(text.c_str() + colon + 1);
}

int TotalOf()
{
    std::wstring text = StatusText(1);
    size_t slash = text.rfind(L'/');
    return slash == std::wstring::npos ? -1 : _wtoi(text.c_str() + slash + 1);
}

void SelectOnly(int row)
{
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, row, (LPARAM)&item);
}

// Scrolls the list so that the given row is the first visible one.
bool ScrollToTop(int row)
{
    RECT bounds = {};
    bounds.left = LVIR_BOUNDS;
    SendMessageW(ServiceListView, LVM_GETITEMRECT, 0, (LPARAM)&bounds);
    SendMessageW(ServiceListView, LVM_SCROLL, 0,
                 (LPARAM)((row - TopRow()) * (bounds.bottom - bounds.top)));
    return TopRow() == row;
}

std::wstring ScCommand(const std::wstring &arguments)
{
    return L"sc.exe " + arguments;
}

class FollowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (int i = 0; i < PADDING_SERVICES; i++) {
            std::wstring name = UniqueServiceName((L"fpad" + std::to_wstring(i)).c_str());
            if (CreateTestService(name))
                Padding().push_back(name);
        }
    }
    static void TearDownTestSuite()
    {
        for (const std::wstring &name : Padding())
            DeleteTestService(name);
        Padding().clear();
    }
    static std::vector<std::wstring> &Padding()
    {
        static std::vector<std::wstring> names;
        return names;
    }

    void SetUp() override
    {
        ASSERT_EQ(PADDING_SERVICES, (int)Padding().size());
        ASSERT_TRUE(CreateTestMainWindow());
        // Small enough for the list to scroll.
        SetWindowPos(MainWindow, NULL, 0, 0, MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT,
                     SWP_NOMOVE | SWP_NOZORDER);
        PumpMessages(50);
        ASSERT_TRUE(AutoRefreshEnabled);
        PreviousMainProc = (WNDPROC)SetWindowLongPtrW(MainWindow, GWLP_WNDPROC,
                                                      (LONG_PTR)CountingMainProc);
    }
    void TearDown() override
    {
        if (PreviousMainProc)
            SetWindowLongPtrW(MainWindow, GWLP_WNDPROC, (LONG_PTR)PreviousMainProc);
        PreviousMainProc = NULL;
        DestroyTestMainWindow();
    }

    // Sorts by internal name, selects the row of one padding service and
    // scrolls another to the top, with padding rows above it; the test then
    // checks that they stay.
    void ArrangeList()
    {
        SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
        SortServiceList(0);
        if (SortDescending[0])
            SortServiceList(0);
        std::vector<int> rows;
        for (const std::wstring &name : Padding())
            rows.push_back(RowOf(name));
        std::sort(rows.begin(), rows.end());
        ASSERT_GE(rows.front(), 0);
        aboveName = ListText(ServiceListView, rows[5], 0);
        topName = ListText(ServiceListView, rows[10], 0);
        selectedName = ListText(ServiceListView, rows[20], 0);
        SelectOnly(rows[20]);
        ASSERT_TRUE(ScrollToTop(rows[10]));
        RowsInserted = 0;
        RowsDeleted = 0;
    }

    void ExpectListKept(const char *when)
    {
        EXPECT_EQ(RowOf(selectedName), SelectedRow()) << when;
        EXPECT_EQ(1, SelectedCount()) << when;
        EXPECT_EQ(RowOf(selectedName), FocusedRow()) << when;
        EXPECT_EQ(topName, ListText(ServiceListView, TopRow(), 0)) << when;
        for (int row = 1; row < RowCount(); row++)
            EXPECT_LT(lstrcmpW(ListText(ServiceListView, row - 1, 0).c_str(),
                               ListText(ServiceListView, row, 0).c_str()), 0)
                << when << ": row " << row << " out of order";
    }

    bool RowShows(const std::wstring &name, const wchar_t *stateText, DWORD limit)
    {
        return WaitForCondition([&] {
            int row = RowOf(name);
            return row >= 0 && ListText(ServiceListView, row, 2) == stateText;
        }, limit);
    }

    std::wstring selectedName;
    std::wstring topName;
    std::wstring aboveName;   // a padding service listed above the top row
};

TEST_F(FollowTest, StateChangedByAnotherProcessShowsInPlaceWithTheCounters)
{
    ScopedTestService service(UniqueServiceName(L"fstate"));
    ASSERT_TRUE(CreateTestService(service.name()));
    ArrangeList();
    int row = RowOf(service.name());
    ASSERT_GE(row, 0);
    ASSERT_EQ(L"已经停止", ListText(ServiceListView, row, 2));
    int running = CounterOf(2);
    int stopped = CounterOf(3);

    ASSERT_EQ(0u, RunOtherProcess(ScCommand(L"start " + service.name())));
    ASSERT_TRUE(WaitForServiceState(service.name(), SERVICE_RUNNING, SERVICE_LIMIT_MS));
    EXPECT_TRUE(RowShows(service.name(), L"正在运行", FOLLOW_LIMIT_MS));
    EXPECT_EQ(row, RowOf(service.name()));
    EXPECT_EQ(running + 1, CounterOf(2));
    EXPECT_EQ(stopped - 1, CounterOf(3));
    ExpectListKept("after the start");

    ASSERT_EQ(0u, RunOtherProcess(ScCommand(L"stop " + service.name())));
    ASSERT_TRUE(WaitForServiceState(service.name(), SERVICE_STOPPED, SERVICE_LIMIT_MS));
    EXPECT_TRUE(RowShows(service.name(), L"已经停止", FOLLOW_LIMIT_MS));
    EXPECT_EQ(running, CounterOf(2));
    EXPECT_EQ(stopped, CounterOf(3));
    ExpectListKept("after the stop");

    // Updated in place: no row was removed or inserted.
    EXPECT_EQ(0, RowsInserted);
    EXPECT_EQ(0, RowsDeleted);
}

TEST_F(FollowTest, ServiceCreatedAndDeletedByAnotherProcessComesAndGoes)
{
    // A name that sorts inside the padding, below the rows on top.
    ScopedTestService service(UniqueServiceName(L"fpad15x"));
    ArrangeList();
    int total = TotalOf();
    int stopped = CounterOf(3);
    int rows = RowCount();

    ASSERT_EQ(0u, RunOtherProcess(ScCommand(L"create " + service.name() + L" binpath= \"" +
                                            TestServiceProgramPath() + L"\"")));
    EXPECT_TRUE(WaitForCondition([&] { return RowOf(service.name()) >= 0; }, FOLLOW_LIMIT_MS));
    EXPECT_EQ(rows + 1, RowCount());
    EXPECT_EQ(total + 1, TotalOf());
    EXPECT_EQ(stopped + 1, CounterOf(3));
    EXPECT_EQ(L"已经停止", ListText(ServiceListView, RowOf(service.name()), 2));
    ExpectListKept("after the creation");
    EXPECT_EQ(1, RowsInserted);

    ASSERT_EQ(0u, RunOtherProcess(ScCommand(L"delete " + service.name())));
    EXPECT_TRUE(WaitForCondition([&] { return RowOf(service.name()) < 0; }, FOLLOW_LIMIT_MS));
    EXPECT_EQ(rows, RowCount());
    EXPECT_EQ(total, TotalOf());
    EXPECT_EQ(stopped, CounterOf(3));
    ExpectListKept("after the deletion");
    EXPECT_EQ(1, RowsDeleted);
}

// A service deleted above the first visible row: the rows below move up by
// one, and the list scrolls with them so the same row stays on top.
TEST_F(FollowTest, RowDeletedAboveTheFirstVisibleOneKeepsTheTopRow)
{
    ArrangeList();
    std::wstring above = aboveName;
    ASSERT_TRUE(DeleteTestService(above));
    EXPECT_TRUE(WaitForCondition([&] { return RowOf(above) < 0; }, FOLLOW_LIMIT_MS));
    ExpectListKept("after the deletion above");
    EXPECT_EQ(1, RowsDeleted);
    // The padding is whole again for the next tests.
    EXPECT_TRUE(CreateTestService(above));
}

TEST_F(FollowTest, MenuItemTurnsItOffAndOnAndIsStoredAsAValueOfItsOwn)
{
    ScopedTestService service(UniqueServiceName(L"fmenu"));
    ASSERT_TRUE(CreateTestService(service.name()));
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    HMENU menu = GetMenu(MainWindow);
    EXPECT_EQ(MF_CHECKED, GetMenuState(menu, IDM_AUTO_REFRESH, MF_BYCOMMAND) & MF_CHECKED);

    SendMessageW(MainWindow, WM_COMMAND, IDM_AUTO_REFRESH, 0);
    EXPECT_FALSE(AutoRefreshEnabled);
    EXPECT_EQ(0u, GetMenuState(menu, IDM_AUTO_REFRESH, MF_BYCOMMAND) & MF_CHECKED);
    DWORD stored = 7;
    EXPECT_TRUE(ReadStoredAutoRefresh(&stored));
    EXPECT_EQ(0u, stored);
    EXPECT_FALSE(LoadAutoRefreshSetting());

    // Off: the timer's tick leaves the row as it was.
    ASSERT_TRUE(StartTestService(service.name()));
    ASSERT_TRUE(WaitForServiceState(service.name(), SERVICE_RUNNING, SERVICE_LIMIT_MS));
    SendMessageW(MainWindow, WM_TIMER, AUTO_REFRESH_TIMER, 0);
    EXPECT_EQ(L"已经停止", ListText(ServiceListView, RowOf(service.name()), 2));

    // On again: the list catches up at once.
    SendMessageW(MainWindow, WM_COMMAND, IDM_AUTO_REFRESH, 0);
    EXPECT_TRUE(AutoRefreshEnabled);
    EXPECT_EQ(L"正在运行", ListText(ServiceListView, RowOf(service.name()), 2));
    EXPECT_EQ(MF_CHECKED, GetMenuState(menu, IDM_AUTO_REFRESH, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(ReadStoredAutoRefresh(&stored));
    EXPECT_EQ(1u, stored);
    EXPECT_TRUE(LoadAutoRefreshSetting());
}

}  // namespace
