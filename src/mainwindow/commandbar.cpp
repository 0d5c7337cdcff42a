// The command bar of the main window: the rebar with the toolbar and the two
// filter combo boxes, and the status bar; rebuilt when the theme changes.
#include "mainwindow/mainwindow.h"

#include <commctrl.h>
#include <shlwapi.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <initializer_list>

#include "resources/resource.h"
#include "ui/ui.h"

// Builds the main window's command bar: a rebar with a toolbar band and two labelled filter
// combo-box bands, plus a status bar, all held in file-wide handles. CreateCommandBar creates the
// rebar, then the toolbar, then (through AddRebarBands) the combo boxes and their bands, then the
// status bar, and records the rebar's and status bar's screen rectangles. RecreateCommandBar
// destroys all of it, including the toolbar's image lists and the combo boxes' shared font, builds
// it again, lays the window out and resets the command states. OnRebarChildSize keeps each filter
// at its content width when the rebar stretches its band.
HWND Rebar;
HWND Toolbar;
HWND CategoryCombo;
HWND StateCombo;
HWND StatusBar;
RECT RebarRect;
RECT StatusBarRect;
// Last answer of IsAppThemed; it keeps its previous value when uxtheme or that export is missing.
BOOL AppThemed;

// Must equal the entries of ToolbarButtons: 7 separators and 12 buttons.
#define TOOLBAR_BUTTON_COUNT 19
// Each toolbar bitmap is cut into this many images, and ToolbarLabels holds one tooltip per image.
#define TOOLBAR_IMAGE_COUNT  12
// Room the rebar takes around a band's child (its edges).
#define REBAR_BAND_MARGIN    12
// Room in a filter around its text, in pixels at 96 DPI.
#define COMBO_TEXT_PADDING   10

// The image index doubles as the index into ToolbarLabels; a separator's image 0 is never used for
// a tooltip because SetToolbarTooltips only matches BTNS_BUTTON entries.
#define BUTTON(command, image) { image, command, TBSTATE_ENABLED, BTNS_BUTTON, {0}, 0, 0 }
#define SEPARATOR              { 0, 0, TBSTATE_ENABLED, BTNS_SEP, {0}, 0, 0 }

static const TBBUTTON ToolbarButtons[TOOLBAR_BUTTON_COUNT] = {
    SEPARATOR,
    BUTTON(IDM_ADD, 0), BUTTON(IDM_MODIFY, 1), BUTTON(IDM_DELETE, 2),
    SEPARATOR,
    BUTTON(IDM_RUN, 3), BUTTON(IDM_PAUSE, 4), BUTTON(IDM_STOP, 5), BUTTON(IDM_RESTART, 10),
    SEPARATOR,
    BUTTON(IDM_REFRESH, 6), BUTTON(IDM_CONNECT_COMPUTER, 11),
    SEPARATOR,
    BUTTON(IDM_INFORMATION, 7),
    SEPARATOR,
    BUTTON(IDM_OPTIONS, 8),
    SEPARATOR,
    BUTTON(IDM_EXIT, 9),
    SEPARATOR,
};

// Tooltips of the toolbar buttons, by image.
static const UINT ToolbarLabels[TOOLBAR_IMAGE_COUNT] = {
    IDS_TOOLBAR_ADD, IDS_TOOLBAR_MODIFY, IDS_TOOLBAR_DELETE, IDS_TOOLBAR_RUN, IDS_TOOLBAR_PAUSE,
    IDS_TOOLBAR_STOP, IDS_TOOLBAR_REFRESH, IDS_TOOLBAR_INFORMATION, IDS_TOOLBAR_OPTIONS,
    IDS_TOOLBAR_EXIT, IDS_TOOLBAR_RESTART, IDS_TOOLBAR_CONNECT,
};

