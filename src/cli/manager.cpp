// The manager's settings of a service by their key words, as config takes
// them (start=, display=, description=, account=, depends=, recovery-...=)
// and as an exported definition holds them: each checked by the check the
// window's dialogs run for the same field, all of them before anything is
// written, and written by the window's own writes. The password of an
// account comes from a prompt without echo or from standard input, never
// from the command line.
#include "cli/cli.h"

#include <shlwapi.h>
#include <strsafe.h>

#include "cli/kvctl_resource.h"
#include "resources/resource.h"

// A key word paired with the bit it sets in settings->given; the four recovery words share
// MANAGER_RECOVERY, so giving any one of them makes the check and the write handle the whole
// failure-actions block.
typedef struct MANAGER_KEY {
    LPCWSTR word;
    DWORD   bit;
} MANAGER_KEY;

// Looked up without regard to case by ApplyManagerKey; the words are distinct, so at most one
// entry matches a key.
static const MANAGER_KEY ManagerKeys[] = {
    { L"start", MANAGER_START },
    { L"display", MANAGER_DISPLAY },
    { L"description", MANAGER_DESCRIPTION },
    { L"account", MANAGER_ACCOUNT },
    { L"depends", MANAGER_DEPENDS },
    { L"recovery-reset", MANAGER_RECOVERY },
    { L"recovery-actions", MANAGER_RECOVERY },
    { L"recovery-command", MANAGER_RECOVERY },
    { L"reboot-message", MANAGER_RECOVERY },
    { L"failure-flag", MANAGER_FAILURE_FLAG },
};

// Each start word with its start type and delayed flag; "auto" and "delayed" share
// SERVICE_AUTO_START and differ only in the flag.
const START_CHOICE StartChoices[START_CHOICE_COUNT] = {
    { L"auto",     SERVICE_AUTO_START,   FALSE },
    { L"delayed",  SERVICE_AUTO_START,   TRUE },
    { L"manual",   SERVICE_DEMAND_START, FALSE },
    { L"disabled", SERVICE_DISABLED,     FALSE },
    { L"boot",     SERVICE_BOOT_START,   FALSE },
    { L"system",   SERVICE_SYSTEM_START, FALSE },
};

// A word is taken only if it matches without regard to case and StartTypeApplies allows that start
// type for serviceType. A known word that does not apply gets the same message as an unknown one.
// The outputs are written only on success.
BOOL ParseStartWord(LPCWSTR word, DWORD serviceType, DWORD *startType, BOOL *delayed)
{
    for (const START_CHOICE &choice : StartChoices)
        if (lstrcmpiW(word, choice.word) == 0 &&
            StartTypeApplies(choice.startType, choice.delayed, serviceType)) {
            *startType = choice.startType;
            *delayed = choice.delayed;
            return TRUE;
        }
    // The message names the word exactly as the user gave it.
    PrintErrorLine(IDS_CLI_BAD_START_TYPE, word);
    return FALSE;
}

// Must run before any ApplyManagerKey call: zeroing leaves given empty, serviceType feeds the
// start and account checks, and recovery is seeded from what is stored so that one recovery key
// changes only its own part of the block FillFailureActions later writes whole.
void BeginManagerSettings(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                          DWORD serviceType, MANAGER_SETTINGS *settings)
{
    ZeroMemory(settings, sizeof(*settings));
    settings->serviceType = serviceType;
    // Recovery keys change what is stored; a system that does not tell
    // starts from none.
    OwnedServiceHandle service(serviceName ? OpenConnectionService(connection, serviceName,
                                                                   SERVICE_QUERY_CONFIG)
                                           : NULL);
    // With no serviceName nothing is opened and the query is skipped, so recovery starts from zero
    // counts and empty texts.
    OwnedLocal<SERVICE_FAILURE_ACTIONSW> stored(
        service ? (SERVICE_FAILURE_ACTIONSW *)QueryServiceConfig2Block(
                      service, SERVICE_CONFIG_FAILURE_ACTIONS)
                : NULL);
    if (stored) {
        settings->resetSeconds = stored.Get()->dwResetPeriod;
        // A stored list longer than RECOVERY_ACTION_LIMIT keeps only its first
        // RECOVERY_ACTION_LIMIT entries, so the fixed actions array is never overrun.
        settings->actionCount = stored.Get()->cActions < RECOVERY_ACTION_LIMIT
                                    ? stored.Get()->cActions : RECOVERY_ACTION_LIMIT;
        for (DWORD i = 0; i < settings->actionCount; i++)
            settings->actions[i] = stored.Get()->lpsaActions[i];
        // The stored command and reboot message are copied into the fixed buffers; StringCchCopyW
        // truncates text that does not fit.
        if (stored.Get()->lpCommand)
            StringCchCopyW(settings->command, _countof(settings->command),
                           stored.Get()->lpCommand);
        if (stored.Get()->lpRebootMsg)
            StringCchCopyW(settings->rebootMessage, _countof(settings->rebootMessage),
                           stored.Get()->lpRebootMsg);
    }
    // storedNonCrash is kept apart from nonCrash so WriteServiceRecovery can compare them;
    // nonCrash starts equal, so an absent failure-flag key leaves the flag as stored. Without a
    // handle both stay zero from ZeroMemory.
    if (service)
        QueryFailureActionsFlag(service, &settings->storedNonCrash);
    settings->nonCrash = settings->storedNonCrash;
}

