#include "job/write_job.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "job/job_texts.h"
#include "link/link.h"
#include "platform/decimal.h"
#include "protocols/boot_steps.h"
#include "protocols/family.h"
#include "protocols/fast_rate.h"

namespace k2 {

namespace {

JobOutcome Ended(JobEnd end) { return JobOutcome::Of(end); }

// Whether the port opens at a rate (closed again; nothing shown); why not in *why.
bool PortOpensAt(Context& ctx, const std::string& name, int rate, PortOpenFailure* why) {
    if (!ctx.serial.port->Open(name, rate, why)) return false;
    ctx.serial.port->Close();
    return true;
}

// The fast-transfer check: the port must accept the fast rate (the target is
// not involved); the automatic choice passes over the rates it refuses. A
// device that no longer opens at all (its adapter pulled out since the job
// opened it) refuses no rate: no slower one is tried, and only the port's own
// message is shown. Ends with the port open at the page's rate, or false.
bool PortTakesFastRate(Context& ctx, const std::string& name) {
    const auto& js = ctx.JobSettings;
    LinkClose(ctx);
    PortOpenFailure why;
    bool deviceGone = false;
    while (js.fastAuto && !PortOpensAt(ctx, name, JobFastRate(js).value_or(0), &why)) {
        deviceGone = why.stage == PortOpenFailure::OpenDevice;
        if (deviceGone || !FallBackOneRate(ctx)) break;
    }
    const auto fastRate = JobFastRate(js);
    if (!fastRate) {
        ShowMessageBox(ctx, kMsgFastIndexJob);
        return false;
    }
    if (!LinkOpen(ctx, name, *fastRate)) {
        if (!deviceGone) ShowMessageBox(ctx, Pick(ctx.language(), kMsgFastInit));
        return false;
    }
    LinkClose(ctx);
    return LinkOpen(ctx, name, js.bitRate);
}

// Waits ms milliseconds in short slices, pumping; an abort ends the wait at once.
void PauseMs(Context& ctx, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        PumpOperator(ctx);
        if (ctx.AbortRequested) return;
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
}

// What an abort does to a sequence: the reset sequence stops (the job is
// cancelled before anything went out); the exit sequence goes on without its
// pauses, so that its line changes still let the board go.
enum class OnAbort { Stop, SkipPauses };

// Moves the open port's modem lines as the steps say. False after the port
// refused a line ("The port cannot set its DTR and RTS lines (...)") and
// after an abort that stopped it.
bool RunModemSequence(Context& ctx, const std::vector<ResetStep>& steps, OnAbort onAbort) {
    for (const ResetStep& step : steps) {
        if (step.kind == ResetStep::Pause) {
            PauseMs(ctx, step.ms);
            if (ctx.AbortRequested && onAbort == OnAbort::Stop) return false;
            continue;
        }
        std::string why;
        if (!ctx.serial.port->SetModemLine(step.line, step.asserted, &why)) {
            ShowMessageBox(ctx, Format(Pick(ctx.language(), kMsgModemLines).c_str(), why.c_str()));
            return false;
        }
    }
    return true;
}

// The board into boot mode: the reset sequence when the page has one, else
// the reset prompt. False when the job ends here (shown).
bool EnterBootMode(Context& ctx) {
    if (!ctx.JobSettings.resetSteps.empty()) return RunModemSequence(ctx, ctx.JobSettings.resetSteps, OnAbort::Stop);
    return ctx.link.ResetMsg ||
           ctx.op.ShowResetPrompt(Pick(ctx.language(), kMsgResetTitle), Pick(ctx.language(), kMsgReset));
}

// After the job, however it ended once the board was in boot mode: the exit
// sequence, on the port as the job left it (reopened when the flow closed it).
// Nothing is shown when the port is gone. False after the port refused a line
// (shown): the board is still in boot mode.
bool LeaveBootMode(Context& ctx, const std::string& name) {
    if (ctx.JobSettings.exitSteps.empty()) return true;
    if (!LinkIsOpen(ctx)) {
        PortOpenFailure why;
        if (!ctx.serial.port->Open(name, ctx.JobSettings.bitRate, &why)) return true;
    }
    return RunModemSequence(ctx, ctx.JobSettings.exitSteps, OnAbort::SkipPauses);
}

// The page's sequences into JobSettings; false after a malformed one was shown.
bool TakeSequences(Context& ctx, const PageControls& page) {
    auto& js = ctx.JobSettings;
    const std::pair<const std::string*, std::vector<ResetStep>*> sequences[] = {{&page.resetSequence, &js.resetSteps},
                                                                                {&page.exitSequence, &js.exitSteps}};
    for (const auto& [text, steps] : sequences) {
        std::string why;
        std::optional<std::vector<ResetStep>> parsed = ParseResetSequence(*text, &why);
        if (!parsed) {
            ShowMessageBox(ctx, Format(Pick(ctx.language(), kMsgResetSeqBad).c_str(),
                                       text == &page.resetSequence ? "reset" : "exit", why.c_str()));
            return false;
        }
        *steps = std::move(*parsed);
    }
    return true;
}

// The job's rate and BRR as chosen: in the tally and on the status line,
// with the rate error where the clock is known.
void TakeFastRate(Context& ctx, const FastRateChoice& choice, bool errorKnown) {
    auto& js = ctx.JobSettings;
    js.fastRate = choice.rate;
    if (choice.brr) js.brrValue = *choice.brr;
    ctx.fastRate = {choice.rate, choice.brr, 0};
    const Language language = ctx.language();
    std::string text = Format(Pick(language, kMsgFastRateChosen).c_str(), choice.rate);
    if (errorKnown && choice.brr)
        text = Format(Pick(language, kMsgFastRateChosenBrr).c_str(), choice.rate, *choice.brr, choice.error);
    else if (errorKnown) text = Format(Pick(language, kMsgFastRateChosenError).c_str(), choice.rate, choice.error);
    ShowStatus(ctx, text);
}

// The fastest rate of the fast list the target reaches, with the slower ones
// to fall back to. False after a refusal was shown.
bool ChooseFastRateAutomatically(Context& ctx, const FastRateBasis& basis, int targetClock) {
    if (basis.hostSendsBrr && !basis.dividedClock) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgAutoNeedsClock));
        return false;
    }
    const std::vector<int> rates(FastRateTable.begin(), FastRateTable.end());
    const std::vector<FastRateChoice> choices = FastRateChoices(rates, basis.dividedClock, basis.hostSendsBrr);
    if (choices.empty()) {
        ShowMessageBox(ctx, Format(Pick(ctx.language(), kMsgNoFastRateInReach).c_str(),
                                   targetClock > 0 ? targetClock : ctx.JobSettings.brrValue));
        return false;
    }
    TakeFastRate(ctx, choices.front(), basis.dividedClock.has_value());
    ctx.JobSettings.fastFallbacks.assign(choices.begin() + 1, choices.end());
    return true;
}

