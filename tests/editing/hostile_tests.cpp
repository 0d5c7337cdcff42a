// Odd and hostile values that other programs put into a self-built
// service's Parameters key: too long for a field, of the wrong type, values
// the host does not know. Kelvane tells the service by its marker, shows
// each problem in place of the value, and never writes back what it could
// not show: an untouched OK and an edit of another field leave every other
// value byte for byte. Real services of Wine's manager, real registry.
#include <gtest/gtest.h>

#include <strsafe.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "editing/editing.h"
#include "hosted_support.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

// ONE_MEGABYTE counts bytes, not characters. A text value of this size holds 524288 UTF-16 units,
// one of them the terminator, which gives the 524287 in the message below.
const DWORD ONE_MEGABYTE = 1024 * 1024;
// The placeholder expected in place of any one-megabyte text value: the AppParameters of the first
// odd case and the AppStdout of the host settings test.
const wchar_t TOO_LONG_1MB[] = L"值太长（524287 个字符），不能在此编辑，保持原样";

// Lists the names whose value differs or vanished, in the order of before, then the names found
// only in after. Each name appears once, but the list as a whole is unsorted, so callers comparing
// several names sort it.
std::vector<std::wstring> ChangedNames(const std::map<std::wstring, RegistryValue> &before,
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

// A REG_SZ (or other text type) of size bytes: 'x' up to a terminator.
std::vector<BYTE> LongText(DWORD bytes)
{
    std::vector<BYTE> data(bytes, 0);
    for (DWORD i = 0; i + 3 < bytes; i += 2)
        data[i] = 'x';
    return data;
}

bool WriteValue(const std::wstring &name, const wchar_t *value, DWORD type,
                const std::vector<BYTE> &data)
{
    // Writes under HKEY_LOCAL_MACHINE at HostingKeyPath(name). The result tells only whether the
    // write succeeded.
    return WriteRegistryBytes(HKEY_LOCAL_MACHINE, HostingKeyPath(name), value, type, data.data(),
                              (DWORD)data.size());
}

std::vector<BYTE> TextBytes(const std::wstring &text)
{
    const BYTE *bytes = (const BYTE *)text.c_str();
    // Copies the terminator too. L"-a\0-b\0" of size 6 becomes 14 bytes ending in two zero units,
    // the shape REG_MULTI_SZ needs.
    return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

bool IsReadOnly(HWND dialog, int id)
{
    // Reads the ES_READONLY style bit. It tells whether typing is refused, not whether WM_SETTEXT
    // can still put text there.
    return (GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & ES_READONLY) != 0;
}

// Holds what the dialog showed the moment it appeared (before edit ran), whether OK closed it, and
// every message box raised meanwhile.
struct ModifyRun {
    bool shown = false;
    bool closedByOk = false;
    bool selfBuiltChecked = false;
    std::wstring program, parameters;
    bool programReadOnly = false, parametersReadOnly = false;
    std::vector<RecordedMessageBox> boxes;
};

// The modify dialog on the selected service as the main window's command
// runs it: what it shows first, then edit, then OK with the answers.
ModifyRun RunModify(const std::wstring &service, std::function<void(HWND)> edit,
                    std::vector<int> answers = { IDYES, IDOK })
{
    ModifyRun run;
    // The command acts on the selected row, so the service's row is selected first.
    SelectRow(service);
    // Answers go in order to the message boxes the run raises. By default the first box gets Yes
    // and the second OK.
    MessageBoxDriver boxes(answers);
    DialogDriver driver([&](HWND dialog) {
        // Only the modify dialog has IDC_DISPLAY_NAME; any other window the driver sees is left
        // alone.
        if (!GetDlgItem(dialog, IDC_DISPLAY_NAME))
            return;
        // Fields are read once the dialog is shown, so they hold what its initialisation put
        // there.
        WhenShown(dialog, [&](HWND shown) {
            run.shown = true;
            run.selfBuiltChecked = IsDlgButtonChecked(shown, IDC_TYPE_SELF_BUILT) == BST_CHECKED;
            run.program = WindowTextOf(GetDlgItem(shown, IDC_PROGRAM_PATH));
            run.parameters = WindowTextOf(GetDlgItem(shown, IDC_START_PARAMETERS));
            run.programReadOnly = IsReadOnly(shown, IDC_PROGRAM_PATH);
            run.parametersReadOnly = IsReadOnly(shown, IDC_START_PARAMETERS);
            if (edit)
                edit(shown);
            // Stores what PressOkOrCancel reports; the tests expect true when OK closed the
            // dialog.
            run.closedByOk = PressOkOrCancel(shown);
        });
    });
    // The sent command runs the dialog inside this call, so the boxes are collected only after it
    // returns.
    SendMessageW(MainWindow, WM_COMMAND, IDM_MODIFY, 0);
    run.boxes = boxes.Boxes();
    return run;
}

// Types into a field as the keyboard does: a read-only field takes nothing.
void TypeInto(HWND dialog, int id, const std::wstring &text)
{
    HWND edit = GetDlgItem(dialog, id);
    // Selects everything first, so typed characters would replace the field's text rather than add
    // to it.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    // Each WM_CHAR goes through the edit control's own input handling, which drops characters in
    // an ES_READONLY field.
    for (wchar_t c : text)
        SendMessageW(edit, WM_CHAR, c, 0);
}

class HostileValuesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Points the global SrvanyPath at the test's srvany program before the main window is
        // made.
        StringCchCopyW(SrvanyPath, MAX_PATH, SrvanyProgramPath().c_str());
        CreateTestMainWindow();
        name = UniqueServiceName(L"hostile");
    }
    void TearDown() override
    {
        // Also runs when a test already deleted the service, so its result is ignored.
        DeleteTestService(name);
        DestroyTestMainWindow();
    }
    std::wstring name;
};

