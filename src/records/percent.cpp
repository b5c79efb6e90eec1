#include "records/percent.h"

#include "records/byte_masks.h"
#include "records/conversion.h"
#include "records/record_line.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

namespace records {

namespace {

std::mt19937 &engine()
{
    static std::mt19937 generator;
    return generator;
}

// Whether the n bytes at text, with text + 8 still inside the buffer, are 1 to 8 decimal digits:
// a whole number in range. Eight bytes at once, so that the few digits ending each line cost no
// loop and no mispredicted branch.
bool isShortDecimal(const char *text, std::size_t n)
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

// One line of a text, with where its spaces are (offsets within the line).
struct LineShape
{
    std::string_view line;
    unsigned spaces = 0;
    std::size_t firstSpace = 0;
    std::size_t lastSpace = 0;
};

// Calls visit for every line of text, split as LineCursor splits it, until visit returns false.
// Works on 64-byte blocks of space and LF bits, so a line costs a few bit operations.
template<typename Visit>
void forEachLine(std::string_view text, Visit visit)
{
    constexpr auto none = std::string_view::npos;
    std::size_t lineStart = 0;
    LineShape shape;
    std::size_t firstSpace = none, lastSpace = none;
    const auto addSpaces = [&](std::size_t base, std::uint64_t bits) {
        if (bits == 0)
            return;
        if (firstSpace == none)
            firstSpace = base + static_cast<unsigned>(std::countr_zero(bits));
        lastSpace = base + 63 - static_cast<unsigned>(std::countl_zero(bits));
        // Lines hold few spaces: clearing them one by one beats a popcount that x86-64's
        // baseline has no instruction for.
        for (; bits != 0; bits &= bits - 1)
            ++shape.spaces;
    };
    const auto finishLine = [&](std::size_t end) {
        shape.line = text.substr(lineStart, end - lineStart);
        shape.firstSpace = firstSpace - lineStart;
        shape.lastSpace = lastSpace - lineStart;
        const bool goOn = visit(shape);
        shape.spaces = 0;
        firstSpace = lastSpace = none;
        return goOn;
    };

    for (std::size_t base = 0; base < text.size(); base += 64) {
        const std::size_t size = std::min<std::size_t>(64, text.size() - base);
        const ByteMasks masks = findBytes(text.data() + base, size, ' ', '\n');
        std::uint64_t spaces = masks.first;
        for (std::uint64_t breaks = masks.second; breaks != 0; breaks &= breaks - 1) {
            const auto lf = static_cast<unsigned>(std::countr_zero(breaks));
            addSpaces(base, bitsBelow(spaces, lf));
            std::size_t end = base + lf;
            if (end > lineStart && text[end - 1] == '\r')
                --end;
            if (!finishLine(end))
                return;
            lineStart = base + lf + 1;
            spaces = lf == 63 ? 0 : spaces & ~((std::uint64_t { 2 } << lf) - 1);
        }
        addSpaces(base, spaces);
    }
    if (lineStart < text.size())
        finishLine(text.size());
}

} // namespace

LookupResult FindPercent(RecordBuffer &memo, const QString &path, std::string_view surname,
                         std::string_view name, std::string_view patronymic, double birth)
{
    memo.load(path);
    const std::string birthText = TimeToStr(birth);

    LookupResult result;
    const auto readLine = [&](std::string_view line) {
        const Tchel chel = ParseRecordLine(line);
        if (chel.Surname == surname && chel.Name == name && chel.Patronymic == patronymic
            && chel.Birth == birthText) {
            result.found = true;
            result.percent = chel.Percent;
        }
    };
    const std::string_view text = memo.text();
    forEachLine(text, [&](const LineShape &shape) {
        if (shape.line.empty())
            return false;
        if (shape.spaces != 4) {
            readLine(shape.line);
            return true;
        }
        // The usual line, with exactly four spaces: the percentage follows the last one and the
        // surname ends at the first, so most lines need no more than these two looks.
        const std::string_view percentText = shape.line.substr(shape.lastSpace + 1);
        const auto offset = static_cast<std::size_t>(percentText.data() - text.data());
        const bool roomToPeek = offset + 8 <= text.size();
        if (!roomToPeek || !isShortDecimal(percentText.data(), percentText.size()))
            (void)StrToInt(percentText);
        if (shape.firstSpace == surname.size() && shape.line.starts_with(surname))
            readLine(shape.line);
        return true;
    });
    return result;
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
