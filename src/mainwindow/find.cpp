// Searching the service list: the modeless Find dialog and the search over
// the internal and display names.
#include "mainwindow/mainwindow.h"

#include <commdlg.h>
#include <shlwapi.h>
#include <strsafe.h>

#include "base/base.h"
#include "control/control.h"
#include "ui/ui.h"
#include "resources/resource.h"

#define FIND_TEXT_LENGTH  256
#define FOUND_TEXT_LENGTH 255
#define ROW_TEXT_LENGTH   256

HWND        FindDialog;
UINT        FindMessageId;
WCHAR       FindWhatText[FIND_TEXT_LENGTH];     // the Find dialog's text (FindText is taken by the API)
WCHAR       LastFoundText[FOUND_TEXT_LENGTH];   // text of the last successful search
BOOL        FindMatched;                        // the last search found a row
DWORD       FindFlags = FR_DOWN;                // direction, whole word, match case
static FINDREPLACEW FindRecord;                 // lives as long as the dialog

void OpenFindDialog(HWND window)
{
    StringCchCopyW(FindWhatText, _countof(FindWhatText), LastFoundText);

    ZeroMemory(&FindRecord, sizeof(FindRecord));
    FindRecord.lStructSize = sizeof(FindRecord);
    FindRecord.hwndOwner = MainWindow ? MainWindow : window;
    FindRecord.hInstance = AppInstance;
    FindRecord.Flags = FindFlags;
    FindRecord.lpstrFindWhat = FindWhatText;
    FindRecord.wFindWhatLen = sizeof(FindWhatText);

    FindDialog = FindTextW(&FindRecord);
    if (!FindDialog)
        ShowMessage(AppInstance, window, FALSE, MB_ICONEXCLAMATION, IDS_RUNTIME_ERROR,
                    IDS_APP_CAPTION);
}

// FindWhatText as a whole word of the text, words being separated by spaces.
static BOOL MatchesWholeWord(LPCWSTR text, BOOL matchCase)
{
    WCHAR copy[ROW_TEXT_LENGTH];
    StringCchCopyW(copy, _countof(copy), text);

    LPWSTR word = copy;
    while (word) {
        LPWSTR space = wcschr(word, L' ');
        if (space)
            *space = L'\0';
        if (*word && (matchCase ? lstrcmpW(word, FindWhatText) : lstrcmpiW(word, FindWhatText)) == 0)
            return TRUE;
        word = space ? space + 1 : NULL;
    }
    return FALSE;
}

static BOOL MatchesText(LPCWSTR text, DWORD flags)
{
    BOOL matchCase = (flags & FR_MATCHCASE) != 0;
    int textLength = lstrlenW(text);
    int findLength = lstrlenW(FindWhatText);

    if (textLength < findLength)
        return FALSE;
    if (flags & FR_WHOLEWORD)
        return MatchesWholeWord(text, matchCase);
    for (int start = 0; start <= textLength - findLength; start++) {
        int order = matchCase ? StrCmpNW(text + start, FindWhatText, findLength)
                              : StrCmpNIW(text + start, FindWhatText, findLength);
        if (order == 0)
            return TRUE;
    }
    return FALSE;
}

// The internal and the display name of the row's record.
static BOOL RowMatches(int row, DWORD flags)
{
    const SERVICE_RECORD *record = RowRecord(row);

    if (!record)
        return FALSE;
    for (int column = 0; column < 2; column++) {
        if (MatchesText(RecordCellText(record, column), flags))
            return TRUE;
    }
    return FALSE;
}

static void SelectFoundRow(int row)
{
    LVITEMW clear = {};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    for (int selected = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1,
                                          LVNI_SELECTED);
         selected >= 0;
         selected = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, selected, LVNI_SELECTED))
        SendMessageW(ServiceListView, LVM_SETITEMSTATE, selected, (LPARAM)&clear);

    LVITEMW set = {};
    set.state = LVIS_SELECTED | LVIS_FOCUSED;
    set.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, row, (LPARAM)&set);
    SendMessageW(ServiceListView, LVM_ENSUREVISIBLE, row, FALSE);
    // With the Find dialog open the keyboard stays where it was, so that
    // Enter searches again; the list shows its selection all the same.
    if (!FindDialog)
        SetFocus(ServiceListView);
}

