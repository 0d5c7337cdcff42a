// Clamping a saved window placement into the work area.
#include <gtest/gtest.h>

#include <algorithm>

#include "import_slots.h"

#include "app/app.h"
#include "test_support.h"

namespace {

// The primary work area as the system reports it; every expected value below is built from it, so
// the cases hold whatever the screen size or wherever the work area starts.
RECT WorkArea()
{
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// A record with no width or no height counts as nothing saved: the function answers false and
// writes none of the four outputs, so the caller keeps its own defaults.
TEST(ClampWindowPlacement, EmptyRecordLeavesTheDefaults)
{
    // The second record is 0 wide and the third 0 high; the third is marked maximized, and that
    // does not make an empty rectangle usable.
    const WINDOW_PLACEMENT_RECORD records[] = {
        { 0, 0, 0, 0, 0 }, { 100, 100, 100, 400, 0 }, { 100, 100, 400, 100, 1 },
    };
    for (const auto &record : records) {
        // -7 is a sentinel no clamp could produce from these records, so any write to an output
        // shows as a changed value.
        int x = -7, y = -7, width = -7, height = -7;
        EXPECT_FALSE(ClampWindowPlacement(&record, &x, &y, &width, &height));
        EXPECT_EQ(-7, x);
        EXPECT_EQ(-7, y);
        EXPECT_EQ(-7, width);
        EXPECT_EQ(-7, height);
    }
}

// A normal window that fits is shifted, not resized: a 600 by 500 window saved 100 pixels right of
// the work area gets x = w.right - 600, so its right edge meets the work area's, and its y stays.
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
        // The expected size is the record's own extents, so each case checks that the clamp kept
        // it exactly.
        EXPECT_EQ(c.record.right - c.record.left, width) << c.title;
        EXPECT_EQ(c.record.bottom - c.record.top, height) << c.title;
    }
}

// Saved on a larger screen: the title bar must stay reachable, so the
// top-left corner is inside the work area and the window shrinks to fit.
TEST(ClampWindowPlacement, NormalWindowLargerThanTheWorkAreaShrinksWithItsCornerInside)
{
    RECT w = WorkArea();
    // For "wider" the record is workWidth + 400 wide from w.left + 20: the corner goes to w.left
    // and the width becomes workWidth, while y and the 500 height stay because they already fit.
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

// A maximized record gives the restored rectangle: its size is kept when it fits, but its position
// is replaced by the work area's top-left corner, so { 300, 200, 900, 700 } restores as 600 by 500
// at w.left, w.top.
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
    // With no usable rectangle the clamp falls back to a box 16 pixels in from the top and right
    // edges of the work area, as wide as it is high unless the work area is too narrow.
    ASSERT_TRUE(ClampWindowPlacement(&record, &x, &y, &width, &height));
    // On a 1280 by 984 work area at 0,0 this gives height 952, width min(952, 1248) = 952, y 16
    // and x 1280 - 952 - 16 = 312.
    int expectedHeight = workHeight - 32;
    int expectedWidth = std::min(expectedHeight, workWidth - 32);
    EXPECT_EQ(w.top + 16, y);
    EXPECT_EQ(expectedHeight, height);
    EXPECT_EQ(expectedWidth, width);
    EXPECT_EQ(w.right - expectedWidth - 16, x);
}

// Two monitors side by side, as MonitorFromRect and GetMonitorInfoW
// answer them on Windows
// (https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-monitorfromrect:
// the monitor with the largest area of intersection, or with
// MONITOR_DEFAULTTONEAREST the nearest one when none intersects). The test
// display has one screen: a double at the import slots stands in for a
// second monitor right of the primary one, and for its removal.
const RECT MONITORS[2] = { { 0, 0, 1280, 1024 }, { 1280, 0, 2560, 1024 } };
// Each work area is its monitor less 40 pixels at the bottom, so a clamp against the monitor
// instead of the work area shows as a y 40 pixels larger.
const RECT WORK_AREAS[2] = { { 0, 0, 1280, 984 }, { 1280, 0, 2560, 984 } };
// How many entries of MONITORS the doubles see; 1 removes the second monitor while its rectangle
// stays in the table.
int MonitorCount = 2;
typedef BOOL(WINAPI *GET_MONITOR_INFO)(HMONITOR, LPMONITORINFO);
// The system's GetMonitorInfoW, taken from the replacement, for handles this double did not hand
// out.
GET_MONITOR_INFO RealGetMonitorInfo;