// A rate given by its number: one the family's exchange carries and, where
// the clock is known, within the BRR error limit (the BRR worked out from
// the clock when none was given). False after a refusal was shown.
bool CheckGivenFastRate(Context& ctx, const FastRateBasis& basis, const PageControls& page) {
    auto& js = ctx.JobSettings;
    const int rate = js.fastRate;
    if (rate % basis.rateStep != 0 || rate > basis.maxRate) {
        ShowMessageBox(ctx, Format(Pick(ctx.language(), kMsgFastRateNotCarried).c_str(), rate));
        return false;
    }
    FastRateChoice choice{rate, std::nullopt, 0};
    if (basis.dividedClock) {
        const uint64_t clock = *basis.dividedClock;
        std::optional<BrrValue> brr = BrrWithinLimit(clock, rate);
        if (basis.hostSendsBrr && !page.brrText.empty())
            brr = BrrValue{js.brrValue, BrrError(clock, rate, js.brrValue)};
        if (!brr || std::fabs(brr->error) > kBrrErrorLimit) {
            ShowMessageBox(ctx, Format(Pick(ctx.language(), kMsgFastRateOutOfReach).c_str(), rate,
                                       page.targetClock > 0 ? page.targetClock : js.brrValue));
            return false;
        }
        choice.error = brr->error;
        if (basis.hostSendsBrr) choice.brr = brr->brr;
    } else if (basis.hostSendsBrr) {
        if (page.brrText.empty()) {
            ShowMessageBox(ctx, Pick(ctx.language(), kMsgNoBrr));
            return false;
        }
        choice.brr = js.brrValue;
    }
    TakeFastRate(ctx, choice, basis.dividedClock.has_value());
    return true;
}

