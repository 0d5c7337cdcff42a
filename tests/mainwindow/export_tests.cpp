// 文件 > 导出列表: the records by the CSV rules, read back field by field by
// a reader of the test's own; the rows as shown or only the selected ones
// from the real list; a file that cannot be written; the save dialog.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

// One record as its field texts, compared whole with EXPECT_EQ, so the number of fields and their
// order both count.
typedef std::vector<std::wstring> Record;

// RFC 4180 reading: fields in quotes may hold the separator, line breaks
// and doubled quotes; records end with CRLF.
std::vector<Record> ParseRecords(const std::wstring &text, wchar_t separator)
{
    std::vector<Record> records;
    Record record;
    std::wstring field;
    // quoted is true between an opening quote and its closing quote; fieldStarted is set once the
    // field has any character, so a quote opens a quoted field only when it comes first in the
    // field.
    bool quoted = false;
    bool fieldStarted = false;
    for (size_t i = 0; i < text.size(); i++) {
        wchar_t c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote, and both characters are used up;
            // e.g. "a""b" reads as a"b.
            if (c == L'"' && i + 1 < text.size() && text[i + 1] == L'"') {
                field += L'"';
                i++;
            } else if (c == L'"') {
                // A single quote ends the quoted part; any characters after it, up to the
                // separator, still join the field through the last branch.
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == L'"' && !fieldStarted) {
            // A quote in the middle of an unquoted field does not reach here and is kept as a
            // plain character.
            quoted = true;
            fieldStarted = true;
        } else if (c == separator) {
            // The separator closes the field even when it is empty, so a,,b gives three fields
            // with an empty middle one.
            record.push_back(field);
            field.clear();
            fieldStarted = false;
        } else if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            // Only CRLF ends a record; a lone CR or LF outside quotes stays in the field, and i++
            // skips the LF.
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            fieldStarted = false;
            i++;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // The text must end right after a CRLF; an empty text gives no records and passes both checks.
    EXPECT_FALSE(quoted) << "a quoted field never ends";
    EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CRLF";
    return records;
}

// The file's bytes: a UTF-8 byte-order mark, then UTF-8 text.
bool ReadUtf8File(const std::wstring &path, std::wstring *text)
{
    // A missing file gives false.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                              NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // The buffer is sized from the low 32 bits of the file size and filled in one read.
    std::string bytes(GetFileSize(file, NULL), '\0');
    DWORD read = 0;
    BOOL ok = ReadFile(file, &bytes[0], (DWORD)bytes.size(), &read, NULL);
    CloseHandle(file);
    // Fails unless every byte was read and the text starts with the three-byte UTF-8 byte-order
    // mark; the mark is skipped below.
    if (!ok || read != bytes.size() || bytes.compare(0, 3, "\xEF\xBB\xBF") != 0)
        return false;
    // The first pass only asks for the length in UTF-16 units, and MB_ERR_INVALID_CHARS turns an
    // invalid UTF-8 sequence into failure.
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + 3,
                                     (int)bytes.size() - 3, NULL, 0);
    // A zero length is a failure only when bytes follow the mark; a file holding just the mark
    // reads as an empty text.
    if (length <= 0 && bytes.size() > 3)
        return false;
    text->assign(length, L'\0');
    // The second pass fills the sized string.
    MultiByteToWideChar(CP_UTF8, 0, bytes.data() + 3, (int)bytes.size() - 3, &(*text)[0], length);
    return true;
}

// The header line that starts every file export: internal name, display name, state.
const Record HEADER = { L"内部标识", L"显示名称", L"状态" };

