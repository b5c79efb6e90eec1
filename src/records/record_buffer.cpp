#include "records/record_buffer.h"

#include "records/errors.h"
#include "records/scan_path.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
// Wider builds of the line-break check, chosen at run time.
#ifdef RECORDS_X86_SCAN_PATHS
#include <immintrin.h>
#endif

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace records {

namespace {

// Room kept after a loaded text, so that appending a line does not copy the whole text.
constexpr std::size_t kAppendReserve = 64 * 1024;

#ifdef __linux__
constexpr std::size_t kHugePage = 2 << 20;
#endif

// Large texts start on a huge-page boundary, so that their pages can be huge ones.
char *allocateText(std::size_t size)
{
    void *text = nullptr;
#ifdef __linux__
    if (size >= 4 * kHugePage)
        text = std::aligned_alloc(kHugePage, (size + kHugePage - 1) / kHugePage * kHugePage);
    else
#endif
        text = std::malloc(std::max<std::size_t>(size, 1));
    if (!text)
        throw std::bad_alloc();
    return static_cast<char *>(text);
}

// Asks for huge pages where the first size bytes of text lie: a load of a million persons then
// faults in a few dozen pages instead of ten thousand. Only whole huge pages within size, so
// that memory use stays the size of the file.
void adviseHugePages([[maybe_unused]] char *text, [[maybe_unused]] std::size_t size)
{
#ifdef __linux__
    if (reinterpret_cast<std::uintptr_t>(text) % kHugePage == 0 && size >= kHugePage)
        (void)::madvise(text, size / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
}

} // namespace

void RecordBuffer::FreeText::operator()(char *text) const
{
    std::free(text);
}

bool LineCursor::next(std::string_view &line)
{
    if (pos >= text.size())
        return false;
    const std::size_t start = pos;
    const void *lf = std::memchr(text.data() + start, '\n', text.size() - start);
    std::size_t end = text.size();
    pos = end;
    if (lf) {
        end = static_cast<std::size_t>(static_cast<const char *>(lf) - text.data());
        pos = end + 1;
        if (end > start && text[end - 1] == '\r')
            --end;
    }
    line = text.substr(start, end - start);
    return true;
}

namespace {

// Whether some byte of the n bytes at at is an LF while the byte before it is no CR, or the
// other way round; the byte before at[0] is at[-1], which the caller guarantees is there. One
// byte at a time: what is left after the wider steps below.
bool breaksMismatchBytes(const char *at, std::size_t n)
{
    for (const char *byte = at; byte != at + n; ++byte) {
        if ((byte[0] == '\n') != (byte[-1] == '\r'))
            return true;
    }
    return false;
}

bool breaksMismatchBaseline(const char *at, std::size_t n)
{
    std::size_t pos = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    __m128i mismatch = _mm_setzero_si128();
    for (; pos + 16 <= n; pos += 16) {
        const __m128i isLf =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at + pos)), lf);
        const __m128i afterCr =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at + pos - 1)), cr);
        mismatch = _mm_or_si128(mismatch, _mm_xor_si128(isLf, afterCr));
    }
    if (_mm_movemask_epi8(mismatch) != 0)
        return true;
#endif
    return breaksMismatchBytes(at + pos, n - pos);
}

#ifdef RECORDS_X86_SCAN_PATHS
__attribute__((target("avx2"))) bool breaksMismatchAvx2(const char *at, std::size_t n)
{
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    __m256i mismatch = _mm256_setzero_si256();
    std::size_t pos = 0;
    for (; pos + 32 <= n; pos += 32) {
        const __m256i isLf =
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + pos)), lf);
        const __m256i afterCr = _mm256_cmpeq_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + pos - 1)), cr);
        mismatch = _mm256_or_si256(mismatch, _mm256_xor_si256(isLf, afterCr));
    }
    return !_mm256_testz_si256(mismatch, mismatch) || breaksMismatchBytes(at + pos, n - pos);
}
#endif

// On the widest registers the processor has, as the lookup's scan.
bool breaksMismatch(const char *at, std::size_t n)
{
    switch (scanPath()) {
#ifdef RECORDS_X86_SCAN_PATHS
    case ScanPath::Avx2:
        return breaksMismatchAvx2(at, n);
#endif
    default:
        return breaksMismatchBaseline(at, n);
    }
}

// Checks a text piece by piece as it arrives, while each piece is still in the cache.
class CrLfCheck
{
public:
    // The text so far has grown to end; check what came since the last call.
    void advance(std::string_view text)
    {
        if (checked == 0 && !text.empty()) {
            ok = text.front() != '\n';
            checked = 1;
        }
        if (ok && text.size() > checked)
            ok = !breaksMismatch(text.data() + checked, text.size() - checked);
        checked = text.size();
    }
    [[nodiscard]] bool onlyCrLfSoFar() const { return ok; }
    // Every CR followed by LF and every LF after a CR; the text must be complete.
    [[nodiscard]] bool onlyCrLf(std::string_view text) const
    {
        return ok && (text.empty() || text.back() != '\r');
    }

private:
    std::size_t checked = 0;
    bool ok = true;
};

// Files from this size on are read ahead on a thread of their own.
constexpr std::size_t kReadAheadFrom = 4 * kLoadPiece;

// Reads a file into room bytes at a thread of its own, piece by piece, and checks its line
// breaks while each piece is still in that core's cache, telling how far it got.
class ReadAhead
{
public:
    struct Progress
    {
        std::size_t bytes = 0;
        bool onlyCrLfSoFar = true;
    };

    ReadAhead(RecordFile &file, char *at, std::size_t room)
        : thread([this, &file, at, room] { run(file, at, room); })
    { }
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;
    ~ReadAhead()
    {
        if (thread.joinable())
            thread.join();
    }

