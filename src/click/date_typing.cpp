/*
 * Collects the digits typed into a birth-date picker and turns them into a date. digit() gathers
 * text for each section in TypedDate, and complete() reads all three sections at once, taking
 * untyped ones from the shown date, widening a short year through wholeYear() and checking the
 * result against the picker's range. The free functions keep no state: they decide where typing
 * starts and whether a separator is skipped from their arguments alone.
 */
#include "click/date_typing.h"

#include <algorithm>
#include <cstdio>

namespace click {

namespace {

std::size_t indexOf(DateSection section)
{
    return static_cast<std::size_t>(section);
}

} // namespace

std::optional<DateSection> sectionToStartIn(bool wholeSelected, bool atStart)
{
    if (wholeSelected || atStart)
        return DateSection::Day;
    return std::nullopt;
}

bool skipsSeparator(std::optional<DateSection> lastDigitIn, DateSection current)
{
    return lastDigitIn && *lastDigitIn != current;
}

int wholeYear(int digits, int thisYear)
{
    // In 2026, 77 first gives 2000 + 77 = 2077, which is later than 2026 and drops to 1977; 05
    // gives 2005 and stays.
    const int year = thisYear - thisYear % 100 + digits;
    return year > thisYear ? year - 100 : year;
}

void TypedDate::digit(DateSection section, char digit)
{
    std::string &typed = sections[indexOf(section)];
    const std::size_t full = section == DateSection::Year ? 4 : 2;
    // Clearing before appending keeps a day or month at two digits and a year at four, so
    // std::stoi in complete() gets short numbers.
    if (typed.size() >= full)
        typed.clear();
    typed += digit;
}

bool TypedDate::empty() const
{
    return std::all_of(sections.begin(), sections.end(),
                       [](const std::string &typed) { return typed.empty(); });
}

DateCompletion TypedDate::complete(std::chrono::year_month_day shown, int thisYear,
                                   std::chrono::year_month_day first,
                                   std::chrono::year_month_day last) const
{
    const auto [typedDay, typedMonth, typedYear] = sections;
    const int day = typedDay.empty() ? int(unsigned(shown.day())) : std::stoi(typedDay);
    const int month = typedMonth.empty() ? int(unsigned(shown.month())) : std::stoi(typedMonth);
    int year = typedYear.empty() ? int(shown.year()) : std::stoi(typedYear);
    // The length typed decides, not the value: "85" is made whole, while "0085" is taken as the
    // year 85 and left to the range check.
    if (!typedYear.empty() && typedYear.size() <= 2)
        year = wholeYear(year, thisYear);
    const std::chrono::year_month_day date { std::chrono::year(year),
                                             std::chrono::month(unsigned(month)),
                                             std::chrono::day(unsigned(day)) };
    // ok() turns down dates such as 31.02 or a month 0, which the range comparison alone would let
    // through.
    if (date.ok() && date >= first && date <= last)
        return { date, {} };
    char refused[32];
    std::snprintf(refused, sizeof refused, "%02d.%02d.", day, month);
    return { std::nullopt,
             refused + (typedYear.empty() ? std::to_string(int(shown.year())) : typedYear) };
}

} // namespace click
