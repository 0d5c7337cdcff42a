// The information sheet opened the way the user opens it (command 40022 on
// the selected row, or a double click on a row), against real services in
// the test prefix: caption, tabs and pages, the general and dependents
// pages, and how the sheet ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <strsafe.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "dependency_double.h"
#include "infosheet/infosheet.h"
#include "infosheet_test_support.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_files.h"
#include "test_support.h"
#include "ui/ui.h"

namespace {

// One list-view row as a pair: the text of column 0 (the label) and of column 1 (the value). Tests
// compare these pairs to whole expected lists.
typedef std::vector<std::pair<std::wstring, std::wstring>> Rows;

// Reads every row of a report list through ListText, in display order. It returns an empty vector
// when the list has no items.
Rows ListRows(HWND list)
{
    Rows rows;
    int count = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    for (int row = 0; row < count; row++)
        rows.emplace_back(ListText(list, row, 0), ListText(list, row, 1));
    return rows;
}

// Joins rows as "label|value\n" and narrows the result, so a failing EXPECT_EQ prints the whole
// list. For example, { "无", "" } becomes "无|\n".
std::string Describe(const Rows &rows)
{
    std::wstring out;
    for (const auto &row : rows)
        out += row.first + L"|" + row.second + L"\n";
    return Narrow(out);
}

// Collects the tab control's titles in tab order. Each title is read into a 64-character buffer,
// so a longer title would come back cut to 63 characters.
std::vector<std::wstring> TabTitles(HWND tab)
{
    std::vector<std::wstring> titles;
    int count = (int)SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0);
    for (int index = 0; index < count; index++) {
        // Reset for each tab, so a failed TCM_GETITEMW pushes an empty title rather than the
        // previous one.
        WCHAR text[64] = L"";
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = _countof(text);
        SendMessageW(tab, TCM_GETITEMW, index, (LPARAM)&item);
        titles.push_back(text);
    }
    return titles;
}

// Everything the sheet shows, read while it is open.
struct SheetView {
    std::wstring caption;
    std::vector<std::wstring> tabs;
    std::vector<int> shownPages;
    Rows general;
    std::wstring description;
    Rows dependents;
};

// Snapshot of the open sheet, taken from inside a dialog callback. The caption, tab titles and
// shown pages are read first.
SheetView ReadSheet(HWND dialog)
{
    SheetView view;
    view.caption = WindowTextOf(dialog);
    view.tabs = TabTitles(GetDlgItem(dialog, IDC_INFO_TAB));
    view.shownPages = ShownPages(dialog);
    const TAB_PAGE_SET *pages = TabPagesOf(dialog);
    // The page lists are read only when the sheet built its pages. With no page set, general,
    // description and dependents stay empty.
    if (pages) {
        view.general = ListRows(GetDlgItem(pages->pages[SHEET_PAGE_GENERAL], IDC_GENERAL_LIST));
        view.description = WindowTextOf(
            GetDlgItem(pages->pages[SHEET_PAGE_GENERAL], IDC_GENERAL_DESCRIPTION));
        view.dependents = ListRows(
            GetDlgItem(pages->pages[SHEET_PAGE_DEPENDENTS], IDC_DEPENDENTS_LIST));
    }
    return view;
}

// Fixture on top of SheetTestBase that adds the creation of services hosted by srvany.exe. The
// general-page tests for the runtime record and the output error use it.
class InfoSheetTest : public SheetTestBase {
protected:
    // A self-built service that srvany.exe runs with the hosted test program
    // and its arguments, recording to the log's path and ".txt"; its output
    // goes to *log, a path in the temporary folder.
    std::wstring CreateSelfBuilt(const wchar_t *prefix, const std::wstring &arguments, std::wstring *log);
};

TEST_F(InfoSheetTest, CommandOpensTheSheetOfTheSelectedServiceWithItsPages)
{
    // A display name that differs from the internal name, so the test can tell which one the
    // caption and each general row use.
    TestServiceOptions options;
    options.displayName = L"信息 测试服务";
    std::wstring name = Create(L"sheetmain", options);
    ASSERT_TRUE(SetDescription(name, L"这是一段服务描述。"));
    ASSERT_NO_FATAL_FAILURE(Select(name));

    SheetView view;
    HWND sheet = NULL;
    std::vector<HWND> pages;
    // OpenSheet returns how many dialogs its callback saw; exactly one sheet must appear. Window
    // handles are kept so they can be checked after the sheet has closed.
    EXPECT_EQ(1, OpenSheet([&](HWND dialog) {
        sheet = dialog;
        view = ReadSheet(dialog);
        const TAB_PAGE_SET *set = TabPagesOf(dialog);
        if (set)
            pages.assign(set->pages, set->pages + set->pageCount);
    }));

    // The caption is the internal name plus " 信息", not the display name.
    EXPECT_EQ(name + L" 信息", view.caption);
    EXPECT_EQ((std::vector<std::wstring>{ L"常规", L"高级", L"依赖", L"恢复", L"登录" }), view.tabs);
    // Right after opening, only the general page is visible.
    EXPECT_EQ(std::vector<int>{ SHEET_PAGE_GENERAL }, view.shownPages) << "general page first";
    // The ten general rows of a plain stopped own-process service with manual start. Load order,
    // tag and dependencies are all empty, so each shows "N/A".
    EXPECT_EQ(Describe({
                  { L"名称:", L"信息 测试服务" },
                  { L"标识:", name },
                  { L"服务类型:", L"WIN32 OWN PROCESS" },
                  { L"当前状态:", L"已停止" },
                  { L"启动方式:", L"手动启动" },
                  { L"运行账户:", L"LocalSystem" },
                  { L"错误控制:", L"正常(NORMAL)" },
                  { L"加载顺序:", L"N/A" },
                  { L"Tag ID:", L"N/A" },
                  { L"依赖项目:", L"N/A" },
              }),
              Describe(view.general));
    EXPECT_EQ(L"这是一段服务描述。", view.description);
    EXPECT_EQ(Describe({ { L"无", L"" } }), Describe(view.dependents))
        << "nothing depends on it, and the page says so";

    // Closed: the sheet and every page are gone.
    EXPECT_FALSE(IsWindow(sheet));
    // Five pages, one per tab title checked above; none of them may outlive the sheet.
    ASSERT_EQ(5u, pages.size());
    for (HWND page : pages)
        EXPECT_FALSE(IsWindow(page));
}

