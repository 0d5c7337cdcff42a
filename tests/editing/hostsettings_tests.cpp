// The host settings dialog of self-built services: what it shows, that it
// writes only the values the user changed, each bad value's message, and
// the whole way through the window: a new self-built service whose program
// restarts, keeps its output and gets a variable, run by the real manager.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <strsafe.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "editing/editing.h"
#include "hosted_support.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "test_support.h"
#include "window_actions.h"
#include "ui/ui.h"

namespace {

std::wstring FieldText(HWND dialog, int id)
{
    // Text longer than 4095 characters is cut to fit this buffer.
    WCHAR text[4096] = L"";
    GetDlgItemTextW(dialog, id, text, _countof(text));
    return text;
}

// What one run of the dialog left.
struct HostDialogRun {
    bool shown = false;
    bool accepted = false;          // ShowHostSettings answered TRUE
    // True when PressOkOrCancel reported that OK left the dialog open.
    bool stayedOpen = false;        // OK did not close it
    // Receives the id of the control that had the focus after OK, as PressOkOrCancel reports it.
    int focus = 0;
    std::vector<RecordedMessageBox> boxes;
    std::function<void(HWND)> seen; // inspects the fields as first shown
};

// Runs the dialog for the service (NULL: a new one): fill sets fields once
// it is shown, then OK is pressed; a dialog that stays open is cancelled.
HostDialogRun RunHostDialog(const wchar_t *serviceName, std::function<void(HWND)> fill,
                            std::function<void(HWND)> inspect = nullptr)
{
    HostDialogRun run;
    MessageBoxDriver boxes;
    DialogDriver driver([&](HWND dialog) {
        // Acts only on the host settings dialog, the one with IDC_HOST_EXIT_ACTION.
        if (!GetDlgItem(dialog, IDC_HOST_EXIT_ACTION))
            return;
        // The action is handed over through PendingDialog and PendingAction. It runs when a thread
        // timer fires 10 ms later and a message loop dispatches it, so it sees the dialog after
        // initialisation.
        PendingDialog = dialog;
        PendingAction = [&](HWND shown) {
            run.shown = true;
            // inspect runs before fill, so it sees the values as loaded.
            if (inspect)
                inspect(shown);
            if (fill)
                fill(shown);
            // A dialog that validation kept open counts as stayedOpen; run.focus then names the
            // field that got the focus.
            run.stayedOpen = !PressOkOrCancel(shown, &run.focus);
        };
        SetTimer(NULL, 0, 10, RunPendingAction);
    });
    // The driver and the lambdas hold run by reference, and all of them are used within this call.
    run.accepted = ShowHostSettings(MainWindow, ProgramConnection(), serviceName, nullptr) != FALSE;
    run.boxes = boxes.Boxes();
    return run;
}

class HostSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
        CreateTestMainWindow();
        name = UniqueServiceName(L"hostset");
        // Output files go into a fresh folder that TearDown removes.
        folder = NewTestFolder(L"KelvaneHostSet");
    }
    void TearDown() override
    {
        DeleteTestService(name);
        DestroyTestMainWindow();
        RemoveTestFolder(folder);
    }
    // A self-built service with an Application value and one setting.
    void CreateHosted()
    {
        TestServiceOptions options;
        // The binary path is srvany's program in quotes; the Application value written below names
        // the program it hosts.
        options.binaryPath = L"\"" + SrvanyProgramPath() + L"\"";
        ASSERT_TRUE(CreateTestService(name, options));
        std::wstring application = HostedProgramPath();
        // The size counts the terminator.
        ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), L"Application", REG_SZ,
                                       application.c_str(), (DWORD)((application.size() + 1) * sizeof(WCHAR))));
        // A stored RotateKeep of 7 lets the test tell a kept value from a default and see that OK
        // leaves it alone.
        DWORD keep = 7;
        ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), HOSTING_ROTATEKEEP_NAME,
                                       REG_DWORD, &keep, sizeof(keep)));
    }
    // The names of the key's values, sorted.
    std::vector<std::wstring> ValueNames()
    {
        std::vector<std::wstring> names;
        HKEY key;
        // A key that can't be opened gives an empty list.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HostingKeyPath(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return names;
        for (DWORD i = 0;; i++) {
            WCHAR value[256];
            DWORD length = _countof(value);
            // length is both input and output, so it is reset on each index. Enumeration ends at
            // the first failure, normally ERROR_NO_MORE_ITEMS.
            if (RegEnumValueW(key, i, value, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
                break;
            names.push_back(value);
        }
        RegCloseKey(key);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<BYTE> Value(const wchar_t *value, DWORD *type)
    {
        std::vector<BYTE> data(8192);
        DWORD size = (DWORD)data.size();
        HKEY key;
        *type = 0;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HostingKeyPath(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return {};
        LONG status = RegQueryValueExW(key, value, NULL, type, data.data(), &size);
        RegCloseKey(key);
        // On success size is the stored byte count. A value over 8192 bytes fails with
        // ERROR_MORE_DATA and comes back empty.
        data.resize(status == ERROR_SUCCESS ? size : 0);
        return data;
    }
    DWORD Number(const wchar_t *value)
    {
        DWORD type;
        std::vector<BYTE> data = Value(value, &type);
        EXPECT_EQ((DWORD)REG_DWORD, type) << Narrow(value);
        // 0xFFFFFFFF stands for a missing or wrongly sized value, next to the type expectation
        // above.
        return data.size() == sizeof(DWORD) ? *(DWORD *)data.data() : 0xFFFFFFFF;
    }

    std::wstring name;
    std::wstring folder;
};

// An existing service shows its values (defaults where absent), and OK
// writes only what was changed.
TEST_F(HostSettingsTest, WritesOnlyTheChangedValues)
{
    CreateHosted();
    std::wstring out = folder + L"\\app.log";
    HostDialogRun run = RunHostDialog(name.c_str(), [&](HWND dialog) {
        SendDlgItemMessageW(dialog, IDC_HOST_EXIT_ACTION, CB_SETCURSEL, HOST_EXIT_RESTART_FAILED, 0);
        SetDlgItemTextW(dialog, IDC_HOST_STDOUT, out.c_str());
        // The blank middle line checks that empty lines are dropped from the stored list.
        SetDlgItemTextW(dialog, IDC_HOST_ENVIRONMENT, L"KVT_A=1\r\n\r\nKVT_B=%SystemRoot%\\x");
        SetDlgItemTextW(dialog, IDC_HOST_STOP_TIMEOUT, L"8000");
    }, [&](HWND dialog) {
        // Absent values show their defaults; only the 7 comes from the stored RotateKeep.
        EXPECT_EQ(L"停止服务", FieldText(dialog, IDC_HOST_EXIT_ACTION));
        EXPECT_EQ(L"1000", FieldText(dialog, IDC_HOST_RESTART_DELAY));
        EXPECT_EQ(L"10240", FieldText(dialog, IDC_HOST_ROTATE_SIZE));
        EXPECT_EQ(L"7", FieldText(dialog, IDC_HOST_ROTATE_KEEP));
        EXPECT_EQ(L"5000", FieldText(dialog, IDC_HOST_STOP_TIMEOUT));
        EXPECT_EQ(L"", FieldText(dialog, IDC_HOST_STDOUT));
    });
    ASSERT_TRUE(run.shown);
    EXPECT_TRUE(run.accepted);
    EXPECT_FALSE(run.stayedOpen);
    EXPECT_TRUE(run.boxes.empty());

    // Only the four changed values join the two already present. The restart delay and rotate size
    // were left at their defaults and are not written.
    std::vector<std::wstring> expected = { L"AppEnvironmentExtra", L"AppExitAction", L"AppRotateKeep",
                                           L"AppStdout", L"AppStopTimeout", L"Application" };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, ValueNames());
    EXPECT_EQ((DWORD)HOST_EXIT_RESTART_FAILED, Number(HOSTING_EXITACTION_NAME));
    EXPECT_EQ(8000u, Number(HOSTING_STOPTIMEOUT_NAME));
    EXPECT_EQ(7u, Number(HOSTING_ROTATEKEEP_NAME));
    DWORD type;
    std::vector<BYTE> data = Value(HOSTING_STDOUT_NAME, &type);
    EXPECT_EQ((DWORD)REG_EXPAND_SZ, type);
    // Reads up to the stored terminator.
    EXPECT_EQ(out, std::wstring((const wchar_t *)data.data()));
    data = Value(HOSTING_ENVIRONMENT_NAME, &type);
    EXPECT_EQ((DWORD)REG_MULTI_SZ, type);
    // 30 units: "KVT_A=1" (7 plus its null), "KVT_B=%SystemRoot%\x" (20 plus its null) and the
    // closing null. Comparing data.size() / 2 units allows no trailing bytes, and %SystemRoot% is
    // stored unexpanded.
    std::wstring multi(L"KVT_A=1\0KVT_B=%SystemRoot%\\x\0\0", 30);
    EXPECT_EQ(multi, std::wstring((const wchar_t *)data.data(), data.size() / sizeof(WCHAR)));

    // Shown again, untouched: nothing more is written, nothing changes.
    HostDialogRun again = RunHostDialog(name.c_str(), nullptr, [&](HWND dialog) {
        EXPECT_EQ(L"退出代码不为 0 时重新启动", FieldText(dialog, IDC_HOST_EXIT_ACTION));
        // Shown again, the lines are joined by CR LF and the dropped blank line does not come
        // back.
        EXPECT_EQ(L"KVT_A=1\r\nKVT_B=%SystemRoot%\\x", FieldText(dialog, IDC_HOST_ENVIRONMENT));
        EXPECT_EQ(out, FieldText(dialog, IDC_HOST_STDOUT));
    });
    EXPECT_TRUE(again.accepted);
    EXPECT_EQ(expected, ValueNames());
}

// Each bad value: its message, the focus in its field, nothing written.
TEST_F(HostSettingsTest, EachBadValueHasItsMessage)
{
    CreateHosted();
    // A folder below the fresh test folder that was never made.
    std::wstring missing = folder + L"\\no such folder\\app.log";
    struct {
        const char *title;
        int field;
        const wchar_t *text;
        std::wstring message;
    } cases[] = {
        { "delay too long", IDC_HOST_RESTART_DELAY, L"300001", L"重启延迟 应该是 0 到 300000 之间的整数" },
        { "delay empty", IDC_HOST_RESTART_DELAY, L"", L"重启延迟 应该是 0 到 300000 之间的整数" },
        { "size beyond 4 GB", IDC_HOST_ROTATE_SIZE, L"4194304", L"轮换大小 应该是 0 到 4194303 之间的整数" },
        { "too many files", IDC_HOST_ROTATE_KEEP, L"100",
          L"保留文件数 应该是 0 到 99 之间的整数：宿主最多保留 99 个较早的输出文件" },
        { "timeout too short", IDC_HOST_STOP_TIMEOUT, L"499", L"停止超时 应该是 500 到 600000 之间的整数" },
        { "huge number", IDC_HOST_STOP_TIMEOUT, L"99999999999999", L"停止超时 应该是 500 到 600000 之间的整数" },
        { "output folder missing", IDC_HOST_STDOUT, missing.c_str(),
          L"标准输出文件 的文件夹不存在：" + folder + L"\\no such folder" },
        { "error folder missing", IDC_HOST_STDERR, L"Q:\\kvt\\err.log", L"标准错误文件 的文件夹不存在：Q:\\kvt" },
        { "variable without '='", IDC_HOST_ENVIRONMENT, L"KVT_A=1\r\nKVT_B",
          L"环境变量第 2 行缺少“=”：KVT_B\n请写成“名称=值”。" },
        { "variable without a name", IDC_HOST_ENVIRONMENT, L"=1", L"环境变量第 1 行缺少“=”：=1\n请写成“名称=值”。" },
    };
    // Taken once: no case may write, so every case compares against the same list.
    std::vector<std::wstring> before = ValueNames();
    for (const auto &c : cases) {
        HostDialogRun run = RunHostDialog(name.c_str(), [&](HWND dialog) {
            // The exit action is also changed, and AppExitAction is not stored yet, so a write
            // despite the bad field would add its name to ValueNames.
            SendDlgItemMessageW(dialog, IDC_HOST_EXIT_ACTION, CB_SETCURSEL, HOST_EXIT_RESTART, 0);
            // ES_NUMBER keeps letters out of a typing user's way, not of
            // WM_SETTEXT.
            SetDlgItemTextW(dialog, c.field, c.text);
        });
        ASSERT_TRUE(run.shown) << c.title;
        EXPECT_TRUE(run.stayedOpen) << c.title;
        EXPECT_FALSE(run.accepted) << c.title;
        // The focus must land on the field holding the bad value.
        EXPECT_EQ(c.field, run.focus) << c.title;
        ASSERT_EQ(1u, run.boxes.size()) << c.title;
        EXPECT_EQ(c.message, run.boxes[0].text) << c.title;
        EXPECT_EQ(before, ValueNames()) << c.title;
    }
}

// Through the window: the add dialog offers the button once 自建服务 is
// chosen; the settings made there are written at creation; the service
// then restarts its program, captures its output and passes it the
// variable, and stops when asked.
TEST_F(HostSettingsTest, NewSelfBuiltServiceRunsWithTheSettingsMadeInTheWindow)
{
    std::wstring out = folder + L"\\out.log";
    std::wstring record = folder + L"\\record.txt";
    // Starts opposite to the expected results, so a driver that never ran fails both checks.
    bool enabledForSystem = true, enabledForSelfBuilt = false;
    HostDialogRun hostRun;
    // The one message box this run expects gets No.
    MessageBoxDriver boxes({ IDNO });
    DialogDriver driver([&](HWND dialog) {
        // This is the host settings dialog, opened from the add dialog's button.
        if (GetDlgItem(dialog, IDC_HOST_EXIT_ACTION)) {
            PendingDialog = dialog;
            PendingAction = [&](HWND shown) {
                hostRun.shown = true;
                // A new service offers the restart action by default, unlike an existing one
                // without a stored action.
                EXPECT_EQ(L"重新启动程序", FieldText(shown, IDC_HOST_EXIT_ACTION));
                SetDlgItemTextW(shown, IDC_HOST_RESTART_DELAY, L"100");
                SetDlgItemTextW(shown, IDC_HOST_STDOUT, out.c_str());
                SetDlgItemTextW(shown, IDC_HOST_ENVIRONMENT, L"KVT_WINDOW=from the window");
                SendMessageW(shown, WM_COMMAND, IDOK, 0);
            };
            SetTimer(NULL, 0, 10, RunPendingAction);
            return;
        }
        // The add dialog is the one with IDC_HOST_SETTINGS.
        if (!GetDlgItem(dialog, IDC_HOST_SETTINGS))
            return;
        PendingDialog = dialog;
        PendingAction = [&](HWND shown) {
            // The host settings button must be disabled until self-built is chosen.
            enabledForSystem = IsWindowEnabled(GetDlgItem(shown, IDC_HOST_SETTINGS)) != FALSE;
            SendDlgItemMessageW(shown, IDC_TYPE_SELF_BUILT, BM_CLICK, 0, 0);
            enabledForSelfBuilt = IsWindowEnabled(GetDlgItem(shown, IDC_HOST_SETTINGS)) != FALSE;
            // The click opens the host settings dialog, handled by the branch above, before the
            // fields below are filled.
            SendDlgItemMessageW(shown, IDC_HOST_SETTINGS, BM_CLICK, 0, 0);
            SetDlgItemTextW(shown, IDC_DISPLAY_NAME, L"宿主设置测试");
            SetDlgItemTextW(shown, IDC_SERVICE_NAME, name.c_str());
            SetDlgItemTextW(shown, IDC_PROGRAM_PATH, HostedProgramPath().c_str());
            SetDlgItemTextW(shown, IDC_START_PARAMETERS,
                            (L"--env KVT_WINDOW --lines 3 --exit 3 --linger 300 --record \"" + record + L"\"").c_str());
            // Chooses the start type by its index in the combo.
            SendDlgItemMessageW(shown, IDC_START_TYPE, CB_SETCURSEL, 1, 0);
            SendMessageW(shown, WM_COMMAND, IDOK, 0);
        };
        SetTimer(NULL, 0, 10, RunPendingAction);
    });
    // Runs the add dialog modally; both actions above happen inside this call.
    RunModalDialog(IDD_SERVICE, MainWindow, AddServiceDlgProc, (LPARAM)ServiceDialogRequest());
    EXPECT_FALSE(enabledForSystem);
    EXPECT_TRUE(enabledForSelfBuilt);
    ASSERT_TRUE(hostRun.shown);
    // The settings made in the host dialog are written when the service is created.
    EXPECT_EQ(HOST_EXIT_RESTART, Number(HOSTING_EXITACTION_NAME));
    EXPECT_EQ(100u, Number(HOSTING_RESTARTDELAY_NAME));

    ASSERT_TRUE(StartTestService(name));
    DWORD started = GetTickCount();
    // restarts is 8 bytes and size says so. It stays 0 until the record key exists.
    ULONGLONG restarts = 0;
    std::wstring recordPath = HostingKeyPath(name) + L"\\" HOST_RECORD_KEY;
    // Unsigned subtraction keeps the 20-second limit correct across a GetTickCount wrap. The loop
    // polls every 50 ms until two restarts are recorded.
    while (GetTickCount() - started < 20000) {
        HKEY key;
        DWORD size = sizeof(restarts);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, recordPath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryValueExW(key, HOST_RECORD_RESTARTS, NULL, NULL, (BYTE *)&restarts, &size);
            RegCloseKey(key);
        }
        if (restarts >= 2)
            break;
        Sleep(50);
    }
    EXPECT_GE(restarts, 2u);
    ASSERT_TRUE(StopTestService(name));
    SERVICE_STATUS_PROCESS status = {};
    EXPECT_TRUE(WaitForStatus(name, SERVICE_STOPPED, 20000, &status));
    // The variable set in the window reached the program, as its record file shows.
    EXPECT_EQ(L"from the window", RecordValue(ReadRecord(record), L"env:KVT_WINDOW"));
    std::wstring text = ReadRecord(out);
    // The host captured the program's output into the file named in the window.
    EXPECT_NE(std::wstring::npos, text.find(L"000003 the quick brown fox jumps\n")) << Narrow(text);
}

}  // namespace
