#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace records {

// The one conversion between Unicode text (UTF-16) and the record file's Windows-1251 bytes. A
// hand-made table, so that it works the same on every system, whatever its code pages.

// nullopt when the text holds a character that Windows-1251 cannot carry.
[[nodiscard]] std::optional<std::string> encodeCp1251(std::u16string_view text);

// Bytes that Windows-1251 leaves undefined (0x98) become U+FFFD.
[[nodiscard]] std::u16string decodeCp1251(std::string_view bytes);

// UTF-8 of a UTF-16 text, for messages; a lone surrogate becomes U+FFFD.
[[nodiscard]] std::string toUtf8(std::u16string_view text);
// UTF-8 of code points.
[[nodiscard]] std::string toUtf8(std::u32string_view text);

} // namespace records
