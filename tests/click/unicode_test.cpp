// The click layer's small Unicode tables against a full Unicode library's.
#include "click/inputs.h"
#include "click/unicode.h"
#include "records/cp1251.h"

#include <QChar>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

click::CharClass qtClass(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
        return click::CharClass::Space;
    case QChar::Other_Control:
        return click::CharClass::Control;
    case QChar::Other_Format:
        return click::CharClass::Format;
    default:
        return click::CharClass::Other;
    }
}

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

TEST(UnicodeTablesTest, EveryCodePointHasTheLibrarysClass)
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (isSurrogate(c))
            continue;
        ASSERT_EQ(click::classOf(c), qtClass(c)) << std::hex << unsigned(c);
    }
}

// What a name becomes in the record file with full canonical composition: none where any of its
// characters is one the file cannot take.
std::optional<std::string> storedByLibrary(const QString &typed)
{
    const QString composed = typed.normalized(QString::NormalizationForm_C);
    for (const char32_t c : composed.toUcs4())
        if (qtClass(c) != click::CharClass::Other)
            return std::nullopt;
    return records::encodeCp1251(composed.toStdU16String());
}

std::optional<std::string> storedByLayer(const QString &typed)
{
    click::Inputs inputs;
    inputs.surname = inputs.name = inputs.patronymic = typed.toStdU16String();
    const click::CheckedNames checked = click::checkNames(inputs);
    if (!checked.refusals.empty())
        return std::nullopt;
    return checked.names[0].stored;
}

// Every character alone between two letters, and every letter of Windows-1251 followed by every
// combining mark: the same names are taken, with the same bytes, as full composition gives.
TEST(UnicodeTablesTest, NamesAreStoredAsFullCompositionStoresThem)
{
    const auto same = [](const QString &typed) {
        ASSERT_EQ(storedByLayer(typed), storedByLibrary(typed))
            << QString::number(typed.at(1).unicode(), 16).toStdString() << ' '
            << typed.toStdString();
    };
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (!isSurrogate(c))
            same(QStringLiteral("а") + QString::fromUcs4(&c, 1) + QStringLiteral("б"));
    }
    for (int byte = 0x41; byte <= 0xFF; ++byte) {
        const std::u16string letter = records::decodeCp1251(std::string(1, char(byte)));
        if (!QChar(letter[0]).isLetter())
            continue;
        for (char16_t mark = 0x0300; mark <= 0x036F; ++mark)
            same(QStringLiteral("а") + QString::fromStdU16String(letter) + QChar(mark));
    }
}

} // namespace
