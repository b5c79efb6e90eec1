#include "records/record_line.h"

#include <stdexcept>

#include "records/conversion.h"
#include "records/errors.h"

#include <cmath>

namespace records {

namespace {

// The text up to the next space or the end of the line; pos moves past that space.
std::string_view nextField(std::string_view line, std::size_t &pos)
{
    const std::size_t space = line.find(' ', pos);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    const std::string_view field = line.substr(pos, end - pos);
    pos = end == line.size() ? end : end + 1;
    return field;
}

} // namespace

Tchel ParseRecordLine(std::string_view line)
{
    Tchel chel;
    std::size_t pos = 0;
    chel.Surname = nextField(line, pos);
    chel.Name = nextField(line, pos);
    chel.Patronymic = nextField(line, pos);
    chel.Birth = nextField(line, pos);
    chel.Percent = StrToInt(line.substr(pos));
    return chel;
}

double DateTimeValue(std::chrono::year_month_day date, std::chrono::milliseconds timeOfDay)
{
    using namespace std::chrono;
    const auto days =
        static_cast<double>((sys_days(date) - sys_days(year(1899) / December / 30)).count());
    const double fraction = static_cast<double>(timeOfDay.count()) / 86'400'000.0;
    return days < 0 ? days - fraction : days + fraction;
}

namespace {

// The time of day of a date-time value in whole milliseconds, rounded half to even from the
// exact fraction of the value, 0 to 86,399,999; a rounded product of the two would misread
// values within a rounding error of a half millisecond. The fraction of a negative value counts
// forwards from midnight as well.
std::int64_t millisecondOfDay(double dateTime)
{
    constexpr double msPerDay = 86'400'000.0;
    if (!std::isfinite(dateTime))
        return 0;
    double whole = 0;
    const double fraction = std::modf(std::fabs(dateTime), &whole); // exact
    // The product as the rounded p plus its exact error: the error of a product is representable.
    const double p = fraction * msPerDay;
    const double error = std::fma(fraction, msPerDay, -p);
    const double below = std::floor(p);
    // Which side of below + 0.5 the exact product lies on; a correctly rounded sum keeps the sign.
    const double side = ((p - below) - 0.5) + error;
    auto ms = static_cast<std::int64_t>(below);
    if (side > 0 || (side == 0 && ms % 2 != 0))
        ++ms;
    return ms % static_cast<std::int64_t>(msPerDay);
}

} // namespace

std::string TimeToStr(double dateTime)
{
    // Whole milliseconds, then the seconds truncated.
    const auto seconds = static_cast<int>(millisecondOfDay(dateTime) / 1000);

    const int hours = seconds / 3600;
    const int minutes = seconds / 60 % 60;
    const int secs = seconds % 60;
    std::string text = std::to_string(hours);
    text += ':';
    text += static_cast<char>('0' + minutes / 10);
    text += static_cast<char>('0' + minutes % 10);
    text += ':';
    text += static_cast<char>('0' + secs / 10);
    text += static_cast<char>('0' + secs % 10);
    return text;
}

std::string FormatRecordLine(std::string_view surname, std::string_view name,
                             std::string_view patronymic, double birth, std::int32_t percent)
{
    // The click refuses such names before anything is read; a caller that did not would write
    // a line that reads back as other fields or other lines.
    for (const std::string_view field : { surname, name, patronymic })
        if (field.find_first_of(" \r\n") != std::string_view::npos)
            throw std::invalid_argument("a record field holds a space or a line break");
    std::string line;
    line.reserve(surname.size() + name.size() + patronymic.size() + 24);
    line.append(surname).append(" ");
    line.append(name).append(" ");
    line.append(patronymic).append(" ");
    line.append(TimeToStr(birth)).append(" ");
    line.append(IntToStr(percent));
    return line;
}

} // namespace records
