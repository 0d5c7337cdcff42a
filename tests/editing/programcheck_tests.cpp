// The service-program test: on programs the test build compiles, on images
// written byte by byte, cut short and spoiled field by field, and on a long
// deterministic run of mutated images read in memory up to a guard page.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>

#include "editing/editing.h"
#include "pe_builder.h"
#include "test_support.h"

namespace {

// The four names whose import the tests expect to be recognised; other cases use near misses of
// them.
const char *const HANDLER_W = "RegisterServiceCtrlHandlerW";
const char *const HANDLER_A = "RegisterServiceCtrlHandlerA";
const char *const HANDLER_EXW = "RegisterServiceCtrlHandlerExW";
const char *const HANDLER_EXA = "RegisterServiceCtrlHandlerExA";

// Memory that ends on an inaccessible page: a view copied to its end makes
// any read past the view fault at once.
class GuardedView {
public:
    // Rounds capacity up to whole pages and reserves one page more, which becomes the guard: with
    // 4096-byte pages a capacity of 5000 gives 8192 usable bytes in a 12288-byte allocation.
    explicit GuardedView(size_t capacity)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        usable_ = (capacity + page_ - 1) / page_ * page_;
        base_ = (BYTE *)VirtualAlloc(NULL, usable_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        // If the allocation fails base_ stays null and Ready reports it; Place must not be called
        // then.
        if (base_)
            VirtualProtect(base_ + usable_, page_, PAGE_NOACCESS, &old);
    }
    ~GuardedView()
    {
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    // Copies the first size bytes so that the last one lies just before the
    // guard page.
    const BYTE *Place(const std::vector<BYTE> &bytes, size_t size)
    {
        // size must not exceed the capacity given at construction, or start falls below base_; a
        // size of 0 returns the guard page's first address.
        BYTE *start = base_ + usable_ - size;
        memcpy(start, bytes.data(), size);
        return start;
    }
    bool Ready() const { return base_ != nullptr; }

private:
    BYTE *base_ = nullptr;
    size_t page_ = 0;
    size_t usable_ = 0;
};

BOOL ScanGuarded(const std::vector<BYTE> &bytes, size_t size)
{
    // A capacity of at least 1 keeps one readable page below the guard even for an empty image.
    GuardedView view(size ? size : 1);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(view.Ready());
    return FindServiceHandlerImport(view.Place(bytes, size), size);
}

// lookupTable keeps its default of true.
ImportLayout Import(const std::string &library, std::vector<std::string> names,
                  std::vector<WORD> ordinals = {})
{
    ImportLayout layout;
    layout.library = library;
    layout.names = std::move(names);
    layout.ordinals = std::move(ordinals);
    return layout;
}

// characteristics and terminator keep their defaults: an executable image with a terminated
// descriptor array.
ImageLayout Image(bool wide, std::vector<ImportLayout> imports)
{
    ImageLayout layout;
    layout.wide = wide;
    layout.imports = std::move(imports);
    return layout;
}

// ---- programs the test build makes ----

struct ProgramCase {
    const char *title;
    const wchar_t *file;            // in the test directory
    // The value IsServiceProgram must return, 1, 0 or -1, as the table pairs them with each
    // fixture.
    int expected;
};

const ProgramCase ProgramCases[] = {
    { "imports RegisterServiceCtrlHandlerW", L"pe_handler_w.exe", 1 },
    { "imports RegisterServiceCtrlHandlerA", L"pe_handler_a.exe", 1 },
    { "imports RegisterServiceCtrlHandlerExW", L"pe_handler_exw.exe", 1 },
    { "imports RegisterServiceCtrlHandlerExA", L"pe_handler_exa.exe", 1 },
    { "names ADVAPI32.DLL in capitals", L"pe_handler_capitals.exe", 1 },
    { "imports the handler by ordinal only", L"pe_handler_ordinal.exe", -1 },
    { "the test service", L"testsvc.exe", 1 },
    { "a DLL importing the handler", L"pe_handler_library.dll", 0 },
    { "a text file named .exe", L"pe_text.exe", 0 },
    { "no such file", L"pe_absent.exe", -1 },
};

class ServiceProgramFileTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ServiceProgramFileTest, RecognisesTheProgram)
{
    const ProgramCase &c = GetParam();
    EXPECT_EQ(c.expected, IsServiceProgram((TestDirectory() + c.file).c_str())) << c.title;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ServiceProgramFileTest, testing::ValuesIn(ProgramCases));

std::vector<BYTE> ReadWholeFile(const std::wstring &path)
{
    std::vector<BYTE> bytes;
    // An empty vector means the file could not be opened or was not read whole; callers treat it
    // as failure through ASSERT_FALSE.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    // Only the low 32 bits of the size are taken.
    DWORD size = GetFileSize(file, NULL), read = 0;
    bytes.resize(size);
    if (!ReadFile(file, bytes.data(), size, &read, NULL) || read != size)
        bytes.clear();
    CloseHandle(file);
    return bytes;
}

bool Contains(const std::vector<BYTE> &bytes, const std::string &text)
{
    // A raw byte search over the whole file, not limited to the import table.
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The two fixtures made from module definitions show what they claim.
TEST(ServiceProgramFixtures, CapitalsAndOrdinalFixturesHaveTheirImportTables)
{
    std::vector<BYTE> capitals = ReadWholeFile(TestDirectory() + L"pe_handler_capitals.exe");
    ASSERT_FALSE(capitals.empty());
    // Appending the NUL makes the match require the name to end there, so a longer name starting
    // with these letters does not count.
    EXPECT_TRUE(Contains(capitals, std::string("ADVAPI32.DLL") + '\0'));
    EXPECT_TRUE(Contains(capitals, HANDLER_EXW));

    std::vector<BYTE> ordinal = ReadWholeFile(TestDirectory() + L"pe_handler_ordinal.exe");
    ASSERT_FALSE(ordinal.empty());
    // The ordinal fixture must not hold the name anywhere, so nothing can be found by name.
    EXPECT_FALSE(Contains(ordinal, HANDLER_EXW));
    EXPECT_FALSE(FindServiceHandlerImport(ordinal.data(), ordinal.size()));

    // The compiled programs are of this build's own layout.
    WORD magic = *(const WORD *)(capitals.data() + *(const DWORD *)(capitals.data() + 60) + 24);
    // A 64-bit build must have made PE32+ fixtures, a 32-bit build PE32 ones.
    EXPECT_EQ(sizeof(void *) == 8 ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC,
              magic);
}

// Written images of both layouts as files, whichever layout this build has.
TEST(IsServiceProgram, WrittenImagesOfBothLayouts)
{
    struct {
        const char *title;
        bool wide;
        WORD characteristics;
        const char *handler;
        int expected;
    } cases[] = {
        { "PE32 program", false, IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE, HANDLER_EXW, 1 },
        { "PE32+ program", true, IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE,
          HANDLER_W, 1 },
        { "PE32 without the executable mark", false, IMAGE_FILE_32BIT_MACHINE, HANDLER_EXW, 0 },
        { "PE32+ without the executable mark", true, IMAGE_FILE_LARGE_ADDRESS_AWARE, HANDLER_EXW, 0 },
        { "PE32 DLL", false, IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL, HANDLER_EXW, 0 },
        { "PE32+ DLL", true, IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL, HANDLER_EXW, 0 },
        { "PE32 program without the handler", false, IMAGE_FILE_EXECUTABLE_IMAGE, "OpenSCManagerW",
          -1 },
    };
    for (const auto &c : cases) {
        // kernel32 comes first, so the handler sits in the second descriptor.
        ImageLayout layout = Image(c.wide, { Import("kernel32.dll", { "Sleep" }),
                                         Import("advapi32.dll", { c.handler }) });
        layout.characteristics = c.characteristics;
        // Every case writes and then deletes the same file.
        std::wstring path = TestDirectory() + L"pe_written.exe";
        // An ASSERT here ends the whole test at the first case whose file cannot be written,
        // leaving the later cases unrun.
        ASSERT_TRUE(WriteFileBytes(path, BuildImage(layout).bytes)) << c.title;
        EXPECT_EQ(c.expected, IsServiceProgram(path.c_str())) << c.title;
        DeleteFileW(path.c_str());
    }
}

TEST(IsServiceProgram, FileLockedByAnotherOpenIsNoServiceProgram)
{
    std::wstring path = TestDirectory() + L"pe_locked.exe";
    ASSERT_TRUE(CopyFileW((TestDirectory() + L"pe_handler_w.exe").c_str(), path.c_str(), FALSE));
    ASSERT_EQ(1, IsServiceProgram(path.c_str()));
    // Share mode 0 makes other opens of the file fail while this handle is held; the test expects
    // 0 then, and 1 again once the handle is closed.
    HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, lock);
    EXPECT_EQ(0, IsServiceProgram(path.c_str()));
    CloseHandle(lock);
    EXPECT_EQ(1, IsServiceProgram(path.c_str()));
    DeleteFileW(path.c_str());
}

TEST(IsServiceProgram, PathLongerThanTheLoaderTakesIsUndetermined)
{
    // An 8-bit path longer than the loader's MAX_PATH buffers.
    std::wstring tooLong = TestDirectory() + std::wstring(300, L'x') + L".exe";
    EXPECT_EQ(-1, IsServiceProgram(tooLong.c_str()));
}

TEST(IsValidServiceProgram, ExistsIsAProgramAndRegistersAHandler)
{
    // The same bytes as pe_handler_w.exe, so only the .txt extension separates its FALSE from that
    // file's TRUE.
    std::wstring renamed = TestDirectory() + L"pe_handler_w.txt";
    ASSERT_TRUE(CopyFileW((TestDirectory() + L"pe_handler_w.exe").c_str(), renamed.c_str(), FALSE));
    struct {
        std::wstring path;
        BOOL expected;
    } cases[] = {
        { TestDirectory() + L"pe_handler_w.exe", TRUE },
        { TestDirectory() + L"testsvc.exe", TRUE },
        { renamed, FALSE },                                  // not a program's extension
        { TestDirectory() + L"pe_handler_ordinal.exe", FALSE },
        { TestDirectory() + L"pe_handler_library.dll", FALSE },
        { TestDirectory() + L"pe_absent.exe", FALSE },
        { L"", FALSE },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, IsValidServiceProgram(c.path.c_str())) << Narrow(c.path);
    DeleteFileW(renamed.c_str());
}

// ---- the structural scan on written images ----

struct ScanCase {
    const char *title;
    ImageLayout layout;
    std::function<void(BuiltImage &)> spoil;
    BOOL expected;
};

// Each case is added twice, once per layout, with its title prefixed by the layout's name.
std::vector<ScanCase> ScanCases()
{
    std::vector<ScanCase> cases;
    for (bool wide : { false, true }) {
        auto add = [&](std::string title, ImageLayout layout, BOOL expected,
                       std::function<void(BuiltImage &)> spoil = nullptr) {
            static std::vector<std::string> titles;   // keeps the titles alive
            titles.push_back((wide ? "PE32+: " : "PE32: ") + title);
            // Overrides the false that service passes to Image, so one description serves both
            // layouts.
            layout.wide = wide;
            cases.push_back({ titles.back().c_str(), layout, spoil, expected });
        };
        auto service = [](std::vector<ImportLayout> imports) { return Image(false, imports); };
        // The handler follows another name in the same table, so the scan must pass over a
        // non-matching entry first.
        const ImportLayout advapi = Import("advapi32.dll", { "OpenSCManagerW", HANDLER_EXW });

        for (const char *handler : { HANDLER_W, HANDLER_A, HANDLER_EXW, HANDLER_EXA })
            add(std::string("imports ") + handler,
                service({ Import("advapi32.dll", { handler }) }), TRUE);
        add("library in capitals", service({ Import("ADVAPI32.DLL", { HANDLER_EXW }) }), TRUE);
        add("library in mixed case", service({ Import("AdvApi32.Dll", { HANDLER_W }) }), TRUE);
        add("ordinal only", service({ Import("advapi32.dll", {}, { 1, 2, 3 }) }), FALSE);
        // Ordinals 7 and 8 fill slots 0 and 1, and the handler's name sits in slot 2.
        add("ordinals passed over before a name",
            service({ Import("advapi32.dll", { HANDLER_W }, { 7, 8 }) }), TRUE);
        add("handler from another library", service({ Import("kernel32.dll", { HANDLER_EXW }) }),
            FALSE);
        // These cases expect the library to match only as the whole name advapi32.dll in any
        // letter case, and the function only as an exact name in its own case.
        add("library name without .dll", service({ Import("advapi32", { HANDLER_EXW }) }), FALSE);
        add("longer library name", service({ Import("advapi32.dll2", { HANDLER_EXW }) }), FALSE);
        add("handler name in other case",
            service({ Import("advapi32.dll", { "registerservicectrlhandlerexw" }) }), FALSE);
        add("handler name with a tail",
            service({ Import("advapi32.dll", { "RegisterServiceCtrlHandlerExWx" }) }), FALSE);
        add("handler name cut short",
            service({ Import("advapi32.dll", { "RegisterServiceCtrlHandler" }) }), FALSE);
        add("advapi32 before other libraries",
            service({ advapi, Import("kernel32.dll", { "Sleep" }), Import("user32.dll", { "MessageBoxW" }) }),
            TRUE);
        add("advapi32 after other libraries",
            service({ Import("kernel32.dll", { "Sleep" }), Import("user32.dll", { "MessageBoxW" }), advapi }),
            TRUE);
        add("handler in the second advapi32 descriptor",
            service({ Import("advapi32.dll", { "OpenSCManagerW" }), Import("advapi32.dll", { HANDLER_A }) }),
            TRUE);
        ImportLayout noLookup = advapi;
        noLookup.lookupTable = false;
        add("no lookup table: the address table is read", service({ noLookup }), TRUE);
        add("no lookup or address table", service({ advapi }), FALSE,
            [](BuiltImage &b) { PutDword(b.bytes, b.descriptors, 0); PutDword(b.bytes, b.descriptors + 16, 0); });
        ImageLayout open = service({ Import("kernel32.dll", { "Sleep" }), advapi });
        open.terminator = false;
        // The array runs to the file's last byte with no all-zero entry after it, so the scan must
        // stop where the file does.
        add("descriptors without terminator at the end of the file", open, TRUE);
        ImageLayout openWithout = service({ Import("kernel32.dll", { "Sleep" }) });
        openWithout.terminator = false;
        add("descriptors without terminator and without the handler", openWithout, FALSE);
        // With a terminator the section is 20 zero bytes: only the terminating descriptor.
        add("no imports", service({}), FALSE);

        // Spoiled headers and addresses.
        const ImageLayout plain = service({ Import("kernel32.dll", { "Sleep" }), advapi });
        add("unspoiled", plain, TRUE);
        // The second byte of the PE signature.
        add("wrong signature", plain, FALSE, [](BuiltImage &b) { b.bytes[b.ntHeaders + 1] = 'X'; });
        add("unknown optional header magic", plain, FALSE,
            [](BuiltImage &b) { b.bytes[b.ntHeaders + 24] = 0x07; });
        for (DWORD lfanew : { 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u })
            add("e_lfanew " + std::to_string(lfanew), plain, FALSE,
                [lfanew](BuiltImage &b) { PutDword(b.bytes, 60, lfanew); });
        // e_lfanew equal to the file size leaves no NT headers at all; 2 bytes before the end
        // leaves only half the signature.
        add("e_lfanew at the file's end", plain, FALSE,
            [](BuiltImage &b) { PutDword(b.bytes, 60, (DWORD)b.bytes.size()); });
        add("e_lfanew 2 bytes before the end", plain, FALSE,
            [](BuiltImage &b) { PutDword(b.bytes, 60, (DWORD)b.bytes.size() - 2); });
        add("import directory 0", plain, FALSE,
            [](BuiltImage &b) { PutDword(b.bytes, b.importDirectory, 0); });
        add("import directory past every section", plain, FALSE,
            [](BuiltImage &b) { PutDword(b.bytes, b.importDirectory, 0x7FFFFFF0); });
        add("import directory in the section but past the file", plain, FALSE,
            [](BuiltImage &b) {
                // Offset 16 of the section header; the raw data now claims 0x10000 bytes, so an
                // RVA 0x8000 into the section lies inside it but far past the file's end.
                PutDword(b.bytes, b.sectionTable + 16, 0x10000);        // SizeOfRawData
                PutDword(b.bytes, b.importDirectory, b.sectionRva + 0x8000);
            });
        add("section raw data past the file", plain, FALSE,
            [](BuiltImage &b) { PutDword(b.bytes, b.sectionTable + 20, 0x7FFFF000); });
        add("section whose end wraps around", plain, FALSE,
            [](BuiltImage &b) {
                // VirtualAddress 0xFFFFF000 plus a size of 0xFFFFFFFF does not fit in 32 bits.
                PutDword(b.bytes, b.sectionTable + 12, 0xFFFFF000);    // VirtualAddress
                PutDword(b.bytes, b.sectionTable + 16, 0xFFFFFFFF);
            });
        add("65535 sections", plain, FALSE,
            [](BuiltImage &b) { b.bytes[b.ntHeaders + 6] = 0xFF; b.bytes[b.ntHeaders + 7] = 0xFF; });
        add("optional header size beyond the file", plain, FALSE,
            [](BuiltImage &b) { b.bytes[b.ntHeaders + 20] = 0xF0; b.bytes[b.ntHeaders + 21] = 0xFF; });
        add("advapi32 name RVA outside the file", plain, FALSE,
            [](BuiltImage &b) { PutDword(b.bytes, b.descriptors + 20 + 12, 0x7FFF0000); });
        add("lookup table RVA outside the file", plain, FALSE,
            [](BuiltImage &b) { PutDword(b.bytes, b.descriptors + 20, 0x7FFF0000); });
        add("hint/name RVA outside the file", plain, FALSE, [wide](BuiltImage &b) {
            // advapi32's OriginalFirstThunk, turned into a file offset; one entry further is the
            // handler's entry, since OpenSCManagerW takes slot 0. In PE32+ only the entry's low
            // half is rewritten, its high half already being zero.
            DWORD lookup = *(DWORD *)(b.bytes.data() + b.descriptors + 20);
            size_t entry = lookup - b.sectionRva + b.sectionOffset + (wide ? 8 : 4);
            PutDword(b.bytes, entry, 0x7FFF0000);
        });
        add("name running to the last byte", plain, FALSE,
            [](BuiltImage &b) { b.bytes.pop_back(); });
    }
    return cases;
}

class ServiceHandlerScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ServiceHandlerScanTest, FindsTheImportOnlyWhereItIs)
{
    const ScanCase &c = GetParam();
    // A fresh image for each test, so each spoiler changes only its own copy.
    BuiltImage built = BuildImage(c.layout);
    if (c.spoil)
        c.spoil(built);
    EXPECT_EQ(c.expected, ScanGuarded(built.bytes, built.bytes.size())) << c.title;
}

