// The Windows front end's two windows, driven from a second thread while the test's own thread
// runs their messages, as a person would use them.
#include "Unit1.h"
#include "Unit2.h"
#include "resource.h"

#include "cp1251_text.h"
#include "file_fixture.h"

#include <commctrl.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for a condition the windows' thread makes true.
bool waitFor(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::wstring textOf(HWND window)
{
    wchar_t text[4096] {};
    ::SendMessageW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
    return text;
}

// What a window paints, pixel by pixel (0xRRGGBB), as a person sees it.
std::vector<std::uint32_t> paintedPixels(HWND window)
{
    RECT area {};
    ::GetClientRect(window, &area);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = area.right;
    info.bmiHeader.biHeight = -area.bottom; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HDC dc = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::PrintWindow(window, dc, PW_CLIENTONLY);
    const auto *pixel = static_cast<const std::uint32_t *>(bits);
    std::vector<std::uint32_t> pixels(pixel, pixel + area.right * area.bottom);
    for (std::uint32_t &p : pixels)
        p &= 0xFFFFFF;
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    return pixels;
}

// Pure red pixels in what a window paints, as a person sees its text.
int redPixels(HWND window)
{
    const std::vector<std::uint32_t> pixels = paintedPixels(window);
    return static_cast<int>(std::count(pixels.begin(), pixels.end(), 0xFF0000u));
}

// The rows of a window's painting that hold its text colour: how tall its letters are drawn.
int inkHeight(HWND window)
{
    RECT area {};
    ::GetClientRect(window, &area);
    const std::vector<std::uint32_t> pixels = paintedPixels(window);
    const std::uint32_t ink = ::GetSysColor(COLOR_BTNTEXT) & 0xFFFFFF;
    int top = -1, bottom = -1;
    for (long y = 0; y < area.bottom; ++y) {
        for (long x = 0; x < area.right; ++x) {
            if (pixels[static_cast<std::size_t>(y * area.right + x)] == ink) {
                if (top < 0)
                    top = static_cast<int>(y);
                bottom = static_cast<int>(y);
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// The control with the keyboard on the thread that runs window.
HWND focusOf(HWND window)
{
    GUITHREADINFO info {};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

// What a modal window showed before the driver closed it.
struct Shown
{
    std::wstring caption;
    std::wstring text; // a message box's
    std::wstring names; // the verdict's names line
    std::wstring verdict; // the verdict line
};

class Win32WindowsTest : public FileFixture
{
protected:
    Win32WindowsTest()
    {
        previous = fs::current_path();
        fs::current_path(dir);
        click::Settings settings;
        settings.lockTimeout = 200ms;
        settings.draw = [] { return 57; };
        form1.setClickSettings(settings);
        form1.setResultWindow(&form2);
        ::ShowWindow(form1.handle(), SW_SHOW);
    }
    ~Win32WindowsTest() override
    {
        form2Storage.reset();
        form1Storage.reset();
        // The main window's end asks the program to quit: not this test program.
        MSG quit;
        while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) { }
        fs::current_path(previous);
    }

    // Runs the windows' messages on this thread while driver acts on them from another.
    void drive(const std::function<void()> &driver)
    {
        const DWORD windowsThread = ::GetCurrentThreadId();
        std::thread acting([&] {
            driver();
            ::PostThreadMessageW(windowsThread, WM_QUIT, 0, 0);
        });
        MSG message {};
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (!form1.preTranslate(message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
        acting.join();
    }

    HWND control(int id) const { return ::GetDlgItem(form1.handle(), id); }
    void type(int id, const std::wstring &text)
    {
        ::SendMessageW(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    void enterPerson(const std::wstring &surname, const std::wstring &name,
                     const std::wstring &patronymic, int test = IDC_RADIOBUTTON1)
    {
        type(IDC_EDIT1, surname);
        type(IDC_EDIT2, name);
        type(IDC_EDIT3, patronymic);
        ::SendMessageW(control(test), BM_CLICK, 0, 0);
    }

    // Clicks "Тест" where it opens no window: returns once the click is done.
    void clickOpeningNothing() { ::SendMessageW(control(IDC_BUTTON1), BM_CLICK, 0, 0); }

    // Clicks "Тест" and closes the window it opens (the verdict or an error box) with key.
    Shown click(WPARAM key = VK_ESCAPE)
    {
        ::PostMessageW(control(IDC_BUTTON1), BM_CLICK, 0, 0);
        Shown shown;
        HWND box = nullptr;
        waitFor([&] {
            box = ::FindWindowW(L"#32770", kApplicationTitle);
            return box || ::IsWindowVisible(form2.handle());
        });
        if (box) {
            shown.caption = textOf(box);
            shown.text = textOf(::GetDlgItem(box, 0xFFFF));
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            waitFor([&] { return !::IsWindow(box); });
        } else if (::IsWindowVisible(form2.handle())) {
            shown.caption = textOf(form2.handle());
            shown.names = textOf(::GetDlgItem(form2.handle(), IDC_FORM2_LABEL3));
            shown.verdict = textOf(::GetDlgItem(form2.handle(), IDC_FORM2_LABEL2));
            ::PostMessageW(form2.handle(), WM_KEYDOWN, key, 0);
            waitFor([&] { return !::IsWindowVisible(form2.handle()); });
        }
        return shown;
    }

    fs::path previous;
    std::optional<TForm1> form1Storage { std::in_place, ::GetModuleHandleW(nullptr) };
    TForm1 &form1 = *form1Storage;
    std::optional<TForm2> form2Storage { std::in_place, ::GetModuleHandleW(nullptr),
                                         form1.handle() };
    TForm2 &form2 = *form2Storage;
};

TEST_F(Win32WindowsTest, TheWindowsAreAsDesigned)
{
    EXPECT_EQ(textOf(form1.handle()), L"Тестирование");
    EXPECT_EQ(textOf(form2.handle()), L"Вероятность");
    EXPECT_FALSE(::IsWindowVisible(form2.handle()));
    RECT outer {};
    ::GetWindowRect(form1.handle(), &outer);
    const UINT dpi = dpiOf(form1.handle());
    std::printf("[ figures  ] pixels per inch: %u\n", dpi);
    // Where the run set the display's pixels per inch, the windows must use them.
    if (const char *expected = std::getenv("VERDICT_EXPECT_DPI")) {
        EXPECT_EQ(dpi, static_cast<UINT>(std::atoi(expected)));
    }
    // At its designed place where it fits there whole, else moved just inside the screen's area
    // for windows (a large scale on a small screen).
    MONITORINFO monitor {};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(form1.handle(), MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT &work = monitor.rcWork;
    std::printf("[ figures  ] the screen's area for windows: %ld x %ld\n", work.right - work.left,
                work.bottom - work.top);
    if (scaled(247, dpi) + scaled(334, dpi) <= work.right) {
        EXPECT_EQ(outer.left, scaled(247, dpi));
    } else {
        EXPECT_EQ(outer.right, work.right);
    }
    if (scaled(96, dpi) + scaled(304, dpi) <= work.bottom) {
        EXPECT_EQ(outer.top, scaled(96, dpi));
    } else {
        EXPECT_EQ(outer.bottom, work.bottom);
    }
    EXPECT_EQ(outer.right - outer.left, scaled(334, dpi));
    EXPECT_EQ(outer.bottom - outer.top, scaled(304, dpi));
    EXPECT_EQ(textOf(control(IDC_LABEL1)), L"Введите вашу фамилию:");
    EXPECT_EQ(textOf(control(IDC_BUTTON1)), L"Тест");
    SYSTEMTIME picked {};
    ::SendMessageW(control(IDC_DATETIMEPICKER1), DTM_GETSYSTEMTIME, 0,
                   reinterpret_cast<LPARAM>(&picked));
    EXPECT_EQ(picked.wYear, 2000);
    EXPECT_EQ(picked.wMonth, 12);
    EXPECT_EQ(picked.wDay, 30);
    EXPECT_EQ(picked.wHour, 16);
    EXPECT_EQ(picked.wMilliseconds, 948);
    // Tab order: the edits, the picker, the button, the radio buttons.
    HWND at = control(IDC_EDIT1);
    for (const int next :
         { IDC_EDIT2, IDC_EDIT3, IDC_DATETIMEPICKER1, IDC_BUTTON1, IDC_RADIOBUTTON1 }) {
        at = ::GetNextDlgTabItem(form1.handle(), at, FALSE);
        EXPECT_EQ(::GetDlgCtrlID(at), next);
    }
}

TEST_F(Win32WindowsTest, MissingInputsPaintTheirLabelsRed)
{
    int redBefore[5] {}, redAfter[5] {};
    drive([&] {
        clickOpeningNothing();
        for (int i = 0; i < 5; ++i)
            redBefore[i] = redPixels(control(IDC_LABEL1 + i));
        enterPerson(L"Петров", L"", L"Сергеевич", IDC_RADIOBUTTON2);
        clickOpeningNothing();
        for (int i = 0; i < 5; ++i)
            redAfter[i] = redPixels(control(IDC_LABEL1 + i));
    });
    EXPECT_FALSE(::IsWindowVisible(form2.handle()));
    const bool missingFirst[5] = { true, true, true, false, true };
    const bool missingThen[5] = { false, true, false, false, false };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(redBefore[i] > 5, missingFirst[i]) << "Label" << i + 1 << ": " << redBefore[i];
        EXPECT_EQ(redAfter[i] > 5, missingThen[i]) << "Label" << i + 1 << ": " << redAfter[i];
    }
    EXPECT_FALSE(fs::exists(path("dat.tsx")));
}

TEST_F(Win32WindowsTest, ANewPersonThenTheOtherTest)
{
    write("dat.tsx", "");
    Shown first, second;
    bool radio1AfterRadio2 = true;
    drive([&] {
        enterPerson(L"Петров", L"Иван", L"Сергеевич");
        first = click(VK_RETURN);
        ::SendMessageW(control(IDC_RADIOBUTTON2), BM_CLICK, 0, 0);
        radio1AfterRadio2 =
            ::SendMessageW(control(IDC_RADIOBUTTON1), BM_GETCHECK, 0, 0) == BST_CHECKED;
        second = click(VK_ESCAPE);
    });
    EXPECT_EQ(first.caption, L"Вероятность");
    EXPECT_EQ(first.names, L"Петров Иван Сергеевич ");
    EXPECT_EQ(first.verdict, L"гений 57%");
    EXPECT_FALSE(radio1AfterRadio2) << "the radio buttons are not one group";
    EXPECT_EQ(second.verdict, L"дурак 43%");
    EXPECT_EQ(read("dat.tsx"), cp1251(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    // Closing the verdict emptied its names line.
    EXPECT_EQ(textOf(::GetDlgItem(form2.handle(), IDC_FORM2_LABEL3)), L"");
}

TEST_F(Win32WindowsTest, ErrorsShowInABoxCaptionedTest)
{
    Shown missing, refused;
    int nameRed = 0;
    drive([&] {
        enterPerson(L"Петров", L"Иван", L"Сергеевич");
        missing = click();
        write("dat.tsx", "");
        type(IDC_EDIT2, L"Ив\tан");
        refused = click();
        nameRed = redPixels(control(IDC_LABEL2));
    });
    EXPECT_EQ(missing.caption, L"Test");
    EXPECT_EQ(missing.text.rfind(L"Cannot open file \"", 0), 0u) << missing.text.size();
    EXPECT_NE(missing.text.find(L"\n\nПрограмма хранит ответы в файле dat.tsx"),
              std::wstring::npos);
    EXPECT_EQ(refused.caption, L"Test");
    EXPECT_EQ(refused.text,
              L"Эти данные нельзя сохранить в файле записей:\n«Имя» содержит "
              L"управляющий символ U+0009.\n\nИсправьте отмеченное поле и нажмите "
              L"«Тест» ещё раз.");
    EXPECT_GT(nameRed, 5);
    EXPECT_EQ(read("dat.tsx"), "");
}

// Enter in an input runs the test; in the verdict, Ctrl+C and the menu's "Копировать" copy it
// as one line.
TEST_F(Win32WindowsTest, TheKeyboardRunsTheTestAndCopiesTheVerdict)
{
    write("dat.tsx", cp1251(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    std::wstring copied, viaMenu, verdict;
    drive([&] {
        enterPerson(L"Петров", L"Иван", L"Сергеевич", IDC_RADIOBUTTON2);
        ::PostMessageW(control(IDC_EDIT3), WM_KEYDOWN, VK_RETURN, 0);
        if (!waitFor([&] { return ::IsWindowVisible(form2.handle()) != FALSE; }))
            return;
        verdict = textOf(::GetDlgItem(form2.handle(), IDC_FORM2_LABEL2));
        const auto clipboard = [&] {
            std::wstring text;
            if (::OpenClipboard(nullptr)) {
                if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
                    text = static_cast<const wchar_t *>(::GlobalLock(data));
                    ::GlobalUnlock(data);
                }
                ::EmptyClipboard();
                ::CloseClipboard();
            }
            return text;
        };
        clipboard(); // emptied
        // Ctrl+C as the keyboard gives it: C with Ctrl held, through the program's keys.
        const DWORD windowsThread = ::GetWindowThreadProcessId(form2.handle(), nullptr);
        ::AttachThreadInput(::GetCurrentThreadId(), windowsThread, TRUE);
        BYTE keys[256] {};
        ::GetKeyboardState(keys);
        keys[VK_CONTROL] = 0x80;
        ::SetKeyboardState(keys);
        ::PostMessageW(form2.handle(), WM_KEYDOWN, 'C', 0);
        waitFor([&] { return ::IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE; });
        keys[VK_CONTROL] = 0;
        ::SetKeyboardState(keys);
        ::AttachThreadInput(::GetCurrentThreadId(), windowsThread, FALSE);
        copied = clipboard();
        ::SendMessageW(form2.handle(), WM_COMMAND, IDM_COPY, 0);
        viaMenu = clipboard();
        ::PostMessageW(form2.handle(), WM_KEYDOWN, VK_RETURN, 0);
        waitFor([&] { return !::IsWindowVisible(form2.handle()); });
    });
    EXPECT_EQ(verdict, L"дурак 43%");
    EXPECT_EQ(copied, L"Вероятность того, что Петров Иван Сергеевич дурак 43%");
    EXPECT_EQ(viaMenu, copied);
    EXPECT_FALSE(::IsWindowVisible(form2.handle()));
}

// Every text of both windows is drawn in letters of its own, whatever the system's language: a
// face without Cyrillic letters draws each of them as the same box, so the painting would not
// change with the letters replaced by a character no face has. The big button's word is drawn
// in its designed size, as one word.
TEST_F(Win32WindowsTest, EveryTextIsDrawnInItsOwnLetters)
{
    form2.setNamesLine(L"Петров Иван Сергеевич ");
    form2.setVerdictLine(L"гений 57%");
    ::ShowWindow(form2.handle(), SW_SHOWNOACTIVATE);
    const UINT dpi = dpiOf(form1.handle());
    std::vector<HWND> texts;
    for (const int id : { IDC_LABEL1, IDC_LABEL2, IDC_LABEL3, IDC_LABEL4, IDC_LABEL5, IDC_BUTTON1,
                          IDC_RADIOBUTTON1, IDC_RADIOBUTTON2 })
        texts.push_back(control(id));
    for (const int id : { IDC_FORM2_LABEL1, IDC_FORM2_LABEL3, IDC_FORM2_LABEL2 })
        texts.push_back(::GetDlgItem(form2.handle(), id));
    for (const HWND text : texts) {
        const std::wstring letters = textOf(text);
        SCOPED_TRACE(std::string(records::toUtf8(std::u16string(letters.begin(), letters.end()))));
        std::wstring boxes = letters;
        for (wchar_t &c : boxes) {
            if (c >= 0x0400 && c <= 0x04FF)
                c = 0xE000; // a private-use character: no face has it
        }
        const std::vector<std::uint32_t> drawn = paintedPixels(text);
        ::SetWindowTextW(text, boxes.c_str());
        const std::vector<std::uint32_t> missing = paintedPixels(text);
        ::SetWindowTextW(text, letters.c_str());
        EXPECT_NE(drawn, missing) << "Cyrillic letters drawn as the missing-letter box";
    }
    ::ShowWindow(form2.handle(), SW_HIDE);
    // "Тест" in a 43-pixel face: its capitals stand about 30 pixels tall, where a face that
    // lacks the size draws it about 8 tall and letter-spaced.
    const int height = inkHeight(control(IDC_BUTTON1));
    std::printf("[ figures  ] the button's word drawn %d pixels tall at %u pixels per inch\n",
                height, dpi);
    EXPECT_GE(height, scaled(26, dpi));
    EXPECT_LE(height, scaled(43, dpi));
}

// The keyboard starts on the surname and comes back where it was after every window the click
// opens, however that window is closed; after a refused name it is on that name, selected, and
// after a click with missing inputs on the first of them.
TEST_F(Win32WindowsTest, TheKeyboardComesBackWhereItWas)
{
    write("dat.tsx", cp1251(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    struct Close
    {
        const char *how;
        std::function<void(HWND)> close;
    };
    const Close closes[] = {
        { "Enter", [](HWND w) { ::PostMessageW(w, WM_KEYDOWN, VK_RETURN, 0); } },
        { "Esc", [](HWND w) { ::PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0); } },
        { "the close box", [](HWND w) { ::PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); } },
        { "Alt+F4", [](HWND w) { ::PostMessageW(w, WM_SYSKEYDOWN, VK_F4, 1 << 29); } },
    };
    HWND atStart = nullptr;
    std::vector<std::pair<std::string, HWND>> after;
    HWND afterMissing = nullptr, afterRefused = nullptr;
    DWORD selection = 0;
    bool ownerEnabledDuring = true, ownerEnabledAfter = false;
    drive([&] {
        waitFor([&] { return focusOf(form1.handle()) != nullptr; });
        atStart = focusOf(form1.handle());
        enterPerson(L"Петров", L"Иван", L"Сергеевич");
        for (const Close &close : closes) {
            // The keyboard on the patronymic, as after a click into it.
            ::PostMessageW(control(IDC_EDIT3), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
            ::PostMessageW(control(IDC_EDIT3), WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
            waitFor([&] { return focusOf(form1.handle()) == control(IDC_EDIT3); });
            // Enter there runs the test, as the default button.
            ::PostMessageW(control(IDC_EDIT3), WM_KEYDOWN, VK_RETURN, 0);
            if (!waitFor([&] { return ::IsWindowVisible(form2.handle()) != FALSE; }))
                return;
            ownerEnabledDuring = ownerEnabledDuring && ::IsWindowEnabled(form1.handle());
            close.close(form2.handle());
            waitFor([&] { return !::IsWindowVisible(form2.handle()); });
            waitFor([&] { return focusOf(form1.handle()) == control(IDC_EDIT3); });
            after.emplace_back(close.how, focusOf(form1.handle()));
        }
        ownerEnabledAfter = ::IsWindowEnabled(form1.handle()) != FALSE;
        type(IDC_EDIT2, L"");
        clickOpeningNothing();
        afterMissing = focusOf(form1.handle());
        type(IDC_EDIT2, L"Ив\tан");
        ::PostMessageW(control(IDC_BUTTON1), BM_CLICK, 0, 0);
        HWND box = nullptr;
        waitFor([&] { return (box = ::FindWindowW(L"#32770", kApplicationTitle)) != nullptr; });
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        waitFor([&] { return !::IsWindow(box) && focusOf(form1.handle()) == control(IDC_EDIT2); });
        afterRefused = focusOf(form1.handle());
        selection = static_cast<DWORD>(::SendMessageW(control(IDC_EDIT2), EM_GETSEL, 0, 0));
    });
    EXPECT_EQ(atStart, control(IDC_EDIT1));
    EXPECT_FALSE(ownerEnabledDuring) << "the main window took input under the verdict";
    EXPECT_TRUE(ownerEnabledAfter);
    ASSERT_EQ(after.size(), std::size(closes));
    for (const auto &[how, focused] : after)
        EXPECT_EQ(focused, control(IDC_EDIT3)) << "after closing the verdict by " << how;
    EXPECT_EQ(afterMissing, control(IDC_EDIT2));
    EXPECT_EQ(afterRefused, control(IDC_EDIT2));
    EXPECT_EQ(LOWORD(selection), 0);
    EXPECT_EQ(HIWORD(selection), 5); // all of "Ив\tан"
}

// The main window closed while the verdict is up ends the program: the verdict's own loop passes
// the end on, and nothing is left running.
TEST_F(Win32WindowsTest, ClosingTheMainWindowUnderTheVerdictEndsTheProgram)
{
    write("dat.tsx", cp1251(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    bool verdictShown = false;
    drive([&] {
        enterPerson(L"Петров", L"Иван", L"Сергеевич");
        ::PostMessageW(control(IDC_BUTTON1), BM_CLICK, 0, 0);
        verdictShown = waitFor([&] { return ::IsWindowVisible(form2.handle()) != FALSE; });
        ::PostMessageW(form1.handle(), WM_CLOSE, 0, 0);
        waitFor([&] { return !::IsWindow(form1.handle()); });
    });
    EXPECT_TRUE(verdictShown);
    EXPECT_FALSE(::IsWindow(form1.handle()));
}

// What a screen reader is told of a window through MSAA: its name, description and role.
struct Told
{
    std::wstring name;
    std::wstring description;
    long role = 0;
};

Told toldOf(HWND window)
{
    IAccessible *accessible = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                            IID_IAccessible,
                                            reinterpret_cast<void **>(&accessible))))
        return { L"(none)", L"(none)", 0 };
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    Told told;
    const auto read = [&](HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR *),
                          std::wstring &into) {
        BSTR text = nullptr;
        if (SUCCEEDED((accessible->*get)(self, &text)) && text)
            into = text;
        ::SysFreeString(text);
    };
    read(&IAccessible::get_accName, told.name);
    read(&IAccessible::get_accDescription, told.description);
    VARIANT role;
    ::VariantInit(&role);
    if (SUCCEEDED(accessible->get_accRole(self, &role)) && role.vt == VT_I4)
        told.role = role.lVal;
    accessible->Release();
    return told;
}

// Heard as well as seen: each radio button carries its question, a missing input says so, and
// the verdict is a dialog whose description is the whole verdict, read once as it opens.
TEST_F(Win32WindowsTest, ScreenReadersHearWhatTheWindowsShow)
{
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Each edit box is named by the label before it, as Windows does it (and Wine too).
    const std::pair<int, const wchar_t *> edits[] = {
        { IDC_EDIT1, L"Введите вашу фамилию:" },
        { IDC_EDIT2, L"Введите ваше имя:" },
        { IDC_EDIT3, L"Введите ваше отчество:" },
    };
    for (const auto &[id, label] : edits)
        EXPECT_EQ(toldOf(control(id)).name, label);
    // Wine has the annotation service, but its MSAA objects read nothing of it.
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine's MSAA objects read no annotations: what screen readers are told "
                        "beyond the windows' own texts shows only on Windows";
    write("dat.tsx", cp1251(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    Told edit, radio, filled, verdict;
    drive([&] {
        ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        clickOpeningNothing();
        edit = toldOf(control(IDC_EDIT2));
        radio = toldOf(control(IDC_RADIOBUTTON2));
        enterPerson(L"Петров", L"Иван", L"Сергеевич");
        filled = toldOf(control(IDC_EDIT2));
        ::PostMessageW(control(IDC_BUTTON1), BM_CLICK, 0, 0);
        if (waitFor([&] { return ::IsWindowVisible(form2.handle()) != FALSE; }))
            verdict = toldOf(form2.handle());
        ::PostMessageW(form2.handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        waitFor([&] { return !::IsWindowVisible(form2.handle()); });
        ::CoUninitialize();
    });
    EXPECT_EQ(edit.description, L"не заполнено");
    EXPECT_EQ(radio.description, L"Выберите нужный тест: не заполнено");
    EXPECT_EQ(filled.description, L"");
    EXPECT_EQ(verdict.description, L"Вероятность того, что Петров Иван Сергеевич гений 57%");
    EXPECT_EQ(verdict.role, ROLE_SYSTEM_DIALOG);
}

// Every description the windows change is announced to screen readers as it changes (Wine reads
// no annotations, but it delivers the events): a press with the inputs missing tells each one.
std::vector<HWND> describedWindows;

void CALLBACK onDescriptionChange(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                                  DWORD)
{
    if (object == OBJID_CLIENT && child == CHILDID_SELF)
        describedWindows.push_back(window);
}

TEST_F(Win32WindowsTest, AChangedDescriptionIsAnnounced)
{
    // Out of context: delivered on this thread, which runs the windows' message loop.
    const HWINEVENTHOOK hook =
        ::SetWinEventHook(EVENT_OBJECT_DESCRIPTIONCHANGE, EVENT_OBJECT_DESCRIPTIONCHANGE, nullptr,
                          onDescriptionChange, ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    describedWindows.clear();
    drive([&] {
        clickOpeningNothing();
        ::SendMessageW(form1.handle(), WM_NULL, 0, 0);
        std::this_thread::sleep_for(50ms);
    });
    ::UnhookWinEvent(hook);
    const auto told = [&](int id) {
        return std::count(describedWindows.begin(), describedWindows.end(), control(id));
    };
    for (const int id : { IDC_EDIT1, IDC_EDIT2, IDC_EDIT3, IDC_RADIOBUTTON1 })
        EXPECT_GE(told(id), 1) << "control " << id;
}

// What a date picker makes of keys typed into it through the message loop, as the keyboard
// gives them, read back as day.month.year, and whether its calendar is open after them. Run
// from the driver's thread.
std::wstring afterKeys(HWND picker, const std::vector<std::pair<UINT, WPARAM>> &keys)
{
    SYSTEMTIME start { 2000, 12, 6, 30, 16, 26, 1, 948 };
    ::SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&start));
    // Focused as by a click into it.
    ::PostMessageW(picker, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    ::PostMessageW(picker, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    for (const auto &[message, key] : keys) {
        ::PostMessageW(picker, message, key, message == WM_SYSKEYDOWN ? 1 << 29 : 0);
        if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
            ::PostMessageW(picker, message == WM_KEYDOWN ? WM_KEYUP : WM_SYSKEYUP, key, 0);
    }
    // Once the loop has handled them all.
    ::SendMessageW(picker, WM_NULL, 0, 0);
    std::this_thread::sleep_for(50ms);
    SYSTEMTIME now {};
    ::SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&now));
    wchar_t text[64];
    const HWND calendar = reinterpret_cast<HWND>(::SendMessageW(picker, DTM_GETMONTHCAL, 0, 0));
    std::swprintf(text, 64, L"%02u.%02u.%04u%ls", now.wDay, now.wMonth, now.wYear,
                  calendar && ::IsWindowVisible(calendar) ? L", calendar open" : L"");
    ::SendMessageW(picker, DTM_CLOSEMONTHCAL, 0, 0);
    return text;
}

// The date picker takes the keyboard as the system's own control does: typed digits, a
// two-digit year, Alt+Down and F4 for the calendar, Esc to close it, each give in the main
// window what they give in a bare picker of the same kind. What the bare one does is the
// system's (printed as figures), not the program's.
TEST_F(Win32WindowsTest, TheDatePickerTakesTheKeyboardAsTheSystemsOwn)
{
    // In a plain window of its own, with the system's font.
    const HWND frame = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                         200, 100, nullptr, nullptr, nullptr, nullptr);
    const HWND bare =
        ::CreateWindowExW(0, DATETIMEPICK_CLASSW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | DTS_SHORTDATECENTURYFORMAT, 10, 10,
                          137, 21, frame, nullptr, nullptr, nullptr);
    ASSERT_NE(bare, nullptr);
    const auto digits = [](const wchar_t *typed) {
        std::vector<std::pair<UINT, WPARAM>> keys;
        for (const wchar_t *c = typed; *c; ++c) {
            if (*c == L'>')
                keys.emplace_back(WM_KEYDOWN, VK_RIGHT);
            else
                keys.emplace_back(WM_CHAR, *c);
        }
        return keys;
    };
    struct Case
    {
        const char *what;
        std::vector<std::pair<UINT, WPARAM>> keys;
    };
    const Case cases[] = {
        { "15061985 typed over the day", digits(L"15061985") },
        { "15>06>1985, Right between the parts", digits(L"15>06>1985") },
        { "a year typed as 92", digits(L">>92") },
        { "Alt+Down", { { WM_SYSKEYDOWN, VK_DOWN } } },
        { "F4", { { WM_KEYDOWN, VK_F4 } } },
        { "F4, then Esc", { { WM_KEYDOWN, VK_F4 }, { WM_KEYDOWN, VK_ESCAPE } } },
    };
    std::vector<std::pair<std::wstring, std::wstring>> seen;
    drive([&] {
        for (const Case &row : cases)
            seen.emplace_back(afterKeys(bare, row.keys),
                              afterKeys(control(IDC_DATETIMEPICKER1), row.keys));
    });
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto &[system, ours] = seen[i];
        std::printf("[ figures  ] %s: the system's picker %s\n", cases[i].what,
                    records::toUtf8(std::u16string(system.begin(), system.end())).c_str());
        EXPECT_EQ(ours, system) << cases[i].what;
    }
    ::DestroyWindow(frame);
}

// A window the system cannot make is never passed over: the error names the window and the
// system's reason, for the message box the program then shows.
TEST(Win32Windows, AWindowThatCannotBeMadeSaysWhy)
{
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    try {
        (void)checkedWindow(nullptr, "главное окно");
        ADD_FAILURE() << "no error";
    } catch (const WindowError &error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("Не удалось создать главное окно: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("Не удалось создать главное окно: .").size());
    }
    const HWND made = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                        nullptr, nullptr);
    EXPECT_EQ(checkedWindow(made, "окно"), made);
    ::DestroyWindow(made);
}

// Not a check: poses the windows for the pictures in docs/ (make windows-screenshots), waiting
// at each pose until the picture has been taken.
TEST_F(Win32WindowsTest, DISABLED_PoseForPictures)
{
    const char *folder = std::getenv("VERDICT_PICTURES");
    ASSERT_TRUE(folder) << "run by windows_screenshots.sh";
    const auto pose = [&](const std::string &name) {
        const fs::path wanted = fs::path(folder) / (name + ".wanted");
        std::ofstream(wanted) << name;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (fs::exists(wanted) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
    };
    const auto opened = [&](HWND window) {
        return waitFor([&] { return ::IsWindowVisible(window) != FALSE; });
    };
    drive([&] {
        enterPerson(L"Петров", L"Иван", L"Сергеевич");
        pose("win32-main");
        type(IDC_EDIT2, L"");
        clickOpeningNothing();
        pose("win32-missing-inputs");
        write("dat.tsx", cp1251(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
        type(IDC_EDIT2, L"Иван");
        ::PostMessageW(control(IDC_BUTTON1), BM_CLICK, 0, 0);
        if (opened(form2.handle()))
            pose("win32-verdict");
        ::PostMessageW(form2.handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        waitFor([&] { return !::IsWindowVisible(form2.handle()); });
        fs::remove(path("dat.tsx"));
        ::PostMessageW(control(IDC_BUTTON1), BM_CLICK, 0, 0);
        HWND box = nullptr;
        if (waitFor([&] { return (box = ::FindWindowW(L"#32770", kApplicationTitle)) != nullptr; }))
            pose("win32-error");
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        waitFor([&] { return !::IsWindow(box); });
    });
}

} // namespace
