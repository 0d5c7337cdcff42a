// The list font: the reduced font dialog, the reset command and its state.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "test_support.h"

namespace {

LOGFONTW ListViewFont()
{
    LOGFONTW font = {};
    GetObjectW((HFONT)SendMessageW(ServiceListView, WM_GETFONT, 0, 0), sizeof(font), &font);
    return font;
}

bool ResetAvailable()
{
    HMENU tools = GetSubMenu(GetMenu(MainWindow), 2);
    return !(GetMenuState(tools, IDM_RESET_FONT, MF_BYCOMMAND) & MF_GRAYED);
}

int CALLBACK CollectFace(const LOGFONTW *font, const TEXTMETRICW *, DWORD type, LPARAM faces)
{
    if ((type & TRUETYPE_FONTTYPE) && font->lfFaceName[0] != L'@')
        ((std::vector<std::wstring> *)faces)->push_back(font->lfFaceName);
    return 1;
}

// A TrueType face this machine has that differs from the default list font:
// Tahoma where Wine's own fonts are installed.
std::wstring OtherFace()
{
    std::vector<std::wstring> faces;
    LOGFONTW wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    HDC screen = GetDC(NULL);
    EnumFontFamiliesExW(screen, &wanted, CollectFace, (LPARAM)&faces, 0);
    ReleaseDC(NULL, screen);
    LOGFONTW defaultFont = {};
    GetDefaultListFont(&defaultFont);
    for (const auto &face : faces)
        if (face == L"Tahoma")
            return face;
    for (const auto &face : faces)
        if (face != defaultFont.lfFaceName)
            return face;
    return L"";
}

LOGFONTW TwentyPointFace()
{
    LOGFONTW font = {};
    HDC screen = GetDC(NULL);
    font.lfHeight = -MulDiv(20, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(NULL, screen);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, OtherFace().c_str(), LF_FACESIZE);
    return font;
}

class FontTest : public testing::Test {
protected:
    void SetUp() override
    {
        ZeroMemory(&ListSettings, sizeof(ListSettings));
        ASSERT_TRUE(CreateTestMainWindow());
    }
    void TearDown() override { DestroyTestMainWindow(); }
};

// Answers the font dialog with one button and records what it showed.
struct FontDialogSeen {
    std::wstring caption;
    std::wstring face;
    bool hasColourBox;
};

DialogDriver AnswerFontDialog(int button, FontDialogSeen *seen)
{
    return DialogDriver([button, seen](HWND dialog) {
        WCHAR text[64] = L"";
        GetWindowTextW(dialog, text, _countof(text));
        seen->caption = text;
        GetDlgItemTextW(dialog, 1136, text, _countof(text));
        seen->face = text;
        seen->hasColourBox = GetDlgItem(dialog, 1139) != NULL;
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, button));
    });
}

// Picks a face and a size in the open font dialog as the user does: the
// selection in each combo box, with the notification it sends.
void ChooseInFontDialog(HWND dialog, const std::wstring &face, const std::wstring &size)
{
    for (const auto &choice : { std::make_pair(1136, face), std::make_pair(1138, size) }) {
        HWND box = GetDlgItem(dialog, choice.first);
        int index = (int)SendMessageW(box, CB_FINDSTRINGEXACT, (WPARAM)-1,
                                      (LPARAM)choice.second.c_str());
        EXPECT_GE(index, 0) << Narrow(choice.second) << " is not offered";
        SendMessageW(box, CB_SETCURSEL, index, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(choice.first, CBN_SELCHANGE), (LPARAM)box);
    }
}

