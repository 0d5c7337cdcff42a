// The dependency double against what Windows documents for
// EnumDependentServicesW and QueryServiceConfigW, on real services of the
// test prefix whose dependencies the registry holds.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "dependency_double.h"
#include "wine_gaps.h"
#include "service_fixture.h"
#include "test_support.h"

namespace {

// Ten seconds in milliseconds, given to WaitForServiceState when the state filter test waits for E
// to reach SERVICE_RUNNING.
const DWORD STATE_TIMEOUT_MS = 10000;

// A service handle opened through the import table, so through the double
// while it is installed.
class OpenedService
{
public:
    // Connects to the manager with SC_MANAGER_CONNECT only, then opens the service with the access
    // asked for. If either call fails, get() returns nullptr and the last error is still that
    // call's, which callers put into their assertion messages right after construction.
    OpenedService(const std::wstring& name, DWORD access)
    {
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager_)
            service_ = OpenServiceW(manager_, name.c_str(), access);
    }
    // Closes the service handle before the manager it came from, and skips any handle that was
    // never opened.
    ~OpenedService()
    {
        if (service_)
            CloseServiceHandle(service_);
        if (manager_)
            CloseServiceHandle(manager_);
    }
    // Copying is deleted so that each handle is closed by exactly one object.
    OpenedService(const OpenedService&) = delete;
    OpenedService& operator=(const OpenedService&) = delete;

