// The stand-in for the config-2 settings Wine does not keep (delayed start,
// failure actions, their flag) against what Windows documents for
// ChangeServiceConfig2W and QueryServiceConfig2W: the bytes needed, short
// buffers, what null and empty fields leave or remove, and the rights each
// change needs. Wine gap: Wine 8.0 fails or drops all three levels.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "dependency_double.h"
#include "service_fixture.h"
#include "test_support.h"

namespace {

// Opens the named service with just the requested rights, so tests can hold handles that lack
// particular rights; it returns null when OpenServiceW fails.
SC_HANDLE OpenThrough(SC_HANDLE manager, const std::wstring& name, DWORD access)
{
    return OpenServiceW(manager, name.c_str(), access);
}

// The failure actions as the query gives them, flattened for comparison.
struct Actions
{
    // Stays false when either query call fails, so Describe prints <unread> instead of zeros that
    // could pass for real values.
    bool read = false;
    DWORD resetPeriod = 0;
    std::wstring rebootMessage;    // "<null>" for a null pointer
    std::wstring command;
    // Each pair is an action's type as an int and its delay in milliseconds, in the order the
    // query returns them.
    std::vector<std::pair<int, DWORD>> actions;

    bool operator==(const Actions& other) const
    {
        return read == other.read && resetPeriod == other.resetPeriod &&
               rebootMessage == other.rebootMessage && command == other.command &&
               actions == other.actions;
    }
};

// Flattens the actions into one line so a failed comparison prints both sides; for example, period
// 60, null texts and one restart of 1000 give "reset 60 msg <null> cmd <null> [1/1000 ]", with 1
// being SC_ACTION_RESTART. Narrow turns the result into a std::string for the gtest messages.
std::string Describe(const Actions& a)
{
    std::wstring text = a.read ? L"reset " + std::to_wstring(a.resetPeriod) : L"<unread>";
    text += L" msg " + a.rebootMessage + L" cmd " + a.command + L" [";
    for (const auto& action : a.actions)
        text += std::to_wstring(action.first) + L"/" + std::to_wstring(action.second) + L" ";
    return Narrow(text + L"]");
}

// Maps a null pointer to "<null>", so an absent text and an empty text ("") stay distinguishable
// in comparisons.
std::wstring TextOrNull(LPCWSTR text)
{
    return text ? std::wstring(text) : std::wstring(L"<null>");
}

// Probe, then exactly the bytes needed; every pointer must lie inside.
Actions ReadActions(SC_HANDLE service)
{
    Actions result;
    DWORD needed = 0;
    // The probe must fail with ERROR_INSUFFICIENT_BUFFER and report the size; an unexpected
    // success or any other error leaves the result unread.
    if (QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return result;
    // Sized to exactly the reported bytes, so the inside check below flags any pointer that
    // reaches past what the query returned.
    std::vector<BYTE> buffer(needed);
    if (!QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed,
                              &needed))
        return result;
    // Null is accepted because the query returns null for an absent message, command or array.
    auto inside = [&](const void* p) {
        return !p || (p >= buffer.data() && p < buffer.data() + buffer.size());
    };
    const SERVICE_FAILURE_ACTIONSW* info =
        reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    EXPECT_TRUE(inside(info->lpRebootMsg) && inside(info->lpCommand) && inside(info->lpsaActions));
    result.read = true;
    result.resetPeriod = info->dwResetPeriod;
    result.rebootMessage = TextOrNull(info->lpRebootMsg);
    result.command = TextOrNull(info->lpCommand);
    // A null array is read as no actions, whatever cActions holds.
    for (DWORD i = 0; info->lpsaActions && i < info->cActions; i++)
        result.actions.emplace_back(info->lpsaActions[i].Type, info->lpsaActions[i].Delay);
    return result;
}

// Fixture giving each test a fresh, uniquely named service opened with full access through a
// manager handle. TearDown closes both handles, removes the dependency double, then deletes the
// service.
class Config2DoubleTest : public testing::Test
{
protected:
    // A failed ASSERT here ends the test, but TearDown still runs, which is why it checks each
    // handle for null.
    void SetUp() override
    {
        ASSERT_TRUE(InstallDependencyDouble());
        manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(manager != nullptr);
        name = UniqueServiceName(L"config2");
        ASSERT_TRUE(CreateTestService(name)) << GetLastError();
        service = OpenThrough(manager, name, SERVICE_ALL_ACCESS);
        ASSERT_TRUE(service != nullptr);
    }

