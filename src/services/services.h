// Service catalogue: enumeration into the list, filters, counters, images
// and state texts, the self-built marker, and the queries on one service.
#ifndef KELVANE_SERVICES_H
#define KELVANE_SERVICES_H

#include <windows.h>
#include <commctrl.h>
#include "base/base.h"
#include "hostconfig/hostconfig.h"

// Kind filter (first combo box); the value is the type enumerated, except
// for self-built services.
#define CATEGORY_ALL          0x3B
#define CATEGORY_SYSTEM       0x30
#define CATEGORY_DRIVER       0x0B
#define CATEGORY_SELF_BUILT   (-1)

// State filter (second combo box); the value is the state enumerated.
#define STATE_FILTER_ALL      3
#define STATE_FILTER_ACTIVE   1
#define STATE_FILTER_INACTIVE 2

#define SERVICE_NAME_LENGTH   256

// Self-built services: srvany.exe reads the hosted program from the
// service's Parameters key; the marker value tells Kelvane's own apart.
#define SERVICES_KEY          L"SYSTEM\\CurrentControlSet\\Services"
#define SERVICES_KEY_FORMAT   L"SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters"
#define HOSTING_KEY_LENGTH    511
#define HOSTING_MARKER_NAME   L"Kelvane"
#define HOSTING_MARKER        L"{C47BC49D-B4EC-44ED-B9DE-55E8ED318E39}"

#define HOSTING_APPLICATION   1
#define HOSTING_APPDIRECTORY  2
#define HOSTING_APPPARAMETERS 4

typedef struct HOSTING_PARAMETERS {
    WCHAR application[261];
    WCHAR appDirectory[261];
    WCHAR appParameters[262];
    DWORD present;
} HOSTING_PARAMETERS;

typedef struct SERVICE_COUNTS {
    int total;
    int running;
    int stopped;
} SERVICE_COUNTS;

typedef struct SERVICE_DETAILS {
    LPQUERY_SERVICE_CONFIGW    config;
    LPSERVICE_DESCRIPTIONW     description;
    LPSERVICE_STATUS_PROCESS   status;
    BOOL                       delayedAutoStart;   // as stored; it counts for an automatic start only
} SERVICE_DETAILS;

// The filters in the order of their combo box items.
#define CATEGORY_COUNT        4
#define STATE_FILTER_COUNT    3
extern const int      CategoryFilters[CATEGORY_COUNT];
extern const int      StateFilters[STATE_FILTER_COUNT];

// Details of the service that the information sheet or the modify dialog
// shows (both are modal, so one at a time); whoever fills it frees it.
extern SERVICE_DETAILS CurrentServiceDetails;

extern int            CurrentCategory;
extern int            CurrentStateFilter;
extern SERVICE_COUNTS ServiceCounts;

// enumerate.cpp
BOOL    EnumerateServices(DWORD serviceType, DWORD serviceState,
                          ENUM_SERVICE_STATUSW **services, DWORD *count);
DWORD   CategoryEnumerationType(int category);
BOOL    CategoryTakesService(int category, DWORD serviceType, LPCWSTR serviceName);
void    RefreshServiceList(HWND owner, int category, int stateFilter);
void    InsertServiceRow(const ENUM_SERVICE_STATUSW *entry, int position);
void    RecountServiceStates(void);
LPCWSTR ShortStateText(DWORD state);
int     ServiceImageIndex(DWORD serviceType, LPCWSTR serviceName, DWORD state);
void    FillServiceRowImage(NMLVDISPINFOW *info);

// follow.cpp: the rows brought up to date in place from one enumeration;
// the refill hands over its enumeration and the entries it listed
void KeepListedServices(ENUM_SERVICE_STATUSW *services, const ENUM_SERVICE_STATUSW **entries,
                        int count);
BOOL FollowServiceChanges(HWND owner);
// The status (state, accepted controls) of a listed service as its row shows
// it, FALSE when no row shows that name; a row brought up to date from the
// system outside the comparison notes its new status there.
BOOL ListedServiceStatus(LPCWSTR serviceName, SERVICE_STATUS *status);
void NoteListedServiceStatus(LPCWSTR serviceName, const SERVICE_STATUS *status);

// hosting.cpp
BOOL ReadHostingParameters(LPCWSTR serviceName, HOSTING_PARAMETERS *parameters, DWORD size);
// The self-built test with the Services key opened once for many services
// (OpenServicesKey; NULL makes it open the whole path itself).
HKEY OpenServicesKey(void);
BOOL IsSelfBuiltService(HKEY servicesKey, LPCWSTR serviceName);

// markers.cpp: the self-built test with its answers kept between refreshes,
// until anything under the Services key changes
BOOL IsMarkedSelfBuilt(LPCWSTR serviceName);
// Around many questions in a row: the change notification is looked at once,
// at the start, instead of at every question.
void BeginMarkerQuestions(void);
void EndMarkerQuestions(void);
void ForgetMarkerAnswers(void);

// query.cpp
BOOL ReadServiceDetails(SERVICE_DETAILS *details, LPCWSTR serviceName);
BOOL QueryServiceConfigAndStatus(SC_HANDLE service, LPCWSTR serviceName,
                                 LPQUERY_SERVICE_CONFIGW *config,
                                 LPSERVICE_STATUS_PROCESS *status);
BOOL ServiceExists(LPCWSTR serviceName);
BOOL QueryServiceState(LPCWSTR serviceName, DWORD *state, DWORD *controlsAccepted);
BOOL HasDependentServices(LPCWSTR serviceName);

// config2.cpp: the settings of QueryServiceConfig2W beyond the description
// The block of one information level, LocalAlloc'ed, or null (the query's
// error in GetLastError()).
LPVOID QueryServiceConfig2Block(SC_HANDLE service, DWORD level);
// FALSE (and *delayed FALSE) when the service cannot tell.
BOOL   QueryDelayedAutoStart(SC_HANDLE service, BOOL *delayed);
BOOL   WriteDelayedAutoStart(SC_HANDLE service, BOOL delayed);
BOOL   QueryFailureActionsFlag(SC_HANDLE service, BOOL *nonCrashFailures);
BOOL   WriteFailureActionsFlag(SC_HANDLE service, BOOL nonCrashFailures);

#endif
