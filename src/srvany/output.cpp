// The program's output: its stdout and stderr go into pipes that one
// thread of the host's own reads for as long as the service runs, so the
// program never waits on a full pipe. Each file is written in whole lines
// only and rotated at a line's end: x.log moves to x.1.log, x.1.log to
// x.2.log, and the oldest beyond the number kept is deleted. A file that
// cannot be written is reported once; its output is read and dropped.
#include "srvany/host.h"

#include <strsafe.h>

#include "srvany/messages.h"

#define PIPE_BYTES     (256 * 1024)
#define READ_BYTES     65536
#define READER_STACK   (64 * 1024)     // the reader calls little; a small stack keeps the host small
#define READER_EXIT_WAIT 5000
#define PIPE_NAME_LENGTH 64
#define READS_IN_A_ROW 8                // from one pipe while it has more at once

typedef struct OUTPUT_FILE {
    LPCWSTR path;
    HANDLE file;                // INVALID_HANDLE_VALUE once it failed
    ULONGLONG size;
    DWORD rotateBytes;
    DWORD rotateKeep;
    HANDLE readEnd;             // overlapped, read by the output thread
    HANDLE writeEnd;            // inherited by every start of the program
    OVERLAPPED read;            // the read under way; its event is signalled when it ends
    char *buffer;               // what was read and not yet written: an unfinished line
    DWORD pending;
} OUTPUT_FILE;

struct HOST_OUTPUT {
    OUTPUT_FILE files[2];
    int count;
    int index[2];               // of stdout and stderr in files; -1: none
    HANDLE thread;              // reads every pipe
};

static void ReportOutputFailure(OUTPUT_FILE *output, DWORD error)
{
    if (output->file != INVALID_HANDLE_VALUE)
        CloseHandle(output->file);
    output->file = INVALID_HANDLE_VALUE;
    ReportHostError(EVENTLOG_WARNING_TYPE, MSG_OUTPUT_ERROR, output->path, error);
}

