// Splitting stored binary paths into program and arguments, and mapping the
// system-relative prefixes, on files the test creates in the test prefix.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "editing/editing.h"
#include "test_support.h"

namespace {

// Gives the directory that {win} stands for; a failing call is not checked, so the buffer would
// then hold whatever was left in it.
std::wstring WindowsDirectory()
{
    WCHAR directory[MAX_PATH];
    GetWindowsDirectoryW(directory, MAX_PATH);
    return directory;
}

// Gives the directory that {sys} stands for, which is also where SetUp puts the driver file under
// drivers.
std::wstring SystemDirectory()
{
    WCHAR directory[MAX_PATH];
    GetSystemDirectoryW(directory, MAX_PATH);
    return directory;
}

void ReplaceAll(std::wstring &text, const std::wstring &from, const std::wstring &to)
{
    // Each search resumes just past the inserted text, so a replacement that itself contains the
    // pattern is not expanded again and the loop always ends.
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// CREATE_ALWAYS truncates a file left over from an earlier run; only the file's existence matters
// to the resolver, so it stays empty and the handle is closed at once.
bool CreateEmptyFile(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// Files the cases resolve: a program with a space in its name, and a driver
// in system32\DRIVERS.
class ImagePathFiles : public testing::Environment {
public:
    // Runs once before any test of the executable; the process id in both names keeps parallel
    // runs from sharing files. CreateDirectoryW is not checked, but the file creation that follows
    // is asserted.
    void SetUp() override
    {
        WCHAR temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"KelvaneImagePath" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), NULL);
        // The space in the name is what the unquoted and decorated cases need: the resolver must
        // find this file to keep the blank inside the program path.
        ASSERT_TRUE(CreateEmptyFile(folder + L"\\Svc Host.exe"));
        driverName = L"kvt" + std::to_wstring(GetCurrentProcessId()) + L".sys";
        // Writing into the system drivers folder needs rights to change it; without them this
        // assert fails and the driver cases cannot be trusted.
        ASSERT_TRUE(CreateEmptyFile(SystemDirectory() + L"\\drivers\\" + driverName));
    }
    void TearDown() override
    {
        // Removes the files before the folder, since RemoveDirectoryW only removes an empty
        // directory.
        DeleteFileW((folder + L"\\Svc Host.exe").c_str());
        RemoveDirectoryW(folder.c_str());
        DeleteFileW((SystemDirectory() + L"\\drivers\\" + driverName).c_str());
    }

    // Static so that Fill, which has no environment object, can read them.
    static std::wstring folder;
    static std::wstring driverName;
};

std::wstring ImagePathFiles::folder;
std::wstring ImagePathFiles::driverName;
// Registration at static initialisation hands the object to gtest, which runs its SetUp before the
// first test and TearDown after the last.
testing::Environment *const imagePathFiles = testing::AddGlobalTestEnvironment(new ImagePathFiles);

// {dir}: folder holding "Svc Host.exe"; {drv}: the driver file
// in system32\drivers; {win}, {sys}: Windows and system directories;
// {pad}: spaces that take the command line past 260 characters.
std::wstring Fill(const wchar_t *pattern)
{
    // {dir} is replaced before {drv}; the folder path contains no braces, so the order of the
    // replacements does not change the result.
    std::wstring text = pattern;
    ReplaceAll(text, L"{dir}", ImagePathFiles::folder);
    ReplaceAll(text, L"{drv}", ImagePathFiles::driverName);
    ReplaceAll(text, L"{win}", WindowsDirectory());
    ReplaceAll(text, L"{sys}", SystemDirectory());
    // 270 blanks after the program name take the line past MAX_PATH, which forces the long-line
    // branch of the resolver.
    ReplaceAll(text, L"{pad}", std::wstring(270, L' '));
    return text;
}

// The command line and the expected path go through Fill; the expected arguments are compared as
// written.
struct ResolveCase {
    const char *title;
    const wchar_t *commandLine;
    BOOL expandSystemPrefix;
    const wchar_t *path;
    const wchar_t *arguments;
};

// "Absent" names folders that do not exist, so the resolver cannot confirm a longer program path
// and must fall back to the first blank.
const ResolveCase ResolveCases[] = {
    { "quoted program with arguments", L"\"{dir}\\Svc Host.exe\" -k netsvcs", FALSE,
      L"{dir}\\Svc Host.exe", L"-k netsvcs" },
    { "quoted program alone", L"\"{dir}\\Svc Host.exe\"", FALSE, L"{dir}\\Svc Host.exe", L"" },
    { "unquoted existing program with spaces", L"{dir}\\Svc Host.exe", FALSE,
      L"{dir}\\Svc Host.exe", L"" },
    { "unquoted existing program with trailing spaces", L"{dir}\\Svc Host.exe   ", FALSE,
      L"{dir}\\Svc Host.exe", L"" },
    // Too long for the whole-line test: the longest part before a blank
    // that names a file is the program, as in the unquoted path with blanks.
    { "over 260 characters: the longest part that names a file", L"{dir}\\Svc Host.exe{pad}",
      FALSE, L"{dir}\\Svc Host.exe", L"" },
    { "decorated name of an existing program", L"{dir}\\Svc Host[1].exe", FALSE,
      L"{dir}\\Svc Host.exe", L"" },
    { "unquoted path with spaces and arguments splits at the first space",
      L"C:\\Kelvane Absent\\App\\svc.exe -a   -b", FALSE, L"C:\\Kelvane",
      L"Absent\\App\\svc.exe -a   -b" },
    { "quoted arguments keep their quotes and spacing",
      L"\"C:\\Absent Dir\\x.exe\"  \t--config \"C:\\My Files\\a.ini\"  \"arg one\" two ", FALSE,
      L"C:\\Absent Dir\\x.exe", L"--config \"C:\\My Files\\a.ini\"  \"arg one\" two" },
    { "unquoted program, quoted arguments", L"C:\\absent\\x.exe \"a b\" \"\"", FALSE,
      L"C:\\absent\\x.exe", L"\"a b\" \"\"" },
    { "environment variable in the program", L"%SystemRoot%\\System32\\svchost.exe -k netsvcs",
      FALSE, L"{win}\\System32\\svchost.exe", L"-k netsvcs" },
    { "arguments are not expanded", L"C:\\absent\\x.exe %SystemRoot%", FALSE,
      L"C:\\absent\\x.exe", L"%SystemRoot%" },
    { "existing driver as written", L"system32\\DRIVERS\\{drv}", FALSE,
      L"system32\\DRIVERS\\{drv}", L"" },
    { "existing driver mapped", L"system32\\DRIVERS\\{drv}", TRUE, L"{sys}\\DRIVERS\\{drv}", L"" },
    { "missing driver as written", L"system32\\DRIVERS\\kvtabsent.sys", FALSE,
      L"system32\\DRIVERS\\kvtabsent.sys", L"" },
    { "missing driver mapped", L"system32\\DRIVERS\\kvtabsent.sys", TRUE,
      L"{sys}\\DRIVERS\\kvtabsent.sys", L"" },
    { "SystemRoot prefix mapped", L"\\SystemRoot\\System32\\drivers\\kvtabsent.sys", TRUE,
      L"{win}\\System32\\drivers\\kvtabsent.sys", L"" },
    { "all upper case becomes lower case", L"C:\\KELVANE\\ABSENT\\X.EXE", FALSE,
      L"C:\\kelvane\\absent\\x.exe", L"" },
    { "mixed case is kept", L"C:\\Kelvane\\Absent\\X.exe", FALSE, L"C:\\Kelvane\\Absent\\X.exe",
      L"" },
    { "empty command line", L"", FALSE, L"", L"" },
};

class ResolveImagePathTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveImagePathTest, SplitsProgramAndArguments)
{
    const ResolveCase &c = GetParam();
    std::wstring commandLine = Fill(c.commandLine);
    // The odd sizes keep the capacities from matching MAX_PATH, and the '#' fill shows any
    // character the call did not write.
    WCHAR path[299];
    WCHAR arguments[259];
    wmemset(path, L'#', _countof(path));
    wmemset(arguments, L'#', _countof(arguments));

