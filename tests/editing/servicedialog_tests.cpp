// The add and modify dialog, driven as a user drives it over the real main
// window: fields filled, OK pressed, the message boxes answered and
// recorded; the services it creates and changes are real ones of Wine's
// Service Control Manager.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <commctrl.h>
#include <imm.h>
#include <sddl.h>
#include <shlwapi.h>
#include <strsafe.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "control/control.h"
#include "dependency_double.h"
#include "editing/editing.h"
#include "hosted_support.h"
#include "import_slots.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "window_actions.h"
#include "ui/ui.h"

namespace {

std::wstring ItemText(HWND dialog, int id)
{
    WCHAR text[1024] = L"";
    GetDlgItemTextW(dialog, id, text, _countof(text));
    return text;
}


bool ServiceIsRegistered(const std::wstring &name)
{
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_STATUS);
    if (service)
        CloseServiceHandle(service);
    return service != NULL;
}

// What one run of the dialog left: whether OK closed it, where the focus
// was when it stayed, and the message boxes on the way.
struct DialogRun {
    bool shown = false;
    std::wstring caption;
    bool closedByOk = false;
    int focus = 0;
    std::vector<RecordedMessageBox> boxes;
};


// The request the main window's command hands the dialog: the modify mode
// is about the selected row's service.
SERVICE_DIALOG_REQUEST *RequestFor(DLGPROC procedure)
{
    WCHAR selected[SERVICE_NAME_LENGTH] = L"";
    ReadSelectedServiceName(selected, _countof(selected));
    return ServiceDialogRequest(procedure == ModifyServiceDlgProc ? selected : nullptr);
}

// Runs dialog 112 in the given mode over the main window, through its
// command: fill sets the fields once the dialog is shown, then OK is
// pressed; the message boxes get the answers in order (OK once they run
// out). A dialog that stays open after OK is cancelled; inspect sees it
// first.
DialogRun RunServiceDialog(DLGPROC procedure, std::function<void(HWND)> fill,
                           std::vector<int> answers = {},
                           std::function<void(HWND)> inspect = nullptr)
{
    DialogRun run;
    MessageBoxDriver boxes(answers);
    DialogDriver driver([&](HWND dialog) {
        if (!GetDlgItem(dialog, IDC_DISPLAY_NAME))
            return;                              // the progress dialog of a start
        WhenShown(dialog, [&](HWND shown) {
            run.shown = true;
            run.caption.resize(300);
            run.caption.resize(GetWindowTextW(shown, &run.caption[0], 300));
            if (fill)
                fill(shown);
            run.closedByOk = PressOkOrCancel(shown, &run.focus, inspect);
        });
    });
    // As the main window's command runs it: the add mode, or the modify
    // mode on the selected row's service; the list follows what it did.
    SendMessageW(MainWindow, WM_COMMAND, procedure == ModifyServiceDlgProc ? IDM_MODIFY : IDM_ADD,
                 0);
    run.boxes = boxes.Boxes();
    return run;
}

std::vector<std::wstring> ComboItems(HWND combo)
{
    std::vector<std::wstring> items;
    int count = (int)SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (int item = 0; item < count; item++) {
        WCHAR text[64] = L"";
        SendMessageW(combo, CB_GETLBTEXT, item, (LPARAM)text);
        items.push_back(text);
    }
    return items;
}

void Select(HWND dialog, int typeId, const std::wstring &display, const std::wstring &name,
            const std::wstring &path, const std::wstring &parameters, int startItem = 1,
            const std::wstring &description = L"")
{
    if (typeId)
        CheckRadioButton(dialog, IDC_TYPE_SYSTEM, IDC_TYPE_SELF_BUILT, typeId);
    SetDlgItemTextW(dialog, IDC_DISPLAY_NAME, display.c_str());
    SetDlgItemTextW(dialog, IDC_SERVICE_NAME, name.c_str());
    SetDlgItemTextW(dialog, IDC_DESCRIPTION, description.c_str());
    SetDlgItemTextW(dialog, IDC_PROGRAM_PATH, path.c_str());
    SetDlgItemTextW(dialog, IDC_START_PARAMETERS, parameters.c_str());
    SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, startItem, 0);
}

class ServiceDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
        CreateTestMainWindow();
        name = UniqueServiceName(L"dialog");
    }
    void TearDown() override
    {
        for (const std::wstring &created : { name, other })
            if (!created.empty())
                DeleteTestService(created);
        DestroyTestMainWindow();
    }
    std::wstring name;
    std::wstring other;
};

// ---- validation ----

struct ValidationCase {
    const char *title;
    int type;
    std::wstring display;
    std::wstring internal;
    std::wstring path;
    std::vector<int> answers;
    std::vector<std::wstring> messages;     // texts of the boxes in order
    int focus;                              // 0: the dialog closed after creating
};

TEST_F(ServiceDialogTest, ValidationChecksInOrderWithTheirMessages)
{
    other = UniqueServiceName(L"taken");
    ASSERT_TRUE(CreateTestService(other));
    const std::wstring service = TestServiceProgramPath();
    const std::wstring plainProgram = HostedProgramPath();
    const std::wstring missing = TestDirectory() + L"absent\\kvt.exe";
    const std::wstring long200(200, L'n');
    const std::wstring long201(201, L'n');
    const std::wstring field1 = L"服务名称", field2 = L"内部标识", field3 = L"程序路径";

    std::vector<ValidationCase> cases = {
        { "blank display name", IDC_TYPE_SYSTEM, L"  \t ", name, service, {},
          { Message(IDS_REQUIRED_FIELD, field1.c_str()) }, IDC_DISPLAY_NAME },
        { "display name of 201", IDC_TYPE_SYSTEM, long201, name, service, {},
          { Message(IDS_LENGTH_RANGE, field1.c_str(), 1, 200) }, IDC_DISPLAY_NAME },
        { "blank internal name", IDC_TYPE_SYSTEM, L"显示", L" ", service, {},
          { Message(IDS_REQUIRED_FIELD, field2.c_str()) }, IDC_SERVICE_NAME },
        { "internal name of 201", IDC_TYPE_SYSTEM, L"显示", long201, service, {},
          { Message(IDS_LENGTH_RANGE, field2.c_str(), 1, 200) }, IDC_SERVICE_NAME },
        { "hyphen in the name", IDC_TYPE_SYSTEM, L"显示", L"my-service", service, {},
          { Message(IDS_NAME_CHARACTERS, field2.c_str()) }, IDC_SERVICE_NAME },
        { "space in the name", IDC_TYPE_SYSTEM, L"显示", L"my service", service, {},
          { Message(IDS_NAME_CHARACTERS, field2.c_str()) }, IDC_SERVICE_NAME },
        { "dot in the name", IDC_TYPE_SYSTEM, L"显示", L"my.service", service, {},
          { Message(IDS_NAME_CHARACTERS, field2.c_str()) }, IDC_SERVICE_NAME },
        { "name taken", IDC_TYPE_SYSTEM, L"显示", other, service, {},
          { Message(IDS_NAME_TAKEN, field2.c_str()) }, IDC_SERVICE_NAME },
        { "blank program path", IDC_TYPE_SYSTEM, L"显示", name, L"   ", {},
          { Message(IDS_REQUIRED_FIELD, field3.c_str()) }, IDC_PROGRAM_PATH },
        { "missing file, No", IDC_TYPE_DRIVER, L"显示", name, missing, { IDNO },
          { Message(IDS_FILE_MISSING_ASK, field3.c_str()) }, IDC_PROGRAM_PATH },
        { "not a service program, No", IDC_TYPE_SYSTEM, L"显示", name, plainProgram, { IDNO },
          { Message(IDS_NOT_SERVICE_PROGRAM_ASK, field3.c_str()) }, IDC_PROGRAM_PATH },
        { "blank display name comes first", IDC_TYPE_SYSTEM, L"", L"bad name", L"", {},
          { Message(IDS_REQUIRED_FIELD, field1.c_str()) }, IDC_DISPLAY_NAME },
    };
    for (const ValidationCase &c : cases) {
        DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
            Select(dialog, c.type, c.display, c.internal, c.path, L"");
        }, c.answers);
        ASSERT_TRUE(run.shown) << c.title;
        EXPECT_FALSE(run.closedByOk) << c.title;
        EXPECT_EQ(c.focus, run.focus) << c.title;
        ASSERT_EQ(c.messages.size(), run.boxes.size()) << c.title;
        for (size_t i = 0; i < c.messages.size(); i++) {
            EXPECT_EQ(c.messages[i], run.boxes[i].text) << c.title;
            EXPECT_EQ(LoadText(IDS_APP_CAPTION), run.boxes[i].caption) << c.title;
        }
        EXPECT_FALSE(ServiceIsRegistered(name)) << c.title;
    }
}

// A name typed or pasted longer than allowed stays whole in its field, and
// the check says it is too long (the field used to cut it to 200 without a
// word, and the check then passed).
TEST_F(ServiceDialogTest, PastedNameThatIsTooLongIsSaidNotCut)
{
    const std::wstring long300(300, L'n');
    const struct {
        const char *title;
        int field;
        const wchar_t *label;
    } cases[] = {
        { "内部标识", IDC_SERVICE_NAME, L"内部标识" },
        { "服务名称", IDC_DISPLAY_NAME, L"服务名称" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        int length = 0;
        DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
            Select(dialog, IDC_TYPE_SYSTEM, L"显示", name, TestServiceProgramPath(), L"");
            HWND edit = GetDlgItem(dialog, c.field);
            // As a paste goes in: replacing the selection, within the
            // field's typing limit.
            SendMessageW(edit, EM_SETSEL, 0, -1);
            SendMessageW(edit, EM_REPLACESEL, TRUE, (LPARAM)long300.c_str());
            length = GetWindowTextLengthW(edit);
        });
        EXPECT_EQ(300, length) << "the field cut the name";
        EXPECT_FALSE(run.closedByOk);
        EXPECT_EQ(c.field, run.focus);
        ASSERT_EQ(1u, run.boxes.size());
        EXPECT_EQ(Message(IDS_LENGTH_RANGE, c.label, 1, 200), run.boxes[0].text);
        EXPECT_FALSE(ServiceIsRegistered(name));
    }
}

INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

// The access key of a control's text ('&' and a letter, upper-cased); 0
// for none.
wchar_t AccessKeyOf(HWND control)
{
    std::wstring text = WindowTextOf(control);
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (text[i] == L'&' && text[i + 1] == L'&')
            i++;
        else if (text[i] == L'&')
            return towupper(text[i + 1]);
    }
    return 0;
}

