// The main window frame: rebar with toolbar and filter combo boxes, the
// service list and the status bar, and the window procedure that serves them.
#include "mainwindow/mainwindow.h"

#include <commctrl.h>
#include <shlwapi.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <initializer_list>

#include "base/base.h"
#include "control/control.h"
#include "resources/resource.h"
#include "services/services.h"
#include "ui/ui.h"

HWND MainWindow;
HWND Rebar;
HWND Toolbar;
HWND CategoryCombo;
HWND StateCombo;
HWND ServiceListView;
HWND StatusBar;
// Screen rectangles of the rebar and the status bar, taken right after each is built; a rebuilt
// command bar takes them again.
RECT RebarRect;
RECT StatusBarRect;
// Last answer of IsAppThemed, changed only through RefreshAppThemed; it picks the band edge style
// and whether the list has a client edge.
BOOL AppThemed;

// The list view's own procedure, saved when the list is subclassed; every message the subclass
// does not swallow goes on to it.
static WNDPROC ListViewPreviousProc;
static BOOL    ShiftF10Down;            // its key-up is the list's own

// The toolbar has 18 entries, separators included, drawn from 11 images; the restart button uses
// image 10, the last one.
#define TOOLBAR_BUTTON_COUNT 18
#define TOOLBAR_IMAGE_COUNT  11
#define SERVICE_IMAGE_COUNT  9
// Room the rebar takes around a band's child (its edges).
#define REBAR_BAND_MARGIN    12
#define LIST_EXTENDED_STYLES (LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_FULLROWSELECT | \
                              LVS_EX_UNDERLINEHOT | LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER | \
                              LVS_EX_SINGLEROW)

// Fields follow TBBUTTON order: image index, command, state, style, padding, data and string; a
// separator needs no image or command.
#define BUTTON(command, image) { image, command, TBSTATE_ENABLED, BTNS_BUTTON, {0}, 0, 0 }
#define SEPARATOR              { 0, 0, TBSTATE_ENABLED, BTNS_SEP, {0}, 0, 0 }

static const TBBUTTON ToolbarButtons[TOOLBAR_BUTTON_COUNT] = {
    SEPARATOR,
    BUTTON(IDM_ADD, 0), BUTTON(IDM_MODIFY, 1), BUTTON(IDM_DELETE, 2),
    SEPARATOR,
    BUTTON(IDM_RUN, 3), BUTTON(IDM_PAUSE, 4), BUTTON(IDM_STOP, 5), BUTTON(IDM_RESTART, 10),
    SEPARATOR,
    BUTTON(IDM_REFRESH, 6),
    SEPARATOR,
    BUTTON(IDM_INFORMATION, 7),
    SEPARATOR,
    BUTTON(IDM_OPTIONS, 8),
    SEPARATOR,
    BUTTON(IDM_EXIT, 9),
    SEPARATOR,
};

// Tooltips of the toolbar buttons, by image.
static const LPCWSTR ToolbarLabels[TOOLBAR_IMAGE_COUNT] = {
    L"增加", L"修改", L"删除", L"运行", L"暂停", L"停止", L"刷新", L"信息", L"选项", L"退出",
    L"重新启动",
};

static const LPCWSTR CategoryItems[] = { L"全部服务", L"系统服务", L"驱动服务", L"自建服务" };
static const LPCWSTR StateItems[] = { L"全部状态", L"活动", L"非活动" };

static const struct {
    LPCWSTR header;
    int format;
    int defaultWidth;
} ListColumns[3] = {
    { L"内部标识", LVCFMT_CENTER, 170 },
    { L"显示名称", LVCFMT_LEFT, 290 },
    { L"状态", LVCFMT_CENTER, 70 },
};

// IsAppThemed is asked anew before each use; without uxtheme.dll or the
// function the previous answer stays.
BOOL RefreshAppThemed(void)
{
    typedef BOOL (WINAPI *IS_APP_THEMED)(void);

    if (UxThemeModule) {
        // Looked up at run time, so the program still starts where uxtheme.dll lacks the export.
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
    // A positive height asks for a cell height, internal leading included; callers then add 5 to
    // it, so the list and combo fonts come out larger than the theme's message font.
    font->lfHeight = abs(font->lfHeight);   // a cell height
    return TRUE;
}

void GetDefaultListFont(LOGFONTW *font)
{
    // The theme's list font enlarged by 5 units of cell height; without a theme font, the stock
    // GUI font as it is.
    if (GetThemeMessageBoxFont(L"Explorer::ListView", font))
        font->lfHeight += 5;
    else
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(*font), font);
}

