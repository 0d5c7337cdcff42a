// Image lists of the toolbar and the service list, and the menu item images.
#include "mainwindow/mainwindow.h"

#include <commctrl.h>
#include <shellapi.h>

#include "base/base.h"
#include "resources/resource.h"
#include "ui/ui.h"

// The three menu images, cut from one bitmap strip.
HBITMAP MenuBitmaps[3];
HBITMAP ShieldBitmap;
// The same images greyed, for the items that are disabled.
static HBITMAP DisabledMenuBitmaps[3];
static HBITMAP DisabledShieldBitmap;

static HBITMAP CreateDisabledBitmap(HBITMAP source);

// A 32-bit bottom-up bitmap of the size, as the menu images are kept.
static void DescribeIconBitmap(BITMAPINFO *info, int width, int height)
{
    ZeroMemory(info, sizeof(*info));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    info->bmiHeader.biCompression = BI_RGB;
}

#define SIID_SHIELD_ICON 77

void LoadServiceImages(HINSTANCE instance)
{
    // The list view has LVS_SHAREIMAGELISTS, so it does not destroy this image list itself.
    SendMessageW(ServiceListView, LVM_SETIMAGELIST, LVSIL_SMALL,
                 (LPARAM)CreateImageListFromBitmap(instance, IDB_SERVICE_IMAGES, 9));
}

BOOL LoadMenuBitmaps(void)
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExW(&version);
    // A major version above 5 with minor version 0 takes the modern strip; every other version,
    // 5.x and 6.1 included, takes the classic one.
    UINT id = version.dwMajorVersion > 5 && version.dwMinorVersion == 0 ? IDB_MENU_MODERN
                                                                        : IDB_MENU_CLASSIC;

    HBITMAP strip = (HBITMAP)LoadImageW(AppInstance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0,
                                        LR_CREATEDIBSECTION | LR_DEFAULTSIZE);
    if (!strip)
        return FALSE;

    BITMAP info = {};
    GetObjectW(strip, sizeof(info), &info);
    // The strip holds three images side by side: a strip 48 pixels wide gives images 16 pixels
    // square.
    int side = info.bmWidth / 3;

    HDC stripDc = CreateCompatibleDC(NULL);
    HGDIOBJ oldStrip = SelectObject(stripDc, strip);
    HDC imageDc = CreateCompatibleDC(stripDc);
    SetStretchBltMode(imageDc, COLORONCOLOR);
    HGDIOBJ oldImage = NULL;

    for (int i = 0; i < 3; i++) {
        HBITMAP image = CreateCompatibleBitmap(stripDc, side, side);
        // A failed bitmap stops the loop; the later entries stay NULL and the function reports
        // failure.
        if (!image)
            break;
        HGDIOBJ previous = SelectObject(imageDc, image);
        // Only the first selection returns the bitmap the memory DC was created with; that one is
        // put back before the DC is deleted.
        if (!oldImage)
            oldImage = previous;
        // Each third of the strip, at the strip's full height, is stretched into a square: a 48×20
        // strip gives 16×20 pieces shrunk to 16×16.
        StretchBlt(imageDc, 0, 0, side, side, stripDc, i * side, 0, side, info.bmHeight, SRCCOPY);
        MenuBitmaps[i] = image;
    }

    if (oldImage)
        SelectObject(imageDc, oldImage);
    DeleteDC(imageDc);
    SelectObject(stripDc, oldStrip);
    DeleteDC(stripDc);
    DeleteObject(strip);
    for (int i = 0; i < 3; i++)
        DisabledMenuBitmaps[i] = CreateDisabledBitmap(MenuBitmaps[i]);
    return MenuBitmaps[0] && MenuBitmaps[1] && MenuBitmaps[2];
}

void FreeMenuBitmaps(void)
{
    for (HBITMAP &bitmap : MenuBitmaps) {
        if (bitmap)
            DeleteObject(bitmap);
        bitmap = NULL;
    }
    for (HBITMAP &bitmap : DisabledMenuBitmaps) {
        if (bitmap)
            DeleteObject(bitmap);
        bitmap = NULL;
    }
    if (DisabledShieldBitmap)
        DeleteObject(DisabledShieldBitmap);
    DisabledShieldBitmap = NULL;
}

// A greyed copy of a menu image: each pixel's brightness, drawn lighter and
// with less contrast, as disabled commands look.
static HBITMAP CreateDisabledBitmap(HBITMAP source)
{
    BITMAP info = {};
    if (!source || !GetObjectW(source, sizeof(info), &info))
        return NULL;
    int width = info.bmWidth, height = info.bmHeight;
    HBITMAP copy = CreateIconBitmap(width, height);
    if (!copy)
        return NULL;

    BITMAPINFO format;
    DescribeIconBitmap(&format, width, height);
    OwnedLocal<DWORD> pixels(AllocateLocal<DWORD>((SIZE_T)width * height));
    HDC screen = GetDC(NULL);
    BOOL read = pixels && GetDIBits(screen, source, 0, height, pixels, &format, DIB_RGB_COLORS);
    if (read) {
        COLORREF face = GetSysColor(COLOR_MENU);
        int background = (GetRValue(face) + GetGValue(face) + GetBValue(face)) / 3;
        for (int i = 0; i < width * height; i++) {
            DWORD pixel = pixels[i];
            int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
            // Brightness weights the channels 30, 59 and 11 per cent; the blend then takes a third
            // of it and two thirds of the menu background. Pure red (255, 0, 0) gives 76; on a
            // menu face of grey 240 it becomes (76 + 480) / 3 = 185.
            int grey = (red * 30 + green * 59 + blue * 11) / 100;
            grey = (grey + 2 * background) / 3;
            // The alpha byte is kept, so transparent parts stay transparent.
            pixels[i] = (pixel & 0xFF000000) | ((DWORD)grey << 16) | ((DWORD)grey << 8) | grey;
        }
        SetDIBits(screen, copy, 0, height, pixels, &format, DIB_RGB_COLORS);
    }
    ReleaseDC(NULL, screen);
    if (!read) {
        DeleteObject(copy);
        return NULL;
    }
    return copy;
}

