// The About dialog opened with command 40029: its tabs and pages, the
// version line against this executable's own version resource and build
// time, the memory figures, the links (through the shell, with the URL
// protocols of the test prefix pointed at a recording program), and the
// banner repainting without leaking GDI objects.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shlwapi.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "about/about.h"
#include "app/app.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "test_files.h"
#include "test_support.h"
#include "window_actions.h"
#include "ui/ui.h"

namespace {

HWND AboutPage(HWND dialog)
{
    const TAB_PAGE_SET *pages = TabPagesOf(dialog);
    return pages ? pages->pages[0] : NULL;
}

// The pages of the dialog while it is open.
std::vector<HWND> PagesOf(HWND dialog)
{
    const TAB_PAGE_SET *pages = TabPagesOf(dialog);
    return pages ? std::vector<HWND>(pages->pages, pages->pages + pages->pageCount)
                 : std::vector<HWND>();
}

// A dialog that the act under test left open: counted, then closed so the
// test goes on.
int LeftOpen;

void CALLBACK CloseAboutLeftOpen(HWND dialog, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(dialog, timer);
    LeftOpen++;
    PostClick(dialog, IDOK);
}

class AboutDialogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateTestMainWindow()); }
    void TearDown() override { DestroyTestMainWindow(); }

    // Command 40029; inspect sees the dialog from its modal loop and must
    // end it. Answers how many dialogs were shown.
    int OpenAbout(std::function<void(HWND)> inspect)
    {
        DialogDriver driver([&](HWND dialog) { WhenShown(dialog, [&, dialog] { inspect(dialog); }); });
        SendMessageW(MainWindow, WM_COMMAND, IDM_ABOUT, 0);
        return driver.Count();
    }
};

TEST_F(AboutDialogTest, OpensWithThreeTabsAndShowsOnePageAtATime)
{
    std::wstring caption;
    std::vector<std::wstring> titles;
    std::vector<std::vector<int>> shown;
    std::wstring thanks;
    std::wstring agreement;
    LeftOpen = 0;
    HWND about = NULL;
    std::vector<HWND> pages;
    EXPECT_EQ(1, OpenAbout([&](HWND dialog) {
        about = dialog;
        pages = PagesOf(dialog);
        caption = WindowTextOf(dialog);
        HWND tab = GetDlgItem(dialog, IDC_ABOUT_TAB);
        for (int index = 0; index < (int)SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0); index++) {
            WCHAR text[64] = L"";
            TCITEMW item = {};
            item.mask = TCIF_TEXT;
            item.pszText = text;
            item.cchTextMax = _countof(text);
            SendMessageW(tab, TCM_GETITEMW, index, (LPARAM)&item);
            titles.push_back(text);
        }
        shown.push_back(ShownPages(dialog));
        for (int index : { 2, 1, 0 }) {
            ClickTab(tab, index);
            shown.push_back(ShownPages(dialog));
        }
        thanks = WindowTextOf(GetDlgItem(pages[1], IDC_THANKS_TEXT));
        agreement = WindowTextOf(GetDlgItem(pages[2], IDC_AGREEMENT_TEXT));

        // Escape goes through the dialog's modal loop, which makes it
        // IDCANCEL; a dialog it left open is closed by the timer, which
        // goes with the dialog otherwise.
        PostMessageW(tab, WM_KEYDOWN, VK_ESCAPE, 1);
        SetTimer(dialog, 1, WINDOW_WAIT_MS, CloseAboutLeftOpen);
    }));

    EXPECT_EQ(L"关于", caption);
    EXPECT_EQ((std::vector<std::wstring>{ L"关于", L"感谢", L"协议" }), titles);
    EXPECT_EQ((std::vector<std::vector<int>>{ { 0 }, { 2 }, { 1 }, { 0 } }), shown);
    // The texts arrive as Unicode, whatever the code page.
    EXPECT_EQ(LoadText(IDS_THANKS_TEXT), thanks);
    EXPECT_EQ(LoadText(IDS_AGREEMENT_TEXT), agreement);
    EXPECT_EQ(0u, thanks.find(L"感谢\r\n\r\nKelvane 的图标"));
    EXPECT_EQ(0u, agreement.find(L"软件使用协议\r\n\r\n1. Kelvane 是免费软件"));
    EXPECT_NE(std::wstring::npos, agreement.find(L"免费"));
    EXPECT_EQ(0, LeftOpen) << "Escape does not close the dialog";
    EXPECT_FALSE(IsWindow(about));
    ASSERT_EQ(3u, pages.size());
    for (HWND page : pages)
        EXPECT_FALSE(IsWindow(page));
}

