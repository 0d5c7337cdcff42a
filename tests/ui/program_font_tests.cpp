// The fonts the program makes itself (the filter combo boxes' and the bold
// title of the delete and conflict warnings) must draw the Chinese texts
// they carry, whatever the system's code page: the suite runs these tests a
// second time under code page 1252 (ctest entry ui_tests_cp1252).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "control/control.h"
#include "mainwindow/mainwindow.h"
#include "test_support.h"

namespace {

// The characters of text that the font has no glyph for.
std::wstring MissingGlyphs(HFONT font, const std::wstring &text)
{
    HDC dc = GetDC(NULL);
    HGDIOBJ previous = SelectObject(dc, font);
    std::wstring missing;
    for (wchar_t ch : text) {
        WORD glyph = 0;
        if (GetGlyphIndicesW(dc, &ch, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) != 1 ||
            glyph == 0xFFFF)
            missing += ch;
    }
    SelectObject(dc, previous);
    ReleaseDC(NULL, dc);
    return missing;
}

std::wstring ComboItemText(HWND combo, int index)
{
    wchar_t text[128] = L"";
    SendMessageW(combo, CB_GETLBTEXT, index, (LPARAM)text);
    return text;
}

TEST(ProgramFontTest, FilterComboBoxesDrawTheirChineseItems)
{
    ZeroMemory(&ListSettings, sizeof(ListSettings));
    ASSERT_TRUE(CreateTestMainWindow());
    for (HWND combo : { CategoryCombo, StateCombo }) {
        HFONT font = (HFONT)SendMessageW(combo, WM_GETFONT, 0, 0);
        ASSERT_NE(nullptr, font);
        int count = (int)SendMessageW(combo, CB_GETCOUNT, 0, 0);
        ASSERT_GE(count, 3);
        for (int index = 0; index < count; index++) {
            std::wstring text = ComboItemText(combo, index);
            EXPECT_EQ(L"", MissingGlyphs(font, text)) << Narrow(text);
        }
    }
    DestroyTestMainWindow();
}

TEST(ProgramFontTest, WarningTitleDrawsItsChineseText)
{
    const int TITLE_ID = 1041;
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 100, NULL, NULL,
                                  GetModuleHandleW(NULL), NULL);
    ASSERT_NE(nullptr, window);
    HWND title = CreateWindowExW(0, L"STATIC", L"您真的要删除 %s 服务吗？", WS_CHILD | WS_VISIBLE,
                                 0, 0, 400, 40, window, (HMENU)(INT_PTR)TITLE_ID,
                                 GetModuleHandleW(NULL), NULL);
    ASSERT_NE(nullptr, title);

    HFONT font = SetWarningTitle(window, TITLE_ID, L"KvFontCheck");
    ASSERT_NE(nullptr, font);
    wchar_t text[128] = L"";
    GetWindowTextW(title, text, _countof(text));
    EXPECT_STREQ(L"您真的要删除 KvFontCheck 服务吗？", text);
    EXPECT_EQ(L"", MissingGlyphs(font, text)) << Narrow(text);

    LOGFONTW logFont = {};
    ASSERT_EQ((int)sizeof(logFont), GetObjectW(font, sizeof(logFont), &logFont));
    EXPECT_EQ(FW_BOLD, logFont.lfWeight);
    DestroyWindow(window);
    DeleteObject(font);
}

}  // namespace
