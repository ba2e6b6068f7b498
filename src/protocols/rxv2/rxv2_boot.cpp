// The RX v2 write flow: link set-up, protection checks, erase, programming in
// runs of 256-byte units, the option area, verify and dump.
#include <algorithm>
#include <cstring>

#include "link/file_prompts.h"
#include "link/link.h"
#include "link/messages.h"
#include "protocols/boot_steps.h"
#include "protocols/flow_texts.h"
#include "protocols/rxv2/rxv2.h"
#include "protocols/rxv2/rxv2_packet.h"
#include "protocols/rxv2/rxv2_texts.h"

namespace k2 {

namespace {

// The operator's Abort (or Ctrl-C) reaches the flag at a pump: one now, so a
// frame whose answer was already waiting does not let a press slip by.
bool AbortPressed(Context& ctx) {
    PumpOperator(ctx);
    return ctx.AbortRequested;
}

constexpr int kUnit = 256;
// The last byte of a data frame tells whether the range goes on. A run of three units is written
// with the end bytes 17, 17, 03, and ReadRun keeps requesting frames until it meets 03.
constexpr uint8_t kLastOfRange = 0x03;
constexpr uint8_t kMoreInRange = 0x17;

// The erase areas in the order they go out, and the selections that include each.
struct EraseStep {
    uint8_t area;
    bool (*selected)(int32_t eraseSelection);
};
// Selection 0 sends areas 10, 00 and 20; selection 1 sends 10 and 00; selection 2 sends 10 alone.
constexpr EraseStep kEraseSteps[] = {
    {0x10, [](int32_t) { return true; }},
    {0x00, [](int32_t s) { return s != 2; }},
    {0x20, [](int32_t s) { return s == 0; }},
};

class Rxv2WriteFlow {
public:
    Rxv2WriteFlow(Context& ctx, const Rxv2Inputs* inputs, int pageIndex, const std::string& portName)
        : ctx_(ctx),
          inputs_(inputs),
          info_(ctx.cpuInfo[static_cast<size_t>(pageIndex)]),
          pageIndex_(pageIndex),
          portName_(portName) {}

    JobOutcome Run();

private:
    // A run of used units, first to last.
    struct Run_ {
        // Both ends are included: {2, 4} stands for three units.
        int first;
        int last;
    };

    bool Ok() const { return blk_->status == 0; }
    // Builds and sends the frame of the current command and phase, and receives the answer.
    bool Transact(uint8_t phase);
    bool Check(uint8_t phase);
    // One command: its frame and the status check; a two-exchange command then
    // also the request frame and the data-answer check.
    bool Command(uint8_t command, bool withData);

    bool SetUpLink();
    bool RateRefusedWithSlowerLeft();
    bool CheckProtection();
    bool Erase();
    bool Program();
    bool WriteRun(const Run_& run);
    bool Verify();
    bool ReadRun(const Run_& run);
    bool CompareRun(const Run_& run);
    // Walks the used units in runs; test is called before each unit that the
    // walk stops at, and a true result cancels.
    template <class AbortTest, class Action>
    bool ForEachRun(AbortTest abortTest, Action action);
    void SetRange(const Run_& run);

    void End(JobEnd end);
    void Fail() { End(JobEnd::Failed); }
    void Cancel(const Msg& status);

