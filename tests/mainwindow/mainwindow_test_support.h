// What the main window's test files share: watching the popup menus the
// test thread shows.
#pragma once

#include <windows.h>

#include <functional>

// Watches the popup menus the test thread shows while it lives: counts
// them, and once each one is on the screen records where it is and hands it
// to onShown, which by default closes it without a choice. The hook goes
// with the watch, also when an assertion ends the test early. One watch at
// a time.
class MenuWatch {
public:
    explicit MenuWatch(std::function<void(HWND menu)> onShown = nullptr);
    ~MenuWatch();
    MenuWatch(const MenuWatch &) = delete;
    MenuWatch &operator=(const MenuWatch &) = delete;

    // Menus shown since the watch began or was reset.
    int Shown() const;
    // Where the last menu was while it was open; empty before one was seen.
    RECT LastRect() const;
    void Reset();
};
