// kvctl.exe, the console program of administrators' scripts: the verbs that
// list, show, control, create and delete services through the same
// operations of services/ that the window calls, the parsing of its
// arguments, and its output (wide console functions on a console, UTF-8 on
// a file or pipe).
#ifndef KELVANE_CLI_H
#define KELVANE_CLI_H

#include <windows.h>

#include "services/services.h"

// The exit codes, documented in docs/cli.md and in the top-level help. A
// failed system call maps onto a small set: its own code does not fit every
// shell's exit status, and is printed with its text instead.
#define KVCTL_EXIT_DONE           0
#define KVCTL_EXIT_SOME_FAILED    1   // several names: at least one failed, each named
#define KVCTL_EXIT_BAD_ARGUMENTS  2   // the command line or a value is wrong; nothing changed
#define KVCTL_EXIT_NO_SERVICE     3   // no such service (or it is marked for deletion)
#define KVCTL_EXIT_ACCESS_DENIED  4
#define KVCTL_EXIT_NOT_REACHED    5   // the service did not reach the state in time
#define KVCTL_EXIT_REFUSED        6   // refused without --yes or --force
#define KVCTL_EXIT_FAILED         7   // any other system error
#define KVCTL_EXIT_NO_COMPUTER    8   // --computer: the other computer could not be connected to

// ---------------------------------------------------------------- output.cpp

// Writes text to a standard handle: WriteConsoleW when the handle is a
// console, else UTF-8 bytes (a file or a pipe). FALSE with the error.
BOOL WriteStreamText(HANDLE stream, LPCWSTR text);
// Standard output and standard error.
void PrintOut(LPCWSTR text);
void PrintError(LPCWSTR text);
// A string-table format with its arguments, and a line end.
void PrintOutLine(UINT formatId, ...);
void PrintErrorLine(UINT formatId, ...);
// "kvctl: " and the message of formatId on standard error, then the
// system's text of the error and its code.
void PrintSystemError(DWORD error, UINT formatId, ...);
// The exit code of a failed call's error.
int  ExitCodeOfError(DWORD error);
// The columns a text takes on a console: East Asian wide characters two.
int  TextColumns(LPCWSTR text);
// The text padded with blanks to columns (nothing added to a longer one).
void AppendPadded(LPWSTR line, int capacity, LPCWSTR text, int columns);
// A JSON string literal of the text, quotes included, appended to out.
void AppendJsonString(LPWSTR out, int capacity, LPCWSTR text);
// A CSV field (quoted when it holds a comma, quote or line end) appended.
void AppendCsvField(LPWSTR out, int capacity, LPCWSTR text);

// ------------------------------------------------------------- arguments.cpp

#define MAX_POSITIONAL   64
#define OPTION_FLAG      0     // --name
#define OPTION_VALUE     1     // --name VALUE or --name=VALUE
#define OPTION_OPTIONAL  2     // --name or --name=VALUE

typedef struct OPTION_SPEC {
    LPCWSTR name;              // without the dashes
    int     kind;              // OPTION_*
} OPTION_SPEC;

typedef struct PARSED_ARGUMENTS {
    LPCWSTR positional[MAX_POSITIONAL];
    int     positionalCount;
    BOOL    given[32];         // by the option's place in its table
    LPCWSTR values[32];        // NULL for a flag, or an optional value not given
    BOOL    help;              // --help or -h
} PARSED_ARGUMENTS;

// Parses the words after the verb against the verb's options. FALSE after
// printing what is wrong (an unknown option, a missing value, too many names).
BOOL ParseArguments(int count, LPWSTR *words, const OPTION_SPEC *specs, int specCount,
                    PARSED_ARGUMENTS *parsed);
// A service name as the manager takes it: not empty, no backslash or slash,
// at most SERVICE_NAME_LENGTH characters. FALSE after printing why.
BOOL CheckNameArgument(LPCWSTR name);
// Seconds of --wait: empty or absent gives the default. FALSE for a value
// that is no whole number from 0 to 86400.
BOOL ParseWaitSeconds(LPCWSTR text, DWORD *milliseconds);

// --------------------------------------------------------------- manager.cpp

// The start words of create, config and an exported definition.
typedef struct START_CHOICE {
    LPCWSTR word;
    DWORD   startType;
    BOOL    delayed;
} START_CHOICE;
#define START_CHOICE_COUNT 6
extern const START_CHOICE StartChoices[START_CHOICE_COUNT];
// A start word that applies to a service of the type; FALSE after printing why.
BOOL ParseStartWord(LPCWSTR word, DWORD serviceType, DWORD *startType, BOOL *delayed);

#define MANAGER_START         0x01
#define MANAGER_DISPLAY       0x02
#define MANAGER_DESCRIPTION   0x04
#define MANAGER_ACCOUNT       0x08
#define MANAGER_DEPENDS       0x10
#define MANAGER_RECOVERY      0x20     // reset period, actions, command, reboot message
#define MANAGER_FAILURE_FLAG  0x40
#define MANAGER_DEPENDENCY_LENGTH 8192

