// Commands of the main window with real services: availability for the
// selected service, the context menu, copying, searching and sorting.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "mainwindow_test_support.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

// The commands the main window receives while the test runs.
std::vector<UINT> ReceivedCommands;
// The window procedure that was in place before CommandRecorder subclassed the main window;
// RecordCommands hands every message on to it, so the window behaves as usual while its commands
// are recorded.
WNDPROC MainWindowProcBefore;

LRESULT CALLBACK RecordCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only WM_COMMAND with a nonzero command id is recorded; notification codes in the high word
    // are dropped, so a menu choice and a button click of the same command record the same id.
    if (message == WM_COMMAND && LOWORD(wParam))
        ReceivedCommands.push_back(LOWORD(wParam));
    return CallWindowProcW(MainWindowProcBefore, window, message, wParam, lParam);
}

// Subclasses the main window for the recorder's lifetime and puts the previous procedure back on
// destruction. The recorder must be destroyed before the main window is, and two recorders must
// not overlap, since both share ReceivedCommands and MainWindowProcBefore.
class CommandRecorder {
public:
    CommandRecorder()
    {
        // Each recorder starts with an empty list, so Commands() holds only what arrived since it
        // was made.
        ReceivedCommands.clear();
        MainWindowProcBefore = (WNDPROC)SetWindowLongPtrW(MainWindow, GWLP_WNDPROC,
                                                          (LONG_PTR)RecordCommands);
    }
    ~CommandRecorder()
    {
        SetWindowLongPtrW(MainWindow, GWLP_WNDPROC, (LONG_PTR)MainWindowProcBefore);
    }
    const std::vector<UINT> &Commands() const { return ReceivedCommands; }
};

// Delete, then Ctrl+C, through the accelerator table as the message loop
// translates them over the list; the commands the main window received.
std::vector<UINT> CommandsOfKeys(HACCEL accelerators)
{
    CommandRecorder recorder;
    // The keyboard state is set before each translation because TranslateAcceleratorW reads the
    // modifier keys from it: all keys up for Delete, Ctrl down (high bit 0x80) for 'C'.
    for (UINT key : { (UINT)VK_DELETE, (UINT)'C' }) {
        BYTE keys[256] = {};
        if (key == 'C')
            keys[VK_CONTROL] = 0x80;
        SetKeyboardState(keys);
        // The message is built as if the list had received the key; its fields are hwnd, message,
        // wParam and lParam, in that order.
        MSG message = { ServiceListView, WM_KEYDOWN, key, 0 };
        TranslateAcceleratorW(MainWindow, accelerators, &message);
    }
    // All keys are released again so later tests do not see Ctrl held.
    BYTE keys[256] = {};
    SetKeyboardState(keys);
    // The accelerator sends its WM_COMMAND synchronously, but any dialogs or message boxes those
    // commands open are given time to come and go before the list is returned.
    PumpMessages(50);
    return recorder.Commands();
}

// Commands that stay enabled for any selected service, whatever its state; see their check at 467.
const UINT ServiceCommands[] = { IDM_MODIFY, IDM_DELETE, IDM_INFORMATION, IDM_COPY };

