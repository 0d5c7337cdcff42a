// Start-up checks, preparation of the shared resources, the message loop and
// the orderly end of the program.
#include "app/app.h"

#include <commctrl.h>
#include <shlwapi.h>
#include <strsafe.h>
#include <stdlib.h>
#include <algorithm>

using std::max;
using std::min;

#include "control/control.h"
#include "editing/editing.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "ui/ui.h"

// Exit codes of a start that goes no further: on a Windows older than 2000,
// without administrator rights, and when the executable fails its own
// integrity check or runs under a debugger.
#define EXIT_OLD_WINDOWS        (-1)
#define EXIT_NOT_ADMINISTRATOR  (-2)
#define EXIT_INTEGRITY_FAILED   (-3)

// The session's one running copy: the object's name (a name the system
// reads) and how long a second copy waits for the first one's window.
#define INSTANCE_OBJECT_FORMAT  L"Local\\%s.Instance"
#define INSTANCE_WAIT_MS        15000
#define INSTANCE_POLL_MS        50

BOOL IsWindows2000OrLater(void)
{
    static BOOL known = FALSE;
    static BOOL answer = FALSE;

    if (!known) {
        OSVERSIONINFOW version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        if (GetVersionExW(&version))
            answer = version.dwMajorVersion >= 5;
        known = TRUE;
    }
    return answer;
}

static void ShowOldWindowsMessage(void)
{
    OwnedLocal<WCHAR> text;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                   FORMAT_MESSAGE_IGNORE_INSERTS, NULL, ERROR_OLD_WIN_VERSION, 0x400,
                   (LPWSTR)text.Receive(), 0, NULL);
    MessageBoxW(NULL, text ? text.Get() : L"", AppCaption, MB_ICONEXCLAMATION);
}

// A SID from AllocateAndInitializeSid.
struct SID_TRAITS {
    typedef PSID Type;
    static PSID Empty() { return NULL; }
    static void Release(PSID sid) { FreeSid(sid); }
};

BOOL IsUserAdministrator(void)
{
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    Owned<SID_TRAITS> administrators;
    BOOL member = FALSE;

    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  administrators.Receive()))
        return FALSE;
    if (!CheckTokenMembership(NULL, administrators, &member))
        member = FALSE;
    return member;
}

// The running copy is restored and brought forward by the copy that was
// just started: Windows lets the process the user started take the
// foreground, so no session-wide setting needs to change.
void BringInstanceToFront(HWND window)
{
    HWND popup = GetLastActivePopup(window);

    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    if (!IsWindowVisible(window))
        ShowWindow(window, SW_SHOW);
    SetForegroundWindow(popup ? popup : window);
}

HANDLE ClaimProgramInstance(void)
{
    WCHAR name[APP_TEXT_LENGTH + 16];

    if (FAILED(StringCchPrintfW(name, _countof(name), INSTANCE_OBJECT_FORMAT, AppClassName)))
        return NULL;
    HANDLE object = CreateMutexW(NULL, FALSE, name);
    DWORD error = GetLastError();
    // Held by a copy run by another user of the session: there too, one
    // copy runs.
    if (!object && error == ERROR_ACCESS_DENIED) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return NULL;
    }
    if (object && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(object);
        SetLastError(ERROR_ALREADY_EXISTS);
        return NULL;
    }
    return object;
}

// Another copy holds the instance: its window may still be on its way (two
// copies started together); it is brought forward once it is there and
// takes input.
static void ShowRunningInstance(void)
{
    DWORD started = GetTickCount();
    HWND running;

    while (!(running = FindWindowW(AppClassName, NULL)) &&
           GetTickCount() - started < INSTANCE_WAIT_MS)
        Sleep(INSTANCE_POLL_MS);
    if (running && IsWindowVisible(running) && IsWindowEnabled(running))
        BringInstanceToFront(running);
}

void InitializeApplication(void)
{
    LoadMenuBitmaps();
    LoadSrvanyLocation(AppBaseName, SrvanyPath);
    if (!LoadListSettings(&ListSettings))
        ZeroMemory(&ListSettings, sizeof(ListSettings));
    ListSettingsLoaded = TRUE;
    // After the list settings: they bring the flag of the one-time warning.
    LocateSrvanyAtStartup();
}

ATOM RegisterMainWindowClass(HINSTANCE instance)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_KELVANE));
    windowClass.hIconSm = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(IDI_KELVANE),
                                            IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
    windowClass.hCursor = LoadCursorW(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = MAKEINTRESOURCEW(IDM_MAIN);
    windowClass.lpszClassName = AppClassName;
    return RegisterClassExW(&windowClass);
}

