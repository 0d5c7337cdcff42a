// Main window: the frame (rebar, toolbar, filter combo boxes, service list,
// status bar), its commands, menus and status texts.
#ifndef KELVANE_MAINWINDOW_H
#define KELVANE_MAINWINDOW_H

#include <windows.h>
#include <commctrl.h>

#define MIN_WINDOW_WIDTH   590
#define MIN_WINDOW_HEIGHT  450
#define FIT_TEXT_LENGTH    499

extern HWND    Rebar;
extern HWND    Toolbar;
extern HWND    CategoryCombo;
extern HWND    StateCombo;
extern HWND    ServiceListView;
extern HWND    StatusBar;
extern RECT    RebarRect;               // screen rectangles, refreshed at every layout
extern RECT    StatusBarRect;
extern BOOL    AppThemed;               // last answer of IsAppThemed
extern HBITMAP MenuBitmaps[3];          // run, pause, stop
extern HBITMAP ShieldBitmap;

// frame.cpp
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT OnMainWindowCreate(HWND window, LPCREATESTRUCTW create);
void    CreateCommandBar(HINSTANCE instance, HWND window);
HWND    CreateToolbar(HWND rebar, HINSTANCE instance);
void    AddRebarBands(HWND rebar);
void    CreateFilterComboBoxes(HINSTANCE instance, HWND rebar);
void    CreateServiceListView(HINSTANCE instance, HWND window);
void    UpdateListBorder(void);
void    SetToolbarTooltips(HWND toolbar);
void    RecreateCommandBar(HWND window);
BOOL    RefreshAppThemed(void);
BOOL    GetThemeMessageBoxFont(LPCWSTR themeClass, LOGFONTW *font);
void    GetDefaultListFont(LOGFONTW *font);
LRESULT CALLBACK ListViewSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// images.cpp
HIMAGELIST CreateImageListFromBitmap(HINSTANCE instance, UINT bitmapId, int imageCount);
void    LoadServiceImages(HINSTANCE instance);
BOOL    LoadMenuBitmaps(void);
void    FreeMenuBitmaps(void);
void    SetMenuItemImages(HWND window);
HBITMAP CreateIconBitmap(int width, int height);

// layout.cpp
LRESULT LayoutMainWindow(UINT sizeType, int width, int height);
void    LayoutStatusParts(void);
void    SetStatusText(HWND statusBar, int part, LPCWSTR format, ...);
BOOL    FitTextToWidth(HDC dc, LPWSTR text, int width);

// commands.cpp
BOOL    OnMainWindowCommand(HWND window, WPARAM wParam, LPARAM lParam);
LRESULT OnMainWindowNotify(HWND window, LPNMHDR header);
void    OnFilterChanged(HWND combo, HWND window);
void    UpdateCommandStates(HWND window, HMENU menu, DWORD state);

#endif
