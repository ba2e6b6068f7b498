// Fuzz target: a whole write job of the classic and command families (CPU
// types 0, 2, 4 and 10) against a far end that answers whatever the input
// says, through a serial port over memory (the input's layout:
// harness.h). Every job must end, with the port closed, and its
// outcome must agree with what the target sent.
#include <cstdint>
#include <memory>
#include <span>

#include "job/write_job.h"
#include "link/link.h"
#include "link/messages.h"
#include "link/operator.h"
#include "protocols/flow_texts.h"
#include "harness.h"

namespace {

// A verify that passed saw every written block come back as the image holds it.
bool ReadBackMatchesImage(const k2::rom_image_t& rom, int unit) {
    for (uint32_t b = 0; b < k2fuzz::kRomSize / static_cast<uint32_t>(unit); ++b) {
        if (!rom.BlockUsed(unit, static_cast<int>(b))) continue;
        const uint8_t* data = rom.BlockData(unit, static_cast<int>(b));
        for (int k = 0; k < unit; ++k)
            if (rom.ReadBackBuffer[b * static_cast<uint32_t>(unit) + static_cast<uint32_t>(k)] != data[k]) return false;
    }
    return true;
}

// A reported difference names a byte of the ROM that was read back as said
// and differs from the image (erased bytes of unused blocks count as 0xFF).
bool DifferenceIsReal(const k2::rom_image_t& rom, int unit, const k2::JobOutcome& outcome) {
    const uint32_t at = outcome.verifyAddress;
    if (at >= k2fuzz::kRomSize || rom.ReadBackBuffer[at] != outcome.verifyData) return false;
    const int block = static_cast<int>(at / static_cast<uint32_t>(unit));
    const uint8_t expected =
        rom.BlockUsed(unit, block) ? rom.BlockData(unit, block)[at % static_cast<uint32_t>(unit)] : 0xFF;
    return expected != outcome.verifyData;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static k2::SilentOperator op;
    static k2::MemorySettingsStore store;
    static k2::Context& ctx = *new k2::Context(op, store, nullptr);  // its ROM image is 14 MiB: made once

    auto owned = std::make_unique<k2::MemorySerialPort>();
    k2::MemorySerialPort& port = *owned;
    k2fuzz::LoadScript(port, std::span<const uint8_t>(data + 1, size - 1));
    ctx.serial.port = std::move(owned);
    k2fuzz::UseMemoryTiming(ctx);
    const k2fuzz::JobChoice choice = k2fuzz::ChoiceOf(data[0]);
    k2::PageControls page = k2fuzz::PrepareJob(ctx, store, choice);
    page.portName = "memory";
    op.last.clear();

    const k2::JobOutcome outcome = k2::RunWriteJob(ctx, page);

    if (k2::LinkIsOpen(ctx) || ctx.jobRunning) __builtin_trap();
    // Refused means refused before the port was opened.
    if (outcome.end == k2::JobEnd::Refused && port.OpenCount() != 0) __builtin_trap();
    // The operator is told that the job completed exactly when it did.
    if (outcome.Completed() != (op.last == k2::Pick(ctx.language(), k2::kMsgFinished))) __builtin_trap();
    const int unit = k2fuzz::BlockSizeOf(choice);
    if (outcome.Completed() && choice.verify && !ReadBackMatchesImage(*ctx.rom, unit)) __builtin_trap();
    if (outcome.end == k2::JobEnd::VerifyDifference && !DifferenceIsReal(*ctx.rom, unit, outcome)) __builtin_trap();
    return 0;
}
