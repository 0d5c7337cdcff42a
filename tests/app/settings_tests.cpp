// The settings store: values under HKCU\SOFTWARE\<name>, the INI fallback in
// the settings folder, the choice of that folder, and the two records the
// program keeps between runs.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "program_process.h"
#include "test_support.h"

namespace {

// A module instance that names no file: GetModuleFileNameW fails for it, so
// the store finds no program folder.
const HINSTANCE NO_PROGRAM_FOLDER = (HINSTANCE)(ULONG_PTR)0x10000;

// A value name longer than the registry allows (16383 characters): the key
// opens, but RegSetValueExW refuses the value.
const std::wstring UNSETTABLE_VALUE(17000, L'v');

// The key under HKEY_CURRENT_USER where the store keeps an application's values; the helpers below
// all read it through this path.
std::wstring SettingsKey(const std::wstring &name)
{
    return L"SOFTWARE\\" + name;
}

// present stays false when the key or the value is missing; type and data only mean something when
// it is true.
struct StoredValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Reads a value in two queries: the first, with no buffer, gives its size and type, the second
// fills a buffer of that size.
StoredValue ReadStored(const std::wstring &name, const std::wstring &value)
{
    StoredValue stored;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsKey(name).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return stored;
    DWORD size = 0;
    if (RegQueryValueExW(key, value.c_str(), NULL, &stored.type, NULL, &size) == ERROR_SUCCESS) {
        stored.data.resize(size);
        stored.present = RegQueryValueExW(key, value.c_str(), NULL, &stored.type,
                                          stored.data.data(), &size) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return stored;
}

// The value's bytes as UTF-16 text with trailing NULs removed, so a REG_SZ written with its
// terminator compares equal to a plain std::wstring; an odd last byte is dropped by the division.
std::wstring StoredText(const StoredValue &value)
{
    std::wstring text((const wchar_t *)value.data.data(), value.data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

// Every value name of the application's key, sorted so a comparison does not depend on the order
// the registry enumerates them; a missing key gives an empty list.
std::vector<std::wstring> ValueNames(const std::wstring &name)
{
    std::vector<std::wstring> names;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsKey(name).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; i++) {
        WCHAR valueName[256];
        // Reset on each turn because RegEnumValueW overwrites it with the length of the name it
        // returned.
        DWORD length = _countof(valueName);
        if (RegEnumValueW(key, i, valueName, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        names.push_back(valueName);
    }
    RegCloseKey(key);
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Writes eight bytes into a new or replaced file, then gives it the requested attributes only
// after the handle is closed; the answer tells whether those attributes were set.
bool MakeFile(const std::wstring &path, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written;
    WriteFile(file, "occupied", 8, &written, NULL);
    CloseHandle(file);
    return SetFileAttributesW(path.c_str(), attributes) != FALSE;
}

// Test-side cleanup, independent of the DeletePath under test.
void RemoveTree(const std::wstring &path)
{
    // Trailing backslashes are cut so the path names the item itself for SHFileOperationW.
    std::wstring target = path;
    while (!target.empty() && target.back() == L'\\')
        target.pop_back();
    if (!Exists(target))
        return;
    // The item's own attributes are cleared first so a read-only or system mark on it does not
    // stop the removal.
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    // pFrom is a list ended by two NULs: c_str supplies one, this pushed character the other.
    target.push_back(L'\0');
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = target.c_str();
    // No progress window, confirmation or error dialog, so a failed cleanup cannot stall a test
    // run.
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&operation);
}

// Where the store makes its folder in the user's application data.
std::wstring AppDataFolder(const std::wstring &name)
{
    // CSIDL_APPDATA joined with the name stripped of its extension, with no trailing backslash: a
    // name ending ".cfg" gives a folder without it, and GetSettingsFolder is expected to answer it
    // with a backslash added.
    WCHAR path[MAX_PATH] = L"";
    SHGetFolderPathW(NULL, CSIDL_APPDATA, NULL, SHGFP_TYPE_CURRENT, path);
    WCHAR leaf[MAX_PATH];
    lstrcpynW(leaf, name.c_str(), MAX_PATH);
    PathRemoveExtensionW(leaf);
    return std::wstring(path) + L"\\" + leaf;
}

// Bytes that differ with the seed and position, so data from the INI file and from the registry
// cannot be mistaken for each other: seed 0x30 starts 0x31, 0x38, 0x3F. Values past 255 wrap in
// the cast.
std::vector<BYTE> Pattern(size_t size, BYTE seed)
{
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = (BYTE)(seed + i * 7 + 1);
    return bytes;
}

// The raw bytes of an object, so records compare byte for byte, padding included.
std::vector<BYTE> Bytes(const void *data, size_t size)
{
    return std::vector<BYTE>((const BYTE *)data, (const BYTE *)data + size);
}

// Tests change the globals AppBaseName, ListSettings and WindowPlacementRecord and create keys,
// files and folders; SetUp saves the three globals and TearDown restores them and removes what was
// made.
class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        savedBaseName = AppBaseName;
        savedListSettings = ListSettings;
        savedPlacement = WindowPlacementRecord;
    }

    void TearDown() override
    {
        // Each name handed out owns a registry key and possibly an application-data folder; both
        // go here, also when the test stopped midway.
        for (const auto &name : names) {
            DeleteRegistryTree(HKEY_CURRENT_USER, SettingsKey(name));
            RemoveTree(AppDataFolder(name));
        }
        for (const auto &path : paths)
            RemoveTree(path);
        // Bounded by APP_BASE_LENGTH, the same limit RunAs uses.
        lstrcpynW(AppBaseName, savedBaseName.c_str(), APP_BASE_LENGTH);
        ListSettings = savedListSettings;
        WindowPlacementRecord = savedPlacement;
    }

    // A fresh application name with nothing stored under it; its key and its
    // application-data folder go at the end of the test.
    std::wstring NewName(const std::wstring &suffix = L"")
    {
        // Shared by all tests in the process, so each call gives a new name; the process id keeps
        // the names of runs at the same time apart.
        static int counter;
        std::wstring name = L"kvset_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(++counter) + suffix;
        // A key left by an earlier run with the same process id and counter would be read as
        // stored settings, so it is deleted first.
        DeleteRegistryTree(HKEY_CURRENT_USER, SettingsKey(name));
        names.push_back(name);
        return name;
    }

    // A fresh empty folder under the temporary folder, with a trailing
    // backslash.
    std::wstring NewFolder()
    {
        WCHAR temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The folder's name comes from NewName, so a key of that name is also removed at the end;
        // GetTempPathW ends its path with a backslash, so one separator precedes the new name.
        std::wstring folder = std::wstring(temp) + NewName() + L"_folder\\";
        CreateDirectoryW(folder.c_str(), NULL);
        paths.push_back(folder);
        return folder;
    }

    // A fresh name whose key exists but is volatile: no key that lasts can
    // be created under it.
    std::wstring NewVolatileName()
    {
        // The registry refuses a non-volatile key under a volatile one, which gives tests a key
        // that opens but cannot take lasting children.
        std::wstring name = NewName();
        HKEY key;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_CURRENT_USER, SettingsKey(name).c_str(), 0, NULL,
                                  REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key, NULL));
        RegCloseKey(key);
        return name;
    }

    // Adds a path for TearDown to remove, for files the store makes outside the fixture's own
    // folders.
    void Forget(const std::wstring &path) { paths.push_back(path); }

    // Makes the store take the folder as the settings folder of the name.
    void UseFolder(const std::wstring &name, const std::wstring &folder)
    {
        // The size counts the terminating NUL, as the store's own AccDir value does in the first
        // test.
        ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(name), L"AccDir", REG_SZ,
                                       folder.c_str(),
                                       (DWORD)((folder.size() + 1) * sizeof(wchar_t))));
    }

    // The program's own loaders and savers work under this name.
    void RunAs(const std::wstring &name) { lstrcpynW(AppBaseName, name.c_str(), APP_BASE_LENGTH); }

    // names and paths are what TearDown removes; the saved fields are the globals it restores.
    std::vector<std::wstring> names;
    std::vector<std::wstring> paths;
    std::wstring savedBaseName;
    LIST_SETTINGS savedListSettings;
    WINDOW_PLACEMENT_RECORD savedPlacement;
};

