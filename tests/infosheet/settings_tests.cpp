// The pages of the information sheet that change the service: 登录 (the
// account) and 恢复 (the failure actions), driven through their controls as
// a user drives them, and the general page's delayed start. Accounts are
// changed and read back through Wine's own Service Control Manager; the
// delayed start and the failure actions go through the stand-in (Wine gap:
// Wine 8.0 fails or drops those config-2 levels).
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "dependency_double.h"
#include "infosheet/infosheet.h"
#include "infosheet_test_support.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "ui/ui.h"
#include "editing/editing.h"

namespace {

void Click(HWND page, int id)
{
    // BM_CLICK makes the button send its own click notification to the page, as a mouse click
    // would.
    SendDlgItemMessageW(page, id, BM_CLICK, 0, 0);
}

// A choice in a drop-down list, with the notification a user's choice sends.
void Choose(HWND page, int id, int item)
{
    HWND combo = GetDlgItem(page, id);
    // CB_SETCURSEL changes the selection without notifying the parent, so the CBN_SELCHANGE that a
    // user's choice would produce is sent to the page by hand on the next line.
    SendMessageW(combo, CB_SETCURSEL, item, 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)combo);
}

std::wstring Text(HWND page, int id)
{
    return WindowTextOf(GetDlgItem(page, id));
}

bool Enabled(HWND page, int id)
{
    // IsWindowEnabled returns a BOOL, which is compared with FALSE to give a bool.
    return IsWindowEnabled(GetDlgItem(page, id)) != FALSE;
}

// The stored configuration, flattened: type, start, error control, binary
// path, group, dependencies, account and display name.
std::wstring StoredConfig(const std::wstring &name)
{
    // Opened through the program's own connection; if the service cannot be opened, for instance
    // because it was deleted, the result stays "<unread>", which the tests check for.
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_CONFIG);
    std::wstring text = L"<unread>";
    DWORD needed = 0;
    // The first query with no buffer fails with ERROR_INSUFFICIENT_BUFFER and reports the size;
    // the second query reads into a block of that size.
    if (service && !QueryServiceConfigW(service, NULL, 0, &needed) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<BYTE> block(needed);
        QUERY_SERVICE_CONFIGW *config = (QUERY_SERVICE_CONFIGW *)block.data();
        if (QueryServiceConfigW(service, config, needed, &needed)) {
            std::wstring dependencies;
            // The dependencies are a double-null-terminated list; each entry is followed by ";",
            // so dependencies on "a" and "b" become "a;b;" and none at all gives an empty field.
            for (LPCWSTR at = config->lpDependencies; at && *at; at += lstrlenW(at) + 1)
                dependencies += std::wstring(at) + L";";
            // Fields are joined with "|" in a fixed order, for example
            // "16|3|1|path||dep;|LocalSystem|name", which is why the tests look for "|account|"
            // and for a leading "type|".
            text = std::to_wstring(config->dwServiceType) + L"|" +
                   std::to_wstring(config->dwStartType) + L"|" +
                   std::to_wstring(config->dwErrorControl) + L"|" + config->lpBinaryPathName +
                   L"|" + config->lpLoadOrderGroup + L"|" + dependencies + L"|" +
                   (config->lpServiceStartName ? config->lpServiceStartName : L"<null>") + L"|" +
                   config->lpDisplayName;
        }
    }
    if (service)
        CloseServiceHandle(service);
    return text;
}

// The failure actions and their flag as QueryServiceConfig2W gives them.
std::wstring StoredRecovery(const std::wstring &name)
{
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_CONFIG);
    std::wstring text = L"<unread>";
    DWORD needed = 0;
    // Same two-step size query as StoredConfig, but for the failure actions; the flag is a
    // fixed-size structure and is read straight into flag.
    if (service && !QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, NULL, 0, &needed) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<BYTE> block(needed);
        SERVICE_FAILURE_ACTIONSW *info = (SERVICE_FAILURE_ACTIONSW *)block.data();
        SERVICE_FAILURE_ACTIONS_FLAG flag = {};
        // Text is built only when both the actions and the flag can be read, so a service whose
        // failure actions cannot be queried shows "<unread>".
        if (QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, block.data(), needed,
                                 &needed) &&
            QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, (LPBYTE)&flag,
                                 sizeof(flag), &needed)) {
            // Example: reset 86400 with one restart after 120000 ms and no command, message or
            // flag gives "reset 86400 actions 1/120000 command <null> message <null> nonCrash 0";
            // each action prints as type/delay.
            text = L"reset " + std::to_wstring(info->dwResetPeriod) + L" actions";
            for (DWORD i = 0; info->lpsaActions && i < info->cActions; i++)
                text += L" " + std::to_wstring(info->lpsaActions[i].Type) + L"/" +
                        std::to_wstring(info->lpsaActions[i].Delay);
            text += std::wstring(L" command ") + (info->lpCommand ? info->lpCommand : L"<null>");
            text += std::wstring(L" message ") + (info->lpRebootMsg ? info->lpRebootMsg : L"<null>");
            text += L" nonCrash " + std::to_wstring(flag.fFailureActionsOnNonCrashFailures);
        }
    }
    if (service)
        CloseServiceHandle(service);
    return text;
}

// The fixture adds nothing to SheetTestBase; it only groups these tests.
class SettingsPagesTest : public SheetTestBase {};

// ---- 登录 ----