TEST_F(AboutDialogTest, CloseBoxClosesIt)
{
    HWND about = NULL;
    std::vector<HWND> pages;
    EXPECT_EQ(1, OpenAbout([&](HWND dialog) {
        about = dialog;
        pages = PagesOf(dialog);
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }));
    EXPECT_FALSE(IsWindow(about));
    ASSERT_EQ(3u, pages.size());
    for (HWND page : pages)
        EXPECT_FALSE(IsWindow(page));
}

// This executable's FileVersion, read with the system's own version calls.
std::wstring OwnFileVersion()
{
    WCHAR path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    std::vector<BYTE> block(size);
    LPVOID value = nullptr;
    UINT length = 0;
    if (!size || !GetFileVersionInfoW(path, 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\StringFileInfo\\080404b0\\FileVersion", &value, &length))
        return L"(none)";
    return (LPCWSTR)value;
}

// The last write time of this executable: it was linked after the build
// time the About page shows, and not days after it.
SYSTEMTIME OwnLinkTime()
{
    WCHAR path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path, GetFileExInfoStandard, &data);
    FILETIME local;
    FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
    SYSTEMTIME time;
    FileTimeToSystemTime(&local, &time);
    return time;
}

LONGLONG Seconds(const SYSTEMTIME &time)
{
    FILETIME file;
    SystemTimeToFileTime(&time, &file);
    return (LONGLONG)(((ULONGLONG)file.dwHighDateTime << 32 | file.dwLowDateTime) / 10000000ull);
}

TEST_F(AboutDialogTest, VersionLineIsTheOwnFileVersionAndTheBuildTime)
{
    std::wstring line;
    std::wstring face;
    LONG weight = 0;
    EXPECT_EQ(1, OpenAbout([&](HWND dialog) {
        HWND version = GetDlgItem(AboutPage(dialog), IDC_ABOUT_VERSION);
        line = WindowTextOf(version);
        LOGFONTW font = {};
        GetObjectW((HFONT)SendMessageW(version, WM_GETFONT, 0, 0), sizeof(font), &font);
        face = font.lfFaceName;
        weight = font.lfWeight;
        PostClick(dialog, IDOK);
    }));

    std::wstring fileVersion = OwnFileVersion();
    ASSERT_NE(L"(none)", fileVersion);
    EXPECT_EQ(0u, line.find(fileVersion + L" (Build: ")) << Narrow(line);
    std::wsmatch match;
    std::wregex form(L" \\(Build: ([A-Z][a-z]{2}) ([ 1-3][0-9]) ([0-9]{4}) "
                     L"([0-2][0-9]):([0-5][0-9]):([0-5][0-9])\\)$");
    ASSERT_TRUE(std::regex_search(line, match, form)) << Narrow(line);

    const wchar_t *months[] = { L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec" };
    SYSTEMTIME built = {};
    for (int m = 0; m < 12; m++)
        if (match[1] == months[m])
            built.wMonth = (WORD)(m + 1);
    ASSERT_NE(0, built.wMonth) << Narrow(match[1]);
    built.wDay = (WORD)std::stoi(match[2]);
    built.wYear = (WORD)std::stoi(match[3]);
    built.wHour = (WORD)std::stoi(match[4]);
    built.wMinute = (WORD)std::stoi(match[5]);
    built.wSecond = (WORD)std::stoi(match[6]);
    LONGLONG linked = Seconds(OwnLinkTime());
    LONGLONG compiled = Seconds(built);
    EXPECT_LE(compiled, linked + 120) << "built before the executable was linked";
    EXPECT_GE(compiled, linked - 7 * 24 * 3600) << "and not long before";

    EXPECT_EQ(L"Arial Black", face);
    EXPECT_EQ(FW_BOLD, weight);
}

// "2,096,684 KB": digits grouped by the locale's separator, then " KB".
ULONGLONG KilobytesOf(const std::wstring &text)
{
    std::wregex form(L"^[0-9]{1,3}(,[0-9]{3})* KB$");
    if (!std::regex_match(text, form))
        return (ULONGLONG)-1;
    std::wstring digits;
    for (wchar_t c : text)
        if (c >= L'0' && c <= L'9')
            digits += c;
    return std::stoull(digits);
}

TEST_F(AboutDialogTest, MemoryFiguresAreKilobytesWithGrouping)
{
    std::wstring total;
    std::wstring available;
    EXPECT_EQ(1, OpenAbout([&](HWND dialog) {
        total = WindowTextOf(GetDlgItem(AboutPage(dialog), IDC_TOTAL_MEMORY));
        available = WindowTextOf(GetDlgItem(AboutPage(dialog), IDC_FREE_MEMORY));
        PostClick(dialog, IDOK);
    }));

    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof(memory);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    ULONGLONG totalKb = KilobytesOf(total);
    ULONGLONG availableKb = KilobytesOf(available);
    ASSERT_NE((ULONGLONG)-1, totalKb) << Narrow(total);
    ASSERT_NE((ULONGLONG)-1, availableKb) << Narrow(available);
    EXPECT_EQ((memory.ullTotalPhys + 1023) / 1024, totalKb);
    EXPECT_GT(totalKb, 1000u);
    EXPECT_LE(availableKb, totalKb);
    EXPECT_GT(availableKb, 0u);
}

// ---- links -------------------------------------------------------------------

// Points the shell's "open" command of a URL protocol at the recording
// program for the test's lifetime, and puts the old command back after it
// (or, after a killed run, at the start of the next one).
std::wstring ProtocolCommandKey(const wchar_t *protocol)
{
    return std::wstring(L"Software\\Classes\\") + protocol + L"\\shell\\open\\command";
}

std::vector<std::wstring> RecordedLines(const std::wstring &file)
{
    std::vector<std::wstring> lines;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return lines;
    std::string bytes(65536, '\0');
    DWORD read = 0;
    ReadFile(handle, &bytes[0], (DWORD)bytes.size(), &read, NULL);
    CloseHandle(handle);
    bytes.resize(read);
    size_t start = 0;
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = bytes.substr(start, end - start);
        WCHAR wide[2048] = L"";
        MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide, _countof(wide));
        lines.push_back(wide);
    }
    return lines;
}

