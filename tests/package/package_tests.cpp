// The release as an administrator and a deployment tool meet it: the
// installer made by the build (dist/kelvane-<version>-<target>-setup.exe)
// installed silently into this prefix's Program Files, the installed
// program started, the uninstaller's exit code as the process that started
// it sees it, its refusal while self-built services run the installed
// srvany.exe, an install right after an uninstall, an upgrade over a
// running self-built service, /D= over an existing install, a running
// Kelvane, and both targets on one 64-bit Windows. Also the helpers'
// comparison of a service's binary with the installed srvany.exe and
// uninstall.exe's reading of its command line.
#include <windows.h>
#include <psapi.h>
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
const DWORD WINDOW_WAIT_MS = 30000;
const DWORD BACKGROUND_WAIT_MS = 60000;
const DWORD SLDF_RUNAS_USER_FLAG = 0x2000;
const wchar_t UNINSTALL_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane";
const wchar_t SETTINGS_KEY[] = L"SOFTWARE\\kelvane";
const wchar_t EVENT_SOURCES_KEY[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
const wchar_t SESSION_MANAGER_KEY[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t PENDING_RENAMES[] = L"PendingFileRenameOperations";

// The silent installer's and uninstaller's exit codes, as the release's
// guide lists them.
const DWORD EXIT_DONE = 0;
const DWORD EXIT_REFUSED = 2;
const DWORD EXIT_NOT_RESTARTED = 3;
const DWORD EXIT_KELVANE_RUNNING = 4;
const DWORD EXIT_OTHER_FOLDER = 5;
const DWORD EXIT_OTHER_TARGET = 6;

// What the installer puts into the program folder.
const wchar_t *const INSTALLED_FILES[] = { L"CHANGELOG-zh.txt", L"kelvane.exe", L"kvctl.exe",
                                          L"LICENSE.txt", L"README-zh.txt", L"srvany.exe",
                                          L"uninstall.dat", L"uninstall.exe" };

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
DWORD RunToEnd(const std::wstring &commandLine)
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

// The installer with /S and the switches (a /D= last, unquoted).
DWORD InstallSilently(const std::wstring &switches = L"")
{
    return RunToEnd(L"\"" + InstallerPath() + L"\" /S" + switches);
}

// uninstall.exe as a deployment tool starts it, from the given folder.
DWORD UninstallSilentlyFrom(const std::wstring &folder, const std::wstring &switches)
{
    return RunToEnd(L"\"" + folder + L"\\uninstall.exe\" /S " + switches);
}

DWORD UninstallSilently(const std::wstring &switches)
{
    return UninstallSilentlyFrom(InstallDirectory(), switches);
}

std::wstring TempFile(const wchar_t *name)
{
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name;
}

// A log of the silent installer or uninstaller: UTF-16LE after a byte-order mark.
std::wstring LogText(const wchar_t *name)
{
    std::vector<BYTE> bytes = FileBytes(TempFile(name));
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE)
        return L"";
    return std::wstring((const wchar_t *)(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
}

std::wstring UninstallLog() { return LogText(L"kelvane-uninstall.log"); }
std::wstring SetupLog() { return LogText(L"kelvane-setup.log"); }

// A UTF-8 text file (after its byte-order mark, if any) as wide text.
std::wstring Utf8FileText(const std::wstring &path)
{
    std::vector<BYTE> bytes = FileBytes(path);
    size_t start = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    int length = MultiByteToWideChar(CP_UTF8, 0, (const char *)bytes.data() + start,
                                     (int)(bytes.size() - start), NULL, 0);
    std::wstring text(length, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, (const char *)bytes.data() + start, (int)(bytes.size() - start),
                            &text[0], length);
    return text;
}

// Appends bytes to a file, so that a test sees whether it was replaced.
bool MarkFile(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, "old copy", 8, &written, NULL);
    CloseHandle(file);
    return ok && written == 8;
}

bool IsMarked(const std::wstring &path)
{
    std::vector<BYTE> bytes = FileBytes(path);
    return bytes.size() >= 8 && memcmp(bytes.data() + bytes.size() - 8, "old copy", 8) == 0;
}

// The names in a folder (files and folders, without . and ..).
std::vector<std::wstring> FolderEntries(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0)
            names.push_back(data.cFileName);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    std::sort(names.begin(), names.end(), [](const std::wstring &a, const std::wstring &b) {
        return lstrcmpiW(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

std::wstring TempFolder()
{
    WCHAR temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length && temp[length - 1] == L'\\')
        temp[length - 1] = L'\0';
    return temp;
}

// What appeared in the temporary folder since before, the logs left aside.
std::vector<std::wstring> NewTempEntries(const std::vector<std::wstring> &before)
{
    std::vector<std::wstring> added;
    for (const std::wstring &name : FolderEntries(TempFolder())) {
        bool log = name.size() > 4 && lstrcmpiW(name.c_str() + name.size() - 4, L".log") == 0;
        if (!log && std::find(before.begin(), before.end(), name) == before.end())
            added.push_back(name);
    }
    return added;
}

std::wstring ProcessImage(DWORD processId)
{
    WCHAR image[MAX_PATH] = L"";
    DWORD length = MAX_PATH;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return L"";
    if (!QueryFullProcessImageNameW(process, 0, image, &length))
        image[0] = L'\0';
    CloseHandle(process);
    return image;
}

// The program files of the processes that run from inside folder.
std::vector<std::wstring> ProgramsRunningFrom(const std::wstring &folder)
{
    std::vector<std::wstring> found;
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), (DWORD)(ids.size() * sizeof(DWORD)), &bytes))
        return { L"<the processes could not be listed>" };
    std::wstring prefix = folder + L"\\";
    for (DWORD i = 0; i < bytes / sizeof(DWORD); i++) {
        std::wstring image = ProcessImage(ids[i]);
        if (image.size() > prefix.size() &&
            CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, image.c_str(), (int)prefix.size(),
                           prefix.c_str(), (int)prefix.size()) == CSTR_EQUAL)
            found.push_back(image);
    }
    return found;
}

