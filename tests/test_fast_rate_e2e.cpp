// The fast rate chosen by itself (the fastest the target's clock reaches
// within the BRR calculator's 2 % limit, one rate slower each time the target
// does not take it) and rates past 230400, against the simulated targets over
// real pseudo-terminals: through the core's job, and through kestro2-cli.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "family_jobs.h"
#include "platform/serial_port.h"

namespace {

using k2sim::Family;
using k2test::FamilyJob;
using k2test::PageOf;

// A page of the family with the fast rate left to the job, or given.
struct RateCase {
    Family family;
    int targetClock;         // the --clock of the BRR families
    const char* clockField;  // the BRR field of the families that hold the clock there
    uint32_t maxRate;        // the simulator's --max-rate; 0: none
    int givenRate;           // --fast-rate; 0: --fast auto
    int wantRate;            // the rate the job writes at
    int wantFallbacks;
};

// 22.1184 MHz divides exactly for every rate of the list; the standard
// device 2201 multiplies 7.3728 MHz by 4 for its serial interface, the
// external-flash device takes it as it is; RX v2 works out its own BRR.
const RateCase kAutoCases[] = {
    {Family::Classic, 22118400, "", 0, 0, 230400, 0},
    {Family::Command2, 22118400, "", 0, 0, 230400, 0},
    {Family::Standard, 0, "7372800", 0, 0, 230400, 0},
    {Family::ExtFlash, 0, "7372800", 0, 0, 230400, 0},
    {Family::Rxv2, 0, "16000000", 0, 0, 230400, 0},
    // 20 MHz reaches 57600 at best (BRR 10, -1.36 %).
    {Family::Classic, 20000000, "", 0, 0, 57600, 0},
    {Family::Standard, 0, "5000000", 0, 0, 57600, 0},
    // A target that does not take the faster rates: two falls back.
    {Family::Classic, 22118400, "", 57600, 0, 57600, 2},
    {Family::Command2, 22118400, "", 57600, 0, 57600, 2},
    {Family::Standard, 0, "7372800", 57600, 0, 57600, 2},
    {Family::ExtFlash, 0, "7372800", 115200, 0, 115200, 1},
    {Family::Rxv2, 0, "16000000", 57600, 0, 57600, 2},
    // Past 230400, where the boot exchange carries the rate.
    {Family::Standard, 0, "7372800", 0, 921600, 921600, 0},
    {Family::Rxv2, 0, "16000000", 0, 921600, 921600, 0},
    // A rate without a Bxxx constant: the port and the pseudo-terminal through termios2.
    {Family::Rxv2, 0, "16000000", 0, 250000, 250000, 0},
    {Family::Classic, 29491200, "", 0, 921600, 921600, 0},
    {Family::Command2, 14745600, "", 0, 460800, 460800, 0},
};

// The writing program has set its BRR when the fast rate fails: those
// families fall back by a fresh boot, the boot ROMs within one.
int TargetJobsOf(const RateCase& c) {
    const bool freshBoot = c.family == Family::Classic || c.family == Family::Command2;
    return 1 + (freshBoot ? c.wantFallbacks : 0);
}

std::string Named(const RateCase& c) {
    return std::string(k2sim::FamilyName(c.family)) + (c.givenRate ? " at " + std::to_string(c.givenRate) : " auto") +
           (c.maxRate ? " up to " + std::to_string(c.maxRate) : "");
}

TEST(FastRateJob, WritesAndVerifiesAtTheRateChosenOrGiven) {
    for (const RateCase& c : kAutoCases) {
        SCOPED_TRACE(Named(c));
        FamilyJob job(PageOf(c.family));
        job.page.fast = true;
        job.page.fastAuto = c.givenRate == 0;
        job.page.fastRate = c.givenRate;
        job.page.targetClock = c.targetClock;
        job.page.brrText = c.clockField;
        job.cfg.maxRate = c.maxRate;
        ASSERT_TRUE(job.Run()) << job.problem;
        EXPECT_EQ(job.outcome.end, k2::JobEnd::Completed) << job.Boxes();
        EXPECT_TRUE(job.FinishedShown()) << job.Boxes();
        EXPECT_EQ(job.ctx.fastRate.rate, c.wantRate);
        EXPECT_EQ(job.ctx.fastRate.fallbacks, c.wantFallbacks);
        ASSERT_TRUE(job.sim->waitJobsEnded(TargetJobsOf(c)));
        EXPECT_EQ(job.sim->jobs().size(), static_cast<size_t>(TargetJobsOf(c)));
        EXPECT_EQ(job.sim->lastJob().fastLineRate, static_cast<uint32_t>(c.wantRate)) << job.Boxes();
        EXPECT_TRUE(job.op.boxes.empty()) << job.Boxes();
        if (c.wantFallbacks > 0) {
            EXPECT_TRUE(job.op.SawStatus("The target did not take 230400 bit/s: trying 115200 bit/s."));
        }
    }
}

// A port that opens once and then no more (the adapter pulled out right after
// the job opened it): the automatic fast rate tries no slower rate for it, and
// the job ends with the port's message alone, not "Fast transer
// Initialization failed." after it.
class OpensOncePort : public k2::SerialPort {
public:
    bool Open(const std::string& name, int bitRate, k2::PortOpenFailure* why) override {
        if (opened_++ == 0) return real_->Open(name, bitRate, why);
        why->stage = k2::PortOpenFailure::OpenDevice;
        why->reason = "No such file or directory";
        return false;
    }
    void Close() override { real_->Close(); }
    bool IsOpen() const override { return real_->IsOpen(); }
    int Pending(bool* lineError) override { return real_->Pending(lineError); }
    int Read(uint8_t* buf, int max) override { return real_->Read(buf, max); }
    bool Write(const uint8_t* buf, int count) override { return real_->Write(buf, count); }
    void WaitReadable(int ms) override { real_->WaitReadable(ms); }
    bool SetModemLine(k2::ModemLine line, bool asserted, std::string* why) override {
        return real_->SetModemLine(line, asserted, why);
    }

private:
    std::unique_ptr<k2::SerialPort> real_ = k2::CreateSerialPort();
    int opened_ = 0;
};

TEST(FastRateJob, APortGoneBeforeTheFastRateCheckTriesNoSlowerRate) {
    FamilyJob job(PageOf(Family::Classic));
    job.page.fast = job.page.fastAuto = true;
    job.page.targetClock = 22118400;
    job.page.brrText.clear();
    job.ctx.serial.port = std::make_unique<OpensOncePort>();
    ASSERT_TRUE(job.Run()) << job.problem;
    EXPECT_EQ(job.outcome.end, k2::JobEnd::Failed);
    EXPECT_EQ(job.ctx.fastRate.fallbacks, 0);
    ASSERT_EQ(job.op.boxes.size(), 1u) << job.Boxes();
    EXPECT_NE(job.op.boxes.front().text.find("No such file or directory"), std::string::npos) << job.Boxes();
}

// The BRR the job sends is the one for the rate it writes at.
TEST(FastRateJob, TheBrrGoesWithTheRate) {
    FamilyJob job(PageOf(Family::Classic));
    job.page.fast = job.page.fastAuto = true;
    job.page.targetClock = 22118400;
    job.page.brrText.clear();
    job.cfg.maxRate = 115200;
    ASSERT_TRUE(job.Run()) << job.problem;
    EXPECT_EQ(job.outcome.end, k2::JobEnd::Completed) << job.Boxes();
    ASSERT_TRUE(job.sim->waitJobsEnded(2));
    EXPECT_EQ(job.sim->jobs().front().brr, 2);
    EXPECT_EQ(job.sim->lastJob().brr, 5);
    EXPECT_EQ(job.ctx.fastRate.brr, 5);
    EXPECT_TRUE(job.op.SawStatus("Fast transfer at 230400 bit/s (BRR 2, error 0.00%)."));
}

// The automatic choice without a slower rate left, and a rate given that the
// target refuses: the family's own refusal ends the job.
TEST(FastRateJob, RefusedAtTheLastRateEndsAsTheFamilySays) {
    struct Case {
        Family family;
        const char* clockField;
        int givenRate;
        const char* box;
    };
    const Case cases[] = {
        {Family::Standard, "7372800", 921600, "Illegal boudrate error at boudrate selection."},
        {Family::Rxv2, "16000000", 921600, "Bit rate error too large."},
        {Family::Rxv2, "16000000", 0, "Bit rate error too large."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(k2sim::FamilyName(c.family)) + " " + std::to_string(c.givenRate));
        FamilyJob job(PageOf(c.family));
        job.page.fast = true;
        job.page.fastAuto = c.givenRate == 0;
        job.page.fastRate = c.givenRate;
        job.page.brrText = c.clockField;
        job.cfg.maxRate = 9600;  // below every fast rate
        ASSERT_TRUE(job.Run()) << job.problem;
        EXPECT_EQ(job.outcome.end, k2::JobEnd::Failed);
        EXPECT_EQ(job.op.LastBoxText(), c.box) << job.Boxes();
    }
}

// What can be known before the port opens is refused then (exit status 2).
TEST(FastRateCli, RefusalsBeforeThePortOpens) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
        const char* note = "";
    };
    const char* const otherRate =
        "note: check --clock, or give a rate the clock divides to (--fast-rate N, or --fast IDX with --brr N)";
    const Case cases[] = {
        {{"-k", "SIMCLS.KSI", "--fast-rate", "921600", "--clock", "20000000"},
         "921600 bit/s is not within a BRR error of 2% at a clock of 20000000 Hz.",
         otherRate},
        {{"-k", "SIMCLS.KSI", "--fast-rate", "115200", "--clock", "20000000", "--brr", "4"},
         "115200 bit/s is not within a BRR error of 2% at a clock of 20000000 Hz."},
        {{"-k", "SIMCLS.KSI", "--fast", "auto"},
         "The automatic fast rate needs the target's clock.",
         "note: add --clock HZ (the target's clock, e.g. 20000000)"},
        {{"-k", "SIMCLS.KSI", "--fast", "auto", "--clock", "1000000"},
         "No fast rate is within a BRR error of 2% at a clock of 1000000 Hz.",
         otherRate},
        {{"-k", "SIMSTD.KSI", "--fast-rate", "460850", "--clock", "7372800"},
         "This CPU type cannot switch to 460850 bit/s."},
        {{"-k", "SIMCMD4.KSI", "--fast-rate", "460800"}, "This CPU type cannot switch to 460800 bit/s."},
        {{"-k", "SIMCLS.KSI", "--fast", "3", "--fast-rate", "460800"}, "give --fast or --fast-rate, not both"},
        {{"-k", "SIMCLS.KSI", "--fast", "fast"}, "--fast takes an index 0..4 or auto"},
        {{"-k", "SIMSTD.KSI", "--fast", "auto", "--clock", "20000000", "--brr", "10000000"},
         "--brr is the clock for CPU type 1: give it once"},
    };
    k2test::TempDir home;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"write", "--lang",         "en",        "--no-reset-prompt",
                                         "-p",    "/dev/null/none", "--app-dir", k2test::BinDir()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(k2test::BinPath("SAMPLE.MOT"));
        SCOPED_TRACE(testing::PrintToString(c.args));
        const k2test::CliResult r = k2test::RunCli(args, {}, {"XDG_CONFIG_HOME=" + home.path.string()});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
}

