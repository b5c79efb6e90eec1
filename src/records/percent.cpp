#include "records/percent.h"

#include "records/conversion.h"
#include "records/errors.h"
#include "records/record_line.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
// A second build of the scan for processors with AVX2, chosen at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RECORDS_SCAN_AVX2 1
#include <immintrin.h>
#define RECORDS_INLINE inline __attribute__((always_inline))
#else
#define RECORDS_INLINE inline
#endif

namespace records {

namespace {

// Where two given byte values sit in a block of up to 64 bytes, as bit masks (bit i for byte i).
// The lookup walks the whole file block by block with these instead of byte by byte.
struct ByteMasks
{
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

RECORDS_INLINE ByteMasks findBytes(const char *block, std::size_t size, char first, char second)
{
    ByteMasks masks;
#if defined(__SSE2__) || defined(_M_X64)
    if (size == 64) {
        const __m128i a = _mm_set1_epi8(first);
        const __m128i b = _mm_set1_epi8(second);
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * part));
            const auto shift = 16 * part;
            masks.first |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                               _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, a))))
                << shift;
            masks.second |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                                _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, b))))
                << shift;
        }
        return masks;
    }
#endif
    for (std::size_t i = 0; i < size; ++i) {
        masks.first |= static_cast<std::uint64_t>(block[i] == first) << i;
        masks.second |= static_cast<std::uint64_t>(block[i] == second) << i;
    }
    return masks;
}

#ifdef RECORDS_SCAN_AVX2
// The same in two 32-byte steps.
__attribute__((target("avx2"))) ByteMasks findBytesAvx2(const char *block, std::size_t size,
                                                        char first, char second)
{
    if (size != 64)
        return findBytes(block, size, first, second);
    const __m256i a = _mm256_set1_epi8(first);
    const __m256i b = _mm256_set1_epi8(second);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32));
    // Each movemask gives 32 bits, widened through uint32_t so that no sign spreads.
    const auto lowA = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, a)));
    const auto highA = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, a)));
    const auto lowB = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, b)));
    const auto highB = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, b)));
    return { lowA | std::uint64_t { highA } << 32, lowB | std::uint64_t { highB } << 32 };
}
#endif

// The bits of mask below bit n, for n from 0 to 64.
RECORDS_INLINE std::uint64_t bitsBelow(std::uint64_t mask, unsigned n)
{
    return n >= 64 ? mask : mask & ((std::uint64_t { 1 } << n) - 1);
}

std::mt19937 &engine()
{
    static std::mt19937 generator;
    return generator;
}

// Whether the n bytes at text, with text + 8 still inside the buffer, are 1 to 8 decimal digits:
// a whole number in range. Eight bytes at once, so that the few digits ending each line cost no
// loop and no mispredicted branch.
RECORDS_INLINE bool isShortDecimal(const char *text, std::size_t n)
{
    if constexpr (std::endian::native != std::endian::little)
        return false;
    if (n == 0 || n > 8)
        return false;
    std::uint64_t bytes;
    std::memcpy(&bytes, text, 8);
    const std::uint64_t mask = n == 8 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << (8 * n)) - 1;
    const bool highNibblesAre3 =
        ((bytes & 0xF0F0F0F0F0F0F0F0) & mask) == (0x3030303030303030 & mask);
    // A low nibble of 10 or more carries into bit 4 when 6 is added.
    const bool lowNibblesBelow10 =
        ((((bytes & 0x0F0F0F0F0F0F0F0F) + 0x0606060606060606) & 0x1010101010101010) & mask) == 0;
    return highNibblesAre3 & lowNibblesBelow10;
}

// The lookup, run over the text while it is being loaded. It walks 64-byte blocks of space and
// LF bits, so that a line costs a few bit operations; each piece is read while still in the
// cache; only text whose line breaks have been checked is shown to it. A line whose percentage
// cannot be read ends the scan; its error waits until the load is done, so that the buffer
// holds the whole file afterwards, as after any other lookup.
class PercentScan final : public LoadReader
{
public:
    PercentScan(std::string_view surname, std::string_view name, std::string_view patronymic,
                std::string birthText)
        : surname(surname), name(name), patronymic(patronymic), birthText(std::move(birthText))
    { }

    void read(std::string_view text, bool complete) override;

    // The scan of what came since the last call, built once for each instruction set: Find
    // gives the byte masks of a block, Popcount says whether the processor counts bits itself.
    template<ByteMasks (*Find)(const char *, std::size_t, char, char), bool Popcount>
    RECORDS_INLINE void scan(std::string_view text, bool complete)
    {
        while (!stopped && next < text.size() && (complete || next + 64 <= text.size()))
            readBlock<Find, Popcount>(text);
        if (complete && !stopped && lineStart < text.size())
            readLine(text, text.size());
    }

    // What the whole text gave; throws the conversion error of the line that stopped the scan.
    [[nodiscard]] LookupResult result(std::string_view text) const
    {
        if (badLine)
            (void)ParseRecordLine(text.substr(badLine->first, badLine->second - badLine->first));
        return found;
    }

private:
    static constexpr auto none = std::string_view::npos;

    template<ByteMasks (*Find)(const char *, std::size_t, char, char), bool Popcount>
    RECORDS_INLINE void readBlock(std::string_view text)
    {
        const std::size_t base = next;
        const std::size_t size = std::min<std::size_t>(64, text.size() - base);
        next = base + size;
        const ByteMasks masks = Find(text.data() + base, size, ' ', '\n');
        std::uint64_t spaceBits = masks.first;
        for (std::uint64_t breaks = masks.second; breaks != 0; breaks &= breaks - 1) {
            const auto lf = static_cast<unsigned>(std::countr_zero(breaks));
            addSpaces<Popcount>(base, bitsBelow(spaceBits, lf));
            std::size_t end = base + lf;
            if (end > lineStart && text[end - 1] == '\r')
                --end;
            readLine(text, end);
            if (stopped)
                return;
            lineStart = base + lf + 1;
            spaceBits = lf == 63 ? 0 : spaceBits & ~((std::uint64_t { 2 } << lf) - 1);
        }
        addSpaces<Popcount>(base, spaceBits);
    }

