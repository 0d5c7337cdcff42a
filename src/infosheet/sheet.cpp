// The information sheet: a modal tabbed dialog about the service selected in
// the main list, with its general, file, dependents, recovery and log-on
// pages. The pages read
// SheetServiceName and CurrentServiceDetails while the sheet creates them.
#include "infosheet/infosheet.h"

#include <commctrl.h>
#include <objbase.h>
#include <strsafe.h>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "ui/ui.h"

WCHAR SheetServiceName[SERVICE_NAME_LENGTH];

// In the order of the SHEET_PAGE_ numbers.
static const TabPage SheetPages[] = {
    { L"常规", IDD_GENERAL_PAGE, GeneralPageDialogProc },
    { L"高级", IDD_FILE_PAGE, FilePageDialogProc },
    { L"依赖", IDD_DEPENDENTS_PAGE, DependentsPageDialogProc },
    { L"恢复", IDD_RECOVERY_PAGE, RecoveryPageDialogProc },
    { L"登录", IDD_LOGON_PAGE, LogonPageDialogProc },
};

static BOOL SheetComInitialized;   // CoInitialize succeeded: CoUninitialize at close

static void FreeServiceDetails(void)
{
    if (CurrentServiceDetails.config)
        LocalFree(CurrentServiceDetails.config);
    if (CurrentServiceDetails.description)
        LocalFree(CurrentServiceDetails.description);
    if (CurrentServiceDetails.status)
        LocalFree(CurrentServiceDetails.status);
    CurrentServiceDetails.config = NULL;
    CurrentServiceDetails.description = NULL;
    CurrentServiceDetails.status = NULL;
}

static void ReleaseSheetState(void)
{
    FreeServiceDetails();
    if (SheetComInitialized)
        CoUninitialize();
    SheetComInitialized = FALSE;
}

// "%s 信息" becomes "<internal name> 信息".
static void SetSheetCaption(HWND dialog)
{
    WCHAR format[SHEET_CAPTION_LENGTH] = L"";
    WCHAR caption[SHEET_CAPTION_LENGTH] = L"";

    GetWindowTextW(dialog, format, _countof(format));
    StringCchPrintfW(caption, _countof(caption), format, SheetServiceName);
    SetWindowTextW(dialog, caption);
}

static BOOL OnSheetInitDialog(HWND dialog)
{
    HCURSOR previous = BeginDialogWait(dialog);
    ZeroMemory(SheetServiceName, sizeof(SheetServiceName));

    int row = (int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    if (row < 0) {
        // The wait ends before the box: a sheet that keeps the capture would
        // keep the mouse from the box's button.
        EndDialogWait(previous);
        MessageBoxW(dialog, L"未选择或者选择无效，对话框即将关闭", NULL, MB_OK);
        EndDialog(dialog, 0);
        return TRUE;
    }
    ReadRowName(row, SheetServiceName, SHEET_NAME_READ_LENGTH);

    // The file page's shell calls need COM.
    SheetComInitialized = SUCCEEDED(CoInitialize(NULL));
    if (!ReadServiceDetails(&CurrentServiceDetails, SheetServiceName))
        FreeServiceDetails();
    SetSheetCaption(dialog);

    if (!CreateTabbedDialogPages(dialog, IDC_INFO_TAB, SheetPages, _countof(SheetPages))) {
        ReleaseSheetState();
        EndDialogWait(previous);
        EndTabbedDialogWithoutPages(dialog);
        return TRUE;
    }
    CenterDialog(dialog);
    EndDialogWait(previous);
    return TRUE;
}

static void OnSheetClose(HWND dialog)
{
    ReleaseSheetState();
    CloseTabbedDialog(dialog, 0);
}

UINT ChangeSheetService(DWORD access, UINT openFailure, SHEET_SERVICE_CHANGE change,
                        void *context)
{
    SC_HANDLE service = OpenServiceW(ServiceManagerHandle, SheetServiceName, access);

    if (!service)
        return openFailure;
    UINT failure = change(service, context);
    DWORD error = GetLastError();
    CloseServiceHandle(service);
    SetLastError(error);
    return failure;
}

void ReportSheetChangeFailure(HWND page, UINT failure)
{
    if (failure) {
        ShowMessage(AppInstance, page, TRUE, MB_ICONEXCLAMATION, failure, IDS_APP_CAPTION,
                    SheetServiceName);
    }
}

INT_PTR CALLBACK InfoSheetDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnSheetInitDialog(dialog);
    case WM_NOTIFY:
        if (wParam != IDC_INFO_TAB)
            return FALSE;
        OnTabbedDialogNotify((LPNMHDR)lParam);
        return TRUE;
    case WM_COMMAND:
        // Escape (IDCANCEL) does not close the sheet.
        if (LOWORD(wParam) == IDOK)
            SendMessageW(dialog, WM_CLOSE, 0, 0);
        return FALSE;
    case WM_CLOSE:
        OnSheetClose(dialog);
        return TRUE;
    }
    return FALSE;
}
