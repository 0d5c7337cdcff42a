// The PE image writer of the service-program tests.
#include "pe_builder.h"

#include <stddef.h>
#include <string.h>

namespace {

// The section is mapped at this RVA, a page above the image base; every RVA written is SECTION_RVA
// plus an offset into the section.
const DWORD SECTION_RVA = 0x1000;
// File offset of the section's raw data, also stored as SizeOfHeaders; the headers end below it,
// at most at 0x1B0 for PE32+.
const DWORD SECTION_OFFSET = 0x200;

// Grows the vector with zeros when the write reaches past its end, so headers can be written in
// any order into an empty vector and the gaps between them read as zero.
void PutBytes(std::vector<BYTE> &bytes, size_t offset, const void *data, size_t size)
{
    if (bytes.size() < offset + size)
        bytes.resize(offset + size);
    memcpy(bytes.data() + offset, data, size);
}

// PE32+ takes all 8 bytes of value, PE32 only its low 32 bits, where IMAGE_ORDINAL_FLAG32 still
// fits.
void PutEntry(std::vector<BYTE> &bytes, size_t offset, ULONGLONG value, bool wide)
{
    if (wide) {
        PutBytes(bytes, offset, &value, 8);
    } else {
        DWORD narrow = (DWORD)value;
        PutBytes(bytes, offset, &narrow, 4);
    }
}

}  // namespace

void PutDword(std::vector<BYTE> &bytes, size_t offset, DWORD value)
{
    PutBytes(bytes, offset, &value, sizeof(value));
}

// Replaces any existing file, opened with no sharing; the result is true only when the whole
// vector went out in one write.
bool WriteFileBytes(const std::wstring &path, const std::vector<BYTE> &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL);
    CloseHandle(file);
    return ok && written == bytes.size();
}

