// Clamping a saved window placement into the work area.
#include <gtest/gtest.h>

#include "app/app.h"
#include "test_support.h"

namespace {

RECT WorkArea()
{
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

TEST(ClampWindowPlacement, EmptyRecordLeavesTheDefaults)
{
    const WINDOW_PLACEMENT_RECORD records[] = {
        { 0, 0, 0, 0, 0 }, { 100, 100, 100, 400, 0 }, { 100, 100, 400, 100, 1 },
    };
    for (const auto &record : records) {
        int x = -7, y = -7, width = -7, height = -7;
        EXPECT_FALSE(ClampWindowPlacement(&record, &x, &y, &width, &height));
        EXPECT_EQ(-7, x);
        EXPECT_EQ(-7, y);
        EXPECT_EQ(-7, width);
        EXPECT_EQ(-7, height);
    }
}

TEST(ClampWindowPlacement, NormalWindowIsMovedIntoTheWorkAreaKeepingItsSize)
{
    RECT w = WorkArea();
    struct {
        const char *title;
        WINDOW_PLACEMENT_RECORD record;
        int x, y;
    } cases[] = {
        { "inside stays", { w.left + 50, w.top + 60, w.left + 650, w.top + 560, 0 },
          w.left + 50, w.top + 60 },
        { "right of the work area", { w.right + 100, w.top + 10, w.right + 700, w.top + 510, 0 },
          w.right - 600, w.top + 10 },
        { "below the work area", { w.left + 10, w.bottom + 5, w.left + 610, w.bottom + 505, 0 },
          w.left + 10, w.bottom - 500 },
        { "above and left", { w.left - 300, w.top - 200, w.left + 300, w.top + 300, 0 },
          w.left, w.top },
    };
    for (const auto &c : cases) {
        int x, y, width, height;
        ASSERT_TRUE(ClampWindowPlacement(&c.record, &x, &y, &width, &height)) << c.title;
        EXPECT_EQ(c.x, x) << c.title;
        EXPECT_EQ(c.y, y) << c.title;
        EXPECT_EQ(c.record.right - c.record.left, width) << c.title;
        EXPECT_EQ(c.record.bottom - c.record.top, height) << c.title;
    }
}

// Saved on a larger screen: the title bar must stay reachable, so the
// top-left corner is inside the work area and the window shrinks to fit.
TEST(ClampWindowPlacement, NormalWindowLargerThanTheWorkAreaShrinksWithItsCornerInside)
{
    RECT w = WorkArea();
    int workWidth = w.right - w.left;
    int workHeight = w.bottom - w.top;
    struct {
        const char *title;
        WINDOW_PLACEMENT_RECORD record;
        int x, y, width, height;
    } cases[] = {
        { "wider", { w.left + 20, w.top + 20, w.left + 20 + workWidth + 400, w.top + 520, 0 },
          w.left, w.top + 20, workWidth, 500 },
        { "taller", { w.left + 30, w.top + 40, w.left + 630, w.top + 40 + workHeight + 300, 0 },
          w.left + 30, w.top, 600, workHeight },
        { "both, above and left", { w.left - 500, w.top - 400, w.right + 500, w.bottom + 400, 0 },
          w.left, w.top, workWidth, workHeight },
        { "both, below and right", { w.right - 10, w.bottom - 10, w.right + workWidth + 90,
          w.bottom + workHeight + 90, 0 }, w.left, w.top, workWidth, workHeight },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        int x, y, width, height;
        ASSERT_TRUE(ClampWindowPlacement(&c.record, &x, &y, &width, &height));
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
        EXPECT_EQ(c.width, width);
        EXPECT_EQ(c.height, height);
    }
}

TEST(ClampWindowPlacement, MaximizedWindowRestoresAtTheWorkAreaCorner)
{
    RECT w = WorkArea();
    int workWidth = w.right - w.left;
    int workHeight = w.bottom - w.top;
    struct {
        const char *title;
        WINDOW_PLACEMENT_RECORD record;
        int x, y, width, height;
    } cases[] = {
        { "fits", { 300, 200, 900, 700, 1 }, w.left, w.top, 600, 500 },
        { "too big is fitted", { 0, 0, workWidth + 400, workHeight + 300, 1 },
          w.left, w.top, workWidth, workHeight },
    };
    for (const auto &c : cases) {
        int x, y, width, height;
        ASSERT_TRUE(ClampWindowPlacement(&c.record, &x, &y, &width, &height)) << c.title;
        EXPECT_EQ(c.x, x) << c.title;
        EXPECT_EQ(c.y, y) << c.title;
        EXPECT_EQ(c.width, width) << c.title;
        EXPECT_EQ(c.height, height) << c.title;
    }
}

TEST(ClampWindowPlacement, MaximizedWindowOutsideTheWorkAreaGetsASquareAtTheRight)
{
    RECT w = WorkArea();
    int workWidth = w.right - w.left;
    int workHeight = w.bottom - w.top;
    // A negative size never intersects the work area.
    WINDOW_PLACEMENT_RECORD record = { 500, 500, 400, 400, 1 };
    int x, y, width, height;
    ASSERT_TRUE(ClampWindowPlacement(&record, &x, &y, &width, &height));
    int expectedHeight = workHeight - 32;
    int expectedWidth = std::min(expectedHeight, workWidth - 32);
    EXPECT_EQ(w.top + 16, y);
    EXPECT_EQ(expectedHeight, height);
    EXPECT_EQ(expectedWidth, width);
    EXPECT_EQ(w.right - expectedWidth - 16, x);
}

}  // namespace
