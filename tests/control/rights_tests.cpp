// The rights Kelvane asks for: every open of a service asks for what its
// operation uses and no more, so that a service whose own security settings
// grant an administrator only some rights still shows its state, opens its
// sheet and takes the commands it allows; the commands it refuses are
// greyed, or refused with the system's reason.
//
// Windows: OpenServiceW fails with ERROR_ACCESS_DENIED when the service's
// security descriptor does not grant every right asked for
// (https://learn.microsoft.com/windows/win32/api/winsvc/nf-winsvc-openservicew,
// https://learn.microsoft.com/windows/win32/services/service-security-and-access-rights);
// a protected service (the security services) refuses ChangeServiceConfig(2),
// ControlService and DeleteService to unprotected callers
// (https://learn.microsoft.com/windows/win32/api/winsvc/ns-winsvc-service_launch_protected_info).
// Wine grants every right (WINE_GAP_NO_SERVICE_SECURITY): the tests stand in
// for the descriptor with the rights double at the import slots.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <sddl.h>

#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "control/control.h"
#include "control_test_support.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "service_rights_double.h"
#include "services/services.h"
#include "test_support.h"
#include "ui/ui.h"
#include "window_actions.h"
#include "wine_gaps.h"

namespace {

// The rights of each operation, as docs/architecture.md lists them.
const DWORD STATE = SERVICE_QUERY_STATUS;
const DWORD READ = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS;
const DWORD DEPENDENTS = SERVICE_ENUMERATE_DEPENDENTS;
const DWORD START = SERVICE_START | SERVICE_QUERY_STATUS;
const DWORD PAUSE_CONTINUE = SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS;
const DWORD STOP = SERVICE_STOP | SERVICE_QUERY_STATUS;
const DWORD REMOVE = DELETE | SERVICE_QUERY_STATUS;
const DWORD CHANGE = SERVICE_CHANGE_CONFIG;
// After every command the row is read again (state and configuration),
// and the selected row's commands ask whether the service grants each of
// them.
const std::set<DWORD> COMMAND_STATES = { STATE, READ, START, PAUSE_CONTINUE, STOP, REMOVE,
                                         CHANGE };

bool Enabled(UINT command)
{
    return !(GetMenuState(GetMenu(MainWindow), command, MF_BYCOMMAND) &
             (MF_GRAYED | MF_DISABLED));
}

std::vector<std::wstring> Texts(const std::vector<RecordedMessageBox> &boxes)
{
    std::vector<std::wstring> texts;
    for (const RecordedMessageBox &box : boxes)
        texts.push_back(box.text);
    return texts;
}

class RightsTest : public testing::Test {
protected:
    void SetUp() override
    {
        CurrentCategory = CATEGORY_ALL;
        CurrentStateFilter = STATE_FILTER_ALL;
        ASSERT_TRUE(CreateTestMainWindow());
        ASSERT_TRUE(rights_.installed());
    }
    void TearDown() override
    {
        if (ControlWorkerThread)
            WaitForSingleObject(ControlWorkerThread, 30000);
        DestroyTestMainWindow();
        services_.clear();
    }

    std::wstring Add(const wchar_t *prefix, const std::wstring &arguments = L"",
                     bool start = false)
    {
        TestServiceOptions options;
        options.arguments = arguments;
        return AddTestService(services_, prefix, options, start);
    }

    // Runs a command of the main window with the message boxes answered in
    // order and recorded.
    std::vector<RecordedMessageBox> Run(UINT command, std::vector<int> answers = {})
    {
        MessageBoxDriver boxes(answers);
        SendMessageW(MainWindow, WM_COMMAND, command, 0);
        if (ControlWorkerThread)
            WaitForSingleObject(ControlWorkerThread, 30000);
        PumpMessages();
        return boxes.Boxes();
    }

    // The access of every open of the service since the record was cleared.
    std::vector<DWORD> OpensOf(const std::wstring &name)
    {
        std::vector<DWORD> masks;
        for (const RecordedOpen &open : rights_.Opens())
            if (lstrcmpiW(open.service.c_str(), name.c_str()) == 0)
                masks.push_back(open.access);
        return masks;
    }