BuiltImage BuildImage(const ImageLayout &layout)
{
    BuiltImage built;
    std::vector<BYTE> &bytes = built.bytes;
    const size_t entrySize = layout.wide ? 8 : 4;
    // Two imports with a terminator give three 20-byte descriptors.
    const size_t descriptorCount = layout.imports.size() + (layout.terminator ? 1 : 0);

    // The section: descriptors (or, without a terminator, everything else
    // first), lookup and address tables, library names, hint/name records.
    std::vector<BYTE> section;
    // With a terminator the descriptors come first and the tables follow; without one the tables
    // start at 0 and the array goes after everything else.
    size_t tablesStart = layout.terminator ? descriptorCount * 20 : 0;
    size_t at = tablesStart;
    std::vector<size_t> lookupAt, addressAt;
    for (const ImportLayout &import : layout.imports) {
        // The extra entry is each table's zero terminator, supplied by the zero fill. Example: one
        // name and two ordinals give 4 entries, 16 bytes per table in PE32.
        size_t entries = import.names.size() + import.ordinals.size() + 1;
        lookupAt.push_back(at);
        at += entries * entrySize;
        addressAt.push_back(at);
        at += entries * entrySize;
    }
    std::vector<size_t> libraryAt;
    for (const ImportLayout &import : layout.imports) {
        libraryAt.push_back(at);
        at += import.library.size() + 1;
    }
    std::vector<std::vector<size_t>> nameAt(layout.imports.size());
    for (size_t i = 0; i < layout.imports.size(); i++) {
        for (const std::string &name : layout.imports[i].names) {
            nameAt[i].push_back(at);
            // Hint, name and NUL with no padding, so records may start at odd offsets.
            at += 2 + name.size() + 1;
        }
    }
    size_t descriptorsAt = layout.terminator ? 0 : at;
    // Without a terminator the descriptors are the section's, and so the file's, last bytes.
    size_t sectionSize = layout.terminator ? at : at + descriptorCount * 20;
    section.assign(sectionSize, 0);

    auto rva = [](size_t offset) { return (DWORD)(SECTION_RVA + offset); };
    for (size_t i = 0; i < layout.imports.size(); i++) {
        const ImportLayout &import = layout.imports[i];
        size_t slot = 0;
        for (WORD ordinal : import.ordinals) {
            // Ordinal 7 becomes 0x80000007 in PE32.
            ULONGLONG flag = layout.wide ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
            PutEntry(section, lookupAt[i] + slot * entrySize, flag | ordinal, layout.wide);
            // The address table repeats the lookup table, so reading either one finds the same
            // entries.
            PutEntry(section, addressAt[i] + slot * entrySize, flag | ordinal, layout.wide);
            slot++;
        }
        for (size_t n = 0; n < import.names.size(); n++, slot++) {
            PutEntry(section, lookupAt[i] + slot * entrySize, rva(nameAt[i][n]), layout.wide);
            PutEntry(section, addressAt[i] + slot * entrySize, rva(nameAt[i][n]), layout.wide);
            // The hint is only the name's index within this import.
            WORD hint = (WORD)n;
            PutBytes(section, nameAt[i][n], &hint, 2);
            PutBytes(section, nameAt[i][n] + 2, import.names[n].c_str(), import.names[n].size() + 1);
            // Overwritten for each name, it ends as the file offset, past the hint, of the
            // section's last hint/name record.
            built.lastName = SECTION_OFFSET + nameAt[i][n] + 2;
        }
        PutBytes(section, libraryAt[i], import.library.c_str(), import.library.size() + 1);

        IMAGE_IMPORT_DESCRIPTOR descriptor = {};
        // Zero leaves FirstThunk as the only route to the entries.
        descriptor.OriginalFirstThunk = import.lookupTable ? rva(lookupAt[i]) : 0;
        descriptor.Name = rva(libraryAt[i]);
        descriptor.FirstThunk = rva(addressAt[i]);
        PutBytes(section, descriptorsAt + i * 20, &descriptor, 20);
    }

    // Headers.
    IMAGE_DOS_HEADER dos = {};
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = 0x80;
    PutBytes(bytes, 0, &dos, sizeof(dos));
    built.ntHeaders = dos.e_lfanew;

    IMAGE_FILE_HEADER file = {};
    file.Machine = layout.wide ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    file.NumberOfSections = 1;
    file.SizeOfOptionalHeader = layout.wide ? sizeof(IMAGE_OPTIONAL_HEADER64)
                                          : sizeof(IMAGE_OPTIONAL_HEADER32);
    file.Characteristics = layout.characteristics;
    DWORD signature = IMAGE_NT_SIGNATURE;
    // The signature, then the 20-byte file header, which puts the optional header at ntHeaders +
    // 24.
    PutBytes(bytes, built.ntHeaders, &signature, 4);
    PutBytes(bytes, built.ntHeaders + 4, &file, sizeof(file));

    // Rounds the section up to whole pages: a 0x130-byte section gives 0x2000, an empty one
    // 0x1000.
    DWORD sizeOfImage = SECTION_RVA + (DWORD)((sectionSize + 0xFFF) & ~(size_t)0xFFF);
    IMAGE_DATA_DIRECTORY importDirectory = { rva(descriptorsAt), (DWORD)(descriptorCount * 20) };
    size_t optional = built.ntHeaders + 24;
    if (layout.wide) {
        IMAGE_OPTIONAL_HEADER64 header = {};
        header.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
        header.ImageBase = 0x140000000ULL;
        header.SectionAlignment = 0x1000;
        header.FileAlignment = 0x200;
        header.MajorSubsystemVersion = 5;
        header.SizeOfImage = sizeOfImage;
        header.SizeOfHeaders = SECTION_OFFSET;
        header.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_CUI;
        header.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        header.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = importDirectory;
        PutBytes(bytes, optional, &header, sizeof(header));
        // The import directory is DataDirectory entry 1, 8 bytes in; its first DWORD is the RVA
        // the tests overwrite.
        built.importDirectory = optional + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) + 8;
    } else {
        IMAGE_OPTIONAL_HEADER32 header = {};
        header.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
        header.ImageBase = 0x400000;
        header.SectionAlignment = 0x1000;
        header.FileAlignment = 0x200;
        header.MajorSubsystemVersion = 4;
        header.SizeOfImage = sizeOfImage;
        header.SizeOfHeaders = SECTION_OFFSET;
        header.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_CUI;
        header.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        header.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = importDirectory;
        PutBytes(bytes, optional, &header, sizeof(header));
        built.importDirectory = optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + 8;
    }
    built.sectionTable = optional + file.SizeOfOptionalHeader;

    IMAGE_SECTION_HEADER header = {};
    memcpy(header.Name, ".idata", 6);
    // Neither size is padded to FileAlignment, so the file ends at the section's last byte.
    header.Misc.VirtualSize = (DWORD)sectionSize;
    header.VirtualAddress = SECTION_RVA;
    header.SizeOfRawData = (DWORD)sectionSize;
    header.PointerToRawData = SECTION_OFFSET;
    header.Characteristics = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE;
    PutBytes(bytes, built.sectionTable, &header, sizeof(header));

    // Zero padding up to SECTION_OFFSET, where PointerToRawData places the section.
    bytes.resize(SECTION_OFFSET, 0);
    bytes.insert(bytes.end(), section.begin(), section.end());
    built.descriptors = SECTION_OFFSET + descriptorsAt;
    built.sectionRva = SECTION_RVA;
    built.sectionOffset = SECTION_OFFSET;
    return built;
}
