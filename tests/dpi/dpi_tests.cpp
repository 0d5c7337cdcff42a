// The window and the dialogs at the screen's DPI: images scaled with the
// text, every control inside its parent, no control over another and no
// label cut short. Run at 96 DPI with the suite and at 144 DPI in a prefix
// of its own; with KELVANE_SHOTS=FOLDER it saves a picture of each window
// there.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "test_support.h"
#include "window_actions.h"
#include "ui/ui.h"

namespace {

int ScreenDpi()
{
    HDC screen = GetDC(NULL);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);
    return dpi;
}

void SaveShot(HWND window, const std::wstring &name)
{
    WCHAR folder[MAX_PATH] = L"";
    if (!GetEnvironmentVariableW(L"KELVANE_SHOTS", folder, _countof(folder)))
        return;
    std::wstring ShotFolder = folder;
    RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages(100);
    std::wstring path = ShotFolder + L"\\" + name + L"-" + std::to_wstring(ScreenDpi()) + L".bmp";
    EXPECT_TRUE(SaveWindowImage(window, path)) << Narrow(path);
}

std::wstring ClassOf(HWND window)
{
    WCHAR name[64] = L"";
    GetClassNameW(window, name, _countof(name));
    return name;
}

RECT RectIn(HWND window, HWND parent)
{
    RECT rect;
    GetWindowRect(window, &rect);
    MapWindowPoints(NULL, parent, (POINT *)&rect, 2);
    return rect;
}

bool IsGroupBox(HWND window)
{
    return ClassOf(window) == L"Button" &&
           (GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

// The width a one-line label needs: its text in its font, without the
// access key's '&', plus the box of a check box or radio button.
int NeededWidth(HWND control)
{
    std::wstring text = WindowTextOf(control);
    std::wstring shown;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == L'&' && i + 1 < text.size())
            i++;
        shown += text[i];
    }
    HDC dc = GetDC(control);
    HGDIOBJ previous = SelectObject(dc, (HFONT)SendMessageW(control, WM_GETFONT, 0, 0));
    SIZE size = {};
    GetTextExtentPoint32W(dc, shown.c_str(), (int)shown.size(), &size);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    LONG style = GetWindowLongW(control, GWL_STYLE);
    if (ClassOf(control) == L"Button") {
        LONG type = style & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
            type == BS_AUTORADIOBUTTON)
            size.cx += GetSystemMetrics(SM_CXMENUCHECK) + 2;
        else
            size.cx += 4;   // a push button's edges
    }
    return size.cx;
}

bool IsOneLineLabel(HWND control)
{
    std::wstring name = ClassOf(control);
    LONG style = GetWindowLongW(control, GWL_STYLE);
    if (WindowTextOf(control).empty() || IsGroupBox(control))
        return false;
    if (name == L"Button")
        return !(style & BS_MULTILINE);
    if (name == L"Static") {
        LONG type = style & SS_TYPEMASK;
        RECT rect;
        GetClientRect(control, &rect);
        HDC dc = GetDC(control);
        HGDIOBJ previous = SelectObject(dc, (HFONT)SendMessageW(control, WM_GETFONT, 0, 0));
        TEXTMETRICW metrics = {};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, previous);
        ReleaseDC(control, dc);
        // A label of one line of text; taller ones wrap on purpose.
        return (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT ||
                type == SS_LEFTNOWORDWRAP) && rect.bottom < 2 * metrics.tmHeight;
    }
    return false;
}

