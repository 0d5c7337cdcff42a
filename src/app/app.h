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
void InitializeApplication(void);
ATOM RegisterMainWindowClass(HINSTANCE instance);
// The main window, handed the connection its commands work through.
HWND CreateMainWindow(const WINDOW_PLACEMENT_RECORD *record, HINSTANCE instance, int showCommand,
                      const SERVICE_CONNECTION *connection);
BOOL ClampWindowPlacement(const WINDOW_PLACEMENT_RECORD *record, int *x, int *y,
                          int *width, int *height);
int  RunMessageLoop(HACCEL accelerators);
void OnProcessExit(void);

// integrity.cpp: FALSE under a debugger or when the executable has changed
// since it was built; a path or file that cannot be read is no refusal.
#define IMAGE_INTACT      0
#define IMAGE_CHANGED     1
#define IMAGE_UNREADABLE  2
int  CheckImageIntegrity(LPCWSTR path);
BOOL VerifyProgramIntegrity(void);

#endif
