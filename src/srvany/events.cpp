// The host's events in the Application log, under the service's own name
// as the source; the texts are the host's own message table (messages.mc).
#include "srvany/host.h"

#include <stdarg.h>
#include <strsafe.h>

#define MAX_INSERTS 8

static HANDLE EventSource;      // of the hosted service; NULL: no events

void OpenHostEvents(LPCWSTR serviceName)
{
    EventSource = RegisterEventSourceW(NULL, serviceName);
}

void CloseHostEvents(void)
{
    if (EventSource)
        DeregisterEventSource(EventSource);
    EventSource = NULL;
}

void ReportHostEvent(WORD type, DWORD messageId, ...)
{
    LPCWSTR inserts[MAX_INSERTS];
    WORD count = 0;
    va_list arguments;

    if (!EventSource)
        return;
    va_start(arguments, messageId);
    for (LPCWSTR insert = va_arg(arguments, LPCWSTR); insert && count < MAX_INSERTS;
         insert = va_arg(arguments, LPCWSTR))
        inserts[count++] = insert;
    va_end(arguments);
    ReportEventW(EventSource, type, 0, messageId, NULL, count, 0, inserts, NULL);
}

void ReportHostError(WORD type, DWORD messageId, LPCWSTR subject, DWORD error)
{
    WCHAR text[512];
    WCHAR system[400] = L"";

    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, system,
                   _countof(system), NULL);
    for (size_t length = lstrlenW(system); length > 0 && (system[length - 1] == L'\n' || system[length - 1] == L'\r'); length--)
        system[length - 1] = L'\0';
    StringCchPrintfW(text, _countof(text), L"%s (%lu)", system, error);
    ReportHostEvent(type, messageId, subject, text, (LPCWSTR)NULL);
}