// The recipes as a user runs them: the fallback said on the way, the write verified.
TEST(FastRateCli, AutoFallsBackAndSaysSo) {
    k2sim::Config cfg;
    cfg.family = Family::Standard;
    cfg.maxRate = 115200;
    k2sim::Simulator sim(cfg);
    std::string why;
    ASSERT_TRUE(sim.start(&why)) << why;
    k2test::TempDir home;
    const std::string report = (home.path / "report.jsonl").string();
    const k2test::CliResult r = k2test::RunCli({"write",  "--lang",         "en",        "--no-reset-prompt",
                                                "-p",     sim.devicePath(), "--app-dir", k2test::BinDir(),
                                                "-k",     "SIMSTD.KSI",     "-b",        "9600",
                                                "--fast", "auto",           "--clock",   "7372800",
                                                "-v",     "--report",       report,      k2test::BinPath("SAMPLE.MOT")},
                                               {}, {"XDG_CONFIG_HOME=" + home.path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(sim.waitJobsEnded(1));
    EXPECT_NE(r.err.find("Fast transfer at 230400 bit/s (error 0.00%)."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The target did not take 230400 bit/s: trying 115200 bit/s."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("verify passed"), std::string::npos) << r.err;
    EXPECT_EQ(sim.lastJob().fastLineRate, 115200u);
    // The report names the rate the board was written at, not the one tried first.
    const std::string line = k2test::ReadText(report);
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find("\"fastBitRate\":115200,\"fastRateFallbacks\":1,"), std::string::npos) << line;
}

}  // namespace
