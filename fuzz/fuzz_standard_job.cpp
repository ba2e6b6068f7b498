// Fuzz target: a whole write job of the standard boot ROM (CPU types 1 and 5,
// device "2201") and of its external-flash variant (device "1000") against a
// far end that answers whatever the input says, through a serial port over
// memory: the boot answer, the inquiry and its device list, the selections'
// and the bit-rate switch's answers, the erase, programming and transfer
// answers, the external flash's block list and sum, and the memory reads of
// the verify. The input's layout and what is checked: harness.h.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    k2fuzz::RunBootRomJob(k2fuzz::BootRomKind::Standard, data, size);
    return 0;
}
