/*
 * Turns a job's count of blocks and bytes into the span of target addresses they cover.
 */
#include "job/written_range.h"

namespace k2 {

std::optional<AddressRange> WrittenRange(const rom_image_t& rom, int blocks, int64_t bytes, uint32_t romBase) {
    // Also keeps the division below from dividing by zero.
    if (blocks <= 0) return std::nullopt;
    const int unit = static_cast<int>(bytes / blocks);
    std::optional<int> first, last;
    for (int b = 0; b < rom_image_t::Capacity(unit); ++b)
        if (rom.BlockUsed(unit, b)) {
            if (!first) first = b;
            last = b;
        }
    if (!first) return std::nullopt;
    const auto u = static_cast<uint32_t>(unit);
    // Unused blocks in between are included: unit 0x100, base 0x1000 and used blocks 2 and 5 give
    // 0x1200 to 0x15FF.
    return AddressRange{romBase + static_cast<uint32_t>(*first) * u,
                        romBase + static_cast<uint32_t>(*last + 1) * u - 1};
}

std::optional<AddressRange> WrittenRangeOfJob(const Context& ctx) {
    if (!ctx.rom) return std::nullopt;
    return WrittenRange(*ctx.rom, ctx.written.blocks, ctx.written.bytes, ctx.written.imageBase);
}

}  // namespace k2
