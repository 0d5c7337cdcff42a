// What kvctl writes: on a console through the wide console functions, so
// that Chinese text shows whatever the console's code page; to a file or a
// pipe as UTF-8 without a byte-order mark, which scripts and other tools
// read as it is. Errors go to standard error with the system's text and code.
#include "cli/cli.h"

#include <stdarg.h>
#include <strsafe.h>

#include "cli/kvctl_resource.h"

#define LINE_LENGTH    2048
#define SYSTEM_LENGTH  512

BOOL WriteStreamText(HANDLE stream, LPCWSTR text)
{
    DWORD mode;
    DWORD written;
    int length = lstrlenW(text);

    if (length == 0)
        return TRUE;
    if (stream == NULL || stream == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (GetConsoleMode(stream, &mode))
        return WriteConsoleW(stream, text, (DWORD)length, &written, NULL);

    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, NULL, 0, NULL, NULL);
    OwnedLocal<char> buffer(AllocateLocal<char>(bytes > 0 ? bytes : 1));
    if (bytes <= 0 || !buffer)
        return FALSE;
    WideCharToMultiByte(CP_UTF8, 0, text, length, buffer, bytes, NULL, NULL);
    return WriteFile(stream, buffer, (DWORD)bytes, &written, NULL) && written == (DWORD)bytes;
}

void PrintOut(LPCWSTR text)
{
    WriteStreamText(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void PrintError(LPCWSTR text)
{
    WriteStreamText(GetStdHandle(STD_ERROR_HANDLE), text);
}

static void PrintFormatLine(BOOL error, UINT formatId, va_list arguments)
{
    WCHAR format[LINE_LENGTH];
    WCHAR line[LINE_LENGTH * 2];

    if (!LoadText(formatId, format, _countof(format)))
        return;
    StringCchVPrintfW(line, _countof(line) - 2, format, arguments);
    StringCchCatW(line, _countof(line), L"\n");
    if (error)
        PrintError(line);
    else
        PrintOut(line);
}

void PrintOutLine(UINT formatId, ...)
{
    va_list arguments;
    va_start(arguments, formatId);
    PrintFormatLine(FALSE, formatId, arguments);
    va_end(arguments);
}

void PrintErrorLine(UINT formatId, ...)
{
    va_list arguments;
    va_start(arguments, formatId);
    PrintFormatLine(TRUE, formatId, arguments);
    va_end(arguments);
}

void PrintSystemError(DWORD error, UINT formatId, ...)
{
    WCHAR format[LINE_LENGTH];
    WCHAR message[LINE_LENGTH];
    WCHAR system[SYSTEM_LENGTH] = L"";
    WCHAR line[LINE_LENGTH * 2];
    va_list arguments;

    message[0] = L'\0';
    if (LoadText(formatId, format, _countof(format))) {
        va_start(arguments, formatId);
        StringCchVPrintfW(message, _countof(message), format, arguments);
        va_end(arguments);
    }
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error,
                        0, system, _countof(system), NULL))
        system[0] = L'\0';
    for (int length = lstrlenW(system);
         length > 0 && (system[length - 1] == L'\n' || system[length - 1] == L'\r' ||
                        system[length - 1] == L' ');
         length--)
        system[length - 1] = L'\0';
    FormatText(line, _countof(line), IDS_CLI_SYSTEM_ERROR, message, system, error);
    StringCchCatW(line, _countof(line), L"\n");
    PrintError(line);
}

int ExitCodeOfError(DWORD error)
{
    // Only failures come here: one the system gave no reason for is still a
    // failure.
    switch (error) {
    case ERROR_SERVICE_DOES_NOT_EXIST:
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        return KVCTL_EXIT_NO_SERVICE;
    case ERROR_ACCESS_DENIED:
        return KVCTL_EXIT_ACCESS_DENIED;
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        return KVCTL_EXIT_NOT_REACHED;
    case ERROR_DEPENDENT_SERVICES_RUNNING:
    case ERROR_SERVICE_ALREADY_RUNNING:
    case ERROR_SERVICE_NOT_ACTIVE:
    case ERROR_INVALID_SERVICE_CONTROL:
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
    case ERROR_SERVICE_DISABLED:
    case ERROR_SERVICE_EXISTS:
        return KVCTL_EXIT_REFUSED;
    }
    return KVCTL_EXIT_FAILED;
}

// The wide ranges of the East Asian width property that Chinese text and
// its punctuation use: Hangul Jamo, the CJK blocks from the radicals to Yi,
// Hangul syllables, the compatibility ideographs and forms, the full-width
// forms.
static BOOL IsWideCharacter(WCHAR c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

int TextColumns(LPCWSTR text)
{
    int columns = 0;

    for (; *text; text++) {
        // A surrogate pair is one character: the wide ones of the planes
        // above count at their high half.
        if (*text >= 0xDC00 && *text <= 0xDFFF)
            continue;
        columns += (IsWideCharacter(*text) || (*text >= 0xD840 && *text <= 0xD87F)) ? 2 : 1;
    }
    return columns;
}

void AppendPadded(LPWSTR line, int capacity, LPCWSTR text, int columns)
{
    StringCchCatW(line, capacity, text);
    for (int used = TextColumns(text); used < columns; used++)
        StringCchCatW(line, capacity, L" ");
}

void AppendJsonString(LPWSTR out, int capacity, LPCWSTR text)
{
    WCHAR escape[8];

    StringCchCatW(out, capacity, L"\"");
    for (; text && *text; text++) {
        switch (*text) {
        case L'"':  StringCchCatW(out, capacity, L"\\\""); break;
        case L'\\': StringCchCatW(out, capacity, L"\\\\"); break;
        case L'\n': StringCchCatW(out, capacity, L"\\n"); break;
        case L'\r': StringCchCatW(out, capacity, L"\\r"); break;
        case L'\t': StringCchCatW(out, capacity, L"\\t"); break;
        default:
            if (*text < 0x20) {
                StringCchPrintfW(escape, _countof(escape), L"\\u%04x", *text);
                StringCchCatW(out, capacity, escape);
            } else {
                WCHAR one[2] = { *text, L'\0' };
                StringCchCatW(out, capacity, one);
            }
        }
    }
    StringCchCatW(out, capacity, L"\"");
}

void AppendCsvField(LPWSTR out, int capacity, LPCWSTR text)
{
    if (!text)
        text = L"";
    if (!wcspbrk(text, L",\"\r\n")) {
        StringCchCatW(out, capacity, text);
        return;
    }
    StringCchCatW(out, capacity, L"\"");
    for (; *text; text++) {
        WCHAR one[2] = { *text, L'\0' };
        StringCchCatW(out, capacity, *text == L'"' ? L"\"\"" : one);
    }
    StringCchCatW(out, capacity, L"\"");
}
