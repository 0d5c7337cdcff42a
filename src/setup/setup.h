// kvsetup.exe: the installer's and the uninstaller's helper for the
// self-built services that run the installed srvany.exe. It finds them,
// stops them before an upgrade and starts them again afterwards, and removes
// them (with their event sources) when the user chooses to uninstall anyway.
// It also tells whether the installed kelvane.exe runs and whether two paths
// name one folder.
//
// uninstall.exe: what the uninstall entry and the administrator start. It
// runs the uninstaller proper from a copy in a folder of its own, waits for
// it, answers its exit code and removes the copy.
#pragma once

#include <windows.h>

#define HOSTED_NAME_LENGTH   257        // a service name and its terminator
#define HOSTED_LIST_CAPACITY 1024       // services one list holds
#define HOSTED_WAIT_MS       30000      // longest wait for a service to stop or start

// A list of service names, in the order the Service Control Manager gave
// them or the list file held them.
typedef struct SERVICE_NAME_LIST {
    int count;
    WCHAR names[HOSTED_LIST_CAPACITY][HOSTED_NAME_LENGTH];
} SERVICE_NAME_LIST;

// hostedservices.cpp
BOOL ImageBinaryPath(LPCWSTR imagePath, LPWSTR binary, int capacity);
BOOL SameFilePath(LPCWSTR first, LPCWSTR second);
BOOL ImagePathRunsFile(LPCWSTR imagePath, LPCWSTR file);
BOOL FindHostedServices(LPCWSTR srvany, SERVICE_NAME_LIST *list);
BOOL StopServiceAndWait(SC_HANDLE manager, LPCWSTR name, BOOL *wasRunning);
BOOL StartServiceAndWait(SC_HANDLE manager, LPCWSTR name);
BOOL RemoveHostedService(SC_HANDLE manager, LPCWSTR name);
BOOL DeleteEventSource(LPCWSTR serviceName);

// processes.cpp
BOOL FindProcessOfFile(LPCWSTR file, DWORD *processId);

// listfile.cpp
BOOL WriteNameList(LPCWSTR file, const SERVICE_NAME_LIST *list);
BOOL ReadNameList(LPCWSTR file, SERVICE_NAME_LIST *list);
void AddName(SERVICE_NAME_LIST *list, LPCWSTR name);

// commands.cpp: one function per command of kvsetup.exe; each answers the
// process's exit code.
#define SETUP_EXIT_NONE    0            // nothing found, everything done, the same folder
#define SETUP_EXIT_SOME    1            // services or a process found, some not done, another folder
#define SETUP_EXIT_FAILED  2            // the services or processes could not be listed, or bad arguments
int RunSetupCommand(int argc, LPWSTR *argv);

// uninstaller.cpp: uninstall.exe. The uninstaller proper (made by the
// installer) lies beside it under UNINSTALL_ENGINE_NAME; it runs from a copy
// in a new folder under %TEMP%, with the arguments uninstall.exe was given
// and the install folder after "_?=".
#define UNINSTALL_ENGINE_NAME      L"uninstall.dat"
#define UNINSTALL_COPY_NAME        L"uninstall.exe"
#define UNINSTALL_MOVED_NAME       L"kelvane-uninstall.exe"
#define UNINSTALL_FOLDER_PREFIX    L"kelvane-uninstall-"
#define UNINSTALL_COMMAND_LENGTH   32768
#define UNINSTALL_EXIT_NOT_STARTED 7    // the uninstaller proper is missing or did not start
LPCWSTR SkipProgramName(LPCWSTR commandLine);
BOOL HasSilentSwitch(LPCWSTR arguments);
BOOL ComposeEngineCommand(LPCWSTR engine, LPCWSTR arguments, LPCWSTR installFolder,
                          LPWSTR command, int capacity);
int RunUninstaller(HINSTANCE instance);
