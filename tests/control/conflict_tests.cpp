// The dependency conflict dialog with real services: the tree of dependents
// for the active and for all states, the button that goes on anyway, the
// title, and how the dialog ends. Wine answers no dependents, so the
// dependency double stands in for EnumDependentServicesW.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "control/control.h"
#include "dependency_double.h"
#include "resources/resource.h"
#include "service_fixture.h"
#include "services/services.h"
#include "test_support.h"
#include "window_actions.h"
#include "ui/ui.h"

namespace {

const DWORD STATE_TIMEOUT_MS = 10000;

std::wstring ControlText(HWND dialog, int id)
{
    WCHAR text[512] = L"";
    GetDlgItemTextW(dialog, id, text, _countof(text));
    return text;
}

HWND Tree(HWND dialog)
{
    return GetDlgItem(dialog, IDC_DEPENDENTS_TREE);
}

bool IgnoreEnabled(HWND dialog)
{
    return IsWindowEnabled(GetDlgItem(dialog, IDC_IGNORE_AND_CONTINUE)) != FALSE;
}

// The tree as text, one line per item, two spaces of indent per level:
// "<text> image=<normal>/<selected> param=<lParam>", with " expanded" when
// the item is expanded.
void DescribeItems(HWND tree, HTREEITEM item, int depth, std::wstring &out)
{
    for (; item; item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item)) {
        WCHAR text[512] = L"";
        TVITEMW data = {};
        data.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
        data.hItem = item;
        data.pszText = text;
        data.cchTextMax = _countof(text);
        data.stateMask = TVIS_EXPANDED;
        SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&data);

        out += std::wstring(depth * 2, L' ') + text + L" image=" + std::to_wstring(data.iImage) +
               L"/" + std::to_wstring(data.iSelectedImage) + L" param=" +
               std::to_wstring(data.lParam) +
               ((data.state & TVIS_EXPANDED) ? L" expanded" : L"") + L"\n";
        DescribeItems(tree, (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item),
                      depth + 1, out);
    }
}

std::string DescribeTree(HWND dialog)
{
    std::wstring out;
    HWND tree = Tree(dialog);
    DescribeItems(tree, (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0), 0, out);
    return Narrow(out);
}

// Checks or clears 显示所有 the way a click does: the box changes its state,
// then tells the dialog.
void SetShowAll(HWND dialog, bool checked)
{
    HWND box = GetDlgItem(dialog, IDC_SHOW_ALL);
    SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_SHOW_ALL, BN_CLICKED), (LPARAM)box);
}

// Services of the fixture program, created with the dependency double in
// place, deleted dependents first.
class ConflictDialogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InstallDependencyDouble()); }

    void TearDown() override
    {
        RemoveDependencyDouble();
        for (auto name = created.rbegin(); name != created.rend(); ++name)
            EXPECT_TRUE(DeleteTestService(*name)) << Narrow(*name);
    }

    // A stopped service depending on dependsOn (when given); selfBuilt gives
    // it the marker of Kelvane's own services.
    std::wstring Create(const wchar_t *prefix, const wchar_t *displayName,
                        const std::wstring &dependsOn = L"", bool selfBuilt = false)
    {
        std::wstring name = UniqueServiceName(prefix);
        TestServiceOptions options;
        options.displayName = displayName;
        if (!dependsOn.empty())
            options.dependencies = dependsOn + std::wstring(1, L'\0');
        EXPECT_TRUE(CreateTestService(name, options)) << "error " << GetLastError();
        created.push_back(name);
        if (selfBuilt) {
            EXPECT_TRUE(WriteUnterminatedString(HKEY_LOCAL_MACHINE, HostingKeyPath(name),
                                                HOSTING_MARKER_NAME, HOSTING_MARKER));
        }
        return name;
    }

    void Start(const std::wstring &name)
    {
        ASSERT_TRUE(StartTestService(name)) << "error " << GetLastError();
        ASSERT_TRUE(WaitForServiceState(name, SERVICE_RUNNING, STATE_TIMEOUT_MS));
    }

    // Runs the dialog for name as the stop and delete commands do; handler
    // sees it once it is up and must post what ends it.
    INT_PTR Run(const std::wstring &name, std::function<void(HWND)> handler, int *shown = nullptr)
    {
        DialogDriver driver(std::move(handler));
        request = { ProgramConnection(), name.c_str(), FALSE };
        INT_PTR result = RunModalDialog(IDD_DEPENDENCY_CONFLICT, NULL, DependencyConflictDialogProc,
                                        (LPARAM)&request);
        if (shown)
            *shown = driver.Count();
        return result;
    }

    std::vector<std::wstring> created;
    // The request of the dialog Run opened last.
    CONFLICT_REQUEST request = {};
};

