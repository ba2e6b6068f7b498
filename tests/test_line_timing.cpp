// The simulator's line clock, in simulated time only: a byte time that is no
// whole number of nanoseconds adds up exactly over many bytes, both ways.
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "sim/line_timing.h"

namespace {

using Clock = k2sim::LineTiming::Clock;

// Where the line is free after `from` bytes came and `to` went, all back to
// back from a start long past (so no byte waited for the wall clock).
Clock::time_point LineFreeAfter(uint32_t rate, uint64_t from, uint64_t to, Clock::time_point start) {
    k2sim::Config cfg;
    cfg.pace = true;
    k2sim::LineTiming timing(cfg);
    for (uint64_t i = 0; i < from; ++i) timing.received(start, rate);
    timing.beginSend(static_cast<size_t>(to), rate, true);
    return timing.beginTargetTime(0, rate);
}

TEST(LineTiming, ByteTimesKeepTheirRemainderOverManyBytes) {
    struct Case {
        uint32_t rate;
        uint64_t from, to;
    };
    const Case cases[] = {
        {230400, 1, 1'000'000},       // 43402.78 ns a byte
        {921600, 500'000, 500'000},   // 10850.69 ns
        {115200, 1'000'000, 0},       // 86805.56 ns, all from the writer
        {9600, 1, 7},                 // 1041666.67 ns, a few bytes
    };
    const auto start = Clock::time_point{} + std::chrono::seconds(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const uint64_t bytes = c.from + c.to;
        const auto exact = std::chrono::nanoseconds(bytes * 10'000'000'000ull / c.rate);
        EXPECT_EQ(LineFreeAfter(c.rate, c.from, c.to, start) - start, exact);
    }
}

}  // namespace