// On failure the key is refused; the target then holds truncated text that nothing uses, because
// the caller gets REFUSED.
static BOOL CopyValue(LPWSTR target, int capacity, LPCWSTR value)
{
    if (FAILED(StringCchCopyW(target, capacity, value))) {
        PrintErrorLine(IDS_CLI_VALUE_TOO_LONG);
        return FALSE;
    }
    return TRUE;
}

// Returns UNKNOWN for a word not in ManagerKeys, with nothing printed and nothing changed. It
// returns REFUSED after printing the value's error, or TAKEN. The given bit is set before the
// value is parsed, so a refused value still marks its field.
int ApplyManagerKey(MANAGER_SETTINGS *settings, LPCWSTR key, LPCWSTR value)
{
    DWORD bit = 0;
    // The loop has no break; with distinct words the result is the one match, or 0.
    for (const MANAGER_KEY &known : ManagerKeys)
        if (lstrcmpiW(key, known.word) == 0)
            bit = known.bit;
    if (!bit)
        return MANAGER_KEY_UNKNOWN;
    settings->given |= bit;
    // Dispatch compares the key again. The failure-flag branch at the end is reached only because
    // the table lookup already proved the key is one of the known words.
    if (lstrcmpiW(key, L"start") == 0)
        return ParseStartWord(value, settings->serviceType, &settings->startType,
                              &settings->delayed) ? MANAGER_KEY_TAKEN : MANAGER_KEY_REFUSED;
    if (lstrcmpiW(key, L"display") == 0)
        return CopyValue(settings->display, _countof(settings->display), value)
                   ? MANAGER_KEY_TAKEN : MANAGER_KEY_REFUSED;
    if (lstrcmpiW(key, L"description") == 0)
        return CopyValue(settings->description, _countof(settings->description), value)
                   ? MANAGER_KEY_TAKEN : MANAGER_KEY_REFUSED;
    if (lstrcmpiW(key, L"account") == 0) {
        if (!CopyValue(settings->account, _countof(settings->account), value))
            return MANAGER_KEY_REFUSED;
        // Spaces and tabs are trimmed at both ends, so " LocalSystem " reaches
        // CheckServiceAccount, IsSystemAccount and the logon write as "LocalSystem".
        StrTrimW(settings->account, L" \t");
        return MANAGER_KEY_TAKEN;
    }
    if (lstrcmpiW(key, L"depends") == 0) {
        // SplitNameList fills the dependency buffer; its only failure is reported here as a value
        // too long.
        if (!SplitNameList(value, settings->dependencies, _countof(settings->dependencies))) {
            PrintErrorLine(IDS_CLI_VALUE_TOO_LONG);
            return MANAGER_KEY_REFUSED;
        }
        return MANAGER_KEY_TAKEN;
    }
    if (lstrcmpiW(key, L"recovery-reset") == 0) {
        // "infinite" in any case stores INFINITE. A number equal to INFINITE (0xFFFFFFFF, which is
        // also MAXDWORD) is refused below, so the word is the only way to ask for it.
        if (lstrcmpiW(value, L"infinite") == 0) {
            settings->resetSeconds = INFINITE;
            return MANAGER_KEY_TAKEN;
        }
        // Out of range is the recovery check's to say, with its message.
        if (!ParseRangedNumber(value, 0, MAXDWORD, &settings->resetSeconds) ||
            settings->resetSeconds == INFINITE) {
            // Both a malformed number and the number 4294967295 get the message that names the
            // reset range.
            PrintErrorLine(IDS_CLI_FORM_FAULT, ProgramText(IDS_RECOVERY_RESET_RANGE));
            return MANAGER_KEY_REFUSED;
        }
        return MANAGER_KEY_TAKEN;
    }
    if (lstrcmpiW(key, L"recovery-actions") == 0) {
        // On success the parsed list replaces both the seeded actions and their count.
        if (!ParseRecoveryActions(value, settings->actions, &settings->actionCount)) {
            PrintErrorLine(IDS_CLI_FORM_FAULT, ProgramText(IDS_RECOVERY_ACTIONS_RANGE));
            return MANAGER_KEY_REFUSED;
        }
        return MANAGER_KEY_TAKEN;
    }
    if (lstrcmpiW(key, L"recovery-command") == 0)
        return CopyValue(settings->command, _countof(settings->command), value)
                   ? MANAGER_KEY_TAKEN : MANAGER_KEY_REFUSED;
    if (lstrcmpiW(key, L"reboot-message") == 0)
        return CopyValue(settings->rebootMessage, _countof(settings->rebootMessage), value)
                   ? MANAGER_KEY_TAKEN : MANAGER_KEY_REFUSED;
    // failure-flag
    if (!ParseRangedNumber(value, 0, 1, (DWORD *)&settings->nonCrash)) {
        // Only 0 or 1 is accepted; a value such as "2" is refused and named. The BOOL is written
        // through a DWORD pointer, which works because both are four bytes.
        PrintErrorLine(IDS_CLI_BAD_FLAG, value);
        return MANAGER_KEY_REFUSED;
    }
    return MANAGER_KEY_TAKEN;
}

