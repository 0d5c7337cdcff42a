// The release as an administrator meets it: the installer made by the build
// (dist/kelvane-<version>-<target>-setup.exe) installed silently into this
// prefix's Program Files, the installed program started, the uninstaller's
// refusal while self-built services run the installed srvany.exe, and an
// upgrade over a running self-built service. Also the helper's comparison
// of a service's binary with the installed srvany.exe.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <commctrl.h>
#include <string>
#include <strsafe.h>
#include <vector>

#include "../editing/hosted_support.h"
#include "about/about.h"
#include "app/app.h"
#include "editing/editing.h"
#include "service_fixture.h"
#include "setup/setup.h"
#include "test_support.h"
#include "version.h"

#ifndef KELVANE_RELEASE_ARCH
#error KELVANE_RELEASE_ARCH names the target of the release
#endif

namespace {

const DWORD PROGRAM_WAIT_MS = 120000;
const DWORD SLDF_RUNAS_USER_FLAG = 0x2000;
const wchar_t UNINSTALL_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane";
const wchar_t SETTINGS_KEY[] = L"SOFTWARE\\kelvane";

std::wstring Widen(const char *text)
{
    return std::wstring(text, text + strlen(text));
}

std::string Narrow(const std::wstring &text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string result(length > 0 ? length - 1 : 0, '\0');
    if (length > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &result[0], length, NULL, NULL);
    return result;
}

std::wstring Version() { return Widen(KELVANE_VERSION_TEXT); }

std::wstring ReleaseName()
{
    return L"kelvane-" + Version() + L"-" + Widen(KELVANE_RELEASE_ARCH);
}

std::wstring FullPath(const std::wstring &path)
{
    WCHAR full[MAX_PATH];
    GetFullPathNameW(path.c_str(), MAX_PATH, full, NULL);
    return full;
}

std::wstring InstallerPath()
{
    return FullPath(TestDirectory() + L"..\\dist\\" + ReleaseName() + L"-setup.exe");
}

std::wstring ShellFolder(int csidl)
{
    WCHAR path[MAX_PATH] = L"";
    SHGetFolderPathW(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::wstring InstallDirectory() { return ShellFolder(CSIDL_PROGRAM_FILES) + L"\\Kelvane"; }
std::wstring Installed(const wchar_t *name) { return InstallDirectory() + L"\\" + name; }
std::wstring ShortcutPath() { return ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Kelvane.lnk"; }

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<BYTE> FileBytes(const std::wstring &path)
{
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, NULL));
    DWORD read = 0;
    ReadFile(file, bytes.data(), (DWORD)bytes.size(), &read, NULL);
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

// Runs a command line to its end; its exit code, or 999 when it could not
// start or did not end in time.
DWORD Run(const std::wstring &commandLine)
{
    STARTUPINFOW startup = { sizeof(startup) };
    PROCESS_INFORMATION process = {};
    std::wstring line = commandLine;
    if (!CreateProcessW(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return 999;
    DWORD code = 999;
    if (WaitForSingleObject(process.hProcess, PROGRAM_WAIT_MS) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 999);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

DWORD InstallSilently() { return Run(L"\"" + InstallerPath() + L"\" /S"); }

// The uninstaller in place (_?=), so that its exit code is its own and not
// that of the copy it would otherwise start in the temporary folder.
DWORD UninstallSilently(const std::wstring &switches)
{
    return Run(L"\"" + Installed(L"uninstall.exe") + L"\" /S " + switches + L" _?=" + InstallDirectory());
}

std::wstring TempFile(const wchar_t *name)
{
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name;
}

// The log the silent uninstaller writes: UTF-16LE after a byte-order mark.
std::wstring UninstallLog()
{
    std::vector<BYTE> bytes = FileBytes(TempFile(L"kelvane-uninstall.log"));
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE)
        return L"";
    return std::wstring((const wchar_t *)(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
}

std::wstring ReadString(HKEY root, const std::wstring &key, const wchar_t *name)
{
    WCHAR value[1024] = L"";
    DWORD size = sizeof(value) - sizeof(WCHAR);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, NULL, value, &size) != ERROR_SUCCESS)
        return L"<none>";
    return value;
}

DWORD ReadNumber(HKEY root, const std::wstring &key, const wchar_t *name)
{
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, NULL, &value, &size) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    return value;
}

std::wstring VersionValue(const std::wstring &file, const wchar_t *name)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (!size)
        return L"<no version resource>";
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        return L"<unreadable>";
    LPWSTR value = NULL;
    UINT length = 0;
    std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), (void **)&value, &length) || !value)
        return L"<no " + std::wstring(name) + L">";
    return value;
}