INSTANTIATE_TEST_SUITE_P(Written, ServiceHandlerScanTest, testing::ValuesIn(ScanCases()));

// Cut at every length: the handler's name is the file's last bytes, so only
// the whole file answers TRUE, and no cut reads past its end.
TEST(FindServiceHandlerImport, EveryTruncationIsReadInsideTheView)
{
    for (bool wide : { false, true }) {
        for (bool terminator : { true, false }) {
            // The handler is in the last import; without a terminator the file instead ends with
            // the descriptor array, whose last descriptor is that import's, so any cut loses it
            // too.
            ImageLayout layout = Image(wide, { Import("kernel32.dll", { "Sleep", "ExitProcess" }),
                                           Import("advapi32.dll", { "OpenSCManagerW" }, { 5 }),
                                           Import("advapi32.dll", { HANDLER_EXW }) });
            layout.terminator = terminator;
            BuiltImage built = BuildImage(layout);
            GuardedView view(built.bytes.size());
            ASSERT_TRUE(view.Ready());
            // Runs from 0, an empty view, through the whole file, each length placed against the
            // guard page.
            for (size_t length = 0; length <= built.bytes.size(); length++) {
                BOOL expected = length == built.bytes.size();
                ASSERT_EQ(expected, FindServiceHandlerImport(view.Place(built.bytes, length), length))
                    << (wide ? "PE32+" : "PE32") << (terminator ? "" : " unterminated")
                    << " cut at " << length;
            }
        }
    }
    // A null image with a nonzero size must be rejected.
    EXPECT_FALSE(FindServiceHandlerImport(NULL, 100));
}

