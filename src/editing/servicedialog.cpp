// The add and modify dialog (template 112): the three kinds of service, the
// field checks in their fixed order, creation or change, and the control
// helpers and file chooser that the options dialog shares.
#include "editing/editing.h"

#include <commctrl.h>
#include <commdlg.h>
#include <imm.h>
#include <shlwapi.h>
#include <stddef.h>
#include <stdlib.h>
#include <strsafe.h>

#include "app/app.h"
#include "control/control.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "services/services.h"
#include "ui/ui.h"

#define NAME_LIMIT            200
#define DESCRIPTION_LIMIT     500
#define PATH_LIMIT            260
#define NAME_READ_LIMIT       255
#define DESCRIPTION_READ_LIMIT 511
#define PATH_READ_LIMIT       269
#define CAPTION_LENGTH        299
#define COLOR_READ_LENGTH     261
#define CHOSEN_FILE_LENGTH    262
#define EXPANSION_ROOM        2048      // room for the variables a stored program path expands
#define MISSING_PATH_COLOR    RGB(255, 0, 0)
#define EXISTING_PATH_COLOR   RGB(0, 0, 0)

#define ADD_CAPTION           L"增加服务"
#define MODIFY_CAPTION_FORMAT L"修改 %s 服务项目"
#define DISPLAY_NAME_FIELD    L"服务名称"
#define SERVICE_NAME_FIELD    L"内部标识"
#define PROGRAM_PATH_FIELD    L"程序路径"
#define BROWSE_TITLE          L"选择服务程序"
#define FIELD_BLANKS          L" "
#define BINARY_PATH_FORMAT    L"%s %s"
#define QUOTED_PATH_FORMAT    L"\"%s\""
#define BROWSE_FILTER         L"可执行文件(*.exe)\0*.EXE\0系统文件(*.sys)\0*.SYS\0所有格式(*.*)\0*.*\0"

// Start-type combo items in their fixed positions.
#define DELAYED_START_ITEM    3
static const struct {
    LPCWSTR text;
    DWORD startType;
    BOOL delayed;
} StartTypes[] = {
    { L"自动", SERVICE_AUTO_START, FALSE },
    { L"手动", SERVICE_DEMAND_START, FALSE },
    { L"禁用", SERVICE_DISABLED, FALSE },
    { L"自动（延迟启动）", SERVICE_AUTO_START, TRUE },
};

// ---- control helpers ----

void FocusAndSelectAll(HWND edit)
{
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
}

LPWSTR GetControlTextAlloc(HWND control)
{
    int length = GetWindowTextLengthW(control);
    LPWSTR text;

    if (length <= 0)
        return NULL;
    text = (LPWSTR)LocalAlloc(LPTR, (length + 2) * sizeof(WCHAR));
    if (!text)
        return NULL;
    GetWindowTextW(control, text, length + 1);
    return text;
}

BOOL IsTextNonBlank(HWND control)
{
    LPWSTR text = GetControlTextAlloc(control);
    BOOL nonBlank;

    if (!text)
        return FALSE;
    StrTrimW(text, L"\n\r\t ");
    nonBlank = text[0] != L'\0';
    LocalFree(text);
    return nonBlank;
}

// Letters, digits and the underscore; Latin-1 by its own classes, every
// other character by the system's character types.
static BOOL IsNameCharacter(WCHAR c)
{
    WORD type = 0;

    if (c == L'_')
        return TRUE;
    if (c <= 0xFF) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
               (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8 ||
               (c >= L'0' && c <= L'9') || c == 0xB2 || c == 0xB3 || c == 0xB9;
    }
    if (!GetStringTypeW(CT_CTYPE1, &c, 1, &type) || (type & C1_SPACE))
        return FALSE;
    return (type & (C1_ALPHA | C1_UPPER | C1_LOWER | C1_DIGIT)) != 0;
}

BOOL IsValidServiceName(HWND edit)
{
    LPWSTR text = GetControlTextAlloc(edit);
    BOOL valid = TRUE;

    if (!text)
        return FALSE;
    LPCWSTR end = text + lstrlenW(text);
    for (LPCWSTR at = text; at < end && valid; at = CharNextW(at))
        valid = IsNameCharacter(*at);
    LocalFree(text);
    return valid;
}

INT_PTR ColorPathEdit(HWND edit, HDC dc)
{
    WCHAR path[COLOR_READ_LENGTH] = L"";

    GetWindowTextW(edit, path, _countof(path));
    StrTrimW(path, FIELD_BLANKS);
    StripEnclosingQuotes(path);
    SetTextColor(dc, PathFileExistsW(path) ? EXISTING_PATH_COLOR : MISSING_PATH_COLOR);
    return (INT_PTR)GetStockObject(WHITE_BRUSH);
}