// Gives each item of the menu that shows one of the menu images the image
// that fits its state: greyed while the item is disabled.
void UpdateMenuItemImages(HMENU menu)
{
    int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; position++) {
        MENUITEMINFOW item = {};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_CHECKMARKS | MIIM_STATE;
        // Items are recognised by their unchecked bitmap; items without one are skipped.
        if (!GetMenuItemInfoW(menu, position, TRUE, &item) || !item.hbmpUnchecked)
            continue;
        BOOL disabled = (item.fState & MFS_DISABLED) != 0;
        HBITMAP wanted = NULL;
        for (int i = 0; i < 3; i++) {
            // An item may hold either the normal or the greyed version, so both are matched to
            // find which image it shows.
            if (item.hbmpUnchecked == MenuBitmaps[i] ||
                (DisabledMenuBitmaps[i] && item.hbmpUnchecked == DisabledMenuBitmaps[i]))
                wanted = disabled && DisabledMenuBitmaps[i] ? DisabledMenuBitmaps[i]
                                                            : MenuBitmaps[i];
        }
        if (ShieldBitmap && (item.hbmpUnchecked == ShieldBitmap ||
                             (DisabledShieldBitmap && item.hbmpUnchecked == DisabledShieldBitmap)))
            wanted = disabled && DisabledShieldBitmap ? DisabledShieldBitmap : ShieldBitmap;
        if (wanted && wanted != item.hbmpUnchecked)
            SetMenuItemBitmaps(menu, position, MF_BYPOSITION, wanted, wanted);
    }
}

HBITMAP CreateIconBitmap(int width, int height)
{
    BITMAPINFO info;
    DescribeIconBitmap(&info, width, height);

    void *bits = NULL;
    HDC screen = GetDC(NULL);
    // The bits pointer is not used; callers draw into the bitmap through a device context or
    // SetDIBits.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    ReleaseDC(NULL, screen);
    return bitmap;
}

static BOOL IsVistaOrLater(void)
{
    // -1 means not asked yet; the answer is kept after the first call.
    static int answer = -1;
    if (answer < 0) {
        OSVERSIONINFOW version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        answer = GetVersionExW(&version) && version.dwMajorVersion >= 6 &&
                 version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    }
    return answer;
}

// The shield that marks commands needing administrator rights, drawn once.
static void MakeShieldBitmap(void)
{
    typedef HRESULT (WINAPI *GET_STOCK_ICON_INFO)(int, UINT, SHSTOCKICONINFO *);

    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    // Loaded at run time, so the program still runs where shell32.dll lacks SHGetStockIconInfo.
    GET_STOCK_ICON_INFO getStockIconInfo =
        shell ? (GET_STOCK_ICON_INFO)(void *)GetProcAddress(shell, "SHGetStockIconInfo") : NULL;
    if (!getStockIconInfo)
        return;

    SHSTOCKICONINFO icon = {};
    icon.cbSize = sizeof(icon);
    if (FAILED(getStockIconInfo(SIID_SHIELD_ICON, SHGSI_ICON | SHGSI_SMALLICON, &icon)) ||
        !icon.hIcon)
        return;

    // The bitmap is made only once; later calls still fetch the icon but only free it.
    if (!ShieldBitmap) {
        int size = GetSystemMetrics(SM_CXSMICON);
        HDC dc = CreateCompatibleDC(NULL);
        HBITMAP bitmap = CreateIconBitmap(size, size);
        if (dc && bitmap) {
            HGDIOBJ previous = SelectObject(dc, bitmap);
            DrawIconEx(dc, 0, 0, icon.hIcon, size, size, 0, NULL, DI_NORMAL);
            SelectObject(dc, previous);
            ShieldBitmap = bitmap;
            DisabledShieldBitmap = CreateDisabledBitmap(bitmap);
        } else if (bitmap) {
            DeleteObject(bitmap);
        }
        if (dc)
            DeleteDC(dc);
    }
    // The icon is freed in every case once fetched, whether or not the bitmap was drawn.
    DestroyIcon(icon.hIcon);
}

void SetMenuItemImages(HWND window)
{
    HMENU menu = GetMenu(window);
    HMENU items = GetSubMenu(menu, 1);
    // The first three items of the second pop-up menu get the menu images, for both states.
    for (int i = 0; i < 3; i++)
        SetMenuItemBitmaps(items, i, MF_BYPOSITION, MenuBitmaps[i], MenuBitmaps[i]);

    // The shield is added only where IsVistaOrLater answers yes; elsewhere the first menu's items
    // stay without it.
    if (!IsVistaOrLater())
        return;
    MakeShieldBitmap();
    if (!ShieldBitmap)
        return;
    HMENU file = GetSubMenu(menu, 0);
    // The first three items of the first pop-up menu get the shield.
    for (int i = 0; i < 3; i++)
        SetMenuItemBitmaps(file, i, MF_BYPOSITION, ShieldBitmap, ShieldBitmap);
}
