// Line errors carried in the received bytes themselves: with PARMRK and INPCK
// a POSIX terminal driver puts 0xFF 0x00 before a byte that arrived with a
// framing or parity error (0xFF 0x00 0x00 for a break) and doubles a data
// byte 0xFF. This works on every driver, also on those that keep no error
// counters (USB adapters, pseudo-terminals).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace k2 {

// Turns the marked stream back into data bytes. A byte that came with an
// error stays in the data (as the line delivered it) and counts as an error;
// a mark cut between two reads is completed by the next one.
class LineMarkDecoder {
public:
    // Appends the data bytes of raw to out; true when raw completed a mark
    // of a line error.
    bool Decode(const uint8_t* raw, size_t count, std::vector<uint8_t>& out);
    // Forgets a mark cut short (a new line, or a closed one).
    void Reset() { state_ = State::Data; }

private:
    enum class State { Data, AfterFF, AfterFF00 };
    State state_ = State::Data;
};

}  // namespace k2
