// Boot-mode entry by the modem lines: the sequence text, the lines a job moves
// and when, and the simulated board that waits for them.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e_util.h"
#include "files/cpu_info.h"
#include "job/write_job.h"
#include "link/link.h"
#include "settings/reset_sequence.h"
#include "platform/memory_serial_port.h"
#include "recording_operator.h"
#include "sim/sim.h"

namespace {

using k2::ModemLine;
using k2::ResetStep;

ResetStep Line(ModemLine line, bool asserted) { return {ResetStep::Line, line, asserted, 0}; }
ResetStep Pause(int ms) { return {ResetStep::Pause, ModemLine::Dtr, false, ms}; }

TEST(ResetSequence, ValidTexts) {
    struct Case {
        const char* text;
        std::vector<ResetStep> steps;
    };
    const Case cases[] = {
        {"", {}},
        {"  ", {}},
        {"dtr", {Line(ModemLine::Dtr, true)}},
        {"-rts,dtr,50,-dtr,100",
         {Line(ModemLine::Rts, false), Line(ModemLine::Dtr, true), Pause(50), Line(ModemLine::Dtr, false), Pause(100)}},
        {" DTR , -Rts ,0", {Line(ModemLine::Dtr, true), Line(ModemLine::Rts, false), Pause(0)}},
        {"10000", {Pause(10000)}},
        {"5000,dtr,5000", {Pause(5000), Line(ModemLine::Dtr, true), Pause(5000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        const auto steps = k2::ParseResetSequence(c.text, &why);
        ASSERT_TRUE(steps) << why;
        EXPECT_EQ(*steps, c.steps);
    }
}

TEST(ResetSequence, MalformedTextsNameTheStep) {
    struct Case {
        const char* text;
        const char* named;  // the start of the error
    };
    const Case cases[] = {
        {"dtx", "step 1 'dtx' is not"},
        {"-rts,dtr,,100", "step 3 '' is not"},
        {"dtr,", "step 2 '' is not"},
        {"rts,10001", "step 2 '10001' is not"},
        {"rts,-5", "step 2 '-5' is not"},
        {"--dtr", "step 1 '--dtr' is not"},
        {"dtr rts", "step 1 'dtr rts' is not"},
        {"+dtr", "step 1 '+dtr' is not"},
        {"50ms", "step 1 '50ms' is not"},
        // A sequence ends within seconds: its pauses together are bounded too.
        {"dtr,6000,-dtr,5000",
         "step 4 '5000' makes the pauses last 11000 ms; all pauses together may last at most "
         "10000 ms"},
        {"10000,1", "step 2 '1' makes the pauses last 10001 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_FALSE(k2::ParseResetSequence(c.text, &why));
        EXPECT_EQ(why.rfind(c.named, 0), 0u) << why;
    }
}

// The simulator's reading of the same texts keeps the line changes in order.
TEST(ResetSequence, SimulatorReadsTheLineChanges) {
    std::vector<k2sim::LineChange> changes;
    ASSERT_TRUE(k2sim::ParseLineChanges("-rts,dtr,50,-dtr,100", &changes));
    EXPECT_EQ(changes, (std::vector<k2sim::LineChange>{{'R', false}, {'D', true}, {'D', false}}));
    EXPECT_FALSE(k2sim::ParseLineChanges("dtr,dsr", &changes));
}

// A classic page on a port over memory whose far end never answers.
struct ModemJob : ::testing::Test {
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::MemorySerialPort* port = nullptr;
    std::unique_ptr<k2::Context> ctx;
    k2::PageControls page;

    void SetUp() override {
        auto owned = std::make_unique<k2::MemorySerialPort>();
        port = owned.get();
        ctx = std::make_unique<k2::Context>(op, store, std::move(owned));
        ctx->EnglishMode = true;
        ctx->AppDirectory = k2test::BinDir() + "/";
        ctx->answerTickMs = 5;
        ctx->settleMs = 0;
        ctx->pauseTickMs = 1;
        store.WriteInteger("Setting", "TimeOut1", 1);
        ASSERT_EQ(k2::ReadCpuInfoFile(k2test::BinPath("SIMCLS.KSI"), ctx->cpuInfo[0]), k2::CpuInfoStatus::Ok);
        page.cpuInfoFile = "SIMCLS.KSI";
        page.portName = "/dev/memory";
        page.baudIndex = 4;
        ctx->CommandLineFile = k2test::BinPath("SAMPLE.MOT");
    }
};

// The lines move right after the port opens, before the first byte of the
// bit-rate matching, and the reset prompt is not shown; the exit sequence
// follows when the job has ended (here: no answer to the matching).
TEST_F(ModemJob, SequenceMovesTheLinesBeforeTheMatchingAndReplacesThePrompt) {
    page.resetSequence = "-rts,dtr,20,-dtr";
    page.exitSequence = "rts";
    const k2::JobOutcome outcome = k2::RunWriteJob(*ctx, page);
    EXPECT_EQ(outcome.end, k2::JobEnd::Failed);
    EXPECT_TRUE(op.resetPrompts.empty());
    ASSERT_FALSE(port->Written().empty());
    const size_t sent = port->Written().size();
    using C = k2::MemorySerialPort::ModemChange;
    const std::vector<C> expected = {
        {ModemLine::Rts, false, 0, 1},
        {ModemLine::Dtr, true, 0, 1},
        {ModemLine::Dtr, false, 0, 1},
        {ModemLine::Rts, true, sent, port->OpenCount()},
    };
    EXPECT_EQ(port->ModemChanges(), expected);
}

// An abort ends a pause at once: the reset sequence stops there and the job is
// cancelled before a byte went out; the exit sequence still moves its lines,
// without its pauses, so the board is let go.
// Ctrl-C pressed once the port is open: every pump from then on finds the
// abort (one before the port opens ends the job there, with no line moved).
struct AbortOnceOpen : k2test::AbortingOperator {
    const k2::MemorySerialPort* port = nullptr;
    void Pump() override {
        if (port && port->IsOpen()) armed = true;
        AbortingOperator::Pump();
    }
};

TEST_F(ModemJob, AbortEndsThePausesOfBothSequences) {
    AbortOnceOpen aborting;
    auto owned = std::make_unique<k2::MemorySerialPort>();
    k2::MemorySerialPort* memory = owned.get();
    aborting.port = memory;
    k2::Context c(aborting, store, std::move(owned));
    aborting.ctx = &c;
    c.EnglishMode = true;
    c.AppDirectory = ctx->AppDirectory;
    c.cpuInfo[0] = ctx->cpuInfo[0];
    c.CommandLineFile = ctx->CommandLineFile;
    c.answerTickMs = 5;
    c.settleMs = 0;
    page.resetSequence = "dtr,10000,-dtr";
    page.exitSequence = "rts,10000,-rts";
    const auto t0 = std::chrono::steady_clock::now();
    const k2::JobOutcome outcome = k2::RunWriteJob(c, page);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(outcome.end, k2::JobEnd::Cancelled);
    EXPECT_EQ(aborting.LastStatus(), "Writing is canceled.");
    EXPECT_TRUE(memory->Written().empty());
    using C = k2::MemorySerialPort::ModemChange;
    const std::vector<C> expected = {{ModemLine::Dtr, true, 0, 1}};
    EXPECT_EQ(memory->ModemChanges(), expected);
    EXPECT_LT(took, std::chrono::seconds(5));  // neither 10-second pause was waited out

    // The exit sequence after a job that the abort ended.
    page.resetSequence = "";
    page.exitSequence = "rts,10000,-rts";
    store.WriteBool("Setting", "ResetMsg", true);
    aborting.armed = false;
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(k2::RunWriteJob(c, page).end, k2::JobEnd::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
    const auto changes = memory->ModemChanges();
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[changes.size() - 2].line, ModemLine::Rts);
    EXPECT_TRUE(changes[changes.size() - 2].asserted);
    EXPECT_EQ(changes.back().line, ModemLine::Rts);
    EXPECT_FALSE(changes.back().asserted);
}

TEST_F(ModemJob, WithoutASequenceThePromptIsShownAndNoLineMoves) {
    k2::RunWriteJob(*ctx, page);
    EXPECT_EQ(op.resetPrompts.size(), 1u);
    EXPECT_TRUE(port->ModemChanges().empty());
}

TEST_F(ModemJob, MalformedPageSequenceRefusesTheJobBeforeThePortOpens) {
    page.exitSequence = "dtr,soon";
    const k2::JobOutcome outcome = k2::RunWriteJob(*ctx, page);
    EXPECT_EQ(outcome.end, k2::JobEnd::Refused);
    EXPECT_EQ(port->OpenCount(), 0);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_NE(op.boxes[0].text.find("The exit sequence is malformed: step 2 'soon'"), std::string::npos)
        << op.boxes[0].text;
}

// A pseudo-terminal has no modem lines: the job says so and ends.
TEST(ModemLines, PseudoTerminalRefusesThem) {
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    std::unique_ptr<k2::SerialPort> port = k2::CreatePlatformSerialPort();
    k2::PortOpenFailure failure;
    ASSERT_TRUE(port->Open(sim.devicePath(), 9600, &failure)) << failure.reason;
    std::string why;
    EXPECT_FALSE(port->SetModemLine(ModemLine::Dtr, true, &why));
    EXPECT_FALSE(why.empty());
}

// The host's port to a simulated board whose modem lines are wired to the
// port's: the bytes cross the pseudo-terminal, the line changes go to the
// board directly (Linux carries none across a pseudo-terminal).
class WiredBoardPort : public k2::SerialPort {
public:
    explicit WiredBoardPort(k2sim::Simulator& board) : board_(board) {}
    bool Open(const std::string& name, int bitRate, k2::PortOpenFailure* why) override {
        return port_->Open(name, bitRate, why);
    }
    void Close() override { port_->Close(); }
    bool IsOpen() const override { return port_->IsOpen(); }
    int Pending(bool* lineError) override { return port_->Pending(lineError); }
    int Read(uint8_t* buf, int max) override { return port_->Read(buf, max); }
    bool Write(const uint8_t* buf, int count) override { return port_->Write(buf, count); }
    void WaitReadable(int ms) override { port_->WaitReadable(ms); }
    bool SetModemLine(ModemLine line, bool asserted, std::string*) override {
        board_.setModemLine({line == ModemLine::Dtr ? 'D' : 'R', asserted});
        return true;
    }

private:
    k2sim::Simulator& board_;
    std::unique_ptr<k2::SerialPort> port_ = k2::CreatePlatformSerialPort();
};

// A board that enters its boot ROM only on "-rts,dtr,-dtr": the job with that
// sequence writes it; the same job with the reset prompt (nothing moves) or
// with another sequence gets no answer.
TEST(ModemLines, TheSequenceResetsTheSimulatedBoardIntoBootMode) {
    struct Case {
        const char* sequence;
        bool written;
    };
    const Case cases[] = {{"", false}, {"dtr,-rts,-dtr", false}, {"-rts,dtr,30,-dtr", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        k2sim::Config cfg;
        ASSERT_TRUE(k2sim::ParseLineChanges("-rts,dtr,-dtr", &cfg.resetOn));
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        k2test::RecordingOperator op;
        k2::MemorySettingsStore store;
        store.WriteInteger("Setting", "TimeOut1", 1);
        k2::Context ctx(op, store, std::make_unique<WiredBoardPort>(sim));
        ctx.EnglishMode = true;
        ctx.AppDirectory = k2test::BinDir() + "/";
        ctx.answerTickMs = k2test::kShortAnswerTickMs;
        ASSERT_EQ(k2::ReadCpuInfoFile(k2test::BinPath("SIMCLS.KSI"), ctx.cpuInfo[0]), k2::CpuInfoStatus::Ok);
        ctx.CommandLineFile = k2test::BinPath("SAMPLE.MOT");
        k2::PageControls page;
        page.cpuInfoFile = "SIMCLS.KSI";
        page.portName = sim.devicePath();
        page.baudIndex = 4;
        page.resetSequence = c.sequence;
        const k2::JobOutcome outcome = k2::RunWriteJob(ctx, page);
        EXPECT_EQ(outcome.Completed(), c.written) << k2::JobEndName(outcome.end);
        EXPECT_EQ(sim.jobsStarted(), c.written ? 1 : 0);
        if (c.written) {
            ASSERT_TRUE(sim.waitIdle());
            EXPECT_EQ(sim.flash(), k2test::ImageFromSRecords(k2test::ReadText(k2test::BinPath("SAMPLE.MOT")), 0x8000));
        }
    }
}

TEST(ModemLines, MalformedSequenceOnTheCommandLineIsAUsageErrorNamingTheStep) {
    for (const char* option : {"--reset-seq", "--exit-seq"}) {
        SCOPED_TRACE(option);
        const auto r = k2test::RunCli({"write", "--ksi", "SIMCLS.KSI", "--port", "/dev/null", option, "rts,5x"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(std::string(option) + " rts,5x: step 2 '5x' is not"), std::string::npos) << r.err;
        // The bound of all pauses together is named too.
        const auto longer =
            k2test::RunCli({"write", "--ksi", "SIMCLS.KSI", "--port", "/dev/null", option, "6000,6000"});
        EXPECT_EQ(longer.exitCode, 2);
        EXPECT_NE(longer.err.find(std::string(option) + " 6000,6000: step 2 '6000' makes the pauses last 12000 ms; "
                                                        "all pauses together may last at most 10000 ms"),
                  std::string::npos)
            << longer.err;
    }
}

}  // namespace