// The filters' items, in the order of CategoryFilters and StateFilters.
static const UINT CategoryItems[CATEGORY_COUNT] = {
    IDS_CATEGORY_ALL, IDS_CATEGORY_SYSTEM, IDS_CATEGORY_DRIVER, IDS_CATEGORY_SELF_BUILT,
};
static const UINT StateItems[STATE_FILTER_COUNT] = {
    IDS_STATE_FILTER_ALL, IDS_STATE_FILTER_ACTIVE, IDS_STATE_FILTER_INACTIVE,
};
// The export is looked up at run time, so a system without uxtheme still works; a missing module
// or export leaves AppThemed unchanged.
BOOL RefreshAppThemed(void)
{
    typedef BOOL (WINAPI *IS_APP_THEMED)(void);

    if (UxThemeModule) {
        IS_APP_THEMED isAppThemed = (IS_APP_THEMED)(void *)GetProcAddress(UxThemeModule,
                                                                          "IsAppThemed");
        if (isAppThemed)
            AppThemed = isAppThemed();
    }
    return AppThemed;
}

BOOL GetThemeMessageBoxFont(LPCWSTR themeClass, LOGFONTW *font)
{
    if (!GetThemeMessageFont(themeClass, font))
        return FALSE;
    font->lfHeight = abs(font->lfHeight);   // a cell height
    return TRUE;
}

void SetToolbarTooltips(HWND toolbar)
{
    HWND tooltips = (HWND)SendMessageW(toolbar, TB_GETTOOLTIPS, 0, 0);
    if (!tooltips)
        return;

    // Walks the tooltip control's tools until TTM_ENUMTOOLSW fails past the last one, matching
    // each tool's uId to a button's command id.
    for (int index = 0;; index++) {
        TOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        if (!SendMessageW(tooltips, TTM_ENUMTOOLSW, index, (LPARAM)&tool))
            break;
        for (const TBBUTTON &button : ToolbarButtons) {
            if (button.fsStyle == BTNS_BUTTON && (UINT_PTR)button.idCommand == tool.uId) {
                // For example IDM_RESTART has image 10, so its tip is ToolbarLabels[10],
                // IDS_TOOLBAR_RESTART.
                tool.lpszText = (LPWSTR)ProgramText(ToolbarLabels[button.iBitmap]);
                SendMessageW(tooltips, TTM_UPDATETIPTEXTW, 0, (LPARAM)&tool);
                break;
            }
        }
    }
}

HWND CreateToolbar(HWND rebar, HINSTANCE instance)
{
    HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, NULL,
                                   WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN |
                                   TBSTYLE_LIST | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS |
                                   CCS_NORESIZE | CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_TOP,
                                   0, 0, 0, 0, rebar, (HMENU)(UINT_PTR)IDC_TOOLBAR, instance, NULL);
    if (!toolbar)
        return NULL;

    // Must come before TB_ADDBUTTONSW so the toolbar reads the TBBUTTON array with the right entry
    // size.
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    DWORD extended = (DWORD)SendMessageW(toolbar, TB_GETEXTENDEDSTYLE, 0, 0);
    SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0, extended | TBSTYLE_EX_DRAWDDARROWS);

    // The toolbar does not free these lists; DestroyToolbar detaches and destroys them.
    SendMessageW(toolbar, TB_SETIMAGELIST, 0,
                 (LPARAM)CreateImageListFromBitmap(instance, IDB_TOOLBAR, TOOLBAR_IMAGE_COUNT));
    SendMessageW(toolbar, TB_SETDISABLEDIMAGELIST, 0,
                 (LPARAM)CreateImageListFromBitmap(instance, IDB_TOOLBAR_DISABLED,
                                                   TOOLBAR_IMAGE_COUNT));

    // The extended style is read again so the second change keeps the drop-down arrow style set
    // above.
    extended = (DWORD)SendMessageW(toolbar, TB_GETEXTENDEDSTYLE, 0, 0);
    SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0,
                 extended | TBSTYLE_EX_MIXEDBUTTONS | TBSTYLE_EX_HIDECLIPPEDBUTTONS);

    // A failure is reported, but the toolbar is still returned and the bands are still added.
    if (!SendMessageW(toolbar, TB_ADDBUTTONSW, TOOLBAR_BUTTON_COUNT, (LPARAM)ToolbarButtons))
        ShowMessage(AppInstance, NULL, FALSE, MB_ICONEXCLAMATION, IDS_RUNTIME_ERROR,
                    IDS_APP_CAPTION);

    SetToolbarTooltips(toolbar);
    return toolbar;
}

