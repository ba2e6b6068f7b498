// The simulated target: the pseudo-terminal line, the bit-rate matching and the
// job loop around the family's boot ROM.
#include "sim/sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "settings/reset_sequence.h"

namespace k2sim {

namespace detail {
uint32_t PtyLineRate(int fd);  // line_rate.cpp
}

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

class Simulator::Line : public Wire {
public:
    // A byte from the writer, with the writer's rate and the time it was taken from the line.
    struct Incoming {
        uint8_t byte;
        uint32_t rate;
        Clock::time_point at;
    };

    explicit Line(Simulator& sim) : sim_(sim), t0_(Clock::now()) {}
    ~Line() override { closeAll(); }

    bool open(std::string* error, std::string* path) {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            if (error) *error = std::string("openpty: ") + std::strerror(errno);
            return false;
        }
        *path = name;
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Raw 8N1 from the start; the writer sets its own rate when it opens.
        // The simulator keeps its slave descriptor open, so a close by the
        // writer (a rate switch, the end of a job) never hangs the line up.
        struct termios t {};
        if (tcgetattr(slave_, &t) == 0) {
            cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            cfsetispeed(&t, B9600);
            cfsetospeed(&t, B9600);
            tcsetattr(slave_, TCSANOW, &t);
        }
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Opens and closes of the device by the writer, to tell a job that was
        // given up from one that goes on.
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ >= 0 &&
            inotify_add_watch(inotify_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            ::close(inotify_);
            inotify_ = -1;
        }
        return true;
    }

