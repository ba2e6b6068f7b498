// The standard boot protocol's second half: programming/erasure state, mat
// selection, programming of the used units, programming end and the verify
// by memory read.
#include <algorithm>
#include <cstring>

#include "link/file_prompts.h"
#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/family.h"
#include "protocols/flow_texts.h"
#include "protocols/standard/standard_session.h"
#include "protocols/standard/standard_texts.h"

namespace k2 {

namespace {

constexpr uint8_t kEnterProgramming = 0x40;
constexpr uint8_t kIdProtected = 0x16;
constexpr uint8_t kSelectUserBootMat = 0x42;
constexpr uint8_t kSelectUserMat = 0x43;

const CodeText kEraseCodes[] = {{0x51, kMsgEraseBlank}};
const CodeText kBootMatCodes[] = {{0x54, kMsgBootMatSelection}};
const CodeText kUserMatCodes[] = {{0x54, kMsgUserMatSelection}};
const CodeText kProgCodes[] = {
    {0x11, kMsgProgChecksum}, {0x28, kMsgProgAddress}, {0x53, kMsgProgWrite}, {0x2A, kMsgProgRange}};
const CodeText kProgEndCodes[] = {{0x11, kMsgProgEndChecksum}, {0x53, kMsgProgEndWrite}};
const CodeText kReadCodes[] = {{0x11, kMsgReadChecksum}, {0x2A, kMsgReadAddress}, {0x2B, kMsgReadSize}};

const AnswerRule kEraseRule{0x06, 0x26, 0xC0, kEraseCodes, kMsgEraseOther, kMsgEraseResponse};
const AnswerRule kBootMatRule{0x06, -1, 0xC2, kBootMatCodes, kMsgBootMatOther, kMsgBootMatResponse};
const AnswerRule kUserMatRule{0x06, -1, 0xC3, kUserMatCodes, kMsgUserMatOther, kMsgUserMatResponse};
const AnswerRule kProgRule{0x06, -1, 0xD0, kProgCodes, kMsgProgOther, kMsgProgResponse};
const AnswerRule kProgEndRule{0x06, -1, 0xD0, kProgEndCodes, kMsgProgEndOther, kMsgProgEndResponse};
const AnswerRule kReadRule{0x52, -1, 0xD2, kReadCodes, kMsgReadOther, kMsgReadResponse};

class StandardProgramming {
public:
    explicit StandardProgramming(StandardWrite& w)
        : w_(w),
          ctx_(w.ctx),
          rom_(*w.ctx.rom),
          unit_(w.info.blockSize),
          romSize_(w.info.romLast + 1),
          units_(static_cast<int>(romSize_ / static_cast<uint32_t>(unit_))),
          base_(w.imageBase) {
        const CpuTypeRow* row = FindCpuType(w.info.cpuType);
        userBootMat_ = row && row->window.runWritesUserBootMat && ctx_.JobSettings.runAfterWrite;
    }

    JobOutcome Run() {
        if (!EnterProgrammingState() || !SelectMat() || !ProgramUnits() || !EndProgramming()) return w_.outcome;
        w_.outcome = JobOutcome::Of(JobEnd::Completed);
        if (ctx_.JobSettings.verifyAfterWrite) {
            if (!Verify()) return w_.outcome;
            if (ctx_.link.FileOut)
                w_.outcome.dumpFailed =
                    OfferVerifyDump(ctx_, rom_.ReadBackBuffer.data(), romSize_) == DumpOffer::Failed;
        }
        Finish();
        return w_.outcome;
    }

private:
    uint32_t AddressOf(int unit) const { return base_ + static_cast<uint32_t>(unit) * static_cast<uint32_t>(unit_); }

    bool EnterProgrammingState() {
        ShowStatus(ctx_, w_.Text(kMsgErasing));
        if (!w_.Send({&kEnterProgramming, 1})) return false;
        const uint8_t answer = LinkGetEraseAnswer(ctx_, ctx_.link.TimeOut2);
        if (ctx_.AbortRequested) return w_.Cancel(kMsgWriteCanceled);
        if (answer == kIdProtected) {
            ShowError(ctx_, kMsgIdProtected);
            return false;
        }
        if (!CheckAnswer(w_, answer, kEraseRule)) return false;
        ShowStatus(ctx_, "");
        return true;
    }

    bool SelectMat() {
        if (userBootMat_) return Command(w_, {&kSelectUserBootMat, 1}, kBootMatRule);
        return Command(w_, {&kSelectUserMat, 1}, kUserMatRule);
    }

