// The window on another computer's services. Wine connects every computer's
// name to this computer (or not at all), so the other computer is the
// stand-in of remote_computer_double.h: the calls with its name reach this
// computer's real manager and registry after an injected delay, or fail
// with the injected error, and every call is recorded with the computer it
// carried.
#include <windows.h>
#include <gtest/gtest.h>

#include <commctrl.h>
#include <strsafe.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/control.h"
#include "control_test_support.h"
#include "dependency_double.h"
#include "editing/editing.h"
#include "hosted_support.h"
#include "mainwindow/mainwindow.h"
#include "remote_computer_double.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_files.h"
#include "test_support.h"
#include "ui/ui.h"
#include "window_actions.h"
#include "wine_gaps.h"

namespace {

const wchar_t CONNECT_CAPTION[] = L"连接到另一台计算机";

std::wstring WindowTitle()
{
    WCHAR title[512] = L"";
    GetWindowTextW(MainWindow, title, _countof(title));
    return title;
}

bool Contains(const std::wstring &text, const std::wstring &part)
{
    return text.find(part) != std::wstring::npos;
}

// The system's own text of an error, as the message appends it.
std::wstring SystemText(DWORD error)
{
    LPWSTR text = NULL;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   NULL, error, 0x400, (LPWSTR)&text, 0, NULL);
    std::wstring copy = text ? text : L"";
    LocalFree(text);
    while (!copy.empty() && wcschr(L" \r\n\t.", copy.back()))
        copy.pop_back();
    return copy;
}

// The filters chosen as the user chooses them, by their values.
void ChooseCategory(int category)
{
    for (int i = 0; i < CATEGORY_COUNT; i++)
        if (CategoryFilters[i] == category)
            ChooseFilter(CategoryCombo, i);
}

void ChooseState(int state)
{
    for (int i = 0; i < STATE_FILTER_COUNT; i++)
        if (StateFilters[i] == state)
            ChooseFilter(StateCombo, i);
}

// A window below parent with the control id, at any depth.
struct DescendantSearch {
    int id;
    HWND found;
};

BOOL CALLBACK MatchDescendant(HWND child, LPARAM parameter)
{
    DescendantSearch *search = (DescendantSearch *)parameter;
    if (GetDlgCtrlID(child) == search->id)
        search->found = child;
    return search->found == NULL;
}

HWND FindDescendant(HWND parent, int id)
{
    DescendantSearch search = { id, NULL };
    EnumChildWindows(parent, MatchDescendant, (LPARAM)&search);
    return search.found;
}

