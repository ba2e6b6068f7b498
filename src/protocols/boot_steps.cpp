#include "protocols/boot_steps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/file_util.h"
#include "files/scramble.h"
#include "files/sha256.h"

#include "link/link.h"
#include "platform/file_system.h"
#include "link/messages.h"
#include "protocols/family.h"
#include "protocols/flow_texts.h"

namespace k2 {

namespace {

constexpr int kMatchTries = 11;

std::string DirectoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The command-line file, else the operator's choice; none when cancelled (reported).
std::optional<std::string> ChooseProgramFile(Context& ctx, TextLanguage lang) {
    if (ctx.CommandLineFile) return ctx.CommandLineFile;
    ShowStatus(ctx, Pick(ctx.language(), kMsgIndicate, lang));
    auto chosen = ctx.op.ChooseSRecordFile(ctx.ProgramDir);
    if (!chosen || chosen->empty()) {
        ShowError(ctx, Pick(ctx.language(), kMsgNotIndicated, lang));
        return std::nullopt;
    }
    return chosen;
}

// A program that cannot be written: its error, and (where asked) the failed
// status. Always false.
bool Refuse(Context& ctx, const Msg& error, TextLanguage lang, bool failedStatus = false) {
    ShowError(ctx, Pick(ctx.language(), error, lang));
    if (failedStatus) ShowStatus(ctx, Pick(ctx.language(), kMsgWriteFailed, lang));
    return false;
}

// Reads a scrambled file whole into the read-back buffer (a file larger than
// the buffer is refused before it is read), descrambles it there and points
// the loader at the plain program. False when any of that fails.
bool DescrambleIntoReadBack(rom_image_t& rom, const std::string& path) {
    size_t length = 0;
    if (!ReadWholeFileInto(path, rom.ReadBackBuffer.data(), rom.ReadBackBuffer.size(), length)) return false;
    const int plain = DescrambleFile(rom.ReadBackBuffer.data(), length, ScrambleKeyForName(FileNamePart(path)));
    if (plain < 1) return false;
    rom.MemorySource = true;
    rom.MemoryPosition = 0;
    rom.MemoryLength = static_cast<uint32_t>(plain);
    return true;
}

// A scrambled program starts with the container's tag: a program in text form
// with its first byte; a plain binary, whose first byte may be anything, with
// the whole tag "QPRZ". Leaves the file at its start.
bool StartsScrambled(std::FILE* file, bool binary) {
    static constexpr char kTag[] = {static_cast<char>(kScrambleTagFirstByte), 'P', 'R', 'Z'};
    const size_t length = binary ? sizeof kTag : 1;
    char head[sizeof kTag] = {};
    const bool tagged = std::fread(head, 1, length, file) == length && std::memcmp(head, kTag, length) == 0;
    std::rewind(file);
    return tagged;
}

// The system's reason ("No such file or directory"), or what the path is
// when it is no regular file; err is the system's error from the opening.
std::string WhyNotOpened(const std::string& path, int err) {
    if (err != 0) return std::strerror(err);
    const std::string kind = NonRegularNodeKind(path);
    if (kind.empty() || kind == "a symbolic link") return "not a regular file";
    return "it is " + kind + ", not a regular file";
}

// The lines that say where and why a load failed, kept for the front end.
void TraceLoadFailure(Context& ctx, const LoadResult& loaded) {
    // What a binary read as records was refused for says nothing of use.
    const std::string placeAndReason = loaded.looksBinary ? std::string() : PlaceAndReason(loaded);
    if (!placeAndReason.empty()) ctx.trace.programNotes.push_back(placeAndReason);
    if (loaded.bytesPastEnd)
        ctx.trace.programNotes.push_back("the program runs " + std::to_string(*loaded.bytesPastEnd) +
                                         " bytes past the ROM's end");
    ctx.trace.programLooksBinary = loaded.looksBinary;
}

}  // namespace

bool OpenUserProgram(Context& ctx, const UserProgramOptions& options, std::FILE** file) {
    const TextLanguage lang = options.language;
    *file = nullptr;
    const auto path = ChooseProgramFile(ctx, lang);
    if (!path) return false;
    ctx.ProgramDir = DirectoryOf(*path);
    // Only a regular file: a FIFO or a device such as /dev/zero would never end.
    errno = 0;
    std::FILE* opened = OpenRegularFile(*path);
    if (!opened) {
        ctx.trace.programNotes.push_back(WhyNotOpened(*path, errno));
        ctx.messageSubject = Context::MessageSubject{*path, {}};
        return Refuse(ctx, kMsgCannotOpen, lang);
    }
    if (!ctx.CommandLineFile) ShowStatus(ctx, "");
    // The fingerprint of the very file the load reads, from the same opening.
    ctx.programSha256 = Sha256OfStream(opened);
    std::rewind(opened);

    if (options.mayBeScrambled && StartsScrambled(opened, ctx.BinaryBase.has_value())) {
        std::fclose(opened);
        return DescrambleIntoReadBack(*ctx.rom, *path) || Refuse(ctx, kMsgDecoding2, lang);
    }
    *file = opened;
    return true;
}

LoadOptions ProgramLoadOptions(const Context& ctx, const UserProgramOptions& options) {
    LoadOptions load = options.addressing;
    load.binaryBase = ctx.BinaryBase;
    return load;
}

bool LoadSucceeded(Context& ctx, const LoadResult& loaded, uint32_t romBase, uint32_t romSize, TextLanguage lang) {
    if (loaded.status != LoadStatus::Ok) TraceLoadFailure(ctx, loaded);
    if (loaded.status == LoadStatus::IllegalRecord) return Refuse(ctx, kMsgIllegal, lang);
    if (loaded.status == LoadStatus::AddressOver) {
        if (loaded.outsideAddress)
            ShowMessageBox(ctx, Format("%08X %08X %08X", *loaded.outsideAddress, romBase, romSize));
        return Refuse(ctx, kMsgAddressOver, lang);
    }
    return true;
}

bool RefuseProgram(Context& ctx, const Msg& error, TextLanguage lang) { return Refuse(ctx, error, lang, true); }

bool RefusePartialLastBlock(Context& ctx, int unit, uint32_t romSize, TextLanguage lang) {
    const uint32_t kept = romSize % static_cast<uint32_t>(unit);
    ctx.trace.programNotes.push_back(
        "the ROM's last block has " + std::to_string(kept) + " of the " + std::to_string(unit) +
        " bytes a write takes: writing it would run " + std::to_string(static_cast<uint32_t>(unit) - kept) +
        " bytes past the ROM's end; keep the program out of the ROM's last " + std::to_string(kept) + " bytes");
    return RefuseProgram(ctx, kMsgPartialLastBlock, lang);
}

bool CheckWriteUnitAndLayout(Context& ctx, const cpu_info_t& info, const Msg& unitRefusal) {
    const CpuTypeRow* row = FindCpuType(info.cpuType);
    return CheckUnitAndLayout(ctx, info, row && AcceptsWriteUnit(*row, info.blockSize), unitRefusal);
}

bool CheckUnitAndLayout(Context& ctx, const cpu_info_t& info, bool unitAccepted, const Msg& unitRefusal,
                        TextLanguage language) {
    if (!unitAccepted) {
        ShowMessageBox(ctx, Pick(ctx.language(), unitRefusal, language));
        return false;
    }
    if (!RomLayoutFits(info.blockSize, info.romLast + 1)) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgRomLayout, language));
        return false;
    }
    return true;
}

