// What one refresh of the list costs the Service Control Manager and the
// registry: one enumeration once the list's size is known, and the
// self-built test only where it decides something. The program's calls are
// counted through the test executable's import slots.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/app.h"
#include "import_slots.h"
#include "mainwindow/mainwindow.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"

namespace {

typedef BOOL(WINAPI *ENUM_SERVICES_STATUS_W)(SC_HANDLE, DWORD, DWORD, LPENUM_SERVICE_STATUSW,
                                             DWORD, LPDWORD, LPDWORD, LPDWORD);
typedef LONG(WINAPI *REG_OPEN_KEY_EX_W)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
typedef DWORD(WINAPI *WAIT_FOR_SINGLE_OBJECT)(HANDLE, DWORD);

ENUM_SERVICES_STATUS_W RealEnumServicesStatusW;
REG_OPEN_KEY_EX_W RealRegOpenKeyExW;
WAIT_FOR_SINGLE_OBJECT RealWaitForSingleObject;
std::atomic<int> EnumerationCalls;
std::atomic<int> KeyOpens;
std::atomic<int> Waits;

BOOL WINAPI CountingEnumServicesStatusW(SC_HANDLE manager, DWORD type, DWORD state,
                                        LPENUM_SERVICE_STATUSW services, DWORD size,
                                        LPDWORD needed, LPDWORD returned, LPDWORD resume)
{
    EnumerationCalls++;
    return RealEnumServicesStatusW(manager, type, state, services, size, needed, returned, resume);
}

LONG WINAPI CountingRegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access,
                                  PHKEY result)
{
    KeyOpens++;
    return RealRegOpenKeyExW(key, subKey, options, access, result);
}

// A look at the change notification of the kept self-built answers is one
// of these (with a zero time-out).
DWORD WINAPI CountingWaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    if (milliseconds == 0)
        Waits++;
    return RealWaitForSingleObject(object, milliseconds);
}

// Counts the calls for the test's lifetime.
class CallCounters {
public:
    CallCounters()
    {
        ForEachImportSlot([this](void **slot, const char *, const char *function) {
            if (!function)
                return;
            void *counter = nullptr;
            if (strcmp(function, "EnumServicesStatusW") == 0) {
                RealEnumServicesStatusW = (ENUM_SERVICES_STATUS_W)*slot;
                counter = (void *)CountingEnumServicesStatusW;
            } else if (strcmp(function, "RegOpenKeyExW") == 0) {
                RealRegOpenKeyExW = (REG_OPEN_KEY_EX_W)*slot;
                counter = (void *)CountingRegOpenKeyExW;
            } else if (strcmp(function, "WaitForSingleObject") == 0) {
                RealWaitForSingleObject = (WAIT_FOR_SINGLE_OBJECT)*slot;
                counter = (void *)CountingWaitForSingleObject;
            }
            if (counter) {
                patched_.push_back({ slot, *slot });
                WriteImportSlot(slot, counter);
            }
        });
    }
    ~CallCounters()
    {
        for (const Patch &patch : patched_)
            WriteImportSlot(patch.slot, patch.original);
    }
    bool Installed() const { return patched_.size() >= 3; }
    void Reset()
    {
        EnumerationCalls = 0;
        KeyOpens = 0;
        Waits = 0;
    }

private:
    struct Patch {
        void **slot;
        void *original;
    };
    std::vector<Patch> patched_;
};

// The number of entries the manager lists for a type; with ownProcessOnly,
// those of own-process services alone.
int ManagerEntries(DWORD type, bool ownProcessOnly = false)
{
    std::vector<BYTE> buffer(1024 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    BOOL ok = RealEnumServicesStatusW(manager, type, SERVICE_STATE_ALL,
                                      (LPENUM_SERVICE_STATUSW)buffer.data(),
                                      (DWORD)buffer.size(), &needed, &count, &resume);
    CloseServiceHandle(manager);
    if (!ok)
        return -1;
    int entries = 0;
    auto *services = (LPENUM_SERVICE_STATUSW)buffer.data();
    for (DWORD i = 0; i < count; i++)
        entries += !ownProcessOnly ||
                   services[i].ServiceStatus.dwServiceType == SERVICE_WIN32_OWN_PROCESS;
    return entries;
}

int ImageOfRow(int row)
{
    LVITEMW item = {};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    SendMessageW(ServiceListView, LVM_GETITEMW, 0, (LPARAM)&item);
    return item.iImage;
}

class RefreshCostTest : public testing::Test {
protected:
    void SetUp() override
    {
        selfBuilt = UniqueServiceName(L"costself");
        ASSERT_TRUE(CreateTestService(selfBuilt));
        ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(selfBuilt),
                                            HOSTING_MARKER_NAME, HOSTING_MARKER));
        ASSERT_TRUE(CreateTestMainWindow());
        ASSERT_TRUE(counters.Installed());
    }
    void TearDown() override
    {
        DestroyTestMainWindow();
        for (const std::wstring &name : extra)
            DeleteTestService(name);
        DeleteTestService(selfBuilt);
    }

    void Refresh(int category)
    {
        CurrentCategory = category;
        counters.Reset();
        RefreshServiceList(MainWindow, category, STATE_FILTER_ALL);
    }

    CallCounters counters;
    std::wstring selfBuilt;
    std::vector<std::wstring> extra;
};