    template<bool Popcount>
    RECORDS_INLINE void addSpaces(std::size_t base, std::uint64_t bits)
    {
        if (bits == 0)
            return;
        if (firstSpace == none)
            firstSpace = base + static_cast<unsigned>(std::countr_zero(bits));
        lastSpace = base + 63 - static_cast<unsigned>(std::countl_zero(bits));
        // Lines hold few spaces: without an instruction for it, clearing them one by one beats
        // a popcount.
        if constexpr (Popcount) {
            spaces += static_cast<unsigned>(std::popcount(bits));
        } else {
            for (; bits != 0; bits &= bits - 1)
                ++spaces;
        }
    }

    // The line from lineStart to end, without its line break.
    RECORDS_INLINE void readLine(std::string_view text, std::size_t end)
    {
        const std::string_view line = text.substr(lineStart, end - lineStart);
        if (line.empty())
            stopped = true;
        else if (spaces == 4)
            readUsualLine(text, line);
        else
            compare(line);
        spaces = 0;
        firstSpace = lastSpace = none;
    }

    // A line with exactly four spaces: the percentage follows the last one and the surname ends
    // at the first, so most lines need no more than these two looks.
    RECORDS_INLINE void readUsualLine(std::string_view text, std::string_view line)
    {
        const std::size_t percentAt = lastSpace + 1;
        const std::string_view percentText =
            text.substr(percentAt, line.size() - (percentAt - lineStart));
        const bool roomToPeek = percentAt + 8 <= text.size();
        if (!(roomToPeek && isShortDecimal(percentText.data(), percentText.size()))
            && !TryStrToInt(percentText)) {
            stop(line);
            return;
        }
        if (firstSpace - lineStart == surname.size() && line.starts_with(surname))
            compare(line);
    }

    void compare(std::string_view line)
    {
        Tchel chel;
        try {
            chel = ParseRecordLine(line);
        } catch (const ConvertError &) {
            stop(line);
            return;
        }
        if (chel.Surname == surname && chel.Name == name && chel.Patronymic == patronymic
            && chel.Birth == birthText) {
            found.found = true;
            found.percent = chel.Percent;
        }
    }

    void stop(std::string_view line)
    {
        stopped = true;
        badLine.emplace(lineStart, lineStart + line.size());
    }

    std::string_view surname, name, patronymic;
    std::string birthText;

    // How far the scan has come, and what it found.
    std::size_t next = 0; // the first byte not yet scanned
    std::size_t lineStart = 0;
    unsigned spaces = 0; // in the current line so far
    std::size_t firstSpace = none, lastSpace = none;
    bool stopped = false; // by an empty line or an unreadable one
    std::optional<std::pair<std::size_t, std::size_t>> badLine;
    LookupResult found;
};

void scanBaseline(PercentScan &scan, std::string_view text, bool complete)
{
    scan.scan<findBytes, false>(text, complete);
}

#ifdef RECORDS_SCAN_AVX2
__attribute__((target("avx2,bmi,bmi2,popcnt"))) void scanAvx2(PercentScan &scan,
                                                              std::string_view text, bool complete)
{
    scan.scan<findBytesAvx2, true>(text, complete);
}
#endif

bool processorHas(ScanPath path)
{
    if (path == ScanPath::Baseline)
        return true;
#ifdef RECORDS_SCAN_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")
        && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

ScanPath &chosenPath()
{
    static ScanPath path = processorHas(ScanPath::Avx2) ? ScanPath::Avx2 : ScanPath::Baseline;
    return path;
}

void PercentScan::read(std::string_view text, bool complete)
{
#ifdef RECORDS_SCAN_AVX2
    if (chosenPath() == ScanPath::Avx2) {
        scanAvx2(*this, text, complete);
        return;
    }
#endif
    scanBaseline(*this, text, complete);
}

} // namespace

std::vector<ScanPath> availableScanPaths()
{
    std::vector<ScanPath> paths { ScanPath::Baseline };
    if (processorHas(ScanPath::Avx2))
        paths.push_back(ScanPath::Avx2);
    return paths;
}

ScanPath scanPath()
{
    return chosenPath();
}

void forceScanPath(ScanPath path)
{
    if (processorHas(path))
        chosenPath() = path;
}

const char *scanPathName(ScanPath path)
{
#if defined(__SSE2__) || defined(_M_X64)
    return path == ScanPath::Avx2 ? "AVX2" : "SSE2 (baseline)";
#else
    return path == ScanPath::Avx2 ? "AVX2" : "byte by byte (baseline)";
#endif
}

LookupResult FindPercent(RecordBuffer &memo, RecordFile &file, std::string_view surname,
                         std::string_view name, std::string_view patronymic, double birth)
{
    PercentScan scan(surname, name, patronymic, TimeToStr(birth));
    memo.load(file, &scan);
    return scan.result(memo.text());
}

void Randomize()
{
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    Randomize(static_cast<std::uint32_t>(ticks));
}

void Randomize(std::uint32_t seed)
{
    engine().seed(seed);
}

int DrawPercent()
{
    std::uniform_int_distribution<int> percent(0, 100);
    return percent(engine());
}

std::int64_t ShownPercent(std::int32_t percent, TestChoice test)
{
    return test == TestChoice::Genius ? percent : std::int64_t { 100 } - percent;
}

} // namespace records
