// The write flow of CPU types 2 and 4 over the command protocol.
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "link/file_prompts.h"
#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/classic/classic.h"
#include "protocols/command/command_protocol.h"
#include "protocols/command/command_texts.h"
#include "protocols/family.h"
#include "protocols/flow_texts.h"

namespace k2 {

namespace {

// Tries for the alive, CRC, read-back and start commands; write frames take their number from
// traits_.writeTries instead.
constexpr int kTries = 3;
constexpr int kResyncCycles = 10;  // silent cycles before the re-synchronisation gives up
// Blocks covered by one windowed read: 4096 / 128 = 32. It holds for 128-byte blocks only, the one
// unit that type 4 accepts.
constexpr int kWindowBlocks = kVerifyWindowBytes / 128;

class CommandWriteFlow {
public:
    CommandWriteFlow(Context& ctx, int pageIndex, const std::string& portName)
        : ctx_(ctx), link_(ctx), info_(ctx.cpuInfo[static_cast<size_t>(pageIndex)]), portName_(portName) {
        link_.log = &log_;
    }

    JobOutcome Run();

private:
    // Resync ends a job whose read-back failed. It differs from Failure in the status text, not in
    // the outcome.
    enum class End { Success, Failure, Resync };

    // The log and its kept copies; the path of the one that cannot be created.
    std::optional<std::string> OpenLogs();
    bool SetUpFastTransfer();
    bool LostLink();
    bool Synchronise();
    bool WriteLoop();
    bool CheckRomCrc();
    bool Verify();
    void ReSynchronise();
    void Finish(End end);
    void Cancel(const Msg& status);
    // Ends the flow with a failure that has been shown; the port is closed.
    bool Refuse(const Msg& m);
    void Box(const Msg& m) { ShowMessageBox(ctx_, Pick(ctx_.language(), m)); }
    void OfferDump();

