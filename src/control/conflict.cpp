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
static void DescribeServiceItem(const SERVICE_CONNECTION *connection, SC_HANDLE service,
                                LPCWSTR name, LPCWSTR imageName, CONFLICT_ITEM *item)
{
    LPQUERY_SERVICE_CONFIGW configBlock;
    LPSERVICE_STATUS_PROCESS statusBlock;

    item->state = SERVICE_STOPPED;
    item->image = 0;
    if (!QueryServiceConfigAndStatus(connection, service, name, &configBlock, &statusBlock)) {
        StringCchCopyW(item->text, _countof(item->text), name);
        return;
    }
    OwnedLocal<QUERY_SERVICE_CONFIGW> config(configBlock);
    OwnedLocal<SERVICE_STATUS_PROCESS> status(statusBlock);
    item->state = status.Get()->dwCurrentState;
    StringCchPrintfW(item->text, _countof(item->text), L"%s (%s)", name,
                     config.Get()->lpDisplayName);
    item->image = ServiceImageIndex(connection, status.Get()->dwServiceType, imageName,
                                    status.Get()->dwCurrentState);
}

// A new item at the end of the tree; NULL without memory.
static CONFLICT_ITEM *AddConflictItem(CONFLICT_TREE *tree, int parent)
{
    SIZE_T size = (tree->count + 1) * sizeof(CONFLICT_ITEM);
    CONFLICT_ITEM *items = tree->items
                               ? (CONFLICT_ITEM *)LocalReAlloc(tree->items, size,
                                                               LMEM_MOVEABLE | LMEM_ZEROINIT)
                               : (CONFLICT_ITEM *)LocalAlloc(LPTR, size);
    if (!items)
        return NULL;
    tree->items = items;
    CONFLICT_ITEM *item = &items[tree->count++];
    item->parent = parent;
    return item;
}

static void ReadDependentItems(const SERVICE_CONNECTION *connection, SC_HANDLE service,
                               int parent, CONFLICT_TREE *tree)
{
    DWORD count = 0;
    OwnedLocal<ENUM_SERVICE_STATUSW> dependents(ReadDependentServices(service, SERVICE_STATE_ALL,
                                                                      &count));

    for (DWORD i = 0; i < count; i++) {
        LPCWSTR name = dependents.Get()[i].lpServiceName;
        OwnedServiceHandle dependent(OpenConnectionService(connection, name,
                                                           TREE_SERVICE_ACCESS));
        if (!dependent)
            continue;
        CONFLICT_ITEM *item = AddConflictItem(tree, parent);
        if (!item)
            return;
        DescribeServiceItem(connection, dependent, name, NULL, item);
        ReadDependentItems(connection, dependent, (int)(tree->count - 1), tree);
    }
}

BOOL ReadConflictTree(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                      CONFLICT_TREE *tree)
{
    tree->items = NULL;
    tree->count = 0;
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     TREE_SERVICE_ACCESS));
    if (!service)
        return FALSE;
    CONFLICT_ITEM *root = AddConflictItem(tree, -1);
    if (!root)
        return FALSE;
    DescribeServiceItem(connection, service, serviceName, serviceName, root);
    ReadDependentItems(connection, service, 0, tree);
    return TRUE;
}

void FreeConflictTree(CONFLICT_TREE *tree)
{
    LocalFree(tree->items);
    tree->items = NULL;
    tree->count = 0;
}

// Shows the tree as read: with SERVICE_ACTIVE only the dependents that are
// not stopped, and below them only theirs that are not.
static BOOL ShowConflictTree(HWND dialog, CONFLICT_REQUEST *request, const CONFLICT_TREE *read,
                             DWORD stateFilter)
{
    HWND tree = GetDlgItem(dialog, IDC_DEPENDENTS_TREE);

    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    SetExplorerTheme(tree);
    SendMessageW(tree, TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT);
    if (!read->items) {
        SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
        return FALSE;
    }
    OwnedLocal<HTREEITEM> shown(AllocateLocal<HTREEITEM>(read->count));
    if (!shown) {
        SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
        return FALSE;
    }
    for (DWORD index = 0; index < read->count; index++) {
        const CONFLICT_ITEM *item = &read->items[index];
        if (item->parent < 0) {
            shown.Get()[index] = InsertServiceItem(tree, TVI_ROOT, (LPWSTR)item->text,
                                                   item->image, 1, TVIS_EXPANDED);
            continue;
        }
        HTREEITEM parent = shown.Get()[item->parent];
        if (!parent || (stateFilter == SERVICE_ACTIVE && item->state == SERVICE_STOPPED))
            continue;
        if (item->state != SERVICE_STOPPED)
            request->dependentNotStopped = TRUE;
        shown.Get()[index] = InsertServiceItem(tree, parent, (LPWSTR)item->text, item->image, 0,
                                               0);
    }

    HTREEITEM root = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    SendMessageW(tree, TVM_ENSUREVISIBLE, 0, (LPARAM)root);
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    return TRUE;
}

BOOL FillDependentsTree(HWND dialog, CONFLICT_REQUEST *request, DWORD stateFilter)
{
    if (request->tree)
        return ShowConflictTree(dialog, request, request->tree, stateFilter);
    CONFLICT_TREE read;
    ReadConflictTree(request->connection, request->serviceName, &read);
    BOOL filled = ShowConflictTree(dialog, request, &read, stateFilter);
    FreeConflictTree(&read);
    return filled;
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

// The tree read as one piece of work.
typedef struct TREE_READING {
    CONNECTION_WORK work;
    WCHAR           name[SERVICE_NAME_LENGTH];
    CONFLICT_TREE   tree;
} TREE_READING;

static void RunTreeReading(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    TREE_READING *reading = (TREE_READING *)work;

    ReadConflictTree(connection, reading->name, &reading->tree);
}

static void FreeTreeReading(CONNECTION_WORK *work)
{
    FreeConflictTree(&((TREE_READING *)work)->tree);
}

BOOL ConfirmStopWithDependents(HWND owner, const SERVICE_CONNECTION *connection,
                               LPCWSTR serviceName)
{
    TREE_READING *reading = (TREE_READING *)NewConnectionWork(sizeof(TREE_READING),
                                                              RunTreeReading);

    if (!reading)
        return FALSE;
    reading->work.free = FreeTreeReading;
    lstrcpynW(reading->name, serviceName, _countof(reading->name));
    // 取消 of a slow computer's reading stops nothing.
    BOOL goOn = FALSE;
    if (RunWorkAnswering(owner, connection, &reading->work, IDS_READING_SERVICE)) {
        CONFLICT_REQUEST request = { connection, serviceName, FALSE, &reading->tree };
        goOn = RunModalDialog(IDD_DEPENDENCY_CONFLICT, owner, DependencyConflictDialogProc,
                              (LPARAM)&request) == CONFLICT_IGNORE;
    }
    ReleaseConnectionWork(&reading->work);
    return goOn;
}
