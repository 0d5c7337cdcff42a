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

// command.cpp: the whole command line after the program's name; the exit code.
int RunCommandLine(int count, LPWSTR *words);

#endif
