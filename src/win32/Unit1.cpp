/*
 * Builds the window where a person's names, birth date and test are entered, and carries a press
 * of its button through. One table of controls drives both their creation and their layout, which
 * finds each child again by its id. A press goes from WM_COMMAND to Button1Click, which gathers
 * the inputs, has the click layer work on them and gives the outcome to click::present, with this
 * form as the view it calls back. Until setResultWindow has been called, a press does nothing.
 */
#include "Unit1.h"

#include "Unit2.h"
#include "resource.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

// The outer rectangle, frame included: 334 by 304 pixels at 96 pixels per inch. It gives the first
// place and size, and its size is also the smallest the user can drag the window to.
constexpr RECT kDesigned { 247, 96, 247 + 334, 96 + 304 };
constexpr COLORREF kMissingColour = RGB(255, 0, 0);

// The controls, in creation order: each label before its input, so that screen readers name the
// input by it; the inputs in their tab order.
struct Control
{
    int id;
    const wchar_t *type;
    const wchar_t *text;
    RECT at; // left, top, right, bottom at 96 pixels per inch
    DWORD style;
};
// Layout goes by id, so the order here decides only tabbing and what screen readers say. WS_GROUP
// on the first radio button starts the group in which checking one button clears the other; the
// second has no WS_TABSTOP because the arrow keys reach it from the first.
const Control kControls[] = {
    { IDC_LABEL1, L"STATIC", L"Введите вашу фамилию:", { 10, 10, 134, 23 }, SS_LEFT | SS_NOPREFIX },
    { IDC_EDIT1, L"EDIT", L"", { 10, 30, 140, 51 }, WS_TABSTOP | ES_AUTOHSCROLL },
    { IDC_LABEL2, L"STATIC", L"Введите ваше имя:", { 10, 60, 107, 73 }, SS_LEFT | SS_NOPREFIX },
    { IDC_EDIT2, L"EDIT", L"", { 10, 80, 140, 101 }, WS_TABSTOP | ES_AUTOHSCROLL },
    { IDC_LABEL3,
      L"STATIC",
      L"Введите ваше отчество:",
      { 10, 110, 132, 123 },
      SS_LEFT | SS_NOPREFIX },
    { IDC_EDIT3, L"EDIT", L"", { 10, 130, 140, 151 }, WS_TABSTOP | ES_AUTOHSCROLL },
    { IDC_LABEL4,
      L"STATIC",
      L"Укажите дату рождения:",
      { 170, 10, 296, 23 },
      SS_LEFT | SS_NOPREFIX },
    { IDC_DATETIMEPICKER1,
      DATETIMEPICK_CLASSW,
      L"",
      { 170, 30, 307, 51 },
      WS_TABSTOP | DTS_SHORTDATECENTURYFORMAT },
    { IDC_BUTTON1, L"BUTTON", L"Тест", { 10, 160, 313, 265 }, WS_TABSTOP | BS_DEFPUSHBUTTON },
    { IDC_LABEL5,
      L"STATIC",
      L"Выберите нужный тест:",
      { 170, 60, 290, 73 },
      SS_LEFT | SS_NOPREFIX },
    { IDC_RADIOBUTTON1,
      L"BUTTON",
      L"Гений",
      { 170, 80, 283, 97 },
      WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON },
    { IDC_RADIOBUTTON2, L"BUTTON", L"Дурак", { 170, 100, 283, 117 }, BS_AUTORADIOBUTTON },
};

// The picker's value as designed, the click layer's date at its time of day. Only its date ever
// changes.
constexpr SYSTEMTIME pickerStart()
{
    using namespace std::chrono;
    // Splits the time since midnight into the parts SYSTEMTIME wants. The weekday's c_encoding
    // counts from Sunday as 0, as wDayOfWeek does.
    const hh_mm_ss time(click::kPickerTimeOfDay);
    return { static_cast<WORD>(int(click::kPickerStartDate.year())),
             static_cast<WORD>(unsigned(click::kPickerStartDate.month())),
             static_cast<WORD>(weekday(sys_days(click::kPickerStartDate)).c_encoding()),
             static_cast<WORD>(unsigned(click::kPickerStartDate.day())),
             static_cast<WORD>(time.hours().count()),
             static_cast<WORD>(time.minutes().count()),
             static_cast<WORD>(time.seconds().count()),
             static_cast<WORD>(time.subseconds().count()) };
}
constexpr SYSTEMTIME kPickerStart = pickerStart();

