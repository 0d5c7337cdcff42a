// Where srvany.exe is: start-up with the host in the program's folder, on the
// search path, stored, moved or nowhere; the options dialog with its checks,
// its save and its immediate effect; and the real kelvane.exe warning once
// when its host was removed. Real files, the real registry, real searches.
#include <windows.h>

#include <gtest/gtest.h>

#include <aclapi.h>
#include <commctrl.h>
#include <shlwapi.h>
#include <strsafe.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "editing/editing.h"
#include "hosted_support.h"
#include "service_fixture.h"
#include "mainwindow/mainwindow.h"
#include "program_process.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "test_support.h"
#include "window_actions.h"
#include "ui/ui.h"

namespace {

std::wstring SettingsKey()
{
    return std::wstring(L"SOFTWARE\\") + AppBaseName;
}

// The stored location as the registry holds it; empty when there is none.
std::wstring StoredLocation()
{
    WCHAR text[MAX_PATH + 1] = L"";
    DWORD size = MAX_PATH * sizeof(WCHAR);
    DWORD type = REG_NONE;
    if (RegGetValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), L"srvanydir", RRF_RT_ANY, &type,
                     text, &size) != ERROR_SUCCESS || type != REG_SZ)
        return L"";
    return text;
}

void StoreLocation(const std::wstring &path)
{
    WCHAR buffer[MAX_PATH] = L"";
    StringCchCopyW(buffer, MAX_PATH, path.c_str());
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(), L"srvanydir", REG_SZ, buffer,
                                   sizeof(buffer)));
}

// The list settings record as the next start reads it, with only the
// warning flag set.
void StoreWarnedFlag(DWORD warned)
{
    LIST_SETTINGS record = {};
    record.srvanyWarned = warned;
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(), L"configdata", REG_BINARY,
                                   &record, sizeof(record)));
}

