// The standard boot protocol is not part of this build yet: a page of its
// CPU types ends after the bit-rate matching with a clear message.
#include "link/link.h"
#include "protocols/family.h"
#include "protocols/standard/standard.h"

namespace k2 {

namespace {

class StandardFlow final : public FamilyFlow {
public:
    bool CheckPage(Context&, const cpu_info_t&) const override { return true; }
    bool LoadInputs(Context&, int) const override { return true; }

    JobOutcome Run(Context& ctx, int pageIndex, const std::string&) const override
    {
        ShowError(ctx, Format(Pick(ctx, kMsgNotSupported).c_str(), ctx.cpuInfo[static_cast<size_t>(pageIndex)].cpuType));
        ShowStatus(ctx, Pick(ctx, kMsgWriteFailed));
        return JobOutcome::Of(JobEnd::Failed);
    }
};

}  // namespace

const FamilyFlow& StandardFamily()
{
    static const StandardFlow flow;
    return flow;
}

}  // namespace k2