static BOOL OpenOutputFile(OUTPUT_FILE *output)
{
    LARGE_INTEGER size;

    output->file = CreateFileW(output->path, FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (output->file == INVALID_HANDLE_VALUE) {
        ReportOutputFailure(output, GetLastError());
        return FALSE;
    }
    output->size = GetFileSizeEx(output->file, &size) ? (ULONGLONG)size.QuadPart : 0;
    return TRUE;
}

BOOL RotatedFileName(LPCWSTR path, DWORD number, LPWSTR name, size_t capacity)
{
    LPCWSTR name_start = path, extension = NULL;
    for (LPCWSTR at = path; *at; at++) {
        if (*at == L'\\' || *at == L'/')
            name_start = at + 1;
    }
    for (LPCWSTR at = name_start; *at; at++) {
        if (*at == L'.')
            extension = at;
    }
    if (!extension || extension == name_start)
        return SUCCEEDED(StringCchPrintfW(name, capacity, L"%s.%lu", path, number));
    return SUCCEEDED(StringCchPrintfW(name, capacity, L"%.*s.%lu%s", (int)(extension - path), path,
                                      number, extension));
}

// Moves the file up the row of older ones and starts it anew.
static void RotateOutputFile(OUTPUT_FILE *output)
{
    WCHAR older[MAX_PATH * 2], newer[MAX_PATH * 2];

    CloseHandle(output->file);
    output->file = INVALID_HANDLE_VALUE;
    if (output->rotateKeep == 0) {
        DeleteFileW(output->path);
    } else {
        if (RotatedFileName(output->path, output->rotateKeep, older, _countof(older)))
            DeleteFileW(older);
        for (DWORD n = output->rotateKeep; n > 1; n--) {
            if (RotatedFileName(output->path, n - 1, newer, _countof(newer)) &&
                RotatedFileName(output->path, n, older, _countof(older)))
                MoveFileExW(newer, older, MOVEFILE_REPLACE_EXISTING);
        }
        if (RotatedFileName(output->path, 1, older, _countof(older)) &&
            !MoveFileExW(output->path, older, MOVEFILE_REPLACE_EXISTING) &&
            GetLastError() != ERROR_FILE_NOT_FOUND)
            // Appending on to the old file beats losing what follows.
            ReportHostError(EVENTLOG_WARNING_TYPE, MSG_OUTPUT_ERROR, output->path, GetLastError());
    }
    OpenOutputFile(output);
}

static void WriteBytes(OUTPUT_FILE *output, const char *data, DWORD length)
{
    DWORD written;
    if (output->file == INVALID_HANDLE_VALUE || length == 0)
        return;
    if (!WriteFile(output->file, data, length, &written, NULL) || written != length) {
        ReportOutputFailure(output, GetLastError());
        return;
    }
    output->size += length;
}

// Writes whole lines (or, at the end, whatever is left), rotating before a
// line that would take the file past its size. A single line longer than
// the size gets a file of its own.
static void WriteLines(OUTPUT_FILE *output, const char *data, DWORD length)
{
    while (length > 0 && output->file != INVALID_HANDLE_VALUE) {
        if (output->rotateBytes == 0 || output->size + length <= output->rotateBytes) {
            WriteBytes(output, data, length);
            return;
        }
        DWORD room = output->size < output->rotateBytes ? (DWORD)(output->rotateBytes - output->size) : 0;
        DWORD fits = 0;
        for (DWORD i = room < length ? room : length; i > 0; i--) {
            if (data[i - 1] == '\n') {
                fits = i;
                break;
            }
        }
        if (fits == 0 && output->size == 0) {
            // The first line alone is longer than the size.
            while (fits < length && data[fits] != '\n')
                fits++;
            if (fits < length)
                fits++;
        }
        WriteBytes(output, data, fits);
        data += fits;
        length -= fits;
        if (length > 0)
            RotateOutputFile(output);
    }
}

// What became of a read just started.
enum READ_STATE { READ_DONE, READ_PENDING, READ_CLOSED };

// Starts the next read into the free end of the buffer; a read that could
// be done at once says how much it brought. READ_CLOSED: no process of the
// program holds the pipe any more. (The read resets the event itself.)
static enum READ_STATE StartRead(OUTPUT_FILE *output, DWORD *read)
{
    output->read.Offset = output->read.OffsetHigh = 0;
    if (ReadFile(output->readEnd, output->buffer + output->pending, READ_BYTES - output->pending, NULL,
                 &output->read))
        return GetOverlappedResult(output->readEnd, &output->read, read, FALSE) ? READ_DONE : READ_CLOSED;
    return GetLastError() == ERROR_IO_PENDING ? READ_PENDING : READ_CLOSED;
}

// Takes in what a read brought: the complete lines go to the file at once,
// an unfinished line waits for its end (unless it fills the buffer).
static void TakeRead(OUTPUT_FILE *output, DWORD read)
{
    output->pending += read;
    DWORD complete = output->pending;
    while (complete > 0 && output->buffer[complete - 1] != '\n')
        complete--;
    if (complete == 0 && output->pending < READ_BYTES)
        return;
    if (complete == 0)
        complete = output->pending;     // a line longer than the buffer goes in pieces
    WriteLines(output, output->buffer, complete);
    MoveMemory(output->buffer, output->buffer + complete, output->pending - complete);
    output->pending -= complete;
}

// Takes in the read the file's event signalled and reads on, without a wait
// while the pipe has more at once, up to a few reads before another pipe's
// turn. FALSE once the pipe is closed: what is left was the last,
// unfinished line.
static BOOL ReadOn(OUTPUT_FILE *output)
{
    DWORD read = 0;

    if (GetOverlappedResult(output->readEnd, &output->read, &read, FALSE)) {
        for (int turn = 1;; turn++) {
            TakeRead(output, read);
            enum READ_STATE state = StartRead(output, &read);
            if (state == READ_PENDING)
                return TRUE;
            if (state == READ_CLOSED)
                break;
            if (turn == READS_IN_A_ROW)
                return TRUE;    // done, its event set: taken in the next turn
        }
    }
    WriteLines(output, output->buffer, output->pending);
    output->pending = 0;
    return FALSE;
}

// The output thread: waits for whichever pipe has something and writes it,
// until every pipe is closed.
static DWORD WINAPI ReadOutput(LPVOID parameter)
{
    HOST_OUTPUT *output = (HOST_OUTPUT *)parameter;
    OUTPUT_FILE *reading[2];
    HANDLE events[2];
    DWORD count = 0, read;

    for (int i = 0; i < output->count; i++) {
        OUTPUT_FILE *file = &output->files[i];
        if (StartRead(file, &read) != READ_CLOSED)
            reading[count++] = file;
    }
    while (count > 0) {
        for (DWORD i = 0; i < count; i++)
            events[i] = reading[i]->read.hEvent;
        DWORD signalled = WaitForMultipleObjects(count, events, FALSE, INFINITE) - WAIT_OBJECT_0;
        if (signalled >= count)
            break;
        OUTPUT_FILE *file = reading[signalled];
        if (ReadOn(file)) {
            // The other pipe comes first next time, so a busy one does not
            // keep it waiting.
            reading[signalled] = reading[count - 1];
            reading[count - 1] = file;
        } else {
            reading[signalled] = reading[--count];
        }
    }
    return 0;
}

// A pipe whose read end the output thread reads overlapped, which an
// anonymous pipe cannot be: a named pipe of a name no other has, with one
// instance, connected at once to the write end the program inherits.
static BOOL CreateOutputPipe(OUTPUT_FILE *output)
{
    static LONG pipes;
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), NULL, TRUE };
    WCHAR name[PIPE_NAME_LENGTH];

    if (FAILED(StringCchPrintfW(name, _countof(name), L"\\\\.\\pipe\\kelvane-srvany-%lu-%lu-%ld",
                                GetCurrentProcessId(), GetTickCount(), InterlockedIncrement(&pipes))))
        return FALSE;
    output->readEnd = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, PIPE_BYTES, 0,
                                       NULL);
    if (output->readEnd == INVALID_HANDLE_VALUE) {
        output->readEnd = NULL;
        return FALSE;
    }
    output->writeEnd = CreateFileW(name, GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   NULL);
    if (output->writeEnd == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        output->writeEnd = NULL;
        CloseHandle(output->readEnd);
        output->readEnd = NULL;
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

static void CloseOutputFile(OUTPUT_FILE *output)
{
    if (output->readEnd)
        CloseHandle(output->readEnd);
    if (output->writeEnd)
        CloseHandle(output->writeEnd);
    if (output->read.hEvent)
        CloseHandle(output->read.hEvent);
    if (output->file != INVALID_HANDLE_VALUE && output->file)
        CloseHandle(output->file);
    HeapFree(GetProcessHeap(), 0, output->buffer);
    ZeroMemory(output, sizeof(*output));
}

static BOOL StartOutputFile(OUTPUT_FILE *output, LPCWSTR path, const HOST_SETTINGS *settings)
{
    output->path = path;
    output->rotateBytes = settings->rotateBytes;
    output->rotateKeep = settings->rotateKeep;
    if (!OpenOutputFile(output)) {
        ZeroMemory(output, sizeof(*output));
        return FALSE;
    }
    output->buffer = (char *)HeapAlloc(GetProcessHeap(), 0, READ_BYTES);
    output->read.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!output->buffer || !output->read.hEvent || !CreateOutputPipe(output)) {
        ReportOutputFailure(output, output->buffer ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY);
        CloseOutputFile(output);
        return FALSE;
    }
    return TRUE;
}

