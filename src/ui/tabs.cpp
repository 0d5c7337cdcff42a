// The pages of the tabbed dialogs: child dialogs of the host's tab
// control, fitted to its display area, one of them shown at a time. The
// pages belong to their host dialog: it keeps them in a property of its
// own while it lives.
#include "ui/ui.h"

#include <commctrl.h>
#include <shlwapi.h>
#include <uxtheme.h>

#include "resources/resource.h"

#define TAB_PAGES_PROPERTY L"KelvaneTabPages"
#define TAB_STOP_CAPACITY  64    // more than a tabbed dialog and its page hold

// Ctrl+Tab and Ctrl+Shift+Tab in any open tabbed dialog of the thread; the
// modal loop of the dialog shows each message to this filter first.
static HHOOK TabKeyFilterHook;

TAB_PAGE_SET *TabPagesOf(HWND host)
{
    return host ? (TAB_PAGE_SET *)GetPropW(host, TAB_PAGES_PROPERTY) : NULL;
}

static void FreeTabPageSet(HWND host)
{
    TAB_PAGE_SET *set = (TAB_PAGE_SET *)RemovePropW(host, TAB_PAGES_PROPERTY);
    if (set) {
        LocalFree(set->pages);
        LocalFree(set);
    }
}

BOOL CreateTabPages(HWND tabControl, const TabPage *pages, int count, LPARAM pageParameter)
{
    HWND host = GetParent(tabControl);
    OwnedLocal<TAB_PAGE_SET> set(AllocateLocal<TAB_PAGE_SET>(1));

    if (!set)
        return FALSE;
    set.Get()->instance = (HINSTANCE)GetWindowLongPtrW(tabControl, GWLP_HINSTANCE);
    set.Get()->tabControl = tabControl;
    set.Get()->currentPage = 0;
    set.Get()->pages = AllocateLocal<HWND>(count);
    if (!set.Get()->pages)
        return FALSE;
    set.Get()->pageCount = count;

    for (int index = 0; index < count; index++) {
        OwnedLocal<DLGTEMPLATE> copy(LoadDialogTemplate(set.Get()->instance,
                                                         pages[index].templateId));
        HWND page = NULL;
        if (copy)
            page = CreateDialogIndirectParamW(set.Get()->instance, copy, tabControl,
                                              pages[index].dialogProc, pageParameter);
        if (!page) {
            for (int created = 0; created < index; created++)
                DestroyWindow(set.Get()->pages[created]);
            LocalFree(set.Get()->pages);
            return FALSE;
        }
        set.Get()->pages[index] = page;
    }
    if (!SetPropW(host, TAB_PAGES_PROPERTY, set.Get())) {
        for (int index = 0; index < count; index++)
            DestroyWindow(set.Get()->pages[index]);
        LocalFree(set.Get()->pages);
        return FALSE;
    }
    set.Detach();
    return TRUE;
}

// Paints a page with the tab's themed background when comctl32 version 6
// and uxtheme.dll are loaded.
static void EnableTabPageTexture(HWND page)
{
    typedef HRESULT (WINAPI *ENABLE_THEME_DIALOG_TEXTURE)(HWND, DWORD);

    if (!HasThemedCommonControls())
        return;
    ENABLE_THEME_DIALOG_TEXTURE enableThemeDialogTexture =
        (ENABLE_THEME_DIALOG_TEXTURE)(void *)GetThemeFunction("EnableThemeDialogTexture");
    if (enableThemeDialogTexture)
        enableThemeDialogTexture(page, ETDT_ENABLETAB);
}

void LayoutTabPages(HWND host)
{
    TAB_PAGE_SET *set = TabPagesOf(host);

    if (!set)
        return;
    HWND tabControl = set->tabControl;
    for (int index = 0; index < set->pageCount; index++) {
        HWND page = set->pages[index];
        RECT offset;
        RECT area;

        // The display area's offset inside the tab control...
        GetClientRect(page, &offset);
        SendMessageW(tabControl, TCM_ADJUSTRECT, FALSE, (LPARAM)&offset);
        // ...and its size.
        GetWindowRect(tabControl, &area);
        MapWindowPoints(NULL, GetParent(tabControl), (POINT *)&area, 2);
        SendMessageW(tabControl, TCM_ADJUSTRECT, FALSE, (LPARAM)&area);

        SetWindowPos(page, NULL, offset.left, offset.top, area.right - area.left,
                     area.bottom - area.top, SWP_NOZORDER);
        EnableTabPageTexture(page);
    }
    SendMessageW(tabControl, TCM_SETCURSEL, set->currentPage, 0);
}

