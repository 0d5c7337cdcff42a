// Select all and the sort as the user sees them: Ctrl+A through the
// program's accelerator table selects every row; the header shows the
// sorted column and its direction with the system's arrow; the row the
// user works with stays in view after a sort.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

class SelectSortTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateTestMainWindow()); }
    void TearDown() override { DestroyTestMainWindow(); }
};

// The sort arrows the header shows, one entry a column: 'v' down, '^' up,
// '-' none.
std::string HeaderArrows()
{
    HWND header = (HWND)SendMessageW(ServiceListView, LVM_GETHEADER, 0, 0);
    std::string arrows;
    int count = (int)SendMessageW(header, HDM_GETITEMCOUNT, 0, 0);
    for (int column = 0; column < count; column++) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, column, (LPARAM)&item);
        arrows += (item.fmt & HDF_SORTDOWN) ? (item.fmt & HDF_SORTUP ? '?' : 'v')
                                            : (item.fmt & HDF_SORTUP ? '^' : '-');
    }
    return arrows;
}

// Ctrl+A over the list, as the message loop translates it, selects every
// row, from none and from one.
TEST_F(SelectSortTest, CtrlASelectsEveryRow)
{
    HACCEL accelerators = LoadAcceleratorsW(AppInstance, MAKEINTRESOURCEW(IDA_MAIN));
    ASSERT_TRUE(accelerators);
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    ASSERT_GT(count, 3);
    for (int row : { -1, 2 }) {
        SCOPED_TRACE(row);
        SelectOnly(row);
        BYTE keys[256] = {};
        keys[VK_CONTROL] = 0x80;
        SetKeyboardState(keys);
        MSG message = { ServiceListView, WM_KEYDOWN, 'A', 0x001E0001 };
        BOOL translated = TranslateAcceleratorW(MainWindow, accelerators, &message);
        BYTE none[256] = {};
        SetKeyboardState(none);
        EXPECT_TRUE(translated);
        EXPECT_TRUE(WaitUntil([&] {
            return SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0) == count;
        })) << SendMessageW(ServiceListView, LVM_GETSELECTEDCOUNT, 0, 0) << " of " << count;
    }
}

// Each click on a column turns its direction (the arrow down for
// descending, up for ascending); another column takes the arrow; a refill,
// which leaves the rows unsorted, clears it.
TEST_F(SelectSortTest, HeaderShowsTheSortedColumnAndItsDirection)
{
    std::string none(LIST_COLUMN_COUNT, '-');
    EXPECT_EQ(none, HeaderArrows());
    std::string second = none, first = none;
    // Each column keeps its direction from one sort to the next.
    char next = SortDescending[1] ? '^' : 'v';
    second[1] = next;
    ClickHeader(1);
    EXPECT_EQ(second, HeaderArrows());
    second[1] = next == 'v' ? '^' : 'v';
    ClickHeader(1);
    EXPECT_EQ(second, HeaderArrows());
    first[0] = SortDescending[0] ? '^' : 'v';   // the direction its next click gives
    ClickHeader(0);
    EXPECT_EQ(first, HeaderArrows());
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    EXPECT_EQ(none, HeaderArrows());
}

// The selected row, which a sort in the other direction moves to the other
// end of a list longer than its window, is in view after the sort.
TEST_F(SelectSortTest, SelectedRowStaysInViewAfterASort)
{
    // A window short enough that the list scrolls.
    SetWindowPos(MainWindow, NULL, 0, 0, 640, 300, SWP_NOMOVE | SWP_NOZORDER);
    PumpMessages();
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    int perPage = (int)SendMessageW(ServiceListView, LVM_GETCOUNTPERPAGE, 0, 0);
    ASSERT_LT(perPage + 2, count);
    ClickHeader(0);
    if (SortDescending[0])
        ClickHeader(0);     // ascending by name
    SendMessageW(ServiceListView, LVM_ENSUREVISIBLE, 0, FALSE);
    SelectOnly(0);
    const SERVICE_RECORD *record = RowRecord(0);
    ClickHeader(0);         // descending: the row goes to the end
    LVFINDINFOW find = {};
    find.flags = LVFI_PARAM;
    find.lParam = (LPARAM)record;
    int row = (int)SendMessageW(ServiceListView, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
    ASSERT_EQ(count - 1, row);
    RECT rect = {}, client;
    rect.left = LVIR_BOUNDS;
    SendMessageW(ServiceListView, LVM_GETITEMRECT, row, (LPARAM)&rect);
    GetClientRect(ServiceListView, &client);
    EXPECT_TRUE(rect.top >= 0 && rect.bottom <= client.bottom)
        << "row at " << rect.top << ".." << rect.bottom << ", list " << client.bottom;
}

}  // namespace
