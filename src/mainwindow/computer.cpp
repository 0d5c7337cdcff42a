// 文件 > 连接到另一台计算机…: the dialog that names the computer (and,
// when asked, another user) and the last computers used, kept as a value
// of its own beside the other settings.
#include "mainwindow/mainwindow.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "base/base.h"
#include "resources/resource.h"
#include "services/services.h"
#include "ui/ui.h"

#define COMPUTER_SECTION          L"application"
#define COMPUTER_FILE             L"config.ini"
#define RECENT_COMPUTERS_KEY      L"recentcomputers"
// The names in the stored value are separated by this mark, which no
// computer's name or address has.
#define RECENT_SEPARATOR          L';'

// Reads the stored value, splits it at each separator and keeps up to RECENT_COMPUTER_COUNT names
// that NormalizeComputerName accepts; a name it rejects takes no slot. Returns the count, which is
// 0 when nothing is stored.
int LoadRecentComputers(RECENT_COMPUTERS *recent)
{
    // Room for RECENT_COMPUTER_COUNT names, each followed by a separator or, for the last, the
    // terminator.
    WCHAR stored[RECENT_COMPUTER_COUNT * (COMPUTER_NAME_LENGTH + 1)] = L"";

    // Zeroing first means count starts at 0 and every name is empty even when the read finds
    // nothing.
    ZeroMemory(recent, sizeof(*recent));
    ReadSetting(COMPUTER_SECTION, stored, AppBaseName, AppInstance, COMPUTER_FILE,
                RECENT_COMPUTERS_KEY, SETTING_STRING, sizeof(stored) - sizeof(WCHAR), L"");
    // The size given to the read is one WCHAR short, and this terminator ends a value that fills
    // the buffer.
    stored[_countof(stored) - 1] = L'\0';
    LPWSTR next = stored;
    // For example, "srv1;srv2" is cut at the mark, giving "srv1", and next moves to "srv2". With
    // no mark left, end is NULL, so next becomes NULL and the loop stops. A trailing mark leaves
    // next on an empty string, which also stops it.
    while (next && *next && recent->count < RECENT_COMPUTER_COUNT) {
        LPWSTR end = StrChrW(next, RECENT_SEPARATOR);
        if (end)
            *end = L'\0';
        if (NormalizeComputerName(next, recent->names[recent->count], COMPUTER_NAME_LENGTH))
            recent->count++;
        next = end ? end + 1 : NULL;
    }
    return recent->count;
}

// Rewrites the stored value with computerName first, followed by the older names. It returns FALSE
// when the name does not fit, and otherwise WriteSetting's result.
BOOL RememberRecentComputer(LPCWSTR computerName)
{
    RECENT_COMPUTERS recent;
    WCHAR stored[RECENT_COMPUTER_COUNT * (COMPUTER_NAME_LENGTH + 1)] = L"";

    LoadRecentComputers(&recent);
    // The name is stored as given, so callers pass one already normalized, as
    // ConnectWindowToComputer does with the connection's name.
    if (FAILED(StringCchCopyW(stored, _countof(stored), computerName)))
        return FALSE;
    // The newest first; a name used again moves to the front.
    for (int i = 0, kept = 1; i < recent.count && kept < RECENT_COMPUTER_COUNT; i++) {
        if (!lstrcmpiW(recent.names[i], computerName))
            continue;
        WCHAR separator[2] = { RECENT_SEPARATOR, L'\0' };
        StringCchCatW(stored, _countof(stored), separator);
        StringCchCatW(stored, _countof(stored), recent.names[i]);
        kept++;
    }
    // The size is in bytes and counts the terminator.
    return WriteSetting(COMPUTER_SECTION, stored, AppInstance, AppBaseName, COMPUTER_FILE,
                        RECENT_COMPUTERS_KEY, SETTING_STRING,
                        (DWORD)((lstrlenW(stored) + 1) * sizeof(WCHAR)));
}

// The user's fields grey while 以其他用户身份连接 is off.
static void ShowOtherUserFields(HWND dialog)
{
    BOOL other = IsDlgButtonChecked(dialog, IDC_CONNECT_AS_OTHER) == BST_CHECKED;
    static const int fields[] = { IDC_CONNECT_USER_LABEL, IDC_CONNECT_USER,
                                  IDC_CONNECT_PASSWORD_LABEL, IDC_CONNECT_PASSWORD };

    for (int i = 0; i < (int)_countof(fields); i++)
        EnableWindow(GetDlgItem(dialog, fields[i]), other);
}