BOOL ChooseFile(LPCWSTR filter, HWND owner, LPCWSTR title, LPWSTR path)
{
    WCHAR file[CHOSEN_FILE_LENGTH] = L"";
    OPENFILENAMEW choice;

    ZeroMemory(&choice, sizeof(choice));
    choice.lStructSize = sizeof(choice);
    choice.hwndOwner = owner;
    choice.lpstrFilter = filter;
    choice.nFilterIndex = 0;
    choice.lpstrFile = file;
    choice.nMaxFile = _countof(file);
    choice.lpstrTitle = title;
    choice.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&choice))
        return FALSE;
    StringCchCopyW(path, MAX_PATH, file);
    return TRUE;
}

// ---- the form ----

static HWND Field(HWND dialog, int id)
{
    return GetDlgItem(dialog, id);
}

void InitServiceDialog(HWND dialog)
{
    HWND combo = Field(dialog, IDC_START_TYPE);
    HICON icon = (HICON)LoadImageW(AppInstance, MAKEINTRESOURCEW(IDI_KELVANE), IMAGE_ICON, 16, 16,
                                   LR_DEFAULTCOLOR);

    SendMessageW(dialog, WM_SETICON, ICON_SMALL, (LPARAM)icon);
    SendMessageW(combo, CB_SETEXTENDEDUI, TRUE, 0);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < (int)_countof(StartTypes); i++)
        SendMessageW(combo, CB_INSERTSTRING, i, (LPARAM)StartTypes[i].text);

    SendDlgItemMessageW(dialog, IDC_DISPLAY_NAME, EM_LIMITTEXT, NAME_LIMIT, 0);
    SendDlgItemMessageW(dialog, IDC_SERVICE_NAME, EM_LIMITTEXT, NAME_LIMIT, 0);
    SendDlgItemMessageW(dialog, IDC_DESCRIPTION, EM_LIMITTEXT, DESCRIPTION_LIMIT, 0);
    SendDlgItemMessageW(dialog, IDC_PROGRAM_PATH, EM_LIMITTEXT, PATH_LIMIT, 0);
    SendDlgItemMessageW(dialog, IDC_START_PARAMETERS, EM_LIMITTEXT, PATH_LIMIT, 0);
    FocusAndSelectAll(Field(dialog, IDC_DISPLAY_NAME));
}

// Closing either mode: the small icon was loaded for this dialog alone.
static void CloseServiceDialog(HWND dialog)
{
    HICON icon = (HICON)SendMessageW(dialog, WM_SETICON, ICON_SMALL, 0);

    if (icon)
        DestroyIcon(icon);
    EndDialog(dialog, 0);
}

static void ReadField(HWND dialog, int id, LPWSTR text, int limit, BOOL trim)
{
    GetDlgItemTextW(dialog, id, text, limit);
    if (trim)
        StrTrimW(text, L" ");
}

void ReadServiceForm(HWND dialog, SERVICE_FORM *form)
{
    int selection;

    ZeroMemory(form, sizeof(*form));
    ReadField(dialog, IDC_DISPLAY_NAME, form->displayName, NAME_READ_LIMIT, TRUE);
    ReadField(dialog, IDC_SERVICE_NAME, form->serviceName, NAME_READ_LIMIT, FALSE);
    ReadField(dialog, IDC_DESCRIPTION, form->description, DESCRIPTION_READ_LIMIT, TRUE);
    ReadField(dialog, IDC_PROGRAM_PATH, form->programPath, PATH_READ_LIMIT, TRUE);
    StripEnclosingQuotes(form->programPath);
    ReadField(dialog, IDC_START_PARAMETERS, form->parameters, PATH_READ_LIMIT, TRUE);

    if (IsDlgButtonChecked(dialog, IDC_TYPE_SYSTEM) == BST_CHECKED)
        form->serviceType = SERVICE_WIN32_OWN_PROCESS;
    else if (IsDlgButtonChecked(dialog, IDC_TYPE_DRIVER) == BST_CHECKED)
        form->serviceType = SERVICE_KERNEL_DRIVER;
    else
        form->serviceType = SERVICE_WIN32_OWN_PROCESS;

    selection = (int)SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_GETCURSEL, 0, 0);
    form->startType = selection >= 0 && selection < (int)_countof(StartTypes)
                          ? StartTypes[selection].startType : SERVICE_DISABLED;
    form->delayedAutoStart = selection >= 0 && selection < (int)_countof(StartTypes) &&
                             StartTypes[selection].delayed;
}