    // Argument order: the command line, the arguments buffer, the path buffer, then the path
    // capacity, then the arguments capacity.
    ASSERT_TRUE(ResolveImagePath(commandLine.c_str(), arguments, path, _countof(path),
                                 _countof(arguments), c.expandSystemPrefix)) << c.title;
    EXPECT_EQ(Fill(c.path), std::wstring(path)) << c.title;
    EXPECT_EQ(std::wstring(c.arguments), std::wstring(arguments)) << c.title;

    // Without an arguments buffer the path is the same.
    WCHAR alone[MAX_PATH];
    // A NULL arguments buffer is passed with capacity 0.
    ASSERT_TRUE(ResolveImagePath(commandLine.c_str(), NULL, alone, MAX_PATH, 0,
                                 c.expandSystemPrefix)) << c.title;
    EXPECT_EQ(Fill(c.path), std::wstring(alone)) << c.title;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveImagePathTest, testing::ValuesIn(ResolveCases));

TEST(ResolveImagePath, TruncatesAtTheCapacitiesAndWritesNoFurther)
{
    WCHAR path[16];
    WCHAR arguments[16];
    wmemset(path, L'#', _countof(path));
    wmemset(arguments, L'#', _countof(arguments));

    // The program ends at the first blank, since the folder is absent. A capacity of 10 keeps 9
    // characters plus the terminator, "C:\absent"; a capacity of 6 keeps "first" (5 characters) of
    // the arguments.
    ASSERT_TRUE(ResolveImagePath(L"C:\\absent\\program.exe first second third", arguments, path,
                                 10, 6, FALSE));
    EXPECT_STREQ(L"C:\\absent", path);
    EXPECT_STREQ(L"first", arguments);
    // Index 10 lies just past the capacity, so an unchanged '#' there proves nothing was written
    // beyond it.
    EXPECT_EQ(L'#', path[10]);
    EXPECT_EQ(L'#', arguments[6]);
}

