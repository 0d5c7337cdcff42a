// What the main window looks like.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <vector>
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

// Pixels of a bitmap with a clear colour (not a shade of grey).
int ColouredPixels(HBITMAP bitmap)
{
    BITMAP info = {};
    if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info))
        return -1;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = info.bmWidth;
    format.bmiHeader.biHeight = info.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    std::vector<DWORD> pixels((size_t)info.bmWidth * info.bmHeight);
    HDC screen = GetDC(NULL);
    int lines = GetDIBits(screen, bitmap, 0, info.bmHeight, pixels.data(), &format,
                          DIB_RGB_COLORS);
    ReleaseDC(NULL, screen);
    if (lines != info.bmHeight)
        return -1;
    int coloured = 0;
    for (DWORD pixel : pixels) {
        int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
        if (std::max({ red, green, blue }) - std::min({ red, green, blue }) > 40)
            coloured++;
    }
    return coloured;
}

HBITMAP ItemImage(HMENU menu, UINT command)
{
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_CHECKMARKS;
    GetMenuItemInfoW(menu, command, FALSE, &item);
    return item.hbmpUnchecked;
}

bool ItemEnabled(HMENU menu, UINT command)
{
    return !(GetMenuState(menu, command, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
}

int StoppedRow()
{
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);
    for (int row = 0; row < count; row++)
        if (ListText(ServiceListView, row, 2) == L"已经停止")
            return row;
    return -1;
}

// The images of disabled menu items are greyed, those of enabled ones in
// colour, in the menu bar's popups as they open and in the context menu,
// and they follow the selection.
TEST_F(AppearanceTest, DisabledMenuItemsShowTheirImageGreyed)
{
    ASSERT_TRUE(CreateTestMainWindow());
    HMENU bar = GetMenu(MainWindow);
    const struct {
        const char *title;
        int selectRow;      // -2: a stopped service's row, -1: none
    } selections[] = { { "no selection", -1 }, { "a stopped service", -2 } };
    for (const auto &selection : selections) {
        SCOPED_TRACE(selection.title);
        LVITEMW item = {};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(ServiceListView, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
        if (selection.selectRow == -2) {
            int row = StoppedRow();
            ASSERT_GE(row, 0);
            item.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(ServiceListView, LVM_SETITEMSTATE, row, (LPARAM)&item);
        }
        PumpMessages();

        HMENU context = BuildContextMenu(MainWindow);
        ASSERT_TRUE(context);
        const struct {
            const char *title;
            HMENU menu;
            std::vector<UINT> commands;
        } menus[] = {
            { "项目", GetSubMenu(bar, 1), { IDM_RUN, IDM_PAUSE, IDM_STOP } },
            { "文件", GetSubMenu(bar, 0), { IDM_ADD, IDM_MODIFY, IDM_DELETE } },
            { "context menu", context, { IDM_RUN, IDM_PAUSE, IDM_STOP } },
        };
        int greyed = 0, coloured = 0;
        for (const auto &m : menus) {
            SCOPED_TRACE(m.title);
            // What the system sends as the popup opens.
            SendMessageW(MainWindow, WM_INITMENUPOPUP, (WPARAM)m.menu, 0);
            for (UINT command : m.commands) {
                HBITMAP image = ItemImage(m.menu, command);
                if (!image)
                    continue;       // no shield before Vista
                int colour = ColouredPixels(image);
                ASSERT_GE(colour, 0) << command;
                if (ItemEnabled(m.menu, command)) {
                    EXPECT_GT(colour, 0) << command << " is enabled but grey";
                    coloured++;
                } else {
                    EXPECT_EQ(0, colour) << command << " is disabled but in colour";
                    greyed++;
                }
            }
        }
        DestroyMenu(context);
        EXPECT_GT(greyed, 0);
        if (selection.selectRow == -2) {
            EXPECT_GT(coloured, 0);
        }
    }
}

}  // namespace
