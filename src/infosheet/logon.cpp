// The log-on page (登录): the account the service runs as, chosen among the
// built-in accounts or a named one with its password, and applied through
// ChangeServiceConfigW. The password is never shown, kept or written
// anywhere but into that call, and its copies are wiped right after it.
// Drivers have no account: for them the page only says so.
#include "infosheet/infosheet.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "base/base.h"
#include "ui/ui.h"
#include "resources/resource.h"

#define ACCOUNT_LENGTH        257   // "domain\user", with its NUL
#define PASSWORD_LENGTH       257
#define SERVICE_NOTE          L"选择“此账户”时，该账户需要“作为服务登录”的权限。"
#define DRIVER_NOTE           L"驱动程序没有登录账户。"
#define UNREADABLE_NOTE       L"无法读取此服务的登录账户。"

static DWORD LogonServiceType;   // the type as stored, with SERVICE_INTERACTIVE_PROCESS

static const int AccountFields[] = {
    IDC_LOGON_ACCOUNT, IDC_LOGON_PASSWORD, IDC_LOGON_CONFIRM,
};

int LogonChoiceOf(LPCWSTR startName)
{
    if (!startName || !startName[0] || lstrcmpiW(startName, LOCAL_SYSTEM_ACCOUNT) == 0 ||
        lstrcmpiW(startName, L".\\LocalSystem") == 0)
        return IDC_LOGON_LOCAL_SYSTEM;
    if (lstrcmpiW(startName, LOCAL_SERVICE_ACCOUNT) == 0 ||
        lstrcmpiW(startName, L"NT AUTHORITY\\LOCAL SERVICE") == 0)
        return IDC_LOGON_LOCAL_SERVICE;
    if (lstrcmpiW(startName, NETWORK_SERVICE_ACCOUNT) == 0 ||
        lstrcmpiW(startName, L"NT AUTHORITY\\NETWORK SERVICE") == 0)
        return IDC_LOGON_NETWORK_SERVICE;
    return IDC_LOGON_THIS_ACCOUNT;
}

static int CheckedChoice(HWND page)
{
    for (int id = IDC_LOGON_LOCAL_SYSTEM; id <= IDC_LOGON_THIS_ACCOUNT; id++)
        if (id != IDC_LOGON_INTERACTIVE && IsDlgButtonChecked(page, id) == BST_CHECKED)
            return id;
    return 0;
}

// Only the fields of the chosen account can be typed into.
static void EnableChoiceFields(HWND page)
{
    int choice = CheckedChoice(page);
    EnableWindow(GetDlgItem(page, IDC_LOGON_INTERACTIVE), choice == IDC_LOGON_LOCAL_SYSTEM);
    for (int index = 0; index < (int)_countof(AccountFields); index++)
        EnableWindow(GetDlgItem(page, AccountFields[index]), choice == IDC_LOGON_THIS_ACCOUNT);
}

static void DisableLogonPage(HWND page, LPCWSTR note)
{
    for (int id = IDC_LOGON_LOCAL_SYSTEM; id <= IDC_LOGON_APPLY; id++)
        if (id != IDC_LOGON_NOTE)
            EnableWindow(GetDlgItem(page, id), FALSE);
    SetDlgItemTextW(page, IDC_LOGON_NOTE, note);
}

static void ClearPasswordFields(HWND page)
{
    SetDlgItemTextW(page, IDC_LOGON_PASSWORD, L"");
    SetDlgItemTextW(page, IDC_LOGON_CONFIRM, L"");
}

