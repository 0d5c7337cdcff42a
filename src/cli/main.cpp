// kvctl.exe: the console program of administrators' scripts. Everything it
// does lives in cli/ and below; this is its entry point.
#include "cli/cli.h"

int wmain(int argc, wchar_t **argv)
{
    // Its texts come from its own string table; the window's caption,
    // class and settings name are not its concern.
    AppInstance = GetModuleHandleW(NULL);
    return RunCommandLine(argc - 1, argv + 1);
}
