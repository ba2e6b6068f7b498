// The timing model of the line. Paced (Config::pace), a byte takes 10 bits at
// the writer's rate to cross: the target acts on what came when its last bit
// is through, and each byte it sends is handed to the writer when its last
// bit is through after what the line carries already; an adapter's latency
// timer (Config::latencyMs) hands them over in bursts instead, a UART's
// receive FIFO (Config::fifoBytes) in groups. The target's own time (an
// erase, a pause a fault makes) keeps the line quiet too. Unpaced, bytes go
// at once. Either way it counts what a job's ideal time is made of (the
// JobReport's line counts).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/sim.h"

namespace k2sim {

// A point on the line's clock: a start and the bytes at one rate since it,
// so that a byte time that is no whole number of nanoseconds (10 bits at
// 230400 bit/s: 43402.78 ns) adds up exactly instead of losing its
// remainder at every byte.
class LinePoint {
public:
    using Clock = std::chrono::steady_clock;

    Clock::time_point at() const;
    bool set() const { return start_ != Clock::time_point{}; }
    // The line starts over at t (it was idle, or the target's time ends then).
    void restartAt(Clock::time_point t) {
        start_ = t;
        bytes_ = 0;
    }
    // count more bytes at rate; a new rate starts from where the line is.
    void advance(uint64_t count, uint32_t rate);

private:
    Clock::time_point start_{};
    uint64_t bytes_ = 0;
    uint32_t rate_ = 0;
};

class LineTiming {
public:
    using Clock = std::chrono::steady_clock;

    explicit LineTiming(const Config& cfg) : cfg_(cfg) {}

    // A byte from the writer, taken from the line at `at` when the writer's
    // rate was rate: the line is busy with it until its last bit is through.
    void received(Clock::time_point at, uint32_t rate);
    // The target's own time of ms (a sleep) begins: when it starts (on a paced
    // line when the line has brought what the target acts on); nothing is
    // sent before it ends.
    Clock::time_point beginTargetTime(int ms, uint32_t rate);
    // A send of count bytes at rate is about to go. writerWaiting: bytes
    // the writer has sent that the target has not taken yet (none: when it
    // has sent since the last send, this is the answer it waits for, a round
    // trip; some: a full-duplex line carries them beside this send).
    void beginSend(size_t count, uint32_t rate, size_t writerWaiting);
    // Sleeps until byte done of the send begun is due; how many from there up
    // to count are due by then (all of them when the line is not paced).
    size_t dueBytes(size_t done, size_t count);
    // When byte done of the send begun is due (now when the line is not paced).
    Clock::time_point dueAt(size_t done, size_t count) const;
    void sent(size_t count) { counts_.bytesToWriter += count; }
    // The next send answers a frame with another one allowed in flight behind it.
    void nextSendAnswersFrameInFlight() { inFlightAnswer_ = true; }

    // The counts of a job start with its bit-rate matching.
    void beginCounting() { counts_ = {}; }
    // The writer's pause after a 0x00 of the bit-rate matching.
    void matchingPause(int ms) { counts_.prescribedWaitMs += ms; }
    // Into the job's report: its line counts; the matching's pauses are added
    // to the waits the target counted.
    void addCounts(JobReport& rep) const;

private:
    bool paced(uint32_t rate) const { return cfg_.pace && rate != 0; }
    LinePoint readyFrom() const;
    void scheduleSend(size_t count, uint32_t rate);
    void groupAsFifo();
    int64_t lastByteHeld() const;

    const Config& cfg_;
    // When the line is free of the bytes that went and came, when the adapter
    // hands over its open burst, when each byte of the send in progress is due.
    LinePoint lineFree_;
    Clock::time_point burstDue_{};
    std::vector<Clock::time_point> due_;
    bool heardSinceSend_ = false;
    bool inFlightAnswer_ = false;
    // Of the writer's bytes not taken yet, how many a send went beside
    // already (the oldest: they are taken first).
    size_t besideSent_ = 0;
    struct Counts {
        uint64_t bytesFromWriter = 0;
        uint64_t bytesToWriter = 0;
        int64_t targetTimeMs = 0;
        int64_t prescribedWaitMs = 0;
        int roundTrips = 0;
        int64_t adapterHoldUs = 0;
        int64_t inFlightHoldUs = 0;
        uint64_t fullDuplexOverlap = 0;
    } counts_;
};

}  // namespace k2sim
