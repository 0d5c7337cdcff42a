// The program's environment prepared in-process, and a message pump.
#include "program_environment.h"

#include <commctrl.h>

#include "app/app.h"
#include "mainwindow/mainwindow.h"

// Zero-initialized until PrepareProgramEnvironment opens it. The same object lives for the whole
// process.
static SERVICE_CONNECTION Connection;

SERVICE_CONNECTION *ProgramConnection()
{
    return &Connection;
}

void PrepareProgramEnvironment()
{
    // AppInstance is set first because the strings and the window class below are loaded from it.
    AppInstance = GetModuleHandleW(NULL);
    LoadApplicationStrings(AppInstance);
    UxThemeModule = LoadLibraryW(L"uxtheme.dll");
    OpenServiceConnection(&Connection, NULL, MANAGER_RIGHTS);
    INITCOMMONCONTROLSEX controls = { sizeof(controls),
                                      ICC_WIN95_CLASSES | ICC_USEREX_CLASSES | ICC_COOL_CLASSES };
    InitCommonControlsEx(&controls);
    LoadMenuBitmaps();
    RegisterMainWindowClass(AppInstance);
    // This is the message the common Find dialog sends to its owner.
    FindMessageId = RegisterWindowMessageW(L"commdlg_FindReplace");
}

void PumpMessages(DWORD milliseconds)
{
    DWORD start = GetTickCount();
    // With 0, the pump makes a single pass over pending messages and does not wait. Otherwise it
    // keeps passing, sleeping up to 10 ms for new input between passes, until the time has gone.
    do {
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            // WM_QUIT is dropped undispatched, and the pump goes on.
            if (message.message == WM_QUIT)
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (milliseconds)
            MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < milliseconds);
}
