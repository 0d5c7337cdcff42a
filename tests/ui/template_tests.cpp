// Dialog templates with the theme's font: the conversion of the theme font,
// the rewrite of templates built here in memory (well formed and malformed),
// the dialogs created from rewritten copies, the loader and modal runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "test_dialogs.h"
#include "test_support.h"
#include "ui/ui.h"
#include "wine_gaps.h"

namespace {

// Ordinal class atoms that dialog templates use for the predefined Button, Edit and Static
// controls.
const WORD BUTTON_CLASS = 0x0080;
const WORD EDIT_CLASS = 0x0081;
const WORD STATIC_CLASS = 0x0082;
// Registered by TestDialogClass; templates name it either as a string or through its atom.
const wchar_t TEST_DIALOG_CLASS[] = L"KelvaneTemplateTestDialog";
const wchar_t LONG_FACE[] = L"Microsoft YaHei UI";   // longer than "MS Shell Dlg"
const wchar_t SHORT_FACE[] = L"宋体";                 // shorter

// A menu, class or item class/text field: nothing, an ordinal or a string.
struct NameOrOrdinal {
    // With ordinal false and an empty name, the field is written as a single zero word, the
    // template's form for none.
    bool ordinal = false;
    WORD value = 0;
    std::wstring name;
};

NameOrOrdinal Ordinal(WORD value) { return { true, value, L"" }; }
NameOrOrdinal Name(const std::wstring &name) { return { false, 0, name }; }

struct ItemShape {
    DWORD id;
    NameOrOrdinal windowClass;
    std::wstring text;
    std::wstring expectedClass;   // what GetClassNameW answers for the control
    std::vector<BYTE> extra;      // creation data
};

struct TemplateShape {
    bool extended = true;
    // The defaults give an extended template with a font block (DS_SETFONT), 8 pt MS Shell Dlg,
    // weight 400 and charset 1. There is no menu, the system dialog class and no items; each case
    // changes only what it tests.
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    NameOrOrdinal menu;
    NameOrOrdinal windowClass;
    std::wstring title = L"测试对话框";
    WORD pointSize = 8;
    WORD weight = 400;
    BYTE italic = 0;
    BYTE charset = 1;
    std::wstring face = L"MS Shell Dlg";
    std::vector<ItemShape> items;
};

// A template's bytes and where its parts start, known from the building
// rather than from parsing.
struct BuiltTemplate {
    std::vector<BYTE> bytes;
    // 12 in an extended template (after version, signature, help id and extended style) and 0 in a
    // classic one.
    size_t styleOffset;
    size_t fontOffset;    // just past the title
    size_t itemsOffset;   // first item (size of the data when there are none)
};

void PutWord(std::vector<BYTE> &bytes, WORD value)
{
    // Little-endian, low byte first, as template fields are stored.
    bytes.push_back(LOBYTE(value));
    bytes.push_back(HIBYTE(value));
}

void PutDword(std::vector<BYTE> &bytes, DWORD value)
{
    PutWord(bytes, LOWORD(value));
    PutWord(bytes, HIWORD(value));
}

void PutString(std::vector<BYTE> &bytes, const std::wstring &text)
{
    // UTF-16 code units followed by a zero word; an empty string becomes the zero word alone.
    for (wchar_t character : text)
        PutWord(bytes, character);
    PutWord(bytes, 0);
}

void PutNameOrOrdinal(std::vector<BYTE> &bytes, const NameOrOrdinal &field)
{
    // An ordinal is the mark 0xFFFF followed by its value; anything else is a terminated string.
    if (field.ordinal) {
        PutWord(bytes, 0xFFFF);
        PutWord(bytes, field.value);
    } else {
        PutString(bytes, field.name);
    }
}

// Lays out an extended or a classic template byte by byte and records where the style, the font
// block and the first item start. The extended header is 26 bytes with the item count at offset
// 16; the classic header is 18 bytes. Menu, class, title, the optional font block and the items
// follow, each item on a 4-byte boundary.
BuiltTemplate BuildTemplate(const TemplateShape &shape)
{
    BuiltTemplate built;
    std::vector<BYTE> &b = built.bytes;
    WORD count = (WORD)shape.items.size();

    if (shape.extended) {
        // Version 1 and signature 0xFFFF mark the extended form.
        PutWord(b, 1);
        PutWord(b, 0xFFFF);
        PutDword(b, 0);   // help id
        PutDword(b, 0);   // extended style
        built.styleOffset = b.size();
        PutDword(b, shape.style);
    } else {
        built.styleOffset = b.size();
        PutDword(b, shape.style);
        PutDword(b, 0);
    }
    // Item count, then x, y, width and height in dialog units: position 0,0 and size 220 x 90.
    PutWord(b, count);
    PutWord(b, 0);
    PutWord(b, 0);
    PutWord(b, 220);
    PutWord(b, 90);
    PutNameOrOrdinal(b, shape.menu);
    PutNameOrOrdinal(b, shape.windowClass);
    PutString(b, shape.title);
    built.fontOffset = b.size();
    // The font block exists only with DS_SETFONT. It holds the point size, then for the extended
    // form weight, italic and charset, then the face; fontOffset marks where the block starts or
    // would start.
    if (shape.style & DS_SETFONT) {
        PutWord(b, shape.pointSize);
        if (shape.extended) {
            PutWord(b, shape.weight);
            b.push_back(shape.italic);
            b.push_back(shape.charset);
        }
        PutString(b, shape.face);
    }
    // The first item starts on the next 4-byte boundary, so data ending at 74 gives 76. With no
    // items nothing is padded, and itemsOffset is the data size.
    built.itemsOffset = count ? (b.size() + 3) & ~(size_t)3 : b.size();

    // Items are stacked 16 dialog units apart from y = 4, each 120 x 12 at x = 7.
    short y = 4;
    for (const ItemShape &item : shape.items) {
        while (b.size() % 4)
            b.push_back(0);
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
        // Extended items put help id and extended style before the style and carry a DWORD id.
        // Classic items have style, then extended style, and a WORD id.
        if (shape.extended) {
            PutDword(b, 0);
            PutDword(b, 0);
            PutDword(b, style);
        } else {
            PutDword(b, style);
            PutDword(b, 0);
        }
        PutWord(b, 7);
        PutWord(b, (WORD)y);
        PutWord(b, 120);
        PutWord(b, 12);
        y += 16;
        if (shape.extended)
            PutDword(b, item.id);
        else
            PutWord(b, (WORD)item.id);
        PutNameOrOrdinal(b, item.windowClass);
        PutString(b, item.text);
        // Creation data is a size word followed by its bytes. The last item of ThreeItems ends
        // with 4 of them, which the malformed cases rely on.
        PutWord(b, (WORD)item.extra.size());
        b.insert(b.end(), item.extra.begin(), item.extra.end());
    }
    return built;
}

std::vector<ItemShape> ThreeItems()
{
    // One control of each kind, with the class given by ordinal and by string, and creation data
    // on the last item.
    return {
        { 101, Ordinal(STATIC_CLASS), L"服务名称：", L"Static", {} },
        { 102, Name(L"Edit"), L"内部标识", L"Edit", {} },
        { IDOK, Ordinal(BUTTON_CLASS), L"确定", L"Button", { 0x11, 0x22, 0x33, 0x44 } },
    };
}

// Rounds up to a multiple of 4: 74 becomes 76, and 76 stays.
DWORD Align4(DWORD offset) { return (offset + 3) & ~(DWORD)3; }

WORD WordAt(const BYTE *bytes, size_t offset)
{
    WORD value;
    // memcpy reads the value whatever the alignment of offset.
    memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

DWORD DwordAt(const BYTE *bytes, size_t offset)
{
    DWORD value;
    memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

std::wstring StringAt(const BYTE *bytes, size_t offset)
{
    std::wstring text;
    // Reads words from offset until a zero word, with no bound, so it is used only where a
    // terminator is known to exist.
    for (WORD character; (character = WordAt(bytes, offset)) != 0; offset += 2)
        text.push_back((wchar_t)character);
    return text;
}

// A 4-byte aligned buffer followed (after at most 3 bytes of alignment) by a
// page that may not be touched: a read or write past the capacity crashes
// the test.
class GuardedBuffer {
public:
    // Rounds capacity up to whole pages, reserves one more page and makes that last page
    // PAGE_NOACCESS. The data starts capacity bytes before the guard, rounded down to a multiple
    // of 4; base_ is page aligned, so the data stays 4-byte aligned. Example with 4096-byte pages
    // and capacity 150: data at base_ + 3946 is rounded to 3944 and ends two bytes before the
    // guard. If VirtualAlloc fails, data_ is null.
    explicit GuardedBuffer(size_t capacity) : capacity_(capacity)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_t page = info.dwPageSize;
        size_t usable = (capacity + page - 1) / page * page;
        size_ = usable + page;
        base_ = (BYTE *)VirtualAlloc(NULL, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        if (base_)
            VirtualProtect(base_ + usable, page, PAGE_NOACCESS, &old);
        data_ = base_ ? (BYTE *)((UINT_PTR)(base_ + usable - capacity) & ~(UINT_PTR)3) : nullptr;
    }
    ~GuardedBuffer()
    {
        // MEM_RELEASE with size 0 frees the whole reservation, guard page included.
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    BYTE *Data() const { return data_; }
    size_t Capacity() const { return capacity_; }
    // A snapshot of all capacity bytes, compared before and after a refused rewrite to show that
    // nothing changed.
    std::vector<BYTE> Contents() const { return std::vector<BYTE>(data_, data_ + capacity_); }

private:
    size_t capacity_;
    size_t size_ = 0;
    BYTE *base_ = nullptr;
    BYTE *data_ = nullptr;
};

// Copies size bytes into the guarded buffer; its remaining bytes hold fill.
void Fill(GuardedBuffer &buffer, const std::vector<BYTE> &bytes, size_t size, BYTE fill)
{
    // The whole capacity is set to fill first, so the bytes past size are known and any write to
    // them shows up in Contents.
    memset(buffer.Data(), fill, buffer.Capacity());
    memcpy(buffer.Data(), bytes.data(), size);
}

std::wstring FontFace(HWND window)
{
    HFONT font = (HFONT)SendMessageW(window, WM_GETFONT, 0, 0);
    LOGFONTW logFont = {};
    // A marker text instead of a face, so a comparison against an expected face fails with a
    // readable value.
    if (!font || !GetObjectW(font, sizeof(logFont), &logFont))
        return L"(no font)";
    return logFont.lfFaceName;
}

LONG FontHeight(HWND window)
{
    HFONT font = (HFONT)SendMessageW(window, WM_GETFONT, 0, 0);
    LOGFONTW logFont = {};
    if (!font || !GetObjectW(font, sizeof(logFont), &logFont))
        return 0;
    return logFont.lfHeight;
}

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

// Registers the class once, with DefDlgProcW as window procedure and DLGWINDOWEXTRA extra bytes,
// as a class named in a dialog template needs. The atom is cached in a static; if registration
// fails, 0 is returned and the next call tries again.
ATOM TestDialogClass()
{
    static ATOM atom = 0;
    if (!atom) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefDlgProcW;
        windowClass.cbWndExtra = DLGWINDOWEXTRA;
        windowClass.hInstance = AppInstance;
        windowClass.hCursor = LoadCursorW(NULL, IDC_ARROW);
        windowClass.lpszClassName = TEST_DIALOG_CLASS;
        atom = RegisterClassW(&windowClass);
    }
    return atom;
}

// ---------------------------------------------------------------------------
// The theme font

TEST(ThemeFontToDialogFont, ConvertsTheHeightToPointsAtTheResolution)
{
    // Each case's points are |height| x 72 / DPI rounded to nearest, with 0 turned into 8.
    struct {
        LONG height;
        int resolution;
        WORD points;
    } cases[] = {
        { -12, 96, 9 },    // the usual 9 pt message-box font
        { 12, 96, 9 },     // a cell height is taken by its absolute value too
        { -11, 96, 8 },    // 8.25
        { -13, 96, 10 },   // 9.75 rounds up
        { -15, 96, 11 },   // 11.25
        { -16, 120, 10 },  // 9.6 at 120 dpi
        { -24, 192, 9 },
        { 0, 96, 8 },      // no height: 0 points become 8
        { -1, 300, 8 },    // 0.24 points: 0, so 8
        { -1, 96, 1 },     // 0.75 rounds to 1, not 8
    };
    for (const auto &c : cases) {
        LOGFONTW font = {};
        font.lfHeight = c.height;
        // The face must come through unchanged whatever the height.
        lstrcpyW(font.lfFaceName, L"Microsoft YaHei UI");
        WORD points = 0;
        WCHAR face[DIALOG_FACE_LENGTH] = L"";
        ThemeFontToDialogFont(&font, c.resolution, &points, face);
        EXPECT_EQ(c.points, points) << c.height << " at " << c.resolution;
        EXPECT_STREQ(L"Microsoft YaHei UI", face);
    }
}

TEST(ThemeFontToDialogFont, CutsAnUnterminatedFaceTo31Characters)
{
    LOGFONTW font = {};
    font.lfHeight = -12;
    for (WCHAR &character : font.lfFaceName)
        character = L'字';   // all 32 characters, no NUL
    // The destination is 8 elements longer than DIALOG_FACE_LENGTH and filled with '#', so any
    // write past the face buffer's length changes a sentinel.
    WCHAR face[DIALOG_FACE_LENGTH + 8];
    for (WCHAR &character : face)
        character = L'#';
    WORD points = 0;
    ThemeFontToDialogFont(&font, 96, &points, face);
    EXPECT_EQ(std::wstring(31, L'字'), std::wstring(face));
    for (size_t i = DIALOG_FACE_LENGTH; i < _countof(face); i++)
        EXPECT_EQ(L'#', face[i]) << "written past the face buffer at " << i;
}

// The suite's Wine prefix is themed, and its theme's message box font is
// 12-pixel "MS Shell Dlg" (measured with GetThemeSysFont): 9 points at
// 96 DPI.
TEST(GetThemeDialogFont, GivesTheFontOfTheTestPrefixsTheme)
{
    SKIP_UNLESS_ON_THE_MEASURED_TEST_PREFIX();
    // Sentinels that a failed call would leave in place.
    WORD points = 0xBEEF;
    WCHAR face[DIALOG_FACE_LENGTH] = L"untouched";
    ASSERT_TRUE(GetThemeDialogFont(&points, face));
    EXPECT_EQ(9, points);
    EXPECT_STREQ(L"MS Shell Dlg", face);
}

// ---------------------------------------------------------------------------
// The rewrite of well-formed templates

struct RewriteCase {
    // A template shape, plus the point size and face the rewrite is asked to write.
    const char *title;
    TemplateShape shape;
    WORD pointSize;
    std::wstring face;
};

// The cases cover several faces: longer, shorter, of equal length (Segoe UI Sym and MS Shell Dlg
// both have 12 characters), one character shorter, and the 31-character maximum. They also cover
// both forms, no items, menu and class as ordinals and as strings, an empty title, no font block,
// and a tab page's child style.
std::vector<RewriteCase> RewriteCases()
{
    std::vector<RewriteCase> cases;
    // The lambda takes the shape by value, so later edits of shape leave the cases already added
    // unchanged.
    auto add = [&](const char *title, TemplateShape shape, WORD points, std::wstring face) {
        cases.push_back({ title, shape, points, face });
    };
    TemplateShape shape;

    shape = {};
    shape.items = ThreeItems();
    add("extended, longer face", shape, 9, LONG_FACE);
    add("extended, shorter face", shape, 9, SHORT_FACE);
    add("extended, face of the same length", shape, 10, L"Segoe UI Sym");
    add("extended, face one character shorter", shape, 9, L"Lucida Sans");
    add("extended, longest face", shape, 9, std::wstring(31, L'W'));

    shape = {};
    shape.extended = false;
    shape.items = ThreeItems();
    add("classic, longer face", shape, 9, LONG_FACE);
    add("classic, shorter face", shape, 9, L"Arial");

    shape = {};
    add("extended, zero items, longer face", shape, 9, LONG_FACE);
    add("extended, zero items, shorter face", shape, 9, SHORT_FACE);
    shape.extended = false;
    add("classic, zero items, longer face", shape, 9, LONG_FACE);

    shape = {};
    shape.menu = Ordinal(IDM_TEST_MENU);
    shape.windowClass = Ordinal(TestDialogClass());
    shape.items = ThreeItems();
    add("extended, menu and class as ordinals", shape, 9, LONG_FACE);
    shape.extended = false;
    add("classic, menu and class as ordinals", shape, 9, SHORT_FACE);

    shape = {};
    shape.menu = Name(L"KelvaneTestMenu");
    shape.windowClass = Name(TEST_DIALOG_CLASS);
    shape.title = L"";
    shape.items = ThreeItems();
    add("extended, menu and class as strings, no title", shape, 9, SHORT_FACE);
    shape.extended = false;
    add("classic, menu and class as strings, no title", shape, 9, LONG_FACE);

    shape = {};
    // Without DS_SETFONT the built template has no font block and fontOffset is the end of the
    // title, so the rewrite must insert a whole block there.
    shape.style &= ~DS_SETFONT;
    shape.items = ThreeItems();
    add("extended without a font block", shape, 9, LONG_FACE);
    shape.extended = false;
    add("classic without a font block", shape, 9, SHORT_FACE);

    // A tab page: 9 pt "宋体", weight 400, charset 0.
    shape = {};
    shape.style = WS_CHILD | WS_DISABLED | DS_SETFONT;
    shape.pointSize = 9;
    shape.charset = 0;
    shape.face = L"宋体";
    shape.items = { { 1101, Ordinal(STATIC_CLASS), L"常规", L"Static", {} } };
    add("tab page, longer face", shape, 9, LONG_FACE);

    // The conversion's 8 points for a theme font of height 0.
    LOGFONTW zeroFont = {};
    lstrcpyW(zeroFont.lfFaceName, L"Tahoma");
    WORD zeroPoints = 0;
    WCHAR zeroFace[DIALOG_FACE_LENGTH];
    ThemeFontToDialogFont(&zeroFont, 96, &zeroPoints, zeroFace);
    EXPECT_EQ(8, zeroPoints);
    shape = {};
    shape.items = ThreeItems();
    add("theme font of 0 points", shape, zeroPoints, zeroFace);
    return cases;
}

// The size of the rewritten data, from the builder's own offsets.
struct ExpectedLayout {
    DWORD prefix;
    DWORD newFontEnd;
    DWORD newItems;
    DWORD newSize;
};

// Predicts the rewrite from the builder's offsets. The new block starts at the old fontOffset with
// a 6-byte prefix (points, weight, italic, charset) in the extended form, or 2 bytes (points) in
// the classic form, then the face and its zero. Example with the default extended title:
// fontOffset is 42, and LONG_FACE's 18 characters end the font at 42 + 6 + 38 = 86. The items then
// move from 76 to 88 and keep their length.
ExpectedLayout Expect(const RewriteCase &c, const BuiltTemplate &built)
{
    ExpectedLayout e;
    DWORD size = (DWORD)built.bytes.size();
    e.prefix = c.shape.extended ? 6 : 2;
    e.newFontEnd = (DWORD)built.fontOffset + e.prefix + 2 * ((DWORD)c.face.size() + 1);
    e.newItems = Align4(e.newFontEnd);
    // With no items the data never shrinks, so a shorter face leaves newSize at the original size.
    e.newSize = c.shape.items.empty() ? std::max(size, e.newFontEnd)
                                     : e.newItems + (size - (DWORD)built.itemsOffset);
    return e;
}

TEST(RewriteDialogTemplate, WritesTheFontAndMovesTheItemsIntact)
{
    for (const RewriteCase &c : RewriteCases()) {
        SCOPED_TRACE(c.title);
        BuiltTemplate built = BuildTemplate(c.shape);
        const std::vector<BYTE> &original = built.bytes;
        DWORD size = (DWORD)original.size();
        ExpectedLayout e = Expect(c, built);
        // 80 spare bytes give the longer faces room to grow, and the zero fill is what makes the
        // stale-byte check below meaningful.
        GuardedBuffer buffer(Align4(size + 80));
        Fill(buffer, original, size, 0);
        const BYTE *copy = buffer.Data();

        ASSERT_EQ(e.newSize, RewriteDialogTemplate(buffer.Data(), size,
                                                   (DWORD)buffer.Capacity(), c.pointSize,
                                                   c.face.c_str()));

        // Header, menu, class and title stay, but for the font style bits.
        EXPECT_EQ(c.shape.style | DS_SETFONT | DS_FIXEDSYS, DwordAt(copy, built.styleOffset));
        // Every byte before the font block must be unchanged, except the 4 style bytes.
        for (size_t i = 0; i < built.fontOffset; i++) {
            if (i < built.styleOffset || i >= built.styleOffset + 4) {
                ASSERT_EQ(original[i], copy[i]) << "header byte " << i;
            }
        }

        // The font block.
        size_t font = built.fontOffset;
        EXPECT_EQ(c.pointSize, WordAt(copy, font));
        if (c.shape.extended) {
            bool hadBlock = c.shape.style & DS_SETFONT;
            // Where the template had no font block, the extended prefix must be FW_NORMAL, no
            // italic and DEFAULT_CHARSET; otherwise the template's own values stay.
            EXPECT_EQ(hadBlock ? c.shape.weight : FW_NORMAL, WordAt(copy, font + 2));
            EXPECT_EQ(hadBlock ? c.shape.italic : 0, copy[font + 4]);
            EXPECT_EQ(hadBlock ? c.shape.charset : DEFAULT_CHARSET, copy[font + 5]);
        }
        EXPECT_EQ(c.face, StringAt(copy, font + e.prefix));

        // The items on their new 4-byte boundary, byte for byte.
        if (!c.shape.items.empty()) {
            size_t length = size - built.itemsOffset;
            EXPECT_EQ(0, memcmp(original.data() + built.itemsOffset, copy + e.newItems, length))
                << "items moved from " << built.itemsOffset << " to " << e.newItems;
            // Bytes between the new face's end and the aligned item start must be zero.
            for (DWORD i = e.newFontEnd; i < e.newItems; i++)
                EXPECT_EQ(0, copy[i]) << "padding byte " << i;
        }
        // Nothing is left behind the rewritten data (the buffer was zeroed).
        for (size_t i = e.newSize; i < buffer.Capacity(); i++)
            ASSERT_EQ(0, copy[i]) << "stale byte " << i << " past the data";
    }
}

TEST(RewriteDialogTemplate, RewrittenDialogsCreateAndShowEveryControl)
{
    for (const RewriteCase &c : RewriteCases()) {
        SCOPED_TRACE(c.title);
        if (c.shape.style & WS_CHILD)
            continue;   // a page needs a parent: covered by the tab tests
        BuiltTemplate built = BuildTemplate(c.shape);
        DWORD size = (DWORD)built.bytes.size();
        // A DWORD vector gives a 4-byte aligned copy with at least 125 bytes to grow into.
        std::vector<DWORD> aligned((size + 128) / 4);
        BYTE *copy = (BYTE *)aligned.data();
        memcpy(copy, built.bytes.data(), size);
        ASSERT_NE(0u, RewriteDialogTemplate(copy, size, (DWORD)aligned.size() * 4, c.pointSize,
                                            c.face.c_str()));

        HWND dialog = CreateDialogIndirectParamW(AppInstance, (LPCDLGTEMPLATEW)copy, NULL,
                                                 QuietDialogProc, 0);
        ASSERT_TRUE(dialog);
        ShowWindow(dialog, SW_SHOWNOACTIVATE);
        PumpMessages();

        EXPECT_EQ(c.face, FontFace(dialog));
        HDC screen = GetDC(NULL);
        // The dialog's font height must follow the written point size at the screen DPI, as in 9
        // points at 96 DPI giving -12.
        EXPECT_EQ(-MulDiv(c.pointSize, GetDeviceCaps(screen, LOGPIXELSY), 72), FontHeight(dialog));
        ReleaseDC(NULL, screen);
        // The menu and class checks apply only when the template names one, by ordinal or by
        // string.
        if (c.shape.menu.ordinal || !c.shape.menu.name.empty()) {
            EXPECT_TRUE(GetMenu(dialog)) << "the template's menu";
        }
        WCHAR text[128] = L"";
        if (c.shape.windowClass.ordinal || !c.shape.windowClass.name.empty()) {
            GetClassNameW(dialog, text, _countof(text));
            EXPECT_STREQ(TEST_DIALOG_CLASS, text);
        }
        GetWindowTextW(dialog, text, _countof(text));
        EXPECT_EQ(c.shape.title, text);

        int controls = 0;
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            controls++;
        // Each item must become exactly one child control, and there must be no others.
        EXPECT_EQ((int)c.shape.items.size(), controls);
        for (const ItemShape &item : c.shape.items) {
            HWND control = GetDlgItem(dialog, item.id);
            ASSERT_TRUE(control) << "control " << item.id;
            GetClassNameW(control, text, _countof(text));
            EXPECT_EQ(0, lstrcmpiW(item.expectedClass.c_str(), text)) << item.id;
            GetWindowTextW(control, text, _countof(text));
            EXPECT_EQ(item.text, text) << item.id;
            EXPECT_TRUE(IsWindowVisible(control)) << item.id;
        }
        DestroyWindow(dialog);
    }
}

// Uses the default extended shape with ThreeItems. capacity is the larger of the size and needed
// plus room, so the shorter face with room -1000 runs with capacity equal to the size; that is
// enough because its data shrinks. The 0x5A fill makes any write into the spare bytes of a refused
// call visible.
TEST(RewriteDialogTemplate, GrowsOnlyIntoTheCapacity)
{
    TemplateShape shape;
    shape.items = ThreeItems();
    BuiltTemplate built = BuildTemplate(shape);
    DWORD size = (DWORD)built.bytes.size();
    struct {
        const char *title;
        const wchar_t *face;
        int room;       // capacity beyond the size needed (negative: short of it)
        bool rewritten;
    } cases[] = {
        { "longer face, exactly the room it needs", LONG_FACE, 0, true },
        { "longer face, 4 bytes short", LONG_FACE, -4, false },
        { "longer face, no room at all", LONG_FACE, -1000, false },
        { "shorter face, no room at all", SHORT_FACE, -1000, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        RewriteCase rc = { c.title, shape, 9, c.face };
        DWORD needed = Expect(rc, built).newSize;
        DWORD capacity = (DWORD)std::max((int)size, (int)needed + c.room);
        GuardedBuffer buffer(capacity);
        Fill(buffer, built.bytes, size, 0x5A);
        std::vector<BYTE> before = buffer.Contents();
        DWORD result = RewriteDialogTemplate(buffer.Data(), size, capacity, 9, c.face);
        if (c.rewritten) {
            EXPECT_EQ(needed, result);
            // The face sits after the extended form's 6-byte prefix.
            EXPECT_EQ(std::wstring(c.face), StringAt(buffer.Data(), built.fontOffset + 6));
        } else {
            EXPECT_EQ(0u, result);
            EXPECT_TRUE(before == buffer.Contents()) << "the copy changed";
        }
    }
}

// ---------------------------------------------------------------------------
// Malformed templates: nothing is read or written outside the buffer and the
// copy stays as it was.

// Every truncation of a small valid template, with the bytes behind the data
// once zero (which would pass for terminators) and once non-zero (which would
// make a string run on to the guard page).
TEST(RewriteDialogTemplate, EveryTruncationIsRefusedWithoutTouchingTheCopy)
{
    // The four shapes are extended and classic templates with two items (one class by name, one
    // item with 3 bytes of creation data), an itemless template with menu and class as strings,
    // and a classic template with ordinals and one untitled item.
    TemplateShape extended;
    extended.items = { { 101, Ordinal(STATIC_CLASS), L"名称", L"Static", {} },
                       { IDOK, Name(L"Button"), L"确定", L"Button", { 1, 2, 3 } } };
    TemplateShape classic = extended;
    classic.extended = false;
    TemplateShape strings;
    strings.menu = Name(L"KelvaneTestMenu");
    strings.windowClass = Name(TEST_DIALOG_CLASS);
    TemplateShape ordinals;
    ordinals.extended = false;
    ordinals.menu = Ordinal(1);
    ordinals.windowClass = Ordinal(2);
    ordinals.items = { { 7, Ordinal(BUTTON_CLASS), L"", L"Button", {} } };

    for (const TemplateShape *shape : { &extended, &classic, &strings, &ordinals }) {
        BuiltTemplate built = BuildTemplate(*shape);
        DWORD size = (DWORD)built.bytes.size();
        for (BYTE fill : { (BYTE)0x00, (BYTE)0x41 }) {
            // length runs from 0 up to the full size, and only the full size may be rewritten.
            for (DWORD length = 0; length <= size; length++) {
                GuardedBuffer buffer(Align4(length + 80));
                Fill(buffer, built.bytes, length, fill);
                std::vector<BYTE> before = buffer.Contents();
                DWORD result = RewriteDialogTemplate(buffer.Data(), length,
                                                     (DWORD)buffer.Capacity(), 9, LONG_FACE);
                if (length == size) {
                    EXPECT_NE(0u, result) << "the whole template is rewritten";
                } else {
                    // ASSERT ends the test at the first truncation that is accepted or alters the
                    // copy, instead of reporting every later length.
                    ASSERT_EQ(0u, result) << length << " of " << size << " bytes, fill " << (int)fill;
                    ASSERT_TRUE(before == buffer.Contents()) << length << " of " << size;
                }
            }
        }
    }
}

TEST(RewriteDialogTemplate, RefusesMalformedTemplates)
{
    TemplateShape shape;
    shape.items = ThreeItems();
    const BuiltTemplate valid = BuildTemplate(shape);
    // lastItemExtra is the size word of the last item's creation data; the data ends with that
    // word and its 4 bytes.
    const size_t menu = 26;   // the extended header's length
    const size_t lastItemExtra = valid.bytes.size() - 2 - 4;   // ThreeItems ends with 4 bytes

    // Each case corrupts the valid template in one place. There are 17 and 25 bytes (one short of
    // the classic and extended headers) and an unterminated menu string. A menu mark lacks its
    // value, and an empty menu is followed by an unterminated class. The title lacks its zero, or
    // the data ends where the font block starts or one byte into its prefix. Item counts are 4 or
    // 0xFFFF for 3 items, and creation data sizes are 6 or 0xFFFF where 4 bytes remain.
    struct {
        const char *title;
        std::vector<BYTE> bytes;
    } cases[] = {
        { "shorter than the classic header", std::vector<BYTE>(valid.bytes.begin() + 4,
                                                               valid.bytes.begin() + 21) },
        { "shorter than the extended header", std::vector<BYTE>(valid.bytes.begin(),
                                                                valid.bytes.begin() + 25) },
        { "menu string without its end", [&] {
              std::vector<BYTE> b(valid.bytes.begin(), valid.bytes.begin() + menu);
              for (int i = 0; i < 10; i++)
                  PutWord(b, L'M');
              return b;
          }() },
        { "menu ordinal cut after its mark", [&] {
              std::vector<BYTE> b(valid.bytes.begin(), valid.bytes.begin() + menu);
              PutWord(b, 0xFFFF);
              return b;
          }() },
        { "class string runs off the end", [&] {
              std::vector<BYTE> b(valid.bytes.begin(), valid.bytes.begin() + menu);
              PutWord(b, 0);
              PutWord(b, L'C');
              PutWord(b, L'D');
              return b;
          }() },
        { "title runs off the end", std::vector<BYTE>(valid.bytes.begin(),
                                                      valid.bytes.begin() + valid.fontOffset - 2) },
        { "font block past the end", std::vector<BYTE>(valid.bytes.begin(),
                                                       valid.bytes.begin() + valid.fontOffset) },
        { "font prefix cut short", std::vector<BYTE>(valid.bytes.begin(),
                                                     valid.bytes.begin() + valid.fontOffset + 5) },
        { "more items counted than present", [&] {
              std::vector<BYTE> b = valid.bytes;
              // Offset 16 holds the low byte of the extended header's item count.
              b[16] = 4;
              return b;
          }() },
        { "item count of 0xFFFF", [&] {
              std::vector<BYTE> b = valid.bytes;
              b[16] = b[17] = 0xFF;
              return b;
          }() },
        { "creation data longer than the rest", [&] {
              std::vector<BYTE> b = valid.bytes;
              b[lastItemExtra] = 6;
              return b;
          }() },
        { "creation data size 0xFFFF", [&] {
              std::vector<BYTE> b = valid.bytes;
              b[lastItemExtra] = b[lastItemExtra + 1] = 0xFF;
              return b;
          }() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        for (BYTE fill : { (BYTE)0x00, (BYTE)0x41 }) {
            DWORD size = (DWORD)c.bytes.size();
            GuardedBuffer buffer(Align4(size + 80));
            Fill(buffer, c.bytes, size, fill);
            std::vector<BYTE> before = buffer.Contents();
            EXPECT_EQ(0u, RewriteDialogTemplate(buffer.Data(), size, (DWORD)buffer.Capacity(), 9,
                                                LONG_FACE));
            EXPECT_TRUE(before == buffer.Contents());
        }
    }
}

TEST(RewriteDialogTemplate, RefusesBadArguments)
{
    TemplateShape shape;
    shape.items = ThreeItems();
    BuiltTemplate built = BuildTemplate(shape);
    DWORD size = (DWORD)built.bytes.size();
    // This is 4 bytes more than size + 80, so the copy shifted by 2 bytes still fits inside the
    // guarded capacity.
    GuardedBuffer buffer(Align4(size + 84));
    const std::wstring tooLong(32, L'W');

    struct {
        const char *title;
        BYTE *copy;
        DWORD size;
        DWORD capacity;
        const wchar_t *face;
    } cases[] = {
        { "no copy", nullptr, size, size + 80, LONG_FACE },
        { "no face", buffer.Data(), size, size + 80, nullptr },
        { "face of 32 characters", buffer.Data(), size, size + 80, tooLong.c_str() },
        { "capacity below the size", buffer.Data(), size, size - 1, SHORT_FACE },
        { "copy not on a 4-byte boundary", buffer.Data() + 2, size, size + 80, SHORT_FACE },
        { "empty template", buffer.Data(), 0, size + 80, SHORT_FACE },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // Refilled for every case; for the misaligned case the template is shifted 2 bytes, so the
        // odd address holds a real template.
        Fill(buffer, built.bytes, size, 0);
        if (c.copy == buffer.Data() + 2)
            memmove(buffer.Data() + 2, buffer.Data(), size);
        std::vector<BYTE> before = buffer.Contents();
        EXPECT_EQ(0u, RewriteDialogTemplate(c.copy, c.size, c.capacity, 9, c.face));
        EXPECT_TRUE(before == buffer.Contents());
    }
    // The 31-character limit itself is fine.
    Fill(buffer, built.bytes, size, 0);
    // tooLong without its first character has 31 characters and must be accepted.
    EXPECT_NE(0u, RewriteDialogTemplate(buffer.Data(), size, (DWORD)buffer.Capacity(), 9,
                                        tooLong.substr(1).c_str()));
}

// ---------------------------------------------------------------------------
// The loader and modal runs, on the test's own resources

std::vector<BYTE> ResourceBytes(UINT id)
{
    // The raw resource bytes, or an empty vector when the template does not exist.
    HRSRC resource = FindResourceW(AppInstance, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!resource)
        return {};
    const BYTE *data = (const BYTE *)LockResource(LoadResource(AppInstance, resource));
    return std::vector<BYTE>(data, data + SizeofResource(AppInstance, resource));
}

// The copy of the test's own templates (see test_dialogs.rc) carries the
// theme's 9 point "MS Shell Dlg" of the suite's Wine prefix in place of the
// template's font, as a shell font, and the rest unchanged: the header up
// to the font, the font's weight, italic and character set, and the items
// after the face, which move with its length and stay 4-byte aligned.
TEST(LoadDialogTemplate, CopiesTheTemplateWithTheThemeFont)
{
    SKIP_UNLESS_ON_THE_MEASURED_TEST_PREFIX();
    // fontOffset adds the 26-byte header, 2 bytes for no menu, 2 for no class and the title with
    // its zero. That gives 26 + 2 + 2 + 12 = 42 for the dialog, and 32 for the page with its empty
    // title.
    struct {
        UINT id;
        size_t fontOffset;          // DLGTEMPLATEEX's 26 bytes, no menu, no class, the caption
        const wchar_t *face;        // the template's own
    } cases[] = {
        { IDD_TEST_DIALOG, 26 + 2 + 2 + sizeof(L"测试对话框"), L"MS Shell Dlg" },
        { IDD_TEST_PAGE_FIRST, 26 + 2 + 2 + sizeof(L""), L"宋体" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<BYTE> resource = ResourceBytes(c.id);
        ASSERT_GT(resource.size(), c.fontOffset + 6);
        ASSERT_EQ(0xFFFF, WordAt(resource.data(), 2)) << "a DIALOGEX template";
        ASSERT_EQ(c.face, StringAt(resource.data(), c.fontOffset + 6));
        BYTE *copy = (BYTE *)LoadDialogTemplate(AppInstance, c.id);
        ASSERT_TRUE(copy);
        // The copy must start on a 4-byte boundary, as dialog templates must.
        EXPECT_EQ(0u, (UINT_PTR)copy & 3);

        // The header, with DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS) added to
        // the style at offset 12.
        EXPECT_EQ(0, memcmp(resource.data(), copy, 12)) << "the header";
        EXPECT_EQ(DwordAt(resource.data(), 12) | DS_SHELLFONT, DwordAt(copy, 12));
        EXPECT_EQ(0, memcmp(resource.data() + 16, copy + 16, c.fontOffset - 16)) << "the header";
        EXPECT_EQ(9, WordAt(copy, c.fontOffset));
        EXPECT_EQ(0, memcmp(resource.data() + c.fontOffset + 2, copy + c.fontOffset + 2, 4))
            << "weight, italic and character set";
        EXPECT_EQ(L"MS Shell Dlg", StringAt(copy, c.fontOffset + 6));
        // The dialog's face is already MS Shell Dlg, so both item starts are Align4(42 + 6 + 26) =
        // 76. The page's 宋体 takes 6 bytes, giving Align4(32 + 6 + 6) = 44, while its copy's items
        // start at Align4(32 + 6 + 26) = 64.
        DWORD items = Align4((DWORD)(c.fontOffset + 6 + (wcslen(c.face) + 1) * 2));
        DWORD copyItems = Align4((DWORD)(c.fontOffset + 6 + sizeof(L"MS Shell Dlg")));
        size_t itemBytes = resource.size() - items;
        // The allocation must be large enough to hold the moved items.
        ASSERT_GE(LocalSize(copy), copyItems + itemBytes);
        EXPECT_EQ(0, memcmp(resource.data() + items, copy + copyItems, itemBytes)) << "the items";
        // LocalFree returns NULL on success, which shows the copy is a local memory block.
        EXPECT_EQ(NULL, LocalFree(copy));
    }
}

TEST(LoadDialogTemplate, MissingTemplateGivesNull)
{
    EXPECT_EQ(nullptr, LoadDialogTemplate(AppInstance, IDD_TEST_MISSING));
    // Resource id 0 must also give NULL.
    EXPECT_EQ(nullptr, LoadDialogTemplate(AppInstance, 0));
}

// The dialog shows the theme's font, or the template's own 8 pt "MS Shell
// Dlg" without a theme, and every control of the template.
TEST(LoadDialogTemplate, DialogShowsTheCopysFontAndControls)
{
    // Defaults match the test template's own font and stay when GetThemeDialogFont finds no theme
    // font.
    WORD points = 8;
    WCHAR face[DIALOG_FACE_LENGTH] = L"MS Shell Dlg";
    GetThemeDialogFont(&points, face);

    LPDLGTEMPLATEW copy = LoadDialogTemplate(AppInstance, IDD_TEST_DIALOG);
    ASSERT_TRUE(copy);
    HWND dialog = CreateDialogIndirectParamW(AppInstance, copy, NULL, QuietDialogProc, 0);
    LocalFree(copy);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(face, FontFace(dialog));
    HDC screen = GetDC(NULL);
    LONG height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(NULL, screen);
    EXPECT_EQ(height, FontHeight(dialog));
    const struct {
        int id;
        const wchar_t *text;
    } controls[] = {
        { IDC_TEST_LABEL, L"服务名称：" }, { IDC_TEST_EDIT, L"" }, { IDC_TEST_CHECK, L"自建服务" },
        { IDOK, L"确定" }, { IDCANCEL, L"取消" },
    };
    for (const auto &control : controls) {
        WCHAR text[64] = L"?";
        ASSERT_TRUE(GetDlgItem(dialog, control.id)) << control.id;
        GetDlgItemTextW(dialog, control.id, text, _countof(text));
        EXPECT_STREQ(control.text, text);
    }
    DestroyWindow(dialog);
}

// State shared between the tests and EndingDialogProc: the test sets result before each run, and
// the procedure records the parameter, the parent and whether the edit control existed.
struct ModalRun {
    LPARAM parameter;
    INT_PTR result;
    HWND parent;
    bool sawEdit;
};
ModalRun CurrentRun;

INT_PTR CALLBACK EndingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        CurrentRun.parameter = lParam;
        // For a popup with an owner, GetParent returns that owner.
        CurrentRun.parent = GetParent(dialog);
        // The posted WM_APP ends the dialog only once its modal loop runs; the 3-second timer ends
        // it with -99 should that message never come.
        PostMessageW(dialog, WM_APP, 0, 0);
        SetTimer(dialog, 1, 3000, NULL);   // never hang the test run
        return TRUE;
    case WM_APP:
        CurrentRun.sawEdit = GetDlgItem(dialog, IDC_TEST_EDIT) != NULL;
        EndDialog(dialog, CurrentRun.result);
        return TRUE;
    case WM_TIMER:
        EndDialog(dialog, -99);
        return TRUE;
    }
    return FALSE;
}

TEST(RunModalDialog, ReturnsTheResultTheDialogEndsWith)
{
    HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 50, 50, 400, 300,
                                 NULL, NULL, AppInstance, NULL);
    ASSERT_TRUE(owner);
    // 0 and 4242 show that any value passed to EndDialog comes back, not only IDOK and IDCANCEL;
    // parameter is result + 1000, so each run's lParam differs.
    for (INT_PTR result : { (INT_PTR)IDOK, (INT_PTR)IDCANCEL, (INT_PTR)0, (INT_PTR)4242 }) {
        CurrentRun = { -1, result, NULL, false };
        LPARAM parameter = (LPARAM)(result + 1000);
        EXPECT_EQ(result, RunModalDialog(IDD_TEST_DIALOG, owner, EndingDialogProc, parameter));
        EXPECT_EQ(parameter, CurrentRun.parameter);
        EXPECT_EQ(owner, CurrentRun.parent);
        EXPECT_TRUE(CurrentRun.sawEdit);
        EXPECT_TRUE(IsWindowEnabled(owner)) << "the owner is enabled again";
    }
    DestroyWindow(owner);
}

// No template: -1 at once, with the error of the missing resource left for
// the caller to report, and the owner untouched.
TEST(RunModalDialog, MissingTemplateFails)
{
    HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 50, 50, 400, 300,
                                 NULL, NULL, AppInstance, NULL);
    ASSERT_TRUE(owner);
    // Runs once without a parent and once with the owner, which must stay enabled either way.
    for (HWND parent : { (HWND)NULL, owner }) {
        CurrentRun = { -1, 7, NULL, false };
        // Clearing the last error first proves that ERROR_RESOURCE_NAME_NOT_FOUND comes from this
        // call.
        SetLastError(NO_ERROR);
        INT_PTR result = RunModalDialog(IDD_TEST_MISSING, parent, EndingDialogProc, 5);
        DWORD error = GetLastError();
        EXPECT_EQ(-1, result);
        EXPECT_EQ((DWORD)ERROR_RESOURCE_NAME_NOT_FOUND, error);
        // A parameter still at -1 shows EndingDialogProc never received WM_INITDIALOG.
        EXPECT_EQ(-1, CurrentRun.parameter) << "no dialog ran";
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
    DestroyWindow(owner);
}

}  // namespace
