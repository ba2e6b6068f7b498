// The family table and jobs that own their state: two boards written at once
// through the core, each job with its own context, link and log.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "e2e_util.h"
#include "family_jobs.h"
#include "job/write_job.h"
#include "link/link.h"
#include "protocols/family.h"
#include "recording_operator.h"
#include "settings/settings_store.h"
#include "sim/sim.h"

namespace {

TEST(FamilyTable, EveryCpuTypeOfTheFileFormatHasAFamily) {
    // The CPU types a CPU information file may name; each must reach a flow.
    for (int type : {0, 1, 2, 4, 5, 10}) {
        const k2::CpuTypeRow* row = k2::FindCpuType(type);
        ASSERT_NE(row, nullptr) << type;
        EXPECT_NE(row->flow, nullptr) << type;
        EXPECT_EQ(row->cpuType, type);
    }
    EXPECT_EQ(k2::FindCpuType(3), nullptr);
    // A type appears once: the table is the one place that says what it is.
    for (const k2::CpuTypeRow& row : k2::CpuTypeTable()) EXPECT_EQ(k2::FindCpuType(row.cpuType), &row);
}

// One board: its own operator, store, context and simulated target.
struct Board {
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
    k2sim::Config cfg;  // the target's, until Start()
    std::unique_ptr<k2sim::Simulator> sim;
    k2::PageControls page;
    k2test::TempDir app;
    k2::JobOutcome outcome;

    Board(k2sim::Family family, const char* ksi, const char* writingProgram, int baudIndex,
          const std::string& program) {
        cfg.family = family;
        ctx.EnglishMode = true;
        // Each job keeps its communication log in its own application directory.
        std::filesystem::copy_file(k2test::BinPath(writingProgram), app.file(writingProgram));
        ctx.AppDirectory = app.path.string() + "/";
        store.WriteBool("Setting", "ResetMsg", true);
        EXPECT_EQ(k2::ReadCpuInfoFile(k2test::BinPath(ksi), ctx.cpuInfo[0]), k2::CpuInfoStatus::Ok);
        page.cpuInfoFile = ksi;
        page.baudIndex = baudIndex;
        page.verify = true;
        ctx.CommandLineFile = program;
    }
    void Start() {
        sim = std::make_unique<k2sim::Simulator>(cfg);
        std::string err;
        ASSERT_TRUE(sim->start(&err)) << err;
        page.portName = sim->devicePath();
    }
    void Run() { outcome = k2::RunWriteJob(ctx, page); }
};

TEST(TwoBoards, WrittenAtOnceThroughTheCore) {
    const std::string program = k2test::BinPath("SAMPLE.MOT");
    Board classic(k2sim::Family::Classic, "SIMCLS.KSI", "K2SIMCLS.BIN", 4, program);
    Board command(k2sim::Family::Command2, "SIMCMD2.KSI", "K2SIMCMD2.BIN", 3, program);
    classic.Start();
    command.Start();

    std::thread a([&] { classic.Run(); });
    std::thread b([&] { command.Run(); });
    a.join();
    b.join();

    for (Board* board : {&classic, &command}) {
        SCOPED_TRACE(board->page.cpuInfoFile);
        EXPECT_EQ(board->outcome.end, k2::JobEnd::Completed)
            << board->op.LastStatus() << " " << board->op.LastBoxText();
        EXPECT_EQ(board->op.LastStatus(), "Writing is finished completely.");
        ASSERT_TRUE(board->sim->waitIdle());
        EXPECT_EQ(board->sim->flash(),
                  k2test::ImageFromSRecords(k2test::ReadText(program), board->sim->config().romSize));
    }
    // Only the command job keeps a communication log, in its own directory.
    EXPECT_FALSE(k2test::ReadText(command.app.file("COMM.KSL")).empty());
}

}  // namespace

namespace {

// A writing program whose echo differs from what was sent was damaged on the
// line: the job ends there, before a single block of the program goes out.
TEST(EchoCorruption, EndsTheJobInEveryFamilyThatSendsAWritingProgram) {
    struct Case {
        k2sim::Family family;
        const char* ksi;
        const char* writingProgram;
        int baudIndex;
    } cases[] = {
        {k2sim::Family::Classic, "SIMCLS.KSI", "K2SIMCLS.BIN", 4},
        {k2sim::Family::Command2, "SIMCMD2.KSI", "K2SIMCMD2.BIN", 3},
        {k2sim::Family::Command4, "SIMCMD4.KSI", "K2SIMCMD4.BIN", 3},
    };
    for (const Case& c : cases) {
        for (long at : {2L, 2L + 40}) {  // the first byte of the program, one in a later unit
            SCOPED_TRACE(std::string(c.ksi) + " byte " + std::to_string(at - 2));
            Board board(c.family, c.ksi, c.writingProgram, c.baudIndex, k2test::BinPath("SAMPLE.MOT"));
            board.cfg.faults.wrongEchoAt = at;
            board.Start();
            board.Run();
            EXPECT_EQ(board.outcome.end, k2::JobEnd::Failed);
            EXPECT_EQ(board.op.LastBoxText(), "The writing program was damaged on the line.");
            EXPECT_EQ(board.op.LastStatus(), "Writing was failed.");
            EXPECT_FALSE(k2::LinkIsOpen(board.ctx));
            ASSERT_TRUE(board.sim->waitIdle());
            EXPECT_EQ(board.sim->lastJob().blocksWritten, 0);
        }
    }
}

}  // namespace

namespace {

// The job's image patches (a board's serial number) in every family: put
// into a unit the program leaves empty, that unit is written and verified
// with the program; a patch that reaches past the ROM refuses the program
// before the port opens.
TEST(ImagePatches, AreWrittenAndVerifiedInEveryFamily) {
    for (const k2test::FamilyPage& row : k2test::FamilyPages()) {
        SCOPED_TRACE(row.ksi);
        k2test::FamilyJob job(row);
        const uint32_t at = static_cast<uint32_t>(row.unit) * 7 + 3;
        ASSERT_TRUE(std::find(job.units.begin(), job.units.end(), 7) == job.units.end());
        job.ctx.imagePatches = {{at, {0xDE, 0xAD, 0xBE, 0xEF}}};
        ASSERT_TRUE(job.Run()) << job.problem;
        EXPECT_EQ(job.outcome.end, k2::JobEnd::Completed) << job.Boxes();
        std::vector<uint8_t> expected = job.Image();
        std::copy_n(job.ctx.imagePatches[0].bytes.begin(), 4, expected.begin() + at);
        ASSERT_TRUE(job.sim->waitIdle());
        EXPECT_EQ(job.sim->flash(), expected);

        k2test::FamilyJob outside(row);
        outside.ctx.imagePatches = {{outside.romSize - 2, {1, 2, 3, 4}}};
        ASSERT_TRUE(outside.Run()) << outside.problem;
        EXPECT_EQ(outside.outcome.end, k2::JobEnd::Refused) << outside.Boxes();
        EXPECT_TRUE(outside.sim->hostBytes().empty());
    }
}

}  // namespace
