#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace records {

// One person as read from one record line. The texts are views into that line and live as long
// as it does. The line holds the surname first; the record declares the first name first.
struct Tchel
{
    std::string_view Name;
    std::string_view Surname;
    std::string_view Patronymic;
    std::string_view Birth;
    std::int32_t Percent = 0;
};

// Reads "surname name patronymic birth percentage". Each of the first four fields ends at a
// space or at the end of the line; everything after the fourth space is the percentage text.
// Throws a RecordError, NotANumber, when that text is not a whole number.
[[nodiscard]] Tchel ParseRecordLine(std::string_view line);

// A date and a time of day as a date-time value: days since 30 December 1899, midnight, the
// time of day as the fraction. Before that day the fraction still counts forwards from midnight,
// so 29 December 1899, 6:00 is -1.25.
[[nodiscard]] double DateTimeValue(std::chrono::year_month_day date,
                                   std::chrono::milliseconds timeOfDay);

// The time of day of a date-time value (days since 30 December 1899) as H:mm:ss, seconds
// truncated. The format is fixed rather than taken from the locale: a locale format with a
// space or an AM/PM marker would make the line unreadable.
[[nodiscard]] std::string TimeToStr(double dateTime);

// One record line, without a line break. A name holding a space or a line break, which the line
// could not be read back with, is the caller's mistake: std::invalid_argument.
[[nodiscard]] std::string FormatRecordLine(std::string_view surname, std::string_view name,
                                           std::string_view patronymic, double birth,
                                           std::int32_t percent);

} // namespace records