// The fields and kind buttons of 增加/修改 and the fields of 宿主设置 have
// access keys of their own: Alt and the letter (as the dialog's keyboard
// handling takes it) moves the focus to the field, or chooses the kind.
TEST_F(ServiceDialogTest, AccessKeysReachEveryField)
{
    const struct {
        const char *title;
        UINT templateId;
        std::vector<std::pair<wchar_t, int>> keys;   // letter, the control it reaches
    } dialogs[] = {
        { "增加/修改", IDD_SERVICE,
          { { L'n', IDC_DISPLAY_NAME }, { L'i', IDC_SERVICE_NAME }, { L'e', IDC_DESCRIPTION },
            { L'p', IDC_PROGRAM_PATH }, { L'a', IDC_START_PARAMETERS }, { L't', IDC_START_TYPE },
            { L'r', IDC_TYPE_DRIVER }, { L'u', IDC_TYPE_SELF_BUILT }, { L's', IDC_TYPE_SYSTEM } } },
        { "宿主设置", IDD_HOST_SETTINGS,
          { { L'w', IDC_HOST_EXIT_ACTION }, { L'd', IDC_HOST_RESTART_DELAY },
            { L'u', IDC_HOST_STDOUT }, { L'r', IDC_HOST_STDERR }, { L'z', IDC_HOST_ROTATE_SIZE },
            { L'k', IDC_HOST_ROTATE_KEEP }, { L'v', IDC_HOST_ENVIRONMENT },
            { L't', IDC_HOST_STOP_TIMEOUT } } },
    };
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.title);
        LPDLGTEMPLATEW copy = LoadDialogTemplate(AppInstance, d.templateId);
        ASSERT_TRUE(copy);
        HWND dialog = CreateDialogIndirectParamW(AppInstance, copy, MainWindow, PlainDialogProc, 0);
        LocalFree(copy);
        ASSERT_TRUE(dialog);
        ShowWindow(dialog, SW_SHOW);
        // No letter twice.
        std::vector<wchar_t> letters;
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t letter = AccessKeyOf(child);
            if (!letter)
                continue;
            EXPECT_EQ(letters.end(), std::find(letters.begin(), letters.end(), letter))
                << "'" << (char)letter << "' twice";
            letters.push_back(letter);
        }
        for (const auto &key : d.keys) {
            SCOPED_TRACE(std::string(1, (char)key.first));
            SetFocus(GetDlgItem(dialog, IDOK));
            MSG message = { GetFocus(), WM_SYSCHAR, key.first, 0x20000001 };
            EXPECT_TRUE(IsDialogMessageW(dialog, &message));
            EXPECT_EQ(key.second, GetDlgCtrlID(GetFocus()));
            HWND control = GetDlgItem(dialog, key.second);
            if ((GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
                EXPECT_EQ(BST_CHECKED, SendMessageW(control, BM_GETCHECK, 0, 0));
            }
        }
        DestroyWindow(dialog);
    }
}

// Names the character rule lets through, and the longest names and paths
// the fields take; each is created.
TEST_F(ServiceDialogTest, AcceptedNamesAreCreated)
{
    const std::vector<std::pair<std::wstring, std::wstring>> names = {
        // Named like every test service (KvT_<prefix>_<pid>_<counter>), so
        // that the clean-up at the start of a run finds what a killed run
        // left.
        { UniqueServiceName(L"my_service_1"), L"显示" },
        { L"KvT_中文服务_" + std::to_wstring(GetCurrentProcessId()) + L"_1", L"中文显示" },
        { L"KvT_" + std::wstring(174, L'x') + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_2",
          std::wstring(200, L'd') },
    };
    for (const auto &pair : names) {
        std::wstring internal = pair.first.substr(0, 200);
        DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
            Select(dialog, IDC_TYPE_SYSTEM, pair.second, internal, TestServiceProgramPath(), L"");
        }, { IDNO });
        EXPECT_TRUE(run.closedByOk) << Narrow(internal);
        ASSERT_EQ(1u, run.boxes.size()) << Narrow(internal);
        EXPECT_EQ(Message(IDS_START_NOW_ASK, pair.second.c_str()), run.boxes[0].text);
        EXPECT_TRUE(ServiceIsRegistered(internal)) << Narrow(internal);
        DeleteTestService(internal);
    }
}

TEST_F(ServiceDialogTest, FieldLimitsAndNoInputMethodForNames)
{
    DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        // The length the checks allow; a name field takes more when typed,
        // so that a longer name is said to be too long, not cut.
        const struct { int id; int limit; bool typesMore; } limits[] = {
            { IDC_DISPLAY_NAME, 200, true }, { IDC_SERVICE_NAME, 200, true },
            { IDC_DESCRIPTION, 500, false }, { IDC_PROGRAM_PATH, 260, false },
            { IDC_START_PARAMETERS, 260, false },
        };
        for (const auto &field : limits) {
            int typing = (int)SendDlgItemMessageW(dialog, field.id, EM_GETLIMITTEXT, 0, 0);
            EXPECT_EQ(field.limit, FieldLimit(GetDlgItem(dialog, field.id))) << field.id;
            if (field.typesMore)
                EXPECT_GT(typing, field.limit) << field.id;
            else
                EXPECT_EQ(field.limit, typing) << field.id;
        }
        // The internal name and the parameters take no IME composition.
        for (int id : { IDC_SERVICE_NAME, IDC_START_PARAMETERS }) {
            SetFocus(GetDlgItem(dialog, id));
            HIMC context = ImmGetContext(GetDlgItem(dialog, id));
            EXPECT_EQ(nullptr, context) << id;
            if (context)
                ImmReleaseContext(GetDlgItem(dialog, id), context);
        }
        SetFocus(GetDlgItem(dialog, IDC_DISPLAY_NAME));
        HIMC display = ImmGetContext(GetDlgItem(dialog, IDC_DISPLAY_NAME));
        EXPECT_NE(nullptr, display);
        if (display)
            ImmReleaseContext(GetDlgItem(dialog, IDC_DISPLAY_NAME), display);
        SetDlgItemTextW(dialog, IDC_DISPLAY_NAME, L"");
    });
    EXPECT_TRUE(run.shown);
}

// ---- add ----

TEST_F(ServiceDialogTest, AddsASystemServiceWithItsPathParametersAndStartType)
{
    DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        Select(dialog, IDC_TYPE_SYSTEM, L"测试系统服务", name, TestServiceProgramPath(), L"--stay 1", 2,
               L"一段说明");
    }, { IDNO });
    EXPECT_EQ(L"增加服务", run.caption);
    ASSERT_TRUE(run.closedByOk);
    DWORD type = 0, start = 0;
    std::wstring display;
    EXPECT_EQ(L"\"" + TestServiceProgramPath() + L"\" --stay 1", StoredBinaryPath(name, &type, &start, &display));
    EXPECT_EQ((DWORD)SERVICE_WIN32_OWN_PROCESS, type);
    EXPECT_EQ((DWORD)SERVICE_DISABLED, start);
    EXPECT_EQ(L"测试系统服务", display);
    EXPECT_FALSE(ReadHostingParameters(ProgramConnection(), name.c_str(), NULL, 0));
    // The list was refilled and the new row selected.
    WCHAR selected[SERVICE_NAME_LENGTH];
    EXPECT_GE(ReadSelectedServiceName(selected, SERVICE_NAME_LENGTH), 0);
    EXPECT_EQ(name, std::wstring(selected));
}

TEST_F(ServiceDialogTest, AddsADriverAfterTheMissingFileQuestion)
{
    const std::wstring driver = L"C:\\windows\\system32\\drivers\\kvt_absent.sys";
    DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        Select(dialog, IDC_TYPE_DRIVER, L"测试驱动", name, driver, L"", 1);
    }, { IDYES, IDNO });
    ASSERT_TRUE(run.closedByOk);
    ASSERT_EQ(2u, run.boxes.size());
    EXPECT_EQ(Message(IDS_FILE_MISSING_ASK, L"程序路径"), run.boxes[0].text);
    DWORD type = 0, start = 0;
    EXPECT_EQ(driver, StoredBinaryPath(name, &type, &start));
    EXPECT_EQ((DWORD)SERVICE_KERNEL_DRIVER, type);
    EXPECT_EQ((DWORD)SERVICE_DEMAND_START, start);
}

TEST_F(ServiceDialogTest, SelfBuiltKindNeedsAUsableSrvany)
{
    for (const std::wstring &path : { std::wstring(L""), HostedProgramPath(), SrvanyProgramPath() }) {
        StringCchCopyW(SrvanyPath, MAX_PATH, path.c_str());
        bool enabled = false;
        DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
            enabled = IsWindowEnabled(GetDlgItem(dialog, IDC_TYPE_SELF_BUILT)) != FALSE;
            EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, IDC_TYPE_SYSTEM));
            EXPECT_EQ(0, (int)SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_GETCURSEL, 0, 0));
            SetDlgItemTextW(dialog, IDC_DISPLAY_NAME, L"");
        });
        ASSERT_TRUE(run.shown) << Narrow(path);
        EXPECT_EQ(path == SrvanyProgramPath(), enabled) << Narrow(path);
    }
}

