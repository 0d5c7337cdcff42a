// The running test executable's import table, for the test doubles that
// replace a function the program imports. Only test code uses this; the
// program's own code, linked into the test executable, calls through the
// slots unchanged.
#pragma once

#include <windows.h>

#include <functional>

// Calls visit for every import slot of the running executable, with the
// name of the module it is imported from and the function's name (null for
// an import by ordinal or when the executable keeps no name table). False
// when the executable has no import table.
bool ForEachImportSlot(
    const std::function<void(void **slot, const char *module, const char *function)> &visit);

// Writes value into an import slot (the table may be read-only).
bool WriteImportSlot(void **slot, void *value);
