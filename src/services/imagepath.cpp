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

// Stage 1 of the split: the whole command line may name the program itself,
// spaces and all. An expansion that does not fit cannot name a file here.
// TRUE with expanded (the cleaned text) and candidate (its system prefix
// mapped) filled, each of EXPANSION_LIMIT + 2 characters.
static BOOL WholeLineNamesFile(LPCWSTR commandLine, LPWSTR expanded, LPWSTR candidate)
{
    if (lstrlenW(commandLine) > EXPANSION_LIMIT)
        return FALSE;
    DWORD needed = ExpandEnvironmentStringsW(commandLine, expanded, EXPANSION_LIMIT);
    if (needed == 0 || needed > EXPANSION_LIMIT)
        return FALSE;
    CleanPath(expanded);
    ExpandSystemPathPrefix(expanded, candidate, CANDIDATE_LENGTH);
    return PathFileExistsW(candidate);
}

// Of an unquoted command line, the length of the longest part before a
// blank that names an existing file: "C:\Program Files\x y\svc.exe -k"
// reads as that program with "-k". 0 when there is none.
static int LongestExistingPart(LPCWSTR commandLine)
{
    if (commandLine[0] == L'"')
        return 0;
    int length = lstrlenW(commandLine);
    OwnedLocal<WCHAR> part(AllocateLocal<WCHAR>(length + 1));
    if (!part)
        return 0;
    for (int end = length - 1; end > 0; end--) {
        if ((commandLine[end] != L' ' && commandLine[end] != L'\t') ||
            commandLine[end - 1] == L' ' || commandLine[end - 1] == L'\t')
            continue;
        StringCchCopyNW(part, length + 1, commandLine, end);
        // A part without a folder is no file of its own: the first element
        // of the command line is looked for along the search path.
        if (!wcschr(part, L'\\'))
            return 0;
        WCHAR expanded[EXPANSION_LIMIT + 2];
        WCHAR candidate[CANDIDATE_LENGTH];
        if (WholeLineNamesFile(part, expanded, candidate))
            return end;
    }
    return 0;
}

LPCWSTR FindStoredArguments(LPCWSTR commandLine)
{
    WCHAR expanded[EXPANSION_LIMIT + 2];
    WCHAR candidate[CANDIDATE_LENGTH];

    if (WholeLineNamesFile(commandLine, expanded, candidate))
        return commandLine + lstrlenW(commandLine);
    int part = LongestExistingPart(commandLine);
    if (part > 0) {
        LPCWSTR at = commandLine + part;
        while (*at == L' ' || *at == L'\t')
            at++;
        return at;
    }
    return FindImageArguments(commandLine);
}

// The program's path as the user reads it: cleaned, its case made pretty,
// and the system's own prefixes mapped when asked.
static void FinishImagePath(LPWSTR path, int pathCapacity, BOOL expandSystemPrefix)
{
    CleanPath(path);
    PathMakePrettyW(path);
    if (expandSystemPrefix) {
        WCHAR unmapped[PREFIX_SOURCE_LENGTH];
        StringCchCopyW(unmapped, _countof(unmapped), path);
        ExpandSystemPathPrefix(unmapped, path, pathCapacity);
    }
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

    // Stage 1: the whole command line names the program.
    {
        WCHAR expanded[EXPANSION_LIMIT + 2];
        WCHAR candidate[CANDIDATE_LENGTH];
        if (WholeLineNamesFile(commandLine, expanded, candidate)) {
            StringCchCopyW(path, pathCapacity, expandSystemPrefix ? candidate : expanded);
            PathMakePrettyW(path);
            return TRUE;
        }
    }

    // Stage 2: an unquoted program with blanks in its path, followed by
    // arguments: the longest part that names a file, the rest as stored.
    int part = LongestExistingPart(commandLine);
    if (part > 0) {
        OwnedLocal<WCHAR> program(AllocateLocal<WCHAR>(part + 1));
        if (program) {
            StringCchCopyNW(program, part + 1, commandLine, part);
            ExpandIntoBuffer(program, path, pathCapacity);
            if (arguments && argumentsCapacity > 0) {
                StringCchCopyW(arguments, argumentsCapacity, FindStoredArguments(commandLine));
                StrTrimW(arguments, IMAGE_ARGUMENT_BLANKS);
            }
            FinishImagePath(path, pathCapacity, expandSystemPrefix);
            return TRUE;
        }
    }

    // Stage 3: the program is the first element of the command line as a
    // program would receive it; the arguments are the rest of the text as
    // stored, quotes and spacing included.
    // shell32.dll on demand: most command lines are split before this stage.
    typedef LPWSTR *(WINAPI *COMMAND_LINE_TO_ARGV)(LPCWSTR line, int *count);
    COMMAND_LINE_TO_ARGV commandLineToArgv = (COMMAND_LINE_TO_ARGV)(void *)SystemFunction(
        L"shell32.dll", "CommandLineToArgvW");
    if (!commandLineToArgv)
        return FALSE;
    elements.Reset(commandLineToArgv(commandLine, &count));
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

    FinishImagePath(path, pathCapacity, expandSystemPrefix);
    return TRUE;
}

