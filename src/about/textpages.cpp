// The thanks and agreement pages: one read-only text each, set as Unicode
// so that it reads the same whatever the system's code page.
#include "about/about.h"

#include "resources/resource.h"

const WCHAR ThanksText[] =
    L"感谢\r\n\r\n"
    L"Kelvane 的图标和图片都由本项目自带的图片生成程序绘制，没有使用其他图标集。"
    L"关于页横幅上的文字使用了以下字体，谨此致谢：\r\n"
    L"  文泉驿微米黑  http://wenq.org/\r\n"
    L"  DejaVu 字体  https://dejavu-fonts.github.io/\r\n\r\n"
    L"本程序在开发和测试中还用到了 mingw-w64（https://www.mingw-w64.org/）、"
    L"Wine（https://www.winehq.org/）和 GoogleTest（https://github.com/google/googletest），"
    L"感谢这些项目的作者，欢迎访问他们的网站以获得最新版本。\r\n\r\n"
    L"最后感谢一直支持我们的老师、父母和朋友们！";

const WCHAR AgreementText[] =
    L"软件使用协议\r\n\r\n"
    L"1. Kelvane 是免费软件，您可以免费使用，但使用本软件即表示您接受本软件使用协议的全部条款。\r\n\r\n"
    L"2. 本软件由作者利用业余时间编写，难免存在缺陷和错误。对于因使用本软件而造成的任何直接或间接后果，"
    L"作者不承担任何责任；对于使用中遇到的问题，作者会本着善意尽力提供帮助。\r\n\r\n"
    L"3. 警告：停止、删除或修改服务等部分操作可能影响系统的稳定和安全，甚至导致系统无法启动。"
    L"请仅在您确实清楚操作后果的情况下执行这些操作。\r\n\r\n"
    L"4. 请通过官方网站 https://www.kelvane.example/ 获取本软件的更新，"
    L"不要下载经过他人修改或重新打包的版本，以免带来安全风险。\r\n\r\n"
    L"5. 本协议的内容可能随软件版本更新而变更，恕不另行通知。";

static INT_PTR TextPageDialogProc(HWND page, UINT message, int textId, LPCWSTR text)
{
    if (message == WM_INITDIALOG) {
        SetDlgItemTextW(page, textId, text);
        // No focus for the text: the dialog manager would select all of it
        // and show its end instead of its heading.
        return FALSE;
    }
    return FALSE;
}

INT_PTR CALLBACK ThanksPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    return TextPageDialogProc(page, message, IDC_THANKS_TEXT, ThanksText);
}

INT_PTR CALLBACK AgreementPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    return TextPageDialogProc(page, message, IDC_AGREEMENT_TEXT, AgreementText);
}
