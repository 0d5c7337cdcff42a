// The modify mode of the service dialog: the service's stored values shown
// in the form, and what the user changed written through services/ (its
// build, apply and undo), nothing else.
#include "editing/editing.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define CAPTION_LENGTH        299
#define EXPANSION_ROOM        2048      // room for the variables a stored program path expands
#define FIELD_BLANKS          L" "
#define MESSAGE_LENGTH        128

// What the open modify dialog keeps with it (DWLP_USER): the service's
// details as read when it opened, and the texts its fields held once filled
// (null for an empty field). A field that still holds its text was not
// changed by the user, and the stored value behind it is not written.
typedef struct MODIFY_DIALOG_STATE {
    SERVICE_DIALOG_REQUEST *request;
    MODIFY_CONTENT content;
    LPWSTR filledDisplayName;
    LPWSTR filledDescription;
    LPWSTR filledProgramPath;
    LPWSTR filledParameters;
    BOOL programHeld;           // the field shows why the stored value is kept
    BOOL parametersHeld;
} MODIFY_DIALOG_STATE;

static MODIFY_DIALOG_STATE *ModifyDialogState(HWND dialog)
{
    return (MODIFY_DIALOG_STATE *)GetWindowLongPtrW(dialog, DWLP_USER);
}

static void FreeModifyDialogState(HWND dialog)
{
    MODIFY_DIALOG_STATE *state = (MODIFY_DIALOG_STATE *)SetWindowLongPtrW(dialog, DWLP_USER, 0);

    if (!state)
        return;
    FreeModifyContent(&state->content);
    LocalFree(state->filledDisplayName);
    LocalFree(state->filledDescription);
    LocalFree(state->filledProgramPath);
    LocalFree(state->filledParameters);
    LocalFree(state);
}

void ReadModifyContent(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                       MODIFY_CONTENT *content)
{
    ZeroMemory(content, sizeof(*content));
    content->detailsRead = ReadServiceDetails(connection, serviceName, &content->details);
    if (!content->detailsRead) {
        content->detailsError = GetLastError();
        FreeServiceDetails(&content->details);
        return;
    }
    DWORD serviceType = content->details.config->dwServiceType;
    if (serviceType != SERVICE_WIN32_OWN_PROCESS && serviceType != SERVICE_WIN32_SHARE_PROCESS)
        return;
    content->hostingRead = ReadHostingParameters(connection, serviceName, &content->hosting,
                                                 sizeof(content->hosting));
    if (!content->hostingRead)
        content->hostingError = GetLastError();
}

void FreeModifyContent(MODIFY_CONTENT *content)
{
    FreeServiceDetails(&content->details);
    SecureZeroMemory(content, sizeof(*content));
}

static BOOL IsDriverType(DWORD serviceType)
{
    return (serviceType & SERVICE_DRIVER) != 0;
}

// Shows the kind of service on the one enabled type button: a service is
// self-built by its marker, whatever its other values hold. *unknown tells
// that its Parameters key could not be read, so nobody can say.
static void ShowServiceType(HWND dialog, const MODIFY_CONTENT *content, DWORD serviceType,
                            HOSTING_PARAMETERS *hosting, BOOL *unknown)
{
    int shown = 0;

    *unknown = FALSE;
    for (int id = IDC_TYPE_SYSTEM; id <= IDC_TYPE_SELF_BUILT; id++)
        EnableWindow(GetDlgItem(dialog, id), FALSE);
    switch (serviceType) {
    case SERVICE_KERNEL_DRIVER:
    case SERVICE_FILE_SYSTEM_DRIVER:
        shown = IDC_TYPE_DRIVER;
        break;
    case SERVICE_WIN32_OWN_PROCESS:
    case SERVICE_WIN32_SHARE_PROCESS:
        if (content->hostingRead) {
            shown = IDC_TYPE_SELF_BUILT;
            *hosting = content->hosting;
        } else {
            shown = IDC_TYPE_SYSTEM;
            *unknown = content->hostingError != ERROR_FILE_NOT_FOUND;
        }
        break;
    }
    if (shown) {
        CheckRadioButton(dialog, IDC_TYPE_SYSTEM, IDC_TYPE_SELF_BUILT, shown);
        EnableWindow(GetDlgItem(dialog, shown), TRUE);
    }
    EnableWindow(GetDlgItem(dialog, IDC_HOST_SETTINGS), shown == IDC_TYPE_SELF_BUILT);
}