TEST_F(SettingsPagesTest, BuiltInAccountsAreAppliedAndReadBack)
{
    // One service serves every case, so each case starts from the account the case before it
    // applied.
    std::wstring name = Create(L"logon");
    struct {
        const char *title;
        int choice;
        bool interactive;
        std::wstring account;
        DWORD serviceType;
    } cases[] = {
        { "local service", IDC_LOGON_LOCAL_SERVICE, false, L"NT AUTHORITY\\LocalService",
          SERVICE_WIN32_OWN_PROCESS },
        { "network service", IDC_LOGON_NETWORK_SERVICE, false, L"NT AUTHORITY\\NetworkService",
          SERVICE_WIN32_OWN_PROCESS },
        { "local system, interactive", IDC_LOGON_LOCAL_SYSTEM, true, L"LocalSystem",
          SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS },
        { "local system", IDC_LOGON_LOCAL_SYSTEM, false, L"LocalSystem", SERVICE_WIN32_OWN_PROCESS },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        auto boxes = OnPage(name, SHEET_PAGE_LOGON, [&](HWND page) {
            Click(page, c.choice);
            // Only the LocalSystem choice enables the interactive check box; every built-in
            // account leaves the password field disabled.
            EXPECT_EQ(c.choice == IDC_LOGON_LOCAL_SYSTEM, Enabled(page, IDC_LOGON_INTERACTIVE));
            EXPECT_FALSE(Enabled(page, IDC_LOGON_PASSWORD));
            // The check box is clicked only when its state differs from the one the case wants,
            // because a click toggles it.
            if (c.choice == IDC_LOGON_LOCAL_SYSTEM &&
                (IsDlgButtonChecked(page, IDC_LOGON_INTERACTIVE) == BST_CHECKED) != c.interactive)
                Click(page, IDC_LOGON_INTERACTIVE);
            Click(page, IDC_LOGON_APPLY);
        });
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : Narrow(boxes[0].text));
        // The flattened config starts with the service type, so finding "type|" at position 0
        // checks the interactive bit, for example 16 alone or 16 | 256 for an interactive
        // LocalSystem service.
        std::wstring expected = std::to_wstring(c.serviceType) + L"|";
        std::wstring stored = StoredConfig(name);
        EXPECT_EQ(0u, stored.find(expected)) << Narrow(stored);
        // The account sits between two "|" in StoredConfig, so searching for it with bars on both
        // sides matches the whole field only.
        EXPECT_NE(std::wstring::npos, stored.find(L"|" + c.account + L"|")) << Narrow(stored);

        // Opened again, the page shows what is stored.
        OnPage(name, SHEET_PAGE_LOGON, [&](HWND page) {
            EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(page, c.choice));
            EXPECT_EQ(c.interactive, IsDlgButtonChecked(page, IDC_LOGON_INTERACTIVE) == BST_CHECKED);
        });
    }
}

