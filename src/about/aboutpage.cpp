// The about page: icon, banner, version with build time, the maker and his
// links, and the machine's physical memory.
#include "about/about.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <strsafe.h>

#include "base/base.h"
#include "resources/resource.h"
#include "ui/ui.h"

// Size in points of the version line's font; SetVersionFont turns it into a pixel height for the
// screen's DPI.
#define VERSION_FONT_POINTS 8

// The version starts as the not-available text and is replaced only when the version resource has
// a non-empty FileVersion under the one string table the key names, so any failure still gives a
// complete line.
void BuildVersionText(HINSTANCE instance, LPWSTR text, int capacity)
{
    WCHAR path[MAX_PATH] = L"";
    WCHAR version[ABOUT_VERSION_LENGTH];
    const void *value;
    UINT length;
    DWORD size;

    LoadText(IDS_NOT_AVAILABLE, version, _countof(version));
    GetModuleFileNameW(instance, path, _countof(path));
    OwnedLocal<BYTE> block(ReadVersionResource(path, &size));
    if (block && FindVersionValue(block, size, L"\\StringFileInfo\\080404b0\\FileVersion",
                                  &value, &length)) {
        // The value need not end in a NUL: at most its length is copied.
        const WCHAR *characters = (const WCHAR *)value;
        int count = 0;
        while ((UINT)count < length && count < ABOUT_VERSION_LENGTH - 1 && characters[count])
            count++;
        // An empty value keeps the not-available text.
        if (count > 0) {
            CopyMemory(version, characters, count * sizeof(WCHAR));
            version[count] = L'\0';
        }
    }
    // __DATE__ and __TIME__ are the moment this file was compiled, so the build time shown is that
    // of aboutpage.cpp.
    FormatText(text, capacity, IDS_VERSION_BUILD, version, __DATE__, __TIME__);
}

static void SetVersionFont(HWND page)
{
    HDC dc = GetDC(page);
    // A negative height asks for the character height. At 96 DPI MulDiv(8, 96, 72) rounds 10.67 to
    // 11, giving -11; at 144 DPI it gives -16.
    int height = -MulDiv(VERSION_FONT_POINTS, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(page, dc);
    HFONT font = CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS,
                             L"Arial Black");
    // The page owns this font: WM_DESTROY reads it back with WM_GETFONT and deletes it. FALSE
    // skips a redraw, as the page is not shown yet.
    SendDlgItemMessageW(page, IDC_ABOUT_VERSION, WM_SETFONT, (WPARAM)font, FALSE);
}

static void FillAboutPage(HWND page)
{
    WCHAR text[ABOUT_BUILD_TEXT_LENGTH];
    // The page's instance locates both the version resource and the banner bitmap.
    HINSTANCE instance = (HINSTANCE)GetWindowLongPtrW(page, GWLP_HINSTANCE);

    BuildVersionText(instance, text, _countof(text));
    SetDlgItemTextW(page, IDC_ABOUT_VERSION, text);
    SetVersionFont(page);

    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof(memory);
    // When the call fails, both memory fields keep the text from the dialog template.
    if (GlobalMemoryStatusEx(&memory)) {
        WCHAR figure[ABOUT_MEMORY_TEXT_LENGTH];
        // Shown in kilobytes: 8 GiB of memory is 8,388,608 KB, grouped as the user's locale groups
        // numbers.
        StrFormatKBSizeW((LONGLONG)memory.ullTotalPhys, figure, _countof(figure));
        SetDlgItemTextW(page, IDC_TOTAL_MEMORY, figure);
        StrFormatKBSizeW((LONGLONG)memory.ullAvailPhys, figure, _countof(figure));
        SetDlgItemTextW(page, IDC_FREE_MEMORY, figure);
    }
}

