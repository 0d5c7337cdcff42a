// Probes of the Wine gaps: a pair of services, one depending on the other,
// asked about through the system's own functions.
#include "wine_gaps.h"

#include <windows.h>

#include <vector>

#include "service_fixture.h"

namespace {

typedef BOOL(WINAPI *ENUM_DEPENDENTS)(SC_HANDLE, DWORD, LPENUM_SERVICE_STATUSW, DWORD, LPDWORD,
                                      LPDWORD);
typedef BOOL(WINAPI *QUERY_CONFIG)(SC_HANDLE, LPQUERY_SERVICE_CONFIGW, DWORD, LPDWORD);

struct Probe {
    bool done = false;
    bool noDependents = false;
    bool noDependencies = false;
};

// The import slots of this executable may point at the dependency doubles:
// the system's functions are asked for by name.
void RunProbe(Probe *probe)
{
    probe->done = true;
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    auto enumDependents = (ENUM_DEPENDENTS)(void *)GetProcAddress(advapi, "EnumDependentServicesW");
    auto queryConfig = (QUERY_CONFIG)(void *)GetProcAddress(advapi, "QueryServiceConfigW");
    ScopedTestService base(UniqueServiceName(L"gapbase"));
    ScopedTestService dependent(UniqueServiceName(L"gapdependent"));
    TestServiceOptions options;
    options.dependencies = base.name() + std::wstring(1, L'\0') + std::wstring(1, L'\0');
    if (!CreateTestService(base.name()) || !CreateTestService(dependent.name(), options))
        return;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, base.name().c_str(), SERVICE_ENUMERATE_DEPENDENTS);
    DWORD needed = 0;
    DWORD count = 0;
    probe->noDependents = service && enumDependents(service, SERVICE_STATE_ALL, NULL, 0, &needed,
                                                    &count) && count == 0;
    if (service)
        CloseServiceHandle(service);
    service = OpenServiceW(manager, dependent.name().c_str(), SERVICE_QUERY_CONFIG);
    needed = 0;
    if (service) {
        queryConfig(service, NULL, 0, &needed);
        std::vector<BYTE> buffer(needed + sizeof(WCHAR));
        auto config = (QUERY_SERVICE_CONFIGW *)buffer.data();
        probe->noDependencies = queryConfig(service, config, needed, &needed) &&
                                (!config->lpDependencies || !config->lpDependencies[0]);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

}  // namespace

bool WineGapPresent(WineGap gap)
{
    static Probe probe;
    if (!probe.done)
        RunProbe(&probe);
    switch (gap) {
    case WINE_GAP_NO_DEPENDENTS:
        return probe.noDependents;
    case WINE_GAP_NO_DEPENDENCIES:
        return probe.noDependencies;
    }
    return false;
}

const char *WineGapName(WineGap gap)
{
    switch (gap) {
    case WINE_GAP_NO_DEPENDENTS:
        return "no dependents (EnumDependentServicesW)";
    case WINE_GAP_NO_DEPENDENCIES:
        return "no dependencies (QueryServiceConfigW)";
    }
    return "unknown";
}

bool OnTheMeasuredTestPrefix()
{
    HDC screen = GetDC(NULL);
    int resolution = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != NULL &&
           resolution == 96 && GetACP() == 936;
}
