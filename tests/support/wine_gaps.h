// Where Wine, on which the tests run, lacks what Windows does. A test that
// leans on such a gap states both: what Windows does, and what the test
// sees where the gap is. Each gap is probed once, at run time, on the
// system the test runs on, so the same test states Windows' behaviour and
// checks it wherever the gap is closed.
#ifndef KELVANE_WINE_GAPS_H
#define KELVANE_WINE_GAPS_H

#include <gtest/gtest.h>

#include <string>

enum WineGap {
    // EnumDependentServicesW answers that nothing depends on any service.
    WINE_GAP_NO_DEPENDENTS,
    // QueryServiceConfigW hands back an empty lpDependencies, whatever the
    // service's DependOnService holds.
    WINE_GAP_NO_DEPENDENCIES,
    // ReportEventW stores nothing: ReadEventLogW reads no event back from
    // the Application log.
    WINE_GAP_EVENT_LOG_EMPTY,
    // GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT (Ctrl+C is
    // delivered). Probed with the hosted test program beside the test.
    WINE_GAP_NO_CTRL_BREAK,
    // A child process does not inherit its parent's error mode: it starts
    // with 0. Probed with the hosted test program beside the test.
    WINE_GAP_ERROR_MODE_NOT_INHERITED,
    // A service's security descriptor is not enforced: OpenServiceW grants
    // an administrator every right asked for, even one the service's DACL
    // leaves out. Probed with a service whose DACL grants no SERVICE_STOP.
    WINE_GAP_NO_SERVICE_SECURITY,
    // OpenSCManagerW ignores the computer's name: a name no computer has
    // opens this computer's manager. Windows answers with the RPC error.
    WINE_GAP_MANAGER_IGNORES_COMPUTER,
    // RegConnectRegistryW opens the registry only for the computer's own
    // name and answers 53 for any other, even one that reaches this
    // computer ("localhost"). Windows connects through the Remote Registry.
    WINE_GAP_REGISTRY_OWN_NAME_ONLY,
    // LogonUserW answers success with a token that ImpersonateLoggedOnUser
    // does not take.
    WINE_GAP_NO_LOGON_TOKEN,
    // QueryServiceConfig2W cannot read SERVICE_CONFIG_FAILURE_ACTIONS back
    // (124), even after ChangeServiceConfig2W accepted them. Probed with a
    // test service whose actions are written and read again.
    WINE_GAP_NO_FAILURE_ACTIONS,
};

// Whether the system's own functions (not the test doubles that stand in
// for them) show the gap.
bool WineGapPresent(WineGap gap);

// Whether the test runs on the system whose own values (its fonts) some
// tests state as literals: the suite's Wine prefix (ntdll exports
// wine_get_version) at 96 DPI under code page 936. Elsewhere those tests
// skip with that reason.
bool OnTheMeasuredTestPrefix();
#define SKIP_UNLESS_ON_THE_MEASURED_TEST_PREFIX()                                             \
    do {                                                                                       \
        if (!OnTheMeasuredTestPrefix())                                                        \
            GTEST_SKIP() << "the expected values are those of the suite's Wine prefix "        \
                            "at 96 DPI under code page 936";                                   \
    } while (0)
const char *WineGapName(WineGap gap);

// Checks windowsExpectation where the system behaves as Windows does and
// wineExpectation where it shows the gap, naming the gap in the message.
#define EXPECT_UNDER_WINE_GAP(gap, windowsExpectation, wineExpectation)                        \
    do {                                                                                       \
        if (WineGapPresent(gap))                                                               \
            EXPECT_TRUE(wineExpectation)                                                       \
                << "with the Wine gap " << WineGapName(gap) << ": " #wineExpectation;          \
        else                                                                                   \
            EXPECT_TRUE(windowsExpectation) << "as on Windows: " #windowsExpectation;          \
    } while (0)

#endif