// The white pixels of the passed bitmap are overwritten with black, so the caller hands in a
// bitmap it can spare.
void DrawTransparentBitmap(HDC dc, HBITMAP bitmap, const RECT *place)
{
    BITMAP info;
    if (!GetObjectW(bitmap, sizeof(info), &info))
        return;
    int width = info.bmWidth;
    int height = info.bmHeight;
    int x = place->left;
    int y = place->top;
    int placeWidth = place->right - place->left;
    int placeHeight = place->bottom - place->top;

    HBITMAP mask = CreateBitmap(width, height, 1, 1, NULL);
    HDC imageDc = CreateCompatibleDC(dc);
    HDC maskDc = CreateCompatibleDC(dc);
    // When any allocation fails nothing is drawn, and whatever was made is still freed below.
    if (mask && imageDc && maskDc) {
        HGDIOBJ oldImage = SelectObject(imageDc, bitmap);
        HGDIOBJ oldMask = SelectObject(maskDc, mask);

        // White pixels become 1 in the mask, all others 0...
        SetBkColor(imageDc, RGB(255, 255, 255));
        BitBlt(maskDc, 0, 0, width, height, imageDc, 0, 0, SRCCOPY);
        // ...and black in the image.
        SetBkColor(imageDc, RGB(0, 0, 0));
        SetTextColor(imageDc, RGB(255, 255, 255));
        BitBlt(imageDc, 0, 0, width, height, maskDc, 0, 0, SRCAND);
        // The mask keeps the ground where the image is white; the image
        // adds its colours everywhere else. Both are stretched pixel by
        // pixel, so that the mask stays exact.
        COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
        COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
        int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
        // On a colour target the mask's 1 bits take the background colour (white, keeping the
        // ground) and its 0 bits the text colour (black, clearing it).
        StretchBlt(dc, x, y, placeWidth, placeHeight, maskDc, 0, 0, width, height, SRCAND);
        StretchBlt(dc, x, y, placeWidth, placeHeight, imageDc, 0, 0, width, height, SRCPAINT);
        SetStretchBltMode(dc, oldMode);
        SetBkColor(dc, oldBack);
        SetTextColor(dc, oldText);

        // Both bitmaps are selected out first, so neither is deleted while still selected into a
        // DC.
        SelectObject(imageDc, oldImage);
        SelectObject(maskDc, oldMask);
    }
    if (maskDc)
        DeleteDC(maskDc);
    if (imageDc)
        DeleteDC(imageDc);
    if (mask)
        DeleteObject(mask);
}

void PlaceAboutBanner(int width, int height, int iconRight, RECT *place)
{
    place->left = ScaleToDpi(ABOUT_BANNER_X);
    if (place->left < iconRight + ScaleToDpi(ABOUT_BANNER_GAP))
        place->left = iconRight + ScaleToDpi(ABOUT_BANNER_GAP);
    place->top = ScaleToDpi(ABOUT_BANNER_Y);
    // The size is scaled as well, so DrawTransparentBitmap stretches the bitmap to fill it. At
    // 150% with ScaleToDpi giving 75 and 6, an icon ending at 70 moves the banner to 76.
    place->right = place->left + ScaleToDpi(width);
    place->bottom = place->top + ScaleToDpi(height);
}

static void PaintAboutPage(HWND page)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(page, &paint);
    HINSTANCE instance = (HINSTANCE)GetWindowLongPtrW(page, GWLP_HINSTANCE);
    // Loaded again on every paint because drawing blackens its white pixels; reusing one copy
    // would leave no white for the next mask.
    HBITMAP banner = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(IDB_ABOUT_BANNER),
                                         IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR);
    BITMAP info;
    if (banner && GetObjectW(banner, sizeof(info), &info)) {
        // The icon grows with the DPI: the banner goes right of where it is.
        RECT icon = {};
        GetWindowRect(GetDlgItem(page, IDC_ABOUT_ICON), &icon);
        // Screen coordinates become the page's own; the RECT is mapped as its two corner points.
        MapWindowPoints(NULL, page, (POINT *)&icon, 2);
        RECT place;
        PlaceAboutBanner(info.bmWidth, info.bmHeight, icon.right, &place);
        DrawTransparentBitmap(dc, banner, &place);
    }
    if (banner)
        DeleteObject(banner);
    EndPaint(page, &paint);
}

BOOL OpenAboutLink(UINT_PTR controlId, LPCWSTR url)
{
    // A link opens only the address it was made with.
    if ((controlId == IDC_HOME_LINK && lstrcmpW(url, ABOUT_HOME_URL) == 0) ||
        (controlId == IDC_MAIL_LINK && lstrcmpW(url, ABOUT_MAIL_URL) == 0)) {
        // ShellExecuteW's result is not checked, so TRUE means only that the address matched.
        ShellExecuteW(NULL, L"open", url, NULL, NULL, SW_SHOW);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK AboutPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // TRUE lets the dialog manager give the focus to its default control.
        FillAboutPage(page);
        return TRUE;
    case WM_PAINT:
        PaintAboutPage(page);
        return 0;
    case WM_NOTIFY: {
        PNMLINK link = (PNMLINK)lParam;
        // NM_RETURN covers a link chosen with the Enter key as well as a click.
        if (link->hdr.code == NM_CLICK || link->hdr.code == NM_RETURN)
            OpenAboutLink(link->hdr.idFrom, link->item.szUrl);
        return 0;
    }
    case WM_DESTROY: {
        // The font from SetVersionFont, read back from the control instead of being kept in a
        // variable.
        HFONT font = (HFONT)SendDlgItemMessageW(page, IDC_ABOUT_VERSION, WM_GETFONT, 0, 0);
        if (font)
            DeleteObject(font);
        return 0;
    }
    }
    return 0;
}
