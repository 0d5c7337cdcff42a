// The services of one computer, through its connection: the Service Control
// Manager and the computer's registry, the record of a service as the list
// shows it, the self-built test, queries, requests, creation, change and
// deletion, and the checks of a service's form. No window lives here: the
// dialogs and the console program build on it alike.
#ifndef KELVANE_SERVICES_H
#define KELVANE_SERVICES_H

#include <windows.h>

#include "base/base.h"
#include "hostconfig/hostconfig.h"

#define SERVICE_NAME_LENGTH   256
#define COMPUTER_NAME_LENGTH  256
#define USER_NAME_LENGTH      256
#define CONNECT_PASSWORD_LENGTH 256

// ---------------------------------------------------------------- connection

// What a connection learns as it is used (the enumeration sizes, the
// self-built answers kept between refreshes); connection.cpp owns it.
typedef struct SERVICE_CONNECTION_STATE SERVICE_CONNECTION_STATE;
// The connection's own thread, when it has one (connectionthread.cpp).
typedef struct CONNECTION_THREAD CONNECTION_THREAD;

// One computer's Service Control Manager and registry. Every operation that
// talks to the manager or to the computer's HKEY_LOCAL_MACHINE is handed the
// connection and opens what it needs through the functions below; none opens
// the manager or the registry's root by itself.
//
// Another computer is named "\\NAME" (or "\\address"). Its manager and
// registry are reached by RPC; the handles keep the binding (and the
// credentials) they were opened with, so the calls made through them on any
// thread go to that computer. A connection made as another user keeps the
// logon (LOGON32_LOGON_NEW_CREDENTIALS: the user's own identity here, the
// other credentials over the network) and impersonates it around every call
// that opens a new binding; the password is never kept.
typedef struct SERVICE_CONNECTION {
    WCHAR     computerName[COMPUTER_NAME_LENGTH];   // empty: this computer
    SC_HANDLE manager;
    HKEY      machine;                              // the computer's HKEY_LOCAL_MACHINE
    // Why machine is NULL on another computer whose manager answered: its
    // Remote Registry does not (the registry's operations fail with it).
    DWORD     machineError;
    WCHAR     userName[USER_NAME_LENGTH];           // empty: the user running the program
    HANDLE    logon;                                // the other user's logon, or NULL
    SERVICE_CONNECTION_STATE *kept;
    // Kelvane started the other computer's Remote Registry through this
    // connection (and offers to stop it again on leaving).
    BOOL      startedRegistry;
    CONNECTION_THREAD *thread;  // NULL: work runs on the caller's thread
} SERVICE_CONNECTION;

// connectionthread.cpp: a connection's own thread. A window working with
// another computer hands its reading of that computer to this thread, which
// owns the kept self-built answers, so that the window's thread does not
// wait on the network. A piece of work is a struct that begins with CONNECTION_WORK,
// made by NewConnectionWork; the thread and whoever handed it over share
// it, and whichever lets go last frees it.
typedef struct CONNECTION_WORK CONNECTION_WORK;
typedef void (*CONNECTION_WORK_RUN)(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work);
struct CONNECTION_WORK {
    CONNECTION_WORK_RUN run;
    // Called on the thread that ran the work, right after it (or after it
    // was dropped, done FALSE); NULL: none.
    void (*ran)(CONNECTION_WORK *work);
    // Frees what run left in the work, not the work; NULL: nothing.
    void (*free)(CONNECTION_WORK *work);
    HANDLE         finished;    // set once the work has run or was dropped
    BOOL           done;        // it ran (FALSE: the thread stopped first)
    // The thread's.
    CONNECTION_WORK *next;
    volatile LONG    references;
};
// The thread takes the connection over: CloseConnectionAndThread closes it
// after the call under way. FALSE with the error.
BOOL      StartConnectionThread(SERVICE_CONNECTION *connection);
BOOL      HasConnectionThread(const SERVICE_CONNECTION *connection);
// Closes and frees a LocalAlloc'ed connection: at once without a thread,
// else by its thread once the call under way returns.
void      CloseConnectionAndThread(SERVICE_CONNECTION *connection);
// A zeroed work of size bytes, held once by the caller; NULL without memory.
CONNECTION_WORK *NewConnectionWork(SIZE_T size, CONNECTION_WORK_RUN run);
// Hands the work to the connection's thread; without one it runs now, on
// this thread. FALSE when the thread is stopping (the work will not run).
// The caller still holds its reference either way.
BOOL      RunConnectionWork(const SERVICE_CONNECTION *connection, CONNECTION_WORK *work);
void      ReleaseConnectionWork(CONNECTION_WORK *work);
// A call of the caller's on the connection's thread (without a thread, at
// once on this one): call(connection, context). The context stays the
// caller's, so the caller waits until work->finished is set, with no
// 取消, before it reads the context again or returns. NULL with the error
// when the work cannot be made or handed over.
typedef BOOL (*CONNECTION_CALL)(const SERVICE_CONNECTION *connection, void *context);
CONNECTION_WORK *StartConnectionCall(const SERVICE_CONNECTION *connection, CONNECTION_CALL call,
                                     void *context);
// Once the work has finished: what the call answered, with its error in
// GetLastError() (ERROR_CANCELLED when the thread stopped before it ran).
// Releases the work; with NULL, FALSE and the error as it is.
BOOL      FinishConnectionCall(CONNECTION_WORK *work);

// The rights each operation asks for, and no more. On Windows a service's
// own security settings may grant an administrator only some rights (the
// security services grant reading and starting, not stopping, changing or
// deleting): an open that asks for a right the service does not grant fails
// with ERROR_ACCESS_DENIED, even for an operation that would not use it.
// docs/architecture.md lists them by operation.
#define MANAGER_RIGHTS            (SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE)
#define MANAGER_CREATE_RIGHTS     (SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE)
#define SERVICE_RIGHTS_STATE      SERVICE_QUERY_STATUS
#define SERVICE_RIGHTS_READ       (SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS)
#define SERVICE_RIGHTS_DEPENDENTS SERVICE_ENUMERATE_DEPENDENTS
#define SERVICE_RIGHTS_START      (SERVICE_START | SERVICE_QUERY_STATUS)
#define SERVICE_RIGHTS_CONTINUE   (SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS)
#define SERVICE_RIGHTS_PAUSE      (SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS)
#define SERVICE_RIGHTS_STOP       (SERVICE_STOP | SERVICE_QUERY_STATUS)
#define SERVICE_RIGHTS_DELETE     (DELETE | SERVICE_QUERY_STATUS)
#define SERVICE_RIGHTS_CHANGE     SERVICE_CHANGE_CONFIG
#define SERVICE_RIGHTS_CREATED    SERVICE_CHANGE_CONFIG

