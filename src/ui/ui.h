// Common dialog services: dialog templates rewritten with the theme's font,
// modal runs, centring and the tab pages of the tabbed dialogs.
#ifndef KELVANE_UI_H
#define KELVANE_UI_H

#include <windows.h>
#include <commctrl.h>

#include "base/base.h"

#define DIALOG_FACE_LENGTH 32   // face name buffer of GetThemeDialogFont, with its NUL

// One entry of a tabbed dialog's page table, in tab order.
typedef struct TAB_PAGE {
    UINT    titleId;      // string of the page's tab
    UINT    templateId;   // RT_DIALOG resource of the page
    DLGPROC dialogProc;   // the page's dialog procedure
} TabPage;

// The pages of one open tabbed dialog, kept by the dialog (its host).
typedef struct TAB_PAGE_SET {
    HINSTANCE instance;     // module the pages are created from (the tab control's)
    HWND      tabControl;   // the host's tab control, parent of the pages
    HWND     *pages;        // the page windows, in table order
    int       pageCount;
    int       currentPage;  // index of the page last shown
} TAB_PAGE_SET;

// theme.cpp
// A uxtheme function by name, from an already loaded uxtheme.dll; null without it.
FARPROC GetThemeFunction(LPCSTR name);
// The theme's message-box font for the theme class, as the theme gives it;
// FALSE without uxtheme.dll, without a theme or when the call fails.
BOOL GetThemeMessageFont(LPCWSTR themeClass, LOGFONTW *font);
// Common controls 6 or later: DllGetVersion of the loaded comctl32.dll
// answers with a version.
BOOL HasThemedCommonControls(void);
// A length in pixels at 96 DPI, as long at the screen's DPI.
int ScaleToDpi(int pixels);
// Gives a list or tree view the "Explorer" theme where common controls 6 and
// uxtheme.dll are there.
void SetExplorerTheme(HWND window);

// templates.cpp
// Point size and face of the theme's message-box font; FALSE (outputs
// untouched) without uxtheme.dll in the process, without a theme or when the
// theme call fails. faceName holds DIALOG_FACE_LENGTH characters.
BOOL GetThemeDialogFont(WORD *pointSize, LPWSTR faceName);
// The conversion GetThemeDialogFont applies to the theme's font: the height
// in points at the given vertical resolution (0 points become 8) and the face
// cut to 31 characters.
void ThemeFontToDialogFont(const LOGFONTW *font, int resolution, WORD *pointSize,
                           LPWSTR faceName);
// Rewrites the font block of the dialog template in copy (size bytes of data
// in a 4-byte aligned buffer of capacity bytes) to pointSize and face, moving
// the items to follow the new block. Returns the size of the rewritten data,
// or 0 when the template is malformed, face is longer than 31 characters or
// the data would not fit into capacity; then the buffer is left unchanged.
// Reads and writes nothing outside the buffer.
DWORD RewriteDialogTemplate(BYTE *copy, DWORD size, DWORD capacity, WORD pointSize,
                            LPCWSTR face);
// LocalAlloc'ed copy of dialog template id with the theme's font, unchanged
// without a theme; null when the template is missing, empty or malformed.
LPDLGTEMPLATEW LoadDialogTemplate(HINSTANCE instance, UINT templateId);
// Runs dialog templateId of the program's module modally from such a copy and
// returns DialogBoxIndirectParamW's result (-1 when the template is missing).
INT_PTR RunModalDialog(UINT templateId, HWND owner, DLGPROC dialogProc, LPARAM parameter);

// message.cpp: message boxes whose texts come from the string table. The
// text's format takes the arguments; appendSystemError adds the system's
// text of the thread's last error, as the failed call left it, on a line of
// its own. captionId -1: no caption.
int ShowMessage(HINSTANCE instance, HWND owner, BOOL appendSystemError, UINT style,
                UINT textId, int captionId, ...);

// message.cpp too: a file dialog's filter from the string table, whose
// parts are separated by "|"; filter receives them separated by NULs and
// ended by two.
void LoadFileFilter(UINT id, LPWSTR filter, int capacity);

