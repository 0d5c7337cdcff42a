// Texts other programs stored, shown in a window with every character that
// changes how they read (a direction override, a zero-width character)
// shown as its code point, so that what the user reads is what is stored.
#include "ui/ui.h"

BOOL ShowMarkedText(HWND window, LPCWSTR text, BOOL keepLineBreaks)
{
    OwnedLocal<WCHAR> shown(MarkHiddenCharactersAlloc(text, keepLineBreaks));

    SetWindowTextW(window, shown ? shown.Get() : L"");
    return HasHiddenCharacters(text);
}
