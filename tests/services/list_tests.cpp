// The service list of the main window against Wine's real Service Control
// Manager: every filter combination, counters, status texts, images and
// self-built recognition.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "import_slots.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

// One list view line: column 0 is the service name and serves as the map key, columns 1 and 2 are
// the display name and state text, plus the image index.
struct Row {
    std::wstring displayName;
    std::wstring stateText;
    int image;
};

// The test's own reading of the marker, independent of the program's.
bool HasMarker(const std::wstring &name)
{
    // The size leaves the last WCHAR out of what RegGetValueW may fill, so it stays zero; a value
    // too large for the buffer fails and counts as no marker.
    WCHAR value[300] = L"";
    DWORD size = sizeof(value) - sizeof(WCHAR);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, HostingKeyPath(name).c_str(), HOSTING_MARKER_NAME,
                     RRF_RT_ANY | RRF_NOEXPAND, NULL, value, &size) != ERROR_SUCCESS)
        return false;
    // An empty value is never the marker, and the comparison ignores case, so a lower-case marker
    // counts.
    return value[0] && _wcsicmp(value, HOSTING_MARKER) == 0;
}

// Services in any state other than running or stopped, such as pending or paused, are counted in
// neither field.
struct Expected {
    std::map<std::wstring, Row> rows;
    int running = 0;
    int stopped = 0;
};

// The indices must follow the combo order: category 0 all, 1 Win32 without self-built, 2 drivers,
// 3 self-built only; state 0 all, 1 active, 2 inactive.
Expected EnumerateExpected(int categoryIndex, int stateIndex)
{
    static const DWORD types[] = { SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_WIN32, SERVICE_DRIVER,
                                   SERVICE_WIN32_OWN_PROCESS };
    static const DWORD states[] = { SERVICE_STATE_ALL, SERVICE_ACTIVE, SERVICE_INACTIVE };
    Expected expected;

    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    // A single call into a 256 KB buffer with the resume handle at 0; this reading takes whatever
    // that call returns as the whole list.
    std::vector<BYTE> buffer(256 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    BOOL ok = EnumServicesStatusW(manager, types[categoryIndex], states[stateIndex],
                                  (LPENUM_SERVICE_STATUSW)buffer.data(), (DWORD)buffer.size(),
                                  &needed, &count, &resume);
    CloseServiceHandle(manager);
    EXPECT_TRUE(ok);
    auto *services = (LPENUM_SERVICE_STATUSW)buffer.data();
    for (DWORD i = 0; i < count; i++) {
        const SERVICE_STATUS &status = services[i].ServiceStatus;
        // Only an exact SERVICE_WIN32_OWN_PROCESS type can be self-built, so a shared or
        // interactive service with a marker is still plain.
        bool selfBuilt = status.dwServiceType == SERVICE_WIN32_OWN_PROCESS &&
                         HasMarker(services[i].lpServiceName);
        // Category 1 drops the self-built services and category 3 keeps only them; the manager
        // call has already limited the type for each.
        if (categoryIndex == 1 && selfBuilt)
            continue;
        if (categoryIndex == 3 && !selfBuilt)
            continue;
        // The state text and image are checked on the fixture's services.
        expected.rows[services[i].lpServiceName] = { services[i].lpDisplayName, L"", 0 };
        // The comparisons add 0 or 1, so each service adds to at most one counter.
        expected.running += status.dwCurrentState == SERVICE_RUNNING;
        expected.stopped += status.dwCurrentState == SERVICE_STOPPED;
    }
    return expected;
}

std::map<std::wstring, Row> ListedRows()
{
    std::map<std::wstring, Row> rows;
    ExpectRowsShowRecordsOfTheirOwn();
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        LVITEMW item = {};
        // The image comes from LVM_GETITEMW, while the three texts are read through ListText.
        item.mask = LVIF_IMAGE | LVIF_PARAM;
        item.iItem = i;
        SendMessageW(ServiceListView, LVM_GETITEMW, 0, (LPARAM)&item);
        // Rows are keyed by service name, so row order is not checked and the counts below compare
        // sets.
        rows[ListText(ServiceListView, i, 0)] = { ListText(ServiceListView, i, 1),
                                                  ListText(ServiceListView, i, 2), item.iImage };
    }
    return rows;
}