// A folder of the test's own under the temporary folder, removed with
// everything in it.
class ScopedFolder {
public:
    // The folder name carries the process id, so test processes running at once use different
    // folders; path_ then ends with a backslash so names can be appended directly.
    ScopedFolder()
    {
        WCHAR base[MAX_PATH];
        GetTempPathW(_countof(base), base);
        path_ = std::wstring(base) + L"kvt_export_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), NULL);
        path_ += L"\\";
    }
    ~ScopedFolder()
    {
        // The read-only attribute is cleared first, since a test leaves a read-only file behind;
        // an entry that is not a file is removed as an empty folder.
        for (const std::wstring &name : Files()) {
            SetFileAttributesW((path_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileW((path_ + name).c_str()))
                RemoveDirectoryW((path_ + name).c_str());
        }
        // The folder itself goes last, once it is empty.
        RemoveDirectoryW(path_.c_str());
    }
    const std::wstring &path() const { return path_; }
    // Names of the entries directly in the folder, without . and ..; a missing folder gives an
    // empty list.
    std::vector<std::wstring> Files() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((path_ + L"*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            if (lstrcmpW(data.cFileName, L".") && lstrcmpW(data.cFileName, L".."))
                names.push_back(data.cFileName);
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return names;
    }

private:
    std::wstring path_;
};

// Separators, quotes, CR, LF, CRLF, tabs, full-width punctuation, empty fields and edge spaces
// must each come back unchanged after formatting and reading, in both formats, behind the header
// record.
TEST(ExportFormatTest, AwkwardFieldsSurviveARoundTripInBothFormats)
{
    const std::vector<Record> records = {
        { L"plain", L"普通服务", L"正在运行" },
        { L"comma,name", L"逗号,显示名称", L"已经停止" },
        { L"quote\"name", L"\"整个引号\"", L"\"" },
        { L"line\r\nbreak", L"换行\n名称", L"回车\r" },
        { L"tab\tname", L"中文，全角标点“引号”", L"" },
        { L"", L"  spaces at both ends  ", L"," },
    };
    for (int format : { EXPORT_CSV, EXPORT_TAB_SEPARATED }) {
        SCOPED_TRACE(format == EXPORT_CSV ? "csv" : "tab");
        // FormatExportRecords takes the fields flat, three per record in row order; the pointers
        // point into records, which outlives the call.
        std::vector<LPCWSTR> cells;
        for (const Record &record : records)
            for (const std::wstring &field : record)
                cells.push_back(field.c_str());
        // The count passed is of records, not cells.
        LPWSTR text = FormatExportRecords(cells.data(), (int)records.size(), format);
        ASSERT_TRUE(text);
        std::vector<Record> read = ParseRecords(text, format == EXPORT_CSV ? L',' : L'\t');
        free(text);
        // One more record than given, for the header line.
        ASSERT_EQ(records.size() + 1, read.size());
        EXPECT_EQ(HEADER, read[0]);
        for (size_t i = 0; i < records.size(); i++)
            EXPECT_EQ(records[i], read[i + 1]) << "record " << i;
    }
}

// Exact text for one record: only a field holding the format's own separator, a quote or a line
// break is quoted, with inner quotes doubled; e.g. a,b is quoted in CSV but written bare in the
// tab format, and a space never needs quotes.
TEST(ExportFormatTest, QuotesOnlyTheFieldsThatNeedThem)
{
    struct {
        const wchar_t *field;
        int format;
        const wchar_t *written;
    } cases[] = {
        { L"a b", EXPORT_CSV, L"a b" },
        { L"a,b", EXPORT_CSV, L"\"a,b\"" },
        { L"a,b", EXPORT_TAB_SEPARATED, L"a,b" },
        { L"a\tb", EXPORT_TAB_SEPARATED, L"\"a\tb\"" },
        { L"a\"b", EXPORT_CSV, L"\"a\"\"b\"" },
        { L"a\nb", EXPORT_TAB_SEPARATED, L"\"a\nb\"" },
        { L"", EXPORT_CSV, L"" },
    };
    for (const auto &c : cases) {
        // The other two cells are plain, so only the first field's quoting varies.
        LPCWSTR cells[3] = { c.field, L"x", L"y" };
        LPWSTR text = FormatExportRecords(cells, 1, c.format);
        ASSERT_TRUE(text);
        std::wstring separator = c.format == EXPORT_CSV ? L"," : L"\t";
        // The header fields are plain and joined by the separator, and every line, the last one
        // too, ends with CRLF.
        std::wstring expected = HEADER[0] + separator + HEADER[1] + separator + HEADER[2] +
                                L"\r\n" + c.written + separator + L"x" + separator + L"y\r\n";
        EXPECT_EQ(expected, std::wstring(text)) << Narrow(c.field);
        free(text);
    }
}

// A path under a missing folder, a read-only file and a name taken by a folder must each fail with
// a last-error code, add no file, and leave the read-only file's old text as it was.
TEST(ExportFileTest, FileThatCannotBeWrittenFailsAndLeavesNothingBehind)
{
    ScopedFolder folder;
    std::wstring readOnly = folder.path() + L"只读.csv";
    std::wstring directory = folder.path() + L"folder.csv";
    // The file is written the way ReadUtf8File reads it back at the end: a byte-order mark, then
    // UTF-8.
    ASSERT_TRUE(WriteExportFile(readOnly.c_str(), L"旧内容\r\n"));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), NULL));

    struct {
        const char *title;
        std::wstring path;
    } cases[] = {
        { "missing folder", folder.path() + L"没有\\list.csv" },
        { "read-only file", readOnly },
        { "a folder of that name", directory },
    };
    for (const auto &c : cases) {
        // The last error is cleared first, so the check below sees a code set by this failed call.
        SetLastError(NO_ERROR);
        EXPECT_FALSE(WriteExportFile(c.path.c_str(), L"新内容\r\n")) << c.title;
        EXPECT_NE((DWORD)NO_ERROR, GetLastError()) << c.title;
        // No temporary or partial file may remain beside the two that the test made.
        EXPECT_EQ((std::vector<std::wstring>{ L"folder.csv", L"只读.csv" }), folder.Files())
            << c.title << ": only the two files of the test";
    }
    std::wstring text;
    ASSERT_TRUE(ReadUtf8File(readOnly, &text));
    EXPECT_EQ(L"旧内容\r\n", text);
}