void ShowTabPage(HWND host, int index)
{
    TAB_PAGE_SET *set = TabPagesOf(host);

    // TCM_GETCURSEL answers -1 when no tab is selected.
    if (!set || index < 0 || index >= set->pageCount)
        return;
    set->currentPage = index;
    for (int page = 0; page < set->pageCount; page++) {
        BOOL current = set->pages[page] == set->pages[index];
        ShowWindow(set->pages[page], current ? SW_SHOW : SW_HIDE);
        EnableWindow(set->pages[page], current);
    }
}

static void SelectNeighbourTabPage(HWND host, int step)
{
    TAB_PAGE_SET *set = TabPagesOf(host);
    int count = set->pageCount;
    int index = ((set->currentPage + step) % count + count) % count;
    SendMessageW(set->tabControl, TCM_SETCURSEL, index, 0);
    ShowTabPage(host, index);
}

static BOOL IsTabStop(HWND control)
{
    LONG style = GetWindowLongW(control, GWL_STYLE);
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// A radio button takes the focus as its group does: at the button checked
// in the group, if any.
static HWND CheckedInGroup(HWND dialog, HWND control)
{
    if (!(SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
        return control;
    HWND button = control;
    do {
        if (SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED && IsWindowEnabled(button))
            return button;
        button = GetNextDlgGroupItem(dialog, button, FALSE);
    } while (button && button != control);
    return control;
}

// The stops Tab visits in a tabbed dialog, in order: the dialog's own
// controls, and right after its tab control those of the page shown.
static int CollectTabStops(HWND host, const TAB_PAGE_SET *set, HWND *stops, int capacity)
{
    int count = 0;
    HWND shown = set->pages[set->currentPage];

    for (HWND child = GetWindow(host, GW_CHILD); child && count < capacity;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsTabStop(child))
            stops[count++] = child;
        if (child != set->tabControl || !IsWindowVisible(shown))
            continue;
        for (HWND control = GetWindow(shown, GW_CHILD); control && count < capacity;
             control = GetWindow(control, GW_HWNDNEXT)) {
            if (IsTabStop(control))
                stops[count++] = CheckedInGroup(shown, control);
        }
    }
    return count;
}

// Tab and Shift+Tab: the next or previous stop, round the ends. The pages
// are children of the tab control, which the dialog's own keyboard handling
// treats as one control.
static BOOL MoveTabFocus(HWND host, const TAB_PAGE_SET *set, BOOL backwards)
{
    HWND stops[TAB_STOP_CAPACITY];
    int count = CollectTabStops(host, set, stops, _countof(stops));
    HWND focus = GetFocus();
    int at = -1;

    if (count == 0)
        return FALSE;
    for (int index = 0; index < count && at < 0; index++)
        if (stops[index] == focus)
            at = index;
    // The focus inside a stop (the edit field of a combo box); the tab
    // control holds the pages, whose controls are stops of their own.
    for (int index = 0; index < count && at < 0; index++)
        if (stops[index] != set->tabControl && IsChild(stops[index], focus))
            at = index;
    int next = at < 0 ? (backwards ? count - 1 : 0)
                      : (at + (backwards ? count - 1 : 1)) % count;
    // As the dialog moves the focus itself: the default button follows, and
    // an edit field gets its text selected.
    SendMessageW(host, WM_NEXTDLGCTL, (WPARAM)stops[next], TRUE);
    return TRUE;
}

static LRESULT CALLBACK TabKeyFilter(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG *message = (const MSG *)lParam;

    if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN && message->wParam == VK_TAB &&
        GetKeyState(VK_MENU) >= 0) {
        // The tabbed dialog the keyboard is in: the page's host, or the host
        // itself.
        for (HWND window = message->hwnd; window; window = GetParent(window)) {
            TAB_PAGE_SET *set = TabPagesOf(window);
            if (!set || set->pageCount <= 0)
                continue;
            BOOL backwards = GetKeyState(VK_SHIFT) < 0;
            if (GetKeyState(VK_CONTROL) < 0) {
                SelectNeighbourTabPage(window, backwards ? -1 : 1);
                return TRUE;
            }
            return MoveTabFocus(window, set, backwards);
        }
    }
    return CallNextHookEx(TabKeyFilterHook, code, wParam, lParam);
}

void DestroyTabPages(HWND host)
{
    TAB_PAGE_SET *set = TabPagesOf(host);

    if (TabKeyFilterHook)
        UnhookWindowsHookEx(TabKeyFilterHook);
    TabKeyFilterHook = NULL;
    if (set) {
        for (int index = 0; index < set->pageCount; index++)
            if (set->pages[index] && IsWindow(set->pages[index]))
                DestroyWindow(set->pages[index]);
    }
    FreeTabPageSet(host);
}

HCURSOR BeginWaitCursor(HWND window)
{
    SetCapture(window);
    return SetCursor(LoadCursorW(NULL, IDC_WAIT));
}

void EndWaitCursor(HCURSOR previous)
{
    SetCursor(previous);
    ReleaseCapture();
}

HCURSOR BeginDialogWait(HWND dialog)
{
    HCURSOR wait = LoadCursorW(NULL, IDC_WAIT);
    SetCapture(dialog);
    HCURSOR previous = SetCursor(wait);
    LockWindowUpdate(dialog);
    return previous;
}

void EndDialogWait(HCURSOR previous)
{
    LockWindowUpdate(NULL);
    SetCursor(previous);
    ReleaseCapture();
}

BOOL CreateTabbedDialogPages(HWND dialog, int tabId, const TabPage *pages, int count,
                             LPARAM pageParameter)
{
    HINSTANCE instance = (HINSTANCE)GetWindowLongPtrW(dialog, GWLP_HINSTANCE);
    HWND tab = GetDlgItem(dialog, tabId);
    HICON icon = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(IDI_KELVANE), IMAGE_ICON, 16, 16,
                                   LR_DEFAULTCOLOR);
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, (LPARAM)icon);

    if (!tab || !CreateTabPages(tab, pages, count, pageParameter))
        return FALSE;
    for (int index = 0; index < count; index++) {
        WCHAR title[APP_TEXT_LENGTH];
        TCITEMW item = {};
        LoadText(pages[index].titleId, title, _countof(title));
        item.mask = TCIF_TEXT;
        item.pszText = title;
        int position = (int)SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0);
        SendMessageW(tab, TCM_INSERTITEMW, position, (LPARAM)&item);
    }
    LayoutTabPages(dialog);
    ShowTabPage(dialog, 0);
    if (!TabKeyFilterHook)
        TabKeyFilterHook = SetWindowsHookExW(WH_MSGFILTER, TabKeyFilter, NULL,
                                             GetCurrentThreadId());
    return TRUE;
}