TEST_F(SettingsStoreTest, FirstUseFindsNothingRemembersTheProgramFolderAndSavesToTheRegistry)
{
    std::wstring name = NewName();
    RunAs(name);
    // TestDirectory is what the store takes as the program folder for AppInstance, so a first read
    // records it.
    const std::wstring folder = TestDirectory();
    ASSERT_FALSE(Exists(folder + L"config.ini")) << "a leftover INI file would be read";
    ASSERT_FALSE(Exists(folder + L"setup.ini")) << "a leftover INI file would be read";

    WINDOW_PLACEMENT_RECORD placement;
    LIST_SETTINGS list;
    // Filled with 0xAB so a load that finds nothing must visibly write the record: both come back
    // all zero.
    memset(&placement, 0xAB, sizeof(placement));
    memset(&list, 0xAB, sizeof(list));
    EXPECT_FALSE(LoadWindowPlacement(&placement));
    EXPECT_FALSE(LoadListSettings(&list));
    EXPECT_EQ(std::vector<BYTE>(sizeof(placement)), Bytes(&placement, sizeof(placement)));
    EXPECT_EQ(std::vector<BYTE>(sizeof(list)), Bytes(&list, sizeof(list)));

    // Only AccDir exists afterwards: a read that finds nothing chooses a settings folder and
    // records it, and writes no other value.
    EXPECT_EQ(std::vector<std::wstring>{ L"AccDir" }, ValueNames(name));
    StoredValue accDir = ReadStored(name, L"AccDir");
    EXPECT_EQ((DWORD)REG_SZ, accDir.type);
    EXPECT_EQ(folder, StoredText(accDir));
    // folder.size() + 1 characters of two bytes each: the stored text keeps its terminating NUL.
    EXPECT_EQ((folder.size() + 1) * sizeof(wchar_t), accDir.data.size());

    // A normal close: the list settings, and the placement of a window.
    std::vector<BYTE> font = Pattern(sizeof(LOGFONTW), 0x30);
    // SaveListSettings takes no argument and stores the global ListSettings, so the test fills
    // that global first.
    memcpy(&ListSettings.font, font.data(), font.size());
    ListSettings.columnWidths[0] = 120;
    ListSettings.columnWidths[1] = 260;
    ListSettings.columnWidths[2] = 75;
    ListSettings.srvanyWarned = 1;
    // Created at 40,30 with 500 by 400, the window saves as { 40, 30, 540, 430, 0 }: right and
    // bottom are the corner plus the size.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 40, 30, 500, 400,
                                  NULL, NULL, NULL, NULL);
    ASSERT_TRUE(window);
    EXPECT_TRUE(SaveListSettings());
    EXPECT_TRUE(SaveWindowPlacement(window));
    DestroyWindow(window);

    StoredValue configdata = ReadStored(name, L"configdata");
    EXPECT_EQ((DWORD)REG_BINARY, configdata.type);
    EXPECT_EQ(Bytes(&ListSettings, sizeof(ListSettings)), configdata.data);
    const WINDOW_PLACEMENT_RECORD closed = { 40, 30, 540, 430, 0 };
    StoredValue layout = ReadStored(name, L"layout");
    EXPECT_EQ((DWORD)REG_BINARY, layout.type);
    EXPECT_EQ(Bytes(&closed, sizeof(closed)), layout.data);
    // Both values went to the registry, so the settings folder gets no INI file.
    EXPECT_FALSE(Exists(folder + L"config.ini"));
    EXPECT_FALSE(Exists(folder + L"setup.ini"));

    // The next start reads both back.
    EXPECT_TRUE(LoadListSettings(&list));
    EXPECT_EQ(Bytes(&ListSettings, sizeof(ListSettings)), Bytes(&list, sizeof(list)));
    EXPECT_TRUE(LoadWindowPlacement(&placement));
    EXPECT_EQ(Bytes(&closed, sizeof(closed)), Bytes(&placement, sizeof(placement)));
}

