// The About dialog: a tabbed dialog with the about, thanks and agreement
// pages, and a button that starts the system information tool.
#include "about/about.h"

#include <commctrl.h>
#include <shellapi.h>

#include "resources/resource.h"
#include "ui/ui.h"

// The order of the entries is the order of the tabs; each entry pairs a tab caption, a page
// template and its procedure.
static const TabPage AboutPages[ABOUT_PAGE_COUNT] = {
    { IDS_TAB_ABOUT, IDD_ABOUT_PAGE, AboutPageDialogProc },
    { IDS_TAB_THANKS, IDD_THANKS_PAGE, ThanksPageDialogProc },
    { IDS_TAB_AGREEMENT, IDD_AGREEMENT_PAGE, AgreementPageDialogProc },
};

static BOOL OnAboutInitDialog(HWND dialog)
{
    // The wait cursor is restored on both the failing and the succeeding path.
    HCURSOR previous = BeginDialogWait(dialog);
    // When the pages cannot be made, the dialog closes without them, yet TRUE is still returned.
    if (!CreateTabbedDialogPages(dialog, IDC_ABOUT_TAB, AboutPages, ABOUT_PAGE_COUNT, 0)) {
        EndDialogWait(previous);
        EndTabbedDialogWithoutPages(dialog);
        return TRUE;
    }
    CenterDialog(dialog);
    EndDialogWait(previous);
    return TRUE;
}

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnAboutInitDialog(dialog);
    case WM_NOTIFY:
        // Only the tab control's notifications are handled here; a page's own notifications, such
        // as link clicks, go to that page's procedure.
        if (wParam != IDC_ABOUT_TAB)
            return FALSE;
        OnTabbedDialogNotify((LPNMHDR)lParam);
        return TRUE;
    case WM_COMMAND:
        // A command is offered to the pages first, so only commands they leave reach the buttons
        // below.
        if (ForwardPageCommand(dialog, wParam, lParam))
            return TRUE;
        // Escape (IDCANCEL) closes the dialog as 确定 does.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            SendMessageW(dialog, WM_CLOSE, 0, 0);
        else if (LOWORD(wParam) == IDC_SYSTEM_INFO)
            ShellExecuteW(dialog, L"open", L"msinfo32", NULL, NULL, SW_SHOWNORMAL);
        return FALSE;
    case WM_CLOSE:
        // Every way of closing ends here, with result 0.
        CloseTabbedDialog(dialog, 0);
        return FALSE;
    }
    return FALSE;
}
