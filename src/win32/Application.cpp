/*
 * Shared Win32 helpers for the program's windows: DPI and scaled fonts and rectangles, placement
 * inside a monitor's work area, UTF-8 and UTF-16 conversion, text measuring, window classes and
 * hints for screen readers. They are free functions, and the one thing kept between calls is the
 * system call address that dpiOf looks up. Pixel sizes start from a DPI such as dpiOf gives and
 * pass through createFont and scaledRect. registerWindowClasses has to run before a window of
 * either form class is created, and the annotation functions need COM initialised on the calling
 * thread.
 */
#include "Application.h"

#include <initguid.h> // the annotation service's identifiers, defined here
#include <oleacc.h>

#include "Unit1.h"
#include "Unit2.h"
#include "click/messages.h"
#include "click/placement.h"
#include "resource.h"

#include <system_error>

// A null window, or a zero answer for one that is not valid, falls through to the screen's DPI,
// and 96 stands in if that cannot be read.
UINT dpiOf(HWND window)
{
    // Windows 10 1607 and later know each monitor's; earlier ones only the system's.
    using GetDpiForWindowCall = UINT(WINAPI *)(HWND);
    // Looked up by name once, since a direct import would keep the program from starting on a
    // Windows without it.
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

namespace {

// Whether the system gave font in face, with Cyrillic letters and the character height asked:
// the designed bitmap face has only a few sizes, and in a Western Windows no Cyrillic ones.
bool isAsked(HFONT font, const wchar_t *face, int height)
{
    // CreateFontW succeeds even when no such face exists; the real choice is made when the font is
    // selected into a device context, so it is asked there.
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ old = ::SelectObject(dc, font);
    wchar_t got[LF_FACESIZE] {};
    ::GetTextFaceW(dc, LF_FACESIZE, got);
    TEXTMETRICW metrics {};
    const bool measured = ::GetTextMetricsW(dc, &metrics) != 0;
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    // tmHeight includes the internal leading: a font of height 16 with leading 3 matches an asked
    // height of 13.
    return measured && ::lstrcmpiW(got, face) == 0 && metrics.tmCharSet == RUSSIAN_CHARSET
        && metrics.tmHeight - metrics.tmInternalLeading == height;
}

} // namespace

// The caller owns the font returned and deletes it.
HFONT createFont(int pixels, UINT dpi)
{
    const int height = scaled(pixels, dpi);
    // A negative height is the character height, without the internal leading; the Cyrillic
    // character set whatever the system's language.
    const auto create = [height](const wchar_t *face, DWORD precision) {
        return ::CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                             precision, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, face);
    };
    const HFONT designed = create(L"MS Sans Serif", OUT_DEFAULT_PRECIS);
    if (designed && isAsked(designed, L"MS Sans Serif", height))
        return designed;
    // isAsked has already selected the font out again; one still selected into a device context
    // must not be deleted.
    if (designed)
        ::DeleteObject(designed);
    // The TrueType face Windows itself puts in its place, of the same measures, at any size.
    return create(L"Microsoft Sans Serif", OUT_TT_PRECIS);
}

// Width and height are scaled rather than the right and bottom edges, so controls of one designed
// size stay equal wherever they stand, not a pixel apart by rounding.
RECT scaledRect(RECT designed, UINT dpi)
{
    const int left = scaled(designed.left, dpi);
    const int top = scaled(designed.top, dpi);
    return { left, top, left + scaled(designed.right - designed.left, dpi),
             top + scaled(designed.bottom - designed.top, dpi) };
}

// A rectangle off every screen still gets the nearest monitor, so a window whose monitor has gone
// can be brought back.
RECT workAreaFor(RECT outer)
{
    MONITORINFO monitor {};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromRect(&outer, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

void placeWindow(HWND window, RECT outer)
{
    const RECT work = workAreaFor(outer);
    // RECT holds edges, click::Rect a corner and a size: edges 100, 50, 500, 350 go in as 100, 50,
    // 400, 300.
    const click::Rect placed = click::placedWithin(
        { outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top },
        { work.left, work.top, work.right - work.left, work.bottom - work.top });
    ::SetWindowPos(window, nullptr, placed.left, placed.top, placed.width, placed.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring widen(std::string_view utf8)
{
    // The conversion call treats a zero length as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    // The first call only measures. With an explicit length no terminator is needed or counted:
    // the four bytes of "Да" give a size of 2.
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          size);
    return wide;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                          nullptr, nullptr);
    return utf8;
}

std::wstring windowText(HWND window)
{
    // One more for the terminator GetWindowTextW writes; the resize to the count copied drops it,
    // as the length announced may exceed the real one.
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
    // A window's device context does not come with the font its text is drawn in, so measuring
    // without this would give another font's width.
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size {};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return size.cx;
}

void registerWindowClasses(HINSTANCE instance)
{
    const auto add = [instance](const wchar_t *name, WNDPROC procedure) {
        WNDCLASSEXW type {};
        type.cbSize = sizeof type;
        // A class already registered is left alone, so a repeated call does no harm.
        if (::GetClassInfoExW(instance, name, &type))
            return;
        type.lpfnWndProc = procedure;
        type.hInstance = instance;
        type.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_PROJECT1));
        type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // A system colour given as a class brush must be its index plus one, so that index 0 is
        // not taken for no brush.
        type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        type.lpszClassName = name;
        // Null makes checkedWindow throw with the error RegisterClassExW has just left.
        if (!::RegisterClassExW(&type))
            (void)checkedWindow(nullptr, "класс окна");
    };
    add(kForm1Class, windowProcOf<TForm1>);
    add(kForm2Class, windowProcOf<TForm2>);
}

// Wrap it directly around the creating call: the reason is read from the thread's last error,
// which any call in between could replace.
HWND checkedWindow(HWND window, const char *what)
{
    if (!window)
        throw WindowError(std::string("Не удалось создать ") + what + ": "
                          + click::systemText(std::error_code(static_cast<int>(::GetLastError()),
                                                              std::system_category()))
                          + ".");
    return window;
}

namespace {

// Runs call on the system's annotation service, where it has one.
template<typename Call>
void withAnnotations(Call call)
{
    IAccPropServices *service = nullptr;
    // Annotations are an extra: without the service the work is skipped silently and the window
    // stays usable.
    if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IAccPropServices, reinterpret_cast<void **>(&service))))
        return;
    call(*service);
    service->Release();
}

} // namespace

void describeForScreenReaders(HWND window, const std::wstring &description)
{
    withAnnotations([&](IAccPropServices &service) {
        // A variable because ClearHwndProps takes an array of properties. Clearing, unlike setting
        // an empty string, removes the override.
        MSAAPROPID property = PROPID_ACC_DESCRIPTION;
        if (description.empty())
            (void)service.ClearHwndProps(window, OBJID_CLIENT, CHILDID_SELF, &property, 1);
        else
            (void)service.SetHwndPropStr(window, OBJID_CLIENT, CHILDID_SELF, property,
                                         description.c_str());
    });
    // Said, not only set: a screen reader speaks a change of the focused input's description,
    // so a press with the keyboard already on the missing input is heard too.
    ::NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, window, OBJID_CLIENT, CHILDID_SELF);
}

void announceAsDialog(HWND window)
{
    withAnnotations([&](IAccPropServices &service) {
        VARIANT role;
        ::VariantInit(&role);
        // The role goes as a VT_I4 number, which owns no memory, so the variant needs no clearing.
        role.vt = VT_I4;
        role.lVal = ROLE_SYSTEM_DIALOG;
        (void)service.SetHwndProp(window, OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_ROLE, role);
    });
}
