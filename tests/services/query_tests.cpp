// The queries on one service (configuration, description and status,
// existence, state, dependents) against real services of the test prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "app/app.h"
#include "dependency_double.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"

namespace {

// Ten seconds for a started service to report running.
const DWORD STATE_TIMEOUT_MS = 10000;
// A value outside the states and control flags seen here, so an output the query leaves alone
// still reads as this.
const DWORD SENTINEL = 0xDEADBEEF;

// Opens its own manager and the service for change; false if either open or the change fails, and
// both handles are closed either way.
bool SetDescription(const std::wstring& name, const wchar_t* text)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_CHANGE_CONFIG);
    SERVICE_DESCRIPTIONW description = { const_cast<LPWSTR>(text) };
    // The short-circuit keeps ChangeServiceConfig2W from being called with a null handle.
    bool changed = service && ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return changed;
}

// The three blocks are freed with LocalFree and the record is reset, so freeing it twice frees
// nothing the second time.
void FreeDetails(SERVICE_DETAILS* details)
{
    LocalFree(details->config);
    LocalFree(details->description);
    LocalFree(details->status);
    *details = SERVICE_DETAILS();
}

// Walks a list of NUL-terminated strings ending with an empty one: "a\0b\0\0" gives {a, b}, and an
// empty list gives none.
std::vector<std::wstring> SplitList(const wchar_t* list)
{
    std::vector<std::wstring> entries;
    for (const wchar_t* entry = list; *entry; entry += wcslen(entry) + 1)
        entries.push_back(entry);
    return entries;
}

// Non-null values that no query may leave behind after a failure.
template <typename T>
T* Dummy()
{
    // One static block shared by every T; the pointers are only compared with null after a failed
    // query, never read.
    static BYTE storage[64];
    return reinterpret_cast<T*>(storage);
}

// A service of the fixture program, stopped, deleted at the end of the test.
class QueryTest : public testing::Test
{
protected:
    // The double is removed first, then services are deleted newest first, so a dependent goes
    // before the service it depends on.
    void TearDown() override
    {
        RemoveDependencyDouble();
        for (auto name = created.rbegin(); name != created.rend(); ++name)
            EXPECT_TRUE(DeleteTestService(*name)) << Narrow(*name) << " lingers: a handle is still open";
    }

    std::wstring Create(const wchar_t* prefix, const std::wstring& dependencies = L"")
    {
        std::wstring name = UniqueServiceName(prefix);
        TestServiceOptions options;
        options.displayName = L"查询 " + name;
        options.dependencies = dependencies;
        // The name is recorded even when creation fails, so TearDown still tries to delete it.
        EXPECT_TRUE(CreateTestService(name, options)) << "error " << GetLastError();
        created.push_back(name);
        return name;
    }

    // A unique name that is never created, used wherever a query needs an unknown service.
    std::wstring missing = UniqueServiceName(L"never_created");
    std::vector<std::wstring> created;
};

TEST_F(QueryTest, ReadsServiceWithoutDescription)
{
    std::wstring name = Create(L"qnodesc");
    SERVICE_DETAILS details = {};
    ASSERT_TRUE(ReadServiceDetails(ProgramConnection(), name.c_str(), &details)) << "error " << GetLastError();
    ASSERT_TRUE(details.config != nullptr);
    ASSERT_TRUE(details.description != nullptr);
    ASSERT_TRUE(details.status != nullptr);
    // With no description the block is still returned, but its text pointer is null.
    EXPECT_TRUE(details.description->lpDescription == nullptr);
    EXPECT_EQ(L"查询 " + name, details.config->lpDisplayName);
    // The binary path is the command line the default options produce.
    EXPECT_EQ(TestServiceCommandLine(TestServiceOptions()), details.config->lpBinaryPathName);
    EXPECT_EQ((DWORD)SERVICE_WIN32_OWN_PROCESS, details.status->dwServiceType);
    EXPECT_EQ((DWORD)SERVICE_STOPPED, details.status->dwCurrentState);
    EXPECT_EQ(0u, details.status->dwProcessId);
    // Wine's own answer for no dependencies is an empty string as well.
    ASSERT_TRUE(details.config->lpDependencies != nullptr);
    EXPECT_EQ(L'\0', details.config->lpDependencies[0]);
    FreeDetails(&details);
}

