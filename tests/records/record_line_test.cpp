#include "click/messages.h"
#include "file_fixture.h"

#include "records/errors.h"
#include "records/record_line.h"

#include <gtest/gtest.h>

#include <random>

using records::FormatRecordLine;
using records::ParseRecordLine;
using records::TimeToStr;

namespace {

// 30 December 2000, 16:26:01.948: the birth picker's starting value.

struct ParseCase
{
    std::string_view line;
    std::string_view surname, name, patronymic, birth;
    std::int32_t percent;
};

TEST(ParseRecordLine, SplitsAtTheFirstFourSpaces)
{
    const ParseCase cases[] = {
        { "Petrov Ivan Sergeevich 16:26:01 57", "Petrov", "Ivan", "Sergeevich", "16:26:01", 57 },
        { "\xCF\xE5\xF2\xF0\xEE\xE2 \xC8\xE2\xE0\xED \xD1\xE5\xF0\xE3\xE5\xE5\xE2\xE8\xF7 16:26:01 "
          "0",
          "\xCF\xE5\xF2\xF0\xEE\xE2", "\xC8\xE2\xE0\xED", "\xD1\xE5\xF0\xE3\xE5\xE5\xE2\xE8\xF7",
          "16:26:01", 0 },
        // Two spaces make an empty field; a leading space an empty surname.
        { "a  c d 5", "a", "", "c", "d", 5 },
        { " b c d 5", "", "b", "c", "d", 5 },
        // Everything after the fourth space is the percentage text, leading spaces included.
        { "a b c d   -7", "a", "b", "c", "d", -7 },
        { "a b c d $64", "a", "b", "c", "d", 100 },
        { std::string_view("a\0 b c d 1", 10), std::string_view("a\0", 2), "b", "c", "d", 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const auto chel = ParseRecordLine(c.line);
        EXPECT_EQ(chel.Surname, c.surname);
        EXPECT_EQ(chel.Name, c.name);
        EXPECT_EQ(chel.Patronymic, c.patronymic);
        EXPECT_EQ(chel.Birth, c.birth);
        EXPECT_EQ(chel.Percent, c.percent);
    }
}

// Lines too short for five fields end each field at the end of the line; the empty or
// unreadable percentage text is then a conversion error, never a read past the line.
TEST(ParseRecordLine, RefusesUnreadablePercentages)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "Petrov", "''" },
        { "a b c", "''" },
        { "a b c d", "''" },
        { "a b c d ", "''" },
        { "a b c d 57 ", "'57 '" },
        { "a b c d 5 7", "'5 7'" },
        { "a b c d fifty", "'fifty'" },
        { "    ", "''" },
    };
    for (const auto &[line, quoted] : cases) {
        SCOPED_TRACE(std::string(line));
        try {
            (void)ParseRecordLine(line);
            ADD_FAILURE() << "no error";
        } catch (const records::RecordError &error) {
            EXPECT_EQ(click::messageFor(error),
                      std::string(quoted) + " is not a valid integer value");
        }
    }
}

TEST(TimeToStr, GivesTheTimeOfDayAsHmmss)
{
    const std::pair<double, std::string_view> cases[] = {
        { kPickerStart, "16:26:01" },
        { kPickerStart + 365.0, "16:26:01" }, // another date, same time of day
        { 0.0, "0:00:00" },
        { 0.5, "12:00:00" },
        { 1.0 / 24 * 9 + 1.0 / 1440 * 5, "9:05:00" },
        { 0.999999, "23:59:59" }, // 23:59:59.914, seconds truncated
        { 0.9999999999, "0:00:00" }, // rounds to the next midnight
        { -1.25, "6:00:00" }, // the fraction of a negative value counts from midnight
        { -0.68474476852, "16:26:01" },
        // Read from the exact fraction: this value reads as 13:03:13.9995 in decimal but lies
        // just below it, and the next two are one unit in the last place either side of
        // 23:59:59.9995.
        { 0.54391203125, "13:03:13" },
        { 0x1.ffffffce4a2bcp-1, "23:59:59" },
        { 0x1.ffffffce4a2bdp-1, "0:00:00" },
    };
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(TimeToStr(value), text);
    }
}

