// The commands of kvsetup.exe, as the installer and the uninstaller call it:
//   find   <srvany.exe> <list file>   the services that run this srvany.exe
//   stop   <srvany.exe> <list file>   stop those that run; list the stopped
//   start  <list file> <report file>  start the listed services again; report
//                                     those that do not come back
//   remove <srvany.exe> <report file> stop and delete those services and
//                                     their event sources; report those that stay
//   running <kelvane.exe>             whether a process runs this file
//   same   <folder> <folder>          whether both paths name one folder
#include "setup/setup.h"

#include <stdlib.h>

static SERVICE_NAME_LIST *NewList(void)
{
    return (SERVICE_NAME_LIST *)LocalAlloc(LPTR, sizeof(SERVICE_NAME_LIST));
}

static int FindCommand(LPCWSTR srvany, LPCWSTR listFile)
{
    SERVICE_NAME_LIST *found = NewList();
    int code = SETUP_EXIT_FAILED;

    if (found && FindHostedServices(srvany, found) && WriteNameList(listFile, found))
        code = found->count ? SETUP_EXIT_SOME : SETUP_EXIT_NONE;
    LocalFree(found);
    return code;
}

// A stopped service's host may take a moment to end after its last report;
// the installer can replace the file only once no process has it open.
static BOOL WaitUntilReplaceable(LPCWSTR file)
{
    DWORD deadline = GetTickCount() + HOSTED_WAIT_MS;

    for (;;) {
        HANDLE handle = CreateFileW(file, GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, NULL);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return TRUE;
        }
        if (GetLastError() == ERROR_FILE_NOT_FOUND || (LONG)(GetTickCount() - deadline) >= 0)
            return GetLastError() == ERROR_FILE_NOT_FOUND;
        Sleep(200);
    }
}

static int StopCommand(LPCWSTR srvany, LPCWSTR listFile)
{
    SERVICE_NAME_LIST *found = NewList();
    SERVICE_NAME_LIST *stopped = NewList();
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    int code = SETUP_EXIT_FAILED;

    if (found && stopped && manager && FindHostedServices(srvany, found)) {
        code = SETUP_EXIT_NONE;
        for (int i = 0; i < found->count; i++) {
            BOOL wasRunning;
            if (!StopServiceAndWait(manager, found->names[i], &wasRunning))
                code = SETUP_EXIT_SOME;
            if (wasRunning)
                AddName(stopped, found->names[i]);
        }
        if (!WriteNameList(listFile, stopped))
            code = SETUP_EXIT_FAILED;
        else if (!WaitUntilReplaceable(srvany))
            code = SETUP_EXIT_SOME;
    }
    if (manager)
        CloseServiceHandle(manager);
    LocalFree(stopped);
    LocalFree(found);
    return code;
}

// Lists the services with list(source, names), runs action on each and
// writes the names of those it failed on to reportFile.
static int ForEachService(BOOL (*list)(LPCWSTR, SERVICE_NAME_LIST *), LPCWSTR source,
                          BOOL (*action)(SC_HANDLE, LPCWSTR), LPCWSTR reportFile)
{
    SERVICE_NAME_LIST *names = NewList();
    SERVICE_NAME_LIST *failed = NULL;
    SC_HANDLE manager = NULL;
    int code = SETUP_EXIT_FAILED;

    if (!names || !list(source, names))
        goto done;
    failed = NewList();
    manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    if (failed && manager) {
        for (int i = 0; i < names->count; i++) {
            if (!action(manager, names->names[i]))
                AddName(failed, names->names[i]);
        }
        code = failed->count ? SETUP_EXIT_SOME : SETUP_EXIT_NONE;
        if (!WriteNameList(reportFile, failed))
            code = SETUP_EXIT_FAILED;
    }
done:
    if (manager)
        CloseServiceHandle(manager);
    LocalFree(failed);
    LocalFree(names);
    return code;
}

static int StartCommand(LPCWSTR listFile, LPCWSTR reportFile)
{
    return ForEachService(ReadNameList, listFile, StartServiceAndWait, reportFile);
}

static int RemoveCommand(LPCWSTR srvany, LPCWSTR reportFile)
{
    return ForEachService(FindHostedServices, srvany, RemoveHostedService, reportFile);
}

// A process that runs the file keeps it from being replaced or deleted.
static int RunningCommand(LPCWSTR file, LPCWSTR unused)
{
    DWORD processId = 0;

    if (!FindProcessOfFile(file, &processId))
        return SETUP_EXIT_FAILED;
    return processId ? SETUP_EXIT_SOME : SETUP_EXIT_NONE;
}

static int SameCommand(LPCWSTR first, LPCWSTR second)
{
    return SameFilePath(first, second) ? SETUP_EXIT_NONE : SETUP_EXIT_SOME;
}

typedef struct SETUP_COMMAND {
    LPCWSTR name;
    int arguments;
    int (*run)(LPCWSTR, LPCWSTR);
} SETUP_COMMAND;

static const SETUP_COMMAND SETUP_COMMANDS[] = {
    { L"find", 2, FindCommand },
    { L"stop", 2, StopCommand },
    { L"start", 2, StartCommand },
    { L"remove", 2, RemoveCommand },
    { L"running", 1, RunningCommand },
    { L"same", 2, SameCommand },
};

int RunSetupCommand(int argc, LPWSTR *argv)
{
    for (int i = 0; i < (int)_countof(SETUP_COMMANDS); i++) {
        const SETUP_COMMAND *command = &SETUP_COMMANDS[i];
        if (argc >= 2 && lstrcmpiW(argv[1], command->name) == 0) {
            if (argc != command->arguments + 2)
                return SETUP_EXIT_FAILED;
            return command->run(argv[2], command->arguments > 1 ? argv[3] : NULL);
        }
    }
    return SETUP_EXIT_FAILED;
}