    // Waits until more than seen bytes have come, or the reading has ended: how many came, and
    // whether their line breaks are all CR LF.
    [[nodiscard]] Progress waitBeyond(std::size_t seen)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return got.bytes > seen || done; });
        return got;
    }

    // Once the reading has ended: whether it found the file's end (rather than filling the
    // room); rethrows what the reading threw. The check is then as far as the reading came.
    [[nodiscard]] bool finish(CrLfCheck &checked)
    {
        thread.join();
        if (error)
            std::rethrow_exception(error);
        checked = check;
        return atEnd;
    }

private:
    void run(RecordFile &file, char *at, std::size_t room)
    {
        std::size_t read = 0;
        try {
            while (read < room) {
                const std::size_t n = file.read(at + read, std::min(kLoadPiece, room - read));
                if (n == 0) {
                    atEnd = true;
                    break;
                }
                read += n;
                check.advance(std::string_view(at, read));
                const std::lock_guard lock(mutex);
                got = { read, check.onlyCrLfSoFar() };
                changed.notify_one();
            }
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        done = true;
        changed.notify_one();
    }

    CrLfCheck check; // the reading thread's own until the join
    std::mutex mutex;
    std::condition_variable changed;
    Progress got;
    bool done = false;
    bool atEnd = false; // read by finish() after the join
    std::exception_ptr error;
    std::thread thread; // last: it runs on the members above
};

} // namespace

bool hasOnlyCrLf(std::string_view text)
{
    CrLfCheck check;
    check.advance(text);
    return check.onlyCrLf(text);
}

void RecordBuffer::reserve(std::size_t size)
{
    if (size <= allocated)
        return;
    std::unique_ptr<char[], FreeText> larger(allocateText(size));
    if (length > 0)
        std::memcpy(larger.get(), storage.get(), length);
    storage = std::move(larger);
    allocated = size;
}

void RecordBuffer::setText(std::string_view text)
{
    asLoaded = 0;
    firstEmptyLine.reset();
    reserve(text.size());
    if (!text.empty())
        std::memcpy(storage.get(), text.data(), text.size());
    length = text.size();
}

void RecordBuffer::normaliseLineBreaks()
{
    const char *const old = storage.get();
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
        throw CapacityError();
    if (normalLength + kAppendReserve > allocated) {
        // Grown where it lies where the system can (large blocks are remapped, not copied), so
        // that the text is never held twice.
        void *grown = std::realloc(storage.get(), normalLength + kAppendReserve);
        if (!grown)
            throw std::bad_alloc();
        (void)storage.release();
        storage.reset(static_cast<char *>(grown));
        allocated = normalLength + kAppendReserve;
    }
    // From the end backwards, so that nothing is overwritten before it is read.
    char *const text = storage.get();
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
    storage.reset();
    allocated = 0;
    length = 0;
}

void RecordBuffer::load(RecordFile &file, LoadReader *reader)
{
    firstEmptyLine.reset();
    try {
        const std::size_t needed = static_cast<std::size_t>(file.size()) + kAppendReserve;
        // Memory kept from a much larger file goes back rather than staying for the whole run.
        if (allocated > 2 * needed)
            release();
        length = 0;
        loadedFrom = 0;
        asLoaded = 0;
        // A registration makes the file a line longer each time: room to grow saves reallocating
        // (and faulting in) the whole buffer on the next click.
        if (needed > allocated) {
            reserve(needed + needed / 8);
            adviseHugePages(storage.get(), static_cast<std::size_t>(file.size()));
        }
        CrLfCheck check;
        const auto show = [&] {
            check.advance(text());
            if (reader && check.onlyCrLfSoFar())
                reader->read(text(), false);
        };
        bool atEnd = false;
        // A large file is read and checked on a second thread while this one shows what came:
        // the reading and the reader's work overlap instead of following each other.
        if (reader && file.size() >= kReadAheadFrom) {
            ReadAhead pieces(file, storage.get(), allocated);
            for (ReadAhead::Progress got; (got = pieces.waitBeyond(length)).bytes > length;) {
                length = got.bytes;
                if (got.onlyCrLfSoFar)
                    reader->read(text(), false);
            }
            atEnd = pieces.finish(check);
        }
        // The file may change size while it is read: read until the end, whatever size() said.
        while (!atEnd) {
            if (length == allocated)
                reserve(allocated + allocated / 2);
            const std::size_t n =
                file.read(storage.get() + length, std::min(kLoadPiece, allocated - length));
            if (n == 0)
                break;
            length += n;
            show();
        }
        if (!check.onlyCrLf(text())) {
            normaliseLineBreaks();
        } else {
            loadedFrom = file.opening();
            asLoaded = length;
        }
        if (reader)
            reader->read(text(), true);
    } catch (const std::bad_alloc &) {
        release();
        throw CapacityError();
    } catch (...) {
        release();
        throw;
    }
}

std::string_view RecordBuffer::line(std::size_t i) const
{
    LineCursor cursor(text());
    std::string_view current;
    for (std::size_t k = 0; k <= i; ++k) {
        if (!cursor.next(current))
            return {};
    }
    return current;
}

void RecordBuffer::append(std::string_view t)
{
    firstEmptyLine.reset();
    const bool atLineStart =
        length == 0 || storage[length - 1] == '\n' || storage[length - 1] == '\r';
    if (length + t.size() + 2 > allocated)
        reserve(length + t.size() + 2 + kAppendReserve);
    const auto add = [this](std::string_view bytes) {
        if (!bytes.empty())
            std::memcpy(storage.get() + length, bytes.data(), bytes.size());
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
    if (length + added > allocated)
        reserve(length + added + kAppendReserve);
    asLoaded = std::min(asLoaded, emptyLine);
    char *at = storage.get() + emptyLine;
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
