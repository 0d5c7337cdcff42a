// Deleting services through the warning dialog, run over the main window as
// its delete command runs it, and DeleteServiceAndEventSource on its own.
// Real services of the fixture program; the dependency double answers which
// services depend on which.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/app.h"
#include "control/control.h"
#include "dependency_double.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "window_actions.h"
#include "ui/ui.h"

namespace {

const DWORD STATE_TIMEOUT_MS = 10000;
const DWORD REMOVAL_TIMEOUT_MS = 10000;

// The name is appended to the Application log's key path as it stands, so the name alone decides
// which key below that log is meant, and a separator inside it reaches a deeper key.
std::wstring EventSourceKeyPath(const std::wstring &name)
{
    return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
}

// Any failure to open for reading counts as absent, so a key the test cannot read looks the same
// as a missing one.
bool KeyExists(const std::wstring &path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// An event-log source as an installer writes one.
bool CreateEventSource(const std::wstring &name)
{
    // The three standard event types are ORed into the TypesSupported DWORD; the tests only ever
    // check that the source key exists, not what this value holds.
    DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    return WriteRegistryBytes(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name), L"TypesSupported",
                              REG_DWORD, &types, sizeof(types));
}

// Whether the manager still knows the service; a deleted one may take a
// moment to go once its last handle is closed.
bool ServiceGone(const std::wstring &name)
{
    // GetTickCount differences are unsigned, so the elapsed time stays right even if the tick
    // counter wraps during the wait.
    DWORD started = GetTickCount();
    SERVICE_STATUS_PROCESS status;
    // Polls every 20 ms while the query still finds the service. It returns false after
    // REMOVAL_TIMEOUT_MS, and also when the query fails with any error other than
    // ERROR_SERVICE_DOES_NOT_EXIST, taken from the error the failed query left.
    while (QueryTestServiceStatus(name, &status)) {
        if (GetTickCount() - started > REMOVAL_TIMEOUT_MS)
            return false;
        Sleep(20);
    }
    return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
}

// Marked for deletion: still there, but refusing changes. A change that
// changes nothing tells without marking anything.
bool MarkedForDeletion(const std::wstring &name)
{
    // SERVICE_NO_CHANGE in every numeric field and NULL in every string field make the call a
    // no-op. It succeeds on an ordinary service and fails with ERROR_SERVICE_MARKED_FOR_DELETE on
    // a marked one. A service that cannot be opened reads as not marked.
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_CHANGE_CONFIG) : NULL;
    bool marked = service &&
                  !ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                        SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL, NULL, NULL,
                                        NULL) &&
                  GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
    // The service handle is closed before the manager handle that opened it.
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return marked;
}

// Still registered and not marked for deletion.
bool ServiceKept(const std::wstring &name)
{
    SERVICE_STATUS_PROCESS status;
    // Short-circuits: the marking check runs only on a service the query still finds, so a missing
    // service is neither kept nor asked about.
    return QueryTestServiceStatus(name, &status) && !MarkedForDeletion(name);
}

// Message id's text with the service's name put in.
std::wstring Message(UINT id, const std::wstring &name)
{
    // The resource text is used as a wsprintfW format with the name as its only argument; the
    // 512-character buffer bounds how long a message can be.
    WCHAR text[512];
    wsprintfW(text, LoadText(id).c_str(), name.c_str());
    return text;
}

// Narrowed to std::string so a failed comparison prints readable text; the overload below builds
// the expected side in the same form.
std::vector<std::string> Texts(const MessageBoxDriver &boxes)
{
    std::vector<std::string> texts;
    for (const RecordedMessageBox &box : boxes.Boxes())
        texts.push_back(Narrow(box.text));
    return texts;
}

std::vector<std::string> Texts(std::initializer_list<std::wstring> texts)
{
    std::vector<std::string> narrow;
    for (const std::wstring &text : texts)
        narrow.push_back(Narrow(text));
    return narrow;
}

// The three dialog kinds are told apart by one control that only that kind has. A window with none
// of them is "other" to the drivers below.
bool IsDeleteDialog(HWND dialog)
{
    return GetDlgItem(dialog, IDC_DELETE_QUESTION) != NULL;
}

bool IsConflictDialog(HWND dialog)
{
    return GetDlgItem(dialog, IDC_DEPENDENTS_TREE) != NULL;
}

bool IsProgressDialog(HWND dialog)
{
    return GetDlgItem(dialog, IDC_PROGRESS_BAR) != NULL;
}

// The main window over the whole list, and services deleted at the end.
class DeleteDialogTest : public testing::Test {
protected:
    // The double goes in before the window is built, and both filters go to index 0, so each
    // created service has a row whatever its category or state.
    void SetUp() override
    {
        ASSERT_TRUE(InstallDependencyDouble());
        ASSERT_TRUE(CreateTestMainWindow());
        ChooseFilter(CategoryCombo, 0);
        ChooseFilter(StateCombo, 0);
    }