bool WaitForLines(const std::wstring &file, size_t count, DWORD milliseconds)
{
    DWORD start = GetTickCount();
    while (RecordedLines(file).size() < count) {
        if (GetTickCount() - start > milliseconds)
            return false;
        PumpMessages(50);
    }
    return true;
}

// A link notification as the SysLink control sends it.
void SendLinkNotification(HWND page, UINT_PTR id, UINT code, const std::wstring &url)
{
    NMLINK link = {};
    link.hdr.hwndFrom = GetDlgItem(page, (int)id);
    link.hdr.idFrom = id;
    link.hdr.code = code;
    lstrcpynW(link.item.szUrl, url.c_str(), _countof(link.item.szUrl));
    SendMessageW(page, WM_NOTIFY, id, (LPARAM)&link);
}

// Clicks the link the way the mouse does.
void ClickLink(HWND page, int id)
{
    HWND control = GetDlgItem(page, id);
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
}

TEST_F(AboutDialogTest, EachLinkOpensOnlyItsOwnAddress)
{
    std::wstring record = TestDirectory() + L"links.txt";
    DeleteFileW(record.c_str());
    ScopedTestPath removeRecord(record);
    std::wstring command = L"\"" + TestDirectory() + L"recordargs.exe\" \"" + record + L"\" \"%1\"";
    ScopedRegistryDefault https(ProtocolCommandKey(L"https"), command);
    ScopedRegistryDefault mailto(ProtocolCommandKey(L"mailto"), command);
    ASSERT_TRUE(https.Set() && mailto.Set());

    struct LinkCase {
        const char *label;
        std::function<void(HWND page)> act;
        const wchar_t *opens;   // null: nothing may open
    };
    const LinkCase cases[] = {
        { "click on the home page link", [](HWND p) { ClickLink(p, IDC_HOME_LINK); },
          ABOUT_HOME_URL },
        { "click on the mail link", [](HWND p) { ClickLink(p, IDC_MAIL_LINK); }, ABOUT_MAIL_URL },
        { "Enter on the home page link",
          [](HWND p) { SendLinkNotification(p, IDC_HOME_LINK, NM_RETURN, ABOUT_HOME_URL); },
          ABOUT_HOME_URL },
        { "Enter on the mail link",
          [](HWND p) { SendLinkNotification(p, IDC_MAIL_LINK, NM_RETURN, ABOUT_MAIL_URL); },
          ABOUT_MAIL_URL },
        { "the mail address from the home page link",
          [](HWND p) { SendLinkNotification(p, IDC_HOME_LINK, NM_CLICK, ABOUT_MAIL_URL); },
          nullptr },
        { "the home page from the mail link",
          [](HWND p) { SendLinkNotification(p, IDC_MAIL_LINK, NM_CLICK, ABOUT_HOME_URL); },
          nullptr },
        { "another address from the home page link",
          [](HWND p) {
              SendLinkNotification(p, IDC_HOME_LINK, NM_CLICK, L"https://other.example/");
          },
          nullptr },
        { "the home page with more after it",
          [](HWND p) {
              SendLinkNotification(p, IDC_HOME_LINK, NM_CLICK,
                                   std::wstring(ABOUT_HOME_URL) + L"&more=1");
          },
          nullptr },
        { "the home page from a control that is no link",
          [](HWND p) { SendLinkNotification(p, IDC_ABOUT_VERSION, NM_CLICK, ABOUT_HOME_URL); },
          nullptr },
    };

    std::vector<std::wstring> expected;
    EXPECT_EQ(1, OpenAbout([&](HWND dialog) {
        for (const LinkCase &c : cases) {
            SCOPED_TRACE(c.label);
            c.act(AboutPage(dialog));
            if (c.opens) {
                expected.push_back(c.opens);
                EXPECT_TRUE(WaitForLines(record, expected.size(), 10000));
            }
        }
        // Whatever else was started has had time to write.
        PumpMessages(2000);
        EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog stays open";
        PostClick(dialog, IDOK);
    }));
    EXPECT_EQ(Narrow(L"[" + [&] {
                  std::wstring all;
                  for (const auto &line : expected)
                      all += line + L"]\n[";
                  return all;
              }()),
              Narrow(L"[" + [&] {
                  std::wstring all;
                  for (const auto &line : RecordedLines(record))
                      all += line + L"]\n[";
                  return all;
              }()));
}