// How a two-column list of a page sits in it.
struct ListFit {
    std::string where;
    bool insidePage = false;       // its whole frame, borders included
    int columnsWidth = 0;          // both columns together
    int clientWidth = 0;           // the list's inside
    bool verticalScrollBar = false;
    int valueWidth = 0;            // the second column
    int longestValue = 0;          // the width its longest text needs
};

// Measures how the list with the given id sits inside a page. The page gets the label that
// SCOPED_TRACE prints when a check fails.
ListFit ReadListFit(HWND page, int id, const std::string &where)
{
    ListFit fit;
    fit.where = where;
    HWND list = GetDlgItem(page, id);
    RECT client, frame, inside;
    GetClientRect(page, &client);
    GetWindowRect(list, &frame);
    // GetWindowRect gives screen coordinates. Mapping both corners into the page's client space
    // makes them comparable with the page's client rectangle.
    MapWindowPoints(NULL, page, (POINT *)&frame, 2);
    GetClientRect(list, &inside);
    // The checks are strict on the right and bottom, so the list's border must end before the
    // page's edge rather than on it.
    fit.insidePage = frame.left >= 0 && frame.top >= 0 && frame.right < client.right &&
                     frame.bottom < client.bottom;
    fit.valueWidth = (int)SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0);
    fit.columnsWidth = (int)SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0) + fit.valueWidth;
    // A client rectangle always starts at 0,0, so right is the inner width. It excludes the
    // borders and any vertical scroll bar.
    fit.clientWidth = inside.right;
    fit.verticalScrollBar = (GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL) != 0;
    // LVM_GETSTRINGWIDTHW measures each value in the list's own font; the widest one is what
    // column 1 has to hold.
    for (int row = 0; row < (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); row++) {
        std::wstring text = ListText(list, row, 1);
        fit.longestValue = std::max(fit.longestValue,
                                    (int)SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, (LPARAM)text.c_str()));
    }
    return fit;
}

// The lists of 常规 and 依赖 lie whole inside their pages (borders on every
// side), their two columns fill the list (no empty grid column), and the
// ten rows of 常规 show without a scroll bar, the display name whole.
TEST_F(InfoSheetTest, PageListsFitThePageAndTheirContent)
{
    TestServiceOptions options;
    // A display name long enough to test that column 1 widens to show it whole.
    options.displayName = L"Windows Font Cache Service Test";
    std::wstring name = Create(L"sheetfit", options);
    ASSERT_NO_FATAL_FAILURE(Select(name));
    std::vector<ListFit> fits;
    EXPECT_EQ(1, OpenSheet([&](HWND dialog) {
        const TAB_PAGE_SET *set = TabPagesOf(dialog);
        ASSERT_TRUE(set);
        fits.push_back(ReadListFit(set->pages[SHEET_PAGE_GENERAL], IDC_GENERAL_LIST, "常规"));
        // The dependents page holds two lists, one above the other, and both are checked.
        fits.push_back(ReadListFit(set->pages[SHEET_PAGE_DEPENDENTS], IDC_DEPENDENCIES_LIST,
                                   "依赖, above"));
        fits.push_back(ReadListFit(set->pages[SHEET_PAGE_DEPENDENTS], IDC_DEPENDENTS_LIST,
                                   "依赖, below"));
    }));
    ASSERT_EQ(3u, fits.size());
    for (const ListFit &fit : fits) {
        SCOPED_TRACE(fit.where);
        EXPECT_TRUE(fit.insidePage);
        // Equal widths mean the two columns cover the list exactly. A smaller sum leaves an empty
        // grid column, and a larger one needs horizontal scrolling.
        EXPECT_EQ(fit.clientWidth, fit.columnsWidth) << "the columns do not fill the list";
    }
    EXPECT_FALSE(fits[0].verticalScrollBar) << "常规 scrolls its ten rows";
    // The list draws a few pixels of margin beside a text.
    EXPECT_GE(fits[0].valueWidth, fits[0].longestValue + 6) << "a value is cut";
}

