// A dialog's label grown to show its whole text: a long service name wraps
// onto as many lines as it needs, and what lies below moves down with the
// dialog's bottom edge.
#include "ui/ui.h"

int FitStaticToText(HWND dialog, int controlId)
{
    HWND label = GetDlgItem(dialog, controlId);
    int length = label ? GetWindowTextLengthW(label) : 0;

    if (length <= 0)
        return 0;
    OwnedLocal<WCHAR> text(AllocateLocal<WCHAR>(length + 1));
    if (!text)
        return 0;
    GetWindowTextW(label, text, length + 1);

    RECT place;
    GetWindowRect(label, &place);
    MapWindowPoints(NULL, dialog, (POINT *)&place, 2);
    RECT needed = { 0, 0, place.right - place.left, 0 };
    HDC dc = GetDC(label);
    HGDIOBJ previous = SelectObject(dc, (HFONT)SendMessageW(label, WM_GETFONT, 0, 0));
    // Measured as the label draws it: a word longer than the line (a
    // service name has no spaces) breaks between characters.
    DrawTextW(dc, text, length, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);

    int growth = needed.bottom - (place.bottom - place.top);
    if (growth <= 0)
        return 0;
    SetWindowPos(label, NULL, 0, 0, place.right - place.left, needed.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Everything that starts below the label's old bottom moves down.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect;
        if (child == label)
            continue;
        GetWindowRect(child, &rect);
        MapWindowPoints(NULL, dialog, (POINT *)&rect, 2);
        if (rect.top >= place.bottom)
            SetWindowPos(child, NULL, rect.left, rect.top + growth, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT frame;
    GetWindowRect(dialog, &frame);
    SetWindowPos(dialog, NULL, 0, 0, frame.right - frame.left, frame.bottom - frame.top + growth,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return growth;
}
