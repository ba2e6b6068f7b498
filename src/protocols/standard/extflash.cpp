// The external-flash variant of the standard boot protocol (device code
// "1000"): the target lists its erase blocks, only the blocks the program
// touches are erased, the program goes over in 8 KiB units, the target writes
// it in a phase of its own, and a 32-bit sum of the result is compared. The
// first two units and the first two blocks are never written nor erased.
#include <cstdio>
#include <memory>
#include <vector>

#include "files/verify_dump.h"
#include "link/file_prompts.h"
#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/flow_texts.h"
#include "protocols/standard/standard.h"
#include "protocols/standard/standard_session.h"
#include "protocols/standard/standard_texts.h"

namespace k2 {

namespace {

constexpr int kUnit = 8192;
constexpr int kReservedUnits = 2;  // units 0 and 1, blocks 0 and 1
constexpr int kTargetEraseSeconds = 60;
// Progress answers of the target's write phase before it is taken to never end
// (a legitimate target sends far fewer: one per unit or per block).
constexpr int kMaxWritePhaseSteps = 65536;

const CodeText kStateCodes[] = {{0x51, kMsgStateErase}};
const CodeText kEraseSelectCodes[] = {{0x54, kMsgEraseSelectSelection}};
const CodeText kBlockEraseCodes[] = {
    {0x11, kMsgBlockEraseChecksum}, {0x29, kMsgBlockEraseNumber}, {0x51, kMsgBlockEraseErase}};
const CodeText kWriteSelectCodes[] = {{0x54, kMsgWriteSelectSelection}};
const CodeText kTransferCodes[] = {{0x11, kMsgProgChecksum}, {0x2A, kMsgProgAddress}, {0x53, kMsgProgWrite}};
const CodeText kReadCodes[] = {{0x11, kMsgReadChecksum}, {0x2A, kMsgReadAddress}, {0x2B, kMsgReadSize}};

const AnswerRule kStateRule{0x06, -1, 0xC0, kStateCodes, kMsgStateOther, kMsgStateResponse};
const AnswerRule kEraseSelectRule{0x06, -1, 0xC8, kEraseSelectCodes, kMsgEraseSelectOther, kMsgEraseSelectResponse};
const AnswerRule kBlockEraseRule{0x06, -1, 0xD8, kBlockEraseCodes, kMsgBlockEraseOther, kMsgBlockEraseResponse};
const AnswerRule kWriteSelectRule{0x06, -1, 0xC3, kWriteSelectCodes, kMsgWriteSelectOther, kMsgWriteSelectResponse};
const AnswerRule kTransferRule{0x06, -1, 0xD0, kTransferCodes, kMsgProgOther, kMsgProgResponse};
const AnswerRule kReadRule{0x52, -1, 0xD2, kReadCodes, kMsgReadOther, kMsgReadResponse};

struct EraseBlock {
    uint32_t first = 0;
    uint32_t last = 0;
    bool marked = false;
    bool Holds(uint32_t address) const { return first <= address && address <= last; }
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class ExtFlashWrite {
public:
    explicit ExtFlashWrite(StandardWrite& w)
        : w_(w), ctx_(w.ctx), rom_(*w.ctx.rom), units_(static_cast<int>((w.info.romLast + 1) / kUnit)) {}

    JobOutcome Run() {
        if (!Boot() || !SelectDeviceAndRate(w_) || !ReadBlockList()) return w_.outcome;
        MarkBlocks();
        if (!EraseMarkedBlocks() || !Transfer() || !TargetWritePhase() || !CheckSum()) return w_.outcome;
        w_.outcome = JobOutcome::Of(JobEnd::Completed);
        if (ctx_.JobSettings.verifyAfterWrite && !Verify()) return w_.outcome;
        Finish();
        return w_.outcome;
    }

private:
    bool Used(int unit) const { return rom_.BlockUsed(kUnit, unit); }
    static uint32_t AddressOf(int unit) { return static_cast<uint32_t>(unit) * kUnit; }

    bool Boot() {
        if (LinkGetByte(ctx_) != 0xE6) return w_.Fail(kMsgComm12);
        return !ctx_.LinkFailed || w_.Lost();
    }

    bool ReadBlockList() {
        const uint8_t request = 0x26;
        if (!w_.Send({&request, 1})) return false;
        if (LinkGetByte(ctx_) != 0x36) return w_.Fail(kMsgComm13Blocks);
        if (ctx_.LinkFailed) return w_.Lost();
        uint8_t sizeHigh = 0, sizeLow = 0, count = 0;
        if (!w_.Read(sizeHigh) || !w_.Read(sizeLow) || !w_.Read(count)) return false;
        blocks_.assign(count, EraseBlock{});
        for (EraseBlock& block : blocks_)
            if (!ReadAddress(block.first) || !ReadAddress(block.last)) return false;
        uint8_t checksum = 0;
        return w_.Read(checksum);
    }

    bool ReadAddress(uint32_t& address) {
        address = 0;
        for (int b = 0; b < 4; ++b) {
            uint8_t byte = 0;
            if (!w_.Read(byte)) return false;
            address = address << 8 | byte;
        }
        return true;
    }

    // Each used unit marks the block that holds its address; the search goes
    // on from the block found for the unit before, never back.
    void MarkBlocks() {
        size_t from = 0;
        for (int i = 0; i < units_; ++i) {
            if (!Used(i)) continue;
            for (size_t j = from; j < blocks_.size(); ++j) {
                if (blocks_[j].Holds(AddressOf(i))) {
                    blocks_[j].marked = true;
                    from = j;
                    break;
                }
            }
        }
    }

    bool EraseMarkedBlocks() {
        const uint8_t enter = 0x40, eraseSelect = 0x48, userMat = 0x43;
        if (!Command(w_, {&enter, 1}, kStateRule) || !Command(w_, {&eraseSelect, 1}, kEraseSelectRule)) return false;
        for (size_t j = kReservedUnits; j < blocks_.size(); ++j) {
            if (!blocks_[j].marked) continue;
            if (!w_.Send(BlockEraseFrame(static_cast<uint8_t>(j)))) return false;
            // Erasing a block takes the target longer than an answer.
            const uint8_t answer = LinkGetEraseAnswer(ctx_, ctx_.link.TimeOut2);
            if (ctx_.AbortRequested) return w_.Cancel(kMsgWriteCanceled);
            if (!CheckAnswer(w_, answer, kBlockEraseRule)) return false;
        }
        if (!w_.Send(kBlockEraseEndFrame)) return false;
        if (LinkGetByte(ctx_) != 0x06) return w_.Fail(kMsgBlockEraseEndResponse);
        return Command(w_, {&userMat, 1}, kWriteSelectRule);
    }

    bool Transfer() {
        ctx_.BeginPhase(Context::Phase::Writing, int64_t{rom_.DataBlockCount} * kUnit);
        ctx_.op.SetProgressRange(0, rom_.DataBlockCount);
        ctx_.op.SetProgressPosition(0);
        ShowStatus(ctx_, w_.Text(kMsgTransferring));
        ctx_.op.SetAbortEnabled(true);
        ctx_.AbortRequested = false;
        expectedSum_ = 0;
        for (int i = kReservedUnits; i < units_; ++i) {
            if (!Used(i)) continue;
            if (ctx_.AbortRequested) return w_.Cancel(kMsgWriteCanceled);
            const uint8_t* data = rom_.BlockData(kUnit, i);
            for (int b = 0; b < kUnit; ++b) expectedSum_ += data[b];
            PutProgrammingFrame(frame_, AddressOf(i), data, kUnit);
            if (!Command(w_, frame_, kTransferRule)) return false;
            ctx_.CountWritten(1, kUnit);
            progress_.Count(ctx_);
        }
        return w_.Send(kTransferEndFrame);
    }

    bool TargetWritePhase() {
        ShowStatus(ctx_, w_.Text(kMsgTargetErasing));
        const uint8_t first = LinkGetEraseAnswer(ctx_, kTargetEraseSeconds);
        if (ctx_.AbortRequested) return w_.Cancel(kMsgWriteCanceled);
        if (first != 0xD0 || LinkGetByte(ctx_) != 0xF0) return w_.Fail(kMsgEraseAnswer);

        ShowStatus(ctx_, w_.Text(kMsgTargetWriting));
        progress_.Restart(ctx_);
        for (int steps = 0;; ++steps) {
            if (steps > kMaxWritePhaseSteps) return w_.Fail(kMsgWritePhaseEndless);
            uint8_t answer = 0;
            // A silent target ends the phase (the missing answer is reported).
            if (!w_.Read(answer)) return false;
            if (answer == 0x06) break;
            if (answer == 0xD0 && LinkGetByte(ctx_) != 0xF1) return w_.Fail(kMsgWriteAnswer);
            progress_.Count(ctx_);
        }
        ShowStatus(ctx_, w_.Text(kMsgTargetWritten));
        return true;
    }

    // Every 8 KiB step of a marked block without data was erased, not written:
    // it adds 8192 bytes of 0xFF. A block whose length is not a whole number
    // of units counts its last, partial step as a whole one.
    uint32_t ErasedSum() const {
        uint32_t sum = 0;
        for (const EraseBlock& block : blocks_) {
            if (!block.marked) continue;
            for (uint64_t a = block.first; a <= block.last; a += kUnit) {
                const uint64_t unit = a / kUnit;
                if (unit >= static_cast<uint64_t>(units_) || !Used(static_cast<int>(unit))) sum += kUnit * 0xFFu;
            }
        }
        return sum;
    }

    bool CheckSum() {
        const uint8_t request = 0x4B;
        if (!w_.Send({&request, 1})) return false;
        if (LinkGetByte(ctx_) != 0x5B) return w_.Fail(kMsgSumResponse);
        uint8_t answer[6] = {};  // size, four value bytes, checksum
        for (uint8_t& b : answer) b = LinkGetByte(ctx_);
        if (ctx_.LinkFailed) return w_.Lost();
        uint8_t sum = 0x5B;
        for (uint8_t b : answer) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) return w_.Fail(kMsgSumTransfer);
        const uint32_t value = static_cast<uint32_t>(answer[1]) << 24 | static_cast<uint32_t>(answer[2]) << 16 |
                               static_cast<uint32_t>(answer[3]) << 8 | answer[4];
        if (value != expectedSum_ + ErasedSum()) return w_.Fail(kMsgRomSum);
        return true;
    }

