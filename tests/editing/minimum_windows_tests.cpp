// Kelvane and its service host run on Windows 2000 and later: their headers
// ask for no newer system, and their import tables name no function that
// came later (those the programs use where present are looked up at run
// time). The list holds what a Win32 program is likely to reach for.
#include <gtest/gtest.h>

#include <windows.h>
#include <imagehlp.h>
#include <string.h>

#include <set>
#include <string>

#include "hosted_support.h"
#include "test_support.h"

namespace {

// Functions of the system DLLs that Windows 2000 lacks, with the first
// Windows that has them.
const struct {
    // Module names are in lower case to match the keys ReadImports builds, which lower only the
    // module part.
    const char *module;
    const char *function;
    // Used only in the failure message.
    const char *since;
} LaterFunctions[] = {
    { "kernel32.dll", "AttachConsole", "XP" },
    { "kernel32.dll", "GetConsoleProcessList", "XP" },
    { "kernel32.dll", "GetProcessId", "XP SP1" },
    { "kernel32.dll", "GetNativeSystemInfo", "XP" },
    { "kernel32.dll", "GetModuleHandleExW", "XP" },
    { "kernel32.dll", "GetSystemWow64DirectoryW", "XP" },
    { "kernel32.dll", "IsWow64Process", "XP SP2" },
    { "kernel32.dll", "SetDllDirectoryW", "XP SP1" },
    { "kernel32.dll", "EncodePointer", "XP SP2" },
    { "kernel32.dll", "DecodePointer", "XP SP2" },
    { "kernel32.dll", "WTSGetActiveConsoleSessionId", "XP" },
    { "kernel32.dll", "FlsAlloc", "Server 2003" },
    { "kernel32.dll", "GetLogicalProcessorInformation", "XP SP3" },
    { "kernel32.dll", "GetTickCount64", "Vista" },
    { "kernel32.dll", "CompareStringOrdinal", "Vista" },
    { "kernel32.dll", "QueryFullProcessImageNameW", "Vista" },
    { "kernel32.dll", "GetFinalPathNameByHandleW", "Vista" },
    { "kernel32.dll", "InitializeSRWLock", "Vista" },
    { "kernel32.dll", "InitializeConditionVariable", "Vista" },
    { "kernel32.dll", "InitOnceExecuteOnce", "Vista" },
    { "kernel32.dll", "CreateSymbolicLinkW", "Vista" },
    { "kernel32.dll", "GetFileInformationByHandleEx", "Vista" },
    { "kernel32.dll", "SetFileInformationByHandle", "Vista" },
    { "kernel32.dll", "CancelIoEx", "Vista" },
    { "kernel32.dll", "CancelSynchronousIo", "Vista" },
    { "kernel32.dll", "CreateEventExW", "Vista" },
    { "advapi32.dll", "RegDeleteTreeW", "Vista" },
    { "advapi32.dll", "RegGetValueW", "Vista" },
    { "advapi32.dll", "RegSetKeyValueW", "Vista" },
    { "advapi32.dll", "RegCopyTreeW", "Vista" },
    { "advapi32.dll", "RegDeleteKeyExW", "XP x64" },
    { "advapi32.dll", "NotifyServiceStatusChangeW", "Vista" },
    { "user32.dll", "PrintWindow", "XP" },
    { "user32.dll", "GetLayeredWindowAttributes", "XP" },
    { "user32.dll", "SetProcessDPIAware", "Vista" },
    { "user32.dll", "ChangeWindowMessageFilter", "Vista" },
    { "shell32.dll", "SHGetKnownFolderPath", "Vista" },
    { "shell32.dll", "SHCreateItemFromParsingName", "Vista" },
    { "comctl32.dll", "TaskDialogIndirect", "Vista" },
    { "comctl32.dll", "LoadIconMetric", "Vista" },
};
// Whole DLLs that Windows 2000 does not have.
const char *LaterModules[] = { "uxtheme.dll", "dwmapi.dll", "propsys.dll" };

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

// "module!function" of every import by name, modules in lower case.
bool ReadImports(const std::wstring &path, std::set<std::string> *imports, WORD *subsystemMajor,
                 WORD *systemMajor)
{
    std::string narrow = Narrow(path);
    // ImageLoad takes an ANSI path, hence the narrowed name; a NULL result makes the whole read
    // fail.
    PLOADED_IMAGE image = ImageLoad(narrow.c_str(), NULL);
    if (!image)
        return false;
    *subsystemMajor = image->FileHeader->OptionalHeader.MajorSubsystemVersion;
    *systemMajor = image->FileHeader->OptionalHeader.MajorOperatingSystemVersion;
    ULONG size = 0;
    // FALSE reads the image in its file layout, so every RVA below is turned into an address with
    // ImageRvaToVa; size is not used.
    auto descriptor = (PIMAGE_IMPORT_DESCRIPTOR)ImageDirectoryEntryToData(
        image->MappedAddress, FALSE, IMAGE_DIRECTORY_ENTRY_IMPORT, &size);
    // The descriptor array ends with an entry whose Name is zero.
    for (; descriptor && descriptor->Name; descriptor++) {
        auto module = (const char *)ImageRvaToVa(image->FileHeader, image->MappedAddress, descriptor->Name, NULL);
        // When OriginalFirstThunk is zero, the name list is read from FirstThunk, which holds the
        // same entries in the file before binding.
        DWORD namesRva = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
        auto names = (PIMAGE_THUNK_DATA)ImageRvaToVa(image->FileHeader, image->MappedAddress, namesRva, NULL);
        // A bare "module!" key records that the DLL is imported at all; the LaterModules check
        // looks for it.
        imports->insert(Lower(module) + "!");
        for (; names && names->u1.AddressOfData; names++) {
            // Imports by ordinal carry no name and are not recorded.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto byName = (PIMAGE_IMPORT_BY_NAME)ImageRvaToVa(image->FileHeader, image->MappedAddress,
                                                              (ULONG)names->u1.AddressOfData, NULL);
            // Function names keep their case, so lookups must use the exact spelling of the
            // export.
            imports->insert(Lower(module) + "!" + (const char *)byName->Name);
        }
    }
    ImageUnload(image);
    return true;
}