// Items are inserted at their own index, so a combo selection index is also the index into
// CategoryFilters or StateFilters.
static void FillComboBox(HWND combo, const UINT *items, int count, int selection)
{
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < count; i++)
        SendMessageW(combo, CB_INSERTSTRING, i, (LPARAM)ProgramText(items[i]));
    SendMessageW(combo, CB_SETCURSEL, selection, 0);
}

// A value not in the table yields 0, the first item, the "all" filter.
static int IndexOfValue(const int *values, int count, int value)
{
    for (int i = 0; i < count; i++)
        if (values[i] == value)
            return i;
    return 0;
}

void CreateFilterComboBoxes(HINSTANCE instance, HWND rebar)
{
    const DWORD style = WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_HASSTRINGS;

    CategoryCombo = CreateWindowExW(0, L"COMBOBOX", NULL, style, 0, 0, 0, 0, rebar, NULL,
                                    instance, NULL);
    StateCombo = CreateWindowExW(0, L"COMBOBOX", NULL, style, 0, 0, 0, 0, rebar, NULL,
                                 instance, NULL);

    HFONT font;
    LOGFONTW themeFont;
    if (GetThemeMessageBoxFont(L"Explorer::ComboBox", &themeFont)) {
        // lfHeight is a positive cell height here, so this makes the font 5 logical units taller.
        themeFont.lfHeight += 5;
        font = CreateFontIndirectW(&themeFont);
    } else {
        HDC dc = GetDC(rebar);
        // The items are Chinese: GB2312_CHARSET makes the font mapper
        // take a face that has their glyphs whatever the system code page.
        font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL,
                           FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
        ReleaseDC(rebar, dc);
    }
    // Both combo boxes get the same HFONT, so RecreateCommandBar must delete it only once.
    for (HWND combo : { CategoryCombo, StateCombo }) {
        HFONT previous = (HFONT)SendMessageW(combo, WM_GETFONT, 0, 0);
        if (previous)
            DeleteObject(previous);
        // No redraw yet: the combo boxes are not placed until their bands are inserted.
        SendMessageW(combo, WM_SETFONT, (WPARAM)font, FALSE);
        SendMessageW(combo, CB_SETEXTENDEDUI, TRUE, 0);
    }

    // A rebuilt bar (theme change) shows the filters that are in force.
    FillComboBox(CategoryCombo, CategoryItems, _countof(CategoryItems),
                 IndexOfValue(CategoryFilters, CATEGORY_COUNT, CurrentCategory));
    FillComboBox(StateCombo, StateItems, _countof(StateItems),
                 IndexOfValue(StateFilters, STATE_FILTER_COUNT, CurrentStateFilter));
}

static void InsertRebarBand(HWND rebar, REBARBANDINFOW *band)
{
    // Index -1 appends, so the bands end up in the order toolbar, category, state.
    if (!SendMessageW(rebar, RB_INSERTBANDW, (WPARAM)-1, (LPARAM)band))
        ShowMessage(AppInstance, rebar, FALSE, MB_ICONEXCLAMATION, IDS_RUNTIME_ERROR,
                    IDS_APP_CAPTION);
}

// The width a filter needs: its longest item in its font and the drop-down
// button beside it.
static int ComboContentWidth(HWND combo)
{
    int widest = 0;
    int count = (int)SendMessageW(combo, CB_GETCOUNT, 0, 0);
    HDC dc = GetDC(combo);
    HGDIOBJ previous = SelectObject(dc, (HFONT)SendMessageW(combo, WM_GETFONT, 0, 0));
    for (int item = 0; item < count; item++) {
        WCHAR text[APP_TEXT_LENGTH] = L"";
        SIZE size = {};
        // An item too long for the buffer is skipped and does not count towards the width.
        if (SendMessageW(combo, CB_GETLBTEXTLEN, item, 0) >= (LRESULT)_countof(text))
            continue;
        SendMessageW(combo, CB_GETLBTEXT, item, (LPARAM)text);
        GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
        if (size.cx > widest)
            widest = size.cx;
    }
    SelectObject(dc, previous);
    ReleaseDC(combo, dc);
    // For example a widest item of 120 px, a 17 px scroll bar and 10 px of padding at 96 DPI give
    // 147.
    return widest + GetSystemMetrics(SM_CXVSCROLL) + ScaleToDpi(COMBO_TEXT_PADDING);
}

