// What the information sheet tests share: services made for a test and
// removed after it, the main window with a row selected, and the sheet
// opened through the main window's command, on any of its pages.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "service_fixture.h"
#include "test_support.h"
#include "window_actions.h"

const DWORD STATE_TIMEOUT_MS = 10000;

bool SetDescription(const std::wstring &name, const std::wstring &description);
// The dependents the Service Control Manager lists for the service, with the
// main list's short state text of each one's present state.
std::vector<std::pair<std::wstring, std::wstring>> ExpectedDependents(const std::wstring &name);

// Brings a page of the open sheet to the front as a click on its tab does;
// the page.
HWND ShowPage(HWND sheet, int index);

class SheetTestBase : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A test service, deleted after the test.
    std::wstring Create(const wchar_t *prefix, const TestServiceOptions &options = {});
    // Refills the list and selects only the service's row.
    void Select(const std::wstring &name);
    // Command 40022 on the selected row; inspect sees the sheet once it is up,
    // then 确定 closes it. Answers how many sheets were shown.
    int OpenSheet(std::function<void(HWND)> inspect);
    // Selects the service, opens its sheet on page index (SHEET_PAGE_) and
    // runs act there, with the message boxes answered in order and recorded.
    std::vector<RecordedMessageBox> OnPage(const std::wstring &name, int index,
                                           std::function<void(HWND page)> act,
                                           std::vector<int> answers = {});

    std::vector<std::wstring> created;
    std::vector<std::wstring> files;
};