TEST_F(AboutDialogTest, SystemInformationStartsTheToolAndTheDialogStaysOpen)
{
    // The shell looks for "msinfo32" in the program's own directory first:
    // the recording program waits there under that name.
    std::wstring record = TestDirectory() + L"recordargs.txt";
    std::wstring standIn = TestDirectory() + L"msinfo32.exe";
    DeleteFileW(record.c_str());
    ScopedTestPath removeRecord(record);
    ScopedTestPath removeStandIn(standIn);
    ASSERT_TRUE(CopyFileW((TestDirectory() + L"recordargs.exe").c_str(), standIn.c_str(), FALSE));

    bool started = false;
    bool stillOpen = false;
    EXPECT_EQ(1, OpenAbout([&](HWND dialog) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_SYSTEM_INFO, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, IDC_SYSTEM_INFO));
        started = WaitForLines(record, 1, 10000);
        stillOpen = IsWindowVisible(dialog) != FALSE;
        PostClick(dialog, IDOK);
    }));
    EXPECT_TRUE(started) << "the system information tool was started";
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(std::vector<std::wstring>{ L"(started)" }, RecordedLines(record));
}

// ---- banner --------------------------------------------------------------------

// Wine counts no GDI objects (GetGuiResources answers 0), so the test
// counts them itself: this executable's imports of the calls that make and
// free the banner's objects (and the dialog's small icon) are pointed at
// counting wrappers while a test runs. The program's code calls them as
// always.
std::set<HGDIOBJ> LiveObjects;
int BannerLoads;

HBITMAP (WINAPI *RealCreateBitmap)(int, int, UINT, UINT, const void *);
HDC (WINAPI *RealCreateCompatibleDC)(HDC);
BOOL (WINAPI *RealDeleteDC)(HDC);
BOOL (WINAPI *RealDeleteObject)(HGDIOBJ);
HANDLE (WINAPI *RealLoadImageW)(HINSTANCE, LPCWSTR, UINT, int, int, UINT);

HBITMAP WINAPI CountingCreateBitmap(int w, int h, UINT planes, UINT bits, const void *data)
{
    HBITMAP bitmap = RealCreateBitmap(w, h, planes, bits, data);
    if (bitmap)
        LiveObjects.insert(bitmap);
    return bitmap;
}

HDC WINAPI CountingCreateCompatibleDC(HDC dc)
{
    HDC created = RealCreateCompatibleDC(dc);
    if (created)
        LiveObjects.insert(created);
    return created;
}

BOOL WINAPI CountingDeleteDC(HDC dc)
{
    BOOL deleted = RealDeleteDC(dc);
    if (deleted)
        LiveObjects.erase(dc);
    return deleted;
}