// Shows a field's message and puts the focus into the field.
static BOOL RejectField(HWND dialog, int id, UINT textId, LPCWSTR field, int low, int high)
{
    ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, textId, IDS_APP_CAPTION, field,
                low, high);
    FocusAndSelectAll(Field(dialog, id));
    return FALSE;
}

// A question whose default answer is No; FALSE (and the focus in the
// field) unless the user answers Yes.
static BOOL AskToGoOn(HWND dialog, int id, UINT textId, LPCWSTR field)
{
    if (ShowMessage(AppInstance, dialog, FALSE, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
                    textId, IDS_APP_CAPTION, field) == IDYES)
        return TRUE;
    FocusAndSelectAll(Field(dialog, id));
    return FALSE;
}

static BOOL HasLengthWithin(HWND control, int low, int high)
{
    int length = GetWindowTextLengthW(control);
    return length >= low && length <= high;
}

// The typing limit of a field: the default one, or the length of the
// longer stored value that the modify dialog shows.
static int FieldLimit(HWND edit)
{
    return (int)SendMessageW(edit, EM_GETLIMITTEXT, 0, 0);
}

// The program path field's text without blanks around it and without one
// pair of quotes enclosing it; null when that leaves nothing.
static LPWSTR ReadProgramPathAlloc(HWND dialog)
{
    LPWSTR text = GetControlTextAlloc(Field(dialog, IDC_PROGRAM_PATH));

    if (!text)
        return NULL;
    StrTrimW(text, L"\n\r\t ");
    StripEnclosingQuotes(text);
    if (!text[0]) {
        LocalFree(text);
        return NULL;
    }
    return text;
}

// A program named without any folder, found where the system looks for
// programs (Kelvane's folder, the current folder, the system folders, PATH).
// FALSE for a name that is not found and for a path relative to a folder,
// which names no fixed file.
static BOOL ResolveProgramName(LPCWSTR name, LPWSTR full, int capacity)
{
    DWORD length;

    if (!name[0] || PathFindFileNameW(name) != name)
        return FALSE;
    length = SearchPathW(NULL, name, L".exe", (DWORD)capacity, full, NULL);
    return length > 0 && length < (DWORD)capacity;
}

// A self-built service's program is started by the host from its own
// folder: a relative path is made full (and shown so) or refused.
static BOOL MakeHostedProgramPathFull(HWND dialog, LPWSTR *text)
{
    WCHAR full[MAX_PATH];

    if (!PathIsRelativeW(*text))
        return TRUE;
    if (!ResolveProgramName(*text, full, _countof(full)))
        return FALSE;
    LPWSTR copy = StrDupW(full);
    if (!copy)
        return FALSE;
    LocalFree(*text);
    *text = copy;
    SetDlgItemTextW(dialog, IDC_PROGRAM_PATH, full);
    return TRUE;
}

BOOL ValidateServiceForm(HWND dialog, BOOL isNew)
{
    HWND displayName = Field(dialog, IDC_DISPLAY_NAME);
    HWND serviceName = Field(dialog, IDC_SERVICE_NAME);
    LPWSTR text;
    BOOL valid = TRUE;

    if (!IsTextNonBlank(displayName))
        return RejectField(dialog, IDC_DISPLAY_NAME, IDS_REQUIRED_FIELD, DISPLAY_NAME_FIELD, 0, 0);
    if (!HasLengthWithin(displayName, 1, FieldLimit(displayName)))
        return RejectField(dialog, IDC_DISPLAY_NAME, IDS_LENGTH_RANGE, DISPLAY_NAME_FIELD, 1,
                           FieldLimit(displayName));
    if (!IsTextNonBlank(serviceName))
        return RejectField(dialog, IDC_SERVICE_NAME, IDS_REQUIRED_FIELD, SERVICE_NAME_FIELD, 0, 0);
    if (!HasLengthWithin(serviceName, 1, FieldLimit(serviceName)))
        return RejectField(dialog, IDC_SERVICE_NAME, IDS_LENGTH_RANGE, SERVICE_NAME_FIELD, 1,
                           FieldLimit(serviceName));
    if (!IsValidServiceName(serviceName))
        return RejectField(dialog, IDC_SERVICE_NAME, IDS_NAME_CHARACTERS, SERVICE_NAME_FIELD, 0, 0);
    if (isNew) {
        text = GetControlTextAlloc(serviceName);
        if (!text)
            return RejectField(dialog, IDC_SERVICE_NAME, IDS_REQUIRED_FIELD, SERVICE_NAME_FIELD, 0, 0);
        BOOL taken = ServiceExists(text);
        LocalFree(text);
        if (taken)
            return RejectField(dialog, IDC_SERVICE_NAME, IDS_NAME_TAKEN, SERVICE_NAME_FIELD, 0, 0);
    }

    text = ReadProgramPathAlloc(dialog);
    if (!text)
        return RejectField(dialog, IDC_PROGRAM_PATH, IDS_REQUIRED_FIELD, PROGRAM_PATH_FIELD, 0, 0);
    if (IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED &&
        !MakeHostedProgramPathFull(dialog, &text)) {
        LocalFree(text);
        return RejectField(dialog, IDC_PROGRAM_PATH, IDS_FULL_PATH_REQUIRED, PROGRAM_PATH_FIELD, 0, 0);
    }
    if (!PathFileExistsW(text)) {
        valid = AskToGoOn(dialog, IDC_PROGRAM_PATH, IDS_FILE_MISSING_ASK, PROGRAM_PATH_FIELD);
    } else if (IsDlgButtonChecked(dialog, IDC_TYPE_SYSTEM) == BST_CHECKED &&
               IsServiceProgram(text) != 1) {
        valid = AskToGoOn(dialog, IDC_PROGRAM_PATH, IDS_NOT_SERVICE_PROGRAM_ASK, PROGRAM_PATH_FIELD);
    }
    LocalFree(text);
    if (!valid)
        return FALSE;

    if (IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED &&
        !IsValidServiceProgram(SrvanyPath)) {
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_SRVANY_NOT_CONFIGURED,
                    IDS_APP_CAPTION);
        return FALSE;
    }
    return TRUE;
}

