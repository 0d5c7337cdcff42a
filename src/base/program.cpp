// The values that are the same for the whole program: its module, the
// caption and class name from its string table, and its file's base name.
#include "base/base.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"

HINSTANCE AppInstance;
WCHAR     AppCaption[APP_TEXT_LENGTH];
WCHAR     AppClassName[APP_TEXT_LENGTH];
WCHAR     AppBaseName[APP_BASE_LENGTH];
HMODULE   UxThemeModule;

void LoadApplicationStrings(HINSTANCE instance)
{
    LoadStringW(instance, IDS_APP_CAPTION, AppCaption, _countof(AppCaption));
    LoadStringW(instance, IDS_APP_CLASS, AppClassName, _countof(AppClassName));

    WCHAR path[APP_BASE_LENGTH + 1] = L"";
    GetModuleFileNameW(NULL, path, APP_BASE_LENGTH);
    PathRemoveExtensionW(path);
    PathStripPathW(path);
    StringCchCopyW(AppBaseName, _countof(AppBaseName), path);
}

FARPROC SystemFunction(LPCWSTR moduleName, LPCSTR functionName)
{
    WCHAR path[MAX_PATH];
    HMODULE module = GetModuleHandleW(moduleName);

    if (!module) {
        // By its full path in the system folder, never along the search path.
        UINT length = GetSystemDirectoryW(path, _countof(path));
        if (!length || length >= _countof(path) ||
            FAILED(StringCchCatW(path, _countof(path), L"\\")) ||
            FAILED(StringCchCatW(path, _countof(path), moduleName)))
            return NULL;
        module = LoadLibraryW(path);
    }
    return module ? GetProcAddress(module, functionName) : NULL;
}