// Shows a stored value whole, the typing limit lifted to its length, and
// keeps what the field then holds. A character that changes how the text
// reads shows as its code point; TRUE when there was one.
static BOOL FillField(HWND dialog, int id, LPCWSTR text, LPWSTR *filled)
{
    HWND edit = GetDlgItem(dialog, id);
    OwnedLocal<WCHAR> shown(MarkHiddenCharactersAlloc(text, id == IDC_DESCRIPTION));
    LPCWSTR show = shown ? shown.Get() : text;
    int length = lstrlenW(show);

    LiftFieldLimit(edit, length);
    SetWindowTextW(edit, show);
    LocalFree(*filled);
    *filled = GetControlTextAlloc(edit);
    return HasHiddenCharacters(text);
}

// A program or its arguments shown with code points in place of hidden
// characters is kept as stored: the field is read-only.
static BOOL FillProgramField(HWND dialog, int id, LPCWSTR text, LPWSTR *filled)
{
    if (!FillField(dialog, id, text, filled))
        return FALSE;
    SendDlgItemMessageW(dialog, id, EM_SETREADONLY, TRUE, 0);
    if (id == IDC_PROGRAM_PATH)
        EnableWindow(GetDlgItem(dialog, IDC_BROWSE), FALSE);
    return TRUE;
}

// A stored value that the field cannot hold: the field shows its problem,
// read-only, and the value is never written from it.
static void HoldField(HWND dialog, int id, LPCWSTR problem, LPWSTR *filled)
{
    FillField(dialog, id, problem, filled);
    SendDlgItemMessageW(dialog, id, EM_SETREADONLY, TRUE, 0);
    if (id == IDC_PROGRAM_PATH)
        EnableWindow(GetDlgItem(dialog, IDC_BROWSE), FALSE);
}

// A hosted value in its field, or its problem held there; TRUE when held.
static BOOL FillHostedField(HWND dialog, int id, const HOSTING_PARAMETERS *hosting, int index,
                            LPCWSTR text, LPWSTR *filled)
{
    WCHAR problem[MESSAGE_LENGTH];

    if (hosting->values[index].state == HOSTED_VALUE_READ ||
        hosting->values[index].state == HOSTED_VALUE_ABSENT)
        return FillProgramField(dialog, id, text, filled);
    DescribeHeldValue(&hosting->values[index], problem, _countof(problem));
    HoldField(dialog, id, problem, filled);
    return TRUE;
}

static BOOL IsFieldChanged(HWND dialog, int id, LPCWSTR filled)
{
    OwnedLocal<WCHAR> text(GetControlTextAlloc(GetDlgItem(dialog, id)));
    return lstrcmpW(text ? text.Get() : L"", filled ? filled : L"") != 0;
}

// A field's text without blanks around it; null when that leaves nothing.
static LPWSTR ReadTrimmedFieldAlloc(HWND dialog, int id)
{
    OwnedLocal<WCHAR> text(GetControlTextAlloc(GetDlgItem(dialog, id)));

    if (text)
        StrTrimW(text, FIELD_BLANKS);
    if (!text || !text.Get()[0])
        return NULL;
    return text.Detach();
}

// The program and arguments of a service that is not self-built. A driver's
// binary path is a path, not a command line: it shows whole, without the
// quotes around it.
static void FillProgramFields(HWND dialog, MODIFY_DIALOG_STATE *state,
                              const QUERY_SERVICE_CONFIGW *config)
{
    LPCWSTR stored = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    int capacity = lstrlenW(stored) + EXPANSION_ROOM;
    OwnedLocal<WCHAR> path(AllocateLocal<WCHAR>(capacity));
    OwnedLocal<WCHAR> arguments(AllocateLocal<WCHAR>(capacity));

    if (!path || !arguments)
        return;
    if (IsDriverType(config->dwServiceType)) {
        StringCchCopyW(path, capacity, stored);
        StrTrimW(path, FIELD_BLANKS);
        StripEnclosingQuotes(path);
    } else if (!ResolveImagePath(stored, arguments, path, capacity, capacity, FALSE)) {
        path.Get()[0] = L'\0';
    }
    state->programHeld = FillProgramField(dialog, IDC_PROGRAM_PATH, path,
                                          &state->filledProgramPath);
    state->parametersHeld = FillProgramField(dialog, IDC_START_PARAMETERS, arguments,
                                             &state->filledParameters);
}

// The stored start type among those of the service's kind; one the kind
// cannot have (a service stored with boot start) is shown as none and kept.
static void ShowStartType(HWND dialog, const SERVICE_DETAILS *details)
{
    DWORD startType = details->config->dwStartType;

    ShowKindStartTypes(dialog);
    if (!SelectStartType(dialog, startType,
                         startType == SERVICE_AUTO_START && details->delayedAutoStart)) {
        SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, (WPARAM)-1, 0);
        EnableFormField(dialog, IDC_START_TYPE, FALSE);
    }
}

