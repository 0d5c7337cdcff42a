// Shortening a text with a trailing ellipsis to fit a width.
#include <gtest/gtest.h>

#include "mainwindow/mainwindow.h"
#include "test_support.h"

namespace {

// Each test measures with DEFAULT_GUI_FONT in a memory DC, the same DC given to FitTextToWidth, so
// Width and the fitting agree on every pixel.
class FitTextTest : public testing::Test {
protected:
    void SetUp() override
    {
        dc = CreateCompatibleDC(NULL);
        // The previous object is kept and selected back before the DC is deleted.
        previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    }
    void TearDown() override
    {
        SelectObject(dc, previous);
        DeleteDC(dc);
    }

    int Width(const std::wstring &text)
    {
        SIZE size = {};
        GetTextExtentPoint32W(dc, text.c_str(), (int)text.size(), &size);
        return size.cx;
    }

    // Copies the text into a FIT_TEXT_LENGTH buffer, cut to FIT_TEXT_LENGTH - 1 characters, and
    // lets FitTextToWidth shorten it in place.
    std::wstring Fit(const std::wstring &text, int width)
    {
        WCHAR buffer[FIT_TEXT_LENGTH];
        wcsncpy(buffer, text.c_str(), FIT_TEXT_LENGTH - 1);
        buffer[FIT_TEXT_LENGTH - 1] = 0;
        EXPECT_TRUE(FitTextToWidth(dc, buffer, width));
        return buffer;
    }

    HDC dc;
    HGDIOBJ previous;
};

TEST_F(FitTextTest, TextThatFitsStays)
{
    const std::wstring texts[] = { L"", L"Spooler", L"远程过程调用 (RPC)" };
    // Four pixels to spare, so a text that fits must come back unchanged.
    for (const auto &text : texts)
        EXPECT_EQ(text, Fit(text, Width(text) + 4));
}

TEST_F(FitTextTest, LongTextIsCutWithTheLongestTailThatFits)
{
    const std::wstring text = L"Windows Presentation Foundation Font Cache 3.0.0.0 服务";
    const int dots3 = Width(L"...");
    const int dots1 = Width(L".");
    struct {
        const char *title;
        int width;
        std::wstring expected;
    } cases[] = {
        { "one pixel short", Width(text) + 3, L"" },
        { "room for a word", Width(L"Windows") + dots3 + 4, L"Windows..." },
        { "room for one letter and dots", Width(L"W") + dots3 + 4, L"W..." },
        { "one letter and one dot", Width(L"W") + dots1 + 4, L"W." },
        { "nothing fits", 2, L"W" },
    };
    // An empty expected text checks only the rule: a prefix of the text plus ..., no wider than
    // the width minus four pixels.
    for (const auto &c : cases) {
        std::wstring fitted = Fit(text, c.width);
        if (!c.expected.empty()) {
            EXPECT_EQ(c.expected, fitted) << c.title;
        } else {
            ASSERT_GT(fitted.size(), 3u) << c.title;
            EXPECT_EQ(L"...", fitted.substr(fitted.size() - 3)) << c.title;
            EXPECT_EQ(0u, text.find(fitted.substr(0, fitted.size() - 3))) << c.title;
            EXPECT_LE(Width(fitted), c.width - 4) << c.title;
        }
    }
}

TEST_F(FitTextTest, KeepsAtMost498Characters)
{
    std::wstring text(600, L'x');
    // Even at a width of 100000, a 600-character text comes back with 498 characters.
    std::wstring fitted = Fit(text, 100000);
    EXPECT_EQ(498u, fitted.size());
}

}  // namespace
