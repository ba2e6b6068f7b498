// The part of the ROM a job wrote, as the summaries after a job name it.
#pragma once

#include <cstdint>
#include <optional>

#include "files/rom_image.h"
#include "link/context.h"

namespace k2 {

struct AddressRange {
    uint32_t first = 0, last = 0;
};

// The first and last address the job wrote: the blocks of its write unit
// (bytes / blocks) that the program uses, from the ROM base on. None when
// nothing was written.
std::optional<AddressRange> WrittenRange(const rom_image_t& rom, int blocks, int64_t bytes, uint32_t romBase);

// The same for the job that just ran on ctx (its ROM image, what it wrote
// and where its ROM image starts on the target).
std::optional<AddressRange> WrittenRangeOfJob(const Context& ctx);

}  // namespace k2
