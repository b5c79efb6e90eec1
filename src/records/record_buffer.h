#pragma once

#include "records/record_file.h"
#include "records/text_memory.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace records {

class LoadReader;

// The record file's text between a load and a save, kept byte for byte, with CR LF line breaks.
class RecordBuffer
{
public:
    // Replaces the whole text with the file's bytes (read as text_loader.h says), every CR, LF
    // or CR LF turned into CR LF. A text longer than kMaxRecordFileSize once so turned fails
    // with TooLarge. A read that fails half-way leaves the buffer empty. The memory of
    // earlier loads is reused while it fits, so that a click on a large file does not fault in
    // fresh pages every time, and given back when it is far larger than this file needs. A
    // reader, if given, follows the text as it comes. Every load reads the file: nothing read
    // earlier is trusted.
    void load(RecordFile &file, LoadReader *reader = nullptr);

    // Makes t the new last line, keeping whether the text ended with a line break.
    void append(std::string_view t);

    // Adds a new record where the reader finds it: just before the first empty line, where the
    // readable records end at one, followed by its line break; otherwise as append does. The
    // lines after that empty line keep their order and place.
    void appendRecord(std::string_view t);

    // Told by a reader that has just walked the whole text: where its first empty line starts,
    // npos where it has none. Spares appendRecord the search; forgotten at any change.
    void noteFirstEmptyLine(std::size_t at) { firstEmptyLine = at; }

    // Writes the whole text, nothing added, in place of the file (see RecordFile::replace).
    // Saved to the file it was loaded from, the part still as loaded is offered for sharing.
    void save(RecordFile &file) const;

    [[nodiscard]] std::string_view text() const { return { memory.data(), length }; }

    // The bytes held for the text and what may be appended to it.
    [[nodiscard]] std::size_t capacity() const { return memory.capacity(); }

private:
    // Makes room for at least size bytes, keeping the text.
    void reserve(std::size_t size) { memory.reserve(size, length); }
    void release();
    // Turns every lone CR or LF of the text into CR LF, growing it in place.
    void normaliseLineBreaks();

    TextMemory memory;
    std::size_t length = 0;
    // The opening of the last load, and how many leading bytes of the text are still its bytes.
    std::uint64_t loadedFrom = 0;
    std::size_t asLoaded = 0;
    std::optional<std::size_t> firstEmptyLine; // as a reader noted it, while the text is unchanged
};

} // namespace records
