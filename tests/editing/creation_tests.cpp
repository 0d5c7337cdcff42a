// Creating services and writing the Parameters key of self-built services,
// on Wine's real Service Control Manager and registry.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <windows.h>
#include <sddl.h>
#include <strsafe.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "control/control.h"
#include "editing/editing.h"
#include "hosted_support.h"
#include "import_slots.h"
#include "service_fixture.h"
#include "test_support.h"

namespace {

// One registry value as enumerated: its name, its type and its data trimmed to the size the
// registry reported.
struct StoredValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> bytes;
};

// The values of a key in the registry's order.
std::vector<StoredValue> KeyValues(const std::wstring &path)
{
    // A key that cannot be opened yields no values, so callers read an empty result as a missing
    // or unreadable key, as the checks after a delete or a refused rewrite do.
    std::vector<StoredValue> values;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    // The index rises until RegEnumValueW fails. Any failure ends the list, not only
    // ERROR_NO_MORE_ITEMS, so a name longer than 255 characters or data over 4096 bytes stops the
    // enumeration at that value.
    for (DWORD index = 0;; index++) {
        WCHAR name[256];
        // nameLength and size are in/out arguments that RegEnumValueW overwrites, so they are
        // reset to the full buffer sizes on every pass; declared outside the loop, a short value
        // would shrink the buffer for the next one.
        DWORD nameLength = _countof(name), type = 0, size = 4096;
        std::vector<BYTE> bytes(size);
        if (RegEnumValueW(key, index, name, &nameLength, NULL, &type, bytes.data(), &size) != ERROR_SUCCESS)
            break;
        // size now holds the bytes actually stored, so for a REG_SZ the comparison sees whether
        // the terminating NUL was written.
        bytes.resize(size);
        values.push_back({ name, type, bytes });
    }
    RegCloseKey(key);
    return values;
}

// A REG_SZ value as written with its terminating NUL.
std::vector<BYTE> Terminated(const std::wstring &text)
{
    // The result is the string's bytes plus one WCHAR of zero; L"ab" gives 6 bytes and an empty
    // string gives 2 zero bytes.
    const BYTE *start = (const BYTE *)text.c_str();
    return std::vector<BYTE>(start, start + (text.size() + 1) * sizeof(WCHAR));
}


// The key holds exactly these REG_SZ values, each stored with its NUL,
// besides its numbers (REG_DWORD). (Wine lists a key's values by name, not
// in the order they were written.)
void ExpectValues(const std::wstring &path,
                  const std::vector<std::pair<std::wstring, std::wstring>> &expected, const char *title)
{
    // REG_DWORD values are dropped before counting, so numbers such as the exit action never
    // disturb the count and are checked separately.
    std::vector<StoredValue> values;
    for (const StoredValue &value : KeyValues(path)) {
        if (value.type != REG_DWORD)
            values.push_back(value);
    }
    // The size check catches extra string values; the loop below catches missing names and wrong
    // types or bytes, so together they demand exactly the expected set.
    EXPECT_EQ(expected.size(), values.size()) << title;
    for (const auto &pair : expected) {
        bool found = false;
        // A key cannot hold two values of one name, so found is set by at most one match and no
        // break is needed.
        for (const StoredValue &value : values) {
            if (value.name == pair.first) {
                found = true;
                EXPECT_EQ((DWORD)REG_SZ, value.type) << title << " " << Narrow(pair.first);
                EXPECT_EQ(Terminated(pair.second), value.bytes) << title << " " << Narrow(pair.first);
            }
        }
        EXPECT_TRUE(found) << title << " " << Narrow(pair.first);
    }
}

// The service is opened with the least access and closed at once; any failure to open, not only an
// unknown name, reads as not registered.
bool ServiceIsRegistered(const std::wstring &name)
{
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_STATUS);
    if (service)
        CloseServiceHandle(service);
    return service != NULL;
}

// Builds a form for an own-process, demand-start service whose display name is the service name
// prefixed; the fixed description is what the description test expects back.
SERVICE_FORM Form(const std::wstring &name, const std::wstring &program, const std::wstring &parameters)
{
    SERVICE_FORM form = {};
    wcscpy(form.programPath, program.c_str());
    wcscpy(form.parameters, parameters.c_str());
    wcscpy(form.displayName, (L"显示 " + name).c_str());
    wcscpy(form.serviceName, name.c_str());
    wcscpy(form.description, L"由测试创建");
    form.serviceType = SERVICE_WIN32_OWN_PROCESS;
    form.startType = SERVICE_DEMAND_START;
    return form;
}

