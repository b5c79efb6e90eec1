#pragma once

#include "Application.h"
#include "click/click.h"
#include "click/present.h"

#include <memory>
#include <vector>

class TForm2;

// The main window: the person's names, birth date and test, and the big "Тест" button.
class TForm1 : private click::View
{
public:
    explicit TForm1(HINSTANCE instance);
    ~TForm1();
    TForm1(const TForm1 &) = delete;
    TForm1 &operator=(const TForm1 &) = delete;

    [[nodiscard]] HWND handle() const { return window; }

    // The window that shows each verdict; set once, before the first click.
    void setResultWindow(TForm2 *form);

    // Where and how the test button's click works (record file, lock timeout, draw).
    void setClickSettings(click::Settings settings);

    // Gives the window the keyboard of a dialog: Tab between the inputs, Enter runs the test.
    // True where the message was handled.
    bool preTranslate(MSG &message);

private:
    friend LRESULT CALLBACK windowProcOf<TForm1>(HWND, UINT, WPARAM, LPARAM);
    LRESULT handleMessage(UINT message, WPARAM w, LPARAM l);
    void createControls(HINSTANCE instance);
    // Places every control and sets the fonts for the monitor's pixels per inch.
    void layOut(UINT dpi);

    void Button1Click();
    [[nodiscard]] click::Inputs inputs() const;
    // How the window shows a press's outcome (see click::present).
    void markLabel(click::Field field, bool red) override;
    void describe(click::Field field, const std::string &said) override;
    void focus(click::Field field, bool selectAll) override;
    void showError(const std::string &message, const std::string &hint) override;
    void showVerdict(const click::Verdict &verdict) override;
    // The text the window shows above the radio buttons, which they carry for screen readers.
    [[nodiscard]] std::string question() const;

    [[nodiscard]] HWND control(int id) const { return ::GetDlgItem(window, id); }

    HWND window = nullptr;
    TForm2 *Form2 = nullptr;
    Font font; // the window's
    Font buttonFont;
    UINT fontDpi = 0;
    bool red[5] {}; // Label1 to Label5
    bool clicking = false; // inside Button1Click
    HWND lastFocus = nullptr; // the control with the keyboard when the window was last active
    // The click's work: the record file read, the person looked up or registered.
    std::unique_ptr<click::TestButton> testButton;
};
