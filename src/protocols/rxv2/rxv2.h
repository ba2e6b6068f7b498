// The RX v2 boot protocol of the RX64M and RX71M targets: a CPU type 1 or 5
// page whose target answers the standard boot handshake with 0xC1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/cpu_info.h"
#include "link/context.h"
#include "link/outcome.h"

namespace k2 {

// A page of the standard family that the RX v2 flow serves: one named
// "RX64M" or "RX71M".
bool IsRxv2Page(const cpu_info_t& info);

// What an RX v2 page's loading keeps besides the ROM image: the option area
// (target addresses 00120040 to 0012006F) as the user program gives it, 0xFF
// where it gives nothing.
struct Rxv2Inputs {
    std::vector<uint8_t> optionArea;
};

// Loads the user program of an RX v2 page before the port opens: a unit size
// other than 256 is refused ("Unsupported unit size."); the S-record file
// (plain, or scrambled) goes into the ROM image of 256-byte units and
// inputs.optionArea. False after a reported refusal.
[[nodiscard]] bool LoadRxv2Inputs(Context& ctx, int pageIndex, Rxv2Inputs& inputs);

// The whole RX v2 write from the target's 0xC1 answer on; the port is open at
// the page's bit rate. Writes what LoadRxv2Inputs loaded; inputs null: the
// page is none of RX v2's, and the write is refused. Every end closes the port.
JobOutcome RunRxv2Boot(Context& ctx, const Rxv2Inputs* inputs, int pageIndex, const std::string& portName);

}  // namespace k2