void SetToolbarTooltips(HWND toolbar)
{
    HWND tooltips = (HWND)SendMessageW(toolbar, TB_GETTOOLTIPS, 0, 0);
    if (!tooltips)
        return;

    // TTM_ENUMTOOLSW fills the tool at each index and fails past the last one, which ends the
    // loop.
    for (int index = 0;; index++) {
        TOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        if (!SendMessageW(tooltips, TTM_ENUMTOOLSW, index, (LPARAM)&tool))
            break;
        for (const TBBUTTON &button : ToolbarButtons) {
            // Separators are skipped; a tool is matched to its button by command, and the label is
            // picked by image index, so the restart button (image 10) takes the eleventh label.
            if (button.fsStyle == BTNS_BUTTON && (UINT_PTR)button.idCommand == tool.uId) {
                tool.lpszText = (LPWSTR)ToolbarLabels[button.iBitmap];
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

    // The structure size must be set before any button is added.
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    DWORD extended = (DWORD)SendMessageW(toolbar, TB_GETEXTENDEDSTYLE, 0, 0);
    SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0, extended | TBSTYLE_EX_DRAWDDARROWS);

    // The toolbar keeps these image lists but does not free them; DestroyToolbar takes them back
    // and destroys them.
    SendMessageW(toolbar, TB_SETIMAGELIST, 0,
                 (LPARAM)CreateImageListFromBitmap(instance, IDB_TOOLBAR, TOOLBAR_IMAGE_COUNT));
    SendMessageW(toolbar, TB_SETDISABLEDIMAGELIST, 0,
                 (LPARAM)CreateImageListFromBitmap(instance, IDB_TOOLBAR_DISABLED,
                                                   TOOLBAR_IMAGE_COUNT));

    // The extended style is read again so the bit set above is kept when these are added.
    extended = (DWORD)SendMessageW(toolbar, TB_GETEXTENDEDSTYLE, 0, 0);
    SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0,
                 extended | TBSTYLE_EX_MIXEDBUTTONS | TBSTYLE_EX_HIDECLIPPEDBUTTONS);

    // Failure only warns; the toolbar is still returned and still gets its tooltips.
    if (!SendMessageW(toolbar, TB_ADDBUTTONSW, TOOLBAR_BUTTON_COUNT, (LPARAM)ToolbarButtons))
        MessageBoxW(NULL, L"Create Toolbar button failed", NULL, MB_OK);

    SetToolbarTooltips(toolbar);
    return toolbar;
}

static void FillComboBox(HWND combo, const LPCWSTR *items, int count, int selection)
{
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < count; i++)
        SendMessageW(combo, CB_INSERTSTRING, i, (LPARAM)items[i]);
    SendMessageW(combo, CB_SETCURSEL, selection, 0);
}

