// The add and modify dialog's form (template 112): its fields and how they
// are read, the checks of services/ run over them with their messages and
// the focus, the commands both modes share, and the control helpers and file
// chooser the options dialog uses too.
#include "editing/editing.h"

#include <commctrl.h>
#include <commdlg.h>
#include <imm.h>
#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define NAME_LIMIT            200
#define NAME_TYPING_LIMIT     1024      // more than any name may have: a longer one is said, not cut
#define ALLOWED_LENGTH_PROPERTY L"KelvaneAllowedLength"
#define DESCRIPTION_LIMIT     500
#define PATH_LIMIT            260
#define NAME_READ_LIMIT       255
#define DESCRIPTION_READ_LIMIT 511
#define PATH_READ_LIMIT       269
#define COLOR_READ_LENGTH     261
#define CHOSEN_FILE_LENGTH    262
#define FILTER_LENGTH         256
#define TITLE_LENGTH          64
#define MISSING_PATH_COLOR    RGB(255, 0, 0)
#define EXISTING_PATH_COLOR   RGB(0, 0, 0)
#define FIELD_BLANKS          L" "

// The start types in the order the combo box shows them; each kind shows
// those it can have (a driver no delayed start, a service neither boot nor
// system start), so the first three keep their places.
#define START_FOR_SERVICES 1
#define START_FOR_DRIVERS  2
static const struct {
    UINT  textId;
    DWORD startType;
    BOOL  delayed;
    int   kinds;
} StartTypes[] = {
    { IDS_START_TYPE_AUTO, SERVICE_AUTO_START, FALSE, START_FOR_SERVICES | START_FOR_DRIVERS },
    { IDS_START_TYPE_MANUAL, SERVICE_DEMAND_START, FALSE, START_FOR_SERVICES | START_FOR_DRIVERS },
    { IDS_START_TYPE_DISABLED, SERVICE_DISABLED, FALSE, START_FOR_SERVICES | START_FOR_DRIVERS },
    { IDS_START_TYPE_DELAYED, SERVICE_AUTO_START, TRUE, START_FOR_SERVICES },
    { IDS_START_TYPE_BOOT, SERVICE_BOOT_START, FALSE, START_FOR_DRIVERS },
    { IDS_START_TYPE_SYSTEM, SERVICE_SYSTEM_START, FALSE, START_FOR_DRIVERS },
};

// The labels that grey with their fields.
static const struct {
    int field;
    int label;
} FieldLabels[] = {
    { IDC_START_PARAMETERS, IDC_START_PARAMETERS_LABEL },
    { IDC_START_TYPE, IDC_START_TYPE_LABEL },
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

    if (length <= 0)
        return NULL;
    LPWSTR text = AllocateLocal<WCHAR>(length + 2);
    if (!text)
        return NULL;
    GetWindowTextW(control, text, length + 1);
    return text;
}

BOOL IsTextNonBlank(HWND control)
{
    OwnedLocal<WCHAR> text(GetControlTextAlloc(control));

    if (!text)
        return FALSE;
    StrTrimW(text, L"\n\r\t ");
    return text.Get()[0] != L'\0';
}

int FieldLimit(HWND edit)
{
    // A name field takes more than it allows, so that the check can say a
    // name is too long rather than the field cutting it without a word.
    HANDLE allowed = GetPropW(edit, ALLOWED_LENGTH_PROPERTY);
    if (allowed)
        return (int)(INT_PTR)allowed;
    return (int)SendMessageW(edit, EM_GETLIMITTEXT, 0, 0);
}

void LiftFieldLimit(HWND edit, int length)
{
    if (length <= FieldLimit(edit))
        return;
    if (GetPropW(edit, ALLOWED_LENGTH_PROPERTY))
        SetPropW(edit, ALLOWED_LENGTH_PROPERTY, (HANDLE)(INT_PTR)length);
    if (length > (int)SendMessageW(edit, EM_GETLIMITTEXT, 0, 0))
        SendMessageW(edit, EM_LIMITTEXT, (WPARAM)length, 0);
}

// A name field: typing takes up to NAME_TYPING_LIMIT characters, the checks
// allow NAME_LIMIT.
static void SetNameField(HWND edit)
{
    SetPropW(edit, ALLOWED_LENGTH_PROPERTY, (HANDLE)(INT_PTR)NAME_LIMIT);
    SendMessageW(edit, EM_LIMITTEXT, NAME_TYPING_LIMIT, 0);
}

// A path field's text as its colour judges it: without blanks around it
// and one pair of enclosing quotes.
static void ReadPathField(HWND edit, LPWSTR path, int capacity)
{
    GetWindowTextW(edit, path, capacity);
    StrTrimW(path, FIELD_BLANKS);
    StripEnclosingQuotes(path);
}

