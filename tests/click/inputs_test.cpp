/*
 * Runs two tables against the checks on what was typed into the form: which inputs are missing,
 * and what a name becomes or why it is refused. Both tests take the inputs petrov() makes and
 * overwrite the fields a row is about, leaving the rest as they came. The two checks are separate:
 * a name of spaces counts as present in the first and is refused by the second.
 */
#include "click/inputs.h"

#include "click_fixture.h"

#include "records/cp1251.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using click::NameField;
using records::TestChoice;

TEST(MissingInputsTest, EachCheckRunsOnItsOwnInput)
{
    const struct
    {
        std::u16string surname, name, patronymic;
        bool testChosen;
        // The flags stand in the order surname, name, patronymic, test. The fourth row leaves
        // surname and patronymic empty and has a test chosen, so it expects true, false, true,
        // false.
        click::MissingInputs missing;
    } rows[] = {
        { u"", u"", u"", false, { true, true, true, true } },
        { u"Петров", u"Иван", u"Сергеевич", false, { false, false, false, true } },
        { u"Петров", u"", u"Сергеевич", true, { false, true, false, false } },
        { u"", u"Иван", u"", true, { true, false, true, false } },
        // Spaces are something typed; the name rules refuse them later.
        { u" ", u"\t", u"Сергеевич", true, { false, false, false, false } },
    };
    for (const auto &row : rows) {
        click::Inputs inputs =
            petrov(row.testChosen ? std::optional(TestChoice::Fool) : std::nullopt);
        inputs.surname = row.surname;
        inputs.name = row.name;
        inputs.patronymic = row.patronymic;
        EXPECT_EQ(click::missingInputs(inputs), row.missing)
            << records::toUtf8(row.surname) << '|' << records::toUtf8(row.name);
    }
}

// What one name becomes, as stored, or why it is refused.
TEST(NameRulesTest, NamesAreTrimmedComposedOrRefusedWithTheirReason)
{
    // И followed by U+0306 is composed into the single letter Й, which Windows-1251 has. Е
    // followed by U+0301 has no composed letter, so the mark stays on its own and is the sign the
    // reason names.
    const struct
    {
        std::u16string typed;
        std::string stored; // Windows-1251; empty where refused
        std::string reason; // empty where stored
    } rows[] = {
        { u"Петров", cp1251(u"Петров"), "" },
        { u"  Петров\t", cp1251(u"Петров"), "" },
        { u"\u00A0Петров\u3000", cp1251(u"Петров"), "" },
        { u"Римская-Корсакова", cp1251(u"Римская-Корсакова"), "" },
        { u"И\u0306онов", cp1251(u"Йонов"), "" },
        { u"Е\u0308жиков", cp1251(u"Ёжиков"), "" },
        { u"Ку\u0306і\u0308г\u0301к\u0301", cp1251(u"Кўїѓќ"), "" },
        { u"\u212Aим", cp1251(u"Kим"), "" }, // the Kelvin sign is K
        { u"Римский Корсаков",
          {},
          "содержит пробел, а пробел в файле записей разделяет поля; двойное имя пишется через "
          "дефис, например «Римский-Корсаков»" },
        { u"   ", {}, "состоит из одних пробелов" },
        { u"Анна\u00A0Мария",
          {},
          "содержит пробельный знак U+00A0, а пробел в файле записей разделяет поля; двойное "
          "имя пишется через дефис, например «Римский-Корсаков»" },
        { u"Ив\tан", {}, "содержит управляющий символ U+0009" },
        { u"Ив\x7F", {}, "содержит управляющий символ U+007F" },
        { u"Сер\u00ADгеевич", {}, "содержит невидимый символ U+00AD" },
        { u"Ив\u200Bан", {}, "содержит невидимый символ U+200B" },
        { u"Müller", {}, "содержит знак «ü» (U+00FC), которого нет в кодировке Windows-1251" },
        { u"Иван\U0001F600",
          {},
          "содержит знак «😀» (U+1F600), которого нет в кодировке Windows-1251" },
        { u"Ив\xD800",
          {},
          "содержит знак «\uFFFD» (U+FFFD), которого нет в кодировке Windows-1251" },
        { u"Е\u0301",
          {},
          "содержит знак «\u0301» (U+0301), которого нет в кодировке Windows-1251" },
    };
    for (const auto &row : rows) {
        click::Inputs inputs = petrov();
        inputs.name = row.typed;
        const click::CheckedNames checked = click::checkNames(inputs);
        const std::string typed = records::toUtf8(row.typed);
        if (row.reason.empty()) {
            EXPECT_TRUE(checked.refusals.empty()) << typed;
            EXPECT_EQ(checked.names[1].stored, row.stored) << typed;
            // The shown name is compared with the stored bytes decoded again, not with the typed
            // text: "  Петров\t" must be shown as "Петров".
            EXPECT_EQ(checked.names[1].shown, records::toUtf8(records::decodeCp1251(row.stored)));
        } else {
            // ASSERT leaves the test at once, because the next lines read refusals[0], which does
            // not exist when the list is empty. Exactly one refusal also means that the surname
            // and patronymic from petrov() pass the rules.
            ASSERT_EQ(checked.refusals.size(), 1u) << typed;
            EXPECT_EQ(checked.refusals[0].field, NameField::Name);
            EXPECT_EQ(checked.refusals[0].reason, row.reason) << typed;
        }
    }
}

} // namespace
