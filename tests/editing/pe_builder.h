// Writes PE images byte by byte for the service-program tests: PE32 or
// PE32+, one section holding the import table, with the layout recorded so
// a test can spoil any field on purpose.
#ifndef KELVANE_PE_BUILDER_H
#define KELVANE_PE_BUILDER_H

#include <windows.h>

#include <string>
#include <vector>

struct ImportLayout {
    std::string library;
    std::vector<std::string> names;     // imported by name
    std::vector<WORD> ordinals;         // imported by ordinal, listed before the names
    bool lookupTable = true;            // false: only the address table lists the entries
};

struct ImageLayout {
    bool wide = false;                  // PE32+
    WORD characteristics = IMAGE_FILE_EXECUTABLE_IMAGE;
    std::vector<ImportLayout> imports;
    // The descriptor array closes with an all-zero descriptor; without one,
    // the array is put at the very end of the file instead.
    bool terminator = true;
};

// Offsets into the file, for tests that spoil a field.
struct BuiltImage {
    std::vector<BYTE> bytes;
    size_t ntHeaders = 0;
    size_t importDirectory = 0;         // the import directory's RVA field
    size_t sectionTable = 0;
    size_t descriptors = 0;             // first import descriptor
    size_t lastName = 0;                // the last hint/name record's name
    DWORD sectionRva = 0;
    DWORD sectionOffset = 0;
};

// By default the last hint/name record ends the file, with its NUL as the
// last byte.
BuiltImage BuildImage(const ImageLayout &layout);

void PutDword(std::vector<BYTE> &bytes, size_t offset, DWORD value);
bool WriteFileBytes(const std::wstring &path, const std::vector<BYTE> &bytes);

#endif
