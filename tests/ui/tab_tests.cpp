// The tab pages: three child dialogs of a real tab control, created from the
// test's page templates, fitted to the display area and switched.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "resources/resource.h"
#include "test_dialogs.h"
#include "test_support.h"
#include "window_actions.h"
#include "ui/ui.h"

namespace {

// CountingPageProc fills these counters and SetUp resets them, so each test sees only its own
// pages being initialised and destroyed.
int PagesInitialized;
int PagesDestroyed;
std::vector<LPARAM> PageParameters;     // each page's creation parameter

const int PAGE_COUNT = 3;
// A distinctive value that CreateTabPages must hand to every page as its WM_INITDIALOG lParam.
const LPARAM PAGE_PARAMETER = 0x4B56;

// Counts WM_INITDIALOG and records each lParam in creation order. It also counts WM_DESTROY, which
// lets the failure and destroy tests prove that every created page went away again.
INT_PTR CALLBACK CountingPageProc(HWND, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        PagesInitialized++;
        PageParameters.push_back(lParam);
        return TRUE;
    }
    if (message == WM_DESTROY)
        PagesDestroyed++;
    return FALSE;
}

// Each entry gives a tab title string, a page template and a dialog procedure, in table order; the
// failure test swaps one template id to make that page fail.
const TabPage ThreePages[PAGE_COUNT] = {
    { IDS_TAB_GENERAL, IDD_TEST_PAGE_FIRST, CountingPageProc },
    { IDS_TAB_FILE, IDD_TEST_PAGE_SECOND, CountingPageProc },
    { IDS_TAB_DEPENDENTS, IDD_TEST_PAGE_THIRD, CountingPageProc },
};

class TabPagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        PagesInitialized = PagesDestroyed = 0;
        PageParameters.clear();
        // The host is a plain visible popup holding the tab control. TabPagesOf later finds the
        // page set through this host, although CreateTabPages is only given the tab control.
        host_ = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                100, 100, 640, 480, NULL, NULL, AppInstance, NULL);
        ASSERT_TRUE(host_);
        tab_ = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                               15, 25, 450, 350, host_, (HMENU)100, AppInstance, NULL);
        ASSERT_TRUE(tab_);
    }
    void TearDown() override
    {
        // DestroyTabPages runs before the host goes, even in tests that already destroyed the
        // pages or never created any; PumpMessages then handles messages still pending for the
        // destroyed windows.
        DestroyTabPages(host_);
        DestroyWindow(host_);
        PumpMessages();
    }

    // The tab control's children that are dialogs.
    std::vector<HWND> PageChildren() const
    {
        std::vector<HWND> pages;
        // Pages are picked out by the dialog class name #32770, so no other child the tab control
        // may have is counted.
        for (HWND child = GetWindow(tab_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            WCHAR name[32] = L"";
            GetClassNameW(child, name, _countof(name));
            if (!lstrcmpW(name, L"#32770"))
                pages.push_back(child);
        }
        return pages;
    }

    // The pages the host keeps.
    const TAB_PAGE_SET *Set() const { return TabPagesOf(host_); }

    // Appends one tab per page, in table order, with its loaded title. The layout tests need real
    // tabs so that TCM_ADJUSTRECT leaves a strip for them at the top.
    void InsertTabs() const
    {
        for (const TabPage &page : ThreePages) {
            std::wstring title = LoadText(page.titleId);
            TCITEMW item = {};
            item.mask = TCIF_TEXT;
            item.pszText = (LPWSTR)title.c_str();
            int position = (int)SendMessageW(tab_, TCM_GETITEMCOUNT, 0, 0);
            SendMessageW(tab_, TCM_INSERTITEMW, position, (LPARAM)&item);
        }
    }

    HWND host_ = NULL;
    HWND tab_ = NULL;
};