// Four services are made once for the suite: plain and self-built, each one stopped and one
// running; each test gets a fresh main window.
class ServiceListTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        plainStopped = UniqueServiceName(L"plainstop");
        plainRunning = UniqueServiceName(L"plainrun");
        selfBuiltStopped = UniqueServiceName(L"selfstop");
        selfBuiltRunning = UniqueServiceName(L"selfrun");
        for (const std::wstring *name : { &plainStopped, &plainRunning, &selfBuiltStopped,
                                          &selfBuiltRunning }) {
            TestServiceOptions options;
            options.displayName = L"测试服务 " + *name;
            ASSERT_TRUE(CreateTestService(*name, options));
        }
        // The marker goes on after creation and before the services are started, so the running
        // self-built service is marked as well.
        for (const std::wstring *name : { &selfBuiltStopped, &selfBuiltRunning })
            ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(*name),
                                                HOSTING_MARKER_NAME, HOSTING_MARKER));
        for (const std::wstring *name : { &plainRunning, &selfBuiltRunning }) {
            // The wait matters: the fixture table below expects these two in the running state,
            // not pending.
            ASSERT_TRUE(StartTestService(*name));
            ASSERT_TRUE(WaitForServiceState(*name, SERVICE_RUNNING, 10000));
        }
    }

    static void TearDownTestSuite()
    {
        for (const std::wstring *name : { &plainStopped, &plainRunning, &selfBuiltStopped,
                                          &selfBuiltRunning })
            DeleteTestService(*name);
    }

    void SetUp() override { ASSERT_TRUE(CreateTestMainWindow()); }
    void TearDown() override { DestroyTestMainWindow(); }

    // Static because SetUpTestSuite runs before any test object exists; TearDownTestSuite deletes
    // them.
    static std::wstring plainStopped, plainRunning, selfBuiltStopped, selfBuiltRunning;
};

std::wstring ServiceListTest::plainStopped;
std::wstring ServiceListTest::plainRunning;
std::wstring ServiceListTest::selfBuiltStopped;
std::wstring ServiceListTest::selfBuiltRunning;

TEST_F(ServiceListTest, EveryFilterCombinationListsWhatTheManagerReports)
{
    static const wchar_t *categoryNames[] = { L"全部服务", L"系统服务", L"驱动服务", L"自建服务" };
    static const wchar_t *stateNames[] = { L"全部状态", L"活动", L"非活动" };

    // The loop indices select the combo items and, through EnumerateExpected, the matching type
    // and state filters.
    for (int category = 0; category < 4; category++) {
        for (int state = 0; state < 3; state++) {
            SCOPED_TRACE(testing::Message() << "category " << category << " state " << state);
            ChooseFilter(CategoryCombo, category);
            ChooseFilter(StateCombo, state);
            // The expected list is taken just after the filters are applied, so both readings see
            // the manager in nearly the same state.
            Expected expected = EnumerateExpected(category, state);
            std::map<std::wstring, Row> listed = ListedRows();

            // Equal sizes plus every expected name being found means the listed names are exactly
            // the expected ones.
            ASSERT_EQ(expected.rows.size(), listed.size());
            for (const auto &[name, row] : expected.rows) {
                auto found = listed.find(name);
                ASSERT_NE(listed.end(), found) << "missing " << testing::PrintToString(name);
                EXPECT_EQ(row.displayName, found->second.displayName);
            }
            // The test's own services, in the states the fixture put them in.
            const struct {
                const std::wstring *name;
                bool listed;
                const wchar_t *stateText;
                int image;
            } fixture[] = {
                { &plainStopped, category < 2 && state != 1, L"已经停止", 1 },
                { &plainRunning, category < 2 && state != 2, L"正在运行", 0 },
                { &selfBuiltStopped, (category == 0 || category == 3) && state != 1, L"已经停止", 7 },
                { &selfBuiltRunning, (category == 0 || category == 3) && state != 2, L"正在运行", 6 },
            };
            for (const auto &f : fixture) {
                auto found = listed.find(*f.name);
                ASSERT_EQ(f.listed, found != listed.end()) << Narrow(*f.name);
                if (!f.listed)
                    continue;
                EXPECT_EQ(f.stateText, found->second.stateText) << Narrow(*f.name);
                EXPECT_EQ(f.image, found->second.image) << Narrow(*f.name);
            }

            // Nothing is selected after a filter change, so the second status part shows 0 of the
            // total.
            EXPECT_EQ((int)expected.rows.size(), ServiceCounts.total);
            EXPECT_EQ(expected.running, ServiceCounts.running);
            EXPECT_EQ(expected.stopped, ServiceCounts.stopped);
            EXPECT_EQ(L"就绪", StatusText(0));
            EXPECT_EQ(L"当前:0/" + std::to_wstring(expected.rows.size()), StatusText(1));
            EXPECT_EQ(L"运行:" + std::to_wstring(expected.running), StatusText(2));
            EXPECT_EQ(L"停止:" + std::to_wstring(expected.stopped), StatusText(3));

            // Each combo's text must show the item that was chosen.
            WCHAR shown[64];
            GetWindowTextW(CategoryCombo, shown, _countof(shown));
            EXPECT_STREQ(categoryNames[category], shown);
            GetWindowTextW(StateCombo, shown, _countof(shown));
            EXPECT_STREQ(stateNames[state], shown);
        }
    }
}

