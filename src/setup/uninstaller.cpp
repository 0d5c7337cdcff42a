// uninstall.exe, as the uninstall entry, a deployment tool or an
// administrator starts it. The uninstaller proper cannot remove the file it
// runs from, so it runs from a copy in a new folder under %TEMP%; this
// program waits for it and answers its exit code, so that whoever started
// the uninstall sees how it ended, and nothing works on in the background
// once it has returned. Afterwards it deletes the copy, and after a whole
// uninstall it moves its own file (which Windows keeps while it runs) out
// of the install folder, removes the folder and leaves the moved file to be
// deleted when Windows starts again.
#include "setup/setup.h"
#include "setup/uninstall_resource.h"

#include <sddl.h>
#include <shlwapi.h>
#include <strsafe.h>

#define FOLDER_ATTEMPTS       100
// Full control for the administrators and the system, inherited, nothing
// from the parent.
#define ADMINISTRATORS_ONLY   L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"
#define FILE_RELEASE_WAIT_MS  5000    // for the system to let go of an ended program's file
#define POLL_MS               100
#define MESSAGE_LENGTH        1024
#define INSTALL_FOLDER_SWITCH L"_?="

// The arguments of a command line: what follows the program's name (quoted
// or not) and the blanks after it.
LPCWSTR SkipProgramName(LPCWSTR commandLine)
{
    LPCWSTR next = commandLine;

    if (*next == L'"') {
        next++;
        while (*next && *next != L'"')
            next++;
        if (*next == L'"')
            next++;
    } else {
        while (*next && *next != L' ' && *next != L'\t')
            next++;
    }
    while (*next == L' ' || *next == L'\t')
        next++;
    return next;
}

// Whether the word starting at word is text, up to a blank or the end.
static BOOL WordIs(LPCWSTR word, LPCWSTR text, BOOL prefixOnly)
{
    int length = lstrlenW(text);

    if (StrCmpNW(word, text, length) != 0)
        return FALSE;
    return prefixOnly || word[length] == L'\0' || word[length] == L' ' || word[length] == L'\t';
}

// The uninstaller's own switch for a silent run: /S, in capitals, as a word
// of its own outside quotes.
BOOL HasSilentSwitch(LPCWSTR arguments)
{
    BOOL quoted = FALSE;
    BOOL wordStart = TRUE;

    for (LPCWSTR next = arguments; *next; next++) {
        if (!quoted && wordStart && WordIs(next, L"/S", FALSE))
            return TRUE;
        if (*next == L'"')
            quoted = !quoted;
        wordStart = !quoted && (*next == L' ' || *next == L'\t');
    }
    return FALSE;
}

// "<engine>" <arguments> _?=<install folder>: the uninstaller proper reads
// everything after _?= as the folder to remove, so an _?= among the given
// arguments (and what follows it) is dropped; only this one names it.
BOOL ComposeEngineCommand(LPCWSTR engine, LPCWSTR arguments, LPCWSTR installFolder,
                          LPWSTR command, int capacity)
{
    int length = 0;
    BOOL wordStart = TRUE;
    BOOL quoted = FALSE;

    for (LPCWSTR next = arguments; *next; next++) {
        if (!quoted && wordStart && WordIs(next, INSTALL_FOLDER_SWITCH, TRUE))
            break;
        if (*next == L'"')
            quoted = !quoted;
        wordStart = !quoted && (*next == L' ' || *next == L'\t');
        length++;
    }
    while (length > 0 && (arguments[length - 1] == L' ' || arguments[length - 1] == L'\t'))
        length--;

    if (FAILED(StringCchPrintfW(command, capacity, L"\"%s\" ", engine)))
        return FALSE;
    if (length > 0 &&
        (FAILED(StringCchCatNW(command, capacity, arguments, length)) ||
         FAILED(StringCchCatW(command, capacity, L" "))))
        return FALSE;
    return SUCCEEDED(StringCchCatW(command, capacity, INSTALL_FOLDER_SWITCH)) &&
           SUCCEEDED(StringCchCatW(command, capacity, installFolder));
}

// A new, empty folder of this program inside parent. Only administrators
// (elevated) and the system may change it: the uninstaller runs from it
// with administrator rights, and %TEMP% is open to every program the user
// runs without them.
static BOOL CreateUniqueFolder(LPCWSTR parent, LPWSTR folder, int capacity)
{
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    SECURITY_ATTRIBUTES security = { sizeof(security), NULL, FALSE };
    BOOL created = FALSE;

    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            ADMINISTRATORS_ONLY, SDDL_REVISION_1, &security.lpSecurityDescriptor, NULL))
        return FALSE;
    for (DWORD attempt = 0; attempt < FOLDER_ATTEMPTS && !created; attempt++) {
        WCHAR name[32];
        StringCchPrintfW(name, _countof(name), UNINSTALL_FOLDER_PREFIX L"%08lX", seed + attempt);
        if (!PathCombineW(folder, parent, name) || lstrlenW(folder) >= capacity)
            break;
        created = CreateDirectoryW(folder, &security);
        if (!created && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    LocalFree(security.lpSecurityDescriptor);
    return created;
}

// Deletes the file of a program that has just ended: the system may hold
// it for a moment after the process is gone.
static BOOL DeleteEndedProgram(LPCWSTR file)
{
    DWORD deadline = GetTickCount() + FILE_RELEASE_WAIT_MS;

    while (!DeleteFileW(file)) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return TRUE;
        if ((LONG)(GetTickCount() - deadline) >= 0)
            return FALSE;
        Sleep(POLL_MS);
    }
    return TRUE;
}