DWORD StoredWarnedFlag(const std::wstring &applicationName)
{
    LIST_SETTINGS record = {};
    DWORD size = sizeof(record);
    if (RegGetValueW(HKEY_CURRENT_USER, (L"SOFTWARE\\" + applicationName).c_str(), L"configdata",
                     RRF_RT_REG_BINARY, NULL, &record, &size) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    return record.srvanyWarned;
}

std::wstring ProgramFolderHost()
{
    return TestDirectory() + L"srvany.exe";
}

bool PlaceFile(const std::wstring &source, const std::wstring &target)
{
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
}

// Runs what start-up runs between opening the connection and creating the
// main window, in its own order.
void RunStartUp()
{
    FreeMenuBitmaps();
    InitializeApplication();
}


// Whether the add dialog, opened by launch (or run directly), offers the
// self-built kind once it is shown.
bool AddDialogOffersSelfBuilt(std::function<void()> launch = nullptr)
{
    bool enabled = false;
    int shown = 0;
    DialogDriver driver([&](HWND dialog) {
        WhenShown(dialog, [&](HWND visible) {
            shown++;
            enabled = IsWindowEnabled(GetDlgItem(visible, IDC_TYPE_SELF_BUILT)) != FALSE;
            PostMessageW(visible, WM_COMMAND, IDCANCEL, 0);
        });
    });
    if (launch)
        launch();
    else
        RunModalDialog(IDD_SERVICE, NULL, AddServiceDlgProc, (LPARAM)ServiceDialogRequest());
    EXPECT_EQ(1, shown);
    return enabled;
}

// Every test runs under a settings name of its own, with the search path,
// SrvanyPath and the list settings put back afterwards, and no host left
// in the test program's folder.
class SrvanyLocationTest : public testing::Test {
protected:
    void SetUp() override
    {
        static int counter;
        savedBaseName = AppBaseName;
        std::wstring name = L"kvt_options_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(++counter);
        StringCchCopyW(AppBaseName, APP_BASE_LENGTH, name.c_str());
        DeleteRegistryTree(HKEY_CURRENT_USER, SettingsKey());

        WCHAR path[32767];
        DWORD length = GetEnvironmentVariableW(L"PATH", path, _countof(path));
        savedPath.assign(path, length);
        savedSrvanyPath = SrvanyPath;
        savedListSettings = ListSettings;
        GetCurrentDirectoryW(MAX_PATH, path);
        savedDirectory = path;
        DeleteFileW(ProgramFolderHost().c_str());
        ASSERT_FALSE(PathFileExistsW(ProgramFolderHost().c_str()));
        // Nothing of that name along the search path to begin with.
        WCHAR found[MAX_PATH];
        ASSERT_EQ(0u, SearchPathW(NULL, L"srvany.exe", NULL, MAX_PATH, found, NULL)) << Narrow(found);
    }
    void TearDown() override
    {
        DeleteFileW(ProgramFolderHost().c_str());
        SetEnvironmentVariableW(L"PATH", savedPath.c_str());
        // The file chooser leaves the current folder where it chose.
        SetCurrentDirectoryW(savedDirectory.c_str());
        DeleteRegistryTree(HKEY_CURRENT_USER, SettingsKey());
        StringCchCopyW(AppBaseName, APP_BASE_LENGTH, savedBaseName.c_str());
        StringCchCopyW(SrvanyPath, MAX_PATH, savedSrvanyPath.c_str());
        ListSettings = savedListSettings;
    }
    // A new folder at the front of the search path.
    std::wstring SearchFolder()
    {
        std::wstring folder = NewTestFolder(L"KelvaneSearch");
        SetEnvironmentVariableW(L"PATH", (folder + L";" + savedPath).c_str());
        return folder;
    }

    std::wstring savedBaseName;
    std::wstring savedPath;
    std::wstring savedSrvanyPath;
    std::wstring savedDirectory;
    LIST_SETTINGS savedListSettings;
};

// ---- start-up ----

enum Place { NOWHERE, PROGRAM_FOLDER, SEARCH_PATH, STORED_FOLDER };

struct StartUpCase {
    const char *title;
    Place host;                 // where the file lies
    bool hostIsService;         // false: an ordinary program under the host's name
    bool stored;                // a location is stored: the stored folder's file
    const wchar_t *fileName;    // of the host (and of the stored location)
    DWORD warnedBefore;
    // What start-up leaves:
    Place path;                 // where SrvanyPath points
    Place storedAfter;          // where the stored location points (NOWHERE: none stored)
    bool warned;                // message 130 shown
    DWORD warnedAfter;
    bool offered;               // the add dialog offers the self-built kind
};

TEST_F(SrvanyLocationTest, StartUpFindsTheHostOrWarnsOnce)
{
    const StartUpCase cases[] = {
        { "host in the program folder", PROGRAM_FOLDER, true, false, L"srvany.exe", 0,
          PROGRAM_FOLDER, NOWHERE, false, 0, true },
        { "host in the program folder clears the flag", PROGRAM_FOLDER, true, false, L"srvany.exe", 1,
          PROGRAM_FOLDER, NOWHERE, false, 0, true },
        { "host only on the search path", SEARCH_PATH, true, false, L"srvany.exe", 0,
          SEARCH_PATH, SEARCH_PATH, false, 0, true },
        { "host nowhere, first start", NOWHERE, true, false, L"srvany.exe", 0,
          PROGRAM_FOLDER, NOWHERE, true, 1, false },
        { "host nowhere, warned before", NOWHERE, true, false, L"srvany.exe", 1,
          PROGRAM_FOLDER, NOWHERE, false, 1, false },
        { "stored location in use", STORED_FOLDER, true, true, L"srvany.exe", 1,
          STORED_FOLDER, STORED_FOLDER, false, 0, true },
        { "stored location moved away", SEARCH_PATH, true, true, L"srvany.exe", 0,
          SEARCH_PATH, SEARCH_PATH, false, 0, true },
        { "stored host of another name moved away", SEARCH_PATH, true, true, L"kvthost.exe", 1,
          SEARCH_PATH, SEARCH_PATH, false, 0, true },
        { "stored location gone, nowhere else", NOWHERE, true, true, L"srvany.exe", 0,
          STORED_FOLDER, STORED_FOLDER, true, 1, false },
        { "no service program in the program folder", PROGRAM_FOLDER, false, false, L"srvany.exe", 1,
          PROGRAM_FOLDER, NOWHERE, false, 0, false },
        { "no service program on the search path", SEARCH_PATH, false, false, L"srvany.exe", 0,
          SEARCH_PATH, NOWHERE, false, 0, false },
    };
    for (const StartUpCase &c : cases) {
        SCOPED_TRACE(c.title);
        TearDown();
        SetUp();
        std::wstring folders[4];
        folders[PROGRAM_FOLDER] = TestDirectory();
        folders[STORED_FOLDER] = NewTestFolder(L"KelvaneStored") + L"\\";
        if (c.host == SEARCH_PATH)
            folders[SEARCH_PATH] = SearchFolder() + L"\\";
        auto where = [&](Place place) { return folders[place] + c.fileName; };

        if (c.host != NOWHERE) {
            ASSERT_TRUE(PlaceFile(c.hostIsService ? SrvanyProgramPath() : HostedProgramPath(),
                                  where(c.host)));
        }
        if (c.stored)
            StoreLocation(where(STORED_FOLDER));
        StoreWarnedFlag(c.warnedBefore);
        // The flag start-up works with is the one it loads, not what was in memory.
        ListSettings.srvanyWarned = !c.warnedBefore;

        MessageBoxDriver boxes;
        RunStartUp();

        EXPECT_EQ(Narrow(where(c.path)), Narrow(SrvanyPath));
        EXPECT_EQ(Narrow(c.storedAfter == NOWHERE ? L"" : where(c.storedAfter)),
                  Narrow(StoredLocation()));
        EXPECT_EQ(c.warnedAfter, ListSettings.srvanyWarned);
        if (c.warned) {
            ASSERT_EQ(1u, boxes.Boxes().size());
            EXPECT_EQ(LoadText(IDS_SRVANY_NOT_FOUND), boxes.Boxes()[0].text);
            EXPECT_EQ(L"Kelvane", boxes.Boxes()[0].caption);
        } else {
            EXPECT_TRUE(boxes.Boxes().empty());
        }
        EXPECT_EQ(c.offered, AddDialogOffersSelfBuilt());
        DeleteFileW(where(c.host).c_str());
    }
}

// The flag outlives the run: saved at the end, loaded by the next start,
// cleared by a start that finds the host, so that a later loss is told
// once more.
TEST_F(SrvanyLocationTest, WarningOnceUntilTheHostIsFoundAgain)
{
    std::wstring folder = NewTestFolder(L"KelvaneAgain");
    std::wstring host = folder + L"\\srvany.exe";
    struct {
        const char *title;
        bool hostOnSearchPath;
        size_t boxes;
        DWORD warnedAfter;
    } starts[] = {
        { "first start without a host", false, 1, 1 },
        { "second start without a host", false, 0, 1 },
        { "third start without a host", false, 0, 1 },
        { "the host is on the search path", true, 0, 0 },
        { "the host is gone again", false, 1, 1 },
    };
    for (const auto &start : starts) {
        SCOPED_TRACE(start.title);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), L"srvanydir");
        if (start.hostOnSearchPath) {
            ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), host));
            SetEnvironmentVariableW(L"PATH", (folder + L";" + savedPath).c_str());
        } else {
            DeleteFileW(host.c_str());
            SetEnvironmentVariableW(L"PATH", savedPath.c_str());
        }
        MessageBoxDriver boxes;
        RunStartUp();
        EXPECT_EQ(start.boxes, boxes.Boxes().size());
        EXPECT_EQ(start.warnedAfter, ListSettings.srvanyWarned);
        ASSERT_TRUE(SaveListSettings());
        EXPECT_EQ(start.warnedAfter, StoredWarnedFlag(AppBaseName));
    }
}

