#pragma once

// How keys typed into the birth-date picker make a date, section by section, apart from any
// widget: the section a digit goes to, the separator that must not move on twice, the
// two-digit year, and a date that does not exist refused as typed.
#include <array>
#include <chrono>
#include <optional>
#include <string>

namespace click {

enum class DateSection { Day, Month, Year };

// A digit typed over the whole text, or with the caret at its very start, begins a new date:
// the section to select first (the day), or none where the digit goes where the caret is.
[[nodiscard]] std::optional<DateSection> sectionToStartIn(bool wholeSelected, bool atStart);

// A section filled by its digits moves on by itself: the separator typed next (as in
// 15.06.1985) is skipped where the picker has already moved on from the section of the digit
// before it.
[[nodiscard]] bool skipsSeparator(std::optional<DateSection> lastDigitIn, DateSection current);

// The latest year ending in these one or two digits that is not after thisYear: 77 is 1977
// and 05 is 2005 in 2026.
[[nodiscard]] int wholeYear(int digits, int thisYear);

// What typing made: a date that exists within the picker's range, or the typed text to show
// refused, "dd.mm.yyyy" (the year as typed).
struct DateCompletion
{
    std::optional<std::chrono::year_month_day> date;
    std::string refused;
};

// The digits typed into each section since the picker was entered, which the picker itself
// does not always keep as typed (it shows a typed 0 as the year 0000 and makes 31 February
// the 28th).
class TypedDate
{
public:
    // A digit typed into section; a section already full (two digits, four for the year)
    // starts over with it.
    void digit(DateSection section, char digit);
    [[nodiscard]] bool empty() const;
    void clear() { sections = {}; }

    // The date the typed sections make, with the shown date's for sections not typed, and
    // typed years of one or two digits made whole; first and last bound the picker's range.
    [[nodiscard]] DateCompletion complete(std::chrono::year_month_day shown, int thisYear,
                                          std::chrono::year_month_day first,
                                          std::chrono::year_month_day last) const;

private:
    std::array<std::string, 3> sections;
};

} // namespace click
