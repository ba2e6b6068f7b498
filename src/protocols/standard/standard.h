// The standard boot protocol, whose boot ROM speaks for itself (no writing
// program), with its external-flash and RX v2 hand-overs.
#pragma once

namespace k2 {

class FamilyFlow;

// The standard family's flow.
const FamilyFlow& StandardFamily();

}  // namespace k2
