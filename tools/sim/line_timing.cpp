#include "sim/line_timing.h"

#include <algorithm>
#include <thread>

namespace k2sim {

namespace {

// A sleep wakes late (by a tenth of a millisecond and more on a busy
// machine): the last stretch before a byte is due is spun instead.
void SleepUntil(LineTiming::Clock::time_point due) {
    constexpr auto kSpin = std::chrono::microseconds(150);
    if (due - LineTiming::Clock::now() > kSpin) std::this_thread::sleep_until(due - kSpin);
    while (LineTiming::Clock::now() < due) {}
}

}  // namespace

// A byte on an asynchronous line at rate is 10 bits long: n bytes take
// n * 10^10 / rate nanoseconds, rounded down once, not at every byte.
LinePoint::Clock::time_point LinePoint::at() const {
    if (rate_ == 0) return start_;
    return start_ + std::chrono::nanoseconds(bytes_ * 10'000'000'000ull / rate_);
}

void LinePoint::advance(uint64_t count, uint32_t rate) {
    if (rate != rate_) restartAt(at());
    rate_ = rate;
    bytes_ += count;
}

// The line clock runs on from deadline to deadline: a late wake-up of the
// target's thread is not carried into the next byte.
void LineTiming::received(Clock::time_point at, uint32_t rate) {
    ++counts_.bytesFromWriter;
    heardSinceSend_ = true;
    if (besideSent_ > 0) --besideSent_;
    if (!paced(rate)) return;
    if (!lineFree_.set() || at > lineFree_.at()) lineFree_.restartAt(at);
    lineFree_.advance(1, rate);
}

LineTiming::Clock::time_point LineTiming::beginTargetTime(int ms, uint32_t rate) {
    const auto start = readyFrom().at();
    counts_.targetTimeMs += ms;
    if (paced(rate)) lineFree_.restartAt(start + std::chrono::milliseconds(ms));
    return start;
}

void LineTiming::beginSend(size_t count, uint32_t rate, size_t writerWaiting) {
    const bool roundTrip = count > 0 && heardSinceSend_ && writerWaiting == 0;
    // Each of the writer's bytes still to come in can have one byte of an
    // answer beside it on a full-duplex line.
    const size_t beside = std::min(count, writerWaiting - std::min(writerWaiting, besideSent_));
    besideSent_ += beside;
    counts_.fullDuplexOverlap += beside;
    if (roundTrip) {
        ++counts_.roundTrips;
        heardSinceSend_ = false;
    }
    scheduleSend(count, rate);
    if (roundTrip) {
        const int64_t held = lastByteHeld();
        counts_.adapterHoldUs += held;
        if (inFlightAnswer_) counts_.inFlightHoldUs += held;
    }
    inFlightAnswer_ = false;
}

size_t LineTiming::dueBytes(size_t done, size_t count) {
    if (due_.size() != count) return count - done;
    SleepUntil(due_[done]);
    const auto now = Clock::now();
    size_t end = done + 1;
    while (end < count && due_[end] <= now) ++end;
    return end - done;
}

LineTiming::Clock::time_point LineTiming::dueAt(size_t done, size_t count) const {
    return due_.size() == count && done < count ? due_[done] : Clock::now();
}

void LineTiming::addCounts(JobReport& rep) const {
    rep.bytesFromWriter = counts_.bytesFromWriter;
    rep.bytesToWriter = counts_.bytesToWriter;
    rep.targetTimeMs = counts_.targetTimeMs;
    rep.prescribedWaitMs += counts_.prescribedWaitMs;
    rep.roundTrips = counts_.roundTrips;
    rep.adapterHoldUs = counts_.adapterHoldUs;
    rep.inFlightHoldUs = counts_.inFlightHoldUs;
    rep.fullDuplexOverlap = counts_.fullDuplexOverlap;
}

// When the target may act on a paced line: when the line has brought what
// it waited for (its own processing takes no time), or now before anything came.
LinePoint LineTiming::readyFrom() const {
    if (cfg_.pace && lineFree_.set()) return lineFree_;
    LinePoint now;
    now.restartAt(Clock::now());
    return now;
}

// Gives each of count bytes to send the time the writer may have it: when
// its last bit is through on the line (after what the line carries
// already), or with an adapter's latency, when the burst it joins is
// handed over, or with a FIFO, when the last byte of its group is through.
void LineTiming::scheduleSend(size_t count, uint32_t rate) {
    due_.clear();
    if (!paced(rate)) return;
    const auto latency = std::chrono::milliseconds(cfg_.latencyMs);
    LinePoint line = readyFrom();
    for (size_t i = 0; i < count; ++i) {
        line.advance(1, rate);
        const auto through = line.at();
        if (latency.count() > 0) {
            if (through > burstDue_) burstDue_ = through + latency;
            due_.push_back(burstDue_);
        } else {
            due_.push_back(through);
        }
    }
    lineFree_ = line;
    if (latency.count() == 0) groupAsFifo();
}

// Hands the bytes of the send over in groups of fifoBytes, each group
// when its last byte is through (the send's last byte ends the last group).
void LineTiming::groupAsFifo() {
    const size_t group = static_cast<size_t>(std::max(1, cfg_.fifoBytes));
    for (size_t i = 0; i < due_.size(); ++i) due_[i] = due_[std::min((i / group + 1) * group, due_.size()) - 1];
}

// How long after its last bit the adapter holds the last byte of the send
// just scheduled, in microseconds (0 without an adapter latency).
int64_t LineTiming::lastByteHeld() const {
    if (due_.empty() || cfg_.latencyMs <= 0) return 0;
    return std::chrono::duration_cast<std::chrono::microseconds>(due_.back() - lineFree_.at()).count();
}

}  // namespace k2sim