// connection.cpp
// Opens the manager (with managerAccess) and the registry of the computer
// (NULL or empty: this one). FALSE with the error, and nothing left open.
BOOL      OpenServiceConnection(SERVICE_CONNECTION *connection, LPCWSTR computerName,
                                DWORD managerAccess);
// The same as another user (userName "DOMAIN\\user", "user@domain" or
// "user"; NULL or empty: the user running the program). The password is
// wiped (SecureZeroMemory) right after the logon, whatever its outcome.
// Another computer whose manager answers but whose registry does not is
// still connected: machine stays NULL and machineError tells why.
BOOL      OpenServiceConnectionAs(SERVICE_CONNECTION *connection, LPCWSTR computerName,
                                  LPCWSTR userName, LPWSTR password, DWORD managerAccess);
// The same with a logon the connection takes over (closed with it, also
// when the open fails): a connection made again with the logon of one that
// was lost, whose password is long gone.
BOOL      OpenServiceConnectionWithLogon(SERVICE_CONNECTION *connection, LPCWSTR computerName,
                                         LPCWSTR userName, HANDLE logon, DWORD managerAccess);
// Another computer's Remote Registry, which client versions of Windows
// often keep stopped: the manager still serves the list, the control and
// the configuration without it, but a self-built service's host values and
// runtime record live in the registry.
#define REMOTE_REGISTRY_SERVICE   L"RemoteRegistry"
// Whether starting it may be offered: the connection's registry did not
// answer, and the service is there, stopped and not disabled (a disabled
// one is the administrator's choice, which Kelvane does not change).
BOOL      CanStartRemoteRegistry(const SERVICE_CONNECTION *connection);
// Starts it (asking for the rights to start it and read its state, no
// more), waits up to waitMs for it to run, then connects the registry. A
// start that was sent counts as Kelvane's (startedRegistry), also when the
// wait or the registry fails after it. FALSE with the error.
BOOL      StartRemoteRegistry(SERVICE_CONNECTION *connection, DWORD waitMs);
// Stops the other computer's Remote Registry. FALSE with the error.
BOOL      StopRemoteRegistry(const SERVICE_CONNECTION *connection);
// A copy of the connection's logon for another connection; NULL without one.
HANDLE    DuplicateConnectionLogon(const SERVICE_CONNECTION *connection);
void      CloseServiceConnection(SERVICE_CONNECTION *connection);
// A computer's name as typed (NAME, \\NAME or an address, spaces around it
// ignored) as a connection names it: "\\NAME". FALSE with
// ERROR_INVALID_COMPUTERNAME for an empty name or one with characters no
// computer's name or address has.
BOOL      NormalizeComputerName(LPCWSTR typed, LPWSTR name, int capacity);
// Whether the connection is to another computer.
BOOL      IsRemoteConnection(const SERVICE_CONNECTION *connection);
// Whether an error of a call through the connection means that the other
// computer no longer answers (it restarted, or the network went away).
BOOL      IsConnectionLostError(DWORD error);
// The string id of the message that explains why a connection to another
// computer failed: the cause Windows gives most often for the error and
// what to do about it. Formatted with the computer's name, then the error
// (IDS_CONNECT_OTHER_CREDENTIALS: the name twice).
UINT      ConnectErrorMessage(DWORD error);
// What a self-built service's host values and runtime record show on
// another computer whose registry does not answer: that they cannot be
// read, why (the registry's error and the system's text) and where to see
// them.
void      DescribeUnreadableRegistry(const SERVICE_CONNECTION *connection, LPWSTR text,
                                     int capacity);
// A service of the connection's manager with the access given; NULL with the
// error.
SC_HANDLE OpenConnectionService(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                                DWORD access);
// Whether the service grants the rights: FALSE only when it refuses them
// (ERROR_ACCESS_DENIED); a service that cannot be asked counts as granting,
// so that the operation itself says why it fails.
BOOL      ServiceGrantsRights(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                              DWORD rights);
// Creates a service through a handle of the manager opened for creating
// (MANAGER_CREATE_RIGHTS) for this call alone: the connection itself only
// connects and enumerates.
SC_HANDLE CreateConnectionService(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                                  LPCWSTR displayName, DWORD access, DWORD serviceType,
                                  DWORD startType, LPCWSTR binaryPath);
// A key under the computer's HKEY_LOCAL_MACHINE with the access given; NULL
// with the registry's error in GetLastError().
HKEY      OpenMachineKey(const SERVICE_CONNECTION *connection, LPCWSTR subkey, REGSAM access);
HKEY      CreateMachineKey(const SERVICE_CONNECTION *connection, LPCWSTR subkey, REGSAM access);
// Deletes a key without subkeys; a key that is not there counts as deleted.
BOOL      DeleteMachineKey(const SERVICE_CONNECTION *connection, LPCWSTR subkey);

// ------------------------------------------------------- kinds and filters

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

// The filters in the order of their combo box items.
#define CATEGORY_COUNT        4
#define STATE_FILTER_COUNT    3
extern const int CategoryFilters[CATEGORY_COUNT];
extern const int StateFilters[STATE_FILTER_COUNT];

// ------------------------------------------------------------ the record

#define SELF_BUILT_UNKNOWN    (-1)   // not asked yet
#define SELF_BUILT_NO         0
#define SELF_BUILT_YES        1