TEST_F(SettingsStoreTest, RegistryValueOfAnotherTypeOrLargerThanTheRecordGivesWayToTheIni)
{
    // 108 bytes, the record size every case reads; the INI holds one pattern and the registry
    // another, so the result shows which source was taken.
    const std::vector<BYTE> fromIni = Pattern(108, 0x51);
    const std::vector<BYTE> inRegistry = Pattern(200, 0x13);
    // What a 108-byte read of the registry value gives when the registry is taken.
    const std::vector<BYTE> fromRegistry(inRegistry.begin(), inRegistry.begin() + 108);
    const struct {
        const char *title;
        DWORD storedType;
        DWORD storedSize;
        DWORD readType;
        const std::vector<BYTE> &expected;
    } cases[] = {
        { "binary of the record's size", REG_BINARY, 108, SETTING_STRUCT, fromRegistry },
        { "stored as text", REG_SZ, 108, SETTING_STRUCT, fromIni },
        { "stored as a number", REG_DWORD, 4, SETTING_STRUCT, fromIni },
        { "200 bytes", REG_BINARY, 200, SETTING_STRUCT, fromIni },
        { "one byte too many", REG_BINARY, 109, SETTING_STRUCT, fromIni },
        { "text read as any type", REG_SZ, 108, SETTING_ANY, fromRegistry },
    };
    // For SETTING_STRUCT only a REG_BINARY of at most 108 bytes is taken; 109 or 200 bytes, REG_SZ
    // and REG_DWORD fall back to config.ini, while SETTING_ANY accepts the REG_SZ.
    for (const auto &c : cases) {
        std::wstring name = NewName();
        std::wstring folder = NewFolder();
        UseFolder(name, folder);
        // WritePrivateProfileStructW stores the bytes as hexadecimal followed by a checksum, the
        // form the store reads back.
        ASSERT_TRUE(WritePrivateProfileStructW(L"application", L"configdata",
                                               (LPVOID)fromIni.data(), 108,
                                               (folder + L"config.ini").c_str()));
        ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(name), L"configdata",
                                       c.storedType, inRegistry.data(), c.storedSize));

        std::vector<BYTE> record(108, 0xCC);
        // ReadSetting takes the section, destination, application name, module instance, INI file
        // name, value name, type, destination size in bytes and a default; for a record it answers
        // true whether the bytes came from the registry or the INI file.
        EXPECT_TRUE(ReadSetting(L"application", record.data(), name.c_str(), AppInstance,
                                L"config.ini", L"configdata", c.readType, 108, NULL))
            << c.title;
        EXPECT_EQ(c.expected, record) << c.title;
    }
}

TEST_F(SettingsStoreTest, ShortRegistryValueFillsTheStartOfTheRecordAndZeroesTheRest)
{
    std::wstring name = NewName();
    const std::vector<BYTE> stored = Pattern(50, 0x21);
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(name), L"configdata",
                                   REG_BINARY, stored.data(), 50));

    // The 50 stored bytes fill the start, and the other 58 of the 108 come back 0 instead of the
    // 0xCC placed there.
    std::vector<BYTE> record(108, 0xCC);
    EXPECT_TRUE(ReadSetting(L"application", record.data(), name.c_str(), AppInstance,
                            L"config.ini", L"configdata", SETTING_STRUCT, 108, NULL));
    std::vector<BYTE> expected = stored;
    expected.resize(108, 0);
    EXPECT_EQ(expected, record);
    EXPECT_EQ(std::vector<std::wstring>{ L"configdata" }, ValueNames(name))
        << "a value found in the registry chooses no settings folder";
}

TEST_F(SettingsStoreTest, IniRecordWithWrongSizeOrChecksumIsRejectedAndZeroed)
{
    const std::vector<BYTE> good = Pattern(108, 0x60);
    // Each case leaves config.ini as it wants it, starting from a good record.
    const struct {
        const char *title;
        std::function<void(const std::wstring &file)> spoil;
        bool accepted;
    } cases[] = {
        { "as written", [](const std::wstring &) {}, true },
        { "written with 100 bytes",
          [&](const std::wstring &file) {
              // The same key is rewritten from only 100 bytes, so the stored length no longer
              // matches the 108 the loader asks for.
              WritePrivateProfileStructW(L"application", L"configdata", (LPVOID)good.data(), 100,
                                         file.c_str());
          },
          false },
        { "checksum changed",
          [](const std::wstring &file) {
              WCHAR text[512];
              GetPrivateProfileStringW(L"application", L"configdata", L"", text, 512,
                                       file.c_str());
              // The line ends with the checksum's hexadecimal digits, so toggling the last
              // character changes the checksum alone; '0' becomes '1' and any other digit '0', so
              // the text always differs.
              size_t last = wcslen(text) - 1;
              text[last] = text[last] == L'0' ? L'1' : L'0';
              WritePrivateProfileStringW(L"application", L"configdata", text, file.c_str());
          },
          false },
        { "one data byte changed",
          [](const std::wstring &file) {
              WCHAR text[512];
              GetPrivateProfileStringW(L"application", L"configdata", L"", text, 512,
                                       file.c_str());
              // Character 10 lies in the hexadecimal data of the first bytes, so the data no
              // longer matches its checksum.
              text[10] = text[10] == L'0' ? L'1' : L'0';
              WritePrivateProfileStringW(L"application", L"configdata", text, file.c_str());
          },
          false },
    };
    for (const auto &c : cases) {
        std::wstring name = NewName();
        std::wstring folder = NewFolder();
        UseFolder(name, folder);
        // RunAs makes LoadListSettings look under this name, and UseFolder points that name at the
        // case's folder.
        RunAs(name);
        std::wstring file = folder + L"config.ini";
        ASSERT_TRUE(WritePrivateProfileStructW(L"application", L"configdata", (LPVOID)good.data(),
                                               108, file.c_str()));
        c.spoil(file);

        LIST_SETTINGS record;
        memset(&record, 0xCC, sizeof(record));
        EXPECT_EQ(c.accepted, LoadListSettings(&record) != FALSE) << c.title;
        // A rejected record is zeroed across all 108 bytes, not left as 0xCC; the comparison
        // relies on LIST_SETTINGS being those 108 bytes.
        EXPECT_EQ(c.accepted ? good : std::vector<BYTE>(108), Bytes(&record, sizeof(record)))
            << c.title;
    }
}