TEST(ResolveImagePath, ExpansionLongerThanThePathBufferIsTruncated)
{
    std::wstring longValue(400, L'x');
    ASSERT_TRUE(SetEnvironmentVariableW(L"KELVANE_LONG", longValue.c_str()));
    WCHAR path[300];
    WCHAR arguments[50];
    wmemset(path, L'#', _countof(path));

    // 400 characters of expansion against a capacity of 260: 259 characters are kept, "C:\" plus
    // 256 x. The arguments still come out as "-a", so the split happens on the unexpanded line.
    ASSERT_TRUE(ResolveImagePath(L"C:\\%KELVANE_LONG%\\x.exe -a", arguments, path, 260, 50, FALSE));
    EXPECT_EQ(L"C:\\" + std::wstring(256, L'x'), std::wstring(path));
    EXPECT_STREQ(L"-a", arguments);
    EXPECT_EQ(L'#', path[260]);
    // Only reached when every assert passed; after a failure the variable stays set for the rest
    // of this process.
    SetEnvironmentVariableW(L"KELVANE_LONG", NULL);
}

struct PrefixCase {
    const char *title;
    const wchar_t *source;
    int capacity;
    const wchar_t *expected;
};

// A capacity of 8 keeps 7 characters, "C:\Prog"; a capacity of 4 cuts the mapped Windows directory
// to its first 3 characters.
const PrefixCase PrefixCases[] = {
    { "SystemRoot prefix", L"\\SystemRoot\\System32\\drivers\\a.sys", MAX_PATH,
      L"{win}\\System32\\drivers\\a.sys" },
    { "SystemRoot prefix in other case", L"\\SYSTEMROOT\\x.sys", MAX_PATH, L"{win}\\x.sys" },
    { "system32 prefix", L"system32\\DRIVERS\\a.sys", MAX_PATH, L"{sys}\\DRIVERS\\a.sys" },
    { "System32 prefix in other case", L"System32\\a.sys", MAX_PATH, L"{sys}\\a.sys" },
    { "system32 only behind the start", L"C:\\system32\\a.sys", MAX_PATH, L"C:\\system32\\a.sys" },
    { "system32 without backslash", L"system32", MAX_PATH, L"system32" },
    { "SystemRoot without leading backslash", L"SystemRoot\\a.sys", MAX_PATH,
      L"SystemRoot\\a.sys" },
    { "other text copied", L"C:\\Program Files\\x.exe", MAX_PATH, L"C:\\Program Files\\x.exe" },
    { "copy truncated", L"C:\\Program Files\\x.exe", 8, L"C:\\Prog" },
    { "mapped path truncated", L"\\SystemRoot\\abc", 4, L"{win}" },
};

class ExpandSystemPathPrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(ExpandSystemPathPrefixTest, MapsTheLeadingPrefix)
{
    const PrefixCase &c = GetParam();
    WCHAR destination[MAX_PATH + 8];
    wmemset(destination, L'#', _countof(destination));
    // The expected text is the filled pattern cut to capacity minus one, which leaves room for the
    // terminator.
    std::wstring expected = Fill(c.expected).substr(0, c.capacity - 1);

    // The function returns the destination it was given.
    EXPECT_EQ(destination, ExpandSystemPathPrefix(c.source, destination, c.capacity)) << c.title;
    EXPECT_EQ(expected, std::wstring(destination)) << c.title;
    // The character at index capacity must stay '#', so nothing is written past the buffer.
    EXPECT_EQ(L'#', destination[c.capacity]) << c.title;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpandSystemPathPrefixTest, testing::ValuesIn(PrefixCases));

TEST(ExpandSystemPathPrefix, CapacityZeroWritesNothing)
{
    WCHAR destination[4] = { L'#', L'#', L'#', L'#' };
    // Both the mapped branch and the plain copy must leave the buffer untouched when there is no
    // room even for a terminator.
    ExpandSystemPathPrefix(L"\\SystemRoot\\x", destination, 0);
    ExpandSystemPathPrefix(L"plain", destination, 0);
    EXPECT_EQ(L'#', destination[0]);
}

TEST(ExpandSystemPathPrefix, LongRestIsJoinedAndTruncatedNotDropped)
{
    // Longer than PathAppendW accepts: the rest must still follow the
    // directory rather than being lost.
    std::wstring rest(300, L'r');
    WCHAR destination[600];
    // 600 characters hold the Windows directory, a backslash and the 300 characters of the rest,
    // so nothing here is cut.
    ExpandSystemPathPrefix((L"\\SystemRoot\\" + rest).c_str(), destination, _countof(destination));
    EXPECT_EQ(WindowsDirectory() + L"\\" + rest, std::wstring(destination));
}

}  // namespace
