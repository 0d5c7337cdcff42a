// Stored binary paths: the program path and argument text behind a
// service's ImagePath, and the system-relative prefixes of driver paths.
#include "services/services.h"

#include <shellapi.h>
#include <shlwapi.h>
#include <stddef.h>
#include <stdlib.h>
#include <strsafe.h>

#define SYSTEMROOT_PREFIX     L"\\SystemRoot\\"
#define SYSTEM32_PREFIX       L"system32\\"
#define IMAGE_PATH_TRIM       L"\"' "
#define IMAGE_ARGUMENT_BLANKS L" \t"
#define EXPANSION_LIMIT       260       // stage 1 works on command lines up to this length
#define CANDIDATE_LENGTH      262
#define PREFIX_SOURCE_LENGTH  261

static BOOL StartsWithPrefix(LPCWSTR text, LPCWSTR prefix)
{
    return StrCmpNIW(text, prefix, lstrlenW(prefix)) == 0;
}

LPWSTR ExpandSystemPathPrefix(LPCWSTR source, LPWSTR destination, int capacity)
{
    WCHAR directory[MAX_PATH];
    WCHAR joined[2 * MAX_PATH];
    LPCWSTR rest;
    UINT length;

    if (capacity <= 0)
        return destination;

    if (StartsWithPrefix(source, SYSTEMROOT_PREFIX)) {
        rest = source + lstrlenW(SYSTEMROOT_PREFIX);
        length = GetWindowsDirectoryW(directory, _countof(directory));
    } else if (StartsWithPrefix(source, SYSTEM32_PREFIX)) {
        rest = source + lstrlenW(SYSTEM32_PREFIX);
        length = GetSystemDirectoryW(directory, _countof(directory));
    } else {
        StringCchCopyW(destination, capacity, source);
        return destination;
    }

    if (length == 0 || length >= _countof(directory)) {
        StringCchCopyW(destination, capacity, source);
        return destination;
    }
    // PathAppendW gives up on a result longer than MAX_PATH (and may leave
    // its buffer spoiled); the directory and the rest are then joined by
    // hand and truncated at the caller's capacity like every other copy.
    StringCchCopyW(joined, _countof(joined), directory);
    if (!PathAppendW(joined, rest)) {
        StringCchCopyW(joined, _countof(joined), directory);
        if (directory[length - 1] != L'\\')
            StringCchCatW(joined, _countof(joined), L"\\");
        while (*rest == L'\\')
            rest++;
        StringCchCatW(joined, _countof(joined), rest);
    }
    StringCchCopyW(destination, capacity, joined);
    return destination;
}

// Expands the environment variables of source into destination; a result
// that does not fit is truncated at the capacity, and a text that cannot be
// expanded is copied as it is.
static void ExpandIntoBuffer(LPCWSTR source, LPWSTR destination, int capacity)
{
    DWORD needed = ExpandEnvironmentStringsW(source, destination, (DWORD)capacity);

    if (needed == 0) {
        StringCchCopyW(destination, capacity, source);
    } else if (needed > (DWORD)capacity) {
        OwnedLocal<WCHAR> expanded(AllocateLocal<WCHAR>(needed));
        if (expanded && ExpandEnvironmentStringsW(source, expanded, needed) - 1 < needed)
            StringCchCopyW(destination, capacity, expanded);
        else
            StringCchCopyW(destination, capacity, source);
    }
}

LPCWSTR FindImageArguments(LPCWSTR commandLine)
{
    LPCWSTR at = commandLine;

    // The program ends where the command line parser ends the first
    // element: at the closing quote, or at the first blank.
    if (*at == L'"') {
        at++;
        while (*at && *at != L'"')
            at++;
        if (*at)
            at++;
    } else {
        while (*at && *at != L' ' && *at != L'\t')
            at++;
    }
    while (*at == L' ' || *at == L'\t')
        at++;
    return at;
}

static void CleanPath(LPWSTR path)
{
    PathUnquoteSpacesW(path);
    PathUndecorateW(path);
    StrTrimW(path, IMAGE_PATH_TRIM);
}

BOOL ResolveImagePath(LPCWSTR commandLine, LPWSTR arguments, LPWSTR path,
                      int pathCapacity, int argumentsCapacity, BOOL expandSystemPrefix)
{
    OwnedLocal<LPWSTR> elements;
    int count = 0;

    if (arguments && argumentsCapacity > 0)
        arguments[0] = L'\0';
    if (!path || pathCapacity <= 0 || !commandLine)
        return FALSE;

    // Stage 1: the whole command line may name the program itself, spaces
    // and all. An expansion that does not fit cannot name a file here.
    if (lstrlenW(commandLine) <= EXPANSION_LIMIT) {
        WCHAR expanded[EXPANSION_LIMIT];
        WCHAR candidate[CANDIDATE_LENGTH];
        DWORD needed = ExpandEnvironmentStringsW(commandLine, expanded, _countof(expanded));

        if (needed != 0 && needed <= _countof(expanded)) {
            CleanPath(expanded);
            ExpandSystemPathPrefix(expanded, candidate, _countof(candidate));
            if (PathFileExistsW(candidate)) {
                StringCchCopyW(path, pathCapacity, expandSystemPrefix ? candidate : expanded);
                PathMakePrettyW(path);
                return TRUE;
            }
        }
    }

    // Stage 2: the program is the first element of the command line as a
    // program would receive it; the arguments are the rest of the text as
    // stored, quotes and spacing included.
    elements.Reset(CommandLineToArgvW(commandLine, &count));
    if (!elements)
        return FALSE;
    if (count >= 2) {
        ExpandIntoBuffer(elements.Get()[0], path, pathCapacity);
        if (arguments && argumentsCapacity > 0) {
            StringCchCopyW(arguments, argumentsCapacity, FindImageArguments(commandLine));
            StrTrimW(arguments, IMAGE_ARGUMENT_BLANKS);
        }
    } else {
        ExpandIntoBuffer(commandLine, path, pathCapacity);
    }

    CleanPath(path);
    PathMakePrettyW(path);
    if (expandSystemPrefix) {
        WCHAR unmapped[PREFIX_SOURCE_LENGTH];
        StringCchCopyW(unmapped, _countof(unmapped), path);
        ExpandSystemPathPrefix(unmapped, path, pathCapacity);
    }
    return TRUE;
}
