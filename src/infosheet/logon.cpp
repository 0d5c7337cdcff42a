// The log-on page (登录): the account the service runs as, chosen among the
// built-in accounts or a named one with its password, and applied through
// ChangeServiceConfigW. The password is never shown, kept or written
// anywhere but into that call, and its copies are wiped right after it.
// Drivers have no account: for them the page only says so.
#include "infosheet/infosheet.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

// Both are buffer sizes in characters with room for the NUL, which is why the edit limits set in
// WM_INITDIALOG are one less.
#define ACCOUNT_LENGTH        SERVICE_ACCOUNT_LENGTH
#define PASSWORD_LENGTH       SERVICE_PASSWORD_LENGTH
// The edit fields only a named account uses; EnableChoiceFields turns them on or off together.
static const int AccountFields[] = {
    IDC_LOGON_ACCOUNT, IDC_LOGON_PASSWORD, IDC_LOGON_CONFIRM,
};

// A null or empty name, or ".\LocalSystem" in any case, counts as LocalSystem. The two service
// accounts match their constant or their NT AUTHORITY spelling, without case. Any other name, such
// as ".\backup", is a named account.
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

// Scans every ID from LocalSystem to this-account. It skips the interactive check box so its tick
// is never taken for a choice. The first checked button wins, and the result is 0 when none is
// checked.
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
    // The interactive box only means something for LocalSystem, so it is enabled just for that
    // choice.
    EnableWindow(GetDlgItem(page, IDC_LOGON_INTERACTIVE), choice == IDC_LOGON_LOCAL_SYSTEM);
    for (int index = 0; index < (int)_countof(AccountFields); index++)
        EnableWindow(GetDlgItem(page, AccountFields[index]), choice == IDC_LOGON_THIS_ACCOUNT);
}

// Disables every control with an ID from LocalSystem to Apply except the note, which is left to
// say why.
static void DisableLogonPage(HWND page, UINT noteId)
{
    for (int id = IDC_LOGON_LOCAL_SYSTEM; id <= IDC_LOGON_APPLY; id++)
        if (id != IDC_LOGON_NOTE)
            EnableWindow(GetDlgItem(page, id), FALSE);
    SetDlgItemTextW(page, IDC_LOGON_NOTE, ProgramText(noteId));
}

static void ClearPasswordFields(HWND page)
{
    SetDlgItemTextW(page, IDC_LOGON_PASSWORD, L"");
    SetDlgItemTextW(page, IDC_LOGON_CONFIRM, L"");
}

// The stored type, with SERVICE_INTERACTIVE_PROCESS, is kept in the sheet's
// state for the change.
static void ShowLogon(HWND page, SHEET_STATE *sheet, const QUERY_SERVICE_CONFIGW *config)
{
    // Without a configuration block nothing stored can be shown, so nothing can be applied either.
    if (!config) {
        DisableLogonPage(page, IDS_LOGON_NOTE_UNREADABLE);
        return;
    }
    // SERVICE_DRIVER is a mask; any driver bit in the type disables the page.
    if (config->dwServiceType & SERVICE_DRIVER) {
        DisableLogonPage(page, IDS_LOGON_NOTE_DRIVER);
        return;
    }
    // Kept before anything is shown. ReadLogonChoice derives the new type from it, and
    // OnLogonApply passes it on as the stored type.
    sheet->logonServiceType = config->dwServiceType;
    int choice = LogonChoiceOf(config->lpServiceStartName);
    CheckRadioButton(page, IDC_LOGON_LOCAL_SYSTEM, IDC_LOGON_THIS_ACCOUNT, choice);
    CheckDlgButton(page, IDC_LOGON_INTERACTIVE,
                   (config->dwServiceType & SERVICE_INTERACTIVE_PROCESS) ? BST_CHECKED : BST_UNCHECKED);
    // The account field holds the stored name only for a named account; built-in accounts leave it
    // empty.
    SetDlgItemTextW(page, IDC_LOGON_ACCOUNT,
                    choice == IDC_LOGON_THIS_ACCOUNT ? config->lpServiceStartName : L"");
    // The password fields always start empty, since no password is ever read back from the
    // service.
    ClearPasswordFields(page);
    SetDlgItemTextW(page, IDC_LOGON_NOTE, ProgramText(IDS_LOGON_NOTE_SERVICE));
    EnableChoiceFields(page);
}

// The context handed to the connection's thread: the name goes in, the details come out and the
// caller frees them.
typedef struct LOGON_READING {
    LPCWSTR         serviceName;
    SERVICE_DETAILS details;
} LOGON_READING;

static BOOL ReadLogonOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    LOGON_READING *reading = (LOGON_READING *)context;

    return ReadServiceDetails(connection, reading->serviceName, &reading->details);
}

// What is stored now, read again after a change or a failed one.
static void ShowStoredLogon(HWND page, SHEET_STATE *sheet)
{
    // The details start zeroed and are freed after ShowLogon, whether the read succeeded or not.
    LOGON_READING reading = { sheet->serviceName, {} };
    BOOL read = RunSheetCall(page, sheet, ReadLogonOnConnection, &reading,
                             IDS_READING_SERVICE);
    // A failed read reaches ShowLogon as NULL, which disables the page with the unreadable note.
    ShowLogon(page, sheet, read ? reading.details.config : NULL);
    FreeServiceDetails(&reading.details);
}

// Always returns FALSE, so callers can return or store its result directly.
static BOOL RejectLogon(HWND page, UINT textId, int focus)
{
    ShowMessage(AppInstance, page, FALSE, MB_ICONEXCLAMATION, textId, IDS_APP_CAPTION);
    SetFocus(GetDlgItem(page, focus));
    return FALSE;
}

