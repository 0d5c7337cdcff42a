// Main window: the frame (rebar, toolbar, filter combo boxes, service list,
// status bar), its commands, menus and status texts.
#ifndef KELVANE_MAINWINDOW_H
#define KELVANE_MAINWINDOW_H

#include <windows.h>
#include <stdlib.h>
#include <commctrl.h>
#include <commdlg.h>

#define MIN_WINDOW_WIDTH   590
#define MIN_WINDOW_HEIGHT  450
#define FIT_TEXT_LENGTH    499

extern HWND    MainWindow;              // the program's one main window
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
// WM_CLOSE of the main window. Answers FALSE when the window must stay.
BOOL    OnMainWindowClose(HWND window);

// images.cpp
HIMAGELIST CreateImageListFromBitmap(HINSTANCE instance, UINT bitmapId, int imageCount);
void    LoadServiceImages(HINSTANCE instance);
BOOL    LoadMenuBitmaps(void);
void    FreeMenuBitmaps(void);
void    SetMenuItemImages(HWND window);
void    UpdateMenuItemImages(HMENU menu);
HBITMAP CreateIconBitmap(int width, int height);

// layout.cpp
LRESULT LayoutMainWindow(UINT sizeType, int width, int height);
void    LayoutStatusParts(void);
void    SetStatusText(HWND statusBar, int part, LPCWSTR format, ...);
BOOL    FitTextToWidth(HDC dc, LPWSTR text, int width);

// contextmenu.cpp
BOOL    AppendMenuItems(HMENU target, HMENU source);
HMENU   BuildContextMenu(HWND window);
void    ShowListContextMenu(HWND window, HMENU menu);
void    ShowListContextMenuAtSelection(HWND window, HMENU menu);
void    OnListContextMenu(HWND window, HWND source, LPARAM where);

// selection.cpp: the text of one cell, the internal name (column 0) of a
// row, and that of the first selected row, whose index it answers (-1 and an
// empty name without one)
void    ReadRowText(int row, int column, LPWSTR text, int capacity);
void    ReadRowName(int row, LPWSTR name, int capacity);
int     ReadSelectedServiceName(LPWSTR name, int capacity);

// clipboard.cpp
BOOL    CopySelectionToClipboard(HWND window);

// find.cpp
extern HWND  FindDialog;                // modeless Find dialog while open
extern UINT  FindMessageId;             // "commdlg_FindReplace"
extern WCHAR FindWhatText[256];
extern WCHAR LastFoundText[255];
extern BOOL  FindMatched;
extern DWORD FindFlags;
void    OpenFindDialog(HWND window);
BOOL    FindInList(const FINDREPLACEW *record, HWND owner);
void    OnFindCommand(HWND window);
LRESULT OnFindMessage(HWND window, const FINDREPLACEW *record);

// sort.cpp
extern BOOL SortDescending[3];
extern int  SortedColumn;               // column of the last sort; -1 since the last fill
int     CompareRows(int first, int second, int column);
int     SortedRowPosition(const LPCWSTR texts[3]);
void    SortServiceList(int column);

// font.cpp
BOOL    ChooseListFont(LOGFONTW *font);
void    ResetListFont(void);

// autorefresh.cpp: the main window's timer that keeps the list in step
#define AUTO_REFRESH_TIMER 0x4B52
extern BOOL AutoRefreshEnabled;
BOOL    LoadAutoRefreshSetting(void);
BOOL    SaveAutoRefreshSetting(void);
void    ApplyAutoRefresh(HWND window);
void    OnAutoRefreshCommand(HWND window);
void    OnAutoRefreshTimer(HWND window);
BOOL    OnMainWindowTimer(HWND window, UINT_PTR timer);

// export.cpp: the rows into a CSV or tab-separated file. FormatExportRecords
// takes three cells a record and answers the text with its header line (the
// caller frees it); WriteExportFile puts it in place as UTF-8 with a
// byte-order mark, through a temporary file.
#define EXPORT_CSV             0
#define EXPORT_TAB_SEPARATED   1
LPWSTR  FormatExportRecords(const LPCWSTR *cells, int records, int format);
BOOL    WriteExportFile(LPCWSTR path, LPCWSTR text);
BOOL    ExportServiceRows(LPCWSTR path, int format, BOOL selectedOnly);
void    OnExportCommand(HWND window);

// commands.cpp; the main window posts itself WM_SELECTION_CHANGED after a
// change of the list's selection, and carries the property while it is on
// its way
#define WM_SELECTION_CHANGED       (WM_APP + 0x21)
#define SELECTION_PENDING_PROPERTY L"KelvaneSelectionPending"
void    OnSelectionChanged(HWND window);
BOOL    OnMainWindowCommand(HWND window, WPARAM wParam, LPARAM lParam);
LRESULT OnMainWindowNotify(HWND window, LPNMHDR header);
void    OnFilterChanged(HWND combo, HWND window);
void    UpdateCommandStates(HWND window, HMENU menu, DWORD state);

#endif