TEST_F(QueryTest, ReadsDescriptionAndRunningStatus)
{
    std::wstring name = Create(L"qdesc");
    const wchar_t* text = L"服务说明: 带空格与标点。";
    ASSERT_TRUE(SetDescription(name, text)) << "error " << GetLastError();
    ASSERT_TRUE(StartTestService(name)) << "error " << GetLastError();
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));

    SERVICE_DETAILS details = {};
    ASSERT_TRUE(ReadServiceDetails(ProgramConnection(), name.c_str(), &details)) << "error " << GetLastError();
    ASSERT_TRUE(details.description->lpDescription != nullptr);
    EXPECT_EQ(std::wstring(text), details.description->lpDescription);
    EXPECT_EQ((DWORD)SERVICE_RUNNING, details.status->dwCurrentState);
    // A running fixture service accepts stop and nothing else.
    EXPECT_EQ((DWORD)SERVICE_ACCEPT_STOP, details.status->dwControlsAccepted);
    EXPECT_NE(0u, details.status->dwProcessId);
    FreeDetails(&details);
}

TEST_F(QueryTest, FailedReadLeavesAllThreePointersNullAndTheError)
{
    // The pointers start non-null; a failed read must clear all three, not just leave them.
    SERVICE_DETAILS details;
    details.config = Dummy<QUERY_SERVICE_CONFIGW>();
    details.description = Dummy<SERVICE_DESCRIPTIONW>();
    details.status = Dummy<SERVICE_STATUS_PROCESS>();
    SetLastError(0);
    EXPECT_FALSE(ReadServiceDetails(ProgramConnection(), missing.c_str(), &details));
    EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
    EXPECT_TRUE(details.config == nullptr);
    EXPECT_TRUE(details.description == nullptr);
    EXPECT_TRUE(details.status == nullptr);
}

TEST_F(QueryTest, EveryFailedQueryLeavesTheErrorOfTheFailingCall)
{
    // A backslash makes the name invalid, which gives ERROR_INVALID_NAME rather than
    // does-not-exist.
    std::wstring invalid = L"bad\\name";
    struct Case
    {
        const char* title;
        const std::wstring* name;
        // Each lambda captures nothing, so it converts to this plain function pointer.
        BOOL (*query)(const std::wstring& name);
        DWORD error;
    };
    const Case cases[] = {
        { "ReadServiceDetails, missing", &missing,
          [](const std::wstring& n) {
              SERVICE_DETAILS details;
              return ReadServiceDetails(ProgramConnection(), n.c_str(), &details);
          },
          ERROR_SERVICE_DOES_NOT_EXIST },
        { "QueryServiceConfigAndStatus, missing", &missing,
          [](const std::wstring& n) {
              LPQUERY_SERVICE_CONFIGW config;
              LPSERVICE_STATUS_PROCESS status;
              return QueryServiceConfigAndStatus(ProgramConnection(), NULL, n.c_str(), &config, &status);
          },
          ERROR_SERVICE_DOES_NOT_EXIST },
        { "QueryServiceState, missing", &missing,
          [](const std::wstring& n) { return QueryServiceState(ProgramConnection(), n.c_str(), nullptr, nullptr); },
          ERROR_SERVICE_DOES_NOT_EXIST },
        { "HasDependentServices, missing", &missing,
          [](const std::wstring& n) { return HasDependentServices(ProgramConnection(), n.c_str()); },
          ERROR_SERVICE_DOES_NOT_EXIST },
        { "ServiceExists, missing", &missing,
          [](const std::wstring& n) { return ServiceExists(ProgramConnection(), n.c_str()); },
          ERROR_SERVICE_DOES_NOT_EXIST },
        { "ReadServiceDetails, invalid name", &invalid,
          [](const std::wstring& n) {
              SERVICE_DETAILS details;
              return ReadServiceDetails(ProgramConnection(), n.c_str(), &details);
          },
          ERROR_INVALID_NAME },
        { "QueryServiceState, invalid name", &invalid,
          [](const std::wstring& n) { return QueryServiceState(ProgramConnection(), n.c_str(), nullptr, nullptr); },
          ERROR_INVALID_NAME },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        // Cleared first, so an error left by an earlier call cannot pass for the query's own.
        SetLastError(0);
        EXPECT_FALSE(c.query(*c.name));
        EXPECT_EQ(c.error, GetLastError());
    }
}

