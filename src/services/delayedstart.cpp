// 自动（延迟启动）: the delayed automatic start the add and modify dialog
// writes beside the start type, through ChangeServiceConfig2W. The setting
// counts only for an automatic start, so it is written only for one; a
// service set to another start type keeps whatever is stored.
#include "services/services.h"

BOOL FinishDelayedCreation(const SERVICE_CONNECTION *connection, const SERVICE_FORM *form)
{
    if (form->startType != SERVICE_AUTO_START || !form->delayedAutoStart)
        return TRUE;
    OwnedServiceHandle service(OpenConnectionService(connection, form->serviceName,
                                                     SERVICE_CHANGE_CONFIG | DELETE));
    if (!service)
        return FALSE;
    if (WriteDelayedAutoStart(service, TRUE))
        return TRUE;
    // The service was made for this form alone: no half of it stays.
    DWORD error = GetLastError();
    DeleteService(service);
    SetLastError(error);
    return FALSE;
}

BOOL ApplyDelayedAutoStart(SC_HANDLE service, const SERVICE_FORM *form, BOOL stored,
                           BOOL *written)
{
    *written = FALSE;
    if (form->startType != SERVICE_AUTO_START || form->delayedAutoStart == stored)
        return TRUE;
    if (!WriteDelayedAutoStart(service, form->delayedAutoStart))
        return FALSE;
    *written = TRUE;
    return TRUE;
}

void UndoDelayedAutoStart(SC_HANDLE service, BOOL stored, BOOL written)
{
    if (!service || !written)
        return;
    DWORD error = GetLastError();
    WriteDelayedAutoStart(service, stored);
    SetLastError(error);
}