// Services in every state a selection can meet; the self-built marker on
// some lets the 自建服务 filter show exactly the searchable ones.
class CommandsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Each entry writes the generated unique name back into one of the static members, so the
        // tests can find the services' rows by name later.
        struct { std::wstring *name; const wchar_t *prefix; const wchar_t *display;
                 const wchar_t *arguments; } services[] = {
            { &stopped, L"findA", L"Alpha net service", L"" },
            { &running, L"findB", L"Beta NETWORK", L"" },
            { &pausable, L"findC", L"Gamma network net", L"--accept-pause" },
            { &pending, L"pending", L"Pending service", L"--hang-start" },
        };
        for (auto &s : services) {
            *s.name = UniqueServiceName(s.prefix);
            TestServiceOptions options;
            options.displayName = s.display;
            options.arguments = s.arguments;
            ASSERT_TRUE(CreateTestService(*s.name, options));
        }
        // The pending service gets no marker; it is left out of the filtered three-row list used
        // by the search, copy and sort tests.
        for (std::wstring *name : { &stopped, &running, &pausable })
            ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(*name),
                                                HOSTING_MARKER_NAME, HOSTING_MARKER));
        // Running and paused both start from a running service; pausable accepts pause only
        // because of its --accept-pause argument.
        for (std::wstring *name : { &running, &pausable }) {
            ASSERT_TRUE(StartTestService(*name));
            ASSERT_TRUE(WaitForServiceState(*name, SERVICE_RUNNING, 10000));
        }
        ASSERT_TRUE(ControlTestService(pausable, SERVICE_CONTROL_PAUSE));
        ASSERT_TRUE(WaitForServiceState(pausable, SERVICE_PAUSED, 10000));
        // The --hang-start argument keeps this service in START_PENDING, the state in which run,
        // pause and stop are all expected to be disabled.
        ASSERT_TRUE(StartTestService(pending));
        ASSERT_TRUE(WaitForServiceState(pending, SERVICE_START_PENDING, 10000));
    }

    // Runs once after all tests, whatever their results; the return value of each deletion is
    // ignored.
    static void TearDownTestSuite()
    {
        for (std::wstring *name : { &stopped, &running, &pausable, &pending })
            DeleteTestService(*name);
    }

    // Every test gets a fresh main window, so filters, selection and sort changes made in one test
    // do not carry over to the next.
    void SetUp() override { ASSERT_TRUE(CreateTestMainWindow()); }
    void TearDown() override
    {
        // The Find dialog is a modeless window kept in a global; it is destroyed and the handle
        // cleared before the main window goes, so the next test does not see a stale handle.
        if (FindDialog) {
            DestroyWindow(FindDialog);
            FindDialog = NULL;
        }
        DestroyTestMainWindow();
    }

    // Lists only the three searchable services, in name order.
    void ShowSearchableServices()
    {
        // A header click flips the sort direction, and the first direction depends on
        // SortDescending[0]; when the first click leaves the order descending, a second click
        // turns it ascending.
        ChooseFilter(CategoryCombo, 3);
        ClickHeader(0);
        if (SortDescending[0])
            ClickHeader(0);
        // The row order follows the name prefixes findA, findB and findC that UniqueServiceName
        // got.
        ASSERT_EQ(3, (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0));
        ASSERT_EQ(0, RowOf(stopped));
        ASSERT_EQ(1, RowOf(running));
        ASSERT_EQ(2, RowOf(pausable));
    }

    static std::wstring stopped, running, pausable, pending;
};

std::wstring CommandsTest::stopped;
std::wstring CommandsTest::running;
std::wstring CommandsTest::pausable;
std::wstring CommandsTest::pending;

TEST_F(CommandsTest, NoSelectionDisablesTheServiceCommands)
{
    HMENU menu = GetMenu(MainWindow);
    for (UINT command : { IDM_MODIFY, IDM_DELETE, IDM_RUN, IDM_PAUSE, IDM_STOP, IDM_RESTART,
                          IDM_INFORMATION }) {
        EXPECT_FALSE(ButtonEnabled(command)) << command;
        EXPECT_FALSE(MenuEnabled(command, menu)) << command;
    }
    EXPECT_FALSE(MenuEnabled(IDM_COPY, menu));
    for (UINT command : { IDM_ADD, IDM_REFRESH, IDM_OPTIONS, IDM_EXIT })
        EXPECT_TRUE(ButtonEnabled(command)) << command;

    // Delete and Ctrl+C pass through the accelerator table, which sends
    // nothing for a grayed item: the main window receives no command. With
    // a row selected the same keys do send theirs.
    HACCEL accelerators = LoadAcceleratorsW(AppInstance, MAKEINTRESOURCEW(IDA_MAIN));
    // Nothing is selected yet, so both commands are grayed and the keys must yield no command at
    // all.
    EXPECT_TRUE(CommandsOfKeys(accelerators).empty());
    SelectOnly({ 0 });
    // The message box from copying and any dialog the delete command opens are dismissed at once
    // (the dialog through its Cancel button), so CommandsOfKeys does not block on them.
    MessageBoxDriver boxes;         // 已经复制到剪切板
    DialogDriver dialogs([](HWND dialog) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, IDCANCEL));
    });
    EXPECT_EQ((std::vector<UINT>{ IDM_DELETE, IDM_COPY }), CommandsOfKeys(accelerators));
}

