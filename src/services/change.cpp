// A changed service written as its modify form says: built from the form,
// applied step by step, and undone step by step when one fails.
#include "services/services.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"

// Wraps a path in double quotes. For example, C:\Program Files\A\b.exe becomes "C:\Program
// Files\A\b.exe".
#define QUOTED_PATH_FORMAT L"\"%s\""

static BOOL IsDriverType(DWORD serviceType)
{
    // SERVICE_DRIVER covers both the kernel and the file-system driver bits, so either one counts
    // as a driver.
    return (serviceType & SERVICE_DRIVER) != 0;
}

// Builds a new command line for a service that is not a driver. It picks the program (typed on the
// form, the stored text before its arguments, or the whole stored text), trims it, quotes it if it
// has blanks, and appends the parameters after one space. It returns NULL when a copy or the
// allocation fails, and the caller takes ownership of the result.
LPWSTR BuildChangedBinaryPath(const QUERY_SERVICE_CONFIGW *config, BOOL storedHadArguments,
                              BOOL programChanged, LPCWSTR programPath, LPCWSTR parameters)
{
    LPCWSTR stored = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    OwnedLocal<WCHAR> program;

    // A driver's path is taken exactly as typed. No quotes are added and no parameters are
    // appended.
    if (IsDriverType(config->dwServiceType))
        return StrDupW(programPath);
    if (programChanged) {
        program.Reset(StrDupW(programPath));
    } else if (storedHadArguments) {
        // The stored command line had arguments: the program is its text
        // before them.
        program.Reset(StrDupW(stored));
        if (program)
            program.Get()[FindStoredArguments(stored) - stored] = L'\0';
    } else {
        program.Reset(StrDupW(stored));
    }
    if (!program)
        return NULL;
    // Trimming removes the blank left before the cut-off arguments, and any blanks around a typed
    // path.
    StrTrimW(program, L" \t");

    // The 4 extra characters cover two quotes, one separating space and the terminator. For
    // example, C:\a b.exe (10 characters) with -x (2) gives a capacity of 16, and "C:\a b.exe" -x
    // uses 15 of them plus the null.
    int capacity = lstrlenW(program) + lstrlenW(parameters) + 4;
    LPWSTR binaryPath = AllocateLocal<WCHAR>(capacity);
    if (binaryPath) {
        // A path that already starts with a quote is copied as it is, as is a path without blanks.
        if (program.Get()[0] != L'"' && StrPBrkW(program, L" \t"))
            StringCchPrintfW(binaryPath, capacity, QUOTED_PATH_FORMAT, (LPCWSTR)program);
        else
            StringCchCopyW(binaryPath, capacity, program);
        // With empty parameters no trailing space is added.
        if (parameters[0]) {
            StringCchCatW(binaryPath, capacity, L" ");
            StringCchCatW(binaryPath, capacity, parameters);
        }
    }
    return binaryPath;
}

// Copies a new hosted value; FALSE (with the reason) for one that does not
// fit: a value is never stored cut short.
static BOOL CopyHostedValue(LPWSTR value, LPCWSTR text)
{
    if (SUCCEEDED(StringCchCopyW(value, HOSTED_VALUE_LENGTH, text)))
        return TRUE;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
}

