// The checks of the add and modify form, over the values of its fields: the
// dialog shows the message of the first that fails and puts the focus into
// its field; another caller reports it its own way.
#include "services/services.h"

#include <shlwapi.h>
#include <string.h>

#include "resources/resource.h"

#define FIELD_BLANKS L"\n\r\t "

// The checks in their order.
enum {
    CHECK_DISPLAY_NAME_GIVEN,
    CHECK_DISPLAY_NAME_LENGTH,
    CHECK_SERVICE_NAME_GIVEN,
    CHECK_SERVICE_NAME_LENGTH,
    CHECK_SERVICE_NAME_CHARACTERS,
    CHECK_SERVICE_NAME_FREE,
    CHECK_PROGRAM_GIVEN,
    CHECK_PROGRAM_FULL_PATH,
    CHECK_PROGRAM_FILE,
    CHECK_HOST_CONFIGURED,
    CHECK_COUNT
};

UINT FormFieldNameText(int field)
{
    switch (field) {
    case FORM_FIELD_DISPLAY_NAME:
        return IDS_FIELD_DISPLAY_NAME;
    case FORM_FIELD_SERVICE_NAME:
        return IDS_FIELD_SERVICE_NAME;
    case FORM_FIELD_PROGRAM_PATH:
        return IDS_FIELD_PROGRAM_PATH;
    default:
        return 0;
    }
}

// A copy of the text without blanks around it; NULL for a text that is
// blank (or a copy that cannot be made).
static LPWSTR TrimmedCopy(LPCWSTR text)
{
    int length = text ? lstrlenW(text) : 0;
    OwnedLocal<WCHAR> copy(AllocateLocal<WCHAR>(length + 1));

    if (!copy || !length)
        return NULL;
    memcpy(copy.Get(), text, (length + 1) * sizeof(WCHAR));
    StrTrimW(copy, FIELD_BLANKS);
    if (!copy.Get()[0])
        return NULL;
    return copy.Detach();
}

BOOL TrimProgramPath(LPCWSTR text, LPWSTR path, int capacity)
{
    OwnedLocal<WCHAR> copy(TrimmedCopy(text));

    path[0] = L'\0';
    if (!copy)
        return FALSE;
    StripEnclosingQuotes(copy);
    if (!copy.Get()[0] || lstrlenW(copy) >= capacity)
        return FALSE;
    lstrcpynW(path, copy, capacity);
    return TRUE;
}

// Letters, digits and the underscore; Latin-1 by its own classes, every
// other character by the system's character types.
static BOOL IsNameCharacter(WCHAR c)
{
    WORD type = 0;

    if (c == L'_')
        return TRUE;
    if (c <= 0xFF) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
               (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8 ||
               (c >= L'0' && c <= L'9') || c == 0xB2 || c == 0xB3 || c == 0xB9;
    }
    if (!GetStringTypeW(CT_CTYPE1, &c, 1, &type) || (type & C1_SPACE))
        return FALSE;
    return (type & (C1_ALPHA | C1_UPPER | C1_LOWER | C1_DIGIT)) != 0;
}

BOOL IsValidServiceName(LPCWSTR name)
{
    if (!name || !name[0])
        return FALSE;
    LPCWSTR end = name + lstrlenW(name);
    for (LPCWSTR at = name; at < end; at = CharNextW(at))
        if (!IsNameCharacter(*at))
            return FALSE;
    return TRUE;
}

static BOOL HasLengthWithin(LPCWSTR text, int low, int high)
{
    int length = text ? lstrlenW(text) : 0;
    return length >= low && length <= high;
}

// A program named without any folder, found where the system looks for
// programs (Kelvane's folder, the current folder, the system folders, PATH).
// FALSE for a name that is not found and for a path relative to a folder,
// which names no fixed file.
static BOOL ResolveProgramName(LPCWSTR name, LPWSTR full, int capacity)
{
    DWORD length;

    if (!name[0] || PathFindFileNameW(name) != name)
        return FALSE;
    length = SearchPathW(NULL, name, L".exe", (DWORD)capacity, full, NULL);
    return length > 0 && length < (DWORD)capacity;
}

// Fills the fault of a check and answers FALSE.
static BOOL Fault(SERVICE_FORM_FAULT *fault, int check, int field, UINT message, int low = 0,
                  int high = 0, BOOL question = FALSE)
{
    fault->check = check;
    fault->field = field;
    fault->message = message;
    fault->low = low;
    fault->high = high;
    fault->question = question;
    return FALSE;
}

