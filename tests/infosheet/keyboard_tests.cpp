// The information sheet with the keyboard alone: Tab and Shift+Tab walk
// the shown page's controls and the sheet's buttons, arrows move in a group
// of radio buttons, Enter presses a page's button and Esc closes the sheet.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "infosheet/infosheet.h"
#include "infosheet_test_support.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "test_support.h"
#include "ui/ui.h"
#include "window_actions.h"

namespace {

typedef std::vector<std::function<void()>> Steps;

// Runs the steps one by one from the dialog's modal loop, each on a timer
// tick of its own after the loop has handled what the step before posted.
void RunSteps(HWND dialog, std::shared_ptr<Steps> steps, size_t index = 0)
{
    if (index >= steps->size())
        return;
    WhenShown(dialog, [dialog, steps, index] {
        (*steps)[index]();
        RunSteps(dialog, steps, index + 1);
    });
}

BYTE SavedKeys[256];

// Presses a key where the keyboard is, Shift held or not as the thread's
// keyboard state says until ReleaseKeys; the modal loop takes the key.
void PressKey(UINT key, bool shift)
{
    GetKeyboardState(SavedKeys);
    BYTE keys[256];
    memcpy(keys, SavedKeys, sizeof(keys));
    keys[VK_SHIFT] = keys[VK_LSHIFT] = shift ? 0x80 : 0;
    keys[VK_CONTROL] = keys[VK_LCONTROL] = 0;
    SetKeyboardState(keys);
    PostMessageW(GetFocus(), WM_KEYDOWN, key, 1);
}

void ReleaseKeys()
{
    SetKeyboardState(SavedKeys);
}

// The control that has the focus, by its id; 0 for none of the sheet's.
int FocusedId(HWND sheet)
{
    HWND focus = GetFocus();
    return focus && IsChild(sheet, focus) ? GetDlgCtrlID(focus) : 0;
}

// The account the service runs as, as the manager stores it.
std::wstring StoredAccount(const std::wstring &name)
{
    std::wstring account = L"<unread>";
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(),
                                     SERVICE_QUERY_CONFIG);
    DWORD needed = 0;
    if (service && !QueryServiceConfigW(service, NULL, 0, &needed) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<BYTE> block(needed);
        QUERY_SERVICE_CONFIGW *config = (QUERY_SERVICE_CONFIGW *)block.data();
        if (QueryServiceConfigW(service, config, needed, &needed))
            account = config->lpServiceStartName ? config->lpServiceStartName : L"<null>";
    }
    if (service)
        CloseServiceHandle(service);
    return account;
}

class SheetKeyboardTest : public SheetTestBase {
protected:
    // Opens the sheet of the service on the page, with the focus on the tab
    // strip, and runs the steps made for it; a sheet the steps leave open is
    // closed with 确定 and counted.
    int leftOpen = 0;
    void RunOnPage(const std::wstring &name, int page,
                   std::function<Steps(HWND sheet)> makeSteps)
    {
        Select(name);
        leftOpen = 0;
        DialogDriver driver([&](HWND sheet) {
            std::shared_ptr<Steps> steps = std::make_shared<Steps>();
            steps->push_back([sheet, page] {
                ClickTab(GetDlgItem(sheet, IDC_INFO_TAB), page);
                SetFocus(GetDlgItem(sheet, IDC_INFO_TAB));
            });
            for (auto &step : makeSteps(sheet))
                steps->push_back(step);
            steps->push_back([this, sheet] {
                if (IsWindow(sheet)) {
                    leftOpen++;
                    PostClick(sheet, IDOK);
                }
            });
            RunSteps(sheet, steps);
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
        EXPECT_EQ(1, driver.Count());
    }
};

// From the tab strip, Tab visits the shown page's controls in order, then
// 确定, and comes back to the tab strip; Shift+Tab walks the same way back.
TEST_F(SheetKeyboardTest, TabAndShiftTabWalkThePageAndTheSheetsButtons)
{
    std::wstring name = Create(L"sheetwalk");
    const struct {
        const char *title;
        int page;
        std::vector<int> forward;   // the focus after each Tab
    } cases[] = {
        // A LocalSystem service: the other accounts' fields are disabled.
        { "登录", SHEET_PAGE_LOGON,
          { IDC_LOGON_LOCAL_SYSTEM, IDC_LOGON_INTERACTIVE, IDC_LOGON_APPLY, IDOK, IDC_INFO_TAB } },
        { "高级", SHEET_PAGE_FILE,
          { IDC_FILE_NAME, IDC_FILE_LOCATION, IDC_FILE_OPEN_LOCATION, IDC_FILE_COMMAND_LINE,
            IDC_FILE_PROPERTIES, IDOK, IDC_INFO_TAB } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<int> forward, backward;
        RunOnPage(name, c.page, [&](HWND sheet) {
            Steps steps;
            for (bool shift : { false, true }) {
                std::vector<int> *seen = shift ? &backward : &forward;
                for (size_t press = 0; press < c.forward.size(); press++) {
                    steps.push_back([shift] { PressKey(VK_TAB, shift); });
                    steps.push_back([sheet, seen] {
                        ReleaseKeys();
                        seen->push_back(FocusedId(sheet));
                    });
                }
            }
            return steps;
        });
        EXPECT_EQ(c.forward, forward);
        // Back from the tab strip: the same controls the other way round.
        std::vector<int> expected(c.forward.rbegin() + 1, c.forward.rend());
        expected.push_back(IDC_INFO_TAB);
        EXPECT_EQ(expected, backward);
    }
}

// The account changed with the keyboard alone: Tab into the page, Down to
// 本地服务 (the arrows choose in the group), Tab to 应用, Enter; Esc then
// closes the sheet.
TEST_F(SheetKeyboardTest, AccountChangedWithTheKeyboardAlone)
{
    std::wstring name = Create(L"sheetkeys");
    std::vector<int> focus;
    RunOnPage(name, SHEET_PAGE_LOGON, [&](HWND sheet) {
        Steps steps;
        for (UINT key : { VK_TAB, VK_DOWN, VK_DOWN, VK_TAB }) {
            steps.push_back([key] { PressKey(key, false); });
            steps.push_back([&, sheet] {
                ReleaseKeys();
                focus.push_back(FocusedId(sheet));
            });
        }
        steps.push_back([] { PressKey(VK_RETURN, false); });
        steps.push_back(ReleaseKeys);
        steps.push_back([] { PressKey(VK_ESCAPE, false); });
        steps.push_back(ReleaseKeys);
        return steps;
    });
    EXPECT_EQ(0, leftOpen) << "Esc left the sheet open";
    EXPECT_EQ((std::vector<int>{ IDC_LOGON_LOCAL_SYSTEM, IDC_LOGON_INTERACTIVE,
                                 IDC_LOGON_LOCAL_SERVICE, IDC_LOGON_APPLY }),
              focus);
    EXPECT_EQ(L"NT AUTHORITY\\LocalService", StoredAccount(name));
}

}  // namespace
