// The classic kernel sequence: mode, blocks, end flags, read-back verify.
#include <algorithm>
#include <array>
#include <optional>

#include "link/file_prompts.h"
#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/classic/classic.h"
#include "protocols/classic/classic_texts.h"
#include "protocols/family.h"
#include "protocols/flow_texts.h"

namespace k2 {

namespace {

JobOutcome Cancel(Context& ctx, Msg status) {
    ctx.op.SetAbortEnabled(false);
    LinkClose(ctx);
    ctx.op.SetProgressPosition(0);
    ShowStatus(ctx, Pick(ctx.language(), status));
    return JobOutcome::Of(JobEnd::Cancelled);
}

// The flow ends after a write that did not reach the line.
JobOutcome WriteFailed(Context& ctx) {
    LinkWriteFailed(ctx);
    return JobOutcome::Of(JobEnd::Failed);
}

JobOutcome FailedWith(Context& ctx, Msg error) {
    ShowError(ctx, Pick(ctx.language(), error));
    return JobOutcome::Of(JobEnd::Failed);
}

// The block message: the offset, big-endian, then the block's data.
int PutBlockMessage(uint8_t* message, uint32_t offset, const uint8_t* data, int unit) {
    message[0] = static_cast<uint8_t>(offset >> 24);
    message[1] = static_cast<uint8_t>(offset >> 16);
    message[2] = static_cast<uint8_t>(offset >> 8);
    message[3] = static_cast<uint8_t>(offset);
    std::copy(data, data + unit, message + 4);
    return 4 + unit;
}

// The first byte of the read-back that differs from the image (erased bytes
// of unused blocks count as 0xFF); none when all agree.
std::optional<uint32_t> FirstDifference(const rom_image_t& rom, int unit, uint32_t blocks) {
    for (uint32_t b = 0; b < blocks; ++b) {
        const bool used = rom.BlockUsed(unit, static_cast<int>(b));
        const uint8_t* data = rom.BlockData(unit, static_cast<int>(b));
        for (int k = 0; k < unit; ++k) {
            const uint32_t offset = b * static_cast<uint32_t>(unit) + static_cast<uint32_t>(k);
            const uint8_t expected = used ? data[k] : 0xFF;
            if (rom.ReadBackBuffer[offset] != expected) return offset;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The mode byte F, with the BRR byte and the port reopened at the fast rate
// when fast transfer is on. False when the flow has ended here.
bool SwitchToFastRate(Context& ctx, const std::string& portName) {
    const auto& js = ctx.JobSettings;
    Delay100ms(ctx);
    const uint8_t f = js.fastTransfer ? 0x01 : 0x00;
    if (!LinkWriteByte(ctx, f)) return LinkWriteFailed(ctx);
    if (!(f & 0x01)) return true;
    if (!LinkWriteByte(ctx, js.externalClock ? 0x00 : static_cast<uint8_t>(js.brrValue & 0xFF)))
        return LinkWriteFailed(ctx);
    LinkClose(ctx);
    const auto fastRate = JobFastRate(js);
    if (!fastRate) {
        ShowMessageBox(ctx, kMsgFastIndexClassic);
        return false;
    }
    return LinkOpen(ctx, portName, *fastRate);
}

// How the transfer set-up ended.
enum class SetUp { Done, Ended, AgainAtSlowerRate };

// The mode byte F, with the BRR byte and the switch to the fast rate when
// fast transfer is on. Ended when the flow has ended here; after the
// automatic rate was not answered at, with a slower one left, the port is
// closed and nothing shown: the writing program has set its BRR, so only a
// fresh boot tries the slower one.
SetUp SetUpTransfer(Context& ctx, const std::string& portName) {
    if (!SwitchToFastRate(ctx, portName)) return SetUp::Ended;
    if (!ctx.JobSettings.fastTransfer) return SetUp::Done;
    if (!LinkWriteByte(ctx, 0x00)) {
        LinkWriteFailed(ctx);
        return SetUp::Ended;
    }
    const uint8_t answer = LinkGetByte(ctx);
    // No answer, or a wrong one, on a line that is still there.
    if ((ctx.LinkFailed || answer != 0x55) && !ctx.trace.lineClosed && FallBackOneRate(ctx)) {
        ctx.LinkFailed = false;
        LinkClose(ctx);
        return SetUp::AgainAtSlowerRate;
    }
    if (ctx.LinkFailed) {
        LinkLost(ctx);
        return SetUp::Ended;
    }
    if (answer != 0x55) {
        ShowError(ctx, Pick(ctx.language(), kMsgClassicFastFailed));
        return SetUp::Ended;
    }
    return SetUp::Done;
}

// The wait parameter and the block count, high byte first.
bool SendJobHeader(Context& ctx) {
    const int count = ctx.rom->DataBlockCount;
    const uint8_t header[3] = {static_cast<uint8_t>(ctx.JobSettings.waitParameter & 0xFF),
                               static_cast<uint8_t>((count >> 8) & 0xFF), static_cast<uint8_t>(count & 0xFF)};
    for (uint8_t b : header)
        if (!LinkWriteByte(ctx, b)) return LinkWriteFailed(ctx);
    return true;
}

// One answer byte of the kernel; none after a link failure (port closed).
std::optional<uint8_t> KernelAnswer(Context& ctx) {
    const uint8_t answer = LinkGetByte(ctx);
    if (ctx.LinkFailed) {
        LinkClose(ctx);
        return std::nullopt;
    }
    return answer;
}

}  // namespace

JobOutcome RunClassicKernel(Context& ctx, int pageIndex, const std::string& portName) {
    const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
    const auto& js = ctx.JobSettings;
    rom_image_t& rom = *ctx.rom;
    const int unit = info.blockSize;
    const uint32_t romSize = info.romLast + 1;
    const uint32_t blocks = unit > 0 ? romSize / static_cast<uint32_t>(unit) : 0;
    const CpuTypeRow* row = FindCpuType(info.cpuType);
    // Block messages exist for the family's units only (32 or 128: 36 or 132
    // bytes); for any other unit nothing goes out and the answer wait ends the job.
    const bool unitServed = row && AcceptsWriteUnit(*row, unit) && unit <= 128;

    const SetUp setUp = SetUpTransfer(ctx, portName);
    if (setUp == SetUp::AgainAtSlowerRate) return JobOutcome::AgainAtSlowerRate();
    if (setUp == SetUp::Ended || !SendJobHeader(ctx)) return JobOutcome::Of(JobEnd::Failed);

    ctx.op.SetAbortEnabled(true);
    ctx.AbortRequested = false;

    UnitProgress progress;
    std::array<uint8_t, 4 + 128> message{};
    for (uint32_t b = 0; b < blocks; ++b) {
        if (ctx.AbortRequested) return Cancel(ctx, kMsgWriteCanceled);
        if (unitServed) {
            if (!rom.BlockUsed(unit, static_cast<int>(b))) continue;
            const int length = PutBlockMessage(message.data(), b * static_cast<uint32_t>(unit),
                                               rom.BlockData(unit, static_cast<int>(b)), unit);
            if (!LinkWrite(ctx, message.data(), length)) return WriteFailed(ctx);
        }
        const auto answer = KernelAnswer(ctx);
        if (!answer) return JobOutcome::Of(JobEnd::Failed);
        if (*answer != 0x00) return FailedWith(ctx, kMsgWriteError);
        ctx.CountWritten(1, unit);
        progress.Count(ctx);
    }

    const uint8_t e = static_cast<uint8_t>((js.runAfterWrite ? 0x01 : 0) | (js.verifyAfterWrite ? 0x02 : 0));
    if (!LinkWriteByte(ctx, e)) return WriteFailed(ctx);
    const auto echoed = KernelAnswer(ctx);
    if (!echoed) return JobOutcome::Of(JobEnd::Failed);
    if (*echoed != e) return FailedWith(ctx, kMsgEndFailed);

    JobOutcome outcome = JobOutcome::Of(JobEnd::Completed);
    if (e & 0x02) {
        ctx.BeginPhase(Context::Phase::Verifying, romSize <= kReadBackSize ? romSize : kReadBackSize);
        ctx.op.SetProgressRange(0, 100);
        ctx.op.SetProgressPosition(0);
        ShowStatus(ctx, Pick(ctx.language(), kMsgVerifyTransfer));
        uint8_t sum = 0;
        int lastPercent = 0;
        // The read-back buffer holds 4 MiB; a layout check before the port
        // opened keeps the ROM within it.
        const uint32_t readSize = romSize <= kReadBackSize ? romSize : kReadBackSize;
        LinkExpectBytes(ctx, static_cast<int>(readSize));
        for (uint32_t i = 0; i < readSize; ++i) {
            if (ctx.AbortRequested) return Cancel(ctx, kMsgVerifyCanceled);
            const auto byte = KernelAnswer(ctx);
            if (!byte) return JobOutcome::Of(JobEnd::Failed);
            rom.ReadBackBuffer[i] = *byte;
            sum = static_cast<uint8_t>(sum + *byte);
            int percent = static_cast<int>(static_cast<uint64_t>(i) * 100 / readSize);
            if (percent != lastPercent) {
                lastPercent = percent;
                ctx.op.SetProgressPosition(percent);
            }
        }
        const auto checksum = KernelAnswer(ctx);
        if (!checksum) return JobOutcome::Of(JobEnd::Failed);
        if (*checksum != sum) return FailedWith(ctx, kMsgSumError);
        ShowStatus(ctx, Pick(ctx.language(), kMsgVerifyCompare));
        if (const auto at = unitServed ? FirstDifference(rom, unit, blocks) : std::nullopt) {
            const uint8_t got = rom.ReadBackBuffer[*at];
            ShowMessageBox(ctx,
                           Format(Pick(ctx.language(), kMsgVerifyFailed).c_str(), *at, static_cast<unsigned>(got)));
            outcome = JobOutcome::Difference(*at, got);
        }
        if (!LinkWriteByte(ctx, 0x00)) return WriteFailed(ctx);
        if (ctx.link.FileOut)
            outcome.dumpFailed = OfferVerifyDump(ctx, rom.ReadBackBuffer.data(), readSize) == DumpOffer::Failed;
    }

    ctx.op.SetAbortEnabled(false);
    ShowStatus(ctx, "");
    // A verify difference is a failed write: the box stays, the status says so.
    ShowStatus(ctx, Pick(ctx.language(), outcome.Completed() ? kMsgFinished : kMsgWriteFailed));
    LinkClose(ctx);
    return outcome;
}

}  // namespace k2