TEST_F(SettingsStoreTest, StringFromTheIniAnswersFalseWithTheTextInTheDestination)
{
    const struct {
        const char *title;
        DWORD type;
        const wchar_t *registry;        // null: no registry value
        const wchar_t *ini;             // null: no INI key
        DWORD size;
        BOOL found;
        const wchar_t *expected;
    } cases[] = {
        { "in the INI file", SETTING_STRING, NULL, L"D:\\tools\\srvany.exe", 520, FALSE,
          L"D:\\tools\\srvany.exe" },
        { "expandable, in the INI file", SETTING_EXPAND_STRING, NULL, L"%SystemRoot%\\srvany.exe",
          520, FALSE, L"%SystemRoot%\\srvany.exe" },
        { "in the INI file, cut to the destination", SETTING_STRING, NULL,
          L"D:\\tools\\srvany.exe", 16, FALSE, L"D:\\tool" },
        { "nowhere", SETTING_STRING, NULL, NULL, 520, FALSE, L"srvany.exe" },
        { "in the registry", SETTING_STRING, L"C:\\reg\\srvany.exe", L"D:\\tools\\srvany.exe", 520,
          TRUE, L"C:\\reg\\srvany.exe" },
    };
    for (const auto &c : cases) {
        std::wstring name = NewName();
        std::wstring folder = NewFolder();
        UseFolder(name, folder);
        if (c.ini) {
            ASSERT_TRUE(WritePrivateProfileStringW(L"application", L"srvanydir", c.ini,
                                                   (folder + L"config.ini").c_str()));
        }
        if (c.registry) {
            ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(name), L"srvanydir",
                                           REG_SZ, c.registry,
                                           (DWORD)((wcslen(c.registry) + 1) * sizeof(wchar_t))));
        }

        WCHAR path[MAX_PATH];
        // '#' everywhere shows where the copy stops: EXPECT_STREQ passes only when a NUL was
        // written right after the expected text.
        wmemset(path, L'#', MAX_PATH);
        // A string answers true only when the registry held it; from the INI file or the default
        // it answers false with the text in place. The size is in bytes: 16 bytes hold 7
        // characters and a NUL, so the path comes back cut to "D:\tool". An expandable string
        // comes back as stored.
        EXPECT_EQ(c.found, ReadSetting(L"application", path, name.c_str(), AppInstance,
                                       L"config.ini", L"srvanydir", c.type, c.size,
                                       L"srvany.exe"))
            << c.title;
        EXPECT_STREQ(c.expected, path) << c.title;
    }
}

TEST_F(SettingsStoreTest, NumberFromTheIniAnswersFalseWithTheNumberInTheDestination)
{
    const struct {
        const char *title;
        DWORD registryType;             // REG_NONE: no registry value
        const wchar_t *ini;             // null: no INI key
        BOOL found;
        DWORD expected;
    } cases[] = {
        { "in the INI file", REG_NONE, L"42", FALSE, 42 },
        { "nowhere: the default", REG_NONE, NULL, FALSE, 17 },
        { "in the registry", REG_DWORD, L"42", TRUE, 5 },
        { "registry value of another type", REG_BINARY, L"42", FALSE, 42 },
    };
    for (const auto &c : cases) {
        std::wstring name = NewName();
        std::wstring folder = NewFolder();
        UseFolder(name, folder);
        if (c.ini) {
            ASSERT_TRUE(WritePrivateProfileStringW(L"application", L"count", c.ini,
                                                   (folder + L"config.ini").c_str()));
        }
        if (c.registryType != REG_NONE) {
            DWORD five = 5;
            ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(name), L"count",
                                           c.registryType, &five, sizeof(five)));
        }

        // A sentinel no case expects, so an untouched destination fails the check.
        DWORD number = 0xCCCCCCCC;
        // A number behaves as a string does: true only from a REG_DWORD; a REG_BINARY value is
        // passed over for the INI's 42, and with nothing stored the 17 of SETTING_DEFAULT_NUMBER
        // is written.
        EXPECT_EQ(c.found, ReadSetting(L"application", &number, name.c_str(), AppInstance,
                                       L"config.ini", L"count", SETTING_DWORD, sizeof(number),
                                       SETTING_DEFAULT_NUMBER(17)))
            << c.title;
        EXPECT_EQ(c.expected, number) << c.title;
    }
}

