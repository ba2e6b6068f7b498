// Boot-mode entry by the modem lines: a board whose reset and boot-mode pins
// hang on the adapter's DTR and RTS is reset into its boot ROM by a short
// sequence of line changes and pauses, given as text such as
// "-rts,dtr,50,-dtr,100" (assert with the line's name, release with a '-' in
// front, a pause as milliseconds).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace k2 {

struct ResetStep {
    enum Kind { Line, Pause } kind = Pause;
    ModemLine line = ModemLine::Dtr;
    bool asserted = false;
    int ms = 0;  // Pause
    bool operator==(const ResetStep&) const = default;
};

// The longest pause a step may ask for, and the longest all the pauses of one
// sequence may last together: a sequence always ends within seconds.
constexpr int kMaxResetPauseMs = 10000;
constexpr int kMaxResetSequenceMs = 10000;

// The steps of a sequence; blanks around a step are allowed, letters in any
// case. An empty text is the empty sequence. A malformed one gives nothing and
// *error names the bad step: "step 3 'dtx' is not dtr, -dtr, rts, -rts or a
// pause in milliseconds (0 to 10000, all pauses at most 10000 together)", or
// "step 4 '6000' makes the pauses last 12000 ms; all pauses together may last
// at most 10000 ms".
std::optional<std::vector<ResetStep>> ParseResetSequence(const std::string& text, std::string* error);

}  // namespace k2