// A host found along the search path whose full path does not fit
// SrvanyPath: the location stays as loaded, nothing is stored, and the
// start counts as one without a host.
TEST_F(SrvanyLocationTest, HostFoundTooDeepForTheLocationIsNotTaken)
{
    std::wstring folder = NewTestFolder(L"KelvaneDeep");
    for (int i = 0; i < 3; i++) {
        folder += L"\\" + std::wstring(90, (wchar_t)(L'a' + i));
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), NULL)) << GetLastError();
    }
    std::wstring host = folder + L"\\srvany.exe";
    ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), L"\\\\?\\" + host));
    SetEnvironmentVariableW(L"PATH", (folder + L";" + savedPath).c_str());
    // The system does find it, with a buffer long enough.
    std::vector<WCHAR> found(1024);
    DWORD needed = SearchPathW(NULL, L"srvany.exe", NULL, (DWORD)found.size(), found.data(), NULL);
    ASSERT_GT(needed, (DWORD)MAX_PATH);
    ASSERT_EQ(Narrow(host), Narrow(found.data()));

    StoreWarnedFlag(0);
    MessageBoxDriver boxes;
    RunStartUp();
    EXPECT_EQ(Narrow(ProgramFolderHost()), Narrow(SrvanyPath));
    EXPECT_EQ(L"", StoredLocation());
    EXPECT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(1u, ListSettings.srvanyWarned);
    DeleteFileW((L"\\\\?\\" + host).c_str());
}

// Loading: the stored text when the registry holds one, the program's
// folder otherwise (an INI file's text included); the answer says whether
// that file is a usable host.
TEST_F(SrvanyLocationTest, LoadGivesTheStoredOrTheDefaultLocation)
{
    std::wstring folder = NewTestFolder(L"KelvaneLoad");
    std::wstring host = folder + L"\\srvany.exe";
    std::wstring plain = folder + L"\\plain.exe";
    ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), host));
    ASSERT_TRUE(PlaceFile(HostedProgramPath(), plain));
    struct {
        const char *title;
        std::wstring stored;        // empty: nothing stored
        std::wstring expected;
        BOOL usable;
    } cases[] = {
        { "nothing stored", L"", ProgramFolderHost(), FALSE },
        { "a usable host stored", host, host, TRUE },
        { "an ordinary program stored", plain, plain, FALSE },
        { "a missing file stored", folder + L"\\gone.exe", folder + L"\\gone.exe", FALSE },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), L"srvanydir");
        if (!c.stored.empty())
            StoreLocation(c.stored);
        WCHAR path[MAX_PATH];
        EXPECT_EQ(c.usable, LoadSrvanyLocation(AppBaseName, path));
        EXPECT_EQ(Narrow(c.expected), Narrow(path));
    }

    // A location only the INI file holds is not taken: the program's folder is.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), L"srvanydir");
    std::wstring settingsFolder = NewTestFolder(L"KelvaneIni") + L"\\";
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(), L"AccDir", REG_SZ,
                                   settingsFolder.c_str(),
                                   (DWORD)((settingsFolder.size() + 1) * sizeof(WCHAR))));
    ASSERT_TRUE(WritePrivateProfileStringW(L"application", L"srvanydir", host.c_str(),
                                           (settingsFolder + L"config.ini").c_str()));
    {
        WCHAR path[MAX_PATH];
        EXPECT_FALSE(LoadSrvanyLocation(AppBaseName, path));
        EXPECT_EQ(Narrow(ProgramFolderHost()), Narrow(path));
    }
    DeleteFileW((settingsFolder + L"config.ini").c_str());

    // A stored value that fills the whole buffer without a terminator is
    // read as a terminated text.
    std::wstring full(MAX_PATH, L'x');
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(), L"srvanydir", REG_SZ,
                                   full.c_str(), MAX_PATH * sizeof(WCHAR)));
    WCHAR path[MAX_PATH + 4];
    for (WCHAR &c : path)
        c = L'#';
    EXPECT_FALSE(LoadSrvanyLocation(AppBaseName, path));
    EXPECT_EQ(MAX_PATH - 1, lstrlenW(path));
    EXPECT_EQ(L'#', path[MAX_PATH]);
}

