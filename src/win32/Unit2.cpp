/*
 * Shows a verdict in three labels, in a window that is created once and then shown and hidden for
 * each verdict. The caller sets the names and verdict lines, each change refitting the window,
 * then calls ShowModal, which runs its own message loop until WM_CLOSE clears the shown flag.
 * Keys, context menu and close button all end in handleMessage. The labels themselves hold the
 * current text, which copying and the screen reader's description read back.
 */
#include "Unit2.h"

#include "resource.h"

#include "click/present.h"

#include <windowsx.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr RECT kDesigned { 265, 232, 265 + 479, 232 + 222 };
// Left and top of each label, top to bottom.
constexpr POINT kLabelAt[3] { { 8, 24 }, { 8, 64 }, { 8, 112 } };
// Not in numeric order: the middle label, with the names, has id 203 and the bottom one 202. The
// rest of the code goes by position in labels, not by id.
constexpr int kLabelIds[3] { IDC_FORM2_LABEL1, IDC_FORM2_LABEL3, IDC_FORM2_LABEL2 };
constexpr int kLabelHeight = 29;

} // namespace

// The main window becomes this one's owner, so the system keeps this window above it and destroys
// it together with it. fitToText comes last because it measures the labels.
TForm2::TForm2(HINSTANCE instance, HWND mainWindow) : owner(mainWindow)
{
    registerWindowClasses(instance);
    window = checkedWindow(::CreateWindowExW(WS_EX_DLGMODALFRAME, kForm2Class, L"Вероятность",
                                             WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                             CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, instance,
                                             this),
                           "окно с ответом");
    const std::wstring texts[3] = { widen(click::kOpeningPhrase), L"", L"" };
    for (int i = 0; i < 3; ++i)
        labels[i] = checkedWindow(
            ::CreateWindowExW(0, L"STATIC", texts[i].c_str(),
                              WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, window,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelIds[i])), instance,
                              nullptr),
            "строку окна с ответом");
    // A dialog to screen readers, whose description is the whole verdict, read once as it opens.
    announceAsDialog(window);
    keys = ::LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_VERDICT_KEYS));
    menu = ::LoadMenuW(instance, MAKEINTRESOURCEW(IDR_VERDICT_MENU));
    fitToText();
}

// The window may already have gone with its owner. The menu is never attached to the window, so
// destroying the window does not free it.
TForm2::~TForm2()
{
    if (::IsWindow(window))
        ::DestroyWindow(window);
    if (menu)
        ::DestroyMenu(menu);
}

void TForm2::setNamesLine(const std::wstring &names)
{
    ::SetWindowTextW(namesLine(), names.c_str());
    fitToText();
}

void TForm2::setVerdictLine(const std::wstring &verdict)
{
    ::SetWindowTextW(verdictLine(), verdict.c_str());
    fitToText();
}

std::wstring TForm2::verdictText() const
{
    return widen(click::verdictCopyText(
        { narrow(windowText(namesLine())), narrow(windowText(verdictLine())) }));
}