// The whole road of a self-built service through the window: added through
// the dialog, started from its offer, running the program with its
// parameters in its folder, stopped through the stop command with the
// program and its child gone, modified, and deleted through the window.
TEST_F(ServiceDialogTest, SelfBuiltServiceEndToEnd)
{
    const std::wstring folder = NewTestFolder(L"KelvaneDialogHosted");
    const std::wstring program = folder + L"\\hosted app.exe";
    ASSERT_TRUE(CopyFileW(HostedProgramPath().c_str(), program.c_str(), FALSE));
    const std::wstring record = folder + L"\\record.txt";
    const std::wstring parameters = L"--child --record \"" + record + L"\"";

    DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        Select(dialog, IDC_TYPE_SELF_BUILT, L"自建测试服务", name, program, parameters, 1);
    }, { IDYES });
    ASSERT_TRUE(run.closedByOk);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(Message(IDS_START_NOW_ASK, L"自建测试服务"), run.boxes[0].text);
    EXPECT_EQ(L"\"" + SrvanyProgramPath() + L"\" ", StoredBinaryPath(name));

    // Started from the offer: the program runs in its folder with the parameters.
    ASSERT_TRUE(WaitForRecordLine(record, L"ready", 15000)) << Narrow(ReadRecord(record));
    std::wstring text = ReadRecord(record);
    EXPECT_EQ(L"\"" + program + L"\" " + parameters, RecordValue(text, L"command"));
    EXPECT_EQ(folder, RecordValue(text, L"directory"));
    DWORD hosted = wcstoul(RecordValue(text, L"pid").c_str(), NULL, 10);
    DWORD child = wcstoul(RecordValue(text, L"child").c_str(), NULL, 10);
    ASSERT_NE(0u, child);

    // Listed as self-built, and stopped through the window's stop command.
    ChooseFilter(CategoryCombo, 3);
    SelectRow(name);
    {
        MessageBoxDriver boxes;
        SendMessageW(MainWindow, WM_COMMAND, IDM_STOP, 0);
        EXPECT_TRUE(boxes.Boxes().empty());
    }
    SERVICE_STATUS_PROCESS status = {};
    EXPECT_TRUE(WaitForStatus(name, SERVICE_STOPPED, 20000, &status));
    EXPECT_TRUE(ProcessEnds(hosted, 5000));
    EXPECT_TRUE(ProcessEnds(child, 5000));

    // Modified: new parameters, same program.
    SelectRow(name);
    DialogRun modify = RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
        EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT));
        EXPECT_EQ(program, ItemText(dialog, IDC_PROGRAM_PATH));
        EXPECT_EQ(parameters, ItemText(dialog, IDC_START_PARAMETERS));
        SetDlgItemTextW(dialog, IDC_START_PARAMETERS, L"--exit 3");
    }, { IDYES, IDOK });
    EXPECT_TRUE(modify.closedByOk);
    HOSTING_PARAMETERS hosting;
    ASSERT_TRUE(ReadHostingParameters(ProgramConnection(), name.c_str(), &hosting, sizeof(hosting)));
    EXPECT_STREQ(L"--exit 3", hosting.appParameters);
    EXPECT_EQ(folder + L"\\", std::wstring(hosting.appDirectory));
    EXPECT_EQ(L"\"" + SrvanyProgramPath() + L"\" ", StoredBinaryPath(name));

    // The program now ends with 3 at once: a new service restarts it, and
    // stays running until it is stopped.
    StartTestService(name);
    std::wstring runtimeRecord = HostingKeyPath(name) + L"\\" HOST_RECORD_KEY;
    DWORD restarts = 0, waitedForRestart = GetTickCount();
    while (restarts < 1 && GetTickCount() - waitedForRestart < 20000) {
        HKEY key;
        DWORD size = sizeof(restarts);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, runtimeRecord.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryValueExW(key, HOST_RECORD_RESTARTS, NULL, NULL, (BYTE *)&restarts, &size);
            RegCloseKey(key);
        }
        Sleep(50);
    }
    EXPECT_GE(restarts, 1u);
    EXPECT_TRUE(QueryTestServiceStatus(name, &status));
    EXPECT_EQ((DWORD)SERVICE_RUNNING, status.dwCurrentState);
    ASSERT_TRUE(StopTestService(name));
    EXPECT_TRUE(WaitForStatus(name, SERVICE_STOPPED, 20000, &status));
    EXPECT_EQ((DWORD)NO_ERROR, status.dwWin32ExitCode);

    // Deleted through the window's delete command and its warning dialog.
    SelectRow(name);
    {
        MessageBoxDriver boxes;
        DialogDriver dialogs([](HWND dialog) {
            if (GetDlgItem(dialog, IDC_DELETE_QUESTION))
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             (LPARAM)GetDlgItem(dialog, IDOK));
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_DELETE, 0);
        EXPECT_EQ(1, dialogs.Count());
    }
    DWORD waited = GetTickCount();
    while (ServiceIsRegistered(name) && GetTickCount() - waited < 10000)
        Sleep(50);
    EXPECT_FALSE(ServiceIsRegistered(name));
    EXPECT_EQ(-1, RowOf(name));
    DeleteFileW(program.c_str());
}

// A self-built service as Chinese users have them: program and folder with
// Chinese names and blanks, Chinese arguments; created, started, stopped,
// modified, started again and deleted, the program receiving exactly the
// arguments typed.
TEST_F(ServiceDialogTest, SelfBuiltServiceWithChineseNamesEndToEnd)
{
    const std::wstring folder = NewTestFolder(L"Kelvane 中文 程序");
    const std::wstring program = folder + L"\\测试 程序.exe";
    const std::wstring record = folder + L"\\记录 一.txt";
    const std::wstring record2 = folder + L"\\记录 二.txt";
    OnScopeExit cleanup{ [&] {
        DeleteTestService(name);
        for (const std::wstring &file : { program, record, record2 })
            DeleteFileW(file.c_str());
        RemoveDirectoryW(folder.c_str());
    } };
    ASSERT_TRUE(PathIsDirectoryW(folder.c_str())) << GetLastError();
    ASSERT_TRUE(CopyFileW(HostedProgramPath().c_str(), program.c_str(), FALSE)) << GetLastError();
    const std::wstring parameters = L"--record \"" + record + L"\" --名字 \"张 三\" 参数";

    DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        Select(dialog, IDC_TYPE_SELF_BUILT, L"中文自建服务", name, program, parameters, 1, L"中文说明");
    }, { IDYES });
    ASSERT_TRUE(run.closedByOk);
    ASSERT_TRUE(WaitForRecordLine(record, L"ready", 15000)) << Narrow(ReadRecord(record));
    std::wstring text = ReadRecord(record);
    EXPECT_EQ(L"\"" + program + L"\" " + parameters, RecordValue(text, L"command"));
    EXPECT_EQ(folder, RecordValue(text, L"directory"));
    EXPECT_TRUE(StopTestService(name));
    SERVICE_STATUS_PROCESS status = {};
    EXPECT_TRUE(WaitForStatus(name, SERVICE_STOPPED, 20000, &status));

    const std::wstring changed = L"--record \"" + record2 + L"\" --标记 \"第 二\"";
    SelectRow(name);
    DialogRun modify = RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
        EXPECT_EQ(program, ItemText(dialog, IDC_PROGRAM_PATH));
        EXPECT_EQ(parameters, ItemText(dialog, IDC_START_PARAMETERS));
        SetDlgItemTextW(dialog, IDC_START_PARAMETERS, changed.c_str());
    }, { IDYES, IDOK });
    EXPECT_TRUE(modify.closedByOk);
    HOSTING_PARAMETERS hosting;
    ASSERT_TRUE(ReadHostingParameters(ProgramConnection(), name.c_str(), &hosting, sizeof(hosting)));
    EXPECT_EQ(program, std::wstring(hosting.application));
    EXPECT_EQ(folder + L"\\", std::wstring(hosting.appDirectory));
    EXPECT_EQ(changed, std::wstring(hosting.appParameters));

    EXPECT_TRUE(StartTestService(name)) << GetLastError();
    ASSERT_TRUE(WaitForRecordLine(record2, L"ready", 15000)) << Narrow(ReadRecord(record2));
    EXPECT_EQ(L"\"" + program + L"\" " + changed, RecordValue(ReadRecord(record2), L"command"));
    EXPECT_TRUE(StopTestService(name));
    EXPECT_TRUE(WaitForStatus(name, SERVICE_STOPPED, 20000, &status));
    EXPECT_TRUE(DeleteTestService(name));
    EXPECT_FALSE(ServiceIsRegistered(name));
}

// ---- modify ----

TEST_F(ServiceDialogTest, ModifyThatChangesNothingKeepsTheStoredBinaryPath)
{
    struct {
        const char *title;
        std::wstring binaryPath;
    } cases[] = {
        { "quoted path without spaces, trailing space", L"\"" + TestServiceProgramPath() + L"\" " },
        { "quoted path with arguments", L"\"" + TestServiceProgramPath() + L"\" --stay 1 --x" },
        { "unquoted path with arguments", TestServiceProgramPath() + L" -a" },
    };
    for (const auto &c : cases) {
        TestServiceOptions options;
        options.binaryPath = c.binaryPath;
        ASSERT_TRUE(CreateTestService(name, options));
        SelectRow(name);
        DialogRun run = RunServiceDialog(ModifyServiceDlgProc, nullptr, { IDYES, IDOK });
        EXPECT_EQ(L"修改 " + name + L" 服务项目", run.caption);
        EXPECT_TRUE(run.closedByOk) << c.title;
        ASSERT_EQ(2u, run.boxes.size()) << c.title;
        EXPECT_EQ(Message(IDS_MODIFY_WARNING_ASK, name.c_str()), run.boxes[0].text) << c.title;
        EXPECT_EQ(Message(IDS_MODIFY_SUCCEEDED, name.c_str()), run.boxes[1].text) << c.title;
        EXPECT_EQ(c.binaryPath, StoredBinaryPath(name)) << c.title;
        ASSERT_TRUE(DeleteTestService(name));
    }
}

TEST_F(ServiceDialogTest, ModifyOfASystemServiceRewritesItsBinaryPath)
{
    TestServiceOptions options;
    options.binaryPath = L"\"" + TestServiceProgramPath() + L"\"";
    options.arguments = L"--old";
    options.startType = SERVICE_DEMAND_START;
    ASSERT_TRUE(CreateTestService(name, options));
    SelectRow(name);

    DialogRun run = RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
        EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, IDC_TYPE_SYSTEM));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_TYPE_SYSTEM)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_TYPE_DRIVER)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_TYPE_SELF_BUILT)));
        EXPECT_EQ(TestServiceProgramPath(), ItemText(dialog, IDC_PROGRAM_PATH));
        EXPECT_EQ(L"--old", ItemText(dialog, IDC_START_PARAMETERS));
        EXPECT_EQ(1, (int)SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_GETCURSEL, 0, 0));
        EXPECT_EQ(name, ItemText(dialog, IDC_SERVICE_NAME));
        EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog, IDC_SERVICE_NAME), GWL_STYLE) & ES_READONLY);
        SetDlgItemTextW(dialog, IDC_START_PARAMETERS, L"--new 2");
        SetDlgItemTextW(dialog, IDC_DISPLAY_NAME, L"新的显示名称");
        SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 0, 0);
    }, { IDYES, IDOK });
    EXPECT_TRUE(run.closedByOk);
    DWORD start = 0;
    std::wstring display;
    // The program path the user left keeps its stored text, quotes and all.
    EXPECT_EQ(L"\"" + TestServiceProgramPath() + L"\" --new 2",
              StoredBinaryPath(name, nullptr, &start, &display));
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, start);
    EXPECT_EQ(L"新的显示名称", display);
}

