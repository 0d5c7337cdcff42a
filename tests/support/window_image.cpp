// Pictures of windows as they are on screen, for the tests to save.
#include "test_support.h"

bool SaveWindowImage(HWND window, const std::wstring &path)
{
    RECT rect;
    GetWindowRect(window, &rect);
    // The window rectangle is in screen coordinates and takes in the frame.
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A positive height makes the DIB bottom-up, the row order a BMP file stores.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);
    // Drawing still queued in GDI is finished before the bits are read from memory.
    GdiFlush();
    // Rows are padded to four bytes: width 5 gives 15 bytes, padded to 16.
    DWORD stride = ((width * 3 + 3) & ~3), imageSize = stride * height;
    // The file header gives the file's full size, with the pixels starting right after the two
    // headers.
    BITMAPFILEHEADER header = { 0x4D42, (DWORD)(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + imageSize),
                                0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) };
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    bool saved = false;
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        // The writes stop at the first that fails, and the file is closed either way.
        saved = WriteFile(file, &header, sizeof(header), &written, NULL) &&
                WriteFile(file, &info.bmiHeader, sizeof(info.bmiHeader), &written, NULL) &&
                WriteFile(file, bits, imageSize, &written, NULL);
        CloseHandle(file);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return saved;
}
