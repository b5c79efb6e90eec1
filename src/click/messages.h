#pragma once

// Every text a person reads about a failed lookup or registration: what went wrong, in the
// words the design gives, and what to do about it, each chosen by the error's kind.
#include "records/errors.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace click {

// The system's text for an error (in Russian where the system has Russian texts), or its
// number where the system has no text for it.
[[nodiscard]] std::string systemText(std::error_code code);

// What went wrong. The system's own texts are in Russian, whatever the user's language.
[[nodiscard]] std::string messageFor(const records::RecordError &error);

// The way out; recordFile is the record file as the program names it.
[[nodiscard]] std::string hintFor(const records::RecordError &error,
                                  const std::filesystem::path &recordFile);

} // namespace click
