// Counting what this process holds.
//
// Wine answers GetProcessHandleCount with 0 and does not implement
// GetGuiResources (0, ERROR_CALL_NOT_IMPLEMENTED); there the figures are
// counted by probing: every handle value GetHandleInformation accepts, every
// GDI handle slot that names an object and every window of this process
// (Wine takes a GDI or window handle's low word alone).

#include "resource_counts.h"

DWORD KernelHandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count)
        return count;
    for (ULONG_PTR value = 4; value < 0x40000; value += 4) {
        DWORD flags;
        if (GetHandleInformation((HANDLE)value, &flags))
            count++;
    }
    return count;
}

DWORD GdiObjectCount()
{
    DWORD count = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (count)
        return count;
    for (ULONG_PTR value = 1; value < 0x10000; value++) {
        if (GetObjectType((HGDIOBJ)value))
            count++;
    }
    return count;
}

DWORD UserObjectCount()
{
    DWORD count = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    if (count)
        return count;
    for (ULONG_PTR value = 2; value < 0x10000; value += 2) {
        DWORD process = 0;
        if (IsWindow((HWND)value) && GetWindowThreadProcessId((HWND)value, &process) &&
            process == GetCurrentProcessId())
            count++;
    }
    return count;
}