static int IndexOfValue(const int *values, int count, int value)
{
    for (int i = 0; i < count; i++)
        if (values[i] == value)
            return i;
    // A value that is not in the table selects the first item.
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
    // A positive theme height is a cell height; 5 is added as for the list font.
    if (GetThemeMessageBoxFont(L"Explorer::ComboBox", &themeFont)) {
        themeFont.lfHeight += 5;
        font = CreateFontIndirectW(&themeFont);
    } else {
        // The fallback is 8 points at the screen's vertical DPI: at 96 DPI, MulDiv(8, 96, 72)
        // rounds 10.67 to 11, and the minus sign asks for a character height of 11 pixels.
        HDC dc = GetDC(rebar);
        // The items are Chinese: GB2312_CHARSET makes the font mapper
        // take a face that has their glyphs whatever the system code page.
        font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL,
                           FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
        ReleaseDC(rebar, dc);
    }
    // One font serves both combo boxes; any font they held before is deleted first.
    // RecreateCommandBar relies on this sharing when it frees the font.
    for (HWND combo : { CategoryCombo, StateCombo }) {
        HFONT previous = (HFONT)SendMessageW(combo, WM_GETFONT, 0, 0);
        if (previous)
            DeleteObject(previous);
        SendMessageW(combo, WM_SETFONT, (WPARAM)font, FALSE);
        // With the extended UI the down arrow opens the list instead of changing the selection.
        SendMessageW(combo, CB_SETEXTENDEDUI, TRUE, 0);
    }

    // A rebuilt bar (theme change) shows the filters that are in force.
    FillComboBox(CategoryCombo, CategoryItems, _countof(CategoryItems),
                 IndexOfValue(CategoryFilters, CATEGORY_COUNT, CurrentCategory));
    // IndexOfValue turns the filter value in force into its position in the filter table, which
    // follows the item order.
    FillComboBox(StateCombo, StateItems, _countof(StateItems),
                 IndexOfValue(StateFilters, STATE_FILTER_COUNT, CurrentStateFilter));
}

static void InsertRebarBand(HWND rebar, REBARBANDINFOW *band)
{
    if (!SendMessageW(rebar, RB_INSERTBANDW, (WPARAM)-1, (LPARAM)band))
        MessageBoxW(rebar, L"Insert band failed", NULL, MB_OK);
}

static void InsertComboBand(HWND rebar, REBARBANDINFOW *band, HWND combo, LPCWSTR label)
{
    RECT comboRect;
    GetWindowRect(combo, &comboRect);
    // The band structure comes from AddRebarBands with its style, colours and text mask already
    // set; only child, label and sizes change here.
    band->hwndChild = combo;
    band->lpText = (LPWSTR)label;
    band->cxMinChild = 100;
    // The combo box's window height fixes the band's minimum height.
    band->cyMinChild = comboRect.bottom - comboRect.top;
    band->cx = 100;
    InsertRebarBand(rebar, band);
}

void AddRebarBands(HWND rebar)
{
    // Bounds of the toolbar's first and last entries, in toolbar coordinates; the last one's right
    // edge is the width all the buttons need.
    RECT firstItem = {}, lastItem = {};
    SendMessageW(Toolbar, TB_GETITEMRECT, 0, (LPARAM)&firstItem);
    SendMessageW(Toolbar, TB_GETITEMRECT, SendMessageW(Toolbar, TB_BUTTONCOUNT, 0, 0) - 1,
                 (LPARAM)&lastItem);
    // TB_GETBUTTONSIZE packs the width in the low word and the height in the high word; the band
    // takes the height.
    DWORD buttonSize = (DWORD)SendMessageW(Toolbar, TB_GETBUTTONSIZE, 0, 0);

    REBARINFO info = {};
    info.cbSize = sizeof(info);
    SendMessageW(rebar, RB_SETBARINFO, 0, (LPARAM)&info);

    REBARBANDINFOW band = {};
    band.cbSize = REBARBANDINFOW_V6_SIZE;
    band.fMask = RBBIM_STYLE | RBBIM_COLORS | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE;
    // Themed bands get a child edge; the theme is asked anew, so a rebuild after a theme change
    // follows the new state.
    band.fStyle = RBBS_FIXEDSIZE | RBBS_NOVERT | (RefreshAppThemed() ? RBBS_CHILDEDGE : 0);
    band.clrFore = GetSysColor(COLOR_BTNTEXT);
    band.clrBack = GetSysColor(COLOR_BTNFACE);
    band.hwndChild = Toolbar;
    band.cxMinChild = 17 * (firstItem.right - firstItem.left);
    band.cyMinChild = HIWORD(buttonSize);
    band.cx = 300;
    // Every button stays whole: the band is at least as long as the
    // toolbar's last item reaches.
    if (lastItem.right > (LONG)band.cxMinChild)
        band.cxMinChild = lastItem.right;
    // Example: a last item ending at 400 gives a minimum of 400 and a width of at least 412, the
    // margin making room for the band's edges.
    if ((LONG)band.cx < lastItem.right + REBAR_BAND_MARGIN)
        band.cx = lastItem.right + REBAR_BAND_MARGIN;
    InsertRebarBand(rebar, &band);

    // The combo bands reuse the same structure and add a label; CreateFilterComboBoxes must run
    // first, since InsertComboBand measures the windows it makes.
    band.fMask |= RBBIM_TEXT;
    CreateFilterComboBoxes((HINSTANCE)GetWindowLongPtrW(rebar, GWLP_HINSTANCE), rebar);
    InsertComboBand(rebar, &band, CategoryCombo, L"类型");
    InsertComboBand(rebar, &band, StateCombo, L"状态");

    // Taken after every band is in, so it holds the bar's final size.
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
    // Without a toolbar no bands or combo boxes are made, and RebarRect keeps its earlier value.
    if (Toolbar)
        AddRebarBands(Rebar);
    StatusBar = CreateStatusWindowW(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP | CCS_BOTTOM, L"",
                                    window, IDC_STATUSBAR);
    GetWindowRect(StatusBar, &StatusBarRect);
}

