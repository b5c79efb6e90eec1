#include "records/percent.h"

#include "records/record_line.h"

#include <chrono>
#include <random>

namespace records {

namespace {

std::mt19937 &engine()
{
    static std::mt19937 generator;
    return generator;
}

} // namespace

LookupResult FindPercent(RecordBuffer &memo, const QString &path, std::string_view surname,
                         std::string_view name, std::string_view patronymic, double birth)
{
    memo.load(path);
    const std::string birthText = TimeToStr(birth);

    LookupResult result;
    LineCursor lines(memo.text());
    std::string_view line;
    while (lines.next(line) && !line.empty()) {
        const Tchel chel = ParseRecordLine(line);
        if (chel.Surname == surname && chel.Name == name && chel.Patronymic == patronymic
            && chel.Birth == birthText) {
            result.found = true;
            result.percent = chel.Percent;
        }
    }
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