TEST_F(InfoSheetTest, DoubleClickOnARowOpensTheSheetNamedByTheInternalName)
{
    TestServiceOptions options;
    options.displayName = L"双击 显示名称";
    std::wstring name = Create(L"sheetdbl", options);
    ASSERT_NO_FATAL_FAILURE(Select(name));
    // Double-clicks at the row's label, so the click lands on the item and not on empty list
    // space.
    int row = RowOf(name);
    ASSERT_GE(row, 0);
    // The row must be on screen before its rectangle is taken, or the point could lie outside the
    // visible list.
    ListView_EnsureVisible(ServiceListView, row, FALSE);
    RECT rect = {};
    // LVM_GETITEMRECT reads which part of the item to measure from rect.left on input.
    rect.left = LVIR_LABEL;
    ASSERT_TRUE(SendMessageW(ServiceListView, LVM_GETITEMRECT, row, (LPARAM)&rect));
    // Aims 4 pixels right of the label's left edge, at mid-height. For example, a label spanning
    // top 40 to bottom 58 gives y 49.
    LPARAM point = MAKELPARAM(rect.left + 4, (rect.top + rect.bottom) / 2);

    std::wstring caption;
    DialogDriver driver([&](HWND dialog) {
        caption = WindowTextOf(dialog);
        PostClick(dialog, IDOK);
    });
    // The full sequence of messages a real double click produces: down, up, double-click, up. This
    // lets the list raise its double-click notification.
    SendMessageW(ServiceListView, WM_LBUTTONDOWN, MK_LBUTTON, point);
    SendMessageW(ServiceListView, WM_LBUTTONUP, 0, point);
    SendMessageW(ServiceListView, WM_LBUTTONDBLCLK, MK_LBUTTON, point);
    SendMessageW(ServiceListView, WM_LBUTTONUP, 0, point);
    // The sheet runs its own modal loop from within the double-click handling. Pumping afterwards
    // lets the driver's posted IDOK and any leftover messages finish.
    PumpMessages(100);

    EXPECT_EQ(1, driver.Count());
    // The caption follows the internal name, even though the row shows the display name.
    EXPECT_EQ(name + L" 信息", caption);
}

TEST_F(InfoSheetTest, NoSelectionSaysSoAndLeavesNoSheet)
{
    // Index -1 applies the state change to every item, so no row is selected or focused.
    ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);

    MessageBoxDriver boxes;
    int shown = 0;
    bool pagesMade = false;
    bool stateKept = false;
    // Any dialog that appears is counted and closed at once. A sheet that the code creates hidden
    // would still pass through here.
    DialogDriver dialogs([&](HWND dialog) {
        // The hidden sheet owns the box, so it is activated when the box
        // goes; it must never be on screen.
        if (IsWindowVisible(dialog))
            shown++;
        // The checks accumulate over every dialog seen, so a page set or state appearing even once
        // is caught.
        pagesMade = pagesMade || TabPagesOf(dialog) != nullptr;
        stateKept = stateKept || SheetStateOf(dialog) != nullptr;
        PostClick(dialog, IDOK);
    });
    // Sends the same command the menu uses.
    SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);

    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(L"未选择或者选择无效，对话框即将关闭。", boxes.Boxes()[0].text);
    EXPECT_EQ(0, shown) << "the sheet was never shown";
    EXPECT_FALSE(pagesMade) << "no page was created";
    // Opening shows a wait cursor with mouse capture. The capture must be released even when the
    // sheet gives up before showing.
    EXPECT_EQ(NULL, GetCapture()) << "the wait cursor's capture is released";
    EXPECT_FALSE(stateKept) << "no service's details were read";
}

// A sheet that the act under test left open: counted, then closed so the
// test goes on.
int SheetsLeftOpen;

// Timer callback that runs only when the sheet is still open after the act under test. It kills
// its own timer first, so it fires once, then counts the leftover sheet and closes it.
void CALLBACK CloseSheetLeftOpen(HWND dialog, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(dialog, timer);
    SheetsLeftOpen++;
    PostClick(dialog, IDOK);
}