bool WaitForServiceGone(const std::wstring &name, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do {
        SC_HANDLE service =
            OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_STATUS);
        if (!service && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            return true;
        if (service)
            CloseServiceHandle(service);
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

// A self-built service created the way Kelvane creates one, with the given
// srvany.exe as its host and the console test program as its program.
bool CreateHostedService(const std::wstring &name, const std::wstring &srvany)
{
    SERVICE_FORM form = {};
    StringCchCopyW(form.programPath, _countof(form.programPath), HostedProgramPath().c_str());
    StringCchCopyW(form.serviceName, _countof(form.serviceName), name.c_str());
    StringCchCopyW(form.displayName, _countof(form.displayName), name.c_str());
    form.serviceType = SERVICE_WIN32_OWN_PROCESS;
    form.startType = SERVICE_DEMAND_START;
    StringCchCopyW(SrvanyPath, _countof(SrvanyPath), srvany.c_str());
    return InstallHostedService(ProgramConnection(), &form, SrvanyPath, NULL) != FALSE;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Exists(InstallerPath())) << Narrow(InstallerPath()) << " was not built";
        RemoveInstallation();
        ASSERT_FALSE(Exists(InstallDirectory())) << "an earlier installation is in the way";
        DeleteFileW(TempFile(L"kelvane-uninstall.log").c_str());
    }

    void TearDown() override
    {
        for (const std::wstring &name : services)
            DeleteTestService(name);
        RemoveInstallation();
        DeleteFileW(TempFile(L"kelvane-uninstall.log").c_str());
        DeleteFileW(TempFile(L"kelvane-setup.log").c_str());
    }

    // Uninstalls whatever an earlier test or run left, self-built services
    // and all, and the uninstaller that cannot delete itself when run in place.
    void RemoveInstallation()
    {
        if (Exists(Installed(L"uninstall.exe")))
            UninstallSilently(L"/REMOVESERVICES");
        DeleteFileW(Installed(L"uninstall.exe").c_str());
        RemoveDirectoryW(InstallDirectory().c_str());
    }

    std::wstring NewService(const wchar_t *prefix)
    {
        services.push_back(UniqueServiceName(prefix));
        return services.back();
    }

    std::vector<std::wstring> services;
};

// Image paths of the installed srvany.exe and of others, as services store
// them; the helper must tell them apart.
TEST(HostedServiceMatchTest, ImagePathsNameTheInstalledHostOrNot)
{
    const std::wstring folder = NewTestFolder(L"KvT_match dir");
    const std::wstring host = folder + L"\\srvany.exe";
    const std::wstring otherFolder = folder + L"\\other";
    ASSERT_TRUE(CreateDirectoryW(otherFolder.c_str(), NULL));
    const std::wstring other = otherFolder + L"\\srvany.exe";
    for (const std::wstring &file : { host, other }) {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, handle);
        CloseHandle(handle);
    }
    WCHAR shortForm[MAX_PATH] = L"";
    GetShortPathNameW(host.c_str(), shortForm, MAX_PATH);
    std::wstring upper = host;
    CharUpperBuffW(&upper[0], (DWORD)upper.size());
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    SetEnvironmentVariableW(L"KVT_MATCH_FOLDER", folder.c_str());

    struct Case { std::wstring imagePath; bool runsHost; } cases[] = {
        { L"\"" + host + L"\" ", true },                          // as Kelvane writes it
        { L"\"" + host + L"\" -a \"b c\"", true },                // quoted, with arguments
        { host, true },                                           // unquoted, spaces in the folder
        { host + L" -service", true },                            // unquoted, with an argument
        { upper, true },                                          // another case
        { std::wstring(shortForm), true },                        // the short form
        { L"\"%KVT_MATCH_FOLDER%\\srvany.exe\"", true },          // an environment variable
        { L"\\??\\" + host, true },                               // a native path
        { L"\"" + folder + L"\\.\\other\\..\\srvany.exe\"", true }, // a path with dot parts
        { L"\"" + other + L"\" ", false },                        // a host elsewhere
        { L"\"" + folder + L"\\srvany.exe.bak\"", false },        // a longer name
        { L"\"" + std::wstring(temp) + L"srvany.exe\"", false },  // another folder
        { L"", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.runsHost, ImagePathRunsFile(c.imagePath.c_str(), host.c_str()) != FALSE)
            << Narrow(c.imagePath) << " (short form " << Narrow(shortForm) << ")";

    SetEnvironmentVariableW(L"KVT_MATCH_FOLDER", NULL);
    DeleteFileW(other.c_str());
    DeleteFileW(host.c_str());
    RemoveDirectoryW(otherFolder.c_str());
    RemoveDirectoryW(folder.c_str());
}

