// The lookup: one pass over the record file's text as it is loaded.
#include "records/percent.h"

#include "records/conversion.h"
#include "records/cp1251.h"
#include "records/errors.h"
#include "records/record_line.h"
#include "records/scan_path.h"
#include "records/text_loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
// A build of the scan for processors with AVX2 and BMI2, chosen at run time.
#ifdef RECORDS_X86_SCAN_PATHS
#include <immintrin.h>
#define RECORDS_INLINE inline __attribute__((always_inline))
#define RECORDS_NOINLINE __attribute__((noinline))
#else
#define RECORDS_INLINE inline
#define RECORDS_NOINLINE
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

// What the fast scan needs to know of one 64-byte block, as bit masks (bit i for byte i).
struct BlockBits
{
    std::uint64_t spaces = 0;
    std::uint64_t breaks = 0; // LF
    std::uint64_t digits = 0;
    // The byte is the key's first one and the byte keyLength further on is a space: where a line
    // starts so, it may be the key's line.
    std::uint64_t keyStarts = 0;
    // The byte could begin the UTF-8 form of a character Windows-1251 has beyond ASCII (C2, D0
    // to D3, E2) and the next byte could continue it: a line with such a pair is read by itself
    // to see whether it was saved in UTF-8. In Windows-1251 these are rare pairs of letters.
    std::uint64_t utf8Pairs = 0;
};

// How many bytes the UTF-8 sequence that lead starts has: 1 for ASCII, 0 where lead starts none.
RECORDS_INLINE std::size_t utf8Length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The valid UTF-8 character at text[at]: its code point and its length, 0 where none starts
// there (overlong forms, surrogates and code points past Unicode's last are no UTF-8).
struct Utf8Char
{
    char32_t code = 0;
    std::size_t length = 0;
};

Utf8Char utf8At(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8Length(lead);
    if (length == 0 || at + length > text.size())
        return {};
    char32_t code = lead & (0x7F >> length); // the lead's bits of the code point
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return {};
        code = code << 6 | (next & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))
        || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    return { code, length };
}

// Whether line is valid UTF-8 whose every character beyond ASCII is one Windows-1251 has (and
// there is one): a line of the program's that an editor saved in UTF-8, since it came from a
// Windows-1251 file. Windows-1251 Russian text is hardly ever valid UTF-8: a letter's byte (C0
// to FF) is followed by another letter, never by a byte of 80 to BF, so most lines fail at their
// first letter; and the few that are (С followed by і: U+0473) read as characters Windows-1251
// does not have.
bool savedAsUtf8(std::string_view line)
{
    bool upperHalf = false;
    for (std::size_t at = 0; at < line.size();) {
        if (static_cast<unsigned char>(line[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Char c = utf8At(line, at);
        if (c.length == 0 || c.code > 0xFFFF
            || !encodeCp1251(std::u16string(1, static_cast<char16_t>(c.code))))
            return false;
        upperHalf = true;
        at += c.length;
    }
    return upperHalf;
}

bool validUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length =
            static_cast<unsigned char>(text[at]) < 0x80 ? 1 : utf8At(text, at).length;
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

#ifdef RECORDS_X86_SCAN_PATHS
#define RECORDS_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

RECORDS_TARGET_AVX2 inline std::uint64_t maskAvx2(__m256i low, __m256i high)
{
    // Each movemask gives 32 bits, widened through uint32_t so that no sign spreads.
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low))
        | std::uint64_t { static_cast<std::uint32_t>(_mm256_movemask_epi8(high)) } << 32;
}

RECORDS_TARGET_AVX2 inline __m256i loadAvx2(const char *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

RECORDS_TARGET_AVX2 inline std::uint64_t equalAvx2(__m256i low, __m256i high, char byte)
{
    const __m256i b = _mm256_set1_epi8(byte);
    return maskAvx2(_mm256_cmpeq_epi8(low, b), _mm256_cmpeq_epi8(high, b));
}

// x - '0' is at most 9, unsigned, only for a digit.
RECORDS_TARGET_AVX2 inline __m256i isDigitAvx2(__m256i bytes)
{
    const __m256i value = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(value, _mm256_set1_epi8(9)), value);
}

// Where a byte could lead a UTF-8 character of Windows-1251's upper half and the byte after it
// (in next, the same bytes one on) could continue it.
RECORDS_TARGET_AVX2 inline __m256i utf8PairsAvx2(__m256i bytes, __m256i next)
{
    const __m256i lead =
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, _mm256_set1_epi8(char(0xFC))),
                                          _mm256_set1_epi8(char(0xD0))),
                        _mm256_cmpeq_epi8(_mm256_and_si256(bytes, _mm256_set1_epi8(char(0xDF))),
                                          _mm256_set1_epi8(char(0xC2))));
    const __m256i continues = _mm256_cmpeq_epi8(
        _mm256_and_si256(next, _mm256_set1_epi8(char(0xC0))), _mm256_set1_epi8(char(0x80)));
    return _mm256_and_si256(lead, continues);
}

