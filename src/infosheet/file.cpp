// The file page (高级): the executable behind the service (for a self-built
// service the program its host runs) with its icon, name, location, size
// and version description, and two shell actions on it.
#include "infosheet/infosheet.h"

#include <shellapi.h>
#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define HOSTED_PATH_COPY_LENGTH   259   // the Application value, at most 258 characters
#define VERSION_SUBBLOCK_LENGTH   254
#define VERSION_KEY_TEXT_LENGTH   9
#define EXTENSION_PATTERN_LENGTH  20
#define SELECT_PARAMETERS_LENGTH  279
#define WARNING_TEXT_LENGTH       (MAX_PATH + 64)

BOOL ReadFileSize(LPCWSTR path, ULONGLONG *size)
{
    // The attributes carry the size without opening the file, so a file that
    // is open already (the executable of every running service) is no
    // obstacle.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return FALSE;
    *size = ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    return TRUE;
}

// The version resource's language key: its one translation, or the user's
// language with code page 04B0 when it names none or several.
static void ChooseVersionKey(const BYTE *block, DWORD size, LPWSTR key, int capacity)
{
    const void *value;
    UINT length;

    if (FindVersionValue(block, size, L"\\VarFileInfo\\Translation", &value, &length) &&
        length == sizeof(DWORD)) {
        const BYTE *translation = (const BYTE *)value;
        WORD language = (WORD)(translation[0] | (translation[1] << 8));
        WORD codePage = (WORD)(translation[2] | (translation[3] << 8));
        StringCchPrintfW(key, capacity, L"%02X%02X%02X%02X", HIBYTE(language), LOBYTE(language),
                         HIBYTE(codePage), LOBYTE(codePage));
    } else {
        StringCchPrintfW(key, capacity, L"%04X04B0", GetUserDefaultLangID());
    }
}

void ReadVersionDescription(LPCWSTR path, LPWSTR text, int capacity)
{
    WCHAR key[VERSION_KEY_TEXT_LENGTH];
    WCHAR subBlock[VERSION_SUBBLOCK_LENGTH];
    const void *value;
    UINT length;
    DWORD size;

    text[0] = L'\0';
    OwnedLocal<BYTE> block(ReadVersionResource(path, &size));
    if (!block)
        return;
    ChooseVersionKey(block, size, key, _countof(key));
    StringCchPrintfW(subBlock, _countof(subBlock), L"\\StringFileInfo\\%s\\FileDescription", key);
    if (FindVersionValue(block, size, subBlock, &value, &length)) {
        // The text may lack its NUL; it is copied up to its length.
        const WCHAR *description = (const WCHAR *)value;
        int count = 0;
        while ((UINT)count < length && count < capacity - 1 && description[count])
            count++;
        CopyMemory(text, description, count * sizeof(WCHAR));
        text[count] = L'\0';
    }
}

// The file's own large icon for a program that exists, otherwise the
// shell's icon for files of its extension.
static HICON LoadFileIcon(LPCWSTR path, BOOL exists)
{
    SHFILEINFOW info = {};

    if (IsExecutablePath(path) && exists) {
        if (SHGetFileInfoW(path, 0, &info, sizeof(info), SHGFI_ICON))
            return info.hIcon;
        return NULL;
    }
    WCHAR pattern[EXTENSION_PATTERN_LENGTH] = L"*";
    StringCchCatW(pattern, _countof(pattern), PathFindExtensionW(path));
    StrTrimW(pattern, L".");   // "*" stays for a file without extension
    if (SHGetFileInfoW(pattern, FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                       SHGFI_USEFILEATTRIBUTES | SHGFI_ICON | SHGFI_TYPENAME | SHGFI_SYSICONINDEX))
        return info.hIcon;
    return NULL;
}