TEST_F(QueryTest, ServiceExistsIsFalseOnlyForAnUnknownName)
{
    std::wstring name = Create(L"qexists");
    std::wstring lower = name;
    // The manager looks names up without case, so the lower-case copy must still exist.
    for (wchar_t& c : lower)
        c = std::towlower(c);
    struct Case
    {
        const char* title;
        std::wstring name;
        BOOL exists;
    };
    // Wine answers ERROR_INVALID_NAME (123) for the empty name and for a
    // backslash; a name that cannot be looked up counts as taken.
    const Case cases[] = {
        { "registered name", name, TRUE },
        { "registered name in lower case", lower, TRUE },
        { "never registered", missing, FALSE },
        { "empty name", L"", TRUE },
        { "name with a backslash", L"bad\\name", TRUE },
        { "registered name with a backslash after it", name + L"\\x", TRUE },
    };
    // Only the missing name gives FALSE: a lookup that fails for any other reason still counts as
    // taken.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.exists, ServiceExists(ProgramConnection(), c.name.c_str()));
    }
}

TEST_F(QueryTest, QueryServiceStateWritesOnlyTheOutputsGiven)
{
    std::wstring stopped = Create(L"qstate_stopped");
    std::wstring running = Create(L"qstate_running");
    ASSERT_TRUE(StartTestService(running)) << "error " << GetLastError();
    ASSERT_TRUE(WaitForServiceState(running, SERVICE_RUNNING, STATE_TIMEOUT_MS));

    // Both outputs null: the query must succeed without writing through either pointer.
    EXPECT_TRUE(QueryServiceState(ProgramConnection(), stopped.c_str(), nullptr, nullptr));

    struct Case
    {
        const std::wstring* name;
        DWORD state;
        DWORD controls;
    };
    const Case cases[] = {
        { &stopped, SERVICE_STOPPED, 0 },
        { &running, SERVICE_RUNNING, SERVICE_ACCEPT_STOP },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(*c.name));
        // Reset before each call, so every value checked was written by that call.
        DWORD state = SENTINEL;
        DWORD controls = SENTINEL;
        EXPECT_TRUE(QueryServiceState(ProgramConnection(), c.name->c_str(), &state, &controls));
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.controls, controls);

        state = SENTINEL;
        EXPECT_TRUE(QueryServiceState(ProgramConnection(), c.name->c_str(), &state, nullptr));
        EXPECT_EQ(c.state, state);
        controls = SENTINEL;
        EXPECT_TRUE(QueryServiceState(ProgramConnection(), c.name->c_str(), nullptr, &controls));
        EXPECT_EQ(c.controls, controls);
    }

    DWORD state = SENTINEL;
    DWORD controls = SENTINEL;
    // On failure neither output is written; both keep the sentinel.
    EXPECT_FALSE(QueryServiceState(ProgramConnection(), missing.c_str(), &state, &controls));
    EXPECT_EQ(SENTINEL, state);
    EXPECT_EQ(SENTINEL, controls);
}

