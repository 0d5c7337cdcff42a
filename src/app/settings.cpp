// Settings store: window placement and list settings under the current
// user's key, with INI files as a fallback.
#include "app/app.h"

BOOL LoadWindowPlacement(WINDOW_PLACEMENT_RECORD *record)
{
    ZeroMemory(record, sizeof(*record));
    return FALSE;
}

BOOL SaveWindowPlacement(HWND window)
{
    return FALSE;
}

BOOL LoadListSettings(LIST_SETTINGS *record)
{
    ZeroMemory(record, sizeof(*record));
    return FALSE;
}

BOOL SaveListSettings(void)
{
    return FALSE;
}
