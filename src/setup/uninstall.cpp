// Entry point of uninstall.exe (see uninstaller.cpp). A window-subsystem
// program: it shows nothing of its own unless the uninstaller proper cannot
// be started, and answers by its exit code.
#include "setup/setup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show)
{
    return RunUninstaller(instance);
}
