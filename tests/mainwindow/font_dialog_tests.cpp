// The font dialog as the user meets it: it opens on the list's real font,
// offers no sideways faces, and an untouched 确定 changes nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "test_support.h"

namespace {

const int FACE_BOX = 1136;
const int SIZE_BOX = 1138;

LOGFONTW ListViewFont()
{
    LOGFONTW font = {};
    GetObjectW((HFONT)SendMessageW(ServiceListView, WM_GETFONT, 0, 0), sizeof(font), &font);
    return font;
}

// The face the font mapper gave the list and its size in points, as a
// user reads them off the screen.
void ShownFace(std::wstring *face, int *points)
{
    HDC dc = GetDC(ServiceListView);
    HGDIOBJ previous = SelectObject(dc, (HFONT)SendMessageW(ServiceListView, WM_GETFONT, 0, 0));
    WCHAR name[LF_FACESIZE] = L"";
    GetTextFaceW(dc, _countof(name), name);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    *face = name;
    *points = MulDiv(metrics.tmHeight - metrics.tmInternalLeading, 72,
                     GetDeviceCaps(dc, LOGPIXELSY));
    SelectObject(dc, previous);
    ReleaseDC(ServiceListView, dc);
}

std::wstring ItemText(HWND box, int index)
{
    WCHAR text[LF_FACESIZE + 8] = L"";
    if (SendMessageW(box, CB_GETLBTEXTLEN, index, 0) < (LRESULT)_countof(text))
        SendMessageW(box, CB_GETLBTEXT, index, (LPARAM)text);
    return text;
}

struct FontDialogOpened {
    std::wstring face;
    std::wstring size;
    int sidewaysFaces = 0;
    int faces = 0;
};

// Opens the font dialog, records what it shows selected and presses 确定.
FontDialogOpened OpenAndConfirmUntouched()
{
    FontDialogOpened seen;
    DialogDriver driver([&](HWND dialog) {
        HWND faces = GetDlgItem(dialog, FACE_BOX);
        HWND sizes = GetDlgItem(dialog, SIZE_BOX);
        seen.face = ItemText(faces, (int)SendMessageW(faces, CB_GETCURSEL, 0, 0));
        seen.size = ItemText(sizes, (int)SendMessageW(sizes, CB_GETCURSEL, 0, 0));
        seen.faces = (int)SendMessageW(faces, CB_GETCOUNT, 0, 0);
        for (int i = 0; i < seen.faces; i++)
            if (ItemText(faces, i).c_str()[0] == L'@')
                seen.sidewaysFaces++;
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, IDOK));
    });
    SendMessageW(MainWindow, WM_COMMAND, IDM_FONT, 0);
    EXPECT_EQ(1, driver.Count());
    return seen;
}

LOGFONTW StoredFace(LPCWSTR face, int points)
{
    LOGFONTW font = {};
    HDC screen = GetDC(NULL);
    font.lfHeight = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(NULL, screen);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    return font;
}

struct UntouchedCase {
    const char *name;
    bool defaultFont;   // else Tahoma at 14 points, as a user chose it before
};

class FontDialogTest : public testing::TestWithParam<UntouchedCase> {
protected:
    void SetUp() override { ZeroMemory(&ListSettings, sizeof(ListSettings)); }
    void TearDown() override
    {
        DestroyTestMainWindow();
        ZeroMemory(&ListSettings, sizeof(ListSettings));
    }
};

// The dialog opens on the face and size the list shows, without sideways
// faces, and 确定 without a change leaves the list's font exactly as it was,
// also the default font, whose logical face the dialog does not list.
TEST_P(FontDialogTest, OpensOnTheListFontAndUntouchedOkKeepsIt)
{
    if (!GetParam().defaultFont)
        ListSettings.font = StoredFace(L"Tahoma", 14);
    ASSERT_TRUE(CreateTestMainWindow());
    std::wstring face;
    int points = 0;
    ShownFace(&face, &points);
    const LOGFONTW listBefore = ListViewFont();
    const LOGFONTW storedBefore = ListSettings.font;

    FontDialogOpened seen = OpenAndConfirmUntouched();

    EXPECT_GT(seen.faces, 0);
    EXPECT_EQ(0, seen.sidewaysFaces) << "sideways faces are offered";
    EXPECT_EQ(Narrow(face), Narrow(seen.face));
    EXPECT_EQ(std::to_wstring(points), seen.size);
    if (!GetParam().defaultFont) {
        EXPECT_EQ(L"14", seen.size);
    }
    const LOGFONTW listAfter = ListViewFont();
    EXPECT_EQ(0, memcmp(&listBefore, &listAfter, sizeof(listBefore)))
        << "the list now uses " << Narrow(listAfter.lfFaceName) << " " << listAfter.lfHeight
        << " instead of " << Narrow(listBefore.lfFaceName) << " " << listBefore.lfHeight;
    EXPECT_EQ(0, memcmp(&storedBefore, &ListSettings.font, sizeof(storedBefore)));
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontDialogTest,
                         testing::Values(UntouchedCase{ "DefaultFont", true },
                                         UntouchedCase{ "ChosenFont", false }),
                         [](const testing::TestParamInfo<UntouchedCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
