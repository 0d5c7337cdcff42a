// The self-built marker and the hosting values of a service's Parameters
// key, read from the real registry of the test prefix.
#include <gtest/gtest.h>

#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"

namespace {

// One row of the table behind ReadsMarkerAndValues: what to write under the service's Parameters
// key and what ReadHostingParameters must answer, once with no record and once with one.
struct HostingCase {
    const char *title;
    // False leaves the key unwritten, so the marker and all three values are skipped, whatever the
    // other fields say.
    bool writeKey;
    const wchar_t *marker;          // null: no marker value
    // The type the marker is stored under; the cases show REG_EXPAND_SZ is accepted just as REG_SZ
    // is.
    DWORD markerType;
    int applicationLength;          // -1: no Application value
    bool applicationTerminated;     // stored with its NUL
    BOOL expectedMarked;            // without a record
    BOOL expectedRead;              // with a record
    // Flags expected in the record's present field, checked only when the read with a record
    // succeeds.
    DWORD expectedPresent;
    // Rows that leave this field out get zero by aggregate initialisation, so their marker is
    // written without padding.
    int markerPadding;              // spaces after the marker, to overflow its buffer
};

// Every row that writes the key also writes AppDirectory and an empty AppParameters, so
// HOSTING_APPDIRECTORY is in every marked row and the empty values never count as present;
// Application lengths of 260 and 261 bracket the limit.
const HostingCase HostingCases[] = {
    { "exact marker", true, HOSTING_MARKER, REG_SZ, 20, false, TRUE, TRUE,
      HOSTING_APPLICATION | HOSTING_APPDIRECTORY },
    { "marker in lower case", true, L"{c47bc49d-b4ec-44ed-b9de-55e8ed318e39}", REG_SZ, 20, false,
      TRUE, TRUE, HOSTING_APPLICATION | HOSTING_APPDIRECTORY },
    { "marker stored as REG_EXPAND_SZ", true, HOSTING_MARKER, REG_EXPAND_SZ, 20, false, TRUE, TRUE,
      HOSTING_APPLICATION | HOSTING_APPDIRECTORY },
    { "no Parameters key", false, nullptr, REG_SZ, -1, false, FALSE, FALSE, 0 },
    { "key written by hand without marker", true, nullptr, REG_SZ, 20, false, FALSE, FALSE, 0 },
    { "empty marker", true, L"", REG_SZ, 20, false, FALSE, FALSE, 0 },
    { "another GUID", true, L"{00000000-0000-0000-0000-000000000000}", REG_SZ, 20, false, FALSE,
      FALSE, 0 },
    { "marker longer than its buffer", true, HOSTING_MARKER, REG_SZ, 20, false, FALSE, FALSE, 0,
      200 },
    { "no Application value", true, HOSTING_MARKER, REG_SZ, -1, false, TRUE, TRUE,
      HOSTING_APPDIRECTORY },
    { "empty Application value", true, HOSTING_MARKER, REG_SZ, 0, false, TRUE, TRUE,
      HOSTING_APPDIRECTORY },
    { "Application of 260 characters without NUL", true, HOSTING_MARKER, REG_SZ, 260, false, TRUE,
      TRUE, HOSTING_APPLICATION | HOSTING_APPDIRECTORY },
    { "Application of 260 characters with NUL", true, HOSTING_MARKER, REG_SZ, 260, true, TRUE,
      TRUE, HOSTING_APPLICATION | HOSTING_APPDIRECTORY },
    // Too long for the field: the service is self-built all the same, and
    // the value is held, never read cut.
    { "Application of 261 characters", true, HOSTING_MARKER, REG_SZ, 261, false, TRUE, TRUE,
      HOSTING_APPDIRECTORY },
};

// Each case gets its own uniquely named service, created in SetUp and deleted in TearDown, so a
// Parameters key written by one case cannot be seen by the next.
class HostingParametersTest : public testing::TestWithParam<HostingCase> {
protected:
    void SetUp() override
    {
        name = UniqueServiceName(L"hosting");
        ASSERT_TRUE(CreateTestService(name));
    }
    void TearDown() override { DeleteTestService(name); }