// A driver of system start, written relative to the system folder: the
// path shows as written, the start type as 系统 among the driver's start
// types, and after the missing-file question the stored binary path and
// start type stay.
TEST_F(ServiceDialogTest, ModifyOfADriverWithASystemRelativePathKeepsIt)
{
    TestServiceOptions options;
    options.serviceType = SERVICE_KERNEL_DRIVER;
    options.startType = SERVICE_SYSTEM_START;
    options.binaryPath = L"system32\\DRIVERS\\kvt_relative.sys";
    ASSERT_TRUE(CreateTestService(name, options));
    SelectRow(name);

    DialogRun run = RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
        EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, IDC_TYPE_DRIVER));
        EXPECT_EQ(L"system32\\DRIVERS\\kvt_relative.sys", ItemText(dialog, IDC_PROGRAM_PATH));
        HWND combo = GetDlgItem(dialog, IDC_START_TYPE);
        EXPECT_TRUE(IsWindowEnabled(combo));
        int selection = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
        std::vector<std::wstring> items = ComboItems(combo);
        EXPECT_TRUE(selection >= 0 && selection < (int)items.size() && items[selection] == L"系统");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_START_PARAMETERS_LABEL)));
    }, { IDYES, IDYES, IDOK });
    EXPECT_TRUE(run.closedByOk);
    ASSERT_EQ(3u, run.boxes.size());
    EXPECT_EQ(Message(IDS_FILE_MISSING_ASK, L"程序路径"), run.boxes[0].text);
    DWORD start = 0;
    EXPECT_EQ(L"system32\\DRIVERS\\kvt_relative.sys", StoredBinaryPath(name, nullptr, &start));
    EXPECT_EQ((DWORD)SERVICE_SYSTEM_START, start);
}

TEST_F(ServiceDialogTest, ModifyOfASelfBuiltServiceNeedsSrvany)
{
    SERVICE_FORM form = {};
    StringCchCopyW(form.programPath, 270, HostedProgramPath().c_str());
    StringCchCopyW(form.displayName, 256, L"自建");
    StringCchCopyW(form.serviceName, 256, name.c_str());
    form.serviceType = SERVICE_WIN32_OWN_PROCESS;
    form.startType = SERVICE_DEMAND_START;
    ASSERT_TRUE(InstallHostedService(ProgramConnection(), &form, SrvanyPath, NULL));
    SelectRow(name);
    SrvanyPath[0] = L'\0';

    DialogRun run = RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
        SetDlgItemTextW(dialog, IDC_START_PARAMETERS, L"--changed");
    });
    EXPECT_FALSE(run.closedByOk);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(LoadText(IDS_SRVANY_NOT_CONFIGURED), run.boxes[0].text);
    HOSTING_PARAMETERS hosting;
    ASSERT_TRUE(ReadHostingParameters(ProgramConnection(), name.c_str(), &hosting, sizeof(hosting)));
    EXPECT_STREQ(L"", hosting.appParameters);
}

TEST_F(ServiceDialogTest, ModifyWithoutASelectedRowClosesAtOnce)
{
    LVITEMW none = {};
    none.stateMask = LVIS_SELECTED;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&none);
    DialogRun run = RunServiceDialog(ModifyServiceDlgProc, nullptr);
    EXPECT_FALSE(run.shown);
    EXPECT_TRUE(run.boxes.empty());
}

// ---- modify writes only what the user changed ----

// The description through the manager: Wine's manager does not see one
// written into the registry.
bool SetDescription(const std::wstring &name, const std::wstring &text)
{
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_CHANGE_CONFIG);
    if (!service)
        return false;
    SERVICE_DESCRIPTIONW description = { (LPWSTR)text.c_str() };
    BOOL changed = ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, (LPBYTE)&description);
    CloseServiceHandle(service);
    return changed != FALSE;
}

std::wstring StoredDescription(const std::wstring &name)
{
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_CONFIG);
    if (!service)
        return L"<no service>";
    std::vector<BYTE> buffer(64 * 1024);
    DWORD needed = 0;
    std::wstring text = L"<unreadable>";
    if (QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), (DWORD)buffer.size(),
                             &needed)) {
        auto description = (SERVICE_DESCRIPTIONW *)buffer.data();
        text = description->lpDescription ? description->lpDescription : L"";
    }
    CloseServiceHandle(service);
    return text;
}

// The whole text of a field, however long.
std::wstring WholeText(HWND dialog, int id)
{
    std::wstring text(GetWindowTextLengthW(GetDlgItem(dialog, id)) + 1, L'\0');
    text.resize(GetDlgItemTextW(dialog, id, &text[0], (int)text.size()));
    return text;
}

void AppendText(HWND dialog, int id, const std::wstring &tail)
{
    SetDlgItemTextW(dialog, id, (WholeText(dialog, id) + tail).c_str());
}

// The values of the service's key that differ between two snapshots.
std::vector<std::wstring> ChangedValues(const std::map<std::wstring, RegistryValue> &before,
                                        const std::map<std::wstring, RegistryValue> &after)
{
    std::vector<std::wstring> changed;
    for (const auto &value : before) {
        auto found = after.find(value.first);
        if (found == after.end() || !(found->second == value.second))
            changed.push_back(value.first);
    }
    for (const auto &value : after)
        if (!before.count(value.first))
            changed.push_back(value.first);
    return changed;
}

struct LongValueCase {
    const char *title;
    std::wstring arguments;                 // after the quoted test service
    std::wstring description;
    std::function<void(HWND)> edit;         // the user's change; null: none
    std::wstring storedArguments;
    std::wstring storedDescription;
    DWORD storedStart;
    std::vector<std::wstring> changedValues;
    std::wstring display = L"";             // empty: the service's name
};

// Long and quoted values show whole, and OK writes only what the user
// changed: an untouched value is never written back, let alone shortened.
TEST_F(ServiceDialogTest, ModifyKeepsLongAndQuotedValuesAsStored)
{
    const std::wstring args338 = L"--stay 1 " + std::wstring(322, L'a') + L" --tail";
    const std::wstring quoted300 = L"--config \"C:\\My Files\\a.ini\" " + std::wstring(270, L'b');
    const std::wstring quoted = L"--config \"C:\\My Files\\a.ini\"";
    const std::wstring text520(520, L'说');
    const std::wstring text600 = std::wstring(599, L'x') + L"尾";
    const std::wstring indirect = L"@%SystemRoot%\\system32\\kvt_absent.dll,-101";
    auto describe = [](const wchar_t *text) {
        return [=](HWND dialog) { SetDlgItemTextW(dialog, IDC_DESCRIPTION, text); };
    };
    auto disable = [](HWND dialog) { SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 2, 0); };
    const DWORD demand = SERVICE_DEMAND_START, disabled = SERVICE_DISABLED;

    const std::vector<LongValueCase> cases = {
        { "arguments of 338, untouched", args338, L"短", nullptr, args338, L"短", demand, {} },
        { "arguments of 338, description changed", args338, L"短", describe(L"新的说明"), args338,
          L"新的说明", demand, { L"Description" } },
        { "quoted arguments of 300, start type changed", quoted300, L"短", disable, quoted300, L"短",
          disabled, { L"Start" } },
        { "quoted arguments, one appended", quoted, L"",
          [](HWND dialog) { AppendText(dialog, IDC_START_PARAMETERS, L" --verbose"); },
          quoted + L" --verbose", L"", demand, { L"ImagePath" } },
        { "description of 520, untouched", L"--stay 1", text520, nullptr, L"--stay 1", text520, demand,
          {} },
        { "description of 600, start type changed", L"--stay 1", text600, disable, L"--stay 1", text600,
          disabled, { L"Start" } },
        { "indirect description, start type changed", L"--stay 1", indirect, disable, L"--stay 1",
          indirect, disabled, { L"Start" } },
        { "description ending in a blank, untouched", L"--stay 1", L" 前后有空格 ", nullptr, L"--stay 1",
          L" 前后有空格 ", demand, {} },
        { "display name of 240, start type changed", L"--stay 1", L"短", disable, L"--stay 1", L"短",
          disabled, { L"Start" }, std::wstring(239, L'名') + L"尾" },
    };
    const std::wstring program = L"\"" + TestServiceProgramPath() + L"\"";
    for (const LongValueCase &c : cases) {
        TestServiceOptions options;
        options.arguments = c.arguments;
        options.displayName = c.display;
        ASSERT_TRUE(CreateTestService(name, options)) << c.title;
        ASSERT_TRUE(SetDescription(name, c.description)) << c.title;
        const auto before = RegistrySnapshot(ServiceKeyPath(name));
        SelectRow(name);

        std::wstring shownArguments, shownDescription, shownDisplay;
        DialogRun run = RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
            shownArguments = WholeText(dialog, IDC_START_PARAMETERS);
            shownDescription = WholeText(dialog, IDC_DESCRIPTION);
            shownDisplay = WholeText(dialog, IDC_DISPLAY_NAME);
            // The typing limits make room for what is stored.
            for (int id : { IDC_START_PARAMETERS, IDC_DESCRIPTION, IDC_DISPLAY_NAME })
                EXPECT_GE((int)SendDlgItemMessageW(dialog, id, EM_GETLIMITTEXT, 0, 0),
                          GetWindowTextLengthW(GetDlgItem(dialog, id))) << c.title << " " << id;
            if (c.edit)
                c.edit(dialog);
        }, { IDYES, IDOK });
        EXPECT_EQ(c.arguments, shownArguments) << c.title;
        EXPECT_EQ(c.description, shownDescription) << c.title;
        EXPECT_EQ(c.display.empty() ? name : c.display, shownDisplay) << c.title;
        EXPECT_TRUE(run.closedByOk) << c.title;
        ASSERT_EQ(2u, run.boxes.size()) << c.title;
        EXPECT_EQ(Message(IDS_MODIFY_SUCCEEDED, name.c_str()), run.boxes[1].text) << c.title;

        DWORD start = 0;
        EXPECT_EQ(program + L" " + c.storedArguments, StoredBinaryPath(name, nullptr, &start)) << c.title;
        EXPECT_EQ(c.storedStart, start) << c.title;
        EXPECT_EQ(c.storedDescription, StoredDescription(name)) << c.title;
        const auto after = RegistrySnapshot(ServiceKeyPath(name));
        std::vector<std::wstring> changed = ChangedValues(before, after);
        EXPECT_EQ(c.changedValues, changed) << c.title;
        ASSERT_TRUE(DeleteTestService(name)) << c.title;
    }
}