// Wine's Service Control Manager writes a new service's key with the
// caller's own identity, so no key security can refuse Kelvane's write of
// the description while letting the manager create the key, as a key open
// only to SYSTEM does on Windows. This stand-in for RegSetValueExW, put into
// the test executable's import slot, refuses the "Description" value.
typedef LONG(WINAPI *REG_SET_VALUE_EX_W)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE *, DWORD);
REG_SET_VALUE_EX_W RealRegSetValueExW;

// The name compares without regard to case, and a null name, the key's default value, passes
// straight through.
LONG WINAPI RefusingRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                   const BYTE *data, DWORD size)
{
    if (name && lstrcmpiW(name, L"Description") == 0)
        return ERROR_ACCESS_DENIED;
    return RealRegSetValueExW(key, name, reserved, type, data, size);
}

// Each test gets a fresh unique service name, and SrvanyPath is reset to the host program because
// one test overwrites that global.
class CreationTest : public testing::Test {
protected:
    void SetUp() override
    {
        name = UniqueServiceName(L"create");
        StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
    }
    void TearDown() override
    {
        // Both steps run and ignore their results: a test may already have deleted the service,
        // and one test creates a key with no service at all, so the registry tree is removed
        // separately.
        DeleteTestService(name);
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, ServiceKeyPath(name));
    }
    std::wstring name;
};

TEST_F(CreationTest, BinaryPathIsTheQuotedProgramAndParameters)
{
    // The expected binary path is the quoted program, one space, then the parameters, so empty
    // parameters leave a trailing space; a driver gets the bare path.
    struct {
        const char *title;
        const wchar_t *program;
        const wchar_t *parameters;
        DWORD type;
        DWORD start;
        const wchar_t *expected;
    } cases[] = {
        { "program with arguments", L"C:\\Tools\\app.exe", L"-k netsvcs", SERVICE_WIN32_OWN_PROCESS,
          SERVICE_AUTO_START, L"\"C:\\Tools\\app.exe\" -k netsvcs" },
        { "empty parameters end in the space", L"C:\\Tools\\app.exe", L"", SERVICE_WIN32_OWN_PROCESS,
          SERVICE_DEMAND_START, L"\"C:\\Tools\\app.exe\" " },
        { "path with spaces", L"C:\\Program Files\\My App\\svc.exe", L"/a \"b c\"",
          SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED,
          L"\"C:\\Program Files\\My App\\svc.exe\" /a \"b c\"" },
        // A driver's binary path is read as a path: unquoted, even with a
        // blank, and without arguments.
        { "driver", L"C:\\windows\\system32\\drivers\\kvt.sys", L"", SERVICE_KERNEL_DRIVER,
          SERVICE_DEMAND_START, L"C:\\windows\\system32\\drivers\\kvt.sys" },
        { "driver with a blank and arguments", L"C:\\My Drivers\\kvt.sys", L"-x", SERVICE_KERNEL_DRIVER,
          SERVICE_DEMAND_START, L"C:\\My Drivers\\kvt.sys" },
    };
    for (const auto &c : cases) {
        // Every case reuses the fixture's name, so the service must be deleted at the end of each
        // pass before the next install.
        ASSERT_TRUE(InstallService(ProgramConnection(), c.program, L"显示名称", name.c_str(), L"说明文字", c.parameters,
                                   c.type, c.start)) << c.title << " " << GetLastError();
        DWORD type = 0, start = 0;
        // StoredBinaryPath also returns the stored type and start type, checked against the case.
        EXPECT_EQ(std::wstring(c.expected), StoredBinaryPath(name, &type, &start)) << c.title;
        EXPECT_EQ(c.type, type) << c.title;
        EXPECT_EQ(c.start, start) << c.title;
        ASSERT_TRUE(DeleteTestService(name));
    }
}

TEST_F(CreationTest, DescriptionIsWrittenWithItsTerminatorEvenWhenEmpty)
{
    // The empty description must still be stored as a REG_SZ of two zero bytes, not left out.
    for (const wchar_t *description : { L"服务的说明", L"" }) {
        ASSERT_TRUE(InstallService(ProgramConnection(), L"C:\\Tools\\app.exe", L"显示", name.c_str(), description, L"",
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START));
        bool found = false;
        for (const StoredValue &value : KeyValues(ServiceKeyPath(name))) {
            if (value.name == L"Description") {
                found = true;
                EXPECT_EQ((DWORD)REG_SZ, value.type);
                EXPECT_EQ(Terminated(description), value.bytes);
            }
        }
        EXPECT_TRUE(found);
        ASSERT_TRUE(DeleteTestService(name));
    }
}