// Each field's label, and its input (the first radio button for the test).
int labelOf(click::Field field)
{
    // The date's label, IDC_LABEL4, belongs to no field, so it is never returned here and its
    // place in red stays false.
    switch (field) {
    case click::Field::Surname:
        return IDC_LABEL1;
    case click::Field::Name:
        return IDC_LABEL2;
    case click::Field::Patronymic:
        return IDC_LABEL3;
    case click::Field::Test:
        break;
    }
    return IDC_LABEL5;
}

// Relies on the ids of the three name labels and of their inputs running in the same order: for
// Name, 102 - 101 + 111 gives 112, which is IDC_EDIT2. Renumbering either row in resource.h breaks
// this.
int inputOf(click::Field field)
{
    return field == click::Field::Test ? IDC_RADIOBUTTON1 : labelOf(field) - IDC_LABEL1 + IDC_EDIT1;
}

// The wait cursor while it lives.
class WaitCursor
{
public:
    // SetCursor returns the cursor it replaces, which the destructor puts back on whatever way the
    // scope is left.
    WaitCursor() : previous(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) { }
    ~WaitCursor() { ::SetCursor(previous); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    HCURSOR previous;
};

} // namespace

// The window handle is already set while CreateWindowExW runs, since windowProcOf stores it, so
// messages sent during creation find a usable form. The controls must exist before layOut, which
// looks them up by id, and the default settings give the form a test button even if
// setClickSettings is never called from outside.
TForm1::TForm1(HINSTANCE instance)
{
    registerWindowClasses(instance);
    window = checkedWindow(::CreateWindowExW(WS_EX_CONTROLPARENT, kForm1Class, L"Тестирование",
                                             WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                             nullptr, instance, this),
                           "главное окно");
    createControls(instance);
    setClickSettings({});
    const UINT dpi = dpiOf(window);
    placeWindow(window, scaledRect(kDesigned, dpi));
    layOut(dpi);
}

TForm1::~TForm1()
{
    // When the user closes the window the system destroys it long before this object goes, so the
    // handle may no longer name a window.
    if (::IsWindow(window))
        ::DestroyWindow(window);
}

void TForm1::createControls(HINSTANCE instance)
{
    // The children start with no size or place; layOut gives them both. For a child window the
    // menu parameter carries its id, by which control() finds it later.
    for (const Control &c : kControls)
        (void)checkedWindow(
            ::CreateWindowExW(c.type == std::wstring_view(L"EDIT") ? WS_EX_CLIENTEDGE : 0, c.type,
                              c.text, WS_CHILD | WS_VISIBLE | c.style, 0, 0, 0, 0, window,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance,
                              nullptr),
            "поле главного окна");
    // Each answer is heard with its question, which the window shows above them.
    describe(click::Field::Test, click::describedAs(click::Field::Test, false, question()));
    SYSTEMTIME start = kPickerStart;
    ::SendMessageW(control(IDC_DATETIMEPICKER1), DTM_SETSYSTEMTIME, GDT_VALID,
                   reinterpret_cast<LPARAM>(&start));
}

