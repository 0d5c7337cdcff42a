// The program's output: its stdout and stderr go into pipes that threads
// of their own read for as long as the service runs, so the program never
// waits on a full pipe. Each file is written in whole lines only and
// rotated at a line's end: x.log moves to x.1.log, x.1.log to x.2.log, and
// the oldest beyond the number kept is deleted. A file that cannot be
// written is reported once; its output is read and dropped.
#include "srvany/host.h"

#include <strsafe.h>

#include "srvany/messages.h"

#define PIPE_BYTES     (256 * 1024)
#define READ_BYTES     65536
#define READER_STACK   (64 * 1024)     // the reader calls little; a small stack keeps the host small
#define READER_EXIT_WAIT 5000

typedef struct OUTPUT_FILE {
    LPCWSTR path;
    HANDLE file;                // INVALID_HANDLE_VALUE once it failed
    ULONGLONG size;
    DWORD rotateBytes;
    DWORD rotateKeep;
    HANDLE readEnd;
    HANDLE writeEnd;            // inherited by every start of the program
    HANDLE thread;
} OUTPUT_FILE;

struct HOST_OUTPUT {
    OUTPUT_FILE files[2];
    int count;
    int index[2];               // of stdout and stderr in files; -1: none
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

static DWORD WINAPI ReadOutput(LPVOID parameter)
{
    OUTPUT_FILE *output = (OUTPUT_FILE *)parameter;
    char *buffer = (char *)HeapAlloc(GetProcessHeap(), 0, READ_BYTES);
    DWORD pending = 0, read;

    if (!buffer)
        return ERROR_NOT_ENOUGH_MEMORY;
    while (ReadFile(output->readEnd, buffer + pending, READ_BYTES - pending, &read, NULL)) {
        pending += read;
        DWORD complete = pending;
        while (complete > 0 && buffer[complete - 1] != '\n')
            complete--;
        if (complete == 0 && pending < READ_BYTES)
            continue;
        if (complete == 0)
            complete = pending;     // a line longer than the buffer goes in pieces
        WriteLines(output, buffer, complete);
        MoveMemory(buffer, buffer + complete, pending - complete);
        pending -= complete;
    }
    // The pipe is closed: what is left was the last, unfinished line.
    WriteLines(output, buffer, pending);
    HeapFree(GetProcessHeap(), 0, buffer);
    return 0;
}

static BOOL StartOutputFile(OUTPUT_FILE *output, LPCWSTR path, const HOST_SETTINGS *settings)
{
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), NULL, TRUE };

    output->path = path;
    output->rotateBytes = settings->rotateBytes;
    output->rotateKeep = settings->rotateKeep;
    if (!OpenOutputFile(output))
        return FALSE;
    if (!CreatePipe(&output->readEnd, &output->writeEnd, &inherit, PIPE_BYTES)) {
        ReportOutputFailure(output, GetLastError());
        return FALSE;
    }
    SetHandleInformation(output->readEnd, HANDLE_FLAG_INHERIT, 0);
    output->thread = CreateThread(NULL, READER_STACK, ReadOutput, output, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                  NULL);
    if (!output->thread) {
        ReportOutputFailure(output, GetLastError());
        CloseHandle(output->readEnd);
        CloseHandle(output->writeEnd);
        output->readEnd = output->writeEnd = NULL;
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
        OUTPUT_FILE *file = &output->files[output->count];
        if (StartOutputFile(file, paths[stream], settings))
            output->index[stream] = output->count++;
        else
            ZeroMemory(file, sizeof(*file));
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
    BOOL reading = FALSE;
    for (int i = 0; i < output->count; i++) {
        OUTPUT_FILE *file = &output->files[i];
        // Only a process outside the job could still hold the pipe open;
        // its reader then keeps what it uses, up to the host's end.
        if (WaitForSingleObject(file->thread, READER_EXIT_WAIT) != WAIT_OBJECT_0) {
            reading = TRUE;
            continue;
        }
        CloseHandle(file->thread);
        CloseHandle(file->readEnd);
        if (file->file != INVALID_HANDLE_VALUE)
            CloseHandle(file->file);
    }
    if (!reading)
        HeapFree(GetProcessHeap(), 0, output);
}
