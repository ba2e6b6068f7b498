// The write job: validation, port, reset prompt, bit-rate matching, and the
// hand-over to the page's protocol family.
#pragma once

#include "link/context.h"
#include "link/messages.h"
#include "link/outcome.h"

namespace k2 {

// Runs one write job for the active page (ctx.activePage) with the values of
// its controls, and returns how it ended (the operator has seen it in the
// status line and the boxes). The port is closed on every end. A call while a
// job runs does nothing and returns Refused.
JobOutcome RunWriteJob(Context& ctx, const PageControls& page);

// Checks the active page and fills JobSettings; false ends the job.
bool ValidatePage(Context& ctx, const PageControls& page);

// The ranges the job holds the stored link values to.
constexpr int kMaxTimeOutSeconds = 3600;  // TimeOut1, TimeOut2: 0..3600
constexpr int kMaxTransSize = 11;         // 0..11: units of 1 to 2048 bytes
constexpr int kMaxTimeOutBi = 2;          // 0..2: x1, x2, x4

// Reads the nine "Setting" values of the store into ctx.link (with defaults);
// the time-outs, TransSize and TimeOutBi held to the ranges above. PortNo is
// taken as stored: one outside 0..29 is refused when the job names its port.
void ReadLinkSettings(Context& ctx);

// The job's port: when PortSet, PortNo's entry or, with PortNo -1, the device
// path typed for every page (PortName); else a typed device path, else the
// page's list entry; empty for an index outside 0..29.
std::string PortNameOf(const Context& ctx, const PageControls& page);

}  // namespace k2