// One odd value in a self-built service's Parameters key.
struct OddValueCase {
    const char *title;
    const wchar_t *value;
    DWORD type;
    std::vector<BYTE> data;
    std::wstring program;           // 程序路径 as first shown ("" : the hosted program)
    std::wstring parameters;        // 启动参数 as first shown
    // These are the expected read-only states. In every listed case exactly one of the two is
    // true, and the test relies on that to pick the held field and the other one.
    bool programHeld;
    bool parametersHeld;
};

TEST_F(HostileValuesTest, ModifyShowsOddHostedValuesAndNeverWritesThemBack)
{
    const std::wstring program = HostedProgramPath();
    const DWORD number = 0x4341;            // "AC" when taken for text
    const BYTE binary[] = { 0xFF, 0xFE, '-', 0, 'a', 0, 'b', 0, 'A', 0 };
    const std::vector<OddValueCase> cases = {
        { "1 MB AppParameters", HOSTING_APPPARAMETERS_NAME, REG_SZ, LongText(ONE_MEGABYTE), L"",
          TOO_LONG_1MB, false, true },
        { "Application of 1,264 bytes", HOSTING_APPLICATION_NAME, REG_SZ, LongText(1264),
          L"值太长（631 个字符），不能在此编辑，保持原样", L"--old", true, false },
        { "REG_DWORD Application", HOSTING_APPLICATION_NAME, REG_DWORD,
          std::vector<BYTE>((const BYTE *)&number, (const BYTE *)&number + 4),
          L"类型不对：REG_DWORD", L"--old", true, false },
        { "REG_BINARY AppParameters", HOSTING_APPPARAMETERS_NAME, REG_BINARY,
          std::vector<BYTE>(binary, binary + sizeof(binary)), L"", L"类型不对：REG_BINARY", false,
          true },
        { "REG_MULTI_SZ AppParameters", HOSTING_APPPARAMETERS_NAME, REG_MULTI_SZ,
          TextBytes(std::wstring(L"-a\0-b\0", 6)), L"", L"类型不对：REG_MULTI_SZ", false, true },
    };
    // Each case installs the same service name afresh and deletes it at the end, so one case's odd
    // value never reaches the next.
    for (const OddValueCase &c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(InstallHostedTestService(name, program, L"--old"));
        ASSERT_TRUE(WriteValue(name, c.value, c.type, c.data));
        // Kept to show that none of the three runs below rewrites the ImagePath.
        const std::wstring imagePath = StoredBinaryPath(name);

        // Self-built by its marker: in the list's filter and in the dialog.
        EXPECT_TRUE(IsMarkedSelfBuilt(ProgramConnection(), name.c_str()));
        HOSTING_PARAMETERS hosting;
        // The odd value must not stop the hosting parameters from being read; their contents are
        // not checked.
        EXPECT_TRUE(ReadHostingParameters(ProgramConnection(), name.c_str(), &hosting, sizeof(hosting)));

        // An untouched OK writes nothing at all.
        auto before = RegistrySnapshot(ServiceKeyPath(name));
        ModifyRun run = RunModify(name, nullptr);
        ASSERT_TRUE(run.shown);
        EXPECT_TRUE(run.closedByOk);
        EXPECT_TRUE(run.selfBuiltChecked);
        // An empty expected program means the field shows the hosted program from the Application
        // value as it is.
        EXPECT_EQ(c.program.empty() ? program : c.program, run.program);
        EXPECT_EQ(c.parameters, run.parameters);
        EXPECT_EQ(c.programHeld, run.programReadOnly);
        EXPECT_EQ(c.parametersHeld, run.parametersReadOnly);
        // The snapshot covers the whole service key, so a write anywhere under it fails this
        // check.
        EXPECT_TRUE(ChangedNames(before, RegistrySnapshot(ServiceKeyPath(name))).empty());

        // Typing into the held field takes nothing; text put there all the
        // same is not written either.
        int held = c.programHeld ? IDC_PROGRAM_PATH : IDC_START_PARAMETERS;
        run = RunModify(name, [&](HWND dialog) {
            TypeInto(dialog, held, L"-new");
            // The field still shows its first text, so ES_READONLY blocked every typed key.
            EXPECT_EQ(held == IDC_PROGRAM_PATH ? c.program : c.parameters,
                      WindowTextOf(GetDlgItem(dialog, held)));
            // WM_SETTEXT gets past ES_READONLY. This checks that OK still writes nothing for a
            // held field, whatever text it holds.
            SetDlgItemTextW(dialog, held, L"-new");
        });
        EXPECT_TRUE(run.closedByOk);
        EXPECT_TRUE(ChangedNames(before, RegistrySnapshot(ServiceKeyPath(name))).empty());
        EXPECT_EQ(imagePath, StoredBinaryPath(name));

        // An edit of the other field lands in its own value, and only there.
        int other = c.programHeld ? IDC_START_PARAMETERS : IDC_PROGRAM_PATH;
        run = RunModify(name, [&](HWND dialog) {
            // Setting the program to srvany's own path counts as an edit of Application. The
            // expected list shows that it also rewrites AppDirectory.
            SetDlgItemTextW(dialog, other, other == IDC_PROGRAM_PATH
                                               ? SrvanyProgramPath().c_str() : L"-new");
        });
        EXPECT_TRUE(run.closedByOk);
        // An edit must change exactly these values and leave the odd value in place.
        std::vector<std::wstring> expected = other == IDC_PROGRAM_PATH
            ? std::vector<std::wstring>{ L"Parameters\\AppDirectory", L"Parameters\\Application" }
            : std::vector<std::wstring>{ L"Parameters\\AppParameters" };
        std::vector<std::wstring> changed = ChangedNames(before, RegistrySnapshot(ServiceKeyPath(name)));
        // Sorted because ChangedNames gives map order followed by additions.
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(expected, changed);
        EXPECT_EQ(imagePath, StoredBinaryPath(name));
        // Deleted here so the next case's install starts from nothing.
        ASSERT_TRUE(DeleteTestService(name));
    }
}