    // A 256-byte unit goes out as command and address byte by byte, the data
    // in one block and the checksum; a 128-byte unit as one block.
    bool SendUnit(int i) {
        PutProgrammingFrame(frame_, AddressOf(i), rom_.BlockData(unit_, i), unit_);
        if (unit_ != 256) return w_.Send(frame_);
        const std::span<const uint8_t> all(frame_);
        for (size_t b = 0; b < 5; ++b)
            if (!w_.Send(all.subspan(b, 1))) return false;
        return w_.Send(all.subspan(5, 256)) && w_.Send(all.subspan(261, 1));
    }

    bool ProgramUnits() {
        StartWriteProgress(ctx_, unit_);
        ctx_.op.SetAbortEnabled(true);
        ctx_.AbortRequested = false;
        for (int i = 0; i < units_; ++i) {
            if (!rom_.BlockUsed(unit_, i)) continue;
            if (ctx_.AbortRequested) return w_.Cancel(kMsgWriteCanceled);
            if (!SendUnit(i) || !CheckAnswer(w_, LinkGetByte(ctx_), kProgRule)) return false;
            ctx_.CountWritten(1, unit_);
            progress_.Count(ctx_);
        }
        return true;
    }

    bool EndProgramming() { return Command(w_, kProgrammingEndFrame, kProgEndRule); }

    // Reads unit k back into the read-back buffer; false when the write has ended.
    bool ReadBack(int k) {
        const auto size = static_cast<uint32_t>(unit_);
        PutMemoryReadFrame(frame_, userBootMat_ ? kAreaUserBootMat : kAreaUserMat, AddressOf(k), size);
        uint8_t* into = rom_.ReadBackBuffer.data() + static_cast<size_t>(k) * size;
        return Command(w_, frame_, kReadRule) &&
               ReadMemoryAnswer(w_, {into, size}, ctx_.link.TimeOut1, &kMsgReadTimeOut);
    }

    // False when the write has ended here (failure or cancel). A difference
    // stops the verify with its box; the outcome then says so.
    bool Verify() {
        ctx_.AbortRequested = false;
        ctx_.BeginPhase(Context::Phase::Verifying, int64_t{rom_.DataBlockCount} * unit_);
        progress_.Restart(ctx_);
        ShowStatus(ctx_, w_.Text(kMsgVerifyTransfer));
        std::memset(rom_.ReadBackBuffer.data(), 0xFF, romSize_);
        for (int k = 0; k < units_; ++k) {
            if (ctx_.AbortRequested) return w_.Cancel(kMsgVerifyCanceled);
            if (!rom_.BlockUsed(unit_, k)) continue;
            if (!ReadBack(k)) return false;
            const uint8_t* expected = rom_.BlockData(unit_, k);
            const uint8_t* got = rom_.ReadBackBuffer.data() + static_cast<size_t>(k) * static_cast<size_t>(unit_);
            const auto [e, g] = std::mismatch(expected, expected + unit_, got);
            if (e != expected + unit_) {
                const uint32_t offset = static_cast<uint32_t>(k * unit_ + (e - expected));
                ShowMessageBox(ctx_, Format(w_.Text(kMsgVerifyFailed).c_str(), offset, static_cast<unsigned>(*g)));
                w_.outcome = JobOutcome::Difference(offset, *g);
                return true;
            }
            progress_.Count(ctx_);
        }
        return true;
    }

    // The last status says whether the program is in the target as loaded.
    void Finish() {
        ctx_.op.SetAbortEnabled(false);
        ShowStatus(ctx_, "");
        ShowStatus(ctx_, w_.Text(w_.outcome.Completed() ? kMsgFinished : kMsgWriteFailed));
        LinkClose(ctx_);
    }

    StandardWrite& w_;
    Context& ctx_;
    rom_image_t& rom_;
    const int unit_;
    const uint32_t romSize_;
    const int units_;
    const uint32_t base_;
    bool userBootMat_ = false;
    UnitProgress progress_;
    Frame frame_;  // the programming or read frame going out, its room kept
};

}  // namespace

JobOutcome ProgramAndVerify(StandardWrite& w) {
    // The page check before the port opened keeps the unit at 128 or 256 and
    // the ROM within its block map; this guards other callers.
    if (!w.ctx.rom || (w.info.blockSize != 128 && w.info.blockSize != 256) ||
        !RomLayoutFits(w.info.blockSize, w.info.romLast + 1)) {
        w.Fail(kMsgStandardUnit);
        return w.outcome;
    }
    return StandardProgramming(w).Run();
}

}  // namespace k2
