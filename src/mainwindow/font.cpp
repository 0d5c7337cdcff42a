// The list font: chosen in the common font dialog with the program's own
// reduced template, or reset to the default.
#include "mainwindow/mainwindow.h"

#include <commdlg.h>
#include <stdlib.h>
#include <strsafe.h>

#include "base/base.h"
#include "resources/resource.h"

static void ApplyListFont(const LOGFONTW *font)
{
    HFONT previous = (HFONT)SendMessageW(ServiceListView, WM_GETFONT, 0, 0);
    HFONT created = CreateFontIndirectW(font);
    SendMessageW(ServiceListView, WM_SETFONT, (WPARAM)created, FALSE);
    if (previous)
        DeleteObject(previous);
    InvalidateRgn(ServiceListView, NULL, TRUE);
}

// The font the list really shows, as the font dialog names and measures
// it: the face the font mapper chose (the default font's logical face, such
// as a shell alias, is not among the dialog's faces) and the character
// height, from which the dialog reckons the point size.
static void GetShownListFont(LOGFONTW *font)
{
    HFONT listFont = (HFONT)SendMessageW(ServiceListView, WM_GETFONT, 0, 0);
    if (!listFont || !GetObjectW(listFont, sizeof(*font), font))
        return;

    HDC dc = GetDC(ServiceListView);
    HGDIOBJ previous = SelectObject(dc, listFont);
    TEXTMETRICW metrics;
    WCHAR face[LF_FACESIZE] = L"";
    if (GetTextMetricsW(dc, &metrics) && GetTextFaceW(dc, _countof(face), face)) {
        StringCchCopyW(font->lfFaceName, _countof(font->lfFaceName), face);
        font->lfHeight = -(metrics.tmHeight - metrics.tmInternalLeading);
        font->lfWidth = 0;
        font->lfWeight = metrics.tmWeight;
        font->lfItalic = metrics.tmItalic;
        font->lfCharSet = metrics.tmCharSet;
    }
    SelectObject(dc, previous);
    ReleaseDC(ServiceListView, dc);
}

static int PointSize(LONG height)
{
    HDC screen = GetDC(NULL);
    int points = MulDiv(abs(height), 72, GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(NULL, screen);
    return points;
}

// Whether the dialog answered with the font it was opened on: the same
// face, point size and style.
static BOOL IsSameChoice(const LOGFONTW *chosen, const LOGFONTW *opened)
{
    return lstrcmpiW(chosen->lfFaceName, opened->lfFaceName) == 0 &&
           PointSize(chosen->lfHeight) == PointSize(opened->lfHeight) &&
           (chosen->lfWeight >= FW_SEMIBOLD) == (opened->lfWeight >= FW_SEMIBOLD) &&
           !chosen->lfItalic == !opened->lfItalic &&
           !chosen->lfUnderline == !opened->lfUnderline &&
           !chosen->lfStrikeOut == !opened->lfStrikeOut;
}

BOOL ChooseListFont(LOGFONTW *font)
{
    // The dialog opens on the font the list shows and works on a copy: some
    // font dialogs update the structure while the user browses, and a
    // cancelled choice must change nothing.
    LOGFONTW opened = *font;
    GetShownListFont(&opened);
    LOGFONTW chosen = opened;
    CHOOSEFONTW choose = {};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = ServiceListView;
    choose.lpLogFont = &chosen;
    // No sideways ("@") faces: they are meant for vertical text only.
    choose.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_ENABLETEMPLATE | CF_LIMITSIZE |
                   CF_NOVERTFONTS;
    choose.nFontType = SCREEN_FONTTYPE;
    choose.nSizeMin = 0;
    choose.nSizeMax = 20;
    choose.hInstance = (HINSTANCE)GetWindowLongPtrW(ServiceListView, GWLP_HINSTANCE);
    choose.lpTemplateName = MAKEINTRESOURCEW(IDD_FONT);

    if (!ChooseFontW(&choose))
        return FALSE;
    // 确定 on the font the dialog opened with keeps the list's own font,
    // the default one included, exactly as it is.
    if (IsSameChoice(&chosen, &opened))
        return FALSE;
    *font = chosen;
    ApplyListFont(font);

    // Lay the window out again for the new row height.
    HWND window = GetParent(ServiceListView);
    RECT rect;
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    SetWindowPos(window, NULL, 0, 0, width - 1, height, SWP_NOZORDER | SWP_NOMOVE);
    SetWindowPos(window, NULL, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
    return TRUE;
}

void ResetListFont(void)
{
    GetDefaultListFont(&ListSettings.font);
    ApplyListFont(&ListSettings.font);
}