// A Parameters key that cannot be read says nothing about the service: its
// program fields are held, and nothing rewrites its binary path.
TEST_F(HostileValuesTest, UnreadableParametersKeyHoldsTheProgramFields)
{
    ASSERT_TRUE(InstallHostedTestService(name, HostedProgramPath(), L"--old"));
    HKEY key;
    // Only WRITE_DAC is asked for, which is enough to replace the key's DACL.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, HostingKeyPath(name).c_str(), 0,
                                           WRITE_DAC, &key));
    SECURITY_DESCRIPTOR denied;
    ASSERT_TRUE(InitializeSecurityDescriptor(&denied, SECURITY_DESCRIPTOR_REVISION));
    // A present DACL with no entries grants nothing, so every open of the key is refused. A NULL
    // DACL would instead grant all access.
    ACL empty;
    ASSERT_TRUE(InitializeAcl(&empty, sizeof(empty), ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&denied, TRUE, &empty, FALSE));
    LONG set = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &denied);
    // The key is closed before the result is asserted, so a failing assert leaves no open handle.
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, set);
    HKEY probe;
    // Probes with the same KEY_READ access a reader would use.
    LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, HostingKeyPath(name).c_str(), 0, KEY_READ, &probe);
    if (opened == ERROR_SUCCESS)
        RegCloseKey(probe);
    // If the read is not refused, this test has nothing to show, so it skips rather than fails.
    if (opened != ERROR_ACCESS_DENIED)
        GTEST_SKIP() << "the registry did not refuse the read (" << opened << ")";

    const std::wstring imagePath = StoredBinaryPath(name);
    // The parameters text goes in by WM_SETTEXT, past the read-only style. The check below then
    // shows it did not reach the binary path.
    ModifyRun run = RunModify(name, [&](HWND dialog) {
        SetDlgItemTextW(dialog, IDC_START_PARAMETERS, L"-new");
    });
    EXPECT_TRUE(run.closedByOk);
    EXPECT_TRUE(run.programReadOnly);
    EXPECT_TRUE(run.parametersReadOnly);
    // The program field shows the cannot-read message instead of any path.
    EXPECT_EQ(L"无法读取，保持原样", run.program);
    EXPECT_EQ(imagePath, StoredBinaryPath(name));
}