// The list file the installer reads: names with spaces and Chinese
// characters come back as they went in, in order.
TEST(HostedServiceMatchTest, NameListsReadBackAsWritten)
{
    const std::wstring file = NewTestFolder(L"KvT_list") + L"\\names.txt";
    SERVICE_NAME_LIST *written = (SERVICE_NAME_LIST *)LocalAlloc(LPTR, sizeof(SERVICE_NAME_LIST));
    SERVICE_NAME_LIST *read = (SERVICE_NAME_LIST *)LocalAlloc(LPTR, sizeof(SERVICE_NAME_LIST));
    ASSERT_TRUE(written && read);
    AddName(written, L"KvT_one");
    AddName(written, L"KvT 两个 words");
    AddName(written, L"KvT_three");
    ASSERT_TRUE(WriteNameList(file.c_str(), written));
    ASSERT_TRUE(ReadNameList(file.c_str(), read));
    ASSERT_EQ(3, read->count);
    for (int i = 0; i < 3; i++)
        EXPECT_STREQ(written->names[i], read->names[i]) << i;
    std::vector<BYTE> bytes = FileBytes(file);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ('K', bytes[0]) << "no byte-order mark: the installer reads the first name as it is";
    EXPECT_EQ(0, bytes[1]);
    LocalFree(written);
    LocalFree(read);
    DeleteFileW(file.c_str());
    RemoveDirectoryW(file.substr(0, file.find_last_of(L'\\')).c_str());
}

