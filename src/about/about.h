// About dialog: version and build time, the machine's memory, the maker's
// links, and the thanks and agreement texts, on three tabs.
#ifndef KELVANE_ABOUT_H
#define KELVANE_ABOUT_H

#include <windows.h>
#include <stdlib.h>

#include "base/base.h"

#define ABOUT_HOME_URL     L"https://www.kelvane.example/?source=Kelvane"
#define ABOUT_MAIL_URL     L"mailto:kelvane@kelvane.example?subject=关于Kelvane"
#define ABOUT_VERSION_LENGTH      50    // FileVersion, at most 49 characters
#define ABOUT_BUILD_TEXT_LENGTH   200
#define ABOUT_MEMORY_TEXT_LENGTH  299
#define ABOUT_BANNER_X            50    // where the banner goes on the about page, in pixels at 96 DPI
#define ABOUT_BANNER_Y            0
#define ABOUT_BANNER_GAP          4     // at least this far right of the icon, in pixels at 96 DPI
#define ABOUT_PAGE_COUNT          3

// dialog.cpp
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// aboutpage.cpp
INT_PTR CALLBACK AboutPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// "<FileVersion> (Build: <date> <time>)" of the module the page comes from;
// "N/A" stands for a version the module's version resource does not give.
void BuildVersionText(HINSTANCE instance, LPWSTR text, int capacity);
// Draws the bitmap into the rectangle (stretched to its size) with its white
// pixels left out.
void DrawTransparentBitmap(HDC dc, HBITMAP bitmap, const RECT *place);
// Where the banner of width x height pixels goes on the about page: grown
// with the screen's DPI as the page's icon and texts are, and right of the
// icon (iconRight, in the page's pixels) by a gap, never left of
// ABOUT_BANNER_X at that DPI.
void PlaceAboutBanner(int width, int height, int iconRight, RECT *place);
// Opens a link's URL when it is the one the sending link carries; TRUE when
// it was opened.
BOOL OpenAboutLink(UINT_PTR controlId, LPCWSTR url);

// textpages.cpp
INT_PTR CALLBACK ThanksPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AgreementPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

#endif