TEST_F(QueryTest, ConfigAndStatusThroughAGivenHandleLeaveItOpen)
{
    std::wstring name = Create(L"qhandle");
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(manager != nullptr);
    // Opened with both query rights, so the configuration and the status can each be read through
    // it.
    SC_HANDLE service = OpenServiceW(manager, name.c_str(),
                                     SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service != nullptr);

    LPQUERY_SERVICE_CONFIGW config = nullptr;
    LPSERVICE_STATUS_PROCESS status = nullptr;
    // The name is not used when a handle is given.
    EXPECT_TRUE(QueryServiceConfigAndStatus(ProgramConnection(), service, missing.c_str(), &config, &status))
        << "error " << GetLastError();
    ASSERT_TRUE(config != nullptr);
    ASSERT_TRUE(status != nullptr);
    EXPECT_EQ(L"查询 " + name, config->lpDisplayName);
    EXPECT_EQ((DWORD)SERVICE_STOPPED, status->dwCurrentState);
    // The caller owns both results and frees them with LocalFree.
    LocalFree(config);
    LocalFree(status);

    // Still open and usable, twice over.
    SERVICE_STATUS plain = {};
    EXPECT_TRUE(QueryServiceStatus(service, &plain)) << "error " << GetLastError();
    EXPECT_TRUE(QueryServiceConfigAndStatus(ProgramConnection(), service, nullptr, &config, &status));
    LocalFree(config);
    LocalFree(status);

    EXPECT_TRUE(CloseServiceHandle(service));
    CloseServiceHandle(manager);
}

TEST_F(QueryTest, ConfigAndStatusFailureThroughAGivenHandle)
{
    // The configuration is read, the status is refused: nothing comes back
    // and the status call's error stays.
    std::wstring name = Create(L"qhandle_denied");
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(manager != nullptr);
    // Only the configuration right: the status query through this handle is refused.
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(service != nullptr);

    LPQUERY_SERVICE_CONFIGW config = Dummy<QUERY_SERVICE_CONFIGW>();
    LPSERVICE_STATUS_PROCESS status = Dummy<SERVICE_STATUS_PROCESS>();
    SetLastError(0);
    EXPECT_FALSE(QueryServiceConfigAndStatus(ProgramConnection(), service, name.c_str(), &config, &status));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(config == nullptr);
    EXPECT_TRUE(status == nullptr);

    SERVICE_STATUS plain = {};
    EXPECT_FALSE(QueryServiceStatus(service, &plain));
    // Access denied, not an invalid handle, shows the handle was not closed by the failed query.
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError()) << "the handle was closed";
    EXPECT_TRUE(CloseServiceHandle(service));
    CloseServiceHandle(manager);
}

TEST_F(QueryTest, ConfigAndStatusByName)
{
    std::wstring name = Create(L"qbyname");
    LPQUERY_SERVICE_CONFIGW config = nullptr;
    LPSERVICE_STATUS_PROCESS status = nullptr;
    ASSERT_TRUE(QueryServiceConfigAndStatus(ProgramConnection(), NULL, name.c_str(), &config, &status))
        << "error " << GetLastError();
    EXPECT_EQ(L"查询 " + name, config->lpDisplayName);
    // Services made by the fixture are demand-start by default.
    EXPECT_EQ((DWORD)SERVICE_DEMAND_START, config->dwStartType);
    EXPECT_EQ((DWORD)SERVICE_STOPPED, status->dwCurrentState);
    LocalFree(config);
    LocalFree(status);

    // Non-null again, so the failed call must visibly clear both.
    config = Dummy<QUERY_SERVICE_CONFIGW>();
    status = Dummy<SERVICE_STATUS_PROCESS>();
    EXPECT_FALSE(QueryServiceConfigAndStatus(ProgramConnection(), NULL, missing.c_str(), &config, &status));
    EXPECT_TRUE(config == nullptr);
    EXPECT_TRUE(status == nullptr);
}

