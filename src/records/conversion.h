#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace records {

namespace detail {
[[nodiscard]] std::optional<std::int32_t> parseInteger(std::string_view text) noexcept;
[[noreturn]] void refuseInteger(std::string_view text);
} // namespace detail

// Reads a 32-bit whole number: optional leading spaces, an optional + or - sign, then decimal
// digits or a hexadecimal form introduced by $, x or 0x, and nothing after them. A hexadecimal
// value is a 32-bit pattern ($FFFFFFFF is -1); a decimal one must lie within the 32-bit range.
[[nodiscard]] inline std::optional<std::int32_t> TryStrToInt(std::string_view text) noexcept
{
    // Every record line ends in a few plain digits: read those here, leave the rest to the
    // full reader.
    if (text.empty() || text.size() > 9)
        return detail::parseInteger(text);
    std::int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return detail::parseInteger(text);
        value = value * 10 + (c - '0');
    }
    return value;
}

// As TryStrToInt, but refuses with a RecordError, NotANumber, naming the text.
[[nodiscard]] inline std::int32_t StrToInt(std::string_view text)
{
    if (const auto value = TryStrToInt(text))
        return *value;
    detail::refuseInteger(text);
}

// Decimal, a hyphen-minus for negatives, no plus sign and no leading zeros.
[[nodiscard]] std::string IntToStr(std::int64_t value);

} // namespace records