// Saving: only a usable host is stored, as the whole buffer.
TEST_F(SrvanyLocationTest, SaveStoresOnlyAUsableHost)
{
    std::wstring folder = NewTestFolder(L"KelvaneSave");
    std::wstring host = folder + L"\\srvany.exe";
    ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), host));
    EXPECT_FALSE(SaveSrvanyLocation(AppBaseName, HostedProgramPath().c_str()));
    EXPECT_FALSE(SaveSrvanyLocation(AppBaseName, (folder + L"\\gone.exe").c_str()));
    EXPECT_EQ(L"", StoredLocation());
    EXPECT_TRUE(SaveSrvanyLocation(AppBaseName, host.c_str()));
    EXPECT_EQ(Narrow(host), Narrow(StoredLocation()));
    DWORD size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), L"srvanydir",
                                          RRF_RT_ANY | RRF_NOEXPAND, NULL, NULL, &size));
    EXPECT_EQ((DWORD)(MAX_PATH * sizeof(WCHAR)), size);
}

// ---- the options dialog ----

struct OptionsRun {
    bool shown = false;
    std::wstring caption;
    std::wstring initialText;
    bool closedByOk = false;
    int focus = 0;
    std::vector<RecordedMessageBox> boxes;
};

// Runs dialog 121 through the given launch (a command of the main window,
// or the dialog run directly): fill types into the field once the dialog is
// shown, then OK is pressed; a dialog that stays open is cancelled.
OptionsRun RunOptionsDialog(std::function<void(HWND)> fill, std::function<void()> launch = nullptr,
                            std::function<void(HWND)> inspect = nullptr)
{
    OptionsRun run;
    MessageBoxDriver boxes;
    DialogDriver driver([&](HWND dialog) {
        if (!GetDlgItem(dialog, IDC_SRVANY_PATH))
            return;
        WhenShown(dialog, [&](HWND shown) {
            run.shown = true;
            WCHAR text[300] = L"";
            GetWindowTextW(shown, text, 300);
            run.caption = text;
            GetDlgItemTextW(shown, IDC_SRVANY_PATH, text, 300);
            run.initialText = text;
            if (inspect)
                inspect(shown);
            if (fill)
                fill(shown);
            run.closedByOk = PressOkOrCancel(shown, &run.focus);
        });
    });
    if (launch)
        launch();
    else
        RunModalDialog(IDD_OPTIONS, NULL, OptionsDlgProc, 0);
    run.boxes = boxes.Boxes();
    return run;
}

void TypePath(HWND dialog, const std::wstring &text)
{
    SetDlgItemTextW(dialog, IDC_SRVANY_PATH, text.c_str());
}

// Makes every write of this test's settings fail: the settings key takes
// reads only, and the INI file of the settings folder cannot be written
// (a folder holds its name).
class UnwritableSettings {
public:
    UnwritableSettings()
    {
        folder = NewTestFolder(L"KelvaneUnwritable");
        CreateDirectoryW((folder + L"\\config.ini").c_str(), NULL);
        std::wstring stored = folder + L"\\";
        WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(), L"AccDir", REG_SZ, stored.c_str(),
                           (DWORD)((stored.size() + 1) * sizeof(WCHAR)));
        applied = SetKeyAccess(KEY_READ);
    }
    ~UnwritableSettings()
    {
        SetKeyAccess(KEY_ALL_ACCESS);
        RemoveDirectoryW((folder + L"\\config.ini").c_str());
        RemoveDirectoryW(folder.c_str());
    }
    bool applied;

private:
    bool SetKeyAccess(DWORD access)
    {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsKey().c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS)
            return false;
        EXPLICIT_ACCESSW entry = {};
        entry.grfAccessPermissions = access;
        entry.grfAccessMode = SET_ACCESS;
        entry.grfInheritance = NO_INHERITANCE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
        entry.Trustee.ptstrName = (LPWSTR)L"EVERYONE";
        PACL acl = NULL;
        bool done = SetEntriesInAclW(1, &entry, NULL, &acl) == ERROR_SUCCESS &&
                    SetSecurityInfo(key, SE_REGISTRY_KEY,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    NULL, NULL, acl, NULL) == ERROR_SUCCESS;
        LocalFree(acl);
        RegCloseKey(key);
        return done;
    }
    std::wstring folder;
};

struct ApplyCase {
    const char *title;
    std::wstring typed;
    std::wstring message;       // the one box shown
    bool closes;
};

