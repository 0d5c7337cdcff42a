// Kelvane's entry point; the program itself lives in the kelvane_core library.
#include "app/app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    return KelvaneMain(instance, previous, commandLine, showCommand);
}
