// Main window: the frame (rebar, toolbar, filter combo boxes, service list,
// status bar), the list's records and rows, its commands, menus and status
// texts. The program has one main window; its controls and its list are the
// window's, declared here for its files.
#ifndef KELVANE_MAINWINDOW_H
#define KELVANE_MAINWINDOW_H

#include <windows.h>
#include <stdlib.h>
#include <commctrl.h>
#include <commdlg.h>

#include "control/control.h"
#include "services/services.h"

#define MIN_WINDOW_WIDTH   590
#define MIN_WINDOW_HEIGHT  450
#define FIT_TEXT_LENGTH    499
#define LIST_COLUMN_COUNT  3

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

// window.cpp: the window procedure and what the window is created with
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT OnMainWindowCreate(HWND window, LPCREATESTRUCTW create);
// WM_CLOSE of the main window. Answers FALSE when the window must stay.
BOOL    OnMainWindowClose(HWND window);
// The connection the main window was created with (its creation
// parameter), which its commands hand on.
const SERVICE_CONNECTION *WindowConnection(HWND window);
// What the window's control operations work with: its connection, and its
// rows brought up to date as services change.
CONTROL_CONTEXT WindowControlContext(HWND window);

// The window property that holds the connection the window works with.
#define WINDOW_CONNECTION_PROPERTY L"KelvaneConnection"

// computer.cpp: the dialog of 连接到另一台计算机… and the last computers
// used (the settings of connecting belong to 选项: editing/options.cpp).
#define RECENT_COMPUTER_COUNT 10
typedef struct RECENT_COMPUTERS {
    WCHAR names[RECENT_COMPUTER_COUNT][COMPUTER_NAME_LENGTH];   // "\\NAME", newest first
    int   count;
} RECENT_COMPUTERS;
// What the dialog answers: the computer as a connection names it, and the
// other user; the caller wipes the password once it is used.
typedef struct CONNECT_REQUEST {
    WCHAR computerName[COMPUTER_NAME_LENGTH];
    BOOL  otherUser;
    WCHAR userName[USER_NAME_LENGTH];
    WCHAR password[CONNECT_PASSWORD_LENGTH];
} CONNECT_REQUEST;
INT_PTR CALLBACK ConnectDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int     LoadRecentComputers(RECENT_COMPUTERS *recent);
BOOL    RememberRecentComputer(LPCWSTR computerName);

// connecting.cpp: the window on another computer and back. Connecting runs
// on a worker thread behind a progress window with 取消 and the time limit;
// the failures are explained with the system's text.
// TRUE once the window works with the other computer's services.
BOOL    ConnectWindowToComputer(HWND window, LPCWSTR computerName, LPCWSTR userName,
                                LPWSTR password);
// The same computer (and user) again, after the connection was lost.
BOOL    ReconnectWindow(HWND window);
// `kelvane.exe \\NAME`: connects when the command line starts with a
// computer's name; FALSE otherwise.
BOOL    ConnectFromCommandLine(HWND window, LPCWSTR commandLine);
void    OnConnectCommand(HWND window);
void    OnLocalComputerCommand(HWND window);
// 刷新: the list again, or the lost computer connected again.
void    OnRefreshCommand(HWND window);
// Before the window leaves another computer (for this one, a third one, or
// when it closes): offers to stop the Remote Registry the window started there.
void    LeaveOtherComputer(HWND window);
// The title and the 本地计算机 command as the window's connection says.
void    ShowWindowComputer(HWND window);
// An operation of the window failed with error: when that means the other
// computer was lost, says so once.
void    NoteConnectionError(HWND window, DWORD error);
BOOL    IsWindowConnectionLost(void);
// The connection to another computer goes once nothing uses it any more
// (after the last worker, when the program ends).
void    CloseOtherComputer(void);

