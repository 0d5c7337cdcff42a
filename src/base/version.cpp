// Reading values out of a version resource block (VS_VERSIONINFO) without
// trusting its lengths: a file's version resource is whatever the file's
// maker wrote into it, truncated and malformed ones included.
//
// Every node of the block is WORD wLength (the node with its children),
// WORD wValueLength (characters for text, bytes otherwise), WORD wType (1
// text, 0 binary), the NUL-terminated key, padding to 4 bytes, the value,
// padding to 4 bytes, then the children, each starting on a 4-byte boundary.
#include "base/base.h"

#define VERSION_NODE_HEADER 6       // wLength, wValueLength, wType
#define VERSION_ROOT_KEY    L"VS_VERSION_INFO"
#define VERSION_KEY_LENGTH  64      // longest key compared, with its NUL

typedef struct VERSION_NODE {
    DWORD   end;            // offset just past the node, inside its parent
    WCHAR   key[VERSION_KEY_LENGTH];
    DWORD   valueOffset;
    DWORD   valueBytes;
    DWORD   valueLength;    // as the caller gets it: characters or bytes
    DWORD   children;       // offset of the first child (may be at or past end)
} VERSION_NODE;

static DWORD AlignVersionOffset(DWORD offset)
{
    return (offset + 3) & ~3u;
}

static WORD VersionWord(const BYTE *block, DWORD offset)
{
    return (WORD)(block[offset] | (block[offset + 1] << 8));
}

// Reads the node at offset, which must lie within limit (its parent's end).
// FALSE for a node that does not fit, has no terminated key or whose value
// runs past its end.
static BOOL ReadVersionNode(const BYTE *block, DWORD offset, DWORD limit, VERSION_NODE *node)
{
    if (offset > limit || limit - offset < VERSION_NODE_HEADER)
        return FALSE;
    DWORD length = VersionWord(block, offset);
    DWORD valueLength = VersionWord(block, offset + 2);
    DWORD type = VersionWord(block, offset + 4);
    if (length < VERSION_NODE_HEADER + sizeof(WCHAR) || length > limit - offset)
        return FALSE;
    node->end = offset + length;

    // The key: NUL-terminated inside the node; a longer key than any Kelvane
    // asks for is kept cut, so it matches none of them.
    DWORD position = offset + VERSION_NODE_HEADER;
    int count = 0;
    for (;;) {
        if (node->end - position < sizeof(WCHAR))
            return FALSE;
        WCHAR character = (WCHAR)VersionWord(block, position);
        position += sizeof(WCHAR);
        if (character == L'\0')
            break;
        if (count < VERSION_KEY_LENGTH - 1)
            node->key[count++] = character;
        else
            node->key[0] = L'\x1';      // too long to be one of ours
    }
    node->key[count] = L'\0';

    node->valueOffset = AlignVersionOffset(position);
    node->valueBytes = type == 1 ? valueLength * sizeof(WCHAR) : valueLength;
    node->valueLength = valueLength;
    if (node->valueOffset > node->end)
        node->valueOffset = node->end;
    if (node->valueBytes > node->end - node->valueOffset) {
        // Some writers count a text's length in bytes: a text is cut at its
        // node's end, a binary value that does not fit is malformed.
        if (type != 1)
            return FALSE;
        node->valueLength = (node->end - node->valueOffset) / sizeof(WCHAR);
        node->valueBytes = node->valueLength * sizeof(WCHAR);
    }
    node->children = AlignVersionOffset(node->valueOffset + node->valueBytes);
    return TRUE;
}

// The next component of a value path ("\StringFileInfo\080404b0\...") into
// name; answers the rest of the path, or null when none is left.
static LPCWSTR NextPathComponent(LPCWSTR path, LPWSTR name, int capacity)
{
    while (*path == L'\\')
        path++;
    if (*path == L'\0')
        return NULL;
    int count = 0;
    while (*path && *path != L'\\') {
        if (count < capacity - 1)
            name[count++] = *path;
        path++;
    }
    name[count] = L'\0';
    return path;
}

BOOL FindVersionValue(const BYTE *block, DWORD size, LPCWSTR path,
                      const void **value, UINT *length)
{
    VERSION_NODE node;
    WCHAR name[VERSION_KEY_LENGTH];

    *value = NULL;
    *length = 0;
    if (!block || !ReadVersionNode(block, 0, size, &node) ||
        lstrcmpW(node.key, VERSION_ROOT_KEY) != 0)
        return FALSE;

    while ((path = NextPathComponent(path, name, _countof(name))) != NULL) {
        VERSION_NODE child;
        DWORD offset = node.children;
        BOOL found = FALSE;
        // Children run to their parent's end; one that does not fit ends the
        // walk of this level.
        while (offset < node.end && ReadVersionNode(block, offset, node.end, &child)) {
            if (lstrcmpiW(child.key, name) == 0) {
                found = TRUE;
                break;
            }
            offset = AlignVersionOffset(child.end);
        }
        if (!found)
            return FALSE;
        node = child;
    }

    *value = block + node.valueOffset;
    *length = node.valueLength;
    return TRUE;
}

BYTE *ReadVersionResource(LPCWSTR path, DWORD *size)
{
    *size = 0;
    OwnedModule module(LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE));
    if (!module)
        return NULL;
    BYTE *copy = NULL;
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    DWORD length = resource ? SizeofResource(module, resource) : 0;
    HGLOBAL loaded = length ? LoadResource(module, resource) : NULL;
    const void *data = loaded ? LockResource(loaded) : NULL;
    if (data && (copy = (BYTE *)LocalAlloc(LMEM_FIXED, length)) != NULL) {
        CopyMemory(copy, data, length);
        *size = length;
    }
    return copy;
}