    // Seconds allowed for a unit's read-back: the answer wait and the time
    // 8192 bytes take on the line (ten bits each), rounded up.
    int ReadBackSeconds() const {
        const int rate = w_.lineRate > 0 ? w_.lineRate : 9600;
        return ctx_.link.TimeOut1 + (kUnit * 10 + rate - 1) / rate;
    }

    // Reads unit i back to the start of the read-back buffer.
    bool ReadBack(int i) {
        PutMemoryReadFrame(frame_, kAreaUserMat, AddressOf(i), kUnit);
        // A wait that runs out shows as a short read.
        return Command(w_, frame_, kReadRule) &&
               ReadMemoryAnswer(w_, {rom_.ReadBackBuffer.data(), kUnit}, ReadBackSeconds(), nullptr);
    }

    // False when the write has ended here (failure or cancel); a difference
    // ends the verify with its box and the outcome says so.
    bool Verify() {
        ctx_.AbortRequested = false;
        ctx_.BeginPhase(Context::Phase::Verifying, int64_t{rom_.DataBlockCount} * kUnit);
        progress_.Restart(ctx_);
        ShowStatus(ctx_, w_.Text(kMsgVerifyTransfer));
        if (ctx_.link.FileOut) {
            bool failed = false;
            dump_.reset(OpenVerifyDumpFile(ctx_, w_.language, &failed));
            w_.outcome.dumpFailed = failed;
        }
        for (int i = kReservedUnits; i < units_; ++i) {
            if (ctx_.AbortRequested) return w_.Cancel(kMsgWriteCanceled);
            if (!Used(i)) continue;
            if (!ReadBack(i)) return false;
            const uint8_t* expected = rom_.BlockData(kUnit, i);
            const uint8_t* got = rom_.ReadBackBuffer.data();
            for (int b = 0; b < kUnit; ++b) {
                if (expected[b] != got[b]) {
                    const uint32_t offset = AddressOf(i) + static_cast<uint32_t>(b);
                    ShowMessageBox(ctx_,
                                   Format(w_.Text(kMsgVerifyFailed).c_str(), offset, static_cast<unsigned>(got[b])));
                    w_.outcome = JobOutcome::Difference(offset, got[b]);
                    break;
                }
            }
            if (!w_.outcome.Completed()) break;
            progress_.Count(ctx_);
            if (dump_) WriteVerifyDump(dump_.get(), got, kUnit, AddressOf(i));
        }
        return true;
    }

