// The service-program test: is a file an executable image that registers a
// service control handler, imported by name from advapi32.dll?
#include "services/services.h"

#include <imagehlp.h>
#include <shlwapi.h>
#include <stddef.h>
#include <stdlib.h>
#include <strsafe.h>

#define IMPORT_LIBRARY          "advapi32.dll"
#define IMPORT_DESCRIPTOR_SIZE  20
#define NT_SIGNATURE_OFFSET     0
#define FILE_HEADER_SIZE        20
#define OPTIONAL_HEADER_OFFSET  24      // behind the signature and the file header
#define PE32_IMPORT_OFFSET      128     // import directory, from the NT headers
#define PE32PLUS_IMPORT_OFFSET  144

static const char *const SERVICE_HANDLER_NAMES[] = {
    "RegisterServiceCtrlHandlerW",
    "RegisterServiceCtrlHandlerA",
    "RegisterServiceCtrlHandlerExW",
    "RegisterServiceCtrlHandlerExA",
};

// The raw file as the scan sees it, and its section table, both checked to
// lie inside the view.
typedef struct IMAGE_VIEW {
    const BYTE *bytes;
    SIZE_T size;
    const BYTE *sections;
    WORD sectionCount;
} IMAGE_VIEW;

static BOOL ViewHolds(const IMAGE_VIEW *view, ULONGLONG offset, ULONGLONG length)
{
    return offset <= view->size && length <= view->size - offset;
}

static WORD ReadWord(const BYTE *at)
{
    return (WORD)(at[0] | (at[1] << 8));
}

static DWORD ReadDword(const BYTE *at)
{
    return (DWORD)at[0] | ((DWORD)at[1] << 8) | ((DWORD)at[2] << 16) | ((DWORD)at[3] << 24);
}

static ULONGLONG ReadQword(const BYTE *at)
{
    return (ULONGLONG)ReadDword(at) | ((ULONGLONG)ReadDword(at + 4) << 32);
}

// Translates an RVA through the section table into a file offset inside the
// view, the way the loader's own translation does for a raw file. FALSE when
// no section holds it or it lands outside the view.
static BOOL TranslateRva(const IMAGE_VIEW *view, ULONGLONG rva, SIZE_T *offset)
{
    for (WORD i = 0; i < view->sectionCount; i++) {
        const BYTE *section = view->sections + i * IMAGE_SIZEOF_SECTION_HEADER;
        ULONGLONG virtualAddress = ReadDword(section + 12);
        ULONGLONG rawSize = ReadDword(section + 16);
        ULONGLONG rawPointer = ReadDword(section + 20);
        if (rva >= virtualAddress && rva < virtualAddress + rawSize) {
            ULONGLONG at = rva - virtualAddress + rawPointer;
            if (at >= view->size)
                return FALSE;
            *offset = (SIZE_T)at;
            return TRUE;
        }
    }
    return FALSE;
}

// Compares the NUL-terminated text at offset with name, reading no further
// than the end of the view; a text that reaches the end unterminated
// matches nothing.
static BOOL ViewTextEquals(const IMAGE_VIEW *view, SIZE_T offset, const char *name, BOOL ignoreCase)
{
    SIZE_T i = 0;
    for (;; i++) {
        if (offset + i >= view->size)
            return FALSE;
        char stored = (char)view->bytes[offset + i];
        char wanted = name[i];
        if (ignoreCase) {
            if (stored >= 'A' && stored <= 'Z')
                stored = (char)(stored - 'A' + 'a');
            if (wanted >= 'A' && wanted <= 'Z')
                wanted = (char)(wanted - 'A' + 'a');
        }
        if (stored != wanted)
            return FALSE;
        if (stored == '\0')
            return TRUE;
    }
}

// Walks one advapi32.dll descriptor's lookup table: entries of 32 bits in a
// PE32 image, 64 bits in a PE32+ one, up to a zero entry or the end of the
// view. Imports by ordinal are passed over.
static BOOL LookupTableNamesHandler(const IMAGE_VIEW *view, DWORD tableRva, BOOL wide)
{
    SIZE_T at;
    SIZE_T entrySize = wide ? 8 : 4;

    if (tableRva == 0 || !TranslateRva(view, tableRva, &at))
        return FALSE;
    for (; ViewHolds(view, at, entrySize); at += entrySize) {
        ULONGLONG entry = wide ? ReadQword(view->bytes + at) : ReadDword(view->bytes + at);
        ULONGLONG ordinalFlag = wide ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
        SIZE_T name;

        if (entry == 0)
            return FALSE;
        if (entry & ordinalFlag)
            continue;
        if (entry > 0xFFFFFFFFULL || !TranslateRva(view, entry + 2, &name))
            return FALSE;
        for (const char *handler : SERVICE_HANDLER_NAMES) {
            if (ViewTextEquals(view, name, handler, FALSE))
                return TRUE;
        }
    }
    return FALSE;
}

