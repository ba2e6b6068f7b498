// The simulated target: the line as a target sees it (the pseudo-terminal and
// its timing model, the line faults, the logs), the bit-rate matching and the
// job loop around the family's boot ROM.
#include "sim/sim.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <utility>

#include "settings/reset_sequence.h"
#include "sim/line_timing.h"
#include "sim/pty_line.h"

namespace k2sim {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kForever = INT_MAX;

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

std::string Hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

std::string JobSummary(const JobReport& j) {
    const FamilyEntry* family = FindFamily(j.family);
    const bool writingProgram = !family || family->writingProgram;
    std::string s = "Job " + std::to_string(j.number) + ": " + j.outcome;
    if (writingProgram) s += "; writing program " + std::to_string(j.program.size()) + " bytes";
    else if (!j.deviceCode.empty()) s += "; device " + j.deviceCode;
    s += "; " + std::to_string(j.blocksWritten);
    if (j.blockCount) s += " of " + std::to_string(*j.blockCount);
    s += " blocks written; " + std::to_string(j.programmedBytes) + " flash bytes differ from erased";
    if (j.fastSwitch) {
        s += "; fast rate " + std::to_string(j.fastLineRate) + " bit/s";
        if (writingProgram) s += " (BRR " + std::to_string(j.brr) + ")";
        if (j.rateFallback) s += " after the fallback";
    }
    if (j.readBackSent) s += "; read back";
    return s;
}

const char* ReadStatusText(ReadStatus s) {
    switch (s) {
    case ReadStatus::Ok: return "ok";
    case ReadStatus::Timeout: return "nothing came from the writer in time";
    case ReadStatus::HostClosed: return "the writer closed the port";
    case ReadStatus::Stopped: return "the simulator was stopped";
    case ReadStatus::Disconnected: return "the line was closed";
    }
    return "?";
}

ReadStatus Wire::read(uint8_t* buf, size_t count, int timeoutMs) {
    for (size_t i = 0; i < count; ++i) {
        ReadResult r = readByte(timeoutMs);
        if (!r.ok()) return r.status;
        buf[i] = r.byte;
    }
    return ReadStatus::Ok;
}

void Wire::readFailed(ReadStatus s, const std::string& what) {
    report().outcome = std::string(ReadStatusText(s)) + " while the target waited for " + what;
}

void Wire::sendFailed(const std::string& what) {
    report().outcome = "could not send " + what + " (the writer does not read)";
}

bool Wire::pauseBeforeAnswer(const std::string& block) {
    const int ms = config().faults.pauseMs;
    note("answer to " + block + " held back " + std::to_string(ms) + " ms (fault)");
    if (sleepMs(ms)) return true;
    readFailed(ReadStatus::Stopped, "the answer to " + block);
    return false;
}

void Wire::disconnectAfterBlocks(int answered) {
    note("line closed after " + std::to_string(answered) + " blocks (fault)");
    report().outcome = "disconnected after " + std::to_string(answered) + " blocks";
    disconnect();
}

// ---- The line ---------------------------------------------------------------

// The line as the target sees it: the pseudo-terminal paced by the timing
// model, with the line faults applied to what the target sends, and both
// directions logged.
class Simulator::Line : public Wire {
public:
    // How a close of the port by the writer affects a wait.
    enum class CloseMode {
        EndWait,       // the job is over
        AcrossReopen,  // a rate switch: the writer comes back within the grace time
        Ignore,        // the boot ROM, which counts closes itself
    };

    explicit Line(Simulator& sim) : sim_(sim), timing_(sim.cfg_), t0_(Clock::now()) {}

    PtyLine& pty() { return pty_; }
    LineTiming& timing() { return timing_; }

    // ---- Wire ----

    ReadResult readByte(int timeoutMs = kIdle, bool acrossReopen = false) override {
        return readImpl(timeoutMs, acrossReopen ? CloseMode::AcrossReopen : CloseMode::EndWait);
    }