// What is wrong with the layout of one window's visible children: a child
// outside the parent, two children over each other, a label cut short.
void CheckLayout(HWND parent, const std::string &where, std::vector<std::string> *faults)
{
    RECT client;
    GetClientRect(parent, &client);
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child))
            children.push_back(child);

    for (size_t i = 0; i < children.size(); i++) {
        HWND child = children[i];
        std::string name = where + "/" + Narrow(ClassOf(child)) + " " +
                           std::to_string(GetDlgCtrlID(child)) + " '" + Narrow(WindowTextOf(child)) + "'";
        RECT rect = RectIn(child, parent);
        if (rect.left < client.left || rect.top < client.top || rect.right > client.right ||
            rect.bottom > client.bottom)
            faults->push_back(name + " lies outside its parent");
        if (IsOneLineLabel(child) && NeededWidth(child) > rect.right - rect.left)
            faults->push_back(name + " is cut short: needs " + std::to_string(NeededWidth(child)) +
                              ", has " + std::to_string(rect.right - rect.left));
        for (size_t j = i + 1; j < children.size(); j++) {
            HWND other = children[j];
            if (IsGroupBox(child) || IsGroupBox(other))
                continue;
            RECT otherRect = RectIn(other, parent), overlap;
            if (IntersectRect(&overlap, &rect, &otherRect))
                faults->push_back(name + " overlaps " + Narrow(ClassOf(other)) + " " +
                                  std::to_string(GetDlgCtrlID(other)) + " '" +
                                  Narrow(WindowTextOf(other)) + "'");
        }
        // The labels of a dialog's two-column list: the first column shows
        // them whole.
        if (ClassOf(child) == L"SysListView32" && parent != MainWindow &&
            (GetWindowLongW(child, GWL_STYLE) & LVS_TYPEMASK) == LVS_REPORT) {
            int width = (int)SendMessageW(child, LVM_GETCOLUMNWIDTH, 0, 0);
            int rows = (int)SendMessageW(child, LVM_GETITEMCOUNT, 0, 0);
            for (int row = 0; row < rows; row++) {
                WCHAR text[256] = L"";
                LVITEMW item = {};
                item.pszText = text;
                item.cchTextMax = _countof(text);
                SendMessageW(child, LVM_GETITEMTEXTW, row, (LPARAM)&item);
                int needed = (int)SendMessageW(child, LVM_GETSTRINGWIDTHW, 0, (LPARAM)text) + 12;
                if (text[0] && needed > width)
                    faults->push_back(name + " row '" + Narrow(text) + "' is cut short: needs " +
                                      std::to_string(needed) + ", has " + std::to_string(width));
            }
        }
        // The pages of the tabbed dialogs are dialogs of their own, inside
        // the tab control.
        if (ClassOf(child) == L"#32770" || ClassOf(child) == L"SysTabControl32")
            CheckLayout(child, name, faults);
    }
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// The step a dialog's check takes from its modal loop once it is shown.
HWND ShownDialog;
std::function<void()> ShownStep;

void CALLBACK RunShownStep(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (IsWindow(ShownDialog) && !IsWindowVisible(ShownDialog))
        return;     // not shown yet
    KillTimer(NULL, timer);
    std::function<void()> step = std::move(ShownStep);
    ShownStep = nullptr;
    if (step)
        step();
}

class DpiTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateTestMainWindow()); }
    void TearDown() override { DestroyTestMainWindow(); }
};

TEST_F(DpiTest, RunsAtTheDpiItWasStartedFor)
{
    WCHAR wanted[16] = L"";
    if (!GetEnvironmentVariableW(L"KELVANE_TEST_DPI", wanted, _countof(wanted)))
        GTEST_SKIP() << "KELVANE_TEST_DPI is not set";
    EXPECT_EQ(_wtoi(wanted), ScreenDpi());
}

// The toolbar's and the list's images grow with the DPI, and every toolbar
// button is whole on the screen.
TEST_F(DpiTest, MainWindowImagesScaleAndTheToolbarIsWhole)
{
    const int dpi = ScreenDpi();
    const int side = MulDiv(16, dpi, 96);
    int width = 0, height = 0;
    ImageList_GetIconSize((HIMAGELIST)SendMessageW(Toolbar, TB_GETIMAGELIST, 0, 0), &width,
                          &height);
    EXPECT_GE(height, side) << "toolbar images";
    ImageList_GetIconSize((HIMAGELIST)SendMessageW(ServiceListView, LVM_GETIMAGELIST,
                                                   LVSIL_SMALL, 0), &width, &height);
    EXPECT_GE(height, side) << "list images";

    RECT toolbar;
    GetClientRect(Toolbar, &toolbar);
    int count = (int)SendMessageW(Toolbar, TB_BUTTONCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        RECT button;
        SendMessageW(Toolbar, TB_GETITEMRECT, i, (LPARAM)&button);
        EXPECT_TRUE(button.right <= toolbar.right && button.bottom <= toolbar.bottom)
            << "button " << i << " is cut off";
    }
    std::vector<std::string> faults;
    CheckLayout(MainWindow, "main window", &faults);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    SaveShot(MainWindow, L"main-window");
}

