// The window drivers of the tests and the clean-up of what a run leaves:
// drivers that nest, actions that wait for their dialog to be shown, and
// files, folders and registry values that a killed run left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "test_files.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

// A modal dialog with no controls, built in memory: it ends with the id of
// the command it gets. WM_INITDIALOG takes a while, as a dialog that fills
// itself from the Service Control Manager does, so that a thread timer set
// when the dialog is activated is due before the dialog's loop first runs.
struct EmptyDialogTemplate {
    DLGTEMPLATE header;
    WORD menu, windowClass, title;
};

INT_PTR CALLBACK EmptyDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        Sleep(60);
        return TRUE;
    case WM_COMMAND:
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

INT_PTR RunEmptyDialog()
{
    EmptyDialogTemplate dialog = {};
    dialog.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    dialog.header.cx = 100;
    dialog.header.cy = 40;
    return DialogBoxIndirectParamW(AppInstance, &dialog.header, NULL, EmptyDialogProc, 0);
}

TEST(MessageBoxDriver, InnerDriverAnswersWhileItLivesAndTheOuterOneAfterIt)
{
    MessageBoxDriver outer({ IDNO });
    int innerAnswer = 0;
    {
        MessageBoxDriver inner({ IDYES });
        innerAnswer = MessageBoxW(NULL, L"inner", L"driver", MB_YESNO);
        ASSERT_EQ(1u, inner.Boxes().size());
        EXPECT_EQ(L"inner", inner.Boxes()[0].text);
    }
    int outerAnswer = MessageBoxW(NULL, L"outer", L"driver", MB_YESNO);
    EXPECT_EQ(IDYES, innerAnswer);
    EXPECT_EQ(IDNO, outerAnswer);
    ASSERT_EQ(1u, outer.Boxes().size()) << "the inner driver's box is not the outer one's";
    EXPECT_EQ(L"outer", outer.Boxes()[0].text);
    EXPECT_EQ(L"driver", outer.Boxes()[0].caption);
}

TEST(DialogDriver, InnerDriverSeesTheDialogsWhileItLivesAndTheOuterOneAfterIt)
{
    DialogDriver outer([](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    INT_PTR innerResult = 0;
    {
        DialogDriver inner([](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDOK, 0); });
        innerResult = RunEmptyDialog();
        EXPECT_EQ(1, inner.Count());
    }
    EXPECT_EQ(IDOK, innerResult);
    EXPECT_EQ(IDCANCEL, RunEmptyDialog());
    EXPECT_EQ(1, outer.Count());
}

// The action runs once the dialog is on the screen, not as soon as the
// timer is due, and an action may schedule the next one.
TEST(WhenShown, RunsTheActionsOnceTheDialogIsVisible)
{
    std::vector<bool> visible;
    DialogDriver driver([&](HWND dialog) {
        WhenShown(dialog, [&, dialog] {
            visible.push_back(IsWindowVisible(dialog) != FALSE);
            WhenShown(dialog, [&, dialog] {
                visible.push_back(IsWindowVisible(dialog) != FALSE);
                PostClick(dialog, IDOK);
            });
        });
    });
    EXPECT_EQ(IDOK, RunEmptyDialog());
    EXPECT_EQ((std::vector<bool>{ true, true }), visible);
}

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring TempFolder()
{
    WCHAR temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    return temp;
}

// Named for a process that runs no test executable (none has such an id)
// they go, with their contents; named for this process they stay while it
// runs.
TEST(LeftoverFiles, FoldersAndFilesOfEndedRunsAreRemoved)
{
    const std::wstring ended = TempFolder() + L"KvT_ended_999996_1";
    const std::wstring endedFile = TempFolder() + L"KvT_ended_999996_2.exe";
    const std::wstring own = NewTestFolder(L"own");
    ASSERT_TRUE(CreateDirectoryW(ended.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    ScopedTestPath removeEnded(ended);
    ScopedTestPath removeEndedFile(endedFile);
    for (const std::wstring &file : { ended + L"\\record.txt", endedFile, own + L"\\record.txt" }) {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, handle) << Narrow(file);
        CloseHandle(handle);
    }

    EXPECT_GE(RemoveLeftoverTestFiles(false), 2);
    EXPECT_FALSE(Exists(ended));
    EXPECT_FALSE(Exists(endedFile));
    EXPECT_TRUE(Exists(own + L"\\record.txt"));
}

std::wstring DefaultValue(const std::wstring &path)
{
    WCHAR value[1024] = L"";
    LONG size = sizeof(value);
    if (RegQueryValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, &size) != ERROR_SUCCESS)
        return L"<none>";
    return value;
}

// A changed protocol command goes back when its guard ends and, when the run
// was killed before that, at the next run's start.
TEST(LeftoverRegistryValues, ChangedDefaultsArePutBack)
{
    const std::wstring path = L"Software\\Classes\\http\\shell\\open\\command";
    const std::wstring original = DefaultValue(path);
    {
        ScopedRegistryDefault changed(path, L"kvt-test.exe \"%1\"");
        ASSERT_TRUE(changed.Set());
        EXPECT_EQ(L"kvt-test.exe \"%1\"", DefaultValue(path));
    }
    EXPECT_EQ(original, DefaultValue(path));

    // A killed run: the guard never ends.
    auto *killed = new ScopedRegistryDefault(path, L"kvt-killed.exe \"%1\"");
    ASSERT_TRUE(killed->Set());
    EXPECT_EQ(1, RestoreRegistryDefaults());
    EXPECT_EQ(original, DefaultValue(path));
    EXPECT_EQ(0, RestoreRegistryDefaults()) << "nothing is left to put back";
    delete killed;
    EXPECT_EQ(original, DefaultValue(path));
}

}  // namespace