TEST(ExportFileTest, ExistingFileIsReplacedWhole)
{
    ScopedFolder folder;
    std::wstring path = folder.path() + L"服务列表.csv";
    // A 5000-character text first, so that a shorter write leaving a tail behind would show.
    ASSERT_TRUE(WriteExportFile(path.c_str(), std::wstring(5000, L'长').c_str()));
    ASSERT_TRUE(WriteExportFile(path.c_str(), L"短\r\n"));
    std::wstring text;
    ASSERT_TRUE(ReadUtf8File(path, &text));
    EXPECT_EQ(L"短\r\n", text);
    // The replacement leaves no second file in the folder.
    EXPECT_EQ(std::vector<std::wstring>{ L"服务列表.csv" }, folder.Files());
}

// Services whose names and display names need quoting, exported from the
// real list as it is shown, sorted, and then only the selected rows.
class ExportListTest : public testing::Test {
protected:
    // Creates four services whose internal or display names hold a comma, quotes, a CRLF or
    // Chinese text, then opens the main window and refreshes the list.
    void SetUp() override
    {
        struct {
            const wchar_t *suffix;
            const wchar_t *displayName;
        } awkward[] = {
            { L",comma", L"逗号,服务" },
            { L"\"quote", L"引号\"服务\"" },
            { L"_break", L"换行\r\n服务" },
            { L"_chinese", L"中文服务名称" },
        };
        for (const auto &a : awkward) {
            TestServiceOptions options;
            options.displayName = a.displayName;
            // The suffix puts the awkward character into the internal name as well.
            std::wstring name = UniqueServiceName(L"export") + a.suffix;
            ASSERT_TRUE(CreateTestService(name, options)) << Narrow(name);
            names.push_back(name);
        }
        ASSERT_TRUE(CreateTestMainWindow());
        SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    }
    void TearDown() override
    {
        DestroyTestMainWindow();
        for (const std::wstring &name : names)
            DeleteTestService(name);
    }

    // Builds the expected export from the list itself: the header, then, in display order, each
    // row or only the selected ones, with the three texts from the row's stored record.
    std::vector<Record> ShownRecords(bool selectedOnly)
    {
        std::vector<Record> records = { HEADER };
        int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
        for (int row = 0; row < count; row++) {
            if (selectedOnly &&
                !(SendMessageW(ServiceListView, LVM_GETITEMSTATE, row, LVIS_SELECTED) &
                  LVIS_SELECTED))
                continue;
            // The stored texts of the rows: the list shows a line break
            // as its code point, the export writes the text itself.
            const SERVICE_RECORD *record = RowRecord(row);
            // The row's first column must show the record's name, so RowRecord and the row agree.
            EXPECT_EQ(ListText(ServiceListView, row, 0), record->name);
            records.push_back({ RecordCellText(record, 0), RecordCellText(record, 1),
                                RecordCellText(record, 2) });
        }
        return records;
    }