TEST_F(RefreshCostTest, OneEnumerationOnceTheSizeIsKnownAndTwoWhenTheListOutgrowsIt)
{
    Refresh(CATEGORY_ALL);
    Refresh(CATEGORY_ALL);
    EXPECT_EQ(1, EnumerationCalls.load());

    // Sixty services with long display names add some 35 KB to the list,
    // more than the room the refresh keeps for growth.
    for (int i = 0; i < 60; i++) {
        TestServiceOptions options;
        options.displayName = std::wstring(250, L'长') + std::to_wstring(i);
        std::wstring name = UniqueServiceName((L"grow" + std::to_wstring(i)).c_str());
        ASSERT_TRUE(CreateTestService(name, options));
        extra.push_back(name);
    }
    Refresh(CATEGORY_ALL);
    EXPECT_EQ(2, EnumerationCalls.load());
    EXPECT_EQ(ManagerEntries(SERVICE_WIN32 | SERVICE_DRIVER),
              (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0));
    for (const std::wstring &name : extra)
        EXPECT_GE(RowOf(name), 0) << Narrow(name);

    Refresh(CATEGORY_ALL);
    EXPECT_EQ(1, EnumerationCalls.load());
}

TEST_F(RefreshCostTest, AllServicesTestsARowOnlyWhenItsImageIsAskedAndThenKeepsIt)
{
    Refresh(CATEGORY_ALL);
    EXPECT_EQ(0, KeyOpens.load());

    int row = RowOf(selfBuilt);
    ASSERT_GE(row, 0);
    ForgetMarkerAnswers(ProgramConnection());
    counters.Reset();
    EXPECT_EQ(7, ImageOfRow(row));      // self-built, stopped
    // The row's Parameters key, and the Services key once for the watch
    // that keeps the answer.
    EXPECT_EQ(2, KeyOpens.load());
    EXPECT_EQ(7, ImageOfRow(row));
    EXPECT_EQ(2, KeyOpens.load());
}

// The first refresh after a change opens one key per own-process entry; the
// answers are kept, so the next one opens none, until anything under the
// Services key changes.
TEST_F(RefreshCostTest, FiltersThatNeedTheTestKeepTheirAnswersUntilTheServicesKeyChanges)
{
    std::wstring other = UniqueServiceName(L"costother");
    ASSERT_TRUE(CreateTestService(other));
    extra.push_back(other);

    for (int category : { CATEGORY_SYSTEM, CATEGORY_SELF_BUILT }) {
        int entries = ManagerEntries(CategoryEnumerationType(category), true);
        ForgetMarkerAnswers(ProgramConnection());
        Refresh(category);
        // One open per own-process entry, and the Services key once.
        EXPECT_EQ(entries + 1, KeyOpens.load()) << category;
        EXPECT_EQ(category == CATEGORY_SELF_BUILT, RowOf(selfBuilt) >= 0) << category;

        Refresh(category);
        EXPECT_EQ(0, KeyOpens.load()) << category;
        EXPECT_EQ(category == CATEGORY_SELF_BUILT, RowOf(selfBuilt) >= 0) << category;

        // A value of another service changes: every answer is asked again.
        ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, ServiceKeyPath(other),
                                            L"KvTouched", std::to_wstring(category)));
        Refresh(category);
        EXPECT_EQ(entries, KeyOpens.load()) << category;
    }
}

