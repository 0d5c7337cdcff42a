// What the refresh benchmark's measures share: the bench services, the
// kinds of list timed with their goals, and the tally of goals met. Each
// measure lives in its own file and prints its own results.
#ifndef KELVANE_BENCH_REFRESH_H
#define KELVANE_BENCH_REFRESH_H

#include <windows.h>

#include <vector>

#include "app/app.h"
#include "bench_support.h"
#include "mainwindow/mainwindow.h"
#include "services/services.h"

#define BENCH_SERVICE_COUNT   2000
#define WARMUP_ROUNDS         2
#define DEFAULT_ROUNDS        25
#define DEFAULT_IDLE_SECONDS  60

// The three kinds timed, with the type the baseline enumerates and the goal.
// Every goal is against the bare baseline: the self-built answers are kept
// between refreshes, so a refresh with nothing changed need not open a key.
// The cold case (the answers thrown away, as after any change under the
// Services key) is timed beside it and reported against both baselines.
typedef struct BENCH_KIND {
    int     category;
    DWORD   enumerationType;
    LPCWSTR name;
    double  goal;
    BOOL    goalAgainstFloor;
} BENCH_KIND;

#define KIND_COUNT 3
extern const BENCH_KIND BenchKinds[KIND_COUNT];

// The goals checked and those met, for the summary line.
typedef struct GOAL_TALLY {
    int goals;
    int met;
} GOAL_TALLY;

void CountGoal(GOAL_TALLY *tally, BOOL within);

typedef struct RATIO {
    double ratio;          // median of the program's times / median of the baseline's
    double pairedMedian;   // of the per-round ratios
    double pairedMin;
    double pairedMax;
} RATIO;

RATIO  Ratio(const std::vector<double> &times, const std::vector<double> &baseline);

// services.cpp: the 2,000 bench services, made before and deleted after.
BOOL CreateBenchServices(void);
int  RemoveBenchServices(void);
// Deletes the bench services once, whether the run ends or crashes.
void RemoveBenchServicesOnce(BOOL timed);
LONG WINAPI RemoveServicesOnCrash(EXCEPTION_POINTERS *exception);

// A second list view beside the program's: same parent, place, styles,
// extended styles, columns, small image list, font and theme; no subclass.
HWND CreateBaselineListView(HWND window);
// The row image without the self-built test (the baselines ask no registry).
int  BaselineImage(const SERVICE_STATUS &status);
// Appends rows as the program does: one LVM_INSERTITEMW with text, image
// and item data, then the texts of columns 1 and 2.
void InsertRows(HWND list, const ENUM_SERVICE_STATUSW *services, const int *indexes,
                int rows, const int *images);
// Bytes the kind's enumeration needs, plus one record as the program adds.
DWORD MeasureEnumeration(DWORD type);

// startup.cpp: start-up to a filled list against a bare window.
BOOL TimeStartups(DWORD bufferBytes);
void PrintStartupMedians(void);
void PrintStartupRatio(GOAL_TALLY *tally);

// refill.cpp: the refill of each kind against its baselines, in rounds;
// each round also times the refill's parts (parts.cpp).
// The main window and the baseline list are made first.
BOOL TimeRefills(int rounds);
void PrintRefillTimes(int rounds);
void PrintRefillRatios(GOAL_TALLY *tally);

// parts.cpp: the refill's parts one by one, in the list and the baseline list.
void TimeParts(int kind, DWORD bufferBytes, HWND baselineList);
void PrintParts(void);

// idle.cpp: the program's CPU time while nothing changes.
BOOL TimeIdleCost(int seconds);
void PrintIdleResult(GOAL_TALLY *tally);

// reaction.cpp: from a change made by another process to the row showing it.
BOOL TimeReactions(void);
void PrintReactionResult(GOAL_TALLY *tally);

#endif
