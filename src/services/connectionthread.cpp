// A connection's own thread. A window that works with another computer
// hands its reading of that computer to this one thread, which owns the
// connection's kept self-built answers, so that the window's thread does
// not wait on the network; a connection without a thread (this
// computer's, kvctl's) runs its work at once on the caller's thread.
//
// Each piece of work is shared by the thread and whoever handed it over:
// whichever lets go last frees it. Once the work has run (or was dropped
// because the thread stopped first), its finished event is set and its
// ran function, if any, is called on the thread. A stopped thread closes
// the connection after the call it is in, however long that takes.
#include "services/services.h"

struct CONNECTION_THREAD {
    CRITICAL_SECTION    lock;
    HANDLE              wake;           // set when work is handed over or the thread is to stop
    CONNECTION_WORK    *first;
    CONNECTION_WORK    *last;
    BOOL                stopping;
    SERVICE_CONNECTION *connection;     // closed and freed by the thread when it ends
};

void ReleaseConnectionWork(CONNECTION_WORK *work)
{
    if (!work || InterlockedDecrement(&work->references) > 0)
        return;
    if (work->free)
        work->free(work);
    if (work->finished)
        CloseHandle(work->finished);
    LocalFree(work);
}

// The work has run (done) or was dropped: whoever waits is told, then the
// thread lets go of it.
static void FinishWork(CONNECTION_WORK *work, BOOL done)
{
    work->done = done;
    SetEvent(work->finished);
    if (work->ran)
        work->ran(work);
    ReleaseConnectionWork(work);
}

static CONNECTION_WORK *TakeWork(CONNECTION_THREAD *thread, BOOL *stopping)
{
    EnterCriticalSection(&thread->lock);
    CONNECTION_WORK *work = thread->first;
    if (work) {
        thread->first = work->next;
        if (!thread->first)
            thread->last = NULL;
        work->next = NULL;
    }
    *stopping = thread->stopping;
    LeaveCriticalSection(&thread->lock);
    return work;
}

// Connected as another user, the work is that user's: what reaches the
// computer without the manager's or the registry's binding (files through
// its administrative shares) goes with the same credentials.
static void RunAsConnectionUser(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    BOOL impersonating = connection->logon && ImpersonateLoggedOnUser(connection->logon);

    work->run(connection, work);
    if (impersonating)
        RevertToSelf();
}

static DWORD WINAPI ConnectionThreadMain(LPVOID parameter)
{
    CONNECTION_THREAD *thread = (CONNECTION_THREAD *)parameter;
    BOOL stopping = FALSE;

    for (;;) {
        CONNECTION_WORK *work = TakeWork(thread, &stopping);
        if (work && stopping) {
            FinishWork(work, FALSE);
        } else if (work) {
            RunAsConnectionUser(thread->connection, work);
            FinishWork(work, TRUE);
        } else if (stopping) {
            break;
        } else {
            WaitForSingleObject(thread->wake, INFINITE);
        }
    }
    CloseServiceConnection(thread->connection);
    LocalFree(thread->connection);
    CloseHandle(thread->wake);
    DeleteCriticalSection(&thread->lock);
    LocalFree(thread);
    return 0;
}

BOOL StartConnectionThread(SERVICE_CONNECTION *connection)
{
    CONNECTION_THREAD *thread = AllocateLocal<CONNECTION_THREAD>(1);

    if (!thread)
        return FALSE;
    InitializeCriticalSection(&thread->lock);
    thread->wake = CreateEventW(NULL, FALSE, FALSE, NULL);
    thread->connection = connection;
    HANDLE handle = thread->wake
                        ? CreateThread(NULL, 0, ConnectionThreadMain, thread, 0, NULL)
                        : NULL;
    if (!handle) {
        DWORD error = GetLastError();
        if (thread->wake)
            CloseHandle(thread->wake);
        DeleteCriticalSection(&thread->lock);
        LocalFree(thread);
        SetLastError(error);
        return FALSE;
    }
    CloseHandle(handle);
    connection->thread = thread;
    return TRUE;
}

BOOL HasConnectionThread(const SERVICE_CONNECTION *connection)
{
    return connection && connection->thread;
}

void CloseConnectionAndThread(SERVICE_CONNECTION *connection)
{
    if (!connection)
        return;
    CONNECTION_THREAD *thread = connection->thread;
    if (!thread) {
        CloseServiceConnection(connection);
        LocalFree(connection);
        return;
    }
    EnterCriticalSection(&thread->lock);
    thread->stopping = TRUE;
    LeaveCriticalSection(&thread->lock);
    SetEvent(thread->wake);
}

CONNECTION_WORK *NewConnectionWork(SIZE_T size, CONNECTION_WORK_RUN run)
{
    CONNECTION_WORK *work = (CONNECTION_WORK *)LocalAlloc(LPTR, size);

    if (!work)
        return NULL;
    work->run = run;
    work->references = 1;
    work->finished = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!work->finished) {
        LocalFree(work);
        return NULL;
    }
    return work;
}

BOOL RunConnectionWork(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    CONNECTION_THREAD *thread = connection ? connection->thread : NULL;

    if (!thread) {
        // The caller's thread runs it; it is finished when this returns.
        InterlockedIncrement(&work->references);
        work->run(connection, work);
        FinishWork(work, TRUE);
        return TRUE;
    }
    InterlockedIncrement(&work->references);
    EnterCriticalSection(&thread->lock);
    BOOL taken = !thread->stopping;
    if (taken) {
        if (thread->last)
            thread->last->next = work;
        else
            thread->first = work;
        thread->last = work;
    }
    LeaveCriticalSection(&thread->lock);
    if (!taken) {
        InterlockedDecrement(&work->references);
        return FALSE;
    }
    SetEvent(thread->wake);
    return TRUE;
}

typedef struct CALL_WORK {
    CONNECTION_WORK work;
    CONNECTION_CALL call;
    void           *context;
    BOOL            answer;
    DWORD           error;
} CALL_WORK;

static void RunCall(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work)
{
    CALL_WORK *call = (CALL_WORK *)work;

    call->answer = call->call(connection, call->context);
    call->error = GetLastError();
}

CONNECTION_WORK *StartConnectionCall(const SERVICE_CONNECTION *connection, CONNECTION_CALL call,
                                     void *context)
{
    CALL_WORK *work = (CALL_WORK *)NewConnectionWork(sizeof(CALL_WORK), RunCall);

    if (!work)
        return NULL;
    work->call = call;
    work->context = context;
    if (!RunConnectionWork(connection, &work->work)) {
        ReleaseConnectionWork(&work->work);
        SetLastError(ERROR_CANCELLED);
        return NULL;
    }
    return &work->work;
}

BOOL FinishConnectionCall(CONNECTION_WORK *work)
{
    if (!work)
        return FALSE;
    CALL_WORK *call = (CALL_WORK *)work;
    BOOL answer = work->done && call->answer;
    DWORD error = work->done ? call->error : ERROR_CANCELLED;
    ReleaseConnectionWork(work);
    SetLastError(error);
    return answer;
}