// Squared distance between two rectangles from the gap on each axis, zero on an axis where they
// overlap or touch; { 2400, 50, 3000, 550 } against the first monitor has dx = 2400 - 1280 = 1120
// and dy = 0, giving 1254400. Squaring keeps the comparison in integers.
LONG Distance(const RECT &a, const RECT &b)
{
    LONG dx = std::max({ b.left - a.right, a.left - b.right, 0L });
    LONG dy = std::max({ b.top - a.bottom, a.top - b.bottom, 0L });
    return dx * dx + dy * dy;
}

// The largest overlap wins, and the strict > leaves a tie with the lower index. For "mostly on the
// second", { 1000, 100, 1600, 600 } overlaps the first by 280 x 500 = 140000 and the second by 320
// x 500 = 160000, so the second is chosen.
HMONITOR WINAPI TwoMonitorsFromRect(LPCRECT rect, DWORD flags)
{
    int best = -1;
    LONG bestArea = 0;
    for (int i = 0; i < MonitorCount; i++) {
        RECT overlap;
        if (IntersectRect(&overlap, rect, &MONITORS[i])) {
            LONG area = (overlap.right - overlap.left) * (overlap.bottom - overlap.top);
            if (area > bestArea) {
                bestArea = area;
                best = i;
            }
        }
    }
    // No overlap: MONITOR_DEFAULTTONULL gives no monitor, MONITOR_DEFAULTTONEAREST the one with
    // the smallest Distance, and any other flag the primary at index 0.
    if (best < 0) {
        if (flags == MONITOR_DEFAULTTONULL)
            return NULL;
        best = 0;
        if (flags == MONITOR_DEFAULTTONEAREST)
            for (int i = 1; i < MonitorCount; i++)
                if (Distance(*rect, MONITORS[i]) < Distance(*rect, MONITORS[best]))
                    best = i;
    }
    // The handle is the index offset by 0x7100, which TwoMonitorsInfo subtracts again.
    return (HMONITOR)(ULONG_PTR)(0x7100 + best);
}

BOOL WINAPI TwoMonitorsInfo(HMONITOR monitor, LPMONITORINFO info)
{
    // The unsigned subtraction wraps for handles below 0x7100, so the one check sends both those
    // and indices past MonitorCount to the real function.
    ULONG_PTR index = (ULONG_PTR)monitor - 0x7100;
    if (index >= (ULONG_PTR)MonitorCount)
        return RealGetMonitorInfo(monitor, info);
    info->rcMonitor = MONITORS[index];
    info->rcWork = WORK_AREAS[index];
    info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}

// Closed on the second monitor, the window reopens there; kept inside that
// monitor's work area; with the second monitor gone, on the nearest one.
TEST(ClampWindowPlacement, WindowReopensOnTheMonitorItWasClosedOn)
{
    // Both doubles stay in place for this test's scope; the test stops unless both report a count
    // above zero, since the cases mean nothing against the single real screen.
    ScopedImportReplacement fromRect("MonitorFromRect", (void *)TwoMonitorsFromRect);
    ScopedImportReplacement info("GetMonitorInfoW", (void *)TwoMonitorsInfo);
    ASSERT_GT(fromRect.Count(), 0u);
    ASSERT_GT(info.Count(), 0u);
    RealGetMonitorInfo = (GET_MONITOR_INFO)info.Real();

    struct {
        const char *title;
        int monitors;
        WINDOW_PLACEMENT_RECORD record;
        int x, y, width, height;
    } cases[] = {
        { "on the second", 2, { 1500, 100, 2100, 600, 0 }, 1500, 100, 600, 500 },
        { "over the second's right edge", 2, { 2400, 50, 3000, 550, 0 }, 1960, 50, 600, 500 },
        { "below the second's work area", 2, { 1400, 900, 2000, 1400, 0 }, 1400, 484, 600, 500 },
        { "mostly on the second", 2, { 1000, 100, 1600, 600, 0 }, 1280, 100, 600, 500 },
        { "on the first", 2, { 100, 100, 700, 600, 0 }, 100, 100, 600, 500 },
        { "maximized on the second", 2, { 1500, 100, 2100, 600, 1 }, 1280, 0, 600, 500 },
        { "the second is gone", 1, { 1500, 100, 2100, 600, 0 }, 680, 100, 600, 500 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // Set before each call, so for "the second is gone" the record { 1500, 100, 2100, 600 }
        // meets no monitor, the nearest is the first, and x becomes 1280 - 600 = 680.
        MonitorCount = c.monitors;
        int x, y, width, height;
        ASSERT_TRUE(ClampWindowPlacement(&c.record, &x, &y, &width, &height));
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
        EXPECT_EQ(c.width, width);
        EXPECT_EQ(c.height, height);
    }
    // Back to two, the value the doubles start with.
    MonitorCount = 2;
}

}  // namespace
