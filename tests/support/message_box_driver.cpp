// Answers message boxes of the test thread: a thread-local CBT hook sees
// each dialog being activated, and for a message box (a "#32770" window with
// the static text control 0xFFFF) records caption and text and posts the
// chosen button.
#include "test_support.h"
#include "window_actions.h"

#include <initializer_list>

namespace {

BOOL CALLBACK FindInputControl(HWND child, LPARAM found)
{
    WCHAR className[32] = L"";
    GetClassNameW(child, className, _countof(className));
    for (const wchar_t *input : { L"Edit", L"ComboBox", L"ListBox", L"SysListView32",
                                  L"SysTreeView32", L"SysTabControl32" }) {
        if (lstrcmpiW(className, input) == 0) {
            *(bool *)found = true;
            return FALSE;
        }
    }
    return TRUE;
}

// A message box: a dialog whose text is the static control 0xFFFF and
// which takes no input (the Find dialog also labels a field with 0xFFFF).
bool IsMessageBox(HWND window)
{
    WCHAR className[16] = L"";
    GetClassNameW(window, className, _countof(className));
    if (lstrcmpW(className, L"#32770") != 0 || !GetDlgItem(window, 0xFFFF))
        return false;
    bool hasInput = false;
    EnumChildWindows(window, FindInputControl, (LPARAM)&hasInput);
    return !hasInput;
}

// The innermost live drivers of the thread (the tests drive windows from
// one thread).
MessageBoxDriver *InnermostBoxDriver;
DialogDriver *InnermostDialogDriver;

}  // namespace

LRESULT CALLBACK MessageBoxDriver::CbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    MessageBoxDriver *driver = InnermostBoxDriver;
    if (code == HCBT_ACTIVATE && driver) {
        HWND window = (HWND)wParam;
        if (IsMessageBox(window) && !GetPropW(window, L"KelvaneTestAnswered")) {
            SetPropW(window, L"KelvaneTestAnswered", (HANDLE)1);
            int answer = IDOK;
            if (driver->nextAnswer_ < driver->answers_.size())
                answer = driver->answers_[driver->nextAnswer_++];
            driver->recorded_.push_back({ WindowTextOf(window),
                                          WindowTextOf(GetDlgItem(window, 0xFFFF)), answer });
            PostMessageW(window, WM_COMMAND, answer, 0);
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

LRESULT CALLBACK DialogDriver::CbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    DialogDriver *driver = InnermostDialogDriver;
    if (code == HCBT_ACTIVATE && driver) {
        HWND window = (HWND)wParam;
        WCHAR className[16] = L"";
        GetClassNameW(window, className, _countof(className));
        if (lstrcmpW(className, L"#32770") == 0 && !IsMessageBox(window) &&
            !GetPropW(window, L"KelvaneTestDriven")) {
            SetPropW(window, L"KelvaneTestDriven", (HANDLE)1);
            driver->count_++;
            if (driver->handler_)
                driver->handler_(window);
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

DialogDriver::DialogDriver(std::function<void(HWND dialog)> handler)
    : handler_(std::move(handler)), outer_(InnermostDialogDriver)
{
    InnermostDialogDriver = this;
    hook_ = SetWindowsHookExW(WH_CBT, CbtProc, NULL, GetCurrentThreadId());
}

DialogDriver::~DialogDriver()
{
    UnhookWindowsHookEx(hook_);
    InnermostDialogDriver = outer_;
}

int DialogDriver::Count() const
{
    return count_;
}

MessageBoxDriver::MessageBoxDriver(std::vector<int> answers)
    : answers_(std::move(answers)), outer_(InnermostBoxDriver)
{
    InnermostBoxDriver = this;
    hook_ = SetWindowsHookExW(WH_CBT, CbtProc, NULL, GetCurrentThreadId());
}

MessageBoxDriver::~MessageBoxDriver()
{
    UnhookWindowsHookEx(hook_);
    InnermostBoxDriver = outer_;
}

const std::vector<RecordedMessageBox> &MessageBoxDriver::Boxes() const
{
    return recorded_;
}