// The job's fast rate: the automatic choice, a rate given by its number, or
// the fast list's entry as the page has it. False after a refusal was shown.
bool ChooseFastRate(Context& ctx, const PageControls& page, const CpuTypeRow& row, const cpu_info_t& info) {
    const auto& js = ctx.JobSettings;
    if (!js.fastTransfer) return true;
    const FastRateBasis basis = row.flow->FastRateBasisOf(ctx, info, page.targetClock);
    if (!basis.switchesRate) {
        if (js.fastRate == 0) return true;
        ShowMessageBox(ctx, Format(Pick(ctx.language(), kMsgFastRateNotCarried).c_str(), js.fastRate));
        return false;
    }
    if (js.fastAuto) return ChooseFastRateAutomatically(ctx, basis, page.targetClock);
    if (js.fastRate > 0) return CheckGivenFastRate(ctx, basis, page);
    if (const std::optional<int> rate = JobFastRate(js))
        ctx.fastRate = {
            *rate, basis.hostSendsBrr && !js.externalClock ? std::optional<int>(js.brrValue & 0xFF) : std::nullopt, 0};
    return true;
}

// From the boot-mode entry to the family's end; again from the boot-mode
// entry while the target did not take the automatic fast rate after
// switching to it and a slower one is left. *entered: the board went into
// boot mode at least once.
JobOutcome EnterAndRun(Context& ctx, const CpuTypeRow& row, FamilyJob& job, int pageIndex, const std::string& name,
                       bool* entered) {
    for (;;) {
        if (!EnterBootMode(ctx)) {
            if (!ctx.JobSettings.resetSteps.empty() && !ctx.AbortRequested) return Ended(JobEnd::Failed);
            return CancelBeforeWriting(ctx);
        }
        *entered = true;
        const JobOutcome outcome = MatchBitRate(ctx) ? row.flow->Run(ctx, job, pageIndex, name)
                                                     : Ended(ctx.AbortRequested ? JobEnd::Cancelled : JobEnd::Failed);
        if (!outcome.againAtSlowerRate) return outcome;
        ctx.written = {};
        ctx.written.imageBase = job.imageBase;
        if (!LinkOpen(ctx, name, ctx.JobSettings.bitRate)) return Ended(JobEnd::Failed);
    }
}

// Everything after the page was validated; returns when the job has ended.
JobOutcome RunJobBody(Context& ctx, const PageControls& page) {
    const int pageIndex = ctx.JobSettings.pageIndex;
    const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
    const CpuTypeRow* row = FindCpuType(info.cpuType);
    if (!row) {
        ShowMessageBox(ctx, Format(Pick(ctx.language(), kMsgNotSupported).c_str(), info.cpuType));
        return Ended(JobEnd::Refused);
    }
    if (!row->flow->CheckPage(ctx, info)) return Ended(JobEnd::Refused);

    const std::string name = PortNameOf(ctx, page);
    if (name.empty()) {
        ShowMessageBox(ctx, kMsgPortIndex);
        return Ended(JobEnd::Refused);
    }
    const std::unique_ptr<FamilyJob> job = row->flow->LoadInputs(ctx, pageIndex);
    if (!job) return Ended(JobEnd::Refused);
    ctx.written.imageBase = job->imageBase;
    // A cancel that came while the inputs loaded ends the job before the port opens.
    PumpOperator(ctx);
    if (ctx.AbortRequested) return CancelBeforeWriting(ctx);
    if (!LinkOpen(ctx, name, ctx.JobSettings.bitRate)) return Ended(JobEnd::Failed);
    if (ctx.JobSettings.fastTransfer && !PortTakesFastRate(ctx, name)) return Ended(JobEnd::Failed);

    bool entered = false;
    const JobOutcome outcome = EnterAndRun(ctx, *row, *job, pageIndex, name, &entered);
    if (!entered) return outcome;
    // A board left in boot mode is no completed job.
    if (!LeaveBootMode(ctx, name) && outcome.Completed()) return Ended(JobEnd::Failed);
    return outcome;
}

}  // namespace

// With one port for all pages, that port; else a typed device path, else the
// page's list entry. Empty for an index outside the list.
std::string PortNameOf(const Context& ctx, const PageControls& page) {
    const LinkSettings& l = ctx.link;
    if (l.PortSet) return l.PortNo == -1 && !l.PortName.empty() ? l.PortName : PortNameForIndex(l.PortNo);
    if (!page.portName.empty()) return page.portName;
    return PortNameForIndex(page.portIndex);
}

