// The verbs of kvctl and the top level: the verb chosen by the first word,
// its help, and the one connection to this computer's services that every
// verb is handed.
#include "cli/cli.h"

#include "cli/kvctl_resource.h"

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

int RunCommandLine(int count, LPWSTR *words)
{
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
        if (!OpenServiceConnection(&connection, NULL, MANAGER_RIGHTS)) {
            DWORD error = GetLastError();
            PrintSystemError(error, IDS_CLI_NO_MANAGER);
            return ExitCodeOfError(error);
        }
        int code = verb.run(&connection, count - 1, words + 1);
        CloseServiceConnection(&connection);
        return code;
    }
    PrintErrorLine(IDS_CLI_UNKNOWN_VERB, words[0]);
    return KVCTL_EXIT_BAD_ARGUMENTS;
}
