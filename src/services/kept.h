// What a connection keeps as it is used, shared by the files of services/
// that fill it; no other part of the program reads it.
#ifndef KELVANE_SERVICES_KEPT_H
#define KELVANE_SERVICES_KEPT_H

#include "services/services.h"

// Bytes the last enumeration of one kind and state used.
typedef struct ENUMERATION_SIZE {
    DWORD type;
    DWORD state;
    DWORD bytes;        // 0: slot unused
} ENUMERATION_SIZE;

typedef struct MARKER_ANSWER {
    LPWSTR name;            // lower case; NULL: slot free
    BOOL   selfBuilt;
} MARKER_ANSWER;

// The self-built answers kept between refreshes, and the change
// notification on the Services key that tells when to throw them away.
typedef struct MARKER_ANSWERS {
    MARKER_ANSWER *table;
    DWORD          size;            // slots
    DWORD          used;
    HKEY           servicesKey;     // watched
    HANDLE         changed;         // signalled by the notification
    DWORD          watchingThread;  // the notification lives with this thread
    BOOL           watching;
    // Another computer's registry sends no change notifications: its
    // answers are kept while the Services key's last write time stays.
    FILETIME       servicesWritten;
    BOOL           servicesWrittenKnown;
    // A run of questions (a refill, a comparison, a count) looks at the
    // notification once, at its start.
    int            runDepth;
    DWORD          runThread;
    BOOL           runKeepsAnswers;
} MARKER_ANSWERS;

struct SERVICE_CONNECTION_STATE {
    ENUMERATION_SIZE sizes[CATEGORY_COUNT * STATE_FILTER_COUNT];
    MARKER_ANSWERS   markers;
};

#endif