    Context& ctx_;
    const Rxv2Inputs* inputs_;
    // A reference into ctx.cpuInfo, so that vector must not be resized or replaced while the flow
    // runs.
    const cpu_info_t& info_;
    int pageIndex_;
    std::string portName_;
    // Empty until Run creates it; the exchange methods and the stages dereference it without a
    // check.
    std::unique_ptr<_control_blk_t> blk_;
    uint32_t romSize_ = 0;
    int units_ = 0;
    UnitProgress progress_;
    // Starts as Failed, so a stage that returns false without recording anything counts as a
    // failure.
    JobOutcome outcome_ = JobOutcome::Of(JobEnd::Failed);
};

// Building resets the status to 0, which is why the status seen after the send belongs to this
// exchange. Only a build failure is reported here, because the send and receive functions show
// their own messages.
bool Rxv2WriteFlow::Transact(uint8_t phase) {
    blk_->phase = phase;
    blk_->build_frame(*blk_);
    if (!Ok()) {
        ShowError(ctx_, Pick(ctx_.language(), Rxv2StatusMessage(blk_->status)));
        return false;
    }
    blk_->send_frame(*blk_);
    if (!Ok()) return false;
    blk_->receive_frame(*blk_);
    return Ok();
}

// The phase selects the kind of check: the request phase checks a status answer, the data phase a
// data answer. It is therefore the phase after the one whose frame was just sent. The check_answer
// callback shows the error text itself.
bool Rxv2WriteFlow::Check(uint8_t phase) {
    blk_->phase = phase;
    blk_->check_answer(*blk_);
    return Ok();
}

// With data, command 0x38 takes two round trips: the command frame and its status answer, then a
// request frame starting with 81 and the data answer. The parameters a command needs must be in
// blk_ before this call.
bool Rxv2WriteFlow::Command(uint8_t command, bool withData) {
    blk_->command = command;
    if (!Transact(kRxv2CommandPhase) || !Check(kRxv2RequestPhase)) return false;
    if (!withData) return true;
    return Transact(kRxv2RequestPhase) && Check(kRxv2DataPhase);
}

bool Rxv2WriteFlow::SetUpLink() {
    // The target's clock limits, the frequency set-up, then the new bit rate.
    if (!Command(0x38, true) || !Command(0x36, false) || !Command(0x32, true)) return false;
    const JobSettingsT& job = ctx_.JobSettings;
    int rate = job.bitRate;
    for (;;) {
        if (job.fastTransfer) {
            const auto fast = JobFastRate(job);
            if (!fast) {
                ShowMessageBox(ctx_, kMsgFastIndexStandard);
                return false;
            }
            rate = *fast;
        }
        blk_->bit_rate = rate;
        if (!RateRefusedWithSlowerLeft() || !FallBackOneRate(ctx_)) break;
    }
    if (!Ok()) return false;
    // No confirmation: the next command already goes out at the new rate.
    LinkClose(ctx_);
    return LinkOpen(ctx_, blk_->port_name, rate);
}

// The rate command with the job's rate. True when the target refused it
// while the automatic choice has a slower rate left (nothing shown: the line
// stays at the page's rate); else its answer checked as every command's
// (the status says whether it was taken).
bool Rxv2WriteFlow::RateRefusedWithSlowerLeft() {
    const JobSettingsT& job = ctx_.JobSettings;
    if (!job.fastAuto || job.fastFallbacks.empty()) {
        Command(0x34, false);
        return false;
    }
    blk_->command = 0x34;
    if (!Transact(kRxv2CommandPhase)) return false;
    blk_->phase = kRxv2RequestPhase;
    Rxv2CheckAnswer(*blk_, ctx_.EnglishMode);
    return blk_->status != 0;
}

// The && chain stops at the first refusal, so nothing is erased unless all six commands pass.
// CheckData wants FF from 0x2C and 0x21, and FF throughout the 98 bytes from 0x23.
bool Rxv2WriteFlow::CheckProtection() {
    return Command(0x00, false) && Command(0x2C, true) && Command(0x3A, true) && Command(0x4F, true) &&
           Command(0x23, true) && Command(0x21, true);
}

bool Rxv2WriteFlow::Erase() {
    ShowStatus(ctx_, Pick(ctx_.language(), kMsgErasing));
    bool erased = true;
    // Lets the receiver give up waiting for an answer as soon as the operator aborts. It is
    // cleared again after the loop on success and failure alike, so later commands wait for their
    // answer or the time-out.
    blk_->abortable_wait = true;
    for (const EraseStep& step : kEraseSteps) {
        if (!step.selected(info_.eraseSelection)) continue;
        blk_->erase_area = step.area;
        if (!Command(0x50, false)) {
            erased = false;
            break;
        }
    }
    blk_->abortable_wait = false;
    // The receiver reports an aborted wait as a plain failure status, so the flag is what tells a
    // cancel from an error here.
    if (!erased && ctx_.AbortRequested) {
        Cancel(kMsgWriteCanceled);
        return false;
    }
    ShowStatus(ctx_, "");
    return erased;
}

// Joins neighbouring used units so that each run needs one range command. With 6 units of which 0,
// 1 and 4 are used, action gets {0, 1} at unit 2 and {4, 4} at unit 5. False means that the test
// cancelled or an action failed; with no used unit at all the result is true and action is not
// called.
template <class AbortTest, class Action>
bool Rxv2WriteFlow::ForEachRun(AbortTest abortTest, Action action) {
    int first = -1;
    for (int u = 0; u < units_; ++u) {
        const bool used = ctx_.rom->BlockUsed(kUnit, u);
        if (abortTest(used, first >= 0)) return false;
        if (used) {
            if (first < 0) first = u;
            continue;
        }
        if (first >= 0 && !action(Run_{first, u - 1})) return false;
        first = -1;
    }
    // A run that reaches the last unit has no empty unit after it to close it, so it is handed
    // over here.
    return first < 0 || action(Run_{first, units_ - 1});
}

// The end address is inclusive. With a romBase of FFC00000, the run {2, 3} gives FFC00200 to
// FFC003FF.
void Rxv2WriteFlow::SetRange(const Run_& run) {
    blk_->start_address = info_.romBase + static_cast<uint32_t>(run.first) * kUnit;
    blk_->end_address = info_.romBase + static_cast<uint32_t>(run.last + 1) * kUnit - 1;
}

// Announces the range with 0x13, then sends one data frame per unit, each of which must get a good
// status answer before the next goes out.
bool Rxv2WriteFlow::WriteRun(const Run_& run) {
    SetRange(run);
    if (!Command(0x13, false)) return false;
    for (int u = run.first; u <= run.last; ++u) {
        // The abort is taken before every data frame, not only between runs.
        if (AbortPressed(ctx_)) {
            Cancel(kMsgWriteCanceled);
            return false;
        }
        blk_->terminator = u == run.last ? kLastOfRange : kMoreInRange;
        std::memcpy(blk_->data_buffer.data(), ctx_.rom->BlockData(kUnit, u), kUnit);
        blk_->data_length = kUnit;
        // Programming a unit may take longer than an ordinary answer.
        blk_->byte_time_out = ctx_.link.TimeOut2;
        const bool answered = Transact(kRxv2DataPhase);
        // Restored before the result is looked at, so a failed exchange does not leave the longer
        // time-out behind.
        blk_->byte_time_out = ctx_.link.TimeOut1;
        if (!answered || !Check(kRxv2RequestPhase)) return false;
        // Counted only after the target has accepted the unit, so the progress does not run ahead
        // of what was written.
        ctx_.CountWritten(1, kUnit);
        progress_.Count(ctx_);
    }
    return true;
}

bool Rxv2WriteFlow::Program() {
    ctx_.BeginPhase(Context::Phase::Writing, int64_t{ctx_.rom->DataBlockCount} * kUnit);
    ctx_.op.SetProgressRange(0, ctx_.rom->DataBlockCount);
    ctx_.op.SetProgressPosition(0);
    progress_.Reset();
    ShowStatus(ctx_, Pick(ctx_.language(), kMsgWriting));
    ctx_.op.SetAbortEnabled(true);
    // Drops a press made before this stage; from here on a set flag means that programming is to
    // be cancelled.
    ctx_.AbortRequested = false;
    // The abort is taken at each used unit and at the first empty unit after a run.
    const bool written = ForEachRun(
        [this](bool used, bool inRun) {
            if (!(used || inRun) || !ctx_.AbortRequested) return false;
            Cancel(kMsgWriteCanceled);
            return true;
        },
        [this](const Run_& run) { return WriteRun(run); });
    if (!written) return false;
    std::copy(inputs_->optionArea.begin(), inputs_->optionArea.end(), blk_->option_area.begin());
    return Command(0x48, false);
}

// Reads one run back with 0x15 and compares it. The target chooses how many bytes each frame
// carries, so the loop follows the end byte and checks the byte count against the run.
bool Rxv2WriteFlow::ReadRun(const Run_& run) {
    SetRange(run);
    if (!Command(0x15, false)) return false;
    // The read-back buffer is indexed by ROM offset, not target address: unit 3 starts at 0x300
    // whatever romBase is.
    const size_t offset = static_cast<size_t>(run.first) * kUnit;
    const size_t size = static_cast<size_t>(run.last - run.first + 1) * kUnit;
    uint8_t* buffer = ctx_.rom->ReadBackBuffer.data() + offset;
    size_t received = 0;
    // Only starts the loop; after each frame CheckData overwrites it with the end byte received.
    blk_->terminator = kMoreInRange;
    while (blk_->terminator != kLastOfRange) {
        if (AbortPressed(ctx_)) {
            Cancel(kMsgVerifyCanceled);
            return false;
        }
        if (!Transact(kRxv2RequestPhase)) {
            ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgRxv2Communication));
            return false;
        }
        if (!Check(kRxv2DataPhase)) return false;
        // A frame holds six bytes besides the data: start, two length bytes, command, checksum and
        // end. A frame of 262 bytes thus carries 256, starting at index 4.
        const size_t count = static_cast<size_t>(std::max(blk_->frame_length - 6, 0));
        // More than the run holds would run past its place in the buffer.
        if (count > size - received) {
            ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgRxv2ReceivedLength));
            return false;
        }
        std::memcpy(buffer + received, blk_->receive_buffer.data() + 4, count);
        received += count;
        // A frame of 1024 bytes advances the progress by four units; one of 256 bytes or fewer
        // advances it by one.
        progress_.Count(ctx_, count > kUnit ? static_cast<int>(count / kUnit) : 1);
    }
    // The target may also end the range early. Without this check the missing bytes would be
    // compared as the 0xFF that Verify filled in.
    if (received != size) {
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgRxv2ReceivedLength));
        return false;
    }
    return CompareRun(run);
}

