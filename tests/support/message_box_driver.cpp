// Answers message boxes of the test thread: a thread-local CBT hook sees
// each dialog being activated, and for a message box (a "#32770" window with
// the static text control 0xFFFF) records caption and text and posts the
// chosen button.
#include "test_support.h"

#include <deque>
#include <initializer_list>

namespace {

HHOOK Hook;
std::deque<int> Answers;
std::vector<RecordedMessageBox> Recorded;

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

std::wstring WindowText(HWND window)
{
    WCHAR text[2048] = L"";
    GetWindowTextW(window, text, _countof(text));
    return text;
}

LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND window = (HWND)wParam;
        if (IsMessageBox(window) && !GetPropW(window, L"KelvaneTestAnswered")) {
            SetPropW(window, L"KelvaneTestAnswered", (HANDLE)1);
            int answer = IDOK;
            if (!Answers.empty()) {
                answer = Answers.front();
                Answers.pop_front();
            }
            Recorded.push_back({ WindowText(window), WindowText(GetDlgItem(window, 0xFFFF)),
                                 answer });
            PostMessageW(window, WM_COMMAND, answer, 0);
        }
    }
    return CallNextHookEx(Hook, code, wParam, lParam);
}

HHOOK DialogHook;
std::function<void(HWND)> DialogHandler;
int DialogCount;

LRESULT CALLBACK DialogCbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND window = (HWND)wParam;
        WCHAR className[16] = L"";
        GetClassNameW(window, className, _countof(className));
        if (lstrcmpW(className, L"#32770") == 0 && !IsMessageBox(window) &&
            !GetPropW(window, L"KelvaneTestDriven")) {
            SetPropW(window, L"KelvaneTestDriven", (HANDLE)1);
            DialogCount++;
            if (DialogHandler)
                DialogHandler(window);
        }
    }
    return CallNextHookEx(DialogHook, code, wParam, lParam);
}

}  // namespace

DialogDriver::DialogDriver(std::function<void(HWND dialog)> handler)
{
    DialogHandler = std::move(handler);
    DialogCount = 0;
    DialogHook = SetWindowsHookExW(WH_CBT, DialogCbtProc, NULL, GetCurrentThreadId());
}

DialogDriver::~DialogDriver()
{
    UnhookWindowsHookEx(DialogHook);
    DialogHook = NULL;
    DialogHandler = nullptr;
}

int DialogDriver::Count() const
{
    return DialogCount;
}

MessageBoxDriver::MessageBoxDriver(std::vector<int> answers)
{
    Answers.assign(answers.begin(), answers.end());
    Recorded.clear();
    Hook = SetWindowsHookExW(WH_CBT, CbtProc, NULL, GetCurrentThreadId());
}

MessageBoxDriver::~MessageBoxDriver()
{
    UnhookWindowsHookEx(Hook);
    Hook = NULL;
}

const std::vector<RecordedMessageBox> &MessageBoxDriver::Boxes() const
{
    return Recorded;
}
