// The lowest layer: includes no other folder.
#include <windows.h>
