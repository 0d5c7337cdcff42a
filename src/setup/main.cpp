// Entry point of kvsetup.exe. A window-subsystem program, so that the
// installer that runs it shows no console; it answers by its exit code and
// the files it writes.
#include "setup/setup.h"

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show)
{
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int code = argv ? RunSetupCommand(argc, argv) : SETUP_EXIT_FAILED;

    LocalFree(argv);
    return code;
}
