#pragma once

// Leftovers of saves that ended half-way, and what may be done with them: a save removes one only
// where every record it holds stands in the record file, and keeps the others aside.
#include <chrono>
#include <string>
#include <string_view>

namespace records {

// Whether every line of leftover stands as a whole line in records (line breaks CR LF, LF or CR
// alike; empty lines carry nobody), but for its last: a copy ended before its save was done
// added that line and showed it to nobody. A whole last line may be new where it is a record
// line as a registration writes it; one without a break only with allowTornEnd (a file never
// synced, torn by the end of its writer).
[[nodiscard]] bool everyLineIn(std::string_view leftover, std::string_view records,
                               bool allowTornEnd);

// The name a text kept aside gets: "<name>.conflict-YYYYMMDD-HHMMSS" in UTF-8 digits, with
// "-<n>" added for the n-th try where that name is taken (n from 1).
[[nodiscard]] std::string conflictName(std::string_view name,
                                       std::chrono::system_clock::time_point when, int n = 0);

} // namespace records
