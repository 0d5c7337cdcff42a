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

// Another computer: how long it may take to answer a connection, and how
// often the live list asks it; values of their own, in seconds.
#define CONNECT_TIME_LIMIT_KEY    L"connecttimelimit"
#define REMOTE_REFRESH_KEY        L"remoterefreshinterval"
#define DEFAULT_CONNECT_SECONDS   30
#define DEFAULT_REMOTE_REFRESH_SECONDS 10
#define CONNECT_SECONDS_LOW       1
#define CONNECT_SECONDS_HIGH      600
#define REFRESH_SECONDS_LOW       2
#define REFRESH_SECONDS_HIGH      3600
#define SECONDS_TEXT_LENGTH       8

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
    SetDlgItemInt(dialog, IDC_CONNECT_TIME_LIMIT, ConnectTimeLimitSeconds(), FALSE);
    SetDlgItemInt(dialog, IDC_REMOTE_REFRESH, RemoteRefreshSeconds(), FALSE);
    SendDlgItemMessageW(dialog, IDC_CONNECT_TIME_LIMIT, EM_LIMITTEXT, SECONDS_TEXT_LENGTH - 1, 0);
    SendDlgItemMessageW(dialog, IDC_REMOTE_REFRESH, EM_LIMITTEXT, SECONDS_TEXT_LENGTH - 1, 0);
    CenterDialog(dialog);
    // The path is what the dialog is for: it takes the focus, selected.
    FocusAndSelectAll(GetDlgItem(dialog, IDC_SRVANY_PATH));
    return FALSE;
}

DWORD ConnectTimeLimitSeconds(void)
{
    DWORD seconds = DEFAULT_CONNECT_SECONDS;

    ReadSetting(SRVANY_SECTION, &seconds, AppBaseName, AppInstance, SRVANY_FILE,
                CONNECT_TIME_LIMIT_KEY, SETTING_DWORD, sizeof(seconds),
                SETTING_DEFAULT_NUMBER(DEFAULT_CONNECT_SECONDS));
    return seconds ? seconds : DEFAULT_CONNECT_SECONDS;
}

BOOL SaveConnectTimeLimit(DWORD seconds)
{
    return WriteSetting(SRVANY_SECTION, &seconds, AppInstance, AppBaseName, SRVANY_FILE,
                        CONNECT_TIME_LIMIT_KEY, SETTING_DWORD, sizeof(seconds));
}

DWORD RemoteRefreshSeconds(void)
{
    DWORD seconds = DEFAULT_REMOTE_REFRESH_SECONDS;

    ReadSetting(SRVANY_SECTION, &seconds, AppBaseName, AppInstance, SRVANY_FILE,
                REMOTE_REFRESH_KEY, SETTING_DWORD, sizeof(seconds),
                SETTING_DEFAULT_NUMBER(DEFAULT_REMOTE_REFRESH_SECONDS));
    return seconds ? seconds : DEFAULT_REMOTE_REFRESH_SECONDS;
}

BOOL SaveRemoteRefreshSeconds(DWORD seconds)
{
    return WriteSetting(SRVANY_SECTION, &seconds, AppInstance, AppBaseName, SRVANY_FILE,
                        REMOTE_REFRESH_KEY, SETTING_DWORD, sizeof(seconds));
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

// A number of seconds of the dialog within its range; a message and the
// focus on the field otherwise.
static BOOL ReadSecondsField(HWND dialog, int field, UINT labelId, DWORD low, DWORD high,
                             DWORD *seconds)
{
    WCHAR text[SECONDS_TEXT_LENGTH] = L"";

    GetDlgItemTextW(dialog, field, text, _countof(text));
    StrTrimW(text, L" ");
    if (ParseRangedNumber(text, low, high, seconds))
        return TRUE;
    ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_SECONDS_RANGE,
                IDS_APP_CAPTION, ProgramText(labelId), low, high);
    FocusAndSelectAll(GetDlgItem(dialog, field));
    return FALSE;
}