void EndTabbedDialogWithoutPages(HWND dialog)
{
    WCHAR text[APP_TEXT_LENGTH];

    EndDialog(dialog, IDOK);
    LoadText(IDS_PAGES_NOT_CREATED, text, _countof(text));
    MessageBoxW(dialog, text, NULL, MB_OK);
}

void OnTabbedDialogNotify(LPNMHDR header)
{
    ShowTabPage(GetParent(header->hwndFrom),
                (int)SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0));
}

BOOL ForwardPageCommand(HWND dialog, WPARAM wParam, LPARAM lParam)
{
    HWND control = (HWND)lParam;

    // The dialog's keyboard handling sends Enter on a page's button to the
    // dialog itself; the button's own page acts on it.
    if (!control || !IsWindow(control))
        return FALSE;
    HWND page = GetParent(control);
    if (!page || page == dialog || !IsChild(dialog, page))
        return FALSE;
    SendMessageW(page, WM_COMMAND, wParam, lParam);
    return TRUE;
}

void CloseTabbedDialog(HWND dialog, INT_PTR result)
{
    DestroyTabPages(dialog);
    // The small icon was loaded for this dialog alone.
    HICON icon = (HICON)SendMessageW(dialog, WM_SETICON, ICON_SMALL, 0);
    if (icon)
        DestroyIcon(icon);
    EndDialog(dialog, result);
}