void ReadLinkSettings(Context& ctx) {
    auto& s = ctx.store;
    auto& l = ctx.link;
    // Held to what the command line's options and the settings dialog can store.
    l.TimeOut1 = s.ReadIntegerWithin("Setting", "TimeOut1", 3, 0, kMaxTimeOutSeconds);
    l.TimeOut2 = s.ReadIntegerWithin("Setting", "TimeOut2", 6, 0, kMaxTimeOutSeconds);
    l.TransSize = s.ReadIntegerWithin("Setting", "TransSize", 4, 0, kMaxTransSize);
    l.TimeOutBi = s.ReadIntegerWithin("Setting", "TimeOutBi", 0, 0, kMaxTimeOutBi);
    l.FileOut = s.ReadBool("Setting", "FileOut", false);
    l.ResetMsg = s.ReadBool("Setting", "ResetMsg", false);
    l.PortSet = s.ReadBool("Setting", "PortSet", false);
    l.PortNo = s.ReadInteger("Setting", "PortNo", 0);
    l.PortName = s.ReadString("Setting", "PortName");
}

namespace {

// The page's values into JobSettings, checked; false after a refusal was shown.
bool TakePageValues(Context& ctx, const PageControls& page) {
    auto& js = ctx.JobSettings;
    const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(js.pageIndex)];
    if (page.cpuInfoFile.empty()) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgNoCpuFile));
        return false;
    }
    if (page.baudIndex < 0 || page.baudIndex >= info.baudCount || page.baudIndex >= kMaxBaudEntries) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgNoBaud));
        return false;
    }
    js.portIndex = page.portIndex;
    js.bitRate = info.baudRates[static_cast<size_t>(page.baudIndex)];
    js.runAfterWrite = page.run;
    js.verifyAfterWrite = page.verify;
    js.waitParameter = static_cast<int16_t>(page.wait);
    js.fastTransfer = page.fast;
    js.fastRateIndex = page.fastRateIndex;
    js.externalClock = page.extClock;
    js.fastAuto = page.fastAuto;
    js.fastRate = page.fastRate;
    js.fastFallbacks.clear();
    if (!TakeSequences(ctx, page)) return false;
    const CpuTypeRow* row = FindCpuType(info.cpuType);
    const bool needsClock = row && row->needsFastTransferAndClock;
    if (js.externalClock && !(row && row->externalClockAllowed)) {
        js.externalClock = false;
        return false;
    }
    // The rate chosen or given takes its BRR from the target's clock where
    // it needs one (checked with the family's rate).
    const bool brrFromClock = !needsClock && (page.fastAuto || page.fastRate > 0);
    if (js.fastTransfer && !js.externalClock && page.brrText.empty() && !brrFromClock) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgNoBrr));
        return false;
    }
    if (needsClock && !js.fastTransfer) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgNeedFast));
        return false;
    }
    if (needsClock && page.brrText.empty()) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgNeedClock));
        return false;
    }
    if (js.externalClock) return true;
    if (!js.fastTransfer && !needsClock) return true;
    if (page.brrText.empty()) return true;  // worked out from the clock
    const std::optional<int64_t> brr = ParseDecimal(page.brrText, 0, INT32_MAX);
    if (!brr) {
        ShowMessageBox(ctx, Pick(ctx.language(), kMsgBrrNotNumber));
        return false;
    }
    js.brrValue = static_cast<int32_t>(*brr);
    return true;
}

}  // namespace

bool ValidatePage(Context& ctx, const PageControls& page) {
    if (!TakePageValues(ctx, page)) return false;
    const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(ctx.JobSettings.pageIndex)];
    const CpuTypeRow* row = FindCpuType(info.cpuType);
    return !row || ChooseFastRate(ctx, page, *row, info);  // a type no family serves is refused next
}

JobOutcome RunWriteJob(Context& ctx, const PageControls& page) {
    if (ctx.jobRunning) return Ended(JobEnd::Refused);
    ctx.jobRunning = true;

    auto& rom = *ctx.rom;
    rom.MemorySource = false;
    rom.MemoryPosition = 0;
    ctx.AbortRequested = false;
    ctx.programSha256.reset();
    ctx.written = {};
    ctx.fastRate = {};
    ctx.trace = {};
    ctx.BeginPhase(Context::Phase::None, 0);
    ctx.op.SetAbortEnabled(false);

    ReadLinkSettings(ctx);
    ctx.op.LinkSettingsLoaded(ctx.link);

    ShowStatus(ctx, "");
    ctx.LinkFailed = false;

    ctx.JobSettings.pageIndex = ctx.activePage;
    const bool pageValid = ValidatePage(ctx, page);
    ctx.op.PageSettingsTaken(ctx.JobSettings);
    const JobOutcome outcome = pageValid ? RunJobBody(ctx, page) : Ended(JobEnd::Refused);

    // Every end leaves the port closed.
    if (LinkIsOpen(ctx)) LinkClose(ctx);
    ctx.jobRunning = false;
    return outcome;
}

}  // namespace k2