TEST_F(SrvanyLocationTest, OptionsDialogChecksSavesAndUsesTheLocation)
{
    std::wstring folder = NewTestFolder(L"KelvaneOptions");
    std::wstring host = folder + L"\\my srvany.exe";
    ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), host));
    const std::wstring field = L"Srvany程序路径";
    const ApplyCase cases[] = {
        { "blank field", L"  \t ", Message(IDS_REQUIRED_FIELD, field.c_str()), false },
        { "empty field", L"", Message(IDS_REQUIRED_FIELD, field.c_str()), false },
        { "an ordinary program", HostedProgramPath(), Message(IDS_INVALID_PROGRAM_FILE, field.c_str()), false },
        { "a missing file", folder + L"\\gone.exe", Message(IDS_INVALID_PROGRAM_FILE, field.c_str()), false },
        { "a DLL", TestDirectory() + L"pe_handler_library.dll",
          Message(IDS_INVALID_PROGRAM_FILE, field.c_str()), false },
        { "the host", host, LoadText(IDS_SETTINGS_SAVED), true },
    };
    for (const ApplyCase &c : cases) {
        SCOPED_TRACE(c.title);
        const std::wstring before = L"C:\\before\\srvany.exe";
        StringCchCopyW(SrvanyPath, MAX_PATH, before.c_str());
        RegDeleteKeyValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), L"srvanydir");
        ListSettings.srvanyWarned = 1;
        OptionsRun run = RunOptionsDialog([&](HWND dialog) { TypePath(dialog, c.typed); });
        // The warning flag belongs to start-up alone.
        EXPECT_EQ(1u, ListSettings.srvanyWarned);
        ASSERT_TRUE(run.shown);
        EXPECT_EQ(L"选项", run.caption);
        EXPECT_EQ(c.closes, run.closedByOk);
        ASSERT_EQ(1u, run.boxes.size());
        EXPECT_EQ(c.message, run.boxes[0].text);
        EXPECT_EQ(L"Kelvane", run.boxes[0].caption);
        if (c.closes) {
            EXPECT_EQ(Narrow(c.typed), Narrow(SrvanyPath));
            EXPECT_EQ(Narrow(c.typed), Narrow(StoredLocation()));
        } else {
            EXPECT_EQ(IDC_SRVANY_PATH, run.focus);
            EXPECT_EQ(Narrow(before), Narrow(SrvanyPath));
            EXPECT_EQ(L"", StoredLocation());
        }
    }
}

// What is stored is always a full path: a bare file name is found along
// the search path, another relative path from the program's folder, and
// pasted quotes go; what cannot be made a full path is refused.
TEST_F(SrvanyLocationTest, OptionsDialogStoresTheFullPath)
{
    ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), ProgramFolderHost()));
    const std::wstring field = L"Srvany程序路径";
    const struct {
        const char *title;
        std::wstring typed;
        std::wstring stored;        // empty: refused
    } cases[] = {
        { "bare file name", L"srvany.exe", ProgramFolderHost() },
        { "relative to the program's folder", L"..\\srvany.exe", SrvanyProgramPath() },
        { "relative with a dot", L".\\srvany.exe", ProgramFolderHost() },
        { "pasted with its quotes", L" \"" + SrvanyProgramPath() + L"\" ", SrvanyProgramPath() },
        { "bare name found nowhere", L"kvt_nohost.exe", L"" },
        { "relative to nothing that exists", L"..\\kvt_absent\\srvany.exe", L"" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        const std::wstring before = L"C:\\before\\srvany.exe";
        StringCchCopyW(SrvanyPath, MAX_PATH, before.c_str());
        RegDeleteKeyValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), L"srvanydir");
        OptionsRun run = RunOptionsDialog([&](HWND dialog) { TypePath(dialog, c.typed); });
        ASSERT_EQ(1u, run.boxes.size());
        if (c.stored.empty()) {
            EXPECT_FALSE(run.closedByOk);
            EXPECT_EQ(Message(IDS_INVALID_PROGRAM_FILE, field.c_str()), run.boxes[0].text);
            EXPECT_EQ(Narrow(before), Narrow(SrvanyPath));
            EXPECT_EQ(L"", StoredLocation());
        } else {
            EXPECT_TRUE(run.closedByOk);
            EXPECT_EQ(LoadText(IDS_SETTINGS_SAVED), run.boxes[0].text);
            EXPECT_STRCASEEQ(Narrow(c.stored).c_str(), Narrow(SrvanyPath).c_str());
            EXPECT_STRCASEEQ(Narrow(c.stored).c_str(), Narrow(StoredLocation()).c_str());
        }
    }
    // Stored directly, a relative location is refused too.
    EXPECT_FALSE(SaveSrvanyLocation(AppBaseName, L"srvany.exe"));
}