// One service as the list shows it, made from an enumeration entry or from
// the service's details, and what every reader of the list reads: filters,
// counters, commands, sorting, export, the clipboard and the comparison with
// the system.
typedef struct SERVICE_RECORD {
    WCHAR          name[SERVICE_NAME_LENGTH + 1];
    WCHAR          displayName[SERVICE_NAME_LENGTH + 1];
    SERVICE_STATUS status;          // type, state and accepted controls as last read
    DWORD          startType;       // SERVICE_NO_CHANGE until a configuration was read
    int            selfBuilt;       // SELF_BUILT_*
} SERVICE_RECORD;

typedef struct SERVICE_COUNTS {
    int total;
    int running;
    int stopped;
} SERVICE_COUNTS;

// records.cpp
void    SetRecordFromEntry(SERVICE_RECORD *record, const ENUM_SERVICE_STATUSW *entry);
// Whether a row showing the record shows the entry too: same state,
// accepted controls, type and names.
BOOL    RecordShowsEntry(const SERVICE_RECORD *record, const ENUM_SERVICE_STATUSW *entry);
// The record's self-built answer, asked of the connection's kept answers the
// first time (a driver or shared-process service never is one).
BOOL    IsRecordSelfBuilt(const SERVICE_CONNECTION *connection, SERVICE_RECORD *record);
// Whether a record in this state counts under the state filter.
BOOL    StateFilterTakes(int stateFilter, DWORD state);
// Adds a state to the counters: running and stopped are counted apart.
void    CountServiceState(SERVICE_COUNTS *counts, DWORD state);
// The short state text of the list (正在运行, 已经停止, 已经暂停, 未知状态).
LPCWSTR ShortStateText(DWORD state);
// Image of bitmap 113 for a service of the type, in the state.
int     ServiceImage(DWORD serviceType, DWORD state, BOOL selfBuilt);

// enumerate.cpp
// The services and drivers of a type and state: a LocalAlloc'ed buffer (the
// caller frees it) and their number. FALSE with the error.
BOOL    EnumerateServices(const SERVICE_CONNECTION *connection, DWORD serviceType,
                          DWORD serviceState, ENUM_SERVICE_STATUSW **services, DWORD *count);
DWORD   CategoryEnumerationType(int category);
BOOL    CategoryTakesService(const SERVICE_CONNECTION *connection, int category,
                             DWORD serviceType, LPCWSTR serviceName);
// The same with the service's self-built answer already asked (SELF_BUILT_*;
// an own-process service's answer must be known under 系统服务 and 自建服务).
BOOL    CategoryTakesAnswer(int category, DWORD serviceType, int selfBuilt);
// The image of a service by its self-built test, asked only for an own-process
// service with a name.
int     ServiceImageIndex(const SERVICE_CONNECTION *connection, DWORD serviceType,
                          LPCWSTR serviceName, DWORD state);

// ----------------------------------------------------- self-built services

// Where the window program's settings keep the host's location (and the
// other values of its options), read by the window and kvctl.exe alike.
#define SRVANY_SECTION        L"application"
#define SRVANY_KEY            L"srvanydir"
#define SRVANY_FILE           L"config.ini"

// Self-built services: srvany.exe reads the hosted program from the
// service's Parameters key; the marker value tells Kelvane's own apart.
#define SERVICES_KEY          L"SYSTEM\\CurrentControlSet\\Services"
#define SERVICES_KEY_FORMAT   L"SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters"
#define SERVICE_KEY_FORMAT    L"SYSTEM\\CurrentControlSet\\Services\\%s"
#define EVENT_SOURCE_KEY_FORMAT L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s"
#define HOSTING_KEY_LENGTH    511
#define HOSTING_MARKER_NAME   L"Kelvane"
#define HOSTING_MARKER        L"{C47BC49D-B4EC-44ED-B9DE-55E8ED318E39}"
#define SRVANY_FILE_NAME      L"srvany.exe"
// The srvany.exe that ships beside the running program (kelvane.exe or
// kvctl.exe); the bare file name when the program's path cannot be read
// whole (the search path then starts in the program's folder anyway).
void SrvanyBesideProgram(LPWSTR path, int capacity);
// hostlocation.cpp: the location of srvany.exe that the options dialog
// stores among a program's settings (applicationName: the settings' name;
// the window's is its file's base name, WINDOW_PROGRAM_NAME as it ships).
#define WINDOW_PROGRAM_NAME   L"kelvane"
// Fills path (MAX_PATH characters) with the stored location, or srvany.exe
// in the running program's folder when none is stored; TRUE when that file
// passes IsValidServiceProgram. The path is filled either way.
BOOL LoadSrvanyLocation(LPCWSTR applicationName, LPWSTR path);
// Stores a location that passes IsValidServiceProgram; FALSE for any other
// and when the settings store cannot write it.
BOOL SaveSrvanyLocation(LPCWSTR applicationName, LPCWSTR path);
// The host's location on another computer ("\\NAME") as that computer
// reads it, kept among the same settings per computer: REMOTE_HOST_PATH
// until one is stored.
void LoadRemoteHostLocation(LPCWSTR applicationName, LPCWSTR computerName, LPWSTR path,
                            int capacity);
BOOL SaveRemoteHostLocation(LPCWSTR applicationName, LPCWSTR computerName, LPCWSTR path);

#define HOSTING_APPLICATION   1
#define HOSTING_APPDIRECTORY  2
#define HOSTING_APPPARAMETERS 4

// How a text value of the Parameters key was read. A value that is stored
// but is no text a field can hold is shown by its problem and never
// rewritten from a field.
typedef enum HOSTED_VALUE_STATE {
    HOSTED_VALUE_ABSENT = 0,
    HOSTED_VALUE_READ,          // whole, as text
    HOSTED_VALUE_TOO_LONG,      // longer than the field it is read into
    HOSTED_VALUE_WRONG_TYPE,    // not a text value
    HOSTED_VALUE_UNREADABLE,    // the registry refused it
} HOSTED_VALUE_STATE;

typedef struct HOSTED_VALUE_INFO {
    HOSTED_VALUE_STATE state;
    DWORD type;                 // its registry type
    DWORD length;               // characters of a text read or too long
} HOSTED_VALUE_INFO;

