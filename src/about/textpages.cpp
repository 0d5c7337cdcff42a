// The thanks and agreement pages: one read-only text each from the string
// table, set as Unicode so that it reads the same whatever the system's code
// page.
#include "about/about.h"

#include "resources/resource.h"

#define PAGE_TEXT_LENGTH 2048

static INT_PTR TextPageDialogProc(HWND page, UINT message, int controlId, UINT textId)
{
    if (message == WM_INITDIALOG) {
        WCHAR text[PAGE_TEXT_LENGTH];
        LoadText(textId, text, _countof(text));
        SetDlgItemTextW(page, controlId, text);
        // No focus for the text: the dialog manager would select all of it
        // and show its end instead of its heading.
        return FALSE;
    }
    return FALSE;
}

INT_PTR CALLBACK ThanksPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    return TextPageDialogProc(page, message, IDC_THANKS_TEXT, IDS_THANKS_TEXT);
}

INT_PTR CALLBACK AgreementPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    return TextPageDialogProc(page, message, IDC_AGREEMENT_TEXT, IDS_AGREEMENT_TEXT);
}