    Context& ctx_;
    CommandLink link_;
    CommLog log_;
    const cpu_info_t& info_;
    std::string portName_;
    CommandTraits traits_{};
    int blockSize_ = 0;
    uint32_t romSize_ = 0;
    // Whole blocks in the ROM, rounded down.
    int blocks_ = 0;
    UnitProgress progress_;
    // Starts as Failed, so an error path needs to set the end only when it has something more
    // exact to report.
    JobOutcome outcome_ = JobOutcome::Of(JobEnd::Failed);
};

// Only Success changes outcome_.end. Verify relies on this and on outcome_ being left alone
// otherwise when it records a difference.
void CommandWriteFlow::Finish(End end) {
    log_.Close();
    ctx_.op.SetAbortEnabled(false);
    if (end == End::Success) outcome_.end = JobEnd::Completed;
    const Msg& status = end == End::Success ? kMsgFinished : end == End::Resync ? kMsgResyncEnd : kMsgWriteFailed;
    ShowStatus(ctx_, Pick(ctx_.language(), status));
    LinkClose(ctx_);
}

// Counterpart of Finish for an operator's abort: it also returns the progress bar to 0 and records
// Cancelled.
void CommandWriteFlow::Cancel(const Msg& status) {
    ctx_.op.SetAbortEnabled(false);
    LinkClose(ctx_);
    ctx_.op.SetProgressPosition(0);
    ShowStatus(ctx_, Pick(ctx_.language(), status));
    log_.Close();
    outcome_.end = JobEnd::Cancelled;
}

// Leaves the log alone, so it suits only the checks made before the log is open.
bool CommandWriteFlow::Refuse(const Msg& m) {
    Box(m);
    LinkClose(ctx_);
    return false;
}

void CommandWriteFlow::OfferDump() {
    // A failed dump is recorded beside the job's end and does not change it, so a verified job
    // still completes.
    if (ctx_.link.FileOut)
        outcome_.dumpFailed = OfferVerifyDump(ctx_, ctx_.rom->ReadBackBuffer.data(), romSize_) == DumpOffer::Failed;
}

// Fast-transfer set-up as single raw bytes. False when the flow has ended here
// (the port is then closed).
std::optional<std::string> CommandWriteFlow::OpenLogs() {
    const std::string path = ctx_.AppDirectory + ctx_.commLogName;
    if (!log_.Open(path)) return path;
    for (const auto& [kept, utf8] : {std::pair{&ctx_.commLogKept, false}, std::pair{&ctx_.commLogKeptUtf8, true}})
        if (!kept->empty() && !log_.AddKeptCopy(*kept, utf8)) {
            log_.Close();
            return *kept;
        }
    ctx_.trace.commLogOpened = true;
    return std::nullopt;
}

bool CommandWriteFlow::SetUpFastTransfer() {
    const JobSettingsT& job = ctx_.JobSettings;
    Delay100ms(ctx_);
    if (!LinkWriteByte(ctx_, job.fastTransfer ? 0x01 : 0x00)) return LostLink();
    if (!job.fastTransfer || !traits_.fastSetupSendsBrr) return true;
    const bool sent = job.externalClock
                          ? LinkWriteByte(ctx_, 0x00)
                          : LinkWriteByte(ctx_, 0x01) && LinkWriteByte(ctx_, static_cast<uint8_t>(job.brrValue));
    if (!sent) return LostLink();
    LinkClose(ctx_);
    const auto fastRate = JobFastRate(job);
    if (!fastRate) {
        ShowMessageBox(ctx_, kMsgFastIndexCommand);
        log_.Close();
        return false;
    }
    if (!LinkOpen(ctx_, portName_, *fastRate)) {
        log_.Close();
        return false;
    }
    return true;
}

bool CommandWriteFlow::LostLink() {
    log_.Close();
    return LinkWriteFailed(ctx_);
}

// After the automatic fast rate was not answered at, with a slower one
// left, the flow ends with nothing shown: the writing program has set its
// BRR, so only a fresh boot tries the slower one.
bool CommandWriteFlow::Synchronise() {
    for (int t = 0; t < kTries; ++t)
        if (SendAlive(link_, log_, ctx_.JobSettings.waitParameter & 0xFF) == CmdResult::Done) return true;
    if (!ctx_.trace.lineClosed && FallBackOneRate(ctx_)) {
        ctx_.LinkFailed = false;
        log_.Close();
        LinkClose(ctx_);
        outcome_ = JobOutcome::AgainAtSlowerRate();
        return false;
    }
    Box(kMsgAliveFailed);
    Finish(End::Failure);
    return false;
}

bool CommandWriteFlow::WriteLoop() {
    rom_image_t& rom = *ctx_.rom;
    for (int i = 0; i < blocks_; ++i) {
        // Abort is looked at between blocks, so a block's frame and its repeats are never cut
        // short by it.
        if (ctx_.AbortRequested) {
            Cancel(kMsgWriteCanceled);
            return false;
        }
        if (!rom.BlockUsed(blockSize_, i)) continue;
        const uint8_t* data = rom.BlockData(blockSize_, i);
        // With 128-byte blocks, block 3 goes to address 3 * 128 = 0x180. Skipped blocks still
        // count in i, so addresses stay right.
        const uint32_t address = static_cast<uint32_t>(i) * static_cast<uint32_t>(blockSize_);
        const int tries = traits_.writeTries;
        // Starting from CommFailure means that a row with writeTries 0 would end in an error
        // rather than pass blocks as written.
        CmdResult r = CmdResult::CommFailure;
        for (int t = 0; t < tries; ++t) {
            r = SendWriteBlock(link_, data, address, blockSize_, log_);
            // A WriteNg is an answer from the target and is final; only communication failures are
            // repeated.
            if (r != CmdResult::CommFailure) break;
            log_.Printf("フレーム転送%d回目失敗\n", t);
        }
        if (r == CmdResult::WriteNg) {
            Box(kMsgWriteNg);
            Finish(End::Failure);
            return false;
        }
        if (r == CmdResult::CommFailure) {
            Box(kMsgWriteComm);
            Finish(End::Failure);
            return false;
        }
        // For type 4, Done here does not yet confirm this block, because its reply comes with the
        // next frame. CheckRomCrc collects the last one.
        ctx_.CountWritten(1, blockSize_);
        progress_.Count(ctx_);
    }
    return true;
}

// Type 4: the reply to the last frame, then the target's CRC of its whole ROM
// against the image's.
bool CommandWriteFlow::CheckRomCrc() {
    // With no block written no frame is in flight and there is no reply to collect.
    if (!link_.SkipFirstReply) {
        const CmdResult r = GetWriteReply(link_, log_);
        if (r == CmdResult::WriteNg) {
            Box(kMsgWriteNg);
            Finish(End::Failure);
            return false;
        }
        if (r == CmdResult::CommFailure) {
            log_.Write("フレーム転送最終回失敗\n");
            Box(kMsgWriteComm);
            Finish(End::Failure);
            return false;
        }
    }
    uint8_t target[2] = {0, 0};
    bool got = false;
    for (int t = 0; t < kTries && !got; ++t) {
        got = RequestRomCrc(link_, target, log_) == CmdResult::Done;
        if (!got) log_.Printf("フレーム転送%d回目失敗\n", t);
    }
    if (!got) {
        Box(kMsgCrcComm);
        Finish(End::Failure);
        return false;
    }
    rom_image_t& rom = *ctx_.rom;
    uint8_t* buffer = rom.ReadBackBuffer.data();
    // Bytes of a last partial block (never written) count as erased.
    std::memset(buffer, 0xFF, romSize_);
    // Unused blocks are copied too, because the target's CRC covers its whole ROM. The fixed 128
    // and map128 fit because type 4, the one type with romCrcCheck, has no other write unit.
    for (int i = 0; i < blocks_; ++i)
        std::memcpy(buffer + static_cast<size_t>(i) * 128, rom.map128.data[static_cast<size_t>(i)].data(), 128);
    const uint16_t host = Crc16Modbus(buffer, romSize_);
    // The high byte arrives first: 0x12, 0x34 gives 0x1234.
    const uint16_t remote = static_cast<uint16_t>(target[0] << 8 | target[1]);
    if (host != remote) {
        Box(kMsgRomCrc);
        Finish(End::Failure);
        return false;
    }
    return true;
}

// The read-back verify; false when the flow has ended here.
bool CommandWriteFlow::Verify() {
    rom_image_t& rom = *ctx_.rom;
    progress_.Reset();
    ctx_.BeginPhase(Context::Phase::Verifying, int64_t{rom.DataBlockCount} * blockSize_);
    ctx_.op.SetProgressPosition(0);
    ctx_.AbortRequested = false;
    ShowStatus(ctx_, Pick(ctx_.language(), kMsgVerifyTransfer));
    uint8_t* buffer = rom.ReadBackBuffer.data();
    // Blocks that are skipped below are never read, so they appear as 0xFF in a dump.
    std::memset(buffer, 0xFF, romSize_);
    // Number of blocks after the current one that the last window read already placed in the
    // buffer. A read at block 5 sets it to 31, which covers blocks 6 to 36.
    int window = 0;
    for (int i = 0; i < blocks_; ++i) {
        if (ctx_.AbortRequested) {
            Cancel(kMsgVerifyCanceled);
            return false;
        }
        if (!rom.BlockUsed(blockSize_, i)) {
            // An unused block uses up its place in the window as well; otherwise later blocks
            // would be taken as read when they were not.
            if (blockSize_ == 128 && window > 0) --window;
            continue;
        }
        const uint32_t offset = static_cast<uint32_t>(i) * static_cast<uint32_t>(blockSize_);
        bool read = true;
        if (traits_.windowedVerify && window > 0) {
            --window;  // this block came with an earlier window
        } else {
            const int count = traits_.windowedVerify ? kVerifyWindowBytes : blockSize_;
            read = false;
            for (int t = 0; t < kTries && !read; ++t) {
                read = ReadBackBlock(link_, buffer + offset, offset, count, log_) == CmdResult::Done;
                if (!read) log_.Printf("フレーム転送%d回目失敗\n", t);
            }
            if (traits_.windowedVerify) window = kWindowBlocks - 1;
        }
        if (!read) {
            Box(kMsgReadComm);
            // Every path through ReSynchronise calls Finish, so the flow is over when it returns.
            ReSynchronise();
            return false;
        }
        const uint8_t* expected = rom.BlockData(blockSize_, i);
        for (int p = 0; p < blockSize_; ++p) {
            // The first differing byte ends the verify, and its address and read-back value go
            // into both the message and the outcome.
            if (buffer[offset + p] != expected[p]) {
                const uint32_t at = offset + static_cast<uint32_t>(p);
                ShowMessageBox(ctx_, Format(Pick(ctx_.language(), kMsgVerifyFailed).c_str(), at, buffer[at]));
                OfferDump();
                Finish(End::Failure);
                outcome_.end = JobEnd::VerifyDifference;
                outcome_.verifyAddress = at;
                outcome_.verifyData = buffer[at];
                return false;
            }
        }
        progress_.Count(ctx_);
    }
    OfferDump();
    return true;
}

// After a read-back failed three times: COM_ALIVET with parameter 0 until the
// writing program answers again. It gives up after kResyncCycles silent cycles
// of three tries, or when the operator presses Abort.
void CommandWriteFlow::ReSynchronise() {
    // At most 10 * 3 = 30 alive commands go out. An answer does not resume the verify: the job
    // still ends as failed, with the target known to be responding again.
    for (int cycle = 0; cycle < kResyncCycles; ++cycle) {
        for (int t = 0; t < kTries; ++t) {
            if (ctx_.AbortRequested) {
                Finish(End::Resync);
                return;
            }
            if (SendAlive(link_, log_, 0) == CmdResult::Done) {
                Finish(End::Resync);
                return;
            }
        }
        log_.Write("モニタが受信状態にない");
    }
    Finish(End::Resync);
}

JobOutcome CommandWriteFlow::Run() {
    const CpuTypeRow* row = FindCpuType(info_.cpuType);
    blockSize_ = info_.blockSize;
    const uint64_t romSize = static_cast<uint64_t>(info_.romLast) + 1;

    // A page this flow cannot serve never reaches the target (the job refuses
    // it before opening the port; this guards other callers).
    if (!ctx_.rom || !row || !AcceptsWriteUnit(*row, blockSize_)) {
        Refuse(kMsgCommandBlockSize);
        return outcome_;
    }
    traits_ = row->command;
    const uint64_t capacity =
        static_cast<uint64_t>(rom_image_t::Capacity(blockSize_)) * static_cast<uint64_t>(blockSize_);
    if (romSize > capacity) {
        Refuse(kMsgRomTooLarge);
        return outcome_;
    }
    romSize_ = static_cast<uint32_t>(romSize);
    blocks_ = static_cast<int>(romSize_ / static_cast<uint32_t>(blockSize_));
    // A ROM size that is not a whole number of blocks leaves a last, partial
    // block that the flow never writes, compares or counts; data loaded into
    // it would be lost while the job reports success.
    if (LastPartialBlockUsed(*ctx_.rom, blockSize_, romSize_)) {
        Box(kMsgPartialLastBlock);
        ShowStatus(ctx_, Pick(ctx_.language(), kMsgWriteFailed));
        LinkClose(ctx_);
        return outcome_;
    }

    if (const std::optional<std::string> notOpened = OpenLogs()) {
        ctx_.messageSubject = Context::MessageSubject{*notOpened, {}};
        Refuse(kMsgLogOpen);
        return outcome_;
    }
    if (!SetUpFastTransfer() || !Synchronise()) return outcome_;

    ctx_.op.SetAbortEnabled(true);
    ctx_.AbortRequested = false;
    link_.SkipFirstReply = true;

    if (!WriteLoop()) return outcome_;
    if (traits_.romCrcCheck && !CheckRomCrc()) return outcome_;
    if (ctx_.JobSettings.verifyAfterWrite && !Verify()) return outcome_;

    for (int t = 0; t < kTries; ++t) {
        if (SendStart(link_, log_, ctx_.JobSettings.runAfterWrite ? 1 : 0) == CmdResult::Done) {
            Finish(End::Success);
            return outcome_;
        }
    }
    Box(kMsgEndFailed);
    Finish(End::Failure);
    return outcome_;
}

class CommandFlow final : public WritingProgramFlow {
public:
    CommandFlow() : WritingProgramFlow(kMsgCommandBlockSize) {}

