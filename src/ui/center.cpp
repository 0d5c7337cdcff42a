// Centring a dialog over its owner, inside the work area of the owner's
// monitor.
#include "ui/ui.h"

// Less room than this beside the dialog and it goes to a fixed offset from
// the owner's corner instead of the middle.
#define CENTER_MIN_ROOM  20
#define CENTER_OFFSET_X  70
#define CENTER_OFFSET_Y  60

void CenterDialog(HWND dialog)
{
    RECT dialogRect;
    RECT ownerRect;
    MONITORINFO monitor;

    if (!GetWindowRect(dialog, &dialogRect))
        return;
    // A dialog without an owner is centred over the screen.
    HWND owner = GetParent(dialog);
    if (!owner || !GetWindowRect(owner, &ownerRect))
        GetWindowRect(GetDesktopWindow(), &ownerRect);

    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromRect(&ownerRect, MONITOR_DEFAULTTONEAREST), &monitor))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &monitor.rcWork, 0);
    const RECT *work = &monitor.rcWork;

    int width = dialogRect.right - dialogRect.left;
    int height = dialogRect.bottom - dialogRect.top;
    int roomX = (ownerRect.right - ownerRect.left) - width;
    int roomY = (ownerRect.bottom - ownerRect.top) - height;
    int x = roomX > CENTER_MIN_ROOM ? ownerRect.left + roomX / 2 : ownerRect.left + CENTER_OFFSET_X;
    int y = roomY > CENTER_MIN_ROOM ? ownerRect.top + roomY / 2 : ownerRect.top + CENTER_OFFSET_Y;

    // Back inside the work area; a dialog larger than it keeps its left and
    // top edges visible.
    if (x > work->right - width)
        x = work->right - width;
    if (x < work->left)
        x = work->left;
    if (y > work->bottom - height)
        y = work->bottom - height;
    if (y < work->top)
        y = work->top;

    // Without SWP_NOACTIVATE Wine activates even a hidden dialog here, which
    // lifts it to the top; the dialog manager activates it when it shows it.
    SetWindowPos(dialog, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