std::string Joined(const std::vector<std::wstring> &names)
{
    std::wstring text;
    for (const std::wstring &name : names)
        text += name + L"; ";
    return Narrow(text);
}

// PendingFileRenameOperations: pairs of a source and a target, an empty
// target meaning "delete when Windows starts". Empty strings count, so the
// value's length ends it; a pair with an empty source is the list's end.
std::vector<std::pair<std::wstring, std::wstring>> PendingRenames()
{
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    std::vector<wchar_t> data(32768, L'\0');
    DWORD size = (DWORD)((data.size() - 1) * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES, RRF_RT_REG_MULTI_SZ,
                     NULL, data.data(), &size) != ERROR_SUCCESS)
        return pairs;
    std::vector<std::wstring> strings;
    size_t count = size / sizeof(wchar_t);
    for (size_t start = 0; start < count;) {
        size_t end = start;
        while (end < count && data[end])
            end++;
        strings.push_back(std::wstring(data.data() + start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        if (!strings[i].empty())
            pairs.push_back({ strings[i], strings[i + 1] });
    }
    return pairs;
}

bool DeletionPending(const std::wstring &path)
{
    for (const auto &pending : PendingRenames()) {
        if (pending.second.empty() && lstrcmpiW(pending.first.c_str(), (L"\\??\\" + path).c_str()) == 0)
            return true;
    }
    return false;
}

// The moved uninstall.exe files the finished uninstalls left to be deleted
// when Windows starts (which a test prefix never does): deleted now, with
// their entries in PendingFileRenameOperations.
void RemoveMovedUninstallers()
{
    for (const std::wstring &name : FolderEntries(TempFolder())) {
        if (name.rfind(UNINSTALL_FOLDER_PREFIX, 0) == 0)
            DeleteTestPath(TempFolder() + L"\\" + name);
    }
    std::vector<wchar_t> kept;
    bool dropped = false;
    for (const auto &pending : PendingRenames()) {
        if (pending.first.find(L"\\" UNINSTALL_FOLDER_PREFIX) != std::wstring::npos &&
            !Exists(pending.first.substr(4))) {
            dropped = true;
            continue;
        }
        kept.insert(kept.end(), pending.first.begin(), pending.first.end());
        kept.push_back(L'\0');
        kept.insert(kept.end(), pending.second.begin(), pending.second.end());
        kept.push_back(L'\0');
    }
    if (!dropped)
        return;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    if (kept.empty()) {
        RegDeleteValueW(key, PENDING_RENAMES);
    } else {
        kept.push_back(L'\0');
        RegSetValueExW(key, PENDING_RENAMES, 0, REG_MULTI_SZ, (const BYTE *)kept.data(),
                       (DWORD)(kept.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

// A string value, in the given registry view (KEY_WOW64_32KEY or
// KEY_WOW64_64KEY; the process's own by default); "<none>" when absent.
std::wstring ReadString(HKEY root, const std::wstring &key, const wchar_t *name, REGSAM view = 0)
{
    WCHAR value[1024] = L"";
    DWORD size = sizeof(value) - sizeof(WCHAR);
    HKEY opened;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
        return L"<none>";
    LONG status = RegGetValueW(opened, NULL, name, RRF_RT_REG_SZ, NULL, value, &size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS ? value : L"<none>";
}

// The folder the uninstall entry in that view names, "" without one.
std::wstring EntryFolder(REGSAM view)
{
    std::wstring folder = ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"InstallLocation", view);
    return folder == L"<none>" ? L"" : folder;
}

bool KeyExists(const std::wstring &key)
{
    HKEY opened;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

std::wstring EventSourceKey(const std::wstring &service) { return EVENT_SOURCES_KEY + service; }

// The target a program file was built for (IMAGE_FILE_MACHINE_*), 0 when
// it is no program.
WORD ProgramMachine(const std::wstring &path)
{
    std::vector<BYTE> bytes = FileBytes(path);
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
        return 0;
    LONG offset = ((const IMAGE_DOS_HEADER *)bytes.data())->e_lfanew;
    if (offset <= 0 || bytes.size() < (size_t)offset + 4 + sizeof(IMAGE_FILE_HEADER))
        return 0;
    return ((const IMAGE_FILE_HEADER *)(bytes.data() + offset + 4))->Machine;
}

// The installed kelvane.exe, started and showing its list.
struct RunningKelvane {
    PROCESS_INFORMATION process = {};
    HWND window = NULL;
    int rows = 0;
};

RunningKelvane StartKelvane(const std::wstring &program)
{
    RunningKelvane kelvane;
    STARTUPINFOW startup = { sizeof(startup) };
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!CreateProcessW(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                        &kelvane.process))
        return kelvane;
    WaitForCondition([&kelvane]() {
        HWND window = FindWindowW(AppClassName, NULL);
        DWORD owner = 0;
        if (window)
            GetWindowThreadProcessId(window, &owner);
        if (window && owner == kelvane.process.dwProcessId) {
            kelvane.window = window;
            HWND list = FindWindowExW(window, NULL, WC_LISTVIEWW, NULL);
            if (list)
                kelvane.rows = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        }
        return kelvane.rows > 0 || WaitForSingleObject(kelvane.process.hProcess, 0) == WAIT_OBJECT_0;
    }, WINDOW_WAIT_MS);
    return kelvane;
}

// Closes the program as its user does and answers its exit code (99 when
// it had to be ended).
DWORD CloseKelvane(RunningKelvane *kelvane)
{
    DWORD exitCode = 99;
    if (!kelvane->process.hProcess)
        return exitCode;
    if (kelvane->window)
        PostMessageW(kelvane->window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(kelvane->process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(kelvane->process.hProcess, 99);
    WaitForSingleObject(kelvane->process.hProcess, 5000);
    GetExitCodeProcess(kelvane->process.hProcess, &exitCode);
    CloseHandle(kelvane->process.hThread);
    CloseHandle(kelvane->process.hProcess);
    kelvane->process = {};
    return exitCode;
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
        ASSERT_EQ(L"", EntryFolder(KEY_WOW64_64KEY)) << "an earlier installation is in the way";
        DeleteFileW(TempFile(L"kelvane-uninstall.log").c_str());
        DeleteFileW(TempFile(L"kelvane-setup.log").c_str());
    }

    void TearDown() override
    {
        for (const std::wstring &name : services) {
            DeleteTestService(name);
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey(name).c_str());
        }
        RemoveInstallation();
        DeleteFileW(TempFile(L"kelvane-uninstall.log").c_str());
        DeleteFileW(TempFile(L"kelvane-setup.log").c_str());
    }

    // Uninstalls whatever an earlier test or run left, in whichever folder
    // and registry view its entry names, self-built services and all.
    void RemoveInstallation()
    {
        for (REGSAM view : { KEY_WOW64_64KEY, KEY_WOW64_32KEY }) {
            for (int attempt = 0; attempt < 2; attempt++) {
                std::wstring folder = EntryFolder(view);
                if (folder.empty())
                    break;
                if (Exists(folder + L"\\uninstall.exe"))
                    UninstallSilentlyFrom(folder, L"/REMOVESERVICES");
                if (EntryFolder(view) == folder)
                    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, view, 0);
            }
        }
        if (Exists(Installed(L"uninstall.exe")))
            UninstallSilently(L"/REMOVESERVICES");
        RemoveDirectoryW(InstallDirectory().c_str());
        DeleteFileW(ShortcutPath().c_str());
        RemoveMovedUninstallers();
    }

    std::wstring NewService(const wchar_t *prefix)
    {
        services.push_back(UniqueServiceName(prefix));
        return services.back();
    }

    // A self-built service of the installed srvany.exe, with its event source.
    void CreateInstalledHostService(const std::wstring &name)
    {
        ASSERT_TRUE(CreateHostedService(name, Installed(L"srvany.exe"))) << Narrow(name);
        ASSERT_TRUE(KeyExists(EventSourceKey(name))) << "no event source for " << Narrow(name);
    }

    // The whole install in the default folder: every file, the shortcut and
    // the entry, each named where it is missing.
    void ExpectWholeInstall()
    {
        for (const wchar_t *file : INSTALLED_FILES)
            EXPECT_TRUE(Exists(Installed(file))) << Narrow(file) << " is missing";
        EXPECT_TRUE(Exists(ShortcutPath())) << "the shortcut is missing";
        EXPECT_TRUE(SameFilePath(EntryFolder(0).c_str(), InstallDirectory().c_str()))
            << "the entry names " << Narrow(EntryFolder(0));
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
    ASSERT_EQ(EXIT_DONE, InstallSilently());

    std::vector<std::wstring> found;
    ULONGLONG bytes = 0;
    for (const std::wstring &name : FolderEntries(InstallDirectory())) {
        found.push_back(name);
        bytes += FileBytes(InstallDirectory() + L"\\" + name).size();
    }
    EXPECT_EQ(std::vector<std::wstring>(std::begin(INSTALLED_FILES), std::end(INSTALLED_FILES)), found);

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
    EXPECT_EQ(Widen(KELVANE_RELEASE_ARCH), ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"Target"));
    EXPECT_EQ(L"\"" + Installed(L"uninstall.exe") + L"\"",
              ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"UninstallString"));
    EXPECT_EQ(L"\"" + Installed(L"uninstall.exe") + L"\" /S",
              ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"QuietUninstallString"));
    DWORD size = ReadNumber(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"EstimatedSize");
    EXPECT_GE(size, (DWORD)(bytes / 1024)) << "the installed files take " << bytes << " bytes";
    EXPECT_LE(size, (DWORD)(bytes / 1024 + 1)) << "the installed files take " << bytes << " bytes";

    // The installed program starts and fills its list.
    RunningKelvane kelvane = StartKelvane(Installed(L"kelvane.exe"));
    ASSERT_TRUE(kelvane.process.hProcess) << GetLastError();
    EXPECT_GT(kelvane.rows, 0) << "the installed program showed no list of services";
    EXPECT_EQ(0u, CloseKelvane(&kelvane));
}

// The installed copy's guide names its version, the silent switches and
// every exit code a deployment script may see, and says whether the
// release is signed.
TEST_F(PackageTest, InstalledGuideNamesVersionSwitchesAndExitCodes)
{
    ASSERT_EQ(EXIT_DONE, InstallSilently());
    const std::wstring guide = Utf8FileText(Installed(L"README-zh.txt"));
    ASSERT_FALSE(guide.empty());
    EXPECT_EQ(0u, guide.find(L"Kelvane " + Version() + L"（" + Widen(KELVANE_RELEASE_ARCH) + L"）"))
        << "the first line names no version and target";
    for (const wchar_t *text : { L"/S", L"/D=", L"/REMOVESERVICES", L"/REMOVESETTINGS",
                                 L"uninstall.exe", L"kelvane-setup.log", L"kelvane-uninstall.log",
                                 L"数字签名" })
        EXPECT_NE(std::wstring::npos, guide.find(text)) << Narrow(text);
    for (DWORD code : { EXIT_DONE, EXIT_REFUSED, EXIT_NOT_RESTARTED, EXIT_KELVANE_RUNNING,
                        EXIT_OTHER_FOLDER, EXIT_OTHER_TARGET, (DWORD)UNINSTALL_EXIT_NOT_STARTED })
        EXPECT_NE(std::wstring::npos, guide.find(L"\r\n  " + std::to_wstring(code) + L"  "))
            << "exit code " << code << " is not explained";
    EXPECT_EQ(std::wstring::npos, guide.find(L"免安装")) << "the installed copy speaks of the zip";
}

// One version everywhere: the release's file name, the executables' version
// resources, the uninstall entry and the About dialog's line; and each
// installed program describes itself.
TEST_F(PackageTest, VersionIsTheSameInEveryPlace)
{
    ASSERT_EQ(EXIT_DONE, InstallSilently());
    const std::wstring version = Version();
    ASSERT_FALSE(version.empty());
    EXPECT_NE(std::wstring::npos, InstallerPath().find(L"kelvane-" + version + L"-"));
    const struct {
        const wchar_t *file;
        const wchar_t *description;
    } programs[] = {
        { L"kelvane.exe", NULL },
        { L"kvctl.exe", L"Kelvane 命令行" },
        { L"srvany.exe", L"Kelvane 自建服务宿主" },
        { L"uninstall.exe", L"Kelvane 卸载程序" },
    };
    for (const auto &program : programs) {
        const std::wstring file = Installed(program.file);
        EXPECT_EQ(version, VersionValue(file, L"FileVersion")) << Narrow(program.file);
        EXPECT_EQ(version, VersionValue(file, L"ProductVersion")) << Narrow(program.file);
        if (program.description) {
            EXPECT_EQ(program.description, VersionValue(file, L"FileDescription")) << Narrow(program.file);
        }
        VS_FIXEDFILEINFO *fixed = NULL;
        UINT length = 0;
        DWORD handle = 0;
        std::vector<BYTE> block(GetFileVersionInfoSizeW(file.c_str(), &handle));
        ASSERT_FALSE(block.empty()) << Narrow(program.file);
        ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, (DWORD)block.size(), block.data()));
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", (void **)&fixed, &length));
        EXPECT_EQ((DWORD)MAKELONG(KELVANE_VERSION_MINOR, KELVANE_VERSION_MAJOR), fixed->dwFileVersionMS);
        EXPECT_EQ((DWORD)MAKELONG(0, KELVANE_VERSION_PATCH), fixed->dwFileVersionLS);
    }
    EXPECT_EQ(version, ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));
    WCHAR line[ABOUT_BUILD_TEXT_LENGTH];
    BuildVersionText(GetModuleHandleW(NULL), line, _countof(line));
    EXPECT_EQ(0u, std::wstring(line).find(version + L" (Build: ")) << Narrow(line);
}