#define HOSTED_INDEX_APPLICATION   0
#define HOSTED_INDEX_APPDIRECTORY  1
#define HOSTED_INDEX_APPPARAMETERS 2
#define HOSTED_VALUE_COUNT         3

typedef struct HOSTING_PARAMETERS {
    WCHAR application[261];
    WCHAR appDirectory[261];
    WCHAR appParameters[262];
    DWORD present;              // HOSTING_* bits of the values read and not empty
    DWORD held;                 // HOSTING_* bits of the values stored but not read as text
    HOSTED_VALUE_INFO values[HOSTED_VALUE_COUNT];   // by HOSTED_INDEX_*
} HOSTING_PARAMETERS;

// hosting.cpp
// TRUE when the service's Parameters key carries Kelvane's marker (a
// self-built service), whatever its other values hold; parameters (when
// not NULL) receives them. FALSE with ERROR_FILE_NOT_FOUND for a service
// that is not self-built, or with the error that kept the key from being
// read: then nobody can tell.
BOOL ReadHostingParameters(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                           HOSTING_PARAMETERS *parameters, DWORD size);
// Reads a text value (multi: a REG_MULTI_SZ, else REG_SZ or REG_EXPAND_SZ)
// whole into text, zero-filled, of capacity characters. TRUE when it was
// read or is absent (state tells which); FALSE when it is stored but is too
// long, of another type or unreadable, with text left empty.
BOOL ReadHostedText(HKEY key, LPCWSTR name, BOOL multi, LPWSTR text, DWORD capacity,
                    HOSTED_VALUE_INFO *read);
// The problem of a value not read as text, as a field shows it in its
// place: "类型不对：REG_DWORD", too long, unreadable.
void DescribeHeldValue(const HOSTED_VALUE_INFO *value, LPWSTR text, int capacity);
// A key of the service: its own (below NULL) or one below it ("Parameters",
// "Parameters\\Status"); NULL with the registry's error.
HKEY OpenServiceKey(const SERVICE_CONNECTION *connection, LPCWSTR serviceName, LPCWSTR below,
                    REGSAM access);
// The self-built test with the Services key opened once for many services
// (OpenServicesKey; NULL makes it open the whole path itself).
HKEY OpenServicesKey(const SERVICE_CONNECTION *connection, REGSAM access);
BOOL IsSelfBuiltService(const SERVICE_CONNECTION *connection, HKEY servicesKey,
                        LPCWSTR serviceName);

// markers.cpp: the self-built test with its answers kept by the connection
// between refreshes, until anything under the Services key changes.
BOOL IsMarkedSelfBuilt(const SERVICE_CONNECTION *connection, LPCWSTR serviceName);
// Around many questions in a row: the change notification is looked at once,
// at the start, instead of at every question.
void BeginMarkerQuestions(const SERVICE_CONNECTION *connection);
void EndMarkerQuestions(const SERVICE_CONNECTION *connection);
void ForgetMarkerAnswers(const SERVICE_CONNECTION *connection);
// Whether a service's command line runs the host (its program is
// srvany.exe): how a self-built service is told without the registry.
BOOL ImageNamesHost(LPCWSTR commandLine);
// connection.cpp frees them with the connection.
void FreeMarkerAnswers(SERVICE_CONNECTION_STATE *kept);

// ------------------------------------------------------------------ queries

typedef struct SERVICE_DETAILS {
    LPQUERY_SERVICE_CONFIGW    config;
    LPSERVICE_DESCRIPTIONW     description;
    LPSERVICE_STATUS_PROCESS   status;
    BOOL                       delayedAutoStart;   // as stored; it counts for an automatic start only
} SERVICE_DETAILS;

// query.cpp
BOOL ReadServiceDetails(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                        SERVICE_DETAILS *details);
// The same of a service open with at least SERVICE_RIGHTS_READ.
BOOL ReadOpenServiceDetails(SC_HANDLE service, SERVICE_DETAILS *details);
void FreeServiceDetails(SERVICE_DETAILS *details);
// The configuration and status blocks (LocalAlloc'ed) of an open service,
// or, with service NULL, of the service of that name.
BOOL QueryServiceConfigAndStatus(const SERVICE_CONNECTION *connection, SC_HANDLE service,
                                 LPCWSTR serviceName, LPQUERY_SERVICE_CONFIGW *config,
                                 LPSERVICE_STATUS_PROCESS *status);
// The configuration block alone, LocalAlloc'ed, or NULL.
LPQUERY_SERVICE_CONFIGW ReadServiceConfig(const SERVICE_CONNECTION *connection,
                                          LPCWSTR serviceName);
BOOL ServiceExists(const SERVICE_CONNECTION *connection, LPCWSTR serviceName);
BOOL QueryServiceState(const SERVICE_CONNECTION *connection, LPCWSTR serviceName, DWORD *state,
                       DWORD *controlsAccepted);
BOOL HasDependentServices(const SERVICE_CONNECTION *connection, LPCWSTR serviceName);
// The services that depend on an open service in the states given: a
// LocalAlloc'ed array (the caller frees it) and its count; NULL with 0 when
// there are none or they cannot be read.
ENUM_SERVICE_STATUSW *ReadDependentServices(SC_HANDLE service, DWORD states, DWORD *count);
// The display name as the manager gives it; FALSE without one.
BOOL ReadDisplayName(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                     LPWSTR displayName, DWORD capacity);

// --------------------------------------------------- texts of a service

// describe.cpp
LPCWSTR ServiceTypeText(DWORD serviceType);
LPCWSTR StartTypeText(DWORD startType);
LPCWSTR ErrorControlText(DWORD errorControl);
LPCWSTR CurrentStateText(DWORD state);
// The dependency list (NUL-separated names ended by an empty one) as one
// text, the names joined by ", "; "N/A" for none. Cut to capacity.
void    JoinDependencies(LPCWSTR dependencies, LPWSTR text, int capacity);