// Stops at the first differing byte. The recorded position is an offset from the start of the ROM:
// a difference at byte 5 of unit 2 is recorded as 0x205, with the value read from the target.
bool Rxv2WriteFlow::CompareRun(const Run_& run) {
    const uint8_t* read = ctx_.rom->ReadBackBuffer.data();
    for (int u = run.first; u <= run.last; ++u) {
        const uint8_t* expected = ctx_.rom->BlockData(kUnit, u);
        const size_t base = static_cast<size_t>(u) * kUnit;
        const auto diff = std::mismatch(expected, expected + kUnit, read + base);
        if (diff.first == expected + kUnit) continue;
        const auto at = static_cast<uint32_t>(base + static_cast<size_t>(diff.first - expected));
        ShowMessageBox(ctx_, Pick(ctx_.language(), kMsgRxv2VerifyFailed));
        outcome_ = JobOutcome::Difference(at, read[at]);
        return false;
    }
    return true;
}

bool Rxv2WriteFlow::Verify() {
    ctx_.AbortRequested = false;
    progress_.Reset();
    ctx_.BeginPhase(Context::Phase::Verifying, int64_t{ctx_.rom->DataBlockCount} * kUnit);
    ctx_.op.SetProgressPosition(0);
    ShowStatus(ctx_, Pick(ctx_.language(), kMsgVerifyTransfer));
    // Units that are not read back stay 0xFF, so the dump shows them as blank instead of with
    // bytes from an earlier job.
    std::fill_n(ctx_.rom->ReadBackBuffer.begin(), romSize_, 0xFF);
    return ForEachRun(
        [this](bool, bool) {
            if (!ctx_.AbortRequested) return false;
            Cancel(kMsgVerifyCanceled);
            return true;
        },
        [this](const Run_& run) { return ReadRun(run); });
}