TEST_F(SettingsPagesTest, NamedAccountIsAppliedOrRefusedWithTheReasonAndItsPasswordCleared)
{
    struct {
        const char *title;
        std::wstring account, password;
        bool deleteFirst;       // the service goes while the sheet is open
        std::wstring stored;    // the account afterwards; empty when refused
    } cases[] = {
        // A built-in account typed by name, without a password.
        { "typed name", L"  NT AUTHORITY\\LocalService ", L"", false, L"NT AUTHORITY\\LocalService" },
        // Wine gap: Wine keeps any account name without checking it (Windows
        // refuses an unknown one with ERROR_INVALID_SERVICE_ACCOUNT).
        { "named account", L".\\kvtuser", L"机密 pass", false, L".\\kvtuser" },
        // Refused by the manager: the service no longer exists.
        { "service gone", L".\\kvtuser", L"机密 pass", true, L"" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // Each case gets a fresh service because the last case deletes its service while the sheet
        // is open.
        std::wstring name = Create(L"logonuser");
        // A marker other than empty text, so the check below fails if the page action never ran.
        std::wstring passwordLeft = L"?";
        auto boxes = OnPage(name, SHEET_PAGE_LOGON, [&](HWND page) {
            Click(page, IDC_LOGON_THIS_ACCOUNT);
            EXPECT_TRUE(Enabled(page, IDC_LOGON_ACCOUNT));
            EXPECT_TRUE(Enabled(page, IDC_LOGON_PASSWORD));
            EXPECT_FALSE(Enabled(page, IDC_LOGON_INTERACTIVE));
            // The password field must mask what is typed.
            EXPECT_TRUE(GetWindowLongW(GetDlgItem(page, IDC_LOGON_PASSWORD), GWL_STYLE) & ES_PASSWORD);
            SetDlgItemTextW(page, IDC_LOGON_ACCOUNT, c.account.c_str());
            SetDlgItemTextW(page, IDC_LOGON_PASSWORD, c.password.c_str());
            SetDlgItemTextW(page, IDC_LOGON_CONFIRM, c.password.c_str());
            // The service is deleted after the fields are filled but before 应用, so the page still
            // holds its sheet while the manager no longer knows the name.
            if (c.deleteFirst) {
                EXPECT_TRUE(DeleteTestService(name));
            }
            Click(page, IDC_LOGON_APPLY);
            // Read after 应用 returns: on success and on refusal alike both password fields are
            // expected to be empty.
            passwordLeft = Text(page, IDC_LOGON_PASSWORD) + Text(page, IDC_LOGON_CONFIRM);
        });
        EXPECT_EQ(L"", passwordLeft) << "the password does not stay on screen";
        std::wstring after = StoredConfig(name);
        // An empty stored value marks the refused case; the others must store the account with no
        // message box.
        if (!c.stored.empty()) {
            EXPECT_NE(std::wstring::npos, after.find(L"|" + c.stored + L"|")) << Narrow(after);
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(1u, boxes.size());
            std::wstring failed = Message(IDS_LOGON_FAILED, name.c_str());
            // The message must begin with the formatted failure text for this service and continue
            // past it with the system's reason.
            EXPECT_EQ(0u, boxes[0].text.find(failed)) << Narrow(boxes[0].text);
            EXPECT_GT(boxes[0].text.size(), failed.size()) << "the system's reason follows";
            EXPECT_EQ(std::wstring::npos, boxes[0].text.find(c.password)) << "never the password";
            // The deleted service can no longer be opened, so StoredConfig gives its "<unread>"
            // marker.
            EXPECT_EQ(L"<unread>", after);
        }
    }
}

TEST_F(SettingsPagesTest, RefusedAccountChoicesChangeNothing)
{
    std::wstring name = Create(L"logonbad");
    // Read once before any case; each refused case must leave the configuration exactly as it was.
    std::wstring before = StoredConfig(name);
    struct {
        const char *title;
        std::wstring account, password, confirm;
        UINT message;
        int focus;
    } cases[] = {
        { "passwords differ", L".\\kvtuser", L"abc", L"abd", IDS_LOGON_PASSWORD_MISMATCH,
          IDC_LOGON_PASSWORD },
        { "no account", L"  ", L"abc", L"abc", IDS_LOGON_ACCOUNT_REQUIRED, IDC_LOGON_ACCOUNT },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        int focus = 0;
        auto boxes = OnPage(name, SHEET_PAGE_LOGON, [&](HWND page) {
            Click(page, IDC_LOGON_THIS_ACCOUNT);
            SetDlgItemTextW(page, IDC_LOGON_ACCOUNT, c.account.c_str());
            SetDlgItemTextW(page, IDC_LOGON_PASSWORD, c.password.c_str());
            SetDlgItemTextW(page, IDC_LOGON_CONFIRM, c.confirm.c_str());
            Click(page, IDC_LOGON_APPLY);
            // Read right after the refusal, to check that the page put the focus on the field that
            // caused it.
            focus = GetDlgCtrlID(GetFocus());
        });
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(LoadText(c.message), boxes[0].text);
        EXPECT_EQ(c.focus, focus);
        // A refused choice writes nothing, so the flattened configuration is unchanged.
        EXPECT_EQ(before, StoredConfig(name));
    }
}

TEST_F(SettingsPagesTest, DriversOfferNeitherAccountNorRecovery)
{
    TestServiceOptions options;
    // A kernel driver is created so that the pages meant for services with an account and failure
    // actions are shown to a driver.
    options.serviceType = SERVICE_KERNEL_DRIVER;
    options.startType = SERVICE_DEMAND_START;
    options.binaryPath = L"\\SystemRoot\\system32\\drivers\\mountmgr.sys";
    std::wstring name = Create(L"logondrv", options);
    std::vector<int> logonIds = { IDC_LOGON_LOCAL_SYSTEM, IDC_LOGON_INTERACTIVE,
                                  IDC_LOGON_LOCAL_SERVICE, IDC_LOGON_NETWORK_SERVICE,
                                  IDC_LOGON_THIS_ACCOUNT, IDC_LOGON_ACCOUNT, IDC_LOGON_PASSWORD,
                                  IDC_LOGON_CONFIRM, IDC_LOGON_APPLY };
    std::vector<int> recoveryIds = { IDC_RECOVERY_FIRST, IDC_RECOVERY_SECOND, IDC_RECOVERY_LATER,
                                     IDC_RECOVERY_RESET_DAYS, IDC_RECOVERY_NON_CRASH,
                                     IDC_RECOVERY_PROGRAM, IDC_RECOVERY_APPLY };
    OnPage(name, SHEET_PAGE_LOGON, [&](HWND page) {
        for (int id : logonIds)
            EXPECT_FALSE(Enabled(page, id)) << id;
        for (int id : { IDC_LOGON_LOCAL_SYSTEM, IDC_LOGON_LOCAL_SERVICE, IDC_LOGON_NETWORK_SERVICE,
                        IDC_LOGON_THIS_ACCOUNT })
            EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(page, id)) << "no account is shown";
        EXPECT_EQ(L"驱动程序没有登录账户。", Text(page, IDC_LOGON_NOTE));
        // The sheet is two levels up from the page, which is the handle ShowPage needs to switch
        // to the recovery page within the same visit.
        HWND sheet = GetParent(GetParent(page));
        HWND recovery = ShowPage(sheet, SHEET_PAGE_RECOVERY);
        for (int id : recoveryIds)
            EXPECT_FALSE(Enabled(recovery, id)) << id;
        EXPECT_EQ(L"驱动程序没有恢复操作。", Text(recovery, IDC_RECOVERY_NOTE));
    });
}

// ---- 恢复 (Wine gap: the failure actions and their flag live in the stand-in) ----

struct RecoveryCase {
    const char *title;
    // Combo item 2 is stored as action type 3 and item 3 as type 2, as the expected strings below
    // show (3/0 for running a program, 2/0 for restarting the computer).
    int first, second, later;        // combo items: 0 无操作, 1 重新启动服务, 2 运行一个程序, 3 重新启动计算机
    // Typed into the reset and restart fields as text, so bad numbers can be tried.
    std::wstring days, minutes;
    bool nonCrash;
    std::wstring program, parameters, message;
    UINT refusal;                    // 0: applied
    std::wstring stored;             // StoredRecovery afterwards, when applied
};

