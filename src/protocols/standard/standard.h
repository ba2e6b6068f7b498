// The standard boot protocol, whose boot ROM speaks for itself (no writing
// program), with its external-flash and RX v2 hand-overs.
#pragma once

#include <cstdint>
#include <string>

#include "link/context.h"
#include "link/outcome.h"
#include "protocols/rxv2/rxv2.h"

namespace k2 {

class FamilyFlow;

// The standard family's flow.
const FamilyFlow& StandardFamily();

// Runs from the boot ROM's answer to 0x55 (nothing of it read yet) with the
// port open at the page's bit rate: the standard exchange, whose image starts
// at imageBase, or the hand-over to RX v2 when the target answers as RX v2
// (with rxv2 what an RX v2 page's loading prepared; null for any other page,
// which RX v2 refuses). Every end closes the port, except the internal error
// of a fast-rate index outside the table (a message only).
JobOutcome RunStandardBoot(Context& ctx, uint32_t imageBase, const Rxv2Inputs* rxv2, int pageIndex,
                           const std::string& portName);

// The external-flash variant from the boot answer on: block list, erase of
// the blocks the program touches, 8 KiB transfer, the target's write phase,
// the sum check and the verify. Its texts are Japanese in both languages.
JobOutcome RunExtFlashBoot(Context& ctx, int pageIndex, const std::string& portName);

}  // namespace k2