// The account, the password (an empty one for the built-in accounts) and
// the service type the choice asks for. FALSE after telling the user what
// is missing.
static BOOL ReadLogonChoice(HWND page, const SHEET_STATE *sheet, LPWSTR account,
                            LPWSTR password, DWORD *serviceType)
{
    WCHAR confirm[PASSWORD_LENGTH] = L"";
    // The interactive bit is cleared first; only LocalSystem with the box ticked puts it back.
    DWORD base = sheet->logonServiceType & ~SERVICE_INTERACTIVE_PROCESS;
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
    case IDC_LOGON_THIS_ACCOUNT: {
        GetDlgItemTextW(page, IDC_LOGON_ACCOUNT, account, ACCOUNT_LENGTH);
        // Leading and trailing spaces and tabs go, so " .\backup " is checked as ".\backup".
        StrTrimW(account, L" \t");
        // A nonzero result is the message ID of what is wrong with the name for this base type.
        UINT fault = CheckServiceAccount(account, base);
        if (fault)
            return RejectLogon(page, fault, IDC_LOGON_ACCOUNT);
        GetDlgItemTextW(page, IDC_LOGON_PASSWORD, password, PASSWORD_LENGTH);
        GetDlgItemTextW(page, IDC_LOGON_CONFIRM, confirm, _countof(confirm));
        // On a mismatch the password buffer is wiped and both fields cleared, so the user types
        // both again.
        if (lstrcmpW(password, confirm) != 0) {
            SecureZeroMemory(password, PASSWORD_LENGTH * sizeof(WCHAR));
            ClearPasswordFields(page);
            valid = RejectLogon(page, IDS_LOGON_PASSWORD_MISMATCH, IDC_LOGON_PASSWORD);
        }
        break;
    }
    // With no choice checked, nothing is written and no message is shown.
    default:
        valid = FALSE;
        break;
    }
    // Wiped on every path that may have filled it; the early return above leaves it as
    // initialized.
    SecureZeroMemory(confirm, sizeof(confirm));
    return valid;
}

// Its pointers lead into OnLogonApply's buffers and stay valid only for the ChangeSheetService
// call.
typedef struct LOGON_CHANGE {
    DWORD serviceType;
    DWORD storedType;
    LPCWSTR account;
    LPCWSTR password;
} LOGON_CHANGE;

static BOOL WriteLogon(SC_HANDLE service, void *context, UINT *failure)
{
    const LOGON_CHANGE *change = (const LOGON_CHANGE *)context;

    // Only a failed write sets the failure message here; a service that does not open gets
    // openFailure from ChangeSheetService.
    if (!WriteServiceLogon(service, change->serviceType, change->storedType, change->account,
                           change->password)) {
        *failure = IDS_LOGON_FAILED;
        return FALSE;
    }
    return TRUE;
}

static void OnLogonApply(HWND page, SHEET_STATE *sheet)
{
    WCHAR account[ACCOUNT_LENGTH] = L"";
    WCHAR password[PASSWORD_LENGTH] = L"";
    DWORD serviceType;
    UINT failure;

    if (!ReadLogonChoice(page, sheet, account, password, &serviceType))
        return;
    LOGON_CHANGE change = { serviceType, sheet->logonServiceType, account, password };
    BOOL changed = ChangeSheetService(page, sheet, SERVICE_CHANGE_CONFIG, IDS_LOGON_FAILED,
                                      WriteLogon, &change, &failure);
    // Saved because wiping and clearing the fields can change the last error, and
    // ReportSheetChangeFailure reads it.
    DWORD error = GetLastError();
    // The call has the password: no copy of it stays, here or on screen.
    SecureZeroMemory(password, sizeof(password));
    ClearPasswordFields(page);
    SetLastError(error);
    if (!changed)
        ReportSheetChangeFailure(page, sheet, failure);
    // Read again after success and after failure, so the page shows what the service holds now.
    ShowStoredLogon(page, sheet);
}

static void OnLogonCommand(HWND page, SHEET_STATE *sheet, WORD id, WORD code)
{
    switch (id) {
    case IDC_LOGON_LOCAL_SYSTEM:
    case IDC_LOGON_LOCAL_SERVICE:
    case IDC_LOGON_NETWORK_SERVICE:
    case IDC_LOGON_THIS_ACCOUNT:
        // Only clicks change which fields are enabled.
        if (code == BN_CLICKED)
            EnableChoiceFields(page);
        break;
    case IDC_LOGON_APPLY:
        if (code == BN_CLICKED)
            OnLogonApply(page, sheet);
        break;
    }
}

INT_PTR CALLBACK LogonPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    // NULL until WM_INITDIALOG stores the sheet's state, which is why WM_COMMAND checks it.
    SHEET_STATE *sheet = (SHEET_STATE *)GetWindowLongPtrW(page, DWLP_USER);

    switch (message) {
    case WM_INITDIALOG:
        sheet = KeepSheetState(page, lParam);
        // Limits one below the buffer sizes, so GetDlgItemTextW never cuts typed text.
        SendDlgItemMessageW(page, IDC_LOGON_ACCOUNT, EM_LIMITTEXT, ACCOUNT_LENGTH - 1, 0);
        SendDlgItemMessageW(page, IDC_LOGON_PASSWORD, EM_LIMITTEXT, PASSWORD_LENGTH - 1, 0);
        SendDlgItemMessageW(page, IDC_LOGON_CONFIRM, EM_LIMITTEXT, PASSWORD_LENGTH - 1, 0);
        ShowLogon(page, sheet, sheet->content.details.config);
        return TRUE;
    case WM_COMMAND:
        if (sheet)
            OnLogonCommand(page, sheet, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    }
    return FALSE;
}
