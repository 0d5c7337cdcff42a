// The add mode of the service dialog: a new system service, driver or
// self-built service from the form, with the host settings chosen for it
// and, when the user asks, its first start.
#include "editing/editing.h"

#include "resources/resource.h"
#include "ui/ui.h"

// What the open add dialog keeps with it (DWLP_USER).
typedef struct ADD_DIALOG_STATE {
    SERVICE_DIALOG_REQUEST *request;
    PENDING_HOST_SETTINGS   hostSettings;   // what the host settings dialog left
} ADD_DIALOG_STATE;

static ADD_DIALOG_STATE *AddDialogState(HWND dialog)
{
    return (ADD_DIALOG_STATE *)GetWindowLongPtrW(dialog, DWLP_USER);
}

static BOOL OnAddServiceInit(HWND dialog, SERVICE_DIALOG_REQUEST *request)
{
    WCHAR caption[APP_TEXT_LENGTH];
    ADD_DIALOG_STATE *state = AllocateLocal<ADD_DIALOG_STATE>(1);

    if (!state || !request) {
        LocalFree(state);
        EndDialog(dialog, 0);
        return TRUE;
    }
    state->request = request;
    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)state);

    LoadText(IDS_ADD_CAPTION, caption, _countof(caption));
    SetServiceDialogCaption(dialog, request->context->connection, caption);
    InitServiceDialog(dialog);
    // A service that does not exist yet depends on nothing.
    ShowWindow(GetDlgItem(dialog, IDC_EDIT_DEPENDENCIES), SW_HIDE);
    SendDlgItemMessageW(dialog, IDC_START_TYPE, CB_SETCURSEL, 0, 0);
    CheckRadioButton(dialog, IDC_TYPE_SYSTEM, IDC_TYPE_SELF_BUILT, IDC_TYPE_SYSTEM);
    // Without a usable srvany.exe no self-built service can be added.
    if (!IsValidServiceProgram(SrvanyPath))
        EnableWindow(GetDlgItem(dialog, IDC_TYPE_SELF_BUILT), FALSE);
    CenterDialog(dialog);
    return TRUE;
}

// The creation, on the connection's thread: the service (self-built: with
// its host's values) and its delayed start.
typedef struct CREATION {
    SERVICE_FORM             *form;         // the host's creation may change it
    LPCWSTR                   hostPath;     // NULL: not self-built
    const HOST_SETTINGS_FORM *hostSettings;
    BOOL                      created;
} CREATION;

static BOOL CreateOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    CREATION *creation = (CREATION *)context;
    SERVICE_FORM *form = creation->form;

    if (creation->hostPath)
        creation->created = InstallHostedService(connection, form, creation->hostPath,
                                                 creation->hostSettings);
    else
        creation->created = InstallService(connection, form->programPath, form->displayName,
                                           form->serviceName, form->description,
                                           form->parameters, form->serviceType,
                                           form->startType);
    return creation->created && FinishDelayedCreation(connection, form);
}

static void OnAddServiceApply(HWND dialog, ADD_DIALOG_STATE *state)
{
    const CONTROL_CONTEXT *context = state->request->context;
    SERVICE_FORM form;

    if (!ValidateServiceForm(dialog, context->connection, TRUE))
        return;
    ReadServiceForm(dialog, &form);
    WCHAR hostPath[MAX_PATH];
    BOOL selfBuilt = IsDlgButtonChecked(dialog, IDC_TYPE_SELF_BUILT) == BST_CHECKED;
    // On another computer the host is that computer's: it is checked (and
    // copied there when the user agrees) first.
    if (selfBuilt && !PrepareHostOnComputer(dialog, context->connection, hostPath,
                                            _countof(hostPath)))
        return;
    CREATION creation = { &form, selfBuilt ? hostPath : NULL,
                          state->hostSettings.present ? &state->hostSettings.form : NULL,
                          FALSE };
    BOOL finished = CallAnswering(dialog, context->connection, CreateOnConnection, &creation,
                                  IDS_CHANGING_SERVICE);
    BOOL created = creation.created;
    if (created && !finished) {
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_DELAYED_START_FAILED,
                    IDS_APP_CAPTION);
        return;
    }
    if (!created) {
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_CREATE_FAILED,
                    IDS_APP_CAPTION);
        return;
    }
    // The host settings are the new service's now.
    state->hostSettings.present = FALSE;

    if (ShowMessage(AppInstance, dialog, FALSE, MB_YESNO | MB_ICONINFORMATION, IDS_START_NOW_ASK,
                    IDS_APP_CAPTION, form.displayName) == IDYES)
        ControlServiceByName(dialog, context, form.serviceName, CONTROL_START);
    lstrcpynW(state->request->createdName, form.serviceName,
              _countof(state->request->createdName));
    CloseServiceDialog(dialog, IDOK);
}

INT_PTR CALLBACK AddServiceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    ADD_DIALOG_STATE *state = AddDialogState(dialog);
    INT_PTR result = FALSE;

    if (OnServiceDialogCommon(dialog, message, wParam, lParam, &result))
        return result;
    switch (message) {
    case WM_INITDIALOG:
        // The focus is on 服务名称 already: the dialog manager must not move it.
        OnAddServiceInit(dialog, (SERVICE_DIALOG_REQUEST *)lParam);
        return FALSE;
    case WM_COMMAND:
        if (!state)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK:
            OnAddServiceApply(dialog, state);
            return TRUE;
        case IDC_HOST_SETTINGS:
            ShowHostSettings(dialog, state->request->context->connection, NULL,
                             &state->hostSettings);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        CloseServiceDialog(dialog, 0);
        return TRUE;
    case WM_DESTROY:
        LocalFree((HLOCAL)SetWindowLongPtrW(dialog, DWLP_USER, 0));
        return FALSE;
    }
    return FALSE;
}