// A deployment tool starts the uninstaller by the entry's
// QuietUninstallString or as uninstall.exe /S and reads the exit code of
// the process it started: that is how the uninstall ended, and when it
// has returned nothing works on in the background and no copy of the
// uninstaller is left to run.
TEST_F(PackageTest, SilentUninstallReturnsItsExitCodeToTheProcessThatStartedIt)
{
    const struct {
        const char *label;
        bool withService;
        bool byEntry;       // the entry's QuietUninstallString, else uninstall.exe /S
        DWORD expected;
    } cases[] = {
        { "self-built service, uninstall.exe /S", true, false, EXIT_REFUSED },
        { "self-built service, QuietUninstallString", true, true, EXIT_REFUSED },
        { "no service, QuietUninstallString", false, true, EXIT_DONE },
        { "no service, uninstall.exe /S", false, false, EXIT_DONE },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(EXIT_DONE, InstallSilently());
        std::wstring name;
        if (c.withService) {
            name = NewService(L"pkg_code");
            CreateInstalledHostService(name);
        }
        const std::wstring quiet = ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"QuietUninstallString");
        const std::vector<std::wstring> before = FolderEntries(TempFolder());

        DWORD code = c.byEntry ? RunToEnd(quiet) : UninstallSilently(L"");

        EXPECT_EQ(c.expected, code);
        EXPECT_EQ("", Joined(ProgramsRunningFrom(TempFolder()))) << "still running after the exit code";
        std::vector<std::wstring> added = NewTempEntries(before);
        if (c.expected == EXIT_REFUSED) {
            EXPECT_EQ("", Joined(added)) << "left in the temporary folder";
            ExpectWholeInstall();
            EXPECT_NE(std::wstring::npos, UninstallLog().find(name)) << Narrow(UninstallLog());
            RemoveInstallation();
        } else {
            EXPECT_FALSE(Exists(InstallDirectory())) << "the program folder is still there";
            EXPECT_FALSE(Exists(ShortcutPath()));
            EXPECT_EQ(L"", EntryFolder(0));
            // Only uninstall.exe's own file, which Windows keeps while it
            // runs, is left: moved out of the program folder, to be deleted
            // when Windows starts.
            ASSERT_EQ(1u, added.size()) << Joined(added);
            const std::wstring moved = TempFolder() + L"\\" + added[0];
            EXPECT_EQ(std::vector<std::wstring>{ UNINSTALL_MOVED_NAME }, FolderEntries(moved));
            EXPECT_TRUE(DeletionPending(moved + L"\\" UNINSTALL_MOVED_NAME));
            EXPECT_TRUE(DeletionPending(moved));
        }
        RemoveMovedUninstallers();
    }
}

