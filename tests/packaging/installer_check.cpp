// Starts the program as its Start-menu entry does and uses it as a person would, for the test of
// the installer: the shortcut's target and working folder are read back from the shortcut, one
// person is tested, and the program is closed again.
// Usage: installer_check SHORTCUT SURNAME   (prints the target, the folder and the verdict)
#include "resource.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const std::wstring &text)
{
    // One UTF-16 unit needs at most three bytes in UTF-8, so four per unit is always room enough;
    // the string is then cut to the count the conversion returns.
    std::string bytes(text.size() * 4, '\0');
    bytes.resize(static_cast<std::size_t>(
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, nullptr)));
    return bytes;
}

// Sends WM_GETTEXT itself because GetWindowText does not fetch the text of a control in another
// process. Text beyond 1023 characters is cut off.
std::wstring textOf(HWND window)
{
    wchar_t text[1024] {};
    ::SendMessageW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
    return text;
}

// Looks for a top-level window by its exact caption every 50 ms, up to 400 times, so it gives up
// with null after about 20 seconds. With visible set, a window that exists but is still hidden
// does not count.
HWND waitForWindow(const wchar_t *caption, bool visible)
{
    for (int i = 0; i < 400; ++i) {
        const HWND found = ::FindWindowW(nullptr, caption);
        if (found && (!visible || ::IsWindowVisible(found)))
            return found;
        ::Sleep(50);
    }
    return nullptr;
}

} // namespace

// The exit code tells how far the run got: 2 wrong arguments, 3 shortcut unreadable, 4 program not
// started, 5 no main window, 6 no verdict or no orderly end, 0 success.
int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW *link = nullptr;
    IPersistFile *file = nullptr;
    wchar_t target[MAX_PATH] {}, folder[MAX_PATH] {};
    // The order matters: the file interface comes from the link object, and the path and folder
    // can be read only once Load has filled it.
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void **>(&link)))
        || FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))
        || FAILED(file->Load(argv[1], STGM_READ))
        || FAILED(link->GetPath(target, MAX_PATH, nullptr, 0))
        || FAILED(link->GetWorkingDirectory(folder, MAX_PATH))) {
        std::printf("the shortcut cannot be read\n");
        return 3;
    }
    // Named as a person reads it: an entry may point at the short form of a path.
    wchar_t named[MAX_PATH] {};
    // If the long form cannot be had, the target is printed as the shortcut gives it.
    if (!::GetLongPathNameW(target, named, MAX_PATH))
        std::wcscpy(named, target);
    std::printf("target: %s\nfolder: %s\n", utf8(named).c_str(), utf8(folder).c_str());

    // The quotes keep a path with spaces together as one argument. The string is a local copy
    // because CreateProcessW may write into its command line.
    std::wstring command = L"\"" + std::wstring(target) + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!::CreateProcessW(target, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder,
                          &startup, &process)) {
        std::printf("the program cannot be started\n");
        return 4;
    }
    const HWND main = waitForWindow(L"Тестирование", true);
    if (!main) {
        std::printf("no main window\n");
        ::TerminateProcess(process.hProcess, 1);
        return 5;
    }
    const std::wstring surname = argv[2];
    ::SendMessageW(::GetDlgItem(main, IDC_EDIT1), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(surname.c_str()));
    ::SendMessageW(::GetDlgItem(main, IDC_EDIT2), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Иван"));
    ::SendMessageW(::GetDlgItem(main, IDC_EDIT3), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(L"Сергеевич"));
    ::SendMessageW(::GetDlgItem(main, IDC_RADIOBUTTON1), BM_CLICK, 0, 0);
    ::PostMessageW(::GetDlgItem(main, IDC_BUTTON1), BM_CLICK, 0, 0);
    // The button press above was posted, not sent: a send would not return while the handler keeps
    // a modal window open, and this search would never begin.
    const HWND verdict = waitForWindow(L"Вероятность", true);
    // Looked for only after the wait for a verdict has run out, so a run that ends in an error box
    // takes those 20 seconds first.
    const HWND error = verdict ? nullptr : ::FindWindowW(nullptr, L"Test");
    if (verdict) {
        std::printf("verdict: %s\n", utf8(textOf(::GetDlgItem(verdict, IDC_FORM2_LABEL2))).c_str());
        ::PostMessageW(verdict, WM_CLOSE, 0, 0);
    } else if (error) {
        std::printf("error: %s\n", utf8(textOf(::GetDlgItem(error, 0xFFFF))).c_str());
        ::PostMessageW(error, WM_COMMAND, IDOK, 0);
    }
    ::Sleep(300);
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    // The program has 20 seconds to close by itself; after that it is ended by force, and the run
    // counts as failed even if a verdict was shown.
    const bool ended = ::WaitForSingleObject(process.hProcess, 20'000) == WAIT_OBJECT_0;
    if (!ended)
        ::TerminateProcess(process.hProcess, 1);
    return verdict && ended ? 0 : 6;
}
