// A stand-in for the security settings of services, which Wine does not
// enforce (WINE_GAP_NO_SERVICE_SECURITY).
//
// On Windows every service has a security descriptor, and OpenServiceW
// grants a handle only when the descriptor allows every right asked for:
// "If the caller does not have the requested access, the function fails
// with ERROR_ACCESS_DENIED" (OpenServiceW, and Service Security and Access
// Rights, https://learn.microsoft.com/windows/win32/services/service-security-and-access-rights).
// The security services (the antivirus and its network inspection, the
// security center) grant administrators only some rights; a service started
// as protected refuses ChangeServiceConfig(2), ControlService and
// DeleteService to every unprotected caller (SERVICE_LAUNCH_PROTECTED_INFO,
// https://learn.microsoft.com/windows/win32/api/winsvc/ns-winsvc-service_launch_protected_info).
// Wine opens every service with whatever an administrator asks for.
//
// ScopedServiceRights replaces the test executable's import slots of
// OpenServiceW and OpenSCManagerW for its lifetime (over whatever another
// double put there):
//   OpenServiceW: records the name and the access asked for; a service
//   given a granted mask (Grant) fails with ERROR_ACCESS_DENIED and no
//   handle when the access asks for any right outside it; otherwise the
//   call goes on to the function the slot held.
//   OpenSCManagerW: records the access asked for and goes on.
// Install and remove on the test's main thread; the doubles may be called
// from any thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// What a protected security service grants an administrator: reading its
// configuration, state and dependents, and starting it; stopping, pausing,
// changing and deleting it are refused.
const DWORD PROTECTED_SERVICE_RIGHTS = READ_CONTROL | SERVICE_QUERY_CONFIG |
                                       SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                       SERVICE_INTERROGATE | SERVICE_START;

struct RecordedOpen {
    std::wstring service;   // empty for the manager
    DWORD access;
};

class ScopedServiceRights
{
public:
    ScopedServiceRights();
    ~ScopedServiceRights();
    ScopedServiceRights(const ScopedServiceRights &) = delete;
    ScopedServiceRights &operator=(const ScopedServiceRights &) = delete;

    bool installed() const { return installed_; }
    // The rights the named service grants from now on.
    void Grant(const std::wstring &service, DWORD rights);
    // Every open since the double was installed or last cleared, in order.
    std::vector<RecordedOpen> Opens() const;
    void ClearOpens();

private:
    bool installed_;
};
