/*
 * Checks the Windows-1251 conversion in both directions: known names against fixed bytes,
 * characters that must be refused, and a round trip through all 256 byte values. A last comparison
 * with Qt's own decoder runs only where Qt offers one. Byte 0x98 is the one exception throughout,
 * since it stands for no character.
 */
#include "records/cp1251.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

using records::decodeCp1251;
using records::encodeCp1251;

namespace {

TEST(Cp1251, EncodesCyrillicNamesByteForByte)
{
    EXPECT_EQ(encodeCp1251(QStringLiteral("Петров")), "\xCF\xE5\xF2\xF0\xEE\xE2");
    EXPECT_EQ(encodeCp1251(QStringLiteral("Ёжиков-ёлкин")),
              "\xA8\xE6\xE8\xEA\xEE\xE2-\xB8\xEB\xEA\xE8\xED");
    EXPECT_EQ(encodeCp1251(QStringLiteral("Ivan")), "Ivan");
    // Empty text encodes to an empty string, which is a success and differs from the nullopt of a
    // refusal.
    EXPECT_EQ(encodeCp1251(QString()), "");
}

TEST(Cp1251, RefusesCharactersItCannotCarry)
{
    // One character outside the code page refuses the whole text, even after encodable letters as
    // in "Zoë". The lone surrogate 0xD800 is refused too.
    for (const QString &text : { QStringLiteral("Zoë"), QStringLiteral("李"), QStringLiteral("a😀"),
                                 QString(QChar(0xFFFD)), QString(QChar(0xD800)) }) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(encodeCp1251(text).has_value());
    }
}

TEST(Cp1251, EveryDefinedByteRoundTrips)
{
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const QString text = decodeCp1251(byte);
        ASSERT_EQ(text.size(), 1);
        // The undefined byte decodes to the replacement character, which must not encode back.
        if (b == 0x98) {
            EXPECT_EQ(text.at(0).unicode(), 0xFFFD);
            EXPECT_FALSE(encodeCp1251(text).has_value());
        } else {
            EXPECT_EQ(encodeCp1251(text), byte) << "byte " << b;
        }
    }
}

// The table is ours so that it works without ICU; where Qt has ICU, check it against that.
TEST(Cp1251, AgreesWithTheSystemCodec)
{
    QStringDecoder system("windows-1251");
    if (!system.isValid())
        GTEST_SKIP() << "Qt has no windows-1251 codec here";
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue;
        const char byte = static_cast<char>(b);
        const QString expected = system.decode(QByteArrayView(&byte, 1));
        EXPECT_EQ(decodeCp1251(std::string_view(&byte, 1)), expected) << "byte " << b;
    }
}

} // namespace
