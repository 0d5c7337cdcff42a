// The bench services: 2,000 of them, half own-process, half shared, every
// tenth own-process one self-built; made before the measures and deleted
// after them, also when the benchmark crashes.
#include <windows.h>

#include <strsafe.h>

#include "refresh/refresh.h"

#define BENCH_NAME_FORMAT     L"KvBench%04d"
#define BENCH_BINARY_PATH     L"\"C:\\windows\\system32\\kvbench-never-started.exe\" -bench"

static volatile LONG ServicesRemoved;     // cleanup ran once already

static void BenchServiceName(int index, LPWSTR name, size_t length)
{
    StringCchPrintfW(name, length, BENCH_NAME_FORMAT, index);
}

// Half own-process, half shared; every tenth own-process one is self-built.
static DWORD BenchServiceType(int index)
{
    return index < BENCH_SERVICE_COUNT / 2 ? SERVICE_WIN32_OWN_PROCESS
                                           : SERVICE_WIN32_SHARE_PROCESS;
}

static BOOL IsBenchSelfBuilt(int index)
{
    return BenchServiceType(index) == SERVICE_WIN32_OWN_PROCESS && index % 10 == 0;
}

// Writes the marker as the program writes its values: REG_SZ without a
// terminating NUL.
static BOOL WriteMarker(LPCWSTR serviceName)
{
    WCHAR path[HOSTING_KEY_LENGTH];
    HKEY key = NULL;
    if (FAILED(StringCchPrintfW(path, _countof(path), SERVICES_KEY_FORMAT, serviceName)))
        return FALSE;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL)
            != ERROR_SUCCESS)
        return FALSE;
    LONG status = RegSetValueExW(key, HOSTING_MARKER_NAME, 0, REG_SZ,
                                 (const BYTE *)HOSTING_MARKER,
                                 (DWORD)(lstrlenW(HOSTING_MARKER) * sizeof(WCHAR)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Creates the bench services one by one through the Service Control
// Manager: 1 to 6 ms each under Wine, 3 to 11 s for all of them. (Four
// threads creating at once were tried: one run failed with
// ERROR_INVALID_HANDLE after 1,424 services.)
static BOOL CreateBenchServiceSet(int *created, DWORD *error)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
    *created = 0;
    *error = manager ? ERROR_SUCCESS : GetLastError();
    for (int i = 0; manager && i < BENCH_SERVICE_COUNT; i++) {
        WCHAR name[64], displayName[64];
        BenchServiceName(i, name, _countof(name));
        StringCchPrintfW(displayName, _countof(displayName), L"Kelvane 基准服务 %04d", i);
        SC_HANDLE service = CreateServiceW(manager, name, displayName, SERVICE_QUERY_STATUS,
                                           BenchServiceType(i), SERVICE_DEMAND_START,
                                           SERVICE_ERROR_IGNORE, BENCH_BINARY_PATH,
                                           NULL, NULL, NULL, NULL, NULL);
        if (!service) {
            *error = GetLastError();
            break;
        }
        CloseServiceHandle(service);
        (*created)++;
        if (IsBenchSelfBuilt(i) && !WriteMarker(name)) {
            *error = ERROR_CANTWRITE;
            break;
        }
    }
    if (manager)
        CloseServiceHandle(manager);
    return *error == ERROR_SUCCESS;
}

// Deletes every bench service that exists (and a marker key left without
// its service). Answers the number of services deleted.
int RemoveBenchServices(void)
{
    int removed = 0;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    for (int i = 0; i < BENCH_SERVICE_COUNT; i++) {
        WCHAR name[64];
        BenchServiceName(i, name, _countof(name));
        SC_HANDLE service = manager ? OpenServiceW(manager, name, DELETE) : NULL;
        if (service) {
            if (DeleteService(service))
                removed++;
            CloseServiceHandle(service);
        }
        if (IsBenchSelfBuilt(i)) {
            WCHAR path[HOSTING_KEY_LENGTH];
            StringCchPrintfW(path, _countof(path), SERVICES_KEY_FORMAT, name);
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, path);
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
        }
    }
    if (manager)
        CloseServiceHandle(manager);
    return removed;
}

LONG WINAPI RemoveServicesOnCrash(EXCEPTION_POINTERS *exception)
{
    Print(L"error: exception 0x%08lX; removing the bench services",
          exception->ExceptionRecord->ExceptionCode);
    RemoveBenchServicesOnce(FALSE);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Counts the bench services one enumeration of all kinds returns.
static int CountVisibleBenchServices(void)
{
    ENUM_SERVICE_STATUSW *services = NULL;
    DWORD count = 0;
    int seen = 0;
    if (EnumerateServices(ProgramConnection(), SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL,
                          &services, &count))
        for (DWORD i = 0; i < count; i++)
            if (wcsncmp(services[i].lpServiceName, L"KvBench", 7) == 0)
                seen++;
    LocalFree(services);
    return seen;
}

BOOL CreateBenchServices(void)
{
    int created = 0;
    DWORD error = ERROR_SUCCESS;
    double start = Now();
    BOOL succeeded = CreateBenchServiceSet(&created, &error);
    double elapsed = Now() - start;
    if (!succeeded) {
        Print(L"error: creating the services failed with %lu after %d of them", error, created);
        return FALSE;
    }
    int visible = CountVisibleBenchServices();
    Print(L"setup: %d services created through CreateServiceW in %.1f s (%.2f ms each), "
          L"%d of them self-built; EnumServicesStatusW sees %d of them",
          created, elapsed / 1000.0, elapsed / created, BENCH_SERVICE_COUNT / 20, visible);
    return visible == BENCH_SERVICE_COUNT;
}

void RemoveBenchServicesOnce(BOOL timed)
{
    if (InterlockedExchange(&ServicesRemoved, 1) != 0)
        return;
    double start = Now();
    int removed = RemoveBenchServices();
    if (timed)
        Print(L"cleanup: %d services deleted in %.1f s", removed, (Now() - start) / 1000.0);
    else
        Print(L"cleanup: %d services deleted", removed);
}
