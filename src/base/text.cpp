// The texts a user reads, from the program's string table, and small text
// helpers.
#include "base/base.h"

#include <stdarg.h>
#include <string.h>
#include <strsafe.h>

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

int LoadText(UINT id, LPWSTR text, int capacity)
{
    if (capacity <= 0)
        return 0;
    text[0] = L'\0';
    int length = LoadStringW(AppInstance, id, text, capacity);
    if (length <= 0) {
        text[0] = L'\0';
        return 0;
    }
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