// The host in a folder with a Chinese name and blanks: chosen in the
// options dialog, stored as typed, and it runs a self-built service.
TEST_F(SrvanyLocationTest, HostInAChineseFolderRunsAService)
{
    const std::wstring folder = NewTestFolder(L"Kelvane 服务 宿主");
    ASSERT_TRUE(PathIsDirectoryW(folder.c_str())) << GetLastError();
    const std::wstring host = folder + L"\\服务 宿主.exe";
    const std::wstring record = folder + L"\\记录.txt";
    const std::wstring name = UniqueServiceName(L"chinesehost");
    OnScopeExit cleanup{ [&] {
        DeleteTestService(name);
        DeleteFileW(record.c_str());
        DeleteFileW(host.c_str());
        RemoveDirectoryW(folder.c_str());
    } };
    ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), host));
    OptionsRun run = RunOptionsDialog([&](HWND dialog) { TypePath(dialog, host); });
    EXPECT_TRUE(run.closedByOk);
    EXPECT_EQ(host, std::wstring(SrvanyPath));
    EXPECT_EQ(host, StoredLocation());

    ASSERT_TRUE(InstallHostedTestService(name, HostedProgramPath(), L"--record \"" + record + L"\""))
        << GetLastError();
    EXPECT_EQ(L"\"" + host + L"\" ", StoredBinaryPath(name));
    EXPECT_TRUE(StartTestService(name)) << GetLastError();
    EXPECT_TRUE(WaitForRecordLine(record, L"ready", 15000)) << Narrow(ReadRecord(record));
    EXPECT_TRUE(StopTestService(name));
    SERVICE_STATUS_PROCESS status = {};
    EXPECT_TRUE(WaitForStatus(name, SERVICE_STOPPED, 20000, &status));
}

TEST_F(SrvanyLocationTest, OptionsDialogFailedSaveKeepsTheOldLocation)
{
    std::wstring folder = NewTestFolder(L"KelvaneFailedSave");
    std::wstring host = folder + L"\\srvany.exe";
    ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), host));
    const std::wstring before = L"C:\\before\\srvany.exe";
    StringCchCopyW(SrvanyPath, MAX_PATH, before.c_str());
    UnwritableSettings unwritable;
    ASSERT_TRUE(unwritable.applied);
    // The store itself fails, through both of its ways.
    WCHAR probe[MAX_PATH] = L"probe";
    ASSERT_FALSE(WriteSetting(L"application", probe, AppInstance, AppBaseName, L"config.ini",
                              L"kvtprobe", SETTING_STRING, sizeof(probe)));

    OptionsRun run = RunOptionsDialog([&](HWND dialog) { TypePath(dialog, host); });
    EXPECT_FALSE(run.closedByOk);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(LoadText(IDS_SETTINGS_NOT_SAVED), run.boxes[0].text);
    EXPECT_EQ(Narrow(before), Narrow(SrvanyPath));
    EXPECT_EQ(L"", StoredLocation());
}

TEST_F(SrvanyLocationTest, OptionsDialogShowsOnlyAUsableStoredLocation)
{
    std::wstring folder = NewTestFolder(L"KelvaneShown");
    std::wstring host = folder + L"\\srvany.exe";
    std::wstring plain = folder + L"\\plain.exe";
    ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), host));
    ASSERT_TRUE(PlaceFile(HostedProgramPath(), plain));
    struct {
        const char *title;
        std::wstring stored;        // empty: nothing stored
        bool programFolderHost;
        std::wstring shown;
    } cases[] = {
        { "a usable stored host", host, false, host },
        { "a stored file that is gone", folder + L"\\gone.exe", false, L"" },
        { "a stored ordinary program", plain, false, L"" },
        { "nothing stored, nothing in the program folder", L"", false, L"" },
        { "nothing stored, the host in the program folder", L"", true, ProgramFolderHost() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, SettingsKey().c_str(), L"srvanydir");
        if (!c.stored.empty())
            StoreLocation(c.stored);
        DeleteFileW(ProgramFolderHost().c_str());
        if (c.programFolderHost) {
            ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), ProgramFolderHost()));
        }
        OptionsRun run = RunOptionsDialog(nullptr, nullptr, [&](HWND dialog) {
            EXPECT_EQ(260, (int)SendDlgItemMessageW(dialog, IDC_SRVANY_PATH, EM_GETLIMITTEXT, 0, 0));
            EXPECT_EQ((LPARAM)LoadIconW(NULL, IDI_INFORMATION),
                      (LPARAM)SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0));
            // Cancelled: nothing changes.
            TypePath(dialog, L"");
        });
        EXPECT_EQ(Narrow(c.shown), Narrow(run.initialText));
    }
}

// The path is red while it names no file, black once it does, through the
// dialog's own colour answer.
TEST_F(SrvanyLocationTest, OptionsPathFieldIsRedWhileItNamesNoFile)
{
    std::wstring missing = TestDirectory() + L"absent\\srvany.exe";
    struct {
        std::wstring text;
        COLORREF color;
    } cases[] = {
        { missing, RGB(255, 0, 0) },
        { L"", RGB(255, 0, 0) },
        { SrvanyProgramPath(), RGB(0, 0, 0) },
        { HostedProgramPath(), RGB(0, 0, 0) },
    };
    RunOptionsDialog(nullptr, nullptr, [&](HWND dialog) {
        HWND edit = GetDlgItem(dialog, IDC_SRVANY_PATH);
        HDC dc = GetDC(edit);
        for (const auto &c : cases) {
            TypePath(dialog, c.text);
            SetTextColor(dc, RGB(1, 2, 3));
            LRESULT brush = SendMessageW(dialog, WM_CTLCOLOREDIT, (WPARAM)dc, (LPARAM)edit);
            EXPECT_NE(0, brush) << Narrow(c.text);
            EXPECT_EQ(c.color, GetTextColor(dc)) << Narrow(c.text);
        }
        ReleaseDC(edit, dc);
        TypePath(dialog, L"");
    });
}

