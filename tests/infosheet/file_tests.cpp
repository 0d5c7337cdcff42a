// The file page and what it reads: which file a service shows (the hosted
// program of a self-built service, a driver's system-relative path), the
// size of files that are open or larger than 4 GB, deleted executables, and
// version descriptions from crafted version resources, malformed ones
// included.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "infosheet/infosheet.h"
#include "import_slots.h"
#include "infosheet_test_support.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "ui/ui.h"
#include "version_fixture.h"
#include "window_actions.h"

namespace {

const ULONGLONG FIVE_GIGABYTES = 5ull << 30;

struct FilePageView {
    std::wstring path;          // the page's file (FilePagePath)
    std::wstring name;
    std::wstring location;
    std::wstring size;
    std::wstring description;
    bool openEnabled = false;
    bool propertiesEnabled = false;
    bool hasIcon = false;
    std::wstring commandLine;   // the binary path as stored
    std::wstring warning;
};

FilePageView ReadFilePage(HWND sheet)
{
    FilePageView view;
    HWND page = TabPagesOf(sheet)->pages[SHEET_PAGE_FILE];
    view.path = SheetStateOf(page)->filePagePath;
    view.name = WindowTextOf(GetDlgItem(page, IDC_FILE_NAME));
    view.location = WindowTextOf(GetDlgItem(page, IDC_FILE_LOCATION));
    view.size = WindowTextOf(GetDlgItem(page, IDC_FILE_SIZE));
    view.description = WindowTextOf(GetDlgItem(page, IDC_FILE_DESCRIPTION));
    view.openEnabled = IsWindowEnabled(GetDlgItem(page, IDC_FILE_OPEN_LOCATION)) != FALSE;
    view.propertiesEnabled = IsWindowEnabled(GetDlgItem(page, IDC_FILE_PROPERTIES)) != FALSE;
    view.hasIcon = SendDlgItemMessageW(page, IDC_FILE_ICON, STM_GETICON, 0, 0) != 0;
    view.commandLine = WindowTextOf(GetDlgItem(page, IDC_FILE_COMMAND_LINE));
    view.warning = WindowTextOf(GetDlgItem(page, IDC_FILE_WARNING));
    return view;
}

std::wstring ByteSizeText(ULONGLONG size)
{
    WCHAR text[64] = L"";
    StrFormatByteSizeW((LONGLONG)size, text, _countof(text));
    return text;
}

// Lengthens a program the test wrote to a size of its choosing: the bytes
// after its image are no part of it, and the program still runs. It only
// ever grows the file: a size below the program's own (the 64-bit test
// service program is larger than the 32-bit one) would cut the image short,
// so that is a failure of the test's set-up, not a shorter file.
bool PadFile(const std::wstring &path, LONGLONG size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER current = {};
    LARGE_INTEGER end;
    end.QuadPart = size;
    bool padded = GetFileSizeEx(file, &current) && current.QuadPart <= size &&
                  SetFilePointerEx(file, end, NULL, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return padded;
}

ULONGLONG SizeOnDisk(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

std::wstring Directory(UINT (WINAPI *get)(LPWSTR, UINT))
{
    WCHAR path[MAX_PATH] = L"";
    get(path, MAX_PATH);
    return path;
}

// The location field holds the path, shortened with an ellipsis when it
// does not fit.
void ExpectLocationShows(const std::wstring &path, const std::wstring &location)
{
    if (location.find(L"...") == std::wstring::npos) {
        EXPECT_EQ(path, location);
    } else {
        std::wstring name = PathFindFileNameW(path.c_str());
        EXPECT_EQ(path.substr(0, 3), location.substr(0, 3)) << Narrow(location);
        EXPECT_NE(std::wstring::npos, location.find(name.substr(0, 4))) << Narrow(location);
    }
}

class FilePageTest : public SheetTestBase {
protected:
    // A file of the test's own in the test directory, removed after the test.
    std::wstring TestFile(const std::wstring &name)
    {
        std::wstring path = TestDirectory() + name;
        files.push_back(path);
        return path;
    }

    // A service that Kelvane's marker makes self-built, hosting application.
    std::wstring CreateSelfBuilt(const wchar_t *prefix, const std::wstring &application,
                                 bool marker = true)
    {
        std::wstring name = Create(prefix);
        if (marker) {
            EXPECT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(name),
                                                HOSTING_MARKER_NAME, HOSTING_MARKER));
        }
        EXPECT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(name),
                                            HOSTING_APPLICATION_NAME, application));
        return name;
    }

    FilePageView Show(const std::wstring &name)
    {
        FilePageView view;
        Select(name);
        EXPECT_EQ(1, OpenSheet([&](HWND sheet) { view = ReadFilePage(sheet); }));
        return view;
    }
};