void UpdateListBorder(void)
{
    LONG extended = GetWindowLongW(ServiceListView, GWL_EXSTYLE);
    // Themed, the list draws without a sunken client edge; unthemed, it gets one.
    if (RefreshAppThemed())
        extended &= ~WS_EX_CLIENTEDGE;
    else
        extended |= WS_EX_CLIENTEDGE;
    SetWindowLongW(ServiceListView, GWL_EXSTYLE, extended);
    // SWP_FRAMECHANGED makes the window recompute its frame, so the changed edge shows at once.
    SetWindowPos(ServiceListView, NULL, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

// An all-zero structure stands for no saved font; both the list's creation and the reset-font
// command test for it.
static BOOL IsZeroFont(const LOGFONTW *font)
{
    const BYTE *bytes = (const BYTE *)font;
    for (size_t i = 0; i < sizeof(*font); i++)
        if (bytes[i])
            return FALSE;
    return TRUE;
}

void CreateServiceListView(HINSTANCE instance, HWND window)
{
    RECT client;
    GetClientRect(window, &client);

    ServiceListView = CreateWindowExW(WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY, WC_LISTVIEWW, NULL,
                                      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | LVS_REPORT |
                                      LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | LVS_AUTOARRANGE,
                                      0, 25, client.right, client.bottom - 47, window, NULL,
                                      instance, NULL);
    if (!ServiceListView)
        return;

    UpdateListBorder();
    LoadServiceImages(instance);

    HDC screen = GetDC(NULL);
    int screenWidth = GetDeviceCaps(screen, HORZRES);
    ReleaseDC(NULL, screen);
    // A saved width is kept only if it is above zero and below the screen width: a first run with
    // width 0 gets ScaleToDpi(170) for the first column, and a width of 5000 on a 1920-pixel
    // screen falls back too.
    for (int i = 0; i < 3; i++) {
        int width = ListSettings.columnWidths[i];
        LVCOLUMNW column = {};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = ListColumns[i].format;
        column.cx = width > 0 && width < screenWidth ? width
                                                     : ScaleToDpi(ListColumns[i].defaultWidth);
        column.pszText = (LPWSTR)ListColumns[i].header;
        column.iSubItem = i;
        SendMessageW(ServiceListView, LVM_INSERTCOLUMNW, i, (LPARAM)&column);
    }
    SendMessageW(ServiceListView, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LIST_EXTENDED_STYLES);

    // The subclass is in place before the font is set, so the WM_SETFONT below already reaches
    // ListViewSubclassProc and updates the reset-font command.
    ListViewPreviousProc = (WNDPROC)SetWindowLongPtrW(ServiceListView, GWLP_WNDPROC,
                                                      (LONG_PTR)ListViewSubclassProc);

    if (IsZeroFont(&ListSettings.font))
        GetDefaultListFont(&ListSettings.font);
    HFONT previous = (HFONT)SendMessageW(ServiceListView, WM_GETFONT, 0, 0);
    HFONT font = CreateFontIndirectW(&ListSettings.font);
    SendMessageW(ServiceListView, WM_SETFONT, (WPARAM)font, FALSE);
    // The old font is deleted only after the list has switched to the new one, so the list never
    // holds a deleted handle.
    if (previous)
        DeleteObject(previous);

    SetExplorerTheme(ServiceListView);
}

// "恢复默认字体" is available exactly when the list font differs from the
// default one.
static void UpdateResetFontCommand(HWND listView)
{
    // The command sits in the third pop-up menu (position 2) of the list's parent window.
    HMENU tools = GetSubMenu(GetMenu(GetParent(listView)), 2);
    if (!tools)
        return;

    LOGFONTW defaultFont = {};
    GetDefaultListFont(&defaultFont);
    // The comparison is byte for byte with a fresh default, so ListSettings.font must already hold
    // the new font when WM_SETFONT is sent, as ResetListFont and CreateServiceListView arrange.
    BOOL isDefault = IsZeroFont(&ListSettings.font) ||
                     memcmp(&ListSettings.font, &defaultFont, sizeof(defaultFont)) == 0;
    EnableMenuItem(tools, IDM_RESET_FONT, MF_BYCOMMAND | (isDefault ? MF_GRAYED : MF_ENABLED));
}

// With grid lines the list leaves a strip of two pixels between its header
// and its first row, and a double-buffered list paints nothing there: it
// would show black. It is filled with the list's background after each
// paint; no row ever covers it.
static void FillStripUnderHeader(HWND listView)
{
    RECT strip;
    GetClientRect(listView, &strip);
    HWND header = (HWND)SendMessageW(listView, LVM_GETHEADER, 0, 0);
    RECT headerRect;
    if (!header || !IsWindowVisible(header) || !GetWindowRect(header, &headerRect))
        return;
    // Mapping both corners turns the header's screen rectangle into list client coordinates.
    MapWindowPoints(NULL, listView, (POINT *)&headerRect, 2);
    strip.top = headerRect.bottom;

    RECT row = {};
    // LVM_GETITEMRECT reads the wanted part from the left field on entry; LVIR_BOUNDS asks for the
    // whole row.
    row.left = LVIR_BOUNDS;
    int top = (int)SendMessageW(listView, LVM_GETTOPINDEX, 0, 0);
    // Nothing is filled when the list is empty (no item rectangle) or when the top row already
    // touches the header.
    if (!SendMessageW(listView, LVM_GETITEMRECT, top, (LPARAM)&row) || row.top <= strip.top)
        return;
    strip.bottom = row.top;

    HDC dc = GetDC(listView);
    HBRUSH brush = CreateSolidBrush(ListView_GetBkColor(listView));
    FillRect(dc, &strip, brush);
    DeleteObject(brush);
    ReleaseDC(listView, dc);
}

LRESULT CALLBACK ListViewSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        // Widths are saved as the list goes, so CreateServiceListView can restore them on the next
        // start.
        for (int i = 0; i < 3; i++)
            ListSettings.columnWidths[i] = (LONG)SendMessageW(window, LVM_GETCOLUMNWIDTH, i, 0);
        break;
    case WM_SETFONT:
        // This runs before the list takes the font; see UpdateResetFontCommand.
        UpdateResetFontCommand(window);
        break;
    case WM_PAINT:
        // Only a normal paint, with no device context in wParam, is followed by the strip fill; a
        // paint into a given context passes through untouched.
        if (!wParam) {
            LRESULT result = CallWindowProcW(ListViewPreviousProc, window, message, wParam, lParam);
            FillStripUnderHeader(window);
            return result;
        }
        break;
    case WM_KEYDOWN:
        // Escape in the list also closes an open find dialog; the key then reaches the list as
        // usual.
        if (wParam == VK_ESCAPE && FindDialog) {
            DestroyWindow(FindDialog);
            FindDialog = NULL;
        }
        if (wParam == VK_APPS) {
            // An lParam of -1 marks a keyboard request with no mouse position; the key press is
            // not passed on to the list.
            SendMessageW(GetParent(window), WM_CONTEXTMENU, (WPARAM)window, (LPARAM)-1);
            return 0;
        }
        break;
    case WM_SYSKEYDOWN:
        // Shift+F10 is the context menu, not the menu bar that F10 alone
        // opens when the key comes up.
        if (wParam == VK_F10 && GetKeyState(VK_SHIFT) < 0) {
            ShiftF10Down = TRUE;
            SendMessageW(GetParent(window), WM_CONTEXTMENU, (WPARAM)window, (LPARAM)-1);
            return 0;
        }
        break;
    case WM_SYSKEYUP:
        // Swallows the key-up that follows the Shift+F10 handled above, so the menu bar is not
        // activated; a lone F10 goes on to the list.
        if (wParam == VK_F10 && ShiftF10Down) {
            ShiftF10Down = FALSE;
            return 0;
        }
        break;
    case WM_KEYUP:
        // The menu opened when the key went down.
        if (wParam == VK_APPS)
            return 0;
        break;
    }
    return CallWindowProcW(ListViewPreviousProc, window, message, wParam, lParam);
}