TEST_F(PackageTest, SilentInstallPutsFilesShortcutAndUninstallEntryInPlace)
{
    ASSERT_EQ(0u, InstallSilently());

    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((InstallDirectory() + L"\\*").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, search) << Narrow(InstallDirectory());
    ULONGLONG bytes = 0;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            found.push_back(data.cFileName);
            bytes += ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
        }
    } while (FindNextFileW(search, &data));
    FindClose(search);
    std::sort(found.begin(), found.end(), [](const std::wstring &a, const std::wstring &b) {
        return lstrcmpiW(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ((std::vector<std::wstring>{ L"kelvane.exe", L"LICENSE.txt", L"README-zh.txt",
                                          L"srvany.exe", L"uninstall.exe" }),
              found);

    // The Start menu shortcut starts the installed program as administrator.
    std::vector<BYTE> link = FileBytes(ShortcutPath());
    ASSERT_GE(link.size(), 0x18u) << Narrow(ShortcutPath());
    DWORD flags = *(const DWORD *)&link[0x14];
    EXPECT_TRUE(flags & SLDF_RUNAS_USER_FLAG) << std::hex << flags;
    CoInitialize(NULL);
    IShellLinkW *shellLink = NULL;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     (void **)&shellLink));
    IPersistFile *persist = NULL;
    ASSERT_EQ(S_OK, shellLink->QueryInterface(IID_IPersistFile, (void **)&persist));
    EXPECT_EQ(S_OK, persist->Load(ShortcutPath().c_str(), STGM_READ));
    WCHAR target[MAX_PATH] = L"";
    shellLink->GetPath(target, MAX_PATH, NULL, 0);
    EXPECT_TRUE(SameFilePath(target, Installed(L"kelvane.exe").c_str())) << Narrow(target);
    persist->Release();
    shellLink->Release();
    CoUninitialize();

    EXPECT_EQ(L"Kelvane", ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayName"));
    EXPECT_EQ(Version(), ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));
    EXPECT_EQ(L"Kelvane", ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"Publisher"));
    EXPECT_EQ(L"\"" + Installed(L"uninstall.exe") + L"\"",
              ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"UninstallString"));
    EXPECT_EQ(L"\"" + Installed(L"uninstall.exe") + L"\" /S",
              ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"QuietUninstallString"));
    DWORD size = ReadNumber(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"EstimatedSize");
    EXPECT_GE(size, (DWORD)(bytes / 1024)) << "the installed files take " << bytes << " bytes";
    EXPECT_LE(size, (DWORD)(bytes / 1024 + 1)) << "the installed files take " << bytes << " bytes";

    // The installed program starts and fills its list.
    STARTUPINFOW startup = { sizeof(startup) };
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + Installed(L"kelvane.exe") + L"\"";
    ASSERT_TRUE(CreateProcessW(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process));
    HWND window = NULL;
    int rows = 0;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 30000 && rows == 0) {
        window = FindWindowW(AppClassName, NULL);
        DWORD owner = 0;
        if (window)
            GetWindowThreadProcessId(window, &owner);
        if (window && owner == process.dwProcessId) {
            HWND list = FindWindowExW(window, NULL, WC_LISTVIEWW, NULL);
            if (list)
                rows = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        }
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
    }
    EXPECT_GT(rows, 0) << "the installed program showed no list of services";
    if (window)
        PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 99);
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(0u, exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// One version everywhere: the release's file name, both executables'
// version resources, the uninstall entry and the About dialog's line.
TEST_F(PackageTest, VersionIsTheSameInEveryPlace)
{
    ASSERT_EQ(0u, InstallSilently());
    const std::wstring version = Version();
    ASSERT_FALSE(version.empty());
    EXPECT_NE(std::wstring::npos, InstallerPath().find(L"kelvane-" + version + L"-"));
    for (const wchar_t *file : { L"kelvane.exe", L"srvany.exe" }) {
        EXPECT_EQ(version, VersionValue(Installed(file), L"FileVersion")) << Narrow(file);
        EXPECT_EQ(version, VersionValue(Installed(file), L"ProductVersion")) << Narrow(file);
        VS_FIXEDFILEINFO *fixed = NULL;
        UINT length = 0;
        DWORD handle = 0;
        std::vector<BYTE> block(GetFileVersionInfoSizeW(Installed(file).c_str(), &handle));
        ASSERT_FALSE(block.empty()) << Narrow(file);
        ASSERT_TRUE(GetFileVersionInfoW(Installed(file).c_str(), 0, (DWORD)block.size(), block.data()));
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", (void **)&fixed, &length));
        EXPECT_EQ((DWORD)MAKELONG(KELVANE_VERSION_MINOR, KELVANE_VERSION_MAJOR), fixed->dwFileVersionMS);
        EXPECT_EQ((DWORD)MAKELONG(0, KELVANE_VERSION_PATCH), fixed->dwFileVersionLS);
    }
    EXPECT_EQ(version, ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));
    WCHAR line[ABOUT_BUILD_TEXT_LENGTH];
    BuildVersionText(GetModuleHandleW(NULL), line, _countof(line));
    EXPECT_EQ(0u, std::wstring(line).find(version + L" (Build: ")) << Narrow(line);
}