static void OnBrowseForProgram(HWND dialog)
{
    WCHAR path[MAX_PATH];
    if (ChooseFile(BROWSE_FILTER, dialog, BROWSE_TITLE, path))
        SetDlgItemTextW(dialog, IDC_PROGRAM_PATH, path);
}

// The commands and messages both modes answer alike; FALSE for the others.
static BOOL OnServiceDialogCommon(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                                  INT_PTR *result)
{
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDCANCEL:
            SendMessageW(dialog, WM_CLOSE, 0, 0);
            *result = TRUE;
            return TRUE;
        case IDC_BROWSE:
            OnBrowseForProgram(dialog);
            *result = TRUE;
            return TRUE;
        case IDC_SERVICE_NAME:
        case IDC_START_PARAMETERS:
            // Names and parameters are typed without IME composition.
            if (HIWORD(wParam) == EN_SETFOCUS) {
                ImmAssociateContext((HWND)lParam, NULL);
                *result = TRUE;
                return TRUE;
            }
            break;
        case IDC_TYPE_SYSTEM:
        case IDC_TYPE_DRIVER:
        case IDC_TYPE_SELF_BUILT:
            if (HIWORD(wParam) == BN_CLICKED) {
                // A driver takes no arguments; the host's settings belong
                // to self-built services only.
                EnableWindow(Field(dialog, IDC_START_PARAMETERS),
                             IsDlgButtonChecked(dialog, IDC_TYPE_DRIVER) != BST_CHECKED);
                EnableWindow(Field(dialog, IDC_HOST_SETTINGS),
                             IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED);
            }
            break;
        case IDC_PROGRAM_PATH:
            // Repainted whole, so that every character takes the new colour.
            if (HIWORD(wParam) == EN_CHANGE)
                InvalidateRect((HWND)lParam, NULL, TRUE);
            break;
        }
        break;
    case WM_CTLCOLOREDIT:
        if ((HWND)lParam == Field(dialog, IDC_PROGRAM_PATH)) {
            *result = ColorPathEdit((HWND)lParam, (HDC)wParam);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// ---- add mode ----

static BOOL OnAddServiceInit(HWND dialog)
{
    SetWindowTextW(dialog, ADD_CAPTION);
    InitServiceDialog(dialog);
    // A service that does not exist yet depends on nothing.
    ShowWindow(Field(dialog, IDC_EDIT_DEPENDENCIES), SW_HIDE);
    SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 0, 0);
    CheckRadioButton(dialog, IDC_TYPE_SYSTEM, IDC_TYPE_SELF_BUILT, IDC_TYPE_SYSTEM);
    ResetPendingHostSettings();
    // Without a usable srvany.exe no self-built service can be added.
    if (!IsValidServiceProgram(SrvanyPath))
        EnableWindow(Field(dialog, IDC_TYPE_SELF_BUILT), FALSE);
    CenterDialog(dialog);
    return TRUE;
}