    std::wstring name;
};

TEST_P(HostingParametersTest, ReadsMarkerAndValues)
{
    const HostingCase &c = GetParam();
    const std::wstring key = HostingKeyPath(name);
    // Lengths of -1 and 0 both give an empty string; the letters cycle a to z, so a read that is
    // cut or shifted compares unequal (28 characters give "abc…zab").
    std::wstring application(c.applicationLength > 0 ? c.applicationLength : 0, L'a');
    for (size_t i = 0; i < application.size(); i++)
        application[i] = L'a' + (i % 26);

    if (c.writeKey) {
        if (c.marker) {
            // Spaces are added after the marker; with 200 of them the value starts with the marker
            // yet must not be taken as one.
            std::wstring marker = std::wstring(c.marker) + std::wstring(c.markerPadding, L' ');
            // The byte count covers only the characters, with no NUL, so the reader has to cope
            // with an unterminated REG_SZ.
            ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, key, HOSTING_MARKER_NAME,
                                           c.markerType, marker.c_str(),
                                           (DWORD)(marker.size() * sizeof(WCHAR))));
        }
        if (c.applicationLength >= 0) {
            // One extra WCHAR when the case asks for the terminator: 260 characters give 520 bytes
            // without it and 522 with it.
            DWORD bytes = (DWORD)((application.size() + (c.applicationTerminated ? 1 : 0)) *
                                  sizeof(WCHAR));
            ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, key, L"Application", REG_SZ,
                                           application.c_str(), bytes));
        }
        ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, key, L"AppDirectory",
                                            L"C:\\hosted\\"));
        ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, key, L"AppParameters", L""));
    }

    // With no record and a size of 0 the call answers only whether the marker is there.
    EXPECT_EQ(c.expectedMarked, ReadHostingParameters(ProgramConnection(), name.c_str(), NULL, 0)) << c.title;

    HOSTING_PARAMETERS parameters;
    // A non-zero fill, so a field the read leaves untouched cannot pass as an empty string or a
    // zero flag.
    memset(&parameters, 0xCC, sizeof(parameters));
    BOOL read = ReadHostingParameters(ProgramConnection(), name.c_str(), &parameters, sizeof(parameters));
    EXPECT_EQ(c.expectedRead, read) << c.title;
    if (read) {
        EXPECT_EQ(c.expectedPresent, parameters.present) << c.title;
        // An Application over 260 characters is flagged in held, its slot records the state and
        // the full length, and the text itself stays empty instead of being cut.
        bool held = c.applicationLength > 260;
        EXPECT_EQ(held ? (DWORD)HOSTING_APPLICATION : 0u, parameters.held) << c.title;
        if (held) {
            EXPECT_EQ(HOSTED_VALUE_TOO_LONG, parameters.values[HOSTED_INDEX_APPLICATION].state);
            EXPECT_EQ((DWORD)c.applicationLength, parameters.values[HOSTED_INDEX_APPLICATION].length);
            EXPECT_STREQ(L"", parameters.application) << c.title;
        } else if (c.applicationLength > 0) {
            EXPECT_EQ(application, std::wstring(parameters.application)) << c.title;
        }
        EXPECT_STREQ(L"C:\\hosted\\", parameters.appDirectory) << c.title;
        EXPECT_STREQ(L"", parameters.appParameters) << c.title;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostingParametersTest, testing::ValuesIn(HostingCases));

// Only the stopped, running and paused states have a text of their own; every pending state and 0
// share the unknown text.
TEST(ShortStateText, NamesTheThreeSteadyStatesAndNothingElse)
{
    EXPECT_STREQ(L"已经停止", ShortStateText(SERVICE_STOPPED));
    EXPECT_STREQ(L"正在运行", ShortStateText(SERVICE_RUNNING));
    EXPECT_STREQ(L"已经暂停", ShortStateText(SERVICE_PAUSED));
    for (DWORD pending : { (DWORD)SERVICE_START_PENDING, (DWORD)SERVICE_STOP_PENDING,
                           (DWORD)SERVICE_CONTINUE_PENDING, (DWORD)SERVICE_PAUSE_PENDING, (DWORD)0 })
        EXPECT_STREQ(L"未知状态", ShortStateText(pending)) << pending;
}

// The image depends on the service type, on whether the named service carries the marker, and on
// the state; one marked service and one plain one are made for it.
TEST(ServiceImageIndex, KindAndStateChooseTheImage)
{
    std::wstring selfBuilt = UniqueServiceName(L"image");
    ScopedTestService guard(selfBuilt);
    ASSERT_TRUE(CreateTestService(selfBuilt));
    // The marker is written without a terminator, which the program's read must still match.
    ASSERT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(selfBuilt),
                                        HOSTING_MARKER_NAME, HOSTING_MARKER));
    std::wstring plain = UniqueServiceName(L"plain");
    ScopedTestService plainGuard(plain);
    ASSERT_TRUE(CreateTestService(plain));

    // Expected images: own or shared process 0, 1 or 2 for running, stopped or paused; drivers 3,
    // 4 or 5; self-built 6, 7 or 8. A pending state takes the running image of its kind, as the
    // start and stop pending rows show.
    struct {
        DWORD type;
        const wchar_t *name;
        DWORD state;
        int image;
    } cases[] = {
        { SERVICE_WIN32_OWN_PROCESS, plain.c_str(), SERVICE_RUNNING, 0 },
        { SERVICE_WIN32_OWN_PROCESS, plain.c_str(), SERVICE_STOPPED, 1 },
        { SERVICE_WIN32_SHARE_PROCESS, plain.c_str(), SERVICE_PAUSED, 2 },
        { SERVICE_WIN32_OWN_PROCESS, plain.c_str(), SERVICE_START_PENDING, 0 },
        { SERVICE_KERNEL_DRIVER, nullptr, SERVICE_RUNNING, 3 },
        { SERVICE_FILE_SYSTEM_DRIVER, nullptr, SERVICE_STOPPED, 4 },
        { SERVICE_KERNEL_DRIVER, nullptr, SERVICE_PAUSED, 5 },
        { SERVICE_RECOGNIZER_DRIVER, nullptr, SERVICE_STOPPED, 1 },
        { 0, nullptr, SERVICE_RUNNING, 0 },
        { SERVICE_WIN32_OWN_PROCESS, selfBuilt.c_str(), SERVICE_RUNNING, 6 },
        { SERVICE_WIN32_OWN_PROCESS, selfBuilt.c_str(), SERVICE_STOPPED, 7 },
        { SERVICE_WIN32_OWN_PROCESS, selfBuilt.c_str(), SERVICE_PAUSED, 8 },
        { SERVICE_WIN32_OWN_PROCESS, selfBuilt.c_str(), SERVICE_STOP_PENDING, 6 },
        // Interactive self-built services keep the plain image; without a
        // name the self-built test is skipped.
        { SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, selfBuilt.c_str(),
          SERVICE_RUNNING, 0 },
        { SERVICE_WIN32_OWN_PROCESS, nullptr, SERVICE_STOPPED, 1 },
    };
    // Every row is checked even after a mismatch, and type and state are printed to tell the rows
    // apart.
    for (const auto &c : cases)
        EXPECT_EQ(c.image, ServiceImageIndex(ProgramConnection(), c.type, c.name, c.state))
            << "type " << c.type << " state " << c.state;
}

}  // namespace
