// Dialog templates with the theme's font: every dialog and tab page is
// created from a private copy of its template whose font block names the
// font the theme uses for message boxes.
#include "ui/ui.h"

#include <shlwapi.h>
#include <strsafe.h>
#include <uxtheme.h>
#include <vssym32.h>

#include "base/base.h"

#define EXTENDED_HEADER_LENGTH    26   // DLGTEMPLATEEX up to the menu field
#define CLASSIC_HEADER_LENGTH     18   // DLGTEMPLATE up to the menu field
#define EXTENDED_STYLE_OFFSET     12
#define CLASSIC_STYLE_OFFSET      0
#define EXTENDED_COUNT_OFFSET     16
#define CLASSIC_COUNT_OFFSET      8
#define EXTENDED_FONT_PREFIX      6    // point size, weight, italic, charset
#define CLASSIC_FONT_PREFIX       2    // point size
#define EXTENDED_ITEM_LENGTH      24   // DLGITEMTEMPLATEEX up to the class field
#define CLASSIC_ITEM_LENGTH       18   // DLGITEMTEMPLATE up to the class field
#define MAX_TEMPLATE_SIZE         0x1000000
#define ORDINAL_MARK              0xFFFF

#define ALIGN_DWORD(offset) (((offset) + 3) & ~(DWORD)3)

// Where the parts of a template lie, found by ParseDialogTemplate.
typedef struct TEMPLATE_LAYOUT {
    BOOL  extended;
    DWORD styleOffset;
    DWORD style;
    WORD  itemCount;
    DWORD fontOffset;       // start of the font block, or where one goes
    DWORD prefixLength;     // font block bytes ahead of the face name
    DWORD oldBlockLength;   // 0 when the template has no font block
    DWORD itemsOffset;      // first item, when there are items
} TEMPLATE_LAYOUT;

static WORD ReadWord(const BYTE *data, DWORD offset)
{
    WORD value;
    CopyMemory(&value, data + offset, sizeof(value));
    return value;
}

static DWORD ReadDword(const BYTE *data, DWORD offset)
{
    DWORD value;
    CopyMemory(&value, data + offset, sizeof(value));
    return value;
}

static void WriteWord(BYTE *data, DWORD offset, WORD value)
{
    CopyMemory(data + offset, &value, sizeof(value));
}

static void WriteDword(BYTE *data, DWORD offset, DWORD value)
{
    CopyMemory(data + offset, &value, sizeof(value));
}

// Offset just past the NUL-terminated UTF-16 string at offset, or 0 when the
// string runs off the end of the data.
static DWORD SkipString(const BYTE *data, DWORD size, DWORD offset)
{
    while (offset <= size && size - offset >= sizeof(WORD)) {
        WORD character = ReadWord(data, offset);
        offset += sizeof(WORD);
        if (!character)
            return offset;
    }
    return 0;
}

// Offset just past a field that is 0x0000, 0xFFFF with an ordinal, or a
// string; 0 when it runs off the end.
static DWORD SkipNameOrOrdinal(const BYTE *data, DWORD size, DWORD offset)
{
    if (offset > size || size - offset < sizeof(WORD))
        return 0;
    if (ReadWord(data, offset) == ORDINAL_MARK)
        return size - offset >= 2 * sizeof(WORD) ? offset + 2 * sizeof(WORD) : 0;
    return SkipString(data, size, offset);
}

// Walks the items from offset the way the dialog manager does; FALSE when an
// item or its creation data runs off the end.
static BOOL CheckDialogItems(const BYTE *data, DWORD size, DWORD offset, WORD count,
                             BOOL extended)
{
    DWORD fixedLength = extended ? EXTENDED_ITEM_LENGTH : CLASSIC_ITEM_LENGTH;

    for (WORD item = 0; item < count; item++) {
        offset = ALIGN_DWORD(offset);
        if (offset > size || size - offset < fixedLength)
            return FALSE;
        offset = SkipNameOrOrdinal(data, size, offset + fixedLength);   // class
        if (!offset)
            return FALSE;
        offset = SkipNameOrOrdinal(data, size, offset);                 // text
        if (!offset || size - offset < sizeof(WORD))
            return FALSE;
        DWORD extraLength = ReadWord(data, offset);
        offset += sizeof(WORD);
        if (size - offset < extraLength)
            return FALSE;
        offset += extraLength & ~(DWORD)1;
    }
    return TRUE;
}

