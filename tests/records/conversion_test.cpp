/*
 * Checks the conversions between text and integers that the record code relies on, using tables of
 * inputs. Accepted texts must give an exact 32-bit value. Refused ones must fail both through the
 * empty result of TryStrToInt and through the error of StrToInt, whose shown message is then
 * compared word for word. The way back, IntToStr, is checked at its 64-bit lower end too.
 */
#include "click/messages.h"
#include "raised.h"
#include "records/conversion.h"
#include "records/errors.h"

#include <gtest/gtest.h>

#include <limits>

using records::IntToStr;
using records::StrToInt;
using records::TryStrToInt;

namespace {

struct Accepted
{
    std::string_view text;
    std::int32_t value;
};

TEST(StrToInt, AcceptsDecimalHexAndSigns)
{
    // Hex digits fill 32 bits that are then read as signed, so $FFFFFFFF gives -1, while decimal
    // input must fit the signed range. Leading zeros do not count towards the width: $00000000FF
    // is 255.
    const Accepted cases[] = {
        { "0", 0 },
        { "57", 57 },
        { "100", 100 },
        { "0057", 57 },
        { "   57", 57 },
        { "+57", 57 },
        { "-50", -50 },
        { " -7", -7 },
        { "2147483647", 2147483647 },
        { "-2147483648", std::numeric_limits<std::int32_t>::min() },
        { "$39", 57 },
        { "x39", 57 },
        { "X39", 57 },
        { "0x39", 57 },
        { "0X3a", 58 },
        { "$fF", 255 },
        { "-$10", -16 },
        { "+0x10", 16 },
        { "$7FFFFFFF", 2147483647 },
        { "$FFFFFFFF", -1 },
        { "$80000000", std::numeric_limits<std::int32_t>::min() },
        { "$00000000FF", 255 },
    };
    for (const auto &[text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(StrToInt(text), value);
    }
}

TEST(StrToInt, RefusesEverythingElse)
{
    // Spaces may only lead. The explicit length 2 keeps the NUL in the view; without it the text
    // would end at "5" and be valid.
    const std::string_view cases[] = {
        "",
        " ",
        "+",
        "-",
        "$",
        "0x",
        "x",
        "57 ",
        "5 7",
        "57a",
        "- 5",
        "+-5",
        "--5",
        "\t57",
        "57\r",
        "1e2",
        "5.0",
        "2147483648",
        "-2147483649",
        "99999999999999999999",
        "$100000000",
        "$G",
        "0x-5",
        "$ 5",
        "0b101",
        std::string_view("5\0", 2),
        "\xCF\xFF",
    };
    for (const auto text : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(TryStrToInt(text).has_value());
        EXPECT_EQ(kindRaisedBy([&] { (void)StrToInt(text); }), records::ErrorKind::NotANumber);
    }
}

TEST(StrToInt, ErrorNamesTheTextExactly)
{
    // The split literal keeps the 7 out of the octal escape, giving three bytes: 5, NUL, 7.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "57 ", "'57 ' is not a valid integer value" },
        { "", "'' is not a valid integer value" },
        // Windows-1251 text is shown as the letters it stands for.
        { "\xEF\xFF\xF2\xFC", "'пять' is not a valid integer value" },
        // A NUL byte must not cut the message short.
        { std::string_view("5\0"
                           "7",
                           3),
          "'5␀7' is not a valid integer value" },
    };
    for (const auto &[text, message] : cases) {
        try {
            (void)StrToInt(text);
            // Reached only when StrToInt returns; the remaining rows still run.
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const records::RecordError &error) {
            EXPECT_EQ(std::string_view(click::messageFor(error)), message);
        }
    }
}

TEST(IntToStr, WritesPlainDecimal)
{
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(57), "57");
    EXPECT_EQ(IntToStr(-50), "-50");
    // Beyond the 32-bit maximum of 2147483647, so a narrower parameter would change the value.
    EXPECT_EQ(IntToStr(2147483748), "2147483748");
    // This minimum has no positive counterpart in 64 bits, so plain negation before writing digits
    // would overflow.
    EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

} // namespace