void TForm1::layOut(UINT dpi)
{
    // fontDpi starts at 0, so the first call makes the fonts. Assigning swaps the old font into
    // the temporary, which deletes it at the end of the statement; the loop below must therefore
    // give every control its new font each time.
    if (dpi != fontDpi) {
        font = Font(createFont(11, dpi));
        buttonFont = Font(createFont(43, dpi));
        fontDpi = dpi;
    }
    for (const Control &c : kControls) {
        const HWND child = control(c.id);
        const HFONT used = c.id == IDC_BUTTON1 ? buttonFont.get() : font.get();
        ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(used), TRUE);
        // At 144 pixels per inch the first label's 124 designed pixels become 186; a text measured
        // at 200 would then win.
        int width = scaled(c.at.right - c.at.left, dpi);
        // Labels size themselves to their text, which another font may make wider.
        if (c.type == std::wstring_view(L"STATIC"))
            width = std::max(width, textWidth(child, used, c.text));
        ::SetWindowPos(child, nullptr, scaled(c.at.left, dpi), scaled(c.at.top, dpi), width,
                       scaled(c.at.bottom - c.at.top, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void TForm1::setResultWindow(TForm2 *form)
{
    Form2 = form;
}

// Replaces the whole test button, so it must not run during a press.
void TForm1::setClickSettings(click::Settings settings)
{
    // While another program holds the lock the window keeps painting; it takes no input
    // meanwhile, so no second click starts.
    if (!settings.whileWaiting)
        settings.whileWaiting = [] {
            // PeekMessageW does not take a WM_PAINT off the queue while the window still has an
            // area to repaint. Dispatching it is what validates that area and lets this loop end.
            MSG paint;
            while (::PeekMessageW(&paint, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
                ::DispatchMessageW(&paint);
        };
    testButton = std::make_unique<click::TestButton>(std::move(settings));
}

// IsDialogMessageW has already dispatched a message it handles, so the caller must not dispatch it
// again. For Enter it asks the window for its default button through DM_GETDEFID.
bool TForm1::preTranslate(MSG &message)
{
    return ::IsDialogMessageW(window, &message) != 0;
}

click::Inputs TForm1::inputs() const
{
    // wchar_t is 16 bits wide on Windows, so copying unit by unit keeps the UTF-16 text unchanged,
    // surrogate pairs included.
    const auto text = [this](int id) {
        const std::wstring typed = windowText(control(id));
        return std::u16string(typed.begin(), typed.end());
    };
    SYSTEMTIME birth {};
    ::SendMessageW(control(IDC_DATETIMEPICKER1), DTM_GETSYSTEMTIME, 0,
                   reinterpret_cast<LPARAM>(&birth));
    // Stays empty when neither radio button is checked, which is how a missing choice reaches the
    // click layer.
    std::optional<records::TestChoice> test;
    if (::SendMessageW(control(IDC_RADIOBUTTON1), BM_GETCHECK, 0, 0) == BST_CHECKED)
        test = records::TestChoice::Genius;
    else if (::SendMessageW(control(IDC_RADIOBUTTON2), BM_GETCHECK, 0, 0) == BST_CHECKED)
        test = records::TestChoice::Fool;
    return { text(IDC_EDIT1), text(IDC_EDIT2), text(IDC_EDIT3),
             std::chrono::year(birth.wYear) / std::chrono::month(birth.wMonth)
                 / std::chrono::day(birth.wDay),
             test };
}

// Ignores a press that arrives while another is still being worked on.
void TForm1::Button1Click()
{
    if (clicking || !Form2)
        return;
    clicking = true;
    // Declared outside the block so that the wait cursor is gone before present opens a box or the
    // verdict window.
    click::Outcome outcome;
    {
        // A large file or another program's lock can take a moment: show that the program works.
        const WaitCursor busy;
        outcome = testButton->press(inputs());
    }
    clicking = false;
    click::present(outcome, *this, question());
}

std::string TForm1::question() const
{
    return narrow(windowText(control(IDC_LABEL5)));
}

// Either radio button can have the focus, so both carry the description of the test field.
void TForm1::describe(click::Field field, const std::string &said)
{
    describeForScreenReaders(control(inputOf(field)), widen(said));
    if (field == click::Field::Test)
        describeForScreenReaders(control(IDC_RADIOBUTTON2), widen(said));
}

void TForm1::focus(click::Field field, bool selectAll)
{
    const HWND input = control(inputOf(field));
    ::SetFocus(input);
    // From 0 to -1 means the whole text, so typing replaces the refused or missing entry.
    if (selectAll)
        ::SendMessageW(input, EM_SETSEL, 0, -1);
}

void TForm1::showError(const std::string &message, const std::string &hint)
{
    ::showError(window, widen(message), widen(hint));
}

// Form2 is not null here, because Button1Click returns early without it. Both lines must be set
// before ShowModal, which reads them back for the screen reader's description and returns only
// when the window is closed.
void TForm1::showVerdict(const click::Verdict &verdict)
{
    Form2->setNamesLine(widen(verdict.namesLine));
    Form2->setVerdictLine(widen(verdict.verdictLine));
    Form2->ShowModal();
}

// Only records the state and asks for a repaint; the colour itself is chosen in WM_CTLCOLORSTATIC,
// when the label is drawn again. An unchanged state costs no repaint.
void TForm1::markLabel(click::Field field, bool bad)
{
    const int id = labelOf(field);
    bool &state = red[id - IDC_LABEL1];
    if (state == bad)
        return;
    state = bad;
    ::InvalidateRect(control(id), nullptr, TRUE);
}

LRESULT TForm1::handleMessage(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_COMMAND:
        // Other commands end here without effect, among them the IDCANCEL that IsDialogMessageW
        // sends for Esc, so Esc does not close this window.
        if (LOWORD(w) == IDC_BUTTON1 && HIWORD(w) == BN_CLICKED)
            Button1Click();
        return 0;
    case WM_ACTIVATE:
        // As a dialog does: the control that had the keyboard gets it back when the window is
        // active again (after the verdict, an error box, another program), the surname at first.
        if (LOWORD(w) == WA_INACTIVE) {
            // Kept only if it is one of this window's own controls. On the way back, a nonzero
            // high word means the window is minimised, and then no control gets the focus.
            const HWND focused = ::GetFocus();
            if (focused && ::IsChild(window, focused))
                lastFocus = focused;
        } else if (!HIWORD(w)) {
            ::SetFocus(lastFocus && ::IsWindow(lastFocus) ? lastFocus : control(IDC_EDIT1));
        }
        // Not passed on: DefWindowProcW would move the focus from the control to the window
        // itself.
        return 0;
    case DM_GETDEFID:
        // Enter in any input presses the test button, as in a dialog.
        return MAKELRESULT(IDC_BUTTON1, DC_HASDEFID);
    // Radio buttons ask for their colours with this message too, so the id is checked before it
    // indexes red: 102 reads red[1], while 116 is out of range and gets the normal colour. The
    // system owns the returned brush, so nobody deletes it.
    case WM_CTLCOLORSTATIC: {
        const HDC dc = reinterpret_cast<HDC>(w);
        const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(l));
        const bool isRed = id >= IDC_LABEL1 && id <= IDC_LABEL5 && red[id - IDC_LABEL1];
        ::SetTextColor(dc, isRed ? kMissingColour : ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_DPICHANGED: {
        // Moved to a monitor of other pixels per inch: where the system suggests, at its size.
        const RECT *suggested = reinterpret_cast<const RECT *>(l);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        // The high word holds the new pixels per inch, which differ from fontDpi and so make
        // layOut create new fonts.
        layOut(HIWORD(w));
        return 0;
    }
    case WM_GETMINMAXINFO: {
        // Made smaller, the window would hide its controls.
        auto *limits = reinterpret_cast<MINMAXINFO *>(l);
        const UINT dpi = dpiOf(window);
        // Outer sizes, as kDesigned is: at 144 pixels per inch the limit is 501 by 456.
        limits->ptMinTrackSize = { scaled(kDesigned.right - kDesigned.left, dpi),
                                   scaled(kDesigned.bottom - kDesigned.top, dpi) };
        return 0;
    }
    // Ends the message loop in wWinMain, and the one in ShowModal if that is running.
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, w, l);
    }
}
