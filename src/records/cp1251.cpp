/*
 * Converts UTF-16 text to and from single-byte Windows-1251, and UTF-16 or UTF-32 text to UTF-8.
 * Encoding gives up on the whole text at the first character the code page lacks, while decoding
 * always yields one unit per byte. Byte 0x98 has no character and decodes to U+FFFD, which does
 * not encode back.
 */
#include "records/cp1251.h"

#include <array>

namespace records {

namespace {

constexpr char16_t kUndefined = u'\uFFFD';

// Code points of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHighHalf = {
    u'\u0402',  u'\u0403', u'\u201A', u'\u0453', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u20AC',  u'\u2030', u'\u0409', u'\u2039', u'\u040A', u'\u040C', u'\u040B', u'\u040F',
    u'\u0452',  u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    kUndefined, u'\u2122', u'\u0459', u'\u203A', u'\u045A', u'\u045C', u'\u045B', u'\u045F',
    u'\u00A0',  u'\u040E', u'\u045E', u'\u0408', u'\u00A4', u'\u0490', u'\u00A6', u'\u00A7',
    u'\u0401',  u'\u00A9', u'\u0404', u'\u00AB', u'\u00AC', u'\u00AD', u'\u00AE', u'\u0407',
    u'\u00B0',  u'\u00B1', u'\u0406', u'\u0456', u'\u0491', u'\u00B5', u'\u00B6', u'\u00B7',
    u'\u0451',  u'\u2116', u'\u0454', u'\u00BB', u'\u0458', u'\u0405', u'\u0455', u'\u0457',
};

constexpr char16_t toUnicode(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    // For example, 0xB8 is entry 56, U+0451.
    return kHighHalf[byte - 0x80];
}

std::optional<char> toByte(char16_t unit)
{
    if (unit < 0x80)
        return static_cast<char>(unit);
    if (unit >= 0x0410 && unit <= 0x044F)
        return static_cast<char>(0xC0 + (unit - 0x0410));
    for (std::size_t i = 0; i < kHighHalf.size(); ++i) {
        // U+FFFD only fills the gap at 0x98; without the second test it would encode as that byte
        // instead of being refused.
        if (kHighHalf[i] == unit && unit != kUndefined)
            return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> encodeCp1251(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    // Characters beyond U+FFFF arrive as surrogate halves, which no range or table entry matches,
    // so they are refused too.
    for (const char16_t unit : text) {
        const auto byte = toByte(unit);
        if (!byte)
            return std::nullopt;
        bytes.push_back(*byte);
    }
    return bytes;
}

std::u16string decodeCp1251(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    for (const char byte : bytes)
        text.push_back(toUnicode(static_cast<unsigned char>(byte)));
    return text;
}

namespace {

// Expects c to be at most 0x10FFFF and does not check it. U+0410 takes the two-byte branch and
// gives 0xD0 0x90.
void appendUtf8(std::string &utf8, char32_t c)
{
    if (c < 0x80) {
        utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        utf8 += static_cast<char>(0xE0 | (c >> 12));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        utf8 += static_cast<char>(0xF0 | (c >> 18));
        utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string toUtf8(std::u16string_view text)
{
    std::string utf8;
    utf8.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            // The low half is then skipped, or it would be read again as a lone one.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A half without its partner has no UTF-8 form, so U+FFFD stands in and the rest of
            // the text is kept.
            c = kUndefined;
        }
        appendUtf8(utf8, c);
    }
    return utf8;
}

// Each element is already a whole code point, so nothing is paired or replaced here.
std::string toUtf8(std::u32string_view text)
{
    std::string utf8;
    utf8.reserve(text.size() * 2);
    for (const char32_t c : text)
        appendUtf8(utf8, c);
    return utf8;
}

} // namespace records
