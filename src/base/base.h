// What every part of the program shares and that knows no window of it: the
// program-wide values (the module, its caption and name, uxtheme.dll), the
// texts of the string table, the user's settings store, the owning types,
// and the bounded reading of version resources.
//
// Saying "failed": a function answers FALSE (or a NULL handle or block) and
// leaves the system's reason in GetLastError(), also for registry calls,
// whose result it puts there with SetLastError. Releasing never changes that
// error (see owned.h); the message that reports the failure appends the
// system's text of it.
#ifndef KELVANE_BASE_H
#define KELVANE_BASE_H

#include <windows.h>
#include <stdlib.h>

#include "base/owned.h"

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

// program.cpp: the values that are the same for the whole program.
extern HINSTANCE AppInstance;                   // every resource comes from here
extern WCHAR     AppCaption[APP_TEXT_LENGTH];   // string 102
extern WCHAR     AppClassName[APP_TEXT_LENGTH]; // string 103, finds a running instance
extern WCHAR     AppBaseName[APP_BASE_LENGTH];  // executable name without folder and extension
extern HMODULE   UxThemeModule;                 // uxtheme.dll or null
void LoadApplicationStrings(HINSTANCE instance);
// A function of a system DLL that few runs need (shell32, imagehlp), loaded
// from the system folder on first use and kept: a program that never calls
// it never loads the DLL and what it pulls in. NULL when it is not there.
FARPROC SystemFunction(LPCWSTR moduleName, LPCSTR functionName);

// text.cpp: the texts a user reads, from the string table of AppInstance.
// LoadText copies one (cut to capacity; empty when the table lacks it) and
// answers its length. ProgramText answers a copy that lives as long as the
// program, loaded at its first use, for texts shown again and again (the
// list's state texts, its column headers); "" when the table lacks it.
int     LoadText(UINT id, LPWSTR text, int capacity);
LPCWSTR ProgramText(UINT id);
// The system's text of an error in the program's language, without the
// line break and blanks it ends with (cut to capacity; empty when the
// system has none).
void    SystemErrorText(DWORD error, LPWSTR text, int capacity);
// The string's format with the arguments, cut to capacity.
void    FormatText(LPWSTR text, int capacity, UINT formatId, ...);
// Characters that change how a text reads without showing themselves
// (direction overrides and marks, zero-width characters, controls) and the
// text with each shown as its code point ("[U+202E]"), cut to capacity
// (keepLineBreaks: CR and LF stay, in a text of several lines);
// MarkHiddenCharacters answers how many it marked. The Alloc form answers a
// LocalAlloc'ed copy (NULL when out of memory).
BOOL    IsHiddenCharacter(WCHAR c);
BOOL    HasHiddenCharacters(LPCWSTR text);
int     MarkHiddenCharacters(LPCWSTR text, LPWSTR shown, int capacity, BOOL keepLineBreaks);
LPWSTR  MarkHiddenCharactersAlloc(LPCWSTR text, BOOL keepLineBreaks);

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

// The user's settings of the window and the list, read at start-up.
extern WINDOW_PLACEMENT_RECORD WindowPlacementRecord;
extern LIST_SETTINGS           ListSettings;
extern BOOL                    ListSettingsLoaded;   // start-up got as far as reading them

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
BOOL   LoadWindowPlacement(WINDOW_PLACEMENT_RECORD *record);
BOOL   SaveWindowPlacement(HWND window);
BOOL   LoadListSettings(LIST_SETTINGS *record);
BOOL   SaveListSettings(void);

// version.cpp: bounded reading of a version resource block.
// Looks up a value by its path ("\\StringFileInfo\\080404b0\\FileVersion",
// "\\VarFileInfo\\Translation"); names compare without regard to case. Every
// node is checked against the block's size and its parent's before it is
// read. TRUE with the value and its length (in characters for text, in
// bytes otherwise); the value points into block.
BOOL    FindVersionValue(const BYTE *block, DWORD size, LPCWSTR path,
                         const void **value, UINT *length);
// A LocalAlloc'ed copy of the file's version resource, exactly as long as
// the resource (so the walk above knows where it really ends), or null.
BYTE   *ReadVersionResource(LPCWSTR path, DWORD *size);

// text.cpp too: removes one pair of quotes that encloses the whole text, as a path copied
// with its quotes brings.
void    StripEnclosingQuotes(LPWSTR text);

#endif
