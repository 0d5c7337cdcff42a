// What Kelvane and its service host srvany.exe both know about a
// self-built service: the names of the values in the service's Parameters
// key, their defaults and limits, and the layout of the runtime record the
// host keeps for Kelvane to read. Plain definitions only: srvany.exe links
// none of Kelvane's code.
#ifndef KELVANE_HOSTCONFIG_H
#define KELVANE_HOSTCONFIG_H

#include <windows.h>

// The program and how it is started.
#define HOSTING_APPLICATION_NAME   L"Application"        // REG_SZ or REG_EXPAND_SZ
#define HOSTING_APPDIRECTORY_NAME  L"AppDirectory"       // REG_SZ or REG_EXPAND_SZ
#define HOSTING_APPPARAMETERS_NAME L"AppParameters"      // REG_SZ or REG_EXPAND_SZ

// What the host does when the program ends without being asked to
// (REG_DWORD). Absent: the service stops, as hosts before these values did.
#define HOSTING_EXITACTION_NAME    L"AppExitAction"
#define HOST_EXIT_STOP             0    // the service stops with the program's code
#define HOST_EXIT_RESTART          1    // the program is started again
#define HOST_EXIT_RESTART_FAILED   2    // started again unless its code is 0
#define HOST_EXIT_ACTION_LAST      HOST_EXIT_RESTART_FAILED

// Delay before a restart, and the shortest run that counts as a good one
// (REG_DWORD, ms). A run shorter than the throttle doubles the delay before
// the next start, up to the ceiling; a longer run resets it. No restart
// comes sooner than the floor after an exit.
#define HOSTING_RESTARTDELAY_NAME  L"AppRestartDelay"
#define HOSTING_THROTTLE_NAME      L"AppThrottle"
#define HOST_DEFAULT_RESTART_DELAY 1000
#define HOST_DEFAULT_THROTTLE      10000
#define HOST_MIN_RESTART_DELAY     100
#define HOST_MAX_RESTART_DELAY     300000

// Files that capture the program's output (REG_EXPAND_SZ or REG_SZ, both
// expanded; a relative path is taken from AppDirectory; appended to; both
// may name one file), rotated at a size in bytes (REG_DWORD, 0 = never),
// keeping so many older files (REG_DWORD, at most HOST_MAX_ROTATE_KEEP):
// x.log moves to x.1.log.
#define HOSTING_STDOUT_NAME        L"AppStdout"
#define HOSTING_STDERR_NAME        L"AppStderr"
#define HOSTING_ROTATEBYTES_NAME   L"AppRotateBytes"
#define HOSTING_ROTATEKEEP_NAME    L"AppRotateKeep"
#define HOST_DEFAULT_ROTATE_BYTES  (10 * 1024 * 1024)
#define HOST_DEFAULT_ROTATE_KEEP   5
#define HOST_MAX_ROTATE_KEEP       99

// Variables for the program (REG_MULTI_SZ of NAME=value, %VAR% expanded):
// added to the host's own, or replacing one of them; NAME= removes it.
#define HOSTING_ENVIRONMENT_NAME   L"AppEnvironmentExtra"

// The whole stop sequence's time (REG_DWORD, ms).
#define HOSTING_STOPTIMEOUT_NAME   L"AppStopTimeout"
#define HOST_DEFAULT_STOP_TIMEOUT  5000
#define HOST_MIN_STOP_TIMEOUT      500
#define HOST_MAX_STOP_TIMEOUT      600000

// The runtime record: a volatile subkey of Parameters that the host
// rewrites while it runs, gone at the next boot.
#define HOST_RECORD_KEY            L"Status"
#define HOST_RECORD_PROCESS_ID     L"ProcessId"      // REG_DWORD, 0 while none runs
#define HOST_RECORD_RESTARTS       L"Restarts"       // REG_DWORD
#define HOST_RECORD_START_TIME     L"StartTime"      // REG_QWORD, FILETIME (UTC) of the current run
#define HOST_RECORD_EXIT_CODE      L"LastExitCode"   // REG_DWORD, absent before the first exit
#define HOST_RECORD_EXIT_TIME      L"LastExitTime"   // REG_QWORD, FILETIME (UTC)
#define HOST_RECORD_NEXT_DELAY     L"RestartDelay"   // REG_DWORD, ms waited before the current run,
                                                     // or of the wait under way while none runs
// The program's output: the Win32 error that keeps an output file from
// being written now (0 while every file is written) and that file's path
// (empty then), and the lines of output not written since the host started.
#define HOST_RECORD_OUTPUT_ERROR   L"OutputError"      // REG_DWORD
#define HOST_RECORD_OUTPUT_FILE    L"OutputErrorFile"  // REG_SZ
#define HOST_RECORD_LINES_LOST     L"OutputLinesLost"  // REG_DWORD

#endif