// ---- deterministic fuzzing ----

class Random {
public:
    // The state must start nonzero: a zero state stays zero under these shifts, and Next would
    // then always return 0.
    explicit Random(ULONGLONG seed) : state_(seed) {}
    DWORD Next()
    {
        // A xorshift step on the 64-bit state; Next returns bits 16 to 47, and the same seed
        // always gives the same run.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return (DWORD)(state_ >> 16);
    }
    // Modulo of the next value, with limit 0 giving 0 instead of a division by zero.
    DWORD Below(DWORD limit) { return limit ? Next() % limit : 0; }

private:
    ULONGLONG state_;
};

TEST(FindServiceHandlerImport, MutatedImagesNeverReadOutsideTheView)
{
    // Per layout, one terminated image with three imports and one unterminated image whose only
    // import holds the handler.
    std::vector<BuiltImage> bases;
    for (bool wide : { false, true }) {
        bases.push_back(BuildImage(Image(wide, { Import("kernel32.dll", { "Sleep", "GetTickCount" }),
                                                 Import("advapi32.dll", { "OpenSCManagerW", HANDLER_W }, { 3 }),
                                                 Import("user32.dll", { "MessageBoxW" }) })));
        ImageLayout open = Image(wide, { Import("advapi32.dll", { HANDLER_EXA }) });
        open.terminator = false;
        bases.push_back(BuildImage(open));
    }
    size_t largest = 0;
    for (const BuiltImage &base : bases)
        largest = std::max(largest, base.bytes.size());
    // One view serves all rounds, sized for the largest base; smaller images are still placed
    // against the guard.
    GuardedView view(largest);
    ASSERT_TRUE(view.Ready());

    Random random(0x4B656C76616E65ULL);
    const int ROUNDS = 200000;
    int found = 0;
    for (int round = 0; round < ROUNDS; round++) {
        const BuiltImage &base = bases[round % bases.size()];
        std::vector<BYTE> bytes = base.bytes;
        // Mutations never change the size; only the length passed to the scan cuts the image.
        const DWORD size = (DWORD)bytes.size();
        // Fields the scan follows, and values at or near the edges.
        const size_t fields[] = { 60, base.ntHeaders, base.ntHeaders + 6, base.ntHeaders + 20,
                                  base.ntHeaders + 24, base.importDirectory, base.sectionTable + 12,
                                  base.sectionTable + 16, base.sectionTable + 20, base.descriptors,
                                  base.descriptors + 12, base.descriptors + 16, base.descriptors + 20,
                                  base.descriptors + 32, base.lastName - 2 };
        // Values at the file's size and one either side, signed and unsigned extremes, and the
        // RVAs of the section start, of the file's last byte and of the byte just past it.
        const DWORD values[] = { 0, 1, size - 1, size, size + 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                 base.sectionRva, base.sectionRva + size - base.sectionOffset - 1,
                                 base.sectionRva + size - base.sectionOffset, 0xFFFFF000 };
        // One to four mutations, each a random byte, a DWORD written at a listed field or a random
        // offset, or one flipped bit.
        int mutations = 1 + random.Below(4);
        for (int m = 0; m < mutations; m++) {
            switch (random.Below(3)) {
            case 0:
                bytes[random.Below(size)] = (BYTE)random.Next();
                break;
            case 1: {
                size_t at = random.Below(2) ? fields[random.Below(_countof(fields))]
                                            : random.Below(size - 3);
                DWORD value = random.Below(2) ? values[random.Below(_countof(values))] : random.Next();
                // A listed field may not fit, as descriptors + 20 and + 32 in the one-descriptor
                // unterminated image; skipping it keeps PutDword from lengthening the copy.
                if (at + 4 <= bytes.size())
                    PutDword(bytes, at, value);
                break;
            }
            default: {
                size_t at = random.Below(size);
                bytes[at] ^= (BYTE)(1 << random.Below(8));
                break;
            }
            }
        }
        // About one round in four the scan sees only a prefix, 0 to size bytes long.
        size_t length = random.Below(4) == 0 ? random.Below(size + 1) : size;
        // Place copies just the first length bytes, so any read past them lands on the guard page
        // and faults.
        if (FindServiceHandlerImport(view.Place(bytes, length), length))
            found++;
    }
    // The run reached both outcomes: mutations left some images intact
    // enough to be recognised and spoiled the others.
    EXPECT_GT(found, 0);
    EXPECT_LT(found, ROUNDS);
}

}  // namespace
