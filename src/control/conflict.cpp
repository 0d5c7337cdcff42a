// The dependency conflict dialog: shown before a service that others depend
// on is stopped or deleted. It lists the dependents as a tree under the
// service and offers to go on only when none of them is active.
#include "control/control.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "ui/ui.h"

#define TITLE_FORMAT_LENGTH 255   // template text of the title, with its NUL
#define TITLE_LENGTH        310
#define ITEM_TEXT_LENGTH    501
#define SERVICE_IMAGE_COUNT 9     // images in the service bitmap

// Access that the tree needs on the service and on each dependent.
#define TREE_SERVICE_ACCESS \
    (SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS)

BOOL DependentNotStopped;          // a listed dependent is in a state other than stopped

static HFONT ConflictTitleFont;    // bold font of the open dialog's title

HFONT SetWarningTitle(HWND dialog, int controlId, LPCWSTR serviceName)
{
    WCHAR format[TITLE_FORMAT_LENGTH] = L"";
    WCHAR title[TITLE_LENGTH];
    GetDlgItemTextW(dialog, controlId, format, _countof(format));
    StringCchPrintfW(title, _countof(title), format, serviceName);
    SetDlgItemTextW(dialog, controlId, title);

    // Bold, scaled for the dialog's screen. The title is Chinese:
    // GB2312_CHARSET makes the font mapper take a face that has its glyphs
    // even where 宋体 is missing or the system code page is not 936.
    HDC dc = GetDC(dialog);
    int height = -MulDiv(12, GetDeviceCaps(dc, LOGPIXELSY), 84);
    ReleaseDC(dialog, dc);
    HFONT font = CreateFontW(height, 0, 0, 0, FW_BOLD, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, FF_SWISS,
                             L"宋体");
    SendDlgItemMessageW(dialog, controlId, WM_SETFONT, (WPARAM)font, FALSE);
    return font;
}

// Inserts one service under parent, sorted among its siblings.
static HTREEITEM InsertServiceItem(HWND tree, HTREEITEM parent, LPWSTR text, int image,
                                   LPARAM param, UINT state)
{
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_SORT;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
    insert.item.pszText = text;
    insert.item.iImage = image;
    insert.item.iSelectedImage = image;
    insert.item.lParam = param;
    insert.item.state = state;
    insert.item.stateMask = state;
    return (HTREEITEM)SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&insert);
}

void AddDependentServices(HWND tree, SC_HANDLE service, DWORD stateFilter, HTREEITEM parent)
{
    LPENUM_SERVICE_STATUSW dependents = NULL;
    DWORD needed = 0;
    DWORD count = 0;

    // Success with no buffer means there is nothing to list.
    if (EnumDependentServicesW(service, stateFilter, NULL, 0, &needed, &count) ||
        GetLastError() != ERROR_MORE_DATA)
        return;
    dependents = (LPENUM_SERVICE_STATUSW)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed);
    if (!dependents)
        return;
    if (!EnumDependentServicesW(service, stateFilter, dependents, needed, &needed, &count))
        goto done;

    for (DWORD i = 0; i < count; i++) {
        LPCWSTR name = dependents[i].lpServiceName;
        SC_HANDLE dependent = OpenServiceW(ServiceManagerHandle, name, TREE_SERVICE_ACCESS);
        if (!dependent)
            continue;

        WCHAR text[ITEM_TEXT_LENGTH];
        int image = 0;
        LPQUERY_SERVICE_CONFIGW config;
        LPSERVICE_STATUS_PROCESS status;
        if (QueryServiceConfigAndStatus(dependent, name, &config, &status)) {
            if (status->dwCurrentState != SERVICE_STOPPED)
                DependentNotStopped = TRUE;
            StringCchPrintfW(text, _countof(text), L"%s (%s)", name, config->lpDisplayName);
            // No name: a dependent never shows the self-built images.
            image = ServiceImageIndex(status->dwServiceType, NULL, status->dwCurrentState);
            LocalFree(config);
            LocalFree(status);
        } else {
            StringCchCopyW(text, _countof(text), name);
        }

        HTREEITEM item = InsertServiceItem(tree, parent, text, image, 0, 0);
        AddDependentServices(tree, dependent, stateFilter, item);
        CloseServiceHandle(dependent);
    }

done:
    HeapFree(GetProcessHeap(), 0, dependents);
}

