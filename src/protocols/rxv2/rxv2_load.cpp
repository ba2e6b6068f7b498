// The RX v2 page and its user program, loaded before the port opens.
#include <cstdio>

#include "files/file_util.h"
#include "files/scramble.h"
#include "link/link.h"
#include "link/messages.h"
#include "protocols/boot_steps.h"
#include "protocols/flow_texts.h"
#include "protocols/rxv2/rxv2.h"
#include "protocols/rxv2/rxv2_packet.h"
#include "protocols/rxv2/rxv2_texts.h"
#include "protocols/standard/standard_frames.h"

namespace k2 {

namespace {

// Must equal the unit of the write flow, which walks the ROM image in the same units.
constexpr int kUnit = 256;

}  // namespace

bool IsRxv2Page(const cpu_info_t& info) { return info.cpuName == "RX64M" || info.cpuName == "RX71M"; }

bool LoadRxv2Inputs(Context& ctx, int pageIndex, Rxv2Inputs& inputs) {
    const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
    inputs.optionArea.clear();
    if (info.blockSize != kUnit) {
        ShowError(ctx, Pick(ctx.language(), kMsgRxv2UnitSize));
        return false;
    }
    const uint32_t romSize = info.romLast + 1;
    if (!RomLayoutFits(kUnit, romSize)) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgRomLayout));
        return false;
    }
    const UserProgramOptions options{
        .mayBeScrambled = true,
        .language = TextLanguage::ByEnglishMode,
        .addressing = LoadOptions{FindDeviceRow(info.programFile).topAligned, ~info.romLast}};
    std::FILE* file = nullptr;
    if (!OpenUserProgram(ctx, options, &file)) return false;

    ShowStatus(ctx, Pick(ctx.language(), kMsgReading));
    const auto blk = NewRxv2ControlBlock(ctx, pageIndex, "");
    SplitWindow window;
    blk->option_area_init(blk->option_area.data(), &window.low, &window.high);
    bool optionAreaGiven = false;
    window.sink = [&](uint32_t address, uint8_t byte) {
        blk->option_area_store(blk->option_area.data(), address, byte);
        optionAreaGiven = true;
    };
    const LoadResult loaded =
        LoadSRecordFileSplit(*ctx.rom, file, kUnit, romSize, info.romBase, ProgramLoadOptions(ctx, options), window);
    if (file) std::fclose(file);
    ctx.rom->MemorySource = false;

    if (!LoadSucceeded(ctx, loaded, info.romBase, romSize)) return false;
    if (ctx.rom->DataBlockCount == 0 && !optionAreaGiven) return RefuseProgram(ctx, kMsgRxv2NoProgramData);
    if (!ApplyImagePatches(ctx, kUnit, romSize, info.romBase, ProgramLoadOptions(ctx, options))) return false;
    if (LastPartialBlockUsed(*ctx.rom, kUnit, romSize)) return RefusePartialLastBlock(ctx, kUnit, romSize);
    inputs.optionArea.assign(blk->option_area.begin(), blk->option_area.end());
    return true;
}

}  // namespace k2
