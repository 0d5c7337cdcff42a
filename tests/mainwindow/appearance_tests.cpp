// What the main window looks like.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <string>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "test_support.h"

namespace {

class AppearanceTest : public testing::Test {
protected:
    void TearDown() override { DestroyTestMainWindow(); }
};

// The pure black pixels of the two pixel rows right under the list's
// header, as they are on screen.
int BlackPixelsUnderTheHeader()
{
    HWND header = (HWND)SendMessageW(ServiceListView, LVM_GETHEADER, 0, 0);
    RECT strip = {};
    GetWindowRect(header, &strip);
    RECT client;
    GetClientRect(ServiceListView, &client);
    MapWindowPoints(ServiceListView, NULL, (POINT *)&client, 2);
    strip.left = client.left;
    strip.right = client.right;
    strip.top = strip.bottom;
    strip.bottom = strip.top + 2;
    const int width = strip.right - strip.left, height = 2;

    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    DWORD *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, (void **)&bits, NULL, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, strip.left, strip.top, SRCCOPY);
    GdiFlush();
    int black = 0;
    for (int i = 0; i < width * height; i++)
        if ((bits[i] & 0xFFFFFF) == 0)
            black++;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return black;
}

// Nothing under the list's header shows black: the strip between the
// header and the first row is painted like the rest of the list, at
// start-up, after a refresh and maximized.
TEST_F(AppearanceTest, NoBlackLineUnderTheListHeader)
{
    const struct {
        const char *title;
        std::function<void()> action;
    } cases[] = {
        { "start-up", [] {} },
        { "refresh", [] { SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0); } },
        { "maximized", [] { ShowWindow(MainWindow, SW_MAXIMIZE); } },
        { "row selected", [] {
              LVITEMW item = {};
              item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
              SendMessageW(ServiceListView, LVM_SETITEMSTATE, 0, (LPARAM)&item);
          } },
    };
    ZeroMemory(&ListSettings, sizeof(ListSettings));
    ASSERT_TRUE(CreateTestMainWindow());
    ASSERT_GT(SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        c.action();
        UpdateWindow(MainWindow);
        // Painting is done when the strip is clean; a fault stays black.
        DWORD start = GetTickCount();
        int black;
        while ((black = BlackPixelsUnderTheHeader()) > 0 && GetTickCount() - start < 1500)
            PumpMessages(20);
        EXPECT_EQ(0, black);
    }
}

}  // namespace