// Self-built services run the installed srvany.exe: the silent uninstaller
// refuses and names them; with /REMOVESERVICES they go with the program. A
// service of another srvany.exe and the settings are left alone.
TEST_F(PackageTest, SilentUninstallRefusesWhileSelfBuiltServicesUseTheHost)
{
    ASSERT_EQ(0u, InstallSilently());
    const std::wstring quoted = NewService(L"pkg_quoted");
    ASSERT_TRUE(CreateHostedService(quoted, Installed(L"srvany.exe")));
    WCHAR shortForm[MAX_PATH] = L"";
    ASSERT_TRUE(GetShortPathNameW(Installed(L"srvany.exe").c_str(), shortForm, MAX_PATH));
    const std::wstring shortName = NewService(L"pkg_short");
    TestServiceOptions options;
    options.binaryPath = shortForm;
    ASSERT_TRUE(CreateTestService(shortName, options)) << GetLastError();
    const std::wstring elsewhere = NewService(L"pkg_other");
    ASSERT_TRUE(CreateHostedService(elsewhere, SrvanyProgramPath()));
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package", REG_DWORD,
                                   "\x01\x00\x00\x00", 4));

    EXPECT_EQ(2u, UninstallSilently(L""));
    std::wstring log = UninstallLog();
    EXPECT_NE(std::wstring::npos, log.find(quoted)) << Narrow(log);
    EXPECT_NE(std::wstring::npos, log.find(shortName)) << Narrow(log);
    EXPECT_EQ(std::wstring::npos, log.find(elsewhere)) << Narrow(log);
    EXPECT_NE(std::wstring::npos, log.find(L"/REMOVESERVICES")) << Narrow(log);
    EXPECT_TRUE(Exists(Installed(L"srvany.exe")));
    EXPECT_TRUE(Exists(Installed(L"kelvane.exe")));
    EXPECT_TRUE(Exists(ShortcutPath()));
    EXPECT_EQ(Version(), ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));

    EXPECT_EQ(0u, UninstallSilently(L"/REMOVESERVICES"));
    EXPECT_TRUE(WaitForServiceGone(quoted, 10000));
    EXPECT_TRUE(WaitForServiceGone(shortName, 10000));
    EXPECT_EQ(L"\"" + SrvanyProgramPath() + L"\" ", StoredBinaryPath(elsewhere))
        << "a service of another srvany.exe was touched";
    for (const wchar_t *file : { L"kelvane.exe", L"srvany.exe", L"README-zh.txt", L"LICENSE.txt" })
        EXPECT_FALSE(Exists(Installed(file))) << Narrow(file);
    EXPECT_FALSE(Exists(ShortcutPath()));
    EXPECT_EQ(L"<none>", ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));
    EXPECT_EQ(1u, ReadNumber(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package"))
        << "the settings went without being asked for";

    RegDeleteKeyValueW(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package");
}

// The uninstaller as an administrator runs it: its question names the
// self-built service; 是 removes the service and then the program, and 否 to
// the settings question keeps the settings. The windows of the other
// process are answered as a user would: a click on a button.
struct UninstallerWindows {
    DWORD processId;
    std::wstring question;       // the text of the service question, once seen
    int settingsQuestions;
    DWORD lastClick;
};

std::wstring WindowText(HWND window)
{
    WCHAR text[2048] = L"";
    DWORD_PTR ignored;
    SendMessageTimeoutW(window, WM_GETTEXT, _countof(text), (LPARAM)text, SMTO_ABORTIFHUNG, 2000, &ignored);
    return text;
}

BOOL CALLBACK AnswerUninstallerWindow(HWND window, LPARAM parameter)
{
    UninstallerWindows *state = (UninstallerWindows *)parameter;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    WCHAR className[64] = L"";
    GetClassNameW(window, className, _countof(className));
    if (processId != state->processId || !IsWindowVisible(window) || wcscmp(className, L"#32770") != 0)
        return TRUE;
    if (GetTickCount() - state->lastClick < 500)
        return FALSE;
    HWND message = GetDlgItem(window, 0xFFFF);
    HWND yes = GetDlgItem(window, IDYES);
    HWND no = GetDlgItem(window, IDNO);
    HWND next = GetDlgItem(window, IDOK);
    if (message && yes && no) {
        std::wstring text = WindowText(message);
        if (text.find(L"srvany.exe") != std::wstring::npos) {
            state->question = text;
            PostMessageW(yes, BM_CLICK, 0, 0);
        } else {
            state->settingsQuestions++;
            PostMessageW(no, BM_CLICK, 0, 0);
        }
        state->lastClick = GetTickCount();
    } else if (next && IsWindowEnabled(next)) {
        PostMessageW(next, BM_CLICK, 0, 0);
        state->lastClick = GetTickCount();
    }
    return FALSE;
}

TEST_F(PackageTest, UninstallerAsksAndRemovesTheSelfBuiltServicesWhenTheUserAgrees)
{
    ASSERT_EQ(0u, InstallSilently());
    const std::wstring name = NewService(L"pkg_asked");
    ASSERT_TRUE(CreateHostedService(name, Installed(L"srvany.exe")));
    ASSERT_TRUE(StartTestService(name)) << GetLastError();
    SERVICE_STATUS_PROCESS status = {};
    ASSERT_TRUE(WaitForStatus(name, SERVICE_RUNNING, 20000, &status));
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package", REG_DWORD,
                                   "\x01\x00\x00\x00", 4));

    STARTUPINFOW startup = { sizeof(startup) };
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + Installed(L"uninstall.exe") + L"\" _?=" + InstallDirectory();
    ASSERT_TRUE(CreateProcessW(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process));
    UninstallerWindows state = { process.dwProcessId, L"", 0, 0 };
    DWORD start = GetTickCount();
    while (WaitForSingleObject(process.hProcess, 100) != WAIT_OBJECT_0 && GetTickCount() - start < 90000)
        EnumWindows(AnswerUninstallerWindow, (LPARAM)&state);
    DWORD exitCode = 999;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &exitCode);
    else
        TerminateProcess(process.hProcess, 999);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    EXPECT_EQ(0u, exitCode);
    EXPECT_NE(std::wstring::npos, state.question.find(name)) << Narrow(state.question);
    EXPECT_EQ(1, state.settingsQuestions);
    EXPECT_TRUE(WaitForServiceGone(name, 10000));
    EXPECT_TRUE(ProcessEnds(status.dwProcessId, 5000)) << "the host still runs";
    EXPECT_FALSE(Exists(Installed(L"srvany.exe")));
    EXPECT_FALSE(Exists(Installed(L"kelvane.exe")));
    EXPECT_EQ(L"<none>", ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));
    EXPECT_EQ(1u, ReadNumber(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package"));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package");
}