    void TearDown() override
    {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        RemoveDependencyDouble();
        EXPECT_TRUE(DeleteTestService(name));
    }

    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    std::wstring name;
};

TEST_F(Config2DoubleTest, QueriesGiveTheBytesNeededAndRefuseShortBuffers)
{
    SC_ACTION actions[3] = { { SC_ACTION_RESTART, 60000 }, { SC_ACTION_NONE, 0 },
                             { SC_ACTION_RUN_COMMAND, 0 } };
    // Expected size: the struct, three SC_ACTIONs, 3 WCHARs for the two-character message with its
    // terminator, and 12 WCHARs for the 11-character command with its terminator.
    SERVICE_FAILURE_ACTIONSW set = { 86400, (LPWSTR)L"重启", (LPWSTR)L"c:\\a.exe -x", 3, actions };
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &set));

    struct {
        DWORD level;
        DWORD bytes;
    } cases[] = {
        { SERVICE_CONFIG_DELAYED_AUTO_START_INFO, sizeof(SERVICE_DELAYED_AUTO_START_INFO) },
        { SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, sizeof(SERVICE_FAILURE_ACTIONS_FLAG) },
        { SERVICE_CONFIG_FAILURE_ACTIONS, sizeof(SERVICE_FAILURE_ACTIONSW) + 3 * sizeof(SC_ACTION) +
                                              3 * sizeof(WCHAR) + 12 * sizeof(WCHAR) },
    };
    // Each level is queried three times: a null probe, a buffer one byte short, and a buffer of
    // exactly the reported size.
    for (const auto& c : cases)
    {
        DWORD needed = 0;
        SetLastError(0);
        EXPECT_FALSE(QueryServiceConfig2W(service, c.level, nullptr, 0, &needed)) << c.level;
        EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError()) << c.level;
        EXPECT_EQ(c.bytes, needed) << c.level;

        // The 8 extra bytes filled with 0xCC act as a guard past c.bytes, and the 0xCC at the
        // start shows whether a refused call wrote anything.
        std::vector<BYTE> buffer(c.bytes + 8, 0xCC);
        needed = 0;
        SetLastError(0);
        EXPECT_FALSE(QueryServiceConfig2W(service, c.level, buffer.data(), c.bytes - 1, &needed));
        EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError()) << c.level;
        EXPECT_EQ(c.bytes, needed) << c.level;
        EXPECT_EQ(0xCC, buffer[0]) << "a short buffer is left alone";

        EXPECT_TRUE(QueryServiceConfig2W(service, c.level, buffer.data(), c.bytes, &needed));
        // The byte at index c.bytes is the first guard byte, so it must still hold 0xCC after the
        // exact-size query.
        EXPECT_EQ(0xCC, buffer[c.bytes]) << "nothing written past the bytes needed";
    }
}