// The structure points into settings' own buffers, so it stays valid only while settings lives.
// The command and message pointers are never NULL; an unset one is an empty string.
static void FillFailureActions(MANAGER_SETTINGS *settings, SERVICE_FAILURE_ACTIONSW *actions)
{
    ZeroMemory(actions, sizeof(*actions));
    actions->dwResetPeriod = settings->resetSeconds;
    actions->lpRebootMsg = settings->rebootMessage;
    actions->lpCommand = settings->command;
    actions->cActions = settings->actionCount;
    actions->lpsaActions = settings->actions;
}

// Reads the password: a line of standard input with --password-stdin, or
// typed at a prompt on the console without echo.
static BOOL ReadPassword(BOOL fromStandardInput, LPWSTR password, int capacity)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;

    password[0] = L'\0';
    if (fromStandardInput) {
        // Four bytes for each password character, the most UTF-8 needs for one character; one byte
        // is held back, so used stops at sizeof(bytes) - 1.
        char bytes[SERVICE_PASSWORD_LENGTH * 4];
        DWORD used = 0, read = 0;
        // Byte by byte up to the line's end: what follows stays for others.
        while (used < sizeof(bytes) - 1 && ReadFile(input, bytes + used, 1, &read, NULL) &&
               read == 1 && bytes[used] != '\n')
            used++;
        // The '\n' is never counted, and a CRLF line also drops its '\r'. End of input or a failed
        // read ends the line too; an empty line gives an empty password and still returns TRUE.
        if (used > 0 && bytes[used - 1] == '\r')
            used--;
        // Conversion is capped at capacity - 1 so the terminator fits; a conversion that fails
        // returns 0 and leaves an empty password.
        int length = used ? MultiByteToWideChar(CP_UTF8, 0, bytes, (int)used, password,
                                                capacity - 1)
                          : 0;
        password[length] = L'\0';
        SecureZeroMemory(bytes, sizeof(bytes));
        return TRUE;
    }
    // Input that is not a console, without --password-stdin, is refused rather than read with
    // echo.
    if (!GetConsoleMode(input, &mode)) {
        PrintErrorLine(IDS_CLI_PASSWORD_NEEDED);
        return FALSE;
    }
    // The prompt goes to standard error, so standard output carries only the command's data.
    PrintError(ProgramText(IDS_CLI_PASSWORD_PROMPT));
    // Line input is on and echo off only for this one read; the old mode is restored right after
    // it, whether or not the read succeeded.
    SetConsoleMode(input, (mode | ENABLE_LINE_INPUT) & ~ENABLE_ECHO_INPUT);
    DWORD read = 0;
    BOOL done = ReadConsoleW(input, password, (DWORD)capacity - 1, &read, NULL);
    SetConsoleMode(input, mode);
    PrintError(L"\n");
    // A failed read gives an empty password, and the function still returns TRUE.
    if (!done)
        read = 0;
    password[read] = L'\0';
    // In line mode ReadConsoleW keeps the typed CR/LF, so it is stripped here.
    while (read > 0 && (password[read - 1] == L'\n' || password[read - 1] == L'\r'))
        password[--read] = L'\0';
    return TRUE;
}