    void closeAll() {
        for (int* fd : {&inotify_, &wake_, &slave_, &master_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    void requestStop() {
        stop_ = true;
        if (wake_ >= 0) {
            uint64_t one = 1;
            ssize_t n = ::write(wake_, &one, sizeof one);
            (void)n;
        }
    }

    // ---- Wire ----

    ReadResult readByte(int timeoutMs = kIdle, bool acrossReopen = false) override {
        return readImpl(timeoutMs, acrossReopen ? CloseMode::AcrossReopen : CloseMode::EndWait);
    }

    // How a close of the port by the writer affects a wait.
    enum class CloseMode {
        EndWait,       // the job is over
        AcrossReopen,  // a rate switch: the writer comes back within the grace time
        Ignore,        // the boot ROM, which counts closes itself
    };

    ReadResult readImpl(int timeoutMs, CloseMode mode) {
        const bool acrossReopen = mode != CloseMode::EndWait;
        if (timeoutMs == kIdle) timeoutMs = sim_.cfg_.jobIdleTimeoutMs;
        const auto start = Clock::now();
        for (;;) {
            if (stop_) return {ReadStatus::Stopped};
            if (gone_) return {ReadStatus::Disconnected};
            // Events first when the queue is empty: every byte the writer sent
            // before a close is read before the close counts (the bytes in the
            // queue were read before any close still to be counted).
            if (in_.empty()) {
                pumpEvents();
                fill();
            }
            if (!in_.empty()) {
                const Incoming in = in_.front();
                in_.pop_front();
                // A close while the writer switched rates was expected.
                if (acrossReopen && closedPending_ && hostOpen_ > 0) closedPending_ = false;
                received(in);
                return {ReadStatus::Ok, in.byte, in.rate};
            }
            if (closedPending_) {
                if (!acrossReopen) {
                    endedByClose_ = true;
                    return {ReadStatus::HostClosed};
                }
                if (hostOpen_ > 0) {
                    closedPending_ = false;  // reopened
                } else if (mode == CloseMode::AcrossReopen &&
                           MsSince(closedSince_) > sim_.cfg_.reopenGraceMs) {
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
            waitFds(std::min(left, 200), false);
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

    bool sleepMs(int ms) override {
        // On a paced line the target's own time starts when the line has
        // brought the bytes it acts on, and it sends nothing before its end.
        const auto start = readyFrom();
        counts_.targetTimeMs += ms;
        if (byteTime(lineRate()) > Clock::duration::zero()) lineFree_ = start + std::chrono::milliseconds(ms);
        for (;;) {
            if (stop_) return false;
            int64_t left = ms - MsSince(start);
            if (left <= 0) return true;
            if (wake_ >= 0) {
                struct pollfd p{wake_, POLLIN, 0};
                poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 200)));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 20)));
            }
        }
    }

    void disconnect() override {
        if (gone_) return;
        // What the target sent last reaches the writer before the line drops:
        // a hang-up discards the writer's unread input.
        // (Bytes pass the kernel's flip buffer before they count as waiting, so
        // the queue may look empty for a moment after the last write.)
        const auto start = Clock::now();
        bool seen = false;
        int waiting = 0;
        while (!stop_ && slave_ >= 0 && ioctl(slave_, FIONREAD, &waiting) == 0 && MsSince(start) < 2000) {
            if (waiting > 0) seen = true;
            else if (seen || MsSince(start) > 300) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard<std::mutex> lk(sim_.m_);
        gone_ = true;
        for (int* fd : {&inotify_, &slave_, &master_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        in_.clear();
        sim_.disconnected_ = true;
        sim_.cv_.notify_all();
    }

    uint32_t lineRate() const override { return detail::PtyLineRate(master_); }

    uint32_t romSize() const override { return sim_.cfg_.romSize; }

    void eraseFlash() override {
        std::lock_guard<std::mutex> lk(sim_.m_);
        std::fill(sim_.flash_.begin(), sim_.flash_.end(), 0xFF);
        std::fill(sim_.userBootMat_.begin(), sim_.userBootMat_.end(), 0xFF);
    }

    void eraseFlashRange(uint32_t offset, size_t count) override {
        std::lock_guard<std::mutex> lk(sim_.m_);
        if (offset >= sim_.flash_.size()) return;
        count = std::min(count, sim_.flash_.size() - offset);
        std::fill_n(sim_.flash_.begin() + offset, count, 0xFF);
    }

    bool programFlash(uint32_t offset, const uint8_t* data, size_t count, FlashArea area) override {
        std::lock_guard<std::mutex> lk(sim_.m_);
        std::vector<uint8_t>& flash = areaLocked(area);
        if (offset > flash.size() || count > flash.size() - offset) return false;
        for (size_t i = 0; i < count; ++i) flash[offset + i] &= data[i];
        ++sim_.flashWrites_;
        sim_.cv_.notify_all();
        return true;
    }

    std::vector<uint8_t> readFlash(uint32_t offset, size_t count, FlashArea area) const override {
        std::lock_guard<std::mutex> lk(sim_.m_);
        const std::vector<uint8_t>& flash = areaLocked(area);
        if (offset >= flash.size()) return {};
        count = std::min(count, flash.size() - offset);
        return std::vector<uint8_t>(flash.begin() + offset, flash.begin() + offset + count);
    }

    const Config& config() const override { return sim_.cfg_; }
    JobReport& report() override { return sim_.current_; }

    void keepReceivedProgram(const std::vector<uint8_t>& program) override {
        std::lock_guard<std::mutex> lk(sim_.m_);
        sim_.lastProgram_ = program;
    }

    // ---- For the bit-rate matching, the job loop and the waits ----

    // Bytes from the writer that wait on the line, not read yet; with the
    // simulator's lock held (fill() reads and logs under it).
    size_t unreadLocked() const { return unreadFromWriter(); }
    size_t unreadFromWriter() const {
        int n = 0;
        if (master_ < 0 || ioctl(master_, FIONREAD, &n) != 0 || n < 0) return 0;
        return static_cast<size_t>(n);
    }

    bool stopping() const { return stop_; }
    bool gone() const { return gone_; }
    int closes() {
        pumpEvents();
        return closes_;
    }
    void clearClosed() { closedPending_ = false; }
    // The line model's counts of a job start with its bit-rate matching.
    void beginCounting() { counts_ = {}; }
    // Counts the writer's pause after a 0x00 of the bit-rate matching.
    void matchingPause(int ms) { counts_.prescribedWaitMs += ms; }
    void addCounts(JobReport& rep) const {
        rep.bytesFromWriter = counts_.bytesFromWriter;
        rep.bytesToWriter = counts_.bytesToWriter;
        rep.targetTimeMs = counts_.targetTimeMs;
        rep.prescribedWaitMs += counts_.prescribedWaitMs;
        rep.roundTrips = counts_.roundTrips;
        rep.adapterHoldUs = counts_.adapterHoldUs;
    }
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
        pumpEvents();
        if (slave_ >= 0 && (endedByClose_ || (inotify_ >= 0 && hostOpen_ == 0))) tcflush(slave_, TCIFLUSH);
    }
    // Writes without the line faults (the boot ROM's bit-rate answer).
    bool sendRaw(const uint8_t* data, size_t count) {
        size_t done = 0;
        auto lastProgress = Clock::now();
        pumpEvents();
        const int closesAtStart = closes_;
        // A round trip: the writer has sent and waits for this answer (it
        // has nothing more on its way).
        const bool roundTrip = count > 0 && heardSinceSend_ && in_.empty() && unreadFromWriter() == 0;
        if (roundTrip) {
            ++counts_.roundTrips;
            heardSinceSend_ = false;
        }
        const uint32_t rate = lineRate();
        scheduleSend(count, rate);
        if (roundTrip) counts_.adapterHoldUs += lastByteHeld();
        while (done < count) {
            if (stop_ || gone_) return false;
            const size_t chunk = dueBytes(done, count);
            ssize_t n = ::write(master_, data + done, chunk);
            if (n > 0) {
                std::lock_guard<std::mutex> lk(sim_.m_);
                logLocked(sim_.targetLog_, data + done, static_cast<size_t>(n), rate);
                counts_.bytesToWriter += static_cast<uint64_t>(n);
                done += static_cast<size_t>(n);
                lastProgress = Clock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            // The writer's input queue is full: it does not read (or has gone).
            // A close of the port since this send began: the writer gave up
            // (also when it has opened the port again for a new job).
            pumpEvents();
            if (closes_ != closesAtStart || (closedPending_ && hostOpen_ == 0)) {
                endedByClose_ = true;
                return false;
            }
            if (MsSince(lastProgress) > sim_.cfg_.writeTimeoutMs) return false;
            waitFds(50, true);
        }
        return true;
    }

private:
    std::vector<uint8_t>& areaLocked(FlashArea area) {
        return area == FlashArea::UserMat ? sim_.flash_ : sim_.userBootMat_;
    }
    const std::vector<uint8_t>& areaLocked(FlashArea area) const {
        return area == FlashArea::UserMat ? sim_.flash_ : sim_.userBootMat_;
    }

    void pumpEvents() {
        if (inotify_ < 0) return;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            ssize_t n = ::read(inotify_, buf, sizeof buf);
            if (n <= 0) return;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->mask & IN_OPEN) ++hostOpen_;
                if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                    if (hostOpen_ > 0) --hostOpen_;
                    if (hostOpen_ == 0) {
                        closedPending_ = true;
                        closedSince_ = Clock::now();
                        ++closes_;
                    }
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

    // Reads what the writer sent into the input queue and the host log, under
    // the simulator's lock: a byte is either waiting on the line or logged.
    void fill() {
        if (master_ < 0) return;
        uint8_t buf[4096];
        std::lock_guard<std::mutex> lk(sim_.m_);
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;  // nothing waiting (EAGAIN), or no slave open at all (EIO)
        const uint32_t rate = lineRate();
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) in_.push_back(Incoming{buf[i], rate, now});
        logLocked(sim_.hostLog_, buf, static_cast<size_t>(n), rate);
        sim_.cv_.notify_all();
    }

    void logLocked(std::vector<WireByte>& log, const uint8_t* d, size_t n, uint32_t rate) {
        const int64_t us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0_).count();
        for (size_t i = 0; i < n; ++i) log.push_back(WireByte{d[i], us, rate});
    }

    void waitFds(int ms, bool forWrite) {
        struct pollfd p[3];
        int n = 0;
        if (master_ >= 0) p[n++] = {master_, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        if (inotify_ >= 0) p[n++] = {inotify_, POLLIN, 0};
        if (wake_ >= 0) p[n++] = {wake_, POLLIN, 0};
        poll(p, static_cast<nfds_t>(n), ms);
    }

    // A byte on an asynchronous line at rate is 10 bits long; 0 when not paced.
    Clock::duration byteTime(uint32_t rate) const {
        if (!sim_.cfg_.pace || rate == 0) return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000ull / rate));
    }

    // A byte from the writer: the line is busy with it until its last bit is
    // through. The line clock runs on from deadline to deadline: a late
    // wake-up of this thread is not carried into the next byte.
    void received(const Incoming& in) {
        ++counts_.bytesFromWriter;
        heardSinceSend_ = true;
        if (const auto t = byteTime(in.rate); t > Clock::duration::zero()) lineFree_ = std::max(lineFree_, in.at) + t;
    }

    // When the target may act on a paced line: when the line has brought what
    // it waited for (its own processing takes no time), or now before anything came.
    Clock::time_point readyFrom() const {
        return sim_.cfg_.pace && lineFree_ != Clock::time_point{} ? lineFree_ : Clock::now();
    }

    // Gives each of count bytes to send the time the writer may have it: when
    // its last bit is through on the line (after what the line carries
    // already), or with an adapter's latency, when the burst it joins is
    // handed over, or with a FIFO, when the last byte of its group is through.
    void scheduleSend(size_t count, uint32_t rate) {
        due_.clear();
        const auto t = byteTime(rate);
        if (t == Clock::duration::zero()) return;
        const auto latency = std::chrono::milliseconds(sim_.cfg_.latencyMs);
        auto line = readyFrom();
        for (size_t i = 0; i < count; ++i) {
            line += t;
            if (latency.count() > 0) {
                if (line > burstDue_) burstDue_ = line + latency;
                due_.push_back(burstDue_);
            } else {
                due_.push_back(line);
            }
        }
        lineFree_ = line;
        if (latency.count() == 0) groupAsFifo();
    }

    // Hands the bytes of the send over in groups of fifoBytes, each group
    // when its last byte is through (the send's last byte ends the last group).
    void groupAsFifo() {
        const size_t group = static_cast<size_t>(std::max(1, sim_.cfg_.fifoBytes));
        for (size_t i = 0; i < due_.size(); ++i) due_[i] = due_[std::min((i / group + 1) * group, due_.size()) - 1];
    }

    // How long after its last bit the adapter holds the last byte of the send
    // just scheduled, in microseconds (0 without an adapter latency).
    int64_t lastByteHeld() const {
        if (due_.empty() || sim_.cfg_.latencyMs <= 0) return 0;
        return std::chrono::duration_cast<std::chrono::microseconds>(due_.back() - lineFree_).count();
    }

    // A sleep wakes late (by a tenth of a millisecond and more on a busy
    // machine): the last stretch before a byte is due is spun instead.
    static void sleepUntil(Clock::time_point due) {
        constexpr auto kSpin = std::chrono::microseconds(150);
        if (due - Clock::now() > kSpin) std::this_thread::sleep_until(due - kSpin);
        while (Clock::now() < due) {
        }
    }

    // Sleeps until byte done of the send is due; how many of those up to
    // count are due by then (all when the line is not paced).
    size_t dueBytes(size_t done, size_t count) {
        if (due_.size() != count) return count - done;
        sleepUntil(due_[done]);
        const auto now = Clock::now();
        size_t end = done + 1;
        while (end < count && due_[end] <= now) ++end;
        return end - done;
    }

    Simulator& sim_;
    Clock::time_point t0_;
    int master_ = -1, slave_ = -1, inotify_ = -1, wake_ = -1;
    std::atomic<bool> stop_{false};
    bool gone_ = false;
    std::deque<Incoming> in_;
    // The line model: when the line is free of the bytes that went and came,
    // when the adapter hands over its open burst, when each byte of the send
    // in progress is due, and the job's counts.
    Clock::time_point lineFree_{};
    Clock::time_point burstDue_{};
    std::vector<Clock::time_point> due_;
    bool heardSinceSend_ = false;
    struct Counts {
        uint64_t bytesFromWriter = 0;
        uint64_t bytesToWriter = 0;
        int64_t targetTimeMs = 0;
        int64_t prescribedWaitMs = 0;
        int roundTrips = 0;
        int64_t adapterHoldUs = 0;
    } counts_;
    int hostOpen_ = 0;
    int closes_ = 0;
    bool closedPending_ = false;
    Clock::time_point closedSince_;
    bool jobActive_ = false;
    bool endedByClose_ = false;
    long txIndex_ = 0;
};

// ---- The simulator ------------------------------------------------------------

Simulator::Simulator(Config cfg) : cfg_(std::move(cfg)) {
    flash_.assign(cfg_.romSize, 0xFF);
    userBootMat_.assign(cfg_.userBootMatSize, 0xFF);
}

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
    if (!line_->open(error, &path)) {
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
    if (line_) line_->requestStop();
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
    while (!line_->stopping() && !line_->gone()) {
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
    line.clearClosed();
    line.beginCounting();
    int closes = line.closes();
    int zeros = 0;
    bool matched = false;
    for (;;) {
        ReadResult r = line.readImpl(kForever, Line::CloseMode::Ignore);
        if (!r.ok()) return false;
        if (line.closes() != closes) {
            closes = line.closes();
            line.clearClosed();
            zeros = 0;
            matched = false;
        }
        if (!inBootMode()) continue;  // the board runs its own program, not the boot ROM
        if (!matched) {
            if (r.byte != 0x00) continue;  // noise before the matching
            ++zeros;
            line.matchingPause(100);
            if (cfg_.answerHandshakeOnTry > 0 && zeros >= cfg_.answerHandshakeOnTry) {
                const uint8_t a = cfg_.faults.handshakeAnswer;
                if (!line.sendRaw(&a, 1) && (line.stopping() || line.gone())) return false;
                matched = true;
            }
            continue;
        }
        if (r.byte == 0x55) return true;
        if (r.byte == 0x00) {  // matching again
            line.matchingPause(100);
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
        rom->run(*line_);
    } else {
        rep.outcome = "the simulator has no target for this family";
    }
    if (rep.outcome.empty()) rep.outcome = rep.completed ? "completed" : "ended";
}

void Simulator::endJob() {
    line_->endJob();
    line_->addCounts(current_);
    JobReport rep;
    std::function<void(const JobReport&)> cb;
    {
        std::lock_guard<std::mutex> lk(m_);
        current_.programmedBytes =
            static_cast<size_t>(std::count_if(flash_.begin(), flash_.end(), [](uint8_t b) { return b != 0xFF; }));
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
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                        [&] { return jobsEnded_ >= n || (!running_ && !jobActive_); }) &&
           jobsEnded_ >= n;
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
    auto allRead = [&] { return !line_ || line_->unreadLocked() == 0; };
    cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return allRead() || !running_; });
    return allRead();
}

bool Simulator::waitFlashWrites(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return flashWrites_ >= n; });
}

bool Simulator::disconnected() const {
    std::lock_guard<std::mutex> lk(m_);
    return disconnected_;
}

std::vector<uint8_t> Simulator::flash() const {
    std::lock_guard<std::mutex> lk(m_);
    return flash_;
}

std::vector<uint8_t> Simulator::userBootMat() const {
    std::lock_guard<std::mutex> lk(m_);
    return userBootMat_;
}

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
