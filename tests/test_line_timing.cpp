// The simulator's line model, in simulated time only: a byte time that is no
// whole number of nanoseconds adds up exactly over many bytes, both ways; the
// counts say which answers were round trips and what a full-duplex line
// would carry beside the writer's bytes.
#include <chrono>
#include <cstdint>
#include <vector>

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
    timing.beginSend(static_cast<size_t>(to), rate, 0);
    return timing.beginTargetTime(0, rate);
}

TEST(LineTiming, ByteTimesKeepTheirRemainderOverManyBytes) {
    struct Case {
        uint32_t rate;
        uint64_t from, to;
    };
    const Case cases[] = {
        {230400, 1, 1'000'000},      // 43402.78 ns a byte
        {921600, 500'000, 500'000},  // 10850.69 ns
        {115200, 1'000'000, 0},      // 86805.56 ns, all from the writer
        {9600, 1, 7},                // 1041666.67 ns, a few bytes
    };
    const auto start = Clock::time_point{} + std::chrono::seconds(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const uint64_t bytes = c.from + c.to;
        const auto exact = std::chrono::nanoseconds(bytes * 10'000'000'000ull / c.rate);
        EXPECT_EQ(LineFreeAfter(c.rate, c.from, c.to, start) - start, exact);
    }
}

// The target takes the writer's bytes one at a time and answers each (an
// echo), with `waiting` of the writer's bytes not taken yet at each answer.
struct Exchange {
    size_t take;     // bytes the target takes before it answers
    size_t answer;   // bytes of the answer
    size_t waiting;  // the writer's bytes still not taken then
};

TEST(LineTiming, AnswersBesideTheWritersBytesCountForFullDuplexOnce) {
    struct Case {
        const char* what;
        std::vector<Exchange> exchanges;
        int roundTrips;
        uint64_t overlap;
    };
    const Case cases[] = {
        {"a 4-byte unit echoed byte by byte", {{1, 1, 3}, {1, 1, 2}, {1, 1, 1}, {1, 1, 0}}, 1, 3},
        {"a long answer beside two bytes, then another", {{1, 10, 2}, {0, 10, 2}}, 0, 2},
        {"stop and wait", {{5, 1, 0}, {5, 1, 0}, {5, 3, 0}}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k2sim::Config cfg;
        cfg.pace = true;
        k2sim::LineTiming timing(cfg);
        timing.beginCounting();
        const auto start = Clock::time_point{} + std::chrono::seconds(1);
        for (const Exchange& e : c.exchanges) {
            for (size_t i = 0; i < e.take; ++i) timing.received(start, 115200);
            timing.beginSend(e.answer, 115200, e.waiting);
        }
        k2sim::JobReport rep;
        timing.addCounts(rep);
        EXPECT_EQ(rep.roundTrips, c.roundTrips);
        EXPECT_EQ(rep.fullDuplexOverlap, c.overlap);
    }
}

}  // namespace
