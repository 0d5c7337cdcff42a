// The status bar's texts: the selected service's display name or 就绪, and
// the counters, written here and nowhere else.
#include "mainwindow/mainwindow.h"

#include <stdarg.h>

#include "resources/resource.h"

#define STATUS_TEXT_LENGTH 1024
#define FORMAT_LENGTH      64

void SetStatusText(HWND statusBar, int part, LPCWSTR format, ...)
{
    WCHAR text[STATUS_TEXT_LENGTH];
    va_list arguments;

    va_start(arguments, format);
    wvsprintfW(text, format, arguments);
    va_end(arguments);

    WPARAM where = part == 255 ? (255 | SBT_NOBORDERS) : (WPARAM)part;
    SendMessageW(statusBar, SB_SETTEXTW, where, (LPARAM)text);
}

// 就绪, and on another computer its name (and the other user's).
void ShowStatusReady(void)
{
    const SERVICE_CONNECTION *connection = WindowConnection(MainWindow);

    if (!IsRemoteConnection(connection))
        SetStatusText(StatusBar, 0, L"%s", ProgramText(IDS_STATUS_READY));
    else if (connection->userName[0])
        SetStatusText(StatusBar, 0, ProgramText(IDS_STATUS_READY_COMPUTER_USER),
                      connection->computerName, connection->userName);
    else
        SetStatusText(StatusBar, 0, ProgramText(IDS_STATUS_READY_COMPUTER),
                      connection->computerName);
}

void ShowServiceCounters(int current)
{
    SetStatusText(StatusBar, 1, ProgramText(IDS_STATUS_CURRENT), current, ServiceCounts.total);
    SetStatusText(StatusBar, 2, ProgramText(IDS_STATUS_RUNNING), ServiceCounts.running);
    SetStatusText(StatusBar, 3, ProgramText(IDS_STATUS_STOPPED), ServiceCounts.stopped);
}
