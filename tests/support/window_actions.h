// Acting on the program's windows the way a user does, and waiting for
// what the screen shows: shared by the test executables that drive windows.
#ifndef KELVANE_WINDOW_ACTIONS_H
#define KELVANE_WINDOW_ACTIONS_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "control/control.h"
#include "editing/editing.h"

// How long a test waits for a window, a pixel or a file to show what it
// waits for before it gives up and lets its checks report what is there.
const DWORD WINDOW_WAIT_MS = 10000;

// Runs action from the thread's message loop (for a modal dialog: from the
// dialog's own modal loop) once dialog is visible, or at once when it is no
// window any more. A modal dialog becomes visible only when its loop first
// runs idle or has dispatched its first timer message, so a check made
// before that sees a hidden dialog and blank pixels. Calls nest: an action
// may schedule the next one. After WINDOW_WAIT_MS the action runs whatever
// the dialog's state.
void WhenShown(HWND dialog, std::function<void()> action);
void WhenShown(HWND dialog, std::function<void(HWND dialog)> action);

// Pumps the thread's messages until condition holds or the time is over;
// answers whether it held.
bool WaitUntil(const std::function<bool()> &condition, DWORD milliseconds = WINDOW_WAIT_MS);

// A button click as the button reports it to its dialog.
void PostClick(HWND dialog, int id);

// Presses OK in a dialog as the user does. A dialog that stays open, having
// refused a field, is cancelled: whileOpen sees it first, and focus gets
// the id of the control that had the focus then. Answers whether OK closed
// the dialog.
bool PressOkOrCancel(HWND dialog, int *focus = nullptr,
                     const std::function<void(HWND dialog)> &whileOpen = nullptr);

// Clicks a tab of a tab control with the mouse messages a click sends.
void ClickTab(HWND tab, int index);

// A window's text (a control's, a dialog's caption), up to 4095 characters.
std::wstring WindowTextOf(HWND window);

// The pages of the tabbed dialog that are shown and enabled, by their own
// styles (the dialog itself may not be on the screen yet).
std::vector<int> ShownPages(HWND dialog);

// A string of the program's string table, and the system's text of an
// error as FormatMessage gives it (trimmed: without the closing full stop,
// blanks and line break).
std::wstring LoadText(UINT id);
std::wstring SystemText(DWORD error, bool trimmed = false);
// A message of the string table as the program formats it: a field's name
// or a service's name, and the low and high end of a number's range.
std::wstring Message(UINT id, const wchar_t *argument = L"", int low = 0, int high = 0);

// The colour the screen shows at a point of the window's client area.
COLORREF ScreenPixel(HWND window, int x, int y);

// The main window as the user works it: rows selected with the mouse (the
// first one focused), a click on a column header, and whether a toolbar
// button or a menu command (of the main menu unless another menu is given)
// can be used.
void SelectOnly(const std::vector<int> &rows);
void SelectOnly(int row);
// Refreshes the main list as 刷新 does and selects the service's row alone;
// a fatal failure when the service is not listed.
void SelectServiceRow(const std::wstring &name);
void ClickHeader(int column);
bool ButtonEnabled(UINT command);
bool MenuEnabled(UINT command, HMENU menu = NULL);

// What the main window's control commands work with (its connection, its
// rows brought up to date): for operations a test runs by name.
const CONTROL_CONTEXT *MainControlContext();

// The request the main window's add command (serviceName NULL) or modify
// command (the service) hands the service dialog; one at a time.
SERVICE_DIALOG_REQUEST *ServiceDialogRequest(const wchar_t *serviceName = nullptr);

// Every row of the main list shows a record of its own: its item data is
// the record (never empty, never another row's).
void ExpectRowsShowRecordsOfTheirOwn();

// Waits until the screen shows the dialog: its face colour at a point of its
// client area near the top left corner (where dialogs have no control).
// Answers whether it did within WINDOW_WAIT_MS.
bool WaitForDialogOnScreen(HWND dialog);

#endif