// Every query goes through the connection it is handed: one of its own
// serves as well as the program's, and a connection that is closed serves
// none (there is no manager to fall back on).
TEST_F(QueryTest, QueriesGoThroughTheConnectionTheyAreHanded)
{
    std::wstring name = Create(L"qownscm");
    // A dependent on the first service, so HasDependentServices has one to find.
    Create(L"qownscm_dependent", name);
    // The double makes the dependent created above visible to HasDependentServices.
    ASSERT_TRUE(InstallDependencyDouble());
    SERVICE_CONNECTION own;
    ASSERT_TRUE(OpenServiceConnection(&own, NULL, SC_MANAGER_CONNECT)) << GetLastError();
    // Its own manager handle, distinct from the program's, so the queries below can only succeed
    // through it.
    ASSERT_NE(ProgramConnection()->manager, own.manager);

    SERVICE_DETAILS details = {};
    BOOL read = ReadServiceDetails(&own, name.c_str(), &details);
    LPQUERY_SERVICE_CONFIGW config = nullptr;
    LPSERVICE_STATUS_PROCESS status = nullptr;
    BOOL pair = QueryServiceConfigAndStatus(&own, NULL, name.c_str(), &config, &status);
    DWORD state = SENTINEL;
    BOOL stateRead = QueryServiceState(&own, name.c_str(), &state, nullptr);
    BOOL exists = ServiceExists(&own, name.c_str());
    BOOL missingExists = ServiceExists(&own, missing.c_str());
    BOOL dependents = HasDependentServices(&own, name.c_str());
    HOSTING_PARAMETERS hosting;
    // Every query runs before any expectation, so a failure cannot skip the later ones.
    BOOL hosted = ReadHostingParameters(&own, name.c_str(), &hosting, sizeof(hosting));

    EXPECT_TRUE(read);
    EXPECT_TRUE(pair);
    EXPECT_TRUE(stateRead);
    EXPECT_EQ((DWORD)SERVICE_STOPPED, state);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(missingExists);
    EXPECT_TRUE(dependents);
    // No marker was written for this service, so reading its hosting values fails.
    EXPECT_FALSE(hosted);
    FreeDetails(&details);
    LocalFree(config);
    LocalFree(status);

    // Closing clears the manager and machine handles, which the failures below rely on.
    CloseServiceConnection(&own);
    EXPECT_EQ(nullptr, own.manager);
    EXPECT_EQ(nullptr, own.machine);
    SetLastError(0);
    // A closed connection makes each query fail with ERROR_INVALID_HANDLE instead of falling back
    // on the program's connection.
    EXPECT_FALSE(ReadServiceDetails(&own, name.c_str(), &details));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(QueryServiceState(&own, name.c_str(), &state, nullptr));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    SetLastError(0);
    EXPECT_EQ(nullptr, OpenServicesKey(&own, KEY_READ));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
}

// A connection names its computer: this one by an empty name or none, and
// another only where its manager and registry answer. One that cannot be
// made leaves nothing open.
TEST_F(QueryTest, ConnectionToAComputerThatDoesNotAnswerIsRefused)
{
    std::wstring name = Create(L"qlocal");
    SERVICE_CONNECTION connection;
    // A null and an empty computer name both mean this computer: an empty stored name and
    // HKEY_LOCAL_MACHINE as its registry.
    for (const wchar_t *local : { (const wchar_t *)nullptr, L"" }) {
        DWORD state = SENTINEL;
        ASSERT_TRUE(OpenServiceConnection(&connection, local, SC_MANAGER_CONNECT));
        EXPECT_STREQ(L"", connection.computerName);
        EXPECT_EQ(HKEY_LOCAL_MACHINE, connection.machine);
        EXPECT_TRUE(QueryServiceState(&connection, name.c_str(), &state, nullptr));
        EXPECT_EQ((DWORD)SERVICE_STOPPED, state);
        CloseServiceConnection(&connection);
    }

    SetLastError(0);
    // The failure must set some error and leave manager, machine and kept all null, so nothing is
    // left to close.
    EXPECT_FALSE(OpenServiceConnection(&connection, L"\\kvt-no-such-host", SC_MANAGER_CONNECT));
    EXPECT_NE((DWORD)NO_ERROR, GetLastError());
    EXPECT_EQ(nullptr, connection.manager);
    EXPECT_EQ(nullptr, connection.machine);
    EXPECT_EQ(nullptr, connection.kept);
}