    // Exports through ExportServiceRows and reads the file back; an unreadable file yields no
    // records, so the comparison that follows fails as well.
    std::vector<Record> Exported(const std::wstring &path, int format, bool selectedOnly)
    {
        EXPECT_TRUE(ExportServiceRows(path.c_str(), format, selectedOnly));
        std::wstring text;
        EXPECT_TRUE(ReadUtf8File(path, &text));
        return ParseRecords(text, format == EXPORT_CSV ? L',' : L'\t');
    }

    // Every service made in SetUp or by a test; TearDown deletes them all.
    std::vector<std::wstring> names;
    // Each test's own folder, emptied and removed when the fixture is destroyed.
    ScopedFolder folder;
};

TEST_F(ExportListTest, RowsAsShownOrOnlyTheSelectedOnesFieldByField)
{
    std::wstring path = folder.path() + L"services.csv";
    // Sorted on column 1 so that the export must follow the shown order rather than the order of
    // creation.
    SortServiceList(1);
    std::vector<Record> shown = ShownRecords(false);
    for (const std::wstring &name : names) {
        int row = RowOf(name);
        ASSERT_GE(row, 0) << Narrow(name);
        // shown holds the header at index 0, so row r is at r + 1.
        EXPECT_EQ(name, shown[row + 1][0]);
    }
    for (int format : { EXPORT_CSV, EXPORT_TAB_SEPARATED }) {
        SCOPED_TRACE(format);
        // The same path is written over in each format.
        EXPECT_EQ(shown, Exported(path, format, false));
    }

    // The state filter applies too: 非活动 lists the stopped services alone.
    ChooseFilter(StateCombo, 2);
    // With the filter on, the export must match the fewer rows now shown.
    EXPECT_EQ(ShownRecords(false), Exported(path, EXPORT_CSV, false));

    for (const std::wstring &name : { names[0], names[2] })
        ListView_SetItemState(ServiceListView, RowOf(name), LVIS_SELECTED, LVIS_SELECTED);
    std::vector<Record> selected = ShownRecords(true);
    // The header plus the two rows, so no other row was selected.
    ASSERT_EQ(3u, selected.size());
    EXPECT_EQ(selected, Exported(path, EXPORT_CSV, true));
}

// Drives the save dialog once its options below have been created: a
// thread timer looks for them, types the file name and presses 保存.
HWND SaveDialog;
// The file name that DriveSaveDialog types into the dialog.
std::wstring SavePath;
// Whether the IDC_EXPORT_SELECTED box was checked when the dialog's options were first found.
bool SaveCheckedAtFirst;
// How many save dialogs were answered during one export; more than one means the dialog came back.
int SaveDialogsDriven;

// Runs on every timer tick and does nothing until the dialog has its child options dialog holding
// IDC_EXPORT_SELECTED; then it answers that dialog once.
void CALLBACK DriveSaveDialog(HWND, UINT, UINT_PTR, DWORD)
{
    if (!SaveDialog || !IsWindow(SaveDialog))
        return;
    HWND options = FindWindowExW(SaveDialog, NULL, L"#32770", NULL);
    HWND box = options ? GetDlgItem(options, IDC_EXPORT_SELECTED) : NULL;
    if (!box)
        return;
    // SaveDialog is cleared before answering, so later ticks leave this dialog alone and a further
    // save dialog can be caught by the driver callback.
    HWND dialog = SaveDialog;
    SaveDialog = NULL;
    SaveDialogsDriven++;
    SaveCheckedAtFirst = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // The name is set in both cmb13 and edt1, since the dialog's file-name control can be either
    // one.
    SetDlgItemTextW(dialog, cmb13, SavePath.c_str());
    SetDlgItemTextW(dialog, edt1, SavePath.c_str());
    // Posted rather than sent, so the click runs in the dialog's own loop after this callback
    // returns.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dialog, IDOK));
}

// Runs 导出列表 with the save dialog answered with the path; answers the
// message boxes shown.
std::vector<RecordedMessageBox> ExportThroughTheDialog(const std::wstring &path,
                                                       std::vector<int> answers)
{
    SavePath = path;
    SaveDialog = NULL;
    SaveDialogsDriven = 0;
    // A dialog is taken only while none is waiting, so the one being driven is not replaced.
    DialogDriver driver([](HWND dialog) {
        if (!SaveDialog)
            SaveDialog = dialog;
    });
    MessageBoxDriver boxes(answers);
    // A thread timer with no window: its ticks are dispatched by the modal loops of the save
    // dialog and the message boxes, which run inside the SendMessageW below.
    UINT_PTR timer = SetTimer(NULL, 0, 50, DriveSaveDialog);
    SendMessageW(MainWindow, WM_COMMAND, IDM_EXPORT, 0);
    // SendMessageW returns only once the export and all its boxes are done, so the timer is killed
    // only then.
    KillTimer(NULL, timer);
    return boxes.Boxes();
}