BOOL WINAPI CountingDeleteObject(HGDIOBJ object)
{
    BOOL deleted = RealDeleteObject(object);
    if (deleted)
        LiveObjects.erase(object);
    return deleted;
}

HANDLE WINAPI CountingLoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int w, int h,
                                 UINT flags)
{
    HANDLE image = RealLoadImageW(instance, name, type, w, h, flags);
    if (image && type == IMAGE_ICON && !(flags & LR_SHARED))
        LiveObjects.insert(image);
    if (image && type == IMAGE_BITMAP) {
        LiveObjects.insert(image);
        if (IS_INTRESOURCE(name) && LOWORD((ULONG_PTR)name) == IDB_ABOUT_BANNER)
            BannerLoads++;
    }
    return image;
}

BOOL (WINAPI *RealDestroyIcon)(HICON);

BOOL WINAPI CountingDestroyIcon(HICON icon)
{
    BOOL destroyed = RealDestroyIcon(icon);
    if (destroyed)
        LiveObjects.erase(icon);
    return destroyed;
}

struct CountedImport {
    const wchar_t *module;
    const char *name;
    void *counting;
    void **real;
};

const CountedImport CountedImports[] = {
    { L"gdi32.dll", "CreateBitmap", (void *)CountingCreateBitmap, (void **)&RealCreateBitmap },
    { L"gdi32.dll", "CreateCompatibleDC", (void *)CountingCreateCompatibleDC,
      (void **)&RealCreateCompatibleDC },
    { L"gdi32.dll", "DeleteDC", (void *)CountingDeleteDC, (void **)&RealDeleteDC },
    { L"gdi32.dll", "DeleteObject", (void *)CountingDeleteObject, (void **)&RealDeleteObject },
    { L"user32.dll", "LoadImageW", (void *)CountingLoadImageW, (void **)&RealLoadImageW },
    { L"user32.dll", "DestroyIcon", (void *)CountingDestroyIcon, (void **)&RealDestroyIcon },
};

// Points every import slot of this executable that holds one of the real
// functions at its counting wrapper, or back (install false). Answers how
// many slots it changed.
int RedirectImports(bool install)
{
    BYTE *base = (BYTE *)GetModuleHandleW(NULL);
    const IMAGE_NT_HEADERS *nt =
        (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int changed = 0;
    for (const CountedImport &import : CountedImports)
        *import.real = (void *)GetProcAddress(GetModuleHandleW(import.module), import.name);
    const IMAGE_IMPORT_DESCRIPTOR *descriptor =
        (const IMAGE_IMPORT_DESCRIPTOR *)(base + directory.VirtualAddress);
    for (; directory.VirtualAddress && descriptor->Name; descriptor++) {
        IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + descriptor->FirstThunk);
        for (size_t i = 0; slots[i].u1.Function; i++) {
            void **slot = (void **)&slots[i].u1.Function;
            for (const CountedImport &import : CountedImports) {
                void *from = install ? *import.real : import.counting;
                void *to = install ? import.counting : *import.real;
                if (*slot != from)
                    continue;
                DWORD protection;
                VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
                *slot = to;
                VirtualProtect(slot, sizeof(*slot), protection, &protection);
                changed++;
            }
        }
    }
    return changed;
}