    SC_HANDLE get() const { return service_; }

private:
    // Both handles start null, so a failed open leaves nothing for the destructor to close.
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

// Holds copies of an enumeration entry's strings, so they outlive the buffer they were read from;
// state is the entry's dwCurrentState.
struct Dependent
{
    std::wstring name;
    std::wstring displayName;
    DWORD state;
};

// The dependents in two calls: the size probe, then a buffer of that size.
// The entries' strings must lie in the buffer.
std::vector<Dependent> EnumerateDependents(SC_HANDLE service, DWORD filter)
{
    std::vector<Dependent> dependents;
    DWORD needed = 0;
    DWORD returned = 0;
    // A probe that succeeds means there are no dependents at all, and then no entry may be
    // counted.
    if (EnumDependentServicesW(service, filter, nullptr, 0, &needed, &returned))
    {
        EXPECT_EQ(0u, returned);
        return dependents;
    }
    // Otherwise the probe must fail with ERROR_MORE_DATA, with needed set to the full size, which
    // the second call uses as its buffer size.
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    std::vector<BYTE> buffer(needed);
    ENUM_SERVICE_STATUSW* entries = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    if (!EnumDependentServicesW(service, filter, entries, needed, &needed, &returned))
    {
        ADD_FAILURE() << "second call failed, error " << GetLastError();
        return dependents;
    }
    const BYTE* end = buffer.data() + buffer.size();
    // The strings may only start after the array of returned entries: with 2 entries, no string
    // may begin before byte 2 * sizeof(ENUM_SERVICE_STATUSW).
    const BYTE* stringsStart = buffer.data() + returned * sizeof(ENUM_SERVICE_STATUSW);
    for (DWORD i = 0; i < returned; i++)
    {
        const BYTE* name = reinterpret_cast<const BYTE*>(entries[i].lpServiceName);
        const BYTE* display = reinterpret_cast<const BYTE*>(entries[i].lpDisplayName);
        EXPECT_TRUE(name >= stringsStart && name < end) << "name outside the buffer";
        EXPECT_TRUE(display >= stringsStart && display < end) << "display name outside the buffer";
        // The wide strings are copied here because the buffer is freed when this function returns.
        dependents.push_back(Dependent{ entries[i].lpServiceName, entries[i].lpDisplayName,
                                        entries[i].ServiceStatus.dwCurrentState });
    }
    return dependents;
}

std::vector<std::wstring> Names(const std::vector<Dependent>& dependents)
{
    std::vector<std::wstring> names;
    for (const Dependent& dependent : dependents)
        names.push_back(dependent.name);
    return names;
}

// A non-ASCII prefix gives every display name wide characters and keeps it different from the
// service name.
const wchar_t DISPLAY_PREFIX[] = L"显示 ";

// The exact size Windows asks for: the array, then each name and display
// name (the fixture's, DISPLAY_PREFIX and the name) with its NUL.
DWORD EntriesSize(const std::vector<std::wstring>& names)
{
    // Each entry costs one structure plus two NUL-terminated strings. With the three-character
    // prefix and a 10-character name, that is 11 + 14 = 25 WCHARs, or 50 bytes, on top of the
    // structure.
    DWORD bytes = 0;
    for (const std::wstring& name : names)
        bytes += sizeof(ENUM_SERVICE_STATUSW) +
                 (DWORD)((name.size() + 1) + (wcslen(DISPLAY_PREFIX) + name.size() + 1)) *
                     sizeof(WCHAR);
    return bytes;
}

// The entries of a double-NUL list.
std::vector<std::wstring> SplitList(const wchar_t* list)
{
    std::vector<std::wstring> entries;
    // The walk stops at the first empty string, so a list that starts with its terminator gives no
    // entries. It steps over each entry and its NUL.
    for (const wchar_t* entry = list; *entry; entry += wcslen(entry) + 1)
        entries.push_back(entry);
    return entries;
}

// A block from QueryServiceConfigW in two calls; empty on failure.
std::vector<BYTE> ReadConfig(SC_HANDLE service)
{
    DWORD needed = 0;
    // A probe that succeeds counts as a failure too, because it gives no size to allocate.
    if (QueryServiceConfigW(service, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    {
        ADD_FAILURE() << "probe did not fail with ERROR_INSUFFICIENT_BUFFER";
        return std::vector<BYTE>();
    }
    // The block is exactly needed bytes long. The structure's string pointers point into it, so
    // the block must be kept as long as they are read.
    std::vector<BYTE> block(needed);
    if (!QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(block.data()),
                             needed, &needed))
    {
        ADD_FAILURE() << "second call failed, error " << GetLastError();
        return std::vector<BYTE>();
    }
    return block;
}

std::vector<std::wstring> ConfiguredDependencies(const std::wstring& name)
{
    // EXPECT rather than ASSERT, because this helper returns a value.
    OpenedService service(name, SERVICE_QUERY_CONFIG);
    EXPECT_TRUE(service.get() != nullptr) << "error " << GetLastError();
    std::vector<BYTE> block = ReadConfig(service.get());
    // The markers "<unreadable>" and "<null>" make a failure show in EXPECT_EQ output as something
    // other than an empty list.
    if (block.empty())
        return { L"<unreadable>" };
    const QUERY_SERVICE_CONFIGW* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(block.data());
    if (!config->lpDependencies)
        return { L"<null>" };
    return SplitList(config->lpDependencies);
}

// Three services in a chain, S <- D <- E (D depends on S, E on D), all
// stopped, created with the double installed.
class DependencyDoubleTest : public testing::Test
{
protected:
    // The double is installed before any service is created or opened. A failing ASSERT here stops
    // the test before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(InstallDependencyDouble());
        s = UniqueServiceName(L"depS");
        d = UniqueServiceName(L"depD");
        e = UniqueServiceName(L"depE");
        Create(s, L"");
        Create(d, s);
        Create(e, d);
    }

    // The double is removed first. The services are then deleted in the reverse of creation order,
    // so each dependent goes before what it depends on: E, then D, then S, with any service a test
    // added deleted before all three.
    void TearDown() override
    {
        RemoveDependencyDouble();
        for (auto name = created.rbegin(); name != created.rend(); ++name)
            EXPECT_TRUE(DeleteTestService(*name)) << Narrow(*name);
    }

    // A failing ASSERT_TRUE ends only this helper, and the name is recorded in created only after
    // the service exists, so TearDown deletes only services that were made.
    void Create(const std::wstring& name, const std::wstring& dependencies,
                const std::wstring& arguments = L"")
    {
        TestServiceOptions options;
        options.displayName = DISPLAY_PREFIX + name;
        options.dependencies = dependencies;
        options.arguments = arguments;
        ASSERT_TRUE(CreateTestService(name, options)) << "error " << GetLastError();
        created.push_back(name);
    }

    std::wstring s, d, e;
    std::vector<std::wstring> created;
};

TEST_F(DependencyDoubleTest, ListsDirectAndIndirectDependentsDeepestFirst)
{
    struct Case
    {
        // Points at one of the fixture's names, which SetUp has filled in before the test body
        // builds the cases.
        const std::wstring* of;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        { &s, { e, d } },  // E depends on S through D and stops before D
        { &d, { e } },
        { &e, {} },
    };
    for (const Case& c : cases)
    {
        // Names the service of the case in any failure message.
        SCOPED_TRACE(Narrow(*c.of));
        OpenedService service(*c.of, SERVICE_ENUMERATE_DEPENDENTS);
        ASSERT_TRUE(service.get() != nullptr) << "error " << GetLastError();
        std::vector<Dependent> dependents = EnumerateDependents(service.get(), SERVICE_STATE_ALL);
        EXPECT_EQ(c.expected, Names(dependents));
        for (const Dependent& dependent : dependents)
        {
            EXPECT_EQ(DISPLAY_PREFIX + dependent.name, dependent.displayName);
            EXPECT_EQ((DWORD)SERVICE_STOPPED, dependent.state);
        }
    }
}

TEST_F(DependencyDoubleTest, DependentsInADiamondComeBeforeWhatTheyDependOn)
{
    // F depends on S and on E, the deepest of the chain, so F stops first,
    // whatever the order of the names.
    std::wstring f = UniqueServiceName(L"depA");
    // F's list names E, then S, separated by a NUL.
    Create(f, e + L'\0' + s);

    OpenedService service(s, SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(service.get() != nullptr);
    EXPECT_EQ((std::vector<std::wstring>{ f, e, d }),
              Names(EnumerateDependents(service.get(), SERVICE_STATE_ALL)));
}

TEST_F(DependencyDoubleTest, NamesDependenciesWithoutRegardToCase)
{
    std::wstring f = UniqueServiceName(L"depCase");
    // The fixture's name comes from the prefix "depS", so its lowered copy differs from it in
    // case.
    std::wstring lower = s;
    for (wchar_t& c : lower)
        c = std::towlower(c);
    Create(f, lower);

    // F's name sorts first and F depends on S alone: it comes first.
    OpenedService service(s, SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(service.get() != nullptr);
    EXPECT_EQ((std::vector<std::wstring>{ f, e, d }),
              Names(EnumerateDependents(service.get(), SERVICE_STATE_ALL)));
}

TEST_F(DependencyDoubleTest, ProbeAndShortBufferFailWithTheBytesNeeded)
{
    OpenedService service(s, SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(service.get() != nullptr);
    // The size for D and E, the two dependents of S.
    const DWORD exact = EntriesSize({ d, e });

    struct Case
    {
        const char* title;
        DWORD size;
        bool withBuffer;
        BOOL succeeds;
    };
    // Every size below exact must fail, and exact or larger must succeed.
    const Case cases[] = {
        { "null buffer, size 0", 0, false, FALSE },
        { "buffer, size 0", 0, true, FALSE },
        { "one entry's room", sizeof(ENUM_SERVICE_STATUSW), true, FALSE },
        { "one byte short", exact - 1, true, FALSE },
        { "exact size", exact, true, TRUE },
        { "larger than needed", exact + 64, true, TRUE },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        // The buffer is always exact + 64 bytes of 0xCC, whatever size is passed, so any write
        // beyond the passed size shows. needed and returned are seeded with 12345 to catch a value
        // that is left unwritten.
        std::vector<BYTE> buffer(exact + 64, 0xCC);
        DWORD needed = 12345;
        DWORD returned = 12345;
        SetLastError(0);
        BOOL result = EnumDependentServicesW(
            service.get(), SERVICE_STATE_ALL,
            c.withBuffer ? reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data()) : nullptr,
            c.size, &needed, &returned);
        EXPECT_EQ(c.succeeds, result);
        if (c.succeeds)
        {
            EXPECT_EQ(2u, returned);
            // Nothing is written past the bytes the probe asked for.
            for (DWORD i = exact; i < buffer.size(); i++)
                ASSERT_EQ(0xCC, buffer[i]) << "byte " << i;
        }
        else
        {
            // Even with a buffer too small for one entry, needed must report the whole exact size,
            // and no entries may be counted.
            EXPECT_EQ((DWORD)ERROR_MORE_DATA, GetLastError());
            EXPECT_EQ(exact, needed);
            EXPECT_EQ(0u, returned);
        }
    }
}

TEST_F(DependencyDoubleTest, NoDependentsSucceedsWithNoEntriesWhateverTheBuffer)
{
    OpenedService service(e, SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(service.get() != nullptr);
    ENUM_SERVICE_STATUSW entry;
    // Both a null buffer and room for one entry are tried. E has no dependents, so both calls
    // succeed.
    for (ENUM_SERVICE_STATUSW* buffer : { (ENUM_SERVICE_STATUSW*)nullptr, &entry })
    {
        DWORD needed = 99;
        DWORD returned = 99;
        EXPECT_TRUE(EnumDependentServicesW(service.get(), SERVICE_STATE_ALL, buffer,
                                           buffer ? sizeof(entry) : 0, &needed, &returned));
        EXPECT_EQ(0u, returned);
    }
}

TEST_F(DependencyDoubleTest, StateFilterChoosesTheEntriesButNotTheTree)
{
    // E runs while D, through which it depends on S, stays stopped.
    ASSERT_TRUE(StartTestService(e)) << "error " << GetLastError();
    ASSERT_TRUE(WaitForServiceState(e, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    SERVICE_STATUS_PROCESS status = {};
    ASSERT_TRUE(QueryTestServiceStatus(d, &status));
    // If D were running, the SERVICE_ACTIVE and SERVICE_INACTIVE cases below would expect other
    // lists.
    ASSERT_EQ((DWORD)SERVICE_STOPPED, status.dwCurrentState) << "Wine started a dependency";

    struct Case
    {
        const char* title;
        DWORD filter;
        std::vector<std::wstring> expected;
    };
    // E is still found through D even when the filter leaves D out: the filter picks the entries,
    // while the walk goes through the whole tree.
    const Case cases[] = {
        { "SERVICE_ACTIVE", SERVICE_ACTIVE, { e } },
        { "SERVICE_INACTIVE", SERVICE_INACTIVE, { d } },
        { "SERVICE_STATE_ALL", SERVICE_STATE_ALL, { e, d } },
    };
    OpenedService service(s, SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(service.get() != nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        std::vector<Dependent> dependents = EnumerateDependents(service.get(), c.filter);
        EXPECT_EQ(c.expected, Names(dependents));
        // Only E was started; every other dependent must report stopped.
        for (const Dependent& dependent : dependents)
            EXPECT_EQ(dependent.name == e ? (DWORD)SERVICE_RUNNING : (DWORD)SERVICE_STOPPED,
                      dependent.state);
    }
}

TEST_F(DependencyDoubleTest, GroupEntriesMakeNoDependent)
{
    // A group that bears S's name: given to the manager (which stores it in
    // DependOnGroup) and written by hand into DependOnService.
    std::wstring byManager = UniqueServiceName(L"depGroupScm");
    std::wstring byHand = UniqueServiceName(L"depGroupReg");
    // SC_GROUP_IDENTIFIERW before the name marks it as a group in the list given to the manager.
    Create(byManager, std::wstring(1, SC_GROUP_IDENTIFIERW) + s);
    Create(byHand, L"");
    // '+' then S's name then two NULs. The byte count covers the embedded NULs: for a 10-character
    // name, 13 WCHARs, or 26 bytes.
    std::wstring handList = L"+" + s + L'\0' + L'\0';
    ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, ServiceKeyPath(byHand), L"DependOnService",
                                   REG_MULTI_SZ, handList.c_str(),
                                   (DWORD)(handList.size() * sizeof(WCHAR))));

    OpenedService service(s, SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(service.get() != nullptr);
    // Only the chain appears; neither group entry adds a dependent.
    EXPECT_EQ((std::vector<std::wstring>{ e, d }),
              Names(EnumerateDependents(service.get(), SERVICE_STATE_ALL)));

    // Both still report the group, "+" kept.
    EXPECT_EQ((std::vector<std::wstring>{ L"+" + s }), ConfiguredDependencies(byManager));
    EXPECT_EQ((std::vector<std::wstring>{ L"+" + s }), ConfiguredDependencies(byHand));
}

TEST_F(DependencyDoubleTest, ConfigurationCarriesTheStoredDependencies)
{
    std::wstring mixed = UniqueServiceName(L"depMixed");
    // The group sits between the two services in the given list; the expected order below puts it
    // last.
    Create(mixed, d + L'\0' + L"+KvTGroup" + L'\0' + s);

    struct Case
    {
        const std::wstring* name;
        std::vector<std::wstring> expected;
    };
    // The manager keeps services and groups apart; groups come last.
    const Case cases[] = {
        { &s, {} },
        { &d, { s } },
        { &mixed, { d, s, L"+KvTGroup" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(*c.name));
        EXPECT_EQ(c.expected, ConfiguredDependencies(*c.name));
    }
}

TEST_F(DependencyDoubleTest, ConfigurationIsPackedIntoTheCallersBuffer)
{
    OpenedService service(d, SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(service.get() != nullptr);

    // A null buffer of size 0 must fail with ERROR_INSUFFICIENT_BUFFER and report the size.
    DWORD needed = 0;
    SetLastError(0);
    ASSERT_FALSE(QueryServiceConfigW(service.get(), nullptr, 0, &needed));
    ASSERT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
    const std::wstring command = TestServiceCommandLine(TestServiceOptions());
    const std::wstring display = DISPLAY_PREFIX + d;
    // Structure, binary path, group "", the list "S\0\0", "LocalSystem",
    // display name.
    const DWORD expected = sizeof(QUERY_SERVICE_CONFIGW) +
                           (DWORD)((command.size() + 1) + 1 + (s.size() + 2) + 12 +
                                   (display.size() + 1)) * sizeof(WCHAR);
    EXPECT_EQ(expected, needed);

    // 64 bytes of 0xCC past needed show any write beyond the size asked for.
    std::vector<BYTE> buffer(needed + 64, 0xCC);
    LPQUERY_SERVICE_CONFIGW config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
    DWORD again = 0;
    SetLastError(0);
    // One byte short must fail and report the same needed size again.
    EXPECT_FALSE(QueryServiceConfigW(service.get(), config, needed - 1, &again));
    EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(needed, again);

    ASSERT_TRUE(QueryServiceConfigW(service.get(), config, needed, &again));
    // Every string must lie after the structure and inside the needed bytes.
    const BYTE* begin = buffer.data() + sizeof(QUERY_SERVICE_CONFIGW);
    const BYTE* end = buffer.data() + needed;
    const LPWSTR strings[] = { config->lpBinaryPathName, config->lpLoadOrderGroup,
                               config->lpDependencies, config->lpServiceStartName,
                               config->lpDisplayName };
    for (LPWSTR text : strings)
    {
        const BYTE* at = reinterpret_cast<const BYTE*>(text);
        EXPECT_TRUE(at >= begin && at < end) << "string outside the caller's buffer";
    }
    for (size_t i = needed; i < buffer.size(); i++)
        ASSERT_EQ(0xCC, buffer[i]) << "byte " << i;
    EXPECT_EQ(command, config->lpBinaryPathName);
    EXPECT_EQ(L"", std::wstring(config->lpLoadOrderGroup));
    EXPECT_EQ((std::vector<std::wstring>{ s }), SplitList(config->lpDependencies));
    EXPECT_EQ(display, config->lpDisplayName);
    EXPECT_EQ((DWORD)SERVICE_WIN32_OWN_PROCESS, config->dwServiceType);
    EXPECT_EQ((DWORD)SERVICE_DEMAND_START, config->dwStartType);
}

TEST_F(DependencyDoubleTest, FailuresOfTheRealCallAndOfTheArguments)
{
    // This handle lacks SERVICE_QUERY_CONFIG and SERVICE_ENUMERATE_DEPENDENTS, so the calls made
    // with it are denied.
    OpenedService statusOnly(s, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(statusOnly.get() != nullptr);
    OpenedService enumerate(s, SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(enumerate.get() != nullptr);

    DWORD needed = 0;
    DWORD returned = 0;
    SetLastError(0);
    EXPECT_FALSE(QueryServiceConfigW(statusOnly.get(), nullptr, 0, &needed));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError()) << "the real call's error";

    struct Case
    {
        const char* title;
        SC_HANDLE service;
        DWORD filter;
        DWORD error;
    };
    // Valid state filters are SERVICE_ACTIVE (1), SERVICE_INACTIVE (2) and SERVICE_STATE_ALL (3),
    // so 0 and 4 fall outside them.
    const Case cases[] = {
        { "no SERVICE_ENUMERATE_DEPENDENTS", statusOnly.get(), SERVICE_STATE_ALL,
          ERROR_ACCESS_DENIED },
        { "state 0", enumerate.get(), 0, ERROR_INVALID_PARAMETER },
        { "state 4", enumerate.get(), 4, ERROR_INVALID_PARAMETER },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        SetLastError(0);
        EXPECT_FALSE(EnumDependentServicesW(c.service, c.filter, nullptr, 0, &needed, &returned));
        EXPECT_EQ(c.error, GetLastError());
    }
}

TEST_F(DependencyDoubleTest, AClosedHandleValueTakenAgainBelongsToItsNewService)
{
    // The manager hands out a closed handle's value again; the double must
    // then answer for the service opened last.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(manager != nullptr);
    SC_HANDLE first = OpenServiceW(manager, s.c_str(), SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(first != nullptr);
    ASSERT_TRUE(CloseServiceHandle(first));
    SC_HANDLE second = OpenServiceW(manager, d.c_str(), SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(second != nullptr);
    EXPECT_EQ((std::vector<std::wstring>{ e }),
              Names(EnumerateDependents(second, SERVICE_STATE_ALL)));
    // Reuse of the handle value is not certain; the test passes either way and only prints a note.
    if (first != second)
        std::printf("[   NOTE   ] the handle value was not reused this time\n");
    CloseServiceHandle(second);
    CloseServiceHandle(manager);
}

TEST_F(DependencyDoubleTest, RemovingRestoresWinesOwnFunctions)
{
    // Opened while the double is installed; it is closed by its destructor at the end of the test,
    // after the double has been removed.
    OpenedService before(s, SERVICE_ENUMERATE_DEPENDENTS | SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(before.get() != nullptr);
    ASSERT_EQ((std::vector<std::wstring>{ e, d }),
              Names(EnumerateDependents(before.get(), SERVICE_STATE_ALL)));

    // Also called by TearDown later; the test runs on after this, so removing twice must be
    // harmless.
    RemoveDependencyDouble();
    EXPECT_FALSE(DependencyDoubleInstalled());
    {
        // The system's own answers again: on Windows, E and D depend on S
        // (a null buffer is too small for them) and D depends on S; Wine
        // answers that nothing depends on S and D depends on nothing.
        OpenedService service(s, SERVICE_ENUMERATE_DEPENDENTS);
        ASSERT_TRUE(service.get() != nullptr);
        DWORD needed = 0;
        DWORD returned = 99;
        SetLastError(0);
        BOOL listed = EnumDependentServicesW(service.get(), SERVICE_STATE_ALL, nullptr, 0,
                                             &needed, &returned);
        // Read at once, before later calls can overwrite the last error.
        DWORD error = GetLastError();
        EXPECT_UNDER_WINE_GAP(WINE_GAP_NO_DEPENDENTS,
                              !listed && error == ERROR_MORE_DATA && needed > 0,
                              listed && returned == 0);
        // On Wine the system's block has an empty lpDependencies, which SplitList turns into an
        // empty vector.
        std::vector<std::wstring> configured = ConfiguredDependencies(d);
        EXPECT_UNDER_WINE_GAP(WINE_GAP_NO_DEPENDENCIES,
                              configured == std::vector<std::wstring>{ s }, configured.empty());
    }

    // Installed again, it answers from the registry again.
    ASSERT_TRUE(InstallDependencyDouble());
    // A handle opened after installing again, so the double knows it.
    OpenedService after(s, SERVICE_ENUMERATE_DEPENDENTS);
    ASSERT_TRUE(after.get() != nullptr);
    EXPECT_EQ((std::vector<std::wstring>{ e, d }),
              Names(EnumerateDependents(after.get(), SERVICE_STATE_ALL)));
    EXPECT_EQ((std::vector<std::wstring>{ s }), ConfiguredDependencies(d));
}

// A plain TEST, without the fixture, so the double is not installed when the handle below is
// opened.
TEST(DependencyDoubleHandles, AHandleOpenedBeforeInstallingIsUnknown)
{
    ScopedTestService base(UniqueServiceName(L"depEarly"));
    ASSERT_TRUE(CreateTestService(base.name()));
    OpenedService early(base.name(), SERVICE_ENUMERATE_DEPENDENTS | SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(early.get() != nullptr);

    // The double is installed only after early was opened, so it has no record of that handle.
    ScopedDependencyDouble installed;
    ASSERT_TRUE(installed.installed());
    DWORD needed = 0;
    DWORD returned = 0;
    SetLastError(0);
    EXPECT_FALSE(EnumDependentServicesW(early.get(), SERVICE_STATE_ALL, nullptr, 0, &needed,
                                        &returned));
    // Both functions refuse the handle the double does not know, rather than passing it on to the
    // system.
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    SetLastError(0);
    EXPECT_FALSE(QueryServiceConfigW(early.get(), nullptr, 0, &needed));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace
