// The program's output: its stdout and stderr each go into a pipe of their
// own, which one thread of the host's reads for as long as the service
// runs, so the program never waits on a full pipe. Each stream's lines are
// gathered apart and written whole, so both streams may share one file.
// A file is rotated at a line's end: x.log moves to x.1.log, x.1.log to
// x.2.log, and the oldest beyond the number kept is deleted.
//
// A file that cannot be opened (its folders are made first) or written is
// tried again at growing intervals of at most RETRY_MOST ms, without
// holding up the program: what it writes meanwhile is counted and dropped,
// and the count is said in the event log and the runtime record once the
// file can be written. When the program has ended, the thread reads both
// pipes to their end and finishes its rotation before the service stops;
// past the stop timeout it stops writing and says how much it left.
#include "srvany/host.h"

#include <strsafe.h>

#include "srvany/messages.h"

#define PIPE_BYTES       (256 * 1024)
#define READ_BYTES       65536
#define READER_STACK     (64 * 1024)    // the reader calls little; a small stack keeps the host small
#define PIPE_NAME_LENGTH 64
#define READS_IN_A_ROW   8              // from one pipe while it has more at once
#define RETRY_FIRST      50             // ms before a file that failed is tried again
#define RETRY_MOST       500            // ms between two tries at most
#define ABANDON_WAIT     2000           // ms the thread has to stop once told
#define NAME_LENGTH      (MAX_PATH * 2)
#define NUMBER_LENGTH    16

typedef struct OUTPUT_FILE {
    LPCWSTR path;
    HANDLE file;                // INVALID_HANDLE_VALUE while it cannot be written
    ULONGLONG size;
    DWORD rotateBytes;
    DWORD rotateKeep;
    BOOL tidied;                // older files past those kept were looked for
    DWORD error;                // why it cannot be written now; 0 while it can
    DWORD retryAt;              // tick count of the next try to open it
    DWORD retryDelay;
    DWORD linesLost;            // lines dropped since it failed
} OUTPUT_FILE;

typedef struct OUTPUT_STREAM {
    OUTPUT_FILE *file;
    HANDLE readEnd;             // overlapped, read by the output thread; NULL: not captured
    HANDLE writeEnd;            // inherited by every start of the program
    OVERLAPPED read;            // the read under way; its event is signalled when it ends
    char *buffer;               // what was read and not yet written: an unfinished line
    DWORD pending;
} OUTPUT_STREAM;

struct HOST_OUTPUT {
    OUTPUT_FILE files[2];
    int fileCount;
    OUTPUT_STREAM streams[2];   // stdout and stderr
    HANDLE thread;              // reads every pipe
    HANDLE abandon;             // set past the stop timeout: write no more
    DWORD stopTimeout;          // for the event that says what was left
    DWORD linesLost;            // since the start, of every file
    DWORD linesLeft;            // not written at the stop
};

static DWORD CountLines(const char *data, DWORD length)
{
    DWORD lines = 0;
    for (DWORD i = 0; i < length; i++) {
        if (data[i] == '\n')
            lines++;
    }
    return length > 0 && data[length - 1] != '\n' ? lines + 1 : lines;
}

static void ReportCount(WORD type, DWORD messageId, LPCWSTR path, DWORD lines)
{
    WCHAR count[NUMBER_LENGTH];
    StringCchPrintfW(count, _countof(count), L"%lu", lines);
    ReportHostEvent(type, messageId, path, count, (LPCWSTR)NULL);
}

// The record shows the first file that cannot be written, if any.
static void RecordOutput(const HOST_OUTPUT *output)
{
    for (int i = 0; i < output->fileCount; i++) {
        if (output->files[i].error != ERROR_SUCCESS) {
            RecordOutputState(output->files[i].error, output->files[i].path, output->linesLost);
            return;
        }
    }
    RecordOutputState(ERROR_SUCCESS, NULL, output->linesLost);
}

// The file cannot be written: closed, reported when it was fine until now,
// and tried again later.
static void FailFile(HOST_OUTPUT *output, OUTPUT_FILE *file, DWORD error)
{
    if (file->file != INVALID_HANDLE_VALUE)
        CloseHandle(file->file);
    file->file = INVALID_HANDLE_VALUE;
    if (error == ERROR_SUCCESS)
        error = ERROR_WRITE_FAULT;
    if (file->error == ERROR_SUCCESS) {
        file->error = error;
        file->retryDelay = RETRY_FIRST;
        file->linesLost = 0;
        ReportHostError(EVENTLOG_WARNING_TYPE, MSG_OUTPUT_ERROR, file->path, error);
        RecordOutput(output);
    } else {
        file->retryDelay = file->retryDelay * 2 < RETRY_MOST ? file->retryDelay * 2 : RETRY_MOST;
        RecordOutput(output);
    }
    file->retryAt = GetTickCount() + file->retryDelay;
}

static void LoseLines(HOST_OUTPUT *output, OUTPUT_FILE *file, DWORD lines)
{
    file->linesLost += lines;
    output->linesLost += lines;
}

DWORD CreateFolderOf(LPCWSTR path)
{
    WCHAR folder[NAME_LENGTH];
    size_t length = lstrlenW(path), start = 0;

    if (FAILED(StringCchCopyW(folder, _countof(folder), path)))
        return ERROR_FILENAME_EXCED_RANGE;
    // Past the root: "C:\", or "\\server\share\".
    if (length >= 3 && folder[1] == L':')
        start = 3;
    else if (length >= 2 && folder[0] == L'\\' && folder[1] == L'\\') {
        int separators = 0;
        for (start = 2; start < length && separators < 2; start++) {
            if (folder[start] == L'\\' || folder[start] == L'/')
                separators++;
        }
    }
    for (size_t at = start; at < length; at++) {
        if (folder[at] != L'\\' && folder[at] != L'/')
            continue;
        folder[at] = L'\0';
        if (!CreateDirectoryW(folder, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            DWORD error = GetLastError();
            // A folder of the path that is there but not ours to make.
            DWORD attributes = GetFileAttributesW(folder);
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return error;
        }
        folder[at] = L'\\';
    }
    return ERROR_SUCCESS;
}

static HANDLE OpenForAppending(LPCWSTR path)
{
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND &&
        CreateFolderOf(path) == ERROR_SUCCESS)
        file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    return file;
}

// Opens the file to append to it; a file that was failing says how much
// was lost meanwhile.
static BOOL OpenOutputFile(HOST_OUTPUT *output, OUTPUT_FILE *file)
{
    LARGE_INTEGER size;

    file->file = OpenForAppending(file->path);
    if (file->file == INVALID_HANDLE_VALUE) {
        FailFile(output, file, GetLastError());
        return FALSE;
    }
    file->size = GetFileSizeEx(file->file, &size) ? (ULONGLONG)size.QuadPart : 0;
    if (file->error != ERROR_SUCCESS) {
        file->error = ERROR_SUCCESS;
        ReportCount(EVENTLOG_INFORMATION_TYPE, MSG_OUTPUT_RESUMED, file->path, file->linesLost);
        file->linesLost = 0;
        RecordOutput(output);
    }
    return TRUE;
}

// TRUE when the file can be written now: open, or opened again because its
// next try is due.
static BOOL ReadyToWrite(HOST_OUTPUT *output, OUTPUT_FILE *file)
{
    if (file->file != INVALID_HANDLE_VALUE)
        return TRUE;
    if ((LONG)(GetTickCount() - file->retryAt) < 0)
        return FALSE;
    return OpenOutputFile(output, file);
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

// The length of the next piece of data that goes into a file holding size
// bytes: all of it when it fits, else the whole lines that fit (possibly
// none); a file still empty takes at least its first line, however long.
static DWORD NextPiece(const char *data, DWORD length, ULONGLONG size, DWORD rotateBytes)
{
    if (rotateBytes == 0 || size + length <= rotateBytes)
        return length;
    DWORD room = size < rotateBytes ? (DWORD)(rotateBytes - size) : 0;
    for (DWORD i = room < length ? room : length; i > 0; i--) {
        if (data[i - 1] == '\n')
            return i;
    }
    if (size > 0)
        return 0;
    DWORD line = 0;
    while (line < length && data[line] != '\n')
        line++;
    return line < length ? line + 1 : length;
}

static DWORD WriteBytes(HANDLE file, const char *data, DWORD length)
{
    DWORD written;
    if (length == 0)
        return ERROR_SUCCESS;
    if (!WriteFile(file, data, length, &written, NULL))
        return GetLastError();
    return written == length ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

// A rotated file written in one go, as the rotation of a backlog does.
static DWORD WriteRotatedFile(LPCWSTR name, const char *data, DWORD length)
{
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD error = WriteBytes(file, data, length);
    CloseHandle(file);
    return error;
}

// Moves the older files up by count places, deleting those that would pass
// the number kept, and at the first rotation of the run those past the
// number kept that an earlier, higher number left.
static void ShiftOlderFiles(OUTPUT_FILE *file, DWORD count)
{
    WCHAR older[NAME_LENGTH], newer[NAME_LENGTH];

    if (!file->tidied) {
        for (DWORD n = file->rotateKeep + 1; n <= HOST_MAX_ROTATE_KEEP; n++) {
            if (RotatedFileName(file->path, n, older, _countof(older)))
                DeleteFileW(older);
        }
        file->tidied = TRUE;
    }
    for (DWORD n = file->rotateKeep; n >= 1; n--) {
        if (!RotatedFileName(file->path, n, newer, _countof(newer)))
            continue;
        if (n + count > file->rotateKeep)
            DeleteFileW(newer);
        else if (RotatedFileName(file->path, n + count, older, _countof(older)))
            MoveFileExW(newer, older, MOVEFILE_REPLACE_EXISTING);
    }
}

// Writes data that takes rotations rotations to the files: the first piece
// ends the current file, which then moves up by as many places; the pieces
// between go straight into the numbered files where the rotations would
// leave them (or nowhere, when those would be deleted); the last starts
// the current file anew. A backlog of many small files costs one pass over
// the older files, not one for each.
static void WriteRotating(HOST_OUTPUT *output, OUTPUT_FILE *file, const char *data, DWORD length, DWORD rotations)
{
    WCHAR name[NAME_LENGTH];
    DWORD piece = NextPiece(data, length, file->size, file->rotateBytes);
    DWORD error = rotations > file->rotateKeep ? ERROR_SUCCESS : WriteBytes(file->file, data, piece);

    CloseHandle(file->file);
    file->file = INVALID_HANDLE_VALUE;
    ShiftOlderFiles(file, rotations);
    if (error == ERROR_SUCCESS) {
        if (rotations > file->rotateKeep)
            DeleteFileW(file->path);
        else if (RotatedFileName(file->path, rotations, name, _countof(name)) &&
                 !MoveFileExW(file->path, name, MOVEFILE_REPLACE_EXISTING) && GetLastError() != ERROR_FILE_NOT_FOUND)
            // Appending on to the current file beats losing what follows.
            ReportHostError(EVENTLOG_WARNING_TYPE, MSG_OUTPUT_ERROR, file->path, GetLastError());
    }
    if (error != ERROR_SUCCESS) {
        LoseLines(output, file, CountLines(data, length));
        FailFile(output, file, error);
        return;
    }
    data += piece;
    length -= piece;

    for (DWORD number = rotations - 1; number >= 1; number--) {
        piece = NextPiece(data, length, 0, file->rotateBytes);
        if (number <= file->rotateKeep && RotatedFileName(file->path, number, name, _countof(name))) {
            error = WriteRotatedFile(name, data, piece);
            if (error != ERROR_SUCCESS) {
                LoseLines(output, file, CountLines(data, piece));
                ReportHostError(EVENTLOG_WARNING_TYPE, MSG_OUTPUT_ERROR, name, error);
                RecordOutput(output);
            }
        }
        data += piece;
        length -= piece;
    }

    if (!OpenOutputFile(output, file)) {
        LoseLines(output, file, CountLines(data, length));
        return;
    }
    error = WriteBytes(file->file, data, length);
    if (error != ERROR_SUCCESS) {
        LoseLines(output, file, CountLines(data, length));
        FailFile(output, file, error);
        return;
    }
    file->size += length;
}

// Writes complete lines (or, at the end, whatever is left) to the file,
// rotating before a line that would take it past its size. A single line
// longer than the size gets a file of its own. Lines the file cannot take
// now are counted.
static void WriteLines(HOST_OUTPUT *output, OUTPUT_FILE *file, const char *data, DWORD length)
{
    DWORD rotations = 0;

    if (length == 0)
        return;
    if (!ReadyToWrite(output, file)) {
        LoseLines(output, file, CountLines(data, length));
        return;
    }
    ULONGLONG size = file->size;
    for (DWORD at = 0;;) {
        at += NextPiece(data + at, length - at, size, file->rotateBytes);
        if (at >= length)
            break;
        rotations++;
        size = 0;
    }
    if (rotations > 0) {
        WriteRotating(output, file, data, length, rotations);
        return;
    }
    DWORD error = WriteBytes(file->file, data, length);
    if (error != ERROR_SUCCESS) {
        LoseLines(output, file, CountLines(data, length));
        FailFile(output, file, error);
        return;
    }
    file->size += length;
}

// What became of a read just started.
enum READ_STATE { READ_DONE, READ_PENDING, READ_CLOSED };

// Starts the next read into the free end of the buffer; a read that could
// be done at once says how much it brought. READ_CLOSED: no process of the
// program holds the pipe any more. (The read resets the event itself.)
static enum READ_STATE StartRead(OUTPUT_STREAM *stream, DWORD *read)
{
    stream->read.Offset = stream->read.OffsetHigh = 0;
    if (ReadFile(stream->readEnd, stream->buffer + stream->pending, READ_BYTES - stream->pending, NULL,
                 &stream->read))
        return GetOverlappedResult(stream->readEnd, &stream->read, read, FALSE) ? READ_DONE : READ_CLOSED;
    return GetLastError() == ERROR_IO_PENDING ? READ_PENDING : READ_CLOSED;
}

// Where a full buffer without a line's end is cut: before a character of
// several bytes that it does not hold whole.
static DWORD CharacterEnd(const char *data, DWORD length)
{
    DWORD start = length;
    while (start > 0 && length - start < 4 && ((unsigned char)data[start - 1] & 0xC0) == 0x80)
        start--;
    if (start == 0)
        return length;
    unsigned char lead = (unsigned char)data[start - 1];
    DWORD bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) < bytes ? start - 1 : length;
}

// Takes in what a read brought: the complete lines go to the file at once,
// an unfinished line waits for its end (unless it fills the buffer).
static void TakeRead(HOST_OUTPUT *output, OUTPUT_STREAM *stream, DWORD read)
{
    stream->pending += read;
    DWORD complete = stream->pending;
    while (complete > 0 && stream->buffer[complete - 1] != '\n')
        complete--;
    if (complete == 0 && stream->pending < READ_BYTES)
        return;
    if (complete == 0) {
        // A line longer than the buffer goes in pieces.
        complete = CharacterEnd(stream->buffer, stream->pending);
        if (complete == 0)
            complete = stream->pending;
    }
    WriteLines(output, stream->file, stream->buffer, complete);
    MoveMemory(stream->buffer, stream->buffer + complete, stream->pending - complete);
    stream->pending -= complete;
}

// Takes in the read the stream's event signalled and reads on, without a
// wait while the pipe has more at once, up to a few reads before another
// pipe's turn. FALSE once the pipe is closed: what is left was the last,
// unfinished line.
static BOOL ReadOn(HOST_OUTPUT *output, OUTPUT_STREAM *stream)
{
    DWORD read = 0;

    if (GetOverlappedResult(stream->readEnd, &stream->read, &read, FALSE)) {
        for (int turn = 1;; turn++) {
            TakeRead(output, stream, read);
            enum READ_STATE state = StartRead(stream, &read);
            if (state == READ_PENDING)
                return TRUE;
            if (state == READ_CLOSED)
                break;
            if (turn == READS_IN_A_ROW)
                return TRUE;    // done, its event set: taken in the next turn
        }
    }
    WriteLines(output, stream->file, stream->buffer, stream->pending);
    stream->pending = 0;
    return FALSE;
}

// Past the stop timeout: the read under way ends, and what the stream
// still holds, or its pipe holds now, is counted as not written.
static DWORD AbandonStream(OUTPUT_STREAM *stream)
{
    DWORD read = 0, available = 0, lineEnds = 0;
    char last = '\n';

    CancelIo(stream->readEnd);
    if (GetOverlappedResult(stream->readEnd, &stream->read, &read, TRUE))
        stream->pending += read;
    for (;;) {
        for (DWORD i = 0; i < stream->pending; i++) {
            if (stream->buffer[i] == '\n')
                lineEnds++;
        }
        if (stream->pending > 0)
            last = stream->buffer[stream->pending - 1];
        stream->pending = 0;
        if (!PeekNamedPipe(stream->readEnd, NULL, 0, NULL, &available, NULL) || available == 0)
            break;
        stream->read.Offset = stream->read.OffsetHigh = 0;
        if ((!ReadFile(stream->readEnd, stream->buffer, READ_BYTES, NULL, &stream->read) &&
             GetLastError() != ERROR_IO_PENDING) ||
            !GetOverlappedResult(stream->readEnd, &stream->read, &read, TRUE))
            break;
        stream->pending = read;
    }
    return last != '\n' ? lineEnds + 1 : lineEnds;
}

// The files that never could be written say what they lost.
static void ReportLostAtTheEnd(HOST_OUTPUT *output)
{
    for (int i = 0; i < output->fileCount; i++) {
        if (output->files[i].error != ERROR_SUCCESS && output->files[i].linesLost > 0)
            ReportCount(EVENTLOG_WARNING_TYPE, MSG_OUTPUT_LOST, output->files[i].path, output->files[i].linesLost);
    }
    RecordOutput(output);
}

// The tick count's wait until the next try of a file that cannot be written.
static DWORD NextRetry(const HOST_OUTPUT *output)
{
    DWORD wait = INFINITE;
    for (int i = 0; i < output->fileCount; i++) {
        const OUTPUT_FILE *file = &output->files[i];
        if (file->file != INVALID_HANDLE_VALUE)
            continue;
        LONG due = (LONG)(file->retryAt - GetTickCount());
        DWORD until = due > 0 ? (DWORD)due : 0;
        if (until < wait)
            wait = until;
    }
    return wait;
}

// The output thread: waits for whichever pipe has something and writes it,
// until every pipe is closed, trying meanwhile the files that cannot be
// written; past the stop timeout it stops and counts what it left.
static DWORD WINAPI ReadOutput(LPVOID parameter)
{
    HOST_OUTPUT *output = (HOST_OUTPUT *)parameter;
    OUTPUT_STREAM *reading[2];
    HANDLE events[3];
    DWORD count = 0, read;

    for (int i = 0; i < 2; i++) {
        OUTPUT_STREAM *stream = &output->streams[i];
        if (stream->readEnd && StartRead(stream, &read) != READ_CLOSED)
            reading[count++] = stream;
    }
    while (count > 0) {
        // The first signalled handle is the one answered: the stop's first.
        events[0] = output->abandon;
        for (DWORD i = 0; i < count; i++)
            events[i + 1] = reading[i]->read.hEvent;
        DWORD signalled = WaitForMultipleObjects(count + 1, events, FALSE, NextRetry(output));
        if (signalled == WAIT_TIMEOUT) {
            for (int i = 0; i < output->fileCount; i++)
                ReadyToWrite(output, &output->files[i]);
            continue;
        }
        if (signalled > WAIT_OBJECT_0 + count)
            break;
        if (signalled == WAIT_OBJECT_0) {
            for (DWORD i = 0; i < count; i++) {
                DWORD lines = AbandonStream(reading[i]);
                output->linesLeft += lines;
                output->linesLost += lines;
                if (lines > 0) {
                    WCHAR timeout[NUMBER_LENGTH], left[NUMBER_LENGTH];
                    StringCchPrintfW(timeout, _countof(timeout), L"%lu", output->stopTimeout);
                    StringCchPrintfW(left, _countof(left), L"%lu", lines);
                    ReportHostEvent(EVENTLOG_WARNING_TYPE, MSG_OUTPUT_UNWRITTEN, timeout, left,
                                    reading[i]->file->path, (LPCWSTR)NULL);
                }
            }
            break;
        }
        signalled -= WAIT_OBJECT_0 + 1;
        OUTPUT_STREAM *stream = reading[signalled];
        if (ReadOn(output, stream)) {
            // The other pipe comes first next time, so a busy one does not
            // keep it waiting.
            reading[signalled] = reading[count - 1];
            reading[count - 1] = stream;
        } else {
            reading[signalled] = reading[--count];
        }
    }
    ReportLostAtTheEnd(output);
    return 0;
}

// A pipe whose read end the output thread reads overlapped, which an
// anonymous pipe cannot be: a named pipe of a name no other has, with one
// instance, connected at once to the write end the program inherits.
static DWORD CreateOutputPipe(OUTPUT_STREAM *stream)
{
    static LONG pipes;
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), NULL, TRUE };
    WCHAR name[PIPE_NAME_LENGTH];

    if (FAILED(StringCchPrintfW(name, _countof(name), L"\\\\.\\pipe\\kelvane-srvany-%lu-%lu-%ld",
                                GetCurrentProcessId(), GetTickCount(), InterlockedIncrement(&pipes))))
        return ERROR_FILENAME_EXCED_RANGE;
    stream->readEnd = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, PIPE_BYTES, 0,
                                       NULL);
    if (stream->readEnd == INVALID_HANDLE_VALUE) {
        stream->readEnd = NULL;
        return GetLastError();
    }
    stream->writeEnd = CreateFileW(name, GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (stream->writeEnd == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        stream->writeEnd = NULL;
        CloseHandle(stream->readEnd);
        stream->readEnd = NULL;
        return error;
    }
    return ERROR_SUCCESS;
}

