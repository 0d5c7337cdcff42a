// The tabbed dialogs (信息 and 关于) as the keyboard drives them, and the
// agreement page as it first shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "test_support.h"
#include "ui/ui.h"

namespace {

// Steps run one by one from the modal loop of the dialog, each on a timer
// tick of its own, so that the loop handles what a step posted before the
// next step looks.
std::vector<std::function<void()>> Steps;
size_t NextStep;
HWND StepsDialog;

void CALLBACK RunNextStep(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (IsWindow(StepsDialog) && !IsWindowVisible(StepsDialog))
        return;     // not shown yet
    if (NextStep >= Steps.size()) {
        KillTimer(NULL, timer);
        return;
    }
    Steps[NextStep++]();
}

// Opens the dialog of a main window command and runs the steps made for
// it; the last step must close it. Answers how many dialogs were shown.
int OpenDialog(UINT command, std::function<std::vector<std::function<void()>>(HWND)> steps)
{
    DialogDriver driver([&](HWND dialog) {
        Steps = steps(dialog);
        NextStep = 0;
        StepsDialog = dialog;
        SetTimer(NULL, 0, 30, RunNextStep);
    });
    SendMessageW(MainWindow, WM_COMMAND, command, 0);
    Steps.clear();
    return driver.Count();
}

// The page the open dialog shows.
int ShownPage()
{
    const TAB_PAGE_SET *pages = TabPagesOf(StepsDialog);
    for (int index = 0; pages && index < pages->pageCount; index++)
        if (IsWindowVisible(pages->pages[index]))
            return index;
    return -1;
}

BYTE SavedKeys[256];

// Presses Tab where the keyboard is, with Ctrl (and Shift) held down as the
// thread's keyboard state says; the modal loop takes the key. ReleaseKeys
// restores the keyboard state.
void PressCtrlTab(bool shift)
{
    GetKeyboardState(SavedKeys);
    BYTE keys[256];
    memcpy(keys, SavedKeys, sizeof(keys));
    keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
    if (shift)
        keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
    SetKeyboardState(keys);
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0x000F0001);
}

void ReleaseKeys()
{
    SetKeyboardState(SavedKeys);
}

void Close(HWND dialog)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dialog, IDOK));
}

class TabPagesTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateTestMainWindow()); }
    void TearDown() override { DestroyTestMainWindow(); }
};

// Ctrl+Tab goes to the next page and Ctrl+Shift+Tab to the previous one,
// round the ends, in both tabbed dialogs; the tab shows the page.
TEST_F(TabPagesTest, CtrlTabAndCtrlShiftTabSwitchThePages)
{
    LVITEMW item = {};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, 0, (LPARAM)&item);
    const struct {
        const char *title;
        UINT command;
        int tabId;
        std::vector<int> pages;  // shown first, then after each key
    } dialogs[] = {
        // 常规, 高级, 依赖, 恢复, 登录: three forward stay inside.
        { "information", IDM_INFORMATION, IDC_INFO_TAB, { 0, 1, 2, 3, 2, 1 } },
        // 关于, 感谢, 协议: the third goes round to the first, and back.
        { "about", IDM_ABOUT, IDC_ABOUT_TAB, { 0, 1, 2, 0, 2, 1 } },
    };
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.title);
        std::vector<int> pages, tabs;
        EXPECT_EQ(1, OpenDialog(d.command, [&](HWND dialog) {
            HWND tab = GetDlgItem(dialog, d.tabId);
            std::vector<std::function<void()>> steps = { [&] { pages.push_back(ShownPage()); } };
            for (bool shift : { false, false, false, true, true }) {
                steps.push_back([shift] { PressCtrlTab(shift); });
                steps.push_back([&, tab] {
                    ReleaseKeys();
                    pages.push_back(ShownPage());
                    tabs.push_back((int)SendMessageW(tab, TCM_GETCURSEL, 0, 0));
                });
            }
            steps.push_back([dialog] { Close(dialog); });
            return steps;
        }));
        EXPECT_EQ(d.pages, pages);
        EXPECT_EQ(std::vector<int>(d.pages.begin() + 1, d.pages.end()), tabs);
    }
}

// The agreement opens at its heading, by the mouse and by the keyboard.
TEST_F(TabPagesTest, AgreementPageOpensAtTheTop)
{
    const struct {
        const char *title;
        bool keyboard;
    } ways[] = { { "click", false }, { "Ctrl+Shift+Tab", true } };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.title);
        int firstLine = -1;
        int caret = -1;
        EXPECT_EQ(1, OpenDialog(IDM_ABOUT, [&](HWND dialog) {
            HWND tab = GetDlgItem(dialog, IDC_ABOUT_TAB);
            std::vector<std::function<void()>> steps;
            if (way.keyboard) {
                steps.push_back([] { PressCtrlTab(true); });
                steps.push_back(ReleaseKeys);
            } else {
                steps.push_back([tab] {
                    RECT rect;
                    SendMessageW(tab, TCM_GETITEMRECT, 2, (LPARAM)&rect);
                    LPARAM point = MAKELPARAM((rect.left + rect.right) / 2,
                                              (rect.top + rect.bottom) / 2);
                    SendMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, point);
                    SendMessageW(tab, WM_LBUTTONUP, 0, point);
                });
            }
            steps.push_back([&, dialog] {
                EXPECT_EQ(2, ShownPage());
                HWND text = GetDlgItem(TabPagesOf(dialog)->pages[2], IDC_AGREEMENT_TEXT);
                firstLine = (int)SendMessageW(text, EM_GETFIRSTVISIBLELINE, 0, 0);
                DWORD start = 0;
                SendMessageW(text, EM_GETSEL, (WPARAM)&start, 0);
                caret = (int)start;
                Close(dialog);
            });
            return steps;
        }));
        EXPECT_EQ(0, firstLine);
        EXPECT_EQ(0, caret);
    }
}

}  // namespace
