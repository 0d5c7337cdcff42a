// Support shared by Kelvane's test executables: the program's environment
// prepared in-process, the main window, message boxes answered and recorded,
// and registry helpers.
#ifndef KELVANE_TEST_SUPPORT_H
#define KELVANE_TEST_SUPPORT_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "program_environment.h"

// Creates the main window through the program's own functions and pumps
// its first messages; destroys it again (and eats its WM_QUIT).
HWND CreateTestMainWindow(int showCommand = SW_SHOWNORMAL);
void DestroyTestMainWindow();

// Directory of the running test executable, with a trailing backslash.
std::wstring TestDirectory();

// UTF-8 for test messages.
std::string Narrow(const std::wstring &text);

// The main window's service list: the row of a service (-1 when it is not
// listed), and a filter chosen the way the user does, by a new selection in
// the combo box.
int RowOf(const std::wstring &name);
// Refreshes the list and selects and focuses the service's row, as a click
// does; a failure when the service is not listed.
void SelectRow(const std::wstring &service);
void ChooseFilter(HWND combo, int index);

// Text of one list row's column, and of a status bar part.
std::wstring ListText(HWND listView, int row, int column);
std::wstring StatusText(int part);

// Answers every message box the thread shows while it lives: records its
// caption and text and presses the next answer (IDOK once the answers run
// out). Other dialogs are left alone. Drivers nest: while an inner one
// lives, it answers the boxes; the outer one goes on after it ends.
struct RecordedMessageBox {
    std::wstring caption;
    std::wstring text;
    int answer;
};

class MessageBoxDriver {
public:
    explicit MessageBoxDriver(std::vector<int> answers = {});
    ~MessageBoxDriver();
    MessageBoxDriver(const MessageBoxDriver &) = delete;
    MessageBoxDriver &operator=(const MessageBoxDriver &) = delete;
    const std::vector<RecordedMessageBox> &Boxes() const;

private:
    static LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam);
    std::vector<int> answers_;
    size_t nextAnswer_ = 0;
    std::vector<RecordedMessageBox> recorded_;
    HHOOK hook_;
    MessageBoxDriver *outer_;
};

// Calls the handler for every other dialog ("#32770" window that is not a
// message box) the thread activates while the driver lives, once per
// dialog: the handler fills fields and presses buttons. Drivers nest like
// message box drivers.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(HWND dialog)> handler);
    ~DialogDriver();
    DialogDriver(const DialogDriver &) = delete;
    DialogDriver &operator=(const DialogDriver &) = delete;
    int Count() const;

private:
    static LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam);
    std::function<void(HWND)> handler_;
    int count_ = 0;
    HHOOK hook_;
    DialogDriver *outer_;
};

// Saves the window as it is on screen into a 24-bit BMP file.
bool SaveWindowImage(HWND window, const std::wstring &path);

// HKLM registry helpers for service keys.
std::wstring ServiceKeyPath(const std::wstring &serviceName);
std::wstring HostingKeyPath(const std::wstring &serviceName);
// Writes a string value as Kelvane does: REG_SZ without terminating NUL.
bool WriteUnterminatedString(HKEY root, const std::wstring &path, const std::wstring &name,
                             const std::wstring &value);
bool WriteRegistryBytes(HKEY root, const std::wstring &path, const std::wstring &name,
                        DWORD type, const void *data, DWORD size);
bool DeleteRegistryTree(HKEY root, const std::wstring &path);

// Runs a command line as another process and waits for it: its exit code,
// or (DWORD)-1 when it could not start or did not end in time.
DWORD RunOtherProcess(const std::wstring &commandLine, DWORD timeoutMs = 30000);

// Pumps the thread's messages until the condition holds or the time is up;
// answers the condition's last value.
bool WaitForCondition(const std::function<bool()> &condition, DWORD timeoutMs);

#endif
