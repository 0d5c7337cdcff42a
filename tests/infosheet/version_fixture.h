// Version resources made by the tests: a small tree of VS_VERSIONINFO nodes
// laid out byte by byte, and programs that carry such a resource (a copy of
// the test service program with the resource written into it).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct VersionNode {
    std::wstring key;
    WORD type = 1;                      // 1 text, 0 binary
    std::vector<BYTE> value;            // bytes of the value, a text with its NUL
    int valueLength = -1;               // wValueLength as written; -1: the right one
    std::vector<VersionNode> children;
};

VersionNode TextNode(const std::wstring &key, const std::wstring &text);
VersionNode TranslationNode(const std::vector<std::pair<WORD, WORD>> &translations);
// VS_VERSION_INFO with its fixed part; tables maps a StringFileInfo key
// ("040904E4") to its FileDescription; translations, when given, become
// the VarFileInfo Translation value.
VersionNode VersionInfo(const std::vector<std::pair<std::wstring, std::wstring>> &tables,
                        const std::vector<std::pair<WORD, WORD>> *translations);

// The node's bytes; every node starts on a 4-byte boundary of the result.
std::vector<BYTE> LayOut(const VersionNode &node);

// Offset of the first node with this key in a laid-out block (searched as
// the key's UTF-16 text after a node header), or -1.
int NodeOffset(const std::vector<BYTE> &block, const std::wstring &key);
void PutWord(std::vector<BYTE> &block, size_t offset, WORD value);

// Copies the test service program to path and writes data as its version
// resource (id 1, language neutral); without data the copy has none.
bool WriteProgramWithVersion(const std::wstring &path, const std::vector<BYTE> *data);
