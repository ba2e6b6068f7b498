// The classic family, and what every family that sends a writing program shares.
#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/classic/classic.h"
#include "protocols/classic/classic_texts.h"

namespace k2 {

bool WritingProgramFlow::CheckPage(Context& ctx, const cpu_info_t& info) const {
    return CheckWriteUnitAndLayout(ctx, info, unitRefusal_);
}

namespace {

// The writing program, loaded before the port opens and sent after 0xAA.
struct WritingProgramJob final : FamilyJob {
    // Filled by LoadInputs and only read by Run.
    std::vector<uint8_t> program;
};

}  // namespace

// The writing program comes first, and its failure skips the user program; either failure gives a
// null job.
std::unique_ptr<FamilyJob> WritingProgramFlow::LoadInputs(Context& ctx, int pageIndex) const {
    const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
    auto job = std::make_unique<WritingProgramJob>();
    job->imageBase = info.romBase;
    if (!LoadWritingProgram(ctx, pageIndex, job->program) || !LoadUserProgram(ctx, info)) return nullptr;
    return job;
}

JobOutcome WritingProgramFlow::Run(Context& ctx, FamilyJob& job, int pageIndex, const std::string& portName) const {
    // The cast is unchecked: job must be the one that LoadInputs of this class made.
    const auto& loaded = static_cast<const WritingProgramJob&>(job);
    // False covers errors and operator aborts alike; AbortRequested tells them apart and picks
    // Cancelled or Failed.
    if (!EnterWritingProgram(ctx, loaded.program))
        return JobOutcome::Of(ctx.AbortRequested ? JobEnd::Cancelled : JobEnd::Failed);
    StartWriteProgress(ctx, ctx.cpuInfo[static_cast<size_t>(pageIndex)].blockSize);
    return RunKernel(ctx, pageIndex, portName);
}

FastRateBasis WritingProgramFlow::FastRateBasisOf(const Context& ctx, const cpu_info_t&, int targetClock) const {
    FastRateBasis basis;
    if (ctx.JobSettings.externalClock) return basis;
    basis.hostSendsBrr = true;
    if (targetClock > 0) basis.dividedClock = static_cast<uint64_t>(targetClock);
    return basis;
}

namespace {

class ClassicFlow final : public WritingProgramFlow {
public:
    // The base keeps only a reference to the message, so the message must outlive the flow;
    // kMsgClassicBlock has static storage.
    ClassicFlow() : WritingProgramFlow(kMsgClassicBlock) {}

protected:
    JobOutcome RunKernel(Context& ctx, int pageIndex, const std::string& portName) const override {
        return RunClassicKernel(ctx, pageIndex, portName);
    }
};

}  // namespace

const FamilyFlow& ClassicFamily() {
    // Built on the first call and shared by all callers; the flow holds no job state, which
    // travels in ctx and the job object.
    static const ClassicFlow flow;
    return flow;
}

}  // namespace k2