// The font chosen in the dialog (not the one it opened with) is applied at
// once and enables the reset, which brings the default back.
TEST_F(FontTest, ChosenFaceAndSizeApplyAtOnceAndEnableReset)
{
    ASSERT_FALSE(ResetAvailable());
    const LOGFONTW wanted = TwentyPointFace();
    const std::wstring face = wanted.lfFaceName;
    ASSERT_FALSE(face.empty());
    LOGFONTW defaultFont = {};
    GetDefaultListFont(&defaultFont);
    ASSERT_NE(face, defaultFont.lfFaceName) << "the dialog would open on the face it picks";

    FontDialogSeen seen;
    {
        DialogDriver driver([&](HWND dialog) {
            WCHAR text[64] = L"";
            GetWindowTextW(dialog, text, _countof(text));
            seen.caption = text;
            GetDlgItemTextW(dialog, 1136, text, _countof(text));
            seen.face = text;
            seen.hasColourBox = GetDlgItem(dialog, 1139) != NULL;
            ChooseInFontDialog(dialog, face, L"20");
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         (LPARAM)GetDlgItem(dialog, IDOK));
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_FONT, 0);
        EXPECT_EQ(1, driver.Count());
    }
    EXPECT_EQ(L"字体设置", seen.caption);
    EXPECT_NE(face, seen.face) << "the dialog opened on the face the test picks";
    EXPECT_FALSE(seen.hasColourBox);

    LOGFONTW shown = ListViewFont();
    EXPECT_EQ(face, shown.lfFaceName);
    EXPECT_EQ(wanted.lfHeight, shown.lfHeight);
    EXPECT_EQ(face, ListSettings.font.lfFaceName);
    EXPECT_EQ(wanted.lfHeight, ListSettings.font.lfHeight);
    EXPECT_TRUE(ResetAvailable());

    SendMessageW(MainWindow, WM_COMMAND, IDM_RESET_FONT, 0);
    EXPECT_EQ(0, memcmp(&defaultFont, &ListSettings.font, sizeof(defaultFont)));
    EXPECT_STREQ(defaultFont.lfFaceName, ListViewFont().lfFaceName);
    EXPECT_FALSE(ResetAvailable());
}

TEST_F(FontTest, CancelChangesNothing)
{
    LOGFONTW before = ListSettings.font;
    LOGFONTW shownBefore = ListViewFont();
    FontDialogSeen seen;
    {
        DialogDriver driver = AnswerFontDialog(IDCANCEL, &seen);
        SendMessageW(MainWindow, WM_COMMAND, IDM_FONT, 0);
        EXPECT_EQ(1, driver.Count());
    }
    EXPECT_EQ(0, memcmp(&before, &ListSettings.font, sizeof(before)));
    LOGFONTW shownAfter = ListViewFont();
    EXPECT_EQ(0, memcmp(&shownBefore, &shownAfter, sizeof(shownBefore)));
    EXPECT_FALSE(ResetAvailable());
}

// The font the user picks in the dialog is stored with the list settings
// and used by the next start.
TEST_F(FontTest, ChosenFontIsUsedAgainAfterARestart)
{
    const LOGFONTW wanted = TwentyPointFace();
    const std::wstring face = wanted.lfFaceName;
    ASSERT_FALSE(face.empty());
    {
        DialogDriver driver([&](HWND dialog) {
            ChooseInFontDialog(dialog, face, L"20");
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         (LPARAM)GetDlgItem(dialog, IDOK));
        });
        SendMessageW(MainWindow, WM_COMMAND, IDM_FONT, 0);
        ASSERT_EQ(1, driver.Count());
    }
    DestroyTestMainWindow();
    ASSERT_TRUE(SaveListSettings());

    ZeroMemory(&ListSettings, sizeof(ListSettings));
    ASSERT_TRUE(LoadListSettings(&ListSettings));
    ASSERT_TRUE(CreateTestMainWindow());
    LOGFONTW shown = ListViewFont();
    EXPECT_EQ(face, shown.lfFaceName);
    EXPECT_EQ(wanted.lfHeight, shown.lfHeight);
    EXPECT_TRUE(ResetAvailable());

    // Leave the stored settings as a first run finds them.
    ZeroMemory(&ListSettings, sizeof(ListSettings));
    SaveListSettings();
}

}  // namespace
