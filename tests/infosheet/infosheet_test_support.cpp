/*
 * Helpers shared by the information sheet tests: direct Service Control Manager calls that set a
 * service's description or list its dependents, and a fixture that builds the test main window,
 * makes services it deletes afterwards, and drives the sheet through the main window's command.
 * OnPage chains Select, a MessageBoxDriver, OpenSheet and ShowPage, so a test supplies only what
 * to do on one page. Services named in created and files named in files are removed in TearDown,
 * after the window is destroyed.
 */
#include "infosheet_test_support.h"

#include <commctrl.h>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "services/services.h"
#include "test_support.h"
#include "ui/ui.h"


bool SetDescription(const std::wstring &name, const std::wstring &description)
{
    // Each handle is opened only if the one before it was, and closed only if it was opened; the
    // result is false when any step fails.
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_CHANGE_CONFIG) : NULL;
    SERVICE_DESCRIPTIONW text = { (LPWSTR)description.c_str() };
    bool done = service && ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text);
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return done;
}

std::vector<std::pair<std::wstring, std::wstring>> ExpectedDependents(const std::wstring &name)
{
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ENUMERATE_DEPENDENTS);
    DWORD needed = 0;
    DWORD count = 0;
    if (service && !EnumDependentServicesW(service, SERVICE_STATE_ALL, NULL, 0, &needed, &count) &&
        GetLastError() == ERROR_MORE_DATA) {
        // The first call, with no buffer, fails with ERROR_MORE_DATA and reports the bytes needed;
        // the second call fills a buffer of that size.
        std::vector<BYTE> buffer(needed);
        ENUM_SERVICE_STATUSW *entries = (ENUM_SERVICE_STATUSW *)buffer.data();
        if (EnumDependentServicesW(service, SERVICE_STATE_ALL, entries, needed, &needed, &count)) {
            for (DWORD i = 0; i < count; i++) {
                SERVICE_STATUS_PROCESS status = {};
                // The state comes from a separate query; a failed query leaves status zeroed, so
                // ShortStateText gets state 0.
                QueryTestServiceStatus(entries[i].lpServiceName, &status);
                rows.emplace_back(entries[i].lpServiceName, ShortStateText(status.dwCurrentState));
            }
        }
    }
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return rows;
}

void SheetTestBase::SetUp()
{
    ASSERT_TRUE(CreateTestMainWindow());
    // Both filters are reset so that each test starts from the same list, whatever filter choice
    // the test before it left behind.
    ChooseFilter(CategoryCombo, 0);
    ChooseFilter(StateCombo, 0);
}

void SheetTestBase::TearDown()
{
    // The window goes first, then the services in reverse order of creation, so a service made to
    // depend on an earlier one is deleted before that one.
    DestroyTestMainWindow();
    for (auto name = created.rbegin(); name != created.rend(); ++name)
        EXPECT_TRUE(DeleteTestService(*name)) << Narrow(*name);
    for (const std::wstring &file : files)
        DeleteFileW(file.c_str());
}

std::wstring SheetTestBase::Create(const wchar_t *prefix, const TestServiceOptions &options)
{
    std::wstring name = UniqueServiceName(prefix);
    // A failed creation only fails the expectation; the name is still recorded and returned, so
    // TearDown tries to delete it too.
    EXPECT_TRUE(CreateTestService(name, options)) << "error " << GetLastError();
    created.push_back(name);
    return name;
}

void SheetTestBase::Select(const std::wstring &name)
{
    SelectServiceRow(name);
}

HWND ShowPage(HWND sheet, int index)
{
    SendDlgItemMessageW(sheet, IDC_INFO_TAB, TCM_SETCURSEL, index, 0);
    ShowTabPage(sheet, index);
    return TabPagesOf(sheet)->pages[index];
}

int SheetTestBase::OpenSheet(std::function<void(HWND)> inspect)
{
    // The click is posted rather than sent, so the sheet closes from its own modal loop after
    // inspect has returned.
    DialogDriver driver([&](HWND dialog) {
        inspect(dialog);
        PostClick(dialog, IDOK);
    });
    // The command runs the sheet modally inside this call; once the sheet is closed, Count tells
    // how many dialogs the driver saw.
    SendMessageW(MainWindow, WM_COMMAND, IDM_INFORMATION, 0);
    return driver.Count();
}

std::vector<RecordedMessageBox> SheetTestBase::OnPage(const std::wstring &name, int index,
                                                      std::function<void(HWND page)> act,
                                                      std::vector<int> answers)
{
    Select(name);
    // Built before the sheet opens so that boxes raised while act runs are answered from answers,
    // in order; the recorded boxes are returned before the driver goes out of scope.
    MessageBoxDriver boxes(answers);
    int shown = OpenSheet([&](HWND sheet) { act(ShowPage(sheet, index)); });
    EXPECT_EQ(1, shown);
    return boxes.Boxes();
}
