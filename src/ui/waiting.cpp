// Waiting for work on another thread while the window answers: the owner
// is disabled as under a modal dialog and its messages flow; a wait that
// lasts shows a progress window with 取消.
#include "ui/ui.h"

#include <commctrl.h>

#include "base/base.h"
#include "resources/resource.h"

// A wait that ends within this time shows no progress window.
#define PROGRESS_GRACE_MS 300
#define WAIT_SLICE_MS     50

static INT_PTR CALLBACK WaitingDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                          LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SendDlgItemMessageW(dialog, IDC_CONNECTING_BAR, PBM_SETMARQUEE, TRUE, 30);
        CenterDialog(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            // Without a flag to set the wait cannot be cancelled: Escape
            // does nothing.
            BOOL *cancelled = (BOOL *)GetWindowLongPtrW(dialog, DWLP_USER);
            if (cancelled)
                *cancelled = TRUE;
            return TRUE;
        }
        break;
    }
    return FALSE;
}

static HWND ShowWaitingDialog(HWND owner, LPCWSTR text, BOOL *cancelled)
{
    HWND dialog = CreateDialogParamW(AppInstance, MAKEINTRESOURCEW(IDD_CONNECTING), owner,
                                     WaitingDialogProc, (LPARAM)cancelled);

    if (!dialog)
        return NULL;
    if (!cancelled) {
        // Without 取消 the window ends below the bar.
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        RECT bar, button, window;
        GetWindowRect(GetDlgItem(dialog, IDC_CONNECTING_BAR), &bar);
        GetWindowRect(cancel, &button);
        GetWindowRect(dialog, &window);
        ShowWindow(cancel, SW_HIDE);
        SetWindowPos(dialog, NULL, 0, 0, window.right - window.left,
                     window.bottom - window.top - (button.bottom - bar.bottom),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        CenterDialog(dialog);
    }
    SetWindowTextW(dialog, AppCaption);
    SetDlgItemTextW(dialog, IDC_CONNECTING_TEXT, text);
    ShowWindow(dialog, SW_SHOW);
    return dialog;
}

// cancellable: 取消 and the program's end may end the wait; else only
// the event does (a quit that comes meanwhile is posted again after).
static BOOL WaitWithMessages(HWND owner, HANDLE event, LPCWSTR text, BOOL cancellable)
{
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0)
        return TRUE;
    BOOL wasEnabled = owner && !EnableWindow(owner, FALSE);
    BOOL cancelled = FALSE;
    BOOL quit = FALSE;
    int quitCode = 0;
    HWND progress = NULL;
    DWORD started = GetTickCount();

    while (!cancelled && !(quit && cancellable) &&
           MsgWaitForMultipleObjects(1, &event, FALSE, WAIT_SLICE_MS, QS_ALLINPUT) !=
               WAIT_OBJECT_0) {
        if (!progress && GetTickCount() - started >= PROGRESS_GRACE_MS)
            progress = ShowWaitingDialog(owner, text, cancellable ? &cancelled : NULL);
        MSG message;
        while (!(quit && cancellable) && PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = TRUE;
                quitCode = (int)message.wParam;
            } else if (!progress || !IsDialogMessageW(progress, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    // The owner is enabled before the progress window goes, so that the
    // activation comes back to it.
    if (wasEnabled)
        EnableWindow(owner, TRUE);
    if (progress)
        DestroyWindow(progress);
    if (quit)
        PostQuitMessage(quitCode);
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

BOOL WaitAnswering(HWND owner, HANDLE event, LPCWSTR text)
{
    return WaitWithMessages(owner, event, text, TRUE);
}

void WaitAnsweringToEnd(HWND owner, HANDLE event, LPCWSTR text)
{
    WaitWithMessages(owner, event, text, FALSE);
}
