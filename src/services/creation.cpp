// Creating services, self-built ones included, and writing the Parameters
// key that srvany.exe reads.
#include "services/services.h"

#include <shlwapi.h>
#include <strsafe.h>

#define BINARY_PATH_FORMAT    L"\"%s\" %s"
#define DESCRIPTION_NAME      L"Description"
#define HOSTED_FOLDER_LENGTH  269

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

BOOL InstallService(const SERVICE_CONNECTION *connection, LPCWSTR programPath,
                    LPCWSTR displayName, LPCWSTR serviceName, LPCWSTR description,
                    LPCWSTR parameters, DWORD serviceType, DWORD startType)
{
    // Room for the whole form: a binary path cut short would name another
    // program or lose arguments.
    WCHAR binaryPath[SERVICE_FORM_PATH_LENGTH * 2 + 4];
    WCHAR keyPath[HOSTING_KEY_LENGTH];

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

    OwnedServiceHandle service(CreateConnectionService(connection, serviceName, displayName,
                                                       SERVICE_RIGHTS_CREATED, serviceType,
                                                       startType, binaryPath));
    if (!service)
        return FALSE;

    LONG status;
    OwnedKey key(OpenMachineKey(connection, keyPath, KEY_WRITE));
    if (!key)
        status = (LONG)GetLastError();
    else
        status = WriteStringValue(key, DESCRIPTION_NAME, description);
    if (status == ERROR_SUCCESS) {
        // The manager is told too: a manager that keeps its own copy of the
        // configuration (Wine's does) would otherwise drop the value at the
        // next change that goes through it, such as the host's settings.
        // Windows stores the same value again.
        SERVICE_DESCRIPTIONW text = { (LPWSTR)description };
        if (description[0])
            ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text);
        return TRUE;
    }
    // A reported failure leaves nothing behind: a second attempt would
    // otherwise find the name taken.
    service.Reset();
    DeleteServiceAndEventSource(connection, serviceName);
    SetLastError((DWORD)status);
    return FALSE;
}

// The values of a new self-built service's Parameters key, in their order;
// the registry's result of the first that failed.
static LONG WriteNewHostingKey(HKEY key, LPCWSTR application, LPCWSTR arguments,
                               const HOST_SETTINGS_FORM *hostSettings)
{
    WCHAR folder[HOSTED_FOLDER_LENGTH];
    LONG status = WriteStringValue(key, HOSTING_APPLICATION_NAME, application);

    if (status == ERROR_SUCCESS) {
        HostedProgramFolder(application, folder, _countof(folder));
        status = WriteStringValue(key, HOSTING_APPDIRECTORY_NAME, folder);
    }
    if (status == ERROR_SUCCESS && arguments[0])
        status = WriteStringValue(key, HOSTING_APPPARAMETERS_NAME, arguments);
    if (status == ERROR_SUCCESS)
        status = WriteStringValue(key, HOSTING_MARKER_NAME, HOSTING_MARKER);
    if (status == ERROR_SUCCESS && !WriteHostRestartPolicy(key))
        status = (LONG)GetLastError();
    if (status == ERROR_SUCCESS && hostSettings && !SaveHostSettingsForm(key, hostSettings))
        status = (LONG)GetLastError();
    return status;
}

BOOL InstallHostedService(const SERVICE_CONNECTION *connection, SERVICE_FORM *form,
                          LPCWSTR hostPath, const HOST_SETTINGS_FORM *hostSettings)
{
    WCHAR application[HOSTED_VALUE_LENGTH];
    WCHAR arguments[HOSTED_VALUE_LENGTH];
    WCHAR keyPath[HOSTING_KEY_LENGTH];
    DWORD stopTimeout = hostSettings && (hostSettings->changed & HOST_FIELD_STOP_TIMEOUT)
                            ? hostSettings->stopTimeout : HOST_DEFAULT_STOP_TIMEOUT;

    if (!IsHostUsableOn(connection, hostPath)) {
        // The caller says why: without a reason its failure would read as none.
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return FALSE;
    }
    // The host starts the program from the program's own folder: a relative
    // path has none.
    if (PathIsRelativeW(form->programPath)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    if (FAILED(StringCchCopyW(application, _countof(application), form->programPath)) ||
        FAILED(StringCchCopyW(arguments, _countof(arguments), form->parameters)) ||
        FAILED(StringCchPrintfW(keyPath, _countof(keyPath), SERVICES_KEY_FORMAT,
                                form->serviceName))) {
        // Cut short, the hosted program would be another one.
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    StringCchCopyW(form->programPath, _countof(form->programPath), hostPath);
    form->parameters[0] = L'\0';

    if (!InstallService(connection, form->programPath, form->displayName, form->serviceName,
                        form->description, form->parameters, form->serviceType,
                        form->startType))
        return FALSE;

    LONG status;
    {
        OwnedKey key(CreateMachineKey(connection, keyPath, KEY_WRITE));
        status = key ? WriteNewHostingKey(key, application, arguments, hostSettings)
                     : (LONG)GetLastError();
    }
    if (status != ERROR_SUCCESS) {
        // No host service without a program to run.
        DeleteServiceAndEventSource(connection, form->serviceName);
        SetLastError((DWORD)status);
        return FALSE;
    }
    // Without these the service still runs: no events, no recovery after
    // the host gives up, the system's shutdown time.
    RegisterHostEventSource(connection, form->serviceName, form->programPath);
    SetHostShutdownAndRecovery(connection, form->serviceName, stopTimeout);
    return TRUE;
}

BOOL RewriteHostingParameters(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                              const HOSTING_PARAMETERS *parameters)
{
    WCHAR folder[HOSTED_FOLDER_LENGTH];

    OwnedKey key(OpenServiceKey(connection, serviceName, L"Parameters", KEY_WRITE));
    if (!key)
        return FALSE;
    LONG status = ERROR_SUCCESS;
    if (parameters->present & HOSTING_APPLICATION) {
        status = WriteStringValue(key, HOSTING_APPLICATION_NAME, parameters->application);
        if (status == ERROR_SUCCESS) {
            HostedProgramFolder(parameters->application, folder, _countof(folder));
            status = WriteStringValue(key, HOSTING_APPDIRECTORY_NAME, folder);
        }
    }
    if (status == ERROR_SUCCESS && (parameters->present & HOSTING_APPDIRECTORY))
        status = WriteStringValue(key, HOSTING_APPDIRECTORY_NAME, parameters->appDirectory);
    if (status == ERROR_SUCCESS && (parameters->present & HOSTING_APPPARAMETERS))
        status = WriteStringValue(key, HOSTING_APPPARAMETERS_NAME, parameters->appParameters);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return FALSE;
    }
    return TRUE;
}
