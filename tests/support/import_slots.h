// The running test executable's import table, for the test doubles that
// replace a function the program imports. Only test code uses this; the
// program's own code, linked into the test executable, calls through the
// slots unchanged.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

// Calls visit for every import slot of the running executable, with the
// name of the module it is imported from and the function's name (null for
// an import by ordinal or when the executable keeps no name table). False
// when the executable has no import table.
bool ForEachImportSlot(
    const std::function<void(void **slot, const char *module, const char *function)> &visit);

// Writes value into an import slot (the table may be read-only).
bool WriteImportSlot(void **slot, void *value);

// Points every import slot of the named function (whatever module it comes
// from) at replacement while it lives, or until Restore.
class ScopedImportReplacement {
public:
    ScopedImportReplacement(const char *function, void *replacement);
    ~ScopedImportReplacement() { Restore(); }
    ScopedImportReplacement(const ScopedImportReplacement &) = delete;
    ScopedImportReplacement &operator=(const ScopedImportReplacement &) = delete;
    // How many slots were replaced, and the function they held before.
    size_t Count() const { return slots_.size(); }
    void *Real() const { return real_; }
    void Restore();

private:
    std::vector<void **> slots_;
    void *real_ = nullptr;
};