static void OnAddServiceApply(HWND dialog)
{
    SERVICE_FORM form;
    BOOL created;

    if (!ValidateServiceForm(dialog, TRUE))
        return;
    ReadServiceForm(dialog, &form);
    if (IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED) {
        created = InstallHostedService(&form);
    } else {
        created = InstallService(form.programPath, form.displayName, form.serviceName,
                                 form.description, form.parameters, form.serviceType,
                                 form.startType);
        if (created)
            RecountServiceStates();
    }
    if (created && !FinishDelayedCreation(&form)) {
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_DELAYED_START_FAILED,
                    IDS_APP_CAPTION);
        SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
        return;
    }
    if (!created) {
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_CREATE_FAILED, IDS_APP_CAPTION);
        return;
    }

    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    if (ShowMessage(AppInstance, dialog, FALSE, MB_YESNO | MB_ICONINFORMATION, IDS_START_NOW_ASK,
                    IDS_APP_CAPTION, form.displayName) == IDYES)
        ControlServiceByName(dialog, form.serviceName, CONTROL_START);
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    SelectServiceRow(form.serviceName);
    SendMessageW(dialog, WM_CLOSE, 0, 0);
}

INT_PTR CALLBACK AddServiceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR result = FALSE;

    if (OnServiceDialogCommon(dialog, message, wParam, lParam, &result))
        return result;
    switch (message) {
    case WM_INITDIALOG:
        // The focus is on 服务名称 already: the dialog manager must not move it.
        OnAddServiceInit(dialog);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnAddServiceApply(dialog);
            return TRUE;
        case IDC_HOST_SETTINGS:
            ShowHostSettings(dialog, NULL);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        CloseServiceDialog(dialog);
        return TRUE;
    }
    return FALSE;
}

// ---- modify mode ----

static void FreeCurrentServiceDetails(void)
{
    LocalFree(CurrentServiceDetails.config);
    LocalFree(CurrentServiceDetails.description);
    LocalFree(CurrentServiceDetails.status);
    ZeroMemory(&CurrentServiceDetails, sizeof(CurrentServiceDetails));
}

// Shows the kind of service on the one enabled type button.
static void ShowServiceType(HWND dialog, DWORD serviceType, LPCWSTR serviceName,
                            HOSTING_PARAMETERS *hosting)
{
    int shown = 0;

    for (int id = IDC_TYPE_SYSTEM; id <= IDC_TYPE_SELF_BUILT; id++)
        EnableWindow(Field(dialog, id), FALSE);
    switch (serviceType) {
    case SERVICE_KERNEL_DRIVER:
    case SERVICE_FILE_SYSTEM_DRIVER:
        shown = IDC_TYPE_DRIVER;
        break;
    case SERVICE_WIN32_OWN_PROCESS:
    case SERVICE_WIN32_SHARE_PROCESS:
        shown = ReadHostingParameters(serviceName, hosting, sizeof(*hosting))
                    ? IDC_TYPE_SELF_BUILT : IDC_TYPE_SYSTEM;
        break;
    }
    if (shown) {
        CheckRadioButton(dialog, IDC_TYPE_SYSTEM, IDC_TYPE_SELF_BUILT, shown);
        EnableWindow(Field(dialog, shown), TRUE);
    }
    EnableWindow(Field(dialog, IDC_HOST_SETTINGS), shown == IDC_TYPE_SELF_BUILT);
}

// The texts the modify dialog's fields held once filled (null for an empty
// field). A field that still holds its text was not changed by the user,
// and the stored value behind it is not written.
static struct {
    LPWSTR displayName;
    LPWSTR description;
    LPWSTR programPath;
    LPWSTR parameters;
} FilledTexts;

static void FreeFilledTexts(void)
{
    LocalFree(FilledTexts.displayName);
    LocalFree(FilledTexts.description);
    LocalFree(FilledTexts.programPath);
    LocalFree(FilledTexts.parameters);
    ZeroMemory(&FilledTexts, sizeof(FilledTexts));
}

// Shows a stored value whole, the typing limit lifted to its length, and
// keeps what the field then holds.
static void FillField(HWND dialog, int id, LPCWSTR text, LPWSTR *filled)
{
    HWND edit = Field(dialog, id);
    int length = lstrlenW(text);

    if (length > FieldLimit(edit))
        SendMessageW(edit, EM_LIMITTEXT, (WPARAM)length, 0);
    SetWindowTextW(edit, text);
    LocalFree(*filled);
    *filled = GetControlTextAlloc(edit);
}

static BOOL IsFieldChanged(HWND dialog, int id, LPCWSTR filled)
{
    LPWSTR text = GetControlTextAlloc(Field(dialog, id));
    BOOL changed = lstrcmpW(text ? text : L"", filled ? filled : L"") != 0;

    LocalFree(text);
    return changed;
}