// Browse opens the file chooser titled for srvany.exe; its choice replaces
// the field.
TEST_F(SrvanyLocationTest, OptionsBrowseFillsTheChosenFile)
{
    std::wstring chooserTitle;
    std::wstring afterChoice;
    MessageBoxDriver boxes;
    HWND options = NULL;
    DialogDriver driver([&](HWND dialog) {
        if (GetDlgItem(dialog, IDC_SRVANY_PATH)) {
            options = dialog;
            WhenShown(dialog, [](HWND shown) {
                PostMessageW(shown, WM_COMMAND, IDC_SRVANY_BROWSE, 0);
            });
            return;
        }
        // The file chooser.
        WhenShown(dialog, [&](HWND chooser) {
            WCHAR title[100] = L"";
            GetWindowTextW(chooser, title, 100);
            chooserTitle = title;
            SetDlgItemTextW(chooser, 0x47C, SrvanyProgramPath().c_str());   // file name
            SendMessageW(chooser, WM_COMMAND, IDOK, 0);
            WhenShown(options, [&](HWND shown) {
                WCHAR text[MAX_PATH] = L"";
                GetDlgItemTextW(shown, IDC_SRVANY_PATH, text, MAX_PATH);
                afterChoice = text;
                PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
            });
        });
    });
    RunModalDialog(IDD_OPTIONS, NULL, OptionsDlgProc, 0);
    EXPECT_EQ(L"选择srvany.exe", chooserTitle);
    EXPECT_EQ(Narrow(SrvanyProgramPath()), Narrow(afterChoice));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// ---- through the main window ----

class OptionsCommandTest : public SrvanyLocationTest {
protected:
    void SetUp() override
    {
        SrvanyLocationTest::SetUp();
        CreateTestMainWindow();
    }
    void TearDown() override
    {
        DestroyTestMainWindow();
        SrvanyLocationTest::TearDown();
    }
};

// Command 40020 from the menu and from the toolbar button runs dialog 121;
// its help text is 程序配置选项.
TEST_F(OptionsCommandTest, MenuAndToolbarOpenTheOptions)
{
    HMENU menu = GetMenu(MainWindow);
    ASSERT_NE((UINT)-1, GetMenuState(menu, IDM_OPTIONS, MF_BYCOMMAND));
    EXPECT_EQ(L"程序配置选项", LoadText(IDM_OPTIONS));

    std::vector<std::wstring> captions;
    auto record = [&](HWND dialog) {
        WCHAR caption[100] = L"";
        GetWindowTextW(dialog, caption, 100);
        captions.push_back(caption);
        TypePath(dialog, L"");
    };
    // As the menu sends it.
    OptionsRun fromMenu = RunOptionsDialog(nullptr, [] {
        SendMessageW(MainWindow, WM_COMMAND, MAKEWPARAM(IDM_OPTIONS, 0), 0);
    }, record);
    EXPECT_TRUE(fromMenu.shown);
    // A click on the toolbar button.
    OptionsRun fromToolbar = RunOptionsDialog(nullptr, [] {
        RECT rect = {};
        ASSERT_TRUE(SendMessageW(Toolbar, TB_GETRECT, IDM_OPTIONS, (LPARAM)&rect));
        LPARAM point = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        SendMessageW(Toolbar, WM_LBUTTONDOWN, MK_LBUTTON, point);
        SendMessageW(Toolbar, WM_LBUTTONUP, 0, point);
    }, record);
    EXPECT_TRUE(fromToolbar.shown);
    ASSERT_EQ(2u, captions.size());
    EXPECT_EQ(L"选项", captions[0]);
    EXPECT_EQ(L"选项", captions[1]);
}

// The location chosen in the options is used by the next add dialog, with
// no restart: the self-built kind is offered from then on.
TEST_F(OptionsCommandTest, ChosenLocationTakesEffectAtOnce)
{
    std::wstring folder = NewTestFolder(L"KelvaneAtOnce");
    std::wstring host = folder + L"\\srvany.exe";
    ASSERT_TRUE(PlaceFile(SrvanyProgramPath(), host));
    StringCchCopyW(SrvanyPath, MAX_PATH, (folder + L"\\gone.exe").c_str());

    auto addOffers = [] {
        return AddDialogOffersSelfBuilt([] { SendMessageW(MainWindow, WM_COMMAND, IDM_ADD, 0); });
    };
    EXPECT_FALSE(addOffers());
    OptionsRun run = RunOptionsDialog([&](HWND dialog) { TypePath(dialog, host); }, [] {
        SendMessageW(MainWindow, WM_COMMAND, IDM_OPTIONS, 0);
    });
    ASSERT_TRUE(run.closedByOk);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(LoadText(IDS_SETTINGS_SAVED), run.boxes[0].text);
    EXPECT_TRUE(addOffers());
}

TEST_F(SrvanyLocationTest, OptionsDialogPicture)
{
    StoreLocation(SrvanyProgramPath());
    bool onScreen = false;
    bool saved = false;
    RunOptionsDialog(nullptr, nullptr, [&](HWND dialog) {
        UpdateWindow(dialog);
        onScreen = WaitForDialogOnScreen(dialog);
        saved = SaveWindowImage(dialog, TestDirectory() + L"options_dialog.bmp");
        TypePath(dialog, L"");
    });
    EXPECT_TRUE(onScreen) << "the picture shows the dialog";
    EXPECT_TRUE(saved);
}

// ---- the real program ----

struct ProgramRun {
    bool started = false;
    std::vector<std::wstring> boxTexts;
    std::vector<std::wstring> boxCaptions;
    bool windowShown = false;
    DWORD exitCode = 0xFFFFFFFF;
};

struct WindowSearch {
    DWORD processId;
    HWND box;
    HWND main;
};

BOOL CALLBACK FindProgramWindows(HWND window, LPARAM parameter)
{
    WindowSearch *search = (WindowSearch *)parameter;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window))
        return TRUE;
    WCHAR className[64] = L"";
    GetClassNameW(window, className, _countof(className));
    if (lstrcmpW(className, L"#32770") == 0 && GetDlgItem(window, 0xFFFF))
        search->box = window;
    else if (lstrcmpW(className, AppClassName) == 0)
        search->main = window;
    return TRUE;
}

