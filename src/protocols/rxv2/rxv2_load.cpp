// The RX v2 page and its user program, loaded before the port opens.
#include <cstdio>

#include "files/file_util.h"
#include "files/scramble.h"
#include "link/link.h"
#include "link/messages.h"
#include "protocols/boot_steps.h"
#include "protocols/rxv2/rxv2.h"
#include "protocols/rxv2/rxv2_packet.h"

namespace k2 {

namespace {

constexpr int kUnit = 256;

// A program that cannot be written: its error and the failed status. Always false.
bool RefuseProgram(Context& ctx, const Msg& error)
{
    ShowError(ctx, Pick(ctx, error));
    ShowStatus(ctx, Pick(ctx, kMsgWriteFailed));
    return false;
}

// Reads a scrambled S-record file whole into ReadBackBuffer and descrambles it
// there; the loader then reads the plain text from memory. False after a
// reported failure.
bool TakeScrambledProgram(Context& ctx, const std::string& path)
{
    rom_image_t& rom = *ctx.rom;
    size_t length = 0;
    FileReadInfo why;
    if (!ReadWholeFileInto(path, rom.ReadBackBuffer.data(), rom.ReadBackBuffer.size(), length, nullptr, &why)) {
        ShowError(ctx, why.error == FileReadError::kTooLarge ? FileReadErrorText(path, why, ctx.EnglishMode)
                                                             : Pick(ctx, kMsgCannotOpen));
        return false;
    }
    const int plain = DescrambleFile(rom.ReadBackBuffer.data(), length, ScrambleKeyForName(FileNamePart(path)));
    if (plain < 1) {
        ShowError(ctx, Pick(ctx, kMsgRxv2Decoding));
        return false;
    }
    rom.MemorySource = true;
    rom.MemoryPosition = 0;
    rom.MemoryLength = static_cast<uint32_t>(plain);
    return true;
}

}  // namespace

bool IsRxv2Page(const cpu_info_t& info)
{
    return (info.cpuType == 1 || info.cpuType == 5) && (info.cpuName == "RX64M" || info.cpuName == "RX71M");
}

bool LoadRxv2Inputs(Context& ctx, int pageIndex)
{
    const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
    ctx.optionArea.clear();
    if (info.blockSize != kUnit) {
        ShowError(ctx, Pick(ctx, kMsgRxv2UnitSize));
        return false;
    }
    const uint32_t romSize = info.romLast + 1;
    if (!RomLayoutFits(kUnit, romSize)) {
        ShowMessageBox(ctx, Pick(ctx, kMsgRomLayout));
        return false;
    }
    // The loader's addressing rules read these.
    ctx.CurrentDeviceCode = info.programFile;
    ctx.TopRomBase = ~info.romLast;

    std::string path;
    std::FILE* file = OpenUserProgram(ctx, &path);
    if (!file) return false;
    if (std::fgetc(file) == kScrambleTagFirstByte) {
        std::fclose(file);
        file = nullptr;
        if (!TakeScrambledProgram(ctx, path)) return false;
    } else {
        std::rewind(file);
    }

    ShowStatus(ctx, Pick(ctx, kMsgReading));
    const auto blk = NewRxv2ControlBlock(ctx, pageIndex, "");
    SplitWindow window;
    blk->option_area_init(blk->option_area.data(), &window.low, &window.high);
    bool optionAreaGiven = false;
    window.sink = [&](uint32_t address, uint8_t byte) {
        blk->option_area_store(blk->option_area.data(), address, byte);
        optionAreaGiven = true;
    };
    const LoadResult loaded =
        LoadSRecordFileSplit(*ctx.rom, file, kUnit, romSize, info.romBase, UserProgramAddressing(ctx), window);
    if (file) std::fclose(file);
    ctx.rom->MemorySource = false;

    if (!LoadSucceeded(ctx, loaded, info.romBase, romSize)) return false;
    if (ctx.rom->DataBlockCount == 0 && !optionAreaGiven) return RefuseProgram(ctx, kMsgRxv2NoProgramData);
    if (LastPartialBlockUsed(*ctx.rom, kUnit, romSize)) return RefuseProgram(ctx, kMsgPartialLastBlock);
    ctx.optionArea.assign(blk->option_area.begin(), blk->option_area.end());
    return true;
}

}  // namespace k2
