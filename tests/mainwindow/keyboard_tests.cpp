// The list as the keyboard works it: Shift+F10 and the context-menu key
// open the row's menu at the selected row, Enter opens 信息.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <string>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "mainwindow_test_support.h"
#include "test_support.h"

namespace {

void SelectOnlyRow(int row)
{
    LVITEMW clear = {};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&clear);
    if (row >= 0) {
        LVITEMW item = {};
        item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(ServiceListView, LVM_SETITEMSTATE, row, (LPARAM)&item);
    }
    PumpMessages();
}

// A menu mode still open a while after the key: the menu bar's, which
// Shift+F10 must not enter. It is ended and counted.
int MenuModesLeftOpen;

void CALLBACK EndLeftOpenMenuMode(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(NULL, timer);
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (GetGUIThreadInfo(GetCurrentThreadId(), &info) && (info.flags & GUI_INMENUMODE)) {
        MenuModesLeftOpen++;
        EndMenu();
    }
}

// Presses a key on the list with the given modifier held, as the thread's
// keyboard state says; the system keys (F10) come as WM_SYSKEYDOWN.
void PressKey(UINT key, UINT modifier)
{
    BYTE saved[256];
    GetKeyboardState(saved);
    BYTE keys[256];
    memcpy(keys, saved, sizeof(keys));
    if (modifier)
        keys[modifier] = 0x80;
    SetKeyboardState(keys);
    bool system = key == VK_F10;
    PostMessageW(ServiceListView, system ? WM_SYSKEYDOWN : WM_KEYDOWN, key, 1);
    PostMessageW(ServiceListView, system ? WM_SYSKEYUP : WM_KEYUP, key, 0xC0000001);
    SetTimer(NULL, 0, 400, EndLeftOpenMenuMode);
    PumpMessages(500);
    SetKeyboardState(saved);
}

class KeyboardTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateTestMainWindow()); }
    void TearDown() override { DestroyTestMainWindow(); }
};

// The menu opens once, at the start of the selected row's name, also when
// that row was scrolled out of view; with no row selected it does not open.
TEST_F(KeyboardTest, MenuKeysOpenTheContextMenuAtTheSelectedRow)
{
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    ASSERT_GT(count, 3);
    const struct {
        const char *title;
        UINT key, modifier;
        int row;        // -1: no selection
        int menus;
    } cases[] = {
        { "Shift+F10", VK_F10, VK_SHIFT, 2, 1 },
        { "menu key", VK_APPS, 0, 1, 1 },
        { "menu key on the last row", VK_APPS, 0, count - 1, 1 },
        { "Shift+F10 without a selection", VK_F10, VK_SHIFT, -1, 0 },
        { "menu key without a selection", VK_APPS, 0, -1, 0 },
    };
    {
        // Each menu is read where it is while open, then closed without a choice.
        MenuWatch menus;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.title);
            SendMessageW(ServiceListView, LVM_ENSUREVISIBLE, 0, FALSE);
            SelectOnlyRow(c.row);
            menus.Reset();
            MenuModesLeftOpen = 0;
            PressKey(c.key, c.modifier);
            EXPECT_EQ(c.menus, menus.Shown());
            EXPECT_EQ(0, MenuModesLeftOpen) << "the key left a menu mode open";
            if (c.row < 0 || menus.Shown() != 1)
                continue;
            RECT label = {};
            label.left = LVIR_LABEL;
            SendMessageW(ServiceListView, LVM_GETITEMRECT, c.row, (LPARAM)&label);
            POINT corner = { label.left, label.bottom };
            ClientToScreen(ServiceListView, &corner);
            RECT client;
            GetClientRect(ServiceListView, &client);
            EXPECT_TRUE(label.top >= 0 && label.bottom <= client.bottom) << "the row is out of view";
            EXPECT_NEAR(corner.x, menus.LastRect().left, 2);
            EXPECT_NEAR(corner.y, menus.LastRect().top, 2);
        }
    }
    PumpMessages(20);
}

// Enter on a selected row opens the information sheet, as a double click
// does; without a selection it opens nothing.
TEST_F(KeyboardTest, EnterOnARowOpensTheInformationSheet)
{
    for (int row : { 0, -1 }) {
        SCOPED_TRACE(row);
        SelectOnlyRow(row);
        std::wstring caption;
        DialogDriver driver([&](HWND dialog) {
            WCHAR text[128] = L"";
            GetWindowTextW(dialog, text, _countof(text));
            caption = text;
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         (LPARAM)GetDlgItem(dialog, IDOK));
        });
        PressKey(VK_RETURN, 0);
        EXPECT_EQ(row >= 0 ? 1 : 0, driver.Count());
        if (row >= 0) {
            EXPECT_NE(std::wstring::npos, caption.find(ListText(ServiceListView, row, 0)))
                << Narrow(caption);
        }
    }
}

}  // namespace