HOST_OUTPUT *StartHostOutput(const HOST_SETTINGS *settings)
{
    LPCWSTR paths[2] = { settings->stdoutPath, settings->stderrPath };
    HOST_OUTPUT *output;

    if (!paths[0] && !paths[1])
        return NULL;
    output = (HOST_OUTPUT *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(*output));
    if (!output)
        return NULL;
    for (int stream = 0; stream < 2; stream++) {
        output->index[stream] = -1;
        if (!paths[stream])
            continue;
        if (stream == 1 && paths[0] && lstrcmpiW(paths[0], paths[1]) == 0) {
            // One file for both: one pipe, so each line stays whole.
            output->index[1] = output->index[0];
            continue;
        }
        if (StartOutputFile(&output->files[output->count], paths[stream], settings))
            output->index[stream] = output->count++;
    }
    if (output->count > 0) {
        output->thread = CreateThread(NULL, READER_STACK, ReadOutput, output,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (!output->thread) {
            DWORD error = GetLastError();
            for (int i = 0; i < output->count; i++) {
                ReportOutputFailure(&output->files[i], error);
                CloseOutputFile(&output->files[i]);
            }
            output->count = 0;
            output->index[0] = output->index[1] = -1;
        }
    }
    return output;
}

HANDLE HostOutputHandle(HOST_OUTPUT *output, BOOL errors)
{
    if (!output || output->index[errors ? 1 : 0] < 0)
        return NULL;
    return output->files[output->index[errors ? 1 : 0]].writeEnd;
}

void StopHostOutput(HOST_OUTPUT *output)
{
    if (!output)
        return;
    for (int i = 0; i < output->count; i++) {
        CloseHandle(output->files[i].writeEnd);
        output->files[i].writeEnd = NULL;
    }
    // Only a process outside the job could still hold a pipe open; the
    // thread then keeps what it uses, up to the host's end.
    if (output->thread && WaitForSingleObject(output->thread, READER_EXIT_WAIT) != WAIT_OBJECT_0)
        return;
    if (output->thread)
        CloseHandle(output->thread);
    for (int i = 0; i < output->count; i++)
        CloseOutputFile(&output->files[i]);
    HeapFree(GetProcessHeap(), 0, output);
}