// A service with everything the dialog does not show: dependencies,
// account, error control, group, tag, Parameters values Kelvane does not
// write, and a description with blanks around it.
void CreateServiceWithHiddenSettings(const std::wstring &name, const std::wstring &needed,
                                     bool selfBuilt)
{
    if (selfBuilt) {
        ASSERT_TRUE(InstallHostedTestService(name, HostedProgramPath(), L"--config \"C:\\My Files\\a.ini\""));
    } else {
        TestServiceOptions options;
        options.arguments = L"--stay 1 " + std::wstring(300, L'a') + L" --tail";
        ASSERT_TRUE(CreateTestService(name, options));
    }
    ASSERT_TRUE(SetDescription(name, L" 说明 "));
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_CHANGE_CONFIG);
    ASSERT_NE(nullptr, service);
    const std::wstring dependencies = needed + std::wstring(2, L'\0');
    EXPECT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_ERROR_IGNORE,
                                     NULL, L"KvTGroup", NULL, dependencies.c_str(),
                                     L"NT AUTHORITY\\LocalService", L"", NULL));
    CloseServiceHandle(service);
    const DWORD tag = 7, extra = 42;
    const wchar_t lines[] = L"one\0two\0";
    ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, ServiceKeyPath(name), L"Tag", REG_DWORD, &tag,
                                   sizeof(tag)));
    ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), L"KvTExtra", REG_DWORD,
                                   &extra, sizeof(extra)));
    ASSERT_TRUE(WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), L"KvTLines", REG_MULTI_SZ,
                                   lines, sizeof(lines)));
}

// Everything the dialog does not show survives a change of the start type
// alone, and any number of untouched OKs change nothing at all.
TEST_F(ServiceDialogTest, ModifyOfTheStartTypeLeavesEverythingElseByteForByte)
{
    other = UniqueServiceName(L"needed");
    ASSERT_TRUE(CreateTestService(other));
    for (bool selfBuilt : { false, true }) {
        const char *title = selfBuilt ? "self-built" : "system";

        // Wine gap: on any ChangeServiceConfigW, even one that changes
        // nothing, Wine's manager rewrites the key from its own copy, which
        // holds no DependOnService and no Tag, and so removes both; Windows
        // keeps them. What the manager itself does is measured here on the
        // same settings and allowed; on Windows it is nothing.
        CreateServiceWithHiddenSettings(name, other, selfBuilt);
        auto before = RegistrySnapshot(ServiceKeyPath(name));
        SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_CHANGE_CONFIG);
        ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                         NULL, NULL, NULL, NULL, NULL, NULL, NULL)) << title;
        CloseServiceHandle(service);
        std::vector<std::wstring> expected = ChangedValues(before, RegistrySnapshot(ServiceKeyPath(name)));
        expected.push_back(L"Start");
        std::sort(expected.begin(), expected.end());
        ASSERT_TRUE(DeleteTestService(name)) << title;

        CreateServiceWithHiddenSettings(name, other, selfBuilt);
        before = RegistrySnapshot(ServiceKeyPath(name));
        ASSERT_TRUE(before.count(L"DependOnService")) << title;
        ASSERT_TRUE(before.count(L"ObjectName")) << title;
        SelectRow(name);
        DialogRun run = RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
            SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 0, 0);
        }, { IDYES, IDOK });
        EXPECT_TRUE(run.closedByOk) << title;
        const auto changed = RegistrySnapshot(ServiceKeyPath(name));
        std::vector<std::wstring> found = ChangedValues(before, changed);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(expected, found) << title;

        for (int i = 0; i < 3; i++) {
            SelectRow(name);
            run = RunServiceDialog(ModifyServiceDlgProc, nullptr, { IDYES, IDOK });
            EXPECT_TRUE(run.closedByOk) << title;
            EXPECT_TRUE(ChangedValues(changed, RegistrySnapshot(ServiceKeyPath(name))).empty())
                << title << " untouched OK " << i;
        }
        ASSERT_TRUE(DeleteTestService(name)) << title;
    }
}

// The system's reason for an error code, as the message shows it.
std::wstring SystemText(DWORD error)
{
    WCHAR text[512] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0x400, text,
                   _countof(text), NULL);
    StrTrimW(text, L" \r\n.");
    return text;
}

// Sets the access list of a service's Parameters key from its SDDL text.
bool SetParametersKeyAccess(const std::wstring &name, const wchar_t *sddl)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HostingKeyPath(name).c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS)
        return false;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    bool set = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                                     NULL) &&
               RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    LocalFree(descriptor);
    RegCloseKey(key);
    return set;
}

// Wine gap: Wine's manager accepts ChangeServiceConfig2W for a service
// marked for deletion; Windows refuses it with ERROR_SERVICE_MARKED_FOR_DELETE
// (as it refuses ChangeServiceConfigW, which Wine does too). While it lives,
// this double makes the test executable's import of ChangeServiceConfig2W
// answer as Windows does; the test uses it only for a marked service.
class MarkedServiceDescriptionDouble {
public:
    MarkedServiceDescriptionDouble()
    {
        ForEachImportSlot([this](void **slot, const char *module, const char *function) {
            void *original = *slot;
            if (function && strcmp(function, "ChangeServiceConfig2W") == 0 &&
                WriteImportSlot(slot, (void *)Refuse))
                patched.push_back({ slot, original });
        });
    }
    ~MarkedServiceDescriptionDouble()
    {
        for (const auto &entry : patched)
            WriteImportSlot(entry.first, entry.second);
    }
    bool Installed() const { return !patched.empty(); }

private:
    static BOOL WINAPI Refuse(SC_HANDLE, DWORD, LPVOID)
    {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    std::vector<std::pair<void **, void *>> patched;
};

// A change that cannot be stored is shown with the system's reason, the
// dialog stays open, and nothing at all was written.
TEST_F(ServiceDialogTest, ModifyThatCannotBeStoredSaysWhyAndStoresNothing)
{
    other = UniqueServiceName(L"taken");
    TestServiceOptions takenOptions;
    takenOptions.displayName = L"已被占用的显示名称 " + other;
    ASSERT_TRUE(CreateTestService(other, takenOptions));
    SC_HANDLE held = NULL;
    std::unique_ptr<MarkedServiceDescriptionDouble> windowsAnswer;
    struct {
        const char *title;
        bool selfBuilt;
        std::function<void(HWND)> edit;
        DWORD error;
    } cases[] = {
        { "hosted arguments of 259", true,
          [](HWND dialog) { SetDlgItemTextW(dialog, IDC_START_PARAMETERS, std::wstring(259, L'p').c_str()); },
          ERROR_FILENAME_EXCED_RANGE },
        { "hosted arguments of 260", true,
          [](HWND dialog) { SetDlgItemTextW(dialog, IDC_START_PARAMETERS, std::wstring(260, L'p').c_str()); },
          ERROR_FILENAME_EXCED_RANGE },
        { "hosted arguments with a display name that is taken", true,
          [&](HWND dialog) {
              SetDlgItemTextW(dialog, IDC_START_PARAMETERS, L"--new");
              SetDlgItemTextW(dialog, IDC_DISPLAY_NAME, takenOptions.displayName.c_str());
          }, ERROR_DUPLICATE_SERVICE_NAME },
        { "arguments, start type and description with a display name that is taken", false,
          [&](HWND dialog) {
              SetDlgItemTextW(dialog, IDC_START_PARAMETERS, L"--new");
              SetDlgItemTextW(dialog, IDC_DESCRIPTION, L"新的说明");
              SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 2, 0);
              SetDlgItemTextW(dialog, IDC_DISPLAY_NAME, takenOptions.displayName.c_str());
          }, ERROR_DUPLICATE_SERVICE_NAME },
        // The configuration is written first; the hosted program's key then
        // refuses the write, and the start type is put back.
        { "start type and hosted arguments, the Parameters key read-only", true,
          [&](HWND dialog) {
              SetDlgItemTextW(dialog, IDC_START_PARAMETERS, L"--new");
              SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 0, 0);
              // Values may be read, not set.
              EXPECT_TRUE(SetParametersKeyAccess(name, L"D:(D;;0x2;;;WD)(A;;KA;;;WD)"));
          }, ERROR_ACCESS_DENIED },
        { "hosted arguments, the Parameters key unreadable", true,
          [&](HWND dialog) {
              SetDlgItemTextW(dialog, IDC_START_PARAMETERS, L"--new");
              EXPECT_TRUE(SetParametersKeyAccess(name, L"D:(D;;KA;;;WD)"));
          }, ERROR_CANTREAD },
        { "start type of a service marked for deletion", false,
          [&](HWND dialog) {
              SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 2, 0);
              held = OpenServiceW(ProgramConnection()->manager, name.c_str(), DELETE);
              EXPECT_TRUE(DeleteService(held));
          }, ERROR_SERVICE_MARKED_FOR_DELETE },
        // Marked for deletion while the dialog is open (a handle keeps it):
        // only the description is written, and the manager refuses it.
        { "description of a service marked for deletion", false,
          [&](HWND dialog) {
              SetDlgItemTextW(dialog, IDC_DESCRIPTION, L"新的说明");
              held = OpenServiceW(ProgramConnection()->manager, name.c_str(), DELETE);
              EXPECT_TRUE(DeleteService(held));
              windowsAnswer.reset(new MarkedServiceDescriptionDouble);
              EXPECT_TRUE(windowsAnswer->Installed());
          }, ERROR_SERVICE_MARKED_FOR_DELETE },
    };
    for (const auto &c : cases) {
        if (c.selfBuilt) {
            ASSERT_TRUE(InstallHostedTestService(name, HostedProgramPath(), L"--old")) << c.title;
            // Wine gap: Wine's manager drops, on any change, a description
            // it was not given itself; through it, the description stays.
            ASSERT_TRUE(SetDescription(name, L"自建说明")) << c.title;
        } else {
            ASSERT_TRUE(CreateTestService(name)) << c.title;
        }
        const auto before = RegistrySnapshot(ServiceKeyPath(name));
        SelectRow(name);
        DialogRun run = RunServiceDialog(ModifyServiceDlgProc, c.edit, { IDYES, IDOK });
        EXPECT_FALSE(run.closedByOk) << c.title;
        ASSERT_EQ(2u, run.boxes.size()) << c.title;
        const std::wstring &text = run.boxes[1].text;
        EXPECT_EQ(0u, text.find(Message(IDS_OPERATION_FAILED))) << c.title << ": " << Narrow(text);
        EXPECT_NE(std::wstring::npos, text.find(SystemText(c.error))) << c.title << ": " << Narrow(text);
        windowsAnswer.reset();
        if (c.selfBuilt) {
            EXPECT_TRUE(SetParametersKeyAccess(name, L"D:(A;;KA;;;WD)")) << c.title;
        }
        EXPECT_TRUE(ChangedValues(before, RegistrySnapshot(ServiceKeyPath(name))).empty()) << c.title;
        if (held)
            CloseServiceHandle(held);
        held = NULL;
        ASSERT_TRUE(DeleteTestService(name)) << c.title;
    }
}

