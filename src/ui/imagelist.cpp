// Image lists made from a bitmap strip of the program's resources, grown
// with the screen's DPI.
#include "ui/ui.h"

#include <commctrl.h>

// Loads a resource strip of imageCount side-by-side images and builds a masked 32-bit image list
// with one image per strip cell. When ScaleToDpi changes the strip's height, each cell is first
// stretched into a square of the new height on a new bitmap; if any GDI object for that fails, the
// unscaled strip is used.
HIMAGELIST CreateImageListFromBitmap(HINSTANCE instance, UINT bitmapId, int imageCount)
{
    HBITMAP bitmap = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(bitmapId), IMAGE_BITMAP,
                                         0, 0, LR_CREATEDIBSECTION);
    if (!bitmap)
        return NULL;

    BITMAP info = {};
    GetObjectW(bitmap, sizeof(info), &info);
    // The images grow with the screen's DPI, pixel by pixel, so that the
    // mask colour stays exact.
    int side = ScaleToDpi(info.bmHeight);
    if (side != info.bmHeight) {
        HDC screen = GetDC(NULL);
        HDC from = CreateCompatibleDC(screen);
        HDC to = CreateCompatibleDC(screen);
        // One square per image, e.g. a 64×16 strip of four with side 24 becomes 96×24.
        HBITMAP scaled = CreateCompatibleBitmap(screen, side * imageCount, side);
        ReleaseDC(NULL, screen);
        if (from && to && scaled) {
            HGDIOBJ oldFrom = SelectObject(from, bitmap);
            HGDIOBJ oldTo = SelectObject(to, scaled);
            // COLORONCOLOR drops or repeats pixels without blending, so no in-between shades
            // appear beside the mask colour.
            SetStretchBltMode(to, COLORONCOLOR);
            for (int i = 0; i < imageCount; i++)
                StretchBlt(to, i * side, 0, side, side, from, i * (info.bmWidth / imageCount), 0,
                           info.bmWidth / imageCount, info.bmHeight, SRCCOPY);
            SelectObject(from, oldFrom);
            SelectObject(to, oldTo);
            DeleteObject(bitmap);
            bitmap = scaled;
            info.bmWidth = side * imageCount;
            info.bmHeight = side;
        } else if (scaled) {
            DeleteObject(scaled);
        }
        if (from)
            DeleteDC(from);
        if (to)
            DeleteDC(to);
    }
    // After scaling, bmWidth / imageCount equals side, so each image is square.
    HIMAGELIST list = ImageList_Create(info.bmWidth / imageCount, info.bmHeight,
                                       ILC_COLOR32 | ILC_MASK, 0, 0);
    if (list)
        ImageList_AddMasked(list, bitmap, CLR_DEFAULT);
    // The strip is freed whether or not the list was made; ImageList_AddMasked keeps its own copy
    // of the images.
    DeleteObject(bitmap);
    return list;
}