static void InsertComboBand(HWND rebar, REBARBANDINFOW *band, HWND combo, UINT labelId)
{
    LPCWSTR label = ProgramText(labelId);
    RECT comboRect;
    GetWindowRect(combo, &comboRect);
    band->hwndChild = combo;
    band->lpText = (LPWSTR)label;
    // As wide as its items, so that both filters share a row where they
    // fit; the rebar adds the label.
    band->cxMinChild = ComboContentWidth(combo);
    band->cyMinChild = comboRect.bottom - comboRect.top;
    band->cx = band->cxMinChild;
    InsertRebarBand(rebar, band);
}

LRESULT OnRebarChildSize(NMREBARCHILDSIZE *size)
{
    // The last band of a row stretches to the row's end: its filter keeps
    // the width of its items.
    for (HWND combo : { CategoryCombo, StateCombo }) {
        // Only a band whose child is one of the filters is narrowed; the toolbar's band is left as
        // the rebar sized it.
        REBARBANDINFOW band = {};
        band.cbSize = REBARBANDINFOW_V6_SIZE;
        band.fMask = RBBIM_CHILD;
        if (!SendMessageW(Rebar, RB_GETBANDINFOW, size->uBand, (LPARAM)&band) ||
            band.hwndChild != combo)
            continue;
        int width = ComboContentWidth(combo);
        // For example a 400-pixel child rectangle for a filter 147 pixels wide ends at left + 147.
        if (size->rcChild.right - size->rcChild.left > width)
            size->rcChild.right = size->rcChild.left + width;
    }
    return 0;
}

void AddRebarBands(HWND rebar)
{
    // The first item sets the starting minimum width; the last item's right edge is how far all
    // the buttons reach.
    RECT firstItem = {}, lastItem = {};
    SendMessageW(Toolbar, TB_GETITEMRECT, 0, (LPARAM)&firstItem);
    SendMessageW(Toolbar, TB_GETITEMRECT, SendMessageW(Toolbar, TB_BUTTONCOUNT, 0, 0) - 1,
                 (LPARAM)&lastItem);
    DWORD buttonSize = (DWORD)SendMessageW(Toolbar, TB_GETBUTTONSIZE, 0, 0);

    REBARINFO info = {};
    info.cbSize = sizeof(info);
    // A zero REBARINFO gives the rebar no image list of its own.
    SendMessageW(rebar, RB_SETBARINFO, 0, (LPARAM)&info);

    REBARBANDINFOW band = {};
    band.cbSize = REBARBANDINFOW_V6_SIZE;
    band.fMask = RBBIM_STYLE | RBBIM_COLORS | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE;
    // The child edge is drawn only under a theme.
    band.fStyle = RBBS_FIXEDSIZE | RBBS_NOVERT | (RefreshAppThemed() ? RBBS_CHILDEDGE : 0);
    band.clrFore = GetSysColor(COLOR_BTNTEXT);
    band.clrBack = GetSysColor(COLOR_BTNFACE);
    band.hwndChild = Toolbar;
    // For example a first item 8 pixels wide gives 136; a last item ending at 400 then raises the
    // minimum to 400 and the width to 412.
    band.cxMinChild = 17 * (firstItem.right - firstItem.left);
    band.cyMinChild = HIWORD(buttonSize);
    band.cx = 300;
    // Every button stays whole: the band is at least as long as the
    // toolbar's last item reaches.
    if (lastItem.right > (LONG)band.cxMinChild)
        band.cxMinChild = lastItem.right;
    if ((LONG)band.cx < lastItem.right + REBAR_BAND_MARGIN)
        band.cx = lastItem.right + REBAR_BAND_MARGIN;
    InsertRebarBand(rebar, &band);

    // The same band structure, style and colours are reused for both filter bands, which now also
    // carry a label.
    band.fMask |= RBBIM_TEXT;
    CreateFilterComboBoxes((HINSTANCE)GetWindowLongPtrW(rebar, GWLP_HINSTANCE), rebar);
    InsertComboBand(rebar, &band, CategoryCombo, IDS_BAND_CATEGORY);
    InsertComboBand(rebar, &band, StateCombo, IDS_BAND_STATE);

    // Screen coordinates, taken after all bands are in so the rebar's height includes them.
    GetWindowRect(rebar, &RebarRect);
}