// The progress window of a connection, once it is on the screen.
BOOL CALLBACK MatchConnectingWindow(HWND window, LPARAM parameter)
{
    if (IsWindowVisible(window) && GetDlgItem(window, IDC_CONNECTING_TEXT)) {
        *(HWND *)parameter = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindConnectingWindow()
{
    HWND found = NULL;
    EnumThreadWindows(GetWindowThreadProcessId(MainWindow, NULL), MatchConnectingWindow,
                      (LPARAM)&found);
    return found;
}

// Another thread that, once the progress window is up, does its work
// (measures, presses 取消) while the window's thread waits for the
// connection.
struct ProgressHelper {
    std::function<void(HWND progress)> work;
    HANDLE thread = NULL;

    static DWORD WINAPI Run(LPVOID parameter)
    {
        ProgressHelper *helper = (ProgressHelper *)parameter;
        HWND progress = NULL;
        DWORD started = GetTickCount();
        while (!(progress = FindConnectingWindow()) && GetTickCount() - started < 10000)
            Sleep(10);
        if (progress)
            helper->work(progress);
        return 0;
    }
    void Start() { thread = CreateThread(NULL, 0, Run, this, 0, NULL); }
    ~ProgressHelper()
    {
        if (thread) {
            WaitForSingleObject(thread, 30000);
            CloseHandle(thread);
        }
    }
};

class RemoteTest : public testing::Test {
protected:
    void SetUp() override
    {
        CurrentCategory = CATEGORY_ALL;
        CurrentStateFilter = STATE_FILTER_ALL;
        ASSERT_TRUE(CreateTestMainWindow());
    }
    void TearDown() override
    {
        if (ControlWorkerThread)
            WaitForSingleObject(ControlWorkerThread, 30000);
        DestroyTestMainWindow();
        CloseOtherComputer();
        services_.clear();
    }
    DWORD RemoteState(const std::wstring &name)
    {
        DWORD state = 0, accepted = 0;
        if (!QueryServiceState(WindowConnection(MainWindow), name.c_str(), &state, &accepted))
            return 0;
        return state;
    }
    bool WaitForRemoteState(const std::wstring &name, DWORD state)
    {
        return WaitForCondition([&] { return RemoteState(name) == state; }, STATE_TIMEOUT_MS);
    }
    TestServiceList services_;
};

// ---------------------------------------------------------------------------
// What Wine does with another computer's name, measured with the system's
// own functions (the slots of this executable may hold the stand-in).

TEST(RemoteWineGaps, ManagerAndRegistryOfAnotherComputer)
{
    typedef SC_HANDLE(WINAPI *OPEN_MANAGER)(LPCWSTR, LPCWSTR, DWORD);
    typedef LONG(WINAPI *CONNECT_REGISTRY)(LPCWSTR, HKEY, PHKEY);
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    auto openManager = (OPEN_MANAGER)(void *)GetProcAddress(advapi, "OpenSCManagerW");
    auto connect = (CONNECT_REGISTRY)(void *)GetProcAddress(advapi, "RegConnectRegistryW");

    SC_HANDLE manager = openManager(L"\\\\kelvane-no-such-host.invalid", NULL, SC_MANAGER_CONNECT);
    DWORD managerError = manager ? 0 : GetLastError();
    if (manager)
        CloseServiceHandle(manager);
    // Windows: the name is not found (RPC_S_SERVER_UNAVAILABLE or 53).
    EXPECT_UNDER_WINE_GAP(WINE_GAP_MANAGER_IGNORES_COMPUTER, managerError != 0, manager != NULL);

    WCHAR own[MAX_COMPUTERNAME_LENGTH + 3] = L"\\\\";
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(own + 2, &size));
    HKEY key = NULL;
    EXPECT_EQ(ERROR_SUCCESS, connect(own, HKEY_LOCAL_MACHINE, &key)) << "the computer's own name";
    if (key)
        RegCloseKey(key);
    key = NULL;
    LONG other = connect(L"\\\\localhost", HKEY_LOCAL_MACHINE, &key);
    if (key)
        RegCloseKey(key);
    EXPECT_UNDER_WINE_GAP(WINE_GAP_REGISTRY_OWN_NAME_ONLY, other != ERROR_BAD_NETPATH,
                          other == ERROR_BAD_NETPATH);
    key = NULL;
    LONG missing = connect(L"\\\\kelvane-no-such-host.invalid", HKEY_LOCAL_MACHINE, &key);
    if (key)
        RegCloseKey(key);
    EXPECT_NE(ERROR_SUCCESS, missing);
    printf("OpenSCManagerW(no such host): %s (%lu); RegConnectRegistryW: own name 0, "
           "localhost %ld, no such host %ld; LogonUserW token impersonable: %s\n",
           manager ? "opened" : "failed", managerError, other, missing,
           WineGapPresent(WINE_GAP_NO_LOGON_TOKEN) ? "no" : "yes");
}

// ---------------------------------------------------------------------------
// The computer's name as typed.

TEST(ComputerNameTest, TypedNamesBecomeTheConnectionsName)
{
    const struct {
        const wchar_t *typed;
        const wchar_t *expected;    // null: refused
    } cases[] = {
        { L"SERVER01", L"\\\\SERVER01" },
        { L"\\\\SERVER01", L"\\\\SERVER01" },
        { L"  server01.corp.example  ", L"\\\\server01.corp.example" },
        { L"192.168.1.20", L"\\\\192.168.1.20" },
        { L"fe80::1%3", L"\\\\fe80::1%3" },
        { L"", nullptr },
        { L"\\\\", nullptr },
        { L"two words", nullptr },
        { L"\\\\SERVER01\\C$", nullptr },
        { L"C:\\Windows", nullptr },
        { L"a;b", nullptr },
    };
    for (const auto &c : cases) {
        WCHAR name[COMPUTER_NAME_LENGTH] = L"";
        BOOL done = NormalizeComputerName(c.typed, name, _countof(name));
        if (c.expected) {
            EXPECT_TRUE(done) << Narrow(c.typed);
            EXPECT_EQ(std::wstring(c.expected), name) << Narrow(c.typed);
        } else {
            EXPECT_FALSE(done) << Narrow(c.typed);
            EXPECT_EQ((DWORD)ERROR_INVALID_COMPUTERNAME, GetLastError()) << Narrow(c.typed);
        }
    }
}

TEST(ComputerNameTest, TheLastTenComputersAreOfferedNewestFirst)
{
    for (int i = 1; i <= 12; i++)
        ASSERT_TRUE(RememberRecentComputer((L"\\\\HOST" + std::to_wstring(i)).c_str()));
    ASSERT_TRUE(RememberRecentComputer(L"\\\\HOST5"));
    RECENT_COMPUTERS recent;
    ASSERT_EQ(10, LoadRecentComputers(&recent));
    EXPECT_EQ(std::wstring(L"\\\\HOST5"), recent.names[0]);
    EXPECT_EQ(std::wstring(L"\\\\HOST12"), recent.names[1]);
    EXPECT_EQ(std::wstring(L"\\\\HOST3"), recent.names[9]);
    for (int i = 1; i < recent.count; i++)
        EXPECT_NE(std::wstring(L"\\\\HOST5"), recent.names[i]);
}

// ---------------------------------------------------------------------------
// Connecting.

// Connected through 文件 > 连接到另一台计算机…: the list, the filters,
// start and stop of a service, and a self-built service created, started,
// shown in its sheet, stopped and deleted; every manager and registry call
// carried the test computer's name.
TEST_F(RemoteTest, AcceptanceWalkCarriesTheComputersNameInEveryCall)
{
    TestServiceOptions options;
    std::wstring plain = AddTestService(services_, L"rmplain", options, false);
    std::wstring hosted = UniqueServiceName(L"rmhosted");
    ScopedTestService hostedCleanup(hosted);

    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.ClearCalls();

    int dialogs = 0;
    {
        DialogDriver driver([&](HWND dialog) {
            if (!GetDlgItem(dialog, IDC_COMPUTER_NAME))
                return;
            dialogs++;
            SetDlgItemTextW(dialog, IDC_COMPUTER_NAME, TEST_COMPUTER);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_CONNECT_COMPUTER, 0);
    }
    ASSERT_EQ(1, dialogs);
    ASSERT_TRUE(IsRemoteConnection(WindowConnection(MainWindow)));
    EXPECT_TRUE(Contains(WindowTitle(), TEST_COMPUTER_UNC)) << Narrow(WindowTitle());
    EXPECT_EQ(L"就绪 - " + std::wstring(TEST_COMPUTER_UNC), StatusText(0));

    // The list and its filters.
    ASSERT_GE(ShowAndSelect(plain), 0);
    ChooseState(STATE_FILTER_ACTIVE);
    EXPECT_LT(RowOf(plain), 0) << "a stopped service under 活动";
    ChooseState(STATE_FILTER_INACTIVE);
    EXPECT_GE(RowOf(plain), 0);
    ChooseState(STATE_FILTER_ALL);

    // Start and stop.
    {
        MessageBoxDriver boxes;
        ASSERT_GE(ShowAndSelect(plain), 0);
        SendMessageW(MainWindow, WM_COMMAND, IDM_RUN, 0);
        EXPECT_TRUE(WaitForRemoteState(plain, SERVICE_RUNNING));
        SendMessageW(MainWindow, WM_COMMAND, IDM_STOP, 0);
        EXPECT_TRUE(WaitForRemoteState(plain, SERVICE_STOPPED));
        EXPECT_TRUE(boxes.Boxes().empty());
    }

    // A self-built service there, through the window's connection.
    SERVICE_FORM form = {};
    StringCchCopyW(form.programPath, _countof(form.programPath), HostedProgramPath().c_str());
    StringCchCopyW(form.displayName, _countof(form.displayName), (L"远程 " + hosted).c_str());
    StringCchCopyW(form.serviceName, _countof(form.serviceName), hosted.c_str());
    form.serviceType = SERVICE_WIN32_OWN_PROCESS;
    form.startType = SERVICE_DEMAND_START;
    ASSERT_TRUE(InstallHostedService(WindowConnection(MainWindow), &form,
                                     SrvanyProgramPath().c_str(), NULL));
    ChooseCategory(CATEGORY_SELF_BUILT);
    EXPECT_GE(RowOf(hosted), 0) << "listed among the self-built services";
    ChooseCategory(CATEGORY_ALL);
    {
        MessageBoxDriver boxes;
        ASSERT_GE(ShowAndSelect(hosted), 0);
        SendMessageW(MainWindow, WM_COMMAND, IDM_RUN, 0);
        EXPECT_TRUE(WaitForRemoteState(hosted, SERVICE_RUNNING));
        int sheets = 0;
        {
            DialogDriver driver([&](HWND dialog) {
                if (GetParent(dialog) && GetWindowLongPtrW(dialog, GWL_STYLE) & WS_CHILD)
                    return;
                sheets++;
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            });
            SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
        }
        EXPECT_GE(sheets, 1) << "the information sheet opened";
        SendMessageW(MainWindow, WM_COMMAND, IDM_STOP, 0);
        EXPECT_TRUE(WaitForRemoteState(hosted, SERVICE_STOPPED));
        {
            DialogDriver driver([&](HWND dialog) {
                if (GetDlgItem(dialog, IDC_DELETE_QUESTION))
                    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            });
            SendMessageW(MainWindow, WM_COMMAND, IDM_DELETE, 0);
        }
        EXPECT_TRUE(WaitForCondition([&] { return !ServiceExists(WindowConnection(MainWindow),
                                                                 hosted.c_str()); },
                                     STATE_TIMEOUT_MS));
        // The delete says it is done, and nothing else is said.
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ(L"删除 " + hosted + L" 成功。", boxes.Boxes()[0].text);
    }

    std::vector<RemoteCall> calls = remote.Calls();
    EXPECT_GT(calls.size(), 10u);
    auto carried = [&](const char *function) {
        for (const RemoteCall &call : calls)
            if (call.function == function)
                return true;
        return false;
    };
    for (const char *function : { "OpenSCManagerW", "RegConnectRegistryW", "EnumServicesStatusW",
                                  "OpenServiceW", "CreateServiceW", "RegCreateKeyExW" })
        EXPECT_TRUE(carried(function)) << function << " was called";
    EXPECT_EQ("", CallsNotCarryingTheName(calls));
}

// The errors Windows answers most, each explained with its code and the
// system's text; the window stays on this computer.
TEST_F(RemoteTest, EachErrorIsExplainedWithTheSystemsText)
{
    const struct {
        DWORD error;
        const wchar_t *phrase;
    } cases[] = {
        { ERROR_ACCESS_DENIED, L"LocalAccountTokenFilterPolicy" },
        { ERROR_BAD_NETPATH, L"文件和打印机共享" },
        { RPC_S_SERVER_UNAVAILABLE, L"防火墙阻止了远程服务管理" },
        { RPC_S_CALL_FAILED_DNE, L"防火墙阻止了远程服务管理" },
        { ERROR_SESSION_CREDENTIAL_CONFLICT, L"net use \\\\KVTESTHOST /delete" },
        { ERROR_LOGON_FAILURE, L"用户名或密码不正确" },
        { ERROR_NOT_ENOUGH_MEMORY, L"无法连接到 \\\\KVTESTHOST" },
    };
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    for (const auto &c : cases) {
        remote.FailManagerWith(c.error);
        MessageBoxDriver boxes;
        EXPECT_FALSE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
        ASSERT_EQ(1u, boxes.Boxes().size()) << c.error;
        const std::wstring &text = boxes.Boxes()[0].text;
        EXPECT_EQ(CONNECT_CAPTION, boxes.Boxes()[0].caption);
        EXPECT_TRUE(Contains(text, L"错误 " + std::to_wstring(c.error))) << Narrow(text);
        EXPECT_TRUE(Contains(text, c.phrase)) << Narrow(text);
        std::wstring system = SystemText(c.error);
        EXPECT_FALSE(system.empty()) << c.error;
        EXPECT_TRUE(Contains(text, system)) << Narrow(text);
        EXPECT_FALSE(IsRemoteConnection(WindowConnection(MainWindow)));
        EXPECT_EQ(std::wstring(AppCaption), WindowTitle());
    }
}

// 取消 gives up on a computer that does not answer at once; the window
// stays on this computer and says nothing more.
TEST_F(RemoteTest, CancelEndsAConnectionThatHangs)
{
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.SetDelay(20000);
    ProgressHelper helper;
    helper.work = [](HWND progress) {
        Sleep(300);
        PostMessageW(progress, WM_COMMAND, IDCANCEL, 0);
    };
    helper.Start();
    MessageBoxDriver boxes;
    DWORD started = GetTickCount();
    EXPECT_FALSE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    DWORD elapsed = GetTickCount() - started;
    EXPECT_LT(elapsed, 5000u);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_FALSE(IsRemoteConnection(WindowConnection(MainWindow)));
    EXPECT_GE(RowOf(L"RpcSs") + RowOf(L"PlugPlay") + 2, 1) << "the local list stays";
}

// A computer that does not answer within the time limit (a setting, 30 s
// unless set; 1 s here) is given up with a message.
TEST_F(RemoteTest, TheTimeLimitEndsAConnectionThatHangs)
{
    DWORD saved = ConnectTimeLimitSeconds();
    ASSERT_TRUE(SaveConnectTimeLimit(1));
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.SetDelay(20000);
    MessageBoxDriver boxes;
    DWORD started = GetTickCount();
    EXPECT_FALSE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    DWORD elapsed = GetTickCount() - started;
    SaveConnectTimeLimit(saved);
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 6000u);
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_TRUE(Contains(boxes.Boxes()[0].text, L"\\\\KVTESTHOST 在 1 秒内没有应答"))
        << Narrow(boxes.Boxes()[0].text);
    EXPECT_FALSE(IsRemoteConnection(WindowConnection(MainWindow)));
}

// Milliseconds a call on the window's thread took.
double MillisecondsOf(const std::function<void()> &call)
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    call();
    QueryPerformanceCounter(&after);
    return (after.QuadPart - before.QuadPart) * 1000.0 / frequency.QuadPart;
}

