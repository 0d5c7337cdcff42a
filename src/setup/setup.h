// kvsetup.exe: the installer's and the uninstaller's helper for the
// self-built services that run the installed srvany.exe. It finds them,
// stops them before an upgrade and starts them again afterwards, and removes
// them when the user chooses to uninstall anyway.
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

// listfile.cpp
BOOL WriteNameList(LPCWSTR file, const SERVICE_NAME_LIST *list);
BOOL ReadNameList(LPCWSTR file, SERVICE_NAME_LIST *list);
void AddName(SERVICE_NAME_LIST *list, LPCWSTR name);

// commands.cpp: one function per command of kvsetup.exe; each answers the
// process's exit code.
#define SETUP_EXIT_NONE    0            // nothing found, or everything done
#define SETUP_EXIT_SOME    1            // services found, or some not done
#define SETUP_EXIT_FAILED  2            // the services could not be listed, or bad arguments
int RunSetupCommand(int argc, LPWSTR *argv);