TEST_F(CommandsTest, SelectedServiceStateDecidesRunPauseAndStop)
{
    struct {
        const std::wstring *name;
        // Each flag is the expected enabled state for both the toolbar button and the menu item.
        bool run, pause, stop;      // restart goes with stop
    } cases[] = {
        { &stopped, true, false, false },
        { &running, false, false, true },       // accepts stop, not pause
        { &pausable, true, false, true },       // paused: continue, stop or restart
        { &pending, false, false, false },
    };
    HMENU menu = GetMenu(MainWindow);
    for (const auto &c : cases) {
        int row = RowOf(*c.name);
        ASSERT_GE(row, 0);
        SelectOnly({ row });
        SCOPED_TRACE(testing::PrintToString(*c.name));
        EXPECT_EQ(c.run, ButtonEnabled(IDM_RUN));
        EXPECT_EQ(c.pause, ButtonEnabled(IDM_PAUSE));
        EXPECT_EQ(c.stop, ButtonEnabled(IDM_STOP));
        EXPECT_EQ(c.run, MenuEnabled(IDM_RUN, menu));
        EXPECT_EQ(c.pause, MenuEnabled(IDM_PAUSE, menu));
        EXPECT_EQ(c.stop, MenuEnabled(IDM_STOP, menu));
        EXPECT_EQ(c.stop, ButtonEnabled(IDM_RESTART));
        EXPECT_EQ(c.stop, MenuEnabled(IDM_RESTART, menu));
        for (UINT command : ServiceCommands)
            EXPECT_TRUE(MenuEnabled(command, menu)) << command;
        // The second status bar part shows the 1-based position of the selection and the total
        // count; for example, row 4 of 120 services reads "当前:5/120".
        EXPECT_EQ(L"当前:" + std::to_wstring(row + 1) + L"/" + std::to_wstring(ServiceCounts.total),
                  StatusText(1));
    }
    SelectOnly({ RowOf(running) });
    // The first status bar part shows the selected service's display name, not its internal name.
    EXPECT_EQ(L"Beta NETWORK", StatusText(0));
}

TEST_F(CommandsTest, RunningServiceThatAcceptsPauseEnablesPauseAndStop)
{
    // The suite's pausable service is left paused; this test continues it to reach the running
    // state, then pauses it again at the end, because later tests expect it paused.
    ASSERT_TRUE(ControlTestService(pausable, SERVICE_CONTROL_CONTINUE));
    ASSERT_TRUE(WaitForServiceState(pausable, SERVICE_RUNNING, 10000));
    SelectOnly({ RowOf(pausable) });
    EXPECT_FALSE(ButtonEnabled(IDM_RUN));
    EXPECT_TRUE(ButtonEnabled(IDM_PAUSE));
    EXPECT_TRUE(ButtonEnabled(IDM_STOP));
    ASSERT_TRUE(ControlTestService(pausable, SERVICE_CONTROL_PAUSE));
    ASSERT_TRUE(WaitForServiceState(pausable, SERVICE_PAUSED, 10000));
}

// Each item's text and id by position; separators come out as an empty text with id 0, and texts
// longer than the 64-character buffer are cut short.
std::vector<std::pair<std::wstring, UINT>> MenuItems(HMENU menu)
{
    std::vector<std::pair<std::wstring, UINT>> items;
    for (int i = 0; i < GetMenuItemCount(menu); i++) {
        WCHAR text[64] = L"";
        GetMenuStringW(menu, i, text, _countof(text), MF_BYPOSITION);
        items.push_back({ text, GetMenuItemID(menu, i) });
    }
    return items;
}

