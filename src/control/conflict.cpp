// The dependency conflict dialog: shown before a service that others depend
// on is stopped or deleted. It lists the dependents as a tree under the
// service and offers to go on only when none of them is active.
#include "control/control.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define TITLE_FORMAT_LENGTH 255   // template text of the title, with its NUL
#define TITLE_LENGTH        310
#define ITEM_TEXT_LENGTH    501
#define SERVICE_IMAGE_COUNT 9     // images in the service bitmap

// Access that the tree needs on the service and on each dependent.
#define TREE_SERVICE_ACCESS \
    (SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS)

// Conflict dialog answer that lets the stop go ahead ("忽略并继续执行操作").
#define CONFLICT_IGNORE 1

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
    // A long name is shown whole, on as many lines as it takes.
    FitStaticToText(dialog, controlId);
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

// The text and image of a service's item: its name and display name, and
// the image of its kind and state (a dependent never shows the self-built
// images: no name is given for it).
static int DescribeServiceItem(const SERVICE_CONNECTION *connection, SC_HANDLE service,
                               LPCWSTR name, LPCWSTR imageName, LPWSTR text, int capacity,
                               DWORD *state)
{
    LPQUERY_SERVICE_CONFIGW configBlock;
    LPSERVICE_STATUS_PROCESS statusBlock;

    *state = SERVICE_STOPPED;
    if (!QueryServiceConfigAndStatus(connection, service, name, &configBlock, &statusBlock)) {
        StringCchCopyW(text, capacity, name);
        return 0;
    }
    OwnedLocal<QUERY_SERVICE_CONFIGW> config(configBlock);
    OwnedLocal<SERVICE_STATUS_PROCESS> status(statusBlock);
    *state = status.Get()->dwCurrentState;
    StringCchPrintfW(text, capacity, L"%s (%s)", name, config.Get()->lpDisplayName);
    return ServiceImageIndex(connection, status.Get()->dwServiceType, imageName,
                             status.Get()->dwCurrentState);
}

static void AddDependentServices(HWND tree, CONFLICT_REQUEST *request, SC_HANDLE service,
                                 DWORD stateFilter, HTREEITEM parent)
{
    DWORD count = 0;
    OwnedLocal<ENUM_SERVICE_STATUSW> dependents(ReadDependentServices(service, stateFilter,
                                                                      &count));

    for (DWORD i = 0; i < count; i++) {
        LPCWSTR name = dependents.Get()[i].lpServiceName;
        OwnedServiceHandle dependent(OpenConnectionService(request->connection, name,
                                                           TREE_SERVICE_ACCESS));
        if (!dependent)
            continue;

        WCHAR text[ITEM_TEXT_LENGTH];
        DWORD state;
        int image = DescribeServiceItem(request->connection, dependent, name, NULL, text,
                                        _countof(text), &state);
        if (state != SERVICE_STOPPED)
            request->dependentNotStopped = TRUE;
        HTREEITEM item = InsertServiceItem(tree, parent, text, image, 0, 0);
        AddDependentServices(tree, request, dependent, stateFilter, item);
    }
}

BOOL FillDependentsTree(HWND dialog, CONFLICT_REQUEST *request, DWORD stateFilter)
{
    HWND tree = GetDlgItem(dialog, IDC_DEPENDENTS_TREE);

    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    SetExplorerTheme(tree);
    SendMessageW(tree, TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT);

    OwnedServiceHandle service(OpenConnectionService(request->connection, request->serviceName,
                                                     TREE_SERVICE_ACCESS));
    if (!service) {
        SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
        return FALSE;
    }

    WCHAR text[ITEM_TEXT_LENGTH];
    DWORD state;
    int image = DescribeServiceItem(request->connection, service, request->serviceName,
                                    request->serviceName, text, _countof(text), &state);
    HTREEITEM root = InsertServiceItem(tree, TVI_ROOT, text, image, 1, TVIS_EXPANDED);
    AddDependentServices(tree, request, service, stateFilter, root);

    root = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    SendMessageW(tree, TVM_ENSUREVISIBLE, 0, (LPARAM)root);
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    return TRUE;
}

