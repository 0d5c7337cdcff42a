// The service host's parts: its settings, the supervising loop, output
// capture, the stop sequence, events, the runtime record and the service's
// run. srvany.exe is main.cpp over these; the tests link them too.
#ifndef KELVANE_SRVANY_HOST_H
#define KELVANE_SRVANY_HOST_H

#include <windows.h>
#include <stdlib.h>

#include "hostconfig/hostconfig.h"

#define HOST_KILLED_EXIT_CODE 1
#define HOST_STOP_SLICE       250       // ms between check points while stopping
#define HOST_MIN_WAIT_HINT    (4 * HOST_STOP_SLICE)
#define HOST_MIN_DRAIN        1000      // ms the output gets at a stop, even past the stop timeout

// ---- settings.cpp: the Parameters key, read once at start ----
// The paths (the program, its folder, the output files) are expanded
// whether they are REG_SZ or REG_EXPAND_SZ; an output file's relative path
// is made full from the program's folder.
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
// The wait before the next start, when it begins.
void RecordRestartWait(DWORD delay);
// The output: the error of the file that cannot be written now (0 and
// NULL: none) and the lines not written since the host started.
void RecordOutputState(DWORD error, LPCWSTR path, DWORD linesLost);

// ---- stop.cpp and output.cpp report their progress while stopping ----
// Called at least every HOST_STOP_SLICE ms with the time the step under
// way may still take (the wait hint of the next check point).
typedef void (*STOP_PROGRESS)(DWORD waitHint);

// ---- output.cpp: the program's stdout and stderr into files ----
typedef struct HOST_OUTPUT HOST_OUTPUT;
// Makes a pipe for each captured stream and starts the thread that reads
// them. A file that cannot be opened yet (its folders are made) is
// reported and tried again while the program runs; its output is counted
// meanwhile. NULL when nothing is captured.
HOST_OUTPUT *StartHostOutput(const HOST_SETTINGS *settings);
// The pipe ends a new process gets (NULL: nothing to hand over).
HANDLE HostOutputHandle(HOST_OUTPUT *output, BOOL errors);
// Once no process of the program is left: closes the host's ends of the
// pipes and lets the thread write everything left in them, for at most
// timeout ms, calling progress meanwhile. Past the timeout the thread stops
// writing and reports how many lines it did not write. Answers the lines
// not written at the stop.
DWORD StopHostOutput(HOST_OUTPUT *output, DWORD timeout, STOP_PROGRESS progress);
// The name of the n-th older file of a log: x.log -> x.n.log.
BOOL RotatedFileName(LPCWSTR path, DWORD number, LPWSTR name, size_t capacity);
// Makes the folders of a file's path that do not exist. Answers a Win32 error.
DWORD CreateFolderOf(LPCWSTR path);

// ---- stop.cpp: the staged stop ----
// Ends the program within timeout ms: Ctrl+C, then Ctrl+Break to a console
// program; WM_CLOSE to the top-level windows of the job's processes; then
// the job is ended. progress is called at least every HOST_STOP_SLICE ms
// with the time until the next stage.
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
// does not restart, and writes its output to the end. Answers the
// service's exit: *win32 and *specific. The program inherits the host's
// error mode, which this sets so that no crash of the program waits for a
// dialog.
void SuperviseProgram(const HOST_SETTINGS *settings, HANDLE stopEvent,
                      const HOST_CALLBACKS *callbacks, DWORD *win32, DWORD *specific);

// ---- service.cpp: the service's run, from start to STOPPED ----
// Reports a state to the Service Control Manager.
typedef void (*HOST_REPORT)(DWORD state, DWORD win32ExitCode, DWORD specificExitCode, DWORD waitHint);
// Everything between the control handler's registration and STOPPED: the
// stop event, the settings, the events, the record and the supervising
// loop; the last report is SERVICE_STOPPED with the service's exit.
void RunHostService(LPCWSTR serviceName, HOST_REPORT report);

#endif
