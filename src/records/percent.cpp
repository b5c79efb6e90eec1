// The draw of a new person's percentage, and the percentage each test shows.
#include "records/percent.h"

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