TEST_F(FilePageTest, SelfBuiltServiceShowsTheHostedProgram)
{
    std::wstring program = TestFile(L"hosted program.exe");
    std::vector<BYTE> version = LayOut(VersionInfo({ { L"080404B0", L"托管程序描述" } }, nullptr));
    ASSERT_TRUE(WriteProgramWithVersion(program, &version));
    ASSERT_TRUE(PadFile(program, 1234567));
    std::wstring name = CreateSelfBuilt(L"filehost", program);

    FilePageView view = Show(name);
    EXPECT_EQ(program, view.path);
    EXPECT_EQ(L"hosted program.exe", view.name);
    ExpectLocationShows(program, view.location);
    EXPECT_EQ(L"1.17 MB", view.size);
    EXPECT_EQ(GetUserDefaultLangID() == 0x0804 ? L"托管程序描述" : L"", view.description);
    EXPECT_TRUE(view.openEnabled);
    EXPECT_TRUE(view.propertiesEnabled);
    EXPECT_TRUE(view.hasIcon);
}

TEST_F(FilePageTest, OwnProcessServiceWithoutTheMarkerShowsItsOwnProgram)
{
    std::wstring other = TestFile(L"not hosted.exe");
    ASSERT_TRUE(WriteProgramWithVersion(other, nullptr));
    std::wstring name = CreateSelfBuilt(L"filenomark", other, false);

    FilePageView view = Show(name);
    EXPECT_EQ(TestServiceProgramPath(), view.path);
    EXPECT_EQ(L"testsvc.exe", view.name);
    EXPECT_EQ(ByteSizeText(SizeOnDisk(TestServiceProgramPath())), view.size);
    EXPECT_EQ(L"", view.description) << "the test service program has no version resource";
}

TEST_F(FilePageTest, DriverPathsRelativeToTheSystemShowTheRealFile)
{
    struct DriverCase {
        const wchar_t *binaryPath;
        std::wstring file;
    };
    const DriverCase cases[] = {
        { L"\\SystemRoot\\system32\\drivers\\mountmgr.sys",
          Directory(GetWindowsDirectoryW) + L"\\system32\\drivers\\mountmgr.sys" },
        { L"system32\\drivers\\http.sys", Directory(GetSystemDirectoryW) + L"\\drivers\\http.sys" },
    };
    for (const DriverCase &c : cases) {
        SCOPED_TRACE(Narrow(c.binaryPath));
        ASSERT_TRUE(PathFileExistsW(c.file.c_str())) << Narrow(c.file);
        TestServiceOptions options;
        options.serviceType = SERVICE_KERNEL_DRIVER;
        options.startType = SERVICE_DEMAND_START;
        options.binaryPath = c.binaryPath;
        std::wstring name = Create(L"filedrv", options);

        FilePageView view = Show(name);
        EXPECT_EQ(0, lstrcmpiW(c.file.c_str(), view.path.c_str())) << Narrow(view.path);
        EXPECT_EQ(std::wstring(PathFindFileNameW(c.file.c_str())), view.name);
        EXPECT_EQ(ByteSizeText(SizeOnDisk(c.file)), view.size);
        EXPECT_TRUE(view.openEnabled);
    }
}

TEST_F(FilePageTest, DeletedExecutableShowsNameAndPlaceWithoutSizeOrButtons)
{
    std::wstring program = TestFile(L"deleted program.exe");
    ASSERT_TRUE(WriteProgramWithVersion(program, nullptr));
    TestServiceOptions options;
    options.binaryPath = L"\"" + program + L"\"";
    std::wstring name = Create(L"filegone", options);
    ASSERT_TRUE(DeleteFileW(program.c_str()));

    FilePageView view = Show(name);
    EXPECT_EQ(program, view.path);
    EXPECT_EQ(L"deleted program.exe", view.name);
    ExpectLocationShows(program, view.location);
    EXPECT_EQ(L"N/A", view.size);
    EXPECT_EQ(L"N/A", view.description);
    EXPECT_FALSE(view.openEnabled);
    EXPECT_FALSE(view.propertiesEnabled);
    EXPECT_TRUE(view.hasIcon) << "the icon of its extension";
}

