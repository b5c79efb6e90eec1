#pragma once

#include <string>
#include <string_view>

namespace click {

// The few Unicode properties the name rules need, for every code point: tables small enough
// to check against a full Unicode library in the tests.

enum class CharClass {
    Space, // a space separator (Zs): the space, the no-break space, the wide spaces
    Control, // a control character (Cc)
    Format, // an invisible format character (Cf): the soft hyphen, joiners, marks of direction
    Other,
};

[[nodiscard]] CharClass classOf(char32_t c);

// White space a person cannot see at either end of a name: space separators, tabs, line and
// paragraph breaks.
[[nodiscard]] bool isWhiteSpace(char32_t c);

// The code points of a UTF-16 text; a lone surrogate becomes U+FFFD.
[[nodiscard]] std::u32string decodeUtf16(std::u16string_view text);

// Composes what canonical composition turns into a character Windows-1251 stores (И with a
// combining breve is Й, the Kelvin sign is K); every other sequence stays as it is, and is then
// refused for the character Windows-1251 lacks.
[[nodiscard]] std::u32string composeForCp1251(std::u32string_view text);

} // namespace click