TEST_F(SettingsPagesTest, RecoveryCombinationsBoundsAndBadValues)
{
    // ScopedDependencyDouble lives for the whole test; without it installed, the recovery page
    // cannot read the failure actions and these cases cannot run.
    ScopedDependencyDouble standIn;
    ASSERT_TRUE(standIn.installed());
    std::wstring name = Create(L"recovery");
    // Saved once; the last check of every case is that recovery changes none of these fields.
    std::wstring config = StoredConfig(name);
    // The text StoredRecovery gives for a service with no actions, no command, no message and the
    // flag clear.
    const std::wstring none = L"reset 0 actions command <null> message <null> nonCrash 0";
    // Worked bounds: 1 day is 86400 s and 2 minutes is 120000 ms; 49710 days is 4294944000 s and
    // 71582 minutes is 4294920000 ms, both within a DWORD, while 49711 days (4295030400) and 71583
    // minutes (4294980000) exceed 4294967295 and are refused. An empty reset field stores
    // 4294967295.
    const RecoveryCase cases[] = {
        { "restart twice, then nothing", 1, 1, 0, L"1", L"2", false, L"", L"", L"", 0,
          L"reset 86400 actions 1/120000 1/120000 0/0 command <null> message <null> nonCrash 0" },
        { "run a program with parameters, non-crash failures too", 2, 0, 2, L"3", L"1", true,
          L"C:\\Program Files\\修复.exe", L"/quiet /log", L"", 0,
          L"reset 259200 actions 3/0 0/0 3/0 command \"C:\\Program Files\\修复.exe\" /quiet /log "
          L"message <null> nonCrash 1" },
        { "restart the computer with a message", 0, 0, 3, L"0", L"1", false, L"", L"",
          L"服务失败，计算机将重新启动", 0,
          L"reset 0 actions 0/0 0/0 2/0 command <null> message 服务失败，计算机将重新启动 nonCrash 0" },
        { "largest bounds", 1, 1, 1, L"49710", L"71582", false, L"", L"", L"", 0,
          L"reset 4294944000 actions 1/4294920000 1/4294920000 1/4294920000 command <null> "
          L"message <null> nonCrash 0" },
        { "no reset period: never reset", 1, 0, 0, L"", L"0", false, L"", L"", L"", 0,
          L"reset 4294967295 actions 1/0 0/0 0/0 command <null> message <null> nonCrash 0" },
        { "nothing at all removes the actions", 0, 0, 0, L"5", L"1", false, L"", L"", L"", 0, none },
        { "days too many", 1, 0, 0, L"49711", L"1", false, L"", L"", L"", IDS_RECOVERY_NUMBER_RANGE, L"" },
        { "minutes too many", 1, 0, 0, L"1", L"71583", false, L"", L"", L"", IDS_RECOVERY_NUMBER_RANGE, L"" },
        { "minutes not a number", 1, 0, 0, L"1", L"1.5", false, L"", L"", L"", IDS_RECOVERY_NUMBER_RANGE, L"" },
        { "minutes empty", 1, 0, 0, L"1", L"", false, L"", L"", L"", IDS_RECOVERY_NUMBER_RANGE, L"" },
        { "a program to run is missing", 0, 2, 0, L"1", L"1", false, L"  ", L"/x", L"",
          IDS_RECOVERY_PROGRAM_REQUIRED, L"" },
    };
    // The cases run in order on one service, so before holds whatever the previous case stored,
    // and a refused case must leave that value.
    for (const RecoveryCase &c : cases) {
        SCOPED_TRACE(c.title);
        std::wstring before = StoredRecovery(name);
        // Choosing 重新启动计算机 asks first: Yes.
        auto boxes = OnPage(name, SHEET_PAGE_RECOVERY, [&](HWND page) {
            Choose(page, IDC_RECOVERY_FIRST, c.first);
            Choose(page, IDC_RECOVERY_SECOND, c.second);
            Choose(page, IDC_RECOVERY_LATER, c.later);
            SetDlgItemTextW(page, IDC_RECOVERY_RESET_DAYS, c.days.c_str());
            SetDlgItemTextW(page, IDC_RECOVERY_RESTART_MINUTES, c.minutes.c_str());
            CheckDlgButton(page, IDC_RECOVERY_NON_CRASH, c.nonCrash ? BST_CHECKED : BST_UNCHECKED);
            SetDlgItemTextW(page, IDC_RECOVERY_PROGRAM, c.program.c_str());
            SetDlgItemTextW(page, IDC_RECOVERY_PARAMETERS, c.parameters.c_str());
            SetDlgItemTextW(page, IDC_RECOVERY_REBOOT_MESSAGE, c.message.c_str());
            Click(page, IDC_RECOVERY_APPLY);
        }, { IDYES });
        // The question comes only when 重新启动计算机 is chosen for later failures and the stored last
        // action is not already a restart of the computer (type 2), for example right after the
        // "restart the computer with a message" case has stored one.
        bool asked = c.later == 3 && before.find(L" 2/0 command") == std::wstring::npos;
        std::vector<std::wstring> texts;
        for (const auto &box : boxes)
            texts.push_back(box.text);
        // Counts the confirmation box that comes before any refusal or success, so the expected
        // number of boxes is one more for a refused case.
        size_t refusals = asked ? 1 : 0;
        if (asked) {
            EXPECT_EQ(LoadText(IDS_RECOVERY_REBOOT_ASK), texts[0]);
        }
        if (c.refusal) {
            ASSERT_EQ(refusals + 1, texts.size());
            std::wstring expected = LoadText(c.refusal);
            if (c.refusal == IDS_RECOVERY_NUMBER_RANGE)
                EXPECT_EQ(0u, texts.back().find(c.days == L"49711" ? L"重置失败计数" : L"重新启动服务"));
            else
                EXPECT_EQ(expected, texts.back());
            EXPECT_EQ(before, StoredRecovery(name)) << "a refused value changes nothing";
        } else {
            EXPECT_EQ(refusals, texts.size());
            EXPECT_EQ(Narrow(c.stored), Narrow(StoredRecovery(name)));
        }
        // Checked on every case, applied or refused.
        EXPECT_EQ(config, StoredConfig(name)) << "recovery leaves the configuration alone";
    }
}

