// The delete dialog of a service: the warning, the stop or the dependency
// conflict dialog before it, and the removal of the service with its
// event-log source.
#include "control/control.h"

#include "resources/resource.h"
#include "ui/ui.h"

static DELETE_REQUEST *DeleteRequest(HWND dialog)
{
    return (DELETE_REQUEST *)GetWindowLongPtrW(dialog, DWLP_USER);
}

static BOOL OnDeleteDialogInit(HWND dialog, DELETE_REQUEST *request)
{
    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)request);
    SendDlgItemMessageW(dialog, IDC_DELETE_ICON, STM_SETICON,
                        (WPARAM)LoadIconW(NULL, IDI_WARNING), 0);

    if (!request || !request->serviceName || !request->serviceName[0]) {
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_OPERATION_FAILED,
                    IDS_APP_CAPTION);
        EndDialog(dialog, 0);
        return FALSE;   // no focus for a dialog that is never shown
    }

    SetWarningTitle(dialog, IDC_DELETE_QUESTION, request->serviceName);

    CenterDialog(dialog);
    // 取消 takes the focus, so that Enter does not delete.
    SetFocus(GetDlgItem(dialog, IDCANCEL));
    return FALSE;
}

// The deletion, on the connection's thread: whether the service was
// deleted with its event source, and when the service itself refused it.
typedef struct DELETION {
    LPCWSTR serviceName;
    BOOL    refused;
} DELETION;

static BOOL DeleteOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    DELETION *deletion = (DELETION *)context;

    if (DeleteServiceAndEventSource(connection, deletion->serviceName))
        return TRUE;
    DWORD error = GetLastError();
    // Refused by the service itself, not by the event source's key.
    deletion->refused = error == ERROR_ACCESS_DENIED &&
                        !ServiceGrantsRights(connection, deletion->serviceName,
                                             SERVICE_RIGHTS_DELETE);
    SetLastError(error);
    return FALSE;
}

// The user confirmed: stop the service or clear its dependents first, delete
// it and report. The dialog ends saying that the deletion was tried.
static void OnDeleteConfirmed(HWND dialog, const DELETE_REQUEST *request)
{
    const CONTROL_CONTEXT *context = request->context;
    LPCWSTR name = request->serviceName;
    LPQUERY_SERVICE_CONFIGW configBlock;
    LPSERVICE_STATUS_PROCESS statusBlock;
    BOOL cancelled;
    BOOL hasDependents = FALSE;

    BOOL read = ReadConfigAndStatusAnswering(dialog, context->connection, name, &configBlock,
                                             &statusBlock, &cancelled);
    OwnedLocal<QUERY_SERVICE_CONFIGW> config(configBlock);
    OwnedLocal<SERVICE_STATUS_PROCESS> status(statusBlock);
    // 取消 of a slow computer's reading deletes nothing.
    if (cancelled) {
        EndDialog(dialog, 0);
        return;
    }
    if (!read || status.Get()->dwCurrentState != SERVICE_STOPPED) {
        // Whatever the stop comes to, the deletion follows.
        ControlServiceByName(dialog, context, name, SERVICE_CONTROL_STOP);
    } else if (!HasDependentsAnswering(dialog, context->connection, name, &hasDependents) ||
               (hasDependents && !ConfirmStopWithDependents(dialog, context->connection, name))) {
        EndDialog(dialog, 0);
        return;
    }

    DELETION deletion = { name, FALSE };
    BOOL deleted = CallAnswering(dialog, context->connection, DeleteOnConnection, &deletion,
                                 IDS_CHANGING_SERVICE);
    if (deletion.refused)
        ShowMessage(AppInstance, dialog, TRUE, MB_ICONEXCLAMATION, IDS_DELETE_REFUSED,
                    IDS_APP_CAPTION, name);
    else
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONINFORMATION,
                    deleted ? IDS_DELETE_SUCCEEDED : IDS_DELETE_FAILED, IDS_APP_CAPTION, name);
    EndDialog(dialog, DELETE_ATTEMPTED);
}

// The question's bold font is the dialog's own.
static void OnDeleteDialogDestroy(HWND dialog)
{
    HFONT font = (HFONT)SendDlgItemMessageW(dialog, IDC_DELETE_QUESTION, WM_GETFONT, 0, 0);
    if (font && font != (HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0)) {
        SendDlgItemMessageW(dialog, IDC_DELETE_QUESTION, WM_SETFONT, 0, FALSE);
        DeleteObject(font);
    }
}

INT_PTR CALLBACK DeleteServiceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnDeleteDialogInit(dialog, (DELETE_REQUEST *)lParam);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnDeleteConfirmed(dialog, DeleteRequest(dialog));
            return TRUE;
        case IDCANCEL:
            SendMessageW(dialog, WM_CLOSE, 0, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_DESTROY:
        OnDeleteDialogDestroy(dialog);
        return FALSE;
    }
    return FALSE;
}