TEST_F(CommandsTest, ContextMenuHoldsTheServiceCommandsWithoutExit)
{
    SelectOnly({ RowOf(stopped) });
    HMENU menu = BuildContextMenu(MainWindow);
    ASSERT_TRUE(menu);
    const std::vector<std::pair<std::wstring, UINT>> expected = {
        { L"运行(&R)", IDM_RUN }, { L"暂停(&P)", IDM_PAUSE }, { L"停止(&S)", IDM_STOP },
        { L"重新启动(&T)", IDM_RESTART }, { L"", 0 }, { L"复制(&C)\tCtrl+C", IDM_COPY }, { L"", 0 }, { L"刷新(&F)\tF5", IDM_REFRESH },
        { L"", 0 }, { L"信息(&N)...", IDM_INFORMATION }, { L"", 0 }, { L"增加(&A)...", IDM_ADD },
        { L"修改(&M)...", IDM_MODIFY }, { L"删除(&D)\tDelete", IDM_DELETE }, { L"", 0 },
        { L"导出列表(&E)...", IDM_EXPORT },
    };
    // Besides the texts, this checks the order and the separators (empty text, id 0) of the whole
    // context menu.
    EXPECT_EQ(expected, MenuItems(menu));

    HMENU bar = GetMenu(MainWindow);
    // The context menu must follow the menu bar's enabled states item by item, as updated for the
    // current selection.
    for (UINT command : { IDM_RUN, IDM_PAUSE, IDM_STOP, IDM_RESTART, IDM_COPY, IDM_INFORMATION,
                          IDM_MODIFY, IDM_DELETE, IDM_ADD, IDM_REFRESH })
        EXPECT_EQ(MenuEnabled(command, bar), MenuEnabled(command, menu)) << command;
    // A stopped service is selected, so run is enabled while stop and restart are not.
    EXPECT_TRUE(MenuEnabled(IDM_RUN, menu));
    EXPECT_FALSE(MenuEnabled(IDM_STOP, menu));
    EXPECT_FALSE(MenuEnabled(IDM_RESTART, menu));
    DestroyMenu(menu);
}

TEST_F(CommandsTest, RightClickShowsTheMenuOnlyOverARow)
{
    RECT row;
    // The row rectangle is read again after filtering; the client rectangle does not depend on the
    // row count.
    ListView_GetItemRect(ServiceListView, 0, &row, LVIR_BOUNDS);
    RECT client;
    GetClientRect(ServiceListView, &client);
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    ChooseFilter(CategoryCombo, 3);     // three rows: the list has room below them
    count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    ASSERT_EQ(3, count);
    ListView_GetItemRect(ServiceListView, 0, &row, LVIR_BOUNDS);

    // The middle of row 0 must show one menu; a point 5 pixels above the client bottom lies below
    // the three rows and must show none.
    struct { int y; int menus; } cases[] = {
        { (row.top + row.bottom) / 2, 1 },
        { client.bottom - 5, 0 },
    };
    // Counts the menus and closes each at once; the hook goes with the
    // test, also when an assertion ends it early.
    MenuWatch menus;
    for (const auto &c : cases) {
        menus.Reset();
        // x = 40 in list client coordinates falls inside the first columns; the cursor is moved
        // there because the menu is placed by the cursor position, which decides whether a row
        // lies under it.
        POINT point = { 40, c.y };
        ClientToScreen(ServiceListView, &point);
        SetCursorPos(point.x, point.y);
        // ShowListContextMenu is given a freshly built menu each time; the MenuWatch closes it as
        // soon as it is shown.
        ShowListContextMenu(MainWindow, BuildContextMenu(MainWindow));
        PumpMessages(50);
        EXPECT_EQ(c.menus, menus.Shown()) << c.y;
    }
}