TEST_F(SettingsPagesTest, RecoveryPageShowsWhatIsStoredAndAsksBeforeARestartOfTheComputer)
{
    ScopedDependencyDouble standIn;
    ASSERT_TRUE(standIn.installed());
    std::wstring name = Create(L"recshow");
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(),
                                     SERVICE_CHANGE_CONFIG | SERVICE_START);
    ASSERT_TRUE(service != NULL);
    // Two actions written directly: a restart after 180000 ms (3 minutes) and a program run; the
    // reset period is 2 days in seconds.
    SC_ACTION actions[2] = { { SC_ACTION_RESTART, 180000 }, { SC_ACTION_RUN_COMMAND, 0 } };
    // The command holds a quoted path followed by arguments, which the page is expected to split
    // into program and parameters.
    SERVICE_FAILURE_ACTIONSW stored = { 2 * 86400, NULL, (LPWSTR)L"\"C:\\a b\\fix.exe\" -v 2", 2,
                                        actions };
    SERVICE_FAILURE_ACTIONS_FLAG flag = { TRUE };
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &stored));
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
    CloseServiceHandle(service);
    std::wstring before = StoredRecovery(name);

    int afterNo = -1;
    bool messageEnabled = true;
    auto boxes = OnPage(name, SHEET_PAGE_RECOVERY, [&](HWND page) {
        // Item 1 is restart and item 2 is run a program; the later-failures combo shows item 2
        // because only two actions are stored and the last one repeats.
        EXPECT_EQ(1, (int)SendDlgItemMessageW(page, IDC_RECOVERY_FIRST, CB_GETCURSEL, 0, 0));
        EXPECT_EQ(2, (int)SendDlgItemMessageW(page, IDC_RECOVERY_SECOND, CB_GETCURSEL, 0, 0));
        EXPECT_EQ(2, (int)SendDlgItemMessageW(page, IDC_RECOVERY_LATER, CB_GETCURSEL, 0, 0))
            << "later failures repeat the last action";
        EXPECT_EQ(L"2", Text(page, IDC_RECOVERY_RESET_DAYS));
        EXPECT_EQ(L"3", Text(page, IDC_RECOVERY_RESTART_MINUTES));
        EXPECT_EQ(L"C:\\a b\\fix.exe", Text(page, IDC_RECOVERY_PROGRAM));
        EXPECT_EQ(L"-v 2", Text(page, IDC_RECOVERY_PARAMETERS));
        EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(page, IDC_RECOVERY_NON_CRASH));
        EXPECT_FALSE(Enabled(page, IDC_RECOVERY_REBOOT_MESSAGE)) << "no restart of the computer chosen";
        // With a restart of the computer offered, the note is expected to mention a wrapper
        // program; the check only looks for its file name.
        EXPECT_NE(std::wstring::npos, Text(page, IDC_RECOVERY_NOTE).find(L"srvany.exe"));
        // 重新启动计算机, answered No: the choice goes back.
        Choose(page, IDC_RECOVERY_LATER, 3);
        afterNo = (int)SendDlgItemMessageW(page, IDC_RECOVERY_LATER, CB_GETCURSEL, 0, 0);
        messageEnabled = Enabled(page, IDC_RECOVERY_REBOOT_MESSAGE);
    }, { IDNO });
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(LoadText(IDS_RECOVERY_REBOOT_ASK), boxes[0].text);
    // After No the choice returns to item 2 and the reboot message field stays disabled.
    EXPECT_EQ(2, afterNo);
    EXPECT_FALSE(messageEnabled);
    // Choices made on the page are not stored until 应用 is pressed.
    EXPECT_EQ(before, StoredRecovery(name)) << "nothing is written before 应用";
}

// Periods that are no whole number of the field's unit (a 30-second
// restart, a one-hour reset) are shown exactly in a unit that holds them,
// and 应用 with the fields as shown writes back what was read: each
// failure keeps its own delay. A field the user changes is written as typed.
TEST_F(SettingsPagesTest, RecoveryPeriodsShowExactlyAndStayUnlessChanged)
{
    ScopedDependencyDouble standIn;
    ASSERT_TRUE(standIn.installed());
    std::wstring name = Create(L"recexact");
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(),
                                     SERVICE_CHANGE_CONFIG | SERVICE_START);
    ASSERT_TRUE(service != NULL);
    // 30000 ms is not a whole number of minutes and 3600 s is not a whole number of days, so the
    // page has to show them in seconds and hours.
    SC_ACTION actions[3] = { { SC_ACTION_RESTART, 30000 }, { SC_ACTION_RESTART, 120000 },
                             { SC_ACTION_NONE, 0 } };
    SERVICE_FAILURE_ACTIONSW stored = { 3600, NULL, NULL, 3, actions };
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &stored));
    CloseServiceHandle(service);
    const std::wstring before =
        L"reset 3600 actions 1/30000 1/120000 0/0 command <null> message <null> nonCrash 0";
    // The starting point is asserted so that each case below compares against known values.
    ASSERT_EQ(Narrow(before), Narrow(StoredRecovery(name)));

    struct {
        const char *title;
        std::wstring days, minutes;   // empty: left as shown
        std::wstring shownDays, shownMinutes;
        std::wstring stored;
    } cases[] = {
        { "applied as shown", L"", L"", L"1 小时", L"30 秒", before },
        { "applied again as shown", L"", L"", L"1 小时", L"30 秒", before },
        { "minutes changed", L"", L"2", L"1 小时", L"30 秒",
          L"reset 3600 actions 1/120000 1/120000 0/0 command <null> message <null> nonCrash 0" },
        { "days changed, a unit typed for the delay", L"2", L"45 秒", L"1 小时", L"2",
          L"reset 172800 actions 1/45000 1/45000 0/0 command <null> message <null> nonCrash 0" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        auto boxes = OnPage(name, SHEET_PAGE_RECOVERY, [&](HWND page) {
            EXPECT_EQ(c.shownDays, Text(page, IDC_RECOVERY_RESET_DAYS));
            EXPECT_EQ(c.shownMinutes, Text(page, IDC_RECOVERY_RESTART_MINUTES));
            if (!c.days.empty())
                SetDlgItemTextW(page, IDC_RECOVERY_RESET_DAYS, c.days.c_str());
            if (!c.minutes.empty())
                SetDlgItemTextW(page, IDC_RECOVERY_RESTART_MINUTES, c.minutes.c_str());
            Click(page, IDC_RECOVERY_APPLY);
        });
        EXPECT_TRUE(boxes.empty()) << Narrow(boxes.empty() ? L"" : boxes[0].text);
        EXPECT_EQ(Narrow(c.stored), Narrow(StoredRecovery(name)));
    }
}

