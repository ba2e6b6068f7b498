// The RX v2 boot protocol of the RX64M and RX71M targets: a CPU type 1 or 5
// page whose target answers the standard boot handshake with 0xC1.
#pragma once

#include <string>

#include "files/cpu_info.h"
#include "link/context.h"
#include "link/outcome.h"

namespace k2 {

// A page of the standard family that the RX v2 flow serves: one named
// "RX64M" or "RX71M".
bool IsRxv2Page(const cpu_info_t& info);

// Loads the user program of an RX v2 page before the port opens: a unit size
// other than 256 is refused ("Unsupported unit size."); the S-record file
// (plain, or scrambled) goes into the ROM image of 256-byte units and
// ctx.optionArea. False after a reported refusal.
bool LoadRxv2Inputs(Context& ctx, int pageIndex);

// The whole RX v2 write from the target's 0xC1 answer on; the port is open at
// the page's bit rate. Uses the program LoadRxv2Inputs loaded (and loads it
// first, before anything is sent, when it was not). Every end closes the port.
JobOutcome RunRxv2Boot(Context& ctx, int pageIndex, const std::string& portName);

}  // namespace k2