// Finds the font block and the first item of the template; FALSE when any
// part of it lies outside the size bytes of data.
static BOOL ParseDialogTemplate(const BYTE *data, DWORD size, TEMPLATE_LAYOUT *layout)
{
    DWORD offset;

    ZeroMemory(layout, sizeof(*layout));
    if (size < 2 * sizeof(WORD) || size > MAX_TEMPLATE_SIZE)
        return FALSE;

    layout->extended = ReadWord(data, sizeof(WORD)) == ORDINAL_MARK;
    if (layout->extended) {
        if (size < EXTENDED_HEADER_LENGTH)
            return FALSE;
        layout->styleOffset = EXTENDED_STYLE_OFFSET;
        layout->itemCount = ReadWord(data, EXTENDED_COUNT_OFFSET);
        layout->prefixLength = EXTENDED_FONT_PREFIX;
        offset = EXTENDED_HEADER_LENGTH;
    } else {
        if (size < CLASSIC_HEADER_LENGTH)
            return FALSE;
        layout->styleOffset = CLASSIC_STYLE_OFFSET;
        layout->itemCount = ReadWord(data, CLASSIC_COUNT_OFFSET);
        layout->prefixLength = CLASSIC_FONT_PREFIX;
        offset = CLASSIC_HEADER_LENGTH;
    }
    layout->style = ReadDword(data, layout->styleOffset);

    offset = SkipNameOrOrdinal(data, size, offset);   // menu
    if (!offset)
        return FALSE;
    offset = SkipNameOrOrdinal(data, size, offset);   // window class
    if (!offset)
        return FALSE;
    offset = SkipString(data, size, offset);          // title
    if (!offset)
        return FALSE;

    layout->fontOffset = offset;
    if (layout->style & DS_SETFONT) {
        if (size - offset < layout->prefixLength)
            return FALSE;
        DWORD faceEnd = SkipString(data, size, offset + layout->prefixLength);
        if (!faceEnd)
            return FALSE;
        layout->oldBlockLength = faceEnd - offset;
    }

    layout->itemsOffset = ALIGN_DWORD(layout->fontOffset + layout->oldBlockLength);
    return CheckDialogItems(data, size, layout->itemsOffset, layout->itemCount,
                            layout->extended);
}

DWORD RewriteDialogTemplate(BYTE *copy, DWORD size, DWORD capacity, WORD pointSize,
                            LPCWSTR face)
{
    TEMPLATE_LAYOUT layout;
    size_t faceLength;

    if (!copy || !face || ((UINT_PTR)copy & 3) || capacity < size ||
        capacity > MAX_TEMPLATE_SIZE)
        return 0;
    if (FAILED(StringCchLengthW(face, DIALOG_FACE_LENGTH, &faceLength)))
        return 0;
    if (!ParseDialogTemplate(copy, size, &layout))
        return 0;

    DWORD newBlockLength = layout.prefixLength + sizeof(WCHAR) * ((DWORD)faceLength + 1);
    DWORD oldFontEnd = layout.fontOffset + layout.oldBlockLength;
    DWORD newFontEnd = layout.fontOffset + newBlockLength;
    DWORD newItemsOffset = ALIGN_DWORD(newFontEnd);
    DWORD newSize;
    if (layout.itemCount)
        newSize = newItemsOffset + (size - layout.itemsOffset);
    else
        newSize = size > newFontEnd ? size : newFontEnd;
    if (newSize > capacity)
        return 0;

    // Everything is checked: from here on the copy changes.
    WriteDword(copy, layout.styleOffset, layout.style | DS_SETFONT | DS_FIXEDSYS);

    if (layout.itemCount && newItemsOffset != layout.itemsOffset) {
        MoveMemory(copy + newItemsOffset, copy + layout.itemsOffset, size - layout.itemsOffset);
        if (newSize < size)
            ZeroMemory(copy + newSize, size - newSize);
    }

    WriteWord(copy, layout.fontOffset, pointSize);
    if (layout.extended && !layout.oldBlockLength) {
        // A block inserted into a template that had none: a normal weight,
        // upright, in the default character set.
        WriteWord(copy, layout.fontOffset + 2, FW_NORMAL);
        copy[layout.fontOffset + 4] = FALSE;
        copy[layout.fontOffset + 5] = DEFAULT_CHARSET;
    }
    CopyMemory(copy + layout.fontOffset + layout.prefixLength, face,
               sizeof(WCHAR) * (faceLength + 1));

    // Clear what is left of the old face between the block and the items.
    DWORD gapEnd = layout.itemCount ? newItemsOffset : oldFontEnd;
    if (gapEnd > newFontEnd)
        ZeroMemory(copy + newFontEnd, gapEnd - newFontEnd);
    return newSize;
}

