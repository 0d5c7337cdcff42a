// A stand-in for the service calls that Wine leaves incomplete: the two
// dependency queries, the dependencies a change drops, and three
// information levels of the config-2 calls.
//
// Wine stores a service's dependencies in its registry key (services in
// DependOnService, load-order groups in DependOnGroup) but answers them
// nowhere: QueryServiceConfigW returns an empty lpDependencies and
// EnumDependentServicesW always reports that nothing depends on a service.
// InstallDependencyDouble replaces the running test executable's import
// slots of those two functions with ones that answer from the registry, as
// Windows does; the program's code, linked into the test executable, calls
// them unchanged.
//
// EnumDependentServicesW (double)
//   Lists every service that depends on the given one, directly or through
//   other services: a service S depends on X when X's name is one of the
//   entries of S's DependOnService value (compared without regard to case).
//   An entry that starts with SC_GROUP_IDENTIFIER ('+') names a load-order
//   group, and entries of DependOnGroup are groups too: they make no service
//   a dependent. Only services the Service Control Manager lists are
//   considered, and their states are the manager's at the time of the call.
//   Order: deepest first, as Windows documents it ("the reverse of the
//   start order"): every service comes before each service it depends on,
//   so stopping them in array order is always allowed. Services with no
//   dependency between them keep the order of their names. The state filter
//   (SERVICE_ACTIVE, SERVICE_INACTIVE, SERVICE_STATE_ALL) chooses the
//   entries reported; a dependent carries its own dependents through
//   whatever its own state is.
//   The buffer receives the ENUM_SERVICE_STATUSW array followed by the
//   names and display names. Too small a buffer (a null buffer included)
//   fails with ERROR_MORE_DATA, the bytes needed, and no entries stored;
//   with no dependents the call succeeds with 0 entries whatever the buffer.
//   Errors: ERROR_INVALID_HANDLE for a handle the double does not know (see
//   below), ERROR_ACCESS_DENIED when the handle was opened without
//   SERVICE_ENUMERATE_DEPENDENTS, ERROR_INVALID_PARAMETER for another state
//   value or a null count pointer.
//
// QueryServiceConfigW (double)
//   Calls the real function and, when it succeeds, hands back its result
//   with lpDependencies replaced by the registry's list: the DependOnService
//   entries as stored, then each DependOnGroup entry with '+' before it, as
//   a double-NUL list; no dependencies give an empty string (never null).
//   The size probe and too small a buffer fail with
//   ERROR_INSUFFICIENT_BUFFER and the bytes needed for the whole block; the
//   block is packed into the caller's buffer (structure, binary path,
//   load-order group, dependencies, start name, display name) and every
//   string pointer points into it. A failure of the real call is returned
//   as it is.
//
// ChangeServiceConfig2W and QueryServiceConfig2W (doubles)
//   Wine 8.0 fails SERVICE_CONFIG_DELAYED_AUTO_START_INFO and
//   SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, and accepts
//   SERVICE_CONFIG_FAILURE_ACTIONS without keeping it (the query fails
//   afterwards). The doubles keep those three levels per service name, in
//   memory, for as long as the double is installed; every other level goes
//   to the real functions unchanged.
//   Change: needs SERVICE_CHANGE_CONFIG; a null lpInfo changes nothing and
//   succeeds. For the failure actions a null lpRebootMsg or lpCommand
//   leaves that text as it is and an empty one removes it; a null
//   lpsaActions leaves the actions and the reset period as they are (its
//   cActions and dwResetPeriod are ignored); cActions 0 with an array
//   removes both. A restart action needs SERVICE_START on the handle, a
//   reboot action the shutdown privilege enabled in the caller's token
//   (otherwise ERROR_ACCESS_DENIED); an unknown action type fails with
//   ERROR_INVALID_PARAMETER. A refused change keeps everything.
//   The delayed start is kept whatever the start type (Windows ignores it
//   unless the start is automatic).
//   Query: needs SERVICE_QUERY_CONFIG. The bytes needed go to
//   *pcbBytesNeeded; a null buffer or too small a one fails with
//   ERROR_INSUFFICIENT_BUFFER. The failure actions are packed into the
//   buffer: the structure, the action array, the reboot message and the
//   command; a missing array or text is a null pointer. Nothing stored
//   reads as no delay, no actions, reset period 0 and the flag off.
//
// ChangeServiceConfigW (double), and the levels ChangeServiceConfig2W
// passes on to Wine
//   Wine 8.0 drops a service's DependOnService and DependOnGroup values at
//   every change of its configuration (ChangeServiceConfigW without
//   dependencies, ChangeServiceConfig2W of a description); on Windows such a
//   change leaves them alone. The doubles call the real function and, when
//   it succeeds (and ChangeServiceConfigW had a null lpDependencies), write
//   the two values back as they were before the call.
//
// Service names of handles: neither call tells a service's name from its
// handle, so OpenServiceW, CreateServiceW and CloseServiceHandle are
// replaced too: the first two note the name and access of every handle they
// return, the last forgets it before the handle is closed (the manager
// reuses handle values at once). A handle opened before the double was
// installed is unknown to it.
//
// Install and remove from the test's main thread while no other thread
// calls the service functions; the doubles themselves may be called from any
// thread.
#pragma once

#include <windows.h>

// Replaces the import slots; true when the slots of EnumDependentServicesW,
// QueryServiceConfigW, OpenServiceW and CloseServiceHandle were all found
// (ChangeServiceConfigW, ChangeServiceConfig2W and QueryServiceConfig2W are
// replaced where the executable imports them)
// and replaced (and on a second call while installed). On false nothing is
// left replaced.
bool InstallDependencyDouble();

// Puts the real functions back into every replaced slot and forgets all
// handles and every kept setting. Does nothing when the double is not installed.
void RemoveDependencyDouble();

bool DependencyDoubleInstalled();

// Installs the double for a scope. Does not nest: the end of the scope
// removes the double whoever installed it.
class ScopedDependencyDouble
{
public:
    ScopedDependencyDouble() : installed_(InstallDependencyDouble()) {}
    ~ScopedDependencyDouble()
    {
        if (installed_)
            RemoveDependencyDouble();
    }
    ScopedDependencyDouble(const ScopedDependencyDouble&) = delete;
    ScopedDependencyDouble& operator=(const ScopedDependencyDouble&) = delete;

    bool installed() const { return installed_; }

private:
    bool installed_;
};