TEST_F(TabPagesTest, CreatesThreePagesAsChildrenOfTheTabControl)
{
    ASSERT_TRUE(CreateTabPages(tab_, ThreePages, PAGE_COUNT, PAGE_PARAMETER));

    ASSERT_TRUE(Set()) << "the host keeps its pages";
    EXPECT_EQ(AppInstance, Set()->instance);
    EXPECT_EQ(tab_, Set()->tabControl);
    EXPECT_EQ(3, Set()->pageCount);
    // currentPage starts at 0 even though no page is visible yet (see the style checks below).
    EXPECT_EQ(0, Set()->currentPage);
    ASSERT_TRUE(Set()->pages);
    EXPECT_EQ(3, PagesInitialized);
    EXPECT_EQ(std::vector<LPARAM>(3, PAGE_PARAMETER), PageParameters)
        << "every page is handed the parameter";

    std::vector<HWND> children = PageChildren();
    EXPECT_EQ(3u, children.size());
    std::set<HWND> childSet(children.begin(), children.end());
    const wchar_t *labels[] = { L"常规", L"文件", L"依存关系" };
    for (int index = 0; index < 3; index++) {
        HWND page = Set()->pages[index];
        SCOPED_TRACE(index);
        EXPECT_TRUE(childSet.count(page));
        EXPECT_EQ(tab_, GetParent(page));
        EXPECT_EQ(labels[index], WindowTextOf(GetDlgItem(page, IDC_TEST_PAGE_LABEL)))
            << "pages in table order";
        LONG style = GetWindowLongW(page, GWL_STYLE);
        EXPECT_TRUE(style & WS_CHILD);
        EXPECT_FALSE(style & WS_VISIBLE) << "a page is shown only by ShowTabPage";
        EXPECT_TRUE(style & WS_DISABLED);
    }
}

TEST_F(TabPagesTest, PagesUseTheTemplateCopyWithItsFont)
{
    // GetThemeDialogFont overwrites points and face only when a theme font is available; otherwise
    // the page templates' own 9 pt 宋体 must show. At 96 DPI, 9 points give -MulDiv(9, 96, 72) =
    // -12.
    WORD points = 9;
    WCHAR face[DIALOG_FACE_LENGTH] = L"宋体";
    GetThemeDialogFont(&points, face);   // without a theme the template's font stays
    ASSERT_TRUE(CreateTabPages(tab_, ThreePages, PAGE_COUNT, 0));

    HDC screen = GetDC(NULL);
    LONG height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(NULL, screen);
    for (int index = 0; index < 3; index++) {
        HFONT font = (HFONT)SendMessageW(Set()->pages[index], WM_GETFONT, 0, 0);
        LOGFONTW logFont = {};
        ASSERT_TRUE(font && GetObjectW(font, sizeof(logFont), &logFont));
        EXPECT_STREQ(face, logFont.lfFaceName);
        EXPECT_EQ(height, logFont.lfHeight);
    }
}

TEST_F(TabPagesTest, PageThatCannotBeCreatedLeavesNone)
{
    // Each pass makes a different page fail. With missing = 2, the first two pages are created,
    // initialised and destroyed again, the tab control keeps no page children, and the host keeps
    // no set.
    for (int missing = 0; missing < 3; missing++) {
        SCOPED_TRACE(missing);
        PagesInitialized = PagesDestroyed = 0;
        TabPage pages[PAGE_COUNT] = { ThreePages[0], ThreePages[1], ThreePages[2] };
        pages[missing].templateId = IDD_TEST_MISSING;

        EXPECT_FALSE(CreateTabPages(tab_, pages, PAGE_COUNT, 0));

        EXPECT_TRUE(PageChildren().empty());
        EXPECT_EQ(nullptr, Set());
        EXPECT_EQ(missing, PagesInitialized) << "the pages before it were created";
        EXPECT_EQ(missing, PagesDestroyed) << "and destroyed again";
    }
}

// Visible and enabled pages of the host, as a bit per page.
int ShownPageBits(HWND host)
{
    int shown = 0;
    for (int index = 0; index < 3; index++) {
        HWND page = TabPagesOf(host)->pages[index];
        LONG style = GetWindowLongW(page, GWL_STYLE);
        bool visible = style & WS_VISIBLE;
        EXPECT_EQ(visible, (bool)IsWindowEnabled(page)) << "page " << index
                                                        << ": hidden pages are disabled";
        if (visible)
            shown |= 1 << index;
    }
    return shown;
}

TEST_F(TabPagesTest, ShowTabPageShowsAndEnablesExactlyOnePage)
{
    ASSERT_TRUE(CreateTabPages(tab_, ThreePages, PAGE_COUNT, 0));
    EXPECT_EQ(0, ShownPageBits(host_));

    // The sequence shows the current page a second time and goes back to page 0; after each step
    // exactly one page must be shown.
    for (int index : { 0, 2, 1, 1, 0 }) {
        SCOPED_TRACE(index);
        ShowTabPage(host_, index);
        EXPECT_EQ(1 << index, ShownPageBits(host_));
        EXPECT_EQ(index, Set()->currentPage);
        EXPECT_TRUE(IsWindowVisible(Set()->pages[index]));
    }
}