static BOOL OnModifyServiceInit(HWND dialog, SERVICE_DIALOG_REQUEST *request)
{
    WCHAR caption[CAPTION_LENGTH];
    HOSTING_PARAMETERS hosting;
    BOOL unknown;

    if (!request || !request->serviceName || !request->serviceName[0]) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    MODIFY_DIALOG_STATE *state = AllocateLocal<MODIFY_DIALOG_STATE>(1);
    if (!state) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    state->request = request;
    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)state);
    LPCWSTR serviceName = request->serviceName;
    const SERVICE_CONNECTION *connection = request->context->connection;

    FormatText(caption, _countof(caption), IDS_MODIFY_CAPTION, serviceName);
    SetServiceDialogCaption(dialog, connection, caption);
    InitServiceDialog(dialog);
    SendDlgItemMessageW(dialog, IDC_SERVICE_NAME, EM_SETREADONLY, TRUE, 0);

    // A service that cannot be read (deleted since the list was filled,
    // say) is not shown half: the dialog says so and closes.
    if (request->content) {
        state->content = *request->content;
        ZeroMemory(request->content, sizeof(*request->content));
    } else {
        ReadModifyContent(connection, serviceName, &state->content);
    }
    if (!state->content.detailsRead) {
        SetLastError(state->content.detailsError);
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_OPERATION_FAILED,
                    IDS_APP_CAPTION);
        CloseServiceDialog(dialog, 0);
        return TRUE;
    }
    const QUERY_SERVICE_CONFIGW *config = state->content.details.config;

    ZeroMemory(&hosting, sizeof(hosting));
    ShowServiceType(dialog, &state->content, config->dwServiceType, &hosting, &unknown);
    ShowStartType(dialog, &state->content.details);
    EnableFormField(dialog, IDC_START_PARAMETERS, !IsDriverType(config->dwServiceType));

    FillField(dialog, IDC_DISPLAY_NAME, config->lpDisplayName ? config->lpDisplayName : L"",
              &state->filledDisplayName);
    LiftFieldLimit(GetDlgItem(dialog, IDC_SERVICE_NAME), lstrlenW(serviceName));
    SetDlgItemTextW(dialog, IDC_SERVICE_NAME, serviceName);
    const SERVICE_DESCRIPTIONW *description = state->content.details.description;
    FillField(dialog, IDC_DESCRIPTION,
              description && description->lpDescription ? description->lpDescription : L"",
              &state->filledDescription);

    if (IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED) {
        state->programHeld = FillHostedField(dialog, IDC_PROGRAM_PATH, &hosting,
                                             HOSTED_INDEX_APPLICATION, hosting.application,
                                             &state->filledProgramPath);
        state->parametersHeld = FillHostedField(dialog, IDC_START_PARAMETERS, &hosting,
                                                HOSTED_INDEX_APPPARAMETERS,
                                                hosting.appParameters, &state->filledParameters);
    } else if (unknown) {
        // Whether the host keeps the program cannot be told: neither the
        // binary path nor the hosted values are written from here.
        WCHAR problem[MESSAGE_LENGTH];
        HOSTED_VALUE_INFO unreadable = { HOSTED_VALUE_UNREADABLE, 0, 0 };
        DescribeHeldValue(&unreadable, problem, _countof(problem));
        HoldField(dialog, IDC_PROGRAM_PATH, problem, &state->filledProgramPath);
        HoldField(dialog, IDC_START_PARAMETERS, problem, &state->filledParameters);
        state->programHeld = state->parametersHeld = TRUE;
    } else {
        FillProgramFields(dialog, state, config);
    }
    CenterDialog(dialog);
    return TRUE;
}

// A stored command line with blanks and no quotes that lets another file
// run first (C:\Program.exe before C:\Program Files\...): the user is
// offered to quote the program as the field shows it. TRUE when accepted.
static BOOL OfferToQuoteProgram(HWND dialog, const MODIFY_DIALOG_STATE *state)
{
    const QUERY_SERVICE_CONFIGW *config = state->content.details.config;
    WCHAR launched[MAX_PATH];
    BOOL shadowed = FALSE;

    if (!config || !config->lpBinaryPathName || IsDriverType(config->dwServiceType) ||
        IsDlgButtonChecked(dialog, IDC_TYPE_SYSTEM) != BST_CHECKED || state->programHeld ||
        IsFieldChanged(dialog, IDC_PROGRAM_PATH, state->filledProgramPath))
        return FALSE;
    if (!ResolveLaunchedProgram(config->lpBinaryPathName, launched, _countof(launched),
                                &shadowed) || !shadowed)
        return FALSE;
    return ShowMessage(AppInstance, dialog, FALSE, MB_YESNO | MB_ICONEXCLAMATION,
                       IDS_QUOTE_PATH_ASK, IDS_APP_CAPTION, state->request->serviceName,
                       launched) == IDYES;
}