TEST_F(ServiceListTest, SelfBuiltServicesAreTheirOwnKind)
{
    ChooseFilter(CategoryCombo, 3);
    EXPECT_GE(RowOf(selfBuiltStopped), 0);
    EXPECT_GE(RowOf(selfBuiltRunning), 0);
    EXPECT_LT(RowOf(plainStopped), 0);
    EXPECT_LT(RowOf(plainRunning), 0);

    ChooseFilter(CategoryCombo, 1);
    EXPECT_LT(RowOf(selfBuiltStopped), 0);
    EXPECT_LT(RowOf(selfBuiltRunning), 0);
    EXPECT_GE(RowOf(plainStopped), 0);

    ChooseFilter(CategoryCombo, 0);
    std::map<std::wstring, Row> rows = ListedRows();
    // The same images ServiceImageIndex gives: 7 and 6 for self-built stopped and running, 1 and 0
    // for plain.
    EXPECT_EQ(7, rows[selfBuiltStopped].image);
    EXPECT_EQ(6, rows[selfBuiltRunning].image);
    EXPECT_EQ(1, rows[plainStopped].image);
    EXPECT_EQ(0, rows[plainRunning].image);
}

TEST_F(ServiceListTest, RefreshShowsStateChangedOutsideTheProgram)
{
    std::wstring name = UniqueServiceName(L"outside");
    ScopedTestService guard(name);
    ASSERT_TRUE(CreateTestService(name));
    // The service was made after the window, so a refresh is needed before it appears at all.
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    int stoppedBefore = ServiceCounts.stopped;
    int runningBefore = ServiceCounts.running;
    ASSERT_GE(RowOf(name), 0);
    EXPECT_EQ(L"已经停止", ListText(ServiceListView, RowOf(name), 2));

    ASSERT_TRUE(StartTestService(name));
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, 10000));
    // The list is a snapshot: a state change made outside shows only after the next refresh.
    EXPECT_EQ(L"已经停止", ListText(ServiceListView, RowOf(name), 2)) << "no refresh yet";
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    EXPECT_EQ(L"正在运行", ListText(ServiceListView, RowOf(name), 2));
    // Starting one service moves exactly one from the stopped count to the running count.
    EXPECT_EQ(runningBefore + 1, ServiceCounts.running);
    EXPECT_EQ(stoppedBefore - 1, ServiceCounts.stopped);
    EXPECT_EQ(L"运行:" + std::to_wstring(runningBefore + 1), StatusText(2));

    ASSERT_TRUE(StopTestService(name));
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_STOPPED, 10000));
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    EXPECT_EQ(L"已经停止", ListText(ServiceListView, RowOf(name), 2));
    // Stopping it again restores the stopped count taken before it was started.
    EXPECT_EQ(stoppedBefore, ServiceCounts.stopped);
}