// The request is kept in DWLP_USER, because ConnectDialogProc reads it from there on every later
// message.
static void OnConnectDialogInit(HWND dialog, CONNECT_REQUEST *request)
{
    RECENT_COMPUTERS recent;
    HWND names = GetDlgItem(dialog, IDC_COMPUTER_NAME);

    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)request);
    LoadRecentComputers(&recent);
    for (int i = 0; i < recent.count; i++)
        SendMessageW(names, CB_ADDSTRING, 0, (LPARAM)recent.names[i]);
    SendMessageW(names, CB_LIMITTEXT, COMPUTER_NAME_LENGTH - 3, 0);
    // A name already in the request wins; otherwise the newest recent computer is shown.
    SetWindowTextW(names, request->computerName[0] ? request->computerName
                                                   : recent.count ? recent.names[0] : L"");
    SendDlgItemMessageW(dialog, IDC_CONNECT_USER, EM_LIMITTEXT, USER_NAME_LENGTH - 1, 0);
    SendDlgItemMessageW(dialog, IDC_CONNECT_PASSWORD, EM_LIMITTEXT, CONNECT_PASSWORD_LENGTH - 1, 0);
    ShowOtherUserFields(dialog);
    CenterDialog(dialog);
    SetFocus(names);
    // The whole text is selected, so typing replaces the preset name.
    SendMessageW(names, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
}

// 连接: the name and the user are checked here; the password goes into
// the request and leaves the field.
static void OnConnectDialogOk(HWND dialog, CONNECT_REQUEST *request)
{
    WCHAR typed[COMPUTER_NAME_LENGTH];

    GetDlgItemTextW(dialog, IDC_COMPUTER_NAME, typed, _countof(typed));
    // On a bad name the dialog stays open with focus on the name, so the user can correct it.
    if (!NormalizeComputerName(typed, request->computerName, _countof(request->computerName))) {
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_CONNECT_NAME_INVALID,
                    IDS_CONNECT_CAPTION);
        SetFocus(GetDlgItem(dialog, IDC_COMPUTER_NAME));
        return;
    }
    request->otherUser = IsDlgButtonChecked(dialog, IDC_CONNECT_AS_OTHER) == BST_CHECKED;
    // The user name is cleared, so a request without another user carries none.
    request->userName[0] = L'\0';
    if (request->otherUser) {
        GetDlgItemTextW(dialog, IDC_CONNECT_USER, request->userName,
                        _countof(request->userName));
        // A name of only blanks trims to empty and counts as missing.
        StrTrimW(request->userName, L" \t");
        if (!request->userName[0]) {
            ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION,
                        IDS_CONNECT_USER_MISSING, IDS_CONNECT_CAPTION);
            SetFocus(GetDlgItem(dialog, IDC_CONNECT_USER));
            return;
        }
        GetDlgItemTextW(dialog, IDC_CONNECT_PASSWORD, request->password,
                        _countof(request->password));
    }
    // The password is emptied from the control; the request's copy is wiped by OnConnectCommand
    // after use.
    SetDlgItemTextW(dialog, IDC_CONNECT_PASSWORD, L"");
    EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK ConnectDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // This is still NULL during WM_INITDIALOG, which is why that case uses lParam.
    CONNECT_REQUEST *request = (CONNECT_REQUEST *)GetWindowLongPtrW(dialog, DWLP_USER);

    switch (message) {
    case WM_INITDIALOG:
        OnConnectDialogInit(dialog, (CONNECT_REQUEST *)lParam);
        // FALSE is returned because OnConnectDialogInit set the focus itself.
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_CONNECT_AS_OTHER:
            ShowOtherUserFields(dialog);
            return TRUE;
        case IDOK:
            OnConnectDialogOk(dialog, request);
            return TRUE;
        case IDCANCEL:
            // Cancelling also empties the password field.
            SetDlgItemTextW(dialog, IDC_CONNECT_PASSWORD, L"");
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}
