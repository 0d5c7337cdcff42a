// Creating services, self-built ones included, and writing the Parameters
// key that srvany.exe reads.
#include "editing/editing.h"

#include <shlwapi.h>
#include <stddef.h>
#include <stdlib.h>
#include <strsafe.h>

#include "app/app.h"
#include "control/control.h"
#include "services/services.h"

#define SERVICE_KEY_FORMAT    L"SYSTEM\\CurrentControlSet\\Services\\%s"
#define BINARY_PATH_FORMAT    L"\"%s\" %s"
#define DESCRIPTION_NAME      L"Description"
#define HOSTED_FOLDER_LENGTH  269
#define REWRITE_VALUE_LENGTH  260

WCHAR SrvanyPath[MAX_PATH];

// Writes a REG_SZ value with its terminating NUL: readers that trust the
// stored text to end in one (the service host among them) stay inside it.
static LONG WriteStringValue(HKEY key, LPCWSTR name, LPCWSTR text)
{
    return RegSetValueExW(key, name, 0, REG_SZ, (const BYTE *)text,
                          (DWORD)((lstrlenW(text) + 1) * sizeof(WCHAR)));
}

// The hosted program's folder with a trailing backslash.
static void HostedProgramFolder(LPCWSTR application, LPWSTR folder, int capacity)
{
    StringCchCopyW(folder, capacity, application);
    PathRemoveFileSpecW(folder);
    PathAddBackslashW(folder);
}

BOOL InstallService(LPCWSTR programPath, LPCWSTR displayName, LPCWSTR serviceName,
                    LPCWSTR description, LPCWSTR parameters, DWORD serviceType, DWORD startType)
{
    // Room for the whole form: a binary path cut short would name another
    // program or lose arguments.
    WCHAR binaryPath[SERVICE_FORM_PATH_LENGTH * 2 + 4];
    WCHAR keyPath[HOSTING_KEY_LENGTH];
    SC_HANDLE manager = ServiceManagerHandle;
    SC_HANDLE own = NULL;
    SC_HANDLE service = NULL;
    HKEY key = NULL;
    BOOL result = FALSE;
    LONG status;

    // A driver's binary path is read as the path of its file, not as a
    // command line: no quotes and no arguments.
    HRESULT built = (serviceType & SERVICE_DRIVER)
                        ? StringCchCopyW(binaryPath, _countof(binaryPath), programPath)
                        : StringCchPrintfW(binaryPath, _countof(binaryPath), BINARY_PATH_FORMAT,
                                           programPath, parameters);

    if (FAILED(built) ||
        FAILED(StringCchPrintfW(keyPath, _countof(keyPath), SERVICE_KEY_FORMAT, serviceName))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (!manager) {
        own = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
        if (!own)
            return FALSE;
        manager = own;
    }

    service = CreateServiceW(manager, serviceName, displayName, SERVICE_ALL_ACCESS, serviceType,
                             startType, SERVICE_ERROR_NORMAL, binaryPath, NULL, NULL, NULL, NULL,
                             NULL);
    if (!service)
        goto done;

    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_WRITE, &key);
    if (status == ERROR_SUCCESS)
        status = WriteStringValue(key, DESCRIPTION_NAME, description);
    if (status == ERROR_SUCCESS) {
        result = TRUE;
    } else {
        // A reported failure leaves nothing behind: a second attempt would
        // otherwise find the name taken.
        CloseServiceHandle(service);
        service = NULL;
        DeleteServiceAndEventSource(manager, serviceName);
        SetLastError((DWORD)status);
    }

done:
    if (key)
        RegCloseKey(key);
    if (service)
        CloseServiceHandle(service);
    if (own) {
        DWORD error = GetLastError();
        CloseServiceHandle(own);
        SetLastError(error);
    }
    return result;
}

