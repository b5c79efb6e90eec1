/*
 * Checks the conversion between UTF-16 and windows-1251 both ways: against fixed bytes, by a round
 * trip of the byte values, and against the platform's own converter. Encoding yields no value when
 * a character has no byte, while decoding yields U+FFFD for the undefined byte 0x98, so that byte
 * is handled apart in both loops.
 */
#include "records/cp1251.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

using records::decodeCp1251;
using records::encodeCp1251;

namespace {

TEST(Cp1251, EncodesCyrillicNamesByteForByte)
{
    EXPECT_EQ(encodeCp1251(u"Петров"), "\xCF\xE5\xF2\xF0\xEE\xE2");
    EXPECT_EQ(encodeCp1251(u"Ёжиков-ёлкин"), "\xA8\xE6\xE8\xEA\xEE\xE2-\xB8\xEB\xEA\xE8\xED");
    EXPECT_EQ(encodeCp1251(u"Ivan"), "Ivan");
    EXPECT_EQ(encodeCp1251(u""), "");
}

TEST(Cp1251, RefusesCharactersItCannotCarry)
{
    // One character without a byte refuses the whole text. The emoji arrives as a surrogate pair,
    // the last case as half of one.
    for (const std::u16string_view text :
         { std::u16string_view(u"Zoë"), std::u16string_view(u"李"), std::u16string_view(u"a😀"),
           std::u16string_view(u"\uFFFD"), std::u16string_view(u"\xD800", 1) }) {
        SCOPED_TRACE(records::toUtf8(text));
        EXPECT_FALSE(encodeCp1251(text).has_value());
    }
}

TEST(Cp1251, EveryDefinedByteRoundTrips)
{
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::u16string text = decodeCp1251(byte);
        ASSERT_EQ(text.size(), 1u);
        if (b == 0x98) {
            EXPECT_EQ(text[0], u'\uFFFD');
            EXPECT_FALSE(encodeCp1251(text).has_value());
        } else {
            EXPECT_EQ(encodeCp1251(text), byte) << "byte " << b;
        }
    }
}

TEST(Cp1251, ToUtf8CoversEveryLength)
{
    // The lengths are 1, 2, 2, 3 and 4 bytes, 12 in all; the last comes from a surrogate pair.
    EXPECT_EQ(records::toUtf8(u"a\u00E9\u0416\u20AC😀"),
              "a\xC3\xA9\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80");
    // An unpaired surrogate becomes U+FFFD, and the letter after it is kept.
    EXPECT_EQ(records::toUtf8(std::u16string_view(u"\xDC00x", 2)), "\xEF\xBF\xBDx");
}

// The table is ours so that it works the same everywhere; check it against the system's own.
TEST(Cp1251, AgreesWithTheSystemCodec)
{
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue;
        char byte = static_cast<char>(b);
        char16_t expected = 0;
#ifdef _WIN32
        wchar_t wide = 0;
        ASSERT_EQ(MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1), 1);
        expected = static_cast<char16_t>(wide);
#else
        // Naming the byte order keeps iconv from writing a byte order mark first.
        const iconv_t system = iconv_open("UTF-16LE", "WINDOWS-1251");
        if (system == reinterpret_cast<iconv_t>(-1))
            GTEST_SKIP() << "the C library has no windows-1251 converter here";
        unsigned char out[4] = {};
        char *in = &byte;
        char *to = reinterpret_cast<char *>(out);
        std::size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(system, &in, &inLeft, &to, &outLeft), static_cast<std::size_t>(-1));
        iconv_close(system);
        // Low byte first: for 0xCF the bytes 0x1F, 0x04 give 0x041F.
        expected = static_cast<char16_t>(out[0] | out[1] << 8);
#endif
        EXPECT_EQ(decodeCp1251(std::string_view(&byte, 1)), std::u16string(1, expected))
            << "byte " << b;
    }
}

} // namespace
