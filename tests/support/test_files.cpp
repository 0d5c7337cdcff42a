// Files, folders and registry values of the tests, and their clean-up.
#include "test_files.h"

#include <vector>

#include "service_fixture.h"
#include "test_support.h"

namespace {

// The folders made by NewTestFolder, removed when the executable ends.
struct MadeFolders {
    std::vector<std::wstring> folders;
    ~MadeFolders()
    {
        for (const std::wstring &folder : folders)
            DeleteTestPath(folder);
    }
};

MadeFolders &Made()
{
    // A function-local static, built on first use and destroyed at exit, when its destructor
    // deletes every folder made.
    static MadeFolders made;
    return made;
}

std::wstring TempFolder()
{
    WCHAR temp[MAX_PATH] = L"";
    // GetTempPathW ends the path with a backslash, so names can be appended directly.
    GetTempPathW(MAX_PATH, temp);
    return temp;
}

std::wstring WindowsTempFolder()
{
    WCHAR windows[MAX_PATH] = L"";
    GetWindowsDirectoryW(windows, MAX_PATH);
    // Given the same trailing backslash as TempFolder so both work as prefixes.
    return std::wstring(windows) + L"\\Temp\\";
}

// Marker values beside the default: SAVED_VALUE holds a copy of the default a test replaced,
// NO_VALUE says there was none.
const wchar_t SAVED_VALUE[] = L"KvTSavedValue";
const wchar_t NO_VALUE[] = L"KvTNoValue";

// Puts the saved default value of the open key back; answers whether there
// was one to put back.
bool PutBackDefault(HKEY key)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, SAVED_VALUE, NULL, &type, NULL, &size) == ERROR_SUCCESS) {
        // Padded by one WCHAR so string data still ends in a NUL if stored without one.
        std::vector<BYTE> data(size + sizeof(WCHAR));
        RegQueryValueExW(key, SAVED_VALUE, NULL, &type, data.data(), &size);
        RegSetValueExW(key, NULL, 0, type, data.data(), size);
        // Removing the marker makes a second call answer false, so a default is restored only
        // once.
        RegDeleteValueW(key, SAVED_VALUE);
        return true;
    }
    if (RegQueryValueExW(key, NO_VALUE, NULL, NULL, NULL, NULL) == ERROR_SUCCESS) {
        // Deleting the default value brings back its absence.
        RegDeleteValueW(key, NULL);
        RegDeleteValueW(key, NO_VALUE);
        return true;
    }
    return false;
}

}  // namespace

std::wstring NewTestPath(const std::wstring &folder, const wchar_t *prefix,
                         const wchar_t *extension)
{
    // With prefix L"log" and extension L".txt" this gives folder + KvT_log_<pid>_<counter>.txt, a
    // name RemoveLeftoverTestFiles can trace to its process.
    return folder + UniqueServiceName(prefix) + (extension ? extension : L"");
}

std::wstring NewTestFolder(const wchar_t *prefix)
{
    for (;;) {
        std::wstring folder = NewTestPath(TempFolder(), prefix, nullptr);
        if (CreateDirectoryW(folder.c_str(), NULL)) {
            Made().folders.push_back(folder);
            return folder;
        }
        // An existing name is retried with a fresh one; any other failure returns the folder
        // unmade and unrecorded.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return folder;
    }
}

bool DeleteTestPath(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A path already gone counts as deleted.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return DeleteFileW(path.c_str()) != FALSE;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                DeleteTestPath(path + L"\\" + name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return RemoveDirectoryW(path.c_str()) != FALSE;
}

int RemoveLeftoverTestFiles(bool includeOwn)
{
    int removed = 0;
    for (const std::wstring &folder : { TempFolder(), WindowsTempFolder() }) {
        std::vector<std::wstring> leftovers;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"KvT_*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            std::wstring name = found.cFileName;
            // The extension is cut before parsing, so "KvT_log_1234_7.txt" yields 1234.
            DWORD owner = NameProcessId(name.substr(0, name.find(L'.')));
            // This process's own names go only with includeOwn; others go when their process no
            // longer runs a test executable.
            if (owner &&
                (owner == GetCurrentProcessId() ? includeOwn : !IsRunningTestExecutable(owner)))
                leftovers.push_back(folder + name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        // Deleting after FindClose keeps the search from seeing changes it is walking.
        for (const std::wstring &path : leftovers)
            if (DeleteTestPath(path))
                removed++;
    }
    HKEY software;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE", 0, KEY_READ, &software) == ERROR_SUCCESS) {
        std::vector<std::wstring> leftovers;
        WCHAR name[256];
        for (DWORD index = 0;; index++) {
            DWORD length = _countof(name);
            if (RegEnumKeyExW(software, index, name, &length, NULL, NULL, NULL, NULL) !=
                ERROR_SUCCESS)
                break;
            DWORD owner = NameProcessId(name);
            if (owner &&
                (owner == GetCurrentProcessId() ? includeOwn : !IsRunningTestExecutable(owner)))
                leftovers.push_back(std::wstring(L"SOFTWARE\\") + name);
        }
        RegCloseKey(software);
        for (const std::wstring &path : leftovers)
            if (DeleteRegistryTree(HKEY_CURRENT_USER, path))
                removed++;
    }
    return removed;
}

ScopedRegistryTree::~ScopedRegistryTree()
{
    // Removes the whole tree at root_ and path_, whatever the test put under it.
    DeleteRegistryTree(root_, path_);
}

ScopedRegistryDefault::ScopedRegistryDefault(const std::wstring &path, const std::wstring &value)
    : path_(path)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return;
    // A value a killed run changed goes back first: that one is the old one.
    PutBackDefault(key);
    DWORD type = 0;
    DWORD size = 0;
    bool saved;
    if (RegQueryValueExW(key, NULL, NULL, &type, NULL, &size) == ERROR_SUCCESS) {
        std::vector<BYTE> data(size + sizeof(WCHAR));
        RegQueryValueExW(key, NULL, NULL, &type, data.data(), &size);
        saved = RegSetValueExW(key, SAVED_VALUE, 0, type, data.data(), size) == ERROR_SUCCESS;
    } else {
        DWORD one = 1;
        saved = RegSetValueExW(key, NO_VALUE, 0, REG_DWORD, (const BYTE *)&one, sizeof(one)) ==
                ERROR_SUCCESS;
    }
    // The new default is written only when the old one was saved; the size counts the NUL, so
    // L"abc" is 8 bytes.
    set_ = saved && RegSetValueExW(key, NULL, 0, REG_SZ, (const BYTE *)value.c_str(),
                                   (DWORD)((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    RegCloseKey(key);
}

ScopedRegistryDefault::~ScopedRegistryDefault()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    // Restores whichever marker the constructor left, the saved value or the absence.
    PutBackDefault(key);
    RegCloseKey(key);
}

// Restores the open-command defaults of the http, https and mailto handlers that a killed run left
// with markers; answers how many were put back.
int RestoreRegistryDefaults()
{
    int restored = 0;
    for (const wchar_t *protocol : { L"http", L"https", L"mailto" }) {
        std::wstring path = std::wstring(L"Software\\Classes\\") + protocol + L"\\shell\\open\\command";
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            continue;
        if (PutBackDefault(key))
            restored++;
        RegCloseKey(key);
    }
    return restored;
}