// Holds the texts the host settings dialog showed first, plus the read-only state of its stdout
// and environment fields.
struct HostDialogSeen {
    std::wstring exitAction, stdoutPath, stderrPath, environment, stopTimeout;
    bool stdoutReadOnly = false, environmentReadOnly = false;
};

// The host settings dialog of the service: what it showed, then edit and OK.
bool RunHostSettings(const std::wstring &service, std::function<void(HWND)> edit,
                     HostDialogSeen *seen)
{
    bool closed = false;
    MessageBoxDriver boxes;
    DialogDriver driver([&](HWND dialog) {
        // Only the host settings dialog has IDC_HOST_EXIT_ACTION.
        if (!GetDlgItem(dialog, IDC_HOST_EXIT_ACTION))
            return;
        WhenShown(dialog, [&](HWND shown) {
            HWND combo = GetDlgItem(shown, IDC_HOST_EXIT_ACTION);
            WCHAR text[256] = L"";
            // With no selection CB_GETCURSEL gives CB_ERR (-1), and exitAction stays empty.
            int selected = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
            if (selected >= 0)
                SendMessageW(combo, CB_GETLBTEXT, selected, (LPARAM)text);
            seen->exitAction = text;
            seen->stdoutPath = WindowTextOf(GetDlgItem(shown, IDC_HOST_STDOUT));
            seen->stderrPath = WindowTextOf(GetDlgItem(shown, IDC_HOST_STDERR));
            seen->environment = WindowTextOf(GetDlgItem(shown, IDC_HOST_ENVIRONMENT));
            seen->stopTimeout = WindowTextOf(GetDlgItem(shown, IDC_HOST_STOP_TIMEOUT));
            seen->stdoutReadOnly = IsReadOnly(shown, IDC_HOST_STDOUT);
            seen->environmentReadOnly = IsReadOnly(shown, IDC_HOST_ENVIRONMENT);
            if (edit)
                edit(shown);
            closed = PressOkOrCancel(shown);
        });
    });
    BOOL accepted = ShowHostSettings(MainWindow, ProgramConnection(), service.c_str(), nullptr);
    // No run of this helper may raise a message box. The first box's text is printed to explain a
    // failure.
    EXPECT_TRUE(boxes.Boxes().empty()) << (boxes.Boxes().empty() ? "" : Narrow(boxes.Boxes()[0].text));
    // True only if OK closed the dialog and ShowHostSettings reported acceptance.
    return closed && accepted;
}

