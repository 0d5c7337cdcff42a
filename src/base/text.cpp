// The texts a user reads, from the program's string table, and small text
// helpers.
#include "base/base.h"

#include <stdarg.h>
#include <string.h>
#include <strsafe.h>

#include "base/owned.h"
#include "resources/resource.h"

// Texts kept for the program's lifetime. A string table id and its copy; the
// copy is published once, so threads may ask at the same time (a text loaded
// twice by two of them keeps the first copy).
#define KEPT_TEXT_COUNT  256
#define KEPT_TEXT_LENGTH 256

typedef struct KEPT_TEXT {
    UINT            id;
    WCHAR *volatile text;
} KEPT_TEXT;

static KEPT_TEXT KeptTexts[KEPT_TEXT_COUNT];
static LONG      KeptTextCount;

// Read from the string table's resource as LoadStringW reads it (block
// id / 16 + 1 holds 16 counted strings), through kernel32 alone: kvctl
// loads no user32, and with it gdi32 and more, for its texts.
int LoadText(UINT id, LPWSTR text, int capacity)
{
    if (capacity <= 0)
        return 0;
    text[0] = L'\0';
    HRSRC found = FindResourceW(AppInstance, MAKEINTRESOURCEW(id / 16 + 1), (LPCWSTR)RT_STRING);
    HGLOBAL loaded = found ? LoadResource(AppInstance, found) : NULL;
    const WCHAR *entry = loaded ? (const WCHAR *)LockResource(loaded) : NULL;
    if (!entry)
        return 0;
    const WCHAR *end = (const WCHAR *)((const BYTE *)entry + SizeofResource(AppInstance, found));
    for (UINT i = 0; i < id % 16 && entry < end; i++)
        entry += 1 + *entry;
    if (entry >= end || *entry == 0 || entry + 1 + *entry > end)
        return 0;
    int length = *entry < capacity ? (int)*entry : capacity - 1;
    memcpy(text, entry + 1, length * sizeof(WCHAR));
    text[length] = L'\0';
    return length;
}

void FormatText(LPWSTR text, int capacity, UINT formatId, ...)
{
    WCHAR format[1024];
    va_list arguments;

    if (capacity <= 0)
        return;
    text[0] = L'\0';
    if (!LoadText(formatId, format, _countof(format)))
        return;
    va_start(arguments, formatId);
    StringCchVPrintfW(text, capacity, format, arguments);
    va_end(arguments);
}

LPCWSTR ProgramText(UINT id)
{
    LONG count = KeptTextCount;
    for (LONG i = 0; i < count && i < KEPT_TEXT_COUNT; i++)
        if (KeptTexts[i].id == id && KeptTexts[i].text)
            return KeptTexts[i].text;

    WCHAR loaded[KEPT_TEXT_LENGTH];
    int length = LoadText(id, loaded, _countof(loaded));
    LONG slot = InterlockedIncrement(&KeptTextCount) - 1;
    if (slot >= KEPT_TEXT_COUNT)
        return L"";     // more kept texts than the table holds: a program fault
    WCHAR *copy = (WCHAR *)LocalAlloc(LMEM_FIXED, (length + 1) * sizeof(WCHAR));
    if (!copy)
        return L"";
    memcpy(copy, loaded, (length + 1) * sizeof(WCHAR));
    KeptTexts[slot].id = id;
    KeptTexts[slot].text = copy;
    return copy;
}

void StripEnclosingQuotes(LPWSTR text)
{
    int length = lstrlenW(text);

    if (length >= 2 && text[0] == L'"' && text[length - 1] == L'"') {
        MoveMemory(text, text + 1, (length - 2) * sizeof(WCHAR));
        text[length - 2] = L'\0';
    }
}

// Characters that change how a text reads without showing themselves: the
// direction marks, embeddings, overrides and isolates, the zero-width ones,
// the soft hyphen, and control characters.
BOOL IsHiddenCharacter(WCHAR c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x00AD || c == 0x061C ||
           c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

BOOL HasHiddenCharacters(LPCWSTR text)
{
    for (; text && *text; text++)
        if (IsHiddenCharacter(*text))
            return TRUE;
    return FALSE;
}

// Line breaks stay in a text of several lines.
static BOOL IsMarked(WCHAR c, BOOL keepLineBreaks)
{
    return IsHiddenCharacter(c) && !(keepLineBreaks && (c == L'\r' || c == L'\n'));
}

int MarkHiddenCharacters(LPCWSTR text, LPWSTR shown, int capacity, BOOL keepLineBreaks)
{
    WCHAR marker[16];
    int marked = 0;

    if (capacity <= 0)
        return 0;
    shown[0] = L'\0';
    if (!text)
        return 0;
    LPCWSTR format = ProgramText(IDS_HIDDEN_CHARACTER);
    int used = 0;
    for (; *text; text++) {
        if (!IsMarked(*text, keepLineBreaks)) {
            if (used + 1 >= capacity)
                break;
            shown[used++] = *text;
            continue;
        }
        StringCchPrintfW(marker, _countof(marker), format, (unsigned)*text);
        int length = lstrlenW(marker);
        if (used + length >= capacity)
            break;
        memcpy(shown + used, marker, length * sizeof(WCHAR));
        used += length;
        marked++;
    }
    shown[used] = L'\0';
    return marked;
}

LPWSTR MarkHiddenCharactersAlloc(LPCWSTR text, BOOL keepLineBreaks)
{
    int hidden = 0;
    int length = 0;
    for (LPCWSTR at = text ? text : L""; *at; at++, length++)
        hidden += IsMarked(*at, keepLineBreaks) ? 1 : 0;
    int capacity = length + hidden * 15 + 1;
    LPWSTR shown = AllocateLocal<WCHAR>(capacity);
    if (shown)
        MarkHiddenCharacters(text, shown, capacity, keepLineBreaks);
    return shown;
}

void SystemErrorText(DWORD error, LPWSTR text, int capacity)
{
    int length = 0;

    if (capacity <= 0)
        return;
    text[0] = L'\0';
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error,
                       0x400, text, (DWORD)capacity, NULL))
        length = lstrlenW(text);
    while (length > 0 && wcschr(L" \r\n\t", text[length - 1]))
        text[--length] = L'\0';
}