// An existing file (not a folder) at the text's first length characters,
// with ".exe" added when that part has no extension, as CreateProcess tries
// it; TRUE with candidate filled. *appended tells whether ".exe" was added.
static BOOL TryLaunchCandidate(LPCWSTR text, int length, LPWSTR candidate, int capacity,
                               BOOL *appended)
{
    if (FAILED(StringCchCopyNW(candidate, capacity, text, length)))
        return FALSE;
    *appended = !PathFindExtensionW(candidate)[0];
    if (*appended && FAILED(StringCchCatW(candidate, capacity, L".exe")))
        return FALSE;
    DWORD attributes = GetFileAttributesW(candidate);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static BOOL IsBlank(WCHAR c)
{
    return c == L' ' || c == L'\t';
}

BOOL ResolveLaunchedProgram(LPCWSTR commandLine, LPWSTR path, int capacity, BOOL *shadowed)
{
    *shadowed = FALSE;
    if (capacity <= 0)
        return FALSE;
    path[0] = L'\0';
    if (!commandLine)
        return FALSE;
    DWORD needed = ExpandEnvironmentStringsW(commandLine, NULL, 0);
    OwnedLocal<WCHAR> expanded(AllocateLocal<WCHAR>(needed ? needed : lstrlenW(commandLine) + 1));
    if (!expanded)
        return FALSE;
    if (!needed || ExpandEnvironmentStringsW(commandLine, expanded, needed) > needed)
        StringCchCopyW(expanded, lstrlenW(commandLine) + 1, commandLine);
    LPCWSTR text = expanded;
    while (IsBlank(*text))
        text++;

    // A quoted program is the text in its quotes: nothing else is tried.
    if (*text == L'"') {
        LPCWSTR end = wcschr(text + 1, L'"');
        int length = end ? (int)(end - text - 1) : lstrlenW(text + 1);
        BOOL appended;
        BOOL exists = TryLaunchCandidate(text + 1, length, path, capacity, &appended);
        if (!exists)
            StringCchCopyNW(path, capacity, text + 1, length);
        return exists;
    }

    // Unquoted: every blank ends a candidate, from the left; the first that
    // exists runs. The file the text reads as is the longest that exists.
    int length = lstrlenW(text);
    OwnedLocal<WCHAR> candidate(AllocateLocal<WCHAR>(length + 8));
    if (!candidate)
        return FALSE;
    int firstEnd = -1, lastEnd = -1;
    BOOL firstAppended = FALSE, appended;
    for (int end = 1; end <= length; end++) {
        if (end < length && !IsBlank(text[end]))
            continue;
        if (IsBlank(text[end - 1]))
            continue;
        if (!TryLaunchCandidate(text, end, candidate, length + 8, &appended))
            continue;
        if (firstEnd < 0) {
            firstEnd = end;
            firstAppended = appended;
            StringCchCopyW(path, capacity, candidate);
        }
        lastEnd = end;
    }
    if (firstEnd < 0) {
        int end = 0;
        while (end < length && !IsBlank(text[end]))
            end++;
        StringCchCopyNW(path, capacity, text, end);
        return FALSE;
    }
    if (lastEnd != firstEnd) {
        *shadowed = TRUE;
    } else if (firstAppended && firstEnd < length) {
        // "C:\Program Files\x\svc.exe" with only C:\Program.exe there: the
        // text after the file that runs goes on as a path.
        LPCWSTR next = text + firstEnd;
        while (IsBlank(*next))
            next++;
        for (; *next && !IsBlank(*next); next++)
            if (*next == L'\\')
                *shadowed = TRUE;
    }
    return TRUE;
}
