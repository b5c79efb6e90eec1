#include "records/text_loader.h"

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
#include <string_view>
#include <thread>

namespace records {

namespace {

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

// Reads a source into room bytes at a thread of its own, piece by piece, and checks its line
// breaks while each piece is still in that core's cache, telling how far it got.
class ReadAhead
{
public:
    struct Progress
    {
        std::size_t bytes = 0;
        bool onlyCrLfSoFar = true;
    };

    ReadAhead(const ReadFunction &read, char *at, std::size_t room)
        : thread([this, &read, at, room] { run(read, at, room); })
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
    void run(const ReadFunction &read, char *at, std::size_t room)
    {
        std::size_t came = 0;
        try {
            while (came < room) {
                const std::size_t n = read(at + came, std::min(kLoadPiece, room - came));
                if (n == 0) {
                    atEnd = true;
                    break;
                }
                came += n;
                check.advance(std::string_view(at, came));
                const std::lock_guard lock(mutex);
                got = { came, check.onlyCrLfSoFar() };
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

void TextMemory::Free::operator()(char *text) const
{
    std::free(text);
}

void TextMemory::reserve(std::size_t size, std::size_t kept)
{
    if (size <= allocated)
        return;
    std::unique_ptr<char[], Free> larger(allocateText(size));
    if (kept > 0)
        std::memcpy(larger.get(), storage.get(), kept);
    storage = std::move(larger);
    allocated = size;
}

void TextMemory::resize(std::size_t size)
{
    void *grown = std::realloc(storage.get(), std::max<std::size_t>(size, 1));
    if (!grown)
        throw std::bad_alloc();
    (void)storage.release();
    storage.reset(static_cast<char *>(grown));
    allocated = size;
}

// Only whole huge pages within size, so that memory use stays the size of the file.
void TextMemory::adviseHugePages([[maybe_unused]] std::size_t size)
{
#ifdef __linux__
    char *const text = storage.get();
    if (reinterpret_cast<std::uintptr_t>(text) % kHugePage == 0 && size >= kHugePage)
        (void)::madvise(text, size / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
}

void TextMemory::release()
{
    storage.reset();
    allocated = 0;
}

bool hasOnlyCrLf(std::string_view text)
{
    CrLfCheck check;
    check.advance(text);
    return check.onlyCrLf(text);
}

LoadedText loadText(std::size_t expectedSize, const ReadFunction &read, TextMemory &memory,
                    LoadReader *reader)
{
    std::size_t length = 0;
    const auto text = [&] { return std::string_view(memory.data(), length); };
    CrLfCheck check;
    bool atEnd = false;
    // A large source is read and checked on a second thread while this one shows what came:
    // the reading and the reader's work overlap instead of following each other.
    if (reader && expectedSize >= kReadAheadFrom && memory.capacity() > 0) {
        ReadAhead pieces(read, memory.data(), memory.capacity());
        for (ReadAhead::Progress got; (got = pieces.waitBeyond(length)).bytes > length;) {
            length = got.bytes;
            if (got.onlyCrLfSoFar)
                reader->read(text(), false);
        }
        atEnd = pieces.finish(check);
    }
    // A source may give more than expected: read until its end, whatever it was expected to be.
    while (!atEnd) {
        if (length == memory.capacity())
            memory.reserve(
                std::max<std::size_t>(memory.capacity() + memory.capacity() / 2, kLoadPiece),
                length);
        const std::size_t n =
            read(memory.data() + length, std::min(kLoadPiece, memory.capacity() - length));
        if (n == 0)
            break;
        length += n;
        check.advance(text());
        if (reader && check.onlyCrLfSoFar())
            reader->read(text(), false);
    }
    return { length, check.onlyCrLf(text()) };
}

} // namespace records
