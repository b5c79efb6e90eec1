#pragma once

// How a record file's bytes come into memory for RecordBuffer: the memory they go to (kept from
// load to load, on huge pages where the system gives them), the reading (on a second thread for
// a large file, so that a reader's work overlaps it) and the check of their line breaks, done on
// each piece while it is still in the cache. Internal to the records library.
#include "records/text_memory.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace records {

// The size of the pieces a load reads: large enough that the calls cost little, small enough to
// stay in a core's cache while they are checked and shown to a reader.
inline constexpr std::size_t kLoadPiece = 1024 * 1024;

// Files from this size on are read ahead on a thread of their own.
inline constexpr std::size_t kReadAheadFrom = 4 * kLoadPiece;

// Reads a text while a load brings it in, each piece while it is still in the cache. Each text
// it is shown begins with the one shown before, line breaks normalised included: only text up
// to the first break that needs normalising is shown before the last call.
class LoadReader
{
public:
    virtual ~LoadReader() = default;
    // The text read so far has grown; complete is set on the last call, which has it all.
    virtual void read(std::string_view textSoFar, bool complete) = 0;
};

// Where a load reads from: up to n bytes to at, how many came; 0 at the end.
using ReadFunction = std::function<std::size_t(char *at, std::size_t n)>;

// What a load brought.
struct LoadedText
{
    std::size_t length = 0;
    bool onlyCrLf = true; // every CR followed by LF, every LF after a CR
};

// Reads the whole source into memory from its start, growing the memory where the source gives
// more than expectedSize (a file may grow while it is read). A reader, if given, is shown the
// text as it comes, while every line break so far is CR LF; its last call, with the whole text,
// is the caller's. From kReadAheadFrom expected bytes on, with a reader, the reading runs on a
// second thread. What the source throws, on either thread, is thrown here.
[[nodiscard]] LoadedText loadText(std::size_t expectedSize, const ReadFunction &read,
                                  TextMemory &memory, LoadReader *reader);

// True when every CR in text is followed by LF and every LF follows a CR.
[[nodiscard]] bool hasOnlyCrLf(std::string_view text);

} // namespace records