    // A variant whose fast-transfer flag comes without the BRR keeps the line's rate.
    FastRateBasis FastRateBasisOf(const Context& ctx, const cpu_info_t& info, int targetClock) const override {
        const CpuTypeRow* row = FindCpuType(info.cpuType);
        if (row && !row->command.fastSetupSendsBrr) {
            FastRateBasis keeps;
            keeps.switchesRate = false;
            return keeps;
        }
        return WritingProgramFlow::FastRateBasisOf(ctx, info, targetClock);
    }

protected:
    JobOutcome RunKernel(Context& ctx, int pageIndex, const std::string& portName) const override {
        return WriteByCommandProtocol(ctx, pageIndex, portName);
    }
};

}  // namespace

const FamilyFlow& CommandFamily() {
    static const CommandFlow flow;
    return flow;
}

JobOutcome WriteByCommandProtocol(Context& ctx, int pageIndex, const std::string& portName) {
    if (pageIndex < 0 || pageIndex >= static_cast<int>(ctx.cpuInfo.size())) {
        LinkClose(ctx);
        return JobOutcome::Of(JobEnd::Failed);
    }
    // A new object for each job, so traits, counters and outcome never carry over from an earlier
    // one.
    CommandWriteFlow flow(ctx, pageIndex, portName);
    return flow.Run();
}

}  // namespace k2