static void CloseOutputStream(OUTPUT_STREAM *stream)
{
    if (stream->readEnd)
        CloseHandle(stream->readEnd);
    if (stream->writeEnd)
        CloseHandle(stream->writeEnd);
    if (stream->read.hEvent)
        CloseHandle(stream->read.hEvent);
    HeapFree(GetProcessHeap(), 0, stream->buffer);
    ZeroMemory(stream, sizeof(*stream));
}

// The stream's pipe and buffer. Answers a Win32 error.
static DWORD StartOutputStream(OUTPUT_STREAM *stream, OUTPUT_FILE *file)
{
    DWORD error = ERROR_SUCCESS;

    stream->file = file;
    stream->buffer = (char *)HeapAlloc(GetProcessHeap(), 0, READ_BYTES);
    stream->read.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!stream->buffer)
        error = ERROR_NOT_ENOUGH_MEMORY;
    else if (!stream->read.hEvent)
        error = GetLastError();
    else
        error = CreateOutputPipe(stream);
    if (error != ERROR_SUCCESS)
        CloseOutputStream(stream);
    return error;
}

static void FreeHostOutput(HOST_OUTPUT *output)
{
    for (int i = 0; i < 2; i++)
        CloseOutputStream(&output->streams[i]);
    for (int i = 0; i < output->fileCount; i++) {
        if (output->files[i].file != INVALID_HANDLE_VALUE)
            CloseHandle(output->files[i].file);
    }
    if (output->abandon)
        CloseHandle(output->abandon);
    if (output->thread)
        CloseHandle(output->thread);
    HeapFree(GetProcessHeap(), 0, output);
}

