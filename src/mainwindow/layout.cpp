// Layout of the main window's controls, the status bar parts and texts.
#include "mainwindow/mainwindow.h"

#include <commctrl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <strsafe.h>

#include <initializer_list>

#include "resources/resource.h"

// Lays out the main window, with the rebar at the top, the status bar at the bottom and the
// service list filling the space between, and splits the status bar into four parts sized from
// sample counter texts. LayoutMainWindow moves the controls, then calls LayoutStatusParts before
// it writes the status texts into those parts. FitTextToWidth shortens a text and ends it with
// dots so that it fits a pixel width.
#define COUNTER_SAMPLE_LENGTH 64

static int TextWidth(HDC dc, LPCWSTR text)
{
    SIZE size = {};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
    return size.cx;
}

void LayoutStatusParts(void)
{
    int borders[3] = {};
    SendMessageW(StatusBar, SB_GETBORDERS, 0, (LPARAM)borders);
    // SB_GETBORDERS fills horizontal, vertical and between-part widths; the third is used as the
    // gap between parts.
    int gap = borders[2];

    RECT client;
    GetClientRect(StatusBar, &client);
    int right = client.right;
    if (!IsZoomed(MainWindow))
        right -= GetSystemMetrics(SM_CXVSCROLL);   // room for the size grip

    HDC dc = GetDC(StatusBar);
    // The measurements use the status bar's own font, so the widths match the text it draws.
    HGDIOBJ previous = SelectObject(dc, (HFONT)SendMessageW(StatusBar, WM_GETFONT, 0, 0));
    SetMapMode(dc, MM_TEXT);
    // Room for three digits in each counter.
    WCHAR sample[COUNTER_SAMPLE_LENGTH];
    StringCchPrintfW(sample, _countof(sample), ProgramText(IDS_STATUS_STOPPED), 999);
    int stoppedWidth = TextWidth(dc, sample);
    StringCchPrintfW(sample, _countof(sample), ProgramText(IDS_STATUS_RUNNING), 999);
    int runningWidth = TextWidth(dc, sample);
    StringCchPrintfW(sample, _countof(sample), ProgramText(IDS_STATUS_CURRENT), 999, 999);
    int positionWidth = TextWidth(dc, sample);
    SelectObject(dc, previous);
    ReleaseDC(StatusBar, dc);

    int edges[4];
    // The right edges are built from right to left: with right 800, gap 2 and stoppedWidth 60,
    // edges[3] is 798 and edges[2] is 798-60-2-9 = 727.
    edges[3] = right - gap;
    edges[2] = edges[3] - stoppedWidth - gap - 9;
    edges[1] = edges[2] - runningWidth - gap - 9;
    edges[0] = edges[1] - positionWidth - gap - 9;
    SendMessageW(StatusBar, SB_SETPARTS, 4, (LPARAM)edges);
}

LRESULT LayoutMainWindow(UINT sizeType, int width, int height)
{
    // A minimized window, or a call before all three controls exist, leaves the layout as it is.
    if (sizeType == SIZE_MINIMIZED || !Rebar || !StatusBar || !Toolbar)
        return 0;

    MoveWindow(Rebar, 0, 0, width, height, TRUE);
    // The status bar sizes itself on WM_SIZE, so its rectangle is read only after this.
    SendMessageW(StatusBar, WM_SIZE, SIZE_RESTORED, 0);

    GetWindowRect(Rebar, &RebarRect);
    GetWindowRect(StatusBar, &StatusBarRect);
    int rebarHeight = RebarRect.bottom - RebarRect.top;
    int statusHeight = StatusBarRect.bottom - StatusBarRect.top;

    SendMessageW(ServiceListView, WM_SETREDRAW, FALSE, 0);
    HDWP positions = BeginDeferWindowPos(1);
    // If either deferral call fails, the list keeps its old position and size.
    if (positions)
        positions = DeferWindowPos(positions, ServiceListView, NULL, 0, rebarHeight, width,
                                   height - rebarHeight - statusHeight,
                                   SWP_NOACTIVATE | SWP_NOZORDER);
    if (positions)
        EndDeferWindowPos(positions);
    SendMessageW(ServiceListView, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(ServiceListView, NULL, NULL, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);

    // The parts must be set before the texts are written into them.
    LayoutStatusParts();
    ShowStatusReady();
    ShowServiceCounters(0);
    InvalidateRect(StatusBar, NULL, TRUE);
    return 0;
}

static BOOL FitsWith(HDC dc, LPCWSTR text, int length, LPCWSTR tail, int available)
{
    WCHAR candidate[FIT_TEXT_LENGTH + 4];
    StringCchCopyNW(candidate, _countof(candidate), text, length);
    StringCchCatW(candidate, _countof(candidate), tail);
    return TextWidth(dc, candidate) <= available;
}

BOOL FitTextToWidth(HDC dc, LPWSTR text, int width)
{
    // Four pixels of the width are kept as a margin.
    int available = width - 4;
    OwnedLocal<WCHAR> copy(AllocateLocal<WCHAR>(FIT_TEXT_LENGTH));
    if (!copy)
        return FALSE;
    StringCchCopyW(copy, FIT_TEXT_LENGTH, text);   // at most 498 characters

    int length = lstrlenW(copy);
    if (TextWidth(dc, copy) > available) {
        // Drop characters from the end until the rest and "..." fit, or one
        // character is left.
        while (length > 1 && !FitsWith(dc, copy, length, L"...", available))
            length--;

        // When "..." does not fit even after one character, shorter tails are tried.
        LPCWSTR tail = L"";
        for (LPCWSTR candidate : { L"...", L"..", L"." }) {
            if (FitsWith(dc, copy, length, candidate, available)) {
                tail = candidate;
                break;
            }
        }
        // If no tail fits, only the first character is kept, without dots.
        if (!*tail)
            length = 1;
        copy.Get()[length] = L'\0';
        StringCchCatW(copy, FIT_TEXT_LENGTH, tail);
    }

    // The caller's buffer must hold FIT_TEXT_LENGTH characters; FALSE comes only when the copy
    // could not be allocated, and the text is then left unchanged.
    StringCchCopyW(text, FIT_TEXT_LENGTH, copy);
    return TRUE;
}