TEST_F(Config2DoubleTest, NullFieldsLeaveAndEmptyOnesRemove)
{
    SC_ACTION three[3] = { { SC_ACTION_RESTART, 60000 }, { SC_ACTION_RESTART, 120000 },
                           { SC_ACTION_RUN_COMMAND, 0 } };
    SC_ACTION one[1] = { { SC_ACTION_NONE, 0 } };
    // The state a freshly created service reports: read, zero period, both texts null and no
    // actions.
    Actions empty;
    empty.read = true;
    empty.rebootMessage = empty.command = L"<null>";
    Actions full = empty;
    full.resetPeriod = 172800;
    full.rebootMessage = L"即将重启";
    full.command = L"prog.exe /a";
    full.actions = { { SC_ACTION_RESTART, 60000 }, { SC_ACTION_RESTART, 120000 },
                     { SC_ACTION_RUN_COMMAND, 0 } };
    Actions noTexts = full;
    noTexts.rebootMessage = noTexts.command = L"<null>";
    // Builds on noTexts, so its texts stay null; only the period and the actions are cleared.
    Actions noActions = noTexts;
    noActions.resetPeriod = 0;
    noActions.actions.clear();

    // The steps run in order on one service, so each expected state depends on what the earlier
    // steps stored.
    struct {
        const char* title;
        SERVICE_FAILURE_ACTIONSW change;
        Actions expected;
    } steps[] = {
        { "nothing stored yet", { 0, nullptr, nullptr, 0, nullptr }, empty },
        { "everything set", { 172800, (LPWSTR)L"即将重启", (LPWSTR)L"prog.exe /a", 3, three }, full },
        { "null texts and array keep all, count and period ignored",
          { 5, nullptr, nullptr, 0, nullptr }, full },
        { "empty texts remove them", { 5, (LPWSTR)L"", (LPWSTR)L"", 0, nullptr }, noTexts },
        { "an empty array removes the actions and the period",
          { 5, nullptr, nullptr, 0, one }, noActions },
    };
    for (const auto& step : steps)
    {
        // A mutable copy, because the loop sees the steps as const while ChangeServiceConfig2W
        // takes a non-const pointer.
        SERVICE_FAILURE_ACTIONSW change = step.change;
        EXPECT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &change))
            << step.title << " " << GetLastError();
        EXPECT_EQ(Describe(step.expected), Describe(ReadActions(service))) << step.title;
    }
    // A null lpInfo changes nothing.
    EXPECT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr));
    // The state left by the last step must come back unchanged.
    EXPECT_EQ(Describe(noActions), Describe(ReadActions(service)));
}

TEST_F(Config2DoubleTest, ChangesNeedTheirRightsAndValidActions)
{
    // A restart action requires SERVICE_START on the handle, which is the right noStart leaves
    // out.
    SC_ACTION restart[1] = { { SC_ACTION_RESTART, 1000 } };
    // 7 is used as an action type outside the SC_ACTION_TYPE values, so the change is rejected as
    // a bad parameter.
    SC_ACTION unknown[1] = { { (SC_ACTION_TYPE)7, 0 } };
    SERVICE_FAILURE_ACTIONSW restartOnce = { 60, nullptr, nullptr, 1, restart };
    SERVICE_FAILURE_ACTIONSW badType = { 60, nullptr, nullptr, 1, unknown };
    SERVICE_DELAYED_AUTO_START_INFO delayed = { TRUE };
    // Snapshot taken before the refused changes, so the check further down can show they stored
    // nothing.
    Actions before = ReadActions(service);

    // Each handle lacks one right, so that each case reaches one particular access check.
    SC_HANDLE noStart = OpenThrough(manager, name, SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG);
    SC_HANDLE readOnly = OpenThrough(manager, name, SERVICE_QUERY_CONFIG);
    SC_HANDLE writeOnly = OpenThrough(manager, name, SERVICE_CHANGE_CONFIG);
    ASSERT_TRUE(noStart && readOnly && writeOnly);
    struct {
        const char* title;
        SC_HANDLE handle;
        DWORD level;
        void* info;
        DWORD error;
    } cases[] = {
        { "restart without SERVICE_START", noStart, SERVICE_CONFIG_FAILURE_ACTIONS, &restartOnce,
          ERROR_ACCESS_DENIED },
        { "change without SERVICE_CHANGE_CONFIG", readOnly, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
          &delayed, ERROR_ACCESS_DENIED },
        { "unknown action type", service, SERVICE_CONFIG_FAILURE_ACTIONS, &badType,
          ERROR_INVALID_PARAMETER },
    };
    for (const auto& c : cases)
    {
        SetLastError(0);
        EXPECT_FALSE(ChangeServiceConfig2W(c.handle, c.level, c.info)) << c.title;
        EXPECT_EQ(c.error, GetLastError()) << c.title;
    }
    // Without SERVICE_QUERY_CONFIG even the size probe is refused, before any buffer is looked at.
    DWORD needed = 0;
    SetLastError(0);
    EXPECT_FALSE(QueryServiceConfig2W(writeOnly, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, nullptr, 0,
                                      &needed));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_EQ(Describe(before), Describe(ReadActions(service))) << "refused changes keep all";
    // Delayed start still reads FALSE, which shows the refused change through readOnly was not
    // stored.
    BYTE flag[sizeof(SERVICE_DELAYED_AUTO_START_INFO)];
    ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, flag,
                                     sizeof(flag), &needed));
    EXPECT_FALSE(reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(flag)->fDelayedAutostart);

    // With the right, the same change takes; other levels reach Wine.
    EXPECT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &restartOnce));
    EXPECT_EQ(1u, ReadActions(service).actions.size());
    SERVICE_DESCRIPTIONW description = { (LPWSTR)L"真实的描述" };
    EXPECT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
    // Removed here, ahead of TearDown's own call, so the description below is read back with the
    // double no longer installed.
    RemoveDependencyDouble();
    BYTE text[512];
    ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, text, sizeof(text),
                                     &needed));
    EXPECT_STREQ(L"真实的描述", reinterpret_cast<SERVICE_DESCRIPTIONW*>(text)->lpDescription);
    CloseServiceHandle(noStart);
    CloseServiceHandle(readOnly);
    CloseServiceHandle(writeOnly);
}

