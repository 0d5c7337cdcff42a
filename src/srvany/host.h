// The service host's parts: its settings, the supervising loop, output
// capture, the stop sequence, events and the runtime record. srvany.exe is
// main.cpp over these; the tests link them too.
#ifndef KELVANE_SRVANY_HOST_H
#define KELVANE_SRVANY_HOST_H

#include <windows.h>
#include <stdlib.h>

#include "hostconfig/hostconfig.h"

#define HOST_KILLED_EXIT_CODE 1
#define HOST_STOP_SLICE       250       // ms between check points while stopping

// ---- settings.cpp: the Parameters key, read once at start ----
typedef struct HOST_SETTINGS {
    LPWSTR application;
    LPWSTR directory;
    LPWSTR parameters;
    LPWSTR stdoutPath;          // NULL: not captured
    LPWSTR stderrPath;
    LPWSTR environment;         // REG_MULTI_SZ, NULL when absent
    DWORD exitAction;
    DWORD restartDelay;
    DWORD throttle;
    DWORD rotateBytes;
    DWORD rotateKeep;
    DWORD stopTimeout;
} HOST_SETTINGS;

// The behaviour of a service whose key names only the program: no values
// of the text kinds, the defaults of the numbers.
void DefaultHostSettings(HOST_SETTINGS *settings);
// Answers a Win32 error: ERROR_BAD_CONFIGURATION when the key or its
// Application value is missing, ERROR_INVALID_DATA for a value of the wrong
// type or out of range, which *badValue then names.
DWORD ReadHostSettings(LPCWSTR serviceName, HOST_SETTINGS *settings, LPCWSTR *badValue);
void  FreeHostSettings(HOST_SETTINGS *settings);
// Adds the AppEnvironmentExtra variables to the host's own environment,
// which every start of the program inherits. Answers a Win32 error; *line
// is the first line without a name.
DWORD ApplyHostEnvironment(LPCWSTR variables, LPCWSTR *line);
// Both of the above at the service's start: a setting that keeps the
// program from running is reported as a configuration error event naming
// the value. Answers the Win32 error the service stops with.
DWORD LoadHostSettings(LPCWSTR serviceName, HOST_SETTINGS *settings);

// ---- events.cpp: the Application log, under the service's name ----
void OpenHostEvents(LPCWSTR serviceName);
void CloseHostEvents(void);
// Writes the event with the message id of the host's message table and
// its inserts (NULL-terminated list).
void ReportHostEvent(WORD type, DWORD messageId, ...);
// An event about subject with the system's text of a Win32 error.
void ReportHostError(WORD type, DWORD messageId, LPCWSTR subject, DWORD error);

// ---- record.cpp: the runtime record for Kelvane ----
void OpenHostRecord(LPCWSTR serviceName);
void CloseHostRecord(void);
void RecordProgramStarted(DWORD processId, DWORD restarts, DWORD delay);
void RecordProgramEnded(DWORD exitCode);

// ---- output.cpp: the program's stdout and stderr into files ----
typedef struct HOST_OUTPUT HOST_OUTPUT;
// Opens the files and the pipes to them and starts their reader threads.
// A file that cannot be opened is reported as an event and not captured.
HOST_OUTPUT *StartHostOutput(const HOST_SETTINGS *settings);
// The pipe ends a new process gets (NULL: nothing to hand over).
HANDLE HostOutputHandle(HOST_OUTPUT *output, BOOL errors);
// Once no process of the program is left: closes the pipes, writes what
// remains and ends the threads.
void StopHostOutput(HOST_OUTPUT *output);
// The name of the n-th older file of a log: x.log -> x.n.log.
BOOL RotatedFileName(LPCWSTR path, DWORD number, LPWSTR name, size_t capacity);

// ---- stop.cpp: the staged stop ----
typedef void (*STOP_PROGRESS)(void);
// Ends the program within timeout ms: Ctrl+C, then Ctrl+Break to a console
// program; WM_CLOSE to the top-level windows of the job's processes; then
// the job is ended. progress is called at least every HOST_STOP_SLICE ms.
void StopHostedProgram(HANDLE job, HANDLE process, DWORD processId, BOOL console, DWORD timeout,
                       STOP_PROGRESS progress);
// Ends every process left in the job and waits until none is, calling
// progress meanwhile (at most timeout ms).
void EndJob(HANDLE job, DWORD timeout, STOP_PROGRESS progress);

// ---- control.cpp: the service's controls ----
// Set by a stop, preshutdown or shutdown request; the supervising loop
// waits on it.
extern HANDLE HostStopEvent;
// The service's control handler (RegisterServiceCtrlHandlerExW).
DWORD WINAPI HostControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

// ---- supervise.cpp: starting the program and keeping it running ----
// TRUE for a program of the console subsystem, read from its headers.
BOOL IsConsoleProgram(LPCWSTR path);
typedef struct HOST_CALLBACKS {
    void (*running)(void);          // the program runs: the service is RUNNING
    STOP_PROGRESS stopping;         // reports STOP_PENDING with a new check point
} HOST_CALLBACKS;
// Runs the program until the stop event or an exit that the exit action
// does not restart. Answers the service's exit: *win32 and *specific.
void SuperviseProgram(const HOST_SETTINGS *settings, HANDLE stopEvent,
                      const HOST_CALLBACKS *callbacks, DWORD *win32, DWORD *specific);

#endif