// ---- the program field's colour on another computer ----
// The program is that computer's file, reached through its administrative
// share: the connection's thread looks, so that typing never waits on the
// network, a moment after the last change. Until its answer comes the field
// keeps the edit's own colour; red only when the share answers and the file
// is not there.
#define PROGRAM_LOOK_TIMER     1
#define PROGRAM_LOOK_DELAY     300      // milliseconds after the last change
#define PROGRAM_STATE_PROPERTY L"KelvaneProgramState"   // a PROGRAM_STATE; none: not known

static volatile LONG ProgramLookSerial;

typedef struct PROGRAM_LOOK {
    CONNECTION_WORK work;
    HWND            dialog;
    UINT            serial;
    PROGRAM_STATE   state;
    WCHAR           path[COLOR_READ_LENGTH];
} PROGRAM_LOOK;

static void RunProgramLook(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    PROGRAM_LOOK *look = (PROGRAM_LOOK *)work;
    WCHAR reached[MAX_PATH];

    look->state = PROGRAM_NOT_KNOWN;
    // A UNC path is the same file from here; a relative one has no place
    // on that computer this one can reach.
    LPCWSTR file = AdministrativeSharePath(connection, look->path, reached, _countof(reached))
                       ? reached
                       : PathIsUNCW(look->path) ? look->path : NULL;
    if (!file)
        return;
    if (GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES) {
        look->state = PROGRAM_THERE;
        return;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        look->state = PROGRAM_MISSING;
}

static void ProgramLookRan(CONNECTION_WORK *work)
{
    PROGRAM_LOOK *look = (PROGRAM_LOOK *)work;

    if (work->done)
        PostMessageW(look->dialog, WM_PROGRAM_LOOKED, look->serial, look->state);
}

static const SERVICE_CONNECTION *DialogConnection(HWND dialog)
{
    return (const SERVICE_CONNECTION *)GetPropW(dialog, SERVICE_DIALOG_CONNECTION);
}

// A change of the program field on another computer: its colour is not
// known until a look after the typing pauses.
static void ProgramPathChanged(HWND dialog)
{
    RemovePropW(dialog, PROGRAM_STATE_PROPERTY);
    RemovePropW(dialog, PROGRAM_LOOK_PROPERTY);
    InvalidateRect(GetDlgItem(dialog, IDC_PROGRAM_PATH), NULL, TRUE);
    SetTimer(dialog, PROGRAM_LOOK_TIMER, PROGRAM_LOOK_DELAY, NULL);
}

static void StartProgramLook(HWND dialog)
{
    KillTimer(dialog, PROGRAM_LOOK_TIMER);
    const SERVICE_CONNECTION *connection = DialogConnection(dialog);
    if (!connection)
        return;
    PROGRAM_LOOK *look =
        (PROGRAM_LOOK *)NewConnectionWork(sizeof(PROGRAM_LOOK), RunProgramLook);
    if (!look)
        return;
    look->work.ran = ProgramLookRan;
    look->dialog = dialog;
    // Never 0, so that a dialog awaits no look until it starts one.
    do
        look->serial = (UINT)InterlockedIncrement(&ProgramLookSerial);
    while (!look->serial);
    ReadPathField(GetDlgItem(dialog, IDC_PROGRAM_PATH), look->path, _countof(look->path));
    SetPropW(dialog, PROGRAM_LOOK_PROPERTY, (HANDLE)(UINT_PTR)look->serial);
    RunConnectionWork(connection, &look->work);
    ReleaseConnectionWork(&look->work);
}

static void ProgramLooked(HWND dialog, UINT serial, PROGRAM_STATE state)
{
    // An answer about a text since changed is not this text's.
    if (!serial || serial != (UINT)(UINT_PTR)GetPropW(dialog, PROGRAM_LOOK_PROPERTY))
        return;
    RemovePropW(dialog, PROGRAM_LOOK_PROPERTY);
    if (state == PROGRAM_NOT_KNOWN)
        RemovePropW(dialog, PROGRAM_STATE_PROPERTY);
    else
        SetPropW(dialog, PROGRAM_STATE_PROPERTY, (HANDLE)(UINT_PTR)state);
    InvalidateRect(GetDlgItem(dialog, IDC_PROGRAM_PATH), NULL, TRUE);
}

static BOOL ColorRemoteProgram(HWND dialog, HDC dc, INT_PTR *result)
{
    PROGRAM_STATE state = (PROGRAM_STATE)(UINT_PTR)GetPropW(dialog, PROGRAM_STATE_PROPERTY);

    if (state != PROGRAM_THERE && state != PROGRAM_MISSING)
        return FALSE;
    SetTextColor(dc, state == PROGRAM_THERE ? EXISTING_PATH_COLOR : MISSING_PATH_COLOR);
    *result = (INT_PTR)GetStockObject(WHITE_BRUSH);
    return TRUE;
}

INT_PTR ColorPathEdit(HWND edit, HDC dc)
{
    WCHAR path[COLOR_READ_LENGTH] = L"";

    ReadPathField(edit, path, _countof(path));
    SetTextColor(dc, PathFileExistsW(path) ? EXISTING_PATH_COLOR : MISSING_PATH_COLOR);
    return (INT_PTR)GetStockObject(WHITE_BRUSH);
}

BOOL ChooseFile(LPCWSTR filter, HWND owner, LPCWSTR title, LPCWSTR initialFolder, LPWSTR path)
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
    choice.lpstrInitialDir = initialFolder;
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
    ShowKindStartTypes(dialog);

    SetNameField(Field(dialog, IDC_DISPLAY_NAME));
    SetNameField(Field(dialog, IDC_SERVICE_NAME));
    SendDlgItemMessageW(dialog, IDC_DESCRIPTION, EM_LIMITTEXT, DESCRIPTION_LIMIT, 0);
    SendDlgItemMessageW(dialog, IDC_PROGRAM_PATH, EM_LIMITTEXT, PATH_LIMIT, 0);
    SendDlgItemMessageW(dialog, IDC_START_PARAMETERS, EM_LIMITTEXT, PATH_LIMIT, 0);
    FocusAndSelectAll(Field(dialog, IDC_DISPLAY_NAME));
}

