// What a window does with a press's outcome, decided once for both front ends.
#include "click/placement.h"
#include "click/present.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using click::Field;
using click::Outcome;

// A window that writes down what it is asked to do, one line each; labels back to normal and
// inputs with nothing to say write nothing.
class RecordingView : public click::View
{
public:
    // Filled in call order, so a comparison with the expected list checks the sequence of calls as
    // well as their content.
    std::vector<std::string> done;

    void markLabel(Field field, bool red) override
    {
        if (red)
            done.push_back("red " + name(field));
    }
    void describe(Field field, const std::string &said) override
    {
        if (!said.empty())
            done.push_back("say " + name(field) + ": " + said);
    }
    void focus(Field field, bool selectAll) override
    {
        done.push_back("focus " + name(field) + (selectAll ? ", selected" : ""));
    }
    void showError(const std::string &message, const std::string &hint) override
    {
        done.push_back("box " + message + " / " + hint);
    }
    void showVerdict(const click::Verdict &verdict) override
    {
        // No space is added before the bar because namesLine brings its own trailing one: "Петров
        // Иван Сергеевич " and "гений 57%" are logged as "verdict Петров Иван Сергеевич | гений
        // 57%".
        done.push_back("verdict " + verdict.namesLine + "| " + verdict.verdictLine);
    }

private:
    static std::string name(Field field)
    {
        // Test leaves the switch by break and is named by the return below, so the function ends
        // in a return on every path while the switch still lists each field used here.
        switch (field) {
        case Field::Surname:
            return "surname";
        case Field::Name:
            return "name";
        case Field::Patronymic:
            return "patronymic";
        case Field::Test:
            break;
        }
        return "test";
    }
};

// Sets only the kind and the missing flags; the texts, refusals and verdict stay at their defaults
// until the test fills them in.
Outcome outcomeOf(Outcome::Kind kind, click::MissingInputs missing = {})
{
    Outcome outcome;
    outcome.kind = kind;
    outcome.missing = missing;
    return outcome;
}

TEST(Present, EachOutcomeIsShownTheSameWayByEveryWindow)
{
    Outcome refused = outcomeOf(Outcome::Kind::RefusedNames);
    // Patronymic is put before Name, against the form's order, to show that the red labels follow
    // the order of this list and that the focus goes to its first entry.
    refused.refusals = { { click::NameField::Patronymic, "" }, { click::NameField::Name, "" } };
    refused.message = "refused";
    refused.hint = "mend it";
    Outcome failed = outcomeOf(Outcome::Kind::Failed);
    failed.message = "Cannot open file";
    failed.hint = "make one";
    Outcome verdict = outcomeOf(Outcome::Kind::Verdict);
    verdict.verdict = { "Петров Иван Сергеевич ", "гений 57%" };
    struct Case
    {
        const char *what;
        Outcome outcome;
        std::vector<std::string> done;
    };
    // The question is both handed to present() and expected back in the test's label: alone when a
    // test was chosen, followed by a space and the "missing" text when not.
    const std::string missing = "не заполнено", question = "Выберите нужный тест:";
    const Case cases[] = {
        { "everything missing",
          outcomeOf(Outcome::Kind::MissingInputs, { true, true, true, true }),
          { "red surname", "say surname: " + missing, "red name", "say name: " + missing,
            "red patronymic", "say patronymic: " + missing, "red test",
            "say test: " + question + " " + missing, "focus surname" } },
        { "only the test missing",
          outcomeOf(Outcome::Kind::MissingInputs, { false, false, false, true }),
          { "red test", "say test: " + question + " " + missing, "focus test" } },
        { "names refused",
          refused,
          { "say test: " + question, "red patronymic", "red name", "box refused / mend it",
            "focus patronymic, selected" } },
        { "a failure", failed, { "say test: " + question, "box Cannot open file / make one" } },
        { "a verdict",
          verdict,
          { "say test: " + question, "verdict Петров Иван Сергеевич | гений 57%" } },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        // A new view for each row, so that one outcome's calls cannot leak into the next row's
        // log. Comparing whole logs also fails on an extra call.
        RecordingView view;
        click::present(row.outcome, view, question);
        EXPECT_EQ(view.done, row.done);
    }
}

TEST(Present, TheVerdictCopiesAsOneLine)
{
    // The names are tidied before they join the sentence: outer spaces go, an inner tab becomes
    // one space, and empty names leave no double space, so { "", "гений 0%" } gives "Вероятность
    // того, что гений 0%".
    const std::pair<click::Verdict, std::string> cases[] = {
        { { "Петров Иван Сергеевич ", "дурак 43%" },
          "Вероятность того, что Петров Иван Сергеевич дурак 43%" },
        { { "", "гений 0%" }, "Вероятность того, что гений 0%" },
        { { "  Петров\tИван  ", "гений 57%" }, "Вероятность того, что Петров Иван гений 57%" },
    };
    for (const auto &[verdict, line] : cases)
        EXPECT_EQ(click::verdictCopyText(verdict), line);
}

// A window moved the least to stand whole in the screen's area for windows; one larger than
// that area keeps its left and top edges inside.
TEST(Present, AWindowIsPlacedWholeWithinTheScreen)
{
    const click::Rect work { 0, 0, 683, 384 }; // 1366x768 at scale 2, no panels
    const struct
    {
        const char *what;
        // The numbers are left, top, width and height. Past the bottom: 96 + 290 = 386 is 2 beyond
        // 384, so the top becomes 94. Past the right: 600 + 200 = 800 exceeds 683, so the left
        // becomes 683 - 200 = 483. For a width of 900 the same sum gives -217, and the area's left
        // edge, 0, wins. The size is never changed.
        click::Rect outer, placed;
    } cases[] = {
        { "inside already", { 247, 96, 326, 270 }, { 247, 96, 326, 270 } },
        { "past the bottom", { 247, 96, 327, 290 }, { 247, 94, 327, 290 } },
        { "past the right", { 600, 10, 200, 100 }, { 483, 10, 200, 100 } },
        { "before the left and top", { -5, -7, 100, 100 }, { 0, 0, 100, 100 } },
        { "wider and taller than the screen", { 300, 200, 900, 500 }, { 0, 0, 900, 500 } },
    };
    for (const auto &row : cases)
        EXPECT_EQ(click::placedWithin(row.outer, work), row.placed) << row.what;
    // A panel on top: the area for windows starts below it.
    EXPECT_EQ(click::placedWithin({ 10, 0, 100, 100 }, { 0, 30, 683, 354 }),
              (click::Rect { 10, 30, 100, 100 }));
}

} // namespace