HOST_OUTPUT *StartHostOutput(const HOST_SETTINGS *settings)
{
    LPCWSTR paths[2] = { settings->stdoutPath, settings->stderrPath };
    HOST_OUTPUT *output;
    DWORD error = ERROR_SUCCESS;

    if (!paths[0] && !paths[1])
        return NULL;
    output = (HOST_OUTPUT *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(*output));
    if (!output)
        return NULL;
    output->stopTimeout = settings->stopTimeout;
    output->abandon = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!output->abandon)
        error = GetLastError();
    for (int stream = 0; stream < 2 && error == ERROR_SUCCESS; stream++) {
        if (!paths[stream])
            continue;
        OUTPUT_FILE *file = NULL;
        // One file for both: each stream still has its own pipe and its
        // own unfinished line.
        for (int i = 0; i < output->fileCount && !file; i++) {
            if (lstrcmpiW(output->files[i].path, paths[stream]) == 0)
                file = &output->files[i];
        }
        if (!file) {
            file = &output->files[output->fileCount++];
            file->path = paths[stream];
            file->file = INVALID_HANDLE_VALUE;
            file->rotateBytes = settings->rotateBytes;
            file->rotateKeep = settings->rotateKeep;
        }
        error = StartOutputStream(&output->streams[stream], file);
    }
    if (error == ERROR_SUCCESS) {
        output->thread = CreateThread(NULL, READER_STACK, ReadOutput, output, CREATE_SUSPENDED |
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (!output->thread)
            error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        // Without a pipe or its reader nothing is captured.
        for (int stream = 0; stream < 2; stream++) {
            if (paths[stream])
                ReportHostError(EVENTLOG_WARNING_TYPE, MSG_OUTPUT_ERROR, paths[stream], error);
        }
        FreeHostOutput(output);
        return NULL;
    }
    RecordOutput(output);
    for (int i = 0; i < output->fileCount; i++)
        OpenOutputFile(output, &output->files[i]);
    ResumeThread(output->thread);
    return output;
}

