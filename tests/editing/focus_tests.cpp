// Where the keyboard goes: the field a dialog opens on, and the list once
// the dialog has closed, so that typing, arrows, Home and End work at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <strsafe.h>

#include <functional>
#include <string>

#include "app/app.h"
#include "editing/editing.h"
#include "hosted_support.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

// Waits, pumping, until the condition holds; false at the deadline.
bool WaitFor(const std::function<bool()> &condition, DWORD timeoutMs = 3000)
{
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        PumpMessages(10);
    }
    return true;
}

// The control of the open dialog that has the focus, then the dialog
// closed with its close button.
struct FocusSeen {
    int dialogs = 0;
    int control = 0;
    std::wstring className;
};

HWND DrivenDialog;
FocusSeen *Seen;
DWORD DrivenSince;

void CALLBACK ReadFocusAndClose(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (!IsWindow(DrivenDialog)) {
        KillTimer(NULL, timer);
        return;
    }
    HWND focus = GetFocus();
    bool settled = IsWindowVisible(DrivenDialog) && focus && IsChild(DrivenDialog, focus);
    if (!settled && GetTickCount() - DrivenSince < 3000)
        return;
    KillTimer(NULL, timer);
    if (settled) {
        Seen->control = GetDlgCtrlID(focus);
        WCHAR name[32] = L"";
        GetClassNameW(focus, name, _countof(name));
        Seen->className = name;
    }
    PostMessageW(DrivenDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 (LPARAM)GetDlgItem(DrivenDialog, IDCANCEL));
}

// Runs a main window command whose dialog is answered by reading its focus
// and cancelling it.
FocusSeen RunCommandReadingFocus(UINT command)
{
    FocusSeen seen;
    Seen = &seen;
    DialogDriver driver([](HWND dialog) {
        DrivenDialog = dialog;
        DrivenSince = GetTickCount();
        SetTimer(NULL, 0, 10, ReadFocusAndClose);
    });
    SendMessageW(MainWindow, WM_COMMAND, command, 0);
    seen.dialogs = driver.Count();
    return seen;
}

bool ListHasFocus()
{
    return GetFocus() == ServiceListView;
}

int SelectedRow()
{
    return (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
}

// The keyboard reaches the list: End, pressed where the keyboard goes,
// selects the last row, and Home the first.
void ExpectHomeAndEndMoveTheSelection()
{
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    ASSERT_GT(count, 1);
    for (auto key : { std::make_pair(VK_END, count - 1), std::make_pair(VK_HOME, 0) }) {
        PostMessageW(GetFocus(), WM_KEYDOWN, key.first, 0);
        PostMessageW(GetFocus(), WM_KEYUP, key.first, 0xC0000001);
        EXPECT_TRUE(WaitFor([&] { return SelectedRow() == key.second; }))
            << "key " << key.first << " left the selection on row " << SelectedRow();
    }
}

class FocusTest : public testing::Test {
protected:
    void SetUp() override
    {
        StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
        ASSERT_TRUE(CreateTestMainWindow());
        name = UniqueServiceName(L"focus");
    }
    void TearDown() override
    {
        DeleteTestService(name);
        DestroyTestMainWindow();
    }
    std::wstring name;
};

TEST_F(FocusTest, ListHasTheKeyboardAtStartUp)
{
    EXPECT_TRUE(WaitFor(ListHasFocus)) << "the focus is on window " << GetFocus();
    ExpectHomeAndEndMoveTheSelection();
}

// Each dialog opens with the focus on the field the user fills first, and
// hands the keyboard back to the list when it closes.
struct DialogFocusCase {
    const char *title;
    UINT command;
    int focus;              // the control that has the focus when it opens
    const wchar_t *focusClass;
};

TEST_F(FocusTest, DialogsOpenOnTheirFirstFieldAndGiveTheListTheFocusBack)
{
    ASSERT_TRUE(CreateTestService(name));
    SelectRow(name);
    const DialogFocusCase cases[] = {
        { "add", IDM_ADD, IDC_DISPLAY_NAME, L"Edit" },
        { "modify", IDM_MODIFY, IDC_DISPLAY_NAME, L"Edit" },
        { "options", IDM_OPTIONS, IDC_SRVANY_PATH, L"Edit" },
        { "delete", IDM_DELETE, IDCANCEL, L"Button" },
    };
    for (const DialogFocusCase &c : cases) {
        SCOPED_TRACE(c.title);
        FocusSeen seen = RunCommandReadingFocus(c.command);
        EXPECT_EQ(1, seen.dialogs);
        EXPECT_EQ(c.focus, seen.control);
        EXPECT_EQ(c.focusClass, seen.className);
        EXPECT_TRUE(WaitFor(ListHasFocus)) << "the focus is on window " << GetFocus();
        EXPECT_EQ(RowOf(name), SelectedRow());
    }
    ExpectHomeAndEndMoveTheSelection();
}

// A service created with 增加 ends selected, focused and in view in a
// list that has the keyboard, also when its row lies below the visible rows.
TEST_F(FocusTest, CreatedServiceIsSelectedFocusedAndInView)
{
    // A list that shows only a few rows.
    RECT list;
    GetWindowRect(ServiceListView, &list);
    MapWindowPoints(NULL, MainWindow, (POINT *)&list, 2);
    MoveWindow(ServiceListView, list.left, list.top, list.right - list.left, 90, TRUE);
    int perPage = (int)SendMessageW(ServiceListView, LVM_GETCOUNTPERPAGE, 0, 0);

    MessageBoxDriver boxes({ IDNO });   // do not start it now
    DialogDriver driver([&](HWND dialog) {
        if (!GetDlgItem(dialog, IDC_DISPLAY_NAME))
            return;
        PendingDialog = dialog;
        PendingAction = [&](HWND shown) {
            CheckRadioButton(shown, IDC_TYPE_SYSTEM, IDC_TYPE_SELF_BUILT, IDC_TYPE_SYSTEM);
            SetDlgItemTextW(shown, IDC_DISPLAY_NAME, name.c_str());
            SetDlgItemTextW(shown, IDC_SERVICE_NAME, name.c_str());
            SetDlgItemTextW(shown, IDC_PROGRAM_PATH, TestServiceProgramPath().c_str());
            SendDlgItemMessageW(shown, IDC_START_TYPE, CB_SETCURSEL, 1, 0);
            PressOkOrCancel(shown);
        };
        SetTimer(NULL, 0, 10, RunPendingAction);
    });
    SendMessageW(MainWindow, WM_COMMAND, IDM_ADD, 0);
    ASSERT_EQ(1, boxes.Boxes().size()) << "the service was not created";

    int row = RowOf(name);
    ASSERT_GE(row, perPage) << "the new row would be in view anyway";
    EXPECT_EQ(row, SelectedRow());
    EXPECT_EQ(LVIS_SELECTED | LVIS_FOCUSED,
              (int)SendMessageW(ServiceListView, LVM_GETITEMSTATE, row,
                                LVIS_SELECTED | LVIS_FOCUSED));
    ASSERT_EQ(perPage, (int)SendMessageW(ServiceListView, LVM_GETCOUNTPERPAGE, 0, 0));
    EXPECT_TRUE(SendMessageW(ServiceListView, LVM_ISITEMVISIBLE, row, 0));
    int top = (int)SendMessageW(ServiceListView, LVM_GETTOPINDEX, 0, 0);
    EXPECT_TRUE(row >= top && row < top + perPage) << "row " << row << ", top " << top;
    EXPECT_TRUE(WaitFor(ListHasFocus)) << "the focus is on window " << GetFocus();
}

}  // namespace