// ---- nothing else changes ----
// Wine gap: the failure actions live in the stand-in, and Wine drops the
// stored dependencies at every change of the configuration; the stand-in
// keeps them as Windows does when the change does not name them.

TEST_F(SettingsPagesTest, AccountChangeLeavesRecoveryAndDependenciesAlone)
{
    ScopedDependencyDouble standIn;
    ASSERT_TRUE(standIn.installed());
    std::wstring base = Create(L"keepbase");
    TestServiceOptions options;
    // One dependency on the base service; c_str supplies the second null that ends the
    // double-null-terminated list.
    options.dependencies = base + std::wstring(1, L'\0');
    std::wstring name = Create(L"keep", options);
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(),
                                     SERVICE_CHANGE_CONFIG | SERVICE_START);
    ASSERT_TRUE(service != NULL);
    SC_ACTION actions[1] = { { SC_ACTION_RESTART, 60000 } };
    // Failure actions with a reboot message and a command are stored so that losing any part of
    // them during an account change would show up.
    SERVICE_FAILURE_ACTIONSW stored = { 86400, (LPWSTR)L"消息", (LPWSTR)L"x.exe", 1, actions };
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &stored));
    CloseServiceHandle(service);
    std::wstring recovery = StoredRecovery(name);
    std::wstring config = StoredConfig(name);

    auto boxes = OnPage(name, SHEET_PAGE_LOGON, [&](HWND page) {
        Click(page, IDC_LOGON_LOCAL_SERVICE);
        Click(page, IDC_LOGON_APPLY);
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(recovery, StoredRecovery(name));
    std::wstring expected = config;
    // The only difference must be the account field: "|LocalSystem|" is 13 characters and is
    // replaced by "|NT AUTHORITY\LocalService|".
    expected.replace(expected.find(L"|LocalSystem|"), 13, L"|NT AUTHORITY\\LocalService|");
    EXPECT_EQ(expected, StoredConfig(name)) << "only the account changed";
}

// Wine gap: the delayed start lives in the stand-in.
TEST_F(SettingsPagesTest, GeneralPageShowsTheDelayedAutomaticStart)
{
    ScopedDependencyDouble standIn;
    ASSERT_TRUE(standIn.installed());
    TestServiceOptions options;
    options.startType = SERVICE_AUTO_START;
    std::wstring name = Create(L"delayshow", options);
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_CHANGE_CONFIG);
    ASSERT_TRUE(service != NULL);
    SERVICE_DELAYED_AUTO_START_INFO delayed = { TRUE };
    // The delayed flag is set directly on an automatic-start service; the sheet is then expected
    // to show the combined start text.
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed));
    CloseServiceHandle(service);

    std::wstring shown;
    Select(name);
    OpenSheet([&](HWND sheet) {
        // Row 4, column 1 of the general list is the cell the test reads as the start type.
        shown = ListText(GetDlgItem(TabPagesOf(sheet)->pages[SHEET_PAGE_GENERAL], IDC_GENERAL_LIST),
                         4, 1);
    });
    EXPECT_EQ(L"自动（延迟启动）", shown);
}

// ---- 依赖, both directions ----
// Wine gap: Wine answers neither direction; the stand-in reads the stored
// dependencies as Windows does.
TEST_F(SettingsPagesTest, DependentsPageShowsBothDirections)
{
    ScopedDependencyDouble standIn;
    ASSERT_TRUE(standIn.installed());
    std::wstring root = Create(L"bothroot");
    TestServiceOptions options;
    // The dependent depends on the root service and on a group; the "+" prefix marks a load-order
    // group name in the list.
    options.dependencies = root + std::wstring(1, L'\0') + L"+KvTGroup" + std::wstring(1, L'\0');
    std::wstring dependent = Create(L"bothdep", options);

    typedef std::vector<std::pair<std::wstring, std::wstring>> Rows;
    // Reads each row's column 0 and column 1 into pairs, for comparison with the expected rows.
    auto rows = [](HWND list) {
        Rows read;
        int count = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        for (int row = 0; row < count; row++)
            read.emplace_back(ListText(list, row, 0), ListText(list, row, 1));
        return read;
    };
    struct {
        std::wstring service;
        Rows dependsOn, dependents;
    } cases[] = {
        { dependent, { { root, L"已经停止" }, { L"+KvTGroup", L"" } }, { { L"无", L"" } } },
        { root, { { L"无", L"" } }, { { dependent, L"已经停止" } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.service));
        Rows dependsOn, dependents;
        OnPage(c.service, SHEET_PAGE_DEPENDENTS, [&](HWND page) {
            dependsOn = rows(GetDlgItem(page, IDC_DEPENDENCIES_LIST));
            dependents = rows(GetDlgItem(page, IDC_DEPENDENTS_LIST));
        });
        EXPECT_EQ(c.dependsOn, dependsOn);
        EXPECT_EQ(c.dependents, dependents);
    }
}

// ---- through the window, end to end ----

// A timer action once the given dialog is visible (the modal loop runs).
HWND ShownDialog;
// A single global slot: a second WhenVisible before the first has run replaces both the dialog and
// the action.
std::function<void(HWND)> ShownAction;

void CALLBACK RunShownAction(HWND, UINT, UINT_PTR timer, DWORD)
{
    // While the dialog exists but is not yet visible, the timer keeps firing; once it is visible,
    // or no longer a window, the action runs once.
    if (IsWindow(ShownDialog) && !IsWindowVisible(ShownDialog))
        return;
    // The thread timer has no window, so the id passed to the callback is the one to kill.
    KillTimer(NULL, timer);
    // The action is moved out and the slot cleared before it runs, so an action that calls
    // WhenVisible again for a nested dialog sets a fresh slot.
    std::function<void(HWND)> action = std::move(ShownAction);
    ShownAction = nullptr;
    if (action)
        action(ShownDialog);
}

