// The dependencies between services: an order to start or stop several in,
// and whether a new dependency would close a circle.
#include "services/services.h"

#define CYCLE_SEARCH_LIMIT    1024   // services looked at before the search gives up

// Whether a service's dependencies name another service.
static BOOL NamesDependency(const QUERY_SERVICE_CONFIGW *config, LPCWSTR dependency)
{
    for (LPCWSTR entry = config ? config->lpDependencies : NULL; entry && *entry;
         entry += lstrlenW(entry) + 1)
        if (lstrcmpiW(entry, dependency) == 0)
            return TRUE;
    return FALSE;
}

// The configurations of the services, read once each (a config query costs a
// round trip to the manager) and freed when the list goes.
struct CONFIG_LIST {
    LPQUERY_SERVICE_CONFIGW *configs;
    int count;

    CONFIG_LIST(const SERVICE_CONNECTION *connection, LPCWSTR *names, int count)
        : configs(AllocateLocal<LPQUERY_SERVICE_CONFIGW>(count)), count(configs ? count : 0)
    {
        for (int i = 0; i < this->count; i++)
            configs[i] = ReadServiceConfig(connection, names[i]);
    }
    ~CONFIG_LIST()
    {
        for (int i = 0; i < count; i++)
            LocalFree(configs[i]);
        LocalFree(configs);
    }
    CONFIG_LIST(const CONFIG_LIST &) = delete;
    CONFIG_LIST &operator=(const CONFIG_LIST &) = delete;
};

void OrderServicesByDependencies(const SERVICE_CONNECTION *connection, LPCWSTR *names, int count,
                                 BOOL dependentsFirst)
{
    int done = 0;
    OwnedLocal<LPCWSTR> ordered(AllocateLocal<LPCWSTR>(count));
    OwnedLocal<BOOL> placed(AllocateLocal<BOOL>(count));
    OwnedLocal<BOOL> needs(AllocateLocal<BOOL>((SIZE_T)count * count));

    if (!ordered || !placed || !needs)
        return;
    CONFIG_LIST configs(connection, names, count);
    if (!configs.configs)
        return;
    // needs[i * count + j]: service i must start after service j.
    for (int i = 0; i < count; i++)
        for (int j = 0; j < count; j++)
            needs.Get()[i * count + j] = i != j && NamesDependency(configs.configs[i], names[j]);
    while (done < count) {
        int placedNow = 0;
        for (int i = 0; i < count; i++) {
            BOOL ready = !placed.Get()[i];
            for (int j = 0; ready && j < count; j++)
                if (needs.Get()[i * count + j] && !placed.Get()[j])
                    ready = FALSE;
            if (ready) {
                placed.Get()[i] = TRUE;
                ordered.Get()[done++] = names[i];
                placedNow++;
            }
        }
        // A circle of dependencies: the rest keep their order.
        if (placedNow == 0)
            for (int i = 0; i < count; i++)
                if (!placed.Get()[i]) {
                    placed.Get()[i] = TRUE;
                    ordered.Get()[done++] = names[i];
                }
    }
    for (int i = 0; i < count; i++)
        names[i] = ordered.Get()[dependentsFirst ? count - 1 - i : i];
}

// Does candidate depend on target, directly or through other services?
// Groups are not followed. A search that meets more services than it can
// remember treats that as a cycle, the safe answer.
static BOOL DependsOn(const SERVICE_CONNECTION *connection, LPCWSTR candidate, LPCWSTR target,
                      int *budget)
{
    if (lstrcmpiW(candidate, target) == 0)
        return TRUE;
    if (--*budget < 0)
        return TRUE;
    OwnedLocal<QUERY_SERVICE_CONFIGW> config(ReadServiceConfig(connection, candidate));
    BOOL found = FALSE;
    for (LPCWSTR at = config ? config.Get()->lpDependencies : NULL; at && *at && !found;
         at += lstrlenW(at) + 1)
        if (at[0] != SC_GROUP_IDENTIFIERW)
            found = DependsOn(connection, at, target, budget);
    return found;
}

BOOL WouldMakeDependencyCycle(const SERVICE_CONNECTION *connection, LPCWSTR candidate,
                              LPCWSTR serviceName)
{
    int budget = CYCLE_SEARCH_LIMIT;
    return candidate[0] != SC_GROUP_IDENTIFIERW &&
           DependsOn(connection, candidate, serviceName, &budget);
}