// The dialog itself: the file name typed, the checkbox for the selected
// rows, and the message for a file that cannot be replaced.
TEST_F(ExportListTest, SaveDialogWritesTheChosenFileAndSaysWhenItCannot)
{
    std::wstring path = folder.path() + L"导出.csv";
    // Row index -1 clears every row's selection; then names[1] and names[3] are selected, so the
    // box should start checked.
    ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(ServiceListView, RowOf(names[1]), LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(ServiceListView, RowOf(names[3]), LVIS_SELECTED, LVIS_SELECTED);

    // A new file needs no message box.
    EXPECT_TRUE(ExportThroughTheDialog(path, {}).empty());
    EXPECT_EQ(1, SaveDialogsDriven);
    EXPECT_TRUE(SaveCheckedAtFirst);    // two rows selected
    std::wstring text;
    ASSERT_TRUE(ReadUtf8File(path, &text));
    // After the header the file holds just the two selected rows.
    EXPECT_EQ(ShownRecords(true), ParseRecords(text, L','));

    // Read-only now: the overwrite question is answered yes, and the write
    // fails with Kelvane's message naming the file; the file stays as it was.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    // A third row is selected, so a write that got through would give four records instead of
    // three.
    ListView_SetItemState(ServiceListView, RowOf(names[0]), LVIS_SELECTED, LVIS_SELECTED);
    // The answers are used in order: IDYES for the overwrite question, IDOK for the error message.
    std::vector<RecordedMessageBox> boxes = ExportThroughTheDialog(path, { IDYES, IDOK });
    EXPECT_EQ(1, SaveDialogsDriven);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(AppCaption, boxes.back().caption);
    // The error text starts with 无法写入文件 and the full path.
    EXPECT_EQ(0u, boxes.back().text.find(L"无法写入文件 " + path)) << Narrow(boxes.back().text);
    ASSERT_TRUE(ReadUtf8File(path, &text));
    // The header and the first export's two rows: the file was not changed.
    EXPECT_EQ(3u, ParseRecords(text, L',').size());
}

}  // namespace