// A field's text without blanks around it; null when that leaves nothing.
static LPWSTR ReadTrimmedFieldAlloc(HWND dialog, int id)
{
    LPWSTR text = GetControlTextAlloc(Field(dialog, id));

    if (text)
        StrTrimW(text, FIELD_BLANKS);
    if (text && !text[0]) {
        LocalFree(text);
        return NULL;
    }
    return text;
}

static BOOL IsDriverType(DWORD serviceType)
{
    return (serviceType & SERVICE_DRIVER) != 0;
}

// The program and arguments of a service that is not self-built. A driver's
// binary path is a path, not a command line: it shows whole, without the
// quotes around it.
static void FillProgramFields(HWND dialog, const QUERY_SERVICE_CONFIGW *config)
{
    LPCWSTR stored = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    int capacity = lstrlenW(stored) + EXPANSION_ROOM;
    LPWSTR path = (LPWSTR)LocalAlloc(LPTR, capacity * sizeof(WCHAR));
    LPWSTR arguments = (LPWSTR)LocalAlloc(LPTR, capacity * sizeof(WCHAR));

    if (path && arguments) {
        if (IsDriverType(config->dwServiceType)) {
            StringCchCopyW(path, capacity, stored);
            StrTrimW(path, FIELD_BLANKS);
            StripEnclosingQuotes(path);
        } else if (!ResolveImagePath(stored, arguments, path, capacity, capacity, FALSE)) {
            path[0] = L'\0';
        }
        FillField(dialog, IDC_PROGRAM_PATH, path, &FilledTexts.programPath);
        FillField(dialog, IDC_START_PARAMETERS, arguments, &FilledTexts.parameters);
    }
    LocalFree(path);
    LocalFree(arguments);
}

static BOOL OnModifyServiceInit(HWND dialog)
{
    WCHAR caption[CAPTION_LENGTH];
    HOSTING_PARAMETERS hosting;
    LPQUERY_SERVICE_CONFIGW config;
    int row = ServiceListView ? (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1,
                                                  LVNI_SELECTED) : -1;

    if (row < 0) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    ReadRowName(row, CurrentServiceName, NAME_READ_LIMIT);
    StringCchPrintfW(caption, _countof(caption), MODIFY_CAPTION_FORMAT, CurrentServiceName);
    SetWindowTextW(dialog, caption);
    InitServiceDialog(dialog);
    SendDlgItemMessageW(dialog, IDC_SERVICE_NAME, EM_SETREADONLY, TRUE, 0);

    // A service that cannot be read (deleted since the list was filled,
    // say) is not shown half: the dialog says so and closes.
    if (!ReadServiceDetails(&CurrentServiceDetails, CurrentServiceName)) {
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_OPERATION_FAILED, IDS_APP_CAPTION);
        FreeCurrentServiceDetails();
        CloseServiceDialog(dialog);
        return TRUE;
    }
    config = CurrentServiceDetails.config;

    switch (config->dwStartType) {
    case SERVICE_AUTO_START:
        SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL,
                            CurrentServiceDetails.delayedAutoStart ? DELAYED_START_ITEM : 0, 0);
        break;
    case SERVICE_DEMAND_START:
        SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 1, 0);
        break;
    case SERVICE_DISABLED:
        SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 2, 0);
        break;
    default:
        // Boot and system start are never changed here.
        SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, (WPARAM)-1, 0);
        EnableWindow(Field(dialog, IDC_START_TYPE), FALSE);
        break;
    }

    ZeroMemory(&hosting, sizeof(hosting));
    ShowServiceType(dialog, config->dwServiceType, CurrentServiceName, &hosting);
    EnableWindow(Field(dialog, IDC_START_PARAMETERS), !IsDriverType(config->dwServiceType));

    FillField(dialog, IDC_DISPLAY_NAME, config->lpDisplayName ? config->lpDisplayName : L"",
              &FilledTexts.displayName);
    if (lstrlenW(CurrentServiceName) > FieldLimit(Field(dialog, IDC_SERVICE_NAME)))
        SendDlgItemMessageW(dialog, IDC_SERVICE_NAME, EM_LIMITTEXT, lstrlenW(CurrentServiceName), 0);
    SetDlgItemTextW(dialog, IDC_SERVICE_NAME, CurrentServiceName);
    FillField(dialog, IDC_DESCRIPTION,
              CurrentServiceDetails.description && CurrentServiceDetails.description->lpDescription
                  ? CurrentServiceDetails.description->lpDescription : L"",
              &FilledTexts.description);

    if (hosting.present) {
        FillField(dialog, IDC_PROGRAM_PATH, hosting.application, &FilledTexts.programPath);
        FillField(dialog, IDC_START_PARAMETERS, hosting.appParameters, &FilledTexts.parameters);
    } else {
        FillProgramFields(dialog, config);
    }
    CenterDialog(dialog);
    return TRUE;
}

