// The classic family, and what every family that sends a writing program shares.
#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/classic/classic.h"
#include "protocols/classic/classic_texts.h"

namespace k2 {

bool WritingProgramFlow::CheckPage(Context& ctx, const cpu_info_t& info) const
{
    return CheckWriteUnitAndLayout(ctx, info, unitRefusal_);
}

bool WritingProgramFlow::LoadInputs(Context& ctx, int pageIndex) const
{
    return LoadWritingProgram(ctx, pageIndex) && LoadUserProgram(ctx, ctx.cpuInfo[static_cast<size_t>(pageIndex)]);
}

JobOutcome WritingProgramFlow::Run(Context& ctx, int pageIndex, const std::string& portName) const
{
    if (!EnterWritingProgram(ctx)) return JobOutcome::Of(ctx.AbortRequested ? JobEnd::Cancelled : JobEnd::Failed);
    StartWriteProgress(ctx, ctx.cpuInfo[static_cast<size_t>(pageIndex)].blockSize);
    return RunKernel(ctx, pageIndex, portName);
}

namespace {

class ClassicFlow final : public WritingProgramFlow {
public:
    ClassicFlow() : WritingProgramFlow(kMsgClassicBlock) {}

protected:
    JobOutcome RunKernel(Context& ctx, int pageIndex, const std::string& portName) const override
    {
        return RunClassicKernel(ctx, pageIndex, portName);
    }
};

}  // namespace

const FamilyFlow& ClassicFamily()
{
    static const ClassicFlow flow;
    return flow;
}

}  // namespace k2