BOOL ClampWindowPlacement(const WINDOW_PLACEMENT_RECORD *record, int *x, int *y,
                          int *width, int *height)
{
    RECT saved = { record->left, record->top, record->right, record->bottom };
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromRect(&saved, MONITOR_DEFAULTTONEAREST), &monitor);

    if (record->right == record->left || record->bottom == record->top)
        return FALSE;

    int left = record->left;
    int top = record->top;
    int cx = record->right - record->left;
    int cy = record->bottom - record->top;

    if (!record->maximized) {
        // On the monitor it was saved on, or the nearest one when that one
        // is gone. Saved on a larger screen, the window shrinks to the work
        // area; the top-left corner (the title bar) is placed last, so it
        // always stays inside.
        const RECT &work = monitor.rcWork;
        cx = min(cx, (int)(work.right - work.left));
        cy = min(cy, (int)(work.bottom - work.top));
        left = min(left, (int)work.right - cx);
        top = min(top, (int)work.bottom - cy);
        left = max(left, (int)work.left);
        top = max(top, (int)work.top);
    } else {
        const RECT &work = monitor.rcWork;
        const RECT &screen = monitor.rcMonitor;

        left = max((int)(work.left - screen.left), (int)work.left);
        top = max((int)(work.top - screen.top), (int)work.top);

        if (left + cx > work.right) {
            left = max((int)work.right - cx, (int)work.left);
            if (left + cx > work.right)
                cx = work.right - left;
        }
        if (top + cy > work.bottom) {
            top = max((int)work.bottom - cy, (int)work.top);
            if (top + cy > work.bottom)
                cy = work.bottom - top;
        }

        RECT result = { left, top, left + cx, top + cy };
        RECT overlap;
        if (!IntersectRect(&overlap, &result, &work)) {
            int workWidth = work.right - work.left;
            int workHeight = work.bottom - work.top;
            top = work.top + 16;
            cy = workHeight - 32;
            cx = min(cy, workWidth - 32);
            left = work.right - cx - 16;
        }
    }

    *x = left;
    *y = top;
    *width = cx;
    *height = cy;
    return TRUE;
}

HWND CreateMainWindow(const WINDOW_PLACEMENT_RECORD *record, HINSTANCE instance, int showCommand,
                      const SERVICE_CONNECTION *connection)
{
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    int width = ScaleToDpi(590);
    int height = ScaleToDpi(450);

    ClampWindowPlacement(record, &x, &y, &width, &height);

    HWND window = CreateWindowExW(0, AppClassName, AppCaption, WS_OVERLAPPEDWINDOW,
                                  x, y, width, height, NULL, NULL, instance, (LPVOID)connection);
    if (window) {
        ShowWindow(window, showCommand);
        UpdateWindow(window);
    }
    return window;
}

int RunMessageLoop(HACCEL accelerators)
{
    MSG message;
    BOOL result;

    while ((result = GetMessageW(&message, NULL, 0, 0)) != 0) {
        if (result == -1)
            break;
        // The Find dialog's messages go to it first: Delete and Ctrl+C in its
        // text box edit that text, they do not delete or copy services.
        if (IsFindDialogMessage(&message)) {
            if (IsDialogMessageW(FindDialog, &message))
                continue;
        } else if (TranslateAcceleratorW(MainWindow, accelerators, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return result == -1 ? -1 : (int)message.wParam;
}

void OnProcessExit(void)
{
    FinishControlWorker();
    FreeMenuBitmaps();
    if (ListSettingsLoaded) {
        SaveListSettings();
        ListSettingsLoaded = FALSE;
    }
}

int KelvaneMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    AppInstance = instance;
    atexit(OnProcessExit);

    LoadApplicationStrings(instance);

    if (!VerifyProgramIntegrity()) {
        ShowMessage(instance, NULL, FALSE, MB_ICONSTOP, IDS_INTEGRITY_FAILED, IDS_APP_CAPTION);
        return EXIT_INTEGRITY_FAILED;
    }

    if (!IsWindows2000OrLater()) {
        ShowOldWindowsMessage();
        return EXIT_OLD_WINDOWS;
    }
    if (!IsUserAdministrator()) {
        ShowMessage(instance, NULL, FALSE, MB_ICONEXCLAMATION, IDS_NEED_ADMINISTRATOR,
                    IDS_APP_CAPTION);
        return EXIT_NOT_ADMINISTRATOR;
    }

    // One copy a session: the named object decides, so that two copies
    // started together do not both miss each other's window.
    OwnedHandle instanceObject(ClaimProgramInstance());
    if (!instanceObject && GetLastError() == ERROR_ALREADY_EXISTS) {
        ShowRunningInstance();
        return 0;
    }

    UxThemeModule = LoadLibraryW(L"uxtheme.dll");

    if (!LoadWindowPlacement(&WindowPlacementRecord))
        ZeroMemory(&WindowPlacementRecord, sizeof(WindowPlacementRecord));

    InitializeApplication();

    INITCOMMONCONTROLSEX controls = { sizeof(controls),
                                      ICC_WIN95_CLASSES | ICC_USEREX_CLASSES | ICC_COOL_CLASSES };
    if (!InitCommonControlsEx(&controls))
        InitCommonControls();

    if (!RegisterMainWindowClass(instance))
        return 1;
    // The services of this computer, which every operation is handed; it
    // goes once the last worker that uses it has ended.
    SERVICE_CONNECTION connection;
    OpenServiceConnection(&connection, NULL, MANAGER_RIGHTS);
    if (!CreateMainWindow(&WindowPlacementRecord, instance,
                          WindowPlacementRecord.maximized ? SW_SHOWMAXIMIZED : showCommand,
                          &connection)) {
        CloseServiceConnection(&connection);
        return 1;
    }

    HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDA_MAIN));
    FindMessageId = RegisterWindowMessageW(L"commdlg_FindReplace");
    // `kelvane.exe \\NAME` starts on that computer's services.
    ConnectFromCommandLine(MainWindow, commandLine);

    int exitCode = RunMessageLoop(accelerators);
    FinishControlWorker();
    CloseOtherComputer();
    CloseServiceConnection(&connection);

    if (UxThemeModule) {
        FreeLibrary(UxThemeModule);
        UxThemeModule = NULL;
    }
    return exitCode;
}