    ReadResult readImpl(int timeoutMs, CloseMode mode) {
        const bool acrossReopen = mode != CloseMode::EndWait;
        if (timeoutMs == kIdle) timeoutMs = sim_.cfg_.jobIdleTimeoutMs;
        const auto start = Clock::now();
        for (;;) {
            if (pty_.stopping()) return {ReadStatus::Stopped};
            if (pty_.gone()) return {ReadStatus::Disconnected};
            // Events first when the queue is empty: every byte the writer sent
            // before a close is read before the close counts (the bytes in the
            // queue were read before any close still to be counted).
            if (in_.empty()) {
                pty_.pumpEvents();
                fill();
            }
            if (!in_.empty()) {
                const Incoming in = in_.front();
                in_.pop_front();
                // A close while the writer switched rates was expected.
                if (acrossReopen && pty_.closedPending() && pty_.writerHasItOpen()) pty_.clearClosed();
                timing_.received(in.at, in.rate);
                return {ReadStatus::Ok, in.byte, in.rate};
            }
            if (pty_.closedPending()) {
                if (!acrossReopen) {
                    endedByClose_ = true;
                    return {ReadStatus::HostClosed};
                }
                if (pty_.writerHasItOpen()) {
                    pty_.clearClosed();  // reopened
                } else if (mode == CloseMode::AcrossReopen && MsSince(pty_.closedSince()) > sim_.cfg_.reopenGraceMs) {
                    endedByClose_ = true;
                    return {ReadStatus::HostClosed};
                }
            }
            int left = kForever;
            if (timeoutMs != kForever) {
                int64_t l = timeoutMs - MsSince(start);
                if (l <= 0) return {ReadStatus::Timeout};
                left = static_cast<int>(l);
            }
            pty_.waitFds(std::min(left, 200), false);
        }
    }

    bool write(const uint8_t* data, size_t count) override {
        std::vector<uint8_t> out;
        out.reserve(count);
        const Faults& f = sim_.cfg_.faults;
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = data[i];
            if (jobActive_) {
                long idx = txIndex_++;
                if (idx == f.dropSentAt) {
                    note("sent byte " + std::to_string(idx) + " (" + Hex(b, 2) + ") dropped");
                    continue;
                }
                if (idx == f.corruptSentAt) {
                    note("sent byte " + std::to_string(idx) + " (" + Hex(b, 2) + ") corrupted");
                    b ^= 0xFF;
                }
            }
            out.push_back(b);
        }
        return sendRaw(out.data(), out.size());
    }

    bool sleepMs(int ms) override { return pty_.sleepFrom(timing_.beginTargetTime(ms, lineRate()), ms); }

    void disconnect() override {
        if (pty_.gone()) return;
        // What the target sent last reaches the writer before the line drops.
        pty_.waitSentTaken();
        std::lock_guard<std::mutex> lk(sim_.m_);
        pty_.hangUp();
        in_.clear();
        sim_.disconnected_ = true;
        sim_.cv_.notify_all();
    }

    uint32_t lineRate() const override { return pty_.lineRate(); }

    const Config& config() const override { return sim_.cfg_; }
    JobReport& report() override { return sim_.current_; }

    void nextAnswerToFrameInFlight() override { timing_.nextSendAnswersFrameInFlight(); }

    void keepReceivedProgram(const std::vector<uint8_t>& program) override {
        std::lock_guard<std::mutex> lk(sim_.m_);
        sim_.lastProgram_ = program;
    }

    // ---- For the bit-rate matching and the job loop ----