TEST_F(SettingsStoreTest, StoredFolderIsKeptUntilItIsGoneThenTheProgramFolderIsTaken)
{
    std::wstring name = NewName();
    std::wstring folder = NewFolder();
    // The folder stored without its trailing backslash; the store still answers it with one.
    std::wstring stored = folder.substr(0, folder.size() - 1);
    UseFolder(name, stored);

    WCHAR output[MAX_PATH];
    // GetSettingsFolder answers its output buffer.
    EXPECT_EQ(output, GetSettingsFolder(name.c_str(), AppInstance, output));
    EXPECT_EQ(folder, output);
    EXPECT_EQ(stored, StoredText(ReadStored(name, L"AccDir"))) << "a usable folder is not rewritten";

    // With the folder gone the store takes the program folder and records it in AccDir in place of
    // the missing one.
    RemoveTree(folder);
    ASSERT_FALSE(Exists(stored));
    EXPECT_EQ(output, GetSettingsFolder(name.c_str(), AppInstance, output));
    EXPECT_EQ(TestDirectory(), output);
    EXPECT_EQ(TestDirectory(), StoredText(ReadStored(name, L"AccDir")));
}

TEST_F(SettingsStoreTest, WithoutAProgramFolderTheApplicationDataFolderIsMade)
{
    const DWORD occupantFlags = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM;
    const struct {
        const char *title;
        const wchar_t *suffix;          // ends the application name
        DWORD occupant;                 // 0: nothing at the folder's name, else a file
    } cases[] = {
        { "nothing there", L"", 0 },
        { "a file occupies the name", L"", FILE_ATTRIBUTE_NORMAL },
        { "a read-only, hidden system file occupies the name", L"", occupantFlags },
        { "the name's extension is dropped", L".cfg", 0 },
    };
    for (const auto &c : cases) {
        std::wstring name = NewName(c.suffix);
        std::wstring expected = AppDataFolder(name);
        // Made and removed at once, so AccDir names a folder that does not exist and the store
        // must find another.
        std::wstring gone = NewFolder();
        RemoveTree(gone);
        UseFolder(name, gone);
        // The store must end with a folder where this file stood, even a read-only, hidden system
        // file.
        if (c.occupant) {
            ASSERT_TRUE(MakeFile(expected, c.occupant)) << c.title;
            if (c.occupant & FILE_ATTRIBUTE_READONLY) {
                // Confirms the read-only mark took hold, so the case tests what its title says.
                ASSERT_TRUE(GetFileAttributesW(expected.c_str()) & FILE_ATTRIBUTE_READONLY);
            }
        }

        WCHAR output[MAX_PATH];
        // NO_PROGRAM_FOLDER leaves the store no program folder, so it falls back to the
        // application-data folder.
        ASSERT_EQ(output, GetSettingsFolder(name.c_str(), NO_PROGRAM_FOLDER, output)) << c.title;
        // The answer ends with a backslash while AccDir stores the folder without it.
        EXPECT_EQ(expected + L"\\", output) << c.title;
        EXPECT_TRUE(IsFolder(expected)) << c.title;
        StoredValue accDir = ReadStored(name, L"AccDir");
        EXPECT_EQ((DWORD)REG_SZ, accDir.type) << c.title;
        EXPECT_EQ(expected, StoredText(accDir)) << c.title;
        EXPECT_EQ((expected.size() + 1) * sizeof(wchar_t), accDir.data.size()) << c.title;
    }
}

TEST_F(SettingsStoreTest, NamesAndProgramFolderComeFromTheModuleInstance)
{
    std::wstring name = NewName();
    std::wstring folder = NewFolder();
    // Copied under the test's fresh name, so the name the store derives from the module's file is
    // this one.
    std::wstring copy = folder + name + L".exe";
    ASSERT_TRUE(CopyFileW((TestDirectory() + L"testsvc.exe").c_str(), copy.c_str(), FALSE));
    // DONT_RESOLVE_DLL_REFERENCES maps the image without loading its imports or running its entry
    // point; only its file name and folder are needed.
    HMODULE module = LoadLibraryExW(copy.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_TRUE(module);

    DWORD five = 5;
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(name), L"inRegistry", REG_DWORD,
                                   &five, sizeof(five)));
    ASSERT_TRUE(WritePrivateProfileStringW(L"application", L"inIni", L"9",
                                           (folder + name + L".ini").c_str()));

    DWORD number = 0;
    // With a NULL application name and INI file name the store takes both from the module's file:
    // the key SOFTWARE\<name> and <name>.ini in the module's folder.
    EXPECT_TRUE(ReadSetting(L"application", &number, NULL, module, NULL, L"inRegistry",
                            SETTING_DWORD, sizeof(number), SETTING_DEFAULT_NUMBER(0)));
    EXPECT_EQ(5u, number);
    // From the INI it answers false with 9 in place, as for any number not found in the registry.
    EXPECT_FALSE(ReadSetting(L"application", &number, NULL, module, NULL, L"inIni",
                             SETTING_DWORD, sizeof(number), SETTING_DEFAULT_NUMBER(0)));
    EXPECT_EQ(9u, number);
    // The module's folder became the settings folder.
    EXPECT_EQ(folder, StoredText(ReadStored(name, L"AccDir")));
    FreeLibrary(module);
}

TEST_F(SettingsStoreTest, DeletePathLeavesNothingAtThePath)
{
    std::wstring root = NewFolder();
    const struct {
        const char *title;
        const wchar_t *path;            // inside root
        std::function<void(const std::wstring &path)> make;
    } cases[] = {
        { "nothing there", L"missing", [](const std::wstring &) {} },
        { "a file", L"file.txt", [](const std::wstring &p) { MakeFile(p); } },
        { "a read-only, hidden system file", L"locked.txt",
          [](const std::wstring &p) {
              MakeFile(p, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
          } },
        { "an empty folder", L"empty", [](const std::wstring &p) { CreateDirectoryW(p.c_str(), NULL); } },
        { "a folder named with a trailing backslash", L"slashed\\",
          [](const std::wstring &p) { CreateDirectoryW(p.c_str(), NULL); } },
        { "a hidden folder with files, a read-only one and a subfolder", L"full",
          [](const std::wstring &p) {
              CreateDirectoryW(p.c_str(), NULL);
              MakeFile(p + L"\\one.txt");
              MakeFile(p + L"\\two.txt", FILE_ATTRIBUTE_READONLY);
              CreateDirectoryW((p + L"\\sub").c_str(), NULL);
              MakeFile(p + L"\\sub\\three.txt");
              SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_HIDDEN);
          } },
    };
    for (const auto &c : cases) {
        std::wstring path = root + c.path;
        c.make(path);
        // Nothing is made for "missing", so there is no existence to check first; DeletePath must
        // still answer true for it.
        if (wcscmp(c.path, L"missing") != 0) {
            ASSERT_TRUE(Exists(path)) << c.title;
        }
        // Files with any attributes, folders with content and a path ending in a backslash must
        // all be gone afterwards.
        EXPECT_TRUE(DeletePath(path.c_str())) << c.title;
        EXPECT_FALSE(Exists(path)) << c.title;
    }
}