JobOutcome CancelBeforeWriting(Context& ctx) {
    LinkClose(ctx);
    ctx.op.SetProgressPosition(0);
    ShowStatus(ctx, Pick(ctx.language(), kMsgWriteCanceled));
    return JobOutcome::Of(JobEnd::Cancelled);
}

bool MatchBitRate(Context& ctx) {
    while (LinkPending(ctx) > 0) LinkReadByte(ctx);
    for (int tries = 0; tries < kMatchTries; ++tries) {
        if (ctx.AbortRequested) return CancelBeforeWriting(ctx).Completed();
        if (!LinkWriteByte(ctx, 0x00)) return LinkWriteFailed(ctx);
        Delay100ms(ctx);
        if (LinkPending(ctx) > 0) {
            ctx.trace.matchAnswer = LinkReadByte(ctx);
            if (*ctx.trace.matchAnswer != 0x00) {
                ShowError(ctx, Pick(ctx.language(), kMsgComm1));
                return false;
            }
            ctx.trace.bootAnswerDue = true;
            return LinkWriteByte(ctx, 0x55) || LinkWriteFailed(ctx);
        }
        if (ctx.LinkFailed) return LinkLost(ctx);
    }
    ShowError(ctx, Pick(ctx.language(), kMsgNoComm));
    return false;
}