// A failure reported by InstallService leaves no service behind, so a
// second OK does not find the name taken.
TEST_F(CreationTest, ServiceIsDeletedWhenItsDescriptionCannotBeWritten)
{
    // Count() is the number of import slots replaced; with zero, InstallService's RegSetValueExW
    // would not be intercepted and the test would prove nothing.
    ScopedImportReplacement replaced("RegSetValueExW", (void *)RefusingRegSetValueExW);
    ASSERT_GT(replaced.Count(), 0u);
    RealRegSetValueExW = (REG_SET_VALUE_EX_W)replaced.Real();
    BOOL created = InstallService(ProgramConnection(), L"C:\\Tools\\app.exe", L"显示", name.c_str(), L"说明", L"",
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START);
    // The error is read straight after the call, before Restore() can change the thread's last
    // error.
    DWORD error = GetLastError();
    // The real function is put back before the second install, which must write its description.
    replaced.Restore();

    EXPECT_FALSE(created);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, error);
    EXPECT_FALSE(ServiceIsRegistered(name));
    // This succeeds only if the failed install deleted its service; otherwise the manager would
    // report the name as taken.
    EXPECT_TRUE(InstallService(ProgramConnection(), L"C:\\Tools\\app.exe", L"显示", name.c_str(), L"说明", L"",
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START));
}

TEST_F(CreationTest, ExistingNameFailsWithTheManagersError)
{
    ASSERT_TRUE(InstallService(ProgramConnection(), L"C:\\a.exe", L"a", name.c_str(), L"", L"", SERVICE_WIN32_OWN_PROCESS,
                               SERVICE_DEMAND_START));
    // The second install with the same name must fail and keep the manager's ERROR_SERVICE_EXISTS
    // as the last error.
    EXPECT_FALSE(InstallService(ProgramConnection(), L"C:\\b.exe", L"b", name.c_str(), L"", L"", SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_DEMAND_START));
    EXPECT_EQ((DWORD)ERROR_SERVICE_EXISTS, GetLastError());
    // The first service is untouched; its empty parameters give the trailing space.
    EXPECT_EQ(L"\"C:\\a.exe\" ", StoredBinaryPath(name));
}

TEST_F(CreationTest, HostedServiceRunsSrvanyAndWritesTheKey)
{
    struct {
        const char *title;
        const wchar_t *program;
        const wchar_t *parameters;
        const wchar_t *folder;
    } cases[] = {
        { "with arguments", L"C:\\Tools\\app.exe", L"--port 80 \"x y\"", L"C:\\Tools\\" },
        { "without arguments", L"C:\\Program Files\\Some App\\run.exe", L"",
          L"C:\\Program Files\\Some App\\" },
        { "program at a drive's root", L"D:\\root.exe", L"-v", L"D:\\" },
    };
    for (const auto &c : cases) {
        SERVICE_FORM form = Form(name, c.program, c.parameters);
        // InstallHostedService rewrites the form: the program path becomes SrvanyPath and the
        // parameters are emptied, so the service itself runs the host with no arguments.
        ASSERT_TRUE(InstallHostedService(ProgramConnection(), &form, SrvanyPath, NULL)) << c.title << " " << GetLastError();

        EXPECT_EQ(L"\"" + SrvanyProgramPath() + L"\" ", StoredBinaryPath(name)) << c.title;
        EXPECT_STREQ(SrvanyPath, form.programPath) << c.title;
        EXPECT_STREQ(L"", form.parameters) << c.title;

        // AppDirectory is the program path up to and including its last backslash: "D:\\root.exe"
        // gives "D:\\".
        std::vector<std::pair<std::wstring, std::wstring>> expected = {
            { L"Application", c.program }, { L"AppDirectory", c.folder } };
        // AppParameters is expected only for non-empty parameters; ExpectValues's count check
        // makes its absence part of the test too.
        if (c.parameters[0])
            expected.push_back({ L"AppParameters", c.parameters });
        expected.push_back({ HOSTING_MARKER_NAME, HOSTING_MARKER });
        ExpectValues(HostingKeyPath(name), expected, c.title);

        HOSTING_PARAMETERS read;
        ASSERT_TRUE(ReadHostingParameters(ProgramConnection(), name.c_str(), &read, sizeof(read))) << c.title;
        EXPECT_STREQ(c.program, read.application) << c.title;

        // New services restart their program, and their events read the
        // host's message table.
        bool exitActionFound = false;
        for (const StoredValue &value : KeyValues(HostingKeyPath(name))) {
            if (value.name != HOSTING_EXITACTION_NAME)
                continue;
            exitActionFound = true;
            EXPECT_EQ((DWORD)REG_DWORD, value.type) << c.title;
            ASSERT_EQ(sizeof(DWORD), value.bytes.size()) << c.title;
            // The DWORD is read only after its size has been asserted as four bytes.
            EXPECT_EQ((DWORD)HOST_EXIT_RESTART, *(const DWORD *)value.bytes.data()) << c.title;
        }
        EXPECT_TRUE(exitActionFound) << c.title;
        // The event source key is named after the service under the Application log.
        std::wstring source = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
        std::vector<StoredValue> sourceValues = KeyValues(source);
        // Exactly two values are allowed, so the else branch may treat any other name as
        // TypesSupported.
        ASSERT_EQ(2u, sourceValues.size()) << c.title;
        for (const StoredValue &value : sourceValues) {
            if (value.name == L"EventMessageFile") {
                EXPECT_EQ((DWORD)REG_EXPAND_SZ, value.type) << c.title;
                EXPECT_EQ(Terminated(SrvanyProgramPath()), value.bytes) << c.title;
            } else {
                EXPECT_EQ(L"TypesSupported", value.name) << c.title;
                EXPECT_EQ(7u, *(const DWORD *)value.bytes.data()) << c.title;
            }
        }
        // The delete command removes the source with the service.
        ASSERT_TRUE(DeleteServiceAndEventSource(ProgramConnection(), name.c_str())) << c.title;
        // After the delete, the source key cannot be opened, which KeyValues reports as empty.
        EXPECT_TRUE(KeyValues(source).empty()) << c.title;
        ASSERT_TRUE(DeleteTestService(name));
    }
}