// Every dialog a user opens from the main window, and each page of the
// tabbed ones, with their layout checked and a picture taken.
TEST_F(DpiTest, DialogsFitTheirControls)
{
    LVITEMW item = {};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, 0, (LPARAM)&item);
    PumpMessages();
    const struct {
        const wchar_t *name;
        UINT command;
        int pages;          // tabbed dialogs: the pages to walk
        int tabId;
    } dialogs[] = {
        { L"add-dialog", IDM_ADD, 0, 0 },
        { L"modify-dialog", IDM_MODIFY, 0, 0 },
        { L"options-dialog", IDM_OPTIONS, 0, 0 },
        { L"font-dialog", IDM_FONT, 0, 0 },
        { L"delete-dialog", IDM_DELETE, 0, 0 },
        { L"infosheet", IDM_INFORMATION, 3, IDC_INFO_TAB },
        { L"about", IDM_ABOUT, 3, IDC_ABOUT_TAB },
    };
    for (const auto &d : dialogs) {
        SCOPED_TRACE(Narrow(d.name));
        std::vector<std::string> faults;
        bool seen = false;
        DialogDriver driver([&](HWND dialog) {
            if (seen)
                return;     // a dialog the first one opened
            seen = true;
            ShownDialog = dialog;
            ShownStep = [&, dialog] {
                for (int page = 0; page < (d.pages ? d.pages : 1); page++) {
                    std::wstring name = d.name;
                    if (d.pages) {
                        HWND tab = GetDlgItem(dialog, d.tabId);
                        SendMessageW(tab, TCM_SETCURSEL, page, 0);
                        ShowTabPage(dialog, page);
                        name += L"-" + std::to_wstring(page + 1);
                    }
                    CheckLayout(dialog, Narrow(name), &faults);
                    SaveShot(dialog, name);
                }
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             (LPARAM)GetDlgItem(dialog, IDCANCEL));
                if (d.pages)
                    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                                 (LPARAM)GetDlgItem(dialog, IDOK));
            };
            SetTimer(NULL, 0, 50, RunShownStep);
        });
        SendMessageW(MainWindow, WM_COMMAND, d.command, 0);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(faults.empty()) << Joined(faults);
    }
}

