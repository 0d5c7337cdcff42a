// Reading the service's Parameters key: the program, its folder and
// arguments, and how the host keeps it running. Absent values keep the
// behaviour of hosts before them.
#include "srvany/host.h"

#include <strsafe.h>

#include "srvany/messages.h"

// Reads a service's Parameters key into HOST_SETTINGS and applies its environment lines to the
// host's own process. ReadHostSettings starts from DefaultHostSettings, reads the string values
// and then the numbers, stopping at the first failure, clamps the numeric ranges, and then fills
// in the program's folder and full output paths. LoadHostSettings runs that read, then
// ApplyHostEnvironment, and logs a failure once through ReportHostError, naming the value at
// fault. The strings are heap blocks that the settings own until FreeHostSettings.
#define PARAMETERS_KEY_FORMAT L"SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters"
#define KEY_PATH_LENGTH       512

// The zeroing matters: ReadStringValue relies on the spare bytes being zero to terminate text that
// was stored without its NULs.
static void *HostAlloc(SIZE_T bytes)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

// How a text value is read.
enum TEXT_KIND {
    TEXT_PLAIN,     // REG_SZ as it is, REG_EXPAND_SZ expanded
    TEXT_PATH,      // expanded also as REG_SZ: users write %SystemRoot% in both
    TEXT_MULTI,     // REG_MULTI_SZ, not expanded
};

// Reads a string value of any length, stored with or without its
// terminating NUL, expanded as its kind says; a REG_MULTI_SZ ends in two
// NULs. *text is NULL when the value is absent; the result is the
// registry's error otherwise.
static LONG ReadStringValue(HKEY key, LPCWSTR name, LPWSTR *text, enum TEXT_KIND kind)
{
    BOOL multi = kind == TEXT_MULTI;
    DWORD type = 0, size = 0;
    LONG status;
    LPWSTR raw = NULL;

    *text = NULL;
    // The loop repeats when the value grew between the size query and the read (ERROR_MORE_DATA),
    // sizing the buffer again.
    for (;;) {
        status = RegQueryValueExW(key, name, NULL, &type, NULL, &size);
        if (status != ERROR_SUCCESS)
            return status;
        // TEXT_MULTI accepts only REG_MULTI_SZ and the other kinds accept only REG_SZ or
        // REG_EXPAND_SZ, so a multi-string never reaches the expansion below.
        if (multi ? type != REG_MULTI_SZ : type != REG_SZ && type != REG_EXPAND_SZ)
            return ERROR_INVALID_DATA;
        // Spare characters: the text ends in its NULs whether or not they
        // were stored.
        raw = (LPWSTR)HostAlloc(size + 3 * sizeof(WCHAR));
        if (!raw)
            return ERROR_NOT_ENOUGH_MEMORY;
        // Passing size rather than the full buffer keeps the zeroed spare characters out of the
        // read.
        DWORD read = size;
        status = RegQueryValueExW(key, name, NULL, &type, (LPBYTE)raw, &read);
        if (status == ERROR_SUCCESS)
            break;
        HeapFree(GetProcessHeap(), 0, raw);
        if (status != ERROR_MORE_DATA)
            return status;
    }

    // REG_SZ is expanded only for TEXT_PATH, so AppParameters stored as REG_SZ keeps any %NAME% as
    // written.
    if (type == REG_EXPAND_SZ || (type == REG_SZ && kind == TEXT_PATH)) {
        // The first call returns the length needed, terminator included; one more character is
        // allocated as slack.
        DWORD needed = ExpandEnvironmentStringsW(raw, NULL, 0);
        LPWSTR expanded = needed ? (LPWSTR)HostAlloc((needed + 1) * sizeof(WCHAR)) : NULL;
        if (!expanded || ExpandEnvironmentStringsW(raw, expanded, needed + 1) == 0) {
            DWORD error = expanded ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
            HeapFree(GetProcessHeap(), 0, expanded);
            HeapFree(GetProcessHeap(), 0, raw);
            return error;
        }
        HeapFree(GetProcessHeap(), 0, raw);
        raw = expanded;
    }
    *text = raw;
    return ERROR_SUCCESS;
}

