// The program run as its own process: a second copy defers to the running
// one, and a changed executable refuses to start.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.h"
#include "import_slots.h"
#include "mainwindow/mainwindow.h"
#include "program_process.h"
#include "resources/resource.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

// Runs a program to its end while this thread keeps serving its windows:
// the other instance talks to our main window synchronously. whileRunning,
// when given, is called with the process id at every turn of the wait.
DWORD RunProgram(const std::wstring &path,
                 const std::function<void(DWORD processId)> &whileRunning = nullptr)
{
    ProgramProcess program(path);
    if (!program.Started()) {
        ADD_FAILURE() << "cannot start the program, error " << GetLastError();
        return (DWORD)-100;
    }
    if (!program.WaitForEnd(60000, [&] {
            if (whileRunning)
                whileRunning(program.Id());
        })) {
        program.Terminate(99);
        ADD_FAILURE() << "the program did not end";
    }
    return program.ExitCode();
}

// The test's main window stands for the running copy: it holds the
// session's instance object as the program does.
class InstanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        instance_ = ClaimProgramInstance();
        ASSERT_TRUE(instance_ != NULL) << GetLastError();
        ASSERT_TRUE(CreateTestMainWindow());
    }
    void TearDown() override
    {
        DestroyTestMainWindow();
        if (instance_)
            CloseHandle(instance_);
    }
    HANDLE instance_ = NULL;
};

// The visible main windows of other processes.
std::vector<HWND> OtherMainWindows()
{
    std::vector<HWND> windows;
    HWND window = NULL;
    while ((window = FindWindowExW(NULL, window, AppClassName, NULL)) != NULL) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != GetCurrentProcessId() && IsWindowVisible(window))
            windows.push_back(window);
    }
    return windows;
}

// Two copies started at the same moment: the instance object lets one run;
// the other finds it, brings it forward and ends with 0. One main window.
TEST(SingleInstance, TwoCopiesStartedTogetherMakeOneWindow)
{
    ASSERT_TRUE(OtherMainWindows().empty());
    ASSERT_FALSE(FindWindowW(AppClassName, NULL)) << "a main window of the test is open";
    ProgramProcess first(KelvaneProgramPath());
    ProgramProcess second(KelvaneProgramPath());
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());

    bool settled = WaitForCondition([&] {
        return (first.Ended() || second.Ended()) && OtherMainWindows().size() == 1;
    }, 60000);
    std::vector<HWND> windows = OtherMainWindows();
    EXPECT_TRUE(settled) << windows.size() << " windows";
    // No second window comes later.
    PumpMessages(1000);
    windows = OtherMainWindows();
    EXPECT_EQ(1u, windows.size());
    EXPECT_NE(first.Ended(), second.Ended()) << "one copy runs, the other ended";
    ProgramProcess &ended = first.Ended() ? first : second;
    EXPECT_EQ(0u, ended.ExitCode());

    for (HWND window : windows)
        PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(first.WaitForEnd(30000));
    EXPECT_TRUE(second.WaitForEnd(30000));
}

TEST_F(InstanceTest, SecondInstanceRestoresTheFirstAndEndsWithZero)
{
    ShowWindow(MainWindow, SW_MINIMIZE);
    PumpMessages(100);
    ASSERT_TRUE(IsIconic(MainWindow));

    EXPECT_EQ(0u, RunProgram(KelvaneProgramPath()));
    PumpMessages(200);
    EXPECT_FALSE(IsIconic(MainWindow));
    EXPECT_TRUE(IsWindowVisible(MainWindow));
}

TEST_F(InstanceTest, SecondInstanceLeavesADisabledFirstAlone)
{
    ShowWindow(MainWindow, SW_MINIMIZE);
    EnableWindow(MainWindow, FALSE);        // as while a modal dialog is open
    PumpMessages(100);

    EXPECT_EQ(0u, RunProgram(KelvaneProgramPath()));
    PumpMessages(200);
    EXPECT_TRUE(IsIconic(MainWindow));
    EnableWindow(MainWindow, TRUE);
}

std::vector<char> ProgramImage()
{
    std::ifstream in(KelvaneProgramPath().c_str(), std::ios::binary);
    EXPECT_TRUE(in.good());
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::wstring &path, const std::vector<char> &bytes)
{
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(bytes.data(), bytes.size());
    return out.good();
}

// One letter of the DOS stub's message, which the checksum covers.
void ChangeImage(std::vector<char> &image)
{
    image[0x4E] ^= 0x20;
}

// A message box of another process, as the user sees it: its caption and
// text, answered with OK.
struct ForeignBox {
    std::wstring caption;
    std::wstring text;
};

void AnswerForeignBox(DWORD processId, std::vector<ForeignBox> &boxes)
{
    HWND box = NULL;
    while ((box = FindWindowExW(NULL, box, L"#32770", NULL)) != NULL) {
        DWORD owner = 0;
        GetWindowThreadProcessId(box, &owner);
        if (owner != processId || !IsWindowVisible(box) || GetPropW(box, L"KvTAnswered"))
            continue;
        WCHAR caption[128] = L"";
        WCHAR text[512] = L"";
        GetWindowTextW(box, caption, _countof(caption));
        GetDlgItemTextW(box, 0xFFFF, text, _countof(text));
        boxes.push_back({ caption, text });
        SetPropW(box, L"KvTAnswered", (HANDLE)1);
        PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    }
}

