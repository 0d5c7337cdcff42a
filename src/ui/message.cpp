// Message boxes whose texts come from the string table.
#include "ui/ui.h"

#include <shlwapi.h>
#include <stdarg.h>
#include <strsafe.h>

#include "resources/resource.h"

#define MESSAGE_LENGTH 1024
#define CAPTION_LENGTH 64

// Appends "\n" and the system's text for the error code, ending the message
// with "." when the system text ends in a letter, digit or quote.
static void AppendSystemErrorText(LPWSTR message, int capacity, DWORD error)
{
    OwnedLocal<WCHAR> systemText;

    if (!FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                        FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0x400,
                        (LPWSTR)systemText.Receive(), 0, NULL) || !systemText)
        return;

    StrTrimW(systemText, L" \a\b\f\n\r\t\v");
    StrCatBuffW(message, L"\n", capacity);
    StrCatBuffW(message, systemText, capacity);

    int length = lstrlenW(message);
    if (length > 0) {
        WCHAR last = message[length - 1];
        if (IsCharAlphaNumericW(last) || last == L'"' || last == L'\'')
            StrCatBuffW(message, L".", capacity);
    }
}

int ShowMessage(HINSTANCE instance, HWND owner, BOOL appendSystemError, UINT style,
                UINT textId, int captionId, ...)
{
    // Taken first: loading strings must not disturb the failed call's error.
    DWORD error = GetLastError();
    WCHAR format[MESSAGE_LENGTH];
    WCHAR message[MESSAGE_LENGTH];
    WCHAR caption[CAPTION_LENGTH] = L"";

    if (!LoadStringW(instance, textId, format, _countof(format)))
        return 0;

    va_list arguments;
    va_start(arguments, captionId);
    wvsprintfW(message, format, arguments);
    va_end(arguments);

    // Names and paths come from other programs: a character that changes
    // how the line reads is shown as its code point, as in the list.
    if (HasHiddenCharacters(message)) {
        OwnedLocal<WCHAR> shown(MarkHiddenCharactersAlloc(message, TRUE));
        if (shown)
            StringCchCopyW(message, _countof(message), shown);
    }

    if (appendSystemError)
        AppendSystemErrorText(message, _countof(message), error);

    if (captionId != -1)
        LoadStringW(instance, (UINT)captionId, caption, _countof(caption));

    HWND focus = GetFocus();
    return MessageBoxExW(focus ? focus : owner, message, caption, style | MB_SETFOREGROUND, 0x400);
}

void LoadFileFilter(UINT id, LPWSTR filter, int capacity)
{
    if (capacity < 2)
        return;
    int length = LoadText(id, filter, capacity - 1);
    for (int i = 0; i < length; i++)
        if (filter[i] == L'|')
            filter[i] = L'\0';
    filter[length] = L'\0';
    filter[length + 1] = L'\0';
}

void BuildNameList(LPWSTR list, int capacity, const void *items, int count, LISTED_NAME nameAt,
                   int maxLines)
{
    WCHAR more[64];
    int room = capacity < MESSAGE_LIST_LENGTH + 1 ? capacity - 1 : MESSAGE_LIST_LENGTH;

    if (capacity < 1)
        return;
    list[0] = L'\0';
    FormatText(more, _countof(more), IDS_LIST_MORE, count);
    int used = 0;
    for (int index = 0; index < count; index++) {
        LPCWSTR name = nameAt(items, index);
        int line = 5 + lstrlenW(name);                 // "\n    " and the name
        // The last name goes in whole if it fits; any other leaves room for
        // the line that counts the rest.
        int reserve = index + 1 < count ? lstrlenW(more) : 0;
        if (index == maxLines || used + line + reserve > room) {
            StrCatBuffW(list, more, capacity);
            return;
        }
        StrCatBuffW(list, L"\n    ", capacity);
        StrCatBuffW(list, name, capacity);
        used += line;
    }
}