// ---- paths as users give them ----

// A copy of one of Wine's own drivers in a folder with a blank in its
// name. Measured: Wine's driver host loads copies of tdi, ksecdd, usbd,
// scsiport, ndis, fltmgr, http and netio.sys under another name; only
// netio.sys also stops again (the others stay RUNNING and cannot be
// deleted while the session lasts).
std::wstring CopyOfALoadableDriver(const std::wstring &folder)
{
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring copy = folder + L"\\kvt driver " + std::to_wstring(GetCurrentProcessId()) + L".sys";
    if (!CopyFileW((std::wstring(system) + L"\\drivers\\netio.sys").c_str(), copy.c_str(), FALSE))
        return L"";
    return copy;
}

// A path pasted with its quotes (as "copy as path" gives it) is taken
// without them, for each kind; a driver's binary path is its path alone,
// unquoted, and the driver starts.
TEST_F(ServiceDialogTest, AddTakesPastedQuotedPathsForEachKind)
{
    const std::wstring folder = NewTestFolder(L"Kelvane Quoted");
    const std::wstring hosted = folder + L"\\hosted app.exe";
    ASSERT_TRUE(CopyFileW(HostedProgramPath().c_str(), hosted.c_str(), FALSE));
    const std::wstring driver = CopyOfALoadableDriver(folder);
    OnScopeExit cleanup{ [&] {
        DeleteTestService(name);
        DeleteFileW(hosted.c_str());
        DeleteFileW(driver.c_str());
        RemoveDirectoryW(folder.c_str());
    } };
    ASSERT_FALSE(driver.empty());
    struct {
        const char *title;
        int type;
        std::wstring path;
        std::wstring stored;
        std::wstring application;
        std::wstring appDirectory;
    } cases[] = {
        { "system service", IDC_TYPE_SYSTEM, TestServiceProgramPath(),
          L"\"" + TestServiceProgramPath() + L"\" --stay 1", L"", L"" },
        { "self-built service", IDC_TYPE_SELF_BUILT, hosted, L"\"" + SrvanyProgramPath() + L"\" ", hosted,
          folder + L"\\" },
        { "driver", IDC_TYPE_DRIVER, driver, driver, L"", L"" },
    };
    for (const auto &c : cases) {
        DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
            Select(dialog, c.type, L"带引号的路径", name, L" \"" + c.path + L"\" ",
                   c.type == IDC_TYPE_DRIVER ? L"" : L"--stay 1", 1);
        }, { IDNO });
        EXPECT_TRUE(run.closedByOk) << c.title;
        ASSERT_EQ(1u, run.boxes.size()) << c.title << ": " << Narrow(run.boxes[0].text);
        EXPECT_EQ(Message(IDS_START_NOW_ASK, L"带引号的路径"), run.boxes[0].text) << c.title;
        EXPECT_EQ(c.stored, StoredBinaryPath(name)) << c.title;
        HOSTING_PARAMETERS hosting = {};
        if (!c.application.empty()) {
            ASSERT_TRUE(ReadHostingParameters(ProgramConnection(), name.c_str(), &hosting, sizeof(hosting))) << c.title;
            EXPECT_EQ(c.application, std::wstring(hosting.application)) << c.title;
            EXPECT_EQ(c.appDirectory, std::wstring(hosting.appDirectory)) << c.title;
        }
        if (c.type == IDC_TYPE_DRIVER) {
            // Wine's driver host loads it from the unquoted path.
            EXPECT_TRUE(StartTestService(name)) << GetLastError();
            SERVICE_STATUS_PROCESS status = {};
            EXPECT_TRUE(WaitForStatus(name, SERVICE_RUNNING, 15000, &status)) << status.dwCurrentState;
        }
        ASSERT_TRUE(DeleteTestService(name)) << c.title;
    }
}

// A driver takes no arguments: choosing its kind disables the field, and
// the modify dialog of a driver shows it disabled.
TEST_F(ServiceDialogTest, DriverKindDisablesTheArguments)
{
    std::vector<bool> enabled;
    RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        HWND arguments = GetDlgItem(dialog, IDC_START_PARAMETERS);
        enabled.push_back(IsWindowEnabled(arguments) != FALSE);
        for (int type : { IDC_TYPE_DRIVER, IDC_TYPE_SYSTEM, IDC_TYPE_DRIVER }) {
            SendDlgItemMessageW(dialog, type, BM_CLICK, 0, 0);
            enabled.push_back(IsWindowEnabled(arguments) != FALSE);
        }
        SetDlgItemTextW(dialog, IDC_DISPLAY_NAME, L"");
    });
    EXPECT_EQ((std::vector<bool>{ true, false, true, false }), enabled);

    TestServiceOptions options;
    options.serviceType = SERVICE_KERNEL_DRIVER;
    options.binaryPath = L"\"C:\\kvt absent\\driver.sys\" ";
    ASSERT_TRUE(CreateTestService(name, options));
    SelectRow(name);
    RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_START_PARAMETERS)));
        // A driver's binary path is a path: shown whole, without its quotes.
        EXPECT_EQ(L"C:\\kvt absent\\driver.sys", ItemText(dialog, IDC_PROGRAM_PATH));
        SetDlgItemTextW(dialog, IDC_DISPLAY_NAME, L"");
    });
}

// The same pasted quotes in the modify dialog: the program path is taken
// without them, and quoted once more only where it holds a blank.
TEST_F(ServiceDialogTest, ModifyTakesPastedQuotedPaths)
{
    const std::wstring folder = NewTestFolder(L"Kelvane Quoted Modify");
    const std::wstring hosted = folder + L"\\hosted app.exe";
    const std::wstring service = folder + L"\\test svc.exe";
    OnScopeExit cleanup{ [&] {
        DeleteTestService(name);
        DeleteFileW(hosted.c_str());
        DeleteFileW(service.c_str());
        RemoveDirectoryW(folder.c_str());
    } };
    ASSERT_TRUE(CopyFileW(HostedProgramPath().c_str(), hosted.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(TestServiceProgramPath().c_str(), service.c_str(), FALSE));
    for (bool selfBuilt : { false, true }) {
        const char *title = selfBuilt ? "self-built" : "system";
        if (selfBuilt) {
            ASSERT_TRUE(InstallHostedTestService(name, HostedProgramPath(), L"--old")) << title;
        } else {
            TestServiceOptions options;
            options.arguments = L"--stay 1";
            ASSERT_TRUE(CreateTestService(name, options)) << title;
        }
        SelectRow(name);
        const std::wstring pasted = L"\"" + (selfBuilt ? hosted : service) + L"\"";
        DialogRun run = RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
            SetDlgItemTextW(dialog, IDC_PROGRAM_PATH, pasted.c_str());
        }, { IDYES, IDOK });
        EXPECT_TRUE(run.closedByOk) << title;
        ASSERT_EQ(2u, run.boxes.size()) << title << ": " << Narrow(run.boxes[0].text);
        EXPECT_EQ(Message(IDS_MODIFY_SUCCEEDED, name.c_str()), run.boxes[1].text) << title;
        if (selfBuilt) {
            HOSTING_PARAMETERS hosting = {};
            ASSERT_TRUE(ReadHostingParameters(ProgramConnection(), name.c_str(), &hosting, sizeof(hosting))) << title;
            EXPECT_EQ(hosted, std::wstring(hosting.application)) << title;
            EXPECT_EQ(folder + L"\\", std::wstring(hosting.appDirectory)) << title;
            EXPECT_STREQ(L"--old", hosting.appParameters) << title;
        } else {
            EXPECT_EQ(L"\"" + service + L"\" --stay 1", StoredBinaryPath(name)) << title;
        }
        ASSERT_TRUE(DeleteTestService(name)) << title;
    }
}

// A self-built service's program named without its folder is found where
// the system finds programs, and the field then shows the full path; a
// name found nowhere, or a path relative to a folder, is refused.
TEST_F(ServiceDialogTest, SelfBuiltProgramNamedWithoutItsFolder)
{
    struct {
        const char *title;
        std::wstring typed;
        std::wstring stored;                // empty: refused
    } cases[] = {
        { "file name", L"hostedapp.exe", HostedProgramPath() },
        { "name without extension", L"hostedapp", HostedProgramPath() },
        { "name found nowhere", L"kvt_nowhere_program.exe", L"" },
        { "relative to a folder", L"tests\\hostedapp.exe", L"" },
    };
    for (const auto &c : cases) {
        std::wstring shown;
        DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
            Select(dialog, IDC_TYPE_SELF_BUILT, L"只有文件名", name, c.typed, L"");
        }, { IDNO }, [&](HWND dialog) { shown = ItemText(dialog, IDC_PROGRAM_PATH); });
        if (c.stored.empty()) {
            EXPECT_FALSE(run.closedByOk) << c.title;
            EXPECT_EQ(IDC_PROGRAM_PATH, run.focus) << c.title;
            ASSERT_EQ(1u, run.boxes.size()) << c.title;
            EXPECT_EQ(Message(IDS_FULL_PATH_REQUIRED, L"程序路径"), run.boxes[0].text) << c.title;
            EXPECT_EQ(c.typed, shown) << c.title;
            EXPECT_FALSE(ServiceIsRegistered(name)) << c.title;
            continue;
        }
        EXPECT_TRUE(run.closedByOk) << c.title;
        HOSTING_PARAMETERS hosting = {};
        ASSERT_TRUE(ReadHostingParameters(ProgramConnection(), name.c_str(), &hosting, sizeof(hosting))) << c.title;
        EXPECT_STRCASEEQ(Narrow(c.stored).c_str(), Narrow(hosting.application).c_str()) << c.title;
        EXPECT_STRCASEEQ(Narrow(TestDirectory()).c_str(), Narrow(hosting.appDirectory).c_str()) << c.title;
        ASSERT_TRUE(DeleteTestService(name)) << c.title;
    }
}

// The dialog's small icon is freed when it closes, in both modes.
TEST_F(ServiceDialogTest, SmallIconIsFreedOnClose)
{
    ASSERT_TRUE(CreateTestService(name));
    SelectRow(name);
    for (DLGPROC procedure : { AddServiceDlgProc, ModifyServiceDlgProc }) {
        HICON icon = NULL;
        ICONINFO info = {};
        RunServiceDialog(procedure, [&](HWND dialog) {
            icon = (HICON)SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0);
            ASSERT_TRUE(GetIconInfo(icon, &info));
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            SetDlgItemTextW(dialog, IDC_DISPLAY_NAME, L"");
        });
        ASSERT_NE(nullptr, icon);
        EXPECT_FALSE(GetIconInfo(icon, &info));
    }
}