// From another thread: how long the window's thread takes to answer a
// message, 20 times 50 ms apart (1000 ms for one it did not answer).
std::vector<double> TimeWindowAnswers()
{
    std::vector<double> answers;
    for (int i = 0; i < 20; i++) {
        DWORD_PTR result = 0;
        LRESULT answered = 0;
        double took = MillisecondsOf([&] {
            answered = SendMessageTimeoutW(MainWindow, WM_NULL, 0, 0, SMTO_NORMAL, 1000,
                                           &result);
        });
        answers.push_back(answered ? took : 1000.0);
        Sleep(50);
    }
    return answers;
}

double Slowest(const std::vector<double> &answers)
{
    return answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
}

// While the other computer takes 20 s, the window's thread answers every
// message another thread sends it within 100 ms.
TEST_F(RemoteTest, TheWindowAnswersWhileTheComputerIsSlow)
{
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.SetDelay(20000);
    std::vector<double> answers;
    ProgressHelper helper;
    helper.work = [&](HWND progress) {
        answers = TimeWindowAnswers();
        PostMessageW(progress, WM_COMMAND, IDCANCEL, 0);
    };
    helper.Start();
    EXPECT_FALSE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    WaitForSingleObject(helper.thread, 30000);
    ASSERT_EQ(20u, answers.size());
    double slowest = Slowest(answers);
    printf("slowest answer of the window while connecting: %.1f ms\n", slowest);
    EXPECT_LT(slowest, 100.0);
}

bool CommandEnabled(UINT command)
{
    return !(GetMenuState(GetMenu(MainWindow), command, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
}

// Connected, the list, its filters, the live list's looks, the commands'
// checks and a row read again all reach the other computer from a thread
// of their own, never from the window's; what they read comes back to the
// window.
TEST_F(RemoteTest, TheListTalksToTheComputerOffTheWindowsThread)
{
    TestServiceOptions options;
    std::wstring plain = AddTestService(services_, L"rmthread", options, false);
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    BOOL autoRefresh = AutoRefreshEnabled;
    AutoRefreshEnabled = TRUE;
    remote.ClearCalls();

    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    ChooseCategory(CATEGORY_SELF_BUILT);
    ChooseCategory(CATEGORY_SYSTEM);
    EXPECT_GE(RowOf(plain), 0) << "a plain service under 系统服务";
    ChooseCategory(CATEGORY_ALL);
    ChooseState(STATE_FILTER_ACTIVE);
    EXPECT_LT(RowOf(plain), 0) << "a stopped service under 活动";
    ChooseState(STATE_FILTER_ALL);
    int row = RowOf(plain);
    ASSERT_GE(row, 0);
    // Until the check comes back the commands follow the row; then the
    // check's answer shows: a stopped service may be started, not stopped.
    SelectOnly(row);
    EXPECT_TRUE(WaitForCondition([&] { return CommandEnabled(IDM_RUN) &&
                                              !CommandEnabled(IDM_STOP) &&
                                              StatusText(0) == plain; },
                                 5000))
        << Narrow(StatusText(0));
    EXPECT_TRUE(CommandEnabled(IDM_MODIFY));
    EXPECT_TRUE(CommandEnabled(IDM_DELETE));
    RefreshServiceRow(plain.c_str());
    FollowServiceChanges(MainWindow);
    // The sheet and the modify dialog are handed what they show, read off
    // the window's thread.
    int sheets = 0, modifies = 0;
    {
        DialogDriver driver([&](HWND dialog) {
            if (GetDlgItem(dialog, IDC_INFO_TAB)) {
                sheets++;
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            } else if (GetDlgItem(dialog, IDC_SERVICE_NAME)) {
                modifies++;
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            }
        });
        SelectOnly(RowOf(plain));
        SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
        SendMessageW(MainWindow, WM_COMMAND, IDM_MODIFY, 0);
    }
    EXPECT_EQ(1, sheets);
    EXPECT_EQ(1, modifies) << "the modify dialog opened";
    // Start and stop through the window: their checks before the request
    // read off the window's thread too. The state is asked of this
    // computer's manager, not through the test computer.
    auto localState = [&] {
        SERVICE_STATUS status = {};
        SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceW(manager, plain.c_str(), SERVICE_QUERY_STATUS)
                                    : NULL;
        if (service)
            QueryServiceStatus(service, &status);
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        return status.dwCurrentState;
    };
    {
        MessageBoxDriver boxes;
        SelectOnly(RowOf(plain));
        SendMessageW(MainWindow, WM_COMMAND, IDM_RUN, 0);
        EXPECT_TRUE(WaitForCondition([&] { return localState() == SERVICE_RUNNING; },
                                     STATE_TIMEOUT_MS));
        SendMessageW(MainWindow, WM_COMMAND, IDM_STOP, 0);
        EXPECT_TRUE(WaitForCondition([&] { return localState() == SERVICE_STOPPED; },
                                     STATE_TIMEOUT_MS));
        if (ControlWorkerThread)
            WaitForSingleObject(ControlWorkerThread, 30000);
        EXPECT_TRUE(boxes.Boxes().empty());
    }
    // The live list's look comes back by itself: a service started there
    // shows as running after the next look.
    {
        SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceW(manager, plain.c_str(), SERVICE_START) : NULL;
        ASSERT_TRUE(service && StartServiceW(service, 0, NULL));
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }
    std::vector<RemoteCall> calls = remote.Calls();
    remote.ClearCalls();
    EXPECT_TRUE(WaitForCondition([&] {
        SendMessageW(MainWindow, WM_TIMER, AUTO_REFRESH_TIMER, 0);
        const SERVICE_RECORD *record = RowRecord(RowOf(plain));
        return record && record->status.dwCurrentState == SERVICE_RUNNING;
    }, STATE_TIMEOUT_MS));
    EXPECT_FALSE(remote.Calls().empty()) << "the look was the test computer's";
    AutoRefreshEnabled = autoRefresh;

    for (const RemoteCall &call : remote.Calls())
        calls.push_back(call);
    // The test's own calls to this computer's manager are not the window's.
    EXPECT_GT(RoundTripsOf(calls), 20u);
    DWORD windowThread = GetCurrentThreadId();
    for (const RemoteCall &call : calls) {
        if (call.computer == TEST_COMPUTER_UNC) {
            EXPECT_NE(windowThread, call.thread) << call.function << " on the window's thread";
        }
    }
}

// The calls to the test computer made on this thread, one a line.
std::string CallsOnThisThread(const std::vector<RemoteCall> &calls)
{
    std::string made;
    for (const RemoteCall &call : calls)
        if (call.computer == TEST_COMPUTER_UNC && call.thread == GetCurrentThreadId())
            made += call.function + "\n";
    return made;
}

// The text of every item of a tree, in order, one a line.
std::wstring TreeTexts(HWND tree)
{
    std::wstring texts;
    HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    while (item) {
        WCHAR text[512] = L"";
        TVITEMW data = {};
        data.mask = TVIF_TEXT;
        data.hItem = item;
        data.pszText = text;
        data.cchTextMax = _countof(text);
        SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&data);
        texts += std::wstring(text) + L"\n";
        item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, (LPARAM)item);
    }
    return texts;
}