TEST_F(HostileValuesTest, HostSettingsKeepUnknownAndOversizedValues)
{
    ASSERT_TRUE(InstallHostedTestService(name, HostedProgramPath(), L"--old"));
    // The dialog shows 99 as an unknown value. 0xFFFFFFFF is the largest DWORD, far above the
    // 600000 the dialog accepts when typed.
    const DWORD action = 99, timeout = 0xFFFFFFFF;
    std::wstring lines;
    // Each piece is 15 units: the 14-character line plus its null. The loop stops at the first
    // size of at least 524288 units. 34953 pieces make 524295 units, and the closing null below
    // brings the value to 524296 units, 1048592 bytes.
    while (lines.size() * sizeof(wchar_t) < ONE_MEGABYTE)
        lines += std::wstring(L"KVT_NAME=value", 15);
    lines += L'\0';
    // The byte range ends at data() + size(), so it includes the closing null and the value ends
    // in two zero units.
    const std::vector<BYTE> environment((const BYTE *)lines.data(),
                                        (const BYTE *)(lines.data() + lines.size()));
    // A number written as the stderr path, which is a text value, so the dialog shows a wrong-type
    // message.
    const DWORD stderrNumber = 0x4341;
    ASSERT_TRUE(WriteValue(name, HOSTING_EXITACTION_NAME, REG_DWORD,
                           std::vector<BYTE>((const BYTE *)&action, (const BYTE *)&action + 4)));
    ASSERT_TRUE(WriteValue(name, HOSTING_STOPTIMEOUT_NAME, REG_DWORD,
                           std::vector<BYTE>((const BYTE *)&timeout, (const BYTE *)&timeout + 4)));
    ASSERT_TRUE(WriteValue(name, HOSTING_STDOUT_NAME, REG_EXPAND_SZ, LongText(ONE_MEGABYTE)));
    ASSERT_TRUE(WriteValue(name, HOSTING_STDERR_NAME, REG_DWORD,
                           std::vector<BYTE>((const BYTE *)&stderrNumber,
                                             (const BYTE *)&stderrNumber + 4)));
    ASSERT_TRUE(WriteValue(name, HOSTING_ENVIRONMENT_NAME, REG_MULTI_SZ, environment));
    // Taken after every odd value is in place, so the runs below are judged against them.
    auto before = RegistrySnapshot(ServiceKeyPath(name));

    HostDialogSeen seen;
    EXPECT_TRUE(RunHostSettings(name, nullptr, &seen));
    EXPECT_EQ(L"未知的值 99", seen.exitAction);
    // The out-of-range timeout is shown as its unsigned decimal rather than replaced.
    EXPECT_EQ(L"4294967295", seen.stopTimeout);
    EXPECT_EQ(TOO_LONG_1MB, seen.stdoutPath);
    EXPECT_EQ(L"类型不对：REG_DWORD", seen.stderrPath);
    // Only the start of the text is checked: the environment placeholder must begin with the
    // too-long prefix.
    EXPECT_EQ(0u, seen.environment.find(L"值太长（")) << Narrow(seen.environment);
    EXPECT_TRUE(seen.stdoutReadOnly);
    EXPECT_TRUE(seen.environmentReadOnly);
    EXPECT_TRUE(ChangedNames(before, RegistrySnapshot(ServiceKeyPath(name))).empty());

    // Only the restart delay changes: only it is written.
    EXPECT_TRUE(RunHostSettings(name, [](HWND dialog) {
        SetDlgItemTextW(dialog, IDC_HOST_RESTART_DELAY, L"2500");
    }, &seen));
    std::vector<std::wstring> changed = ChangedNames(before, RegistrySnapshot(ServiceKeyPath(name)));
    // The 2500 delay is the only value written. The oversized, wrong-type and unknown values stay
    // exactly as written.
    EXPECT_EQ(std::vector<std::wstring>{ L"Parameters\\AppRestartDelay" }, changed);

    // Another action chosen is written.
    EXPECT_TRUE(RunHostSettings(name, [](HWND dialog) {
        // Selects by index, so the combo's item order must match the HOST_EXIT_ values.
        SendDlgItemMessageW(dialog, IDC_HOST_EXIT_ACTION, CB_SETCURSEL, HOST_EXIT_RESTART, 0);
    }, &seen));
    HOST_SETTINGS_FORM form;
    // Read back through the form. The newly chosen action is stored while the out-of-range timeout
    // is still kept.
    LoadHostSettingsForm(ProgramConnection(), name.c_str(), &form);
    EXPECT_EQ((DWORD)HOST_EXIT_RESTART, form.exitAction);
    EXPECT_EQ(timeout, form.stopTimeout);
}