// ---- the commands and a look at both modes ----

TEST_F(ServiceDialogTest, CommandsOpenBothModesAndTheirPictures)
{
    SERVICE_FORM form = {};
    StringCchCopyW(form.programPath, 270, L"C:\\不存在\\程序.exe");
    StringCchCopyW(form.parameters, 270, L"--端口 8080");
    StringCchCopyW(form.displayName, 256, L"自建的示例服务");
    StringCchCopyW(form.serviceName, 256, name.c_str());
    StringCchCopyW(form.description, 512, L"把一个普通程序作为服务运行");
    form.serviceType = SERVICE_WIN32_OWN_PROCESS;
    form.startType = SERVICE_AUTO_START;
    ASSERT_TRUE(InstallHostedService(ProgramConnection(), &form, SrvanyPath, NULL));
    SelectRow(name);

    std::vector<std::wstring> captions;
    MessageBoxDriver boxes;
    DialogDriver driver([&](HWND dialog) {
        WhenShown(dialog, [&](HWND shown) {
            WCHAR caption[300];
            GetWindowTextW(shown, caption, 300);
            captions.push_back(caption);
            if (captions.size() == 1)
                SetDlgItemTextW(shown, IDC_PROGRAM_PATH, L"C:\\不存在.exe");
            UpdateWindow(shown);
            EXPECT_TRUE(WaitForDialogOnScreen(shown)) << "the picture shows the dialog";
            EXPECT_TRUE(SaveWindowImage(shown, TestDirectory() + (captions.size() == 1
                                                                     ? L"service_add.bmp"
                                                                     : L"service_modify.bmp")));
            // The path names no file: drawn in red.
            HWND path = GetDlgItem(shown, IDC_PROGRAM_PATH);
            HDC dc = GetDC(path);
            ColorPathEdit(path, dc);
            EXPECT_EQ(RGB(255, 0, 0), GetTextColor(dc));
            SetWindowTextW(path, TestServiceProgramPath().c_str());
            ColorPathEdit(path, dc);
            EXPECT_EQ(RGB(0, 0, 0), GetTextColor(dc));
            ReleaseDC(path, dc);
            PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
        });
    });
    SendMessageW(MainWindow, WM_COMMAND, IDM_ADD, 0);
    SendMessageW(MainWindow, WM_COMMAND, IDM_MODIFY, 0);
    ASSERT_EQ(2u, captions.size());
    EXPECT_EQ(L"增加服务", captions[0]);
    EXPECT_EQ(L"修改 " + name + L" 服务项目", captions[1]);
    EXPECT_TRUE(boxes.Boxes().empty());
    // Cancel changed nothing.
    EXPECT_EQ(L"\"" + SrvanyProgramPath() + L"\" ", StoredBinaryPath(name));
}

// ---- 自动（延迟启动） ----

const int DELAYED_START_ITEM = 3;

// The delayed start as QueryServiceConfig2W gives it; -1 when it cannot.
int StoredDelayedStart(const std::wstring &name)
{
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_CONFIG);
    SERVICE_DELAYED_AUTO_START_INFO info = {};
    DWORD needed = 0;
    bool read = service && QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                                (LPBYTE)&info, sizeof(info), &needed);
    if (service)
        CloseServiceHandle(service);
    return read ? (info.fDelayedAutostart ? 1 : 0) : -1;
}

// Runs the modify dialog choosing a start-type item; answers the item the
// dialog opened with.
int ModifyStartType(const std::wstring &name, int item, DialogRun *run)
{
    int shownItem = -2;
    *run = RunServiceDialog(ModifyServiceDlgProc, [&](HWND dialog) {
        shownItem = (int)SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_GETCURSEL, 0, 0);
        SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, item, 0);
    }, { IDYES, IDOK });
    return shownItem;
}

// Each kind offers the start types it can have: a driver boot and system
// start and no delayed start. The kind's button chosen as a click does;
// the choice made before stays where the new kind has it, and the
// parameters' label greys with its field for a driver.
TEST_F(ServiceDialogTest, StartTypeListOffersWhatTheChosenKindCanHave)
{
    const std::vector<std::wstring> services = { L"自动", L"手动", L"禁用", L"自动（延迟启动）" };
    const std::vector<std::wstring> drivers = { L"自动", L"手动", L"禁用", L"引导", L"系统" };
    const struct {
        const char *title;
        int kind;
        const wchar_t *choose;      // chosen before the click; null: none
        std::vector<std::wstring> items;
        const wchar_t *chosen;      // shown after the click
        bool parameters;            // 启动参数 and its label enabled
    } cases[] = {
        { "system service", IDC_TYPE_SYSTEM, nullptr, services, L"自动", true },
        { "driver", IDC_TYPE_DRIVER, L"手动", drivers, L"手动", false },
        { "delayed start to a driver", IDC_TYPE_DRIVER, L"自动（延迟启动）", drivers, L"自动", false },
        { "self-built", IDC_TYPE_SELF_BUILT, nullptr, services, L"自动", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::wstring> items;
        std::wstring chosen;
        bool field = false, label = false;
        RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
            HWND combo = GetDlgItem(dialog, IDC_START_TYPE);
            if (c.choose) {
                // From a kind that offers the choice.
                SendDlgItemMessageW(dialog, c.kind == IDC_TYPE_DRIVER ? IDC_TYPE_SYSTEM : c.kind,
                                    BM_CLICK, 0, 0);
                SendMessageW(combo, CB_SELECTSTRING, (WPARAM)-1, (LPARAM)c.choose);
            }
            SendDlgItemMessageW(dialog, c.kind, BM_CLICK, 0, 0);
            items = ComboItems(combo);
            int selection = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
            if (selection >= 0 && selection < (int)items.size())
                chosen = items[selection];
            field = IsWindowEnabled(GetDlgItem(dialog, IDC_START_PARAMETERS)) != FALSE;
            label = IsWindowEnabled(GetDlgItem(dialog, IDC_START_PARAMETERS_LABEL)) != FALSE;
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(c.items, items);
        EXPECT_EQ(c.chosen, chosen);
        EXPECT_EQ(c.parameters, field);
        EXPECT_EQ(c.parameters, label) << "the label greys with its field";
    }
}

// A driver added with boot start is stored with it.
TEST_F(ServiceDialogTest, AddOfADriverWithBootStartStoresIt)
{
    DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        SendDlgItemMessageW(dialog, IDC_TYPE_DRIVER, BM_CLICK, 0, 0);
        Select(dialog, 0, L"引导驱动", name, L"C:\\windows\\system32\\drivers\\kvt_absent.sys", L"");
        SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SELECTSTRING, (WPARAM)-1, (LPARAM)L"引导");
    }, { IDYES, IDNO });
    EXPECT_TRUE(run.closedByOk);
    DWORD start = 0;
    StoredBinaryPath(name, nullptr, &start);
    EXPECT_EQ((DWORD)SERVICE_BOOT_START, start);
}

// Wine gap: ChangeServiceConfig2W fails SERVICE_CONFIG_DELAYED_AUTO_START_INFO;
// the stand-in keeps it as Windows does.
TEST_F(ServiceDialogTest, ModifySetsAndClearsTheDelayedStartOnlyForAnAutomaticStart)
{
    ScopedDependencyDouble stand_in;
    ASSERT_TRUE(stand_in.installed());
    ASSERT_TRUE(CreateTestService(name));
    SelectRow(name);

    struct {
        const char *title;
        int item;             // chosen in the dialog
        int shownBefore;      // the item the dialog opened with
        DWORD start;          // stored afterwards
        int delayed;          // stored afterwards
    } steps[] = {
        { "manual to delayed", DELAYED_START_ITEM, 1, SERVICE_AUTO_START, 1 },
        { "delayed to manual keeps the stored flag", 1, DELAYED_START_ITEM, SERVICE_DEMAND_START, 1 },
        { "manual with the flag still stored", 1, 1, SERVICE_DEMAND_START, 1 },
        { "manual to automatic clears it", 0, 1, SERVICE_AUTO_START, 0 },
        { "automatic to delayed", DELAYED_START_ITEM, 0, SERVICE_AUTO_START, 1 },
        { "delayed to automatic", 0, DELAYED_START_ITEM, SERVICE_AUTO_START, 0 },
    };
    for (const auto &step : steps) {
        DialogRun run;
        EXPECT_EQ(step.shownBefore, ModifyStartType(name, step.item, &run)) << step.title;
        EXPECT_TRUE(run.closedByOk) << step.title;
        DWORD start = 0;
        StoredBinaryPath(name, nullptr, &start);
        EXPECT_EQ(step.start, start) << step.title;
        EXPECT_EQ(step.delayed, StoredDelayedStart(name)) << step.title;
    }
}

// Wine itself refuses the delayed start: the refusal is shown with the
// system's reason and the start type stays as it was.
TEST_F(ServiceDialogTest, RefusedDelayedStartChangesNothing)
{
    ASSERT_TRUE(CreateTestService(name));
    SelectRow(name);
    std::wstring before = StoredBinaryPath(name);
    DialogRun run;
    ModifyStartType(name, DELAYED_START_ITEM, &run);
    EXPECT_FALSE(run.closedByOk);
    ASSERT_EQ(2u, run.boxes.size());
    EXPECT_EQ(0u, run.boxes[1].text.find(LoadText(IDS_DELAYED_START_FAILED)))
        << Narrow(run.boxes[1].text);
    EXPECT_GT(run.boxes[1].text.size(), LoadText(IDS_DELAYED_START_FAILED).size())
        << "the system's reason follows";
    DWORD start = 0;
    EXPECT_EQ(before, StoredBinaryPath(name, nullptr, &start));
    EXPECT_EQ((DWORD)SERVICE_DEMAND_START, start);

    // A new service that cannot have it is not left behind half made.
    std::wstring added = UniqueServiceName(L"dialogdelay");
    other = added;
    run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        Select(dialog, IDC_TYPE_SYSTEM, L"延迟启动服务", added, TestServiceProgramPath(), L"",
               DELAYED_START_ITEM);
    });
    EXPECT_FALSE(run.closedByOk);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(0u, run.boxes[0].text.find(LoadText(IDS_DELAYED_START_FAILED)));
    EXPECT_FALSE(ServiceIsRegistered(added));
}