// A refresh with the answers kept looks at the change notification once,
// not once for every own-process entry it asks about (each look is a call
// into the system); so does a comparison. A count asks nothing at all: it
// reads the records the list keeps. A change made after the look is still
// seen by the next refresh.
TEST_F(RefreshCostTest, ARefreshLooksAtTheServicesKeyOnceForAllItsQuestions)
{
    for (int category : { CATEGORY_SYSTEM, CATEGORY_SELF_BUILT }) {
        Refresh(category);
        Refresh(category);
        EXPECT_EQ(0, KeyOpens.load()) << category;
        EXPECT_EQ(1, Waits.load()) << category;

        counters.Reset();
        FollowServiceChanges(MainWindow);
        EXPECT_EQ(1, Waits.load()) << category;
        counters.Reset();
        RecountServiceStates();
        EXPECT_EQ(0, Waits.load()) << category;
        EXPECT_EQ(0, KeyOpens.load()) << category;
        EXPECT_EQ(0, EnumerationCalls.load()) << category;
    }

    std::wstring later = UniqueServiceName(L"costlater");
    ASSERT_TRUE(CreateTestService(later));
    extra.push_back(later);
    Refresh(CATEGORY_SELF_BUILT);
    ASSERT_LT(RowOf(later), 0);
    ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(later),
                                        HOSTING_MARKER_NAME, HOSTING_MARKER));
    Refresh(CATEGORY_SELF_BUILT);
    EXPECT_GE(RowOf(later), 0);
}

// Another program writes or removes the marker between two refreshes: the
// next refresh shows the service under the kind it now belongs to, in
// either direction and under both filters that ask.
TEST_F(RefreshCostTest, MarkerWrittenOrRemovedByAnotherProgramShowsAtTheNextRefresh)
{
    std::wstring plain = UniqueServiceName(L"costplain");
    ASSERT_TRUE(CreateTestService(plain));
    extra.push_back(plain);
    std::wstring key = L"HKLM\\" + HostingKeyPath(plain);
    std::wstring add = L"reg.exe add \"" + key + L"\" /v " HOSTING_MARKER_NAME
                       L" /t REG_SZ /d " HOSTING_MARKER L" /f";
    std::wstring remove = L"reg.exe delete \"" + key + L"\" /v " HOSTING_MARKER_NAME L" /f";

    for (int round = 0; round < 2; round++) {
        // Both filters have kept their answer about the service.
        Refresh(CATEGORY_SELF_BUILT);
        ASSERT_LT(RowOf(plain), 0) << round;
        Refresh(CATEGORY_SYSTEM);
        ASSERT_GE(RowOf(plain), 0) << round;
        Refresh(CATEGORY_SYSTEM);
        ASSERT_EQ(0, KeyOpens.load()) << "answers kept, round " << round;

        ASSERT_EQ(0u, RunOtherProcess(add)) << round;
        Refresh(CATEGORY_SYSTEM);
        EXPECT_LT(RowOf(plain), 0) << round;
        Refresh(CATEGORY_SELF_BUILT);
        EXPECT_GE(RowOf(plain), 0) << round;

        ASSERT_EQ(0u, RunOtherProcess(remove)) << round;
        Refresh(CATEGORY_SELF_BUILT);
        EXPECT_LT(RowOf(plain), 0) << round;
        Refresh(CATEGORY_SYSTEM);
        EXPECT_GE(RowOf(plain), 0) << round;
    }
}

// Self-built services are own-process ones: a shared-process service with
// the marker is a system service, in the list and in the counters after an
// operation alike.
TEST_F(RefreshCostTest, SharedProcessServiceWithTheMarkerIsASystemService)
{
    std::wstring shared = UniqueServiceName(L"costshared");
    TestServiceOptions options;
    options.serviceType = SERVICE_WIN32_SHARE_PROCESS;
    ASSERT_TRUE(CreateTestService(shared, options));
    extra.push_back(shared);
    ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(shared),
                                        HOSTING_MARKER_NAME, HOSTING_MARKER));

    Refresh(CATEGORY_SYSTEM);
    EXPECT_GE(RowOf(shared), 0);
    EXPECT_LT(RowOf(selfBuilt), 0);
    int rows = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    RecountServiceStates();
    EXPECT_EQ(rows, ServiceCounts.total);

    Refresh(CATEGORY_SELF_BUILT);
    EXPECT_LT(RowOf(shared), 0);
    EXPECT_GE(RowOf(selfBuilt), 0);
}

}  // namespace