// Moves the Find dialog out of the way of the row it found, as a text
// editor's find box does: above the row, or below it where there is no room
// above.
static void MoveFindDialogOffRow(int row)
{
    if (!FindDialog || !IsWindowVisible(FindDialog))
        return;
    RECT item = {};
    item.left = LVIR_BOUNDS;
    if (!SendMessageW(ServiceListView, LVM_GETITEMRECT, row, (LPARAM)&item))
        return;
    MapWindowPoints(ServiceListView, NULL, (POINT *)&item, 2);
    RECT dialog;
    RECT overlap;
    GetWindowRect(FindDialog, &dialog);
    if (!IntersectRect(&overlap, &item, &dialog))
        return;

    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromRect(&item, MONITOR_DEFAULTTONEAREST), &monitor);
    int height = dialog.bottom - dialog.top;
    int top = item.top - height;
    if (top < monitor.rcWork.top)
        top = item.bottom;
    SetWindowPos(FindDialog, NULL, dialog.left, top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static BOOL ReportNotFound(HWND owner)
{
    ShowMessage(AppInstance, owner, FALSE, MB_ICONEXCLAMATION, IDS_TEXT_NOT_FOUND,
                IDS_APP_CAPTION, FindWhatText);
    if (FindDialog)
        SetForegroundWindow(FindDialog);
    else
        SetFocus(ServiceListView);
    return FALSE;
}

BOOL FindInList(const FINDREPLACEW *record, HWND owner)
{
    BOOL down = (record->Flags & FR_DOWN) != 0;
    int count = (int)SendMessageW(ServiceListView, LVM_GETITEMCOUNT, 0, 0);

    if (count == 0) {
        ShowMessage(AppInstance, owner, FALSE, MB_ICONEXCLAMATION, IDS_NOTHING_TO_SEARCH,
                    IDS_APP_CAPTION);
        if (FindDialog)
            SetForegroundWindow(FindDialog);
        return FALSE;
    }

    int start = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    int step = down ? 1 : -1;
    if (start < 0) {
        start = down ? 0 : count - 1;
    } else if (FindMatched && lstrcmpW(FindWhatText, LastFoundText) == 0) {
        // A repeated search goes on from the row found last.
        start += step;
    }
    // Past the last row the search goes on at the first (and before the
    // first at the last), until it has looked at every row once.
    for (int looked = 0; looked < count; looked++) {
        int row = ((start + looked * step) % count + count) % count;
        if (!RowMatches(row, record->Flags))
            continue;
        StringCchCopyW(LastFoundText, _countof(LastFoundText), FindWhatText);
        FindMatched = TRUE;
        SelectFoundRow(row);
        MoveFindDialogOffRow(row);
        return TRUE;
    }
    return ReportNotFound(owner);
}

BOOL IsFindDialogMessage(const MSG *message)
{
    if (!FindDialog || !IsWindow(FindDialog))
        return FALSE;
    return message->hwnd == FindDialog || IsChild(FindDialog, message->hwnd);
}

// Runs one search with the Find dialog disabled and the mouse captured, so
// that it cannot be started twice.
static void SearchFromFindDialog(const FINDREPLACEW *record, HWND window)
{
    HWND focus = GetFocus();
    SetCapture(FindDialog);
    HCURSOR previous = SetCursor(LoadCursorW(NULL, IDC_WAIT));
    EnableWindow(FindDialog, FALSE);
    FindInList(record, window);
    EnableWindow(FindDialog, TRUE);
    SetCursor(previous);
    ReleaseCapture();
    // Disabling the dialog took the focus from it: it goes back to where
    // the search was started, in the dialog or in the list.
    if (focus && IsWindow(focus) && IsWindowEnabled(focus) && GetFocus() != focus)
        SetFocus(focus);
}

// A search moves the selection. While a dialog is modal over the main window
// (the delete, conflict and progress dialogs) or a control worker runs, the
// selected service is the one an operation is about: the modeless Find
// dialog, which stays enabled meanwhile, must not search then.
static BOOL CanSearchNow(HWND window)
{
    HWND main = MainWindow ? MainWindow : window;

    return IsWindowEnabled(main) && !IsControlWorkerRunning();
}

void OnFindCommand(HWND window)
{
    if (!CanSearchNow(window))
        return;
    if (!FindDialog) {
        FindMatched = FALSE;
        OpenFindDialog(window);
    } else if (FindMatched) {
        // Repeat the last search with the options it ran with: the dialog
        // need not keep them in its record between searches.
        FINDREPLACEW repeat = FindRecord;
        repeat.Flags = FindFlags;
        SearchFromFindDialog(&repeat, window);
    }
}

LRESULT OnFindMessage(HWND window, const FINDREPLACEW *record)
{
    if (record->Flags & FR_DIALOGTERM) {
        FindDialog = NULL;
        FindMatched = FALSE;
        FindFlags = record->Flags & (FR_DOWN | FR_WHOLEWORD | FR_MATCHCASE);
    } else if (record->Flags & FR_FINDNEXT) {
        if (!CanSearchNow(window)) {
            MessageBeep(MB_ICONEXCLAMATION);
            return 0;
        }
        FindFlags = record->Flags & (FR_DOWN | FR_WHOLEWORD | FR_MATCHCASE);
        SearchFromFindDialog(record, window);
    }
    return 0;
}