// The pixels of a window's client area as the screen shows them, top row
// first, as COLORREFs.
struct ClientPixels {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    COLORREF At(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

ClientPixels ReadClientPixels(HWND window)
{
    ClientPixels read;
    RECT client;
    GetClientRect(window, &client);
    POINT origin = { 0, 0 };
    ClientToScreen(window, &origin);
    read.width = client.right;
    read.height = client.bottom;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = read.width;
    info.bmiHeader.biHeight = -read.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, read.width, read.height, screen, origin.x, origin.y, SRCCOPY);
    SelectObject(memory, old);
    GdiFlush();
    const DWORD *quads = (const DWORD *)bits;
    for (int i = 0; bits && i < read.width * read.height; i++)
        read.pixels.push_back(RGB((quads[i] >> 16) & 0xFF, (quads[i] >> 8) & 0xFF, quads[i] & 0xFF));
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return read;
}

// The banner's letters: the blue of the product's name and the orange of
// the line below it (their soft edges, mixed with the face, are left out).
bool IsBannerInk(COLORREF colour)
{
    int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    return (b > r + 90 && b > g + 60) || (r > b + 150 && g > b + 60);
}

// The box of the banner's letters in the pixels, leaving out the rectangle
// skip (an icon with the same colours); empty when there are none.
RECT InkBox(const ClientPixels &image, const RECT &area, const RECT &skip)
{
    RECT box = { INT_MAX, INT_MAX, INT_MIN, INT_MIN };
    for (int y = std::max(area.top, 0L); y < std::min(area.bottom, (LONG)image.height); y++)
        for (int x = std::max(area.left, 0L); x < std::min(area.right, (LONG)image.width); x++) {
            POINT point = { x, y };
            if (PtInRect(&skip, point) || !IsBannerInk(image.At(x, y)))
                continue;
            box.left = std::min(box.left, (LONG)x);
            box.top = std::min(box.top, (LONG)y);
            box.right = std::max(box.right, (LONG)x + 1);
            box.bottom = std::max(box.bottom, (LONG)y + 1);
        }
    if (box.left == INT_MAX)
        SetRectEmpty(&box);
    return box;
}

// The about page's banner grows with the DPI as the icon does, lies whole
// right of the icon (nothing of its letters under the icon) and above the
// version line: its letters on screen measure what the bitmap's do, scaled.
TEST_F(DpiTest, AboutBannerScalesAndLiesBesideTheIcon)
{
    const int dpi = ScreenDpi();
    // The letters' box in the bitmap itself.
    HBITMAP banner = (HBITMAP)LoadImageW(AppInstance, MAKEINTRESOURCEW(IDB_ABOUT_BANNER),
                                         IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    ASSERT_TRUE(banner);
    BITMAP info = {};
    GetObjectW(banner, sizeof(info), &info);
    ClientPixels bitmapPixels;
    bitmapPixels.width = info.bmWidth;
    bitmapPixels.height = info.bmHeight;
    for (int y = 0; y < info.bmHeight; y++) {
        // A bottom-up 24-bit DIB section.
        const BYTE *row = (const BYTE *)info.bmBits + (size_t)(info.bmHeight - 1 - y) * info.bmWidthBytes;
        for (int x = 0; x < info.bmWidth; x++)
            bitmapPixels.pixels.push_back(RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
    }
    DeleteObject(banner);
    RECT none = {};
    RECT whole = { 0, 0, info.bmWidth, info.bmHeight };
    RECT letters = InkBox(bitmapPixels, whole, none);
    ASSERT_FALSE(IsRectEmpty(&letters));

    RECT ink = {}, icon = {}, version = {};
    bool seen = false;
    DialogDriver driver([&](HWND dialog) {
        if (seen)
            return;
        seen = true;
        ShownDialog = dialog;
        ShownStep = [&, dialog] {
            HWND page = TabPagesOf(dialog)->pages[0];
            icon = RectIn(GetDlgItem(page, IDC_ABOUT_ICON), page);
            version = RectIn(GetDlgItem(page, IDC_ABOUT_VERSION), page);
            RECT area = { 0, 0, 10000, version.top };
            // Until the page has painted its banner.
            WaitUntil([&] {
                ink = InkBox(ReadClientPixels(page), area, icon);
                return !IsRectEmpty(&ink) &&
                       ink.right - ink.left >= MulDiv(letters.right - letters.left, dpi, 96) - 3;
            });
            SaveShot(dialog, L"about-banner");
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         (LPARAM)GetDlgItem(dialog, IDOK));
        };
        SetTimer(NULL, 0, 50, RunShownStep);
    });
    SendMessageW(MainWindow, WM_COMMAND, IDM_ABOUT, 0);
    ASSERT_TRUE(seen);
    ASSERT_FALSE(IsRectEmpty(&ink)) << "no banner on the page";
    EXPECT_NEAR(MulDiv(letters.right - letters.left, dpi, 96), ink.right - ink.left, 3)
        << "the letters' width";
    EXPECT_NEAR(MulDiv(letters.bottom - letters.top, dpi, 96), ink.bottom - ink.top, 3)
        << "the letters' height";
    EXPECT_GT(ink.left, icon.right) << "letters under the icon";
    EXPECT_LE(ink.bottom, version.top) << "letters over the version line";
}

}  // namespace