    // The window goes first, so nothing can still act on the services. created is walked backward,
    // so each dependent, created after its root, is removed before the service it depends on; each
    // event-source tree is removed whether or not the test made one.
    void TearDown() override
    {
        DestroyTestMainWindow();
        RemoveDependencyDouble();
        for (auto name = created.rbegin(); name != created.rend(); ++name) {
            EXPECT_TRUE(DeleteTestService(*name)) << Narrow(*name);
            DeleteRegistryTree(HKEY_LOCAL_MACHINE, EventSourceKeyPath(*name));
        }
    }

    // Each name is recorded in created even when creation fails, so TearDown still tries to remove
    // whatever exists under it.
    std::wstring Create(const wchar_t *prefix, const std::wstring &dependsOn = L"",
                        const wchar_t *arguments = L"")
    {
        std::wstring name = UniqueServiceName(prefix);
        TestServiceOptions options;
        options.displayName = L"删除测试 " + name;
        options.arguments = arguments;
        if (!dependsOn.empty())
            options.dependencies = dependsOn + std::wstring(1, L'\0');
        EXPECT_TRUE(CreateTestService(name, options)) << "error " << GetLastError();
        created.push_back(name);
        return name;
    }

    void Start(const std::wstring &name)
    {
        ASSERT_TRUE(StartTestService(name)) << "error " << GetLastError();
        // Start requests the start and then waits up to STATE_TIMEOUT_MS for SERVICE_RUNNING, so
        // callers begin from a service that is fully running.
        ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    }

    // Refills the list and selects only the service's row.
    void Select(const std::wstring &name) { SelectServiceRow(name); }

    // The main window's delete command, as the toolbar button sends it.
    void RunDeleteDialog() { SendMessageW(MainWindow, WM_COMMAND, IDM_DELETE, 0); }

    // Creation order, which TearDown relies on to delete dependents first.
    std::vector<std::wstring> created;
};

TEST_F(DeleteDialogTest, StoppedServiceWithoutDependentsIsDeletedWithItsEventSource)
{
    std::wstring name = Create(L"delstop");
    ASSERT_TRUE(CreateEventSource(name));
    ASSERT_NO_FATAL_FAILURE(Select(name));

    MessageBoxDriver boxes;
    std::vector<std::wstring> seen;
    // Every dialog is recorded by kind. Only the warning is confirmed; any other dialog is closed
    // so the command cannot hang on it, and it still shows up in seen.
    DialogDriver dialogs([&](HWND dialog) {
        seen.push_back(IsDeleteDialog(dialog) ? L"delete" : IsConflictDialog(dialog) ? L"conflict"
                                                                                      : L"other");
        if (IsDeleteDialog(dialog))
            PostClick(dialog, IDOK);
        else
            PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    // SendMessageW returns only once the command has finished, including its modal dialogs and
    // message boxes, so the checks below see the end state.
    RunDeleteDialog();

    EXPECT_EQ(std::vector<std::wstring>{ L"delete" }, seen);
    EXPECT_EQ(Texts({ L"删除 " + name + L" 成功。" }), Texts(boxes));
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(AppCaption, boxes.Boxes()[0].caption);
    EXPECT_TRUE(ServiceGone(name));
    EXPECT_FALSE(KeyExists(EventSourceKeyPath(name)));
    // RowOf gives -1 when no row shows the name, so this checks that the list was refilled after
    // the deletion.
    EXPECT_EQ(-1, RowOf(name)) << "the list was not refreshed";
}

TEST_F(DeleteDialogTest, RunningServiceIsStoppedWithItsProgressDialogThenDeleted)
{
    // The argument given to the fixture program lengthens its stop, so the progress dialog appears
    // while the deletion waits for the stop.
    std::wstring name = Create(L"delrun", L"", L"--stop-pending-ms 1500");
    ASSERT_NO_FATAL_FAILURE(Start(name));
    ASSERT_NO_FATAL_FAILURE(Select(name));

    MessageBoxDriver boxes;
    std::vector<std::wstring> seen;
    DialogDriver dialogs([&](HWND dialog) {
        if (IsDeleteDialog(dialog)) {
            seen.push_back(L"delete");
            PostClick(dialog, IDOK);
        } else if (IsProgressDialog(dialog)) {
            seen.push_back(L"progress");
        } else {
            seen.push_back(L"other");
            PostMessageW(dialog, WM_CLOSE, 0, 0);
        }
    });
    RunDeleteDialog();

    EXPECT_EQ((std::vector<std::wstring>{ L"delete", L"progress" }), seen);
    EXPECT_EQ(Texts({ L"删除 " + name + L" 成功。" }), Texts(boxes));
    EXPECT_TRUE(ServiceGone(name));
    EXPECT_EQ(-1, RowOf(name));
}

// One way to leave the conflict dialog, and whether the root service is expected to be gone
// afterwards.
struct ConflictChoice {
    const char *label;
    int button;         // pressed in the conflict dialog
    bool deleted;
};

TEST_F(DeleteDialogTest, StoppedServiceWithStoppedDependentsAsksTheConflictDialogFirst)
{
    const ConflictChoice choices[] = {
        { "确定 keeps the service", IDOK, false },
        { "忽略并继续执行操作 deletes it", IDC_IGNORE_AND_CONTINUE, true },
    };
    // Each choice gets a fresh root and dependent, so the first choice's outcome cannot leak into
    // the second.
    for (const ConflictChoice &choice : choices) {
        SCOPED_TRACE(choice.label);
        std::wstring name = Create(L"delroot");
        std::wstring dependent = Create(L"deldep", name);
        ASSERT_TRUE(CreateEventSource(name));
        ASSERT_NO_FATAL_FAILURE(Select(name));

        MessageBoxDriver boxes;
        std::vector<std::wstring> seen;
        std::wstring conflictTitle;
        DialogDriver dialogs([&](HWND dialog) {
            if (IsDeleteDialog(dialog)) {
                seen.push_back(L"delete");
                PostClick(dialog, IDOK);
            } else if (IsConflictDialog(dialog)) {
                seen.push_back(L"conflict");
                // The title is read while the dialog is up, because its controls are gone once the
                // click posted below is handled.
                WCHAR title[512] = L"";
                GetDlgItemTextW(dialog, IDC_CONFLICT_TITLE, title, _countof(title));
                conflictTitle = title;
                EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_IGNORE_AND_CONTINUE)));
                // A disabled parent shows that the conflict dialog runs modally over the delete
                // dialog.
                EXPECT_FALSE(IsWindowEnabled(GetParent(dialog))) << "not modal over the delete dialog";
                PostClick(dialog, choice.button);
            } else {
                seen.push_back(L"other");
                PostMessageW(dialog, WM_CLOSE, 0, 0);
            }
        });
        RunDeleteDialog();

        EXPECT_EQ((std::vector<std::wstring>{ L"delete", L"conflict" }), seen);
        EXPECT_EQ(L"无法对 " + name + L" 应用操作", conflictTitle);
        if (choice.deleted) {
            EXPECT_EQ(Texts({ L"删除 " + name + L" 成功。" }), Texts(boxes));
            EXPECT_TRUE(ServiceGone(name));
            EXPECT_FALSE(KeyExists(EventSourceKeyPath(name)));
            EXPECT_EQ(-1, RowOf(name));
        } else {
            // The streamed front() is evaluated only when the expectation fails, and then the
            // vector is not empty.
            EXPECT_TRUE(boxes.Boxes().empty()) << Texts(boxes).front();
            EXPECT_TRUE(ServiceKept(name));
            EXPECT_TRUE(KeyExists(EventSourceKeyPath(name)));
            EXPECT_GE(RowOf(name), 0);
        }
        // Whichever button was pressed, the dependent must still be registered: only the selected
        // service is acted on.
        SERVICE_STATUS_PROCESS status;
        EXPECT_TRUE(QueryTestServiceStatus(dependent, &status)) << "the dependent was touched";
    }
}