void CloseServiceDialog(HWND dialog, INT_PTR result)
{
    // The small icon was loaded for this dialog alone.
    HICON icon = (HICON)SendMessageW(dialog, WM_SETICON, ICON_SMALL, 0);

    if (icon)
        DestroyIcon(icon);
    RemovePropW(Field(dialog, IDC_DISPLAY_NAME), ALLOWED_LENGTH_PROPERTY);
    RemovePropW(Field(dialog, IDC_SERVICE_NAME), ALLOWED_LENGTH_PROPERTY);
    EndDialog(dialog, result);
}

void EnableFormField(HWND dialog, int id, BOOL enable)
{
    EnableWindow(Field(dialog, id), enable);
    for (int i = 0; i < (int)_countof(FieldLabels); i++)
        if (FieldLabels[i].field == id)
            EnableWindow(Field(dialog, FieldLabels[i].label), enable);
}

// The entry of StartTypes the combo box's selection stands for; -1 for none.
static int SelectedStartType(HWND dialog)
{
    HWND combo = Field(dialog, IDC_START_TYPE);
    int selection = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (selection < 0)
        return -1;
    LRESULT entry = SendMessageW(combo, CB_GETITEMDATA, selection, 0);
    return entry >= 0 && entry < (LRESULT)_countof(StartTypes) ? (int)entry : -1;
}

BOOL SelectStartType(HWND dialog, DWORD startType, BOOL delayed)
{
    HWND combo = Field(dialog, IDC_START_TYPE);
    int count = (int)SendMessageW(combo, CB_GETCOUNT, 0, 0);

    for (int item = 0; item < count; item++) {
        LRESULT entry = SendMessageW(combo, CB_GETITEMDATA, item, 0);
        if (entry >= 0 && entry < (LRESULT)_countof(StartTypes) &&
            StartTypes[entry].startType == startType && StartTypes[entry].delayed == delayed) {
            SendMessageW(combo, CB_SETCURSEL, item, 0);
            return TRUE;
        }
    }
    return FALSE;
}

void ShowKindStartTypes(HWND dialog)
{
    HWND combo = Field(dialog, IDC_START_TYPE);
    int kinds = IsDlgButtonChecked(dialog, IDC_TYPE_DRIVER) == BST_CHECKED ? START_FOR_DRIVERS
                                                                             : START_FOR_SERVICES;
    int chosen = SelectedStartType(dialog);

    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < (int)_countof(StartTypes); i++) {
        if (!(StartTypes[i].kinds & kinds))
            continue;
        int item = (int)SendMessageW(combo, CB_INSERTSTRING, (WPARAM)-1,
                                     (LPARAM)ProgramText(StartTypes[i].textId));
        SendMessageW(combo, CB_SETITEMDATA, item, i);
    }
    // The choice stays when the new kind has it; a delayed start becomes
    // automatic for a driver, boot and system start manual for a service.
    if (chosen < 0)
        return;
    if (!SelectStartType(dialog, StartTypes[chosen].startType, StartTypes[chosen].delayed) &&
        !SelectStartType(dialog, StartTypes[chosen].startType, FALSE))
        SelectStartType(dialog, SERVICE_DEMAND_START, FALSE);
}

