// The pages of the tabbed dialogs: child dialogs of the host's tab
// control, fitted to its display area, one of them shown at a time.
#include "ui/ui.h"

#include <commctrl.h>
#include <shlwapi.h>
#include <uxtheme.h>

#include "resources/resource.h"

TAB_PAGE_SET TabPageSet;

static void FreeTabPageArray(void)
{
    if (TabPageSet.pages)
        HeapFree(GetProcessHeap(), 0, TabPageSet.pages);
    TabPageSet.pages = NULL;
    TabPageSet.pageCount = 0;
}

BOOL CreateTabPages(HWND tabControl, const TabPage *pages, int count)
{
    TabPageSet.instance = (HINSTANCE)GetWindowLongPtrW(tabControl, GWLP_HINSTANCE);
    TabPageSet.tabControl = tabControl;
    TabPageSet.currentPage = 0;
    TabPageSet.pageCount = count;
    TabPageSet.pages = (HWND *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                         count * sizeof(HWND));
    if (!TabPageSet.pages) {
        TabPageSet.pageCount = 0;
        return FALSE;
    }

    for (int index = 0; index < count; index++) {
        LPDLGTEMPLATEW copy = LoadDialogTemplate(TabPageSet.instance, pages[index].templateId);
        HWND page = NULL;
        if (copy) {
            page = CreateDialogIndirectParamW(TabPageSet.instance, copy, tabControl,
                                              pages[index].dialogProc, 0);
            LocalFree(copy);
        }
        if (!page) {
            for (int created = 0; created < index; created++)
                DestroyWindow(TabPageSet.pages[created]);
            FreeTabPageArray();
            return FALSE;
        }
        TabPageSet.pages[index] = page;
    }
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

void LayoutTabPages(void)
{
    HWND tabControl = TabPageSet.tabControl;

    if (!TabPageSet.pages)
        return;
    for (int index = 0; index < TabPageSet.pageCount; index++) {
        HWND page = TabPageSet.pages[index];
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
    SendMessageW(tabControl, TCM_SETCURSEL, TabPageSet.currentPage, 0);
}

void ShowTabPage(int index)
{
    // TCM_GETCURSEL answers -1 when no tab is selected.
    if (!TabPageSet.pages || index < 0 || index >= TabPageSet.pageCount)
        return;
    TabPageSet.currentPage = index;
    for (int page = 0; page < TabPageSet.pageCount; page++) {
        BOOL current = TabPageSet.pages[page] == TabPageSet.pages[index];
        ShowWindow(TabPageSet.pages[page], current ? SW_SHOW : SW_HIDE);
        EnableWindow(TabPageSet.pages[page], current);
    }
}

// Ctrl+Tab and Ctrl+Shift+Tab go to the next and the previous page, round
// the ends, wherever the keyboard is in the dialog. The modal loop of the
// dialog shows each message to this filter first.
static HHOOK TabKeyFilterHook;

static void SelectNeighbourTabPage(int step)
{
    int count = TabPageSet.pageCount;
    int index = ((TabPageSet.currentPage + step) % count + count) % count;
    SendMessageW(TabPageSet.tabControl, TCM_SETCURSEL, index, 0);
    ShowTabPage(index);
}

static LRESULT CALLBACK TabKeyFilter(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG *message = (const MSG *)lParam;

    if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN && message->wParam == VK_TAB &&
        GetKeyState(VK_CONTROL) < 0 && TabPageSet.pages && TabPageSet.tabControl) {
        HWND dialog = GetParent(TabPageSet.tabControl);
        if (message->hwnd == dialog || IsChild(dialog, message->hwnd)) {
            SelectNeighbourTabPage(GetKeyState(VK_SHIFT) < 0 ? -1 : 1);
            return TRUE;
        }
    }
    return CallNextHookEx(TabKeyFilterHook, code, wParam, lParam);
}

void DestroyTabPages(void)
{
    if (TabKeyFilterHook)
        UnhookWindowsHookEx(TabKeyFilterHook);
    TabKeyFilterHook = NULL;
    if (TabPageSet.pages) {
        for (int index = 0; index < TabPageSet.pageCount; index++)
            if (TabPageSet.pages[index] && IsWindow(TabPageSet.pages[index]))
                DestroyWindow(TabPageSet.pages[index]);
    }
    FreeTabPageArray();
    TabPageSet.tabControl = NULL;
    TabPageSet.currentPage = 0;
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

BOOL CreateTabbedDialogPages(HWND dialog, int tabId, const TabPage *pages, int count)
{
    HINSTANCE instance = (HINSTANCE)GetWindowLongPtrW(dialog, GWLP_HINSTANCE);
    HWND tab = GetDlgItem(dialog, tabId);
    HICON icon = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(IDI_KELVANE), IMAGE_ICON, 16, 16,
                                   LR_DEFAULTCOLOR);
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, (LPARAM)icon);

    if (!tab || !CreateTabPages(tab, pages, count))
        return FALSE;
    for (int index = 0; index < count; index++) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = (LPWSTR)pages[index].title;
        int position = (int)SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0);
        SendMessageW(tab, TCM_INSERTITEMW, position, (LPARAM)&item);
    }
    LayoutTabPages();
    ShowTabPage(0);
    if (!TabKeyFilterHook)
        TabKeyFilterHook = SetWindowsHookExW(WH_MSGFILTER, TabKeyFilter, NULL,
                                             GetCurrentThreadId());
    return TRUE;
}

void EndTabbedDialogWithoutPages(HWND dialog)
{
    EndDialog(dialog, IDOK);
    MessageBoxW(dialog, L"子窗口创建失败", NULL, MB_OK);
}

void OnTabbedDialogNotify(LPNMHDR header)
{
    ShowTabPage((int)SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0));
}

void CloseTabbedDialog(HWND dialog, INT_PTR result)
{
    DestroyTabPages();
    // The small icon was loaded for this dialog alone.
    HICON icon = (HICON)SendMessageW(dialog, WM_SETICON, ICON_SMALL, 0);
    if (icon)
        DestroyIcon(icon);
    EndDialog(dialog, result);
}
