// OpenServiceW and OpenSCManagerW in the test executable's import table,
// enforcing a granted mask per service and recording every open (see
// service_rights_double.h).
#include "service_rights_double.h"
#include "import_slots.h"

#include <map>
#include <memory>

namespace {

typedef SC_HANDLE(WINAPI *OPEN_SERVICE)(SC_HANDLE, LPCWSTR, DWORD);
typedef SC_HANDLE(WINAPI *OPEN_MANAGER)(LPCWSTR, LPCWSTR, DWORD);

OPEN_SERVICE NextOpenService;
OPEN_MANAGER NextOpenManager;
std::unique_ptr<ScopedImportReplacement> ServiceSlots;
std::unique_ptr<ScopedImportReplacement> ManagerSlots;
CRITICAL_SECTION Lock;
bool LockReady;
// Service names compare without regard to case, as the manager compares them.
std::map<std::wstring, DWORD> Granted;
std::vector<RecordedOpen> Recorded;

std::wstring Folded(LPCWSTR name)
{
    // A null name folds to the empty string; upper-casing makes L"svc" and L"SVC" the same map
    // key.
    std::wstring folded(name ? name : L"");
    if (!folded.empty())
        CharUpperBuffW(&folded[0], (DWORD)folded.size());
    return folded;
}

// Records the open even when it is then refused, so Opens() shows refused attempts too. With
// Grant(L"svc", PROTECTED_SERVICE_RIGHTS), an open of "SVC" asking SERVICE_QUERY_STATUS gives 0
// outside the mask and goes on, while one asking SERVICE_STOP leaves a bit outside it and is
// refused. A service never granted a mask always goes on.
SC_HANDLE WINAPI GuardedOpenService(SC_HANDLE manager, LPCWSTR name, DWORD access)
{
    bool refused = false;
    EnterCriticalSection(&Lock);
    Recorded.push_back({ name ? name : L"", access });
    auto granted = Granted.find(Folded(name));
    if (granted != Granted.end())
        refused = (access & ~granted->second) != 0;
    LeaveCriticalSection(&Lock);
    // The lock is released before forwarding, so the manager call runs without holding it.
    if (refused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return NextOpenService(manager, name, access);
}

SC_HANDLE WINAPI RecordedOpenManager(LPCWSTR machine, LPCWSTR database, DWORD access)
{
    EnterCriticalSection(&Lock);
    // Manager opens are recorded with an empty service name.
    Recorded.push_back({ L"", access });
    LeaveCriticalSection(&Lock);
    return NextOpenManager(machine, database, access);
}

}  // namespace

ScopedServiceRights::ScopedServiceRights() : installed_(false)
{
    // The critical section is set up on first construction only and never deleted, so later
    // instances and the doubles reuse it.
    if (!LockReady) {
        InitializeCriticalSection(&Lock);
        LockReady = true;
    }
    Granted.clear();
    Recorded.clear();
    ServiceSlots.reset(new ScopedImportReplacement("OpenServiceW", (void *)GuardedOpenService));
    // Forwarding goes to whatever the slot held before, which may be another double.
    NextOpenService = (OPEN_SERVICE)ServiceSlots->Real();
    ManagerSlots.reset(new ScopedImportReplacement("OpenSCManagerW", (void *)RecordedOpenManager));
    NextOpenManager = (OPEN_MANAGER)ManagerSlots->Real();
    // installed_ is true only when both replacements report a nonzero Count.
    installed_ = ServiceSlots->Count() > 0 && ManagerSlots->Count() > 0;
}

ScopedServiceRights::~ScopedServiceRights()
{
    // Replacements are removed in the reverse of their install order.
    ManagerSlots.reset();
    ServiceSlots.reset();
    EnterCriticalSection(&Lock);
    Granted.clear();
    Recorded.clear();
    LeaveCriticalSection(&Lock);
}

void ScopedServiceRights::Grant(const std::wstring &service, DWORD rights)
{
    EnterCriticalSection(&Lock);
    Granted[Folded(service.c_str())] = rights;
    LeaveCriticalSection(&Lock);
}

std::vector<RecordedOpen> ScopedServiceRights::Opens() const
{
    EnterCriticalSection(&Lock);
    std::vector<RecordedOpen> opens = Recorded;
    LeaveCriticalSection(&Lock);
    return opens;
}

void ScopedServiceRights::ClearOpens()
{
    EnterCriticalSection(&Lock);
    Recorded.clear();
    LeaveCriticalSection(&Lock);
}
