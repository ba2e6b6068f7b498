// Fuzz target: a whole RX v2 write job (an "RX71M" page of CPU type 1)
// against a far end that answers whatever the input says, through a serial
// port over memory: the boot answer 0xC1, then every answer frame of the link
// set-up, the protection checks, the erase, the data frames and the read
// requests of the verify. The input's layout and what is checked: harness.h.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    k2fuzz::RunBootRomJob(k2fuzz::BootRomKind::Rxv2, data, size);
    return 0;
}
