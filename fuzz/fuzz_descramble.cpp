// Fuzz target: scrambled containers of any content, in a buffer of exactly
// their size (the sanitizer catches any access outside it).
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buf(data, data + size);
    const uint32_t key = k2::ScrambleKeyForName("K2SIMCMD4.BIN");
    int r = k2::DescrambleFile(buf.data(), buf.size(), key);
    if (r > static_cast<int>(size)) __builtin_trap();
    // A container made by the producer always comes back whole.
    if (size < 8192) {
        auto packed = k2::ScrambleData(std::vector<uint8_t>(data, data + size), key);
        if (!packed.empty()) {
            int plain = k2::DescrambleFile(packed.data(), packed.size(), key);
            if (plain != static_cast<int>(size) || std::memcmp(packed.data(), data, size) != 0) __builtin_trap();
        }
    }
    return 0;
}
