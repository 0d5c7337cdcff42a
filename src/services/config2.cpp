// The optional settings a service keeps besides its configuration block:
// delayed automatic start, failure actions and whether they apply to
// failures that are not crashes. Read through QueryServiceConfig2W.
#include "services/services.h"

// The levels whose whole block is one BOOL.
static BOOL QueryBooleanLevel(SC_HANDLE service, DWORD level, BOOL *value)
{
    OwnedLocal<BOOL> block((BOOL *)QueryServiceConfig2Block(service, level));

    *value = FALSE;
    if (!block)
        return FALSE;
    *value = *block.Get() != FALSE;
    return TRUE;
}

BOOL QueryDelayedAutoStart(SC_HANDLE service, BOOL *delayed)
{
    return QueryBooleanLevel(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, delayed);
}

BOOL WriteDelayedAutoStart(SC_HANDLE service, BOOL delayed)
{
    SERVICE_DELAYED_AUTO_START_INFO info = { delayed };
    return ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info);
}

BOOL QueryFailureActionsFlag(SC_HANDLE service, BOOL *nonCrashFailures)
{
    return QueryBooleanLevel(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, nonCrashFailures);
}

BOOL WriteFailureActionsFlag(SC_HANDLE service, BOOL nonCrashFailures)
{
    SERVICE_FAILURE_ACTIONS_FLAG flag = { nonCrashFailures };
    return ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
}