// An absent value leaves *value at its default.
static LONG ReadDwordValue(HKEY key, LPCWSTR name, DWORD *value)
{
    DWORD type = 0, data = 0, size = sizeof(data);
    LONG status = RegQueryValueExW(key, name, NULL, &type, (LPBYTE)&data, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    // A REG_DWORD of another size, any other type, or data longer than four bytes
    // (ERROR_MORE_DATA) is rejected; other registry errors pass through with *value unchanged.
    if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(data))))
        return ERROR_INVALID_DATA;
    if (status == ERROR_SUCCESS)
        *value = data;
    return status;
}

void FreeHostSettings(HOST_SETTINGS *settings)
{
    HeapFree(GetProcessHeap(), 0, settings->application);
    HeapFree(GetProcessHeap(), 0, settings->directory);
    HeapFree(GetProcessHeap(), 0, settings->parameters);
    HeapFree(GetProcessHeap(), 0, settings->stdoutPath);
    HeapFree(GetProcessHeap(), 0, settings->stderrPath);
    HeapFree(GetProcessHeap(), 0, settings->environment);
    // Zeroing leaves no pointer to freed memory behind in the settings.
    ZeroMemory(settings, sizeof(*settings));
}

// Removes one pair of double quotes around the whole text.
static void Unquote(LPWSTR text)
{
    size_t length = lstrlenW(text);
    // Example: the text "x" in quotes has length 3; one character moves to the front and the
    // terminator goes at index 1.
    if (length >= 2 && text[0] == L'"' && text[length - 1] == L'"') {
        MoveMemory(text, text + 1, (length - 2) * sizeof(WCHAR));
        text[length - 2] = L'\0';
    }
}

// The program's folder: the application path up to its last backslash,
// keeping the backslash of a drive's root.
static LPWSTR FolderOf(LPCWSTR path)
{
    size_t length = lstrlenW(path);
    LPWSTR folder = (LPWSTR)HostAlloc((length + 1) * sizeof(WCHAR));
    if (!folder)
        return NULL;
    StringCchCopyW(folder, length + 1, path);
    LPWSTR last = NULL;
    for (LPWSTR at = folder; *at; at++) {
        if (*at == L'\\' || *at == L'/')
            last = at;
    }
    if (last)
        last[last == folder + 2 && folder[1] == L':' ? 1 : 0] = L'\0';
    return folder;
}

// An empty text counts as absent.
static void DropEmpty(LPWSTR *text)
{
    if (*text && !(*text)[0]) {
        HeapFree(GetProcessHeap(), 0, *text);
        *text = NULL;
    }
}

static BOOL IsSeparator(WCHAR c)
{
    return c == L'\\' || c == L'/';
}

// An output file's path made full: a relative one is taken from the
// program's folder (the host's own folder would be the system's), one
// from a drive's root onto that folder's drive. FALSE when out of memory.
static BOOL FullOutputPath(LPCWSTR directory, LPWSTR *path)
{
    LPWSTR relative = *path;

    // These are left untouched and count as success: an absent path, one with a drive letter
    // (D:\logs or D:x), and a UNC path starting with two separators.
    if (!relative || (relative[0] && relative[1] == L':') || (IsSeparator(relative[0]) && IsSeparator(relative[1])))
        return TRUE;
    size_t folderLength = lstrlenW(directory);
    LPCWSTR separator = L"";
    // A rooted path such as \logs\out.txt takes only the folder's drive: C:\app gives
    // C:\logs\out.txt. If the folder has no drive, the path is kept as it is.
    if (IsSeparator(relative[0]))
        folderLength = directory[0] && directory[1] == L':' ? 2 : 0;
    else if (folderLength > 0 && !IsSeparator(directory[folderLength - 1]))
        separator = L"\\";
    // The two extra characters are for a possible separator and the terminator; e.g. C:\app plus
    // out.txt gives C:\app\out.txt.
    size_t capacity = folderLength + lstrlenW(relative) + 2;
    LPWSTR joined = (LPWSTR)HostAlloc(capacity * sizeof(WCHAR));
    if (!joined)
        return FALSE;
    StringCchPrintfW(joined, capacity, L"%.*s%s%s", (int)folderLength, directory, separator, relative);

    // "." and ".." resolved, as the file system would.
    DWORD length = GetFullPathNameW(joined, 0, NULL, NULL);
    LPWSTR full = length ? (LPWSTR)HostAlloc((length + 1) * sizeof(WCHAR)) : NULL;
    // If GetFullPathNameW fails, the joined path is kept without resolution rather than failing
    // the read.
    if (full && GetFullPathNameW(joined, length + 1, full, NULL) != 0) {
        HeapFree(GetProcessHeap(), 0, joined);
        joined = full;
    } else {
        HeapFree(GetProcessHeap(), 0, full);
    }
    // The caller's text is replaced; the new block is owned by the settings.
    HeapFree(GetProcessHeap(), 0, relative);
    *path = joined;
    return TRUE;
}

