/*
 * Sorts code points into a few classes by lookup in small constant tables, and turns UTF-16 into
 * code points with the compositions Windows-1251 can store. The class tests and composition work
 * on whole code points, so UTF-16 text has to pass through decodeUtf16 first. Nothing here keeps
 * state between calls or reports failure: odd input comes through as a replacement character or
 * unchanged.
 */
#include "click/unicode.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace click {

namespace {

// Both ends belong to the range, so a single code point is written twice. A table of these must
// stay in ascending order without overlaps, or the binary search in inRanges misses entries.
struct Range
{
    char32_t first;
    char32_t last;
};

template<std::size_t N>
bool inRanges(const std::array<Range, N> &ranges, char32_t c)
{
    // Sorted and apart: the first range ending at or after c is the only one that may hold it.
    const auto it = std::lower_bound(ranges.begin(), ranges.end(), c,
                                     [](const Range &r, char32_t v) { return r.last < v; });
    // For 0x200B in kSpaces the search stops at 0x202F, which starts too late, so the answer is
    // no; past the last range there is nothing to read.
    return it != ranges.end() && it->first <= c;
}

// General category Zs.
constexpr std::array<Range, 7> kSpaces { {
    { 0x0020, 0x0020 },
    { 0x00A0, 0x00A0 },
    { 0x1680, 0x1680 },
    { 0x2000, 0x200A },
    { 0x202F, 0x202F },
    { 0x205F, 0x205F },
    { 0x3000, 0x3000 },
} };

// General category Cf, Unicode 14 (as Debian 12's libraries have it).
constexpr std::array<Range, 21> kFormats { {
    { 0x00AD, 0x00AD },   { 0x0600, 0x0605 },   { 0x061C, 0x061C },   { 0x06DD, 0x06DD },
    { 0x070F, 0x070F },   { 0x0890, 0x0891 },   { 0x08E2, 0x08E2 },   { 0x180E, 0x180E },
    { 0x200B, 0x200F },   { 0x202A, 0x202E },   { 0x2060, 0x2064 },   { 0x2066, 0x206F },
    { 0xFEFF, 0xFEFF },   { 0xFFF9, 0xFFFB },   { 0x110BD, 0x110BD }, { 0x110CD, 0x110CD },
    { 0x13430, 0x13438 }, { 0x1BCA0, 0x1BCA3 }, { 0x1D173, 0x1D17A }, { 0xE0001, 0xE0001 },
    { 0xE0020, 0xE007F },
} };

struct Composition
{
    char32_t base;
    char32_t mark;
    char32_t composed;
};

// Every canonical composition whose result Windows-1251 holds.
constexpr Composition kCompositions[] = {
    { U'Г', 0x0301, U'Ѓ' }, { U'г', 0x0301, U'ѓ' }, { U'К', 0x0301, U'Ќ' }, { U'к', 0x0301, U'ќ' },
    { U'И', 0x0306, U'Й' }, { U'и', 0x0306, U'й' }, { U'У', 0x0306, U'Ў' }, { U'у', 0x0306, U'ў' },
    { U'Е', 0x0308, U'Ё' }, { U'е', 0x0308, U'ё' }, { U'І', 0x0308, U'Ї' }, { U'і', 0x0308, U'ї' },
};

// Characters that canonical equivalence replaces by another one outright.
constexpr std::pair<char32_t, char32_t> kSingletons[] = {
    { 0x0340, 0x0300 }, { 0x0341, 0x0301 }, { 0x037E, U';' },   { 0x0387, U'·' },
    { 0x1FEF, U'`' },   { 0x2000, 0x2002 }, { 0x2001, 0x2003 }, { 0x212A, U'K' },
};

} // namespace

CharClass classOf(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return CharClass::Control;
    if (inRanges(kSpaces, c))
        return CharClass::Space;
    if (inRanges(kFormats, c))
        return CharClass::Format;
    return CharClass::Other;
}

bool isWhiteSpace(char32_t c)
{
    // Tabs, line breaks and 0x85 are Control to classOf, and 0x2028 and 0x2029 are Other, so they
    // are named here before the class is asked.
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029
        || classOf(c) == CharClass::Space;
}

std::u32string decodeUtf16(std::u16string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // The length is checked before the next unit is read, so a high surrogate ending the text
        // falls through to the replacement below.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            out +=
                static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += U'\uFFFD';
        } else {
            out += unit;
        }
    }
    return out;
}

std::u32string composeForCp1251(std::u32string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Done before composing, so that Г with 0x0341 first becomes Г with 0x0301 and then Ѓ. No
        // replacement is itself a key in the table, so one pass is enough.
        for (const auto &[from, to] : kSingletons)
            if (c == from)
                c = to;
        // Only a mark right after its letter matters: any other mark left over is refused
        // anyway, as Windows-1251 has no combining marks.
        bool composed = false;
        if (!out.empty()) {
            const auto entry = std::find_if(
                std::begin(kCompositions), std::end(kCompositions),
                [&](const Composition &k) { return k.base == out.back() && k.mark == c; });
            if (entry != std::end(kCompositions)) {
                // The letter already written is replaced and the mark dropped. No composed letter
                // is a base in the table, so a second breve after Й stays as a separate mark.
                out.back() = entry->composed;
                composed = true;
            }
        }
        if (!composed)
            out += c;
    }
    return out;
}

} // namespace click