TEST_F(DeleteDialogTest, RunningServiceWithARunningDependentIsDeletedAfterTheConflictDialog)
{
    std::wstring name = Create(L"delrroot");
    std::wstring dependent = Create(L"delrdep", name);
    ASSERT_NO_FATAL_FAILURE(Start(name));
    ASSERT_NO_FATAL_FAILURE(Start(dependent));
    ASSERT_NO_FATAL_FAILURE(Select(name));

    MessageBoxDriver boxes;
    std::vector<std::wstring> seen;
    // With a running dependent the ignore button has to be disabled, so pressing OK is the only
    // way on.
    DialogDriver dialogs([&](HWND dialog) {
        if (IsDeleteDialog(dialog)) {
            seen.push_back(L"delete");
            PostClick(dialog, IDOK);
        } else if (IsConflictDialog(dialog)) {
            seen.push_back(L"conflict");
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_IGNORE_AND_CONTINUE)));
            PostClick(dialog, IDOK);
        } else {
            seen.push_back(IsProgressDialog(dialog) ? L"progress" : L"other");
        }
    });
    RunDeleteDialog();

    // The stop was given up in the conflict dialog; the deletion still sent
    // its own stop request and marked the service.
    EXPECT_EQ((std::vector<std::wstring>{ L"delete", L"conflict" }), seen);
    EXPECT_EQ(Texts({ L"删除 " + name + L" 成功。" }), Texts(boxes));
    EXPECT_TRUE(ServiceGone(name));
    // The dependent was never asked to stop, so it must still be running after its root is gone.
    SERVICE_STATUS_PROCESS status = {};
    ASSERT_TRUE(QueryTestServiceStatus(dependent, &status));
    EXPECT_EQ((DWORD)SERVICE_RUNNING, status.dwCurrentState);
}

