// The RX v2 boot protocol (the boot ROM answers 0xC1 instead of 0xE6).
#pragma once

#include <string>

#include "link/context.h"
#include "link/outcome.h"

namespace k2 {

// Runs from the boot answer 0xC1 with the port open at the page's bit rate;
// every end closes the port.
JobOutcome RunRxv2Boot(Context& ctx, int pageIndex, const std::string& portName);

}  // namespace k2