// A list of names for a message, each on an indented line of its own: as
// many as fit in MESSAGE_LIST_LENGTH characters and maxLines lines, then
// one line "… 等 N 个服务" (N: all of them) for the rest. A message of at
// most 1,024 characters keeps its own text (the question) around such a
// list and a name of the longest.
#define MESSAGE_LIST_LENGTH 600
typedef LPCWSTR (*LISTED_NAME)(const void *items, int index);
void BuildNameList(LPWSTR list, int capacity, const void *items, int count, LISTED_NAME nameAt,
                   int maxLines);
// markedtext.cpp: a stored text in a window, each character that changes
// how it reads shown as its code point (line breaks kept with
// keepLineBreaks); TRUE when it held such a character.
BOOL ShowMarkedText(HWND window, LPCWSTR text, BOOL keepLineBreaks);

// imagelist.cpp: an image list of imageCount images from a bitmap strip of
// the module, its images grown pixel by pixel with the screen's DPI (so the
// mask colour stays exact); null without the bitmap.
HIMAGELIST CreateImageListFromBitmap(HINSTANCE instance, UINT bitmapId, int imageCount);

// fittext.cpp
// Grows the dialog's label to the height its wrapped text needs in its font
// (a word longer than the line breaks between characters) and moves what
// lies below it, and the dialog's bottom edge, down as far; answers by how
// many pixels.
int FitStaticToText(HWND dialog, int controlId);

// center.cpp
// Centres the dialog over its owner inside the work area of the owner's monitor.
void CenterDialog(HWND dialog);

// tabs.cpp
// Creates the pages of the table as children of the tab control, each with
// pageParameter as its creation parameter; the host (the tab control's
// parent) keeps them. FALSE when a page could not be created (then none
// exists).
BOOL CreateTabPages(HWND tabControl, const TabPage *pages, int count, LPARAM pageParameter);
// The pages a host keeps; NULL without any.
TAB_PAGE_SET *TabPagesOf(HWND host);
void LayoutTabPages(HWND host);
void ShowTabPage(HWND host, int index);
// Destroys the host's pages and lets them go; the hosts call it when they
// close.
void DestroyTabPages(HWND host);

// The wait cursor with mouse capture while slow work runs in a window.
// waiting.cpp: waits for the event (work on another thread) while the
// owner's messages flow and the owner is disabled; a wait that lasts shows
// a progress window saying text, with 取消. TRUE when the event came,
// FALSE when 取消 (or the program's end) ended the wait.
BOOL WaitAnswering(HWND owner, HANDLE event, LPCWSTR text);
// The same for work that must end before the caller goes on (a write whose
// data the caller holds): the progress window has no 取消 and the wait
// ends only with the event.
void WaitAnsweringToEnd(HWND owner, HANDLE event, LPCWSTR text);

HCURSOR BeginWaitCursor(HWND window);
void    EndWaitCursor(HCURSOR previous);

// The start-up every tabbed dialog shares, in its WM_INITDIALOG: the wait
// cursor with mouse capture and locked drawing while it works...
HCURSOR BeginDialogWait(HWND dialog);
void    EndDialogWait(HCURSOR previous);
// ...the program's small icon, the count pages of the table, one tab for
// each in table order, the pages fitted and the first one shown. FALSE when
// the pages could not be created (then none exists)...
BOOL    CreateTabbedDialogPages(HWND dialog, int tabId, const TabPage *pages, int count,
                                LPARAM pageParameter);
// ...and then the dialog ends with IDOK and says so. Call it after the wait
// is over, so that the box gets the mouse.
void    EndTabbedDialogWithoutPages(HWND dialog);
// A notification of the host's tab control: shows the page of the selected tab.
void    OnTabbedDialogNotify(LPNMHDR header);
// A WM_COMMAND the dialog received from a control of one of its pages
// (Enter on a page's button comes to the dialog): sent on to that page.
// FALSE for the dialog's own controls, which the dialog handles.
BOOL    ForwardPageCommand(HWND dialog, WPARAM wParam, LPARAM lParam);
// Closing: the pages and the small icon go, and the dialog ends with result.
void    CloseTabbedDialog(HWND dialog, INT_PTR result);

#endif