// Shows the wait cursor and captures the mouse while slow work runs.
static HCURSOR BeginWaitCursor(HWND window)
{
    SetCapture(window);
    // SetCursor returns the cursor it replaces, which EndWaitCursor puts back.
    return SetCursor(LoadCursorW(NULL, IDC_WAIT));
}

static void EndWaitCursor(HCURSOR previous)
{
    SetCursor(previous);
    ReleaseCapture();
}

LRESULT OnMainWindowCreate(HWND window, LPCREATESTRUCTW create)
{
    // Set before anything else, since it is needed before CreateWindowExW has returned the handle.
    MainWindow = window;
    HCURSOR previous = BeginWaitCursor(window);

    CreateCommandBar(create->hInstance, window);
    CreateServiceListView(create->hInstance, window);

    // Redraw is off while the list is filled, so it paints once afterwards instead of once per
    // item.
    SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
    // The filters in force are set before the first fill, and RefreshServiceList gets the same
    // values.
    CurrentCategory = CATEGORY_ALL;
    CurrentStateFilter = STATE_FILTER_ALL;
    RefreshServiceList(window, CATEGORY_ALL, STATE_FILTER_ALL);
    SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);

    EndWaitCursor(previous);
    SetMenuItemImages(window);
    LoadAutoRefreshSetting();
    ApplyAutoRefresh(window);
    return 0;
}