TEST_F(SettingsStoreTest, DeletePathAnswersFalseForAFileItCannotDelete)
{
    std::wstring path = NewFolder() + L"held.txt";
    ASSERT_TRUE(MakeFile(path));
    // Shared for reading only, without FILE_SHARE_DELETE, so the file cannot be deleted while this
    // handle is open.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                              NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // DeletePath reports the failure with false and the file stays.
    EXPECT_FALSE(DeletePath(path.c_str()));
    EXPECT_TRUE(Exists(path));
    CloseHandle(held);
}

TEST_F(SettingsStoreTest, WriteRegistryValueAnswersWhetherTheValueWasSet)
{
    std::wstring name = NewName();
    std::wstring subkey = SettingsKey(name);
    const std::vector<BYTE> data = Pattern(20, 0x70);

    // The key is created and opened, but the value cannot be set.
    EXPECT_FALSE(WriteRegistryValue(subkey.c_str(), UNSETTABLE_VALUE.c_str(), data.data(),
                                    REG_BINARY, 20));
    // WriteRegistryValue works under HKEY_CURRENT_USER: the key it created is there, but holds no
    // value.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE,
                                           &key)) << "the key itself was created";
    RegCloseKey(key);
    EXPECT_TRUE(ValueNames(name).empty());

    // The key cannot be created: its parent is volatile.
    std::wstring volatileName = NewVolatileName();
    std::wstring child = SettingsKey(volatileName) + L"\\child";
    // The parent is volatile, so creating a lasting child key fails and the call answers false.
    EXPECT_FALSE(WriteRegistryValue(child.c_str(), L"layout", data.data(), REG_BINARY, 20));

    // With a normal name the value is set and its type and bytes are stored unchanged.
    EXPECT_TRUE(WriteRegistryValue(subkey.c_str(), L"layout", data.data(), REG_BINARY, 20));
    StoredValue layout = ReadStored(name, L"layout");
    EXPECT_EQ((DWORD)REG_BINARY, layout.type);
    EXPECT_EQ(data, layout.data);
}

TEST_F(SettingsStoreTest, SettingTheRegistryCannotTakeIsWrittenToTheIni)
{
    const std::vector<BYTE> record = Pattern(20, 0x44);
    const wchar_t text[] = L"D:\\tools\\srvany.exe";

    // The key opens but the value cannot be set.
    std::wstring name = NewName();
    std::wstring folder = NewFolder();
    UseFolder(name, folder);
    // The registry refuses the value, yet WriteSetting answers true because the INI file in the
    // settings folder took it: the record goes to setup.ini, the string to config.ini.
    EXPECT_TRUE(WriteSetting(L"environ", record.data(), AppInstance, name.c_str(), L"setup.ini",
                             UNSETTABLE_VALUE.c_str(), SETTING_STRUCT, 20));
    // The size is in bytes and includes the terminating NUL.
    EXPECT_TRUE(WriteSetting(L"application", text, AppInstance, name.c_str(), L"config.ini",
                             UNSETTABLE_VALUE.c_str(), SETTING_STRING, sizeof(text)));
    EXPECT_FALSE(ReadStored(name, UNSETTABLE_VALUE).present) << "the registry refused the value";
    EXPECT_TRUE(Exists(folder + L"setup.ini"));
    EXPECT_TRUE(Exists(folder + L"config.ini"));

    std::vector<BYTE> fromIni(20);
    EXPECT_TRUE(GetPrivateProfileStructW(L"environ", UNSETTABLE_VALUE.c_str(), fromIni.data(), 20,
                                         (folder + L"setup.ini").c_str()));
    EXPECT_EQ(record, fromIni);
    WCHAR textFromIni[MAX_PATH] = L"";
    GetPrivateProfileStringW(L"application", UNSETTABLE_VALUE.c_str(), L"", textFromIni,
                             MAX_PATH, (folder + L"config.ini").c_str());
    EXPECT_STREQ(text, textFromIni);

    std::vector<BYTE> read(20, 0xCC);
    // ReadSetting finds no registry value and takes the record from setup.ini, whose checksum
    // matches.
    EXPECT_TRUE(ReadSetting(L"environ", read.data(), name.c_str(), AppInstance, L"setup.ini",
                            UNSETTABLE_VALUE.c_str(), SETTING_STRUCT, 20, NULL));
    EXPECT_EQ(record, read);

    // The key itself cannot be created (a non-volatile key under a volatile
    // one): the INI file goes into the program folder.
    std::wstring volatileName = NewVolatileName();
    // A child of the volatile key cannot be created, and its INI file is then written to the
    // program folder, TestDirectory here.
    std::wstring childName = volatileName + L"\\child";
    std::wstring file = volatileName + L".ini";
    // Registered for removal because the file lands outside the fixture's own folders.
    Forget(TestDirectory() + file);
    EXPECT_TRUE(WriteSetting(L"environ", record.data(), AppInstance, childName.c_str(),
                             file.c_str(), L"layout", SETTING_STRUCT, 20));
    std::fill(fromIni.begin(), fromIni.end(), 0);
    EXPECT_TRUE(GetPrivateProfileStructW(L"environ", L"layout", fromIni.data(), 20,
                                         (TestDirectory() + file).c_str()));
    EXPECT_EQ(record, fromIni);
}