// hostrecord.cpp: the runtime record of a self-built service, kept by its host
#define HOST_RECORD_ROW_COUNT 4
typedef struct HOST_RECORD {
    BOOL selfBuilt;             // the service carries Kelvane's marker
    BOOL present;               // the host has run since the last boot
    DWORD processId;            // 0: no program runs
    DWORD restarts;
    BOOL exited;                // exitCode and exitTime hold the last exit
    DWORD exitCode;
    FILETIME exitTime;
    WCHAR stdoutPath[MAX_PATH]; // expanded; empty when not captured
    WCHAR stderrPath[MAX_PATH];
    DWORD outputError;          // of the output file that cannot be written now; 0: none
    WCHAR outputErrorFile[MAX_PATH];
    DWORD linesLost;            // lines of output not written since the host started
} HOST_RECORD;

// FALSE for a service that is not self-built.
BOOL    ReadHostRecord(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                       HOST_RECORD *record);
// The texts of the rows 程序进程, 重启次数, 上次退出 and 输出文件.
void    FormatHostRecordRows(const HOST_RECORD *record, LPWSTR values[HOST_RECORD_ROW_COUNT], int capacity);
// The text of the row 输出错误: the lines not written, and the file that
// cannot be written and why. FALSE (no row) while the output is whole.
BOOL    FormatHostOutputError(const HOST_RECORD *record, LPWSTR text, int capacity);

// config2.cpp: the settings of QueryServiceConfig2W beyond the description
// The block of one information level, LocalAlloc'ed, or null (the query's
// error in GetLastError()); read as query.cpp reads every block.
LPVOID QueryServiceConfig2Block(SC_HANDLE service, DWORD level);
// FALSE (and *delayed FALSE) when the service cannot tell.
BOOL   QueryDelayedAutoStart(SC_HANDLE service, BOOL *delayed);
BOOL   WriteDelayedAutoStart(SC_HANDLE service, BOOL delayed);
BOOL   QueryFailureActionsFlag(SC_HANDLE service, BOOL *nonCrashFailures);
BOOL   WriteFailureActionsFlag(SC_HANDLE service, BOOL nonCrashFailures);

// dependencies.cpp
// Puts the names in start order (what a service depends on first), or with
// dependentsFirst in stop order.
void OrderServicesByDependencies(const SERVICE_CONNECTION *connection, LPCWSTR *names, int count,
                                 BOOL dependentsFirst);
// TRUE when the service named by candidate is serviceName or depends on it,
// directly or through other services (a group never is).
BOOL WouldMakeDependencyCycle(const SERVICE_CONNECTION *connection, LPCWSTR candidate,
                              LPCWSTR serviceName);

// manage.cpp: the manager's settings beyond the form, checked and written
// for the window's dialogs and kvctl.exe alike. A check answers 0, or the
// string id of its message.
// Whether a start type (with the delayed automatic start) applies to a
// service of the type: boot and system starts to drivers only, the delayed
// start to services only.
BOOL StartTypeApplies(DWORD startType, BOOL delayed, DWORD serviceType);
#define SERVICE_ACCOUNT_LENGTH  257     // "domain\user", with its NUL
#define SERVICE_PASSWORD_LENGTH 257
#define LOCAL_SYSTEM_ACCOUNT      L"LocalSystem"
#define LOCAL_SERVICE_ACCOUNT     L"NT AUTHORITY\\LocalService"
#define NETWORK_SERVICE_ACCOUNT   L"NT AUTHORITY\\NetworkService"
// LocalSystem and the system's service accounts, which run without a password.
BOOL IsSystemAccount(LPCWSTR account);
// The account (trimmed) a service of the type is to run as.
UINT CheckServiceAccount(LPCWSTR account, DWORD serviceType);
// The account and its password (empty for a system account), and the
// service type when it changes (the interactive flag goes with LocalSystem).
BOOL WriteServiceLogon(SC_HANDLE service, DWORD serviceType, DWORD storedType, LPCWSTR account,
                       LPCWSTR password);
// names: the double-NUL list of services and "+groups" it is to depend on
// (empty: none). serviceName NULL: a new service, which nothing depends on.
// The message's arguments: *bad, then serviceName.
UINT CheckServiceDependencies(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                              LPCWSTR names, LPCWSTR *bad);
BOOL WriteServiceDependencies(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                              LPCWSTR names);
// "A, B,C" as a double-NUL list (blanks around names dropped, empty names
// skipped); FALSE when it does not fit.
BOOL SplitNameList(LPCWSTR text, LPWSTR names, int capacity);
// Recovery, as the recovery page writes it: up to three actions (first,
// second and later failures), any delay a DWORD of milliseconds holds, the
// reset period in whole seconds below INFINITE (or INFINITE: never), a
// program to run for a run action.
#define RECOVERY_ACTION_LIMIT  3
#define RECOVERY_RESET_LIMIT   (MAXDWORD - 1)
#define RECOVERY_TEXT_LENGTH   1040
UINT CheckServiceRecovery(const SERVICE_FAILURE_ACTIONSW *actions, DWORD serviceType);
// "restart/60000,run/0,none/0": actions and their delays in milliseconds;
// FALSE for a text that is no such list or has more actions than the limit.
BOOL ParseRecoveryActions(LPCWSTR text, SC_ACTION *actions, DWORD *count);
void FormatRecoveryActions(const SC_ACTION *actions, DWORD count, LPWSTR text, int capacity);
// Writes the failure-actions flag when it changes, then the actions (NULL:
// the flag alone); the flag is put back when the actions are refused. FALSE
// with the message of the change that failed (its error in GetLastError()).
BOOL WriteServiceRecovery(SC_HANDLE service, const SERVICE_FAILURE_ACTIONSW *actions,
                          BOOL nonCrash, BOOL storedNonCrash, UINT *failure);

// ----------------------------------------------------------------- requests

// Request code for starting a service, or continuing it when it is paused.
#define CONTROL_START (-1)

// What a request came to. Sent, the service may not yet be in the request's
// state right after it: then the result names the state it is heading for.
typedef enum CONTROL_RESULT {
    CONTROL_FAILED          = 0,    // the open or the request failed: the error is kept
    CONTROL_DONE            = 1,    // in the request's state right after it
    CONTROL_NOT_YET_RUNNING = -10,
    CONTROL_NOT_YET_STOPPED = -11,
    CONTROL_NOT_YET_PAUSED  = -12,
} CONTROL_RESULT;

