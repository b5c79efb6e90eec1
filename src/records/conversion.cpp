/*
 * Turns record text into 32-bit integers and integers back into decimal text. The inline
 * TryStrToInt hands parseInteger whatever is not one to nine plain digits. Only when that yields
 * nullopt does StrToInt call refuseInteger, which throws.
 */
#include "records/conversion.h"

#include "records/errors.h"

#include <charconv>

namespace records {

namespace {

int digitValue(char c, unsigned base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16) {
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::int32_t> detail::parseInteger(std::string_view text) noexcept
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    unsigned base = 10;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, a lone sign or a bare prefix such as "0x" has no digits.
    if (i == n)
        return std::nullopt;

    // Decimal -2147483648 fits, 2147483648 does not.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
        // Checked at each digit, so the 64-bit value cannot overflow however long the text.
        if (value > limit)
            return std::nullopt;
    }

    auto bits = static_cast<std::uint32_t>(value);
    // Negated unsigned, because signed negation of the minimum would overflow; -$FFFFFFFF gives 1.
    if (negative)
        bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

void detail::refuseInteger(std::string_view text)
{
    throw notANumber(text);
}

std::string IntToStr(std::int64_t value)
{
    // The longest 64-bit value takes 20 characters, sign included; to_chars adds no terminator.
    char digits[24];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    return std::string(digits, result.ptr);
}

} // namespace records