// Closed minimized or maximized, the window stores the rectangle it goes
// back to when restored (where the user last had it), not the one read at
// start-up, which would be stale once the window was moved.
TEST_F(SettingsStoreTest, ClosingSavesTheNormalRectangleItGoesBackTo)
{
    const WINDOW_PLACEMENT_RECORD startUp = { 100, 80, 700, 560, 0 };
    // MOVED differs from the start-up record, so a saver that wrote the record read at start-up
    // would fail every case.
    const RECT MOVED = { 150, 120, 790, 600 };
    const struct {
        const char *title;
        int show;
        WINDOW_PLACEMENT_RECORD expected;
    } cases[] = {
        { "normal", SW_SHOWNORMAL, { 150, 120, 790, 600, 0 } },
        { "maximized", SW_MAXIMIZE, { 150, 120, 790, 600, 1 } },
        { "minimized", SW_MINIMIZE, { 150, 120, 790, 600, 0 } },
    };
    // Each case saves the normal rectangle; only maximized sets the last field to 1, and minimized
    // is stored as normal.
    for (const auto &c : cases) {
        // A fresh name per case keeps one case's stored layout from being read by the next.
        RunAs(NewName());
        // Reset before each window so every case starts from the same record.
        WindowPlacementRecord = startUp;
        ASSERT_TRUE(CreateTestMainWindow()) << c.title;
        // Moved by the user, then shown as the case wants.
        SetWindowPos(MainWindow, NULL, 150, 120, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
        // The window must really have the rectangle the test gave it. Wine
        // cuts a window down to the maximum tracking size (the screen plus
        // the frame, never less than the 590x450 minimum): on a screen too
        // small for 640x480, or with no screen known, it would come out
        // smaller and the store would be blamed for the screen.
        RECT moved;
        ASSERT_TRUE(GetWindowRect(MainWindow, &moved)) << c.title;
        ASSERT_EQ(Bytes(&MOVED, sizeof(MOVED)), Bytes(&moved, sizeof(moved)))
            << c.title << ": maximum tracking size " << GetSystemMetrics(SM_CXMAXTRACK) << "x"
            << GetSystemMetrics(SM_CYMAXTRACK) << ", screen " << GetSystemMetrics(SM_CXSCREEN)
            << "x" << GetSystemMetrics(SM_CYSCREEN);
        ShowWindow(MainWindow, c.show);
        // Gives the show command's messages time to be handled before the state is checked.
        PumpMessages(50);
        // Confirms the window really is maximized or minimized, so a failure points at the state
        // and not the store.
        ASSERT_EQ(c.show == SW_MAXIMIZE, IsZoomed(MainWindow) != FALSE) << c.title;
        ASSERT_EQ(c.show == SW_MINIMIZE, IsIconic(MainWindow) != FALSE) << c.title;

        EXPECT_TRUE(SaveWindowPlacement(MainWindow)) << c.title;
        DestroyTestMainWindow();

        // AppBaseName still holds the name RunAs set for this case.
        StoredValue layout = ReadStored(AppBaseName, L"layout");
        EXPECT_EQ((DWORD)REG_BINARY, layout.type) << c.title;
        EXPECT_EQ(Bytes(&c.expected, sizeof(c.expected)), layout.data) << c.title;
    }
}

// The program itself, run twice: the first run starts from an empty
// registry and stores its settings at close, the second opens where the
// first was closed.
class ProgramRun {
public:
    // Wraps one process of the program; WaitForWindow polls its top-level windows and answers its
    // dialogs on the way.
    explicit ProgramRun(const std::wstring &path) : process(path) {}

    bool Started() const { return process.Started(); }

    // The program's main window once it is up; message boxes it shows on
    // the way are answered with OK.
    HWND WaitForWindow()
    {
        // Polls for up to 20 seconds in 50 ms steps; the unsigned difference of GetTickCount
        // values stays right when the counter wraps.
        DWORD start = GetTickCount();
        while (GetTickCount() - start < 20000) {
            // Cleared each round so a window that has closed is not reported.
            found = NULL;
            EnumWindows(Collect, (LPARAM)this);
            if (found)
                return found;
            // A process that ended has no window left to wait for.
            if (process.Ended())
                return NULL;
            PumpMessages(50);
        }
        return NULL;
    }

    // The exit code, or 99 when the program did not end.
    DWORD WaitForEnd() { return process.WaitForEnd(20000) ? process.ExitCode() : 99; }

    int answeredBoxes = 0;

private:
    // Called for each top-level window, skipping those of other processes. A visible dialog gets
    // IDOK posted and is counted on every round it is still visible, so answeredBoxes counts
    // posts, not distinct boxes; zero still means none appeared.
    static BOOL CALLBACK Collect(HWND window, LPARAM parameter)
    {
        ProgramRun *run = (ProgramRun *)parameter;
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        if (processId != run->process.Id())
            return TRUE;
        WCHAR className[64] = L"";
        GetClassNameW(window, className, _countof(className));
        if (wcscmp(className, L"#32770") == 0 && IsWindowVisible(window)) {
            PostMessageW(window, WM_COMMAND, IDOK, 0);
            run->answeredBoxes++;
        } else if (wcscmp(className, AppClassName) == 0 && IsWindowVisible(window)) {
            // The last visible main window of the process in enumeration order.
            run->found = window;
        }
        return TRUE;
    }

    ProgramProcess process;
    HWND found = NULL;
};

TEST_F(SettingsStoreTest, ProgramStoresItsSettingsAtCloseAndOpensThereNextTime)
{
    const std::wstring program = KelvaneProgramPath();
    // The executable's folder with its trailing backslash, the form AccDir is compared against.
    const std::wstring programFolder = program.substr(0, program.find_last_of(L'\\') + 1);
    const std::wstring name = L"kelvane";
    // The program runs under the name "kelvane", so that key is removed before and after to give
    // the first run an empty registry.
    DeleteRegistryTree(HKEY_CURRENT_USER, SettingsKey(name));
    names.push_back(name);
    ASSERT_FALSE(FindWindowW(AppClassName, NULL))
        << "another main window is open: the program would defer to it";
    ASSERT_FALSE(Exists(programFolder + L"config.ini"));
    ASSERT_FALSE(Exists(programFolder + L"setup.ini"));

    // 640 by 480 placed at 120,90, as SetWindowPos below does: right 760, bottom 570.
    const WINDOW_PLACEMENT_RECORD closed = { 120, 90, 760, 570, 0 };
    {
        ProgramRun run(program);
        ASSERT_TRUE(run.Started());
        HWND window = run.WaitForWindow();
        ASSERT_TRUE(window) << "the first run shows no main window";
        SetWindowPos(window, NULL, 120, 90, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
        // Closed by WM_CLOSE, so the program saves its settings on its normal way out and ends
        // with 0.
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(0u, run.WaitForEnd());
    }

    StoredValue layout = ReadStored(name, L"layout");
    EXPECT_EQ((DWORD)REG_BINARY, layout.type);
    EXPECT_EQ(Bytes(&closed, sizeof(closed)), layout.data);
    StoredValue configdata = ReadStored(name, L"configdata");
    EXPECT_EQ((DWORD)REG_BINARY, configdata.type);
    // The size is checked before the data is read as a LIST_SETTINGS.
    ASSERT_EQ(sizeof(LIST_SETTINGS), configdata.data.size());
    const LIST_SETTINGS *list = (const LIST_SETTINGS *)configdata.data.data();
    // The first run stored real column widths, not an empty record.
    for (int i = 0; i < 3; i++)
        EXPECT_GT(list->columnWidths[i], 0) << "column " << i;
    EXPECT_EQ(programFolder, StoredText(ReadStored(name, L"AccDir")))
        << "the empty registry sent the first reads to the program folder";
    EXPECT_FALSE(Exists(programFolder + L"config.ini"));
    EXPECT_FALSE(Exists(programFolder + L"setup.ini"));

    {
        ProgramRun run(program);
        ASSERT_TRUE(run.Started());
        HWND window = run.WaitForWindow();
        ASSERT_TRUE(window) << "the second run shows no main window";
        RECT rect;
        GetWindowRect(window, &rect);
        // The second run opens exactly where the first was closed.
        EXPECT_EQ(closed.left, rect.left);
        EXPECT_EQ(closed.top, rect.top);
        EXPECT_EQ(closed.right, rect.right);
        EXPECT_EQ(closed.bottom, rect.bottom);
        // No dialog came up on the way to the window.
        EXPECT_EQ(0, run.answeredBoxes);
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(0u, run.WaitForEnd());
    }
}

// A window closed maximized opens maximized, and restores to the saved
// size at the work area's corner; closed again, it is stored maximized.
TEST_F(SettingsStoreTest, ProgramClosedMaximizedStartsMaximized)
{
    const std::wstring program = KelvaneProgramPath();
    const std::wstring name = L"kelvane";
    DeleteRegistryTree(HKEY_CURRENT_USER, SettingsKey(name));
    names.push_back(name);
    ASSERT_FALSE(FindWindowW(AppClassName, NULL))
        << "another main window is open: the program would defer to it";
    // A 640 by 480 rectangle at 300,200, marked maximized.
    const WINDOW_PLACEMENT_RECORD saved = { 300, 200, 940, 680, 1 };
    ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, SettingsKey(name), L"layout", REG_BINARY,
                                   &saved, sizeof(saved)));
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);

    {
        ProgramRun run(program);
        ASSERT_TRUE(run.Started());
        HWND window = run.WaitForWindow();
        ASSERT_TRUE(window) << "no main window";
        EXPECT_TRUE(IsZoomed(window));
        RECT maximized;
        GetWindowRect(window, &maximized);
        // A maximized window covers at least the work area's width; its frame may reach past it.
        EXPECT_GE(maximized.right - maximized.left, work.right - work.left);
        // Restored, the window takes the saved size at the work area's corner, not at 300,200, as
        // ClampWindowPlacement places a maximized record.
        ShowWindow(window, SW_RESTORE);
        RECT restored;
        GetWindowRect(window, &restored);
        EXPECT_FALSE(IsZoomed(window));
        EXPECT_EQ(work.left, restored.left);
        EXPECT_EQ(work.top, restored.top);
        EXPECT_EQ(saved.right - saved.left, restored.right - restored.left);
        EXPECT_EQ(saved.bottom - saved.top, restored.bottom - restored.top);
        ShowWindow(window, SW_MAXIMIZE);
        EXPECT_TRUE(IsZoomed(window));
        EXPECT_EQ(0, run.answeredBoxes);
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(0u, run.WaitForEnd());
    }

    StoredValue layout = ReadStored(name, L"layout");
    ASSERT_EQ(sizeof(WINDOW_PLACEMENT_RECORD), layout.data.size());
    const WINDOW_PLACEMENT_RECORD *stored = (const WINDOW_PLACEMENT_RECORD *)layout.data.data();
    // Closed maximized, the record keeps the flag and the restored size; its position is not
    // checked.
    EXPECT_EQ(1u, stored->maximized);
    EXPECT_EQ(saved.right - saved.left, stored->right - stored->left);
    EXPECT_EQ(saved.bottom - saved.top, stored->bottom - stored->top);
}

}  // namespace
