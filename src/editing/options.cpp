// Where srvany.exe is: the search along the system's search path when the
// stored location's file is gone, the one-time warning when it is nowhere,
// and the options dialog (template 121) in which the user picks the file.
#include "editing/editing.h"

#include <shlwapi.h>
#include <stdlib.h>
#include <strsafe.h>

#include "base/base.h"
#include "resources/resource.h"
#include "ui/ui.h"

#define SRVANY_PATH_LIMIT     260

WCHAR SrvanyPath[MAX_PATH];
#define FILTER_LENGTH         256
#define TITLE_LENGTH          64

void LocateSrvanyAtStartup(void)
{
    WIN32_FIND_DATAW data;
    WCHAR name[MAX_PATH];
    WCHAR found[MAX_PATH];
    LPWSTR filePart = NULL;
    HANDLE search;
    DWORD length;

    search = FindFirstFileW(SrvanyPath, &data);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        ListSettings.srvanyWarned = 0;
        return;
    }

    // The same file name along the system's search path. The name is copied
    // out first: SearchPathW must not read from the buffer it writes. A
    // path too long for SrvanyPath (SearchPathW then answers the size it
    // needs) counts as not found.
    StringCchCopyW(name, _countof(name), PathFindFileNameW(SrvanyPath));
    length = name[0] ? SearchPathW(NULL, name, NULL, _countof(found), found, &filePart) : 0;
    if (length > 0 && length < _countof(found)) {
        StringCchCopyW(SrvanyPath, _countof(SrvanyPath), found);
        SaveSrvanyLocation(AppBaseName, SrvanyPath);
        ListSettings.srvanyWarned = 0;
        return;
    }

    if (!ListSettings.srvanyWarned) {
        ShowMessage(AppInstance, NULL, FALSE, MB_ICONEXCLAMATION, IDS_SRVANY_NOT_FOUND,
                    IDS_APP_CAPTION);
        ListSettings.srvanyWarned = 1;
    }
}

// ---- the options dialog ----

static BOOL OnOptionsInit(HWND dialog)
{
    WCHAR location[MAX_PATH];

    SendMessageW(dialog, WM_SETICON, ICON_SMALL, (LPARAM)LoadIconW(NULL, IDI_INFORMATION));
    SendDlgItemMessageW(dialog, IDC_SRVANY_PATH, EM_LIMITTEXT, SRVANY_PATH_LIMIT, 0);
    // An unusable location leaves the field empty.
    if (LoadSrvanyLocation(AppBaseName, location))
        SetDlgItemTextW(dialog, IDC_SRVANY_PATH, location);
    CenterDialog(dialog);
    // The path is what the dialog is for: it takes the focus, selected.
    FocusAndSelectAll(GetDlgItem(dialog, IDC_SRVANY_PATH));
    return FALSE;
}

static void RejectSrvanyPath(HWND dialog, UINT textId)
{
    ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, textId, IDS_APP_CAPTION,
                ProgramText(IDS_SRVANY_FIELD));
    FocusAndSelectAll(GetDlgItem(dialog, IDC_SRVANY_PATH));
}

// The full path of a typed location: a bare file name is looked for along
// the search path, as start-up does; another relative path is taken from
// the program's folder. FALSE when it cannot be made a full path.
static BOOL MakeSrvanyPathFull(LPCWSTR typed, LPWSTR full)
{
    WCHAR joined[MAX_PATH];
    DWORD length;

    if (PathIsRelativeW(typed)) {
        if (PathFindFileNameW(typed) == typed) {
            length = SearchPathW(NULL, typed, NULL, MAX_PATH, full, NULL);
            return length > 0 && length < MAX_PATH;
        }
        SrvanyBesideProgram(joined, MAX_PATH);
        PathRemoveFileSpecW(joined);
        if (!PathAppendW(joined, typed))
            return FALSE;
        typed = joined;
    }
    length = GetFullPathNameW(typed, MAX_PATH, full, NULL);
    return length > 0 && length < MAX_PATH && !PathIsRelativeW(full);
}

static void OnOptionsApply(HWND dialog)
{
    WCHAR typed[SRVANY_PATH_LIMIT] = L"";
    WCHAR text[MAX_PATH] = L"";

    if (!IsTextNonBlank(GetDlgItem(dialog, IDC_SRVANY_PATH))) {
        RejectSrvanyPath(dialog, IDS_REQUIRED_FIELD);
        return;
    }
    GetDlgItemTextW(dialog, IDC_SRVANY_PATH, typed, _countof(typed));
    StrTrimW(typed, L" ");
    StripEnclosingQuotes(typed);
    if (!MakeSrvanyPathFull(typed, text) || !IsValidServiceProgram(text)) {
        RejectSrvanyPath(dialog, IDS_INVALID_PROGRAM_FILE);
        return;
    }
    if (!SaveSrvanyLocation(AppBaseName, text)) {
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_SETTINGS_NOT_SAVED,
                    IDS_APP_CAPTION);
        return;
    }
    // In use at once: the add dialog tests SrvanyPath every time it opens.
    StringCchCopyW(SrvanyPath, _countof(SrvanyPath), text);
    ShowMessage(AppInstance, dialog, FALSE, MB_ICONINFORMATION, IDS_SETTINGS_SAVED, IDS_APP_CAPTION);
    SendMessageW(dialog, WM_CLOSE, 0, 0);
}

static void OnBrowseForSrvany(HWND dialog)
{
    WCHAR filter[FILTER_LENGTH];
    WCHAR title[TITLE_LENGTH];
    WCHAR path[MAX_PATH];

    LoadFileFilter(IDS_BROWSE_SRVANY_FILTER, filter, _countof(filter));
    LoadText(IDS_BROWSE_SRVANY_TITLE, title, _countof(title));
    if (ChooseFile(filter, dialog, title, path))
        SetDlgItemTextW(dialog, IDC_SRVANY_PATH, path);
}

INT_PTR CALLBACK OptionsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnOptionsInit(dialog);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnOptionsApply(dialog);
            return TRUE;
        case IDCANCEL:
            SendMessageW(dialog, WM_CLOSE, 0, 0);
            return TRUE;
        case IDC_SRVANY_BROWSE:
            OnBrowseForSrvany(dialog);
            return TRUE;
        case IDC_SRVANY_PATH:
            // Repainted whole, so that every character takes the new colour.
            if (HIWORD(wParam) == EN_CHANGE)
                InvalidateRect((HWND)lParam, NULL, TRUE);
            return FALSE;
        }
        return FALSE;
    case WM_CTLCOLOREDIT:
        if ((HWND)lParam == GetDlgItem(dialog, IDC_SRVANY_PATH))
            return ColorPathEdit((HWND)lParam, (HDC)wParam);
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}