TEST_F(ConflictDialogTest, RunningDependentKeepsIgnoreDisabledWhateverShowAllSays)
{
    std::wstring root = Create(L"cfroot", L"冲突 根服务", L"", true);
    std::wstring running = Create(L"cfrun", L"运行中 依赖", root, true);
    std::wstring stopped = Create(L"cfstop", L"已停止 依赖", root);
    ASSERT_NO_FATAL_FAILURE(Start(root));
    ASSERT_NO_FATAL_FAILURE(Start(running));

    // The root is self-built and running (image 6); a dependent never shows
    // the self-built images, even with the marker (0 running, 1 stopped).
    std::wstring rootLine = root + L" (冲突 根服务) image=6/6 param=1 expanded\n";
    std::wstring runningLine = L"  " + running + L" (运行中 依赖) image=0/0 param=0\n";
    std::wstring stoppedLine = L"  " + stopped + L" (已停止 依赖) image=1/1 param=0\n";
    std::string activeOnly = Narrow(rootLine + runningLine);
    std::string all = Narrow(rootLine + runningLine + stoppedLine);  // sorted by text

    int shown = 0;
    INT_PTR result = Run(root, [&](HWND dialog) {
        PostClick(dialog, IDOK);
        EXPECT_TRUE(request.dependentNotStopped);
        EXPECT_EQ(activeOnly, DescribeTree(dialog));
        EXPECT_FALSE(IgnoreEnabled(dialog));

        SetShowAll(dialog, true);
        EXPECT_EQ(all, DescribeTree(dialog));
        EXPECT_FALSE(IgnoreEnabled(dialog));

        SetShowAll(dialog, false);
        EXPECT_EQ(activeOnly, DescribeTree(dialog));
        EXPECT_FALSE(IgnoreEnabled(dialog));
    }, &shown);

    EXPECT_EQ(1, shown);
    EXPECT_EQ(0, result);
}

TEST_F(ConflictDialogTest, StoppedDependentsShowOnlyWithShowAllAndLetTheOperationGoOn)
{
    std::wstring root = Create(L"cfsroot", L"停止的根", L"", true);
    std::wstring first = Create(L"cfsA", L"依赖 甲", root, true);
    std::wstring second = Create(L"cfsB", L"依赖 乙", root);
    std::wstring deeper = Create(L"cfsC", L"依赖 丙", second);

    // Root: self-built and stopped (image 7). The manager lists indirect
    // dependents too, so the dependent of a dependent appears both under the
    // root and, collapsed, one level below its own service.
    std::string rootOnly = Narrow(root + L" (停止的根) image=7/7 param=1 expanded\n");
    std::string all = Narrow(root + L" (停止的根) image=7/7 param=1 expanded\n" +
                             L"  " + first + L" (依赖 甲) image=1/1 param=0\n" +
                             L"  " + second + L" (依赖 乙) image=1/1 param=0\n" +
                             L"    " + deeper + L" (依赖 丙) image=1/1 param=0\n" +
                             L"  " + deeper + L" (依赖 丙) image=1/1 param=0\n");

    INT_PTR result = Run(root, [&](HWND dialog) {
        PostClick(dialog, IDC_IGNORE_AND_CONTINUE);
        EXPECT_FALSE(request.dependentNotStopped);
        EXPECT_EQ(rootOnly, DescribeTree(dialog));
        EXPECT_TRUE(IgnoreEnabled(dialog));

        SetShowAll(dialog, true);
        EXPECT_EQ(all, DescribeTree(dialog));
        EXPECT_TRUE(IgnoreEnabled(dialog));
        EXPECT_FALSE(request.dependentNotStopped);
    });

    EXPECT_EQ(1, result);
}

TEST_F(ConflictDialogTest, TitleNamesTheServiceInBoldUntilTheDialogCloses)
{
    std::wstring root = Create(L"cftitle", L"标题 根");
    Create(L"cftdep", L"标题 依赖", root);

    // The bold font is 14 pixels high on the test display's 96 dots per inch.
    HDC screen = GetDC(NULL);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);
    if (dpi != 96)
        GTEST_SKIP() << "the expected height is for 96 dots per inch, not " << dpi;
    const LONG expectedHeight = -14;

    HFONT titleFont = NULL;
    HFONT dialogFont = NULL;
    INT_PTR result = Run(root, [&](HWND dialog) {
        PostClick(dialog, IDOK);
        EXPECT_EQ(L"无法对 " + root + L" 应用操作", ControlText(dialog, IDC_CONFLICT_TITLE));
        WCHAR caption[64] = L"";
        GetWindowTextW(dialog, caption, _countof(caption));
        EXPECT_EQ(std::wstring(L"依赖项无法操作"), caption);
        EXPECT_NE(nullptr, (HICON)SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0));

        titleFont = (HFONT)SendDlgItemMessageW(dialog, IDC_CONFLICT_TITLE, WM_GETFONT, 0, 0);
        dialogFont = (HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0);
        ASSERT_NE(nullptr, titleFont);
        EXPECT_NE(dialogFont, titleFont);
        LOGFONTW font = {};
        ASSERT_EQ((int)sizeof(font), GetObjectW(titleFont, sizeof(font), &font));
        EXPECT_EQ(FW_BOLD, font.lfWeight);
        EXPECT_EQ(expectedHeight, font.lfHeight);
        EXPECT_EQ(GB2312_CHARSET, font.lfCharSet);
        EXPECT_EQ(FF_SWISS, font.lfPitchAndFamily);
        EXPECT_EQ(std::wstring(L"宋体"), font.lfFaceName);

        // The explanation keeps the dialog's own font.
        HWND explanation = FindWindowExW(dialog, NULL, L"Static", NULL);
        while (explanation && GetDlgCtrlID(explanation) == IDC_CONFLICT_TITLE)
            explanation = FindWindowExW(dialog, explanation, L"Static", NULL);
        ASSERT_NE(nullptr, explanation);
        EXPECT_EQ(dialogFont, (HFONT)SendMessageW(explanation, WM_GETFONT, 0, 0));
    });

    EXPECT_EQ(0, result);
    ASSERT_NE(nullptr, titleFont);
    EXPECT_EQ(0u, GetObjectType(titleFont)) << "the title's font outlives the dialog";
}