    ScopedServiceRights rights_;
    TestServiceList services_;
};

// The gap itself, measured: a service whose DACL grants administrators all
// but SERVICE_STOP. Windows refuses the open for a stop with 5; Wine opens it.
TEST(ServiceSecurityGap, AnOpenForARightTheDaclLeavesOutIsRefusedOnWindows)
{
    ScopedTestService service(UniqueServiceName(L"dacl"));
    ASSERT_TRUE(CreateTestService(service.name()));
    PSECURITY_DESCRIPTOR descriptor = NULL;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;CCLCSWLOCRRCSDRP;;;BA)(A;;CCLCSWLOCRRCSDRP;;;SY)", SDDL_REVISION_1, &descriptor,
        NULL));
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    ASSERT_TRUE(manager != NULL);
    SC_HANDLE handle = OpenServiceW(manager, service.name().c_str(), WRITE_DAC | READ_CONTROL);
    ASSERT_TRUE(handle != NULL);
    BOOL set = SetServiceObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor);
    CloseServiceHandle(handle);
    LocalFree(descriptor);

    SetLastError(0);
    handle = OpenServiceW(manager, service.name().c_str(), SERVICE_STOP);
    DWORD error = GetLastError();
    bool opened = handle != NULL;
    if (handle)
        CloseServiceHandle(handle);
    SC_HANDLE reading = OpenServiceW(manager, service.name().c_str(), SERVICE_QUERY_STATUS);
    EXPECT_TRUE(reading != NULL) << "reading stays granted";
    if (reading)
        CloseServiceHandle(reading);
    CloseServiceHandle(manager);
    EXPECT_UNDER_WINE_GAP(WINE_GAP_NO_SERVICE_SECURITY, set && !opened && error == ERROR_ACCESS_DENIED,
                          opened);
}

// A protected service (WINE_GAP_NO_SERVICE_SECURITY, through the double): its
// row shows its state, 启动 is offered and works, its sheet opens; 停止,
// 修改 and 删除 are greyed, and a stop asked for all the same is refused with
// the system's reason and the sentence about the service's own settings.
TEST_F(RightsTest, ProtectedServiceShowsItsStateStartsOpensItsSheetAndRefusesStop)
{
    std::wstring name = Add(L"protected");
    rights_.Grant(name, PROTECTED_SERVICE_RIGHTS);

    int row = ShowAndSelect(name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(L"已经停止", ListText(ServiceListView, row, 2));
    EXPECT_TRUE(Enabled(IDM_RUN));
    EXPECT_TRUE(Enabled(IDM_INFORMATION));
    EXPECT_FALSE(Enabled(IDM_MODIFY));
    EXPECT_FALSE(Enabled(IDM_DELETE));
    DWORD state = 0;
    EXPECT_TRUE(QueryServiceState(ProgramConnection(), name.c_str(), &state, NULL));
    EXPECT_EQ((DWORD)SERVICE_STOPPED, state);

    std::vector<RecordedMessageBox> boxes = Run(IDM_RUN);
    EXPECT_TRUE(boxes.empty()) << Narrow(boxes.empty() ? L"" : boxes[0].text);
    EXPECT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    ShowAndSelect(name);
    EXPECT_EQ(L"正在运行", ListText(ServiceListView, RowOf(name), 2));
    EXPECT_FALSE(Enabled(IDM_STOP)) << "the service refuses the stop: greyed";
    EXPECT_FALSE(Enabled(IDM_RESTART));

    int sheets = 0;
    {
        MessageBoxDriver sheetBoxes;
        DialogDriver driver([&](HWND dialog) {
            sheets++;
            PostClick(dialog, IDOK);
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
        EXPECT_TRUE(sheetBoxes.Boxes().empty())
            << Narrow(sheetBoxes.Boxes().empty() ? L"" : sheetBoxes.Boxes()[0].text);
    }
    EXPECT_EQ(1, sheets);

    // A stop asked for all the same (its command was greyed): refused with 5.
    MessageBoxDriver stopBoxes;
    ControlServiceByName(MainWindow, MainControlContext(), name.c_str(), SERVICE_CONTROL_STOP);
    if (ControlWorkerThread)
        WaitForSingleObject(ControlWorkerThread, 30000);
    ASSERT_EQ(1u, stopBoxes.Boxes().size());
    EXPECT_EQ(name + L" 服务自身的安全设置不允许这项操作。\n" +
                  SystemText(ERROR_ACCESS_DENIED, true) +
                  (wcschr(L".。", SystemText(ERROR_ACCESS_DENIED, true).back()) ? L"" : L"."),
              stopBoxes.Boxes()[0].text);
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(name));

    // Deleted all the same (the delete command's dialog, confirmed): refused
    // with the same reason, and the service stays.
    MessageBoxDriver deleteBoxes;
    DELETE_REQUEST request = {};
    request.context = MainControlContext();
    request.serviceName = name.c_str();
    {
        DialogDriver confirm([](HWND dialog) { PostClick(dialog, IDOK); });
        RunModalDialog(IDD_DELETE, MainWindow, DeleteServiceDialogProc, (LPARAM)&request);
    }
    std::vector<std::wstring> texts = Texts(deleteBoxes.Boxes());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(0u, texts.back().find(L"删除 " + name + L" 失败：该服务自身的安全设置不允许删除它。\n"))
        << Narrow(texts.back());
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(name));
}

// The bulk commands name the refusal as the service's own: a stop of a
// protected service and a plain one stops the plain one and reports the
// other with the reason.
TEST_F(RightsTest, BulkStopReportsTheRefusalWithTheReason)
{
    std::wstring plain = Add(L"bulkplain", L"", true);
    std::wstring guarded = Add(L"bulkguarded", L"", true);
    rights_.Grant(guarded, PROTECTED_SERVICE_RIGHTS);
    LPCWSTR names[] = { plain.c_str(), guarded.c_str() };

    MessageBoxDriver boxes;
    ControlServices(MainWindow, ProgramConnection(), names, 2, BULK_STOP);
    ASSERT_EQ(1u, boxes.Boxes().size());
    const std::wstring &summary = boxes.Boxes()[0].text;
    EXPECT_NE(std::wstring::npos, summary.find(L"成功 1 个，失败 1 个")) << Narrow(summary);
    EXPECT_NE(std::wstring::npos,
              summary.find(guarded + L"：服务自身的安全设置不允许这项操作：")) << Narrow(summary);
    EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(plain));
    EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(guarded));
}