namespace {

// A cell a spreadsheet would evaluate is written with an apostrophe before
// it, in the files and on the clipboard alike; the rest of the cell follows
// the format's own rules.
TEST(ExportFormatTest, FormulaCellsAreWrittenAsText)
{
    // The exact cell for CSV, the tab format and the clipboard; the clipboard writes tab, CR and
    // LF as U+2409, U+240D and U+240A and quotes nothing, while a leading letter or space adds no
    // apostrophe.
    struct {
        const wchar_t *cell;
        const wchar_t *csv;
        const wchar_t *tab;
        const wchar_t *clipboard;
    } cases[] = {
        { L"=cmd|' /C calc'!A0", L"'=cmd|' /C calc'!A0", L"'=cmd|' /C calc'!A0",
          L"'=cmd|' /C calc'!A0" },
        { L"=HYPERLINK(\"http://x\",\"y\")", L"\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"",
          L"\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"", L"'=HYPERLINK(\"http://x\",\"y\")" },
        { L"+1", L"'+1", L"'+1", L"'+1" },
        { L"-2+3", L"'-2+3", L"'-2+3", L"'-2+3" },
        { L"@SUM(A1)", L"'@SUM(A1)", L"'@SUM(A1)", L"'@SUM(A1)" },
        { L"\t=1", L"'\t=1", L"\"'\t=1\"", L"'\x2409=1" },
        { L"\r=1", L"\"'\r=1\"", L"\"'\r=1\"", L"'\x240D=1" },
        { L"a=b", L"a=b", L"a=b", L"a=b" },
        { L" =1", L" =1", L" =1", L" =1" },
        { L"a\tb\r\nc", L"\"a\tb\r\nc\"", L"\"a\tb\r\nc\"", L"a\x2409" L"b\x240D\x240A" L"c" },
    };
    for (const auto &c : cases) {
        LPCWSTR cells[3] = { L"name", c.cell, L"x" };
        // The clipboard has no header line and ends each line with a tab before the CRLF.
        struct {
            int format;
            const wchar_t *written;
            std::wstring separator;
            bool header;
            std::wstring end;
        } formats[] = {
            { EXPORT_CSV, c.csv, L",", true, L"\r\n" },
            { EXPORT_TAB_SEPARATED, c.tab, L"\t", true, L"\r\n" },
            { EXPORT_CLIPBOARD, c.clipboard, L"\t", false, L"\t\r\n" },
        };
        for (const auto &f : formats) {
            LPWSTR text = FormatExportRecords(cells, 1, f.format);
            ASSERT_TRUE(text);
            std::wstring expected;
            if (f.header)
                expected = HEADER[0] + f.separator + HEADER[1] + f.separator + HEADER[2] + L"\r\n";
            expected += L"name" + f.separator + f.written + f.separator + L"x" + f.end;
            EXPECT_EQ(expected, std::wstring(text)) << Narrow(c.cell) << " format " << f.format;
            LocalFree(text);
        }
    }
}

// Three 600-character cells must each appear whole in every format, so no cell is cut to a fixed
// length.
TEST(ExportFormatTest, LongCellsAreWrittenWhole)
{
    const std::wstring cell(600, L'长');
    LPCWSTR cells[3] = { cell.c_str(), cell.c_str(), cell.c_str() };
    for (int format : { EXPORT_CSV, EXPORT_TAB_SEPARATED, EXPORT_CLIPBOARD }) {
        LPWSTR text = FormatExportRecords(cells, 1, format);
        ASSERT_TRUE(text);
        std::wstring written(text);
        LocalFree(text);
        size_t found = 0, count = 0;
        // Counts occurrences that do not overlap; a cut cell would give fewer than three.
        while ((found = written.find(cell, found)) != std::wstring::npos) {
            count++;
            found += cell.size();
        }
        EXPECT_EQ(3u, count) << format;
    }
}

}  // namespace

// The real list: a service whose display name is a formula and one whose
// display name holds a line break, exported and copied.
TEST_F(ExportListTest, FormulaAndBreakReachFileAndClipboardAsText)
{
    // A new stopped service whose display name starts with =; the _break service from SetUp
    // supplies the line break.
    TestServiceOptions options;
    options.displayName = L"=cmd|' /C calc'!A0";
    std::wstring formula = UniqueServiceName(L"export") + L"_formula";
    ASSERT_TRUE(CreateTestService(formula, options));
    names.push_back(formula);
    // The refresh gives the new service its row.
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    std::wstring broken;
    // Finds the service from SetUp whose display name holds a CRLF.
    for (const std::wstring &name : names)
        if (name.find(L"_break") != std::wstring::npos)
            broken = name;

    std::wstring path = folder.path() + L"formula.csv";
    std::vector<Record> exported = Exported(path, EXPORT_CSV, false);
    int row = RowOf(formula);
    ASSERT_GE(row, 0);
    ASSERT_LT(row + 1, (int)exported.size());
    // The parsed CSV field keeps the apostrophe, so the cell reached the file as text.
    EXPECT_EQ(L"'=cmd|' /C calc'!A0", exported[row + 1][1]);

    SelectOnly({ RowOf(formula), RowOf(broken) });
    {
        // A scope of its own, so any message box the copy shows is answered and the driver is gone
        // before the clipboard is read.
        MessageBoxDriver boxes;
        SendMessageW(MainWindow, WM_COMMAND, IDM_COPY, 0);
    }
    ASSERT_TRUE(OpenClipboard(MainWindow));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    // An empty text when the clipboard has no Unicode text, so the searches below fail.
    std::wstring text = data ? (LPCWSTR)GlobalLock(data) : L"";
    if (data)
        GlobalUnlock(data);
    CloseClipboard();
    // One line a row, three cells each.
    EXPECT_NE(std::wstring::npos, text.find(formula + L"\t'=cmd|' /C calc'!A0\t已经停止\t\r\n"))
        << Narrow(text);
    // The CRLF in the display name appears as U+240D U+240A, so the copied row stays on one line.
    EXPECT_NE(std::wstring::npos, text.find(broken + L"\t换行\x240D\x240A服务\t已经停止\t\r\n"))
        << Narrow(text);
    // Counts CRLFs: two selected rows and no header give exactly two lines.
    size_t lines = 0;
    for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2))
        lines++;
    EXPECT_EQ(2u, lines);
}
