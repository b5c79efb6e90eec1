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

} // namespace reference
