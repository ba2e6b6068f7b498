// An abort ends the job where it is: while the target erases, inside a run of
// RX v2 data frames, and in the pauses of a reset sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "family_jobs.h"
#include "link/messages.h"
#include "protocols/flow_texts.h"
#include "protocols/standard/standard_texts.h"

namespace {

using k2sim::Family;

// The status shown after the first one that equals text; empty when none.
std::string StatusAfter(const std::vector<std::string>& statuses, const std::string& text) {
    const auto at = std::find(statuses.begin(), statuses.end(), text);
    return at == statuses.end() || at + 1 == statuses.end() ? std::string() : *(at + 1);
}

// The operator aborts as the erase begins; the target takes seconds to erase,
// the answer waits are longer still. The job ends cancelled at once: nothing
// of the write follows the erase (no "Writing user program...", no completed
// write phase).
TEST(Cancel, EveryFamilyTakesAnAbortWhileTheTargetErases) {
    struct Case {
        Family family;
        k2::Msg erasing;  // the status the erase begins with
    };
    const Case cases[] = {
        {Family::Classic, k2::kMsgErasing},  {Family::Command2, k2::kMsgErasing},
        {Family::Command4, k2::kMsgErasing}, {Family::Standard, k2::kMsgErasing},
        {Family::Rxv2, k2::kMsgErasing},     {Family::ExtFlash, k2::kMsgTargetErasing},
    };
    for (const Case& c : cases) {
        k2test::FamilyJob job(k2test::PageOf(c.family));
        SCOPED_TRACE(job.row.ksi);
        job.cfg.eraseDelayMs = 4000;
        job.store.WriteInteger("Setting", "TimeOut1", 80);
        job.store.WriteInteger("Setting", "TimeOut2", 80);
        // The external-flash variant speaks Japanese whatever the language.
        const bool japanese = c.family == Family::ExtFlash;
        job.op.trigger = japanese ? c.erasing.ja : c.erasing.en;
        ASSERT_TRUE(job.Run()) << job.problem;
        EXPECT_EQ(job.outcome.end, k2::JobEnd::Cancelled) << job.Boxes();
        const std::string canceled = japanese ? k2::kMsgWriteCanceled.ja : k2::kMsgWriteCanceled.en;
        EXPECT_EQ(StatusAfter(job.op.statuses, job.op.trigger), canceled) << job.Boxes();
        EXPECT_EQ(job.op.LastStatus(), canceled);
        EXPECT_TRUE(job.op.boxes.empty()) << job.Boxes();
    }
}

}  // namespace