// The toolbar does not free its image lists: they go with it here.
static void DestroyToolbar(void)
{
    HIMAGELIST images;
    HIMAGELIST disabledImages;

    if (!Toolbar || !IsWindow(Toolbar))
        return;
    // Setting a null image list returns the one it replaces, so both lists are detached before the
    // window goes and destroyed after.
    images = (HIMAGELIST)SendMessageW(Toolbar, TB_SETIMAGELIST, 0, 0);
    disabledImages = (HIMAGELIST)SendMessageW(Toolbar, TB_SETDISABLEDIMAGELIST, 0, 0);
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
    // Each handle is set to NULL even when its window was already gone, so no handle from the old
    // bar outlives the rebuild.
    for (HWND *combo : { &CategoryCombo, &StateCombo }) {
        if (*combo && IsWindow(*combo)) {
            HFONT font = (HFONT)SendMessageW(*combo, WM_GETFONT, 0, 0);
            // Both combo boxes share one font: the second finds it gone.
            SendMessageW(*combo, WM_SETFONT, 0, FALSE);
            // Once the first combo box's font is deleted, the handle no longer reads as a font, so
            // the second combo box does not delete it again.
            if (font && GetObjectType(font) == OBJ_FONT)
                DeleteObject(font);
            DestroyWindow(*combo);
        }
        *combo = NULL;
    }
    if (Rebar && IsWindow(Rebar))
        DestroyWindow(Rebar);
    if (StatusBar && IsWindow(StatusBar))
        DestroyWindow(StatusBar);
    Toolbar = Rebar = StatusBar = NULL;

    // The theme state may have changed, so the list's edge is brought in line before the bar is
    // rebuilt.
    UpdateListBorder();
    CreateCommandBar((HINSTANCE)GetWindowLongPtrW(window, GWLP_HINSTANCE), window);

    // Lay the new bar out now rather than at the next resize.
    RECT client;
    GetClientRect(window, &client);
    LayoutMainWindow(IsZoomed(window) ? SIZE_MAXIMIZED : SIZE_RESTORED, client.right,
                     client.bottom);
    // The new buttons are all enabled: they take the selection's states.
    UpdateCommandStates(window, NULL, (DWORD)-1);
    EndWaitCursor(previous);
}

