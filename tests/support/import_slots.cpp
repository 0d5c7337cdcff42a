// Walks and writes the running test executable's import table.
#include "import_slots.h"

#include <cstring>

// Follows the headers of the module GetModuleHandleW(nullptr) names, which is the running
// executable. e_lfanew leads from the DOS header to the NT headers, and their import directory
// gives one descriptor per imported module, with a descriptor whose Name is 0 ending the array.
bool ForEachImportSlot(
    const std::function<void(void **slot, const char *module, const char *function)> &visit)
{
    BYTE *base = reinterpret_cast<BYTE *>(GetModuleHandleW(nullptr));
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return false;

    const IMAGE_IMPORT_DESCRIPTOR *descriptor =
        reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
    for (; descriptor->Name != 0; descriptor++) {
        const char *module = reinterpret_cast<const char *>(base + descriptor->Name);
        IMAGE_THUNK_DATA *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + descriptor->FirstThunk);
        // When the name table is kept, it runs parallel to the slots, so names[i] describes
        // slots[i]. The slots hold the addresses the loader bound.
        const IMAGE_THUNK_DATA *names =
            descriptor->OriginalFirstThunk
                ? reinterpret_cast<const IMAGE_THUNK_DATA *>(base + descriptor->OriginalFirstThunk)
                : nullptr;
        for (size_t i = 0; slots[i].u1.Function != 0; i++) {
            const char *function = nullptr;
            // An entry imported by ordinal has no name to read, so function stays null.
            if (names && !IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) {
                const IMAGE_IMPORT_BY_NAME *byName =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names[i].u1.AddressOfData);
                function = reinterpret_cast<const char *>(byName->Name);
            }
            visit(reinterpret_cast<void **>(&slots[i].u1.Function), module, function);
        }
    }
    return true;
}

bool WriteImportSlot(void **slot, void *value)
{
    DWORD protection;
    // The old protection comes back through protection and is put back after the write; only the
    // first change decides the result.
    if (!VirtualProtect(slot, sizeof(*slot), PAGE_EXECUTE_READWRITE, &protection))
        return false;
    *slot = value;
    VirtualProtect(slot, sizeof(*slot), protection, &protection);
    return true;
}

ScopedImportReplacement::ScopedImportReplacement(const char *function, void *replacement)
{
    // Names are matched exactly and case-sensitively, in every module. A slot whose write fails
    // stays out of slots_, so Restore leaves it alone. real_ ends up holding what the last written
    // slot held.
    ForEachImportSlot([&](void **slot, const char *, const char *name) {
        if (!name || strcmp(name, function) != 0)
            return;
        void *held = *slot;
        if (WriteImportSlot(slot, replacement)) {
            real_ = held;
            slots_.push_back(slot);
        }
    });
}

void ScopedImportReplacement::Restore()
{
    for (void **slot : slots_)
        WriteImportSlot(slot, real_);
    // Clearing slots_ makes a second call, such as the destructor's after an explicit Restore,
    // write nothing.
    slots_.clear();
}