// Reads the 64 bytes at block, the 64 at block + keyLength and the 64 at block + 1.
RECORDS_TARGET_AVX2 inline BlockBits classifyAvx2(const char *block, std::size_t keyLength,
                                                  char keyFirst)
{
    const __m256i low = loadAvx2(block), high = loadAvx2(block + 32);
    const __m256i space = _mm256_set1_epi8(' '), key = _mm256_set1_epi8(keyFirst);
    const __m256i lowKey = _mm256_and_si256(_mm256_cmpeq_epi8(low, key),
                                            _mm256_cmpeq_epi8(loadAvx2(block + keyLength), space));
    const __m256i highKey = _mm256_and_si256(
        _mm256_cmpeq_epi8(high, key), _mm256_cmpeq_epi8(loadAvx2(block + keyLength + 32), space));
    return { equalAvx2(low, high, ' '), equalAvx2(low, high, '\n'),
             maskAvx2(isDigitAvx2(low), isDigitAvx2(high)), maskAvx2(lowKey, highKey),
             maskAvx2(utf8PairsAvx2(low, loadAvx2(block + 1)),
                      utf8PairsAvx2(high, loadAvx2(block + 33))) };
}
#endif

// The bits of mask below bit n, for n from 0 to 64.
RECORDS_INLINE std::uint64_t bitsBelow(std::uint64_t mask, unsigned n)
{
    return n >= 64 ? mask : mask & ((std::uint64_t { 1 } << n) - 1);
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

// Where the n-th space or line break of a block is a line break, when the line running into the
// block already has k spaces and every line has four: bits 4 - k, 9 - k, 14 - k...
constexpr std::uint64_t breakEvents(unsigned k)
{
    std::uint64_t bits = 0;
    for (unsigned at = 4 - k; at < 64; at += 5)
        bits |= std::uint64_t { 1 } << at;
    return bits;
}
constexpr std::uint64_t kBreakEvents[5] = { breakEvents(0), breakEvents(1), breakEvents(2),
                                            breakEvents(3), breakEvents(4) };

// The lookup, run over the text while it is being loaded. It walks 64-byte blocks of space and
// LF bits, so that a line costs a few bit operations; each piece is read while still in the
// cache; only text whose line breaks have been checked is shown to it. A line whose percentage
// cannot be read ends the scan; its error waits until the load is done, so that the buffer
// holds the whole file afterwards, as after any other lookup.
class PercentScan final : public LoadReader
{
public:
    PercentScan(std::string_view wantedSurname, std::string_view wantedName,
                std::string_view wantedPatronymic, std::string wantedBirth)
        : surname(wantedSurname), name(wantedName), patronymic(wantedPatronymic),
          birthText(std::move(wantedBirth)),
          keyLine(std::string(surname) + ' ' + std::string(name) + ' ' + std::string(patronymic)
                  + ' ' + birthText + ' ')
    { }

    void read(std::string_view text, bool complete) override;

    // The portable scan of what came since the last call: each line of a block in turn.
    void scanLines(std::string_view text, bool complete)
    {
        while (!stopped && next < text.size() && (complete || next + 64 <= text.size()))
            readBlock(text);
        if (complete && !stopped && lineStart < text.size())
            readLine(text, text.size());
    }

    // The scan for processors that classify a block's bytes at once and extract and deposit bits
    // (BMI2). It proves whole blocks of lines to need nothing: every line has four spaces and
    // a few digits after the last, and none starts with the person's fields. A block where that
    // fails has its lines read one by one, as any other scan reads them.
    template<BlockBits (*Classify)(const char *, std::size_t, char), typename Bits>
    RECORDS_INLINE void scanBlocks(std::string_view text, bool complete)
    {
        // A copy the compiler can keep in registers: stores through the text's char pointer
        // might alias the members.
        BlockCarry carry = blocks;
        while (!stopped && !proveBlocks<Classify, Bits>(text, carry)) {
            if (!readUnprovenBlock(text, carry))
                break; // its last line's end has not come yet
        }
        blocks = carry;
        if (complete && !stopped) {
            startLineAt(blocks.lineStart);
            scanLines(text, true);
        }
    }

    // Where the first empty line starts, or npos where the text has none; once the whole text
    // has been read without error.
    [[nodiscard]] std::size_t firstEmptyLine() const { return emptyLineAt; }

    // What the whole text gave; throws the conversion error of the line that stopped the scan.
    [[nodiscard]] LookupResult result(std::string_view text) const
    {
        // Read as Windows-1251, a mark would stick to the first surname, and a text in UTF-16
        // is no lines at all: the file is not read on.
        if (const Mark mark = MarkAt(text); mark != Mark::None)
            throw markedText(mark);
        if (badLine) {
            try {
                (void)ParseRecordLine(
                    text.substr(badLine->first, badLine->second - badLine->first));
            } catch (RecordError &error) {
                error.setLine(lineNumber(text, badLine->first));
                throw;
            }
        }
        if (utf8Line)
            throw lineInUtf8(lineNumber(text, *utf8Line));
        return found;
    }

private:
    static constexpr auto none = std::string_view::npos;

    // Counted only for a message: the lines before the one at start, plus one.
    static std::size_t lineNumber(std::string_view text, std::size_t start)
    {
        const std::string_view before = text.substr(0, start);
        return static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    }

    // The block scan's place: the next block, the line running into it, and what that line and
    // the block before carry over.
    struct BlockCarry
    {
        std::size_t base = 0;
        std::size_t lineStart = 0;
        unsigned spaces = 0; // of the line running into the block, at most four
        std::uint64_t breakAt63 = 1; // so the block starts a line
        std::uint64_t lastSpaceAt63 = 0;
    };

    // Takes block after block while none of its lines needs reading: true when the text has run
    // out, false at a block where one might, with nothing of that block taken. No call in the
    // loop, so that its constants stay in registers.
    template<BlockBits (*Classify)(const char *, std::size_t, char), typename Bits>
    RECORDS_INLINE bool proveBlocks(std::string_view text, BlockCarry &carry) const
    {
        const std::size_t keyLength = surname.size();
        const char keyFirst = keyLine[0];
        // The block, its key look-ahead and the byte after it must have been loaded.
        while (carry.base + 65 + keyLength <= text.size()) {
            if (!provenBlock<Classify, Bits>(text, carry, keyLength, keyFirst))
                return false;
        }
        return true;
    }

    // True, with the block taken, when none of its lines needs reading.
    template<BlockBits (*Classify)(const char *, std::size_t, char), typename Bits>
    RECORDS_INLINE bool provenBlock(std::string_view text, BlockCarry &carry, std::size_t keyLength,
                                    char keyFirst) const
    {
        const BlockBits bits = Classify(text.data() + carry.base, keyLength, keyFirst);
        if (bits.utf8Pairs != 0 && !pairsBreakUtf8(text, carry.base, bits.utf8Pairs))
            return false;
        // The spaces and breaks in their order must be four spaces, a break, four spaces...
        const std::uint64_t events = bits.spaces | bits.breaks;
        const auto count = static_cast<unsigned>(std::popcount(events));
        const std::uint64_t expected = kBreakEvents[carry.spaces];
        const std::uint64_t breakOrder = Bits::extract(bits.breaks, events);
        if (breakOrder != Bits::lowBits(expected, count))
            return false;
        // So the last space of each line is the event before its break; from each (or from the
        // block's start when the last space came before it) to the break is the percentage,
        // with its CR.
        const std::uint64_t lastSpaces = Bits::deposit(expected >> 1, events);
        const std::uint64_t fieldStarts = lastSpaces | (carry.spaces == 4 ? 1 : 0);
        // Each start lies before its break, so the difference sets exactly the bits between.
        // The text shown has only CR LF breaks: each CR is the byte before an LF.
        const std::uint64_t returns =
            (bits.breaks >> 1) | std::uint64_t { text[carry.base + 64] == '\n' } << 63;
        const std::uint64_t percent = (bits.breaks - fieldStarts) & ~lastSpaces & ~returns;
        if ((percent & ~bits.digits) != 0)
            return false;
        if ((((lastSpaces << 1) | carry.lastSpaceAt63) & returns) != 0)
            return false; // no digit at all
        // Nine digits always fit. Percentages lie far enough apart that a digit three bytes
        // before another is of the same one: four digits in a block, which ten would have in
        // this block or another, and whose line is then read by itself.
        if ((percent & (percent << 3)) != 0)
            return false;
        // A line with four spaces and a readable percentage is the person's exactly when it
        // starts with the key line; only such a line needs reading.
        const std::uint64_t lineStarts = (bits.breaks << 1) | carry.breakAt63;
        for (std::uint64_t maybe = lineStarts & bits.keyStarts; maybe != 0; maybe &= maybe - 1) {
            const std::size_t at = carry.base + static_cast<unsigned>(std::countr_zero(maybe));
            if (startsWithKeyLine(text.substr(at)))
                return false;
        }
        if (bits.breaks != 0) {
            carry.lineStart =
                carry.base + 64 - static_cast<unsigned>(std::countl_zero(bits.breaks));
            carry.spaces = count - 64 + static_cast<unsigned>(std::countl_zero(breakOrder));
        } else {
            carry.spaces += count;
        }
        carry.breakAt63 = bits.breaks >> 63;
        carry.lastSpaceAt63 = lastSpaces >> 63;
        carry.base += 64;
        return true;
    }

    // Whether the line of each UTF-8 pair of the block at base is certainly no UTF-8: a
    // Windows-1251 word such as "Тёмнов" starts like UTF-8 and breaks it a letter later. Out of
    // the block loop, which it would crowd out of registers.
    RECORDS_NOINLINE static bool pairsBreakUtf8(std::string_view text, std::size_t base,
                                                std::uint64_t pairs)
    {
        for (; pairs != 0; pairs &= pairs - 1) {
            if (!breaksUtf8(text, base + static_cast<unsigned>(std::countr_zero(pairs))))
                return false;
        }
        return true;
    }

    // Whether the bytes from at, a byte that can only lead a UTF-8 sequence, break UTF-8 before
    // their line ends: then that line is no UTF-8 whatever else it holds. Where the line has not
    // been loaded to its end, false: it may be.
    RECORDS_INLINE static bool breaksUtf8(std::string_view text, std::size_t at)
    {
        while (at < text.size()) {
            const auto lead = static_cast<unsigned char>(text[at]);
            if (lead == '\n')
                return false;
            const std::size_t length = utf8Length(lead);
            if (length == 0)
                return true;
            for (std::size_t i = 1; i < length; ++i) {
                if (at + i >= text.size())
                    return false;
                if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
                    return true;
            }
            at += length;
        }
        return false;
    }

    // Whether text starts with the key line, compared eight bytes at a time, with no call.
    RECORDS_INLINE bool startsWithKeyLine(std::string_view text) const
    {
        const std::size_t size = keyLine.size();
        if (text.size() < size)
            return true; // not loaded yet: perhaps
        std::size_t at = 0;
        for (; at + 8 <= size; at += 8) {
            std::uint64_t ours, theirs;
            std::memcpy(&ours, keyLine.data() + at, 8);
            std::memcpy(&theirs, text.data() + at, 8);
            if (ours != theirs)
                return false;
        }
        for (; at < size; ++at) {
            if (keyLine[at] != text[at])
                return false;
        }
        return true;
    }

    // Reads the lines of the block at carry.base as the portable scan does, from the one running
    // into it to the first one after it, and makes the carry the start of that line: false when
    // one of them has not been loaded to its end yet (it is read again from its start).
    RECORDS_NOINLINE bool readUnprovenBlock(std::string_view text, BlockCarry &carry)
    {
        const std::size_t blockEnd = carry.base + 64;
        // Only once the line running past the block has come to its end: a long one is not
        // counted through again as each piece of it comes.
        if (!std::memchr(text.data() + blockEnd - 1, '\n', text.size() - (blockEnd - 1)))
            return false;
        startLineAt(carry.lineStart);
        while (!stopped && lineStart < blockEnd && next + 64 <= text.size())
            readBlock(text);
        carry = BlockCarry { lineStart, lineStart };
        return lineStart >= blockEnd;
    }

    // Makes the line at start the next one read, nothing of it counted yet.
    void startLineAt(std::size_t start)
    {
        next = lineStart = start;
        spaces = 0;
        firstSpace = lastSpace = none;
    }

    RECORDS_INLINE void readBlock(std::string_view text)
    {
        const std::size_t base = next;
        const std::size_t size = std::min<std::size_t>(64, text.size() - base);
        next = base + size;
        const ByteMasks masks = findBytes(text.data() + base, size, ' ', '\n');
        std::uint64_t spaceBits = masks.first;
        for (std::uint64_t breaks = masks.second; breaks != 0; breaks &= breaks - 1) {
            const auto lf = static_cast<unsigned>(std::countr_zero(breaks));
            addSpaces(base, bitsBelow(spaceBits, lf));
            std::size_t end = base + lf;
            if (end > lineStart && text[end - 1] == '\r')
                --end;
            readLine(text, end);
            if (stopped)
                return;
            lineStart = base + lf + 1;
            spaceBits = lf == 63 ? 0 : spaceBits & ~((std::uint64_t { 2 } << lf) - 1);
        }
        addSpaces(base, spaceBits);
    }

    RECORDS_INLINE void addSpaces(std::size_t base, std::uint64_t bits)
    {
        if (bits == 0)
            return;
        if (firstSpace == none)
            firstSpace = base + static_cast<unsigned>(std::countr_zero(bits));
        lastSpace = base + 63 - static_cast<unsigned>(std::countl_zero(bits));
        // Lines hold few spaces: without an instruction for it, clearing them one by one beats
        // a popcount.
        for (; bits != 0; bits &= bits - 1)
            ++spaces;
    }

    // The line from lineStart to end, without its line break.
    RECORDS_INLINE void readLine(std::string_view text, std::size_t end)
    {
        const std::string_view line = text.substr(lineStart, end - lineStart);
        if (line.empty()) {
            stopped = true;
            emptyLineAt = lineStart;
        } else if (savedAsUtf8(line)) {
            // Compared as it stands, its person would silently get a new figure.
            stopped = true;
            utf8Line = lineStart;
        } else if (spaces == 4)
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
        } catch (const RecordError &) { // a percentage that is no number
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
    std::string keyLine; // the person's line up to the percentage: its fields and their spaces

    // How far the scan has come, and what it found.
    std::size_t next = 0; // the first byte not yet scanned
    std::size_t lineStart = 0;
    unsigned spaces = 0; // in the current line so far
    std::size_t firstSpace = none, lastSpace = none;
    bool stopped = false; // by an empty line or an unreadable one
    std::size_t emptyLineAt = none;
    std::optional<std::pair<std::size_t, std::size_t>> badLine;
    std::optional<std::size_t> utf8Line; // where the line saved in UTF-8 starts
    LookupResult found;

    BlockCarry blocks;
};

#ifdef RECORDS_X86_SCAN_PATHS
struct Bmi2
{
    RECORDS_TARGET_AVX2 static std::uint64_t extract(std::uint64_t bits, std::uint64_t mask)
    {
        return _pext_u64(bits, mask);
    }
    RECORDS_TARGET_AVX2 static std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask)
    {
        return _pdep_u64(bits, mask);
    }
    // The bits below bit n, n from 0 to 64.
    RECORDS_TARGET_AVX2 static std::uint64_t lowBits(std::uint64_t bits, unsigned n)
    {
        return _bzhi_u64(bits, n);
    }
};

// Flattened, so that the block scan and its helpers are built into each with its instructions.
RECORDS_TARGET_AVX2 __attribute__((flatten)) void scanAvx2(PercentScan &scan, std::string_view text,
                                                           bool complete)
{
    scan.scanBlocks<classifyAvx2, Bmi2>(text, complete);
}
#endif

void PercentScan::read(std::string_view text, bool complete)
{
    switch (scanPath()) {
#ifdef RECORDS_X86_SCAN_PATHS
    case ScanPath::Avx2:
        scanAvx2(*this, text, complete);
        return;
#endif
    default:
        scanLines(text, complete);
    }
}

} // namespace

LookupResult FindPercent(RecordBuffer &memo, RecordFile &file, std::string_view surname,
                         std::string_view name, std::string_view patronymic, double birth)
{
    PercentScan scan(surname, name, patronymic, TimeToStr(birth));
    memo.load(file, &scan);
    const LookupResult result = scan.result(memo.text());
    memo.noteFirstEmptyLine(scan.firstEmptyLine());
    return result;
}

bool LineSavedAsUtf8(std::string_view line)
{
    return savedAsUtf8(line);
}

Mark MarkAt(std::string_view text)
{
    // UTF-32 LE's mark starts as UTF-16 LE's does, so it is looked for first.
    if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4)))
        return Mark::Utf32LE;
    if (text.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
        return Mark::Utf32BE;
    if (text.starts_with("\xFF\xFE"))
        return Mark::Utf16LE;
    if (text.starts_with("\xFE\xFF"))
        return Mark::Utf16BE;
    if (text.starts_with("\xEF\xBB\xBF"))
        return validUtf8(text.substr(3)) ? Mark::Utf8 : Mark::StrayUtf8;
    return Mark::None;
}

} // namespace records