// An upgrade over a running self-built service stops it, replaces
// srvany.exe and starts it again, now with the new host.
TEST_F(PackageTest, UpgradeRestartsARunningSelfBuiltServiceWithTheNewHost)
{
    ASSERT_EQ(0u, InstallSilently());
    // Mark the installed host as the old one: the same program with bytes
    // after its image, so that the upgrade's copy differs from it.
    const std::wstring host = Installed(L"srvany.exe");
    const std::vector<BYTE> fresh = FileBytes(host);
    ASSERT_FALSE(fresh.empty());
    {
        HANDLE file = CreateFileW(host.c_str(), FILE_APPEND_DATA, 0, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written = 0;
        WriteFile(file, "old host", 8, &written, NULL);
        CloseHandle(file);
    }
    ASSERT_NE(fresh, FileBytes(host));

    const std::wstring name = NewService(L"pkg_upgrade");
    ASSERT_TRUE(CreateHostedService(name, host));
    ASSERT_TRUE(StartTestService(name)) << GetLastError();
    SERVICE_STATUS_PROCESS before = {};
    ASSERT_TRUE(WaitForStatus(name, SERVICE_RUNNING, 20000, &before));

    EXPECT_EQ(0u, InstallSilently());

    SERVICE_STATUS_PROCESS after = {};
    ASSERT_TRUE(WaitForStatus(name, SERVICE_RUNNING, 20000, &after)) << "the service did not come back";
    EXPECT_NE(before.dwProcessId, after.dwProcessId) << "the service was not restarted";
    EXPECT_TRUE(ProcessEnds(before.dwProcessId, 5000)) << "the old host still runs";
    EXPECT_EQ(fresh, FileBytes(host)) << "srvany.exe was not replaced";
    EXPECT_FALSE(Exists(TempFile(L"kelvane-setup.log")));
}

// A self-built service that cannot start again after the upgrade (it was
// disabled while it ran) is named: the silent installer ends with code 3
// and writes its name to %TEMP%\kelvane-setup.log; the other one runs again.
TEST_F(PackageTest, UpgradeNamesTheSelfBuiltServiceThatDidNotComeBack)
{
    ASSERT_EQ(0u, InstallSilently());
    const std::wstring host = Installed(L"srvany.exe");
    const std::wstring stays = NewService(L"pkg_stays");
    const std::wstring back = NewService(L"pkg_back");
    for (const std::wstring &name : { stays, back }) {
        ASSERT_TRUE(CreateHostedService(name, host)) << Narrow(name);
        ASSERT_TRUE(StartTestService(name)) << Narrow(name) << ": " << GetLastError();
        SERVICE_STATUS_PROCESS status = {};
        ASSERT_TRUE(WaitForStatus(name, SERVICE_RUNNING, 20000, &status)) << Narrow(name);
    }
    SC_HANDLE service =
        OpenServiceW(ProgramConnection()->manager, stays.c_str(), SERVICE_CHANGE_CONFIG);
    ASSERT_TRUE(service) << GetLastError();
    EXPECT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                     NULL, NULL, NULL, NULL, NULL, NULL, NULL));
    CloseServiceHandle(service);

    EXPECT_EQ(3u, InstallSilently());

    SERVICE_STATUS_PROCESS status = {};
    EXPECT_TRUE(WaitForStatus(back, SERVICE_RUNNING, 20000, &status));
    ASSERT_TRUE(QueryTestServiceStatus(stays, &status));
    EXPECT_EQ((DWORD)SERVICE_STOPPED, status.dwCurrentState);
    std::vector<BYTE> bytes = FileBytes(TempFile(L"kelvane-setup.log"));
    ASSERT_GT(bytes.size(), 2u) << "no setup log";
    std::wstring log((const wchar_t *)(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
    EXPECT_NE(std::wstring::npos, log.find(stays)) << Narrow(log);
    EXPECT_EQ(std::wstring::npos, log.find(back)) << Narrow(log);
}

}  // namespace
