// The BRR for a clock and a bit rate as the window's BRR calculator shows it,
// and the automatic choice of the fastest fast rate a clock reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "protocols/fast_rate.h"

namespace {

struct CalculatorCase {
    uint64_t clock;
    int rate;
    std::vector<std::pair<int, double>> rows;  // BRR, error per cent (to two decimals)
    int selected;
};

TEST(FastRate, CandidatesAreTheCalculatorsRows) {
    const CalculatorCase cases[] = {
        {20000000, 115200, {{3, 35.63}, {4, 8.51}, {5, -9.58}}, 1},
        {20000000, 19200, {{30, 5.01}, {31, 1.73}, {32, -1.36}}, 1},
        // B = 0 and B = 255 have one neighbour only.
        {32 * 19200 * 1, 19200, {{0, 0.00}, {1, -50.00}}, 0},
        {32ull * 9600 * 256, 9600, {{254, 0.39}, {255, 0.00}}, 1},
        {22118400, 230400, {{1, 50.00}, {2, 0.00}, {3, -25.00}}, 1},
    };
    for (const CalculatorCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.clock) + " Hz at " + std::to_string(c.rate));
        const std::optional<k2::BrrRows> got = k2::BrrCandidates(c.clock, c.rate);
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(got->rows[i].brr, c.rows[i].first) << i;
            EXPECT_NEAR(got->rows[i].error, c.rows[i].second, 0.005) << i;
        }
        EXPECT_EQ(got->selected, c.selected);
    }
}

TEST(FastRate, NoCandidatesOutsideTheRegistersRange) {
    EXPECT_FALSE(k2::BrrCandidates(1000000, 38400));  // N = 0
    EXPECT_FALSE(k2::BrrCandidates(0, 19200));
    EXPECT_FALSE(k2::BrrCandidates(32ull * 9600 * 257, 9600));  // B = 256
    EXPECT_FALSE(k2::BrrCandidates(20000000, 0));
}

TEST(FastRate, WithinLimitTakesTheSmallestErrorOrNone) {
    // The calculator selects B = 31 (1.73 %); 32 (-1.36 %) is the closer one.
    const auto at19200 = k2::BrrWithinLimit(20000000, 19200);
    ASSERT_TRUE(at19200);
    EXPECT_EQ(at19200->brr, 32);
    EXPECT_NEAR(at19200->error, -1.36, 0.005);
    EXPECT_FALSE(k2::BrrWithinLimit(20000000, 115200));  // 8.51 % at best
    // Just inside and just outside the 2 % limit.
    EXPECT_TRUE(k2::BrrWithinLimit(static_cast<uint64_t>(32 * 115200 * 1.0199), 115200));
    EXPECT_FALSE(k2::BrrWithinLimit(static_cast<uint64_t>(32 * 115200 * 1.0201), 115200));
}

TEST(FastRate, ChoicesAreTheReachableRatesFastestFirst) {
    const std::vector<int> table = {19200, 38400, 57600, 115200, 230400};
    using C = k2::FastRateChoice;
    struct Case {
        std::optional<uint64_t> clock;
        bool sendsBrr;
        std::vector<std::pair<int, std::optional<int>>> want;
    };
    const Case cases[] = {
        {22118400, true, {{230400, 2}, {115200, 5}, {57600, 11}, {38400, 17}, {19200, 35}}},
        {20000000, true, {{57600, 10}, {38400, 15}, {19200, 32}}},
        // The target works its BRR out itself: the rates it reaches, no BRR sent.
        {20000000, false, {{57600, std::nullopt}, {38400, std::nullopt}, {19200, std::nullopt}}},
        // No clock known: every rate.
        {std::nullopt, false, {{230400, {}}, {115200, {}}, {57600, {}}, {38400, {}}, {19200, {}}}},
        {1000000, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock ? std::to_string(*c.clock) : "no clock");
        const std::vector<C> got = k2::FastRateChoices(table, c.clock, c.sendsBrr);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].rate, c.want[i].first) << i;
            EXPECT_EQ(got[i].brr, c.want[i].second) << i;
            EXPECT_LE(std::fabs(got[i].error), k2::kBrrErrorLimit) << i;
        }
    }
}

}  // namespace
