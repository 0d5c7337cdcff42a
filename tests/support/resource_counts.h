// What this process holds: kernel handles, GDI objects and windows
// (USER objects), for the tests that check that operations leave none
// behind.
#ifndef KELVANE_RESOURCE_COUNTS_H
#define KELVANE_RESOURCE_COUNTS_H

#include <windows.h>

DWORD KernelHandleCount();
DWORD GdiObjectCount();
DWORD UserObjectCount();

#endif