// Checks only the fields that were given, in the order account, dependencies, recovery; the first
// fault is printed and ends the check before anything is written. A TRUE result means
// WriteManagerSettings has the password it needs.
BOOL CheckManagerSettings(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                          MANAGER_SETTINGS *settings, BOOL passwordFromStandardInput)
{
    WCHAR message[1024];
    UINT fault;

    if (settings->given & MANAGER_ACCOUNT) {
        fault = CheckServiceAccount(settings->account, settings->serviceType);
        if (fault) {
            PrintErrorLine(IDS_CLI_FORM_FAULT, ProgramText(fault));
            return FALSE;
        }
    }
    if (settings->given & MANAGER_DEPENDS) {
        LPCWSTR bad = NULL;
        // On a fault, bad points to the offending dependency name; the message text takes it and
        // the service name, with an empty string when there is no name.
        fault = CheckServiceDependencies(connection, serviceName, settings->dependencies, &bad);
        if (fault) {
            FormatText(message, _countof(message), fault, bad,
                       serviceName ? serviceName : L"");
            PrintErrorLine(IDS_CLI_FORM_FAULT, message);
            return FALSE;
        }
    }
    // Either key group checks the whole block: the seeded stored values merged with whatever keys
    // were given.
    if (settings->given & (MANAGER_RECOVERY | MANAGER_FAILURE_FLAG)) {
        SERVICE_FAILURE_ACTIONSW actions;
        FillFailureActions(settings, &actions);
        fault = CheckServiceRecovery(&actions, settings->serviceType);
        if (fault) {
            PrintErrorLine(IDS_CLI_FORM_FAULT, ProgramText(fault));
            return FALSE;
        }
    }
    // Last, when everything else passed: the password is asked for only
    // then, and never for the system's own accounts.
    if ((settings->given & MANAGER_ACCOUNT) && !IsSystemAccount(settings->account)) {
        // This fails only when a console prompt is impossible; an empty password still passes.
        if (!ReadPassword(passwordFromStandardInput, settings->password,
                          _countof(settings->password)))
            return FALSE;
    }
    return TRUE;
}

void ForgetPassword(MANAGER_SETTINGS *settings)
{
    // SecureZeroMemory is used so the clearing is not dropped as a store to memory that is never
    // read again.
    SecureZeroMemory(settings->password, sizeof(settings->password));
}

// Writes in the order logon, recovery, dependencies and stops at the first failure, leaving
// earlier writes in place. *failure then names the message; it starts as IDS_CLI_CONFIG_FAILED,
// which WriteServiceRecovery may replace.
BOOL WriteManagerSettings(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                          MANAGER_SETTINGS *settings, UINT *failure)
{
    *failure = IDS_CLI_CONFIG_FAILED;
    if (settings->given & MANAGER_ACCOUNT) {
        // A failed open leaves service NULL; written is then FALSE and the logon message is
        // reported.
        OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                         SERVICE_RIGHTS_CHANGE));
        // Only LocalSystem may interact with the desktop: another account
        // takes the flag away, as the 登录 page does.
        DWORD serviceType = settings->serviceType;
        // The account is compared without regard to case; the write receives both the adjusted
        // type and the original, so it can tell whether the interactive flag changed.
        if (lstrcmpiW(settings->account, LOCAL_SYSTEM_ACCOUNT) != 0)
            serviceType &= ~SERVICE_INTERACTIVE_PROCESS;
        BOOL written = service && WriteServiceLogon(service, serviceType, settings->serviceType,
                                                    settings->account, settings->password);
        // The password is cleared before the result is looked at, so it is gone on success and
        // failure alike.
        ForgetPassword(settings);
        if (!written) {
            *failure = IDS_LOGON_FAILED;
            return FALSE;
        }
    }
    if (settings->given & (MANAGER_RECOVERY | MANAGER_FAILURE_FLAG)) {
        SERVICE_FAILURE_ACTIONSW actions;
        FillFailureActions(settings, &actions);
        OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                         SERVICE_CHANGE_CONFIG | SERVICE_START));
        // With only failure-flag given, NULL actions makes the write touch the flag alone and
        // leave the stored recovery block as it is.
        if (!service ||
            !WriteServiceRecovery(service, (settings->given & MANAGER_RECOVERY) ? &actions : NULL,
                                  settings->nonCrash, settings->storedNonCrash, failure))
            return FALSE;
    }
    // Last: a manager that drops the dependencies at every other change
    // (Wine's) keeps them then.
    if ((settings->given & MANAGER_DEPENDS) &&
        !WriteServiceDependencies(connection, serviceName, settings->dependencies)) {
        *failure = IDS_DEPENDENCIES_FAILED;
        // Only this branch reports the dependencies message; the logon and recovery write above it
        // have already been applied.
        return FALSE;
    }
    return TRUE;
}
