// The program's environment prepared in-process, as start-up prepares it,
// and a message pump: shared by the test executables and the benchmarks,
// so it needs no test framework.
#ifndef KELVANE_PROGRAM_ENVIRONMENT_H
#define KELVANE_PROGRAM_ENVIRONMENT_H

#include <windows.h>

#include "services/services.h"

// Prepares what start-up prepares before the main window exists: module
// instance, strings, the connection to this computer's services, common
// controls, uxtheme and the window class.
void PrepareProgramEnvironment();

// The connection start-up opened, which the main window and every operation
// a test runs are handed.
SERVICE_CONNECTION *ProgramConnection();

// Dispatches the thread's pending messages for about the given time
// (WM_QUIT eaten).
void PumpMessages(DWORD milliseconds = 0);

#endif