static CONFLICT_REQUEST *ConflictRequest(HWND dialog)
{
    return (CONFLICT_REQUEST *)GetWindowLongPtrW(dialog, DWLP_USER);
}

static BOOL OnConflictDialogInit(HWND dialog, CONFLICT_REQUEST *request)
{
    SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)request);
    SetCapture(dialog);
    HCURSOR previousCursor = SetCursor(LoadCursorW(NULL, IDC_WAIT));
    LockWindowUpdate(dialog);

    HICON icon = (HICON)LoadImageW(AppInstance, MAKEINTRESOURCEW(IDI_KELVANE), IMAGE_ICON,
                                   16, 16, 0);
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, (LPARAM)icon);

    if (!request || !request->serviceName || !request->serviceName[0]) {
        LockWindowUpdate(NULL);
        SetCursor(previousCursor);
        ReleaseCapture();
        EndDialog(dialog, 0);
        return FALSE;   // no focus for a dialog that is never shown
    }

    SetWarningTitle(dialog, IDC_CONFLICT_TITLE, request->serviceName);

    HWND tree = GetDlgItem(dialog, IDC_DEPENDENTS_TREE);
    SendMessageW(tree, TVM_SETEXTENDEDSTYLE, 0, TVS_EX_DOUBLEBUFFER | TVS_EX_FADEINOUTEXPANDOS);
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL,
                 (LPARAM)CreateImageListFromBitmap(AppInstance, IDB_SERVICE_IMAGES,
                                                   SERVICE_IMAGE_COUNT));

    request->dependentNotStopped = FALSE;
    FillDependentsTree(dialog, request, SERVICE_ACTIVE);
    EnableWindow(GetDlgItem(dialog, IDC_IGNORE_AND_CONTINUE), !request->dependentNotStopped);

    CenterDialog(dialog);
    LockWindowUpdate(NULL);
    SetCursor(previousCursor);
    ReleaseCapture();
    return TRUE;
}

static void OnConflictDialogCommand(HWND dialog, WORD id, WORD code)
{
    CONFLICT_REQUEST *request = ConflictRequest(dialog);

    switch (id) {
    case IDOK:
        SendMessageW(dialog, WM_CLOSE, 0, 0);
        break;
    case IDC_IGNORE_AND_CONTINUE:
        SendMessageW(dialog, WM_CLOSE, 0, 1);
        break;
    case IDC_SHOW_ALL:
        if (code == BN_CLICKED && request)
            FillDependentsTree(dialog, request,
                               IsDlgButtonChecked(dialog, IDC_SHOW_ALL) == BST_CHECKED
                                   ? SERVICE_STATE_ALL : SERVICE_ACTIVE);
        break;
    }
}

static void OnConflictDialogClose(HWND dialog, LPARAM goOn)
{
    EndDialog(dialog, goOn ? CONFLICT_IGNORE : 0);
}

// Neither the tree nor the dialog frees its images, and the title's bold
// font is the dialog's own.
static void OnConflictDialogDestroy(HWND dialog)
{
    HFONT font = (HFONT)SendDlgItemMessageW(dialog, IDC_CONFLICT_TITLE, WM_GETFONT, 0, 0);
    if (font && font != (HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0)) {
        SendDlgItemMessageW(dialog, IDC_CONFLICT_TITLE, WM_SETFONT, 0, FALSE);
        DeleteObject(font);
    }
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
        return OnConflictDialogInit(dialog, (CONFLICT_REQUEST *)lParam);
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

BOOL ConfirmStopWithDependents(HWND owner, const SERVICE_CONNECTION *connection,
                               LPCWSTR serviceName)
{
    CONFLICT_REQUEST request = { connection, serviceName, FALSE };

    return RunModalDialog(IDD_DEPENDENCY_CONFLICT, owner, DependencyConflictDialogProc,
                          (LPARAM)&request) == CONFLICT_IGNORE;
}