    void Finish() {
        if (dump_ && !CloseVerifyDumpFile(ctx_, dump_.release(), w_.language)) w_.outcome.dumpFailed = true;
        ctx_.op.SetAbortEnabled(false);
        ShowStatus(ctx_, "");
        ShowStatus(ctx_, w_.Text(w_.outcome.Completed() ? kMsgFinished : kMsgWriteFailed));
        LinkClose(ctx_);
    }

    StandardWrite& w_;
    Context& ctx_;
    rom_image_t& rom_;
    const int units_;
    std::vector<EraseBlock> blocks_;
    uint32_t expectedSum_ = 0;
    UnitProgress progress_;
    Frame frame_;  // the transfer or read frame going out, its room kept
    std::unique_ptr<std::FILE, FileCloser> dump_;
};

}  // namespace

JobOutcome RunExtFlashBoot(Context& ctx, int pageIndex, const std::string& portName) {
    cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
    StandardWrite w(ctx, info, portName, TextLanguage::JapaneseOnly);
    // The page check before the port opened keeps the unit at 8192 and the
    // ROM within its block map; this guards other callers.
    if (!ctx.rom || info.blockSize != kUnit || !RomLayoutFits(kUnit, info.romLast + 1)) {
        w.Fail(kMsgExtFlashUnit);
        return w.outcome;
    }
    return ExtFlashWrite(w).Run();
}

}  // namespace k2
