// Deleting the selected service: the warning dialog, the stop or the
// dependency conflict dialog before it, and the removal of the service with
// its event-log source.
#include "control/control.h"

#include <strsafe.h>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "ui/ui.h"

#define EVENT_SOURCE_KEY_LENGTH 512
#define EVENT_SOURCE_KEY_FORMAT L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s"

static HFONT DeleteQuestionFont;   // bold font of the open dialog's question
// The service the open dialog names: read once when it opens, so that what
// is deleted is what the user was asked about, wherever the selection moves.
static WCHAR DeleteServiceName[SERVICE_NAME_LENGTH];

BOOL DeleteServiceAndEventSource(SC_HANDLE manager, LPCWSTR serviceName)
{
    SC_HANDLE own = NULL;
    SC_HANDLE service = NULL;
    BOOL result = FALSE;

    // The name ends a registry path below: an empty one, or one with a path
    // separator, would name the log's own key or another one.
    if (!serviceName || !*serviceName || wcspbrk(serviceName, L"\\/"))
        return FALSE;

    if (!manager) {
        own = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
        if (!own)
            return FALSE;
        manager = own;
    }

    service = OpenServiceW(manager, serviceName, SERVICE_ALL_ACCESS);
    if (service) {
        // A stop request only: the manager removes the entry once the
        // service has stopped and its handles are closed.
        SERVICE_STATUS status;
        if (QueryServiceStatus(service, &status) &&
            (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED))
            ControlService(service, SERVICE_CONTROL_STOP, &status);
        if (!DeleteService(service))
            goto done;
    } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
        goto done;
    }

    {
        WCHAR keyPath[EVENT_SOURCE_KEY_LENGTH];
        if (FAILED(StringCchPrintfW(keyPath, _countof(keyPath), EVENT_SOURCE_KEY_FORMAT,
                                    serviceName)))
            goto done;
        LONG error = RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath);
        result = error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
        if (!result)
            SetLastError((DWORD)error);
    }

done:
    if (service)
        CloseServiceHandle(service);
    if (own)
        CloseServiceHandle(own);
    return result;
}

static BOOL OnDeleteDialogInit(HWND dialog)
{
    SendDlgItemMessageW(dialog, IDC_DELETE_ICON, STM_SETICON,
                        (WPARAM)LoadIconW(NULL, IDI_WARNING), 0);

    DeleteServiceName[0] = L'\0';
    if (ReadSelectedServiceName(DeleteServiceName, _countof(DeleteServiceName)) < 0 ||
        !DeleteServiceName[0]) {
        ShowMessage(AppInstance, dialog, FALSE, MB_ICONEXCLAMATION, IDS_OPERATION_FAILED,
                    IDS_APP_CAPTION);
        EndDialog(dialog, 0);
        return FALSE;   // no focus for a dialog that is never shown
    }

    DeleteQuestionFont = SetWarningTitle(dialog, IDC_DELETE_QUESTION, DeleteServiceName);

    CenterDialog(dialog);
    // 取消 takes the focus, so that Enter does not delete.
    SetFocus(GetDlgItem(dialog, IDCANCEL));
    return FALSE;
}

// The user confirmed: stop the service or clear its dependents first, delete
// it, report and refresh the list.
static void OnDeleteConfirmed(HWND dialog)
{
    // The stop's own dialogs may rewrite CurrentServiceName, never this copy.
    WCHAR name[SERVICE_NAME_LENGTH];
    DWORD state = 0;

    StringCchCopyW(name, _countof(name), DeleteServiceName);
    if (!QueryServiceState(name, &state, NULL) || state != SERVICE_STOPPED) {
        // Whatever the stop comes to, the deletion follows.
        ControlServiceByName(dialog, name, SERVICE_CONTROL_STOP);
    } else if (HasDependentServices(name) &&
               RunModalDialog(IDD_DEPENDENCY_CONFLICT, dialog, DependencyConflictDialogProc,
                              (LPARAM)name) != 1) {
        SendMessageW(dialog, WM_CLOSE, 0, 0);
        return;
    }

    BOOL deleted = DeleteServiceAndEventSource(ServiceManagerHandle, name);
    ShowMessage(AppInstance, dialog, FALSE, MB_ICONINFORMATION,
                deleted ? IDS_DELETE_SUCCEEDED : IDS_DELETE_FAILED, IDS_APP_CAPTION, name);
    SendMessageW(MainWindow, WM_COMMAND, IDM_REFRESH, 0);
    SendMessageW(dialog, WM_CLOSE, 0, 0);
}

static void OnDeleteDialogClose(HWND dialog)
{
    if (DeleteQuestionFont) {
        SendDlgItemMessageW(dialog, IDC_DELETE_QUESTION, WM_SETFONT, 0, FALSE);
        DeleteObject(DeleteQuestionFont);
        DeleteQuestionFont = NULL;
    }
    EndDialog(dialog, 0);
}

INT_PTR CALLBACK DeleteServiceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnDeleteDialogInit(dialog);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnDeleteConfirmed(dialog);
            return TRUE;
        case IDCANCEL:
            SendMessageW(dialog, WM_CLOSE, 0, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        OnDeleteDialogClose(dialog);
        return TRUE;
    }
    return FALSE;
}