// A self-built service keeps the description it was created with, read
// through the manager and in its key, after the host's settings (which go
// through the manager) were written.
TEST_F(CreationTest, HostedServiceKeepsItsDescription)
{
    SERVICE_FORM form = Form(name, L"C:\\Tools\\app.exe", L"-v");
    ASSERT_TRUE(InstallHostedService(ProgramConnection(), &form, SrvanyPath, NULL))
        << GetLastError();

    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(),
                                     SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(service != NULL);
    // A 4096-byte block holds the structure and its string, so needed is not consulted.
    std::vector<BYTE> block(4096);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, block.data(),
                                     (DWORD)block.size(), &needed));
    CloseServiceHandle(service);
    // lpDescription points into the block and may be null, which is read as an empty description.
    LPCWSTR read = ((SERVICE_DESCRIPTIONW *)block.data())->lpDescription;
    EXPECT_EQ(L"由测试创建", std::wstring(read ? read : L""));
    bool found = false;
    for (const StoredValue &value : KeyValues(ServiceKeyPath(name)))
        if (value.name == L"Description") {
            found = true;
            EXPECT_EQ(Terminated(L"由测试创建"), value.bytes);
        }
    EXPECT_TRUE(found);
}

TEST_F(CreationTest, HostedServiceNeedsAUsableSrvany)
{
    // Three unusable host paths: empty, another file in the test directory, and a path under a
    // folder named absent; none may leave a service behind.
    for (std::wstring path : { std::wstring(L""), TestDirectory() + L"hostedapp.exe",
                               TestDirectory() + L"absent\\srvany.exe" }) {
        // This overwrites the global host path; SetUp restores it for the next test.
        StringCchCopyW(SrvanyPath, MAX_PATH, path.c_str());
        SERVICE_FORM form = Form(name, L"C:\\Tools\\app.exe", L"");
        EXPECT_FALSE(InstallHostedService(ProgramConnection(), &form, SrvanyPath, NULL)) << Narrow(path);
        EXPECT_FALSE(ServiceIsRegistered(name)) << Narrow(path);
    }
}