// Esc closes the sheet as 确定 and the close box do (the pages write only
// through their own 应用), and no page stays behind.
TEST_F(InfoSheetTest, EscapeOkAndTheCloseBoxCloseTheSheet)
{
    std::wstring name = Create(L"sheetesc");
    ASSERT_NO_FATAL_FAILURE(Select(name));

    struct CloseCase {
        const char *label;
        std::function<void(HWND)> act;
    };
    const CloseCase cases[] = {
        // Escape goes through the dialog's modal loop, which makes it
        // IDCANCEL: pressed on the tab control, where the focus starts.
        { "Esc", [](HWND d) { PostMessageW(GetDlgItem(d, IDC_INFO_TAB), WM_KEYDOWN, VK_ESCAPE, 1); } },
        { "确定", [](HWND d) { PostClick(d, IDOK); } },
        { "close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); } },
    };
    for (const CloseCase &c : cases) {
        SCOPED_TRACE(c.label);
        HWND sheet = NULL;
        std::vector<HWND> pages;
        // Reset for each case, because the counter is a global shared with the timer callback.
        SheetsLeftOpen = 0;
        DialogDriver driver([&](HWND dialog) {
            sheet = dialog;
            const TAB_PAGE_SET *set = TabPagesOf(dialog);
            if (set)
                pages.assign(set->pages, set->pages + set->pageCount);
            // Acts only after the sheet is on screen, so the key and close messages reach a live,
            // visible dialog.
            WhenShown(dialog, [&, dialog] {
                SetFocus(GetDlgItem(dialog, IDC_INFO_TAB));
                c.act(dialog);
                // The timer goes with the sheet when the act closed it.
                SetTimer(dialog, 1, WINDOW_WAIT_MS, CloseSheetLeftOpen);
            });
        });
        // The sheet is opened directly, given the program's connection and the service's internal
        // name.
        SHEET_REQUEST request = { ProgramConnection(), name.c_str() };
        // Each of the three ways of closing ends the modal dialog with the result 0.
        EXPECT_EQ(0, RunModalDialog(IDD_INFO_SHEET, MainWindow, InfoSheetDialogProc,
                                    (LPARAM)&request));
        EXPECT_EQ(1, driver.Count());
        // A nonzero count means the act did not close the sheet, and the timer had to close it.
        EXPECT_EQ(0, SheetsLeftOpen) << "the sheet stayed open";
        EXPECT_FALSE(IsWindow(sheet));
        // Five page handles recorded in the driver; each must be destroyed along with the sheet.
        ASSERT_EQ(5u, pages.size());
        for (HWND page : pages)
            EXPECT_FALSE(IsWindow(page));
    }
}

TEST_F(InfoSheetTest, ClickingATabShowsExactlyThatPage)
{
    std::wstring name = Create(L"sheettabs");
    ASSERT_NO_FATAL_FAILURE(Select(name));

    std::vector<std::vector<int>> shown;
    std::vector<int> selected;
    OpenSheet([&](HWND dialog) {
        HWND tab = GetDlgItem(dialog, IDC_INFO_TAB);
        // Visits tabs out of order and returns to the general page and to earlier tabs. This
        // checks that each click hides the previously shown page.
        for (int index : { 1, 2, 0, 2, 1 }) {
            ClickTab(tab, index);
            shown.push_back(ShownPages(dialog));
            selected.push_back((int)SendMessageW(tab, TCM_GETCURSEL, 0, 0));
        }
    });

    // After each click exactly one page is shown, and it matches the index clicked.
    EXPECT_EQ((std::vector<std::vector<int>>{ { 1 }, { 2 }, { 0 }, { 2 }, { 1 } }), shown);
    EXPECT_EQ((std::vector<int>{ 1, 2, 0, 2, 1 }), selected);
}

TEST_F(InfoSheetTest, LongNameIsReadUpTo254CharactersAndTheSheetStillOpens)
{
    // No service has such a name: the sheet is handed it as it is, and opens
    // with details it cannot read.
    std::wstring longName(300, L'n');
    // A repeating "abcdefghij" pattern, so where the name is cut can be checked. Index 253, the
    // last kept character, is 'd', and 254 would be 'e'.
    for (size_t i = 0; i < longName.size(); i++)
        longName[i] = L"abcdefghij"[i % 10];

    SheetView view;
    std::wstring location;
    std::wstring size;
    std::wstring kept;
    bool openEnabled = false;
    DialogDriver driver([&](HWND dialog) {
        view = ReadSheet(dialog);
        // The file page is read directly. It is not part of SheetView.
        HWND file = TabPagesOf(dialog)->pages[SHEET_PAGE_FILE];
        location = WindowTextOf(GetDlgItem(file, IDC_FILE_LOCATION));
        size = WindowTextOf(GetDlgItem(file, IDC_FILE_SIZE));
        openEnabled = IsWindowEnabled(GetDlgItem(file, IDC_FILE_OPEN_LOCATION)) != FALSE;
        // The page's shared state holds the name cut to 254 characters, the same name the caption
        // uses.
        kept = SheetStateOf(file)->serviceName;
        PostClick(dialog, IDOK);
    });
    SHEET_REQUEST request = { ProgramConnection(), longName.c_str() };
    RunModalDialog(IDD_INFO_SHEET, MainWindow, InfoSheetDialogProc, (LPARAM)&request);

    EXPECT_EQ(1, driver.Count());
    EXPECT_EQ(longName.substr(0, 254) + L" 信息", view.caption);
    EXPECT_EQ(longName.substr(0, 254), kept);
    // No configuration can be read for a name that does not exist, so the general list stays
    // without rows.
    EXPECT_TRUE(view.general.empty());
    EXPECT_EQ(L"** 拒绝访问 **", view.description);
    EXPECT_TRUE(view.dependents.empty());
    // The file page keeps its template texts and its buttons.
    EXPECT_EQ(L"", location);
    EXPECT_EQ(L"N/A", size);
    EXPECT_TRUE(openEnabled);
}

TEST_F(InfoSheetTest, GeneralPageOfDriversAndInteractiveServices)
{
    struct TypeCase {
        const wchar_t *prefix;
        DWORD serviceType;
        DWORD startType;
        const wchar_t *binaryPath;
        const wchar_t *typeText;
        const wchar_t *startText;
    };
    // Two driver types with boot and system start, and an own-process service marked interactive.
    // The test expects "N/A" as its type text, because the combined flags show no plain type name.
    // An automatic-start service completes the set.
    const TypeCase cases[] = {
        { L"sheetdrv", SERVICE_KERNEL_DRIVER, SERVICE_BOOT_START,
          L"\\SystemRoot\\system32\\drivers\\mountmgr.sys", L"KERNEL DRIVER", L"引导启动(驱动)" },
        { L"sheetfsd", SERVICE_FILE_SYSTEM_DRIVER, SERVICE_SYSTEM_START,
          L"system32\\drivers\\http.sys", L"FILE SYSTEM DRIVER", L"IoInitSystem系统启动(驱动)" },
        { L"sheetint", SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_DISABLED,
          L"", L"N/A", L"已禁用" },
        { L"sheetauto", SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, L"", L"WIN32 OWN PROCESS",
          L"自动启动" },
    };
    for (const TypeCase &c : cases) {
        // Trace messages need narrow text, so the prefix is converted.
        SCOPED_TRACE(Narrow(c.prefix));
        TestServiceOptions options;
        options.serviceType = c.serviceType;
        options.startType = c.startType;
        options.binaryPath = c.binaryPath;
        std::wstring name = Create(c.prefix, options);
        ASSERT_NO_FATAL_FAILURE(Select(name));

        SheetView view;
        OpenSheet([&](HWND dialog) { view = ReadSheet(dialog); });
        // Rows 2 and 4 are 服务类型 and 启动方式. The size check keeps the indexing within the list.
        ASSERT_EQ(10u, view.general.size());
        EXPECT_EQ(c.typeText, view.general[2].second);
        EXPECT_EQ(c.startText, view.general[4].second);
        // None of these services sets a description, so the description box must stay empty.
        EXPECT_EQ(L"", view.description) << "an empty description leaves the box empty";
    }
}

TEST_F(InfoSheetTest, DependentsPageListsEveryDependentWithItsStateNow)
{
    // Installs the dependency double for the whole test. Without it the test stops at the next
    // check.
    ScopedDependencyDouble dependencyDouble;
    ASSERT_TRUE(dependencyDouble.installed());

    std::wstring root = Create(L"deproot");
    TestServiceOptions running;
    // A one-entry dependency list in the multi-string form: the root's name followed by its own
    // NUL.
    running.dependencies = root + std::wstring(1, L'\0');
    std::wstring runningName = Create(L"deprun", running);
    TestServiceOptions stopped = running;
    // Copies the running options, so it depends on the root as well. It is never started, so it
    // stays stopped.
    std::wstring stoppedName = Create(L"depstop", stopped);
    TestServiceOptions pending = running;
    // The pending service gets the same dependency plus an argument that keeps it in
    // START_PENDING, as waited for below.
    pending.arguments = L"--hang-start";
    std::wstring pendingName = Create(L"deppend", pending);
    TestServiceOptions deeper;
    // Depends on the stopped service rather than on the root. This makes it a dependent of the
    // root only indirectly.
    deeper.dependencies = stoppedName + std::wstring(1, L'\0');
    std::wstring deeperName = Create(L"depdeep", deeper);

    ASSERT_TRUE(StartTestService(root)) << GetLastError();
    ASSERT_TRUE(WaitForServiceState(root, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    ASSERT_TRUE(StartTestService(runningName)) << GetLastError();
    ASSERT_TRUE(WaitForServiceState(runningName, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    ASSERT_TRUE(StartTestService(pendingName)) << GetLastError();
    ASSERT_TRUE(WaitForServiceState(pendingName, SERVICE_START_PENDING, STATE_TIMEOUT_MS));

    // The root: every dependent, direct or not, in the order the manager
    // gives them, with the short state texts of the main list.
    ASSERT_NO_FATAL_FAILURE(Select(root));
    SheetView view;
    OpenSheet([&](HWND dialog) { view = ReadSheet(dialog); });
    // ExpectedDependents gives the manager's own answer: running, stopped, pending and the
    // indirect one make four. The sheet must match it in order and text.
    Rows expected = ExpectedDependents(root);
    ASSERT_EQ(4u, expected.size());
    EXPECT_EQ(Describe(expected), Describe(view.dependents));
    for (const auto &row : view.dependents) {
        if (row.first == runningName)
            EXPECT_EQ(L"正在运行", row.second);
        else if (row.first == pendingName)
            EXPECT_EQ(L"未知状态", row.second);
        else
            EXPECT_EQ(L"已经停止", row.second) << Narrow(row.first);
    }
    // The conditional avoids indexing past the end when the general list does not have ten rows.
    // Row 9 is 依赖项目, empty for the root.
    EXPECT_EQ(L"N/A", view.general.size() == 10 ? view.general[9].second : L"?");

    // A dependent shows what it depends on in the general page's last row.
    ASSERT_NO_FATAL_FAILURE(Select(deeperName));
    OpenSheet([&](HWND dialog) { view = ReadSheet(dialog); });
    EXPECT_EQ(Describe({ { L"无", L"" } }), Describe(view.dependents));
    ASSERT_EQ(10u, view.general.size());
    // The dependent's own dependency list, here a single name, is shown whole in row 9.
    EXPECT_EQ(stoppedName, view.general[9].second);
}

TEST(GeneralListTest, RowsOfCraftedDetails)
{
    // A standalone hidden report list, so FillGeneralList is tested without any sheet or service.
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 300, 300, NULL,
                                NULL, AppInstance, NULL);
    ASSERT_TRUE(list);

    // A dependency multi-string that includes a group entry with its "+" prefix. It is shown
    // joined with ", " and the "+" kept.
    WCHAR dependencies[] = L"RpcSs\0+NetworkProvider\0Tcpip\0";
    WCHAR group[] = L"NetworkProvider";
    WCHAR empty[] = L"";
    WCHAR account[] = L"LocalSystem";
    WCHAR display[] = L"显示名称";
    QUERY_SERVICE_CONFIGW config = {};
    config.dwServiceType = SERVICE_WIN32_SHARE_PROCESS;
    // 7 is not one of the standard start types (0 to 4), so the 启动方式 value comes out empty.
    config.dwStartType = 7;
    config.dwErrorControl = SERVICE_ERROR_CRITICAL;
    config.lpLoadOrderGroup = group;
    // The tag is shown in hexadecimal without a prefix: 0x1a gives "1a".
    config.dwTagId = 0x1a;
    config.lpDependencies = dependencies;
    config.lpServiceStartName = account;
    config.lpDisplayName = display;
    // No status block is given, so 当前状态 shows "N/A".
    SERVICE_DETAILS details = { &config, NULL, NULL };

    FillGeneralList(list, &details, L"CraftedName");
    EXPECT_EQ(Describe({
                  { L"名称:", L"显示名称" },
                  { L"标识:", L"CraftedName" },
                  { L"服务类型:", L"WIN32 SHARE PROCESS" },
                  { L"当前状态:", L"N/A" },
                  { L"启动方式:", L"" },
                  { L"运行账户:", L"LocalSystem" },
                  { L"错误控制:", L"危急(CRITICAL)" },
                  { L"加载顺序:", L"NetworkProvider" },
                  { L"Tag ID:", L"1a" },
                  { L"依赖项目:", L"RpcSs, +NetworkProvider, Tcpip" },
              }),
              Describe(ListRows(list)));
    // FillGeneralList also sets the list's extended style to INFO_LIST_STYLE.
    EXPECT_EQ((DWORD)INFO_LIST_STYLE,
              (DWORD)SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));

    // Empty group, tag 0, an unknown error control, a paused service.
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // Deletes column 0 until none remain, so the second fill starts from an empty list as the
    // first did.
    while (SendMessageW(list, LVM_DELETECOLUMN, 0, 0))
        ;
    config.lpLoadOrderGroup = empty;
    config.dwTagId = 0;
    // 9 is not a standard error-control value, so row 6 shows an empty text.
    config.dwErrorControl = 9;
    config.lpDependencies = empty;
    SERVICE_STATUS_PROCESS status = {};
    status.dwCurrentState = SERVICE_PAUSED;
    details.status = &status;
    FillGeneralList(list, &details, L"CraftedName");
    Rows rows = ListRows(list);
    ASSERT_EQ(10u, rows.size());
    // The paused state now comes from the status block and appears in row 3.
    EXPECT_EQ(L"已暂停", rows[3].second);
    EXPECT_EQ(L"", rows[6].second);
    // An empty group, a zero tag and an empty dependency list each show "N/A" (rows 7, 8 and 9).
    EXPECT_EQ(L"N/A", rows[7].second);
    EXPECT_EQ(L"N/A", rows[8].second);
    EXPECT_EQ(L"N/A", rows[9].second);

    // Without a configuration block: columns, no rows.
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    SERVICE_DETAILS none = {};
    // Without a configuration, FillGeneralList adds its columns but writes no rows.
    FillGeneralList(list, &none, L"CraftedName");
    EXPECT_EQ(0, (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    DestroyWindow(list);
}

TEST(GeneralListTest, JoinedDependenciesAreCutAtTheBuffer)
{
    // Twelve characters hold "Alpha, Beta" (11) plus its NUL, so ", Gamma" does not fit and is
    // dropped.
    WCHAR text[12];
    JoinDependencies(L"Alpha\0Beta\0Gamma\0", text, _countof(text));
    EXPECT_STREQ(L"Alpha, Beta", text);
    // A null list gives "N/A", the same text the general page uses for no dependencies.
    JoinDependencies(NULL, text, _countof(text));
    EXPECT_STREQ(L"N/A", text);
}

// A value of the Parameters key of a test service.
bool WriteHostingValue(const std::wstring &name, const wchar_t *value, DWORD type, const void *data,
                       DWORD size)
{
    // Writes under HKEY_LOCAL_MACHINE at the service's hosting key, with the type, data and byte
    // size passed through unchanged.
    return WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), value, type, data, size);
}

std::wstring InfoSheetTest::CreateSelfBuilt(const wchar_t *prefix, const std::wstring &arguments,
                                            std::wstring *log)
{
    WCHAR srvany[MAX_PATH], temp[MAX_PATH];
    // srvany.exe is taken from the parent of the test directory and turned into a full path for
    // the service's binary path.
    GetFullPathNameW((TestDirectory() + L"..\\srvany.exe").c_str(), MAX_PATH, srvany, NULL);
    TestServiceOptions options;
    // The path is quoted so a folder name with spaces still names one program.
    options.binaryPath = L"\"" + std::wstring(srvany) + L"\"";
    std::wstring name = Create(prefix, options);
    GetTempPathW(MAX_PATH, temp);
    *log = std::wstring(temp) + name + L".log";
    // Both the output file and the record file are added to the fixture's files list along with
    // its other test files.
    files.push_back(*log);
    files.push_back(*log + L".txt");
    std::wstring application = TestDirectory() + L"hostedapp.exe";
    // The hosted program's own arguments come first, then --record with the record file, quoted.
    std::wstring parameters = arguments + L" --record \"" + *log + L".txt\"";
    // String sizes are in bytes and include the terminating NUL. For example, "a.exe" takes 12
    // bytes.
    EXPECT_TRUE(WriteHostingValue(name, HOSTING_APPLICATION_NAME, REG_SZ, application.c_str(),
                                  (DWORD)((application.size() + 1) * sizeof(WCHAR))));
    EXPECT_TRUE(WriteHostingValue(name, HOSTING_APPPARAMETERS_NAME, REG_SZ, parameters.c_str(),
                                  (DWORD)((parameters.size() + 1) * sizeof(WCHAR))));
    EXPECT_TRUE(WriteHostingValue(name, HOSTING_MARKER_NAME, REG_SZ, HOSTING_MARKER, sizeof(HOSTING_MARKER)));
    // The output path is stored as REG_EXPAND_SZ.
    EXPECT_TRUE(WriteHostingValue(name, HOSTING_STDOUT_NAME, REG_EXPAND_SZ, log->c_str(),
                                  (DWORD)((log->size() + 1) * sizeof(WCHAR))));
    return name;
}

// The general page of a self-built service whose program restarts: the
// runtime record as the host keeps it, the log file and its button. Other
// services show neither.
TEST_F(InfoSheetTest, GeneralPageShowsTheRuntimeRecordOfASelfBuiltService)
{
    std::wstring log;
    // The hosted program is made to exit with code 3, as checked below. With the restart action
    // and a 100 ms delay set next, it keeps being run again.
    std::wstring name = CreateSelfBuilt(L"sheethost", L"--exit 3 --linger 1000", &log);
    DWORD restart = HOST_EXIT_RESTART, delay = 100;
    ASSERT_TRUE(WriteHostingValue(name, HOSTING_EXITACTION_NAME, REG_DWORD, &restart, sizeof(restart)));
    ASSERT_TRUE(WriteHostingValue(name, HOSTING_RESTARTDELAY_NAME, REG_DWORD, &delay, sizeof(delay)));
    ASSERT_TRUE(StartTestService(name));

    // Waits for a run after two restarts, and reads what the host wrote.
    HOST_RECORD record = {};
    DWORD started = GetTickCount();
    // Polls the host's record for up to 20 seconds, until at least two restarts and a live process
    // ID appear. The unsigned subtraction keeps working if the tick count wraps.
    while (GetTickCount() - started < 20000 &&
           !(ReadHostRecord(ProgramConnection(), name.c_str(), &record) && record.restarts >= 2 && record.processId != 0))
        Sleep(20);
    ASSERT_GE(record.restarts, 2u);
    ASSERT_NE(0u, record.processId);
    ASSERT_TRUE(record.exited);
    EXPECT_EQ(3u, record.exitCode);
    ASSERT_NO_FATAL_FAILURE(Select(name));

    // The sheet shows the run it was opened in. A run that lasted while the
    // sheet opened (the same process and restart count read before and
    // after) must be the one shown; on a loaded machine a run of a second
    // may end while the sheet opens, and then the next run is tried.
    SheetView view;
    bool buttonShown = false, sameRun = false;
    HOST_RECORD before = {}, after = {};
    // Up to five tries, each reading the record before and after the sheet opens. A try counts
    // only when the process ID and restart count did not change in between.
    for (int attempt = 0; attempt < 5 && !sameRun; attempt++) {
        started = GetTickCount();
        while (GetTickCount() - started < 5000 &&
               !(ReadHostRecord(ProgramConnection(), name.c_str(), &before) && before.processId != 0))
            Sleep(20);
        OpenSheet([&](HWND dialog) {
            view = ReadSheet(dialog);
            buttonShown = (GetWindowLongW(GetDlgItem(TabPagesOf(dialog)->pages[SHEET_PAGE_GENERAL],
                                                     IDC_HOST_OPEN_LOG_FOLDER),
                                          GWL_STYLE) & WS_VISIBLE) != 0;
        });
        sameRun = ReadHostRecord(ProgramConnection(), name.c_str(), &after) && before.processId != 0 &&
                  after.processId == before.processId && after.restarts == before.restarts;
    }
    ASSERT_TRUE(sameRun) << "no run of the program lasted while the sheet opened, in 5 tries";
    // Ten standard rows plus the four runtime rows, in the order checked next.
    ASSERT_EQ(14u, view.general.size());
    EXPECT_EQ(L"程序进程:", view.general[10].first);
    EXPECT_EQ(L"重启次数:", view.general[11].first);
    EXPECT_EQ(L"上次退出:", view.general[12].first);
    EXPECT_EQ(L"输出文件:", view.general[13].first);
    // The sheet shows the process ID and restart count as decimal text. They are parsed back and
    // compared with the record read before opening.
    DWORD shownProcess = wcstoul(view.general[10].second.c_str(), NULL, 10);
    DWORD shownRestarts = wcstoul(view.general[11].second.c_str(), NULL, 10);
    EXPECT_EQ(before.processId, shownProcess) << Narrow(view.general[10].second);
    EXPECT_EQ(before.restarts, shownRestarts);
    // The last-exit text must start with the exit code 3.
    EXPECT_EQ(0u, view.general[12].second.find(L"代码 3，")) << Narrow(view.general[12].second);
    EXPECT_EQ(log, view.general[13].second);
    EXPECT_TRUE(buttonShown);

    ASSERT_TRUE(StopTestService(name));
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_STOPPED, 20000));
    ASSERT_TRUE(ReadHostRecord(ProgramConnection(), name.c_str(), &record));
    WCHAR texts[HOST_RECORD_ROW_COUNT][300];
    // One buffer of 300 characters per runtime row, formatted straight from the record read after
    // stopping.
    LPWSTR values[HOST_RECORD_ROW_COUNT] = { texts[0], texts[1], texts[2], texts[3] };
    FormatHostRecordRows(&record, values, 300);
    // Once the service has stopped, the process row says 未运行.
    EXPECT_STREQ(L"未运行", texts[0]);

    // A service without the marker: ten rows, no button.
    std::wstring plain = Create(L"sheetplain");
    ASSERT_NO_FATAL_FAILURE(Select(plain));
    OpenSheet([&](HWND dialog) {
        view = ReadSheet(dialog);
        buttonShown = (GetWindowLongW(GetDlgItem(TabPagesOf(dialog)->pages[SHEET_PAGE_GENERAL],
                                                 IDC_HOST_OPEN_LOG_FOLDER),
                                      GWL_STYLE) & WS_VISIBLE) != 0;
    });
    // Without the hosting marker, the runtime rows and the log-folder button are absent.
    EXPECT_EQ(10u, view.general.size());
    EXPECT_FALSE(buttonShown);
}

// The row 输出错误 says which file cannot be written and why, and how many
// lines were not written; while the output is whole there is no row.
TEST(GeneralListTest, OutputErrorRow)
{
    // Each case sets the record fields that FormatHostOutputError reads. The expected text is only
    // a prefix, since the message for the error code is system text.
    struct {
        const char *title;
        BOOL present;
        DWORD error;
        DWORD lost;
        const wchar_t *expected;        // null: no row
    } cases[] = {
        { "output whole", TRUE, 0, 0, nullptr },
        { "no record", FALSE, 5, 3, nullptr },
        { "cannot be written", TRUE, ERROR_SHARING_VIOLATION, 0, L"无法写入（" },
        { "cannot be written, lines lost", TRUE, ERROR_ACCESS_DENIED, 12, L"有 12 行输出没有保存；无法写入（" },
        { "written again, lines lost before", TRUE, 0, 12, L"有 12 行输出没有保存" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        HOST_RECORD record = {};
        record.selfBuilt = TRUE;
        record.present = c.present;
        record.outputError = c.error;
        record.linesLost = c.lost;
        StringCchCopyW(record.outputErrorFile, _countof(record.outputErrorFile), L"C:\\logs\\out.log");
        WCHAR text[600];
        BOOL row = FormatHostOutputError(&record, text, _countof(text));
        EXPECT_EQ(c.expected != nullptr, row != FALSE);
        if (!c.expected)
            continue;
        std::wstring shown = text;
        EXPECT_EQ(0u, shown.find(c.expected)) << Narrow(shown);
        if (c.error) {
            // With an error, the text must end with the code in parentheses, the closing bracket,
            // the colon and the file. For 5 this is " (5)）：C:\\logs\\out.log".
            std::wstring tail = L" (" + std::to_wstring(c.error) + L")）：C:\\logs\\out.log";
            EXPECT_EQ(shown.size() - tail.size(), shown.find(tail)) << Narrow(shown);
        }
    }
}

// A self-built service whose output file cannot be written (its path names
// a folder) shows the error on the general page while it lasts.
TEST_F(InfoSheetTest, GeneralPageShowsTheOutputErrorOfASelfBuiltService)
{
    std::wstring log;
    std::wstring name = CreateSelfBuilt(L"sheetout", L"--tick 50", &log);
    // A folder at the output file's path means the host cannot open it as a file, which gives
    // ERROR_ACCESS_DENIED.
    ASSERT_TRUE(CreateDirectoryW(log.c_str(), NULL));
    ScopedTestPath removeLog(log);
    ASSERT_TRUE(StartTestService(name));

    HOST_RECORD record = {};
    DWORD started = GetTickCount();
    while (GetTickCount() - started < 20000 &&
           !(ReadHostRecord(ProgramConnection(), name.c_str(), &record) && record.outputError != 0 && record.linesLost >= 2))
        Sleep(20);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, record.outputError);
    EXPECT_EQ(log, record.outputErrorFile);
    ASSERT_GE(record.linesLost, 2u);
    ASSERT_NO_FATAL_FAILURE(Select(name));
    SheetView view;
    OpenSheet([&](HWND dialog) { view = ReadSheet(dialog); });
    // Ten standard rows, four runtime rows, and the output-error row last.
    ASSERT_EQ(15u, view.general.size());
    EXPECT_EQ(L"输出文件:", view.general[13].first);
    EXPECT_EQ(L"输出错误:", view.general[14].first);
    const std::wstring &shown = view.general[14].second;
    EXPECT_EQ(0u, shown.find(L"有 ")) << Narrow(shown);
    EXPECT_NE(std::wstring::npos, shown.find(L" 行输出没有保存；无法写入（")) << Narrow(shown);
    // " (5)）：" is 6 characters, so the tail starts log.size() + 6 characters before the end of the
    // text.
    EXPECT_EQ(shown.size() - log.size() - 6, shown.find(L" (5)）：" + log)) << Narrow(shown);
    ASSERT_TRUE(StopTestService(name));
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_STOPPED, 20000));
}

}  // namespace
