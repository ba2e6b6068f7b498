/*
 * Plays the far end of a serial line from a queue of steps. Each call looks only at the front step
 * and takes it if its kind fits, so a step of another kind holds back everything behind it.
 * Arrived bytes collect in arrived_, where readPos_ marks how far Read has come, while writes and
 * modem-line changes are logged for later inspection.
 */
#include "platform/memory_serial_port.h"

#include <algorithm>
#include <utility>

namespace k2 {

void MemorySerialPort::AddReply(std::vector<uint8_t> bytes) { script_.push_back({StepKind::Reply, std::move(bytes)}); }

void MemorySerialPort::AddMore(std::vector<uint8_t> bytes) { script_.push_back({StepKind::More, std::move(bytes)}); }

void MemorySerialPort::AddLineError() { script_.push_back({StepKind::LineError, {}}); }

void MemorySerialPort::AddWriteFailure() { script_.push_back({StepKind::WriteFailure, {}}); }

void MemorySerialPort::AddOpenFailure() { script_.push_back({StepKind::OpenFailure, {}}); }

bool MemorySerialPort::Arrive(StepKind kind) {
    if (!NextIs(kind)) return false;
    // This refers into the front step, so the bytes are copied out before pop_front destroys it.
    const std::vector<uint8_t>& bytes = script_.front().bytes;
    arrived_.insert(arrived_.end(), bytes.begin(), bytes.end());
    if (kind == StepKind::LineError) lineError_ = true;
    script_.pop_front();
    return true;
}

bool MemorySerialPort::Open(const std::string&, int bitRate, PortOpenFailure* why) {
    // Comes first, so even a failed open drops the old connection's unread bytes and leaves the
    // port closed.
    Close();
    if (NextIs(StepKind::OpenFailure)) {
        script_.pop_front();
        if (why) *why = PortOpenFailure{PortOpenFailure::OpenDevice, "No such device"};
        return false;
    }
    open_ = true;
    bitRate_ = bitRate;
    ++openCount_;
    return true;
}

void MemorySerialPort::Close() {
    open_ = false;
    arrived_.clear();
    readPos_ = 0;
    lineError_ = false;
}

int MemorySerialPort::Pending(bool* lineError) {
    if (lineError) *lineError = open_ && lineError_;
    if (!open_) return 0;
    // An error is reported once; a call that passes null uses it up too.
    lineError_ = false;
    return static_cast<int>(unread());
}

int MemorySerialPort::Read(uint8_t* buf, int max) {
    if (!open_ || max <= 0) return 0;
    const size_t n = std::min(unread(), static_cast<size_t>(max));
    std::copy_n(arrived_.begin() + static_cast<long>(readPos_), n, buf);
    readPos_ += n;
    // Starting over once all is read keeps the buffer from growing through a long exchange.
    if (readPos_ == arrived_.size()) {
        arrived_.clear();
        readPos_ = 0;
    }
    return static_cast<int>(n);
}

bool MemorySerialPort::Write(const uint8_t* buf, int count) {
    if (!open_) return false;
    // Steps due without a write go first, since one left at the front would hide the failure or
    // reply meant for this write.
    while (ArriveUnasked()) {}
    if (NextIs(StepKind::WriteFailure)) {
        script_.pop_front();
        return false;
    }
    written_.insert(written_.end(), buf, buf + std::max(count, 0));
    // Takes at most one reply, and none when another kind of step is next; the write succeeds
    // either way.
    Arrive(StepKind::Reply);
    return true;
}

void MemorySerialPort::WaitReadable(int) {
    // With bytes still unread the script stays put, so the host sees them before the next step
    // arrives.
    if (open_ && unread() == 0) ArriveUnasked();
}

bool MemorySerialPort::SetModemLine(ModemLine line, bool asserted, std::string* why) {
    if (!open_) {
        if (why) *why = "the port is closed";
        return false;
    }
    // The size of written_ places the change among the sent bytes: after three bytes,
    // writtenBefore is 3.
    modemChanges_.push_back({line, asserted, written_.size(), openCount_});
    return true;
}

}  // namespace k2
