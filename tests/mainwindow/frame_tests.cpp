// The main window frame: controls, sizes, status bar parts and the rebuilt
// bar after a theme change.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "services/services.h"
#include "resource_counts.h"
#include "test_support.h"
#include "window_actions.h"
#include "wine_gaps.h"

namespace {

// Each test starts with the list settings and the stored window placement zeroed, so the window is
// created as on a first run with nothing saved, and it is destroyed again after every test.
class FrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        ZeroMemory(&ListSettings, sizeof(ListSettings));
        ZeroMemory(&WindowPlacementRecord, sizeof(WindowPlacementRecord));
        ASSERT_TRUE(CreateTestMainWindow());
    }
    void TearDown() override { DestroyTestMainWindow(); }
};

// A 300 by 200 request is raised to the minimum frame size, while the later 800-pixel width is
// accepted unchanged, so the limit acts only below the minimum.
TEST_F(FrameTest, WindowRefusesToShrinkBelowItsMinimum)
{
    SetWindowPos(MainWindow, NULL, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    RECT rect;
    GetWindowRect(MainWindow, &rect);
    EXPECT_EQ(MIN_WINDOW_WIDTH, rect.right - rect.left);
    EXPECT_EQ(MIN_WINDOW_HEIGHT, rect.bottom - rect.top);

    SetWindowPos(MainWindow, NULL, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(MainWindow, &rect);
    EXPECT_EQ(800, rect.right - rect.left);
}

// SB_GETPARTS fills up to four right edges and returns the part count; the bar must have exactly
// four parts, and the fourth edge is returned.
int LastPartEdge()
{
    int edges[4] = {};
    EXPECT_EQ(4, (int)SendMessageW(StatusBar, SB_GETPARTS, 4, (LPARAM)edges));
    return edges[3];
}

// While restored, the last part stops short of the right border by one SM_CXVSCROLL width;
// maximized, that gap is gone. For example, with a 574-pixel client, a 17-pixel scroll width and a
// 2-pixel border, the edge is 555 restored and 572 maximized. PumpMessages lets the resize
// messages be handled before the edges are read.
TEST_F(FrameTest, MaximizedWindowGivesTheStatusPartsTheFullWidth)
{
    int borders[3] = {};
    SendMessageW(StatusBar, SB_GETBORDERS, 0, (LPARAM)borders);
    RECT client;

    GetClientRect(StatusBar, &client);
    EXPECT_EQ(client.right - GetSystemMetrics(SM_CXVSCROLL) - borders[2], LastPartEdge());

    ShowWindow(MainWindow, SW_MAXIMIZE);
    PumpMessages(100);
    ASSERT_TRUE(IsZoomed(MainWindow));
    GetClientRect(StatusBar, &client);
    EXPECT_EQ(client.right - borders[2], LastPartEdge());

    int edges[4] = {};
    SendMessageW(StatusBar, SB_GETPARTS, 4, (LPARAM)edges);
    // Strictly rising edges mean the parts keep their order and none collapses to zero width.
    EXPECT_LT(edges[0], edges[1]);
    EXPECT_LT(edges[1], edges[2]);
    EXPECT_LT(edges[2], edges[3]);
}

// Window rectangles are in screen coordinates, so shared edges are compared directly; the list's
// width is compared with the client width because the client rectangle starts at zero.
TEST_F(FrameTest, ControlsFillTheClientAreaInOrder)
{
    RECT client, rebar, list, status;
    GetClientRect(MainWindow, &client);
    GetWindowRect(Rebar, &rebar);
    GetWindowRect(ServiceListView, &list);
    GetWindowRect(StatusBar, &status);
    EXPECT_EQ(rebar.bottom, list.top);
    EXPECT_EQ(list.bottom, status.top);
    EXPECT_EQ(client.right, list.right - list.left);
}

TEST_F(FrameTest, ColumnsToolbarAndFiltersAreInPlace)
{
    const int widths[] = { 170, 290, 70 };
    const wchar_t *headers[] = { L"内部标识", L"显示名称", L"状态" };
    for (int i = 0; i < 3; i++) {
        WCHAR text[32] = L"";
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = text;
        column.cchTextMax = _countof(text);
        ASSERT_TRUE(SendMessageW(ServiceListView, LVM_GETCOLUMNW, i, (LPARAM)&column));
        EXPECT_STREQ(headers[i], text);
        EXPECT_EQ(widths[i], column.cx);
    }
    const DWORD listStyle = LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_FULLROWSELECT |
                            LVS_EX_UNDERLINEHOT | LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER |
                            LVS_EX_SINGLEROW;
    // Equality, not a mask test, so any extended style beyond these seven bits also fails.
    EXPECT_EQ(listStyle, (DWORD)SendMessageW(ServiceListView, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));

    EXPECT_EQ(19, (int)SendMessageW(Toolbar, TB_BUTTONCOUNT, 0, 0));
    EXPECT_EQ(3, (int)SendMessageW(Rebar, RB_GETBANDCOUNT, 0, 0));
    EXPECT_EQ(4, (int)SendMessageW(CategoryCombo, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(3, (int)SendMessageW(StateCombo, CB_GETCOUNT, 0, 0));
    HIMAGELIST images = (HIMAGELIST)SendMessageW(ServiceListView, LVM_GETIMAGELIST, LVSIL_SMALL, 0);
    ASSERT_TRUE(images);
    EXPECT_EQ(9, ImageList_GetImageCount(images));
    EXPECT_EQ(12, ImageList_GetImageCount((HIMAGELIST)SendMessageW(Toolbar, TB_GETIMAGELIST, 0, 0)));
}

TEST_F(FrameTest, ToolbarTooltipsNameTheCommands)
{
    HWND tooltips = (HWND)SendMessageW(Toolbar, TB_GETTOOLTIPS, 0, 0);
    ASSERT_TRUE(tooltips);
    struct { UINT command; const wchar_t *label; } expected[] = {
        { IDM_ADD, L"增加" }, { IDM_STOP, L"停止" }, { IDM_RESTART, L"重新启动" },
        { IDM_REFRESH, L"刷新" }, { IDM_CONNECT_COMPUTER, L"连接到另一台计算机" },
        { IDM_EXIT, L"退出" },
    };
    for (const auto &e : expected) {
        WCHAR text[80] = L"";
        TOOLINFOW tool = {};
        // The V2 structure size is used; the tool is found by the toolbar window and the command
        // id in uId, and its text is copied into the local buffer.
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = Toolbar;
        tool.uId = e.command;
        tool.lpszText = text;
        SendMessageW(tooltips, TTM_GETTEXTW, _countof(text), (LPARAM)&tool);
        EXPECT_STREQ(e.label, text) << e.command;
    }
}

// The default list font on the suite's Wine prefix: Wine's theme has no
// Explorer::ListView class, so the list takes the stock GUI font, which
// Wine gives as 12-pixel "MS Shell Dlg" of the GB2312 character set under
// code page 936 (measured; the theme's message box font, when a theme has
// the class, is for Windows to show).
TEST_F(FrameTest, FirstRunUsesTheDefaultFontAndGraysItsReset)
{
    // The expected numbers below hold only on the prefix they were measured on, so the test is
    // skipped elsewhere.
    SKIP_UNLESS_ON_THE_MEASURED_TEST_PREFIX();
    EXPECT_EQ(-12, ListSettings.font.lfHeight);
    EXPECT_EQ(FW_NORMAL, ListSettings.font.lfWeight);
    EXPECT_EQ(GB2312_CHARSET, ListSettings.font.lfCharSet);
    EXPECT_STREQ(L"MS Shell Dlg", ListSettings.font.lfFaceName);
    LOGFONTW shown = {};
    GetObjectW((HFONT)SendMessageW(ServiceListView, WM_GETFONT, 0, 0), sizeof(shown), &shown);
    EXPECT_EQ(-12, shown.lfHeight);
    EXPECT_STREQ(L"MS Shell Dlg", shown.lfFaceName);
    HMENU tools = GetSubMenu(GetMenu(MainWindow), 2);
    // A grayed reset item shows that the font in use counts as the default.
    EXPECT_TRUE(GetMenuState(tools, IDM_RESET_FONT, MF_BYCOMMAND) & MF_GRAYED);
}

TEST_F(FrameTest, SavedColumnWidthsApplyOnlyWhenSensible)
{
    // The window is destroyed first because the saved widths are read when it is created.
    DestroyTestMainWindow();
    int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    ListSettings.columnWidths[0] = 123;
    ListSettings.columnWidths[1] = 0;
    ListSettings.columnWidths[2] = screenWidth + 10;
    ASSERT_TRUE(CreateTestMainWindow());
    // Of the three cases, a positive width within the screen is kept, while zero and a width
    // beyond the screen width fall back to the defaults 290 and 70.
    EXPECT_EQ(123, (int)SendMessageW(ServiceListView, LVM_GETCOLUMNWIDTH, 0, 0));
    EXPECT_EQ(290, (int)SendMessageW(ServiceListView, LVM_GETCOLUMNWIDTH, 1, 0));
    EXPECT_EQ(70, (int)SendMessageW(ServiceListView, LVM_GETCOLUMNWIDTH, 2, 0));

    // Closing the window stores the widths the list has then.
    SendMessageW(ServiceListView, LVM_SETCOLUMNWIDTH, 1, 222);
    // Destroying the window writes the widths the list has at that moment back into ListSettings.
    DestroyTestMainWindow();
    EXPECT_EQ(123, ListSettings.columnWidths[0]);
    EXPECT_EQ(222, ListSettings.columnWidths[1]);
    EXPECT_EQ(70, ListSettings.columnWidths[2]);
}

TEST_F(FrameTest, MinimizeAndRestoreKeepTheLayout)
{
    RECT before, after;
    GetWindowRect(ServiceListView, &before);
    ShowWindow(MainWindow, SW_MINIMIZE);
    PumpMessages(50);
    ShowWindow(MainWindow, SW_RESTORE);
    PumpMessages(50);
    GetWindowRect(ServiceListView, &after);
    EXPECT_EQ(before.right - before.left, after.right - after.left);
    EXPECT_EQ(before.bottom - before.top, after.bottom - after.top);
    // The second status part still shows 0 against the total service count after the restore.
    EXPECT_EQ(L"当前:0/" + std::to_wstring(ServiceCounts.total), StatusText(1));
}

TEST_F(FrameTest, ThemeChangeRebuildsTheBarAndKeepsTheRows)
{
    // The selection change is sent to the main window with the combo's handle in lParam and a zero
    // control id, as in the other filter tests.
    SendMessageW(StateCombo, CB_SETCURSEL, 2, 0);
    SendMessageW(MainWindow, WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), (LPARAM)StateCombo);
    int rows = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    ASSERT_GT(rows, 0);
    HWND oldToolbar = Toolbar;

    SendMessageW(MainWindow, WM_THEMECHANGED, 0, 0);
    // The toolbar global must point to a new window after the rebuild, and the old one must be
    // destroyed, not merely hidden.
    EXPECT_NE(oldToolbar, Toolbar);
    EXPECT_FALSE(IsWindow(oldToolbar));
    EXPECT_TRUE(IsWindow(Toolbar));
    EXPECT_EQ(19, (int)SendMessageW(Toolbar, TB_BUTTONCOUNT, 0, 0));
    EXPECT_EQ(2, (int)SendMessageW(StateCombo, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(rows, (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0));
    RECT rebar, list;
    GetWindowRect(Rebar, &rebar);
    GetWindowRect(ServiceListView, &list);
    EXPECT_EQ(rebar.bottom, list.top);
    // The state filter is set back to its first item.
    SendMessageW(StateCombo, CB_SETCURSEL, 0, 0);
    SendMessageW(MainWindow, WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), (LPARAM)StateCombo);
}

// Every rebuild of the bar frees what the old bar held.
TEST_F(FrameTest, ThemeChangesLeaveTheGdiObjectCountFlat)
{
    // One rebuild runs before the baseline is taken, so objects created only by the first rebuild
    // do not count as growth; three more rebuilds must leave the count unchanged.
    SendMessageW(MainWindow, WM_THEMECHANGED, 0, 0);
    DWORD before = GdiObjectCount();
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 3; i++)
        SendMessageW(MainWindow, WM_THEMECHANGED, 0, 0);
    EXPECT_EQ(before, GdiObjectCount());
}

// The rebuilt toolbar's buttons take the states of the selection at once,
// not at its next change.
TEST_F(FrameTest, RebuiltToolbarKeepsTheCommandStatesOfTheSelection)
{
    int stoppedRow = -1;
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    for (int row = 0; row < count && stoppedRow < 0; row++) {
        // Column 2 holds the state text; the first row reading 已经停止 is used as the stopped
        // service.
        if (ListText(ServiceListView, row, 2) == L"已经停止")
            stoppedRow = row;
    }
    ASSERT_GE(stoppedRow, 0) << "no stopped service listed";

    struct {
        const char *label;
        int row;                // selected alone, -1 none
        bool run;
        bool deleteEnabled;
    } cases[] = {
        { "no selection", -1, false, false },
        { "a stopped service", stoppedRow, true, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // An index of -1 applies the state to every row, clearing all selection and focus before
        // each case.
        ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        if (c.row >= 0)
            ListView_SetItemState(ServiceListView, c.row, LVIS_SELECTED | LVIS_FOCUSED,
                                  LVIS_SELECTED | LVIS_FOCUSED);
        // The buttons are checked straight after the rebuild, with no selection change in between.
        SendMessageW(MainWindow, WM_THEMECHANGED, 0, 0);

        EXPECT_EQ(c.run, ButtonEnabled(IDM_RUN));
        EXPECT_FALSE(ButtonEnabled(IDM_PAUSE));
        EXPECT_FALSE(ButtonEnabled(IDM_STOP));
        EXPECT_EQ(c.deleteEnabled, ButtonEnabled(IDM_DELETE));
        EXPECT_EQ(c.deleteEnabled, ButtonEnabled(IDM_MODIFY));
        EXPECT_TRUE(ButtonEnabled(IDM_REFRESH));
        EXPECT_TRUE(ButtonEnabled(IDM_EXIT));
    }
}

}  // namespace

namespace {

// The status bar's simple-mode text as it is set (the control does not
// give it back under every implementation).
std::wstring LastSimpleText;
// The status bar's original window procedure, saved while RecordSimpleText is installed and put
// back at the end of the test.
WNDPROC StatusBarProc;

LRESULT CALLBACK RecordSimpleText(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The low byte of wParam is the part index, and SB_SIMPLEID marks the simple-mode text; that
    // text is recorded and every message is still passed on to the original procedure.
    if (message == SB_SETTEXTW && (wParam & 0xFF) == SB_SIMPLEID)
        LastSimpleText = (LPCWSTR)lParam;
    return CallWindowProcW(StatusBarProc, window, message, wParam, lParam);
}

TEST_F(FrameTest, MenuHelpShowsInTheStatusBarWhileAMenuIsOpen)
{
    StatusBarProc = (WNDPROC)SetWindowLongPtrW(StatusBar, GWLP_WNDPROC, (LONG_PTR)RecordSimpleText);
    HMENU bar = GetMenu(MainWindow);
    struct {
        WPARAM wParam;
        LPARAM menu;
        const wchar_t *text;
    } cases[] = {
        { MAKEWPARAM(IDM_ADD, MF_STRING), (LPARAM)GetSubMenu(bar, 0), L"创建一条服务项目" },
        { MAKEWPARAM(IDM_FIND, MF_STRING), (LPARAM)GetSubMenu(bar, 2), L"查找列表中列出的服务项目" },
        // Each top-level menu says what it holds.
        { MAKEWPARAM(0, MF_POPUP | MF_HILITE), (LPARAM)bar, L"包含服务创建修改删除命令" },
        { MAKEWPARAM(1, MF_POPUP | MF_HILITE), (LPARAM)bar, L"包含服务控制命令" },
        { MAKEWPARAM(2, MF_POPUP | MF_HILITE), (LPARAM)bar, L"其他工具选项" },
        { MAKEWPARAM(3, MF_POPUP | MF_HILITE), (LPARAM)bar, L"帮助和关于" },
    };
    for (const auto &c : cases) {
        LastSimpleText.clear();
        // For an item, the low word is the command id; for a top-level popup it is the position in
        // the menu bar, with the bar itself as the menu handle.
        SendMessageW(MainWindow, WM_MENUSELECT, c.wParam, c.menu);
        EXPECT_TRUE(SendMessageW(StatusBar, SB_ISSIMPLE, 0, 0)) << testing::PrintToString(c.text);
        EXPECT_EQ(c.text, LastSimpleText);
    }
    // The 0xFFFF flags with a null menu mark the menu as closed, which must return the bar to its
    // parts with 就绪 in the first one.
    SendMessageW(MainWindow, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    EXPECT_FALSE(SendMessageW(StatusBar, SB_ISSIMPLE, 0, 0));
    EXPECT_EQ(L"就绪", StatusText(0));
    // The original procedure is put back before the window is destroyed in TearDown.
    SetWindowLongPtrW(StatusBar, GWLP_WNDPROC, (LONG_PTR)StatusBarProc);
}

// The access key of a menu item's text, upper-cased; 0 for none.
wchar_t MenuAccessKey(HMENU menu, int position)
{
    WCHAR text[256] = L"";
    GetMenuStringW(menu, position, text, _countof(text), MF_BYPOSITION);
    // The loop stops before the last character, so a trailing ampersand yields no key; a doubled
    // ampersand is a literal one and is skipped. For example, 查找(&F) gives F, and a lower-case f
    // also gives F, so the two count as the same key.
    for (int i = 0; text[i] && text[i + 1]; i++) {
        if (text[i] == L'&' && text[i + 1] == L'&')
            i++;
        else if (text[i] == L'&')
            return towupper(text[i + 1]);
    }
    return 0;
}

// Every item of each menu of the bar, and of the list's context menu, has
// an access key of its own in that menu (工具 gave 查找 and 字体设置 both F).
TEST_F(FrameTest, EveryMenuItemHasAnAccessKeyOfItsOwn)
{
    HMENU bar = GetMenu(MainWindow);
    std::vector<std::pair<std::string, HMENU>> menus;
    // The menu bar is added as a menu of its own, so the top-level menus must also have distinct
    // keys.
    for (int i = 0; i < GetMenuItemCount(bar); i++)
        menus.emplace_back("menu " + std::to_string(i), GetSubMenu(bar, i));
    menus.emplace_back("menu bar", bar);
    HMENU context = BuildContextMenu(MainWindow);
    ASSERT_TRUE(context);
    menus.emplace_back("context menu", context);
    for (const auto &menu : menus) {
        SCOPED_TRACE(menu.first);
        std::wstring seen;
        for (int position = 0; position < GetMenuItemCount(menu.second); position++) {
            // Separators have no text and are left out of the check.
            if (GetMenuState(menu.second, position, MF_BYPOSITION) & MF_SEPARATOR)
                continue;
            wchar_t key = MenuAccessKey(menu.second, position);
            EXPECT_NE(0, key) << "item " << position << " has no access key";
            if (!key)
                continue;
            // seen holds the keys met so far in this menu; a key found there is a duplicate.
            EXPECT_EQ(std::wstring::npos, seen.find(key)) << "'" << (char)key << "' twice";
            seen += key;
        }
    }
    // The context menu is built only for this test and is destroyed here.
    DestroyMenu(context);
}

// The widest item of a combo box in its font.
int WidestItem(HWND combo)
{
    int widest = 0;
    HDC dc = GetDC(combo);
    // The combo's own font is selected so the measured widths match what the box draws; the
    // previous object is put back before the DC is released.
    HGDIOBJ previous = SelectObject(dc, (HFONT)SendMessageW(combo, WM_GETFONT, 0, 0));
    for (int item = 0; item < (int)SendMessageW(combo, CB_GETCOUNT, 0, 0); item++) {
        WCHAR text[64] = L"";
        SendMessageW(combo, CB_GETLBTEXT, item, (LPARAM)text);
        SIZE size = {};
        GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
        widest = std::max(widest, (int)size.cx);
    }
    SelectObject(dc, previous);
    ReleaseDC(combo, dc);
    return widest;
}

// In the first window size both filters share a row, and neither stretches
// across the window: each is about as wide as its items (the 状态 filter
// used to sit alone on a row, 540 pixels wide for three short items).
TEST_F(FrameTest, FirstWindowSizeFitsTheFiltersToTheirItems)
{
    RECT frame;
    GetWindowRect(MainWindow, &frame);
    HDC screen = GetDC(NULL);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);
    // The first frame width is 590 pixels at 96 DPI, scaled to the screen; at 144 DPI, MulDiv(590,
    // 144, 96) gives 885.
    ASSERT_EQ(MulDiv(590, dpi, 96), frame.right - frame.left) << "not the first size";
    RECT category, state;
    GetWindowRect(CategoryCombo, &category);
    GetWindowRect(StateCombo, &state);
    EXPECT_EQ(category.top, state.top) << "the filters are on rows of their own";
    for (HWND combo : { CategoryCombo, StateCombo }) {
        RECT rect;
        GetWindowRect(combo, &rect);
        // The upper bound is twice the widest item plus one scroll width. For example, a widest
        // item of 40 pixels with a 17-pixel scroll width allows between 40 and 97 pixels.
        int bound = 2 * WidestItem(combo) + GetSystemMetrics(SM_CXVSCROLL);
        EXPECT_LE(rect.right - rect.left, bound) << "a filter stretches";
        EXPECT_GE(rect.right - rect.left, WidestItem(combo)) << "a filter cuts its items";
    }
}

}  // namespace