// The file shown: the hosted program of a self-built service, otherwise the
// program of the service's binary path. Empty when there is none; a hosted
// program stored as no text the page can show leaves its problem.
static void ChooseFilePagePath(SHEET_CONTENT *content, const QUERY_SERVICE_CONFIGW *config)
{
    const HOSTING_PARAMETERS &hosting = content->hosting;
    SHEET_FILE *file = &content->file;
    WCHAR launched[MAX_PATH];

    if (content->hostingRead) {
        if (hosting.held & HOSTING_APPLICATION)
            DescribeHeldValue(&hosting.values[HOSTED_INDEX_APPLICATION], file->problem,
                              _countof(file->problem));
        else
            StringCchCopyW(file->path, HOSTED_PATH_COPY_LENGTH, hosting.application);
        return;
    }
    if (config->lpBinaryPathName &&
        !ResolveImagePath(config->lpBinaryPathName, NULL, file->path, _countof(file->path), 0,
                          TRUE))
        file->path[0] = L'\0';
    // A program's file is the one the manager runs: for an unquoted command
    // line with blanks, the first part of it that names a file.
    if (!(config->dwServiceType & SERVICE_DRIVER) && config->lpBinaryPathName &&
        ResolveLaunchedProgram(config->lpBinaryPathName, launched, _countof(launched),
                               &file->shadowed) &&
        lstrcmpiW(launched, file->path) != 0)
        StringCchCopyW(file->path, _countof(file->path), launched);
}

void ReadSheetFile(const SERVICE_CONNECTION *connection, SHEET_CONTENT *content)
{
    SHEET_FILE *file = &content->file;
    const QUERY_SERVICE_CONFIGW *config = content->details.config;

    if (!config)
        return;
    ChooseFilePagePath(content, config);
    if (file->problem[0])
        return;
    // Another computer's file is read (and opened) through its
    // administrative share; why it cannot be is said in its description.
    if (!AdministrativeSharePath(connection, file->path, file->reachedPath,
                                 _countof(file->reachedPath)))
        StringCchCopyW(file->reachedPath, _countof(file->reachedPath), file->path);
    file->exists = PathFileExistsW(file->reachedPath);
    if (file->exists) {
        ReadFileSize(file->reachedPath, &file->size);
        ReadVersionDescription(file->reachedPath, file->description,
                               _countof(file->description));
    } else if (IsRemoteConnection(connection) && file->path[0]) {
        file->error = GetFileAttributesW(file->reachedPath) == INVALID_FILE_ATTRIBUTES
                          ? GetLastError() : 0;
    }
    file->icon = LoadFileIcon(file->reachedPath, file->exists);
}

// The file of a service on another computer cannot be read through the
// administrative share: the description says where it was looked for and
// the system's reason.
static void ShowUnreachableRemoteFile(HWND page, const SHEET_FILE *file)
{
    WCHAR systemText[VERSION_TEXT_LENGTH] = L"";
    WCHAR text[VERSION_TEXT_LENGTH + MAX_PATH * 2];

    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, file->error,
                   0x400, systemText, _countof(systemText), NULL);
    StrTrimW(systemText, L" \r\n\t");
    FormatText(text, _countof(text), IDS_REMOTE_FILE_UNREACHABLE, file->reachedPath, file->error,
               systemText);
    SetDlgItemTextW(page, IDC_FILE_DESCRIPTION, text);
}