// request.cpp
// Sends one request and compares the state right after it with the
// request's target. *error receives the error of the open or request call
// that failed, or NO_ERROR when they succeeded (a call that succeeds leaves
// the last error as it was, so the last error alone says nothing about them).
CONTROL_RESULT RequestServiceControl(const SERVICE_CONNECTION *connection, int requestCode,
                                     LPCWSTR serviceName, DWORD *error);
// The same, leaving the error in the thread's last error (NO_ERROR when the
// calls succeeded).
CONTROL_RESULT SendServiceControl(const SERVICE_CONNECTION *connection, int requestCode,
                                  LPCWSTR serviceName);

// waiting.cpp: a request and the wait for its state
// Requests of several services besides CONTROL_START and the controls.
#define CONTROL_RESTART (-2)
#define CONTROL_DELETE  (-3)
// Whether a request (CONTROL_START, CONTROL_RESTART, CONTROL_DELETE or a
// stop, pause or continue control) applies to a service in this state that
// accepts these controls.
BOOL RequestAppliesToState(int requestCode, DWORD state, DWORD accepted);
// What the wait for a service's state came to.
typedef enum SERVICE_WAIT {
    SERVICE_WAIT_FAILED    = 0,     // a call failed: its error is in GetLastError()
    SERVICE_WAIT_REACHED   = 1,     // the service is in the state
    SERVICE_WAIT_TIMED_OUT = -1,    // still pending when the time was up
    SERVICE_WAIT_ELSEWHERE = -2,    // it settled in another state (status says which, and
                                    // the exit code it reported)
} SERVICE_WAIT;
// Waits for the open service to leave its pending state, polling at most
// timeoutMs; before is the state it was in before the request. status
// receives the last state read.
SERVICE_WAIT WaitForServiceTarget(SC_HANDLE service, DWORD before, DWORD target,
                                  DWORD timeoutMs, SERVICE_STATUS *status);
// Sends a start (a continue when the service is paused), stop, pause or
// continue to the open service and waits for its state.
SERVICE_WAIT SendServiceRequestAndWait(SC_HANDLE service, int requestCode, DWORD timeoutMs,
                                       SERVICE_STATUS *status);

// ----------------------------------------------------------------- the form

#define SERVICE_FORM_PATH_LENGTH  270
#define HOSTED_VALUE_LENGTH       259   // Application and AppParameters, terminator included

// The add and modify dialog's values, read from its fields.
typedef struct SERVICE_FORM {
    WCHAR programPath[SERVICE_FORM_PATH_LENGTH];
    WCHAR parameters[SERVICE_FORM_PATH_LENGTH];
    WCHAR displayName[256];
    WCHAR serviceName[256];
    WCHAR description[512];
    DWORD serviceType;
    DWORD startType;
    BOOL  delayedAutoStart;   // with SERVICE_AUTO_START: 自动（延迟启动）
} SERVICE_FORM;

// The form as its checks see it: the fields' texts as typed (the names and
// the program path untrimmed), the typing limits of the name fields, and
// which kind of service it makes.
#define FORM_KIND_SYSTEM      0
#define FORM_KIND_DRIVER      1
#define FORM_KIND_SELF_BUILT  2

typedef struct SERVICE_FORM_TEXTS {
    LPCWSTR displayName;
    LPCWSTR serviceName;
    LPCWSTR programPath;
    int     displayNameLimit;
    int     serviceNameLimit;
    int     kind;               // FORM_KIND_*
    BOOL    isNew;
    LPCWSTR hostPath;           // srvany.exe of self-built services
    BOOL    programHeld;        // the program is kept as stored: not checked
} SERVICE_FORM_TEXTS;

// The fields, in the order they are checked.
#define FORM_FIELD_NONE          0
#define FORM_FIELD_DISPLAY_NAME  1
#define FORM_FIELD_SERVICE_NAME  2
#define FORM_FIELD_PROGRAM_PATH  3

// The first check that fails: its place in the order of the checks, its
// field, its message (with the field's name, the low and the high end of a
// range) and whether the message is a question that lets the user go on.
typedef struct SERVICE_FORM_FAULT {
    int  check;
    int  field;
    UINT message;
    int  low;
    int  high;
    BOOL question;
} SERVICE_FORM_FAULT;

// form.cpp
// The checks of the form in their fixed order, from check firstCheck on
// (0: all; after a question the user answered with Yes, the one after it):
// TRUE when every one passed, else FALSE and the first that failed. A
// self-built service's program named without a folder is looked for where
// the system looks for programs: fullPath (MAX_PATH characters) receives
// the path found, or stays empty.
BOOL CheckServiceForm(const SERVICE_CONNECTION *connection, const SERVICE_FORM_TEXTS *texts,
                      int firstCheck, SERVICE_FORM_FAULT *fault, LPWSTR fullPath);
// The string id of a form field's name in messages (服务名称, 内部标识, 程序路径).
UINT FormFieldNameText(int field);
// Letters, digits and the underscore only.
BOOL IsValidServiceName(LPCWSTR name);
// The program path as a field holds it: without blanks around it and one
// pair of enclosing quotes; FALSE when that leaves nothing.
BOOL TrimProgramPath(LPCWSTR text, LPWSTR path, int capacity);

// change.cpp: a changed service's form written, and undone when a step fails
// What the modify form changes, against what was stored when it was filled.
typedef struct SERVICE_CHANGE {
    LPCWSTR                serviceName;
    const SERVICE_DETAILS *stored;             // as read when the form was filled
    BOOL                   storedHadArguments; // the stored command line had arguments
    const SERVICE_FORM    *form;               // its start type and delayed start
    BOOL                   startTypeEditable;  // boot and system starts are never changed
    BOOL                   selfBuilt;          // the host keeps the program
    LPCWSTR                hostPath;           // srvany.exe of self-built services
    LPCWSTR                programPath;        // trimmed and unquoted
    LPCWSTR                parameters;         // NULL: none
    LPCWSTR                displayName;        // NULL: unchanged
    LPCWSTR                description;        // NULL: none
    BOOL                   programChanged;
    BOOL                   parametersChanged;
    BOOL                   descriptionChanged;
} SERVICE_CHANGE;
// Writes what the user changed and nothing else: the delayed start, the
// configuration, the hosted program and the description, in that order. A
// step that fails puts back the ones before it, so that nothing is stored:
// FALSE with the message to show (the delayed start's, or the general one)
// and the system's reason in GetLastError().
BOOL ApplyServiceChange(const SERVICE_CONNECTION *connection, const SERVICE_CHANGE *change,
                        UINT *failure);