// remotework.cpp: the window's queued work on its connection's thread
// (another computer's connection has one; this computer's runs work at
// once): it comes back in WM_REMOTE_WORK_DONE and is applied on the
// window's thread while the window still has the connection it was queued
// on. Work the window waits for runs through RunWorkAnswering (control.h).
#define WM_REMOTE_WORK_DONE        (WM_APP + 0x22)   // wParam: the connection's serial
typedef struct REMOTE_WORK REMOTE_WORK;
typedef void (*REMOTE_WORK_APPLY)(HWND window, REMOTE_WORK *work);
struct REMOTE_WORK {
    CONNECTION_WORK   work;
    REMOTE_WORK_APPLY apply;
    HWND              window;
    DWORD             serial;
};
// The window has taken another connection.
void    CountWindowConnection(void);
REMOTE_WORK *NewRemoteWork(SIZE_T size, CONNECTION_WORK_RUN run, REMOTE_WORK_APPLY apply);
// Hands the work over and lets go of it; FALSE when it will not run.
BOOL    QueueRemoteWork(HWND window, REMOTE_WORK *work);
void    OnRemoteWorkDone(HWND window, DWORD serial, REMOTE_WORK *work);

// commandbar.cpp: the rebar with the toolbar and the filter combo boxes,
// and the status bar
void    CreateCommandBar(HINSTANCE instance, HWND window);
HWND    CreateToolbar(HWND rebar, HINSTANCE instance);
void    AddRebarBands(HWND rebar);
// RBN_CHILDSIZE: a filter stays as wide as its items in a band stretched
// to the end of its row.
LRESULT OnRebarChildSize(NMREBARCHILDSIZE *size);
void    CreateFilterComboBoxes(HINSTANCE instance, HWND rebar);
void    SetToolbarTooltips(HWND toolbar);
void    RecreateCommandBar(HWND window);
BOOL    RefreshAppThemed(void);
BOOL    GetThemeMessageBoxFont(LPCWSTR themeClass, LOGFONTW *font);

// listview.cpp: the list view of the services
void    CreateServiceListView(HINSTANCE instance, HWND window);
void    UpdateListBorder(void);
void    GetDefaultListFont(LOGFONTW *font);
LRESULT CALLBACK ListViewSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// list.cpp: the list's records, one a row, and the rows made from them.
// The list keeps the records of the last enumeration (or comparison) in its
// order; every row's item data is its record, and the list asks for its
// texts and images (LPSTR_TEXTCALLBACK, I_IMAGECALLBACK).
extern int            CurrentCategory;
extern int            CurrentStateFilter;
extern SERVICE_COUNTS ServiceCounts;
void    RefreshServiceList(HWND owner, int category, int stateFilter);
// Brings the rows in step with one enumeration, in place: a row whose
// service has gone is deleted, a new service gets a row where the sort puts
// it; the selection, the focus and the first visible row stay. TRUE when a
// row was touched.
BOOL    FollowServiceChanges(HWND owner);
// The live list's look: FollowServiceChanges, except that another
// computer's look is handed to the thread that talks to it and applied when
// it comes back, one at a time.
void    LookAtServiceChanges(HWND owner);
// 刷新: the list filled anew, another computer's self-built answers asked anew.
void    RefreshServiceListAnew(HWND owner);
// The counters from the records, as the filters count them.
void    RecountServiceStates(void);
// The record a row shows; NULL for no row.
SERVICE_RECORD *RowRecord(int row);
// The row that shows a service; -1 when none does.
int     FindServiceRow(LPCWSTR serviceName);
// A row's cell as the list shows it.
LPCWSTR RecordCellText(const SERVICE_RECORD *record, int column);
// LVN_GETDISPINFOW of the list: the texts and the image from the record.
void    OnListDisplayInfo(NMLVDISPINFOW *info);
// The records go with the window.
void    FreeServiceList(void);

// rows.cpp: bringing list rows up to date after an operation
void    UpdateServiceRow(int row, HWND listView, LPCWSTR serviceName);
void    RefreshSelectedRow(void);
// Reads the service again into its record and selects its row; the
// context's callback of the main window's control operations.
void    RefreshServiceRow(LPCWSTR serviceName);
void    SelectServiceRow(LPCWSTR serviceName);

// images.cpp
void    LoadServiceImages(HINSTANCE instance);
BOOL    LoadMenuBitmaps(void);
void    FreeMenuBitmaps(void);
void    SetMenuItemImages(HWND window);
void    UpdateMenuItemImages(HMENU menu);
HBITMAP CreateIconBitmap(int width, int height);

// layout.cpp
LRESULT LayoutMainWindow(UINT sizeType, int width, int height);
void    LayoutStatusParts(void);
BOOL    FitTextToWidth(HDC dc, LPWSTR text, int width);