// What the window changes on the other computer, and what its dialogs read
// before a change, talks to it off the window's thread: a self-built
// service added (the form's checks, the host on ADMIN$, the creation), 修改
// (its checks and the write), the sheet's 文件 page, its recovery and
// log-on pages' 应用 and what they read again, the question before
// stopping a service another one depends on, and 删除.
TEST_F(RemoteTest, TheWindowsChangesTalkToTheComputerOffTheWindowsThread)
{
    std::wstring share = NewTestFolder(L"admin");
    OnScopeExit removeShare{ [&] { RemoveTestFolder(share); } };
    ASSERT_TRUE(CopyFileW(SrvanyProgramPath().c_str(), (share + L"\\srvany.exe").c_str(),
                          FALSE));
    StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
    TestServiceOptions options;
    std::wstring root = AddTestService(services_, L"rmroot", options, false);
    options.dependencies = root + std::wstring(1, L'\0');
    std::wstring dependent = AddTestService(services_, L"rmdep", options, false);
    std::wstring hosted = UniqueServiceName(L"rmmade");
    ScopedTestService hostedCleanup(hosted);
    // Wine's EnumDependentServicesW answers no dependents
    // (WINE_GAP_NO_DEPENDENTS): the double answers as Windows does, below
    // the test computer's stand-in.
    ScopedDependencyDouble dependencies;
    ASSERT_TRUE(dependencies.installed());
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.MapAdminShare(share);
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    // The test looks through this computer's own connection, and its looks
    // are left out of the record: under Wine that connection's registry
    // root may be the very handle the stand-in holds as the test
    // computer's.
    const SERVICE_CONNECTION *local = ProgramConnection();
    std::vector<RemoteCall> calls;
    auto look = [&](const std::function<void()> &check) {
        std::vector<RemoteCall> made = remote.Calls();
        calls.insert(calls.end(), made.begin(), made.end());
        check();
        remote.ClearCalls();
    };
    remote.ClearCalls();

    // 增加: a self-built service, not started.
    {
        MessageBoxDriver boxes({ IDNO });
        bool closed = false;
        DialogDriver driver([&](HWND dialog) {
            if (!GetDlgItem(dialog, IDC_DISPLAY_NAME))
                return;
            WhenShown(dialog, [&](HWND shown) {
                CheckRadioButton(shown, IDC_TYPE_SYSTEM, IDC_TYPE_SELF_BUILT,
                                 IDC_TYPE_SELF_BUILT);
                SetDlgItemTextW(shown, IDC_DISPLAY_NAME, (L"远程 " + hosted).c_str());
                SetDlgItemTextW(shown, IDC_SERVICE_NAME, hosted.c_str());
                SetDlgItemTextW(shown, IDC_PROGRAM_PATH, HostedProgramPath().c_str());
                closed = PressOkOrCancel(shown);
            });
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_ADD, 0);
        EXPECT_TRUE(closed);
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ(L"远程 " + hosted + L" 服务已经成功创建，是否立即启动？",
                  boxes.Boxes()[0].text);
    }
    ASSERT_TRUE(ServiceExists(local, hosted.c_str()));
    look([&] {
        SERVICE_DETAILS details;
        ASSERT_TRUE(ReadServiceDetails(local, hosted.c_str(), &details));
        EXPECT_TRUE(ImageNamesHost(details.config->lpBinaryPathName))
            << Narrow(details.config->lpBinaryPathName);
        FreeServiceDetails(&details);
    });

    // 修改: the host's values saved as they are, a dependency on root
    // chosen, and a new description.
    ASSERT_GE(ShowAndSelect(hosted), 0);
    {
        MessageBoxDriver boxes({ IDYES });
        bool closed = false, hostSaved = false, chosen = false;
        DialogDriver driver([&](HWND dialog) {
            if (GetDlgItem(dialog, IDC_HOST_EXIT_ACTION)) {
                WhenShown(dialog, [&](HWND shown) { hostSaved = PressOkOrCancel(shown); });
            } else if (HWND list = GetDlgItem(dialog, IDC_CHOOSER_LIST)) {
                WhenShown(dialog, [&, list](HWND shown) {
                    LVFINDINFOW find = {};
                    find.flags = LVFI_STRING;
                    find.psz = root.c_str();
                    int row = (int)SendMessageW(list, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
                    ASSERT_GE(row, 0) << "root is offered";
                    ListView_SetCheckState(list, row, TRUE);
                    chosen = PressOkOrCancel(shown);
                });
            } else if (GetDlgItem(dialog, IDC_DESCRIPTION)) {
                WhenShown(dialog, [&](HWND shown) {
                    SendMessageW(shown, WM_COMMAND, IDC_HOST_SETTINGS, 0);
                    SendMessageW(shown, WM_COMMAND, IDC_EDIT_DEPENDENCIES, 0);
                    SetDlgItemTextW(shown, IDC_DESCRIPTION, L"远程修改");
                    closed = PressOkOrCancel(shown);
                });
            }
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_MODIFY, 0);
        EXPECT_TRUE(hostSaved);
        EXPECT_TRUE(chosen);
        EXPECT_TRUE(closed);
        ASSERT_EQ(2u, boxes.Boxes().size());
        EXPECT_EQ(L"修改 " + hosted +
                      L" 服务项目成功，您可能需要重新启动该服务以便于更新状态。",
                  boxes.Boxes()[1].text);
    }
    look([&] {
        SERVICE_DETAILS details;
        ASSERT_TRUE(ReadServiceDetails(local, hosted.c_str(), &details));
        EXPECT_EQ(std::wstring(L"远程修改"),
                  details.description && details.description->lpDescription
                      ? details.description->lpDescription : L"");
        LPCWSTR dependsOn = details.config->lpDependencies;
        EXPECT_EQ(root, std::wstring(dependsOn ? dependsOn : L"")) << "the chosen dependency";
        FreeServiceDetails(&details);
    });

    // The sheet: its 文件 page, and 应用 on the recovery and log-on pages.
    {
        MessageBoxDriver boxes;
        int sheets = 0;
        DialogDriver driver([&](HWND dialog) {
            if (!GetDlgItem(dialog, IDC_INFO_TAB))
                return;
            sheets++;
            WhenShown(dialog, [&](HWND sheet) {
                HWND minutes = FindDescendant(sheet, IDC_RECOVERY_RESTART_MINUTES);
                ASSERT_TRUE(minutes != NULL);
                SetWindowTextW(minutes, L"1");
                for (int apply : { IDC_RECOVERY_APPLY, IDC_LOGON_APPLY }) {
                    HWND button = FindDescendant(sheet, apply);
                    ASSERT_TRUE(button != NULL);
                    SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(apply, BN_CLICKED),
                                 (LPARAM)button);
                }
                PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
            });
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
        EXPECT_EQ(1, sheets);
        EXPECT_TRUE(boxes.Boxes().empty())
            << Narrow(boxes.Boxes().empty() ? L"" : boxes.Boxes()[0].text);
    }

    // 停止 of a service another running service depends on asks first,
    // listing it; 确定 stops nothing.
    ASSERT_TRUE(StartTestService(root));
    ASSERT_TRUE(WaitForServiceState(root, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    ASSERT_TRUE(StartTestService(dependent));
    ASSERT_TRUE(WaitForServiceState(dependent, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    ASSERT_GE(ShowAndSelect(root), 0);
    ASSERT_TRUE(WaitForCondition([&] { return CommandEnabled(IDM_STOP); }, 5000));
    {
        std::wstring listed;
        DialogDriver driver([&](HWND dialog) {
            HWND tree = GetDlgItem(dialog, IDC_DEPENDENTS_TREE);
            if (!tree || GetDlgItem(dialog, IDC_DELETE_QUESTION))
                return;
            listed = TreeTexts(tree);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_STOP, 0);
        EXPECT_TRUE(Contains(listed, root)) << Narrow(listed);
        EXPECT_TRUE(Contains(listed, dependent)) << Narrow(listed);
    }
    EXPECT_TRUE(WaitForServiceState(root, SERVICE_RUNNING, 0)) << "确定 stopped nothing";

    // 重新启动 of root names the running service that depends on it, stops
    // both and starts both again.
    {
        MessageBoxDriver boxes({ IDYES });
        SendMessageW(MainWindow, WM_COMMAND, IDM_RESTART, 0);
        ASSERT_FALSE(boxes.Boxes().empty());
        EXPECT_TRUE(Contains(boxes.Boxes()[0].text, dependent)) << Narrow(boxes.Boxes()[0].text);
    }
    EXPECT_TRUE(WaitForServiceState(root, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    EXPECT_TRUE(WaitForServiceState(dependent, SERVICE_RUNNING, STATE_TIMEOUT_MS));

    // 停止 of both at once, the dependent first.
    ASSERT_GE(ShowAndSelect(dependent), 0);
    ListView_SetItemState(ServiceListView, RowOf(root), LVIS_SELECTED, LVIS_SELECTED);
    ASSERT_EQ(2, SelectedRowCount());
    {
        MessageBoxDriver boxes;
        DialogDriver driver([&](HWND) {});
        SendMessageW(MainWindow, WM_COMMAND, IDM_STOP, 0);
    }
    EXPECT_TRUE(WaitForServiceState(root, SERVICE_STOPPED, STATE_TIMEOUT_MS));
    EXPECT_TRUE(WaitForServiceState(dependent, SERVICE_STOPPED, STATE_TIMEOUT_MS));

    // 删除.
    ASSERT_GE(ShowAndSelect(hosted), 0);
    {
        MessageBoxDriver boxes;
        DialogDriver driver([&](HWND dialog) {
            if (GetDlgItem(dialog, IDC_DELETE_QUESTION))
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_DELETE, 0);
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ(L"删除 " + hosted + L" 成功。", boxes.Boxes()[0].text);
    }
    EXPECT_FALSE(ServiceExists(local, hosted.c_str()));

    look([] {});
    auto made = [&](const char *function) {
        return std::any_of(calls.begin(), calls.end(), [&](const RemoteCall &call) {
            return call.function == function && call.computer == TEST_COMPUTER_UNC;
        });
    };
    for (const char *function : { "CreateServiceW", "ChangeServiceConfigW",
                                  "ChangeServiceConfig2W", "EnumDependentServicesW",
                                  "DeleteService", "RegSetValueExW", "GetFileAttributesExW" })
        EXPECT_TRUE(made(function)) << function << " went to the test computer";
    EXPECT_EQ("", CallsOnThisThread(calls));
}

// A change to a slow computer is waited for to its end: its progress
// window names the computer and offers no 取消 (Escape ends nothing, as
// the change's data is the caller's until it has run), the window answers
// meanwhile and stays disabled, and the call's answer and error come back.
TEST_F(RemoteTest, AChangeIsWaitedForToItsEndWithoutCancel)
{
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    struct Slow {
        HANDLE release;
        DWORD thread;
    } slow = { CreateEventW(NULL, TRUE, FALSE, NULL), 0 };
    ASSERT_TRUE(slow.release != NULL);
    CONNECTION_CALL change = [](const SERVICE_CONNECTION *, void *context) -> BOOL {
        Slow *call = (Slow *)context;
        call->thread = GetCurrentThreadId();
        WaitForSingleObject(call->release, 30000);
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    };
    bool cancelShown = true, waitedOn = false, ownerDisabled = false;
    std::wstring text;
    double slowest = 1000;
    ProgressHelper helper;
    helper.work = [&](HWND progress) {
        HWND cancel = GetDlgItem(progress, IDCANCEL);
        cancelShown = cancel && IsWindowVisible(cancel);
        text = WindowTextOf(GetDlgItem(progress, IDC_CONNECTING_TEXT));
        ownerDisabled = !IsWindowEnabled(MainWindow);
        SendMessageW(progress, WM_COMMAND, IDCANCEL, 0);
        slowest = Slowest(TimeWindowAnswers());
        waitedOn = IsWindow(progress) && WaitForSingleObject(slow.release, 0) == WAIT_TIMEOUT;
        SetEvent(slow.release);
    };
    helper.Start();
    BOOL answer = CallAnswering(MainWindow, WindowConnection(MainWindow), change, &slow,
                                IDS_CHANGING_SERVICE);
    DWORD error = GetLastError();
    WaitForSingleObject(helper.thread, 30000);
    CloseHandle(slow.release);

    EXPECT_FALSE(answer);
    EXPECT_EQ((DWORD)ERROR_SERVICE_MARKED_FOR_DELETE, error);
    EXPECT_NE(GetCurrentThreadId(), slow.thread) << "on the connection's thread";
    EXPECT_FALSE(cancelShown);
    EXPECT_EQ(L"正在更改 \\\\KVTESTHOST 上的这个服务...", text);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(waitedOn) << "Escape ended the wait";
    EXPECT_LT(slowest, 100.0);
    EXPECT_TRUE(IsWindowEnabled(MainWindow));
    EXPECT_EQ(NULL, FindConnectingWindow());
}

// While the other computer takes 20 s for every call, the window's thread
// answers: a selection, a tick of the live list and 刷新 hand their calls
// over and go on; 刷新 shows its progress with 取消, and every message
// another thread sends the window is answered within 100 ms.
TEST_F(RemoteTest, TheWindowAnswersWhileTheListOfASlowComputerIsRead)
{
    TestServiceOptions options;
    std::wstring plain = AddTestService(services_, L"rmslow", options, false);
    std::unique_ptr<ScopedRemoteComputer> remote(new ScopedRemoteComputer);
    ASSERT_TRUE(remote->installed());
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    BOOL autoRefresh = AutoRefreshEnabled;
    AutoRefreshEnabled = TRUE;
    int row = RowOf(plain);
    ASSERT_GE(row, 0);
    remote->SetCallDelay(20000);

    double selecting = MillisecondsOf([&] { SelectOnly(row); });
    double ticking = MillisecondsOf(
        [&] { SendMessageW(MainWindow, WM_TIMER, AUTO_REFRESH_TIMER, 0); });
    // The sheet's reading shows its progress; 取消 opens no sheet.
    std::wstring sheetProgress;
    int sheets = 0;
    {
        ProgressHelper sheetHelper;
        sheetHelper.work = [&](HWND progress) {
            WCHAR text[256] = L"";
            GetDlgItemTextW(progress, IDC_CONNECTING_TEXT, text, _countof(text));
            sheetProgress = text;
            PostMessageW(progress, WM_COMMAND, IDCANCEL, 0);
        };
        DialogDriver driver([&](HWND dialog) {
            if (GetDlgItem(dialog, IDC_INFO_TAB)) {
                sheets++;
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            }
        });
        sheetHelper.Start();
        SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
        WaitForSingleObject(sheetHelper.thread, 30000);
    }
    EXPECT_EQ(L"正在读取 \\\\KVTESTHOST 上的这个服务...", sheetProgress);
    EXPECT_EQ(0, sheets);
    std::vector<double> answers;
    std::wstring progressText;
    ProgressHelper helper;
    helper.work = [&](HWND progress) {
        WCHAR text[256] = L"";
        GetDlgItemTextW(progress, IDC_CONNECTING_TEXT, text, _countof(text));
        progressText = text;
        answers = TimeWindowAnswers();
        PostMessageW(progress, WM_COMMAND, IDCANCEL, 0);
    };
    helper.Start();
    double refreshing = MillisecondsOf(
        [&] { SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0); });
    WaitForSingleObject(helper.thread, 30000);
    AutoRefreshEnabled = autoRefresh;

    printf("[ measured ] at 20 s a call: a selection %.1f ms, a live-list tick %.1f ms, "
           "刷新 until 取消 %.0f ms\n", selecting, ticking, refreshing);
    EXPECT_LT(selecting, 100.0);
    EXPECT_LT(ticking, 100.0);
    EXPECT_LT(refreshing, 15000.0) << "取消 ended the wait";
    EXPECT_EQ(L"正在读取 \\\\KVTESTHOST 上的服务...", progressText);
    ASSERT_EQ(20u, answers.size());
    double slowest = Slowest(answers);
    printf("slowest answer of the window while the list was read: %.1f ms\n", slowest);
    EXPECT_LT(slowest, 100.0);
    EXPECT_TRUE(IsWindowEnabled(MainWindow)) << "the window works again after 取消";
    EXPECT_EQ(0, (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0))
        << "the list given up on shows nothing of the last one";

    // The stand-in gone, the calls still waiting return at once; a reading
    // waited for after them ends when everything handed over before it
    // has run, so nothing of this test reaches the next one's stand-in.
    remote.reset();
    FollowServiceChanges(MainWindow);
}

// 以其他用户身份连接: the logon asks for new credentials with the
// WINNT50 provider, the calls that reach the other computer run
// impersonated, the password is wiped once the logon has it, and the title
// names the user.
TEST_F(RemoteTest, AnotherUsersCredentialsGoWithTheConnection)
{
    TestServiceOptions options;
    std::wstring plain = AddTestService(services_, L"rmas", options, false);
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    WCHAR password[CONNECT_PASSWORD_LENGTH] = L"s3cret-Pa55";
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, L"\\\\KVTESTHOST", L"KVDOMAIN\\operator",
                                        password));
    for (WCHAR c : password)
        ASSERT_EQ(L'\0', c) << "the caller's password buffer is wiped";
    std::vector<RecordedLogon> logons = remote.Logons();
    ASSERT_EQ(1u, logons.size());
    EXPECT_EQ(L"operator", logons[0].user);
    EXPECT_EQ(L"KVDOMAIN", logons[0].domain);
    EXPECT_EQ(L"s3cret-Pa55", logons[0].password);
    EXPECT_EQ((DWORD)LOGON32_LOGON_NEW_CREDENTIALS, logons[0].logonType);
    EXPECT_EQ((DWORD)LOGON32_PROVIDER_WINNT50, logons[0].provider);
    DWORD windowThread = GetCurrentThreadId();
    int connecting = 0;
    for (const RemoteCall &call : remote.Calls()) {
        if (call.function == "OpenSCManagerW" || call.function == "RegConnectRegistryW") {
            connecting++;
            EXPECT_TRUE(call.impersonating) << call.function;
            EXPECT_NE(windowThread, call.thread) << call.function << " on the window's thread";
        }
    }
    EXPECT_EQ(2, connecting);
    HANDLE token = NULL;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        << "the window's thread does not stay impersonating";
    EXPECT_TRUE(Contains(WindowTitle(), L"\\\\KVTESTHOST(KVDOMAIN\\operator)"))
        << Narrow(WindowTitle());
    EXPECT_TRUE(Contains(StatusText(0), L"KVDOMAIN\\operator"));

    // The sheet reads the service's program through the administrative
    // share as the other user, as the manager's and registry's calls go.
    remote.ClearCalls();
    ASSERT_GE(ShowAndSelect(plain), 0);
    {
        DialogDriver driver([&](HWND dialog) {
            if (GetDlgItem(dialog, IDC_INFO_TAB))
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
    }
    int shareCalls = 0;
    for (const RemoteCall &call : remote.Calls()) {
        if (call.function == "PathFileExistsW" || call.function == "GetFileAttributesExW") {
            shareCalls++;
            EXPECT_TRUE(call.impersonating) << call.function;
        }
    }
    EXPECT_GT(shareCalls, 0) << "the program was read through the share";
}

// Without the other computer's Remote Registry the list still comes from
// its manager; a self-built service is told by its image, and the registry's
// operations fail with the registry's reason.
TEST_F(RemoteTest, WithoutRemoteRegistryTheManagerStillServes)
{
    std::wstring hosted = UniqueServiceName(L"rmnoreg");
    ScopedTestService cleanup(hosted);
    StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
    ASSERT_TRUE(InstallHostedTestService(hosted, HostedProgramPath(), L""));
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.FailRegistryWith(ERROR_BAD_NETPATH);
    MessageBoxDriver boxes;
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    EXPECT_TRUE(boxes.Boxes().empty());
    const SERVICE_CONNECTION *connection = WindowConnection(MainWindow);
    EXPECT_EQ((DWORD)ERROR_BAD_NETPATH, connection->machineError);
    EXPECT_EQ(NULL, OpenServicesKey(connection, KEY_READ));
    EXPECT_EQ((DWORD)ERROR_BAD_NETPATH, GetLastError());
    ChooseCategory(CATEGORY_SELF_BUILT);
    EXPECT_GE(RowOf(hosted), 0) << "self-built by its image";
    ChooseCategory(CATEGORY_ALL);

    // The sheet says that the host's record cannot be read, and why.
    ASSERT_GE(ShowAndSelect(hosted), 0);
    std::wstring hostRow;
    {
        DialogDriver driver([&](HWND dialog) {
            HWND list = FindDescendant(dialog, IDC_GENERAL_LIST);
            if (!list)
                return;
            int rows = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
            for (int row = 0; row < rows; row++)
                if (Contains(ListText(list, row, 1), L"无法读取"))
                    hostRow = ListText(list, row, 1);
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
    }
    EXPECT_TRUE(Contains(hostRow, L"\\\\KVTESTHOST 的远程注册表没有应答(错误 53:" +
                                      SystemText(ERROR_BAD_NETPATH)))
        << Narrow(hostRow);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ("", CallsNotCarryingTheName(remote.Calls()));
}

// `kelvane.exe \\NAME` starts on that computer; other command lines leave
// the window on this one.
// The other computer's Remote Registry is stopped (as on client versions of
// Windows): starting it is offered, done only when the user agrees, and the
// window then reads the registry; on leaving, stopping it again is offered
// only when this program started it. A test service stands for it (Wine
// has none), and the stand-in's registry answers only while it runs.
TEST_F(RemoteTest, RemoteRegistryIsStartedOnlyWhenTheUserAgreesAndOfferedToStopOnLeaving)
{
    ASSERT_TRUE(DeleteTestService(REMOTE_REGISTRY_SERVICE));
    ScopedTestService cleanup(REMOTE_REGISTRY_SERVICE);
    ASSERT_TRUE(CreateTestService(REMOTE_REGISTRY_SERVICE));
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.FailRegistryUnlessRunning(REMOTE_REGISTRY_SERVICE, ERROR_BAD_NETPATH);
    {
        MessageBoxDriver boxes({ IDNO });
        ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_TRUE(Contains(boxes.Boxes()[0].text,
                             L"\\\\KVTESTHOST 的远程注册表没有应答(错误 53:"))
            << Narrow(boxes.Boxes()[0].text);
        EXPECT_TRUE(Contains(boxes.Boxes()[0].text, L"要启动那台计算机上的 Remote Registry 服务吗"));
        EXPECT_TRUE(WindowConnection(MainWindow)->machine == NULL);
        EXPECT_EQ((DWORD)SERVICE_STOPPED, RemoteState(REMOTE_REGISTRY_SERVICE)) << "not unasked";
    }
    {
        MessageBoxDriver boxes;
        OnLocalComputerCommand(MainWindow);
        EXPECT_TRUE(boxes.Boxes().empty()) << "nothing of this program's to stop";
    }
    remote.ClearCalls();
    {
        MessageBoxDriver boxes({ IDYES });
        ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
        EXPECT_EQ(1u, boxes.Boxes().size());
    }
    const SERVICE_CONNECTION *connection = WindowConnection(MainWindow);
    EXPECT_EQ((DWORD)SERVICE_RUNNING, RemoteState(REMOTE_REGISTRY_SERVICE));
    EXPECT_TRUE(connection->machine != NULL);
    EXPECT_TRUE(connection->startedRegistry);
    HKEY services = OpenServicesKey(connection, KEY_READ);
    EXPECT_TRUE(services != NULL) << "the registry answers now";
    if (services)
        RegCloseKey(services);
    EXPECT_EQ("", CallsNotCarryingTheName(remote.Calls()));
    {
        MessageBoxDriver boxes({ IDYES });
        OnLocalComputerCommand(MainWindow);
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_TRUE(Contains(boxes.Boxes()[0].text,
                             L"启动了 \\\\KVTESTHOST 上的 Remote Registry 服务。\n\n要再停止它吗?"))
            << Narrow(boxes.Boxes()[0].text);
    }
    EXPECT_TRUE(WaitForServiceState(REMOTE_REGISTRY_SERVICE, SERVICE_STOPPED, STATE_TIMEOUT_MS));
    EXPECT_FALSE(IsRemoteConnection(WindowConnection(MainWindow)));
}

// The services of this computer that may be self-built (own process): the
// ones whose marker a first look asks about.
int OwnProcessServices()
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    std::vector<BYTE> buffer(512 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    EnumServicesStatusW(manager, SERVICE_WIN32_OWN_PROCESS, SERVICE_STATE_ALL,
                        (LPENUM_SERVICE_STATUSW)buffer.data(), (DWORD)buffer.size(), &needed,
                        &count, &resume);
    CloseServiceHandle(manager);
    return (int)count;
}

// Every call to another computer is a round trip over the network. The
// live list's look at an unchanged list asks for the enumeration and
// checks whether the kept self-built answers still hold: a few round
// trips, however many services there are. 刷新 asks every own-process
// service anew; a service added there is seen at the next look.
TEST_F(RemoteTest, TheLiveListOfAnotherComputerKeepsItsRoundTripsFew)
{
    std::wstring hosted = UniqueServiceName(L"rmtrips");
    ScopedTestService cleanup(hosted);
    StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    int ownProcess = OwnProcessServices();
    int rows = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    // 自建服务 asks about every service that may be self-built (the other
    // filters ask about the rows as they are drawn).
    ChooseCategory(CATEGORY_SELF_BUILT);

    remote.ClearCalls();
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    size_t refresh = RoundTripsOf(remote.Calls());
    remote.ClearCalls();
    FollowServiceChanges(MainWindow);
    size_t look = RoundTripsOf(remote.Calls());
    EXPECT_EQ("", CallsNotCarryingTheName(remote.Calls()));
    EXPECT_LE(look, 3u) << "an unchanged list";
    EXPECT_GE(refresh, (size_t)ownProcess) << "刷新 asks every own-process service";

    // A self-built service made there (by anyone) is seen at the next look.
    ASSERT_TRUE(InstallHostedTestService(hosted, HostedProgramPath(), L""));
    remote.ClearCalls();
    FollowServiceChanges(MainWindow);
    size_t changed = RoundTripsOf(remote.Calls());
    EXPECT_GE(RowOf(hosted), 0) << "the new service's answer was asked";
    ChooseCategory(CATEGORY_ALL);
    printf("[ measured ] %d rows, %d own-process services: 刷新 %u round trips (%u ms at "
           "30 ms each), an unchanged look %u (%u ms), a look after a change %u\n",
           rows, ownProcess, (unsigned)refresh, (unsigned)refresh * 30, (unsigned)look,
           (unsigned)look * 30, (unsigned)changed);
}

TEST_F(RemoteTest, TheCommandLineNamesTheComputer)
{
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    EXPECT_FALSE(ConnectFromCommandLine(MainWindow, L""));
    EXPECT_FALSE(ConnectFromCommandLine(MainWindow, L"/minimized"));
    EXPECT_FALSE(IsRemoteConnection(WindowConnection(MainWindow)));
    EXPECT_TRUE(ConnectFromCommandLine(MainWindow, L"  \\\\KVTESTHOST"));
    EXPECT_EQ(std::wstring(TEST_COMPUTER_UNC), WindowConnection(MainWindow)->computerName);
    // 本地计算机 goes back.
    SendMessageW(MainWindow, WM_COMMAND, IDM_LOCAL_COMPUTER, 0);
    EXPECT_FALSE(IsRemoteConnection(WindowConnection(MainWindow)));
    EXPECT_EQ(std::wstring(AppCaption), WindowTitle());
}

// A connection lost while connected is said once; 刷新 connects again.
TEST_F(RemoteTest, ALostConnectionIsSaidOnceAndRefreshReconnects)
{
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    const SERVICE_CONNECTION *lost = WindowConnection(MainWindow);
    // The computer restarted: the handle the window holds no longer works.
    ASSERT_TRUE(CloseServiceHandle(lost->manager));
    ((SERVICE_CONNECTION *)lost)->manager = NULL;
    MessageBoxDriver boxes;
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    FollowServiceChanges(MainWindow);
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_TRUE(Contains(boxes.Boxes()[0].text, L"与 \\\\KVTESTHOST 的连接已断开"))
        << Narrow(boxes.Boxes()[0].text);
    EXPECT_TRUE(IsWindowConnectionLost());
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    EXPECT_FALSE(IsWindowConnectionLost());
    EXPECT_TRUE(IsRemoteConnection(WindowConnection(MainWindow)));
    EXPECT_GT(ServiceCounts.total, 0);
    EXPECT_EQ(1u, boxes.Boxes().size());
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Self-built services there: the host through the administrative share.

TEST(AdministrativeShareTest, PathsOfTheOtherComputerAsThisOneReachesThem)
{
    SERVICE_CONNECTION remote = {};
    StringCchCopyW(remote.computerName, _countof(remote.computerName), L"\\\\SERVER01");
    SERVICE_CONNECTION local = {};
    const struct {
        const SERVICE_CONNECTION *connection;
        const wchar_t *path;
        const wchar_t *expected;    // null: refused
    } cases[] = {
        { &remote, L"C:\\Program Files\\app.exe", L"\\\\SERVER01\\C$\\Program Files\\app.exe" },
        { &remote, L"d:\\tools\\x.exe", L"\\\\SERVER01\\d$\\tools\\x.exe" },
        { &remote, L"%SystemRoot%\\srvany.exe", L"\\\\SERVER01\\ADMIN$\\srvany.exe" },
        { &remote, L"%systemroot%\\System32\\a.exe", L"\\\\SERVER01\\ADMIN$\\System32\\a.exe" },
        { &remote, L"app.exe", nullptr },
        { &remote, L"\\\\other\\share\\app.exe", nullptr },
        { &local, L"C:\\Program Files\\app.exe", L"C:\\Program Files\\app.exe" },
    };
    for (const auto &c : cases) {
        WCHAR reached[MAX_PATH] = L"";
        BOOL done = AdministrativeSharePath(c.connection, c.path, reached, _countof(reached));
        if (c.expected) {
            EXPECT_TRUE(done) << Narrow(c.path);
            EXPECT_EQ(std::wstring(c.expected), reached) << Narrow(c.path);
        } else {
            EXPECT_FALSE(done) << Narrow(c.path);
        }
    }
}

TEST(AdministrativeShareTest, ChosenFilesOnTheSharesAsTheOtherComputerReadsThem)
{
    SERVICE_CONNECTION remote = {};
    StringCchCopyW(remote.computerName, _countof(remote.computerName), L"\\\\SERVER01");
    const struct {
        const wchar_t *chosen;
        const wchar_t *expected;    // null: not on its shares
    } cases[] = {
        { L"\\\\SERVER01\\C$\\Program Files\\app.exe", L"C:\\Program Files\\app.exe" },
        { L"\\\\server01\\d$\\x.exe", L"d:\\x.exe" },
        { L"\\\\SERVER01\\ADMIN$\\srvany.exe", L"%SystemRoot%\\srvany.exe" },
        { L"\\\\SERVER02\\C$\\app.exe", nullptr },
        { L"\\\\SERVER01\\tools\\app.exe", nullptr },
        { L"C:\\app.exe", nullptr },
    };
    for (const auto &c : cases) {
        WCHAR path[MAX_PATH] = L"";
        BOOL done = PathFromAdministrativeShare(&remote, c.chosen, path, _countof(path));
        EXPECT_EQ(c.expected != nullptr, done != FALSE) << Narrow(c.chosen);
        if (c.expected && done) {
            EXPECT_EQ(std::wstring(c.expected), path) << Narrow(c.chosen);
        }
    }
}

// The 文件 page of a service on another computer reads its program
// through the administrative share, and says why when it cannot.
TEST_F(RemoteTest, TheFilePageReadsThroughTheAdministrativeShare)
{
    TestServiceOptions options;
    options.binaryPath = L"\"C:\\kv-no-such-folder\\app.exe\"";
    std::wstring missing = AddTestService(services_, L"rmfile", options, false);
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    ASSERT_GE(ShowAndSelect(missing), 0);
    std::wstring description;
    {
        DialogDriver driver([&](HWND dialog) {
            HWND text = FindDescendant(dialog, IDC_FILE_DESCRIPTION);
            if (!text)
                return;
            WCHAR shown[1024] = L"";
            GetWindowTextW(text, shown, _countof(shown));
            description = shown;
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
    }
    EXPECT_TRUE(Contains(description,
                         L"无法通过 \\\\KVTESTHOST\\C$\\kv-no-such-folder\\app.exe 读取这个文件(错误 3:"))
        << Narrow(description);
    EXPECT_TRUE(Contains(description, SystemText(ERROR_PATH_NOT_FOUND))) << Narrow(description);
}

// Dispatches this thread's messages until the dialog has taken the answer
// of the look it awaited; false after timeout milliseconds.
static bool PumpUntilProgramLooked(HWND dialog, DWORD timeout)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeout) {
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            UINT_PTR awaited = 0;
            if (msg.hwnd == dialog && msg.message == WM_PROGRAM_LOOKED)
                awaited = (UINT_PTR)GetPropW(dialog, PROGRAM_LOOK_PROPERTY);
            if (!IsDialogMessageW(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (awaited && msg.wParam == awaited)
                return true;
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
    }
    return false;
}

static bool ProgramFieldIsRed(HWND dialog)
{
    HWND edit = GetDlgItem(dialog, IDC_PROGRAM_PATH);
    HDC dc = GetDC(edit);
    SetTextColor(dc, RGB(1, 2, 3));
    SendMessageW(dialog, WM_CTLCOLOREDIT, (WPARAM)dc, (LPARAM)edit);
    COLORREF color = GetTextColor(dc);
    ReleaseDC(edit, dc);
    return color == RGB(255, 0, 0);
}

// The add dialog's program field on another computer is red for a file
// that computer lacks, looked at through its administrative share off the
// window's thread: this computer's files say nothing about it, and the
// field is not red before the answer comes.
TEST_F(RemoteTest, TheProgramFieldIsRedForAFileTheOtherComputerLacks)
{
    std::wstring share = NewTestFolder(L"admin");
    OnScopeExit removeShare{ [&] { RemoveTestFolder(share); } };
    ASSERT_TRUE(CopyFileW(HostedProgramPath().c_str(), (share + L"\\kv-there.exe").c_str(),
                          FALSE));
    WCHAR own[MAX_PATH];
    ASSERT_TRUE(GetModuleFileNameW(NULL, own, _countof(own)));
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.MapAdminShare(share);
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    const struct {
        std::wstring path;
        bool red;
    } cases[] = {
        // There only in the other computer's %SystemRoot% (its ADMIN$);
        // this computer would read the name as it stands and find nothing.
        { L"%SystemRoot%\\kv-there.exe", false },
        { L"%SystemRoot%\\kv-not-there.exe", true },
        { L"\"C:\\kv-no-such-folder\\app.exe\"", true },
        { own, false },
        // A relative name is no place there that this computer can reach.
        { L"kv-app.exe", false },
    };
    remote.ClearCalls();
    bool walked = false;
    {
        DialogDriver driver([&](HWND dialog) {
            if (!GetDlgItem(dialog, IDC_PROGRAM_PATH))
                return;
            WhenShown(dialog, [&](HWND shown) {
                for (const auto &c : cases) {
                    SetDlgItemTextW(shown, IDC_PROGRAM_PATH, c.path.c_str());
                    EXPECT_FALSE(ProgramFieldIsRed(shown)) << "before the answer: "
                                                           << Narrow(c.path);
                    ASSERT_TRUE(PumpUntilProgramLooked(shown, 10000)) << Narrow(c.path);
                    EXPECT_EQ(c.red, ProgramFieldIsRed(shown)) << Narrow(c.path);
                }
                walked = true;
                PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
            });
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_ADD, 0);
    }
    EXPECT_TRUE(walked);
    size_t looks = 0;
    for (const RemoteCall &call : remote.Calls()) {
        if (call.function != "GetFileAttributesW")
            continue;
        EXPECT_EQ(std::wstring(TEST_COMPUTER_UNC), call.computer);
        EXPECT_NE(GetCurrentThreadId(), call.thread) << "a look on the window's thread";
        looks++;
    }
    // The four paths the share can reach; none for the relative name.
    EXPECT_EQ(4u, looks);
}

std::wstring FileBytes(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                              NULL);
    if (file == INVALID_HANDLE_VALUE)
        return L"<none>";
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    CloseHandle(file);
    return std::to_wstring(size.QuadPart);
}

// 浏览 of an output file in the host settings, on another computer: a file
// of this computer is no path of that computer's, and is refused with the
// way to choose one there (through its administrative share; Wine serves no
// administrative shares, so only the refusal can be driven here).
TEST_F(RemoteTest, HostSettingsBrowseRefusesAFileOfThisComputer)
{
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    std::wstring afterChoice = L"<not read>";
    MessageBoxDriver boxes;
    HWND settings = NULL;
    DialogDriver driver([&](HWND dialog) {
        if (GetDlgItem(dialog, IDC_HOST_STDOUT_BROWSE)) {
            settings = dialog;
            SetDlgItemTextW(dialog, IDC_HOST_STDOUT, L"D:\\logs\\out.log");
            WhenShown(dialog, [](HWND shown) {
                PostMessageW(shown, WM_COMMAND, IDC_HOST_STDOUT_BROWSE, 0);
            });
            return;
        }
        if (!settings || dialog == settings)
            return;
        // The file chooser: a file of this computer.
        WhenShown(dialog, [&](HWND chooser) {
            SetDlgItemTextW(chooser, 0x47C, L"C:\\kelvane-out.log");
            SendMessageW(chooser, WM_COMMAND, IDOK, 0);
            WhenShown(settings, [&](HWND shown) {
                WCHAR text[MAX_PATH] = L"";
                GetDlgItemTextW(shown, IDC_HOST_STDOUT, text, MAX_PATH);
                afterChoice = text;
                PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
            });
        });
    });
    PENDING_HOST_SETTINGS pending = {};
    ShowHostSettings(MainWindow, WindowConnection(MainWindow), NULL, &pending);
    EXPECT_EQ(L"D:\\logs\\out.log", afterChoice) << "the field keeps the other computer's path";
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(L"路径须是 \\\\KVTESTHOST 上的:请通过它的管理共享(如 \\\\KVTESTHOST\\C$\\)选择,"
              L"路径会写成那台计算机读到的样子。",
              boxes.Boxes()[0].text);
}

// The other computer has no host: copying this computer's srvany.exe to
// its ADMIN$ share is offered, never done without asking; a host of
// another version there is replaced only when the user says so; the same
// version is used as it is.
TEST_F(RemoteTest, TheHostIsCopiedToTheOtherComputerOnlyWhenTheUserAgrees)
{
    std::wstring share = NewTestFolder(L"admin");
    OnScopeExit removeShare{ [&] { RemoveTestFolder(share); } };
    StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
    ScopedRemoteComputer remote;
    ASSERT_TRUE(remote.installed());
    remote.MapAdminShare(share);
    ASSERT_TRUE(ConnectWindowToComputer(MainWindow, TEST_COMPUTER, NULL, NULL));
    const SERVICE_CONNECTION *connection = WindowConnection(MainWindow);
    std::wstring copied = share + L"\\srvany.exe";
    WCHAR hostPath[MAX_PATH] = L"";
    {
        MessageBoxDriver boxes({ IDNO });
        EXPECT_FALSE(PrepareHostOnComputer(MainWindow, connection, hostPath, MAX_PATH));
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ(L"\\\\KVTESTHOST 上没有服务宿主 srvany.exe(%SystemRoot%\\srvany.exe)。\n\n"
                  L"要把本机的 srvany.exe 复制到 \\\\KVTESTHOST\\ADMIN$\\srvany.exe 吗?",
                  boxes.Boxes()[0].text);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(copied.c_str()));
    }
    {
        MessageBoxDriver boxes({ IDYES });
        EXPECT_TRUE(PrepareHostOnComputer(MainWindow, connection, hostPath, MAX_PATH));
        EXPECT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ(std::wstring(L"%SystemRoot%\\srvany.exe"), hostPath);
        EXPECT_EQ(FileBytes(SrvanyProgramPath()), FileBytes(copied));
    }
    {
        MessageBoxDriver boxes;
        EXPECT_TRUE(PrepareHostOnComputer(MainWindow, connection, hostPath, MAX_PATH));
        EXPECT_TRUE(boxes.Boxes().empty()) << "the same version is used as it is";
        EXPECT_TRUE(IsHostUsableOn(connection, hostPath));
    }
    ASSERT_TRUE(CopyFileW(HostedProgramPath().c_str(), copied.c_str(), FALSE));
    {
        MessageBoxDriver boxes({ IDNO });
        EXPECT_TRUE(PrepareHostOnComputer(MainWindow, connection, hostPath, MAX_PATH));
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_TRUE(Contains(boxes.Boxes()[0].text, L"与本机的 srvany.exe 版本不同"))
            << Narrow(boxes.Boxes()[0].text);
        EXPECT_EQ(FileBytes(HostedProgramPath()), FileBytes(copied)) << "kept";
    }
    {
        MessageBoxDriver boxes({ IDYES });
        EXPECT_TRUE(PrepareHostOnComputer(MainWindow, connection, hostPath, MAX_PATH));
        EXPECT_EQ(FileBytes(SrvanyProgramPath()), FileBytes(copied)) << "replaced";
    }
    // The share does not answer: said, with the system's reason.
    remote.MapAdminShare(share + L"\\no-such-folder");
    {
        MessageBoxDriver boxes({ IDNO });
        EXPECT_FALSE(PrepareHostOnComputer(MainWindow, connection, hostPath, MAX_PATH));
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_TRUE(Contains(boxes.Boxes()[0].text, L"无法通过管理共享"))
            << Narrow(boxes.Boxes()[0].text);
    }
    EXPECT_EQ("", CallsNotCarryingTheName(remote.Calls()));
}

}  // namespace

namespace {

// 选项 shows and keeps the time limit of connecting and the live list's
// interval for another computer; a number out of range is refused.
TEST(RemoteOptionsTest, TheTimeLimitAndTheIntervalAreSetInOptions)
{
    DWORD savedLimit = ConnectTimeLimitSeconds();
    DWORD savedInterval = RemoteRefreshSeconds();
    ASSERT_TRUE(SaveConnectTimeLimit(30));
    ASSERT_TRUE(SaveRemoteRefreshSeconds(10));
    StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
    ASSERT_TRUE(SaveSrvanyLocation(AppBaseName, SrvanyPath));
    std::wstring shownLimit, shownInterval;
    MessageBoxDriver boxes;
    {
        int step = 0;
        DialogDriver driver([&](HWND dialog) {
            if (!GetDlgItem(dialog, IDC_CONNECT_TIME_LIMIT) || step++)
                return;
            WCHAR text[16] = L"";
            GetDlgItemTextW(dialog, IDC_CONNECT_TIME_LIMIT, text, _countof(text));
            shownLimit = text;
            GetDlgItemTextW(dialog, IDC_REMOTE_REFRESH, text, _countof(text));
            shownInterval = text;
            SetDlgItemTextW(dialog, IDC_CONNECT_TIME_LIMIT, L"0");
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
            SetDlgItemTextW(dialog, IDC_CONNECT_TIME_LIMIT, L"45");
            SetDlgItemTextW(dialog, IDC_REMOTE_REFRESH, L"20");
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        RunModalDialog(IDD_OPTIONS, NULL, OptionsDlgProc, 0);
    }
    DWORD limit = ConnectTimeLimitSeconds();
    DWORD interval = RemoteRefreshSeconds();
    SaveConnectTimeLimit(savedLimit);
    SaveRemoteRefreshSeconds(savedInterval);
    EXPECT_EQ(L"30", shownLimit);
    EXPECT_EQ(L"10", shownInterval);
    ASSERT_EQ(2u, boxes.Boxes().size());
    EXPECT_EQ(L"“连接等待”须是 1 到 600 之间的整数。", boxes.Boxes()[0].text);
    EXPECT_EQ(45u, limit);
    EXPECT_EQ(20u, interval);
}

}  // namespace
