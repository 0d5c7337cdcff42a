// Files and folders a test makes, and the registry values it changes for a
// while: each is removed or put back when the test ends, however it ends,
// and what a killed run left behind goes at the start of the next run.
#ifndef KELVANE_TEST_FILES_H
#define KELVANE_TEST_FILES_H

#include <windows.h>

#include <string>

// A new folder under the temporary folder, named like the test services
// (KvT_<prefix>_<pid>_<counter>), so that it is never one an earlier run
// left. It is removed with its contents when the test executable ends.
std::wstring NewTestFolder(const wchar_t *prefix);

// A file or folder name of the same form in the given folder (with a
// trailing backslash): KvT_<prefix>_<pid>_<counter><extension>.
std::wstring NewTestPath(const std::wstring &folder, const wchar_t *prefix,
                         const wchar_t *extension);

// Deletes a file, or a folder with everything in it.
bool DeleteTestPath(const std::wstring &path);

// Deletes the file or folder when it goes out of scope.
class ScopedTestPath {
public:
    explicit ScopedTestPath(std::wstring path) : path_(std::move(path)) {}
    ~ScopedTestPath() { DeleteTestPath(path_); }
    ScopedTestPath(const ScopedTestPath &) = delete;
    ScopedTestPath &operator=(const ScopedTestPath &) = delete;
    const std::wstring &path() const { return path_; }

private:
    std::wstring path_;
};

// Deletes an HKCU or HKLM key with all its subkeys when it goes out of scope.
class ScopedRegistryTree {
public:
    ScopedRegistryTree(HKEY root, std::wstring path) : root_(root), path_(std::move(path)) {}
    ~ScopedRegistryTree();
    ScopedRegistryTree(const ScopedRegistryTree &) = delete;
    ScopedRegistryTree &operator=(const ScopedRegistryTree &) = delete;

private:
    HKEY root_;
    std::wstring path_;
};

// Removes the KvT_ files and folders in the temporary folders (the user's
// and the Windows folder's), and the settings keys HKCU\SOFTWARE\KvT_* of
// programs copied under such names, left by test processes that no longer
// run, and
// (with includeOwn, as at the start of a run) those named for this process.
// Answers how many went.
int RemoveLeftoverTestFiles(bool includeOwn);

// Sets the default value of an HKLM key for a while, keeping the old value
// beside it (value KvTSavedValue) until it is put back, so that a run killed
// before it could put the value back leaves what the next run restores.
class ScopedRegistryDefault {
public:
    ScopedRegistryDefault(const std::wstring &path, const std::wstring &value);
    ~ScopedRegistryDefault();
    ScopedRegistryDefault(const ScopedRegistryDefault &) = delete;
    ScopedRegistryDefault &operator=(const ScopedRegistryDefault &) = delete;
    bool Set() const { return set_; }

private:
    std::wstring path_;
    bool set_ = false;
};

// Puts back the default value of every key a killed run left changed
// (among the keys tests change: the shell's URL protocols). Answers how
// many it put back.
int RestoreRegistryDefaults();

#endif