// The Parameters key exists already and refuses every write: the service
// just created is deleted again and the reason is the registry's.
TEST_F(CreationTest, HostedServiceIsDeletedWhenItsKeyCannotBeWritten)
{
    // The Parameters key is created before the service exists, so the install meets a key that is
    // already there.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, HostingKeyPath(name).c_str(), 0, NULL,
                                             0, KEY_ALL_ACCESS, NULL, &key, NULL));
    PSECURITY_DESCRIPTOR denied, allowed;
    // In SDDL, denied gives Everyone (WD) a deny of all key access (KA); allowed grants the same
    // and is used afterwards to undo it.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;KA;;;WD)", SDDL_REVISION_1,
                                                                     &denied, NULL));
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                     &allowed, NULL));
    // Only the DACL changes; this handle keeps the access it was opened with, so it can restore
    // the DACL later.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, denied));

    SERVICE_FORM form = Form(name, L"C:\\Tools\\app.exe", L"-x");
    // The refusal must surface as ERROR_ACCESS_DENIED and the new service must be gone.
    EXPECT_FALSE(InstallHostedService(ProgramConnection(), &form, SrvanyPath, NULL));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_FALSE(ServiceIsRegistered(name));
    // Reading the parameters of the deleted service fails even with no buffer.
    EXPECT_FALSE(ReadHostingParameters(ProgramConnection(), name.c_str(), NULL, 0));

    // The DACL is restored before the handle is closed, so TearDown's DeleteRegistryTree can
    // remove the key.
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, allowed);
    RegCloseKey(key);
    LocalFree(denied);
    LocalFree(allowed);
}

TEST_F(CreationTest, RewriteReplacesProgramFolderAndParameters)
{
    SERVICE_FORM form = Form(name, L"C:\\Old\\old.exe", L"-old");
    ASSERT_TRUE(InstallHostedService(ProgramConnection(), &form, SrvanyPath, NULL));

    // Only the values the record names are written; the others keep what
    // the row before left.
    struct {
        // Bit mask of the record's fields to write; AppDirectory is derived from Application and
        // written with it.
        DWORD present;
        const wchar_t *application;
        const wchar_t *parameters;
        // The expected values are cumulative: each row starts from what the row before stored, so
        // the rows must run in this order.
        const wchar_t *storedApplication;
        const wchar_t *storedFolder;
        const wchar_t *storedParameters;
    } cases[] = {
        { HOSTING_APPLICATION | HOSTING_APPPARAMETERS, L"C:\\New Place\\new.exe", L"--fresh 1",
          L"C:\\New Place\\new.exe", L"C:\\New Place\\", L"--fresh 1" },
        // empty arguments still written
        { HOSTING_APPLICATION | HOSTING_APPPARAMETERS, L"E:\\bin\\other.exe", L"",
          L"E:\\bin\\other.exe", L"E:\\bin\\", L"" },
        { HOSTING_APPPARAMETERS, L"C:\\Ignored\\x.exe", L"--only \"args\"",
          L"E:\\bin\\other.exe", L"E:\\bin\\", L"--only \"args\"" },
        { HOSTING_APPLICATION, L"D:\\Only\\program.exe", L"ignored",
          L"D:\\Only\\program.exe", L"D:\\Only\\", L"--only \"args\"" },
    };
    for (const auto &c : cases) {
        // The record is zeroed, so fields outside present hold empty strings and any write of them
        // would show in the stored values.
        HOSTING_PARAMETERS record = {};
        StringCchCopyW(record.application, _countof(record.application), c.application);
        StringCchCopyW(record.appParameters, _countof(record.appParameters), c.parameters);
        record.present = c.present;
        ASSERT_TRUE(RewriteHostingParameters(ProgramConnection(), name.c_str(), &record));

        // AppParameters always exists here because the service was created with "-old", so all
        // four string values are expected on every row.
        ExpectValues(HostingKeyPath(name),
                     { { L"Application", c.storedApplication }, { L"AppDirectory", c.storedFolder },
                       { L"AppParameters", c.storedParameters },
                       { HOSTING_MARKER_NAME, HOSTING_MARKER } },
                     Narrow(c.application).c_str());
    }
    // Rewriting the parameters never touches the service's binary path.
    EXPECT_EQ(L"\"" + SrvanyProgramPath() + L"\" ", StoredBinaryPath(name));
}

TEST_F(CreationTest, RewriteNeverCreatesTheKey)
{
    // CreateTestService makes a service with no Parameters key, so a rewrite must fail with
    // ERROR_FILE_NOT_FOUND rather than create one.
    ASSERT_TRUE(CreateTestService(name));
    HOSTING_PARAMETERS record = {};
    StringCchCopyW(record.application, _countof(record.application), L"C:\\x.exe");
    record.present = HOSTING_APPLICATION;
    EXPECT_FALSE(RewriteHostingParameters(ProgramConnection(), name.c_str(), &record));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    // The key still cannot be opened after the refused rewrite.
    EXPECT_TRUE(KeyValues(HostingKeyPath(name)).empty());
}

}  // namespace
