// Thread starts that fail on demand.
//
// The program starts its worker threads with the runtime's _beginthreadex.
// A start fails for real only when the process is out of memory or address
// space, which a test cannot bring about in a 64-bit process (and under Wine
// not even by reserving it all). ScopedThreadStartFailure replaces the test
// executable's import slot of _beginthreadex for its lifetime; while armed,
// every call fails the way the runtime fails when CreateThread does: it
// returns 0 with errno EAGAIN and the last error ERROR_NOT_ENOUGH_MEMORY.
// Disarmed, calls go to the real function, and the threads they start are
// recorded. Install and remove on the test's main thread; arm and disarm
// from any thread.
#pragma once

class ScopedThreadStartFailure
{
public:
    ScopedThreadStartFailure();
    ~ScopedThreadStartFailure();
    ScopedThreadStartFailure(const ScopedThreadStartFailure &) = delete;
    ScopedThreadStartFailure &operator=(const ScopedThreadStartFailure &) = delete;

    bool installed() const { return installed_; }
    void Arm();
    void Disarm();
    // Calls that failed while armed.
    int Failures() const;
    // Threads started while it was installed and disarmed, and whether every
    // one of them has ended.
    int Started() const;
    bool StartedThreadsEnded() const;

private:
    bool installed_;
};
