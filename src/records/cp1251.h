#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace records {

// The one conversion between the program's Unicode text and the record file's Windows-1251 bytes.
// A hand-made table, so that it works the same wherever Qt is built without ICU.

// nullopt when the text holds a character that Windows-1251 cannot carry.
[[nodiscard]] std::optional<std::string> encodeCp1251(const QString &text);

// Bytes that Windows-1251 leaves undefined (0x98) become U+FFFD.
[[nodiscard]] QString decodeCp1251(std::string_view bytes);

} // namespace records
