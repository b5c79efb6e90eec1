#pragma once

// What every system's back-end of RecordFile shares; only the back-ends include this. Each
// defines RecordFile::Impl in its own folder, with the members record_file.cpp uses.
#include "records/record_file.h"

#include <filesystem>
#include <memory>
#include <string>

namespace records {

// Reasons both back-ends give, in Russian as the program's other texts.
enum class FileKind { Folder, Link, Fifo, Socket, Device, Other };
[[nodiscard]] std::string notRegularReason(FileKind kind);
[[nodiscard]] std::string replacedReason();
[[nodiscard]] std::string aclReason();
[[nodiscard]] std::string heldOpenReason();
[[nodiscard]] std::string heldOpenForReplaceReason();
[[nodiscard]] std::string securityReason();
// The rename went half-way: the other file is kept at aside.
[[nodiscard]] std::string keptAsideReason(const std::filesystem::path &aside);

} // namespace records