BOOL InstallHostedService(SERVICE_FORM *form)
{
    WCHAR application[HOSTED_VALUE_LENGTH];
    WCHAR arguments[HOSTED_VALUE_LENGTH];
    WCHAR folder[HOSTED_FOLDER_LENGTH];
    WCHAR keyPath[HOSTING_KEY_LENGTH];
    HKEY key = NULL;
    LONG status;
    DWORD stopTimeout = PendingHostStopTimeout();

    if (!IsValidServiceProgram(SrvanyPath))
        return FALSE;
    // The host starts the program from the program's own folder: a relative
    // path has none.
    if (PathIsRelativeW(form->programPath)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    if (FAILED(StringCchCopyW(application, _countof(application), form->programPath)) ||
        FAILED(StringCchCopyW(arguments, _countof(arguments), form->parameters)) ||
        FAILED(StringCchPrintfW(keyPath, _countof(keyPath), SERVICES_KEY_FORMAT, form->serviceName))) {
        // Cut short, the hosted program would be another one.
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    StringCchCopyW(form->programPath, _countof(form->programPath), SrvanyPath);
    form->parameters[0] = L'\0';

    if (!InstallService(form->programPath, form->displayName, form->serviceName, form->description,
                        form->parameters, form->serviceType, form->startType))
        return FALSE;
    RecountServiceStates();

    status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                             KEY_WRITE, NULL, &key, NULL);
    if (status == ERROR_SUCCESS)
        status = WriteStringValue(key, HOSTING_APPLICATION_NAME, application);
    if (status == ERROR_SUCCESS) {
        HostedProgramFolder(application, folder, _countof(folder));
        status = WriteStringValue(key, HOSTING_APPDIRECTORY_NAME, folder);
    }
    if (status == ERROR_SUCCESS && arguments[0])
        status = WriteStringValue(key, HOSTING_APPPARAMETERS_NAME, arguments);
    if (status == ERROR_SUCCESS)
        status = WriteStringValue(key, HOSTING_MARKER_NAME, HOSTING_MARKER);
    if (status == ERROR_SUCCESS)
        status = WriteHostRestartPolicy(key);
    if (status == ERROR_SUCCESS)
        status = WritePendingHostSettings(key);
    if (key)
        RegCloseKey(key);

    if (status != ERROR_SUCCESS) {
        // No srvany service without a program to run.
        DeleteServiceAndEventSource(ServiceManagerHandle, form->serviceName);
        SetLastError((DWORD)status);
        return FALSE;
    }
    // Without these the service still runs: no events, no recovery after
    // the host gives up, the system's shutdown time.
    RegisterHostEventSource(form->serviceName, form->programPath);
    SetHostShutdownAndRecovery(form->serviceName, stopTimeout);
    return TRUE;
}

BOOL RewriteHostingParameters(LPCWSTR serviceName, const HOSTING_PARAMETERS *parameters)
{
    WCHAR keyPath[HOSTING_KEY_LENGTH];
    WCHAR folder[HOSTED_FOLDER_LENGTH];
    HKEY key;
    LONG status;

    if (FAILED(StringCchPrintfW(keyPath, _countof(keyPath), SERVICES_KEY_FORMAT, serviceName)))
        return FALSE;
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_WRITE, &key);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return FALSE;
    }
    status = ERROR_SUCCESS;
    if (parameters->present & HOSTING_APPLICATION) {
        status = WriteStringValue(key, HOSTING_APPLICATION_NAME, parameters->application);
        if (status == ERROR_SUCCESS) {
            HostedProgramFolder(parameters->application, folder, _countof(folder));
            status = WriteStringValue(key, HOSTING_APPDIRECTORY_NAME, folder);
        }
    }
    if (status == ERROR_SUCCESS && (parameters->present & HOSTING_APPPARAMETERS))
        status = WriteStringValue(key, HOSTING_APPPARAMETERS_NAME, parameters->appParameters);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return FALSE;
    }
    return TRUE;
}
