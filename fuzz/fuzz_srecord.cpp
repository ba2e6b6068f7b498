// Fuzz target: S-record text into every block map, from a file and from memory.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "files/rom_image.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static k2fuzz::Quiet quiet;
    k2::Context& ctx = quiet.ctx;
    if (size < 2) return 0;
    static const int kUnits[] = {32, 128, 256, 8192, 64};
    const int unit = kUnits[data[0] % 5];
    const uint32_t romSize = (data[1] & 0x80) ? 0x100000u >> (data[1] & 7) : 0x40000u;
    const uint32_t base = (data[1] & 0x40) ? 0xFFF80000u : 0;
    ctx.CurrentDeviceCode = (data[1] & 0x20) ? "6x04" : "";
    ctx.TopRomBase = 0u - romSize;
    data += 2;
    size -= 2;

    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (size == 0) f = std::tmpfile();
    if (!f) return 0;
    int r = k2::LoadSRecordFile(ctx, f, unit, romSize, base);
    std::fclose(f);
    if (r < 0 || r > 2) __builtin_trap();

    // The same text held in memory, as the flows that descramble use it.
    auto& rom = *ctx.rom;
    size_t n = size < rom.ReadBackBuffer.size() ? size : rom.ReadBackBuffer.size();
    std::memcpy(rom.ReadBackBuffer.data(), data, n);
    rom.MemorySource = true;
    rom.MemoryPosition = 0;
    rom.MemoryLength = static_cast<uint32_t>(n);
    k2::SplitWindow window;
    window.low = 0x1000;
    window.high = 0x1FFF;
    window.sink = [](uint32_t, uint8_t) {};
    r = k2::LoadSRecordFileSplit(ctx, nullptr, unit, romSize, base, window);
    rom.MemorySource = false;
    if (r < 0 || r > 2) __builtin_trap();
    return 0;
}
