// A serial port over memory: the far end is a script held in memory, and what
// the host writes is kept. For running the protocol families without a line
// (fuzzing their reply readers, tests that need no pseudo-terminal).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace k2 {

// The script is a queue of steps, taken in order. A reply is the far end's
// answer to the host's next write: its bytes arrive (become readable) with
// that write. More bytes arrive when the host waits for input with nothing
// unread: the rest of a long answer, or what the far end sends on its own
// (one step a wait; a write first brings every such step still ahead of it).
// A line error arrives like more bytes and is reported by the next Pending. A
// write failure makes the write that meets it fail; an open failure, the open
// that meets it. Once the script is used up the far end is silent: Pending
// gives 0 and WaitReadable returns at once, so every wait of the host ends on
// its own time-out and never sleeps. Closing the port drops what arrived and
// was not read; the script goes on after a reopen.
class MemorySerialPort final : public SerialPort {
public:
    void AddReply(std::vector<uint8_t> bytes);
    void AddMore(std::vector<uint8_t> bytes);
    void AddLineError();
    void AddWriteFailure();
    void AddOpenFailure();

    // Every byte the host wrote (writes that failed add nothing).
    const std::vector<uint8_t>& Written() const { return written_; }
    // A modem-line change the host made, with how many bytes it had written
    // before it and the open it was made in (1 for the first).
    struct ModemChange {
        ModemLine line = ModemLine::Dtr;
        bool asserted = false;
        size_t writtenBefore = 0;
        int open = 0;
        bool operator==(const ModemChange&) const = default;
    };
    const std::vector<ModemChange>& ModemChanges() const { return modemChanges_; }

    // The rate of the last successful open; 0 before one.
    int BitRate() const { return bitRate_; }
    int OpenCount() const { return openCount_; }
    // The script is used up and every byte of it was read.
    bool Exhausted() const { return script_.empty() && unread() == 0; }

    bool Open(const std::string& name, int bitRate, PortOpenFailure* why) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    int Pending(bool* lineError) override;
    int Read(uint8_t* buf, int max) override;
    bool Write(const uint8_t* buf, int count) override;
    void WaitReadable(int ms) override;
    bool SetModemLine(ModemLine line, bool asserted, std::string* why) override;

private:
    enum class StepKind { Reply, More, LineError, WriteFailure, OpenFailure };
    struct Step {
        StepKind kind = StepKind::Reply;
        std::vector<uint8_t> bytes;
    };
    // Takes the next step in when it is of that kind; false when it is not.
    bool Arrive(StepKind kind);
    // Takes the next step in when it comes without a write: more bytes or a line error.
    bool ArriveUnasked() { return Arrive(StepKind::More) || Arrive(StepKind::LineError); }
    bool NextIs(StepKind kind) const { return !script_.empty() && script_.front().kind == kind; }
    size_t unread() const { return arrived_.size() - readPos_; }

    std::deque<Step> script_;
    std::vector<uint8_t> arrived_;
    size_t readPos_ = 0;
    bool lineError_ = false;
    bool open_ = false;
    int bitRate_ = 0;
    int openCount_ = 0;
    std::vector<uint8_t> written_;
    std::vector<ModemChange> modemChanges_;
};

}  // namespace k2