// Every open of the window's operations asks for a mask of the table, and
// each operation asks for its own right: nothing asks for all access.
TEST_F(RightsTest, EveryOperationOfTheWindowAsksForTheRightsOfTheTable)
{
    std::wstring name = Add(L"masks", L"--accept-pause");
    struct Operation {
        const char *label;
        UINT command;
        std::vector<int> answers;
        DWORD own;                  // the operation's own right, asked at least once
        std::set<DWORD> allowed;    // besides the command states
    } operations[] = {
        { "select", 0, {}, STATE, {} },
        { "start", IDM_RUN, {}, START, { READ, DEPENDENTS } },
        { "pause", IDM_PAUSE, {}, PAUSE_CONTINUE, {} },
        { "continue", IDM_RUN, {}, PAUSE_CONTINUE, { READ, DEPENDENTS } },
        { "restart", IDM_RESTART, { IDYES }, STOP, { START, READ, DEPENDENTS } },
        { "stop", IDM_STOP, {}, STOP, { DEPENDENTS } },
        { "information", IDM_INFORMATION, {}, READ, { DEPENDENTS, STATE, SERVICE_QUERY_CONFIG } },
        { "delete", IDM_DELETE, {}, REMOVE, { DEPENDENTS, READ } },
    };
    for (const Operation &operation : operations) {
        SCOPED_TRACE(operation.label);
        ASSERT_GE(ShowAndSelect(name), 0);
        rights_.ClearOpens();
        if (operation.command == 0) {
            ShowAndSelect(name);
        } else {
            DialogDriver dialogs([](HWND dialog) {
                // The sheet and the delete dialog: 确定.
                WCHAR className[32] = L"";
                GetClassNameW(dialog, className, _countof(className));
                if (GetDlgItem(dialog, IDOK) && IsWindowEnabled(GetDlgItem(dialog, IDOK)))
                    PostClick(dialog, IDOK);
            });
            Run(operation.command, operation.answers);
        }
        std::vector<DWORD> masks = OpensOf(name);
        EXPECT_FALSE(masks.empty());
        bool ownAsked = false;
        for (DWORD mask : masks) {
            ownAsked = ownAsked || mask == operation.own;
            EXPECT_TRUE(COMMAND_STATES.count(mask) || operation.allowed.count(mask))
                << "access 0x" << std::hex << mask;
        }
        EXPECT_TRUE(ownAsked) << "own right 0x" << std::hex << operation.own;
    }

    // The manager: the connection connects and enumerates; creating opens a
    // handle of its own that connects and creates.
    rights_.ClearOpens();
    std::wstring created = UniqueServiceName(L"maskcreate");
    services_.push_back(std::make_unique<ScopedTestService>(created));
    ASSERT_TRUE(InstallService(ProgramConnection(), TestServiceProgramPath().c_str(),
                               created.c_str(), created.c_str(), L"", L"",
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START));
    std::vector<RecordedOpen> opens = rights_.Opens();
    std::vector<DWORD> managers;
    for (const RecordedOpen &open : opens)
        if (open.service.empty())
            managers.push_back(open.access);
    EXPECT_EQ(std::vector<DWORD>{ SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE }, managers);
    for (const RecordedOpen &open : opens)
        EXPECT_NE((DWORD)SERVICE_ALL_ACCESS, open.access) << Narrow(open.service);

    SERVICE_CONNECTION connection;
    rights_.ClearOpens();
    ASSERT_TRUE(OpenServiceConnection(&connection, NULL, MANAGER_RIGHTS));
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;
    EXPECT_TRUE(EnumerateServices(&connection, SERVICE_WIN32, SERVICE_STATE_ALL, &services,
                                  &count));
    LocalFree(services);
    EXPECT_GT(count, 0u);
    CloseServiceConnection(&connection);
    ASSERT_EQ(1u, rights_.Opens().size());
    EXPECT_EQ((DWORD)(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE),
              rights_.Opens()[0].access);
}

}  // namespace
