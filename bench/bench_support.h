// What the benchmarks share: output that keeps Chinese text, the clock,
// medians, a message pump and the program's environment prepared in-process
// as start-up prepares it.
#ifndef KELVANE_BENCH_SUPPORT_H
#define KELVANE_BENCH_SUPPORT_H

#include <windows.h>

#include <vector>

// One line of UTF-8 on standard output.
void   Print(LPCWSTR format, ...);
// Milliseconds of the performance counter.
double Now(void);
double Median(std::vector<double> values);
// Dispatches the thread's messages for about the given time (WM_QUIT eaten).
void   PumpMessages(DWORD milliseconds);
void   PrepareProgramEnvironment(void);

#endif