void ThemeFontToDialogFont(const LOGFONTW *font, int resolution, WORD *pointSize,
                           LPWSTR faceName)
{
    int points = resolution > 0 ? MulDiv(font->lfHeight, 72, resolution) : 0;
    if (points < 0)
        points = -points;
    *pointSize = (WORD)(points ? points : 8);
    StrCpyNW(faceName, font->lfFaceName, DIALOG_FACE_LENGTH);
}

BOOL GetThemeDialogFont(WORD *pointSize, LPWSTR faceName)
{
    HDC screen = GetDC(NULL);
    int resolution = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);

    LOGFONTW font;
    if (!GetThemeMessageFont(L"WINDOWSTYLE;WINDOW", &font))
        return FALSE;
    ThemeFontToDialogFont(&font, resolution, pointSize, faceName);
    return TRUE;
}

LPDLGTEMPLATEW LoadDialogTemplate(HINSTANCE instance, UINT templateId)
{
    HRSRC resource;
    HGLOBAL loaded;
    const void *data;
    DWORD size;
    DWORD room = 0;
    WORD pointSize = 0;
    WCHAR face[DIALOG_FACE_LENGTH] = L"";
    BOOL themed;
    TEMPLATE_LAYOUT layout;
    OwnedLocal<BYTE> copy;

    resource = FindResourceW(instance, MAKEINTRESOURCEW(templateId), RT_DIALOG);
    if (!resource)
        return NULL;
    loaded = LoadResource(instance, resource);
    if (!loaded)
        return NULL;
    data = LockResource(loaded);
    size = SizeofResource(instance, resource);
    if (!data || !size || size > MAX_TEMPLATE_SIZE) {
        FreeResource(loaded);
        return NULL;
    }

    // The room behind the data is what the font block can grow by: the whole
    // new block plus the realignment of the items.
    themed = GetThemeDialogFont(&pointSize, face);
    if (themed)
        room = EXTENDED_FONT_PREFIX + sizeof(WCHAR) * (lstrlenW(face) + 1) + 3;

    copy.Reset((BYTE *)LocalAlloc(LMEM_ZEROINIT, size + room));
    if (copy) {
        CopyMemory(copy, data, size);
        if (!ParseDialogTemplate(copy, size, &layout))
            copy.Reset();
        else if (themed)
            RewriteDialogTemplate(copy, size, size + room, pointSize, face);
    }
    FreeResource(loaded);
    return (LPDLGTEMPLATEW)copy.Detach();
}

INT_PTR RunModalDialog(UINT templateId, HWND owner, DLGPROC dialogProc, LPARAM parameter)
{
    OwnedLocal<DLGTEMPLATE> copy(LoadDialogTemplate(AppInstance, templateId));

    // No template is no dialog: the load's error stays for the caller.
    if (!copy)
        return -1;
    return DialogBoxIndirectParamW(AppInstance, copy, owner, dialogProc, parameter);
}