TEST_F(QueryTest, HasDependentServicesWithTheDependencyDouble)
{
    ASSERT_TRUE(InstallDependencyDouble());
    std::wstring base = Create(L"qbase");
    // Created with qbase as its only dependency, and never started.
    std::wstring dependent = Create(L"qdependent", base);
    std::wstring alone = Create(L"qalone");
    // The only dependent is stopped.
    SERVICE_STATUS_PROCESS status = {};
    ASSERT_TRUE(QueryTestServiceStatus(dependent, &status));
    ASSERT_EQ((DWORD)SERVICE_STOPPED, status.dwCurrentState);

    EXPECT_TRUE(HasDependentServices(ProgramConnection(), base.c_str()));
    // Dependency runs one way: the dependent itself has none depending on it.
    EXPECT_FALSE(HasDependentServices(ProgramConnection(), dependent.c_str()));
    EXPECT_FALSE(HasDependentServices(ProgramConnection(), alone.c_str()));
    SetLastError(0);
    // An unknown service is not simply "none": the call fails and leaves the manager's error.
    EXPECT_FALSE(HasDependentServices(ProgramConnection(), missing.c_str()));
    EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());

    // The configuration that the dependency checks read carries the list.
    LPQUERY_SERVICE_CONFIGW config = nullptr;
    LPSERVICE_STATUS_PROCESS serviceStatus = nullptr;
    ASSERT_TRUE(QueryServiceConfigAndStatus(ProgramConnection(), NULL, dependent.c_str(), &config, &serviceStatus));
    // The dependent's configuration lists exactly the one service it was created with.
    EXPECT_EQ((std::vector<std::wstring>{ base }), SplitList(config->lpDependencies));
    LocalFree(config);
    LocalFree(serviceStatus);
    SERVICE_DETAILS details = {};
    ASSERT_TRUE(ReadServiceDetails(ProgramConnection(), alone.c_str(), &details));
    ASSERT_TRUE(details.config->lpDependencies != nullptr);
    EXPECT_EQ(L'\0', details.config->lpDependencies[0]);
    FreeDetails(&details);
}

// A dependent counts whatever its state: the stop and delete checks ask
// about running and stopped dependents alike. (Wine's own answer is always
// "none", so the double answers as Windows does.)
TEST_F(QueryTest, HasDependentServicesCountsARunningDependentAsWellAsAStoppedOne)
{
    ASSERT_TRUE(InstallDependencyDouble());
    std::wstring base = Create(L"qrunbase");
    std::wstring dependent = Create(L"qrundependent", base);
    // The base is started and running before its dependent is started.
    ASSERT_TRUE(StartTestService(base));
    ASSERT_TRUE(WaitForServiceState(base, SERVICE_RUNNING, 10000));
    ASSERT_TRUE(StartTestService(dependent));
    ASSERT_TRUE(WaitForServiceState(dependent, SERVICE_RUNNING, 10000));

    EXPECT_TRUE(HasDependentServices(ProgramConnection(), base.c_str()));
    // Even with both running, the dependent has nothing depending on it.
    EXPECT_FALSE(HasDependentServices(ProgramConnection(), dependent.c_str()));
}

}  // namespace