// Characters that change how a text reads show as their code points.
TEST(HiddenCharacterTest, ShownAsCodePoints)
{
    // keepLineBreaks leaves CR LF as they are. Other hidden characters, such as U+202D in that
    // case, are still marked.
    struct {
        const wchar_t *text;
        bool keepLineBreaks;
        const wchar_t *shown;
    } cases[] = {
        { L"invoice\x202Etxt.exe", false, L"invoice[U+202E]txt.exe" },
        { L"Win\x200B" L"dows Update", false, L"Win[U+200B]dows Update" },
        { L"out\x202Egol.exe", false, L"out[U+202E]gol.exe" },
        { L"\xFEFF-abA", false, L"[U+FEFF]-abA" },
        { L"a\x2066" L"b\x2069" L"c\x200F", false, L"a[U+2066]b[U+2069]c[U+200F]" },
        { L"line\r\nnext\t", false, L"line[U+000D][U+000A]next[U+0009]" },
        { L"line\r\nnext\x202D", true, L"line\r\nnext[U+202D]" },
        { L"普通服务 plain", false, L"普通服务 plain" },
    };
    for (const auto &c : cases) {
        // Returns a new buffer, freed with LocalFree after the checks.
        LPWSTR shown = MarkHiddenCharactersAlloc(c.text, c.keepLineBreaks);
        ASSERT_NE(nullptr, shown);
        EXPECT_EQ(std::wstring(c.shown), std::wstring(shown)) << Narrow(c.text);
        // HasHiddenCharacters must be true exactly for the texts that marking changes. Only the
        // plain last case is false.
        EXPECT_EQ(wcscmp(c.text, c.shown) != 0, HasHiddenCharacters(c.text) != FALSE);
        LocalFree(shown);
    }
    // Twelve units fit "abc[U+202E]" (3 + 8 characters plus the terminator), so the output stops
    // there and "def" is dropped.
    WCHAR cut[12];
    MarkHiddenCharacters(L"abc\x202E" L"def", cut, _countof(cut), FALSE);
    EXPECT_STREQ(L"abc[U+202E]", cut);
}

// Names that lie, in the list, in 修改 and in the host settings: shown with
// their code points, and an untouched OK writes nothing back.
TEST_F(HostileValuesTest, NamesThatLieShowTheirHiddenCharacters)
{
    TestServiceOptions options;
    // The zero-width space sits inside the display name. The service name appended to it keeps it
    // unique.
    options.displayName = L"Win\x200B" L"dows Update " + name;
    options.binaryPath = L"C:\\kv\\invoice\x202Etxt.exe";
    ASSERT_TRUE(CreateTestService(name, options));
    // Refreshes the list so the new service has a row before RowOf looks for it.
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    int row = RowOf(name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(L"Win[U+200B]dows Update " + name, ListText(ServiceListView, row, 1));

    auto before = RegistrySnapshot(ServiceKeyPath(name));
    std::wstring display;
    ModifyRun run = RunModify(name, [&](HWND dialog) {
        display = WindowTextOf(GetDlgItem(dialog, IDC_DISPLAY_NAME));
    });
    EXPECT_TRUE(run.closedByOk);
    EXPECT_EQ(L"Win[U+200B]dows Update " + name, display);
    EXPECT_EQ(L"C:\\kv\\invoice[U+202E]txt.exe", run.program);
    // The path with a hidden character is held read-only, so its marked text can never be written
    // back as the binary path.
    EXPECT_TRUE(run.programReadOnly);
    EXPECT_TRUE(ChangedNames(before, RegistrySnapshot(ServiceKeyPath(name))).empty());
    ASSERT_TRUE(DeleteTestService(name));

    // Reuses the name as a hosted service, to test a hidden character in a host setting.
    ASSERT_TRUE(InstallHostedTestService(name, HostedProgramPath(), L"--old"));
    ASSERT_TRUE(WriteValue(name, HOSTING_STDOUT_NAME, REG_EXPAND_SZ, TextBytes(L"C:\\logs\\out\x202Egol.exe")));
    before = RegistrySnapshot(ServiceKeyPath(name));
    HostDialogSeen seen;
    EXPECT_TRUE(RunHostSettings(name, [](HWND dialog) {
        SetDlgItemTextW(dialog, IDC_HOST_RESTART_DELAY, L"2500");
    }, &seen));
    // The stdout path is shown marked and held. An edit of another field still writes only the
    // delay.
    EXPECT_EQ(L"C:\\logs\\out[U+202E]gol.exe", seen.stdoutPath);
    EXPECT_TRUE(seen.stdoutReadOnly);
    EXPECT_EQ(std::vector<std::wstring>{ L"Parameters\\AppRestartDelay" },
              ChangedNames(before, RegistrySnapshot(ServiceKeyPath(name))));
}

}  // namespace
