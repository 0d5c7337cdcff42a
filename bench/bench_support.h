// What the benchmarks share: output that keeps Chinese text, the clock,
// medians and the removal of a service a benchmark made.
#ifndef KELVANE_BENCH_SUPPORT_H
#define KELVANE_BENCH_SUPPORT_H

#include <windows.h>

#include <vector>

// The program's environment and the message pump, shared with the tests.
#include "program_environment.h"

// One line of UTF-8 on standard output.
void   Print(LPCWSTR format, ...);
// Milliseconds of the performance counter.
double Now(void);
double Median(std::vector<double> values);
// Stops and deletes a service the benchmark made, if it is there.
void   RemoveBenchService(LPCWSTR name);

#endif