// The acceptance of a deployment: uninstall.exe /S /REMOVESERVICES and,
// as soon as it returns, the installer. The result is a whole install,
// also once every process started from the temporary folder has ended; the
// self-built service and its event source are gone.
TEST_F(PackageTest, InstallRightAfterSilentUninstallLeavesAWholeInstall)
{
    ASSERT_EQ(EXIT_DONE, InstallSilently());
    const std::wstring name = NewService(L"pkg_again");
    CreateInstalledHostService(name);
    ASSERT_TRUE(StartTestService(name)) << GetLastError();
    SERVICE_STATUS_PROCESS status = {};
    ASSERT_TRUE(WaitForStatus(name, SERVICE_RUNNING, 20000, &status));

    EXPECT_EQ(EXIT_DONE, UninstallSilently(L"/REMOVESERVICES"));
    EXPECT_EQ(EXIT_DONE, InstallSilently());
    EXPECT_TRUE(WaitForCondition([]() { return ProgramsRunningFrom(TempFolder()).empty(); },
                                 BACKGROUND_WAIT_MS))
        << Joined(ProgramsRunningFrom(TempFolder()));

    ExpectWholeInstall();
    EXPECT_EQ(Version(), ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));
    EXPECT_TRUE(WaitForServiceGone(name, 10000)) << "the self-built service is still there";
    EXPECT_FALSE(KeyExists(EventSourceKey(name))) << "its event source is still there";
}

