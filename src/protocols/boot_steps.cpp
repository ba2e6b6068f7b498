#include "protocols/boot_steps.h"

#include <cstdio>

#include "files/file_util.h"

#include "link/link.h"
#include "link/messages.h"
#include "protocols/family.h"

namespace k2 {

namespace {

constexpr int kMatchTries = 11;

std::string DirectoryOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A program that cannot be written: its error, and (where asked) the failed
// status. Always false.
bool Refuse(Context& ctx, const Msg& error, bool failedStatus = false)
{
    ShowError(ctx, Pick(ctx, error));
    if (failedStatus) ShowStatus(ctx, Pick(ctx, kMsgWriteFailed));
    return false;
}

// The command-line file, else the operator's choice; none when cancelled (reported).
std::optional<std::string> ChooseProgramFile(Context& ctx)
{
    if (ctx.CommandLineFile) return ctx.CommandLineFile;
    ShowStatus(ctx, Pick(ctx, kMsgIndicate));
    auto chosen = ctx.op.ChooseSRecordFile(ctx.ProgramDir);
    if (!chosen || chosen->empty()) {
        ShowError(ctx, Pick(ctx, kMsgNotIndicated));
        return std::nullopt;
    }
    return chosen;
}

}  // namespace

LoadOptions UserProgramAddressing(const Context& ctx)
{
    return LoadOptions{ctx.CurrentDeviceCode == "6x04" || ctx.CurrentDeviceCode == "7805", ctx.TopRomBase};
}

std::FILE* OpenUserProgram(Context& ctx, std::string* path)
{
    const auto chosen = ChooseProgramFile(ctx);
    if (!chosen) return nullptr;
    ctx.ProgramDir = DirectoryOf(*chosen);
    // Only a regular file: a FIFO or a device such as /dev/zero would never end.
    std::FILE* file = OpenRegularFile(*chosen);
    if (!file) {
        ShowError(ctx, Pick(ctx, kMsgCannotOpen));
        return nullptr;
    }
    if (!ctx.CommandLineFile) ShowStatus(ctx, "");
    *path = *chosen;
    return file;
}

bool LoadSucceeded(Context& ctx, const LoadResult& loaded, uint32_t romBase, uint32_t romSize)
{
    if (loaded.status == LoadStatus::IllegalRecord) return Refuse(ctx, kMsgIllegal);
    if (loaded.status == LoadStatus::AddressOver) {
        if (loaded.outsideAddress)
            ShowMessageBox(ctx, Format("%08X %08X %08X", *loaded.outsideAddress, romBase, romSize));
        return Refuse(ctx, kMsgAddressOver);
    }
    return true;
}

bool CheckWriteUnitAndLayout(Context& ctx, const cpu_info_t& info, const Msg& unitRefusal)
{
    const CpuTypeRow* row = FindCpuType(info.cpuType);
    if (!row || !AcceptsWriteUnit(*row, info.blockSize)) {
        ShowMessageBox(ctx, Pick(ctx, unitRefusal));
        return false;
    }
    if (!RomLayoutFits(info.blockSize, info.romLast + 1)) {
        ShowMessageBox(ctx, Pick(ctx, kMsgRomLayout));
        return false;
    }
    return true;
}

JobOutcome CancelBeforeErase(Context& ctx)
{
    LinkClose(ctx);
    ctx.op.SetProgressPosition(0);
    ShowStatus(ctx, Pick(ctx, kMsgWriteCanceled));
    return JobOutcome::Of(JobEnd::Cancelled);
}

bool MatchBitRate(Context& ctx)
{
    while (LinkPending(ctx) > 0) LinkReadByte(ctx);
    for (int tries = 0; tries < kMatchTries; ++tries) {
        if (ctx.AbortRequested) return CancelBeforeErase(ctx).Completed();
        if (!LinkWriteByte(ctx, 0x00)) return LinkWriteFailed(ctx);
        Delay100ms(ctx);
        if (LinkPending(ctx) > 0) {
            if (LinkReadByte(ctx) != 0x00) {
                ShowError(ctx, Pick(ctx, kMsgComm1));
                return false;
            }
            return LinkWriteByte(ctx, 0x55) || LinkWriteFailed(ctx);
        }
        if (ctx.LinkFailed) return LinkLost(ctx);
    }
    ShowError(ctx, Pick(ctx, kMsgNoComm));
    return false;
}

bool LoadUserProgram(Context& ctx, const cpu_info_t& info)
{
    std::string path;
    std::FILE* file = OpenUserProgram(ctx, &path);
    if (!file) return false;
    ShowStatus(ctx, Pick(ctx, kMsgReading));
    const uint32_t romSize = info.romLast + 1;
    const LoadResult loaded =
        LoadSRecordFile(*ctx.rom, file, info.blockSize, romSize, info.romBase, UserProgramAddressing(ctx));
    std::fclose(file);
    if (!LoadSucceeded(ctx, loaded, info.romBase, romSize)) return false;
    if (ctx.rom->DataBlockCount == 0) return Refuse(ctx, kMsgNoProgramData, true);
    if (LastPartialBlockUsed(*ctx.rom, info.blockSize, romSize)) return Refuse(ctx, kMsgPartialLastBlock, true);
    return true;
}

void StartWriteProgress(Context& ctx)
{
    ctx.op.SetProgressRange(0, ctx.rom->DataBlockCount);
    ctx.op.SetProgressPosition(0);
    ShowStatus(ctx, Pick(ctx, kMsgWriting));
}

bool LastPartialBlockUsed(const rom_image_t& rom, int unit, uint32_t romSize)
{
    if (unit <= 0) return false;
    const auto u = static_cast<uint32_t>(unit);
    return romSize % u != 0 && rom.BlockUsed(unit, static_cast<int>(romSize / u));
}

std::optional<int> FastRateOf(int index)
{
    if (index < 0 || index >= static_cast<int>(FastRateTable.size())) return std::nullopt;
    return FastRateTable[static_cast<size_t>(index)];
}

}  // namespace k2
