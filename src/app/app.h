// Application shell: start-up, message loop, shutdown, message boxes and the
// settings store.
#ifndef KELVANE_APP_H
#define KELVANE_APP_H

#include <windows.h>
#include <stdlib.h>

#define APP_TEXT_LENGTH   100
#define APP_BASE_LENGTH   255

// Saved rectangle of the main window in its normal state (20 bytes).
typedef struct WINDOW_PLACEMENT_RECORD {
    LONG  left;
    LONG  top;
    LONG  right;
    LONG  bottom;
    DWORD maximized;
} WINDOW_PLACEMENT_RECORD;

// List font, column widths and the srvany warning flag (108 bytes).
typedef struct LIST_SETTINGS {
    LOGFONTW font;
    LONG     columnWidths[3];
    DWORD    srvanyWarned;
} LIST_SETTINGS;

static_assert(sizeof(WINDOW_PLACEMENT_RECORD) == 20, "placement record is 20 bytes");
static_assert(sizeof(LIST_SETTINGS) == 108, "list settings are 108 bytes");

extern HINSTANCE AppInstance;                   // every resource comes from here
extern WCHAR     AppCaption[APP_TEXT_LENGTH];   // string 102
extern WCHAR     AppClassName[APP_TEXT_LENGTH]; // string 103, finds a running instance
extern WCHAR     AppBaseName[APP_BASE_LENGTH];  // executable name without folder and extension
extern HMODULE   UxThemeModule;                 // uxtheme.dll or null
extern SC_HANDLE ServiceManagerHandle;          // the one Service Control Manager handle
extern HWND      MainWindow;
extern HWND      FindDialog;                    // modeless Find dialog while open
extern UINT      FindMessageId;                 // "commdlg_FindReplace"
extern HANDLE    ControlWorkerThread;           // service control worker while it exists
extern WINDOW_PLACEMENT_RECORD WindowPlacementRecord;
extern LIST_SETTINGS           ListSettings;
extern BOOL      ListSettingsLoaded;            // start-up got as far as reading them

// startup.cpp
int  KelvaneMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
void LoadApplicationStrings(HINSTANCE instance);
BOOL IsWindows2000OrLater(void);
BOOL IsUserAdministrator(void);
void BringInstanceToFront(HWND window);
void InitializeApplication(void);
ATOM RegisterMainWindowClass(HINSTANCE instance);
HWND CreateMainWindow(const WINDOW_PLACEMENT_RECORD *record, HINSTANCE instance, int showCommand);
BOOL ClampWindowPlacement(const WINDOW_PLACEMENT_RECORD *record, int *x, int *y,
                          int *width, int *height);
int  RunMessageLoop(HACCEL accelerators);
BOOL IsControlWorkerRunning(void);
BOOL OnMainWindowClose(HWND window);
void OnProcessExit(void);

// message.cpp
int ShowMessage(HINSTANCE instance, HWND owner, BOOL appendSystemError, UINT style,
                UINT textId, int captionId, ...);

// integrity.cpp: FALSE under a debugger or when the executable has changed
// since it was built; a path or file that cannot be read is no refusal.
#define IMAGE_INTACT      0
#define IMAGE_CHANGED     1
#define IMAGE_UNREADABLE  2
int  CheckImageIntegrity(LPCWSTR path);
BOOL VerifyProgramIntegrity(void);

// settings.cpp: each setting lives under HKCU\SOFTWARE\<base name>, with an
// INI file in the settings folder as the fallback.
#define SETTING_ANY           0
#define SETTING_STRING        1
#define SETTING_EXPAND_STRING 2
#define SETTING_STRUCT        3
#define SETTING_DWORD         4

// ReadSetting's default is a text for the string types; for SETTING_DWORD
// the same argument carries a number.
#define SETTING_DEFAULT_NUMBER(number) ((LPCWSTR)(INT_PTR)(INT)(number))

// ReadSetting answers TRUE only for a value found in the registry (or a
// structure read from the INI file); strings and numbers taken from the INI
// file, or their defaults, land in the destination with FALSE.
BOOL   ReadSetting(LPCWSTR section, LPVOID destination, LPCWSTR applicationName,
                   HINSTANCE instance, LPCWSTR fileName, LPCWSTR key, DWORD type, DWORD size,
                   LPCWSTR defaultValue);
BOOL   WriteSetting(LPCWSTR section, LPCVOID data, HINSTANCE instance, LPCWSTR applicationName,
                    LPCWSTR fileName, LPCWSTR key, DWORD type, DWORD size);
LPWSTR GetSettingsFolder(LPCWSTR applicationName, HINSTANCE instance, LPWSTR folder);
// The buffer of a successful ReadRegistryValue is the caller's to LocalFree.
BOOL   ReadRegistryValue(LPCWSTR subkey, LPCWSTR valueName, DWORD size, LPBYTE *buffer,
                         DWORD *type);
// TRUE only when the key was created or opened and the value was set.
BOOL   WriteRegistryValue(LPCWSTR subkey, LPCWSTR valueName, LPCVOID data, DWORD type,
                          DWORD size);
BOOL   DeletePath(LPCWSTR path);
BOOL LoadWindowPlacement(WINDOW_PLACEMENT_RECORD *record);
BOOL SaveWindowPlacement(HWND window);
BOOL LoadListSettings(LIST_SETTINGS *record);
BOOL SaveListSettings(void);

#endif