// Covers the dialog with a window of its own, waits until the screen no
// longer shows the letter's blue at the point (of the page) and takes the
// cover away
// again. Wine keeps the pixels of a covered window and repaints nothing, so
// the uncovered area is then invalidated, erased and painted as Windows does
// it. The screen follows the window's painting some time later (X draws
// what Wine sends it): answers whether the cover was seen.
bool CoverAndUncover(HWND dialog, HWND page, POINT point)
{
    RECT rect;
    GetWindowRect(dialog, &rect);
    HWND cover = CreateWindowExW(WS_EX_TOPMOST, L"Static", L"", WS_POPUP | WS_VISIBLE | SS_BLACKRECT,
                                 rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, NULL, NULL, AppInstance, NULL);
    UpdateWindow(cover);
    bool seen = WaitUntil([&] { return ScreenPixel(page, point.x, point.y) != RGB(30, 90, 200); });
    DestroyWindow(cover);
    RedrawWindow(dialog, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return seen;
}

TEST_F(AboutDialogTest, BannerRepaintsAfterBeingCoveredWithoutGdiGrowth)
{
    ASSERT_GT(RedirectImports(true), 0);
    // The imports go back to the real functions however the test ends.
    struct RestoreImports {
        ~RestoreImports() { RedirectImports(false); }
    } restore;
    LiveObjects.clear();
    BannerLoads = 0;

    HBITMAP banner = (HBITMAP)LoadImageW(AppInstance, MAKEINTRESOURCEW(IDB_ABOUT_BANNER),
                                         IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    ASSERT_TRUE(banner);
    LiveObjects.erase(banner);
    BITMAP info = {};
    GetObjectW(banner, sizeof(info), &info);
    EXPECT_EQ(205, info.bmWidth);
    EXPECT_EQ(92, info.bmHeight);
    // A point of a letter (not white) and a point of the white ground.
    HDC memory = CreateCompatibleDC(NULL);
    LiveObjects.erase(memory);
    HGDIOBJ old = SelectObject(memory, banner);
    POINT ink = { -1, -1 };
    for (int y = 0; y < info.bmHeight && ink.x < 0; y++)
        for (int x = 0; x < info.bmWidth && ink.x < 0; x++)
            if (GetPixel(memory, x, y) == RGB(30, 90, 200))
                ink = { x, y };
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(memory, 0, 0));
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(banner);
    ASSERT_GE(ink.x, 0) << "the banner has the name's blue";

    size_t liveBefore = LiveObjects.size();
    size_t liveAfterFirstPaint = 0;
    std::vector<size_t> liveAfterCycle;
    int loadsAfterFirstPaint = 0;
    std::vector<COLORREF> inkSeen;
    std::vector<COLORREF> groundSeen;
    COLORREF face = 0;
    std::vector<bool> coverSeen;
    EXPECT_EQ(1, OpenAbout([&](HWND dialog) {
        HWND page = AboutPage(dialog);
        // Where the page puts the banner: right of its icon.
        RECT icon = {};
        GetWindowRect(GetDlgItem(page, IDC_ABOUT_ICON), &icon);
        MapWindowPoints(NULL, page, (POINT *)&icon, 2);
        RECT place;
        PlaceAboutBanner(info.bmWidth, info.bmHeight, icon.right, &place);
        POINT corner = { place.left, place.top };
        POINT letter = { place.left + MulDiv(ink.x, place.right - place.left, info.bmWidth),
                         place.top + MulDiv(ink.y, place.bottom - place.top, info.bmHeight) };
        UpdateWindow(dialog);
        liveAfterFirstPaint = LiveObjects.size();
        loadsAfterFirstPaint = BannerLoads;
        // The page's ground, once the screen shows the painted page (the
        // screen is black where no window is).
        WaitUntil([&] {
            return ScreenPixel(page, letter.x, letter.y) == RGB(30, 90, 200) &&
                   ScreenPixel(page, 2, 2) != RGB(0, 0, 0);
        });
        face = ScreenPixel(page, 2, 2);
        for (int cycle = 0; cycle < 20; cycle++) {
            coverSeen.push_back(CoverAndUncover(dialog, page, letter));
            liveAfterCycle.push_back(LiveObjects.size());
            // What the screen shows once it has caught up with the repaint,
            // or after the waiting time if the repaint never comes.
            COLORREF inkColour = 0;
            COLORREF groundColour = 0;
            WaitUntil([&] {
                inkColour = ScreenPixel(page, letter.x, letter.y);
                groundColour = ScreenPixel(page, corner.x, corner.y);
                return inkColour == RGB(30, 90, 200) && groundColour == face;
            });
            inkSeen.push_back(inkColour);
            groundSeen.push_back(groundColour);
        }
        PostClick(dialog, IDOK);
    }));

    EXPECT_GE(loadsAfterFirstPaint, 1) << "the page painted the banner";
    EXPECT_GE(BannerLoads, loadsAfterFirstPaint + 20) << "every uncovering repainted it";
    EXPECT_EQ(std::vector<size_t>(20, liveAfterFirstPaint), liveAfterCycle)
        << "as many GDI objects after every repaint as after the first";
    EXPECT_EQ(liveBefore, LiveObjects.size())
        << "and none left once the dialog is gone, its small icon included";
    EXPECT_NE(RGB(0, 0, 0), face) << "the page's ground";
    ASSERT_EQ(20u, inkSeen.size());
    for (int cycle = 0; cycle < 20; cycle++) {
        SCOPED_TRACE(cycle);
        EXPECT_TRUE(coverSeen[cycle]) << "the cover hid the page";
        EXPECT_EQ(RGB(30, 90, 200), inkSeen[cycle]) << "the letters are painted";
        EXPECT_EQ(face, groundSeen[cycle]) << "white is transparent: the page shows through";
    }
}

}  // namespace