// The hosted program's new values over the stored ones: *hosting names in
// present what is to be written (nothing when the program and its
// parameters stay).
static BOOL BuildHostingChange(const SERVICE_CONNECTION *connection, const SERVICE_CHANGE *change,
                               HOSTING_PARAMETERS *stored, HOSTING_PARAMETERS *hosting)
{
    // Zeroing first leaves present at 0 on every return. The caller reads that as "nothing to
    // rewrite".
    ZeroMemory(hosting, sizeof(*hosting));
    if (!change->programChanged && !change->parametersChanged)
        return TRUE;
    // Neither test leaves an error of its own.
    if (!IsHostUsableOn(connection, change->hostPath)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The stored values are read before any change so they can be written back if a later step
    // fails.
    if (!ReadHostingParameters(connection, change->serviceName, stored, sizeof(*stored))) {
        SetLastError(ERROR_CANTREAD);
        return FALSE;
    }
    *hosting = *stored;
    // Present is cleared after the copy so that only the values changed below are flagged for
    // writing.
    hosting->present = 0;
    if (change->programChanged) {
        if (!CopyHostedValue(hosting->application, change->programPath))
            return FALSE;
        hosting->present |= HOSTING_APPLICATION;
    }
    if (change->parametersChanged) {
        if (!CopyHostedValue(hosting->appParameters,
                             change->parameters ? change->parameters : L""))
            return FALSE;
        hosting->present |= HOSTING_APPPARAMETERS;
    }
    return TRUE;
}

// Puts the changed parts of the configuration back as they were read.
static void UndoConfigChange(SC_HANDLE service, const QUERY_SERVICE_CONFIGW *config,
                             DWORD startType, LPCWSTR binaryPath, LPCWSTR displayName)
{
    // Only the parts this change wrote are passed back. SERVICE_NO_CHANGE and NULL leave the
    // others untouched, so settings this change did not write are not overwritten.
    ChangeServiceConfigW(service, SERVICE_NO_CHANGE,
                         startType != SERVICE_NO_CHANGE ? config->dwStartType : SERVICE_NO_CHANGE,
                         SERVICE_NO_CHANGE, binaryPath ? config->lpBinaryPathName : NULL, NULL,
                         NULL, NULL, NULL, NULL, displayName ? config->lpDisplayName : NULL);
}

BOOL ApplyServiceChange(const SERVICE_CONNECTION *connection, const SERVICE_CHANGE *change,
                        UINT *failure)
{
    const QUERY_SERVICE_CONFIGW *config = change->stored->config;
    HOSTING_PARAMETERS hosting = {};
    HOSTING_PARAMETERS stored = {};
    OwnedLocal<WCHAR> binaryPath;
    DWORD startType = SERVICE_NO_CHANGE;
    BOOL configWritten = FALSE, hostingWritten = FALSE, delayedWritten = FALSE;
    BOOL delayedStored = change->stored->delayedAutoStart;

    *failure = IDS_OPERATION_FAILED;
    // The defaults hold for every early return that does not set its own message or error.
    SetLastError(ERROR_INVALID_DATA);
    if (!config || !change->programPath)
        return FALSE;
    OwnedServiceHandle service(OpenConnectionService(connection, change->serviceName,
                                                     SERVICE_RIGHTS_CHANGE));
    if (!service)
        return FALSE;
    // Delayed start is written first. delayedWritten records whether it was, so the undo at the
    // end reverts it only in that case.
    if (change->startTypeEditable &&
        !ApplyDelayedAutoStart(service, change->form, delayedStored, &delayedWritten)) {
        *failure = IDS_DELAYED_START_FAILED;
        return FALSE;
    }
    // startType stays SERVICE_NO_CHANGE unless the form's value differs from the stored one. The
    // undo relies on this to tell whether the start type was written.
    if (change->startTypeEditable && change->form->startType != config->dwStartType)
        startType = change->form->startType;

    // The binary of a self-built service stays srvany.exe; its hosted
    // program is rewritten.
    BOOL built;
    if (change->selfBuilt) {
        built = BuildHostingChange(connection, change, &stored, &hosting);
    } else {
        built = TRUE;
        if (change->programChanged || change->parametersChanged) {
            binaryPath.Reset(BuildChangedBinaryPath(config, change->storedHadArguments,
                                                    change->programChanged, change->programPath,
                                                    change->parameters ? change->parameters
                                                                       : L""));
            if (!binaryPath) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                built = FALSE;
            }
        }
    }

    BOOL applied = built;
    // The call is skipped when there is nothing to change. configWritten then stays FALSE, so no
    // undo is attempted.
    if (applied && (startType != SERVICE_NO_CHANGE || binaryPath || change->displayName)) {
        applied = ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                                       binaryPath, NULL, NULL, NULL, NULL, NULL,
                                       change->displayName);
        configWritten = applied;
    }
    // The hosted values are written only after the configuration succeeded, and the description
    // after both. A failure therefore leaves later steps unwritten.
    if (applied && hosting.present) {
        applied = RewriteHostingParameters(connection, change->serviceName, &hosting);
        hostingWritten = applied;
    }
    if (applied && change->descriptionChanged) {
        SERVICE_DESCRIPTIONW text = { (LPWSTR)(change->description ? change->description : L"") };
        applied = ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text);
    }
    if (applied)
        return TRUE;

    // The error is saved because the undo calls below can overwrite the last error. The caller
    // sees the reason of the failed step.
    DWORD error = GetLastError();
    if (hostingWritten) {
        // Copying the flags means only the values that were rewritten are restored from stored.
        stored.present = hosting.present;
        RewriteHostingParameters(connection, change->serviceName, &stored);
    }
    if (configWritten)
        UndoConfigChange(service, config, startType, binaryPath, change->displayName);
    // This runs on every failure path that reaches here. Whether it changes anything depends on
    // delayedWritten.
    UndoDelayedAutoStart(service, delayedStored, delayedWritten);
    SetLastError(error);
    return FALSE;
}
