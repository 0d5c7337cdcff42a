// What the control test files share: the services a test makes, the row it
// selects, and the dialogs an operation opens, in the order they opened.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service_fixture.h"

const DWORD STATE_TIMEOUT_MS = 10000;

// The services a test made; each is deleted when the list is cleared.
typedef std::vector<std::unique_ptr<ScopedTestService>> TestServiceList;

// A service of the test program under a unique name made from prefix, put
// in services; started first, and waited for, when asked.
std::wstring AddTestService(TestServiceList &services, const wchar_t *prefix,
                            const TestServiceOptions &options, bool start);

// The service's present state; 0 when it cannot be read.
DWORD ServiceState(const std::wstring &name);

// Refills the main list and selects the service's row alone; the row.
int ShowAndSelect(const std::wstring &name);

// Message 122 for a service's exit code, with the system's text for the
// code on a line of its own, ending in a full stop.
std::wstring ExitCodeText(const std::wstring &name, long code);

// Records the dialogs the test thread opens while it lives: a progress
// dialog as "progress:" and the name it shows, a message box of the program
// as "message:" and its text, any other dialog as "dialog:" and its caption.
// While a progress dialog is open onProgress is called about every 50 ms.
// One watch at a time.
class DialogWatch {
public:
    explicit DialogWatch(std::function<void(HWND progress)> onProgress = nullptr);
    ~DialogWatch();
    DialogWatch(const DialogWatch &) = delete;
    DialogWatch &operator=(const DialogWatch &) = delete;

    const std::vector<std::wstring> &Events() const;
};
// The dialogs the running watch has seen so far.
const std::vector<std::wstring> &WatchedDialogs();
