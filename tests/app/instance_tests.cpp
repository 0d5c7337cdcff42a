// The program run as its own process: a second copy defers to the running
// one, and a changed executable refuses to start.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "app/app.h"
#include "test_support.h"

namespace {

std::wstring ProgramPath()
{
    return TestDirectory() + L"..\\kelvane.exe";
}

// Runs a program to its end while this thread keeps serving its windows:
// the other instance talks to our main window synchronously.
DWORD RunProgram(const std::wstring &path)
{
    STARTUPINFOW startup = { sizeof(startup) };
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!CreateProcessW(path.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start the program, error " << GetLastError();
        return (DWORD)-100;
    }
    DWORD start = GetTickCount();
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100, QS_ALLINPUT) !=
           WAIT_OBJECT_0) {
        PumpMessages();
        if (GetTickCount() - start > 60000) {
            TerminateProcess(process.hProcess, 99);
            ADD_FAILURE() << "the program did not end";
            break;
        }
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

class InstanceTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateTestMainWindow()); }
    void TearDown() override { DestroyTestMainWindow(); }
};

TEST_F(InstanceTest, SecondInstanceRestoresTheFirstAndEndsWithZero)
{
    ShowWindow(MainWindow, SW_MINIMIZE);
    PumpMessages(100);
    ASSERT_TRUE(IsIconic(MainWindow));

    EXPECT_EQ(0u, RunProgram(ProgramPath()));
    PumpMessages(200);
    EXPECT_FALSE(IsIconic(MainWindow));
    EXPECT_TRUE(IsWindowVisible(MainWindow));
}

TEST_F(InstanceTest, SecondInstanceLeavesADisabledFirstAlone)
{
    ShowWindow(MainWindow, SW_MINIMIZE);
    EnableWindow(MainWindow, FALSE);        // as while a modal dialog is open
    PumpMessages(100);

    EXPECT_EQ(0u, RunProgram(ProgramPath()));
    PumpMessages(200);
    EXPECT_TRUE(IsIconic(MainWindow));
    EnableWindow(MainWindow, TRUE);
}

TEST_F(InstanceTest, ChangedExecutableRefusesToRun)
{
    std::ifstream in(ProgramPath().c_str(), std::ios::binary);
    ASSERT_TRUE(in.good());
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();

    std::wstring intact = TestDirectory() + L"kelvane_intact.exe";
    std::wstring changed = TestDirectory() + L"kelvane_changed.exe";
    std::ofstream(intact.c_str(), std::ios::binary).write(image.data(), image.size());
    image[0x4E] ^= 0x20;        // one letter of the DOS stub's message
    std::ofstream(changed.c_str(), std::ios::binary).write(image.data(), image.size());

    EXPECT_EQ(0u, RunProgram(intact)) << "the intact copy finds the running instance";
    EXPECT_EQ((DWORD)-3, RunProgram(changed));

    DeleteFileW(intact.c_str());
    DeleteFileW(changed.c_str());
}

}  // namespace