TEST_F(ServiceListTest, RefreshClearsTheSelectionAndTheSelectionCommands)
{
    int row = RowOf(plainStopped);
    ASSERT_GE(row, 0);
    ListView_SetItemState(ServiceListView, row, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    HMENU menu = GetMenu(MainWindow);
    // Selecting a stopped service enables the run command and puts its display name in the first
    // status part.
    EXPECT_FALSE(GetMenuState(menu, IDM_RUN, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_EQ(L"测试服务 " + plainStopped, StatusText(0));

    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    // -1 from LVM_GETNEXTITEM means no row is selected.
    EXPECT_EQ(-1, (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED));
    for (UINT command : { IDM_RUN, IDM_MODIFY, IDM_DELETE, IDM_INFORMATION, IDM_COPY })
        EXPECT_TRUE(GetMenuState(menu, command, MF_BYCOMMAND) & MF_GRAYED) << command;
    EXPECT_EQ(L"就绪", StatusText(0));
}

// The manager refusing to list the services (its access denied): the list
// and the counts are empty, and the next refresh that succeeds fills them.
BOOL WINAPI RefusingEnumServicesStatusW(SC_HANDLE, DWORD, DWORD, LPENUM_SERVICE_STATUSW, DWORD,
                                        LPDWORD needed, LPDWORD returned, LPDWORD)
{
    // Both counts are zeroed so the caller gets neither entries nor a size to retry with, then
    // ERROR_ACCESS_DENIED.
    if (needed)
        *needed = 0;
    if (returned)
        *returned = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_F(ServiceListTest, FailedEnumerationLeavesAnEmptyListUntilTheNextRefresh)
{
    ASSERT_GE(RowOf(plainStopped), 0);
    // Count must be above zero: with no import slot replaced, the test would run against the real
    // function and prove nothing.
    ScopedImportReplacement replaced("EnumServicesStatusW", (void *)RefusingEnumServicesStatusW);
    ASSERT_GT(replaced.Count(), 0u);

    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    EXPECT_EQ(0, (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(L"当前:0/0", StatusText(1));
    EXPECT_EQ(L"运行:0", StatusText(2));
    EXPECT_EQ(L"停止:0", StatusText(3));

    // Restored before the refresh, so the real manager answers and the fixture services come back.
    replaced.Restore();
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    EXPECT_GE(RowOf(plainStopped), 0);
    EXPECT_GE(RowOf(plainRunning), 0);
}

// Windows returns at most 256 KB of entries from one EnumServicesStatusW
// call and answers ERROR_MORE_DATA with a resume handle for the rest: "If
// the buffer is too small ... the function fails, GetLastError returns
// ERROR_MORE_DATA ... lpResumeHandle: on output, it receives the index of
// the next service" (EnumServicesStatusW,
// https://learn.microsoft.com/windows/win32/api/winsvc/nf-winsvc-enumservicesstatusw;
// the 256 KB bound is the manager protocol's, [MS-SCMR] REnumServicesStatusW
// cbBufSize range(0, 1024 * 256)). Wine returns any size at once. The double
// stands in with the manager's own services and 3,000 more, served from the
// resume handle, at most 256 KB a call.
typedef BOOL(WINAPI *ENUM_SERVICES)(SC_HANDLE, DWORD, DWORD, LPENUM_SERVICE_STATUSW, DWORD,
                                    LPDWORD, LPDWORD, LPDWORD);
// The cap applies on top of whatever buffer size the caller passes in.
const DWORD CALL_CAP_BYTES = 256 * 1024;
// Each made-up entry takes the struct, 14 WCHARs of name and at least 19 of display text, over 100
// bytes, so 3,000 of them exceed 262,144 bytes on their own.
const int MANY_SERVICES = 3000;
// Set from the replacement's Real() before any refresh, so FullList reaches the manager without
// going through the double again.
ENUM_SERVICES RealEnumServices;
struct ListedEntry {
    std::wstring name;
    std::wstring displayName;
    SERVICE_STATUS status;
};
// The list served across one walk; it is rebuilt only when a walk starts at resume 0 and is read
// by every later call of that walk.
std::vector<ListedEntry> ServedList;
// Counts calls to the double; reset before each filter change.
int CappedCalls;

std::wstring ManyName(int i)
{
    WCHAR name[64];
    // Four padded digits, so 7 gives KvT_many_0007 and every made-up name is 13 characters long.
    swprintf(name, _countof(name), L"KvT_many_%04d", i);
    return name;
}

// Active takes every state but stopped, so paused and pending services count as active; any other
// filter takes every state.
bool StateTaken(DWORD filter, DWORD state)
{
    if (filter == SERVICE_ACTIVE)
        return state != SERVICE_STOPPED;
    if (filter == SERVICE_INACTIVE)
        return state == SERVICE_STOPPED;
    return true;
}

// The manager's own list for the kind and state, and the made-up services
// that match them.
std::vector<ListedEntry> FullList(SC_HANDLE manager, DWORD type, DWORD state)
{
    std::vector<ListedEntry> list;
    // If the real call fails, the list holds only the made-up services.
    std::vector<BYTE> buffer(4 * 1024 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    if (RealEnumServices(manager, type, state, (LPENUM_SERVICE_STATUSW)buffer.data(),
                         (DWORD)buffer.size(), &needed, &count, &resume)) {
        auto *entries = (LPENUM_SERVICE_STATUSW)buffer.data();
        for (DWORD i = 0; i < count; i++)
            list.push_back({ entries[i].lpServiceName,
                             entries[i].lpDisplayName ? entries[i].lpDisplayName : L"",
                             entries[i].ServiceStatus });
    }
    // Made-up services join only when the type includes own-process services, that is for
    // categories 0, 1 and 3; drivers get none.
    if (type & SERVICE_WIN32_OWN_PROCESS) {
        for (int i = 0; i < MANY_SERVICES; i++) {
            SERVICE_STATUS status = {};
            status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
            // Every third one runs (0, 3, 6 …), so 1,000 running and 2,000 stopped are added under
            // all states; running ones accept stop.
            status.dwCurrentState = i % 3 == 0 ? SERVICE_RUNNING : SERVICE_STOPPED;
            status.dwControlsAccepted = i % 3 == 0 ? SERVICE_ACCEPT_STOP : 0;
            if (StateTaken(state, status.dwCurrentState))
                list.push_back({ ManyName(i),
                                 L"终端服务器上的每用户服务，第 " + std::to_wstring(i) + L" 个",
                                 status });
        }
    }
    return list;
}

// The same measure decides what fits in a call, what is reported as needed, and the test's total
// against the cap.
DWORD EntryBytes(const ListedEntry &entry)
{
    return (DWORD)(sizeof(ENUM_SERVICE_STATUSW) +
                   (entry.name.size() + 1 + entry.displayName.size() + 1) * sizeof(WCHAR));
}

BOOL WINAPI CappedEnumServicesStatusW(SC_HANDLE manager, DWORD type, DWORD state,
                                      LPENUM_SERVICE_STATUSW services, DWORD size,
                                      LPDWORD needed, LPDWORD returned, LPDWORD resume)
{
    CappedCalls++;
    // With no resume handle every call starts again from the first entry.
    DWORD first = resume ? *resume : 0;
    if (first == 0)
        ServedList = FullList(manager, type, state);
    // Smaller of the caller's buffer and the cap, so even a large buffer gets at most 256 KB.
    DWORD room = size < CALL_CAP_BYTES ? size : CALL_CAP_BYTES;
    // Entries from the front, their texts from the back, as Windows packs them.
    BYTE *textEnd = (BYTE *)services + room;
    DWORD used = 0, count = 0, at = first;
    // The loop stops at the first entry whose struct and texts would not fit, so the structs
    // growing from the front never meet the texts growing from the back.
    for (; at < ServedList.size() && used + EntryBytes(ServedList[at]) <= room; at++, count++) {
        const ListedEntry &entry = ServedList[at];
        used += EntryBytes(entry);
        DWORD nameBytes = (DWORD)((entry.name.size() + 1) * sizeof(WCHAR));
        DWORD displayBytes = (DWORD)((entry.displayName.size() + 1) * sizeof(WCHAR));
        textEnd -= nameBytes;
        CopyMemory(textEnd, entry.name.c_str(), nameBytes);
        services[count].lpServiceName = (LPWSTR)textEnd;
        textEnd -= displayBytes;
        CopyMemory(textEnd, entry.displayName.c_str(), displayBytes);
        services[count].lpDisplayName = (LPWSTR)textEnd;
        services[count].ServiceStatus = entry.status;
    }
    *returned = count;
    // needed reports the bytes of the entries not yet served, not of the whole list.
    DWORD rest = 0;
    for (DWORD i = at; i < ServedList.size(); i++)
        rest += EntryBytes(ServedList[i]);
    *needed = rest;
    // Entries remain: the resume handle points at the first one not served and ERROR_MORE_DATA
    // asks for another call.
    if (at < ServedList.size()) {
        if (resume)
            *resume = at;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    // The walk is done; a zero resume handle makes the next call rebuild the list.
    if (resume)
        *resume = 0;
    return TRUE;
}

TEST_F(ServiceListTest, ThreeThousandServicesUnderTheCallCapListWholeUnderEveryFilter)
{
    ScopedImportReplacement capped("EnumServicesStatusW", (void *)CappedEnumServicesStatusW);
    ASSERT_GT(capped.Count(), 0u);
    // The real function is fetched from the replacement right after it is installed, before
    // FullList is first called.
    RealEnumServices = (ENUM_SERVICES)capped.Real();
    static const DWORD types[] = { SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_WIN32, SERVICE_DRIVER,
                                   SERVICE_WIN32_OWN_PROCESS };
    static const DWORD states[] = { SERVICE_STATE_ALL, SERVICE_ACTIVE, SERVICE_INACTIVE };
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    ASSERT_TRUE(manager != NULL);

    for (int category = 0; category < 4; category++) {
        for (int state = 0; state < 3; state++) {
            SCOPED_TRACE(testing::Message() << "category " << category << " state " << state);
            // Built directly, as the double will build it, without touching ServedList.
            std::vector<ListedEntry> full = FullList(manager, types[category], states[state]);
            std::map<std::wstring, std::wstring> expected;
            int running = 0, stopped = 0;
            for (const ListedEntry &entry : full) {
                // The same self-built rule the program is expected to use: exact own-process type
                // and a marker.
                bool selfBuilt = entry.status.dwServiceType == SERVICE_WIN32_OWN_PROCESS &&
                                 HasMarker(entry.name);
                if ((category == 1 && selfBuilt) || (category == 3 && !selfBuilt))
                    continue;
                expected[entry.name] = entry.displayName;
                running += entry.status.dwCurrentState == SERVICE_RUNNING;
                stopped += entry.status.dwCurrentState == SERVICE_STOPPED;
            }
            CappedCalls = 0;
            ChooseFilter(CategoryCombo, category);
            ChooseFilter(StateCombo, state);
            std::map<std::wstring, Row> listed = ListedRows();

            ASSERT_EQ(expected.size(), listed.size());
            for (const auto &[name, displayName] : expected) {
                auto found = listed.find(name);
                ASSERT_NE(listed.end(), found) << "missing " << Narrow(name);
                EXPECT_EQ(displayName, found->second.displayName);
            }
            EXPECT_EQ((int)expected.size(), ServiceCounts.total);
            EXPECT_EQ(running, ServiceCounts.running);
            EXPECT_EQ(stopped, ServiceCounts.stopped);
            EXPECT_EQ(L"当前:0/" + std::to_wstring(expected.size()), StatusText(1));
            EXPECT_EQ(L"运行:" + std::to_wstring(running), StatusText(2));
            EXPECT_EQ(L"停止:" + std::to_wstring(stopped), StatusText(3));
            // Categories that take the made-up services; the driver list on its own stays small.
            if (category == 0 || category == 1 || category == 3) {
                DWORD bytes = 0;
                for (const ListedEntry &entry : full)
                    bytes += EntryBytes(entry);
                // More than one call's worth: the list came in several calls.
                if (bytes > CALL_CAP_BYTES) {
                    EXPECT_GT(CappedCalls, 1);
                }
            }
        }
    }
    CloseServiceHandle(manager);
}

}  // namespace
