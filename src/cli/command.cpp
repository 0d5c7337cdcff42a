// The verbs of kvctl and the top level: the verb chosen by the first word,
// its help, and the one connection that every verb is handed: to this
// computer's services, or with --computer NAME to another computer's.
#include "cli/cli.h"

#include <wchar.h>

#include "cli/kvctl_resource.h"
#include "resources/resource.h"

typedef struct VERB {
    LPCWSTR       name;
    VERB_FUNCTION run;
    UINT          help;
} VERB;

static const VERB Verbs[] = {
    { L"list",     ListVerb,     IDS_CLI_HELP_LIST },
    { L"show",     ShowVerb,     IDS_CLI_HELP_SHOW },
    { L"start",    StartVerb,    IDS_CLI_HELP_START },
    { L"stop",     StopVerb,     IDS_CLI_HELP_STOP },
    { L"pause",    PauseVerb,    IDS_CLI_HELP_PAUSE },
    { L"continue", ContinueVerb, IDS_CLI_HELP_CONTINUE },
    { L"restart",  RestartVerb,  IDS_CLI_HELP_RESTART },
    { L"create",   CreateVerb,   IDS_CLI_HELP_CREATE },
    { L"config",   ConfigVerb,   IDS_CLI_HELP_CONFIG },
    { L"delete",   DeleteVerb,   IDS_CLI_HELP_DELETE },
    { L"export",   ExportVerb,   IDS_CLI_HELP_EXPORT },
    { L"import",   ImportVerb,   IDS_CLI_HELP_IMPORT },
};

static void PrintHelp(UINT id)
{
    WCHAR text[4096];

    if (LoadText(id, text, _countof(text))) {
        PrintOut(text);
        PrintOut(L"\n");
    }
}

static BOOL AsksForHelp(int count, LPWSTR *words)
{
    for (int i = 0; i < count; i++) {
        if (lstrcmpW(words[i], L"--") == 0)
            return FALSE;
        if (lstrcmpW(words[i], L"--help") == 0 || lstrcmpW(words[i], L"-h") == 0 ||
            lstrcmpW(words[i], L"/?") == 0)
            return TRUE;
    }
    return FALSE;
}

// Takes --computer NAME (or --computer=NAME), given anywhere before "--",
// out of the words. FALSE after printing what is wrong.
static BOOL TakeComputerOption(int *count, LPWSTR *words, LPWSTR computer, int capacity)
{
    static const WCHAR option[] = L"--computer";
    const int optionLength = _countof(option) - 1;
    BOOL given = FALSE;

    computer[0] = L'\0';
    for (int i = 0; i < *count;) {
        if (lstrcmpW(words[i], L"--") == 0)
            break;
        LPCWSTR value = NULL;
        int taken = 0;
        if (lstrcmpW(words[i], option) == 0) {
            if (i + 1 >= *count) {
                PrintErrorLine(IDS_CLI_MISSING_VALUE, option + 2);
                return FALSE;
            }
            value = words[i + 1];
            taken = 2;
        } else if (wcsncmp(words[i], option, optionLength) == 0 &&
                   words[i][optionLength] == L'=') {
            value = words[i] + optionLength + 1;
            taken = 1;
        } else {
            i++;
            continue;
        }
        if (given) {
            PrintErrorLine(IDS_CLI_OPTION_TWICE, option + 2);
            return FALSE;
        }
        given = TRUE;
        if (!NormalizeComputerName(value, computer, capacity)) {
            PrintErrorLine(IDS_CLI_BAD_COMPUTER, value);
            return FALSE;
        }
        for (int j = i; j + taken < *count; j++)
            words[j] = words[j + taken];
        *count -= taken;
    }
    return TRUE;
}

// Why another computer could not be connected to: the window's explanation
// of the error, with the system's text and code.
static void PrintConnectError(LPCWSTR computer, DWORD error)
{
    WCHAR message[1024];
    UINT textId = ConnectErrorMessage(error);

    if (textId == IDS_CONNECT_OTHER_CREDENTIALS)
        FormatText(message, _countof(message), textId, computer, computer);
    else
        FormatText(message, _countof(message), textId, computer, error);
    PrintErrorLine(IDS_CLI_CONNECT_FAILED, message);
    PrintSystemError(error, IDS_CLI_CONNECT_SYSTEM, computer);
}

int RunCommandLine(int count, LPWSTR *words)
{
    WCHAR computer[COMPUTER_NAME_LENGTH];

    // --computer goes with any verb, before it or after it.
    if (!TakeComputerOption(&count, words, computer, _countof(computer)))
        return KVCTL_EXIT_BAD_ARGUMENTS;
    if (count < 1) {
        PrintHelp(IDS_CLI_HELP);
        return KVCTL_EXIT_BAD_ARGUMENTS;
    }
    if (lstrcmpW(words[0], L"help") == 0 || lstrcmpW(words[0], L"--help") == 0 ||
        lstrcmpW(words[0], L"-h") == 0 || lstrcmpW(words[0], L"/?") == 0) {
        for (const VERB &verb : Verbs)
            if (count > 1 && lstrcmpW(words[1], verb.name) == 0) {
                PrintHelp(verb.help);
                return KVCTL_EXIT_DONE;
            }
        PrintHelp(IDS_CLI_HELP);
        return KVCTL_EXIT_DONE;
    }
    for (const VERB &verb : Verbs) {
        if (lstrcmpW(words[0], verb.name) != 0)
            continue;
        if (AsksForHelp(count - 1, words + 1)) {
            PrintHelp(verb.help);
            return KVCTL_EXIT_DONE;
        }
        SERVICE_CONNECTION connection;
        // Connect and enumerate, as the window: a creation asks for its
        // own right to create when it creates.
        if (!OpenServiceConnection(&connection, computer, MANAGER_RIGHTS)) {
            DWORD error = GetLastError();
            if (!computer[0]) {
                PrintSystemError(error, IDS_CLI_NO_MANAGER);
                return ExitCodeOfError(error);
            }
            PrintConnectError(computer, error);
            return KVCTL_EXIT_NO_COMPUTER;
        }
        int code = verb.run(&connection, count - 1, words + 1);
        CloseServiceConnection(&connection);
        return code;
    }
    PrintErrorLine(IDS_CLI_UNKNOWN_VERB, words[0]);
    return KVCTL_EXIT_BAD_ARGUMENTS;
}
