// A line that goes away in the middle of a job (the adapter is unplugged;
// here the simulated target closes its end) is a line failure at once.
#include <gtest/gtest.h>

#include "family_jobs.h"
#include "link/messages.h"

namespace {

using k2sim::Family;

// The answer waits are long (5 s); the target closes the line after the first
// block. The job ends on the closed line with "Communication to the target
// was failed.", never on a time-out as if the target were silent.
TEST(LineGone, AClosedLineEndsTheJobAsALineFailure) {
    for (Family family : {Family::Classic, Family::Standard, Family::ExtFlash, Family::Rxv2}) {
        k2test::FamilyJob job(k2test::PageOf(family));
        SCOPED_TRACE(job.row.ksi);
        job.cfg.faults.disconnectAfterBlocks = 1;
        job.store.WriteInteger("Setting", "TimeOut1", 50);
        job.store.WriteInteger("Setting", "TimeOut2", 50);
        ASSERT_TRUE(job.Run()) << job.problem;
        EXPECT_EQ(job.outcome.end, k2::JobEnd::Failed);
        EXPECT_TRUE(job.sim->disconnected());
        ASSERT_FALSE(job.op.boxes.empty());
        // The flow may add its own message for the answer it did not get.
        EXPECT_EQ(job.op.boxes.front().text, k2::kMsgPortError.en) << job.Boxes();
        for (const auto& box : job.op.boxes) EXPECT_NE(box.text, k2::kMsgNoResponse.en) << job.Boxes();
        EXPECT_FALSE(job.FinishedShown());
    }
}

}  // namespace
