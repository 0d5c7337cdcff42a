// The words of a verb: its names and its options (--name, --name VALUE,
// --name=VALUE), checked before anything is changed.
#include "cli/cli.h"

#include <wchar.h>

#include "cli/kvctl_resource.h"

// Used when --wait is absent or empty: 30000 milliseconds, that is 30 seconds.
#define DEFAULT_WAIT_MS   30000
// The largest --wait accepted; times 1000 it gives 86,400,000 milliseconds, which fits a DWORD.
#define MAX_WAIT_SECONDS  86400

// Compares the length first and then exactly that many characters, case-sensitively, so "wait=5"
// with length 4 matches "wait" but not "waiting". Answers the first matching index, or -1.
static int FindOption(const OPTION_SPEC *specs, int specCount, LPCWSTR name, int length)
{
    for (int i = 0; i < specCount; i++)
        if (lstrlenW(specs[i].name) == length && wcsncmp(specs[i].name, name, length) == 0)
            return i;
    return -1;
}

BOOL ParseArguments(int count, LPWSTR *words, const OPTION_SPEC *specs, int specCount,
                    PARSED_ARGUMENTS *parsed)
{
    BOOL namesOnly = FALSE;

    ZeroMemory(parsed, sizeof(*parsed));
    for (int i = 0; i < count; i++) {
        LPCWSTR word = words[i];
        // A name is any word after "--", any word not starting with a dash, or a lone "-".
        if (namesOnly || word[0] != L'-' || word[1] == L'\0') {
            if (parsed->positionalCount >= MAX_POSITIONAL) {
                PrintErrorLine(IDS_CLI_TOO_MANY_NAMES, MAX_POSITIONAL);
                return FALSE;
            }
            parsed->positional[parsed->positionalCount++] = word;
            continue;
        }
        if (lstrcmpW(word, L"--") == 0) {
            namesOnly = TRUE;
            continue;
        }
        if (lstrcmpW(word, L"--help") == 0 || lstrcmpW(word, L"-h") == 0 ||
            lstrcmpW(word, L"/?") == 0) {
            parsed->help = TRUE;
            continue;
        }
        // A single dash is taken only for -h; any other single-dash word is refused.
        if (word[1] != L'-') {
            PrintErrorLine(IDS_CLI_UNKNOWN_OPTION, word);
            return FALSE;
        }
        LPCWSTR name = word + 2;
        LPCWSTR equals = wcschr(name, L'=');
        // Only the part before '=' is the option's name, so "--wait=5" looks up "wait".
        int length = equals ? (int)(equals - name) : lstrlenW(name);
        int option = FindOption(specs, specCount, name, length);
        // The index is also bounded by the 32 slots of given and values, so a longer table cannot
        // write past them.
        if (option < 0 || option >= (int)_countof(parsed->given)) {
            PrintErrorLine(IDS_CLI_UNKNOWN_OPTION, word);
            return FALSE;
        }
        if (parsed->given[option]) {
            PrintErrorLine(IDS_CLI_OPTION_TWICE, specs[option].name);
            return FALSE;
        }
        parsed->given[option] = TRUE;
        switch (specs[option].kind) {
        case OPTION_FLAG:
            if (equals) {
                PrintErrorLine(IDS_CLI_OPTION_NO_VALUE, specs[option].name);
                return FALSE;
            }
            break;
        case OPTION_OPTIONAL:
            // A bare --name leaves the value NULL, while "--name=" gives an empty string.
            parsed->values[option] = equals ? equals + 1 : NULL;
            break;
        case OPTION_VALUE:
            if (equals) {
                parsed->values[option] = equals + 1;
            } else if (i + 1 < count) {
                // The next word is taken even when it starts with dashes: "--wait --force" makes
                // "--force" the value of wait.
                parsed->values[option] = words[++i];
            } else {
                PrintErrorLine(IDS_CLI_MISSING_VALUE, specs[option].name);
                return FALSE;
            }
            break;
        }
    }
    return TRUE;
}

BOOL CheckNameArgument(LPCWSTR name)
{
    if (!name || !name[0]) {
        PrintErrorLine(IDS_CLI_NAME_EMPTY);
        return FALSE;
    }
    if (wcspbrk(name, L"\\/")) {
        PrintErrorLine(IDS_CLI_NAME_SEPARATOR, name);
        return FALSE;
    }
    if (lstrlenW(name) > SERVICE_NAME_LENGTH) {
        PrintErrorLine(IDS_CLI_NAME_TOO_LONG, SERVICE_NAME_LENGTH);
        return FALSE;
    }
    return TRUE;
}

BOOL ParseWaitSeconds(LPCWSTR text, DWORD *milliseconds)
{
    *milliseconds = DEFAULT_WAIT_MS;
    // Both NULL and "" keep the default and succeed.
    if (!text || !text[0])
        return TRUE;
    DWORD seconds = 0;
    for (LPCWSTR at = text; *at; at++) {
        // The bound is checked before each multiplication, so seconds is at most 86400 when
        // multiplied and cannot overflow. For "999999" the check stops at the sixth digit, since
        // 99999 is already too large.
        if (*at < L'0' || *at > L'9' || seconds > MAX_WAIT_SECONDS)
            return FALSE;
        seconds = seconds * 10 + (DWORD)(*at - L'0');
    }
    // This catches a last digit that pushes past the bound, for example "86401".
    if (seconds > MAX_WAIT_SECONDS)
        return FALSE;
    *milliseconds = seconds * 1000;
    return TRUE;
}
