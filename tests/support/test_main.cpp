// The main of every test executable, and the program's environment and main
// window for in-process tests.
#include "test_support.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "test_files.h"

// Handing the program's own placement record, instance and connection to CreateMainWindow builds
// the same window the program shows, and pumping right after lets its first messages be handled
// before a test looks at it.
HWND CreateTestMainWindow(int showCommand)
{
    HWND window = CreateMainWindow(&WindowPlacementRecord, AppInstance, showCommand,
                                   ProgramConnection());
    PumpMessages(50);
    return window;
}

void DestroyTestMainWindow()
{
    // A test may already have closed the window, so the handle is checked before it is destroyed,
    // and the global is cleared either way.
    if (MainWindow && IsWindow(MainWindow))
        DestroyWindow(MainWindow);
    MainWindow = NULL;
    PumpMessages();
}

std::wstring TestDirectory()
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring directory(path, length);
    // Everything after the last backslash is cut and the backslash is kept: a module path
    // C:\t\x.exe gives C:\t\.
    return directory.substr(0, directory.find_last_of(L'\\') + 1);
}

std::wstring ListText(HWND listView, int row, int column)
{
    WCHAR text[512] = L"";
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = _countof(text);
    // The buffer starts empty, so a row or column the list does not have gives an empty string;
    // longer text is cut at 511 characters.
    SendMessageW(listView, LVM_GETITEMTEXTW, row, (LPARAM)&item);
    return text;
}

std::string Narrow(const std::wstring &text)
{
    std::string narrow;
    // With length -1 the size counts the closing NUL: "abc" gives 4, so the string is resized to
    // 3, and an empty text (size 1) is never converted.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    if (size > 1) {
        narrow.resize(size - 1);
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], size, NULL, NULL);
    }
    return narrow;
}

int RowOf(const std::wstring &name)
{
    LVFINDINFOW find = {};
    find.flags = LVFI_STRING;
    find.psz = name.c_str();
    return (int)SendMessageW(ServiceListView, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
}

void SelectRow(const std::wstring &service)
{
    // The refresh comes first so that a service made since the list was last filled has a row.
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    int row = RowOf(service);
    // On failure ASSERT_GE returns from this function, so no row is selected.
    ASSERT_GE(row, 0) << Narrow(service);
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, row, (LPARAM)&item);
    PumpMessages();
}

void ChooseFilter(HWND combo, int index)
{
    SendMessageW(combo, CB_SETCURSEL, index, 0);
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the notification the combo box would send its parent
    // is sent by hand.
    SendMessageW(MainWindow, WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), (LPARAM)combo);
}

std::wstring StatusText(int part)
{
    WCHAR text[512] = L"";
    LRESULT length = SendMessageW(StatusBar, SB_GETTEXTLENGTHW, part, 0);
    // Text is read only when its length fits the 512-character buffer; a longer part answers an
    // empty string.
    if (LOWORD(length) < _countof(text))
        SendMessageW(StatusBar, SB_GETTEXTW, part, (LPARAM)text);
    return text;
}

int wmain(int argc, wchar_t **argv)
{
    // Google Test takes its own flags out of argv before anything else runs.
    testing::InitGoogleTest(&argc, argv);
    // A run that was killed leaves its services in the persistent test
    // prefix, where they would change the lists and counts of this one.
    RemoveLeftoverTestServices(true);
    // And its folders, files and the registry values it had changed.
    RemoveLeftoverTestFiles(true);
    RestoreRegistryDefaults();
    PrepareProgramEnvironment();
    RetryStartsWineFailedToBringUp();
    return RUN_ALL_TESTS();
}
