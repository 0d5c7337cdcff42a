// The lists of service names kvsetup.exe hands to the installer: UTF-16LE
// text without a byte-order mark, one name a line, each line ended by CR LF,
// which the installer reads with FileReadUTF16LE.
#include "setup/setup.h"

#include <strsafe.h>

void AddName(SERVICE_NAME_LIST *list, LPCWSTR name)
{
    // Empty names are skipped and names beyond HOSTED_LIST_CAPACITY are dropped without notice; a
    // name longer than HOSTED_NAME_LENGTH - 1 characters is cut short by StringCchCopyW.
    if (list->count < HOSTED_LIST_CAPACITY && name[0])
        StringCchCopyW(list->names[list->count++], HOSTED_NAME_LENGTH, name);
}

BOOL WriteNameList(LPCWSTR file, const SERVICE_NAME_LIST *list)
{
    HANDLE handle = CreateFileW(file, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    BOOL answer = TRUE;
    DWORD written;

    if (handle == INVALID_HANDLE_VALUE)
        return FALSE;
    // The loop stops at the first failed write, but CREATE_ALWAYS has already emptied the file, so
    // a failure can leave a partial list behind.
    for (int i = 0; i < list->count && answer; i++) {
        DWORD bytes = (DWORD)lstrlenW(list->names[i]) * sizeof(WCHAR);
        answer = WriteFile(handle, list->names[i], bytes, &written, NULL) && written == bytes &&
                 WriteFile(handle, L"\r\n", 2 * sizeof(WCHAR), &written, NULL);
    }
    CloseHandle(handle);
    return answer;
}

BOOL ReadNameList(LPCWSTR file, SERVICE_NAME_LIST *list)
{
    HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD size, read = 0;
    LPWSTR text;
    BOOL answer = FALSE;

    // The count is reset first, so any failure leaves the caller an empty list.
    list->count = 0;
    if (handle == INVALID_HANDLE_VALUE)
        return FALSE;
    size = GetFileSize(handle, NULL);
    // LPTR zeroes the extra WCHAR, which ends the text for the scanning loops.
    text = (LPWSTR)LocalAlloc(LPTR, size + sizeof(WCHAR));
    if (text && size != INVALID_FILE_SIZE && ReadFile(handle, text, size, &read, NULL) && read == size) {
        LPWSTR line = text;
        if (*line == 0xFEFF)
            line++;
        while (*line) {
            LPWSTR end = line;
            // For "a\r\nb", the CR ends "a" and the LF then yields an empty line, which AddName
            // skips, giving two names.
            while (*end && *end != L'\r' && *end != L'\n')
                end++;
            WCHAR saved = *end;
            *end = L'\0';
            AddName(list, line);
            if (!saved)
                break;
            line = end + 1;
        }
        answer = TRUE;
    }
    LocalFree(text);
    CloseHandle(handle);
    return answer;
}
