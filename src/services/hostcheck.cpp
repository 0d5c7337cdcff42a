// The checks of a self-built service's host settings, made before anything
// is written: the numbers' ranges, the folder of an output file, the lines
// of the extra environment. The settings dialog and the console program
// check through here and show the messages each its own way.
#include "services/services.h"

#include <shlwapi.h>
#include <stddef.h>
#include <strsafe.h>

#include "resources/resource.h"

#define KB              1024
// The largest rotate size in kilobytes whose byte count still fits a DWORD. 0xFFFFFFFF / 1024
// rounds down to 4194303, and 4194303 × 1024 = 4294966272.
#define MAX_ROTATE_KB   (0xFFFFFFFFu / KB)

// One row per numeric setting, in the order SaveHostSettingsForm writes them. Only the rotate size
// carries KB where the others carry 1, so its limits are counted in kilobytes.
const HOST_NUMBER_SETTING HostNumberSettings[HOST_NUMBER_SETTING_COUNT] = {
    { HOSTING_RESTARTDELAY_NAME, IDS_HOST_FIELD_RESTART_DELAY, 0, HOST_MAX_RESTART_DELAY, 1,
      offsetof(HOST_SETTINGS_FORM, restartDelay), HOST_FIELD_RESTART_DELAY },
    { HOSTING_ROTATEBYTES_NAME, IDS_HOST_FIELD_ROTATE_SIZE, 0, MAX_ROTATE_KB, KB,
      offsetof(HOST_SETTINGS_FORM, rotateBytes), HOST_FIELD_ROTATE_BYTES },
    { HOSTING_ROTATEKEEP_NAME, IDS_HOST_FIELD_ROTATE_KEEP, 0, HOST_MAX_ROTATE_KEEP, 1,
      offsetof(HOST_SETTINGS_FORM, rotateKeep), HOST_FIELD_ROTATE_KEEP },
    { HOSTING_STOPTIMEOUT_NAME, IDS_HOST_FIELD_STOP_TIMEOUT, HOST_MIN_STOP_TIMEOUT,
      HOST_MAX_STOP_TIMEOUT, 1, offsetof(HOST_SETTINGS_FORM, stopTimeout),
      HOST_FIELD_STOP_TIMEOUT },
};

// Reaches a form's field through the row's offsetof, so one loop serves every row. Each offset
// names a DWORD member.
DWORD *HostSettingNumber(HOST_SETTINGS_FORM *form, const HOST_NUMBER_SETTING *setting)
{
    return (DWORD *)((BYTE *)form + setting->offset);
}

UINT HostNumberRangeText(const HOST_NUMBER_SETTING *setting)
{
    // The files kept: the message says it is the host's own limit.
    return setting->bit == HOST_FIELD_ROTATE_KEEP ? IDS_HOST_ROTATE_KEEP_RANGE
                                                   : IDS_HOST_NUMBER_RANGE;
}

// Takes decimal digits only, with no sign or spaces. Leading zeros pass, so 007 gives 7. The value
// is stored only on success.
BOOL ParseRangedNumber(LPCWSTR text, DWORD low, DWORD high, DWORD *value)
{
    ULONGLONG number = 0;
    BOOL digits = text[0] != L'\0';

    for (LPCWSTR at = text; *at && digits; at++) {
        // The bound is tested before the digit is added, so the loop stops one digit past high and
        // the 64-bit number never overflows. With high 65535, 700000 stops after 70000.
        digits = *at >= L'0' && *at <= L'9' && number <= high;
        number = number * 10 + (ULONGLONG)(*at - L'0');
    }
    if (!digits || number < low || number > high)
        return FALSE;
    *value = (DWORD)number;
    return TRUE;
}

// TRUE for an empty path or an existing folder. Otherwise folder gets the folder looked for, or
// the path itself when that names no folder, as a bare out.log does.
BOOL HostOutputFolderExists(LPCWSTR path, LPWSTR folder, int capacity)
{
    WCHAR expanded[MAX_PATH * 2];

    folder[0] = L'\0';
    if (!path[0])
        return TRUE;
    if (!ExpandEnvironmentStringsW(path, expanded, _countof(expanded)))
        StringCchCopyW(expanded, _countof(expanded), path);
    PathRemoveFileSpecW(expanded);
    DWORD attributes = GetFileAttributesW(expanded);
    if (expanded[0] && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return TRUE;
    StringCchCopyW(folder, capacity, expanded[0] ? expanded : path);
    return FALSE;
}

// Returns the 1-based number of the first non-blank line with no '=' or with '=' first, and copies
// that line. Blank lines are skipped but counted, so A=1, a blank line, then B gives 3 and B.
int FindBadEnvironmentLine(LPCWSTR lines, LPWSTR line, int capacity)
{
    int lineNumber = 0;

    line[0] = L'\0';
    for (LPCWSTR at = lines; *at;) {
        LPCWSTR end = at;
        while (*end && *end != L'\r' && *end != L'\n')
            end++;
        lineNumber++;
        if (end > at) {
            StringCchCopyNW(line, capacity, at, (size_t)(end - at));
            LPCWSTR equals = wcschr(line, L'=');
            if (!equals || equals == line)
                return lineNumber;
        }
        at = end;
        // A CR LF pair ends one line, so the numbers match the lines as shown.
        if (*at == L'\r')
            at++;
        if (*at == L'\n')
            at++;
    }
    // Good lines were copied too; clearing makes 0 come with empty text.
    line[0] = L'\0';
    return 0;
}