// Sets only the end field; the position and data of a difference and the dumpFailed flag stay as
// recorded.
void Rxv2WriteFlow::End(JobEnd end) {
    ctx_.op.SetAbortEnabled(false);
    LinkClose(ctx_);
    outcome_.end = end;
}

// Finishes the job completely, port included. Callers only return false afterwards, and Run
// recognises the Cancelled end and does not call Fail over it.
void Rxv2WriteFlow::Cancel(const Msg& status) {
    End(JobEnd::Cancelled);
    ctx_.op.SetProgressPosition(0);
    ShowStatus(ctx_, Pick(ctx_.language(), status));
}

JobOutcome Rxv2WriteFlow::Run() {
    if (ctx_.LinkFailed) {
        LinkClose(ctx_);
        return outcome_;
    }
    if (!inputs_) {
        ShowError(ctx_, Pick(ctx_.language(), kMsgRxv2NotSupported));
        return outcome_;
    }
    romSize_ = info_.romLast + 1;
    // The division drops a short last unit. LoadRxv2Inputs refuses a program that has data there,
    // so no program data is lost by it.
    units_ = static_cast<int>(romSize_ / kUnit);
    blk_ = NewRxv2ControlBlock(ctx_, pageIndex_, portName_);

    if (!SetUpLink() || !CheckProtection() || !Erase()) {
        if (outcome_.end != JobEnd::Cancelled) Fail();
        return outcome_;
    }
    if (!Program()) {
        if (outcome_.end != JobEnd::Cancelled) Fail();
        return outcome_;
    }
    if (ctx_.JobSettings.verifyAfterWrite && !Verify()) {
        const JobEnd end = outcome_.end;
        if (end == JobEnd::Cancelled) return outcome_;
        // Writes the same end back, Failed or VerifyDifference, for the sake of the rest of End:
        // disabling the abort and closing the port.
        End(end);
        if (end == JobEnd::VerifyDifference) ShowStatus(ctx_, Pick(ctx_.language(), kMsgWriteFailed));
        return outcome_;
    }
    // A failed dump is only noted in the outcome; the write itself still ends as Completed.
    if (ctx_.JobSettings.verifyAfterWrite && ctx_.link.FileOut)
        outcome_.dumpFailed = OfferVerifyDump(ctx_, ctx_.rom->ReadBackBuffer.data(), romSize_) == DumpOffer::Failed;
    End(JobEnd::Completed);
    ShowStatus(ctx_, "");
    ShowStatus(ctx_, Pick(ctx_.language(), kMsgFinished));
    return outcome_;
}

}  // namespace

// These checks must come before the flow is built, because its constructor indexes cpuInfo with
// pageIndex and the stages dereference ctx.rom.
JobOutcome RunRxv2Boot(Context& ctx, const Rxv2Inputs* inputs, int pageIndex, const std::string& portName) {
    if (pageIndex < 0 || pageIndex >= static_cast<int>(ctx.cpuInfo.size()) || !ctx.rom) {
        LinkClose(ctx);
        return JobOutcome::Of(JobEnd::Failed);
    }
    return Rxv2WriteFlow(ctx, inputs, pageIndex, portName).Run();
}

}  // namespace k2