BOOL CheckServiceForm(const SERVICE_CONNECTION *connection, const SERVICE_FORM_TEXTS *texts,
                      int firstCheck, SERVICE_FORM_FAULT *fault, LPWSTR fullPath)
{
    BOOL selfBuilt = texts->kind == FORM_KIND_SELF_BUILT;
    // Room for the typed path or a full path found for it.
    int programCapacity = (texts->programPath ? lstrlenW(texts->programPath) : 0) + MAX_PATH;
    OwnedLocal<WCHAR> program(AllocateLocal<WCHAR>(programCapacity));
    BOOL programGiven = program && TrimProgramPath(texts->programPath, program, programCapacity);

    ZeroMemory(fault, sizeof(*fault));
    fullPath[0] = L'\0';
    for (int check = firstCheck; check < CHECK_COUNT; check++) {
        // A program kept as stored is not the form's to check.
        if (texts->programHeld && (check == CHECK_PROGRAM_GIVEN ||
                                   check == CHECK_PROGRAM_FULL_PATH || check == CHECK_PROGRAM_FILE))
            continue;
        switch (check) {
        case CHECK_DISPLAY_NAME_GIVEN: {
            OwnedLocal<WCHAR> trimmed(TrimmedCopy(texts->displayName));
            if (!trimmed)
                return Fault(fault, check, FORM_FIELD_DISPLAY_NAME, IDS_REQUIRED_FIELD);
            break;
        }
        case CHECK_DISPLAY_NAME_LENGTH:
            if (!HasLengthWithin(texts->displayName, 1, texts->displayNameLimit))
                return Fault(fault, check, FORM_FIELD_DISPLAY_NAME, IDS_LENGTH_RANGE, 1,
                             texts->displayNameLimit);
            break;
        case CHECK_SERVICE_NAME_GIVEN: {
            OwnedLocal<WCHAR> trimmed(TrimmedCopy(texts->serviceName));
            if (!trimmed)
                return Fault(fault, check, FORM_FIELD_SERVICE_NAME, IDS_REQUIRED_FIELD);
            break;
        }
        case CHECK_SERVICE_NAME_LENGTH:
            if (!HasLengthWithin(texts->serviceName, 1, texts->serviceNameLimit))
                return Fault(fault, check, FORM_FIELD_SERVICE_NAME, IDS_LENGTH_RANGE, 1,
                             texts->serviceNameLimit);
            break;
        case CHECK_SERVICE_NAME_CHARACTERS:
            if (!IsValidServiceName(texts->serviceName))
                return Fault(fault, check, FORM_FIELD_SERVICE_NAME, IDS_NAME_CHARACTERS);
            break;
        case CHECK_SERVICE_NAME_FREE:
            if (texts->isNew && ServiceExists(connection, texts->serviceName))
                return Fault(fault, check, FORM_FIELD_SERVICE_NAME, IDS_NAME_TAKEN);
            break;
        case CHECK_PROGRAM_GIVEN:
            if (!programGiven)
                return Fault(fault, check, FORM_FIELD_PROGRAM_PATH, IDS_REQUIRED_FIELD);
            break;
        case CHECK_PROGRAM_FULL_PATH:
            // The host starts a self-built service's program from its own
            // folder: a relative path is made full (and shown so) or refused.
            // Another computer's search path is not this one's: there only a
            // full path names the program.
            if (selfBuilt && PathIsRelativeW(program)) {
                if (IsRemoteConnection(connection) ||
                    !ResolveProgramName(program, fullPath, MAX_PATH))
                    return Fault(fault, check, FORM_FIELD_PROGRAM_PATH, IDS_FULL_PATH_REQUIRED);
                lstrcpynW(program, fullPath, programCapacity);
            }
            break;
        case CHECK_PROGRAM_FILE: {
            // Another computer's program is looked at through its
            // administrative share.
            WCHAR reached[MAX_PATH];
            LPCWSTR file = IsRemoteConnection(connection) &&
                                   AdministrativeSharePath(connection, program, reached,
                                                           _countof(reached))
                               ? reached : program;
            if (!PathFileExistsW(file))
                return Fault(fault, check, FORM_FIELD_PROGRAM_PATH, IDS_FILE_MISSING_ASK, 0, 0,
                             TRUE);
            if (texts->kind == FORM_KIND_SYSTEM && IsServiceProgram(file) != PROGRAM_IS_SERVICE)
                return Fault(fault, check, FORM_FIELD_PROGRAM_PATH, IDS_NOT_SERVICE_PROGRAM_ASK,
                             0, 0, TRUE);
            break;
        }
        case CHECK_HOST_CONFIGURED:
            if (selfBuilt && !IsValidServiceProgram(texts->hostPath))
                return Fault(fault, check, FORM_FIELD_NONE, IDS_SRVANY_NOT_CONFIGURED);
            break;
        }
    }
    return TRUE;
}