// NM_RCLICK from the list shows the context menu over a row, and the
// command chosen there reaches the main window; a right click from another
// control, or below the rows, shows nothing and sends nothing.
TEST_F(CommandsTest, RightClickRoutesTheChosenCommandToTheMainWindow)
{
    ChooseFilter(CategoryCombo, 3);     // three rows: the list has room below them
    ASSERT_EQ(3, (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0));
    SelectOnly({ 0 });
    RECT row, client;
    ListView_GetItemRect(ServiceListView, 0, &row, LVIR_BOUNDS);
    GetClientRect(ServiceListView, &client);

    struct {
        const char *label;
        HWND *from;
        int y;
        int menus;
        std::vector<UINT> commands;
    } cases[] = {
        { "over a row", &ServiceListView, (row.top + row.bottom) / 2, 1, { IDM_REFRESH } },
        { "below the rows", &ServiceListView, client.bottom - 5, 0, {} },
        { "from the toolbar", &Toolbar, (row.top + row.bottom) / 2, 0, {} },
    };
    // Chooses 刷新(&F) in each menu, by its access key.
    MenuWatch menus([](HWND) { PostMessageW(ServiceListView, WM_CHAR, L'F', 0); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        menus.Reset();
        POINT point = { 40, c.y };
        ClientToScreen(ServiceListView, &point);
        SetCursorPos(point.x, point.y);
        CommandRecorder recorder;
        // NMHDR holds the sender, its id and the code; the code is the same in every case, so only
        // the sender and the cursor position decide whether a menu appears.
        NMHDR click = { *c.from, 0, (UINT)NM_RCLICK };
        SendMessageW(MainWindow, WM_NOTIFY, 0, (LPARAM)&click);
        PumpMessages(50);
        EXPECT_EQ(c.menus, menus.Shown());
        EXPECT_EQ(c.commands, recorder.Commands());
    }
    // Puts the category filter back to its first entry, which lists all services.
    ChooseFilter(CategoryCombo, 0);
}

TEST_F(CommandsTest, CopyPutsOneTabTerminatedLinePerSelectedRow)
{
    ShowSearchableServices();
    SelectOnly({ 0, 1, 2 });
    {
        MessageBoxDriver boxes;
        SendMessageW(MainWindow, WM_COMMAND, IDM_COPY, 0);
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ(L"信息", boxes.Boxes()[0].caption);
        EXPECT_EQ(L"已经复制到剪切板。", boxes.Boxes()[0].text);
    }
    ASSERT_TRUE(OpenClipboard(MainWindow));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_TRUE(data);
    std::wstring text = (LPCWSTR)GlobalLock(data);
    GlobalUnlock(data);
    CloseClipboard();

    // Each selected row gives its internal name, display name and state, each field followed by a
    // tab, and the line ends with CRLF, so every line ends with "\t\r\n".
    std::wstring expected = stopped + L"\tAlpha net service\t已经停止\t\r\n" +
                            running + L"\tBeta NETWORK\t正在运行\t\r\n" +
                            pausable + L"\tGamma network net\t已经暂停\t\r\n";
    EXPECT_EQ(expected, text);
}

// The Find dialog as the user drives it: text, options, 查找下一个.
struct FindRequest {
    const wchar_t *text;
    // down picks the search direction; wholeWord and matchCase are the dialog's two check boxes.
    bool down, wholeWord, matchCase;
};

void SearchFromDialog(const FindRequest &request)
{
    ASSERT_TRUE(FindDialog);
    // Control ids of the common Find dialog: 1152 is its text box, 1040 and 1041 the whole-word
    // and match-case boxes, 1056 and 1057 the up and down radio buttons.
    SetDlgItemTextW(FindDialog, 1152, request.text);
    CheckDlgButton(FindDialog, 1040, request.wholeWord ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(FindDialog, 1041, request.matchCase ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(FindDialog, 1056, 1057, request.down ? 1057 : 1056);
    // Clicking the dialog's IDOK button stands for 查找下一个; it runs the search with the settings
    // just written into the controls.
    SendMessageW(FindDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 (LPARAM)GetDlgItem(FindDialog, IDOK));
}

int SelectedRow()
{
    // Returns the first selected row, or -1 when nothing is selected.
    return (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
}

// Find goes on past the last row at the first (and up past the first at the
// last); only a text that no row holds is reported.
TEST_F(CommandsTest, FindWalksTheListRoundTheEnds)
{
    ShowSearchableServices();
    struct {
        const char *title;
        // For select >= -1 the selection is reset and the remembered search is cleared; -2 keeps
        // both, so the case goes on from where the previous case stopped.
        int select;                 // row selected first, -1 none, -2 keep
        FindRequest request;
        bool againWithCtrlF;        // repeat with the accelerator instead
        // With "net" on Alpha net service, Beta NETWORK and Gamma network net, a case-blind search
        // matches every row: 0, 1, 2, then row 0 again; matching the case of "NET" finds only row
        // 1.
        int found;                  // row selected afterwards, -1 message 132
    } cases[] = {
        { "down from no selection", -1, { L"net", true, false, false }, false, 0 },
        { "find next", -2, { L"net", true, false, false }, true, 1 },
        { "find next again", -2, { L"net", true, false, false }, true, 2 },
        { "past the last row goes on at the first", -2, { L"net", true, false, false }, true, 0 },
        { "match case", -1, { L"NET", true, false, true }, false, 1 },
        { "whole word skips NETWORK", 1, { L"net", true, true, false }, false, 2 },
        { "whole word from the top", -1, { L"net", true, true, false }, false, 0 },
        { "changed text starts on the selected row", 1, { L"beta", true, false, false }, false, 1 },
        { "up from the last row", 2, { L"a", false, false, false }, false, 2 },
        { "up again", -2, { L"a", false, false, false }, true, 1 },
        { "up to row 0", -2, { L"a", false, false, false }, true, 0 },
        { "up past row 0 goes on at the last", -2, { L"a", false, false, false }, true, 2 },
        { "nothing matches", -1, { L"zzz", true, false, false }, false, -1 },
    };

    // The dialog opens once and stays open for all cases, so a kept selection and the last search
    // carry over from case to case.
    SendMessageW(MainWindow, WM_COMMAND, IDM_FIND, 0);
    ASSERT_TRUE(FindDialog);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        if (c.select >= -1) {
            SelectOnly(c.select >= 0 ? std::vector<int>{ c.select } : std::vector<int>{});
            // Clearing the found flag and the last text makes the next search count as a new one:
            // it starts at the selected row itself, not after it; see "changed text starts on the
            // selected row".
            FindMatched = FALSE;
            LastFoundText[0] = 0;
        }
        int before = SelectedRow();
        MessageBoxDriver boxes;
        // Sending IDM_FIND while the dialog is already open stands for Ctrl+F, which repeats the
        // last search from the current selection.
        if (c.againWithCtrlF)
            SendMessageW(MainWindow, WM_COMMAND, IDM_FIND, 0);
        else
            SearchFromDialog(c.request);
        PumpMessages(20);
        if (c.found >= 0) {
            EXPECT_EQ(c.found, SelectedRow());
            EXPECT_TRUE(boxes.Boxes().empty())
                << testing::PrintToString(boxes.Boxes().empty() ? L"" : boxes.Boxes()[0].text);
        } else {
            ASSERT_EQ(1u, boxes.Boxes().size());
            // When no row holds the text, the selection stays as it was and focus goes back to the
            // Find dialog once the message is dismissed.
            EXPECT_EQ(L"没有找到内容“" + std::wstring(c.request.text) + L"”。", boxes.Boxes()[0].text);
            EXPECT_EQ(before, SelectedRow());
            EXPECT_EQ(FindDialog, GetActiveWindow());
        }
    }
}

std::wstring ClipboardText()
{
    std::wstring text;
    // Returns a marker text when the clipboard cannot be opened and an empty string when it holds
    // no Unicode text, so a failing check shows the difference.
    if (!OpenClipboard(MainWindow))
        return L"(clipboard not available)";
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    LPCWSTR locked = data ? (LPCWSTR)GlobalLock(data) : NULL;
    if (locked)
        text = locked;
    if (data)
        GlobalUnlock(data);
    CloseClipboard();
    return text;
}

void SetClipboardText(const std::wstring &text)
{
    ASSERT_TRUE(OpenClipboard(MainWindow));
    EmptyClipboard();
    // The size counts the terminating NUL; once SetClipboardData succeeds, the clipboard owns the
    // block and it must not be freed here.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
    memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

// Posts the key as the keyboard would (Ctrl held when asked) and runs the
// program's own message loop until the queue has run empty.
void PressKeyThroughTheMessageLoop(HWND window, UINT key, bool control)
{
    BYTE keys[256] = {};
    if (control) {
        // Both the generic and the left Ctrl flags are set, so code that checks either key sees
        // Ctrl held.
        keys[VK_CONTROL] = 0x80;
        keys[VK_LCONTROL] = 0x80;
    }
    SetKeyboardState(keys);
    UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    // lParam holds a repeat count of 1 and the scan code in bits 16 to 23; the key-up message also
    // sets bits 30 and 31 (previous state down, key being released).
    PostMessageW(window, WM_KEYDOWN, key, 1 | (scan << 16));
    PostMessageW(window, WM_KEYUP, key, 1 | (scan << 16) | 0xC0000000);
    // WM_QUIT is retrieved only once no other posted messages are waiting, so the loop handles
    // both key messages first and then returns.
    PostQuitMessage(0);
    RunMessageLoop(LoadAcceleratorsW(AppInstance, MAKEINTRESOURCEW(IDA_MAIN)));
    BYTE none[256] = {};
    SetKeyboardState(none);
}

// Delete and Ctrl+C are the main window's accelerators, but in the Find
// dialog's text box they edit and copy the typed text.
TEST_F(CommandsTest, DeleteAndCtrlCInTheFindBoxActOnTheTypedText)
{
    ShowSearchableServices();
    SelectOnly({ 0 });
    SendMessageW(MainWindow, WM_COMMAND, IDM_FIND, 0);
    ASSERT_TRUE(FindDialog);
    HWND edit = GetDlgItem(FindDialog, 1152);
    ASSERT_TRUE(edit);
    SetWindowTextW(edit, L"alpha");
    SetFocus(edit);

    MessageBoxDriver boxes;
    std::vector<std::wstring> dialogs;
    DialogDriver driver([&](HWND dialog) {
        WCHAR caption[64] = L"";
        GetWindowTextW(dialog, caption, _countof(caption));
        dialogs.push_back(caption);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, IDCANCEL));
    });

    // The caret is at the start of "alpha", so Delete removes the 'a' and leaves "lpha".
    SendMessageW(edit, EM_SETSEL, 0, 0);
    PressKeyThroughTheMessageLoop(edit, VK_DELETE, false);
    WCHAR text[64] = L"";
    GetWindowTextW(edit, text, _countof(text));
    EXPECT_EQ(std::wstring(L"lpha"), text);
    EXPECT_TRUE(dialogs.empty()) << Narrow(dialogs.front());

    // The clipboard first holds a different text, so finding "lpha" there afterwards shows the
    // edit box really copied.
    SetClipboardText(L"before");
    SendMessageW(edit, EM_SETSEL, 0, -1);
    PressKeyThroughTheMessageLoop(edit, 'C', true);
    EXPECT_EQ(L"lpha", ClipboardText());
    EXPECT_TRUE(boxes.Boxes().empty()) << Narrow(boxes.Boxes().front().text);
    EXPECT_TRUE(dialogs.empty()) << Narrow(dialogs.front());
}

TEST_F(CommandsTest, FindInAnEmptyListSaysThereIsNothingToSearch)
{
    // Only the list's rows are removed; the search must look at the rows on screen, and there are
    // none.
    SendMessageW(ServiceListView, LVM_DELETEALLITEMS, 0, 0);
    SendMessageW(MainWindow, WM_COMMAND, IDM_FIND, 0);
    MessageBoxDriver boxes;
    SearchFromDialog({ L"net", true, false, false });
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(L"没有要搜索的项目。", boxes.Boxes()[0].text);
}

std::vector<std::wstring> Column(int column)
{
    std::vector<std::wstring> texts;
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < count; i++)
        texts.push_back(ListText(ServiceListView, i, column));
    return texts;
}

TEST_F(CommandsTest, HeaderClicksSortDescendingThenAscending)
{
    // With both flags cleared, the first click on each of these headers sorts descending, as the
    // expectations below assume.
    SortDescending[0] = SortDescending[2] = FALSE;
    // The three self-built services of the fixture: KvT_findA_..., _findB_...
    // and _findC_... .
    ChooseFilter(CategoryCombo, 3);
    ClickHeader(0);
    EXPECT_EQ((std::vector<std::wstring>{ pausable, running, stopped }), Column(0));
    ExpectRowsShowRecordsOfTheirOwn();
    ClickHeader(0);
    EXPECT_EQ((std::vector<std::wstring>{ stopped, running, pausable }), Column(0));
    ExpectRowsShowRecordsOfTheirOwn();
    ChooseFilter(CategoryCombo, 0);

    // States by strokes: 已 (three) before 正 and 未 (five); the first click
    // puts them last.
    auto startsWithYi = [](const std::wstring &text) { return text.rfind(L"已经", 0) == 0; };
    ClickHeader(2);
    std::vector<std::wstring> states = Column(2);
    ASSERT_GT(states.size(), 2u);
    // is_partitioned with "not 已经" puts every other state before all 已经 states; checking the front
    // and the back as well rules out a list that holds only one kind.
    EXPECT_TRUE(std::is_partitioned(states.begin(), states.end(),
                                    [&](const std::wstring &t) { return !startsWithYi(t); }));
    EXPECT_TRUE(startsWithYi(states.back()));
    EXPECT_FALSE(startsWithYi(states.front()));
    ClickHeader(2);
    states = Column(2);
    EXPECT_TRUE(std::is_partitioned(states.begin(), states.end(), startsWithYi));
    EXPECT_TRUE(startsWithYi(states.front()));
    EXPECT_FALSE(startsWithYi(states.back()));
    ExpectRowsShowRecordsOfTheirOwn();
}

// The display-name column sorts by the display names (not the internal
// names) in stroke order: 一 (one stroke), 十 (two), 大 (three), which
// pinyin order would reverse.
TEST_F(CommandsTest, DisplayNameColumnSortsByTheDisplayNamesInStrokeOrder)
{
    struct {
        const wchar_t *prefix;
        const wchar_t *display;
    } services[] = { { L"sortA", L"大 服务" }, { L"sortB", L"一 服务" }, { L"sortC", L"十 服务" } };
    std::vector<std::wstring> names;
    for (const auto &service : services) {
        names.push_back(UniqueServiceName(service.prefix));
        TestServiceOptions options;
        options.displayName = service.display;
        ASSERT_TRUE(CreateTestService(names.back(), options));
    }
    // The new services appear in the list only after a refresh.
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    auto rows = [&] {
        std::vector<int> order;
        for (const std::wstring &name : names)
            order.push_back(RowOf(name));
        return order;
    };

    SortDescending[1] = FALSE;
    // names[0], names[1] and names[2] are 大, 一 and 十, so descending order puts their rows in the
    // order 0, 2, 1.
    ClickHeader(1);         // first click: descending, 大 十 一
    std::vector<int> descending = rows();
    ClickHeader(1);         // ascending, 一 十 大
    std::vector<int> ascending = rows();
    // ascending[1] is the row of 一 服务, expected first of the three; its display text is read now,
    // while the list is still sorted this way.
    std::wstring firstOfThree = ListText(ServiceListView, ascending[1], 1);
    ClickHeader(0);         // by internal name for comparison: A B C ...
    if (SortDescending[0])
        ClickHeader(0);
    std::vector<int> byName = rows();
    for (const std::wstring &name : names)
        DeleteTestService(name);

    // Row numbers are compared, not exact positions, because other services on the machine may sit
    // between the three rows.
    EXPECT_LT(descending[0], descending[2]);
    EXPECT_LT(descending[2], descending[1]);
    EXPECT_LT(ascending[1], ascending[2]);
    EXPECT_LT(ascending[2], ascending[0]);
    EXPECT_LT(byName[0], byName[1]);
    EXPECT_LT(byName[1], byName[2]);
    EXPECT_EQ(L"一 服务", firstOfThree);
}

}  // namespace
