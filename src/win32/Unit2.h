#pragma once

#include "Application.h"

#include <string>

// The verdict window: the opening phrase, the person's names and the test with its
// percentage. Shown modally over the main window; closing it only hides it.
class TForm2
{
public:
    TForm2(HINSTANCE instance, HWND owner);
    ~TForm2();
    TForm2(const TForm2 &) = delete;
    TForm2 &operator=(const TForm2 &) = delete;

    [[nodiscard]] HWND handle() const { return window; }

    void setNamesLine(const std::wstring &names);
    void setVerdictLine(const std::wstring &verdict);

    // Shows the window over its owner, which takes no input meanwhile, and returns once it is
    // closed (by its close button, Enter or Esc).
    void ShowModal();

    // The three lines as one, for the clipboard.
    [[nodiscard]] std::wstring verdictText() const;

private:
    friend LRESULT CALLBACK windowProcOf<TForm2>(HWND, UINT, WPARAM, LPARAM);
    LRESULT handleMessage(UINT message, WPARAM w, LPARAM l);
    // Empties the names line whenever the window closes.
    void FormClose();
    void copyVerdict() const;
    // Lays the window out for its monitor: the designed place and size, each label as wide as
    // its text, and the window wider where a long name needs it, within the screen.
    void fitToText();

    HWND window = nullptr;
    HWND owner = nullptr;
    HWND labels[3] {}; // Label1, Label3 (names), Label2 (verdict), top to bottom
    [[nodiscard]] HWND namesLine() const { return labels[1]; }
    [[nodiscard]] HWND verdictLine() const { return labels[2]; }
    Font font;
    UINT fontDpi = 0;
    bool shown = false; // while ShowModal runs
    HACCEL keys = nullptr; // the program's resource: shared, never destroyed
    HMENU menu = nullptr; // the context menu, loaded from the resources
};
