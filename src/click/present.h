#pragma once

// What a window does with a press's outcome, decided once for both front ends: which labels
// turn red, what assistive technology is told, which box shows, where the keyboard goes, or the
// verdict. Each front end implements View with its own widgets.
#include "click/click.h"

#include <string>
#include <string_view>

namespace click {

// The verdict window's opening phrase, ending in two spaces as designed.
inline constexpr std::string_view kOpeningPhrase = "Вероятность того, что  ";

// What a screen reader is told of a missing input.
inline constexpr std::string_view kMissingSaid = "не заполнено";

// The inputs a press looks at, each with its label.
enum class Field { Surname, Name, Patronymic, Test };

class View
{
public:
    virtual ~View() = default;
    // Paints the field's label red, or back in the window's text colour.
    virtual void markLabel(Field field, bool red) = 0;
    // Gives the field's input (both radio buttons for the test) what assistive technology is
    // to say of it beside its name; empty for nothing.
    virtual void describe(Field field, const std::string &said) = 0;
    // Puts the keyboard on the field's input (the first radio button for the test), its text
    // selected where asked.
    virtual void focus(Field field, bool selectAll) = 0;
    // An error box with the way out under the error's text; returns once it is closed.
    virtual void showError(const std::string &message, const std::string &hint) = 0;
    // The verdict window, modal; returns once it is closed.
    virtual void showVerdict(const Verdict &verdict) = 0;
};

// What the field's input tells assistive technology beside its name: the test's question for
// the radio buttons (question is the window's own text for it), and whether it is missing.
[[nodiscard]] std::string describedAs(Field field, bool missing, std::string_view question);

// Shows outcome on view. question is the text the window shows above the radio buttons.
void present(const Outcome &outcome, View &view, std::string_view question);

// The verdict as one line, for the clipboard: the three lines joined, runs of white space made
// one, none at either end.
[[nodiscard]] std::string verdictCopyText(const Verdict &verdict);

} // namespace click