static void OnOptionsApply(HWND dialog)
{
    WCHAR typed[SRVANY_PATH_LIMIT] = L"";
    WCHAR text[MAX_PATH] = L"";
    DWORD connectSeconds;
    DWORD refreshSeconds;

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
    if (!ReadSecondsField(dialog, IDC_CONNECT_TIME_LIMIT, IDS_CONNECT_TIME_LIMIT_FIELD,
                          CONNECT_SECONDS_LOW, CONNECT_SECONDS_HIGH, &connectSeconds) ||
        !ReadSecondsField(dialog, IDC_REMOTE_REFRESH, IDS_REMOTE_REFRESH_FIELD,
                          REFRESH_SECONDS_LOW, REFRESH_SECONDS_HIGH, &refreshSeconds))
        return;
    if (!SaveSrvanyLocation(AppBaseName, text) || !SaveConnectTimeLimit(connectSeconds) ||
        !SaveRemoteRefreshSeconds(refreshSeconds)) {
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
    if (ChooseFile(filter, dialog, title, NULL, path))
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

void ConnectionHostPath(const SERVICE_CONNECTION *connection, LPWSTR path, int capacity)
{
    if (!IsRemoteConnection(connection))
        StringCchCopyW(path, capacity, SrvanyPath);
    else
        LoadRemoteHostLocation(AppBaseName, connection->computerName, path, capacity);
}

BOOL SaveConnectionHostPath(const SERVICE_CONNECTION *connection, LPCWSTR path)
{
    if (!IsRemoteConnection(connection))
        return SaveSrvanyLocation(AppBaseName, path);
    return SaveRemoteHostLocation(AppBaseName, connection->computerName, path);
}

// The host's check and its copy, on the connection's thread: both go
// through the other computer's administrative share.
typedef struct HOST_CALL {
    LPCWSTR     hostPath;
    HOST_ON_COMPUTER status;
} HOST_CALL;

static BOOL CheckHostOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    HOST_CALL *call = (HOST_CALL *)context;

    call->status = CheckHostOnComputer(connection, SrvanyPath, call->hostPath);
    return TRUE;
}

static BOOL CopyHostOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    return CopyHostToComputer(connection, SrvanyPath, ((HOST_CALL *)context)->hostPath);
}

BOOL PrepareHostOnComputer(HWND owner, const SERVICE_CONNECTION *connection, LPWSTR hostPath,
                           int capacity)
{
    HOST_CALL call = { hostPath, HOST_UNREACHABLE };

    WCHAR sharePath[MAX_PATH] = L"";

    ConnectionHostPath(connection, hostPath, capacity);
    if (!IsRemoteConnection(connection))
        return TRUE;
    AdministrativeSharePath(connection, hostPath, sharePath, _countof(sharePath));
    if (!CallAnswering(owner, connection, CheckHostOnConnection, &call, IDS_READING_FILE))
        call.status = HOST_UNREACHABLE;
    switch (call.status) {
    case HOST_SAME_VERSION:
        return TRUE;
    case HOST_MISSING:
        if (ShowMessage(AppInstance, owner, FALSE, MB_ICONQUESTION | MB_YESNO,
                        IDS_HOST_COPY_QUESTION, IDS_APP_CAPTION, connection->computerName,
                        hostPath, sharePath) != IDYES)
            return FALSE;
        break;
    case HOST_OTHER_VERSION:
        // The file there may be a host the user keeps on purpose.
        if (ShowMessage(AppInstance, owner, FALSE, MB_ICONQUESTION | MB_YESNO,
                        IDS_HOST_REPLACE_QUESTION, IDS_APP_CAPTION, connection->computerName,
                        hostPath) != IDYES)
            return TRUE;
        break;
    case HOST_UNREACHABLE:
        return ShowMessage(AppInstance, owner, TRUE, MB_ICONQUESTION | MB_YESNO,
                           IDS_HOST_SHARE_UNREACHABLE, IDS_APP_CAPTION, sharePath,
                           connection->computerName, hostPath) == IDYES;
    }
    if (!CallAnswering(owner, connection, CopyHostOnConnection, &call, IDS_COPYING_HOST)) {
        ShowMessage(AppInstance, owner, TRUE, MB_ICONEXCLAMATION, IDS_HOST_COPY_FAILED,
                    IDS_APP_CAPTION, sharePath);
        return FALSE;
    }
    SaveConnectionHostPath(connection, hostPath);
    return TRUE;
}