// The change written on the connection's thread.
typedef struct CHANGE_CALL {
    const SERVICE_CHANGE *change;
    UINT                  failure;
} CHANGE_CALL;

static BOOL ApplyOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    CHANGE_CALL *call = (CHANGE_CALL *)context;

    return ApplyServiceChange(connection, call->change, &call->failure);
}

// Builds the change from the fields, writes it and says how it went.
static void OnModifyServiceApply(HWND dialog, MODIFY_DIALOG_STATE *state)
{
    const SERVICE_CONNECTION *connection = state->request->context->connection;
    LPCWSTR serviceName = state->request->serviceName;
    SERVICE_FORM form;
    SERVICE_CHANGE change = {};
    if (!ValidateServiceForm(dialog, connection, FALSE))
        return;
    BOOL quote = OfferToQuoteProgram(dialog, state);
    if (ShowMessage(AppInstance, dialog, FALSE, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
                    IDS_MODIFY_WARNING_ASK, IDS_APP_CAPTION, serviceName) != IDYES)
        return;
    ReadServiceForm(dialog, &form);

    OwnedLocal<WCHAR> displayName;
    if (IsFieldChanged(dialog, IDC_DISPLAY_NAME, state->filledDisplayName))
        displayName.Reset(ReadTrimmedFieldAlloc(dialog, IDC_DISPLAY_NAME));
    OwnedLocal<WCHAR> description(ReadTrimmedFieldAlloc(dialog, IDC_DESCRIPTION));
    OwnedLocal<WCHAR> programPath(ReadProgramPathAlloc(dialog));
    OwnedLocal<WCHAR> parameters(ReadTrimmedFieldAlloc(dialog, IDC_START_PARAMETERS));

    change.serviceName = serviceName;
    change.stored = &state->content.details;
    change.storedHadArguments = state->filledParameters != NULL;
    change.form = &form;
    change.startTypeEditable = IsWindowEnabled(GetDlgItem(dialog, IDC_START_TYPE));
    change.selfBuilt = IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED;
    WCHAR hostPath[MAX_PATH];
    ConnectionHostPath(connection, hostPath, _countof(hostPath));
    change.hostPath = hostPath;
    change.programPath = programPath;
    change.parameters = parameters;
    change.displayName = displayName;
    change.description = description;
    change.programChanged = quote || (!state->programHeld &&
                                      IsFieldChanged(dialog, IDC_PROGRAM_PATH,
                                                     state->filledProgramPath));
    change.parametersChanged = !state->parametersHeld &&
                               IsFieldChanged(dialog, IDC_START_PARAMETERS,
                                              state->filledParameters);
    change.descriptionChanged = IsFieldChanged(dialog, IDC_DESCRIPTION,
                                               state->filledDescription);

    CHANGE_CALL call = { &change, 0 };
    if (!CallAnswering(dialog, connection, ApplyOnConnection, &call, IDS_CHANGING_SERVICE)) {
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, call.failure,
                    IDS_APP_CAPTION);
        return;
    }
    ShowMessage(AppInstance, dialog, FALSE, MB_ICONINFORMATION, IDS_MODIFY_SUCCEEDED,
                IDS_APP_CAPTION, form.serviceName);
    CloseServiceDialog(dialog, IDOK);
}

INT_PTR CALLBACK ModifyServiceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    MODIFY_DIALOG_STATE *state = ModifyDialogState(dialog);
    INT_PTR result = FALSE;

    if (OnServiceDialogCommon(dialog, message, wParam, lParam, &result))
        return result;
    switch (message) {
    case WM_INITDIALOG:
        // The focus is on 服务名称 already: the dialog manager must not move it.
        OnModifyServiceInit(dialog, (SERVICE_DIALOG_REQUEST *)lParam);
        return FALSE;
    case WM_COMMAND:
        if (!state)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK:
            OnModifyServiceApply(dialog, state);
            return TRUE;
        case IDC_HOST_SETTINGS:
            ShowHostSettings(dialog, state->request->context->connection,
                             state->request->serviceName, NULL);
            return TRUE;
        case IDC_EDIT_DEPENDENCIES:
            OnEditDependencies(dialog, state->request->context->connection,
                               state->request->serviceName);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        CloseServiceDialog(dialog, 0);
        return TRUE;
    case WM_DESTROY:
        FreeModifyDialogState(dialog);
        return FALSE;
    }
    return FALSE;
}
