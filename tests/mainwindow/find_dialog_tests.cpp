// The Find dialog after a match: it stays above the main window with the
// keyboard, so that Enter searches again, and it moves off the row it found.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "test_support.h"

namespace {

const int FIND_WHAT = 1152;

// Whether first lies above second in the order of the top-level windows.
bool IsAbove(HWND first, HWND second)
{
    for (HWND window = GetTopWindow(NULL); window; window = GetWindow(window, GW_HWNDNEXT)) {
        if (window == first)
            return true;
        if (window == second)
            return false;
    }
    return false;
}

RECT SelectedRowOnScreen(int *row)
{
    *row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    RECT item = {};
    item.left = LVIR_BOUNDS;
    SendMessageW(ServiceListView, LVM_GETITEMRECT, *row, (LPARAM)&item);
    MapWindowPoints(ServiceListView, NULL, (POINT *)&item, 2);
    return item;
}

struct CoverCase {
    const char *title;
    int windowTop;          // the main window's place on the screen
    int row;                // the row whose name is searched
    bool above;             // the dialog ends above the row, else below it
};

class FindDialogTest : public testing::TestWithParam<CoverCase> {
protected:
    void SetUp() override { ASSERT_TRUE(CreateTestMainWindow()); }
    void TearDown() override
    {
        if (FindDialog)
            DestroyWindow(FindDialog);
        FindDialog = NULL;
        FindMatched = FALSE;
        LastFoundText[0] = L'\0';
        DestroyTestMainWindow();
    }
};

// The dialog, placed over the row the search finds, moves above it where
// there is room and below it where there is not; it stays the active
// window above the main window, with the focus on the button that was clicked.
TEST_P(FindDialogTest, MatchLeavesTheDialogOnTopAndOffTheRow)
{
    const CoverCase &c = GetParam();
    SetWindowPos(MainWindow, NULL, 100, c.windowTop, 800, 560, SWP_NOZORDER);
    PumpMessages(20);
    std::wstring name = ListText(ServiceListView, c.row, 0);
    ASSERT_FALSE(name.empty());

    SendMessageW(MainWindow, WM_COMMAND, IDM_FIND, 0);
    ASSERT_TRUE(FindDialog);
    RECT target = {};
    target.left = LVIR_BOUNDS;
    SendMessageW(ServiceListView, LVM_GETITEMRECT, c.row, (LPARAM)&target);
    MapWindowPoints(ServiceListView, NULL, (POINT *)&target, 2);
    RECT dialog;
    GetWindowRect(FindDialog, &dialog);
    int height = dialog.bottom - dialog.top;
    SetWindowPos(FindDialog, NULL, 300, target.top - height / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    HWND edit = GetDlgItem(FindDialog, FIND_WHAT);
    SetFocus(edit);
    SetWindowTextW(edit, name.c_str());
    CheckDlgButton(FindDialog, 1040, BST_CHECKED);    // whole word
    CheckDlgButton(FindDialog, 1041, BST_CHECKED);    // match case
    CheckRadioButton(FindDialog, 1056, 1057, 1057);   // down

    MessageBoxDriver boxes;
    SendMessageW(GetDlgItem(FindDialog, IDOK), BM_CLICK, 0, 0);
    PumpMessages(20);
    ASSERT_TRUE(boxes.Boxes().empty()) << Narrow(boxes.Boxes()[0].text);

    int found = -1;
    RECT row = SelectedRowOnScreen(&found);
    EXPECT_EQ(name, ListText(ServiceListView, found, 0));
    GetWindowRect(FindDialog, &dialog);
    RECT overlap;
    EXPECT_FALSE(IntersectRect(&overlap, &row, &dialog))
        << "the dialog covers the row: dialog " << dialog.top << ".." << dialog.bottom
        << ", row " << row.top << ".." << row.bottom;
    if (c.above) {
        EXPECT_LE(dialog.bottom, row.top);
    } else {
        EXPECT_GE(dialog.top, row.bottom);
    }
    EXPECT_EQ(300, dialog.left);
    EXPECT_EQ(FindDialog, GetActiveWindow());
    // The click left the focus on 查找下一个, where Enter searches again.
    EXPECT_EQ(GetDlgItem(FindDialog, IDOK), GetFocus());
    EXPECT_TRUE(IsAbove(FindDialog, MainWindow));
}

INSTANTIATE_TEST_SUITE_P(Places, FindDialogTest,
                         testing::Values(CoverCase{ "RoomAbove", 300, 4, true },
                                         CoverCase{ "NoRoomAbove", 0, 1, false }),
                         [](const testing::TestParamInfo<CoverCase> &info) {
                             return std::string(info.param.title);
                         });

}  // namespace