    void beginJob() {
        jobActive_ = true;
        endedByClose_ = false;
        txIndex_ = 0;
    }
    // At the end of a job that the writer gave up by closing the port, bytes
    // the target sent that nobody read are gone with the job (as on a board
    // that is reset), even when the writer has opened the port again already.
    void endJob() {
        jobActive_ = false;
        pty_.pumpEvents();
        if (endedByClose_ || (pty_.watchesOpens() && !pty_.writerHasItOpen())) pty_.discardUnreadByWriter();
    }
    // Writes without the line faults (the boot ROM's bit-rate answer).
    bool sendRaw(const uint8_t* data, size_t count) {
        size_t done = 0;
        auto lastProgress = Clock::now();
        const int closesAtStart = pty_.closes();
        const uint32_t rate = lineRate();
        timing_.beginSend(count, rate, in_.size() + pty_.unreadFromWriter());
        while (done < count) {
            if (pty_.stopping() || pty_.gone()) return false;
            TakeInputUntil(timing_.dueAt(done, count));
            const size_t chunk = timing_.dueBytes(done, count);
            const ssize_t n = pty_.writeSome(data + done, chunk);
            if (n > 0) {
                std::lock_guard<std::mutex> lk(sim_.m_);
                logLocked(sim_.targetLog_, data + done, static_cast<size_t>(n), rate);
                timing_.sent(static_cast<size_t>(n));
                done += static_cast<size_t>(n);
                lastProgress = Clock::now();
                continue;
            }
            if (n < 0) return false;
            // The writer's input queue is full: it does not read (or has gone).
            // A close of the port since this send began: the writer gave up
            // (also when it has opened the port again for a new job).
            if (pty_.closes() != closesAtStart || (pty_.closedPending() && !pty_.writerHasItOpen())) {
                endedByClose_ = true;
                return false;
            }
            if (MsSince(lastProgress) > sim_.cfg_.writeTimeoutMs) return false;
            pty_.waitFds(50, true);
        }
        return true;
    }

private:
    // A byte from the writer, with the writer's rate and the time it was taken from the line.
    struct Incoming {
        uint8_t byte;
        uint32_t rate;
        Clock::time_point at;
    };

    // Reads what the writer sent into the input queue and the host log, under
    // the simulator's lock: a byte is either waiting on the line or logged.
    // While the target's next byte is not due yet (the adapter holds the
    // answer, the line is busy with it), the UART still receives: what the
    // writer sends meanwhile is taken in as it comes, so the line model
    // counts it from when it came, not from when the send is over.
    void TakeInputUntil(Clock::time_point due) {
        constexpr auto kLeast = std::chrono::milliseconds(1);
        for (;;) {
            const auto left = due - Clock::now();
            if (left < kLeast || pty_.stopping() || pty_.gone()) return;
            pty_.waitFds(
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left - kLeast).count()) + 1,
                false);
            pty_.pumpEvents();
            fill();
        }
    }

    void fill() {
        uint8_t buf[4096];
        std::lock_guard<std::mutex> lk(sim_.m_);
        const size_t n = pty_.readSome(buf, sizeof buf);
        if (n == 0) return;
        const uint32_t rate = lineRate();
        const auto now = Clock::now();
        for (size_t i = 0; i < n; ++i) in_.push_back(Incoming{buf[i], rate, now});
        logLocked(sim_.hostLog_, buf, n, rate);
        sim_.cv_.notify_all();
    }

    void logLocked(std::vector<WireByte>& log, const uint8_t* d, size_t n, uint32_t rate) {
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0_).count();
        for (size_t i = 0; i < n; ++i) log.push_back(WireByte{d[i], us, rate});
    }

    Simulator& sim_;
    PtyLine pty_;
    LineTiming timing_;
    Clock::time_point t0_;
    std::deque<Incoming> in_;
    bool jobActive_ = false;
    bool endedByClose_ = false;
    long txIndex_ = 0;
};

// ---- The simulator ------------------------------------------------------------

Simulator::Simulator(Config cfg) : cfg_(std::move(cfg)), flash_(cfg_.romSize, cfg_.userBootMatSize) {}

Simulator::~Simulator() { stop(); }

bool Simulator::start(std::string* error) {
    if (thread_.joinable() || line_) {
        if (error) *error = "already started";
        return false;
    }
    // A fault the target would silently leave out would make a test of it prove nothing.
    if (std::string why = FaultsNotTakenReason(cfg_); !why.empty()) {
        if (error) *error = why;
        return false;
    }
    line_ = std::make_unique<Line>(*this);
    std::string path;
    if (!line_->pty().open(error, &path)) {
        line_.reset();
        return false;
    }
    {
        std::lock_guard<std::mutex> lk(m_);
        path_ = path;
        running_ = true;
    }
    thread_ = std::thread([this] { threadMain(); });
    return true;
}