// A changed executable says why it does not run, then ends with -3.
TEST_F(InstanceTest, ChangedExecutableRefusesToRunWithAMessage)
{
    std::vector<char> image = ProgramImage();
    std::wstring intact = TestDirectory() + L"kelvane_intact.exe";
    std::wstring changed = TestDirectory() + L"kelvane_changed.exe";
    ASSERT_TRUE(WriteFile(intact, image));
    ChangeImage(image);
    ASSERT_TRUE(WriteFile(changed, image));

    std::vector<ForeignBox> boxes;
    auto answer = [&](DWORD processId) { AnswerForeignBox(processId, boxes); };
    EXPECT_EQ(0u, RunProgram(intact, answer)) << "the intact copy finds the running instance";
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ((DWORD)-3, RunProgram(changed, answer));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Kelvane", boxes[0].caption);
    EXPECT_EQ(L"程序文件已被改动，或者程序正在被调试，为安全起见本程序不能运行。请重新安装本程序。",
              boxes[0].text);

    DeleteFileW(intact.c_str());
    DeleteFileW(changed.c_str());
}

// Only a checksum that does not match refuses: a file that cannot be read,
// or a build without a checksum, is no sign of a change.
TEST(ImageIntegrityTest, OnlyAMismatchedChecksumCountsAsAChange)
{
    std::vector<char> image = ProgramImage();
    std::vector<char> changed = image;
    ChangeImage(changed);
    std::vector<char> unsealed = changed;
    LONG header = *(const LONG *)&image[0x3C];
    // The checksum field of the optional header, 64 bytes into it.
    *(DWORD *)&unsealed[header + 4 + 20 + 64] = 0;

    std::wstring folder = TestDirectory();
    struct {
        const char *label;
        std::wstring name;
        const std::vector<char> *bytes;     // nothing written when null
        int expected;
    } cases[] = {
        { "intact", L"kvt_image_intact.exe", &image, IMAGE_INTACT },
        { "changed", L"kvt_image_changed.exe", &changed, IMAGE_CHANGED },
        { "no checksum", L"kvt_image_unsealed.exe", &unsealed, IMAGE_INTACT },
        { "missing", L"kvt_image_missing.exe", nullptr, IMAGE_UNREADABLE },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring path = folder + c.name;
        DeleteFileW(path.c_str());
        if (c.bytes) {
            ASSERT_TRUE(WriteFile(path, *c.bytes));
        }
        EXPECT_EQ(c.expected, CheckImageIntegrity(path.c_str()));
        DeleteFileW(path.c_str());
    }
}

// A path longer than MAX_PATH is no reason to refuse either. (Wine starts no
// program from such a path, so the check is run on a copy there.)
TEST(ImageIntegrityTest, IntactImageBeyondMaxPathIsIntact)
{
    std::wstring folder = L"\\\\?\\" + TestDirectory() + L"kvt_long";
    std::vector<std::wstring> created;
    for (;;) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL) ||
                    GetLastError() == ERROR_ALREADY_EXISTS) << GetLastError();
        created.push_back(folder);
        if (folder.size() > MAX_PATH + 20)
            break;
        folder += L"\\" + std::wstring(40, L'd');
    }
    std::wstring copy = folder + L"\\kelvane.exe";
    ASSERT_TRUE(CopyFileW(KelvaneProgramPath().c_str(), copy.c_str(), FALSE)) << GetLastError();

    EXPECT_EQ(IMAGE_INTACT, CheckImageIntegrity(copy.c_str()));

    DeleteFileW(copy.c_str());
    for (auto dir = created.rbegin(); dir != created.rend(); ++dir)
        RemoveDirectoryW(dir->c_str());
}

// A user who is no administrator: start-up says so and ends before it
// creates a window. Wine makes every user an administrator, so the
// membership test of this executable's start-up answers "no member" here.
BOOL WINAPI NoMemberCheckTokenMembership(HANDLE, PSID, PBOOL member)
{
    *member = FALSE;
    return TRUE;
}

TEST(StartUp, WithoutAdministratorRightsSaysSoAndEnds)
{
    ScopedImportReplacement replaced("CheckTokenMembership", (void *)NoMemberCheckTokenMembership);
    ASSERT_GT(replaced.Count(), 0u);
    ASSERT_FALSE(IsUserAdministrator());

    MessageBoxDriver boxes;
    int code = KelvaneMain(AppInstance, NULL, (LPWSTR)L"", SW_SHOWNORMAL);

    EXPECT_EQ(-2, code);
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(LoadText(IDS_NEED_ADMINISTRATOR), boxes.Boxes()[0].text);
    EXPECT_EQ(LoadText(IDS_APP_CAPTION), boxes.Boxes()[0].caption);
    EXPECT_EQ(nullptr, MainWindow) << "no window was made";
}

}  // namespace