// Starts the program, answers its message boxes with OK, and closes its
// main window once that is shown.
ProgramRun RunProgram(const std::wstring &program)
{
    ProgramRun run;
    ProgramProcess process(program, program.substr(0, program.find_last_of(L'\\')));
    if (!process.Started())
        return run;
    run.started = true;
    HWND answered = NULL;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 30000) {
        WindowSearch search = { process.Id(), NULL, NULL };
        EnumWindows(FindProgramWindows, (LPARAM)&search);
        if (search.box && search.box != answered) {
            WCHAR text[1024] = L"";
            GetWindowTextW(GetDlgItem(search.box, 0xFFFF), text, _countof(text));
            run.boxTexts.push_back(text);
            GetWindowTextW(search.box, text, _countof(text));
            run.boxCaptions.push_back(text);
            PostMessageW(GetDlgItem(search.box, IDOK), BM_CLICK, 0, 0);
            answered = search.box;
        }
        if (search.main) {
            run.windowShown = true;
            PostMessageW(search.main, WM_CLOSE, 0, 0);
            break;
        }
        if (process.WaitForEnd(100))
            break;
    }
    if (!process.WaitForEnd(20000))
        process.Terminate(99);
    run.exitCode = process.ExitCode();
    return run;
}

// kelvane.exe copied without its host into a folder of its own, under a
// name of its own (which names its settings): the first start warns, the
// next ones do not; a start with the host beside it clears the flag, and a
// start after the host is removed once more warns once more.
TEST(ProgramStartUp, WarnsOnceWhenTheHostWasRemoved)
{
    const std::wstring module = KelvaneProgramPath();
    std::wstring folder = NewTestFolder(L"KelvaneNoHost");
    std::wstring name = UniqueServiceName(L"nohost");
    std::wstring program = folder + L"\\" + name + L".exe";
    std::wstring host = folder + L"\\srvany.exe";
    ASSERT_TRUE(CopyFileW(module.c_str(), program.c_str(), FALSE));
    DeleteRegistryTree(HKEY_CURRENT_USER, L"SOFTWARE\\" + name);
    ScopedRegistryTree settings(HKEY_CURRENT_USER, L"SOFTWARE\\" + name);

    struct {
        const char *title;
        bool hostBeside;
        size_t boxes;
        DWORD warnedAfter;
    } starts[] = {
        { "first start, host removed", false, 1, 1 },
        { "second start, host removed", false, 0, 1 },
        { "third start, host removed", false, 0, 1 },
        { "host back beside the program", true, 0, 0 },
        { "host removed again", false, 1, 1 },
    };
    for (const auto &start : starts) {
        SCOPED_TRACE(start.title);
        if (start.hostBeside) {
            ASSERT_TRUE(CopyFileW(SrvanyProgramPath().c_str(), host.c_str(), FALSE));
        } else {
            DeleteFileW(host.c_str());
        }
        ProgramRun run = RunProgram(program);
        ASSERT_TRUE(run.started);
        EXPECT_TRUE(run.windowShown);
        EXPECT_EQ(0u, run.exitCode);
        ASSERT_EQ(start.boxes, run.boxTexts.size());
        for (size_t i = 0; i < run.boxTexts.size(); i++) {
            EXPECT_EQ(LoadText(IDS_SRVANY_NOT_FOUND), run.boxTexts[i]);
            EXPECT_EQ(L"Kelvane", run.boxCaptions[i]);
        }
        EXPECT_EQ(start.warnedAfter, StoredWarnedFlag(name));
    }
}

}  // namespace
