#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

// What both windows share: the program's title, the design's pixel sizes scaled to the
// monitor, the fonts, and the conversion of the click layer's UTF-8 texts.

// The title message boxes carry.
inline constexpr wchar_t kApplicationTitle[] = L"Test";

// The window classes of both forms, registered once for the program.
inline constexpr wchar_t kForm1Class[] = L"TForm1";
inline constexpr wchar_t kForm2Class[] = L"TForm2";
void registerWindowClasses(HINSTANCE instance);

// Thrown where a window cannot be created; what() names it, in UTF-8.
class WindowError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws WindowError, with the system's reason, where window is null.
HWND checkedWindow(HWND window, const char *what);

// The pixels per inch of the monitor the window is on (96 where the system cannot tell).
[[nodiscard]] UINT dpiOf(HWND window);

// A size designed at 96 pixels per inch, at dpi.
[[nodiscard]] inline int scaled(int pixels, UINT dpi)
{
    return MulDiv(pixels, static_cast<int>(dpi), 96);
}

// The design's font, MS Sans Serif, with a character height of pixels at 96 pixels per inch,
// and Cyrillic letters on any Windows; Microsoft Sans Serif where the system has MS Sans Serif
// only in other sizes or without those letters.
[[nodiscard]] HFONT createFont(int pixels, UINT dpi);

// The design's rectangle scaled to dpi.
[[nodiscard]] RECT scaledRect(RECT designed, UINT dpi);

// The area for windows of the monitor that outer (physical pixels) is mostly on.
[[nodiscard]] RECT workAreaFor(RECT outer);

// Moves a window to outer (its outer rectangle, physical pixels), moved the least that keeps it
// whole on its monitor's work area, as click::placedWithin places every window.
void placeWindow(HWND window, RECT outer);

[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view text);
[[nodiscard]] std::wstring windowText(HWND window);

// An error box as the program shows every error: captioned with its title, the error icon, the
// way out (if any) under the error's own text.
void showError(HWND owner, const std::wstring &text, const std::wstring &hint);

// Gives assistive technology a description of window that the window does not show (the
// system's annotation service); an empty one takes it back. Nothing where the system has no
// such service.
void describeForScreenReaders(HWND window, const std::wstring &description);

// Makes the window read by screen readers as a dialog, as a message box is.
void announceAsDialog(HWND window);

// The width a text takes in a font, in pixels.
[[nodiscard]] int textWidth(HWND window, HFONT font, const std::wstring &text);

// The window procedure of every form: finds the form a window was created for (its creation
// parameter, kept with the window from its first message on) and gives it the message; the few
// messages that come before go to the system. A form makes it its friend.
template<typename Form>
LRESULT CALLBACK windowProcOf(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE)
        ::SetWindowLongPtrW(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams));
    auto *form = reinterpret_cast<Form *>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form)
        return ::DefWindowProcW(window, message, w, l);
    form->window = window; // already while CreateWindowExW runs
    return form->handleMessage(message, w, l);
}

// A font that deletes itself.
class Font
{
public:
    Font() = default;
    explicit Font(HFONT owned) : font(owned) { }
    Font(const Font &) = delete;
    Font &operator=(const Font &) = delete;
    Font &operator=(Font &&other) noexcept
    {
        std::swap(font, other.font);
        return *this;
    }
    ~Font()
    {
        if (font)
            ::DeleteObject(font);
    }
    [[nodiscard]] HFONT get() const { return font; }

private:
    HFONT font = nullptr;
};