// The new binary path of a service that is not self-built, for LocalFree.
// A driver's is the path of its file alone, unquoted. A program path the
// user left keeps its stored text (quotes, variables and all) and takes the
// new arguments; a program path with a blank is quoted.
static LPWSTR BuildChangedBinaryPath(const QUERY_SERVICE_CONFIGW *config, BOOL programChanged,
                                     LPCWSTR programPath, LPCWSTR parameters)
{
    LPCWSTR stored = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    LPWSTR program;
    LPWSTR binaryPath;
    int capacity;

    if (IsDriverType(config->dwServiceType))
        return StrDupW(programPath);
    if (programChanged) {
        program = StrDupW(programPath);
    } else if (FilledTexts.parameters) {
        // The stored command line had arguments: the program is its text
        // before them.
        program = StrDupW(stored);
        if (program)
            program[FindImageArguments(stored) - stored] = L'\0';
    } else {
        program = StrDupW(stored);
    }
    if (!program)
        return NULL;
    StrTrimW(program, L" \t");

    capacity = lstrlenW(program) + lstrlenW(parameters) + 4;
    binaryPath = (LPWSTR)LocalAlloc(LPTR, capacity * sizeof(WCHAR));
    if (binaryPath) {
        if (program[0] != L'"' && StrPBrkW(program, L" \t"))
            StringCchPrintfW(binaryPath, capacity, QUOTED_PATH_FORMAT, program);
        else
            StringCchCopyW(binaryPath, capacity, program);
        if (parameters[0]) {
            StringCchCatW(binaryPath, capacity, L" ");
            StringCchCatW(binaryPath, capacity, parameters);
        }
    }
    LocalFree(program);
    return binaryPath;
}

// Copies a new hosted value; FALSE (with the reason) for one that does not
// fit: a value is never stored cut short.
static BOOL CopyHostedValue(LPWSTR value, LPCWSTR text)
{
    if (SUCCEEDED(StringCchCopyW(value, HOSTED_VALUE_LENGTH, text)))
        return TRUE;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
}

// Puts the changed parts of the configuration back as they were read.
static void UndoConfigChange(SC_HANDLE service, const QUERY_SERVICE_CONFIGW *config, DWORD startType,
                             LPCWSTR binaryPath, LPCWSTR displayName)
{
    ChangeServiceConfigW(service, SERVICE_NO_CHANGE,
                         startType != SERVICE_NO_CHANGE ? config->dwStartType : SERVICE_NO_CHANGE,
                         SERVICE_NO_CHANGE, binaryPath ? config->lpBinaryPathName : NULL, NULL, NULL,
                         NULL, NULL, NULL, displayName ? config->lpDisplayName : NULL);
}

