/*
 * Carries the outcome of a press to a front end through the View interface, and builds the plain
 * text of a verdict for copying. present() first brings the four labels and their spoken
 * descriptions up to date, whatever the outcome, and then acts on its kind: it moves the focus,
 * shows an error or shows the verdict.
 */
#include "click/present.h"

#include <cctype>

namespace click {

namespace {

Field fieldOf(NameField field)
{
    switch (field) {
    case NameField::Surname:
        return Field::Surname;
    case NameField::Name:
        return Field::Name;
    case NameField::Patronymic:
        break;
    }
    return Field::Patronymic;
}

} // namespace

std::string describedAs(Field field, bool missing, std::string_view question)
{
    // Only the test choice has a question to be read out. For a name that is filled in the result
    // is empty, which replaces a "missing" text left by an earlier press.
    std::string said = field == Field::Test ? std::string(question) : std::string();
    if (missing)
        said += (said.empty() ? "" : " ") + std::string(kMissingSaid);
    return said;
}

void present(const Outcome &outcome, View &view, std::string_view question)
{
    // The order of this table is also the order in which the focus search below looks for the
    // first missing input.
    const std::pair<Field, bool> missing[] = {
        { Field::Surname, outcome.missing.surname },
        { Field::Name, outcome.missing.name },
        { Field::Patronymic, outcome.missing.patronymic },
        { Field::Test, outcome.missing.test },
    };
    // After every press each label shows the state of its own input, and says it.
    for (const auto &[field, isMissing] : missing) {
        view.markLabel(field, isMissing);
        view.describe(field, describedAs(field, isMissing, question));
    }
    switch (outcome.kind) {
    case Outcome::Kind::MissingInputs:
        // The keyboard goes where the person has to fill in, so that a screen reader names it.
        for (const auto &[field, isMissing] : missing) {
            if (isMissing) {
                view.focus(field, false);
                break;
            }
        }
        return;
    case Outcome::Kind::RefusedNames:
        // This has to follow the loop above, which unmarks the label of a refused name because the
        // name is not missing. The kind needs at least one refusal, since front() is called on the
        // list below.
        for (const NameRefusal &refusal : outcome.refusals)
            view.markLabel(fieldOf(refusal.field), true);
        view.showError(outcome.message, outcome.hint);
        // The refused name, selected, to be typed over.
        view.focus(fieldOf(outcome.refusals.front().field), true);
        return;
    case Outcome::Kind::Failed:
        view.showError(outcome.message, outcome.hint);
        return;
    case Outcome::Kind::Verdict:
        view.showVerdict(outcome.verdict);
        return;
    }
}

std::string verdictCopyText(const Verdict &verdict)
{
    // The names line may end in a space of its own, as in "Петров Иван Сергеевич ", so joining can
    // put two spaces in a row; the loop reduces each run of white space to one.
    const std::string joined =
        std::string(kOpeningPhrase) + ' ' + verdict.namesLine + ' ' + verdict.verdictLine;
    std::string text;
    for (const char c : joined) {
        // Bytes of Cyrillic letters in UTF-8 are negative where char is signed, and std::isspace
        // is undefined for such values without the cast.
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!text.empty() && text.back() != ' ')
                text += ' ';
        } else {
            text += c;
        }
    }
    // The loop never leaves two spaces together, so removing one is enough.
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace click