TEST_F(FilePageTest, RunningProgramShowsItsRealSize)
{
    // A running service's program is open already: by the service's process
    // and, here, by the test too, as any reader would hold it.
    std::wstring program = TestFile(L"running copy.exe");
    ASSERT_TRUE(WriteProgramWithVersion(program, nullptr));
    ASSERT_TRUE(PadFile(program, 3000000)) << "larger than either target's test service program";
    TestServiceOptions options;
    options.binaryPath = L"\"" + program + L"\"";
    std::wstring name = Create(L"filerun", options);
    ASSERT_TRUE(StartTestService(name)) << GetLastError();
    ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    HANDLE reader = CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    HANDLE exclusive = CreateFileW(program.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_EQ(INVALID_HANDLE_VALUE, exclusive) << "an open without sharing fails on this file";
    if (exclusive != INVALID_HANDLE_VALUE)
        CloseHandle(exclusive);

    FilePageView view = Show(name);
    CloseHandle(reader);
    EXPECT_EQ(L"2.86 MB", view.size);
}

TEST_F(FilePageTest, FileOverFourGigabytesShowsItsWholeSize)
{
    std::wstring big = TestFile(L"large hosted.dat");
    HANDLE file = CreateFileW(big.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)(FIVE_GIGABYTES + 123);
    ASSERT_TRUE(SetFilePointerEx(file, end, NULL, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);

    ULONGLONG size = 0;
    ASSERT_TRUE(ReadFileSize(big.c_str(), &size));
    EXPECT_EQ(FIVE_GIGABYTES + 123, size);
    EXPECT_FALSE(ReadFileSize((big + L".missing").c_str(), &size));

    std::wstring name = CreateSelfBuilt(L"filebig", big);
    FilePageView view = Show(name);
    EXPECT_EQ(L"5.00 GB", view.size);
    EXPECT_NE(ByteSizeText(123), view.size) << "not only the low 32 bits";
    EXPECT_EQ(L"", view.description);
}

// The page's two buttons, clicked on the sheet opened through the main
// window: 打开位置 asks the shell to open Explorer with the file selected,
// 属性 asks for the file's properties sheet, for a hosted program whose
// path has spaces and Chinese characters. The shell is observed where the
// program calls it: the test executable's import slot of ShellExecuteExW
// records each request and answers success without running it, since a
// real Explorer window would stay open on the test's desktop (under Wine
// it is Wine's own explorer.exe) and a properties sheet is a window of the
// shell that no test can close.
struct ShellRequest {
    std::wstring verb, file, parameters;
    ULONG mask;
    HWND window;
    int show;
};
std::vector<ShellRequest> ShellRequests;

BOOL WINAPI RecordShellExecute(SHELLEXECUTEINFOW *execute)
{
    ShellRequests.push_back({ execute->lpVerb ? execute->lpVerb : L"",
                              execute->lpFile ? execute->lpFile : L"",
                              execute->lpParameters ? execute->lpParameters : L"",
                              execute->fMask, execute->hwnd, execute->nShow });
    execute->hInstApp = (HINSTANCE)33;      // what a started request answers
    return TRUE;
}

TEST_F(FilePageTest, ButtonsHandTheWholePathToTheShell)
{
    std::wstring program = TestFile(L"托管 程序, 测试 (x86).exe");
    ASSERT_TRUE(WriteProgramWithVersion(program, nullptr));
    std::wstring name = CreateSelfBuilt(L"filebuttons", program);
    Select(name);

    ShellRequests.clear();
    ScopedImportReplacement shell("ShellExecuteExW", (void *)RecordShellExecute);
    ASSERT_GT(shell.Count(), 0u);
    HWND page = NULL;
    bool enabled[2] = {};
    DialogDriver sheets([&](HWND sheet) {
        WhenShown(sheet, [&, sheet] {
            ClickTab(GetDlgItem(sheet, IDC_INFO_TAB), SHEET_PAGE_FILE);
            page = TabPagesOf(sheet)->pages[SHEET_PAGE_FILE];
            const int buttons[] = { IDC_FILE_OPEN_LOCATION, IDC_FILE_PROPERTIES };
            for (int i = 0; i < 2; i++) {
                HWND button = GetDlgItem(page, buttons[i]);
                enabled[i] = IsWindowEnabled(button) && IsWindowVisible(button);
                SendMessageW(button, BM_CLICK, 0, 0);
            }
            PostClick(sheet, IDOK);
        });
    });
    SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
    EXPECT_EQ(1, sheets.Count());
    shell.Restore();

    EXPECT_TRUE(enabled[0]);
    EXPECT_TRUE(enabled[1]);
    ASSERT_EQ(2u, ShellRequests.size());
    const ShellRequest &open = ShellRequests[0];
    EXPECT_EQ(L"open", open.verb);
    EXPECT_EQ(L"Explorer.exe", open.file);
    // Explorer reads "/select," up to the next comma unless the path is
    // quoted: the whole path, commas, spaces and all, inside one pair.
    EXPECT_EQ(L"/e,/select,\"" + program + L"\"", open.parameters) << Narrow(open.parameters);
    EXPECT_EQ(SW_SHOWNORMAL, open.show);

    const ShellRequest &properties = ShellRequests[1];
    EXPECT_EQ(L"properties", properties.verb);
    EXPECT_EQ(program, properties.file) << Narrow(properties.file);
    EXPECT_EQ(L"", properties.parameters);
    EXPECT_EQ((ULONG)SEE_MASK_INVOKEIDLIST, properties.mask & SEE_MASK_INVOKEIDLIST);
    EXPECT_EQ(page, properties.window) << "owned by the page";
}

TEST(SelectParametersTest, PathGoesToExplorerInDoubleQuotes)
{
    WCHAR parameters[279];
    BuildSelectParameters(L"C:\\Program Files\\Kelvane Test\\host.exe", parameters,
                          _countof(parameters));
    EXPECT_STREQ(L"/e,/select,\"C:\\Program Files\\Kelvane Test\\host.exe\"", parameters);

    // A path that does not fit is cut, and the text still ends.
    std::wstring longPath = L"C:\\" + std::wstring(300, L'x') + L".exe";
    BuildSelectParameters(longPath.c_str(), parameters, _countof(parameters));
    EXPECT_EQ(278, lstrlenW(parameters));
}

// ---- version descriptions --------------------------------------------------

std::wstring UserTable()
{
    WCHAR key[9];
    wsprintfW(key, L"%04X04B0", GetUserDefaultLangID());
    return key;
}

class VersionDescriptionTest : public testing::Test {
protected:
    void TearDown() override
    {
        for (const std::wstring &file : files)
            DeleteFileW(file.c_str());
    }

    // The description the file page reads from a program carrying block.
    std::wstring DescriptionOf(const std::vector<BYTE> *block)
    {
        std::wstring path = TestDirectory() + L"version" + std::to_wstring(files.size()) + L".exe";
        files.push_back(path);
        EXPECT_TRUE(WriteProgramWithVersion(path, block));
        WCHAR text[VERSION_TEXT_LENGTH];
        lstrcpyW(text, L"(untouched)");
        ReadVersionDescription(path.c_str(), text, _countof(text));
        return text;
    }

    std::vector<std::wstring> files;
};

TEST_F(VersionDescriptionTest, TranslationChoosesTheTable)
{
    const std::vector<std::pair<WORD, WORD>> english = { { 0x0409, 0x04E4 } };
    const std::vector<std::pair<WORD, WORD>> two = { { 0x0409, 0x04E4 },
                                                     { GetUserDefaultLangID(), 0x04B0 } };
    const std::vector<std::pair<WORD, WORD>> twoOthers = { { 0x0409, 0x04E4 },
                                                           { 0x0407, 0x04E4 } };
    struct Case {
        const char *label;
        std::vector<std::pair<std::wstring, std::wstring>> tables;
        const std::vector<std::pair<WORD, WORD>> *translations;
        std::wstring expected;
    };
    const Case cases[] = {
        { "one translation, not the user's language",
          { { L"040904e4", L"English description" } }, &english, L"English description" },
        { "two translations: the user's language with 04B0",
          { { L"040904E4", L"English description" }, { UserTable(), L"用户语言的描述" } },
          &two, L"用户语言的描述" },
        { "two translations, none of them the user's",
          { { L"040904E4", L"English description" }, { L"040704E4", L"Beschreibung" } },
          &twoOthers, L"" },
        { "no translation table: the user's language with 04B0",
          { { L"040904E4", L"English description" }, { UserTable(), L"无翻译表的描述" } },
          nullptr, L"无翻译表的描述" },
        { "no translation table and no table of the user's language",
          { { L"040904E4", L"English description" } }, nullptr, L"" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<BYTE> block = LayOut(VersionInfo(c.tables, c.translations));
        EXPECT_EQ(Narrow(c.expected), Narrow(DescriptionOf(&block)));
    }
    EXPECT_EQ("", Narrow(DescriptionOf(nullptr))) << "a program without version resource";
}

TEST_F(VersionDescriptionTest, MalformedResourcesGiveAnEmptyDescription)
{
    const std::vector<std::pair<WORD, WORD>> english = { { 0x0409, 0x04E4 } };
    const std::vector<BYTE> good =
        LayOut(VersionInfo({ { L"040904E4", L"Good description" } }, &english));
    ASSERT_EQ("Good description", Narrow(DescriptionOf(&good)));

    int table = NodeOffset(good, L"040904E4");
    int description = NodeOffset(good, L"FileDescription");
    int company = NodeOffset(good, L"CompanyName");
    int translation = NodeOffset(good, L"Translation");
    ASSERT_GT(table, 0);
    ASSERT_GT(description, table);
    ASSERT_GT(company, table);
    ASSERT_GT(translation, description);

    struct Case {
        const char *label;
        std::function<void(std::vector<BYTE> &)> damage;
        std::wstring expected;
    };
    const Case cases[] = {
        { "a child longer than its parent",
          [&](std::vector<BYTE> &b) { PutWord(b, description, 0x4000); }, L"" },
        { "a child of length 0 ahead of the description",
          [&](std::vector<BYTE> &b) { PutWord(b, company, 0); }, L"" },
        { "a key without its NUL inside the node",
          [&](std::vector<BYTE> &b) { PutWord(b, description, 6 + 8); }, L"" },
        { "a root that is not VS_VERSION_INFO",
          [&](std::vector<BYTE> &b) { PutWord(b, 6, L'X'); }, L"" },
        { "a root longer than the resource",
          [&](std::vector<BYTE> &b) { PutWord(b, 0, 0xFFF0); }, L"" },
        { "a resource cut inside the string table",
          [&](std::vector<BYTE> &b) { b.resize(table + 20); }, L"" },
        { "a resource cut inside the description's text",
          [&](std::vector<BYTE> &b) { b.resize(description + 40 + 6); }, L"" },
        // The translation does not fit its node: no usable translation, so
        // the user's language with 04B0, which this file does not have.
        { "a translation value past its node",
          [&](std::vector<BYTE> &b) { PutWord(b, translation + 2, 400); }, L"" },
        // Some writers count a text in bytes: the text is cut at its node.
        { "a text length counted in bytes",
          [&](std::vector<BYTE> &b) { PutWord(b, description + 2, 2 * 17); },
          L"Good description" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<BYTE> block = good;
        c.damage(block);
        EXPECT_EQ(Narrow(c.expected), Narrow(DescriptionOf(&block)));
    }
}

// A buffer whose last byte is followed by an inaccessible page.
class GuardedBlock {
public:
    explicit GuardedBlock(const std::vector<BYTE> &bytes)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_t page = info.dwPageSize;
        size_t usable = (bytes.size() + page - 1) / page * page + page;
        base_ = (BYTE *)VirtualAlloc(NULL, usable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        VirtualProtect(base_ + usable, page, PAGE_NOACCESS, &old);
        data_ = base_ + usable - bytes.size();
        memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBlock() { VirtualFree(base_, 0, MEM_RELEASE); }
    const BYTE *Data() const { return data_; }

private:
    BYTE *base_;
    BYTE *data_;
};

// Nodes start on 4-byte boundaries of the block, so the walk is checked on
// blocks that start on one: the cut ones end at the guard page when their
// size is a multiple of 4, a few bytes before it otherwise.
// With full, a value found must be that text or a part of its beginning.
void ExpectBoundedLookup(const std::vector<BYTE> &bytes, const std::wstring *full)
{
    std::vector<BYTE> padded = bytes;
    while (padded.size() % 4)
        padded.push_back(0xCC);
    GuardedBlock guarded(padded);
    const void *value = nullptr;
    UINT length = 0;
    if (FindVersionValue(guarded.Data(), (DWORD)bytes.size(),
                         L"\\StringFileInfo\\040904E4\\FileDescription", &value, &length)) {
        const BYTE *begin = (const BYTE *)value;
        ASSERT_GE(begin, guarded.Data());
        ASSERT_LE(begin + length * sizeof(WCHAR), guarded.Data() + bytes.size());
        if (full) {
            std::wstring text((const WCHAR *)value, length);
            text = text.c_str();
            ASSERT_EQ(0u, full->find(text)) << "only the description or a part of it";
        }
    }
}

TEST(VersionWalkTest, EveryCutAndEveryDamagedByteStaysInsideTheBlock)
{
    const std::vector<std::pair<WORD, WORD>> english = { { 0x0409, 0x04E4 } };
    const std::vector<BYTE> good =
        LayOut(VersionInfo({ { L"040904E4", L"Good description" } }, &english));

    const void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(FindVersionValue(good.data(), (DWORD)good.size(),
                                 L"\\StringFileInfo\\040904e4\\FileDescription", &value, &length));
    EXPECT_EQ(std::wstring(L"Good description"), (const WCHAR *)value);
    EXPECT_EQ(17u, length);
    ASSERT_TRUE(FindVersionValue(good.data(), (DWORD)good.size(), L"\\VarFileInfo\\Translation",
                                 &value, &length));
    EXPECT_EQ(4u, length);
    EXPECT_FALSE(FindVersionValue(good.data(), (DWORD)good.size(),
                                  L"\\StringFileInfo\\080404B0\\FileDescription", &value, &length));
    EXPECT_FALSE(FindVersionValue(NULL, 0, L"\\VarFileInfo\\Translation", &value, &length));

    const std::wstring full = L"Good description";
    for (size_t cut = 0; cut < good.size(); cut++) {
        SCOPED_TRACE(cut);
        std::vector<BYTE> bytes(good.begin(), good.begin() + cut);
        ASSERT_NO_FATAL_FAILURE(ExpectBoundedLookup(bytes, &full));
    }

    // Deterministic damage: one to four bytes of the good block replaced.
    unsigned int seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 20000; round++) {
        std::vector<BYTE> bytes = good;
        int changes = 1 + next() % 4;
        for (int i = 0; i < changes; i++)
            bytes[next() % bytes.size()] = (BYTE)next();
        if (next() % 4 == 0)
            bytes.resize(next() % bytes.size());
        ASSERT_NO_FATAL_FAILURE(ExpectBoundedLookup(bytes, nullptr)) << round;
    }
}

}  // namespace

// A hosted program stored as no text the page can show: its problem in the
// location, and nothing to open.
TEST_F(FilePageTest, HostedProgramOfTheWrongTypeOrTooLongShowsItsProblem)
{
    const DWORD number = 0x4341;
    std::vector<BYTE> longText(1264, 0);
    for (size_t i = 0; i + 3 < longText.size(); i += 2)
        longText[i] = 'x';
    struct {
        const char *title;
        DWORD type;
        std::vector<BYTE> data;
        std::wstring shown;
    } cases[] = {
        { "REG_DWORD", REG_DWORD, std::vector<BYTE>((const BYTE *)&number, (const BYTE *)&number + 4),
          L"类型不对：REG_DWORD" },
        { "1,264 bytes", REG_SZ, longText, L"值太长（631 个字符），不能在此编辑，保持原样" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::wstring name = CreateSelfBuilt(L"fileodd", L"C:\\unused.exe");
        ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), HOSTING_APPLICATION_NAME,
                                       c.type, c.data.data(), (DWORD)c.data.size()));
        FilePageView view = Show(name);
        EXPECT_EQ(c.shown, view.location);
        EXPECT_EQ(L"", view.path);
        EXPECT_FALSE(view.openEnabled);
        EXPECT_FALSE(view.propertiesEnabled);
    }
}

// C:\Program.exe planted beside "C:\Program Files\...": the manager runs it
// for the unquoted binary path, with or without arguments, and the page
// shows it, the binary path as stored, and a warning. Quoted, the path is
// what it says.
TEST_F(FilePageTest, UnquotedPathWithBlanksThatRunsAnotherFileIsWarnedAbout)
{
    const std::wstring folder = L"C:\\Program Files\\KvT x y";
    const std::wstring program = folder + L"\\svc.exe";
    const std::wstring planted = L"C:\\Program.exe";
    ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(planted.c_str()))
        << "C:\\Program.exe is there before the test";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CopyFileW(TestServiceProgramPath().c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(TestServiceProgramPath().c_str(), planted.c_str(), FALSE));
    struct Removal {
        std::function<void()> action;
        ~Removal() { action(); }
    } removed{ [&] {
        DeleteFileW(planted.c_str());
        DeleteFileW(program.c_str());
        RemoveDirectoryW(folder.c_str());
    } };
    ASSERT_TRUE(PadFile(planted, 777777));
    const std::wstring warning = L"警告：命令行有空格却没有引号，Windows 会先运行 " + planted;

    struct {
        std::wstring binaryPath;
        std::wstring file;
        std::wstring warning;
    } cases[] = {
        { program, planted, warning },
        { program + L" -k netsvcs", planted, warning },
        { L"\"" + program + L"\" -k", program, L"" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.binaryPath));
        TestServiceOptions options;
        options.binaryPath = c.binaryPath;
        std::wstring name = Create(L"fileunquoted", options);
        FilePageView view = Show(name);
        EXPECT_EQ(c.file, view.path);
        EXPECT_EQ(std::wstring(PathFindFileNameW(c.file.c_str())), view.name);
        EXPECT_EQ(ByteSizeText(SizeOnDisk(c.file)), view.size);
        EXPECT_EQ(c.binaryPath, view.commandLine);
        EXPECT_EQ(c.warning, view.warning);
    }

    // 修改 offers to quote it; accepted, the path is quoted and the
    // arguments stay.
    TestServiceOptions options;
    options.binaryPath = program + L" -k netsvcs";
    std::wstring name = Create(L"filequote", options);
    Select(name);
    std::vector<RecordedMessageBox> boxes;
    {
        MessageBoxDriver driver({ IDYES, IDYES, IDOK });
        DialogDriver dialogs([&](HWND dialog) {
            if (!GetDlgItem(dialog, IDC_DISPLAY_NAME))
                return;
            WhenShown(dialog, [&](HWND shown) {
                EXPECT_EQ(program, WindowTextOf(GetDlgItem(shown, IDC_PROGRAM_PATH)));
                EXPECT_EQ(L"-k netsvcs", WindowTextOf(GetDlgItem(shown, IDC_START_PARAMETERS)));
                PressOkOrCancel(shown);
            });
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_MODIFY, 0);
        boxes = driver.Boxes();
    }
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(name + L" 的命令行有空格却没有引号，Windows 会先运行 " + planted +
                  L"。\n\n是否给程序路径加上引号？",
              boxes[0].text);
    LPQUERY_SERVICE_CONFIGW config = ReadServiceConfig(ProgramConnection(), name.c_str());
    ASSERT_NE(nullptr, config);
    EXPECT_EQ(L"\"" + program + L"\" -k netsvcs", std::wstring(config->lpBinaryPathName));
    LocalFree(config);
}