BOOL FindServiceHandlerImport(const BYTE *image, SIZE_T size)
{
    IMAGE_VIEW view = { image, size, NULL, 0 };
    ULONGLONG headers;
    ULONGLONG sectionTable;
    DWORD importRva;
    SIZE_T descriptor;
    BOOL wide;
    BOOL found = FALSE;

    if (!image || !ViewHolds(&view, 0, sizeof(IMAGE_DOS_HEADER)))
        return FALSE;
    headers = ReadDword(image + offsetof(IMAGE_DOS_HEADER, e_lfanew));
    if (!ViewHolds(&view, headers, OPTIONAL_HEADER_OFFSET + sizeof(WORD)) ||
        ReadDword(image + headers + NT_SIGNATURE_OFFSET) != IMAGE_NT_SIGNATURE)
        return FALSE;

    // The optional header's magic decides the layout of what follows.
    switch (ReadWord(image + headers + OPTIONAL_HEADER_OFFSET)) {
    case IMAGE_NT_OPTIONAL_HDR32_MAGIC:
        wide = FALSE;
        break;
    case IMAGE_NT_OPTIONAL_HDR64_MAGIC:
        wide = TRUE;
        break;
    default:
        return FALSE;
    }
    ULONGLONG importField = headers + (wide ? PE32PLUS_IMPORT_OFFSET : PE32_IMPORT_OFFSET);
    if (!ViewHolds(&view, importField, sizeof(DWORD)))
        return FALSE;
    importRva = ReadDword(image + importField);
    if (importRva == 0)
        return FALSE;

    view.sectionCount = ReadWord(image + headers + 4 + 2);
    sectionTable = headers + OPTIONAL_HEADER_OFFSET + ReadWord(image + headers + 4 + 16);
    if (!ViewHolds(&view, sectionTable, (ULONGLONG)view.sectionCount * IMAGE_SIZEOF_SECTION_HEADER))
        return FALSE;
    view.sections = image + sectionTable;

    if (!TranslateRva(&view, importRva, &descriptor))
        return FALSE;
    // Every descriptor is walked up to the all-zero one, or to the end of
    // the view when there is none.
    for (; ViewHolds(&view, descriptor, IMPORT_DESCRIPTOR_SIZE); descriptor += IMPORT_DESCRIPTOR_SIZE) {
        const BYTE *entry = image + descriptor;
        SIZE_T name;
        BOOL blank = TRUE;

        for (int i = 0; i < IMPORT_DESCRIPTOR_SIZE; i++)
            blank = blank && entry[i] == 0;
        if (blank)
            break;
        if (!TranslateRva(&view, ReadDword(entry + 12), &name) ||
            !ViewTextEquals(&view, name, IMPORT_LIBRARY, TRUE))
            continue;
        // Linkers that write no lookup table leave its RVA at 0; the
        // address table then holds the same entries in the file.
        DWORD tableRva = ReadDword(entry + 0);
        if (tableRva == 0)
            tableRva = ReadDword(entry + 16);
        if (LookupTableNamesHandler(&view, tableRva, wide))
            found = TRUE;
    }
    return found;
}

// TRUE when the file can be read and does not begin with the headers of a
// PE image. Not every loader names that reason when it refuses a file.
static BOOL HasNoImageHeaders(LPCWSTR path)
{
    BYTE dos[sizeof(IMAGE_DOS_HEADER)];
    BYTE signature[4];
    DWORD read = 0;
    LONG headers;
    OwnedFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL));

    if (!file.IsSet() || !ReadFile(file, dos, sizeof(dos), &read, NULL))
        return FALSE;
    if (read < sizeof(dos) || ReadWord(dos) != IMAGE_DOS_SIGNATURE)
        return TRUE;
    headers = (LONG)ReadDword(dos + offsetof(IMAGE_DOS_HEADER, e_lfanew));
    if (headers < 0 || SetFilePointer(file, headers, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadFile(file, signature, sizeof(signature), &read, NULL) || read < sizeof(signature))
        return TRUE;
    return ReadDword(signature) != IMAGE_NT_SIGNATURE;
}

// The loaded image of imagehlp, unloaded when the holder goes.
// imagehlp.dll (and the dbghelp.dll it brings) only for the programs that
// look into an image: a console command that never does never loads them.
typedef PLOADED_IMAGE (WINAPI *IMAGE_LOAD)(PCSTR name, PCSTR path);
typedef BOOL (WINAPI *IMAGE_UNLOAD)(PLOADED_IMAGE image);

static PLOADED_IMAGE LoadImageOnDemand(PCSTR name, PCSTR path)
{
    IMAGE_LOAD imageLoad = (IMAGE_LOAD)(void *)SystemFunction(L"imagehlp.dll", "ImageLoad");
    if (!imageLoad) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    return imageLoad(name, path);
}

