// Centring dialogs over real owner windows on the 1280 x 1024 test screen,
// whose work area is the whole screen.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "test_dialogs.h"
#include "test_support.h"
#include "ui/ui.h"

namespace {

// Returns TRUE only for WM_INITDIALOG, so the dialog manager sets the default focus; every other
// message gets default dialog handling.
INT_PTR CALLBACK CenterTestDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

HWND CreateOwner(int x, int y, int width, int height)
{
    // A visible top-level popup of the system Static class with no owner, placed in screen
    // coordinates exactly as given.
    return CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, x, y, width, height,
                           NULL, NULL, AppInstance, NULL);
}

// A real dialog from the test template, owned by owner, sized as asked.
HWND CreateOwnedDialog(HWND owner, int width, int height)
{
    // The copy is released with LocalFree right after the dialog is created; a missing template
    // gives NULL.
    LPDLGTEMPLATEW copy = LoadDialogTemplate(AppInstance, IDD_TEST_DIALOG);
    if (!copy)
        return NULL;
    HWND dialog = CreateDialogIndirectParamW(AppInstance, copy, owner, CenterTestDialogProc, 0);
    LocalFree(copy);
    // Starts the dialog at a fixed spot away from every expected result, with the asked size,
    // without changing its Z order or activating it.
    if (dialog)
        SetWindowPos(dialog, NULL, 400, 300, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    return dialog;
}

// Whether upper comes before lower in the Z order of the top-level windows.
bool IsAbove(HWND upper, HWND lower)
{
    // Walks from lower towards the top through GW_HWNDPREV, so the result is true only when upper
    // lies somewhere above lower; a window compared with itself gives false.
    for (HWND window = GetWindow(lower, GW_HWNDPREV); window; window = GetWindow(window, GW_HWNDPREV))
        if (window == upper)
            return true;
    return false;
}

TEST(CenterDialog, PlacesTheDialogOverItsOwnerInsideTheWorkArea)
{
    MONITORINFO monitor = { sizeof(monitor) };
    POINT origin = { 0, 0 };
    GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &monitor);
    // The cases are laid out on the test display's work area.
    if (monitor.rcWork.left != 0 || monitor.rcWork.top != 0 || monitor.rcWork.right != 1280 ||
        monitor.rcWork.bottom != 1024)
        GTEST_SKIP() << "needs a 1280 x 1024 work area (a screen of that size without "
                        "taskbar); this one is "
                     << monitor.rcWork.right - monitor.rcWork.left << " x "
                     << monitor.rcWork.bottom - monitor.rcWork.top;

    // The owner's RECT fields hold left, top, width and height, and expected is the dialog's
    // top-left corner. Owner 100,100 of 600 x 500 with a 300 x 200 dialog gives 100 + (600 - 300)
    // / 2 = 250 on both axes. When the room on an axis is 20 pixels or less (320 - 300), the table
    // expects the owner's corner plus 70 across or 60 down instead. A dialog past the right or
    // bottom edge is pulled back to 1280 - 300 = 980 and 1024 - 200 = 824.
    struct {
        const char *title;
        RECT owner;   // left, top, width, height
        SIZE dialog;
        POINT expected;
    } cases[] = {
        { "centred", { 100, 100, 600, 500 }, { 300, 200 }, { 250, 250 } },
        { "odd room truncates", { 100, 100, 601, 503 }, { 300, 200 }, { 250, 251 } },
        { "room of exactly 20 pixels", { 200, 150, 320, 220 }, { 300, 200 }, { 270, 210 } },
        { "room of 21 pixels", { 200, 150, 321, 221 }, { 300, 200 }, { 210, 160 } },
        { "20 across, 21 down", { 200, 150, 320, 221 }, { 300, 200 }, { 270, 160 } },
        { "owner smaller than the dialog", { 100, 100, 200, 100 }, { 400, 300 }, { 170, 160 } },
        { "owner at the right and bottom edge", { 1000, 800, 400, 300 }, { 300, 200 },
          { 980, 824 } },
        { "owner off the screen", { 1500, 1200, 400, 300 }, { 300, 200 }, { 980, 824 } },
        { "owner past the left and top edge", { -300, -200, 400, 300 }, { 300, 200 }, { 0, 0 } },
        { "dialog larger than the work area", { 100, 100, 600, 500 }, { 1400, 1100 }, { 0, 0 } },
        { "dialog as wide as the work area", { 0, 0, 1280, 1024 }, { 1280, 500 }, { 0, 262 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        HWND owner = CreateOwner(c.owner.left, c.owner.top, c.owner.right, c.owner.bottom);
        ASSERT_TRUE(owner);
        HWND dialog = CreateOwnedDialog(owner, c.dialog.cx, c.dialog.cy);
        ASSERT_TRUE(dialog);
        RECT rect;
        GetWindowRect(owner, &rect);
        // Confirms the owner and dialog really got their asked place and size, since the expected
        // corners are derived from them.
        ASSERT_EQ(c.owner.left, rect.left);
        ASSERT_EQ(c.owner.right, rect.right - rect.left);
        GetWindowRect(dialog, &rect);
        ASSERT_EQ(c.dialog.cx, rect.right - rect.left);
        ASSERT_EQ(c.dialog.cy, rect.bottom - rect.top);
        // A window of ours above the dialog must stay above it.
        HWND above = CreateWindowExW(WS_EX_NOACTIVATE, L"Static", L"above", WS_POPUP, 0, 0, 10, 10,
                                     NULL, NULL, AppInstance, NULL);
        // The helper is never shown and takes no activation; raising it to HWND_TOP puts it above
        // the dialog, so a CenterDialog that changed the dialog's Z order would show up below.
        SetWindowPos(above, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ASSERT_TRUE(IsAbove(above, dialog));

        CenterDialog(dialog);

        GetWindowRect(dialog, &rect);
        EXPECT_EQ(c.expected.x, rect.left);
        EXPECT_EQ(c.expected.y, rect.top);
        EXPECT_EQ(c.dialog.cx, rect.right - rect.left) << "the size stays";
        EXPECT_EQ(c.dialog.cy, rect.bottom - rect.top);
        EXPECT_TRUE(IsAbove(above, dialog)) << "the Z order stays";
        // The helper goes first and the dialog before its owner, so no window is left over for the
        // next case.
        DestroyWindow(above);
        DestroyWindow(dialog);
        DestroyWindow(owner);
    }
}

// The expected corner is the middle of the 1280 x 1024 screen: (1280 - 300) / 2 = 490 across and
// (1024 - 200) / 2 = 412 down.
TEST(CenterDialog, DialogWithoutOwnerIsCentredOnTheScreen)
{
    LPDLGTEMPLATEW copy = LoadDialogTemplate(AppInstance, IDD_TEST_DIALOG);
    ASSERT_TRUE(copy);
    HWND dialog = CreateDialogIndirectParamW(AppInstance, copy, NULL, CenterTestDialogProc, 0);
    LocalFree(copy);
    ASSERT_TRUE(dialog);
    SetWindowPos(dialog, NULL, 5, 5, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);

    CenterDialog(dialog);

    RECT rect;
    GetWindowRect(dialog, &rect);
    EXPECT_EQ((1280 - 300) / 2, rect.left);
    EXPECT_EQ((1024 - 200) / 2, rect.top);
    DestroyWindow(dialog);
}

}  // namespace
