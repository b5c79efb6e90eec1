/*
 * Checks what the person entered before anything reaches the record file. checkNames() decodes
 * each name, trims and composes it, asks whyNotStorable() for a reason against it, and keeps
 * either the name in both encodings or a refusal. Once the three names pass singly, it also tests
 * the line they would form together. refusalMessage() then joins the refusals into one text,
 * titled by fieldTitle().
 */
#include "click/inputs.h"

#include "click/unicode.h"
#include "records/cp1251.h"
#include "records/percent.h"

#include <cstdio>

namespace click {

namespace {

std::string codeOf(char32_t c)
{
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
}

std::u32string trimmed(std::u32string text)
{
    // The end is found first and the beginning stops at it, so a name of nothing but white space
    // gives an empty text and the length below cannot go under zero.
    std::size_t end = text.size();
    while (end > 0 && isWhiteSpace(text[end - 1]))
        --end;
    std::size_t begin = 0;
    while (begin < end && isWhiteSpace(text[begin]))
        ++begin;
    return text.substr(begin, end - begin);
}

std::optional<std::string> encoded(std::u32string_view text)
{
    std::u16string units;
    for (const char32_t c : text) {
        // Without this test the cast would cut the code point to 16 bits: U+10410 would become
        // U+0410, the Cyrillic letter А, and be stored as if typed.
        if (c > 0xFFFF)
            return std::nullopt; // Windows-1251 holds nothing beyond the first plane
        units += static_cast<char16_t>(c);
    }
    return records::encodeCp1251(units);
}

} // namespace

MissingInputs missingInputs(const Inputs &inputs)
{
    // The values are matched by position to the fields of MissingInputs; since all are bool, a
    // changed order would still compile and mark the wrong labels.
    return { inputs.surname.empty(), inputs.name.empty(), inputs.patronymic.empty(),
             !inputs.test.has_value() };
}

std::string_view fieldTitle(NameField field)
{
    switch (field) {
    case NameField::Surname:
        return "Фамилия";
    case NameField::Name:
        return "Имя";
    case NameField::Patronymic:
        return "Отчество";
    }
    return {};
}

std::string whyNotStorable(std::u32string_view name)
{
    if (name.empty())
        return "состоит из одних пробелов";
    const std::string suggestHyphen =
        "; двойное имя пишется через дефис, например «Римский-Корсаков»";
    // The first offending character decides the reason. Spaces, control and format characters are
    // refused by class, without asking whether Windows-1251 could hold them; only the remaining
    // characters are tried in the encoding.
    for (const char32_t c : name) {
        switch (classOf(c)) {
        case CharClass::Space:
            return (c == U' ' ? std::string("содержит пробел")
                              : "содержит пробельный знак " + codeOf(c))
                + ", а пробел в файле записей разделяет поля" + suggestHyphen;
        case CharClass::Control:
            return "содержит управляющий символ " + codeOf(c);
        case CharClass::Format:
            return "содержит невидимый символ " + codeOf(c);
        case CharClass::Other:
            if (!encoded(std::u32string_view(&c, 1)))
                return "содержит знак «" + records::toUtf8(std::u32string_view(&c, 1)) + "» ("
                    + codeOf(c) + "), которого нет в кодировке Windows-1251";
        }
    }
    return {};
}

CheckedNames checkNames(const Inputs &inputs)
{
    CheckedNames checked;
    const std::u16string *typed[] = { &inputs.surname, &inputs.name, &inputs.patronymic };
    for (std::size_t i = 0; i < checked.names.size(); ++i) {
        // Composing has to come before the check, which encodes one code point at a time and would
        // refuse a combining mark standing apart from its letter.
        const std::u32string name = composeForCp1251(trimmed(decodeUtf16(*typed[i])));
        std::string why = whyNotStorable(name);
        // The optional from encoded() is dereferenced without a test, relying on whyNotStorable()
        // having already tried the characters; loosening that check means handling an empty result
        // here.
        if (why.empty())
            checked.names[i] = { *encoded(name), records::toUtf8(name) };
        else
            checked.refusals.push_back({ static_cast<NameField>(i), std::move(why) });
    }
    // A rare set of names whose record line, in Windows-1251, also reads as UTF-8 of letters
    // Windows-1251 has: the lookup would take the line for one an editor saved in UTF-8 and stop
    // there for everyone.
    if (checked.refusals.empty()
        && records::LineSavedAsUtf8(checked.names[0].stored + ' ' + checked.names[1].stored + ' '
                                    + checked.names[2].stored))
        checked.refusals.push_back(
            { NameField::Surname,
              "вместе с именем и отчеством даёт строку, которую нельзя отличить от строки, "
              "сохранённой в кодировке UTF-8: с ней перестал бы читаться весь файл записей" });
    // A refused field leaves its entry in names empty, while the refusal of the whole line stands
    // beside three filled ones. Callers therefore go by refusals, not by whether names holds text.
    return checked;
}

std::string refusalMessage(const std::vector<NameRefusal> &refusals)
{
    std::string message = "Эти данные нельзя сохранить в файле записей:";
    for (const NameRefusal &refusal : refusals)
        message += "\n«" + std::string(fieldTitle(refusal.field)) + "» " + refusal.reason + '.';
    return message;
}

} // namespace click
