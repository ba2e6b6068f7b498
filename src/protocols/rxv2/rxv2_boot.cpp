// The RX v2 protocol is not part of this build yet: a target that answers
// with it ends the write with a clear message.
#include "protocols/rxv2/rxv2.h"

#include "link/link.h"

namespace k2 {

JobOutcome RunRxv2Boot(Context& ctx, int, const std::string&)
{
    ShowError(ctx, Pick(ctx, kMsgRxv2NotSupported));
    ShowStatus(ctx, Pick(ctx, kMsgWriteFailed));
    return JobOutcome::Of(JobEnd::Failed);
}

}  // namespace k2
