// The list font: chosen in the common font dialog with the program's own
// reduced template, or reset to the default.
#include "mainwindow/mainwindow.h"

#include <commdlg.h>

#include "app/app.h"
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

BOOL ChooseListFont(LOGFONTW *font)
{
    // The dialog works on a copy: some font dialogs update the structure
    // while the user browses, and a cancelled choice must change nothing.
    LOGFONTW chosen = *font;
    CHOOSEFONTW choose = {};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = ServiceListView;
    choose.lpLogFont = &chosen;
    choose.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_ENABLETEMPLATE | CF_LIMITSIZE;
    choose.nFontType = SCREEN_FONTTYPE;
    choose.nSizeMin = 0;
    choose.nSizeMax = 20;
    choose.hInstance = (HINSTANCE)GetWindowLongPtrW(ServiceListView, GWLP_HINSTANCE);
    choose.lpTemplateName = MAKEINTRESOURCEW(IDD_FONT);

    if (!ChooseFontW(&choose))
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
