/*
 * Watches the popup menus the test thread creates: a CBT hook on this thread counts each new
 * window of the popup-menu class and starts a timer, which waits until that menu is visible,
 * records its rectangle, then hands it to the stored action or ends the menu. The hook, timer and
 * results live in shared file-level state, hence one watch at a time.
 */
#include "mainwindow_test_support.h"

#include <gtest/gtest.h>

namespace {

const UINT MENU_POLL_MS = 10;

HHOOK MenuHook;
UINT_PTR MenuTimer;
HWND MenuWindow;        // the menu shown last
int MenusShown;
RECT MenuRect;
std::function<void(HWND)> MenuShownAction;

void StopMenuTimer()
{
    if (MenuTimer)
        KillTimer(NULL, MenuTimer);
    MenuTimer = 0;
}

// Waits for the menu to be on the screen, then reads it and acts on it.
void CALLBACK OnMenuTimer(HWND, UINT, UINT_PTR, DWORD)
{
    // Destroyed before it was ever visible: stop polling.
    if (!IsWindow(MenuWindow)) {
        StopMenuTimer();
        return;
    }
    // Not yet visible: the timer keeps running.
    if (!IsWindowVisible(MenuWindow))
        return;
    StopMenuTimer();
    GetWindowRect(MenuWindow, &MenuRect);
    if (MenuShownAction)
        MenuShownAction(MenuWindow);
    else
        EndMenu();
}

LRESULT CALLBACK MenuCbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        WCHAR className[16] = L"";
        GetClassNameW((HWND)wParam, className, _countof(className));
        if (lstrcmpW(className, L"#32768") == 0) {
            MenusShown++;
            MenuWindow = (HWND)wParam;
            // A newer menu replaces the pending one's timer, so only the latest is read.
            StopMenuTimer();
            MenuTimer = SetTimer(NULL, 0, MENU_POLL_MS, OnMenuTimer);
        }
    }
    return CallNextHookEx(MenuHook, code, wParam, lParam);
}

}  // namespace

MenuWatch::MenuWatch(std::function<void(HWND menu)> onShown)
{
    EXPECT_EQ(NULL, MenuHook) << "a menu watch is already running";
    MenuShownAction = std::move(onShown);
    Reset();
    MenuHook = SetWindowsHookExW(WH_CBT, MenuCbtProc, NULL, GetCurrentThreadId());
    EXPECT_TRUE(MenuHook != NULL) << "error " << GetLastError();
}

MenuWatch::~MenuWatch()
{
    if (MenuHook)
        UnhookWindowsHookEx(MenuHook);
    MenuHook = NULL;
    StopMenuTimer();
    MenuWindow = NULL;
    MenuShownAction = nullptr;
}

int MenuWatch::Shown() const
{
    return MenusShown;
}

RECT MenuWatch::LastRect() const
{
    return MenuRect;
}

void MenuWatch::Reset()
{
    MenusShown = 0;
    SetRectEmpty(&MenuRect);
}
