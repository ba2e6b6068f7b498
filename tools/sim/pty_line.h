// The simulator's pseudo-terminal: the writer opens the slave device, the
// target reads and writes the master side. The simulator keeps a descriptor of
// the slave open itself, so the writer may close and reopen the device (a
// switch to the fast rate, the next job) without the line hanging up; it sees
// the writer's opens and closes through inotify. Every wait ends early when
// the simulator is stopping.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace k2sim {

class PtyLine {
public:
    using Clock = std::chrono::steady_clock;

    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Opens the pair, raw 8N1 at 9600 until the writer sets its own rate;
    // *path is the slave device, e.g. "/dev/pts/7". False with a reason.
    bool open(std::string* error, std::string* path);
    // Wakes every wait and ends it: the simulator is stopping. Any thread.
    void requestStop();
    bool stopping() const { return stop_; }
    bool gone() const { return gone_; }  // hung up for good

    // Takes what the writer sent and waits on the line, up to size bytes: how
    // many (0 when nothing waits, or when no slave descriptor is open at all).
    size_t readSome(uint8_t* buf, size_t size);
    // Hands bytes to the writer's side: how many the line took, 0 when its
    // queue is full, -1 when the line failed.
    ssize_t writeSome(const uint8_t* data, size_t count);
    // Bytes from the writer that wait on the line, not taken yet.
    size_t unreadFromWriter() const;
    // The bit rate the writer has set on its side, 0 when unknown.
    uint32_t lineRate() const;
    // Waits up to ms for bytes from the writer (forWrite: for room towards
    // it), an open or close of the device, or a stop.
    void waitFds(int ms, bool forWrite);
    // Sleeps until ms after start; false when the simulator is stopping.
    bool sleepFrom(Clock::time_point start, int ms);

    // The writer's opens and closes of the device, as the events read so far
    // tell them (pumpEvents reads those waiting).
    void pumpEvents();
    bool watchesOpens() const { return inotify_ >= 0; }
    bool writerHasItOpen() const { return hostOpen_ > 0; }
    int closes();  // the writer closed its last descriptor, so often; pumps first
    bool closedPending() const { return closedPending_; }  // such a close not yet dealt with
    Clock::time_point closedSince() const { return closedSince_; }
    void clearClosed() { closedPending_ = false; }

    // Waits (2 s at most) until the writer's side has taken what the target
    // sent: a hang-up discards the writer's unread input.
    void waitSentTaken();
    // Closes the line for good: the writer sees the device hang up.
    void hangUp();
    // Drops what the target sent that the writer has not read (a board reset
    // between jobs).
    void discardUnreadByWriter();

private:
    int master_ = -1, slave_ = -1, inotify_ = -1, wake_ = -1;
    std::atomic<bool> stop_{false};
    bool gone_ = false;
    int hostOpen_ = 0;
    int closes_ = 0;
    bool closedPending_ = false;
    Clock::time_point closedSince_;
};

}  // namespace k2sim