TEST(MinimumWindows, ProgramsNeedNothingNewerThanWindows2000)
{
    WCHAR kelvane[MAX_PATH], kvctl[MAX_PATH];
    // Both programs are looked for one folder above the test executable's directory.
    GetFullPathNameW((TestDirectory() + L"..\\kelvane.exe").c_str(), MAX_PATH, kelvane, NULL);
    GetFullPathNameW((TestDirectory() + L"..\\kvctl.exe").c_str(), MAX_PATH, kvctl, NULL);
    for (const std::wstring &path : { std::wstring(kelvane), std::wstring(kvctl),
                                      SrvanyProgramPath() }) {
        SCOPED_TRACE(Narrow(path));
        std::set<std::string> imports;
        WORD subsystemMajor = 0, systemMajor = 0;
        ASSERT_TRUE(ReadImports(path, &imports, &subsystemMajor, &systemMajor));
        // Every checked program imports CloseHandle; its absence means the import table was not
        // read, so an empty set cannot pass the checks below.
        ASSERT_TRUE(imports.count("kernel32.dll!CloseHandle")) << "the import table was not read";
        // Only the major versions are compared: 5 is the major version of Windows 2000.
        EXPECT_LE(subsystemMajor, 5);
        EXPECT_LE(systemMajor, 5);
        for (const auto &later : LaterFunctions)
            EXPECT_EQ(0u, imports.count(std::string(later.module) + "!" + later.function))
                << later.function << " needs Windows " << later.since;
        for (const char *module : LaterModules)
            EXPECT_EQ(0u, imports.count(std::string(module) + "!")) << module;
    }
}

}  // namespace