// Wine gap: as above, the stand-in keeps the delayed start.
TEST_F(ServiceDialogTest, AddsADelayedAutomaticService)
{
    ScopedDependencyDouble stand_in;
    ASSERT_TRUE(stand_in.installed());
    DialogRun run = RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        Select(dialog, IDC_TYPE_SYSTEM, L"延迟启动服务", name, TestServiceProgramPath(), L"",
               DELAYED_START_ITEM);
    }, { IDNO });
    ASSERT_TRUE(run.closedByOk);
    DWORD start = 0;
    StoredBinaryPath(name, nullptr, &start);
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, start);
    EXPECT_EQ(1, StoredDelayedStart(name));
}

// Wine gap: the failure actions live in the stand-in, and Wine drops the
// stored dependencies at every configuration change (the stand-in keeps
// them when the change does not name them, as Windows does).
TEST_F(ServiceDialogTest, StartTypeChangeLeavesRecoveryAccountAndDependenciesAlone)
{
    ScopedDependencyDouble stand_in;
    ASSERT_TRUE(stand_in.installed());
    other = UniqueServiceName(L"dialogbase");
    ASSERT_TRUE(CreateTestService(other));
    TestServiceOptions options;
    options.dependencies = other + std::wstring(1, L'\0');
    ASSERT_TRUE(CreateTestService(name, options));
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(),
                                     SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(service != NULL);
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     NULL, NULL, NULL, NULL, L"NT AUTHORITY\\LocalService", L"",
                                     NULL));
    SC_ACTION actions[2] = { { SC_ACTION_RESTART, 60000 }, { SC_ACTION_RESTART, 60000 } };
    SERVICE_FAILURE_ACTIONSW failure = { 86400, NULL, NULL, 2, actions };
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));

    // The raw blocks the manager gives, before and after.
    auto blocks = [&](DWORD *start) {
        std::vector<BYTE> config(8192), recovery(1024);
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceConfigW(service, (LPQUERY_SERVICE_CONFIGW)config.data(),
                                        (DWORD)config.size(), &needed));
        LPQUERY_SERVICE_CONFIGW c = (LPQUERY_SERVICE_CONFIGW)config.data();
        *start = c->dwStartType;
        std::wstring dependencies;
        for (LPCWSTR at = c->lpDependencies; at && *at; at += lstrlenW(at) + 1)
            dependencies += std::wstring(at) + L";";
        std::wstring text = std::wstring(c->lpServiceStartName) + L"|" + dependencies + L"|";
        EXPECT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, recovery.data(),
                                         (DWORD)recovery.size(), &needed));
        text.append((const wchar_t *)recovery.data() + sizeof(SERVICE_FAILURE_ACTIONSW) / 2,
                    2 * sizeof(SC_ACTION) / 2);
        return text + std::to_wstring(((SERVICE_FAILURE_ACTIONSW *)recovery.data())->dwResetPeriod);
    };
    DWORD start = 0;
    std::wstring before = blocks(&start);
    ASSERT_EQ((DWORD)SERVICE_DEMAND_START, start);
    ASSERT_NE(std::wstring::npos, before.find(L"LocalService|" + other + L";|"));

    SelectRow(name);
    DialogRun run;
    ModifyStartType(name, DELAYED_START_ITEM, &run);
    EXPECT_TRUE(run.closedByOk);
    EXPECT_EQ(before, blocks(&start));
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, start);
    EXPECT_EQ(1, StoredDelayedStart(name));
    CloseServiceHandle(service);
}

// ---- 依存关系 ----

std::wstring StoredDependencies(const std::wstring &name)
{
    SC_HANDLE service = OpenServiceW(ProgramConnection()->manager, name.c_str(), SERVICE_QUERY_CONFIG);
    std::vector<BYTE> block(8192);
    DWORD needed = 0;
    std::wstring text = L"<unread>";
    if (service && QueryServiceConfigW(service, (LPQUERY_SERVICE_CONFIGW)block.data(),
                                       (DWORD)block.size(), &needed)) {
        text.clear();
        for (LPCWSTR at = ((LPQUERY_SERVICE_CONFIGW)block.data())->lpDependencies; at && *at;
             at += lstrlenW(at) + 1)
            text += std::wstring(at) + L";";
    }
    if (service)
        CloseServiceHandle(service);
    return text;
}

int ChooserRow(HWND list, const std::wstring &name)
{
    LVFINDINFOW find = {};
    find.flags = LVFI_STRING;
    find.psz = name.c_str();
    return (int)SendMessageW(list, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
}

struct ChooserRun {
    bool opened = false;
    bool closedByOk = false;
    std::vector<RecordedMessageBox> boxes;
};

// The modify dialog of the selected service, its 依存关系 button, then act
// in the chooser and 确定; a chooser that stays open is cancelled, and so
// is the modify dialog afterwards.
ChooserRun RunChooser(std::function<void(HWND list)> act, std::vector<int> answers = {})
{
    ChooserRun run;
    MessageBoxDriver boxes(answers);
    DialogDriver driver([&](HWND dialog) {
        PendingDialog = dialog;
        if (GetDlgItem(dialog, IDC_CHOOSER_LIST)) {
            PendingAction = [&](HWND chooser) {
                run.opened = true;
                act(GetDlgItem(chooser, IDC_CHOOSER_LIST));
                SendMessageW(chooser, WM_COMMAND, IDOK, 0);
                run.closedByOk = !IsWindowVisible(chooser);
                if (!run.closedByOk)
                    SendMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
            };
        } else if (GetDlgItem(dialog, IDC_DISPLAY_NAME)) {
            PendingAction = [&](HWND modify) {
                EXPECT_TRUE(IsWindowVisible(GetDlgItem(modify, IDC_EDIT_DEPENDENCIES)));
                SendMessageW(modify, WM_COMMAND, IDC_EDIT_DEPENDENCIES, 0);
                PostMessageW(modify, WM_COMMAND, IDCANCEL, 0);
            };
        } else {
            return;
        }
        SetTimer(NULL, 0, 10, RunPendingAction);
    });
    RunModalDialog(IDD_SERVICE, MainWindow, ModifyServiceDlgProc,
                   (LPARAM)RequestFor(ModifyServiceDlgProc));
    run.boxes = boxes.Boxes();
    return run;
}

// Wine gap: Wine keeps the dependencies a change writes but its
// QueryServiceConfigW returns none; the stand-in reads them back.
TEST_F(ServiceDialogTest, DependencyChooserWritesTheChoiceAndRefusesACycle)
{
    ScopedDependencyDouble stand_in;
    ASSERT_TRUE(stand_in.installed());
    other = UniqueServiceName(L"dialogdep");
    ASSERT_TRUE(CreateTestService(other));
    ASSERT_TRUE(CreateTestService(name));
    ScopedTestService dependent(UniqueServiceName(L"dialogcycle"));
    TestServiceOptions options;
    options.dependencies = name + std::wstring(1, L'\0');
    ASSERT_TRUE(CreateTestService(dependent.name(), options));
    ScopedTestService deeper(UniqueServiceName(L"dialogdeeper"));
    options.dependencies = dependent.name() + std::wstring(1, L'\0');
    ASSERT_TRUE(CreateTestService(deeper.name(), options));
    SelectRow(name);

    struct {
        const char *title;
        std::wstring check, uncheck;
        bool applied;
        std::wstring cycleWith;   // the refused name
        std::wstring stored;      // afterwards
    } steps[] = {
        { "add a service", other, L"", true, L"", other + L";" },
        { "a direct cycle is refused", dependent.name(), L"", false, dependent.name(), other + L";" },
        { "an indirect cycle is refused", deeper.name(), L"", false, deeper.name(), other + L";" },
        { "remove it again", L"", other, true, L"", L"" },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.title);
        bool listsItself = true;
        bool checkedBefore = false;
        ChooserRun run = RunChooser([&](HWND list) {
            listsItself = ChooserRow(list, name) >= 0;
            checkedBefore = ChooserRow(list, other) >= 0 &&
                            ListView_GetCheckState(list, ChooserRow(list, other));
            if (!step.check.empty()) {
                ASSERT_GE(ChooserRow(list, step.check), 0);
                ListView_SetCheckState(list, ChooserRow(list, step.check), TRUE);
            }
            if (!step.uncheck.empty())
                ListView_SetCheckState(list, ChooserRow(list, step.uncheck), FALSE);
        });
        ASSERT_TRUE(run.opened);
        EXPECT_FALSE(listsItself) << "a service cannot depend on itself";
        EXPECT_EQ(step.title != std::string("add a service"), checkedBefore);
        EXPECT_EQ(step.applied, run.closedByOk);
        if (step.applied) {
            EXPECT_TRUE(run.boxes.empty());
        } else {
            ASSERT_EQ(1u, run.boxes.size());
            WCHAR expected[1024];
            wsprintfW(expected, LoadText(IDS_DEPENDENCY_CYCLE).c_str(), step.cycleWith.c_str(),
                      name.c_str());
            EXPECT_EQ(expected, run.boxes[0].text);
        }
        EXPECT_EQ(step.stored, StoredDependencies(name));
    }
}

TEST_F(ServiceDialogTest, AddDialogHasNoDependencyButton)
{
    bool visible = true;
    RunServiceDialog(AddServiceDlgProc, [&](HWND dialog) {
        visible = IsWindowVisible(GetDlgItem(dialog, IDC_EDIT_DEPENDENCIES)) != FALSE;
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_FALSE(visible);
}

// Against Wine itself: 确定 without a change writes nothing, so the stored
// dependencies (which Wine's query does not show) stay.
TEST_F(ServiceDialogTest, DependencyChooserUnchangedWritesNothing)
{
    other = UniqueServiceName(L"dialogkeep");
    ASSERT_TRUE(CreateTestService(other));
    TestServiceOptions options;
    options.dependencies = other + std::wstring(1, L'\0');
    ASSERT_TRUE(CreateTestService(name, options));
    SelectRow(name);
    auto stored = [&]() {
        HKEY key;
        WCHAR value[512] = L"";
        DWORD size = sizeof(value) - sizeof(WCHAR);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), 0, KEY_READ, &key) == 0) {
            RegQueryValueExW(key, L"DependOnService", NULL, NULL, (LPBYTE)value, &size);
            RegCloseKey(key);
        }
        return std::wstring(value);
    };
    ASSERT_EQ(other, stored());
    ChooserRun run = RunChooser([](HWND) {});
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(run.closedByOk);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(other, stored());
}

}  // namespace