void Simulator::stop() {
    if (line_) line_->pty().requestStop();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lk(m_);
    line_.reset();
    running_ = false;
    cv_.notify_all();
}

bool Simulator::running() const {
    std::lock_guard<std::mutex> lk(m_);
    return running_;
}

std::string Simulator::devicePath() const {
    std::lock_guard<std::mutex> lk(m_);
    return path_;
}

void Simulator::threadMain() {
    while (!line_->pty().stopping() && !line_->pty().gone()) {
        if (!matchBitRate()) break;
        runJob();
        endJob();
    }
    std::lock_guard<std::mutex> lk(m_);
    running_ = false;
    cv_.notify_all();
}

// The boot ROM's bit-rate matching on 0x00, the same for every family; then
// 0x55 starts a job. Closes of the port by the writer count as a reset of the
// board.
bool Simulator::matchBitRate() {
    Line& line = *line_;
    PtyLine& pty = line.pty();
    pty.clearClosed();
    line.timing().beginCounting();
    int closes = pty.closes();
    int zeros = 0;
    bool matched = false;
    for (;;) {
        ReadResult r = line.readImpl(kForever, Line::CloseMode::Ignore);
        if (!r.ok()) return false;
        if (pty.closes() != closes) {
            closes = pty.closes();
            pty.clearClosed();
            if (zeros > 0) countFaultyJob();  // the writer gave up this matching
            zeros = 0;
            matched = false;
        }
        if (!inBootMode()) continue;  // the board runs its own program, not the boot ROM
        if (!matched) {
            if (r.byte != 0x00) continue;  // noise before the matching
            ++zeros;
            line.timing().matchingPause(100);
            if (cfg_.answerHandshakeOnTry > 0 && zeros >= cfg_.answerHandshakeOnTry) {
                const uint8_t a = cfg_.faults.handshakeAnswer;
                if (!line.sendRaw(&a, 1) && (pty.stopping() || pty.gone())) return false;
                matched = true;
            }
            continue;
        }
        if (r.byte == 0x55) return true;
        if (r.byte == 0x00) {  // matching again
            line.timing().matchingPause(100);
            const uint8_t a = cfg_.faults.handshakeAnswer;
            line.sendRaw(&a, 1);
            continue;
        }
        matched = false;  // anything else: start the matching over
        zeros = 0;
    }
}

// A job: the family's boot ROM from the writer's 0x55 on.
void Simulator::runJob() {
    {
        std::lock_guard<std::mutex> lk(m_);
        jobActive_ = true;
        ++jobsStarted_;
        current_ = JobReport{};
        current_.number = jobsStarted_;
        current_.family = cfg_.family;
        cv_.notify_all();
    }
    JobReport& rep = current_;
    line_->beginJob();
    if (std::unique_ptr<BootRom> rom = MakeBootRom(cfg_)) {
        rom->run(*line_, flash_);
    } else {
        rep.outcome = "the simulator has no target for this family";
    }
    if (rep.outcome.empty()) rep.outcome = rep.completed ? "completed" : "ended";
}

void Simulator::endJob() {
    line_->endJob();
    line_->timing().addCounts(current_);
    const size_t programmedBytes = flash_.programmedBytes();
    JobReport rep;
    std::function<void(const JobReport&)> cb;
    {
        std::lock_guard<std::mutex> lk(m_);
        current_.programmedBytes = programmedBytes;
        jobs_.push_back(current_);
        rep = current_;
        ++jobsEnded_;
        if (current_.completed) ++jobsCompleted_;
        jobActive_ = false;
        lineChanges_.clear();
        bootMode_ = false;
        cv_.notify_all();
        cb = cfg_.onJobEnd;
    }
    if (cb) cb(rep);
    countFaultyJob();
}