static void ShowLogon(HWND page, const QUERY_SERVICE_CONFIGW *config)
{
    if (!config) {
        DisableLogonPage(page, UNREADABLE_NOTE);
        return;
    }
    if (config->dwServiceType & SERVICE_DRIVER) {
        DisableLogonPage(page, DRIVER_NOTE);
        return;
    }
    LogonServiceType = config->dwServiceType;
    int choice = LogonChoiceOf(config->lpServiceStartName);
    CheckRadioButton(page, IDC_LOGON_LOCAL_SYSTEM, IDC_LOGON_THIS_ACCOUNT, choice);
    CheckDlgButton(page, IDC_LOGON_INTERACTIVE,
                   (config->dwServiceType & SERVICE_INTERACTIVE_PROCESS) ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextW(page, IDC_LOGON_ACCOUNT,
                    choice == IDC_LOGON_THIS_ACCOUNT ? config->lpServiceStartName : L"");
    ClearPasswordFields(page);
    SetDlgItemTextW(page, IDC_LOGON_NOTE, SERVICE_NOTE);
    EnableChoiceFields(page);
}

// What is stored now, read again after a change or a failed one.
static void ShowStoredLogon(HWND page)
{
    SERVICE_DETAILS details;
    BOOL read = ReadServiceDetails(&details, SheetServiceName);
    ShowLogon(page, read ? details.config : NULL);
    LocalFree(details.config);
    LocalFree(details.description);
    LocalFree(details.status);
}

static BOOL RejectLogon(HWND page, UINT textId, int focus)
{
    ShowMessage(AppInstance, page, FALSE, MB_ICONEXCLAMATION, textId, IDS_APP_CAPTION);
    SetFocus(GetDlgItem(page, focus));
    return FALSE;
}

// The account, the password (an empty one for the built-in accounts) and
// the service type the choice asks for. FALSE after telling the user what
// is missing.
static BOOL ReadLogonChoice(HWND page, LPWSTR account, LPWSTR password, DWORD *serviceType)
{
    WCHAR confirm[PASSWORD_LENGTH] = L"";
    DWORD base = LogonServiceType & ~SERVICE_INTERACTIVE_PROCESS;
    BOOL valid = TRUE;

    password[0] = L'\0';
    *serviceType = base;
    switch (CheckedChoice(page)) {
    case IDC_LOGON_LOCAL_SYSTEM:
        StringCchCopyW(account, ACCOUNT_LENGTH, LOCAL_SYSTEM_ACCOUNT);
        if (IsDlgButtonChecked(page, IDC_LOGON_INTERACTIVE) == BST_CHECKED)
            *serviceType = base | SERVICE_INTERACTIVE_PROCESS;
        break;
    case IDC_LOGON_LOCAL_SERVICE:
        StringCchCopyW(account, ACCOUNT_LENGTH, LOCAL_SERVICE_ACCOUNT);
        break;
    case IDC_LOGON_NETWORK_SERVICE:
        StringCchCopyW(account, ACCOUNT_LENGTH, NETWORK_SERVICE_ACCOUNT);
        break;
    case IDC_LOGON_THIS_ACCOUNT:
        GetDlgItemTextW(page, IDC_LOGON_ACCOUNT, account, ACCOUNT_LENGTH);
        StrTrimW(account, L" \t");
        if (!account[0])
            return RejectLogon(page, IDS_LOGON_ACCOUNT_REQUIRED, IDC_LOGON_ACCOUNT);
        GetDlgItemTextW(page, IDC_LOGON_PASSWORD, password, PASSWORD_LENGTH);
        GetDlgItemTextW(page, IDC_LOGON_CONFIRM, confirm, _countof(confirm));
        if (lstrcmpW(password, confirm) != 0) {
            SecureZeroMemory(password, PASSWORD_LENGTH * sizeof(WCHAR));
            ClearPasswordFields(page);
            valid = RejectLogon(page, IDS_LOGON_PASSWORD_MISMATCH, IDC_LOGON_PASSWORD);
        }
        break;
    default:
        valid = FALSE;
        break;
    }
    SecureZeroMemory(confirm, sizeof(confirm));
    return valid;
}

typedef struct LOGON_CHANGE {
    DWORD serviceType;
    LPCWSTR account;
    LPCWSTR password;
} LOGON_CHANGE;

static UINT WriteLogon(SC_HANDLE service, void *context)
{
    const LOGON_CHANGE *change = (const LOGON_CHANGE *)context;

    if (!ChangeServiceConfigW(service,
                              change->serviceType != LogonServiceType ? change->serviceType
                                                                      : SERVICE_NO_CHANGE,
                              SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL,
                              change->account, change->password, NULL))
        return IDS_LOGON_FAILED;
    return 0;
}

static void OnLogonApply(HWND page)
{
    WCHAR account[ACCOUNT_LENGTH] = L"";
    WCHAR password[PASSWORD_LENGTH] = L"";
    DWORD serviceType;

    if (!ReadLogonChoice(page, account, password, &serviceType))
        return;
    LOGON_CHANGE change = { serviceType, account, password };
    UINT failure = ChangeSheetService(SERVICE_CHANGE_CONFIG, IDS_LOGON_FAILED, WriteLogon, &change);
    DWORD error = GetLastError();
    // The call has the password: no copy of it stays, here or on screen.
    SecureZeroMemory(password, sizeof(password));
    ClearPasswordFields(page);
    SetLastError(error);
    ReportSheetChangeFailure(page, failure);
    ShowStoredLogon(page);
}

static void OnLogonCommand(HWND page, WORD id, WORD code)
{
    switch (id) {
    case IDC_LOGON_LOCAL_SYSTEM:
    case IDC_LOGON_LOCAL_SERVICE:
    case IDC_LOGON_NETWORK_SERVICE:
    case IDC_LOGON_THIS_ACCOUNT:
        if (code == BN_CLICKED)
            EnableChoiceFields(page);
        break;
    case IDC_LOGON_APPLY:
        if (code == BN_CLICKED)
            OnLogonApply(page);
        break;
    }
}

INT_PTR CALLBACK LogonPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SendDlgItemMessageW(page, IDC_LOGON_ACCOUNT, EM_LIMITTEXT, ACCOUNT_LENGTH - 1, 0);
        SendDlgItemMessageW(page, IDC_LOGON_PASSWORD, EM_LIMITTEXT, PASSWORD_LENGTH - 1, 0);
        SendDlgItemMessageW(page, IDC_LOGON_CONFIRM, EM_LIMITTEXT, PASSWORD_LENGTH - 1, 0);
        ShowLogon(page, CurrentServiceDetails.config);
        return TRUE;
    case WM_COMMAND:
        OnLogonCommand(page, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    }
    return FALSE;
}
