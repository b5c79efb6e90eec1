// The Windows front end's two windows, driven from a second thread while the test's own thread
// runs their messages, as a person would use them.
#include "Unit1.h"
#include "Unit2.h"
#include "resource.h"

#include "file_fixture.h"
#include "records/cp1251.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Record files are compared byte for byte, so expected contents are written as UTF-16 literals and
// encoded here. The result is unwrapped with value(), so a literal has to consist of characters
// that Windows-1251 has.
std::string cp1251(std::u16string_view text)
{
    return records::encodeCp1251(text).value();
}

// Waits up to two seconds for a condition the windows' thread makes true.
bool waitFor(const std::function<bool()> &condition)
{
    // The steady clock keeps the two seconds true even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // The condition is asked before the deadline, so one that already holds returns at once
    // without sleeping. After a timeout the answer is false; callers that ignore it rely on their
    // later expectations to fail.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Works from either thread: a message sent from the driver's thread is answered by the thread that
// owns the window, which therefore has to be running its message loop.
std::wstring textOf(HWND window)
{
    // The size passed counts the terminating null, so at most 4095 characters come back. The
    // zeroed buffer makes the result an empty string when nothing is written into it.
    wchar_t text[4096] {};
    ::SendMessageW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
    return text;
}

// Pure red pixels in what a window paints, as a person sees its text.
int redPixels(HWND window)
{
    RECT area {};
    ::GetClientRect(window, &area);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = area.right;
    info.bmiHeader.biHeight = -area.bottom; // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel a row needs no padding, so the bitmap can be read below as one flat array
    // of width times height values.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // The pixels belong to the bitmap, so they have to be counted before DeleteObject.
    void *bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HDC dc = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The old bitmap goes back into the context before the clean-up, because a bitmap still
    // selected into a context cannot be deleted.
    const HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::PrintWindow(window, dc, PW_CLIENTONLY);
    int count = 0;
    const auto *pixel = static_cast<const std::uint32_t *>(bits);
    // The mask drops the unused top byte; what remains is red, green and blue from high to low, so
    // 0xFF0000 is full red alone. Blended edge pixels of smoothed glyphs do not count.
    for (long i = 0; i < area.right * area.bottom; ++i)
        count += (pixel[i] & 0xFFFFFF) == 0xFF0000;
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    return count;
}

// What a modal window showed before the driver closed it.
struct Shown
{
    // A message box fills the caption and the text, the verdict window the caption, names and
    // verdict. Where neither window appeared in time, all four stay empty and the comparisons
    // fail.
    std::wstring caption;
    std::wstring text; // a message box's
    std::wstring names; // the verdict's names line
    std::wstring verdict; // the verdict line
};

// Both windows are created on the test's own thread, so their messages can be run only there, and
// drive does that. A driver gathers what it sees into the test's locals, and the expectations
// follow once drive has returned.
class Win32WindowsTest : public FileFixture
{
protected:
    Win32WindowsTest()
    {
        // The windows use dat.tsx relative to the current folder, so the test moves into the
        // fixture's folder and remembers the way back.
        previous = fs::current_path();
        fs::current_path(dir);
        click::Settings settings;
        settings.lockTimeout = 200ms;
        // A fixed draw makes the verdict predictable: 57 for the first test and 100 - 57 = 43 for
        // the other.
        settings.draw = [] { return 57; };
        form1.setClickSettings(settings);
        form1.setResultWindow(&form2);
        ::ShowWindow(form1.handle(), SW_SHOW);
    }
    ~Win32WindowsTest() override
    {
        // The verdict window was created with the main window's handle, so it goes first. Both are
        // ended here rather than by the members' own destruction, so that the quit message exists
        // by the time the loop below removes it.
        form2Storage.reset();
        form1Storage.reset();
        // The main window's end asks the program to quit: not this test program.
        MSG quit;
        while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) { }
        // Windows does not remove a folder that is a process's current one, so the test leaves it
        // before the base class's destructor runs.
        fs::current_path(previous);
    }

    // Runs the windows' messages on this thread while driver acts on them from another.
    void drive(const std::function<void()> &driver)
    {
        // Taken here because the driver's thread has to post the quit message to this thread's
        // queue, not to its own.
        const DWORD windowsThread = ::GetCurrentThreadId();
        std::thread acting([&] {
            driver();
            ::PostThreadMessageW(windowsThread, WM_QUIT, 0, 0);
        });
        MSG message {};
        // GetMessageW gives 0 for the driver's WM_QUIT and -1 for an error; either ends the loop.
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (!form1.preTranslate(message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
        // Joining before the return keeps the captured locals alive for the driver and makes what
        // it wrote visible to the expectations that follow.
        acting.join();
    }

    HWND control(int id) const { return ::GetDlgItem(form1.handle(), id); }
    void type(int id, const std::wstring &text)
    {
        ::SendMessageW(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // Setting a text replaces the old one, so an empty string clears a field and the helper can be
    // called again within a test.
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
        // The click was posted, not sent: a sent one would return only after the modal window had
        // closed, and this thread is the one that closes it.
        Shown shown;
        HWND box = nullptr;
        waitFor([&] {
            // #32770 is the system's window class for dialogs, message boxes among them; the title
            // narrows the search to this program's box.
            box = ::FindWindowW(L"#32770", kApplicationTitle);
            return box || ::IsWindowVisible(form2.handle());
        });
        if (box) {
            shown.caption = textOf(box);
            shown.text = textOf(::GetDlgItem(box, 0xFFFF));
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            // A message box is destroyed when it closes, whereas the verdict window is merely
            // hidden and serves the next click, hence the different conditions in the two
            // branches.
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
    // The order of these members matters: form1 must exist before its handle is passed to form2,
    // and each reference is bound after its storage is filled. The optionals let the destructor
    // end the windows at a moment it chooses.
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
    EXPECT_EQ(outer.left, scaled(247, dpi));
    EXPECT_EQ(outer.right - outer.left, scaled(334, dpi));
    EXPECT_EQ(outer.bottom - outer.top, scaled(304, dpi));
    EXPECT_EQ(textOf(control(IDC_LABEL1)), L"Введите вашу фамилию:");
    EXPECT_EQ(textOf(control(IDC_BUTTON1)), L"Тест");
    // The picker holds a time of day besides the date; the records carry it as 16:26:01.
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
        // The search starts from the control just found, so the list is one continuous walk. It
        // ends at the first radio button.
        at = ::GetNextDlgTabItem(form1.handle(), at, FALSE);
        EXPECT_EQ(::GetDlgCtrlID(at), next);
    }
}

TEST_F(Win32WindowsTest, MissingInputsPaintTheirLabelsRed)
{
    // Indexed by label, which relies on the five label ids being consecutive from IDC_LABEL1.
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
    // The fourth entry stands for the date's label, which is not expected red in either round, as
    // the picker starts with a date.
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
    // The file has to exist beforehand, even if empty; without it the click ends in an error box.
    write("dat.tsx", "");
    Shown first, second;
    // Starts with the value that fails, so the check cannot pass unless the driver got as far as
    // asking the button.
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
    // One line after two clicks: the second found the person on file and wrote nothing.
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
        // With the file now in place, the next error can come from the input alone.
        write("dat.tsx", "");
        type(IDC_EDIT2, L"Ив\tан");
        refused = click();
        nameRed = redPixels(control(IDC_LABEL2));
    });
    EXPECT_EQ(missing.caption, L"Test");
    // A search from the end limited to position 0 is a test for the beginning of the text; the
    // path after it varies.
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
        // Enter was posted so that it passes through the message loop and preTranslate; a sent
        // message would go straight to the window procedure. If no verdict opens, the driver stops
        // and the empty strings fail the expectations.
        if (!waitFor([&] { return ::IsWindowVisible(form2.handle()) != FALSE; }))
            return;
        verdict = textOf(::GetDlgItem(form2.handle(), IDC_FORM2_LABEL2));
        // Reads and empties in one go, so each copy is seen to have come from the action just
        // before it and not from an earlier one.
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
        ::SendMessageW(form2.handle(), WM_CHAR, 0x03, 0);
        // Character 0x03 is what Ctrl+C produces.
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

// Not a check: poses the windows for the pictures in docs/ (make windows-screenshots), waiting
// at each pose until the picture has been taken.
TEST_F(Win32WindowsTest, DISABLED_PoseForPictures)
{
    const char *folder = std::getenv("VERDICT_PICTURES");
    ASSERT_TRUE(folder) << "run by windows_screenshots.sh";
    const auto pose = [&](const std::string &name) {
        // The handshake with the script: the file asks for a picture, and its removal says the
        // picture is taken. After 30 seconds the pose is given up.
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
        // Without the file the next click brings up the error box for the last picture.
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