TEST_F(DeleteDialogTest, ServiceGoneBehindTheListsBackIsStillCleanedUp)
{
    // The service is deleted after its row is selected, and only then is its event source written.
    // The row now names a service the manager no longer knows, while its registry key still
    // exists.
    std::wstring name = Create(L"delgone");
    ASSERT_NO_FATAL_FAILURE(Select(name));
    ASSERT_TRUE(DeleteTestService(name));
    ASSERT_TRUE(CreateEventSource(name));

    MessageBoxDriver boxes;
    DialogDriver dialogs([&](HWND dialog) {
        if (IsDeleteDialog(dialog))
            PostClick(dialog, IDOK);
    });
    RunDeleteDialog();

    // Its state cannot be read, so a stop is tried first and fails (message
    // 112 with the system's text for the missing service).
    ASSERT_EQ(2u, boxes.Boxes().size()) << testing::PrintToString(Texts(boxes));
    // A find() result of 0 means the first box begins with the runtime-error text followed by a
    // newline; the system's wording after that is not pinned down.
    EXPECT_EQ(0u, boxes.Boxes()[0].text.find(LoadText(IDS_RUNTIME_ERROR) + L"\n"))
        << Narrow(boxes.Boxes()[0].text);
    // The second box still reports success, because the source key is removed even though the
    // service was already gone.
    EXPECT_EQ(L"删除 " + name + L" 成功。", boxes.Boxes()[1].text);
    EXPECT_FALSE(KeyExists(EventSourceKeyPath(name)));
    EXPECT_EQ(-1, RowOf(name));
}

TEST_F(DeleteDialogTest, EventSourceWithASubkeyFailsWithMessage117)
{
    std::wstring name = Create(L"delsub");
    ASSERT_TRUE(CreateEventSource(name));
    // The subkey's default value is "x"; its size, 2 WCHARs, includes the terminating NUL.
    ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name) + L"\\Category",
                                   L"", REG_SZ, L"x", 2 * sizeof(WCHAR)));
    ASSERT_NO_FATAL_FAILURE(Select(name));

    MessageBoxDriver boxes;
    DialogDriver dialogs([&](HWND dialog) {
        if (IsDeleteDialog(dialog))
            PostClick(dialog, IDOK);
    });
    RunDeleteDialog();

    EXPECT_EQ(Texts({ L"删除 " + name + L" 失败。" }), Texts(boxes));
    EXPECT_EQ(Message(IDS_DELETE_FAILED, name), boxes.Boxes().at(0).text);
    // The service itself is gone all the same.
    EXPECT_TRUE(ServiceGone(name));
    // The failure is reported although the service is removed: the source key, with its subkey, is
    // what stays behind.
    EXPECT_TRUE(KeyExists(EventSourceKeyPath(name)));
}

TEST_F(DeleteDialogTest, OpensNamingTheServiceInBoldWithTheFocusOnCancel)
{
    std::wstring name = Create(L"delshow");
    ASSERT_NO_FATAL_FAILURE(Select(name));

    // The bold font is 14 pixels high on the test display's 96 dots per inch.
    HDC screen = GetDC(NULL);
    // The screen's vertical DPI is read once; on any value other than 96 the test is skipped,
    // because the expected -14 holds only there.
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);
    if (dpi != 96)
        GTEST_SKIP() << "the expected height is for 96 dots per inch, not " << dpi;
    const LONG expectedHeight = -14;

    MessageBoxDriver boxes;
    HFONT questionFont = NULL;
    HWND focus = NULL;
    HWND cancel = NULL;
    bool visible = false;
    DialogDriver dialogs([&](HWND dialog) {
        cancel = GetDlgItem(dialog, IDCANCEL);
        // Focus and visibility are read only after the dialog is shown, since focus is set while
        // it opens. The checks below it run as soon as the dialog exists.
        WhenShown(dialog, [&, dialog] {
            focus = GetFocus();
            visible = IsWindowVisible(dialog) != FALSE;
            PostClick(dialog, IDCANCEL);
        });

        WCHAR text[512] = L"";
        GetDlgItemTextW(dialog, IDC_DELETE_QUESTION, text, _countof(text));
        EXPECT_EQ(L"您真的要删除 " + name + L" 服务吗？", std::wstring(text));
        GetWindowTextW(dialog, text, _countof(text));
        EXPECT_EQ(std::wstring(L"重要提示"), text);
        EXPECT_EQ(LoadIconW(NULL, IDI_WARNING),
                  (HICON)SendDlgItemMessageW(dialog, IDC_DELETE_ICON, STM_GETICON, 0, 0));

        questionFont = (HFONT)SendDlgItemMessageW(dialog, IDC_DELETE_QUESTION, WM_GETFONT, 0, 0);
        ASSERT_NE(nullptr, questionFont);
        // The question label must have its own font, different from the dialog's, while the
        // irreversibility line keeps the dialog's font.
        EXPECT_NE((HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0), questionFont);
        LOGFONTW font = {};
        ASSERT_EQ((int)sizeof(font), GetObjectW(questionFont, sizeof(font), &font));
        EXPECT_EQ(FW_BOLD, font.lfWeight);
        EXPECT_EQ(expectedHeight, font.lfHeight);
        EXPECT_EQ(GB2312_CHARSET, font.lfCharSet);
        EXPECT_EQ(std::wstring(L"宋体"), font.lfFaceName);
        EXPECT_EQ((HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0),
                  (HFONT)SendDlgItemMessageW(dialog, IDC_DELETE_IRREVERSIBLE, WM_GETFONT, 0, 0));
    });
    RunDeleteDialog();

    EXPECT_EQ(1, dialogs.Count());
    EXPECT_TRUE(visible);
    ASSERT_NE(nullptr, cancel);
    EXPECT_EQ(cancel, focus);
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_NE(nullptr, questionFont);
    // GetObjectType returning 0 means the handle no longer names a GDI object, so the bold font
    // was deleted along with the dialog.
    EXPECT_EQ(0u, GetObjectType(questionFont)) << "the question's font outlives the dialog";
    EXPECT_TRUE(ServiceKept(name));
}

