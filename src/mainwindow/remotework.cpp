// The window's queued work on its connection's thread: it comes back in a
// message (WM_REMOTE_WORK_DONE) and is applied on the window's thread,
// unless the window has changed computers in the meantime. On this
// computer the connection has no thread and the work runs at once. (Work
// the window waits for runs through RunWorkAnswering.)
#include "mainwindow/mainwindow.h"


// Every connection the window takes counts: work of an earlier one is not
// applied.
static DWORD ConnectionSerial = 1;

void CountWindowConnection(void)
{
    ConnectionSerial++;
}

static void PostRemoteWorkDone(CONNECTION_WORK *work)
{
    REMOTE_WORK *remote = (REMOTE_WORK *)work;

    // The message holds a reference of its own until it is handled.
    InterlockedIncrement(&work->references);
    if (!PostMessageW(remote->window, WM_REMOTE_WORK_DONE, remote->serial, (LPARAM)remote))
        ReleaseConnectionWork(work);
}

REMOTE_WORK *NewRemoteWork(SIZE_T size, CONNECTION_WORK_RUN run, REMOTE_WORK_APPLY apply)
{
    REMOTE_WORK *work = (REMOTE_WORK *)NewConnectionWork(size, run);

    if (work)
        work->apply = apply;
    return work;
}

BOOL QueueRemoteWork(HWND window, REMOTE_WORK *work)
{
    work->window = window;
    work->serial = ConnectionSerial;
    work->work.ran = PostRemoteWorkDone;
    BOOL handed = RunConnectionWork(WindowConnection(window), &work->work);
    ReleaseConnectionWork(&work->work);
    return handed;
}

void OnRemoteWorkDone(HWND window, DWORD serial, REMOTE_WORK *work)
{
    if (serial == ConnectionSerial && work->work.done && work->apply)
        work->apply(window, work);
    ReleaseConnectionWork(&work->work);
}