// All string pointers start NULL, so an absent value leaves its field NULL.
void DefaultHostSettings(HOST_SETTINGS *settings)
{
    ZeroMemory(settings, sizeof(*settings));
    settings->exitAction = HOST_EXIT_STOP;
    settings->restartDelay = HOST_DEFAULT_RESTART_DELAY;
    settings->throttle = HOST_DEFAULT_THROTTLE;
    settings->rotateBytes = HOST_DEFAULT_ROTATE_BYTES;
    settings->rotateKeep = HOST_DEFAULT_ROTATE_KEEP;
    settings->stopTimeout = HOST_DEFAULT_STOP_TIMEOUT;
}

DWORD ReadHostSettings(LPCWSTR serviceName, HOST_SETTINGS *settings, LPCWSTR *badValue)
{
    WCHAR keyPath[KEY_PATH_LENGTH];
    HKEY key;
    LONG status;

    DefaultHostSettings(settings);
    *badValue = NULL;

    // A service name too long for the path buffer is treated as a configuration error, like a
    // missing key.
    if (FAILED(StringCchPrintfW(keyPath, _countof(keyPath), PARAMETERS_KEY_FORMAT, serviceName)))
        return ERROR_BAD_CONFIGURATION;
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_BAD_CONFIGURATION;
    if (status != ERROR_SUCCESS)
        return status;

    struct {
        LPCWSTR name;
        LPWSTR *text;
        enum TEXT_KIND kind;
    } strings[] = {
        { HOSTING_APPLICATION_NAME, &settings->application, TEXT_PATH },
        { HOSTING_APPDIRECTORY_NAME, &settings->directory, TEXT_PATH },
        { HOSTING_APPPARAMETERS_NAME, &settings->parameters, TEXT_PLAIN },
        { HOSTING_STDOUT_NAME, &settings->stdoutPath, TEXT_PATH },
        { HOSTING_STDERR_NAME, &settings->stderrPath, TEXT_PATH },
        { HOSTING_ENVIRONMENT_NAME, &settings->environment, TEXT_MULTI },
    };
    struct {
        LPCWSTR name;
        DWORD *value;
    } numbers[] = {
        { HOSTING_EXITACTION_NAME, &settings->exitAction },
        { HOSTING_RESTARTDELAY_NAME, &settings->restartDelay },
        { HOSTING_THROTTLE_NAME, &settings->throttle },
        { HOSTING_ROTATEBYTES_NAME, &settings->rotateBytes },
        { HOSTING_ROTATEKEEP_NAME, &settings->rotateKeep },
        { HOSTING_STOPTIMEOUT_NAME, &settings->stopTimeout },
    };
    status = ERROR_SUCCESS;
    // The first error ends both loops; strings read before it stay allocated until the
    // FreeHostSettings below.
    for (size_t i = 0; i < _countof(strings) && status == ERROR_SUCCESS; i++) {
        status = ReadStringValue(key, strings[i].name, strings[i].text, strings[i].kind);
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
        if (status == ERROR_INVALID_DATA)
            *badValue = strings[i].name;
    }
    for (size_t i = 0; i < _countof(numbers) && status == ERROR_SUCCESS; i++) {
        status = ReadDwordValue(key, numbers[i].name, numbers[i].value);
        if (status == ERROR_INVALID_DATA)
            *badValue = numbers[i].name;
    }
    RegCloseKey(key);

    // A present but empty Application fails the same way as an absent one.
    if (status == ERROR_SUCCESS && (!settings->application || !settings->application[0]))
        status = ERROR_BAD_CONFIGURATION;
    if (status == ERROR_SUCCESS && settings->exitAction > HOST_EXIT_ACTION_LAST) {
        *badValue = HOSTING_EXITACTION_NAME;
        status = ERROR_INVALID_DATA;
    }
    if (status != ERROR_SUCCESS) {
        FreeHostSettings(settings);
        return status;
    }

    // Out-of-range numbers are clamped rather than rejected; only the exit action is checked
    // strictly.
    if (settings->rotateKeep > HOST_MAX_ROTATE_KEEP)
        settings->rotateKeep = HOST_MAX_ROTATE_KEEP;
    if (settings->restartDelay < HOST_MIN_RESTART_DELAY)
        settings->restartDelay = HOST_MIN_RESTART_DELAY;
    if (settings->restartDelay > HOST_MAX_RESTART_DELAY)
        settings->restartDelay = HOST_MAX_RESTART_DELAY;
    if (settings->stopTimeout < HOST_MIN_STOP_TIMEOUT)
        settings->stopTimeout = HOST_MIN_STOP_TIMEOUT;
    if (settings->stopTimeout > HOST_MAX_STOP_TIMEOUT)
        settings->stopTimeout = HOST_MAX_STOP_TIMEOUT;
    // An empty output path is dropped before FullOutputPath, so it stays absent rather than
    // becoming the folder itself.
    DropEmpty(&settings->stdoutPath);
    DropEmpty(&settings->stderrPath);

    // The quotes must come off before FolderOf, or the derived folder would start with a quote.
    Unquote(settings->application);
    if (!settings->directory || !settings->directory[0]) {
        HeapFree(GetProcessHeap(), 0, settings->directory);
        settings->directory = FolderOf(settings->application);
        if (!settings->directory) {
            FreeHostSettings(settings);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    // This runs after the folder is settled, because relative output paths are joined onto it.
    if (!FullOutputPath(settings->directory, &settings->stdoutPath) ||
        !FullOutputPath(settings->directory, &settings->stderrPath)) {
        FreeHostSettings(settings);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

DWORD ApplyHostEnvironment(LPCWSTR variables, LPCWSTR *line)
{
    *line = NULL;
    // Walks the double-NUL list of NAME=VALUE lines. Variables set by earlier lines stay set if a
    // later line fails.
    for (LPCWSTR at = variables; at && *at; at += lstrlenW(at) + 1) {
        // "=C:" style names of the drives' folders start with '='.
        LPCWSTR equals = at[0] ? wcschr(at + 1, L'=') : NULL;
        if (!equals) {
            *line = at;
            return ERROR_BAD_CONFIGURATION;
        }
        size_t nameLength = (size_t)(equals - at);
        LPWSTR name = (LPWSTR)HostAlloc((nameLength + 1) * sizeof(WCHAR));
        if (!name)
            return ERROR_NOT_ENOUGH_MEMORY;
        StringCchCopyNW(name, nameLength + 1, at, nameLength);

        DWORD error = ERROR_SUCCESS;
        LPCWSTR value = equals + 1;
        // An empty value removes the variable from the host's environment.
        if (!*value) {
            SetEnvironmentVariableW(name, NULL);
        } else {
            // Values expand against the environment as earlier lines left it; example: A=1
            // followed by B=%A%2 sets B to 12.
            DWORD needed = ExpandEnvironmentStringsW(value, NULL, 0);
            LPWSTR expanded = needed ? (LPWSTR)HostAlloc((needed + 1) * sizeof(WCHAR)) : NULL;
            if (!expanded || !ExpandEnvironmentStringsW(value, expanded, needed + 1) ||
                !SetEnvironmentVariableW(name, expanded))
                error = expanded ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
            HeapFree(GetProcessHeap(), 0, expanded);
        }
        HeapFree(GetProcessHeap(), 0, name);
        if (error != ERROR_SUCCESS)
            return error;
    }
    return ERROR_SUCCESS;
}

// On failure, the settings are freed and the error is logged once, naming Application when no
// particular value was at fault, as with a missing key.
DWORD LoadHostSettings(LPCWSTR serviceName, HOST_SETTINGS *settings)
{
    LPCWSTR badValue = NULL, badLine = NULL;
    DWORD error = ReadHostSettings(serviceName, settings, &badValue);

    if (error == ERROR_SUCCESS) {
        error = ApplyHostEnvironment(settings->environment, &badLine);
        if (error != ERROR_SUCCESS) {
            // A failed environment line is reported under the Environment value's name, and the
            // already-read settings are released so that the caller holds nothing.
            badValue = HOSTING_ENVIRONMENT_NAME;
            FreeHostSettings(settings);
        }
    }
    if (error != ERROR_SUCCESS)
        ReportHostError(EVENTLOG_ERROR_TYPE, MSG_CONFIG_ERROR,
                        badValue ? badValue : HOSTING_APPLICATION_NAME, error);
    return error;
}