// A name of 230 characters: the question shows it whole, wrapped, with
// "服务吗？" after it; what lies below (the warning, the buttons) moves down
// inside the dialog.
TEST_F(DeleteDialogTest, LongNameIsLaidOutWholeWithTheQuestionVisible)
{
    std::wstring name = UniqueServiceName(L"dellong");
    // Pads the name to 230 characters: if UniqueServiceName gives 20 characters, "_" plus 209 'W's
    // brings the total to 20 + 1 + 209 = 230.
    name += L"_" + std::wstring(229 - name.size(), L'W');
    TestServiceOptions options;
    ASSERT_TRUE(CreateTestService(name, options)) << "error " << GetLastError();
    created.push_back(name);
    ASSERT_NO_FATAL_FAILURE(Select(name));

    RECT client = {}, question = {}, irreversible = {}, ok = {}, cancel = {};
    int needed = 0;
    std::wstring text;
    DialogDriver dialogs([&](HWND dialog) {
        WhenShown(dialog, [&, dialog] {
            auto rectOf = [dialog](int id) {
                RECT rect = {};
                GetWindowRect(GetDlgItem(dialog, id), &rect);
                // Each control's screen rectangle is mapped as two points into the dialog's client
                // coordinates, so it can be compared with GetClientRect.
                MapWindowPoints(NULL, dialog, (POINT *)&rect, 2);
                return rect;
            };
            GetClientRect(dialog, &client);
            question = rectOf(IDC_DELETE_QUESTION);
            irreversible = rectOf(IDC_DELETE_IRREVERSIBLE);
            ok = rectOf(IDOK);
            cancel = rectOf(IDCANCEL);
            HWND label = GetDlgItem(dialog, IDC_DELETE_QUESTION);
            text = WindowTextOf(label);
            // DT_CALCRECT at the label's own width and with the label's own font gives the height
            // the wrapped text needs. The rectangle starts with top 0, so its bottom is that
            // height.
            RECT measure = { 0, 0, question.right - question.left, 0 };
            HDC dc = GetDC(label);
            HGDIOBJ previous = SelectObject(dc, (HFONT)SendMessageW(label, WM_GETFONT, 0, 0));
            DrawTextW(dc, text.c_str(), (int)text.size(), &measure,
                      DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
            // The DC's previous font is put back before the DC is released.
            SelectObject(dc, previous);
            ReleaseDC(label, dc);
            needed = measure.bottom;
            PostClick(dialog, IDCANCEL);
        });
    });
    RunDeleteDialog();
    ASSERT_EQ(1, dialogs.Count());
    EXPECT_EQ(L"您真的要删除 " + name + L" 服务吗？", text);
    EXPECT_GE(question.bottom - question.top, needed) << "the question's last lines are cut";
    // The question, the warning and both buttons must all fall inside the client area after the
    // dialog grows.
    for (const RECT &rect : { question, irreversible, ok, cancel }) {
        EXPECT_TRUE(rect.left >= 0 && rect.top >= 0 && rect.right <= client.right &&
                    rect.bottom <= client.bottom)
            << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom
            << " outside " << client.right << "x" << client.bottom;
    }
    // The warning must start at or below the question's bottom edge, so the two do not overlap.
    EXPECT_GE(irreversible.top, question.bottom) << "the warning lies over the question";
    EXPECT_TRUE(ServiceKept(name));
}

// A way to dismiss the warning, taken once the dialog is visible.
struct CancelCase {
    const char *label;
    std::function<void(HWND)> act;  // done as soon as the dialog is up
};

TEST_F(DeleteDialogTest, EnterEscCancelAndTheCloseBoxDeleteNothing)
{
    std::wstring name = Create(L"delcancel");
    // The source key is made once and checked after every case, since none of them may remove it.
    ASSERT_TRUE(CreateEventSource(name));

    const CancelCase cases[] = {
        // The focus is on 取消, so Enter presses it.
        { "Enter", [](HWND d) { PostMessageW(d, WM_KEYDOWN, VK_RETURN, 0); } },
        { "Esc", [](HWND d) { PostMessageW(d, WM_KEYDOWN, VK_ESCAPE, 0); } },
        { "取消", [](HWND d) { PostClick(d, IDCANCEL); } },
        { "close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); } },
    };
    for (const CancelCase &c : cases) {
        SCOPED_TRACE(c.label);
        // The row is selected again for each case, because each run may refill the list.
        ASSERT_NO_FATAL_FAILURE(Select(name));
        MessageBoxDriver boxes;
        DialogDriver dialogs([&](HWND dialog) {
            if (IsDeleteDialog(dialog))
                WhenShown(dialog, [&, dialog] { c.act(dialog); });
            else
                PostMessageW(dialog, WM_CLOSE, 0, 0);
        });
        RunDeleteDialog();

        // Exactly one dialog must appear: dismissing the warning must not lead on to another
        // dialog or to a message box.
        EXPECT_EQ(1, dialogs.Count());
        EXPECT_TRUE(boxes.Boxes().empty()) << Texts(boxes).front();
        EXPECT_TRUE(ServiceKept(name));
        EXPECT_TRUE(KeyExists(EventSourceKeyPath(name)));
    }
}

TEST_F(DeleteDialogTest, NoSelectedRowShowsMessage116AndCloses)
{
    // Index -1 applies the state to every row, clearing the selection and the focus everywhere.
    ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);

    MessageBoxDriver boxes;
    bool shown = false;
    DialogDriver dialogs([&](HWND dialog) {
        // shown accumulates over every dialog the command creates; each one is clicked OK, and
        // none may ever become visible.
        shown = shown || IsWindowVisible(dialog);
        PostClick(dialog, IDOK);
    });
    RunDeleteDialog();

    EXPECT_FALSE(shown);
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(L"操作失败，可能当前服务不可用、无效或者权限不够。", boxes.Boxes()[0].text);
    EXPECT_EQ(AppCaption, boxes.Boxes()[0].caption);
}

// While the warning or the conflict dialog asks, the selection can move:
// through the modeless Find dialog, which a modal dialog does not disable, or
// by any other means. The command acts on the service it asked about.
struct SelectionMove {
    const char *label;
    bool throughFind;       // else the row is selected directly
};

const SelectionMove SelectionMoves[] = {
    { "through the Find dialog", true },
    { "directly", false },
};

// The Find dialog is destroyed before the base TearDown destroys the main window it belongs to,
// and the handle is cleared.
class SelectionMovesDuringACommandTest : public DeleteDialogTest {
protected:
    void TearDown() override
    {
        if (FindDialog) {
            DestroyWindow(FindDialog);
            FindDialog = NULL;
        }
        DeleteDialogTest::TearDown();
    }

    std::wstring SelectedName()
    {
        // Column 0 of the first selected row, or an empty string when no row is selected.
        int row = ListView_GetNextItem(ServiceListView, -1, LVNI_SELECTED);
        return row < 0 ? L"" : ListText(ServiceListView, row, 0);
    }

    // Opens the Find dialog and makes sure that, from the row of `from`,
    // 查找下一个 finds `to`; `from` is selected again afterwards.
    void PrepareFind(const std::wstring &from, const std::wstring &to)
    {
        ASSERT_NO_FATAL_FAILURE(Select(from));
        if (!FindDialog)
            SendMessageW(MainWindow, WM_COMMAND, IDM_FIND, 0);
        ASSERT_TRUE(FindDialog);
        // The search direction follows the two rows' order, so a single search from `from` can
        // reach `to`.
        findDown = RowOf(to) > RowOf(from);
        ClickFindNext(to);
        ASSERT_EQ(to, SelectedName()) << "the Find dialog does not reach the other service";
        // The earlier Find has moved the selection, so `from` is selected again before the test
        // begins.
        ASSERT_NO_FATAL_FAILURE(Select(from));
    }

    void ClickFindNext(const std::wstring &text)
    {
        // The search text goes into the Find dialog's edit control, and the radio pair is set from
        // findDown. The OK click is sent, not posted, so the search has finished when this
        // returns.
        SetDlgItemTextW(FindDialog, 1152, text.c_str());
        CheckRadioButton(FindDialog, 1056, 1057, findDown ? 1057 : 1056);
        SendMessageW(FindDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     (LPARAM)GetDlgItem(FindDialog, IDOK));
    }

    void MoveSelection(const SelectionMove &move, const std::wstring &to)
    {
        if (move.throughFind) {
            ClickFindNext(to);
        } else {
            // All selection and focus are cleared first, so exactly one row, the target, ends up
            // selected and focused.
            ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
            ListView_SetItemState(ServiceListView, RowOf(to), LVIS_SELECTED | LVIS_FOCUSED,
                                  LVIS_SELECTED | LVIS_FOCUSED);
        }
    }

    // Set by PrepareFind and used by later searches in the same test.
    bool findDown = true;
};

TEST_F(SelectionMovesDuringACommandTest, DeleteRemovesTheServiceItAskedAbout)
{
    // Each route gets its own pair of services, so one route's deletion cannot affect the next.
    for (const SelectionMove &move : SelectionMoves) {
        SCOPED_TRACE(move.label);
        std::wstring asked = Create(L"selDelA");
        std::wstring other = Create(L"selDelB");
        ASSERT_NO_FATAL_FAILURE(PrepareFind(asked, other));

        MessageBoxDriver boxes;
        std::wstring selectedAfterMove;
        DialogDriver dialogs([&](HWND dialog) {
            if (!IsDeleteDialog(dialog))
                return;
            WhenShown(dialog, [&, dialog] {
                MoveSelection(move, other);
                selectedAfterMove = SelectedName();
                PostClick(dialog, IDOK);
            });
        });
        RunDeleteDialog();

        // Through Find the selection is expected to stay on `asked`; set directly, it moves.
        // Either way only `asked` may be deleted.
        if (move.throughFind) {
            EXPECT_EQ(asked, selectedAfterMove) << "Find searched under a modal dialog";
        } else {
            EXPECT_EQ(other, selectedAfterMove);
        }
        EXPECT_EQ(Texts({ L"删除 " + asked + L" 成功。" }), Texts(boxes));
        EXPECT_TRUE(ServiceGone(asked));
        EXPECT_TRUE(ServiceKept(other)) << "the other service was deleted";
        EXPECT_GE(RowOf(other), 0);
    }
}

TEST_F(SelectionMovesDuringACommandTest, StopActsOnTheServiceItAskedAbout)
{
    for (const SelectionMove &move : SelectionMoves) {
        SCOPED_TRACE(move.label);
        std::wstring asked = Create(L"selStopA");
        // The stopped dependent makes the conflict dialog appear with its ignore button enabled,
        // so the stop can go on.
        Create(L"selStopDep", asked);       // stopped: the conflict dialog lets the stop go on
        std::wstring other = Create(L"selStopB");
        ASSERT_NO_FATAL_FAILURE(Start(asked));
        ASSERT_NO_FATAL_FAILURE(Start(other));
        ASSERT_NO_FATAL_FAILURE(PrepareFind(asked, other));

        MessageBoxDriver boxes;
        std::wstring selectedAfterMove;
        DialogDriver dialogs([&](HWND dialog) {
            if (!IsConflictDialog(dialog))
                return;
            WhenShown(dialog, [&, dialog] {
                MoveSelection(move, other);
                selectedAfterMove = SelectedName();
                PostClick(dialog, IDC_IGNORE_AND_CONTINUE);
            });
        });
        // The stop command, sent through the same path the toolbar uses.
        SendMessageW(MainWindow, WM_COMMAND, IDM_STOP, 0);

        if (move.throughFind) {
            EXPECT_EQ(asked, selectedAfterMove) << "Find searched under a modal dialog";
        } else {
            EXPECT_EQ(other, selectedAfterMove);
        }
        EXPECT_TRUE(boxes.Boxes().empty()) << Texts(boxes).front();
        SERVICE_STATUS_PROCESS status = {};
        ASSERT_TRUE(QueryTestServiceStatus(asked, &status));
        EXPECT_EQ((DWORD)SERVICE_STOPPED, status.dwCurrentState);
        ASSERT_TRUE(QueryTestServiceStatus(other, &status));
        EXPECT_EQ((DWORD)SERVICE_RUNNING, status.dwCurrentState) << "the other service was stopped";
        // The row refreshed at the end is the stopped service's, selected.
        EXPECT_EQ(L"已经停止", ListText(ServiceListView, RowOf(asked), 2));
        EXPECT_EQ(asked, SelectedName());
    }
}

// The check the tests above rely on to tell a kept service.
TEST(DeleteTestHelpers, MarkedForDeletionTellsAMarkedServiceWithoutMarkingIt)
{
    ScopedTestService service(UniqueServiceName(L"delmark"));
    TestServiceOptions options;
    // The fixture argument leaves the running service unable to stop, so once deleted it stays
    // registered and marked.
    options.arguments = L"--no-stop";
    ASSERT_TRUE(CreateTestService(service.name(), options));
    ASSERT_TRUE(StartTestService(service.name()));
    ASSERT_TRUE(WaitForServiceState(service.name(), SERVICE_RUNNING, STATE_TIMEOUT_MS));

    EXPECT_FALSE(MarkedForDeletion(service.name()));
    // ServiceKept is asked twice: if the first check had marked the service, the second would
    // fail.
    EXPECT_TRUE(ServiceKept(service.name()));
    EXPECT_TRUE(ServiceKept(service.name())) << "asking marked it";

    // A running service that does not stop stays, marked, once deleted.
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE handle = OpenServiceW(manager, service.name().c_str(), DELETE);
    ASSERT_NE(nullptr, handle);
    // DeleteService on a service that stays running only marks it; it stays known to the manager.
    EXPECT_TRUE(DeleteService(handle));
    CloseServiceHandle(handle);
    CloseServiceHandle(manager);
    EXPECT_TRUE(MarkedForDeletion(service.name()));
    EXPECT_FALSE(ServiceKept(service.name()));
}

// DeleteServiceAndEventSource without the dialog.
class DeleteServiceAndEventSourceTest : public testing::Test {
protected:
    void TearDown() override
    {
        // Results are ignored, because the tests may already have removed both the service and its
        // key.
        for (const std::wstring &name : names) {
            DeleteTestService(name);
            DeleteRegistryTree(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name));
        }
    }

    // The name is recorded before it is used, so TearDown cleans it up even if an assertion fails.
    std::wstring Name(const wchar_t *prefix)
    {
        names.push_back(UniqueServiceName(prefix));
        return names.back();
    }

    std::vector<std::wstring> names;
};

