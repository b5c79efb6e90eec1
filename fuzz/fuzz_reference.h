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

// Whether a text starts with a byte-order mark of UTF-8, UTF-16 or UTF-32 (either order).
inline bool startsWithMark(std::string_view text)
{
    for (const std::string_view mark :
         { std::string_view("\xEF\xBB\xBF"), std::string_view("\xFF\xFE"),
           std::string_view("\xFE\xFF"), std::string_view("\0\0\xFE\xFF", 4) }) {
        if (text.starts_with(mark))
            return true;
    }
    return false;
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

// Whether Windows-1251 has this code point beyond ASCII: its upper half as listed in the code
// page's own table, written out here independently of the program's.
inline bool inCp1251UpperHalf(std::uint32_t code)
{
    static const std::uint32_t eighty[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
        0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
        0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
        0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
        0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    };
    if (code >= 0x0410 && code <= 0x044F)
        return true;
    for (const std::uint32_t listed : eighty)
        if (listed != 0 && listed == code)
            return true;
    return false;
}

// Whether a line is valid UTF-8 whose every code point beyond ASCII is one Windows-1251 has (and
// there is one): one a text editor saved in UTF-8, since the line came from a Windows-1251 file.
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
        if (!inCp1251UpperHalf(code))
            return false;
        upperHalf = true;
        i += more + 1;
    }
    return upperHalf;
}

} // namespace reference
