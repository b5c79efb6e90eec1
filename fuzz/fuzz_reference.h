#pragma once

// Plain, slow reference versions of the record logic, written independently of the library so
// that the fuzz targets can compare the two.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// Leading spaces, a sign, then decimal digits or $, x, 0x and hex digits; decimal within the
// 32-bit range, hex any 32-bit pattern.
inline std::optional<std::int32_t> strToInt(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.starts_with("$") || s.starts_with("x") || s.starts_with("X")) {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    // Leading zeros never change the value; drop them so the length check below is honest.
    while (s.size() > 1 && s.front() == '0')
        s.remove_prefix(1);
    if (s.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (const char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
    }
    if (base == 16) {
        if (value > 0xFFFFFFFFLL)
            return std::nullopt;
        if (value >= 0x80000000LL)
            value -= 0x100000000LL;
        if (negative)
            value = value == -0x80000000LL ? value : -value;
        return static_cast<std::int32_t>(value);
    }
    if (negative)
        value = -value;
    if (value < -2147483648LL || value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Every CR, LF and CR LF as CR LF.
inline std::string normalise(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// The lines of a CR LF text; a final line without a break counts, an empty text has none.
inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return result;
}

// Splits at the first four spaces; missing fields are empty.
inline std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t space = line.find(' ', start);
        if (space == std::string::npos) {
            result.push_back(start <= line.size() ? line.substr(start) : std::string());
            start = line.size() + 1;
        } else {
            result.push_back(line.substr(start, space - start));
            start = space + 1;
        }
    }
    result.push_back(start <= line.size() ? line.substr(start) : std::string());
    return result;
}

// Whether a line is valid UTF-8 and holds a code point of Windows-1251's upper half in UTF-8
// (U+0080 to U+00BF, U+0400 to U+04FF, U+2000 to U+2FFF): one a text editor saved in UTF-8.
inline bool savedAsUtf8(std::string_view line)
{
    bool upperHalf = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const unsigned char b = static_cast<unsigned char>(line[i]);
        std::uint32_t code = 0;
        std::size_t more = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b >> 5) == 0x6) {
            code = b & 0x1F;
            more = 1;
        } else if ((b >> 4) == 0xE) {
            code = b & 0x0F;
            more = 2;
        } else if ((b >> 3) == 0x1E) {
            code = b & 0x07;
            more = 3;
        } else {
            return false;
        }
        if (i + more >= line.size()) // cut short
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const unsigned char c = static_cast<unsigned char>(line[i + k]);
            if ((c >> 6) != 0x2)
                return false;
            code = (code << 6) | (c & 0x3F);
        }
        const std::uint32_t least[] = { 0, 0x80, 0x800, 0x10000 };
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        upperHalf = upperHalf || (code >= 0x80 && code <= 0xBF) || (code >= 0x400 && code <= 0x4FF)
            || (code >= 0x2000 && code <= 0x2FFF);
        i += more + 1;
    }
    return upperHalf;
}

} // namespace reference
