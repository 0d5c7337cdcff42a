// Small owning types: each holds one handle or block and releases it when it
// goes out of scope, in place of cleanup labels. Releasing never changes the
// thread's last error, so a function may return FALSE right after a failed
// call and its caller still reads that call's error.
#ifndef KELVANE_BASE_OWNED_H
#define KELVANE_BASE_OWNED_H

#include <windows.h>

template <typename TRAITS>
class Owned {
public:
    typedef typename TRAITS::Type Type;

    Owned() : value_(TRAITS::Empty()) {}
    explicit Owned(Type value) : value_(value) {}
    ~Owned() { Reset(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    Type Get() const { return value_; }
    operator Type() const { return value_; }
    BOOL IsSet() const { return value_ != TRAITS::Empty(); }

    // Releases what is held and takes the new value.
    void Reset(Type value = TRAITS::Empty())
    {
        if (value_ != TRAITS::Empty() && value_ != value) {
            DWORD error = GetLastError();
            TRAITS::Release(value_);
            SetLastError(error);
        }
        value_ = value;
    }
    // For a call that returns the value through a pointer: what is held is
    // released first.
    Type *Receive()
    {
        Reset();
        return &value_;
    }
    // Gives the value up: the caller owns it from now on.
    Type Detach()
    {
        Type value = value_;
        value_ = TRAITS::Empty();
        return value;
    }

private:
    Type value_;
};

struct SERVICE_HANDLE_TRAITS {
    typedef SC_HANDLE Type;
    static SC_HANDLE Empty() { return NULL; }
    static void Release(SC_HANDLE handle) { CloseServiceHandle(handle); }
};

struct KEY_TRAITS {
    typedef HKEY Type;
    static HKEY Empty() { return NULL; }
    static void Release(HKEY key) { RegCloseKey(key); }
};

// Threads, events, file mappings: handles whose empty value is NULL.
struct HANDLE_TRAITS {
    typedef HANDLE Type;
    static HANDLE Empty() { return NULL; }
    static void Release(HANDLE handle) { CloseHandle(handle); }
};

// Files, whose empty value is INVALID_HANDLE_VALUE.
struct FILE_TRAITS {
    typedef HANDLE Type;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Release(HANDLE handle) { CloseHandle(handle); }
};

// Modules loaded with LoadLibrary(Ex).
struct MODULE_TRAITS {
    typedef HMODULE Type;
    static HMODULE Empty() { return NULL; }
    static void Release(HMODULE module) { FreeLibrary(module); }
};

// Blocks from GlobalAlloc, which the clipboard takes over.
struct GLOBAL_TRAITS {
    typedef HGLOBAL Type;
    static HGLOBAL Empty() { return NULL; }
    static void Release(HGLOBAL block) { GlobalFree(block); }
};

template <typename T>
struct LOCAL_TRAITS {
    typedef T *Type;
    static T *Empty() { return NULL; }
    static void Release(T *block) { LocalFree((HLOCAL)block); }
};

typedef Owned<SERVICE_HANDLE_TRAITS> OwnedServiceHandle;
typedef Owned<KEY_TRAITS> OwnedKey;
typedef Owned<HANDLE_TRAITS> OwnedHandle;
typedef Owned<FILE_TRAITS> OwnedFile;
typedef Owned<MODULE_TRAITS> OwnedModule;
typedef Owned<GLOBAL_TRAITS> OwnedGlobal;
// Memory from LocalAlloc (the program's own blocks, and those the system
// hands over for LocalFree).
template <typename T>
using OwnedLocal = Owned<LOCAL_TRAITS<T>>;

// A LocalAlloc'ed block for count elements of T, zero-filled; NULL (with the
// error ERROR_NOT_ENOUGH_MEMORY) when there is no memory.
template <typename T>
T *AllocateLocal(SIZE_T count)
{
    return (T *)LocalAlloc(LPTR, (count ? count : 1) * sizeof(T));
}

#endif