void Simulator::countFaultyJob() {
    if (cfg_.faultJobs < 0 || !cfg_.withoutFaults || ++faultyJobs_ < cfg_.faultJobs) return;
    const std::shared_ptr<const Config> clean = cfg_.withoutFaults;
    std::lock_guard<std::mutex> lk(m_);
    cfg_ = *clean;
}

void Simulator::setModemLine(LineChange change) {
    std::lock_guard<std::mutex> lk(m_);
    lineChanges_.push_back(change);
    const std::vector<LineChange>& want = cfg_.resetOn;
    if (!want.empty() && lineChanges_.size() >= want.size() &&
        std::equal(want.begin(), want.end(), lineChanges_.end() - static_cast<std::ptrdiff_t>(want.size())))
        bootMode_ = true;
}

bool Simulator::inBootMode() const {
    std::lock_guard<std::mutex> lk(m_);
    return cfg_.resetOn.empty() || bootMode_;
}

bool ParseLineChanges(const std::string& text, std::vector<LineChange>* out) {
    out->clear();
    const std::optional<std::vector<k2::ResetStep>> steps = k2::ParseResetSequence(text, nullptr);
    if (!steps) return false;
    for (const k2::ResetStep& step : *steps)
        if (step.kind == k2::ResetStep::Line)
            out->push_back({step.line == k2::ModemLine::Dtr ? 'D' : 'R', step.asserted});
    return true;
}

int Simulator::jobsStarted() const {
    std::lock_guard<std::mutex> lk(m_);
    return jobsStarted_;
}

int Simulator::jobsEnded() const {
    std::lock_guard<std::mutex> lk(m_);
    return jobsEnded_;
}

int Simulator::jobsCompleted() const {
    std::lock_guard<std::mutex> lk(m_);
    return jobsCompleted_;
}

bool Simulator::waitJobsEnded(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        return jobsEnded_ >= n || (!running_ && !jobActive_);
    }) && jobsEnded_ >= n;
}

bool Simulator::waitIdle(int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return !jobActive_; });
}

bool Simulator::waitStopped(int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return !running_; });
}

bool Simulator::waitHostBytesRead(int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_);
    auto allRead = [&] { return !line_ || line_->pty().unreadFromWriter() == 0; };
    cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return allRead() || !running_; });
    return allRead();
}

bool Simulator::waitFlashWrites(int n, int timeoutMs) const { return flash_.waitWrites(n, timeoutMs); }

bool Simulator::disconnected() const {
    std::lock_guard<std::mutex> lk(m_);
    return disconnected_;
}

std::vector<uint8_t> Simulator::flash() const { return flash_.contents(FlashArea::UserMat); }

std::vector<uint8_t> Simulator::userBootMat() const { return flash_.contents(FlashArea::UserBootMat); }

std::vector<uint8_t> Simulator::receivedProgram() const {
    std::lock_guard<std::mutex> lk(m_);
    return lastProgram_;
}

std::vector<JobReport> Simulator::jobs() const {
    std::lock_guard<std::mutex> lk(m_);
    return jobs_;
}

JobReport Simulator::lastJob() const {
    std::lock_guard<std::mutex> lk(m_);
    return jobs_.empty() ? JobReport{} : jobs_.back();
}

std::vector<uint8_t> Simulator::hostBytes() const {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<uint8_t> v;
    v.reserve(hostLog_.size());
    for (const WireByte& b : hostLog_) v.push_back(b.value);
    return v;
}

std::vector<WireByte> Simulator::hostLog() const {
    std::lock_guard<std::mutex> lk(m_);
    return hostLog_;
}

std::vector<WireByte> Simulator::targetLog() const {
    std::lock_guard<std::mutex> lk(m_);
    return targetLog_;
}

void Simulator::clearLogs() {
    std::lock_guard<std::mutex> lk(m_);
    hostLog_.clear();
    targetLog_.clear();
}

}  // namespace k2sim
