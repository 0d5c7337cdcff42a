// Answers message boxes of the test thread: a thread-local CBT hook sees
// each dialog being activated, and for a message box (a "#32770" window with
// the static text control 0xFFFF) records caption and text and posts the
// chosen button.
#include "test_support.h"

#include <deque>

namespace {

HHOOK Hook;
std::deque<int> Answers;
std::vector<RecordedMessageBox> Recorded;

bool IsMessageBox(HWND window)
{
    WCHAR className[16] = L"";
    GetClassNameW(window, className, _countof(className));
    return lstrcmpW(className, L"#32770") == 0 && GetDlgItem(window, 0xFFFF) != NULL;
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

}  // namespace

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
