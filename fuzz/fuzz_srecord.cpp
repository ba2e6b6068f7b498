// Fuzz target: S-record or Intel HEX text (or, with a layout bit, a plain
// binary) into every block map, from bytes in memory and from the image's
// read-back buffer, with the RX v2 twin.
#include <cstdint>
#include <cstring>
#include <span>

#include "files/rom_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static k2::rom_image_t& rom = *new k2::rom_image_t();  // about 14 MiB, once
    if (size < 2) return 0;
    static const int kUnits[] = {32, 128, 256, 8192, 64};
    const int unit = kUnits[data[0] % 5];
    const uint32_t romSize = (data[1] & 0x80) ? 0x100000u >> (data[1] & 7) : 0x40000u;
    const uint32_t base = (data[1] & 0x40) ? 0xFFF80000u : 0;
    k2::LoadOptions options{(data[1] & 0x20) != 0, 0u - romSize};
    if (data[1] & 0x10) options.binaryBase = (data[1] & 0x08) ? base + 0x100 : 0x3FF00u;
    data += 2;
    size -= 2;

    const k2::LoadResult fromBytes =
        k2::LoadSRecordBytes(rom, std::span<const uint8_t>(data, size), unit, romSize, base, options);
    if (fromBytes.outsideAddress && (fromBytes.status != k2::LoadStatus::AddressOver || base == 0)) __builtin_trap();
    const int blocks = rom.DataBlockCount;

    // The same text held in the read-back buffer loads the same way.
    size_t n = size < rom.ReadBackBuffer.size() ? size : rom.ReadBackBuffer.size();
    std::memcpy(rom.ReadBackBuffer.data(), data, n);
    rom.MemorySource = true;
    rom.MemoryPosition = 0;
    rom.MemoryLength = static_cast<uint32_t>(n);
    const k2::LoadResult fromBuffer = k2::LoadSRecordFile(rom, nullptr, unit, romSize, base, options);
    if (n == size && (fromBuffer.status != fromBytes.status || fromBuffer.outsideAddress != fromBytes.outsideAddress ||
                      rom.DataBlockCount != blocks))
        __builtin_trap();

    k2::SplitWindow window;
    window.low = 0x1000;
    window.high = 0x1FFF;
    window.sink = [](uint32_t, uint8_t) {};
    rom.MemoryPosition = 0;
    (void)k2::LoadSRecordFileSplit(rom, nullptr, unit, romSize, base, options, window);
    rom.MemorySource = false;
    return 0;
}