struct ConnectionCase {
    const char *label;
    bool ownConnection;   // a connection opened for the deletion alone
};

const ConnectionCase ConnectionCases[] = {
    { "program's connection", false }, { "a connection of its own", true },
};

TEST_F(DeleteServiceAndEventSourceTest, MissingServiceCountsAsDeletedAndLosesItsEventSource)
{
    for (const ConnectionCase &c : ConnectionCases) {
        SCOPED_TRACE(c.label);
        // The connection is opened and closed in every case, even when the program's own
        // connection is the one being tested.
        SERVICE_CONNECTION own;
        ASSERT_TRUE(OpenServiceConnection(&own, NULL, SC_MANAGER_ALL_ACCESS));
        const SERVICE_CONNECTION *connection = c.ownConnection ? &own : ProgramConnection();
        std::wstring name = Name(L"dsmissing");
        ASSERT_TRUE(CreateEventSource(name));
        EXPECT_TRUE(DeleteServiceAndEventSource(connection, name.c_str()));
        EXPECT_FALSE(KeyExists(EventSourceKeyPath(name)));

        // Nothing left to remove: still TRUE.
        EXPECT_TRUE(DeleteServiceAndEventSource(connection, name.c_str()));
        CloseServiceConnection(&own);
    }
}

TEST_F(DeleteServiceAndEventSourceTest, DeletesAStoppedAndAPausedService)
{
    struct { const char *label; bool pause; } cases[] = { { "stopped", false }, { "paused", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring name = Name(L"dsdel");
        TestServiceOptions options;
        // Passed in both cases; only the paused case starts the service and sends a pause.
        options.arguments = L"--accept-pause";
        ASSERT_TRUE(CreateTestService(name, options));
        ASSERT_TRUE(CreateEventSource(name));
        if (c.pause) {
            ASSERT_TRUE(StartTestService(name));
            ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
            ASSERT_TRUE(ControlTestService(name, SERVICE_CONTROL_PAUSE));
            ASSERT_TRUE(WaitForServiceState(name, SERVICE_PAUSED, STATE_TIMEOUT_MS));
        }

        EXPECT_TRUE(DeleteServiceAndEventSource(ProgramConnection(), name.c_str()));
        // A paused service gets a stop request, and goes once it has stopped.
        EXPECT_TRUE(ServiceGone(name));
        EXPECT_FALSE(KeyExists(EventSourceKeyPath(name)));
    }
}

TEST_F(DeleteServiceAndEventSourceTest, EventSourceWithASubkeyIsAFailure)
{
    std::wstring name = Name(L"dssub");
    ASSERT_TRUE(CreateEventSource(name));
    ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name) + L"\\Category",
                                   L"", REG_SZ, L"x", 2 * sizeof(WCHAR)));

    // A source key with a subkey must make the call report failure, and the key must be left in
    // place.
    EXPECT_FALSE(DeleteServiceAndEventSource(ProgramConnection(), name.c_str()));
    EXPECT_TRUE(KeyExists(EventSourceKeyPath(name)));
}