// Self-built services run the installed srvany.exe: the silent uninstaller
// refuses and names them; with /REMOVESERVICES they go with the program,
// their event sources too. A service of another srvany.exe, its event
// source and the settings are left alone.
TEST_F(PackageTest, SilentUninstallRefusesWhileSelfBuiltServicesUseTheHost)
{
    ASSERT_EQ(EXIT_DONE, InstallSilently());
    const std::wstring quoted = NewService(L"pkg_quoted");
    CreateInstalledHostService(quoted);
    WCHAR shortForm[MAX_PATH] = L"";
    ASSERT_TRUE(GetShortPathNameW(Installed(L"srvany.exe").c_str(), shortForm, MAX_PATH));
    const std::wstring shortName = NewService(L"pkg_short");
    TestServiceOptions options;
    options.binaryPath = shortForm;
    ASSERT_TRUE(CreateTestService(shortName, options)) << GetLastError();
    const std::wstring elsewhere = NewService(L"pkg_other");
    ASSERT_TRUE(CreateHostedService(elsewhere, SrvanyProgramPath()));
    ASSERT_TRUE(KeyExists(EventSourceKey(elsewhere)));
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package", REG_DWORD,
                                   "\x01\x00\x00\x00", 4));

    EXPECT_EQ(EXIT_REFUSED, UninstallSilently(L""));
    std::wstring log = UninstallLog();
    EXPECT_NE(std::wstring::npos, log.find(quoted)) << Narrow(log);
    EXPECT_NE(std::wstring::npos, log.find(shortName)) << Narrow(log);
    EXPECT_EQ(std::wstring::npos, log.find(elsewhere)) << Narrow(log);
    EXPECT_NE(std::wstring::npos, log.find(L"/REMOVESERVICES")) << Narrow(log);
    ExpectWholeInstall();
    EXPECT_TRUE(KeyExists(EventSourceKey(quoted)));
    EXPECT_EQ(Version(), ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));

    EXPECT_EQ(EXIT_DONE, UninstallSilently(L"/REMOVESERVICES"));
    EXPECT_TRUE(WaitForServiceGone(quoted, 10000));
    EXPECT_TRUE(WaitForServiceGone(shortName, 10000));
    EXPECT_FALSE(KeyExists(EventSourceKey(quoted))) << "the event source naming the removed srvany.exe stayed";
    EXPECT_EQ(L"\"" + SrvanyProgramPath() + L"\" ", StoredBinaryPath(elsewhere))
        << "a service of another srvany.exe was touched";
    EXPECT_TRUE(KeyExists(EventSourceKey(elsewhere))) << "another service's event source went";
    for (const wchar_t *file : INSTALLED_FILES)
        EXPECT_FALSE(Exists(Installed(file))) << Narrow(file);
    EXPECT_FALSE(Exists(InstallDirectory()));
    EXPECT_FALSE(Exists(ShortcutPath()));
    EXPECT_EQ(L"<none>", ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));
    EXPECT_EQ(1u, ReadNumber(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package"))
        << "the settings went without being asked for";

    RegDeleteKeyValueW(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package");
}

// The uninstaller as an administrator runs it (uninstall.exe, whose
// uninstaller runs as another process): the questions and pages of that
// process are answered as a user would, by a click on a button. The
// service question names the self-built service and 是 removes it; a
// running Kelvane is named, and once it is closed 重试 goes on; 否 to the
// settings question keeps the settings.
struct UninstallerWindows {
    std::wstring question;       // the text of the service question, once seen
    std::wstring runningNotice;  // the text of the notice of a running Kelvane
    int settingsQuestions = 0;
    DWORD lastClick = 0;
    std::function<void()> beforeRetry;
    // Each question is answered once: it may stay on the screen a while
    // after the click.
    std::vector<HWND> answeredBoxes;
};

std::wstring WindowText(HWND window)
{
    WCHAR text[2048] = L"";
    DWORD_PTR ignored;
    SendMessageTimeoutW(window, WM_GETTEXT, _countof(text), (LPARAM)text, SMTO_ABORTIFHUNG, 2000, &ignored);
    return text;
}

// Whether the process runs the uninstaller's copy that uninstall.exe starts.
bool IsUninstallerCopy(DWORD processId)
{
    std::wstring image = ProcessImage(processId);
    std::wstring folder = TempFolder() + L"\\" UNINSTALL_FOLDER_PREFIX;
    return image.size() > folder.size() &&
           CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, image.c_str(), (int)folder.size(),
                          folder.c_str(), (int)folder.size()) == CSTR_EQUAL;
}

BOOL CALLBACK AnswerUninstallerWindow(HWND window, LPARAM parameter)
{
    UninstallerWindows *state = (UninstallerWindows *)parameter;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    WCHAR className[64] = L"";
    GetClassNameW(window, className, _countof(className));
    if (!IsWindowVisible(window) || wcscmp(className, L"#32770") != 0 || !IsUninstallerCopy(processId))
        return TRUE;
    if (GetTickCount() - state->lastClick < 500)
        return FALSE;
    HWND message = GetDlgItem(window, 0xFFFF);
    HWND yes = GetDlgItem(window, IDYES);
    HWND no = GetDlgItem(window, IDNO);
    HWND retry = GetDlgItem(window, IDRETRY);
    HWND next = GetDlgItem(window, IDOK);
    bool question = message && (retry || (yes && no));
    if (question) {
        if (std::find(state->answeredBoxes.begin(), state->answeredBoxes.end(), window) !=
            state->answeredBoxes.end())
            return FALSE;
        state->answeredBoxes.push_back(window);
    }
    if (message && retry) {
        state->runningNotice = WindowText(message);
        if (state->beforeRetry)
            state->beforeRetry();
        PostMessageW(retry, BM_CLICK, 0, 0);
        state->lastClick = GetTickCount();
    } else if (message && yes && no) {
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

// Runs uninstall.exe without switches and answers its windows until it
// ends; its exit code, 999 when it did not end in time.
DWORD RunUninstallerAnswering(UninstallerWindows *state)
{
    STARTUPINFOW startup = { sizeof(startup) };
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + Installed(L"uninstall.exe") + L"\"";
    if (!CreateProcessW(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return 999;
    DWORD start = GetTickCount();
    while (WaitForSingleObject(process.hProcess, 100) != WAIT_OBJECT_0 && GetTickCount() - start < 90000)
        EnumWindows(AnswerUninstallerWindow, (LPARAM)state);
    DWORD exitCode = 999;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &exitCode);
    else
        TerminateProcess(process.hProcess, 999);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

TEST_F(PackageTest, UninstallerAsksAndRemovesTheSelfBuiltServicesWhenTheUserAgrees)
{
    ASSERT_EQ(EXIT_DONE, InstallSilently());
    const std::wstring name = NewService(L"pkg_asked");
    CreateInstalledHostService(name);
    ASSERT_TRUE(StartTestService(name)) << GetLastError();
    SERVICE_STATUS_PROCESS status = {};
    ASSERT_TRUE(WaitForStatus(name, SERVICE_RUNNING, 20000, &status));
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package", REG_DWORD,
                                   "\x01\x00\x00\x00", 4));

    UninstallerWindows state;
    EXPECT_EQ(EXIT_DONE, RunUninstallerAnswering(&state));

    EXPECT_NE(std::wstring::npos, state.question.find(name)) << Narrow(state.question);
    EXPECT_EQ(1, state.settingsQuestions);
    EXPECT_EQ(L"", state.runningNotice);
    EXPECT_TRUE(WaitForServiceGone(name, 10000));
    EXPECT_FALSE(KeyExists(EventSourceKey(name)));
    EXPECT_TRUE(ProcessEnds(status.dwProcessId, 5000)) << "the host still runs";
    EXPECT_FALSE(Exists(InstallDirectory()));
    EXPECT_EQ(L"<none>", ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"));
    EXPECT_EQ(1u, ReadNumber(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package"));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, SETTINGS_KEY, L"KvT_package");
}

// Windows does not let a running program's file be replaced or deleted
// (Wine does): while the installed Kelvane runs, the silent installer and
// uninstaller change nothing and end with code 4, naming the program in
// their logs; closed, it lets both through.
TEST_F(PackageTest, RunningKelvaneStopsSilentInstallAndUninstall)
{
    ASSERT_EQ(EXIT_DONE, InstallSilently());
    RunningKelvane kelvane = StartKelvane(Installed(L"kelvane.exe"));
    OnScopeExit close{ [&kelvane]() { CloseKelvane(&kelvane); } };
    ASSERT_TRUE(kelvane.window) << "the installed program showed no window";
    ASSERT_TRUE(MarkFile(Installed(L"README-zh.txt")));

    EXPECT_EQ(EXIT_KELVANE_RUNNING, InstallSilently());
    EXPECT_TRUE(IsMarked(Installed(L"README-zh.txt"))) << "the installer replaced files";
    EXPECT_NE(std::wstring::npos, SetupLog().find(Installed(L"kelvane.exe"))) << Narrow(SetupLog());

    EXPECT_EQ(EXIT_KELVANE_RUNNING, UninstallSilently(L""));
    ExpectWholeInstall();
    EXPECT_NE(std::wstring::npos, UninstallLog().find(Installed(L"kelvane.exe"))) << Narrow(UninstallLog());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(kelvane.process.hProcess, 0)) << "Kelvane was ended";

    EXPECT_EQ(0u, CloseKelvane(&kelvane));
    EXPECT_EQ(EXIT_DONE, InstallSilently());
    EXPECT_FALSE(IsMarked(Installed(L"README-zh.txt")));
    EXPECT_EQ(EXIT_DONE, UninstallSilently(L""));
    EXPECT_FALSE(Exists(InstallDirectory()));
}

TEST_F(PackageTest, UninstallerAsksToCloseARunningKelvaneAndGoesOnOnceItIsClosed)
{
    ASSERT_EQ(EXIT_DONE, InstallSilently());
    RunningKelvane kelvane = StartKelvane(Installed(L"kelvane.exe"));
    OnScopeExit close{ [&kelvane]() { CloseKelvane(&kelvane); } };
    ASSERT_TRUE(kelvane.window) << "the installed program showed no window";

    UninstallerWindows state;
    DWORD closedWith = 99;
    state.beforeRetry = [&kelvane, &closedWith]() { closedWith = CloseKelvane(&kelvane); };
    EXPECT_EQ(EXIT_DONE, RunUninstallerAnswering(&state));

    EXPECT_NE(std::wstring::npos, state.runningNotice.find(Installed(L"kelvane.exe")))
        << Narrow(state.runningNotice);
    EXPECT_EQ(0u, closedWith);
    EXPECT_FALSE(Exists(InstallDirectory()));
    EXPECT_EQ(L"", EntryFolder(0));
}

// An install exists: the installer without /D= upgrades it where it is (a
// folder with Chinese characters and spaces); /D= naming that folder in
// another form does too; /D= naming another folder is refused with code 5,
// and nothing is written there or changed here.
TEST_F(PackageTest, InstallOverAnExistingInstallGoesToItsFolderOrIsRefused)
{
    const std::wstring parent = NewTestFolder(L"pkg 安装");
    const std::wstring folder = parent + L"\\程序 目录";
    ASSERT_EQ(EXIT_DONE, InstallSilently(L" /D=" + folder));
    ASSERT_TRUE(Exists(folder + L"\\kelvane.exe"));
    ASSERT_TRUE(SameFilePath(EntryFolder(0).c_str(), folder.c_str())) << Narrow(EntryFolder(0));

    std::wstring upper = folder;
    CharUpperBuffW(&upper[0], (DWORD)upper.size());
    WCHAR shortForm[MAX_PATH] = L"";
    ASSERT_TRUE(GetShortPathNameW(folder.c_str(), shortForm, MAX_PATH));
    const std::wstring other = NewTestFolder(L"pkg other") + L"\\Kelvane";
    const struct {
        const char *label;
        std::wstring switches;
        DWORD expected;
    } cases[] = {
        { "no /D=", L"", EXIT_DONE },
        { "/D= in capitals", L" /D=" + upper, EXIT_DONE },
        { "/D= in the short form", L" /D=" + std::wstring(shortForm), EXIT_DONE },
        { "/D= another folder", L" /D=" + other, EXIT_OTHER_FOLDER },
        { "/D= the default folder", L" /D=" + InstallDirectory(), EXIT_OTHER_FOLDER },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(MarkFile(folder + L"\\README-zh.txt"));
        DeleteFileW(TempFile(L"kelvane-setup.log").c_str());

        EXPECT_EQ(c.expected, InstallSilently(c.switches));

        EXPECT_EQ(c.expected != EXIT_DONE, IsMarked(folder + L"\\README-zh.txt"))
            << "the install in " << Narrow(folder) << (c.expected == EXIT_DONE ? " was not" : " was")
            << " upgraded";
        EXPECT_TRUE(SameFilePath(EntryFolder(0).c_str(), folder.c_str())) << Narrow(EntryFolder(0));
        EXPECT_FALSE(Exists(other)) << "the refused folder was made";
        EXPECT_FALSE(Exists(InstallDirectory() + L"\\kelvane.exe"));
        if (c.expected == EXIT_OTHER_FOLDER) {
            EXPECT_NE(std::wstring::npos, SetupLog().find(folder)) << Narrow(SetupLog());
        }
    }
}

// An upgrade over a running self-built service stops it, replaces
// srvany.exe and starts it again, now with the new host.
TEST_F(PackageTest, UpgradeRestartsARunningSelfBuiltServiceWithTheNewHost)
{
    ASSERT_EQ(EXIT_DONE, InstallSilently());
    // Mark the installed host as the old one: the same program with bytes
    // after its image, so that the upgrade's copy differs from it.
    const std::wstring host = Installed(L"srvany.exe");
    const std::vector<BYTE> fresh = FileBytes(host);
    ASSERT_FALSE(fresh.empty());
    ASSERT_TRUE(MarkFile(host));
    ASSERT_NE(fresh, FileBytes(host));

    const std::wstring name = NewService(L"pkg_upgrade");
    ASSERT_TRUE(CreateHostedService(name, host));
    ASSERT_TRUE(StartTestService(name)) << GetLastError();
    SERVICE_STATUS_PROCESS before = {};
    ASSERT_TRUE(WaitForStatus(name, SERVICE_RUNNING, 20000, &before));

    EXPECT_EQ(EXIT_DONE, InstallSilently());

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
    ASSERT_EQ(EXIT_DONE, InstallSilently());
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

    EXPECT_EQ(EXIT_NOT_RESTARTED, InstallSilently());

    SERVICE_STATUS_PROCESS status = {};
    EXPECT_TRUE(WaitForStatus(back, SERVICE_RUNNING, 20000, &status));
    ASSERT_TRUE(QueryTestServiceStatus(stays, &status));
    EXPECT_EQ((DWORD)SERVICE_STOPPED, status.dwCurrentState);
    std::wstring log = SetupLog();
    ASSERT_FALSE(log.empty()) << "no setup log";
    EXPECT_NE(std::wstring::npos, log.find(stays)) << Narrow(log);
    EXPECT_EQ(std::wstring::npos, log.find(back)) << Narrow(log);
}

// Both targets on one 64-bit Windows keep one install: the x86_64 installer
// takes an i686 install over in its folder, and the i686 installer refuses
// (code 6) where the x86_64 one is installed. One entry, one shortcut, and
// the uninstall removes all of it. It needs the i686 installer of the tree
// beside this one and a host that runs 32-bit programs.
TEST_F(PackageTest, BothTargetsOnOne64BitWindowsKeepOneInstall)
{
    if (strcmp(KELVANE_RELEASE_ARCH, "x86_64") != 0)
        GTEST_SKIP() << "both targets meet only on 64-bit Windows, which the x86_64 suite's prefix is";
    const std::wstring other = FullPath(TestDirectory() + L"..\\..\\i686\\dist\\kelvane-" + Version() +
                                        L"-i686-setup.exe");
    if (!Exists(other))
        GTEST_SKIP() << "the i686 installer was not built (" << Narrow(other)
                     << "): scripts/test.sh builds it unless KELVANE_BUILD_OTHER=0";
    {
        // Started suspended and ended again: whether this host runs 32-bit code.
        STARTUPINFOW startup = { sizeof(startup) };
        PROCESS_INFORMATION process = {};
        std::wstring commandLine = L"\"" + other + L"\"";
        if (!CreateProcessW(NULL, &commandLine[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL,
                            &startup, &process))
            GTEST_SKIP() << "Wine cannot start the i686 installer, a 32-bit program (error "
                         << GetLastError() << "): this host runs no 32-bit code, or wine32 is not installed";
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    const std::wstring x86Folder = ShellFolder(CSIDL_PROGRAM_FILESX86) + L"\\Kelvane";
    auto installOther = [&other]() { return RunToEnd(L"\"" + other + L"\" /S"); };
    auto shortcutTarget = []() {
        WCHAR target[MAX_PATH] = L"";
        CoInitialize(NULL);
        IShellLinkW *shellLink = NULL;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       (void **)&shellLink))) {
            IPersistFile *persist = NULL;
            if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, (void **)&persist))) {
                if (SUCCEEDED(persist->Load(ShortcutPath().c_str(), STGM_READ)))
                    shellLink->GetPath(target, MAX_PATH, NULL, 0);
                persist->Release();
            }
            shellLink->Release();
        }
        CoUninitialize();
        return std::wstring(target);
    };

    // i686 first, then x86_64: taken over in the i686 folder.
    ASSERT_EQ(EXIT_DONE, installOther());
    EXPECT_TRUE(SameFilePath(EntryFolder(KEY_WOW64_64KEY).c_str(), x86Folder.c_str()))
        << Narrow(EntryFolder(KEY_WOW64_64KEY));
    EXPECT_EQ(L"i686", ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"Target", KEY_WOW64_64KEY));
    EXPECT_EQ(L"", EntryFolder(KEY_WOW64_32KEY));
    EXPECT_EQ((WORD)IMAGE_FILE_MACHINE_I386, ProgramMachine(x86Folder + L"\\kelvane.exe"));

    EXPECT_EQ(EXIT_DONE, InstallSilently());
    EXPECT_TRUE(SameFilePath(EntryFolder(KEY_WOW64_64KEY).c_str(), x86Folder.c_str()))
        << Narrow(EntryFolder(KEY_WOW64_64KEY));
    EXPECT_EQ(L"x86_64", ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"Target", KEY_WOW64_64KEY));
    EXPECT_EQ(L"", EntryFolder(KEY_WOW64_32KEY));
    EXPECT_EQ((WORD)IMAGE_FILE_MACHINE_AMD64, ProgramMachine(x86Folder + L"\\kelvane.exe"));
    EXPECT_FALSE(Exists(InstallDirectory())) << "a second copy was installed";
    EXPECT_TRUE(SameFilePath(shortcutTarget().c_str(), (x86Folder + L"\\kelvane.exe").c_str()))
        << Narrow(shortcutTarget());

    EXPECT_EQ(EXIT_DONE, UninstallSilentlyFrom(x86Folder, L""));
    EXPECT_FALSE(Exists(x86Folder));
    EXPECT_EQ(L"", EntryFolder(KEY_WOW64_64KEY));
    EXPECT_EQ(L"", EntryFolder(KEY_WOW64_32KEY));
    EXPECT_FALSE(Exists(ShortcutPath()));

    // x86_64 first, then i686: refused, nothing changed.
    ASSERT_EQ(EXIT_DONE, InstallSilently());
    EXPECT_EQ(EXIT_OTHER_TARGET, installOther());
    EXPECT_NE(std::wstring::npos, SetupLog().find(InstallDirectory())) << Narrow(SetupLog());
    EXPECT_FALSE(Exists(x86Folder)) << "the i686 copy was installed";
    EXPECT_TRUE(SameFilePath(EntryFolder(KEY_WOW64_64KEY).c_str(), InstallDirectory().c_str()));
    EXPECT_EQ(L"x86_64", ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"Target", KEY_WOW64_64KEY));
    EXPECT_EQ(L"", EntryFolder(KEY_WOW64_32KEY));
    EXPECT_TRUE(SameFilePath(shortcutTarget().c_str(), Installed(L"kelvane.exe").c_str()))
        << Narrow(shortcutTarget());
}