// Moves this program's own file from the install folder into folder (on
// the same volume: a running program's file can be renamed, not copied
// away) and leaves it and folder to be deleted when Windows starts again.
static BOOL MoveOwnFileInto(LPCWSTR ownFile, LPCWSTR folder)
{
    WCHAR moved[MAX_PATH];

    if (!PathCombineW(moved, folder, UNINSTALL_MOVED_NAME) || !MoveFileExW(ownFile, moved, 0))
        return FALSE;
    MoveFileExW(moved, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    MoveFileExW(folder, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    return TRUE;
}

// After a whole uninstall only this program's file is left in the install
// folder. It goes into the work folder, or, where that lies on another
// volume, into a folder of its own beside the install folder.
static void LeaveInstallFolder(LPCWSTR ownFile, LPCWSTR installFolder, LPCWSTR workFolder)
{
    BOOL moved = MoveOwnFileInto(ownFile, workFolder);

    if (!moved && GetFileAttributesW(ownFile) != INVALID_FILE_ATTRIBUTES) {
        WCHAR parent[MAX_PATH];
        WCHAR besideFolder[MAX_PATH];
        StringCchCopyW(parent, _countof(parent), installFolder);
        if (PathRemoveFileSpecW(parent) &&
            CreateUniqueFolder(parent, besideFolder, _countof(besideFolder)) &&
            !MoveOwnFileInto(ownFile, besideFolder))
            RemoveDirectoryW(besideFolder);
    }
    if (!moved)
        RemoveDirectoryW(workFolder);
    // Only an empty folder goes: what the user put there stays.
    RemoveDirectoryW(installFolder);
}

static void ReportFailure(HINSTANCE instance, BOOL silent, UINT textId, LPCWSTR file, DWORD error)
{
    WCHAR format[MESSAGE_LENGTH];
    WCHAR caption[MESSAGE_LENGTH];
    WCHAR reason[MESSAGE_LENGTH] = L"";
    WCHAR text[MESSAGE_LENGTH * 2];

    if (silent)
        return;
    LoadStringW(instance, textId, format, _countof(format));
    LoadStringW(instance, IDS_UNINSTALL_CAPTION, caption, _countof(caption));
    if (error)
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                       reason, _countof(reason), NULL);
    StringCchPrintfW(text, _countof(text), format, file, reason);
    MessageBoxW(NULL, text, caption, MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
}

int RunUninstaller(HINSTANCE instance)
{
    WCHAR ownFile[MAX_PATH];
    WCHAR installFolder[MAX_PATH];
    WCHAR engine[MAX_PATH];
    WCHAR temp[MAX_PATH];
    WCHAR workFolder[MAX_PATH];
    WCHAR copy[MAX_PATH] = L"";
    LPCWSTR arguments = SkipProgramName(GetCommandLineW());
    BOOL silent = HasSilentSwitch(arguments);
    LPWSTR command = NULL;
    STARTUPINFOW startup = { sizeof(startup) };
    PROCESS_INFORMATION process = {};
    DWORD code = UNINSTALL_EXIT_NOT_STARTED;

    DWORD length = GetModuleFileNameW(NULL, ownFile, _countof(ownFile));
    if (length == 0 || length >= _countof(ownFile))
        return UNINSTALL_EXIT_NOT_STARTED;
    StringCchCopyW(installFolder, _countof(installFolder), ownFile);
    PathRemoveFileSpecW(installFolder);
    if (!PathCombineW(engine, installFolder, UNINSTALL_ENGINE_NAME) ||
        GetFileAttributesW(engine) == INVALID_FILE_ATTRIBUTES) {
        ReportFailure(instance, silent, IDS_UNINSTALL_NO_ENGINE, engine, 0);
        return UNINSTALL_EXIT_NOT_STARTED;
    }

    // Windows does not remove a folder that is a process's current folder:
    // neither this program nor the uninstaller keeps the program folder (or
    // the work folder) as theirs.
    length = GetTempPathW(_countof(temp), temp);
    if (length == 0 || length >= _countof(temp) || !SetCurrentDirectoryW(temp) ||
        !CreateUniqueFolder(temp, workFolder, _countof(workFolder))) {
        ReportFailure(instance, silent, IDS_UNINSTALL_NOT_STARTED, engine, GetLastError());
        return UNINSTALL_EXIT_NOT_STARTED;
    }
    command = (LPWSTR)LocalAlloc(LPTR, UNINSTALL_COMMAND_LENGTH * sizeof(WCHAR));
    if (!command || !PathCombineW(copy, workFolder, UNINSTALL_COPY_NAME) ||
        !CopyFileW(engine, copy, TRUE) ||
        !ComposeEngineCommand(copy, arguments, installFolder, command, UNINSTALL_COMMAND_LENGTH) ||
        !CreateProcessW(copy, command, NULL, NULL, FALSE, 0, NULL, temp, &startup, &process)) {
        ReportFailure(instance, silent, IDS_UNINSTALL_NOT_STARTED, engine, GetLastError());
        goto done;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &code))
        code = UNINSTALL_EXIT_NOT_STARTED;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

done:
    LocalFree(command);
    if (copy[0] && !DeleteEndedProgram(copy)) {
        MoveFileExW(copy, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        MoveFileExW(workFolder, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    // The uninstaller proper deletes its own file last of the program's
    // files: when it is gone, the uninstall went through.
    if (code == 0 && GetFileAttributesW(engine) == INVALID_FILE_ATTRIBUTES)
        LeaveInstallFolder(ownFile, installFolder, workFolder);
    else
        RemoveDirectoryW(workFolder);
    return (int)code;
}