// Names that lie: the general page's display name and the file page's name
// and command line show the characters that change how they read as code
// points.
TEST_F(FilePageTest, HiddenCharactersShowAsCodePointsOnTheSheet)
{
    TestServiceOptions options;
    options.displayName = L"Win\x200B" L"dows Update";
    options.binaryPath = L"C:\\kv\\invoice\x202Etxt.exe";
    std::wstring name = Create(L"filehidden", options);
    Select(name);
    std::wstring display, fileName, commandLine;
    EXPECT_EQ(1, OpenSheet([&](HWND sheet) {
        HWND general = TabPagesOf(sheet)->pages[SHEET_PAGE_GENERAL];
        WCHAR text[256] = L"";
        LVITEMW item = {};
        item.iSubItem = 1;
        item.pszText = text;
        item.cchTextMax = _countof(text);
        SendDlgItemMessageW(general, IDC_GENERAL_LIST, LVM_GETITEMTEXTW, 0, (LPARAM)&item);
        display = text;
        FilePageView view = ReadFilePage(sheet);
        fileName = view.name;
        commandLine = view.commandLine;
    }));
    EXPECT_EQ(L"Win[U+200B]dows Update", display);
    EXPECT_EQ(L"invoice[U+202E]txt.exe", fileName);
    EXPECT_EQ(L"C:\\kv\\invoice[U+202E]txt.exe", commandLine);
}
