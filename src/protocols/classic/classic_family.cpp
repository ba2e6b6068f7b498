// The classic family: writing program, then the classic kernel sequence.
#include "link/link.h"
#include "protocols/boot_steps.h"
#include "protocols/classic/classic.h"
#include "protocols/family.h"

namespace k2 {

namespace {

class ClassicFlow final : public FamilyFlow {
public:
    bool CheckPage(Context& ctx, const cpu_info_t& info) const override
    {
        return CheckWriteUnitAndLayout(ctx, info, kMsgClassicBlock);
    }

    bool LoadInputs(Context& ctx, int pageIndex) const override
    {
        return LoadWritingProgram(ctx, pageIndex) && LoadUserProgram(ctx, ctx.cpuInfo[static_cast<size_t>(pageIndex)]);
    }

    JobOutcome Run(Context& ctx, int pageIndex, const std::string& portName) const override
    {
        if (!EnterWritingProgram(ctx)) return JobOutcome::Of(ctx.AbortRequested ? JobEnd::Cancelled : JobEnd::Failed);
        StartWriteProgress(ctx);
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