BOOL FillDependentsTree(LPCWSTR serviceName, HWND dialog, DWORD stateFilter)
{
    HWND tree = GetDlgItem(dialog, IDC_DEPENDENTS_TREE);
    SC_HANDLE service = NULL;

    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    SetExplorerTheme(tree);
    SendMessageW(tree, TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT);

    if (ServiceManagerHandle)
        service = OpenServiceW(ServiceManagerHandle, serviceName, TREE_SERVICE_ACCESS);
    if (!service) {
        SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
        return FALSE;
    }

    WCHAR text[ITEM_TEXT_LENGTH];
    int image = 0;
    LPQUERY_SERVICE_CONFIGW config;
    LPSERVICE_STATUS_PROCESS status;
    if (QueryServiceConfigAndStatus(service, serviceName, &config, &status)) {
        StringCchPrintfW(text, _countof(text), L"%s (%s)", serviceName, config->lpDisplayName);
        image = ServiceImageIndex(status->dwServiceType, serviceName, status->dwCurrentState);
        LocalFree(config);
        LocalFree(status);
    } else {
        StringCchCopyW(text, _countof(text), serviceName);
    }
    HTREEITEM root = InsertServiceItem(tree, TVI_ROOT, text, image, 1, TVIS_EXPANDED);

    AddDependentServices(tree, service, stateFilter, root);

    CloseServiceHandle(service);
    root = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    SendMessageW(tree, TVM_ENSUREVISIBLE, 0, (LPARAM)root);
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    return TRUE;
}

static BOOL OnConflictDialogInit(HWND dialog, LPCWSTR serviceName)
{
    SetCapture(dialog);
    HCURSOR previousCursor = SetCursor(LoadCursorW(NULL, IDC_WAIT));
    LockWindowUpdate(dialog);

    HICON icon = (HICON)LoadImageW(AppInstance, MAKEINTRESOURCEW(IDI_KELVANE), IMAGE_ICON,
                                   16, 16, 0);
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, (LPARAM)icon);

    if (!serviceName || !serviceName[0]) {
        LockWindowUpdate(NULL);
        SetCursor(previousCursor);
        ReleaseCapture();
        EndDialog(dialog, 0);
        return FALSE;   // no focus for a dialog that is never shown
    }

    ConflictTitleFont = SetWarningTitle(dialog, IDC_CONFLICT_TITLE, serviceName);

    HWND tree = GetDlgItem(dialog, IDC_DEPENDENTS_TREE);
    SendMessageW(tree, TVM_SETEXTENDEDSTYLE, 0, TVS_EX_DOUBLEBUFFER | TVS_EX_FADEINOUTEXPANDOS);
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL,
                 (LPARAM)CreateImageListFromBitmap(AppInstance, IDB_SERVICE_IMAGES,
                                                   SERVICE_IMAGE_COUNT));

    DependentNotStopped = FALSE;
    FillDependentsTree(serviceName, dialog, SERVICE_ACTIVE);

    // The check box refills the tree from this name; the caller may have
    // passed the buffer itself.
    if (serviceName != CurrentServiceName) {
        CurrentServiceName[0] = L'\0';
        StringCchCopyW(CurrentServiceName, _countof(CurrentServiceName), serviceName);
    }

    EnableWindow(GetDlgItem(dialog, IDC_IGNORE_AND_CONTINUE), !DependentNotStopped);

    CenterDialog(dialog);
    LockWindowUpdate(NULL);
    SetCursor(previousCursor);
    ReleaseCapture();
    return TRUE;
}

static void OnConflictDialogCommand(HWND dialog, WORD id, WORD code)
{
    switch (id) {
    case IDOK:
        SendMessageW(dialog, WM_CLOSE, 0, 0);
        break;
    case IDC_IGNORE_AND_CONTINUE:
        SendMessageW(dialog, WM_CLOSE, 0, 1);
        break;
    case IDC_SHOW_ALL:
        if (code == BN_CLICKED)
            FillDependentsTree(CurrentServiceName, dialog,
                               IsDlgButtonChecked(dialog, IDC_SHOW_ALL) == BST_CHECKED
                                   ? SERVICE_STATE_ALL : SERVICE_ACTIVE);
        break;
    }
}

static void OnConflictDialogClose(HWND dialog, LPARAM goOn)
{
    if (ConflictTitleFont) {
        SendDlgItemMessageW(dialog, IDC_CONFLICT_TITLE, WM_SETFONT, 0, FALSE);
        DeleteObject(ConflictTitleFont);
        ConflictTitleFont = NULL;
    }
    EndDialog(dialog, goOn ? 1 : 0);
}

// Neither the tree nor the dialog frees its images.
static void OnConflictDialogDestroy(HWND dialog)
{
    HIMAGELIST images = (HIMAGELIST)SendDlgItemMessageW(dialog, IDC_DEPENDENTS_TREE,
                                                        TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
    if (images)
        ImageList_Destroy(images);
    HICON icon = (HICON)SendMessageW(dialog, WM_SETICON, ICON_SMALL, 0);
    if (icon)
        DestroyIcon(icon);
}

INT_PTR CALLBACK DependencyConflictDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                              LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnConflictDialogInit(dialog, (LPCWSTR)lParam);
    case WM_COMMAND:
        OnConflictDialogCommand(dialog, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_CLOSE:
        OnConflictDialogClose(dialog, lParam);
        return TRUE;
    case WM_DESTROY:
        OnConflictDialogDestroy(dialog);
        return FALSE;
    }
    return FALSE;
}
