#include "records/record_buffer.h"

#include "records/errors.h"
#include "records/text_loader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace records {

namespace {

// Room kept after a loaded text, so that appending a line does not copy the whole text.
constexpr std::size_t kAppendReserve = 64 * 1024;

} // namespace

void RecordBuffer::normaliseLineBreaks()
{
    const char *const old = memory.data();
    std::size_t lone = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if ((old[i] == '\r' && (i + 1 == length || old[i + 1] != '\n'))
            || (old[i] == '\n' && (i == 0 || old[i - 1] != '\r')))
            ++lone;
    }
    // Each lone break grows by one byte: a file of bare CRs doubles. What would not fit the
    // limit is refused before any memory is taken for it.
    const std::size_t normalLength = length + lone;
    if (normalLength > kMaxRecordFileSize)
        throw tooLarge();
    if (normalLength + kAppendReserve > memory.capacity())
        memory.resize(normalLength + kAppendReserve);
    // From the end backwards, so that nothing is overwritten before it is read.
    char *const text = memory.data();
    std::size_t to = normalLength;
    for (std::size_t from = length; from-- > 0;) {
        const char c = text[from];
        if (c == '\n' || c == '\r') {
            if (c == '\n' && from > 0 && text[from - 1] == '\r')
                --from;
            text[--to] = '\n';
            text[--to] = '\r';
        } else {
            text[--to] = c;
        }
    }
    length = normalLength;
    asLoaded = 0;
}

void RecordBuffer::release()
{
    asLoaded = 0;
    firstEmptyLine.reset();
    memory.release();
    length = 0;
}

void RecordBuffer::load(RecordFile &file, LoadReader *reader)
{
    firstEmptyLine.reset();
    try {
        const auto expected = static_cast<std::size_t>(file.size());
        const std::size_t needed = expected + kAppendReserve;
        // Memory kept from a much larger file goes back rather than staying for the whole run.
        if (memory.capacity() > 2 * needed)
            release();
        length = 0;
        loadedFrom = 0;
        asLoaded = 0;
        // A registration makes the file a line longer each time: room to grow saves reallocating
        // (and faulting in) the whole buffer on the next click.
        if (needed > memory.capacity()) {
            memory.reserve(needed + needed / 8, 0);
            memory.adviseHugePages(expected);
        }
        const LoadedText loaded = loadText(
            expected, [&file](char *at, std::size_t n) { return file.read(at, n); }, memory,
            reader);
        length = loaded.length;
        if (!loaded.onlyCrLf) {
            normaliseLineBreaks();
        } else {
            loadedFrom = file.opening();
            asLoaded = length;
        }
        if (reader)
            reader->read(text(), true);
    } catch (const std::bad_alloc &) {
        release();
        throw tooLarge();
    } catch (...) {
        release();
        throw;
    }
}

void RecordBuffer::append(std::string_view t)
{
    firstEmptyLine.reset();
    const char *const held = memory.data();
    const bool atLineStart = length == 0 || held[length - 1] == '\n' || held[length - 1] == '\r';
    if (length + t.size() + 2 > memory.capacity())
        reserve(length + t.size() + 2 + kAppendReserve);
    const auto add = [this](std::string_view bytes) {
        if (!bytes.empty())
            std::memcpy(memory.data() + length, bytes.data(), bytes.size());
        length += bytes.size();
    };
    if (atLineStart) {
        add(t);
        add("\r\n");
    } else {
        add("\r\n");
        add(t);
    }
}

void RecordBuffer::appendRecord(std::string_view t)
{
    const std::optional<std::size_t> noted = std::exchange(firstEmptyLine, std::nullopt);
    const std::string_view all = text();
    std::size_t emptyLine = std::string_view::npos;
    if (noted)
        emptyLine = *noted;
    else if (all.starts_with("\r\n"))
        emptyLine = 0;
    else if (const std::size_t at = all.find("\r\n\r\n"); at != std::string_view::npos)
        emptyLine = at + 2;
    if (emptyLine == std::string_view::npos) {
        append(t);
        return;
    }
    const std::size_t added = t.size() + 2;
    if (length + added > memory.capacity())
        reserve(length + added + kAppendReserve);
    asLoaded = std::min(asLoaded, emptyLine);
    char *at = memory.data() + emptyLine;
    std::memmove(at + added, at, length - emptyLine);
    if (!t.empty())
        std::memcpy(at, t.data(), t.size());
    std::memcpy(at + t.size(), "\r\n", 2);
    length += added;
}

void RecordBuffer::save(RecordFile &file) const
{
    file.replace(text(), file.opening() == loadedFrom ? asLoaded : 0);
}

} // namespace records