// status.cpp: the status bar's texts. The first part names the selected service
// (就绪 without one); the other three are the counters, written in this one
// place: 当前 (the position or number given) of the total, 运行 and 停止.
void    SetStatusText(HWND statusBar, int part, LPCWSTR format, ...);
void    ShowStatusReady(void);
void    ShowServiceCounters(int current);

// contextmenu.cpp
BOOL    AppendMenuItems(HMENU target, HMENU source);
HMENU   BuildContextMenu(HWND window);
void    ShowListContextMenu(HWND window, HMENU menu);
void    ShowListContextMenuAtSelection(HWND window, HMENU menu);
void    OnListContextMenu(HWND window, HWND source, LPARAM where);

// selection.cpp: the selected rows' records; every command finds its
// service by the first selected row's record.
// The first selected row, -1 without one; its record's name into name
// (empty without one).
int     ReadSelectedServiceName(LPWSTR name, int capacity);
int     SelectedRowCount(void);
// The names of the selected rows' services in the list's order: a
// LocalAlloc'ed array whose names point into the records (valid until the
// list changes), and their number.
LPCWSTR *SelectedServiceNames(int *count);
// Selects every row of the list (Ctrl+A).
void    SelectAllRows(void);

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
// A message for the open Find dialog or one of its controls.
BOOL    IsFindDialogMessage(const MSG *message);

// sort.cpp
extern BOOL SortDescending[LIST_COLUMN_COUNT];
extern int  SortedColumn;               // column of the last sort; -1 since the last fill
int     CompareRecords(const SERVICE_RECORD *first, const SERVICE_RECORD *second, int column);
// Where a new row for the record goes: after the rows that sort before it
// or equal to it under the last sort, or at the end of a list that has not
// been sorted since it was filled.
int     SortedRowPosition(const SERVICE_RECORD *record);
void    SortServiceList(int column);
// The system's sort arrow on the header of the sorted column, in its
// direction; none on the others (nor on any after a fill).
void    ShowSortArrow(void);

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
// caller frees it with LocalFree); WriteExportFile puts it in place as UTF-8
// with a byte-order mark, through a temporary file. Every cell is written
// whole; one that a spreadsheet would take for a formula gets an apostrophe
// before it. The clipboard's text has no header line, a tab after every
// cell, and a tab or line break inside a cell as its visible symbol.
#define EXPORT_CSV             0
#define EXPORT_TAB_SEPARATED   1
#define EXPORT_CLIPBOARD       2
LPWSTR  FormatExportRecords(const LPCWSTR *cells, int records, int format);
BOOL    WriteExportFile(LPCWSTR path, LPCWSTR text);
// The cells of the rows in the list's order, all of them or the selected
// ones, three a row; they point into the rows' records. The caller frees
// the array with LocalFree.
LPCWSTR *ReadExportCells(BOOL selectedOnly, int *records);
BOOL    ExportServiceRows(LPCWSTR path, int format, BOOL selectedOnly);
void    OnExportCommand(HWND window);

// commands.cpp; the main window posts itself WM_SELECTION_CHANGED after a
// change of the list's selection, and carries the property while it is on
// its way
#define WM_SELECTION_CHANGED       (WM_APP + 0x21)
#define SELECTION_PENDING_PROPERTY L"KelvaneSelectionPending"
void    OnSelectionChanged(HWND window);
// A bulk run has ended (WM_BULK_RESULT): the rows, the counters and the
// commands as the system now has them.
void    OnBulkResult(HWND window);
BOOL    OnMainWindowCommand(HWND window, WPARAM wParam, LPARAM lParam);
LRESULT OnMainWindowNotify(HWND window, LPNMHDR header);
void    OnFilterChanged(HWND combo, HWND window);
void    UpdateCommandStates(HWND window, HMENU menu, DWORD state);
// The start, pause or stop of the selected service, with its checks and
// progress dialog; its row is the first selected one again afterwards.
BOOL    ControlSelectedService(HWND owner, int requestCode);
BOOL    RestartSelectedService(HWND owner);
// One request for every selected service.
BOOL    ControlSelectedServices(HWND owner, int request);

#endif