static void OnMenuSelect(HWND window, WPARAM wParam, LPARAM lParam)
{
    static UINT helpIds[] = { 0, IDS_HELP_FILE_MENU, 0, 0 };
    // MenuHelp shows the selected item's help string from the application's resources in the
    // status bar.
    MenuHelp(WM_MENUSELECT, wParam, lParam, GetMenu(window),
             (HINSTANCE)GetWindowLongPtrW(window, GWLP_HINSTANCE), StatusBar, helpIds);
}

static void OnGetMinMaxInfo(MINMAXINFO *info)
{
    // The minimum track size is scaled to the DPI, so the limit keeps its size on screen.
    info->ptMinTrackSize.x = ScaleToDpi(MIN_WINDOW_WIDTH);
    info->ptMinTrackSize.y = ScaleToDpi(MIN_WINDOW_HEIGHT);
}

BOOL OnMainWindowClose(HWND window)
{
    // Closing is refused while a control worker runs; returning FALSE leaves the window open.
    if (IsControlWorkerRunning()) {
        ShowMessage(AppInstance, window, FALSE, MB_ICONEXCLAMATION,
                    IDS_BUSY_CANNOT_CLOSE, IDS_APP_CAPTION);
        return FALSE;
    }
    SaveWindowPlacement(window);
    DestroyWindow(window);
    // The class is unregistered only after its window is destroyed.
    UnregisterClassW(AppClassName, AppInstance);
    return TRUE;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A registered message has a run-time number and cannot be a switch case; the check that
    // FindMessageId is non-zero keeps an unregistered id from matching message 0.
    if (message == FindMessageId && FindMessageId)
        return OnFindMessage(window, (const FINDREPLACEW *)lParam);

    switch (message) {
    case WM_CREATE:
        return OnMainWindowCreate(window, (LPCREATESTRUCTW)lParam);
    case WM_SIZE:
        return LayoutMainWindow((UINT)wParam, LOWORD(lParam), HIWORD(lParam));
    case WM_GETMINMAXINFO:
        OnGetMinMaxInfo((MINMAXINFO *)lParam);
        return 0;
    case WM_ERASEBKGND:
        // Returning 1 reports the background as erased without painting anything.
        return 1;
    case WM_SETFOCUS:
        // The keyboard works the list: it takes the focus whenever the
        // window gets it, at start-up and when a dialog closes.
        if (ServiceListView)
            SetFocus(ServiceListView);
        return 0;
    case WM_THEMECHANGED:
        // A theme change rebuilds the whole command bar, since its band edges, fonts and image
        // lists were chosen for the old theme.
        RecreateCommandBar(window);
        return 0;
    case WM_MENUSELECT:
        OnMenuSelect(window, wParam, lParam);
        return 0;
    case WM_INITMENUPOPUP:
        UpdateMenuItemImages((HMENU)wParam);
        return 0;
    case WM_CONTEXTMENU:
        OnListContextMenu(window, (HWND)wParam, lParam);
        return 0;
    case WM_COMMAND:
        // An unhandled command falls through to DefWindowProcW.
        if (OnMainWindowCommand(window, wParam, lParam))
            return 0;
        break;
    case WM_NOTIFY:
        return OnMainWindowNotify(window, (LPNMHDR)lParam);
    case WM_SELECTION_CHANGED:
        OnSelectionChanged(window);
        return 0;
    case WM_TIMER:
        if (OnMainWindowTimer(window, (UINT_PTR)wParam))
            return 0;
        break;
    case WM_CLOSE:
        // Returns 0 without DefWindowProcW, so the window closes only through OnMainWindowClose
        // and its busy check.
        OnMainWindowClose(window);
        return 0;
    case WM_DESTROY:
        RemovePropW(window, SELECTION_PENDING_PROPERTY);
        MainWindow = NULL;
        // The message loop ends when the main window is destroyed.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