bool LoadUserProgram(Context& ctx, const cpu_info_t& info, const UserProgramOptions& options) {
    const TextLanguage lang = options.language;
    std::FILE* file = nullptr;
    if (!OpenUserProgram(ctx, options, &file)) return false;
    rom_image_t& rom = *ctx.rom;
    ShowStatus(ctx, Pick(ctx.language(), kMsgReading, lang));
    const uint32_t romSize = info.romLast + 1;
    const LoadResult loaded =
        LoadSRecordFile(rom, file, info.blockSize, romSize, info.romBase, ProgramLoadOptions(ctx, options));
    if (file) std::fclose(file);
    rom.MemorySource = false;
    if (!LoadSucceeded(ctx, loaded, info.romBase, romSize, lang)) return false;
    if (rom.DataBlockCount == 0) return RefuseProgram(ctx, kMsgNoProgramData, lang);
    if (!ApplyImagePatches(ctx, info.blockSize, romSize, info.romBase, ProgramLoadOptions(ctx, options), lang))
        return false;
    if (LastPartialBlockUsed(rom, info.blockSize, romSize))
        return RefusePartialLastBlock(ctx, info.blockSize, romSize, lang);
    return true;
}

bool ApplyImagePatches(Context& ctx, int unit, uint32_t romSize, uint32_t romBase, const LoadOptions& addressing,
                       TextLanguage language) {
    for (const ImagePatch& patch : ctx.imagePatches) {
        for (size_t i = 0; i < patch.bytes.size(); ++i) {
            const uint32_t address = patch.address + static_cast<uint32_t>(i);
            const std::optional<uint32_t> offset = RomOffsetOf(address, romSize, romBase, addressing);
            if (!offset) {
                ctx.trace.programNotes.push_back(
                    Format("the patch at %08X reaches %08X, outside the ROM", patch.address, address));
                return Refuse(ctx, kMsgAddressOver, language);
            }
            StoreImageByte(*ctx.rom, *offset, patch.bytes[i], unit);
        }
    }
    return true;
}

void StartWriteProgress(Context& ctx, int unit) {
    ctx.BeginPhase(Context::Phase::Writing, int64_t{ctx.rom->DataBlockCount} * unit);
    ctx.op.SetProgressRange(0, ctx.rom->DataBlockCount);
    ctx.op.SetProgressPosition(0);
    ShowStatus(ctx, Pick(ctx.language(), kMsgWriting));
}

bool LastPartialBlockUsed(const rom_image_t& rom, int unit, uint32_t romSize) {
    if (unit <= 0) return false;
    const auto u = static_cast<uint32_t>(unit);
    return romSize % u != 0 && rom.BlockUsed(unit, static_cast<int>(romSize / u));
}

std::optional<int> FastRateOf(int index) {
    if (index < 0 || index >= static_cast<int>(FastRateTable.size())) return std::nullopt;
    return FastRateTable[static_cast<size_t>(index)];
}

std::optional<int> JobFastRate(const JobSettingsT& js) {
    if (js.fastRate > 0) return js.fastRate;
    return FastRateOf(js.fastRateIndex);
}

bool FallBackOneRate(Context& ctx) {
    auto& js = ctx.JobSettings;
    if (!js.fastAuto || js.fastFallbacks.empty()) return false;
    const int refused = JobFastRate(js).value_or(0);
    const FastRateChoice next = js.fastFallbacks.front();
    js.fastFallbacks.erase(js.fastFallbacks.begin());
    js.fastRate = next.rate;
    if (next.brr) js.brrValue = *next.brr;
    ctx.fastRate = {next.rate, next.brr, ctx.fastRate.fallbacks + 1};
    ctx.op.PageSettingsTaken(js);
    ShowStatus(ctx, Format(Pick(ctx.language(), kMsgFastRateFallback).c_str(), refused, next.rate));
    return true;
}

void UnitProgress::Restart(Context& ctx) {
    Reset();
    ctx.op.SetProgressPosition(0);
}

void UnitProgress::Count(Context& ctx, int units) {
    done_ += units;
    const int total = ctx.rom->DataBlockCount;
    if (total <= 0) return;
    const int percent = static_cast<int>(static_cast<int64_t>(done_) * 100 / total);
    if (percent != lastPercent_) {
        lastPercent_ = percent;
        ctx.op.SetProgressPosition(done_);
    }
}

}  // namespace k2
