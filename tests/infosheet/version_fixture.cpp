/*
 * Builds Windows version-resource blocks for tests and writes them into a copy of the test service
 * program. VersionInfo assembles a VersionNode tree: a root holding fixed file info, a
 * StringFileInfo child with one table per entry, and an optional VarFileInfo child with
 * translations. LayOut serializes the tree recursively, with each node laid out as a header, its
 * key, its value and then its children. NodeOffset locates a node's header by key, and PutWord can
 * then patch that header's words. WriteProgramWithVersion stores the bytes as version resource 1.
 */
#include "version_fixture.h"

#include "service_fixture.h"

namespace {

void Align(std::vector<BYTE> &bytes)
{
    // Zero-pads to the next 4-byte boundary; for example, size 14 becomes 16.
    while (bytes.size() % 4)
        bytes.push_back(0);
}

void AppendWord(std::vector<BYTE> &bytes, WORD value)
{
    // Little-endian, low byte first, so 0x0409 is stored as 09 04.
    bytes.push_back((BYTE)(value & 0xFF));
    bytes.push_back((BYTE)(value >> 8));
}

}  // namespace

VersionNode TextNode(const std::wstring &key, const std::wstring &text)
{
    VersionNode node;
    node.key = key;
    node.type = 1;
    // A terminating null is appended, and each character takes two bytes, so "ab" yields 6 bytes.
    for (wchar_t c : text + std::wstring(1, L'\0')) {
        node.value.push_back((BYTE)(c & 0xFF));
        node.value.push_back((BYTE)(c >> 8));
    }
    return node;
}

VersionNode TranslationNode(const std::vector<std::pair<WORD, WORD>> &translations)
{
    VersionNode node;
    node.key = L"Translation";
    node.type = 0;
    for (const auto &t : translations) {
        AppendWord(node.value, t.first);
        AppendWord(node.value, t.second);
    }
    return node;
}

VersionNode VersionInfo(const std::vector<std::pair<std::wstring, std::wstring>> &tables,
                        const std::vector<std::pair<WORD, WORD>> *translations)
{
    VersionNode root;
    root.key = L"VS_VERSION_INFO";
    root.type = 0;
    VS_FIXEDFILEINFO fixed = {};
    fixed.dwSignature = 0xFEEF04BD;
    fixed.dwStrucVersion = 0x00010000;
    fixed.dwFileVersionMS = 0x00010002;
    fixed.dwFileVersionLS = 0x00030004;
    root.value.assign((const BYTE *)&fixed, (const BYTE *)&fixed + sizeof(fixed));

    VersionNode strings;
    strings.key = L"StringFileInfo";
    // Each table name becomes a child node holding three strings, with the pair's second text used
    // as FileDescription.
    for (const auto &table : tables) {
        VersionNode node;
        node.key = table.first;
        node.children.push_back(TextNode(L"CompanyName", L"Kelvane tests"));
        node.children.push_back(TextNode(L"FileDescription", table.second));
        node.children.push_back(TextNode(L"FileVersion", L"1.2.3.4"));
        strings.children.push_back(node);
    }
    root.children.push_back(strings);
    // When translations is null, no VarFileInfo child is added.
    if (translations) {
        VersionNode var;
        var.key = L"VarFileInfo";
        var.children.push_back(TranslationNode(*translations));
        root.children.push_back(var);
    }
    return root;
}

std::vector<BYTE> LayOut(const VersionNode &node)
{
    // The six zero bytes reserve the total-length, value-length and type words, which are filled
    // in at the end once the size is known.
    std::vector<BYTE> bytes(6, 0);
    for (wchar_t c : node.key)
        AppendWord(bytes, (WORD)c);
    AppendWord(bytes, 0);
    Align(bytes);
    bytes.insert(bytes.end(), node.value.begin(), node.value.end());
    for (const VersionNode &child : node.children) {
        Align(bytes);
        std::vector<BYTE> laid = LayOut(child);
        bytes.insert(bytes.end(), laid.begin(), laid.end());
    }
    WORD valueLength = node.valueLength >= 0 ? (WORD)node.valueLength
                     : node.type == 1 ? (WORD)(node.value.size() / 2) : (WORD)node.value.size();
    PutWord(bytes, 0, (WORD)bytes.size());
    PutWord(bytes, 2, valueLength);
    PutWord(bytes, 4, node.type);
    return bytes;
}

void PutWord(std::vector<BYTE> &block, size_t offset, WORD value)
{
    block[offset] = (BYTE)(value & 0xFF);
    block[offset + 1] = (BYTE)(value >> 8);
}

int NodeOffset(const std::vector<BYTE> &block, const std::wstring &key)
{
    std::vector<BYTE> pattern;
    for (wchar_t c : key)
        AppendWord(pattern, (WORD)c);
    AppendWord(pattern, 0);
    // Scans even offsets for the null-terminated key six bytes past a candidate header, and
    // returns that header's offset on the first match or -1 if none.
    for (size_t offset = 0; offset + 6 + pattern.size() <= block.size(); offset += 2) {
        if (std::equal(pattern.begin(), pattern.end(), block.begin() + offset + 6))
            return (int)offset;
    }
    return -1;
}

bool WriteProgramWithVersion(const std::wstring &path, const std::vector<BYTE> *data)
{
    // Overwrites any existing file at path, and with null data the copy keeps its existing
    // resources.
    if (!CopyFileW(TestServiceProgramPath().c_str(), path.c_str(), FALSE))
        return false;
    if (!data)
        return true;
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    if (!update)
        return false;
    bool written = UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(1),
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                   (LPVOID)data->data(), (DWORD)data->size()) != FALSE;
    // A failed update makes EndUpdateResourceW discard the changes, so the function returns true
    // only if both the write and the commit succeed.
    return EndUpdateResourceW(update, !written) && written;
}