// Safe to repeat at any time: it starts from the designed rectangle, not from the current size, so
// a window widened for one text shrinks back for the next.
void TForm2::fitToText()
{
    const UINT dpi = dpiOf(window);
    if (dpi != fontDpi) {
        font = Font(createFont(24, dpi));
        fontDpi = dpi;
        for (const HWND label : labels)
            ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    }
    // The right edge of the longest label in client pixels, its left offset included.
    int widest = 0;
    for (int i = 0; i < 3; ++i) {
        const int width = textWidth(labels[i], font.get(), windowText(labels[i]));
        ::SetWindowPos(labels[i], nullptr, scaled(kLabelAt[i].x, dpi), scaled(kLabelAt[i].y, dpi),
                       width, scaled(kLabelHeight, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
        widest = std::max(widest, scaled(kLabelAt[i].x, dpi) + width);
    }
    // The designed place and size each time, so that one long name does not move later verdicts;
    // wider only where the text needs it, and never past the screen.
    RECT outer = scaledRect(kDesigned, dpi);
    RECT client {}, frame {};
    ::GetClientRect(window, &client);
    ::GetWindowRect(window, &frame);
    // What borders add to the client width; it does not depend on the window's present size.
    const int frameWidth = (frame.right - frame.left) - (client.right - client.left);
    // With a 500 pixel text at 96 pixels per inch and a 16 pixel frame, 8 + 500 + 8 + 16 gives
    // 532, more than the designed 479, so the window grows to 532. A 300 pixel text needs 332 and
    // changes nothing.
    const int needed = widest + scaled(8, dpi) + frameWidth;
    const RECT work = workAreaFor(outer);
    if (needed > outer.right - outer.left)
        outer.right = outer.left + std::min<long>(needed, work.right - work.left);
    placeWindow(window, outer);
}

// The owner is enabled again before this window is hidden; in the other order Windows would find
// the owner disabled and could activate another program's window.
void TForm2::ShowModal()
{
    fitToText();
    describeForScreenReaders(window, verdictText());
    ::EnableWindow(owner, FALSE);
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    ::SetFocus(window);
    shown = true;
    MSG message {};
    while (shown) {
        // The null window takes messages for the whole thread, so the disabled main window still
        // repaints behind the verdict.
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        // 0 means WM_QUIT, which GetMessageW has just removed from the queue, and -1 a failure.
        if (got <= 0) {
            // The program ends: the loop outside must see it too.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        // Ctrl+C, Enter and Esc, from the program's resources, for the verdict's own keys.
        if ((message.hwnd == window || ::IsChild(window, message.hwnd)) && keys
            && ::TranslateAcceleratorW(window, keys, &message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::EnableWindow(owner, TRUE);
    ::ShowWindow(window, SW_HIDE);
    ::SetActiveWindow(owner);
}

void TForm2::FormClose()
{
    setNamesLine(std::wstring());
}

void TForm2::copyVerdict() const
{
    const std::wstring text = verdictText();
    // Another program has the clipboard open; its contents stay as they are.
    if (!::OpenClipboard(window))
        return;
    ::EmptyClipboard();
    // Counts the terminating null that CF_UNICODETEXT requires: three characters take 4 * 2 = 8
    // bytes.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(::GlobalLock(memory), text.c_str(), bytes);
        ::GlobalUnlock(memory);
        // Once SetClipboardData succeeds the system owns the memory, so it is freed only on
        // failure.
        if (!::SetClipboardData(CF_UNICODETEXT, memory))
            ::GlobalFree(memory);
    }
    ::CloseClipboard();
}

LRESULT TForm2::handleMessage(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_CLOSE:
        FormClose();
        // Returning 0 keeps DefWindowProcW from destroying the window; the cleared flag ends
        // ShowModal's loop.
        shown = false; // hidden by ShowModal, kept for the next verdict
        return 0;
    case WM_CTLCOLORSTATIC:
        ::SetTextColor(reinterpret_cast<HDC>(w), ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(reinterpret_cast<HDC>(w), ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_CONTEXTMENU: {
        // Read as signed values, since a monitor left of or above the main one has negative
        // coordinates.
        POINT at { GET_X_LPARAM(l), GET_Y_LPARAM(l) };
        if (at.x == -1 && at.y == -1) { // from the keyboard
            at = {};
            ::ClientToScreen(window, &at);
        }
        if (menu)
            ::TrackPopupMenu(::GetSubMenu(menu, 0), TPM_RIGHTBUTTON, at.x, at.y, 0, window,
                             nullptr);
        return 0;
    }
    case WM_COMMAND:
        // Accelerators and the context menu both put the command's id in the low word. IDOK and
        // IDCANCEL take the same way out as the close button.
        switch (LOWORD(w)) {
        case IDM_COPY:
            copyVerdict();
            break;
        case IDOK:
        case IDCANCEL:
            ::SendMessageW(window, WM_CLOSE, 0, 0);
            break;
        }
        return 0;
    case WM_DPICHANGED:
        // fitToText asks for the new pixels per inch itself and remakes the font when they differ
        // from fontDpi.
        fitToText();
        return 0;
    default:
        return ::DefWindowProcW(window, message, w, l);
    }
}
