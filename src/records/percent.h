#pragma once

#include "records/errors.h"
#include "records/record_buffer.h"
#include "records/scan_path.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace records {

// The record file, looked up in the current working directory.
inline const std::filesystem::path kRecordFile { "dat.tsx" };

enum class TestChoice { Genius, Fool };

struct LookupResult
{
    bool found = false;
    std::int32_t percent = 0;
};

// Loads the record file into memo and reads every line up to the first empty one, comparing
// surname, first name, patronymic and birth text byte for byte; the last matching line gives
// the percentage. Every line read has its percentage converted, whoever it belongs to.
// Throws a RecordError: the file unreadable, too large, or a line that does not read.
[[nodiscard]] LookupResult FindPercent(RecordBuffer &memo, RecordFile &file,
                                       std::string_view surname, std::string_view name,
                                       std::string_view patronymic, double birth);

// Whether the lookup takes this Windows-1251 line for one a text editor saved in UTF-8 (and
// stops there): valid UTF-8 whose characters beyond ASCII are all ones Windows-1251 has.
[[nodiscard]] bool LineSavedAsUtf8(std::string_view line);

// The byte-order mark text starts with, if any. After UTF-8's mark, text that is no valid UTF-8
// is Windows-1251 with a stray mark.
[[nodiscard]] Mark MarkAt(std::string_view text);

// Re-seeds the draw from the high-resolution clock; the seeded form is for reproducible tests.
void Randomize();
void Randomize(std::uint32_t seed);

// A whole number from 0 to 100, each of the 101 equally likely.
[[nodiscard]] int DrawPercent();

// The stored genius percentage for the genius test, its complement for the fool test. Wide
// enough that a hand-edited value at the 32-bit limits cannot overflow.
[[nodiscard]] std::int64_t ShownPercent(std::int32_t percent, TestChoice test);

} // namespace records
