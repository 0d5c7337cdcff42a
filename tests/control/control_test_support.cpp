/*
 * Helpers for the control tests: create a fixture service, optionally start it and keep it in the
 * caller's list, read a service's state, refresh the list and select one row, and build the
 * expected exit-code error text. DialogWatch joins a thread CBT hook, which records each dialog
 * box once as it activates, with a thread timer that passes the open progress dialog to the test's
 * callback. The hook, timer and records live in file-level globals, so each new watch clears what
 * the previous one recorded and WatchedDialogs reads the same list as Events.
 */
#include "control_test_support.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "services/services.h"
#include "test_support.h"
#include "window_actions.h"

std::wstring AddTestService(TestServiceList &services, const wchar_t *prefix,
                            const TestServiceOptions &options, bool start)
{
    std::wstring name = UniqueServiceName(prefix);
    EXPECT_TRUE(CreateTestService(name, options)) << Narrow(name);
    // Pushed before the start is attempted, so the service stays in the list even when the start
    // or the wait fails.
    services.push_back(std::make_unique<ScopedTestService>(name));
    if (start) {
        EXPECT_TRUE(StartTestService(name));
        EXPECT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    }
    return name;
}

DWORD ServiceState(const std::wstring &name)
{
    SERVICE_STATUS_PROCESS status = {};
    // Returns 0 when the query fails; no service state has the value 0, so the result cannot be
    // mistaken for a state.
    return QueryTestServiceStatus(name, &status) ? status.dwCurrentState : 0;
}

int ShowAndSelect(const std::wstring &name)
{
    RefreshServiceList(MainWindow, CurrentCategory, CurrentStateFilter);
    int row = RowOf(name);
    SelectOnly(row);
    return row;
}

std::wstring ExitCodeText(const std::wstring &name, long code)
{
    std::wstring text = L"所请求的 " + name +
                        L" 服务报告了一个错误，可能指定服务操作失败（WIN32_EXIT_CODE:" +
                        std::to_wstring(code) + L"）。";
    std::wstring system = SystemText((DWORD)code, true);
    // The system text gets a period unless it already ends in '.' or '。'; a text ending in "。" is
    // appended unchanged.
    if (!system.empty())
        text += L"\n" + system + (wcschr(L".。", system.back()) ? L"" : L".");
    return text;
}

// ---------------------------------------------------------------------------
// The dialog watch: a CBT hook sees each dialog activate, a thread timer
// calls the test while a progress dialog is open.

namespace {

const wchar_t PROGRESS_CAPTION[] = L"请稍后...";
const UINT WATCH_INTERVAL_MS = 50;

HHOOK WatchHook;
UINT_PTR WatchTimer;
HWND WatchedProgress;                       // the progress dialog open now
std::vector<std::wstring> WatchEvents;      // dialogs in the order they opened
std::function<void(HWND)> WatchCallback;
bool InWatchCallback;

LRESULT CALLBACK WatchCbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND window = (HWND)wParam;
        WCHAR className[16] = L"";
        GetClassNameW(window, className, _countof(className));
        // The window property marks a dialog already seen, so a second activation of the same
        // dialog adds no event.
        if (lstrcmpW(className, L"#32770") == 0 && !GetPropW(window, L"KelvaneTestWatched")) {
            SetPropW(window, L"KelvaneTestWatched", (HANDLE)1);
            std::wstring caption = WindowTextOf(window);
            if (caption == PROGRESS_CAPTION) {
                WatchedProgress = window;
                WatchEvents.push_back(L"progress:" +
                                      WindowTextOf(GetDlgItem(window, IDC_PROGRESS_NAME)));
            } else if (caption == AppCaption) {
                // Control 0xFFFF holds a message box's text, so the event carries what the box
                // says.
                WatchEvents.push_back(L"message:" + WindowTextOf(GetDlgItem(window, 0xFFFF)));
            } else {
                WatchEvents.push_back(L"dialog:" + caption);
            }
        }
    }
    return CallNextHookEx(WatchHook, code, wParam, lParam);
}

void CALLBACK WatchTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    // InWatchCallback keeps the timer from calling back again while the callback is still running,
    // such as when it pumps messages.
    if (!WatchedProgress || !IsWindow(WatchedProgress) || InWatchCallback)
        return;
    if (WatchCallback) {
        InWatchCallback = true;
        WatchCallback(WatchedProgress);
        InWatchCallback = false;
    }
}

}  // namespace

DialogWatch::DialogWatch(std::function<void(HWND progress)> onProgress)
{
    WatchEvents.clear();
    WatchedProgress = NULL;
    WatchCallback = std::move(onProgress);
    WatchHook = SetWindowsHookExW(WH_CBT, WatchCbtProc, NULL, GetCurrentThreadId());
    // With no window, this is a thread timer that fires only while this thread dispatches
    // messages.
    WatchTimer = SetTimer(NULL, 0, WATCH_INTERVAL_MS, WatchTimerProc);
}

DialogWatch::~DialogWatch()
{
    if (WatchTimer)
        KillTimer(NULL, WatchTimer);
    if (WatchHook)
        UnhookWindowsHookEx(WatchHook);
    WatchTimer = 0;
    WatchHook = NULL;
    WatchCallback = nullptr;
    WatchedProgress = NULL;
}

const std::vector<std::wstring> &DialogWatch::Events() const
{
    return WatchEvents;
}

const std::vector<std::wstring> &WatchedDialogs()
{
    return WatchEvents;
}