// Writes what the user changed and nothing else: the configuration, the
// hosted program and the description, in that order. A step that fails
// puts back the ones before it, so that nothing is stored.
static void OnModifyServiceApply(HWND dialog)
{
    SERVICE_FORM form;
    HOSTING_PARAMETERS hosting;
    HOSTING_PARAMETERS stored;
    LPQUERY_SERVICE_CONFIGW config = CurrentServiceDetails.config;
    LPWSTR programPath = NULL;
    LPWSTR parameters = NULL;
    LPWSTR displayName = NULL;
    LPWSTR description = NULL;
    LPWSTR binaryPath = NULL;
    DWORD startType = SERVICE_NO_CHANGE;
    BOOL programChanged, parametersChanged, descriptionChanged;
    BOOL configWritten = FALSE, hostingWritten = FALSE, delayedWritten = FALSE;
    SC_HANDLE service = NULL;

    if (!ValidateServiceForm(dialog, FALSE))
        return;
    if (ShowMessage(AppInstance, dialog, FALSE, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
                    IDS_MODIFY_WARNING_ASK, IDS_APP_CAPTION, CurrentServiceName) != IDYES)
        return;
    ReadServiceForm(dialog, &form);
    ZeroMemory(&hosting, sizeof(hosting));

    programChanged = IsFieldChanged(dialog, IDC_PROGRAM_PATH, FilledTexts.programPath);
    parametersChanged = IsFieldChanged(dialog, IDC_START_PARAMETERS, FilledTexts.parameters);
    descriptionChanged = IsFieldChanged(dialog, IDC_DESCRIPTION, FilledTexts.description);
    if (IsFieldChanged(dialog, IDC_DISPLAY_NAME, FilledTexts.displayName))
        displayName = ReadTrimmedFieldAlloc(dialog, IDC_DISPLAY_NAME);
    description = ReadTrimmedFieldAlloc(dialog, IDC_DESCRIPTION);
    programPath = ReadProgramPathAlloc(dialog);
    parameters = ReadTrimmedFieldAlloc(dialog, IDC_START_PARAMETERS);

    SetLastError(ERROR_INVALID_DATA);
    if (!config || !programPath)
        goto failed;
    service = OpenServiceW(ServiceManagerHandle, CurrentServiceName, SERVICE_CHANGE_CONFIG);
    if (!service)
        goto failed;
    if (IsWindowEnabled(Field(dialog, IDC_START_TYPE)) &&
        !ApplyDelayedAutoStart(service, &form, CurrentServiceDetails.delayedAutoStart,
                               &delayedWritten)) {
        CloseServiceHandle(service);
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_DELAYED_START_FAILED,
                    IDS_APP_CAPTION);
        goto done;
    }

    if (IsWindowEnabled(Field(dialog, IDC_START_TYPE)) && form.startType != config->dwStartType)
        startType = form.startType;

    if (IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED) {
        // The binary stays srvany.exe; the hosted program is rewritten.
        if (programChanged || parametersChanged) {
            // Neither test leaves an error of its own.
            if (!IsValidServiceProgram(SrvanyPath)) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                goto failed;
            }
            if (!ReadHostingParameters(CurrentServiceName, &stored, sizeof(stored))) {
                SetLastError(ERROR_CANTREAD);
                goto failed;
            }
            hosting = stored;
            hosting.present = 0;
            if (programChanged) {
                if (!CopyHostedValue(hosting.application, programPath))
                    goto failed;
                hosting.present |= HOSTING_APPLICATION;
            }
            if (parametersChanged) {
                if (!CopyHostedValue(hosting.appParameters, parameters ? parameters : L""))
                    goto failed;
                hosting.present |= HOSTING_APPPARAMETERS;
            }
        }
    } else if (programChanged || parametersChanged) {
        binaryPath = BuildChangedBinaryPath(config, programChanged, programPath,
                                            parameters ? parameters : L"");
        if (!binaryPath) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            goto failed;
        }
    }

    if (startType != SERVICE_NO_CHANGE || binaryPath || displayName) {
        if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, binaryPath,
                                  NULL, NULL, NULL, NULL, NULL, displayName))
            goto failed;
        configWritten = TRUE;
    }
    if (hosting.present) {
        if (!RewriteHostingParameters(CurrentServiceName, &hosting))
            goto failed;
        hostingWritten = TRUE;
    }
    if (descriptionChanged) {
        SERVICE_DESCRIPTIONW text = { description ? description : (LPWSTR)L"" };
        if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text))
            goto failed;
    }
    CloseServiceHandle(service);

    ShowMessage(AppInstance, dialog, FALSE, MB_ICONINFORMATION, IDS_MODIFY_SUCCEEDED, IDS_APP_CAPTION,
                form.serviceName);
    RefreshSelectedRow();
    SendMessageW(dialog, WM_CLOSE, 0, 0);
    goto done;

failed:
    {
        DWORD error = GetLastError();
        if (hostingWritten) {
            stored.present = hosting.present;
            RewriteHostingParameters(CurrentServiceName, &stored);
        }
        if (configWritten)
            UndoConfigChange(service, config, startType, binaryPath, displayName);
        UndoDelayedAutoStart(service, CurrentServiceDetails.delayedAutoStart, delayedWritten);
        if (service)
            CloseServiceHandle(service);
        SetLastError(error);
    }
    ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_OPERATION_FAILED, IDS_APP_CAPTION);

done:
    LocalFree(programPath);
    LocalFree(parameters);
    LocalFree(displayName);
    LocalFree(description);
    LocalFree(binaryPath);
}

INT_PTR CALLBACK ModifyServiceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR result = FALSE;

    if (OnServiceDialogCommon(dialog, message, wParam, lParam, &result))
        return result;
    switch (message) {
    case WM_INITDIALOG:
        // The focus is on 服务名称 already: the dialog manager must not move it.
        OnModifyServiceInit(dialog);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnModifyServiceApply(dialog);
            return TRUE;
        case IDC_HOST_SETTINGS:
            ShowHostSettings(dialog, CurrentServiceName);
            return TRUE;
        case IDC_EDIT_DEPENDENCIES:
            OnEditDependencies(dialog, CurrentServiceName);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        FreeCurrentServiceDetails();
        FreeFilledTexts();
        CloseServiceDialog(dialog);
        return TRUE;
    }
    return FALSE;
}