// The manager's settings a command names, and the service type they are for.
typedef struct MANAGER_SETTINGS {
    DWORD     given;                   // MANAGER_* bits
    DWORD     serviceType;
    DWORD     startType;
    BOOL      delayed;
    WCHAR     display[SERVICE_NAME_LENGTH + 1];
    WCHAR     description[512];
    WCHAR     account[SERVICE_ACCOUNT_LENGTH];
    WCHAR     password[SERVICE_PASSWORD_LENGTH];
    WCHAR     dependencies[MANAGER_DEPENDENCY_LENGTH];   // double-NUL list
    DWORD     resetSeconds;
    DWORD     actionCount;
    SC_ACTION actions[RECOVERY_ACTION_LIMIT];
    WCHAR     command[RECOVERY_TEXT_LENGTH];
    WCHAR     rebootMessage[RECOVERY_TEXT_LENGTH];
    BOOL      nonCrash;
    BOOL      storedNonCrash;
} MANAGER_SETTINGS;

// Empty settings for a service of the type, the recovery as stored
// (serviceName NULL: a new service, none).
void BeginManagerSettings(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                          DWORD serviceType, MANAGER_SETTINGS *settings);
#define MANAGER_KEY_UNKNOWN  0
#define MANAGER_KEY_TAKEN    1
#define MANAGER_KEY_REFUSED  2         // after printing why
int  ApplyManagerKey(MANAGER_SETTINGS *settings, LPCWSTR key, LPCWSTR value);
// The checks of what was given that need all of it (account, dependencies,
// recovery), then the password of an account that needs one. FALSE after
// printing why.
BOOL CheckManagerSettings(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                          MANAGER_SETTINGS *settings, BOOL passwordFromStandardInput);
// Writes the account, the recovery and the dependencies given (start type,
// names and description go through the modify form's change); the password
// is wiped either way. FALSE with *failure the message of the part that
// failed and the system's error in GetLastError().
BOOL WriteManagerSettings(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                          MANAGER_SETTINGS *settings, UINT *failure);
void ForgetPassword(MANAGER_SETTINGS *settings);

// create.cpp: the add form's checks as the dialog runs them; FALSE after
// printing the message of the first that fails (a question counts as
// failed without yes). fullPath receives a self-built program's path found
// along the search path.
BOOL CheckFormTexts(const SERVICE_CONNECTION *connection, const SERVICE_FORM_TEXTS *texts,
                    BOOL yes, LPWSTR fullPath);
// A new service: what create and import make.
typedef struct CREATE_REQUEST {
    LPCWSTR name;
    LPCWSTR display;                   // NULL: the name
    LPCWSTR description;               // NULL: none
    LPCWSTR program;                   // the binary, or a self-built service's program
    LPCWSTR arguments;                 // NULL: none
    LPCWSTR directory;                 // a self-built program's working folder; NULL: its own
    int     kind;                      // FORM_KIND_*
    DWORD   startType;
    BOOL    delayed;
    BOOL    yes;                       // go on past the form's questions
    BOOL    copyHost;                  // another computer: copy srvany.exe there when needed
    const HOST_SETTINGS_FORM *hostSettings;   // NULL: a new service's
} CREATE_REQUEST;
// Checks everything, then makes the service with the manager's settings
// given; the exit code, after printing what failed.
int CreateNamedService(const SERVICE_CONNECTION *connection, const CREATE_REQUEST *request,
                       MANAGER_SETTINGS *manager, BOOL passwordFromStandardInput);
// config.cpp: one host setting by its registry name into the form (an
// AppEnvironmentExtra adds a line; the first replaces the stored ones);
// FALSE after printing why it is refused.
BOOL ApplyHostSetting(HOST_SETTINGS_FORM *form, LPCWSTR key, LPCWSTR value,
                      BOOL *environmentStarted);
// Whether the key names one of the host's settings.
BOOL IsHostKey(LPCWSTR key);
// The start type, display name and description given, written by the
// modify form's change.
BOOL WriteNamedServiceChange(const SERVICE_CONNECTION *connection, LPCWSTR name,
                             const SERVICE_DETAILS *details, const MANAGER_SETTINGS *manager);

// ---------------------------------------------------------------- the verbs

// list.cpp: the stable word of a state in CSV, TSV and JSON (running, ...).
LPCWSTR StateWord(DWORD state);
// show.cpp: the stable word of a start type (auto, delayed, manual, ...).
LPCWSTR StartWord(DWORD startType, BOOL delayed);

// Every verb answers its exit code; connection is open on this computer.
typedef int (*VERB_FUNCTION)(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);

int ListVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);     // list.cpp
int ShowVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);     // show.cpp
int StartVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);    // control.cpp
int StopVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);
int PauseVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);
int ContinueVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);
int RestartVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);
int CreateVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);   // create.cpp
int DeleteVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);   // delete.cpp
int ConfigVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);   // config.cpp
int ExportVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);   // definition.cpp
int ImportVerb(const SERVICE_CONNECTION *connection, int count, LPWSTR *words);

// command.cpp: the whole command line after the program's name; the exit code.
int RunCommandLine(int count, LPWSTR *words);

#endif