static void ReadField(HWND dialog, int id, LPWSTR text, int limit, BOOL trim)
{
    GetDlgItemTextW(dialog, id, text, limit);
    if (trim)
        StrTrimW(text, L" ");
}

void ReadServiceForm(HWND dialog, SERVICE_FORM *form)
{
    int entry;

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

    entry = SelectedStartType(dialog);
    form->startType = entry >= 0 ? StartTypes[entry].startType : SERVICE_DISABLED;
    form->delayedAutoStart = entry >= 0 && StartTypes[entry].delayed;
}

LPWSTR ReadProgramPathAlloc(HWND dialog)
{
    OwnedLocal<WCHAR> text(GetControlTextAlloc(Field(dialog, IDC_PROGRAM_PATH)));

    if (!text)
        return NULL;
    StrTrimW(text, L"\n\r\t ");
    StripEnclosingQuotes(text);
    if (!text.Get()[0])
        return NULL;
    return text.Detach();
}

static int FormKind(HWND dialog)
{
    if (IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED)
        return FORM_KIND_SELF_BUILT;
    if (IsDlgButtonChecked(dialog, IDC_TYPE_SYSTEM) == BST_CHECKED)
        return FORM_KIND_SYSTEM;
    return FORM_KIND_DRIVER;
}

static int FieldControl(int field)
{
    switch (field) {
    case FORM_FIELD_DISPLAY_NAME:
        return IDC_DISPLAY_NAME;
    case FORM_FIELD_SERVICE_NAME:
        return IDC_SERVICE_NAME;
    case FORM_FIELD_PROGRAM_PATH:
        return IDC_PROGRAM_PATH;
    default:
        return 0;
    }
}

// The form's checks, on the connection's thread: they ask the other
// computer whether the names are free and whether the program is there.
typedef struct FORM_CHECK {
    const SERVICE_FORM_TEXTS *texts;
    int                       firstCheck;
    SERVICE_FORM_FAULT       *fault;
    LPWSTR                    fullPath;
} FORM_CHECK;

static BOOL CheckOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    FORM_CHECK *check = (FORM_CHECK *)context;

    return CheckServiceForm(connection, check->texts, check->firstCheck, check->fault,
                            check->fullPath);
}

BOOL ValidateServiceForm(HWND dialog, const SERVICE_CONNECTION *connection, BOOL isNew)
{
    OwnedLocal<WCHAR> displayName(GetControlTextAlloc(Field(dialog, IDC_DISPLAY_NAME)));
    OwnedLocal<WCHAR> serviceName(GetControlTextAlloc(Field(dialog, IDC_SERVICE_NAME)));
    OwnedLocal<WCHAR> programPath(GetControlTextAlloc(Field(dialog, IDC_PROGRAM_PATH)));
    SERVICE_FORM_TEXTS texts = {};
    SERVICE_FORM_FAULT fault = {};
    WCHAR fullPath[MAX_PATH];

    texts.displayName = displayName ? displayName.Get() : L"";
    texts.serviceName = serviceName ? serviceName.Get() : L"";
    texts.programPath = programPath ? programPath.Get() : L"";
    texts.displayNameLimit = FieldLimit(Field(dialog, IDC_DISPLAY_NAME));
    texts.serviceNameLimit = FieldLimit(Field(dialog, IDC_SERVICE_NAME));
    texts.kind = FormKind(dialog);
    texts.isNew = isNew;
    texts.hostPath = SrvanyPath;
    // A read-only program field shows why the stored program is kept.
    texts.programHeld = (GetWindowLongW(Field(dialog, IDC_PROGRAM_PATH), GWL_STYLE) &
                         ES_READONLY) != 0;

    for (int firstCheck = 0;; firstCheck = fault.check + 1) {
        FORM_CHECK check = { &texts, firstCheck, &fault, fullPath };
        fullPath[0] = L'\0';
        BOOL passed = CallAnswering(dialog, connection, CheckOnConnection, &check,
                                    IDS_READING_SERVICE);
        // A self-built service's program found along the search path shows
        // as the full path it will be stored with.
        if (fullPath[0])
            SetDlgItemTextW(dialog, IDC_PROGRAM_PATH, fullPath);
        if (passed)
            return TRUE;

        LPCWSTR field = fault.field ? ProgramText(FormFieldNameText(fault.field)) : L"";
        int control = FieldControl(fault.field);
        if (fault.question) {
            // Its default answer is No; only Yes goes on.
            if (ShowMessage(AppInstance, dialog, FALSE,
                            MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, fault.message,
                            IDS_APP_CAPTION, field) == IDYES)
                continue;
        } else {
            ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, fault.message,
                        IDS_APP_CAPTION, field, fault.low, fault.high);
        }
        if (control)
            FocusAndSelectAll(Field(dialog, control));
        return FALSE;
    }
}

