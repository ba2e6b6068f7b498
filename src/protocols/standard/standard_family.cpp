// The standard boot protocol is not part of this build yet: a page of its
// CPU types ends after the bit-rate matching with a clear message, unless the
// target's boot answer hands over to the RX v2 protocol.
#include "link/link.h"
#include "protocols/family.h"
#include "protocols/rxv2/rxv2.h"
#include "protocols/standard/standard.h"

namespace k2 {

namespace {

constexpr uint8_t kRxv2BootAnswer = 0xC1;

class StandardFlow final : public FamilyFlow {
public:
    bool CheckPage(Context&, const cpu_info_t&) const override { return true; }
    bool LoadInputs(Context& ctx, int pageIndex) const override
    {
        return !IsRxv2Page(ctx.cpuInfo[static_cast<size_t>(pageIndex)]) || LoadRxv2Inputs(ctx, pageIndex);
    }

    JobOutcome Run(Context& ctx, int pageIndex, const std::string& portName) const override
    {
        if (LinkGetByte(ctx) == kRxv2BootAnswer) return RunRxv2Boot(ctx, pageIndex, portName);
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
