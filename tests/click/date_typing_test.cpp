#include "click/date_typing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using click::DateSection;
using namespace std::chrono;

constexpr year_month_day kShown = 2000y / December / 30;
constexpr year_month_day kFirst = 100y / January / 1;
constexpr year_month_day kLast = 9999y / December / 31;

// Digits typed section by section, as "15|06|1985": '|' moves on to the next section.
click::TypedDate typed(const std::string &keys)
{
    click::TypedDate date;
    int section = 0;
    for (const char key : keys) {
        if (key == '|')
            ++section;
        else
            date.digit(static_cast<DateSection>(section), key);
    }
    return date;
}

TEST(DateTypingTest, TypedSectionsMakeADateOrAreRefusedAsTyped)
{
    const struct
    {
        const char *keys;
        std::optional<year_month_day> date;
        const char *refused;
    } rows[] = {
        { "15|06|1985", 1985y / June / 15, "" },
        { "5", 2000y / December / 5, "" }, // the rest as shown
        { "28|2|77", 1977y / February / 28, "" },
        { "1|1|5", 2005y / January / 1, "" }, // one digit of a year, too
        { "123", 2000y / December / 3, "" }, // a full section starts over
        { "1|1|19855", 2005y / January / 1, "" },
        { "31|02|1985", std::nullopt, "31.02.1985" },
        { "31|02", std::nullopt, "31.02.2000" }, // the shown year where none was typed
        { "00", std::nullopt, "00.12.2000" },
        { "1|13", std::nullopt, "01.13.2000" },
        { "1|1|0000", std::nullopt, "01.01.0000" }, // before the picker's first date
        { "29|02|77", std::nullopt, "29.02.77" }, // 1977 had no 29 February; shown as typed
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.keys);
        const click::DateCompletion made = typed(row.keys).complete(kShown, 2026, kFirst, kLast);
        EXPECT_EQ(made.date, row.date);
        EXPECT_EQ(made.refused, row.refused);
    }
    EXPECT_TRUE(typed("").empty());
    EXPECT_FALSE(typed("||1").empty());
}

TEST(DateTypingTest, TwoDigitYearsAreTheLatestNotInTheFuture)
{
    const struct
    {
        int digits, thisYear, year;
    } rows[] = {
        { 77, 2026, 1977 }, { 26, 2026, 2026 }, { 27, 2026, 1927 },
        { 5, 2026, 2005 },  { 0, 2000, 2000 },  { 99, 2000, 1999 },
    };
    for (const auto &row : rows)
        EXPECT_EQ(click::wholeYear(row.digits, row.thisYear), row.year)
            << row.digits << " in " << row.thisYear;
}

TEST(DateTypingTest, WhereADigitGoesAndWhenASeparatorIsSkipped)
{
    EXPECT_EQ(click::sectionToStartIn(true, false), DateSection::Day);
    EXPECT_EQ(click::sectionToStartIn(false, true), DateSection::Day);
    EXPECT_EQ(click::sectionToStartIn(false, false), std::nullopt);

    const struct
    {
        std::optional<DateSection> lastDigitIn;
        DateSection current;
        bool skipped;
    } rows[] = {
        { std::nullopt, DateSection::Month, false }, // "." after no digit moves on
        { DateSection::Day, DateSection::Day, false }, // "1." : the day not yet full
        { DateSection::Day, DateSection::Month, true }, // "15." : the picker moved on already
        { DateSection::Month, DateSection::Year, true },
    };
    for (const auto &row : rows)
        EXPECT_EQ(click::skipsSeparator(row.lastDigitIn, row.current), row.skipped);
}

} // namespace