// Wine gap: Wine rewrites the service's key without its dependencies at
// every change; the stand-in keeps them unless the change names new ones.
TEST_F(Config2DoubleTest, ChangesKeepTheDependenciesUnlessTheyNameThem)
{
    // A second service whose name serves as the dependency.
    ScopedTestService base(UniqueServiceName(L"config2base"));
    ASSERT_TRUE(CreateTestService(base.name()));
    // A multi-string: the name, one null to end it and one more to end the list.
    std::wstring list = base.name() + std::wstring(2, L'\0');
    // Reads lpDependencies as a single wide string, so only the first name shows; it returns
    // <unread> if the query fails or the block is too small.
    auto dependencies = [&]() {
        std::vector<BYTE> block(8192);
        DWORD needed = 0;
        std::wstring text = L"<unread>";
        if (QueryServiceConfigW(service, (LPQUERY_SERVICE_CONFIGW)block.data(), (DWORD)block.size(),
                                &needed))
            text = ((LPQUERY_SERVICE_CONFIGW)block.data())->lpDependencies;
        return text;
    };
    // Only the dependencies are given here; every other argument is SERVICE_NO_CHANGE or null, so
    // only they are written.
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, list.c_str(), nullptr, nullptr,
                                     nullptr));
    EXPECT_EQ(base.name(), dependencies()) << "written by the change that names them";
    SERVICE_DESCRIPTIONW description = { (LPWSTR)L"说明" };
    struct {
        const char* title;
        std::function<BOOL()> change;
        std::wstring expected;
    } steps[] = {
        { "start type", [&]() {
              // Dependencies passed as null, so this change must leave the stored list as it is.
              return ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                          SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
          }, base.name() },
        { "description", [&]() {
              return ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
          }, base.name() },
        { "an empty list removes them", [&]() {
              // L"\0" is an empty multi-string, which removes every dependency instead of leaving
              // them.
              return ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                          SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, L"\0",
                                          nullptr, nullptr, nullptr);
          }, L"" },
    };
    for (const auto& step : steps)
    {
        EXPECT_TRUE(step.change()) << step.title << " " << GetLastError();
        EXPECT_EQ(step.expected, dependencies()) << step.title;
    }
}

}  // namespace