HANDLE HostOutputHandle(HOST_OUTPUT *output, BOOL errors)
{
    return output ? output->streams[errors ? 1 : 0].writeEnd : NULL;
}

DWORD StopHostOutput(HOST_OUTPUT *output, DWORD timeout, STOP_PROGRESS progress)
{
    DWORD start = GetTickCount(), left;

    if (!output)
        return 0;
    for (int i = 0; i < 2; i++) {
        if (output->streams[i].writeEnd)
            CloseHandle(output->streams[i].writeEnd);
        output->streams[i].writeEnd = NULL;
    }
    for (DWORD elapsed = 0; elapsed < timeout; elapsed = GetTickCount() - start) {
        DWORD rest = timeout - elapsed;
        if (WaitForSingleObject(output->thread, rest < HOST_STOP_SLICE ? rest : HOST_STOP_SLICE) == WAIT_OBJECT_0)
            break;
        if (progress)
            progress(rest);
    }
    if (WaitForSingleObject(output->thread, 0) != WAIT_OBJECT_0) {
        SetEvent(output->abandon);
        // A write that hangs (a share gone away) keeps the thread; it then
        // keeps what it uses, up to the host's end.
        if (WaitForSingleObject(output->thread, ABANDON_WAIT) != WAIT_OBJECT_0)
            return output->linesLeft;
    }
    left = output->linesLeft;
    FreeHostOutput(output);
    return left;
}