TEST_F(TabPagesTest, IndexOutsideThePagesChangesNothing)
{
    ASSERT_TRUE(CreateTabPages(tab_, ThreePages, PAGE_COUNT, 0));
    ShowTabPage(host_, 1);
    // Negative, one past the end, far past it and INT_MIN must all leave page 1 shown and current.
    for (int index : { -1, 3, 100, INT_MIN }) {
        SCOPED_TRACE(index);
        ShowTabPage(host_, index);
        EXPECT_EQ(1 << 1, ShownPageBits(host_));
        EXPECT_EQ(1, Set()->currentPage);
    }
}

TEST_F(TabPagesTest, LayoutPlacesEveryPageOverTheDisplayArea)
{
    // IsThemeDialogTextureEnabled is looked up at run time in an already loaded uxtheme.dll; when
    // it cannot be found, the background check is skipped.
    typedef BOOL (WINAPI *IS_THEME_DIALOG_TEXTURE_ENABLED)(HWND);

    ASSERT_TRUE(CreateTabPages(tab_, ThreePages, PAGE_COUNT, 0));
    InsertTabs();
    ShowTabPage(host_, 2);

    LayoutTabPages(host_);

    RECT display;
    GetClientRect(tab_, &display);
    // TCM_ADJUSTRECT with FALSE shrinks the client rectangle to the display area, in the tab
    // control's client coordinates; the pages' screen rectangles are mapped into those same
    // coordinates below.
    SendMessageW(tab_, TCM_ADJUSTRECT, FALSE, (LPARAM)&display);
    ASSERT_GT(display.right - display.left, 300);
    ASSERT_GT(display.top, 0) << "the tabs take the top";
    auto textureEnabled = (IS_THEME_DIALOG_TEXTURE_ENABLED)(void *)GetProcAddress(
        GetModuleHandleW(L"uxtheme.dll"), "IsThemeDialogTextureEnabled");
    for (int index = 0; index < 3; index++) {
        SCOPED_TRACE(index);
        RECT rect;
        GetWindowRect(Set()->pages[index], &rect);
        MapWindowPoints(NULL, tab_, (POINT *)&rect, 2);
        EXPECT_EQ(display.left, rect.left);
        EXPECT_EQ(display.top, rect.top);
        EXPECT_EQ(display.right, rect.right);
        EXPECT_EQ(display.bottom, rect.bottom);
        if (textureEnabled) {
            EXPECT_TRUE(textureEnabled(Set()->pages[index])) << "themed tab background";
        }
    }
    // The tab was selected by ShowTabPage(2) before the layout, so the layout must leave tab 2
    // selected.
    EXPECT_EQ(2, (int)SendMessageW(tab_, TCM_GETCURSEL, 0, 0)) << "the current page's tab";
    EXPECT_EQ(1 << 2, ShownPageBits(host_));
}

TEST_F(TabPagesTest, LayoutFollowsAResizedTabControl)
{
    ASSERT_TRUE(CreateTabPages(tab_, ThreePages, PAGE_COUNT, 0));
    InsertTabs();
    LayoutTabPages(host_);
    // After a first layout, the control shrinks to 300 x 200. The second LayoutTabPages must refit
    // every page, and the selection stays on tab 0, the default current page.
    SetWindowPos(tab_, NULL, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    LayoutTabPages(host_);

    RECT display;
    GetClientRect(tab_, &display);
    SendMessageW(tab_, TCM_ADJUSTRECT, FALSE, (LPARAM)&display);
    for (int index = 0; index < 3; index++) {
        RECT rect;
        GetWindowRect(Set()->pages[index], &rect);
        MapWindowPoints(NULL, tab_, (POINT *)&rect, 2);
        EXPECT_EQ(display.right - display.left, rect.right - rect.left) << index;
        EXPECT_EQ(display.bottom - display.top, rect.bottom - rect.top) << index;
    }
    EXPECT_EQ(0, (int)SendMessageW(tab_, TCM_GETCURSEL, 0, 0));
}

TEST_F(TabPagesTest, DestroyTabPagesRemovesThePages)
{
    ASSERT_TRUE(CreateTabPages(tab_, ThreePages, PAGE_COUNT, 0));
    HWND first = Set()->pages[0];

    DestroyTabPages(host_);

    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(PageChildren().empty());
    EXPECT_EQ(nullptr, Set()) << "the host keeps no pages";
    EXPECT_EQ(3, PagesDestroyed);
    // With the pages gone, both calls must do nothing on the host; TearDown then calls
    // DestroyTabPages once more.
    ShowTabPage(host_, 0);   // nothing left to show, and no crash
    LayoutTabPages(host_);
}

}  // namespace