// The new binary path of a service that is not self-built, for LocalFree.
// A driver's is the path of its file alone, unquoted. A program path the
// user left keeps its stored text (quotes, variables and all) and takes the
// new arguments; a program path with a blank is quoted.
LPWSTR BuildChangedBinaryPath(const QUERY_SERVICE_CONFIGW *config, BOOL storedHadArguments,
                              BOOL programChanged, LPCWSTR programPath, LPCWSTR parameters);

// ----------------------------------------------------------- creation

// creation.cpp
// Creates a service with the quoted program path and its parameters as the
// binary path (a driver's: its path alone, unquoted) and writes its
// description. FALSE leaves no service behind.
BOOL InstallService(const SERVICE_CONNECTION *connection, LPCWSTR programPath,
                    LPCWSTR displayName, LPCWSTR serviceName, LPCWSTR description,
                    LPCWSTR parameters, DWORD serviceType, DWORD startType);
// Creates a self-built service: the host (hostPath) as the binary, the
// form's program and parameters in the Parameters key with the marker, and
// the host's settings (NULL: those of a new service). Turns the form into
// the host service's. A relative program path is refused. FALSE leaves no
// service behind once it was created.
typedef struct HOST_SETTINGS_FORM HOST_SETTINGS_FORM;
BOOL InstallHostedService(const SERVICE_CONNECTION *connection, SERVICE_FORM *form,
                          LPCWSTR hostPath, const HOST_SETTINGS_FORM *hostSettings);
// Rewrites the values of an existing self-built service that
// parameters->present names: HOSTING_APPLICATION writes Application and
// AppDirectory (the program's folder), HOSTING_APPDIRECTORY AppDirectory as
// given (after the program's), HOSTING_APPPARAMETERS AppParameters.
// The key's other values stay as they are.
BOOL RewriteHostingParameters(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                              const HOSTING_PARAMETERS *parameters);

// remotehost.cpp: another computer's files through its administrative
// shares, and the host there.
// Where the host goes on another computer that has none: its %SystemRoot%,
// which the manager expands when it starts the service.
#define REMOTE_HOST_PATH L"%SystemRoot%\\srvany.exe"
// A path as the connection's computer reads it ("X:\..." or
// "%SystemRoot%\...") as this computer reaches it: "\\NAME\X$\..." or
// "\\NAME\ADMIN$\..."; unchanged for this computer. FALSE with
// ERROR_BAD_PATHNAME for any other path (relative, UNC, too long).
BOOL AdministrativeSharePath(const SERVICE_CONNECTION *connection, LPCWSTR path,
                             LPWSTR sharePath, int capacity);
// The other way: a path on the connection's computer's administrative
// shares as that computer reads it; FALSE for any other path.
BOOL PathFromAdministrativeShare(const SERVICE_CONNECTION *connection, LPCWSTR sharePath,
                                 LPWSTR path, int capacity);
typedef enum HOST_ON_COMPUTER {
    HOST_SAME_VERSION  = 0,     // there, the version of the local host
    HOST_MISSING       = 1,     // the share answers; no file there
    HOST_OTHER_VERSION = 2,     // there, another version (or none readable)
    HOST_UNREACHABLE   = 3,     // the share does not answer: GetLastError says why
} HOST_ON_COMPUTER;
// Whether the host is at hostPath on the connection's computer, as localHost.
HOST_ON_COMPUTER CheckHostOnComputer(const SERVICE_CONNECTION *connection, LPCWSTR localHost,
                                     LPCWSTR hostPath);
// Copies localHost to hostPath on the connection's computer (replacing
// what is there).
BOOL CopyHostToComputer(const SERVICE_CONNECTION *connection, LPCWSTR localHost,
                        LPCWSTR hostPath);
// IsValidServiceProgram of the host as the connection's computer has it.
BOOL IsHostUsableOn(const SERVICE_CONNECTION *connection, LPCWSTR hostPath);

// hostsetup.cpp: what a new self-built service gets besides its program
// Writes the restart policy of new services (the program is started again
// when it ends) into their open Parameters key.
BOOL WriteHostRestartPolicy(HKEY parameters);
// Registers the service's name as an Application log source whose texts
// are hostPath's message table. FALSE with the registry's error.
BOOL RegisterHostEventSource(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                             LPCWSTR hostPath);
// Recovery actions apply to the host's failure exits too, and the host gets
// the stop timeout and a margin at system shutdown. FALSE when the system
// refused either (before Vista it knows neither).
BOOL SetHostShutdownAndRecovery(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                                DWORD stopTimeout);

// hostsettings.cpp: the host's settings of a self-built service
#define HOST_PATH_LENGTH          MAX_PATH
#define HOST_ENVIRONMENT_LENGTH   4096
#define HOST_FIELD_EXIT_ACTION    0x01
#define HOST_FIELD_RESTART_DELAY  0x02
#define HOST_FIELD_ROTATE_BYTES   0x04
#define HOST_FIELD_ROTATE_KEEP    0x08
#define HOST_FIELD_STOP_TIMEOUT   0x10
#define HOST_FIELD_STDOUT         0x20
#define HOST_FIELD_STDERR         0x40
#define HOST_FIELD_ENVIRONMENT    0x80
// The settings dialog's values; environment holds one NAME=value a line
// (CR LF).
struct HOST_SETTINGS_FORM {
    DWORD exitAction;
    DWORD restartDelay;
    DWORD rotateBytes;
    DWORD rotateKeep;
    DWORD stopTimeout;
    WCHAR stdoutPath[HOST_PATH_LENGTH];
    WCHAR stderrPath[HOST_PATH_LENGTH];
    WCHAR environment[HOST_ENVIRONMENT_LENGTH];
    DWORD changed;                  // HOST_FIELD_* bits to write
    DWORD held;                     // HOST_FIELD_* bits of values kept as stored: the field
                                    // shows their problem, and they are never written
};
// The service's values, the host's defaults where absent; NULL: those of
// a new service.
void LoadHostSettingsForm(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                          HOST_SETTINGS_FORM *form);
// Writes the changed values into the open Parameters key.
BOOL SaveHostSettingsForm(HKEY parameters, const HOST_SETTINGS_FORM *form);
// Writes the changed values of an existing service, and its shutdown time
// when the stop timeout changed.
BOOL SaveServiceHostSettings(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                             const HOST_SETTINGS_FORM *form);

