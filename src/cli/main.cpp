// kvctl.exe: the console program of administrators' scripts. Everything it
// does lives in cli/ and below; this is its entry point.
#include "cli/cli.h"

int wmain(int argc, wchar_t **argv)
{
    AppInstance = GetModuleHandleW(NULL);
    LoadApplicationStrings(AppInstance);
    return RunCommandLine(argc - 1, argv + 1);
}
