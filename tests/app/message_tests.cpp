// Message boxes from the string table: formatting, caption, the answer, and
// the system's text for the last error.
#include <windows.h>

#include <gtest/gtest.h>

#include <shlwapi.h>

#include "app/app.h"
#include "ui/ui.h"
#include "resources/resource.h"
#include "test_support.h"
#include "window_actions.h"

namespace {

TEST(ShowMessage, MissingTextShowsNothingAndAnswersZero)
{
    MessageBoxDriver driver;
    EXPECT_EQ(0, ShowMessage(AppInstance, NULL, FALSE, MB_ICONEXCLAMATION, 999, IDS_APP_CAPTION));
    EXPECT_TRUE(driver.Boxes().empty());
}

TEST(ShowMessage, FormatsArgumentsAndReturnsTheButtonPressed)
{
    for (int answer : { IDYES, IDNO }) {
        MessageBoxDriver driver({ answer });
        int result = ShowMessage(AppInstance, NULL, FALSE, MB_YESNO | MB_ICONEXCLAMATION,
                                 IDS_START_DEPENDENCY_ASK, IDS_APP_CAPTION, L"Alpha", L"内部标识");
        EXPECT_EQ(answer, result);
        ASSERT_EQ(1u, driver.Boxes().size());
        EXPECT_EQ(L"Kelvane", driver.Boxes()[0].caption);
        EXPECT_EQ(L"要启动 Alpha 必需要先启动 内部标识，是否继续？", driver.Boxes()[0].text);
    }
}

TEST(ShowMessage, NumbersAndNoCaption)
{
    MessageBoxDriver driver;
    ShowMessage(AppInstance, NULL, FALSE, MB_ICONEXCLAMATION, IDS_SERVICE_EXIT_CODE, -1,
                L"svc", 1234);
    ASSERT_EQ(1u, driver.Boxes().size());
    EXPECT_EQ(L"", driver.Boxes()[0].caption);
    EXPECT_EQ(L"所请求的 svc 服务报告了一个错误，可能指定服务操作失败（WIN32_EXIT_CODE:1234）。",
              driver.Boxes()[0].text);
}

// A service's name is what another program stored: a direction override in
// it must not turn the sentence around it, and a line break of the text stays.
TEST(ShowMessage, ShowsHiddenCharactersOfANameAsCodePoints)
{
    MessageBoxDriver driver({ IDNO });
    ShowMessage(AppInstance, NULL, FALSE, MB_YESNO | MB_ICONEXCLAMATION, IDS_START_DEPENDENCY_ASK,
                IDS_APP_CAPTION, L"Alpha\x202E" L"exe.txt", L"B\x200B");
    ASSERT_EQ(1u, driver.Boxes().size());
    EXPECT_EQ(L"要启动 Alpha[U+202E]exe.txt 必需要先启动 B[U+200B]，是否继续？",
              driver.Boxes()[0].text);
}

TEST(ShowMessage, AppendsTheSystemTextOfTheLastError)
{
    for (DWORD error : { (DWORD)ERROR_ACCESS_DENIED, (DWORD)ERROR_SERVICE_DOES_NOT_EXIST }) {
        std::wstring system = SystemText(error);
        ASSERT_FALSE(system.empty());
        // The box shows it trimmed of white space on a line of its own.
        while (!system.empty() && wcschr(L" \a\b\f\n\r\t\v", system.back()))
            system.pop_back();
        std::wstring expected = L"发生运行时错误。\n" + system;
        wchar_t last = expected.back();
        if (iswalnum(last) || last == L'"' || last == L'\'')
            expected += L".";

        MessageBoxDriver driver;
        SetLastError(error);
        ShowMessage(AppInstance, NULL, TRUE, MB_ICONEXCLAMATION, IDS_RUNTIME_ERROR,
                    IDS_APP_CAPTION);
        ASSERT_EQ(1u, driver.Boxes().size());
        EXPECT_EQ(expected, driver.Boxes()[0].text) << error;
    }
}

TEST(ShowMessage, ErrorWithoutSystemTextShowsTheMessageAlone)
{
    MessageBoxDriver driver;
    SetLastError(0x2000ABCD);       // an application-defined code with no system text
    ShowMessage(AppInstance, NULL, TRUE, MB_ICONEXCLAMATION, IDS_RUNTIME_ERROR, IDS_APP_CAPTION);
    ASSERT_EQ(1u, driver.Boxes().size());
    EXPECT_EQ(L"发生运行时错误。", driver.Boxes()[0].text);
}

}  // namespace
