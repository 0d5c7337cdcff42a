// The program's composition root: start-up and its checks, the message
// loop, shutdown and the executable's integrity check.
#ifndef KELVANE_APP_H
#define KELVANE_APP_H

#include <windows.h>
#include <stdlib.h>

#include "base/base.h"
#include "services/services.h"

// startup.cpp
int  KelvaneMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
BOOL IsWindows2000OrLater(void);
BOOL IsUserAdministrator(void);
void BringInstanceToFront(HWND window);
// The named object that makes this process the session's one running
// instance, held until the process ends; NULL with ERROR_ALREADY_EXISTS
// when another process holds it.
HANDLE ClaimProgramInstance(void);
void InitializeApplication(void);
ATOM RegisterMainWindowClass(HINSTANCE instance);
// The main window, handed the connection its commands work through.
HWND CreateMainWindow(const WINDOW_PLACEMENT_RECORD *record, HINSTANCE instance, int showCommand,
                      const SERVICE_CONNECTION *connection);
BOOL ClampWindowPlacement(const WINDOW_PLACEMENT_RECORD *record, int *x, int *y,
                          int *width, int *height);
int  RunMessageLoop(HACCEL accelerators);
void OnProcessExit(void);

// integrity.cpp: whether the executable has changed since it was built; a
// path or file that cannot be read is no refusal.
typedef enum IMAGE_INTEGRITY {
    IMAGE_INTACT     = 0,
    IMAGE_CHANGED    = 1,
    IMAGE_UNREADABLE = 2,
} IMAGE_INTEGRITY;
IMAGE_INTEGRITY CheckImageIntegrity(LPCWSTR path);
BOOL VerifyProgramIntegrity(void);

#endif