struct EndCase {
    const char *label;
    std::function<void(HWND)> end;  // posts what the user does
    INT_PTR result;
};

TEST_F(ConflictDialogTest, EndsWithZeroForOkAndTheCloseBoxAndWithOneForIgnore)
{
    std::wstring root = Create(L"cfend", L"结束 根");
    Create(L"cfenddep", L"结束 依赖", root);

    const EndCase cases[] = {
        { "确定", [](HWND d) { PostClick(d, IDOK); }, 0 },
        { "close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, 0 },
        { "忽略并继续执行操作", [](HWND d) { PostClick(d, IDC_IGNORE_AND_CONTINUE); }, 1 },
        // Esc asks nothing of this dialog: the click after it decides.
        { "Esc, then 忽略并继续执行操作",
          [](HWND d) {
              PostMessageW(Tree(d), WM_KEYDOWN, VK_ESCAPE, 0);
              PostClick(d, IDC_IGNORE_AND_CONTINUE);
          },
          1 },
        { "Esc, then 确定",
          [](HWND d) {
              PostMessageW(Tree(d), WM_KEYDOWN, VK_ESCAPE, 0);
              PostClick(d, IDOK);
          },
          0 },
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.label);
        int shown = 0;
        INT_PTR result = Run(root, [&](HWND dialog) {
            EXPECT_TRUE(IgnoreEnabled(dialog));
            c.end(dialog);
        }, &shown);
        EXPECT_EQ(1, shown);
        EXPECT_EQ(c.result, result);
    }
}

TEST_F(ConflictDialogTest, ServiceThatCannotBeOpenedLeavesTheTreeEmptyAndIgnoreEnabled)
{
    std::wstring missing = UniqueServiceName(L"cfmissing");
    std::wstring present = Create(L"cfpresent", L"存在的服务");

    INT_PTR result = Run(missing, [&](HWND dialog) {
        PostClick(dialog, IDOK);
        EXPECT_EQ(0, (int)SendMessageW(Tree(dialog), TVM_GETCOUNT, 0, 0));
        EXPECT_TRUE(IgnoreEnabled(dialog));
        EXPECT_EQ(L"无法对 " + missing + L" 应用操作", ControlText(dialog, IDC_CONFLICT_TITLE));

        // A refill that fails empties what an earlier one put there.
        CONFLICT_REQUEST other = { ProgramConnection(), present.c_str(), FALSE };
        EXPECT_TRUE(FillDependentsTree(dialog, &other, SERVICE_STATE_ALL));
        EXPECT_EQ(Narrow(present + L" (存在的服务) image=1/1 param=1 expanded\n"),
                  DescribeTree(dialog));
        EXPECT_FALSE(FillDependentsTree(dialog, &request, SERVICE_STATE_ALL));
        EXPECT_EQ(0, (int)SendMessageW(Tree(dialog), TVM_GETCOUNT, 0, 0));
    });
    EXPECT_EQ(0, result);
}

TEST_F(ConflictDialogTest, WithoutANameTheDialogEndsWithZeroUnseen)
{
    const wchar_t *names[] = { L"", nullptr };
    for (const wchar_t *name : names) {
        SCOPED_TRACE(name ? "empty name" : "no name");
        DialogDriver driver([](HWND dialog) { PostClick(dialog, IDC_IGNORE_AND_CONTINUE); });
        CONFLICT_REQUEST nameless = { ProgramConnection(), name, FALSE };
        INT_PTR result = RunModalDialog(IDD_DEPENDENCY_CONFLICT, NULL,
                                        DependencyConflictDialogProc, (LPARAM)&nameless);
        EXPECT_EQ(0, result);
        EXPECT_EQ(0, driver.Count());
    }
}

}  // namespace