TEST_F(DeleteServiceAndEventSourceTest, EmptyNameLeavesTheApplicationLogAlone)
{
    // Present and without other sources, the log's key could be deleted by
    // a path that ends in its name.
    std::wstring log = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
    HKEY key;
    // The log's key is created if it is missing, so its survival below shows the call left it
    // alone rather than that it never existed.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, log.c_str(), 0, NULL, 0,
                                             KEY_READ, NULL, &key, NULL));
    RegCloseKey(key);

    EXPECT_FALSE(DeleteServiceAndEventSource(ProgramConnection(), L""));
    SERVICE_CONNECTION closed = {};
    // A zero-initialized connection with the same name must also fail, and must leave the log's
    // key alone.
    EXPECT_FALSE(DeleteServiceAndEventSource(&closed, L""));
    EXPECT_TRUE(KeyExists(log));
}

// The name ends the event source's key path: with a separator in it, it
// would name another key. Nothing is deleted, whatever the manager makes of
// the name.
TEST_F(DeleteServiceAndEventSourceTest, NameWithAPathSeparatorDeletesNothing)
{
    // Both separators are tried: a backslash names a subkey, while '/' is an ordinary character in
    // a registry key name, so it names a key next to the one the base name names.
    for (const wchar_t *separator : { L"\\", L"/" }) {
        SCOPED_TRACE(Narrow(separator));
        std::wstring name = Name(L"dssep") + separator + L"inner";
        ASSERT_TRUE(CreateEventSource(name));
        EXPECT_FALSE(DeleteServiceAndEventSource(ProgramConnection(), name.c_str()));
        EXPECT_TRUE(KeyExists(EventSourceKeyPath(name)));
        // names holds only the part before the separator, so TearDown would not reach the
        // '/'-named key; it is removed here.
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name));
    }
}

}  // namespace
