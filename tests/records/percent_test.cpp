/*
 * Checks that a stored percentage is shown as is for one choice and as 100 minus it for the other,
 * and that seeded draws are even and repeatable. The generator's state is shared, so each draw
 * test seeds it first.
 */
#include "records/percent.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

using records::DrawPercent;
using records::ShownPercent;
using records::TestChoice;

namespace {

TEST(ShownPercent, FoolIsTheComplementWithoutOverflow)
{
    // The table is 64-bit because 100 - (-2147483648) = 2147483748 does not fit in 32 bits.
    const std::array<std::array<std::int64_t, 3>, 6> cases = { {
        { 57, 57, 43 },
        { 0, 0, 100 },
        { 100, 100, 0 },
        { 150, 150, -50 },
        { std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
          2147483748 },
        { std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
          -2147483547 },
    } };
    for (const auto &[stored, genius, fool] : cases) {
        EXPECT_EQ(ShownPercent(static_cast<std::int32_t>(stored), TestChoice::Genius), genius);
        EXPECT_EQ(ShownPercent(static_cast<std::int32_t>(stored), TestChoice::Fool), fool);
    }
}

// 101 values, each equally likely: a chi-square test over many draws from a fixed seed.
TEST(DrawPercent, GivesEachOf101ValuesEvenly)
{
    records::Randomize(12345);
    constexpr int draws = 1'010'000;
    std::array<int, 101> counts {};
    for (int i = 0; i < draws; ++i) {
        const int n = DrawPercent();
        // ASSERT stops the test here, before a bad value could index outside counts.
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 100);
        ++counts[static_cast<std::size_t>(n)];
    }
    // 1010000 / 101 = 10000 per value; a count of 10100 adds 100 * 100 / 10000 = 1 to the sum.
    const double expected = draws / 101.0;
    double chiSquare = 0;
    for (const int count : counts)
        chiSquare += (count - expected) * (count - expected) / expected;
    // 100 degrees of freedom: the 99.9th percentile is 149.4.
    EXPECT_LT(chiSquare, 149.4);
    EXPECT_GT(counts[0], 0);
    EXPECT_GT(counts[100], 0);
}

TEST(DrawPercent, TheSameSeedGivesTheSameDraws)
{
    const auto drawTen = [](std::uint32_t seed) {
        // Seeding inside the lambda restarts the sequence, so calls don't depend on earlier draws.
        records::Randomize(seed);
        std::array<int, 10> values {};
        for (auto &v : values)
            v = DrawPercent();
        return values;
    };
    EXPECT_EQ(drawTen(7), drawTen(7));
    EXPECT_NE(drawTen(7), drawTen(8));
}

} // namespace