static void OnBrowseForProgram(HWND dialog)
{
    WCHAR filter[FILTER_LENGTH];
    WCHAR title[TITLE_LENGTH];
    WCHAR path[MAX_PATH];

    LoadFileFilter(IDS_BROWSE_PROGRAM_FILTER, filter, _countof(filter));
    LoadText(IDS_BROWSE_PROGRAM_TITLE, title, _countof(title));
    // On another computer the choice starts on its system drive's
    // administrative share and is written as that computer reads it.
    const SERVICE_CONNECTION *connection = DialogConnection(dialog);
    WCHAR share[COMPUTER_NAME_LENGTH + 8] = L"";
    WCHAR remotePath[MAX_PATH];
    if (IsRemoteConnection(connection))
        StringCchPrintfW(share, _countof(share), L"%s\\C$\\", connection->computerName);
    if (!ChooseFile(filter, dialog, title, share[0] ? share : NULL, path))
        return;
    if (!IsRemoteConnection(connection))
        SetDlgItemTextW(dialog, IDC_PROGRAM_PATH, path);
    else if (PathFromAdministrativeShare(connection, path, remotePath, _countof(remotePath)))
        SetDlgItemTextW(dialog, IDC_PROGRAM_PATH, remotePath);
    else
        // This computer's file is no path of the other computer's.
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_REMOTE_CHOOSE_ON_COMPUTER,
                    IDS_APP_CAPTION, connection->computerName, connection->computerName);
}

BOOL OnServiceDialogCommon(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                           INT_PTR *result)
{
    switch (message) {
    case WM_NCDESTROY:
        RemovePropW(dialog, SERVICE_DIALOG_CONNECTION);
        RemovePropW(dialog, PROGRAM_STATE_PROPERTY);
        RemovePropW(dialog, PROGRAM_LOOK_PROPERTY);
        return FALSE;
    case WM_TIMER:
        if (wParam != PROGRAM_LOOK_TIMER)
            break;
        StartProgramLook(dialog);
        *result = TRUE;
        return TRUE;
    case WM_PROGRAM_LOOKED:
        ProgramLooked(dialog, (UINT)wParam, (PROGRAM_STATE)lParam);
        *result = TRUE;
        return TRUE;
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
                // A driver takes no arguments and has start types of its
                // own; the host's settings belong to self-built services
                // only.
                EnableFormField(dialog, IDC_START_PARAMETERS,
                                IsDlgButtonChecked(dialog, IDC_TYPE_DRIVER) != BST_CHECKED);
                ShowKindStartTypes(dialog);
                EnableWindow(Field(dialog, IDC_HOST_SETTINGS),
                             IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED);
            }
            break;
        case IDC_PROGRAM_PATH:
            // Repainted whole, so that every character takes the new colour.
            if (HIWORD(wParam) != EN_CHANGE)
                break;
            if (IsRemoteConnection(DialogConnection(dialog)))
                ProgramPathChanged(dialog);
            else
                InvalidateRect((HWND)lParam, NULL, TRUE);
            break;
        }
        break;
    case WM_CTLCOLOREDIT:
        if ((HWND)lParam != Field(dialog, IDC_PROGRAM_PATH))
            break;
        if (IsRemoteConnection(DialogConnection(dialog)))
            return ColorRemoteProgram(dialog, (HDC)wParam, result);
        *result = ColorPathEdit((HWND)lParam, (HDC)wParam);
        return TRUE;
    }
    return FALSE;
}

void SetServiceDialogCaption(HWND dialog, const SERVICE_CONNECTION *connection, LPCWSTR caption)
{
    WCHAR text[512];

    SetPropW(dialog, SERVICE_DIALOG_CONNECTION, (HANDLE)connection);
    if (!IsRemoteConnection(connection)) {
        SetWindowTextW(dialog, caption);
        return;
    }
    // A program filled in before is looked at there too.
    ProgramPathChanged(dialog);
    FormatText(text, _countof(text), IDS_REMOTE_DIALOG_CAPTION, caption,
               connection->computerName);
    SetWindowTextW(dialog, text);
}