void WhenVisible(HWND dialog, std::function<void(HWND)> action)
{
    ShownDialog = dialog;
    ShownAction = std::move(action);
    // A 10 ms thread timer with no window; the modal loop of whichever dialog is running
    // dispatches it.
    SetTimer(NULL, 0, 10, RunShownAction);
}

void SavePicture(HWND window, const wchar_t *file)
{
    // Forces the window and all its children to repaint now, then pumps messages so the drawing
    // completes before the image is saved.
    RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages(200);
    EXPECT_TRUE(SaveWindowImage(window, TestDirectory() + file));
}

// Wine gap: the delayed start, the failure actions and the dependencies are
// read back through the stand-in.
TEST_F(SettingsPagesTest, UserSetsEverythingThroughTheWindowAndTheSheetShowsIt)
{
    ScopedDependencyDouble standIn;
    ASSERT_TRUE(standIn.installed());
    TestServiceOptions baseOptions;
    baseOptions.displayName = L"基础服务";
    std::wstring base = Create(L"endbase", baseOptions);
    TestServiceOptions options;
    options.displayName = L"示例服务";
    std::wstring name = Create(L"endtoend", options);
    ASSERT_TRUE(SetDescription(name, L"延迟启动、失败两次后重新启动、以本地服务运行并依存于基础服务。"));
    Select(name);

    // 修改: 自动（延迟启动）, and 依存关系 with the base service checked.
    {
        // Two boxes are expected during the modify dialog: Yes to the first and OK to the second,
        // as checked after the command returns.
        MessageBoxDriver boxes({ IDYES, IDOK });
        DialogDriver driver([&](HWND dialog) {
            // The driver sees both dialogs the modify command opens; each is told apart by a
            // control only it has.
            if (GetDlgItem(dialog, IDC_CHOOSER_LIST)) {
                WhenVisible(dialog, [&](HWND chooser) {
                    HWND list = GetDlgItem(chooser, IDC_CHOOSER_LIST);
                    LVFINDINFOW find = {};
                    find.flags = LVFI_STRING;
                    find.psz = base.c_str();
                    // Searching from -1 starts at the first row; the base service's row is
                    // checked, made visible and selected before the picture is saved.
                    int row = (int)SendMessageW(list, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
                    EXPECT_GE(row, 0);
                    ListView_SetCheckState(list, row, TRUE);
                    ListView_EnsureVisible(list, row, FALSE);
                    ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED,
                                          LVIS_SELECTED | LVIS_FOCUSED);
                    SavePicture(chooser, L"dependency_chooser.bmp");
                    // IDOK is sent to the chooser so it closes from inside its own modal loop and
                    // control returns to the modify dialog.
                    SendMessageW(chooser, WM_COMMAND, IDOK, 0);
                });
            } else if (GetDlgItem(dialog, IDC_DISPLAY_NAME)) {
                WhenVisible(dialog, [&](HWND modify) {
                    // Item 3 of the start type combo is the one the later checks expect to read
                    // back as 自动（延迟启动）.
                    Choose(modify, IDC_START_TYPE, 3);
                    SavePicture(modify, L"service_modify_delayed.bmp");
                    // Sent before IDOK so the dependency chooser opens and closes inside this
                    // action, and its choice is in place when the modify dialog is confirmed.
                    SendMessageW(modify, WM_COMMAND, IDC_EDIT_DEPENDENCIES, 0);
                    SendMessageW(modify, WM_COMMAND, IDOK, 0);
                });
            }
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_MODIFY, 0);
        ASSERT_EQ(2u, boxes.Boxes().size());
    }

    // 信息: 恢复 restarts on the first two failures, 登录 本地服务.
    auto boxes = OnPage(name, SHEET_PAGE_RECOVERY, [&](HWND page) {
        Choose(page, IDC_RECOVERY_FIRST, 1);
        Choose(page, IDC_RECOVERY_SECOND, 1);
        Click(page, IDC_RECOVERY_APPLY);
        HWND logon = ShowPage(GetParent(GetParent(page)), SHEET_PAGE_LOGON);
        Click(logon, IDC_LOGON_LOCAL_SERVICE);
        Click(logon, IDC_LOGON_APPLY);
    });
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : Narrow(boxes[0].text));

    // Opened again, the sheet shows all of it.
    std::wstring start, account, dependsOn, first, second, listedDependency;
    bool localService = false;
    Select(name);
    {
        DialogDriver driver([&](HWND dialog) {
            // WhenVisible waits until the sheet is shown so the saved pictures contain drawn
            // pages.
            WhenVisible(dialog, [&](HWND sheet) {
                HWND general = ShowPage(sheet, SHEET_PAGE_GENERAL);
                HWND list = GetDlgItem(general, IDC_GENERAL_LIST);
                // Rows 4, 5 and 9 of the general list are read as the start type, the account and
                // the dependencies.
                start = ListText(list, 4, 1);
                account = ListText(list, 5, 1);
                dependsOn = ListText(list, 9, 1);
                SavePicture(sheet, L"infosheet_general_delayed.bmp");
                HWND recovery = ShowPage(sheet, SHEET_PAGE_RECOVERY);
                first = Text(recovery, IDC_RECOVERY_FIRST);
                second = Text(recovery, IDC_RECOVERY_SECOND);
                SavePicture(sheet, L"infosheet_recovery.bmp");
                HWND logon = ShowPage(sheet, SHEET_PAGE_LOGON);
                localService = IsDlgButtonChecked(logon, IDC_LOGON_LOCAL_SERVICE) == BST_CHECKED;
                SavePicture(sheet, L"infosheet_logon.bmp");
                HWND dependents = ShowPage(sheet, SHEET_PAGE_DEPENDENTS);
                listedDependency = ListText(GetDlgItem(dependents, IDC_DEPENDENCIES_LIST), 0, 0);
                SavePicture(sheet, L"infosheet_dependents_both.bmp");
                // Posted so the sheet closes from its own modal loop after this action returns.
                PostClick(sheet, IDOK);
            });
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
        EXPECT_EQ(1, driver.Count());
    }
    EXPECT_EQ(L"自动（延迟启动）", start);
    EXPECT_EQ(L"NT AUTHORITY\\LocalService", account);
    EXPECT_EQ(base, dependsOn);
    EXPECT_EQ(L"重新启动服务", first);
    EXPECT_EQ(L"重新启动服务", second);
    EXPECT_TRUE(localService);
    EXPECT_EQ(base, listedDependency);
}

// A refused change of the actions, after the flag was written: the flag is
// put back and the message names the actions with the system's reason.
// Wine gap: the stand-in refuses a reboot action, as Windows does, when
// the caller's token lacks the shutdown privilege; the test takes it away
// from the thread's token.
TEST_F(SettingsPagesTest, RefusedActionsPutTheFlagBack)
{
    ScopedDependencyDouble standIn;
    ASSERT_TRUE(standIn.installed());
    std::wstring name = Create(L"recrefuse");
    std::wstring before = StoredRecovery(name);
    ASSERT_NE(std::wstring::npos, before.find(L"nonCrash 0"));

    HANDLE process = NULL, restricted = NULL;
    LUID_AND_ATTRIBUTES shutdown = {};
    // The process token is the base from which a copy without the shutdown privilege is made.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process));
    ASSERT_TRUE(LookupPrivilegeValueW(NULL, SE_SHUTDOWN_NAME, &shutdown.Luid));
    // One privilege, the shutdown privilege, is deleted from the copy; no SIDs are disabled or
    // restricted.
    ASSERT_TRUE(CreateRestrictedToken(process, 0, 0, NULL, 1, &shutdown, 0, NULL, &restricted));
    CloseHandle(process);
    // A NULL thread handle puts the restricted token on the current thread, which runs the sheet
    // and therefore makes the change.
    ASSERT_TRUE(SetThreadToken(NULL, restricted));

    auto boxes = OnPage(name, SHEET_PAGE_RECOVERY, [&](HWND page) {
        Choose(page, IDC_RECOVERY_FIRST, 3);
        CheckDlgButton(page, IDC_RECOVERY_NON_CRASH, BST_CHECKED);
        Click(page, IDC_RECOVERY_APPLY);
    }, { IDYES, IDOK });
    // The thread's own token is restored before any assertion can return early from the test.
    RevertToSelf();
    CloseHandle(restricted);

    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(LoadText(IDS_RECOVERY_REBOOT_ASK), boxes[0].text);
    std::wstring failed = Message(IDS_RECOVERY_ACTIONS_FAILED, name.c_str());
    EXPECT_EQ(0u, boxes[1].text.find(failed)) << Narrow(boxes[1].text);
    EXPECT_GT(boxes[1].text.size(), failed.size()) << "the system's reason follows";
    // The non-crash flag was set before the refused actions; unchanged text, including "nonCrash
    // 0", shows it was put back.
    EXPECT_EQ(before, StoredRecovery(name)) << "the flag written first was put back";
}

// The service goes while its sheet is open: applying the actions cannot
// open it, and the message names the actions with the system's reason.
// Wine gap: the page reads the failure actions through the stand-in.
TEST_F(SettingsPagesTest, RecoveryOfAServiceGoneWhileTheSheetIsOpenIsRefusedWithTheReason)
{
    ScopedDependencyDouble standIn;
    ASSERT_TRUE(standIn.installed());
    std::wstring name = Create(L"recgone");
    bool applyEnabled = false;
    auto boxes = OnPage(name, SHEET_PAGE_RECOVERY, [&](HWND page) {
        Choose(page, IDC_RECOVERY_FIRST, 1);
        // Read after the choice and before the deletion: 应用 is expected to be enabled once a value
        // changes.
        applyEnabled = Enabled(page, IDC_RECOVERY_APPLY);
        EXPECT_TRUE(DeleteTestService(name));
        Click(page, IDC_RECOVERY_APPLY);
    });
    EXPECT_TRUE(applyEnabled);
    ASSERT_EQ(1u, boxes.size());
    std::wstring failed = Message(IDS_RECOVERY_ACTIONS_FAILED, name.c_str());
    EXPECT_EQ(0u, boxes[0].text.find(failed)) << Narrow(boxes[0].text);
    EXPECT_GT(boxes[0].text.size(), failed.size()) << "the system's reason follows";
}

// Against Wine itself, which answers no failure actions (error 124): the
// page shows no made-up values, it is greyed and says why.
TEST_F(SettingsPagesTest, RecoveryPageThatCannotReadIsGreyed)
{
    // No ScopedDependencyDouble is installed here, so the page reads the failure actions from the
    // manager directly.
    std::wstring name = Create(L"recwine");
    OnPage(name, SHEET_PAGE_RECOVERY, [&](HWND page) {
        for (int id : { IDC_RECOVERY_FIRST, IDC_RECOVERY_SECOND, IDC_RECOVERY_LATER,
                        IDC_RECOVERY_RESET_DAYS, IDC_RECOVERY_NON_CRASH, IDC_RECOVERY_APPLY })
            EXPECT_FALSE(Enabled(page, id)) << id;
        // A greyed page selects nothing in the first combo rather than showing a default action.
        EXPECT_EQ(-1, (int)SendDlgItemMessageW(page, IDC_RECOVERY_FIRST, CB_GETCURSEL, 0, 0));
        EXPECT_EQ(L"无法读取此服务的恢复设置。", Text(page, IDC_RECOVERY_NOTE));
    });
}

}  // namespace