struct LOADED_IMAGE_TRAITS {
    typedef PLOADED_IMAGE Type;
    static PLOADED_IMAGE Empty() { return NULL; }
    static void Release(PLOADED_IMAGE image)
    {
        IMAGE_UNLOAD imageUnload = (IMAGE_UNLOAD)(void *)SystemFunction(L"imagehlp.dll",
                                                                       "ImageUnload");
        if (imageUnload)
            imageUnload(image);
    }
};

struct VIEW_TRAITS {
    typedef const BYTE *Type;
    static const BYTE *Empty() { return NULL; }
    static void Release(const BYTE *view) { UnmapViewOfFile(view); }
};

// Whether the file's loaded image says it is a program and whether its
// bytes name a handler function. *error receives the reason a step failed.
static SERVICE_PROGRAM_ANSWER ExamineProgram(LPCWSTR path, DWORD *error)
{
    UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    CHAR fileName[MAX_PATH];
    CHAR directory[MAX_PATH];
    LARGE_INTEGER fileSize;

    *error = ERROR_SUCCESS;
    int bytes = WideCharToMultiByte(codePage, 0, path, -1, NULL, 0, NULL, NULL);
    if (bytes <= 0) {
        *error = GetLastError();
        return PROGRAM_NOT_DETERMINED;
    }
    OwnedLocal<CHAR> narrowPath(AllocateLocal<CHAR>(bytes + 5));
    if (!narrowPath) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return PROGRAM_NOT_DETERMINED;
    }
    WideCharToMultiByte(codePage, 0, path, -1, narrowPath, bytes, NULL, NULL);

    // The loader takes the name and the folder apart, each within MAX_PATH
    // bytes; a longer 8-bit path cannot be examined.
    if (FAILED(StringCchCopyA(fileName, _countof(fileName), narrowPath)) ||
        FAILED(StringCchCopyA(directory, _countof(directory), narrowPath))) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return PROGRAM_NOT_DETERMINED;
    }
    PathStripPathA(fileName);
    PathRemoveFileSpecA(directory);

    Owned<LOADED_IMAGE_TRAITS> loaded(LoadImageOnDemand(fileName, directory));
    if (!loaded) {
        *error = GetLastError();
        if (*error != ERROR_NOT_ENOUGH_MEMORY && *error != ERROR_SHARING_VIOLATION &&
            HasNoImageHeaders(path))
            *error = ERROR_BAD_FORMAT;
        return PROGRAM_NOT_DETERMINED;
    }
    // A DLL carries the executable mark too, but no service runs one as its
    // own program.
    if (!(loaded.Get()->Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) ||
        (loaded.Get()->Characteristics & IMAGE_FILE_DLL))
        return PROGRAM_NOT_SERVICE;

    OwnedFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL));
    if (!file.IsSet() || !GetFileSizeEx(file, &fileSize)) {
        *error = GetLastError();
        return PROGRAM_NOT_DETERMINED;
    }
    if ((ULONGLONG)fileSize.QuadPart > (SIZE_T)-1) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return PROGRAM_NOT_DETERMINED;
    }
    OwnedHandle mapping(CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL));
    if (!mapping) {
        *error = GetLastError();
        return PROGRAM_NOT_DETERMINED;
    }
    Owned<VIEW_TRAITS> view((const BYTE *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (!view) {
        *error = GetLastError();
        return PROGRAM_NOT_DETERMINED;
    }
    // A scan that finds no handler leaves the file undecided.
    return FindServiceHandlerImport(view, (SIZE_T)fileSize.QuadPart) ? PROGRAM_IS_SERVICE
                                                                      : PROGRAM_NOT_DETERMINED;
}

SERVICE_PROGRAM_ANSWER IsServiceProgram(LPCWSTR path)
{
    DWORD error;
    SERVICE_PROGRAM_ANSWER answer = ExamineProgram(path, &error);

    // Only these loading failures say for certain that the file is no
    // service program.
    if (answer == PROGRAM_NOT_DETERMINED &&
        (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_BAD_FORMAT ||
         error == ERROR_SHARING_VIOLATION))
        return PROGRAM_NOT_SERVICE;
    return answer;
}

// PathIsExe is exported by ordinal only.
typedef BOOL (WINAPI *PATH_IS_EXE)(LPCWSTR path);
#define PATH_IS_EXE_ORDINAL 43

BOOL IsExecutablePath(LPCWSTR path)
{
    PATH_IS_EXE pathIsExe = (PATH_IS_EXE)(void *)SystemFunction(
        L"shell32.dll", MAKEINTRESOURCEA(PATH_IS_EXE_ORDINAL));
    return pathIsExe && pathIsExe(path);
}

BOOL IsValidServiceProgram(LPCWSTR path)
{
    if (!path || !path[0] || !PathFileExistsW(path))
        return FALSE;
    if (!IsExecutablePath(path))
        return FALSE;
    return IsServiceProgram(path) == PROGRAM_IS_SERVICE;
}