TEST(DateTimeValue, CountsDaysSince1899WithTheTimeAsFraction)
{
    using namespace std::chrono;
    const milliseconds pickerTime = hours(16) + minutes(26) + seconds(1) + milliseconds(948);
    // The picker's designed value, as record files hold it.
    EXPECT_NEAR(records::DateTimeValue(year(2000) / December / 30, pickerTime), 36890.68474476852,
                1e-9);
    EXPECT_NEAR(kPickerStart, 36890.68474476852, 1e-9);
    EXPECT_DOUBLE_EQ(records::DateTimeValue(year(1899) / December / 30, hours(12)), 0.5);
    EXPECT_DOUBLE_EQ(records::DateTimeValue(year(1899) / December / 29, hours(6)), -1.25);
    for (const year_month_day date : { year(1752) / September / 14, year(1899) / December / 1,
                                       year(1990) / May / 17, year(7999) / December / 31 })
        EXPECT_EQ(TimeToStr(records::DateTimeValue(date, pickerTime)), "16:26:01")
            << static_cast<int>(date.year());
}

// Every whole millisecond the picker can hold reads as its own second, on dates either side of
// the epoch.
TEST(TimeToStr, WholeMillisecondsReadAsTheirOwnSecond)
{
    using namespace std::chrono;
    for (const year_month_day date : { year(1899) / December / 30, year(1850) / March / 1,
                                       year(2000) / December / 30, year(9999) / December / 31 }) {
        for (int second = 0; second < 86'400; second += 7) {
            const std::string expected = std::to_string(second / 3600) + ":"
                + std::to_string(second / 600 % 6) + std::to_string(second / 60 % 10) + ":"
                + std::to_string(second % 60 / 10) + std::to_string(second % 10);
            for (const int ms : { 0, 1, 499, 500, 501, 998, 999 }) {
                ASSERT_EQ(TimeToStr(records::DateTimeValue(date, milliseconds(second * 1000 + ms))),
                          expected)
                    << static_cast<int>(date.year()) << " " << second << "." << ms;
            }
        }
    }
}

TEST(TimeToStr, SurvivesValuesNoPickerHolds)
{
    for (const double value : { 1e300, -1e300, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN() }) {
        const std::string text = TimeToStr(value);
        EXPECT_EQ(text.find(' '), std::string::npos);
        EXPECT_GE(text.size(), 7u);
    }
}

TEST(FormatRecordLine, JoinsTheFieldsWithSingleSpaces)
{
    EXPECT_EQ(FormatRecordLine("Petrov", "Ivan", "Sergeevich", kPickerStart, 57),
              "Petrov Ivan Sergeevich 16:26:01 57");
    EXPECT_EQ(FormatRecordLine("\xCF", "\xC8", "\xD1", kPickerStart, 0),
              "\xCF \xC8 \xD1 16:26:01 0");
    EXPECT_EQ(FormatRecordLine("a", "b", "c", 0.5, -2147483647 - 1), "a b c 12:00:00 -2147483648");
}

// A name with a space or a line break would give a line that reads back as other fields or
// other lines: no caller can write one.
TEST(FormatRecordLine, RefusesFieldsThatWouldSplitTheLine)
{
    const struct
    {
        std::string surname, name, patronymic;
    } rows[] = {
        { "Rimsky Korsakov", "Nikolai", "Andreevich" },
        { "Petrov", "Iv\ran", "Sergeevich" },
        { "Petrov", "Ivan", "Serg\neevich" },
        { "Petrov", "Ivan", "\xD1\xE5\xF0 " },
    };
    for (const auto &row : rows)
        EXPECT_THROW(
            (void)FormatRecordLine(row.surname, row.name, row.patronymic, kPickerStart, 57),
            std::invalid_argument)
            << row.surname << " " << row.name << " " << row.patronymic;
}

TEST(FormatRecordLine, ReadsBackAsWritten)
{
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> percent(0, 100);
    const auto text = [&] {
        std::string s(static_cast<std::size_t>(length(random)), '\0');
        for (auto &c : s) {
            do
                c = static_cast<char>(byte(random));
            while (c == ' ' || c == '\r' || c == '\n');
        }
        return s;
    };
    for (int i = 0; i < 2000; ++i) {
        const std::string surname = text(), name = text(), patronymic = text();
        const int n = percent(random);
        const std::string line = FormatRecordLine(surname, name, patronymic, kPickerStart + i, n);
        const auto chel = ParseRecordLine(line);
        ASSERT_EQ(chel.Surname, surname);
        ASSERT_EQ(chel.Name, name);
        ASSERT_EQ(chel.Patronymic, patronymic);
        ASSERT_EQ(chel.Birth, "16:26:01");
        ASSERT_EQ(chel.Percent, n);
    }
}

} // namespace
