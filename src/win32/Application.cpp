#include "Application.h"

UINT dpiOf(HWND window)
{
    // Windows 10 1607 and later know each monitor's; earlier ones only the system's.
    using GetDpiForWindowCall = UINT(WINAPI *)(HWND);
    static const auto getDpiForWindow =
        reinterpret_cast<GetDpiForWindowCall>(reinterpret_cast<void *>(
            ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow && window) {
        if (const UINT dpi = getDpiForWindow(window))
            return dpi;
    }
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HFONT createFont(int pixels, UINT dpi)
{
    // A negative height is the character height, without the internal leading.
    return ::CreateFontW(-scaled(pixels, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
}

void placeWindow(HWND window, RECT designed, UINT dpi)
{
    ::SetWindowPos(window, nullptr, scaled(designed.left, dpi), scaled(designed.top, dpi),
                   scaled(designed.right - designed.left, dpi),
                   scaled(designed.bottom - designed.top, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          size);
    return wide;
}

std::wstring windowText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

void showError(HWND owner, const std::wstring &text, const std::wstring &hint)
{
    const std::wstring shown = hint.empty() ? text : text + L"\n\n" + hint;
    ::MessageBoxW(owner, shown.c_str(), kApplicationTitle, MB_OK | MB_ICONERROR);
}

int textWidth(HWND window, HFONT font, const std::wstring &text)
{
    const HDC dc = ::GetDC(window);
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size {};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return size.cx;
}
