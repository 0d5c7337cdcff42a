// Theme services looked up at run time: every uxtheme function is taken by
// name from an already loaded uxtheme.dll, so a system without it takes the
// unthemed branch everywhere.
#include "ui/ui.h"

#include <commctrl.h>
#include <shlwapi.h>
#include <uxtheme.h>
#include <vssym32.h>

// GetModuleHandleW only finds a module already in the process and adds no reference, so this never
// loads uxtheme.dll itself.
FARPROC GetThemeFunction(LPCSTR name)
{
    HMODULE uxtheme = GetModuleHandleW(L"uxtheme.dll");
    return uxtheme ? GetProcAddress(uxtheme, name) : NULL;
}

BOOL GetThemeMessageFont(LPCWSTR themeClass, LOGFONTW *font)
{
    typedef BOOL (WINAPI *IS_APP_THEMED)(void);
    typedef HTHEME (WINAPI *OPEN_THEME_DATA)(HWND, LPCWSTR);
    typedef HRESULT (WINAPI *GET_THEME_SYS_FONT)(HTHEME, int, LOGFONTW *);
    typedef HRESULT (WINAPI *CLOSE_THEME_DATA)(HTHEME);

    IS_APP_THEMED isAppThemed = (IS_APP_THEMED)(void *)GetThemeFunction("IsAppThemed");
    OPEN_THEME_DATA openThemeData = (OPEN_THEME_DATA)(void *)GetThemeFunction("OpenThemeData");
    GET_THEME_SYS_FONT getThemeSysFont =
        (GET_THEME_SYS_FONT)(void *)GetThemeFunction("GetThemeSysFont");
    CLOSE_THEME_DATA closeThemeData =
        (CLOSE_THEME_DATA)(void *)GetThemeFunction("CloseThemeData");
    // All four functions are needed; a missing one returns FALSE before any theme handle exists,
    // so nothing needs closing.
    if (!isAppThemed || !openThemeData || !getThemeSysFont || !closeThemeData)
        return FALSE;
    if (!isAppThemed())
        return FALSE;

    HTHEME theme = openThemeData(NULL, themeClass);
    if (!theme)
        return FALSE;
    LOGFONTW themeFont;
    // Only S_OK counts, and the result goes through a local copy, so on failure *font keeps its
    // old value.
    BOOL result = getThemeSysFont(theme, TMT_MSGBOXFONT, &themeFont) == S_OK;
    if (result)
        *font = themeFont;
    // The handle is closed whether or not the font was read.
    closeThemeData(theme);
    return result;
}

BOOL HasThemedCommonControls(void)
{
    typedef HRESULT (CALLBACK *DLL_GET_VERSION)(DLLVERSIONINFO *);

    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    if (!comctl)
        return FALSE;
    DLL_GET_VERSION getVersion = (DLL_GET_VERSION)(void *)GetProcAddress(comctl, "DllGetVersion");
    DLLVERSIONINFO version = {};
    version.cbSize = sizeof(version);
    // A version of 0.0, or a failed call, counts as none.
    return getVersion && SUCCEEDED(getVersion(&version)) &&
           (version.dwMajorVersion || version.dwMinorVersion);
}

int ScaleToDpi(int pixels)
{
    // Measured once and cached: zero means not yet measured, and a failed DC or a non-positive
    // answer falls back to 96. At 144 DPI, ScaleToDpi(16) = MulDiv(16, 144, 96) = 24.
    static int dpi;
    if (!dpi) {
        HDC screen = GetDC(NULL);
        dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen)
            ReleaseDC(NULL, screen);
        if (dpi <= 0)
            dpi = 96;
    }
    return MulDiv(pixels, dpi, 96);
}

void SetExplorerTheme(HWND window)
{
    typedef HRESULT (WINAPI *SET_WINDOW_THEME)(HWND, LPCWSTR, LPCWSTR);

    // Tested first, so SetWindowTheme is never looked up when comctl32 reports no version.
    if (!HasThemedCommonControls())
        return;
    SET_WINDOW_THEME setWindowTheme = (SET_WINDOW_THEME)(void *)GetThemeFunction("SetWindowTheme");
    if (setWindowTheme)
        setWindowTheme(window, L"Explorer", NULL);
}
