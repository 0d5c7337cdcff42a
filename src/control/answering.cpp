// Work on a connection's thread while the window answers: another
// computer's calls run on the thread that talks to it (WaitAnswering keeps
// the owner's messages flowing and, once the wait lasts, shows what is read
// with 取消); without a thread the work runs at once.
#include "control/control.h"

#include "base/base.h"
#include "resources/resource.h"
#include "ui/ui.h"

// RunServiceReading and ConfirmStopWithDependents release the work themselves whichever way this
// returns. FALSE comes when the work could not be handed over, or when it did not finish with done
// set.
BOOL RunWorkAnswering(HWND owner, const SERVICE_CONNECTION *connection, CONNECTION_WORK *work,
                      UINT progressText)
{
    WCHAR text[COMPUTER_NAME_LENGTH + 128];

    if (!RunConnectionWork(connection, work))
        return FALSE;
    // Without a thread of its own the work has run already.
    if (!HasConnectionThread(connection))
        return work->done;
    FormatText(text, _countof(text), progressText, connection->computerName);
    // Because of the &&, done is read only after the wait succeeds, so a wait that ends early
    // gives FALSE.
    return WaitAnswering(owner, work->finished, text) && work->done;
}

BOOL CallAnswering(HWND owner, const SERVICE_CONNECTION *connection, CONNECTION_CALL call,
                   void *context, UINT progressText)
{
    WCHAR text[COMPUTER_NAME_LENGTH + 128];
    // With a NULL work nothing is waited for, and FinishConnectionCall still gets the NULL to give
    // the result.
    CONNECTION_WORK *work = StartConnectionCall(connection, call, context);

    if (work) {
        FormatText(text, _countof(text), progressText, connection->computerName);
        WaitAnsweringToEnd(owner, work->finished, text);
    }
    return FinishConnectionCall(work);
}

typedef struct STATE_CALL {
    LPCWSTR serviceName;
    DWORD   state;
} STATE_CALL;

static BOOL QueryStateOnConnection(const SERVICE_CONNECTION *connection, void *context)
{
    STATE_CALL *call = (STATE_CALL *)context;

    return QueryServiceState(connection, call->serviceName, &call->state, NULL);
}

BOOL QueryServiceStateAnswering(HWND owner, const SERVICE_CONNECTION *connection,
                                LPCWSTR serviceName, DWORD *state)
{
    // The state starts at 0, so *state is 0 when the call never ran.
    STATE_CALL call = { serviceName, 0 };
    // The state is copied out even when read is FALSE.
    BOOL read = CallAnswering(owner, connection, QueryStateOnConnection, &call,
                              IDS_READING_SERVICE);

    *state = call.state;
    return read;
}

// A service's configuration and state, read as one piece of work.
typedef struct SERVICE_READING {
    // work must stay the first member, because the run and free callbacks cast the CONNECTION_WORK
    // pointer straight back to SERVICE_READING.
    CONNECTION_WORK         work;
    WCHAR                   name[SERVICE_NAME_LENGTH];
    LPQUERY_SERVICE_CONFIGW config;
    LPSERVICE_STATUS_PROCESS status;
    BOOL                    hasDependents;
} SERVICE_READING;

static void RunConfigAndStatus(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    SERVICE_READING *reading = (SERVICE_READING *)work;

    if (!QueryServiceConfigAndStatus(connection, NULL, reading->name, &reading->config,
                                     &reading->status)) {
        // Both pointers are reset on failure, so FreeServiceReading and
        // ReadConfigAndStatusAnswering see NULL rather than whatever the failed query left.
        reading->config = NULL;
        reading->status = NULL;
    }
}

static void RunDependentsCheck(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    SERVICE_READING *reading = (SERVICE_READING *)work;

    reading->hasDependents = HasDependentServices(connection, reading->name);
}

static void FreeServiceReading(CONNECTION_WORK *work)
{
    SERVICE_READING *reading = (SERVICE_READING *)work;

    // LocalFree of NULL does nothing, so a block that failed or was handed to the caller is
    // skipped.
    LocalFree(reading->config);
    LocalFree(reading->status);
}

static SERVICE_READING *RunServiceReading(HWND owner, const SERVICE_CONNECTION *connection,
                                          LPCWSTR serviceName, CONNECTION_WORK_RUN run)
{
    SERVICE_READING *reading = (SERVICE_READING *)NewConnectionWork(sizeof(SERVICE_READING), run);

    if (!reading)
        return NULL;
    // free is set before the work runs, so the blocks have their release hook whichever way the
    // reading ends.
    reading->work.free = FreeServiceReading;
    // lstrcpynW cuts a longer name to SERVICE_NAME_LENGTH - 1 characters and always ends it with a
    // NUL.
    lstrcpynW(reading->name, serviceName, _countof(reading->name));
    if (RunWorkAnswering(owner, connection, &reading->work, IDS_READING_SERVICE))
        return reading;
    ReleaseConnectionWork(&reading->work);
    return NULL;
}

BOOL ReadConfigAndStatusAnswering(HWND owner, const SERVICE_CONNECTION *connection,
                                  LPCWSTR serviceName, LPQUERY_SERVICE_CONFIGW *config,
                                  LPSERVICE_STATUS_PROCESS *status, BOOL *cancelled)
{
    SERVICE_READING *reading = RunServiceReading(owner, connection, serviceName,
                                                 RunConfigAndStatus);

    *config = NULL;
    *status = NULL;
    *cancelled = reading == NULL;
    // A NULL reading covers every way the work was not made, not handed over or not done, and all
    // of them are reported as cancelled.
    if (!reading)
        return FALSE;
    // Both blocks must be present, and after a failed query RunConfigAndStatus has set both to
    // NULL.
    BOOL read = reading->config && reading->status;
    if (read) {
        // The blocks are the caller's now.
        *config = reading->config;
        *status = reading->status;
        // Clearing the fields keeps FreeServiceReading from freeing blocks the caller now owns.
        reading->config = NULL;
        reading->status = NULL;
    }
    ReleaseConnectionWork(&reading->work);
    return read;
}

BOOL HasDependentsAnswering(HWND owner, const SERVICE_CONNECTION *connection,
                            LPCWSTR serviceName, BOOL *hasDependents)
{
    SERVICE_READING *reading = RunServiceReading(owner, connection, serviceName,
                                                 RunDependentsCheck);

    // On failure *hasDependents is left as the caller set it.
    if (!reading)
        return FALSE;
    *hasDependents = reading->hasDependents;
    // The flag was copied out first, because releasing the work may free the reading.
    ReleaseConnectionWork(&reading->work);
    return TRUE;
}