// uninstall.exe hands its arguments to the uninstaller it starts, with the
// program folder after _?= last, which the uninstaller reads to its end.
TEST(UninstallCommandTest, ArgumentsPassWithTheProgramFolderLast)
{
    const struct {
        const wchar_t *commandLine;
        const wchar_t *engineCommand;
        bool silent;
    } cases[] = {
        { L"\"C:\\Program Files\\Kelvane\\uninstall.exe\"", L"\"T:\\u.exe\" _?=C:\\程序 目录", false },
        { L"\"C:\\Program Files\\Kelvane\\uninstall.exe\" /S", L"\"T:\\u.exe\" /S _?=C:\\程序 目录", true },
        { L"uninstall.exe  /S /REMOVESERVICES ", L"\"T:\\u.exe\" /S /REMOVESERVICES _?=C:\\程序 目录", true },
        { L"uninstall /REMOVESETTINGS", L"\"T:\\u.exe\" /REMOVESETTINGS _?=C:\\程序 目录", false },
        { L"uninstall.exe /s", L"\"T:\\u.exe\" /s _?=C:\\程序 目录", false },
        { L"uninstall.exe /SILENT", L"\"T:\\u.exe\" /SILENT _?=C:\\程序 目录", false },
        { L"uninstall.exe \"a /S b\"", L"\"T:\\u.exe\" \"a /S b\" _?=C:\\程序 目录", false },
        { L"uninstall.exe /S _?=D:\\elsewhere", L"\"T:\\u.exe\" /S _?=C:\\程序 目录", true },
        { L"\"uninstall.exe\"/S", L"\"T:\\u.exe\" /S _?=C:\\程序 目录", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.commandLine));
        LPCWSTR arguments = SkipProgramName(c.commandLine);
        EXPECT_EQ(c.silent, HasSilentSwitch(arguments) != FALSE);
        WCHAR command[512];
        ASSERT_TRUE(ComposeEngineCommand(L"T:\\u.exe", arguments, L"C:\\程序 目录", command, _countof(command)));
        EXPECT_EQ(std::wstring(c.engineCommand), command);
    }
    WCHAR small[16];
    EXPECT_FALSE(ComposeEngineCommand(L"T:\\u.exe", L"/S /REMOVESERVICES", L"C:\\程序 目录", small,
                                      _countof(small)));
}

}  // namespace