void CreateCommandBar(HINSTANCE instance, HWND window)
{
    Rebar = CreateWindowExW(WS_EX_TOOLWINDOW, REBARCLASSNAMEW, NULL,
                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER |
                            RBS_BANDBORDERS | RBS_VARHEIGHT | CCS_NODIVIDER | CCS_NOPARENTALIGN |
                            CCS_TOP,
                            0, 0, 0, 0, window, (HMENU)(UINT_PTR)IDC_REBAR, instance, NULL);
    Toolbar = CreateToolbar(Rebar, instance);
    // Without a toolbar no bands are added and the filter combo boxes are never created.
    if (Toolbar)
        AddRebarBands(Rebar);
    StatusBar = CreateStatusWindowW(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP | CCS_BOTTOM, L"",
                                    window, IDC_STATUSBAR);
    GetWindowRect(StatusBar, &StatusBarRect);
}

// The toolbar does not free its image lists: they go with it here.
static void DestroyToolbar(void)
{
    HIMAGELIST images;
    HIMAGELIST disabledImages;

    // The toolbar may already have gone with its rebar; then its image lists are not reached here.
    if (!Toolbar || !IsWindow(Toolbar))
        return;
    // Setting a NULL list detaches the old one and returns it.
    images = (HIMAGELIST)SendMessageW(Toolbar, TB_SETIMAGELIST, 0, 0);
    disabledImages = (HIMAGELIST)SendMessageW(Toolbar, TB_SETDISABLEDIMAGELIST, 0, 0);
    // The window goes before its lists so it never draws with destroyed images.
    DestroyWindow(Toolbar);
    if (images)
        ImageList_Destroy(images);
    if (disabledImages)
        ImageList_Destroy(disabledImages);
}

void RecreateCommandBar(HWND window)
{
    HCURSOR previous = BeginWaitCursor(window);

    DestroyToolbar();
    // Pointers to the globals, so each handle itself is cleared after its window is destroyed.
    for (HWND *combo : { &CategoryCombo, &StateCombo }) {
        if (*combo && IsWindow(*combo)) {
            HFONT font = (HFONT)SendMessageW(*combo, WM_GETFONT, 0, 0);
            // Both combo boxes share one font: the second finds it gone.
            SendMessageW(*combo, WM_SETFONT, 0, FALSE);
            if (font && GetObjectType(font) == OBJ_FONT)
                DeleteObject(font);
            DestroyWindow(*combo);
        }
        *combo = NULL;
    }
    // The rebar is destroyed only after the toolbar and filters it holds have been taken down one
    // by one.
    if (Rebar && IsWindow(Rebar))
        DestroyWindow(Rebar);
    if (StatusBar && IsWindow(StatusBar))
        DestroyWindow(StatusBar);
    // Every handle is cleared, so a failed rebuild leaves none pointing at a destroyed window.
    Toolbar = Rebar = StatusBar = NULL;

    UpdateListBorder();
    CreateCommandBar((HINSTANCE)GetWindowLongPtrW(window, GWLP_HINSTANCE), window);

    // Lay the new bar out now rather than at the next resize.
    RECT client;
    GetClientRect(window, &client);
    // The client origin is 0,0, so right and bottom are the width and height the layout expects.
    LayoutMainWindow(IsZoomed(window) ? SIZE_MAXIMIZED : SIZE_RESTORED, client.right,
                     client.bottom);
    // The new buttons are all enabled: they take the selection's states.
    UpdateCommandStates(window, NULL, (DWORD)-1);
    EndWaitCursor(previous);
}
