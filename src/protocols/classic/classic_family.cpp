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

    JobOutcome Run(Context& ctx, int pageIndex, const std::string& portName) const override
    {
        const cpu_info_t& info = ctx.cpuInfo[static_cast<size_t>(pageIndex)];
        if (!EnterWritingProgram(ctx, pageIndex) || !LoadUserProgram(ctx, info))
            return JobOutcome::Of(JobEnd::Failed);
        if (LastPartialBlockUsed(*ctx.rom, info.blockSize, info.romLast + 1)) {
            ShowError(ctx, Pick(ctx, kMsgPartialLastBlock));
            ShowStatus(ctx, Pick(ctx, kMsgWriteFailed));
            return JobOutcome::Of(JobEnd::Failed);
        }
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
