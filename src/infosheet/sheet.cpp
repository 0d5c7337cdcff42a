// The information sheet: a modal tabbed dialog about one service, handed
// through its creation parameter, with its general, file, dependents,
// recovery and log-on pages. The sheet reads the service's details once; it
// and its pages keep them in the sheet's state.
#include "infosheet/infosheet.h"

#include <commctrl.h>
#include <objbase.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

// In the order of the SHEET_PAGE_ numbers.
static const TabPage SheetPages[] = {
    { IDS_TAB_GENERAL, IDD_GENERAL_PAGE, GeneralPageDialogProc },
    { IDS_TAB_FILE, IDD_FILE_PAGE, FilePageDialogProc },
    { IDS_TAB_DEPENDENTS, IDD_DEPENDENTS_PAGE, DependentsPageDialogProc },
    { IDS_TAB_RECOVERY, IDD_RECOVERY_PAGE, RecoveryPageDialogProc },
    { IDS_TAB_LOGON, IDD_LOGON_PAGE, LogonPageDialogProc },
};

SHEET_STATE *SheetStateOf(HWND window)
{
    // The sheet keeps its state, and so does each page, the tab control's
    // child.
    for (; window; window = GetParent(window)) {
        WCHAR className[8] = L"";
        if (GetClassNameW(window, className, _countof(className)) &&
            lstrcmpW(className, L"#32770") == 0) {
            SHEET_STATE *state = (SHEET_STATE *)GetWindowLongPtrW(window, DWLP_USER);
            if (state)
                return state;
        }
    }
    return NULL;
}

SHEET_STATE *KeepSheetState(HWND page, LPARAM parameter)
{
    SetWindowLongPtrW(page, DWLP_USER, parameter);
    return (SHEET_STATE *)parameter;
}

static void ReleaseSheetState(HWND dialog)
{
    OwnedLocal<SHEET_STATE> state((SHEET_STATE *)SetWindowLongPtrW(dialog, DWLP_USER, 0));

    if (!state)
        return;
    FreeSheetContent(&state.Get()->content);
    if (state.Get()->comInitialized)
        CoUninitialize();
}

// "%s 信息" becomes "<internal name> 信息".
static void SetSheetCaption(HWND dialog, LPCWSTR serviceName)
{
    WCHAR format[SHEET_CAPTION_LENGTH] = L"";
    WCHAR caption[SHEET_CAPTION_LENGTH] = L"";

    GetWindowTextW(dialog, format, _countof(format));
    StringCchPrintfW(caption, _countof(caption), format, serviceName);
    SetWindowTextW(dialog, caption);
}

static BOOL OnSheetInitDialog(HWND dialog, const SHEET_REQUEST *request)
{
    HCURSOR previous = BeginDialogWait(dialog);

    if (!request || !request->serviceName || !request->serviceName[0]) {
        WCHAR text[APP_TEXT_LENGTH];
        // The wait ends before the box: a sheet that keeps the capture would
        // keep the mouse from the box's button.
        EndDialogWait(previous);
        LoadText(IDS_NO_SELECTION, text, _countof(text));
        MessageBoxW(dialog, text, NULL, MB_OK);
        EndDialog(dialog, 0);
        return TRUE;
    }
    SHEET_STATE *state = AllocateLocal<SHEET_STATE>(1);
    if (!state) {
        EndDialogWait(previous);
        EndTabbedDialogWithoutPages(dialog);
        return TRUE;
    }
    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)state);
    state->connection = request->connection;
    // A name longer than any service's is cut to the length the sheet reads.
    StringCchCopyW(state->serviceName, _countof(state->serviceName), request->serviceName);

    // The file page's shell calls need COM.
    state->comInitialized = SUCCEEDED(CoInitialize(NULL));
    // What the pages show, read before the sheet was asked for; a sheet
    // opened without it reads it now.
    if (request->content) {
        state->content = *request->content;
        ZeroMemory(request->content, sizeof(*request->content));
    } else {
        ReadSheetContent(state->connection, state->serviceName, &state->content);
    }
    SetSheetCaption(dialog, state->serviceName);

    if (!CreateTabbedDialogPages(dialog, IDC_INFO_TAB, SheetPages, _countof(SheetPages),
                                 (LPARAM)state)) {
        ReleaseSheetState(dialog);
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
    // The pages go first: they read the state until they are destroyed.
    DestroyTabPages(dialog);
    ReleaseSheetState(dialog);
    CloseTabbedDialog(dialog, 0);
}

BOOL RunSheetCall(HWND page, const SHEET_STATE *sheet, CONNECTION_CALL call, void *context,
                  UINT progressText)
{
    WCHAR text[COMPUTER_NAME_LENGTH + 128];
    CONNECTION_WORK *work = StartConnectionCall(sheet->connection, call, context);

    if (work) {
        FormatText(text, _countof(text), progressText, sheet->connection->computerName);
        // The whole sheet waits: closed meanwhile it would free what the
        // call reads.
        WaitAnsweringToEnd(GetAncestor(page, GA_ROOT), work->finished, text);
    }
    return FinishConnectionCall(work);
}

typedef struct SHEET_CHANGE_CALL {
    LPCWSTR              serviceName;
    DWORD                access;
    UINT                 openFailure;
    SHEET_SERVICE_CHANGE change;
    void                *context;
    UINT                *failure;
} SHEET_CHANGE_CALL;

static BOOL ChangeOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    SHEET_CHANGE_CALL *call = (SHEET_CHANGE_CALL *)context;

    OwnedServiceHandle service(OpenConnectionService(connection, call->serviceName,
                                                     call->access));
    if (!service) {
        *call->failure = call->openFailure;
        return FALSE;
    }
    return call->change(service, call->context, call->failure);
}

BOOL ChangeSheetService(HWND page, const SHEET_STATE *sheet, DWORD access, UINT openFailure,
                        SHEET_SERVICE_CHANGE change, void *context, UINT *failure)
{
    SHEET_CHANGE_CALL call = { sheet->serviceName, access, openFailure, change, context,
                               failure };

    *failure = 0;
    return RunSheetCall(page, sheet, ChangeOnConnection, &call, IDS_CHANGING_SERVICE);
}

void ReportSheetChangeFailure(HWND page, const SHEET_STATE *sheet, UINT failure)
{
    if (failure) {
        ShowMessage(AppInstance, page, TRUE, MB_ICONEXCLAMATION, failure, IDS_APP_CAPTION,
                    sheet->serviceName);
    }
}

INT_PTR CALLBACK InfoSheetDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnSheetInitDialog(dialog, (const SHEET_REQUEST *)lParam);
    case WM_NOTIFY:
        if (wParam != IDC_INFO_TAB)
            return FALSE;
        OnTabbedDialogNotify((LPNMHDR)lParam);
        return TRUE;
    case WM_COMMAND:
        if (ForwardPageCommand(dialog, wParam, lParam))
            return TRUE;
        // Escape (IDCANCEL) closes the sheet as 确定 does: the pages write
        // only through their own 应用.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            SendMessageW(dialog, WM_CLOSE, 0, 0);
        return FALSE;
    case WM_CLOSE:
        OnSheetClose(dialog);
        return TRUE;
    case WM_DESTROY:
        // Closed by other means (its owner destroyed): nothing stays behind.
        DestroyTabPages(dialog);
        ReleaseSheetState(dialog);
        return FALSE;
    }
    return FALSE;
}
