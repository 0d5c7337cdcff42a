// Registry helpers for tests that write service keys the way Kelvane does.
#include "test_support.h"

#include <shlwapi.h>

std::wstring ServiceKeyPath(const std::wstring &serviceName)
{
    return L"SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
}

std::wstring HostingKeyPath(const std::wstring &serviceName)
{
    return ServiceKeyPath(serviceName) + L"\\Parameters";
}

bool WriteRegistryBytes(HKEY root, const std::wstring &path, const std::wstring &name,
                        DWORD type, const void *data, DWORD size)
{
    HKEY key;
    if (RegCreateKeyExW(root, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return false;
    // The registry adds a NUL to a string whose count leaves it out when one
    // follows in memory; a guard after the data keeps the value as given.
    std::vector<BYTE> bytes((const BYTE *)data, (const BYTE *)data + size);
    bytes.push_back(0xFF);
    bytes.push_back(0xFF);
    LONG status = RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool WriteUnterminatedString(HKEY root, const std::wstring &path, const std::wstring &name,
                             const std::wstring &value)
{
    return WriteRegistryBytes(root, path, name, REG_SZ, value.c_str(),
                              (DWORD)(value.size() * sizeof(WCHAR)));
}

bool DeleteRegistryTree(HKEY root, const std::wstring &path)
{
    LONG status = SHDeleteKeyW(root, path.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