// hostcheck.cpp: the checks of the host's settings before they are written
// The number settings: their value names, names in messages, ranges (in the
// unit the settings dialog shows: value / scale), and the form's member.
typedef struct HOST_NUMBER_SETTING {
    LPCWSTR valueName;
    UINT    nameId;
    DWORD   low;
    DWORD   high;
    DWORD   scale;
    size_t  offset;
    DWORD   bit;                    // HOST_FIELD_*
} HOST_NUMBER_SETTING;
#define HOST_NUMBER_SETTING_COUNT 4
extern const HOST_NUMBER_SETTING HostNumberSettings[HOST_NUMBER_SETTING_COUNT];
DWORD *HostSettingNumber(HOST_SETTINGS_FORM *form, const HOST_NUMBER_SETTING *setting);
// The message of a number out of its range (its arguments: the name, low,
// high, high).
UINT  HostNumberRangeText(const HOST_NUMBER_SETTING *setting);
// A whole number of digits alone from low to high.
BOOL  ParseRangedNumber(LPCWSTR text, DWORD low, DWORD high, DWORD *value);
// The folder of an output file exists (an empty path captures nothing);
// FALSE with the folder looked for (expanded).
BOOL  HostOutputFolderExists(LPCWSTR path, LPWSTR folder, int capacity);
// The first line of the environment (one NAME=value a line) without a name
// before its "=": its number and its text, or 0 when every line is good.
int   FindBadEnvironmentLine(LPCWSTR lines, LPWSTR line, int capacity);

// delayedstart.cpp: the delayed automatic start written beside the start
// type; written only for an automatic start.
// A new service: TRUE when nothing is to be written or the write took; on
// FALSE the service is deleted again (it was created for this form only),
// with the write's error kept in GetLastError().
BOOL FinishDelayedCreation(const SERVICE_CONNECTION *connection, const SERVICE_FORM *form);
// A changed service, before its other changes: *written tells whether the
// stored setting was changed (so UndoDelayedAutoStart can put it back).
BOOL ApplyDelayedAutoStart(SC_HANDLE service, const SERVICE_FORM *form, BOOL stored,
                           BOOL *written);
void UndoDelayedAutoStart(SC_HANDLE service, BOOL stored, BOOL written);

// deletion.cpp
// Stops a running or paused service (a request only), deletes it and its
// Application log source. A service that is not there counts as deleted.
BOOL DeleteServiceAndEventSource(const SERVICE_CONNECTION *connection, LPCWSTR serviceName);

// -------------------------------------------------------- files of services

// imagepath.cpp: stored binary paths
// Splits a service's binary path (quoted or not, with arguments, environment
// variables or a system-relative prefix) into the program path and its
// argument text, which keeps the quotes and spacing it is stored with.
// FALSE only when the command line cannot be split.
BOOL    ResolveImagePath(LPCWSTR commandLine, LPWSTR arguments, LPWSTR path,
                         int pathCapacity, int argumentsCapacity, BOOL expandSystemPrefix);
// The argument text of a command line: past the program (quoted, or up to
// the first blank) and the blanks after it; the end of the text when there
// are no arguments.
LPCWSTR FindImageArguments(LPCWSTR commandLine);
// The program CreateProcess runs for a command line given without an
// application name, as the Service Control Manager starts a service: a
// quoted program is the text in its quotes; an unquoted command line is
// cut at every blank from the left, ".exe" added to a part without an
// extension, and the first part that names an existing file runs. TRUE
// with path filled when a file was found (else path gets the first
// element). *shadowed tells that the command line is unquoted and another
// file runs first than the one it reads as: a longer part exists too, or
// the text after the part that runs goes on as a path.
BOOL    ResolveLaunchedProgram(LPCWSTR commandLine, LPWSTR path, int capacity, BOOL *shadowed);
// Where the arguments of a stored command line begin, as ResolveImagePath
// splits it: the end when the whole line names the program, after the
// longest part that names a file for an unquoted program with blanks in its
// path, else FindImageArguments.
LPCWSTR FindStoredArguments(LPCWSTR commandLine);
// Maps a leading "\SystemRoot\" or "system32\" onto the real directory;
// copies any other text. Returns destination.
LPWSTR  ExpandSystemPathPrefix(LPCWSTR source, LPWSTR destination, int capacity);

// programcheck.cpp: the service-program test
typedef enum SERVICE_PROGRAM_ANSWER {
    PROGRAM_NOT_DETERMINED = -1,    // the file could not be examined
    PROGRAM_NOT_SERVICE    = 0,     // known not to be one (a DLL, no image, locked)
    PROGRAM_IS_SERVICE     = 1,     // an executable image importing a handler function
} SERVICE_PROGRAM_ANSWER;
// Whether the file is an executable image that imports one of the
// RegisterServiceCtrlHandler functions by name from advapi32.dll.
SERVICE_PROGRAM_ANSWER IsServiceProgram(LPCWSTR path);
// The file exists, has a program's extension and is a service program.
BOOL    IsValidServiceProgram(LPCWSTR path);
// The structural scan behind IsServiceProgram, on the raw file's bytes: every
// read is checked against size first. PE32 and PE32+ images.
BOOL    FindServiceHandlerImport(const BYTE *image, SIZE_T size);
// PathIsExe of shell32, which exports it by ordinal only.
BOOL    IsExecutablePath(LPCWSTR path);

#endif
