#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace records {

// Reads a 32-bit whole number: optional leading spaces, an optional + or - sign, then decimal
// digits or a hexadecimal form introduced by $, x or 0x, and nothing after them. A hexadecimal
// value is a 32-bit pattern ($FFFFFFFF is -1); a decimal one must lie within the 32-bit range.
[[nodiscard]] std::optional<std::int32_t> TryStrToInt(std::string_view text) noexcept;

// As TryStrToInt, but refuses with ConvertError naming the text.
[[nodiscard]] std::int32_t StrToInt(std::string_view text);

// Decimal, a hyphen-minus for negatives, no plus sign and no leading zeros.
[[nodiscard]] std::string IntToStr(std::int64_t value);

} // namespace records