static void FillFilePage(HWND page, SHEET_STATE *sheet)
{
    SHEET_FILE *file = &sheet->content.file;
    LPCWSTR path = sheet->filePagePath;

    const QUERY_SERVICE_CONFIGW *config = sheet->content.details.config;
    if (!config)
        return;
    StringCchCopyW(sheet->filePagePath, _countof(sheet->filePagePath), file->path);
    StringCchCopyW(sheet->fileReachedPath, _countof(sheet->fileReachedPath), file->reachedPath);
    // The command line as stored, and a warning when it lets another file
    // run first than the one it reads as.
    ShowMarkedText(GetDlgItem(page, IDC_FILE_COMMAND_LINE),
                   config->lpBinaryPathName ? config->lpBinaryPathName : L"", FALSE);
    if (file->shadowed) {
        WCHAR warning[WARNING_TEXT_LENGTH];
        OwnedLocal<WCHAR> shown(MarkHiddenCharactersAlloc(path, FALSE));
        FormatText(warning, _countof(warning), IDS_UNQUOTED_PATH_WARNING, shown ? shown.Get() : path);
        SetDlgItemTextW(page, IDC_FILE_WARNING, warning);
    }
    if (file->problem[0]) {
        SetDlgItemTextW(page, IDC_FILE_LOCATION, file->problem);
        EnableWindow(GetDlgItem(page, IDC_FILE_OPEN_LOCATION), FALSE);
        EnableWindow(GetDlgItem(page, IDC_FILE_PROPERTIES), FALSE);
        return;
    }
    // A path with characters that change how it reads shows them as code
    // points, whole.
    if (HasHiddenCharacters(path))
        ShowMarkedText(GetDlgItem(page, IDC_FILE_LOCATION), path, FALSE);
    else if (path[0])
        PathSetDlgItemPathW(page, IDC_FILE_LOCATION, path);

    if (file->exists) {
        WCHAR sizeText[FILE_SIZE_TEXT_LENGTH] = L"";
        StrFormatByteSizeW((LONGLONG)file->size, sizeText, _countof(sizeText));
        SetDlgItemTextW(page, IDC_FILE_SIZE, sizeText);
        SetDlgItemTextW(page, IDC_FILE_DESCRIPTION, file->description);
    } else {
        if (IsRemoteConnection(sheet->connection) && path[0])
            ShowUnreachableRemoteFile(page, file);
        EnableWindow(GetDlgItem(page, IDC_FILE_OPEN_LOCATION), FALSE);
        EnableWindow(GetDlgItem(page, IDC_FILE_PROPERTIES), FALSE);
    }
    ShowMarkedText(GetDlgItem(page, IDC_FILE_NAME), PathFindFileNameW(path), FALSE);

    // The page frees the icon when it goes.
    if (file->icon)
        SendDlgItemMessageW(page, IDC_FILE_ICON, STM_SETICON, (WPARAM)file->icon, 0);
    file->icon = NULL;
}

void BuildSelectParameters(LPCWSTR path, LPWSTR parameters, int capacity)
{
    StringCchPrintfW(parameters, capacity, L"/e,/select,\"%s\"", path);
}

// Explorer with the file selected.
static void OpenFileLocation(const SHEET_STATE *sheet)
{
    WCHAR parameters[SELECT_PARAMETERS_LENGTH];
    SHELLEXECUTEINFOW execute = {};

    if (!sheet->content.details.config)
        return;
    BuildSelectParameters(sheet->fileReachedPath, parameters, _countof(parameters));
    execute.cbSize = sizeof(execute);
    execute.lpVerb = L"open";
    execute.lpFile = L"Explorer.exe";
    execute.lpParameters = parameters;
    execute.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&execute);
}

// The shell's properties sheet of the file.
static void ShowFileProperties(HWND page, const SHEET_STATE *sheet)
{
    SHELLEXECUTEINFOW execute = {};

    execute.cbSize = sizeof(execute);
    execute.fMask = SEE_MASK_INVOKEIDLIST | SEE_MASK_FLAG_NO_UI;
    execute.hwnd = page;
    execute.lpVerb = L"properties";
    execute.lpFile = sheet->fileReachedPath;
    ShellExecuteExW(&execute);
}

INT_PTR CALLBACK FilePageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    SHEET_STATE *sheet = (SHEET_STATE *)GetWindowLongPtrW(page, DWLP_USER);

    switch (message) {
    case WM_INITDIALOG:
        FillFilePage(page, KeepSheetState(page, lParam));
        return TRUE;
    case WM_COMMAND:
        if (!sheet)
            return FALSE;
        if (LOWORD(wParam) == IDC_FILE_OPEN_LOCATION)
            OpenFileLocation(sheet);
        else if (LOWORD(wParam) == IDC_FILE_PROPERTIES)
            ShowFileProperties(page, sheet);
        return FALSE;
    case WM_DESTROY: {
        // The icon the shell handed over is the page's to free.
        HICON icon = (HICON)SendDlgItemMessageW(page, IDC_FILE_ICON, STM_GETICON, 0, 0);
        if (icon)
            DestroyIcon(icon);
        return FALSE;
    }
    }
    return FALSE;
}
