// Whole write jobs of CPU types 2 and 4 (the writing-program command protocol)
// against the simulated target over a real pseudo-terminal: through the core's
// job driver, and through kestro2-cli.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"
#include "files/cpu_info.h"
#include "job/write_job.h"
#include "link/link.h"
#include "protocols/command/command_protocol.h"
#include "protocols/command/command_texts.h"
#include "protocols/flow_texts.h"
#include "recording_operator.h"
#include "sim/command_target.h"
#include "sim/sim.h"

namespace {

using k2test::Sjis;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// One more than the last ROM address, which makes 256 blocks of 128 bytes. The flash images, the
// record addresses and the expected dump size all rest on it.
constexpr uint32_t kRomSize = 0x8000;  // SIMCMD2.KSI and SIMCMD4.KSI: 7FFF

// A block's bytes: every value occurs, escapes included.
uint8_t Pattern(uint32_t offset) { return static_cast<uint8_t>(offset * 37 + (offset >> 7) + 0x5B); }

// The ROM image of the given 128-byte blocks (the rest erased).
Bytes ImageOf(const std::vector<int>& blocks, int unit = 128) {
    // 0xFF stands for erased flash, so an empty block list gives a wholly erased image. The
    // indexing below is unchecked: a block must end within the ROM, which makes 255 the highest
    // number for 128-byte blocks.
    Bytes rom(kRomSize, 0xFF);
    // Pattern() takes the absolute address, not the offset within the block. The same bytes
    // therefore result whichever block size describes a region: blocks 1 and 2 of 128 bytes equal
    // blocks 4 to 11 of 32.
    for (int b : blocks)
        for (int i = 0; i < unit; ++i)
            rom[static_cast<size_t>(b * unit + i)] = Pattern(static_cast<uint32_t>(b * unit + i));
    return rom;
}

// S1 records of 16 bytes for the given blocks, then S9.
std::string SRecordsOf(const std::vector<int>& blocks, int unit = 128) {
    // unit has to be a multiple of 16, since records of 16 bytes are stepped through each block.
    // Without blocks only the S9 record is returned, which gives the tests a valid file that holds
    // no data.
    std::string text;
    char line[80];
    for (int b : blocks) {
        for (int off = b * unit; off < (b + 1) * unit; off += 16) {
            // The checksum covers the count byte, both address bytes and the data. 16 + 3 is the
            // count 0x13: sixteen data bytes, two for the address, one for the checksum. At offset
            // 0x0280 the sum starts as 19 + 2 + 128 = 149.
            unsigned sum = 16 + 3 + (off >> 8) + (off & 0xFF);
            std::string data;
            for (int i = 0; i < 16; ++i) {
                uint8_t v = Pattern(static_cast<uint32_t>(off + i));
                sum += v;
                std::snprintf(line, sizeof line, "%02X", v);
                data += line;
            }
            // The checksum is the low byte of the inverted sum. The data digits were gathered in a
            // string of their own, so line can be reused here; a full record takes 44 characters
            // plus the terminator.
            std::snprintf(line, sizeof line, "S113%04X%s%02X\r\n", off, data.c_str(), ~sum & 0xFF);
            text += line;
        }
    }
    return text + "S9030000FC\r\n";
}

// Both ends are included, so Range(4, 11) has eight entries; a last below first gives an empty
// vector.
std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

// Counts occurrences that do not overlap, since the search resumes behind each match. The needle
// must not be empty, or the position would never advance.
size_t CountOf(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// Keeps the order and any repeats, which is how a retried frame becomes visible. The prefix
// "COM_VERIFY" also picks up the COM_VERIFY_4K frames of type 4.
Strings Only(const Strings& frames, const std::string& prefix) {
    Strings v;
    for (const auto& f : frames)
        if (f.compare(0, prefix.size(), prefix) == 0) v.push_back(f);
    return v;
}

// Turns block numbers into the frame texts reported by the simulator, which carry byte addresses:
// block 5 of 128 bytes becomes 0x00000280, block 4 of 32 bytes 0x00000080.
Strings WritesAt(const std::vector<int>& blocks, int unit = 128) {
    Strings v;
    char buf[32];
    for (int b : blocks) {
        std::snprintf(buf, sizeof buf, "COM_WRITE 0x%08X", b * unit);
        v.push_back(buf);
    }
    return v;
}

// An application directory of its own (COMM.KSL goes there) with the writing programs.
struct AppDir : k2test::TempDir {
    // The job finds its writing program in the application directory, so both are copied there
    // before a test body runs. copy_file throws on failure, which stops the test at its fixture.
    AppDir() {
        for (const char* f : {"K2SIMCMD2.BIN", "K2SIMCMD4.BIN"}) fs::copy_file(k2test::BinPath(f), path / f);
    }
    std::string Log() const { return k2test::ReadText(file("COMM.KSL")); }
};

// A job through the core against the simulated target.
struct CommandJob : ::testing::Test {
    k2test::AbortingOperator op;
    k2::MemorySettingsStore store;
    // Built from op and store, so it has to stay declared after them: members are initialised in
    // the order of their declaration.
    k2::Context ctx{op, store};
    // Read when Run() creates the simulator. Faults and the block size have to be set before that,
    // and changing them later does not alter a simulator already built from it.
    k2sim::Config cfg;
    // Stays alive after Run() so that a test can look at the flash, the frames and the job report.
    // Frames() and Boxes() dereference it and must be called before a sim.reset().
    std::unique_ptr<k2sim::Simulator> sim;
    k2::PageControls page;
    AppDir app;
    k2::JobOutcome outcome;

    void SetUp() override {
        op.ctx = &ctx;
        ctx.EnglishMode = true;
        ctx.AppDirectory = app.path.string() + "/";
        store.WriteBool("Setting", "ResetMsg", true);
        store.WriteInteger("Setting", "TimeOut1", 1);
    }
    // Sets the family in cfg, so a loop that clears cfg must do so before calling this. It also
    // reloads the CPU information and rewrites user.mot; tests that want other values there have
    // to set them afterwards. The page's verify, run and fast choices are left as they are.
    void Page(int type, const std::vector<int>& blocks) {
        cfg.family = type == 4 ? k2sim::Family::Command4 : k2sim::Family::Command2;
        const std::string ksi = k2test::BinPath(type == 4 ? "SIMCMD4.KSI" : "SIMCMD2.KSI");
        ASSERT_EQ(k2::ReadCpuInfoFile(ksi, ctx.cpuInfo[0]), k2::CpuInfoStatus::Ok);
        page.cpuInfoFile = ksi;
        page.baudIndex = 3;
        k2test::WriteText(app.file("user.mot"), SRecordsOf(blocks));
        ctx.CommandLineFile = app.file("user.mot");
    }
    // Runs one job from start to end. The port name is taken from the simulator once it has
    // started, so each new simulator brings its own.
    void Run() {
        sim = std::make_unique<k2sim::Simulator>(cfg);
        std::string err;
        ASSERT_TRUE(sim->start(&err)) << err;
        page.portName = sim->devicePath();
        outcome = k2::RunWriteJob(ctx, page);
        // The port has to be closed however the job ended, refusals and lost lines included.
        EXPECT_FALSE(k2::LinkIsOpen(ctx));
        // The typed outcome and what the operator saw agree.
        EXPECT_EQ(outcome.Completed(), op.LastStatus() == "Writing is finished completely.")
            << k2::JobEndName(outcome.end);
        // The target may still be busy when the job returns. Waiting here lets the tests read its
        // flash and frames in their final state.
        ASSERT_TRUE(sim->waitIdle());
    }
    Strings Frames() const { return k2sim::CommandFramesOf(sim->lastJob()); }
    // Text for failure messages: what the operator was shown, next to what the target made of the
    // job.
    std::string Boxes() const {
        std::string s;
        for (const auto& b : op.boxes) s += "[" + b.title + ": " + b.text + "] ";
        return s + " outcome: " + sim->lastJob().outcome;
    }
    // Looks at the last recorded change, so Abort may be switched on and off during the job but
    // has to end up off. The check for an empty list comes first because back() needs an element.
    void ExpectEndedWithAbortOff() {
        ASSERT_FALSE(op.abortEnabled.empty());
        EXPECT_FALSE(op.abortEnabled.back());
    }
};

TEST_F(CommandJob, TypeTwoWritesOnlyUsedBlocksVerifiesAndStarts) {
    Page(2, {0, 5});
    page.verify = true;
    page.run = true;
    page.wait = 3;
    Run();
    EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
    EXPECT_TRUE(op.boxes.empty()) << Boxes();
    EXPECT_EQ(sim->flash(), ImageOf({0, 5}));
    // Block 5 starts at 5 * 128 = 0x280, and the unused blocks 1 to 4 appear in neither pass. Both
    // writes precede the first verify. COM_ALIVET carries the value of page.wait, and COM_START 1
    // goes with page.run; jobs that leave it unset end with COM_START 0.
    EXPECT_EQ(Frames(), (Strings{"COM_ALIVET 0x03", "COM_WRITE 0x00000000", "COM_WRITE 0x00000280",
                                 "COM_VERIFY 0x00000000", "COM_VERIFY 0x00000280", "COM_START 1"}));
    auto job = sim->lastJob();
    EXPECT_TRUE(job.completed) << job.outcome;
    EXPECT_EQ(job.modeFlags, 0x00);
    EXPECT_FALSE(job.fastSwitch);
    // Progress: 2 of 2 in the write, and again in the verify.
    EXPECT_EQ(op.progressRanges.back(), std::make_pair(0, 2));
    // Guards the iterator arithmetic below, which would step before the start of a shorter list.
    ASSERT_GE(op.progressPositions.size(), 5u);
    // The last five positions are 1, 2 for the written blocks, 0 for the restart at the verify,
    // then 1, 2 for the blocks compared.
    EXPECT_EQ(std::vector<int>(op.progressPositions.end() - 5, op.progressPositions.end()),
              (std::vector<int>{1, 2, 0, 1, 2}));
    EXPECT_TRUE(op.SawStatus("Verifing...(Transfer)"));
    ExpectEndedWithAbortOff();
}

TEST_F(CommandJob, TypeTwoWithThirtyTwoByteBlocks) {
    const std::string ksi = app.file("cmd32.ksi");
    k2test::WriteText(ksi, "KS2 2 \"CMD32\" \"K2SIMCMD2.BIN\" 1 38400 \"38400bps\" 0 32 7FFF\r\n");
    Page(2, {1, 2});  // 128-byte blocks 1 and 2 are 32-byte blocks 4 to 11
    // Page() has just loaded SIMCMD2.KSI, so reading the 32-byte file has to come after it. The
    // baud index changes as well, because this file lists a single rate.
    ASSERT_EQ(k2::ReadCpuInfoFile(ksi, ctx.cpuInfo[0]), k2::CpuInfoStatus::Ok);
    page.cpuInfoFile = ksi;
    page.baudIndex = 0;
    page.verify = true;
    // The simulated target has to expect the same block size as the CPU information gives the
    // host.
    cfg.blockSize = 32;
    Run();
    EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
    EXPECT_EQ(sim->flash(), ImageOf({1, 2}));
    // The data covers bytes 128 to 383. In 32-byte units that is 128 / 32 = 4 up to 383 / 32 = 11,
    // so the first frame carries address 0x80 and the last one 0x160.
    EXPECT_EQ(Only(Frames(), "COM_WRITE"), WritesAt(Range(4, 11), 32));
    EXPECT_EQ(Only(Frames(), "COM_VERIFY").size(), 8u);
}

TEST_F(CommandJob, FastTransferSetUpByType) {
    struct Case {
        int type;
        bool extClock;
        uint8_t brr;
        bool reopened;
        uint32_t rate;
    } cases[] = {{2, false, 12, true, 115200}, {2, true, 0, true, 115200}, {4, false, 0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.extClock ? " external clock" : ""));
        op.Clear();
        // Clears the faults and settings of the previous round. It has to come before Page(),
        // which puts the family back in.
        cfg = {};
        Page(c.type, {3});
        page.fast = true;
        page.fastRateIndex = 3;
        page.extClock = c.extClock;
        // 268 is 0x10C, and its low byte 0x0C is the 12 expected in the first case. With the
        // external clock, and for type 4, the target reports 0 instead.
        page.brrText = "268";  // only its low 8 bits go out
        Run();
        EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
        auto job = sim->lastJob();
        // The mode flag is set in all three cases, but type 4 does not switch the line: there
        // fastSwitch stays false and the rate 0.
        EXPECT_EQ(job.modeFlags, 0x01);
        EXPECT_EQ(job.fastSwitch, c.reopened);
        EXPECT_EQ(job.brr, c.brr);
        EXPECT_EQ(job.fastLineRate, c.rate);
        EXPECT_EQ(sim->flash(), ImageOf({3}));
        if (c.type == 4) {  // without a verify: from the ROM CRC check straight to the start command
            EXPECT_EQ(Frames(), (Strings{"COM_ALIVET 0x01", "COM_WRITE 0x00000180", "COM_CRC16", "COM_START 0"}));
        }
        // Run() creates the next simulator before its assignment would release the old one, so
        // dropping it here keeps two from being alive together.
        sim.reset();
    }
}

TEST_F(CommandJob, TypeTwoRetriesAFrameWhoseAcknowledgementWasLost) {
    ctx.answerTickMs = k2test::kShortAnswerTickMs;
    Page(2, {0, 1, 2});
    cfg.faults.dropAckAtFrame = 2;  // the second COM_WRITE
    Run();
    EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
    EXPECT_TRUE(op.boxes.empty()) << Boxes();
    // Block 1 shows up twice: the target took the frame and only its answer was lost, so the host
    // sent it again. Writing the same bytes twice leaves the flash as expected.
    EXPECT_EQ(Only(Frames(), "COM_WRITE"), WritesAt({0, 1, 1, 2}));
    EXPECT_EQ(sim->flash(), ImageOf({0, 1, 2}));
    const std::string log = app.Log();
    // Tries are numbered from 0 in the log. A single time-out entry for try 0 shows that the
    // second try went through.
    EXPECT_EQ(CountOf(log, Sjis("タイムアウト発生\nフレーム転送0回目失敗\n")), 1u);
}

TEST_F(CommandJob, WriteNgIsNeverRetried) {
    for (int type : {2, 4}) {
        SCOPED_TRACE("type " + std::to_string(type));
        op.Clear();
        cfg = {};
        Page(type, {0, 1, 2, 3});
        cfg.faults.blockErrorAt = 1;
        cfg.faults.blockErrorCode = 0x12;
        // The language is read from ctx while the job runs, so it has to be set before Run(). The
        // box title stays Japanese in both modes.
        ctx.EnglishMode = type == 2;  // type 4 in Japanese
        Run();
        // One box and no repeated block in the list below show that an error answer ends the job
        // at once. A retry by type 2 would read {0, 1, 1}.
        ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
        EXPECT_EQ(op.boxes[0].text, type == 2 ? "Writting was failed." : "書き込み出来ませんでした");
        EXPECT_EQ(op.boxes[0].title, "エラー");
        EXPECT_EQ(op.LastStatus(), type == 2 ? "Writing was failed." : "書き込みできませんでした");
        // Type 4 has sent the next frame before it reads the answer to block 1.
        EXPECT_EQ(Only(Frames(), "COM_WRITE"),
                  WritesAt(type == 4 ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 1}));
        EXPECT_TRUE(Only(Frames(), "COM_START").empty());
        EXPECT_NE(app.Log().find(Sjis("書き込み失敗\n")), std::string::npos);
        ExpectEndedWithAbortOff();
        sim.reset();
    }
}

TEST_F(CommandJob, TypeFourCommunicationFailuresAreNotRetried) {
    ctx.answerTickMs = k2test::kShortAnswerTickMs;
    // With one frame in flight, a reply that never comes is missed while the
    // next frame is out; a lost one shifts the replies and shows at the end.
    struct Case {
        // Each entry changes one field of a freshly cleared fault set. Frames count from 0 with
        // COM_ALIVET as the first, so frame 1 writes block 0 and frame 2 writes block 1.
        void (*fault)(k2sim::Faults&);
        const char* line;
    } cases[] = {
        {[](k2sim::Faults& f) { f.silentFromFrame = 2; }, "フレーム転送0回目失敗\n"},
        {[](k2sim::Faults& f) { f.dropAckAtFrame = 1; }, "フレーム転送最終回失敗\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        op.Clear();
        cfg = {};
        Page(4, {0, 1, 2});
        c.fault(cfg.faults);
        Run();
        ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
        EXPECT_EQ(op.boxes[0].text, "Writting was failed by communication error.");
        EXPECT_EQ(op.LastStatus(), "Writing was failed.");
        // Both faults leave the same three frames. With silence from frame 2, block 1 gets no
        // answer, but block 2 is already out. With the answer to frame 1 lost, the answers to
        // blocks 1 and 2 pass for those to 0 and 1, and the wait for the last one fails.
        EXPECT_EQ(Only(Frames(), "COM_WRITE"), WritesAt({0, 1, 2}));
        // The job stops before the ROM check, which would otherwise follow the last write.
        EXPECT_TRUE(Only(Frames(), "COM_CRC16").empty());
        EXPECT_NE(app.Log().find(Sjis(c.line)), std::string::npos);
        sim.reset();
    }
}

TEST_F(CommandJob, TypeFourPipelineRomCrcAndReadBackWindows) {
    struct Case {
        // A window covers 4096 bytes, or 32 blocks, and the next one starts at the next used block
        // behind it, not at a multiple of 4096. Blocks 0 to 40 need a second window from block 32
        // at 0x1000; blocks 0 and 40 alone need it from 40 * 128 = 0x1400.
        std::vector<int> blocks;
        Strings windows;
    } cases[] = {
        {Range(0, 40), {"COM_VERIFY_4K 0x00000000", "COM_VERIFY_4K 0x00001000"}},
        {{0, 40}, {"COM_VERIFY_4K 0x00000000", "COM_VERIFY_4K 0x00001400"}},
    };
    for (const Case& c : cases) {
        op.Clear();
        cfg = {};
        Page(4, c.blocks);
        page.verify = true;
        Run();
        EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
        EXPECT_TRUE(op.boxes.empty()) << Boxes();
        EXPECT_EQ(sim->flash(), ImageOf(c.blocks));
        Strings frames = Frames();
        EXPECT_EQ(Only(frames, "COM_WRITE"), WritesAt(c.blocks));
        EXPECT_EQ(Only(frames, "COM_VERIFY"), c.windows);
        // The ROM CRC check comes after the last write and before the verify.
        auto crc = std::find(frames.begin(), frames.end(), "COM_CRC16");
        // Has to be fatal, since the neighbours of crc are dereferenced next.
        ASSERT_NE(crc, frames.end());
        EXPECT_EQ(*(crc - 1), WritesAt({c.blocks.back()})[0]);
        EXPECT_EQ(*(crc + 1), c.windows[0]);
        EXPECT_EQ(frames.back(), "COM_START 0");
        // Progress in the verify counts used blocks rather than windows: 41 in the first case, 2
        // in the second.
        EXPECT_EQ(op.progressPositions.back(), static_cast<int>(c.blocks.size()));
        sim.reset();
    }
}

TEST_F(CommandJob, ProgramWithoutDataIsRefusedBeforeThePortOpens) {
    // The file then holds just its S9 record: it can be read, but gives nothing to write.
    Page(4, {});
    Run();
    EXPECT_EQ(op.LastBoxText(), k2::kMsgNoProgramData.en) << Boxes();
    EXPECT_EQ(op.LastStatus(), "Writing was failed.");
    EXPECT_EQ(outcome.end, k2::JobEnd::Refused);
    // Run() starts the simulator even for a job that is refused, so an empty byte record proves
    // that nothing went down the line.
    EXPECT_TRUE(sim->hostBytes().empty());
}

TEST_F(CommandJob, TypeFourRomCrcMismatchFails) {
    Page(4, {0, 1});
    // Verify is switched on so that the frame list can show the mismatch stopping the job ahead of
    // it.
    page.verify = true;
    cfg.faults.wrongRomCrc = true;
    Run();
    ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
    EXPECT_EQ(op.boxes[0].text, "ROM CRC16 check error.");
    EXPECT_EQ(op.LastStatus(), "Writing was failed.");
    Strings frames = Frames();
    EXPECT_EQ(frames.back(), "COM_CRC16");  // no verify, no start
    ExpectEndedWithAbortOff();
}

// The kernel faults the command families share with the classic one, on both
// types: the answer to a COM_WRITE held back under the answer time-out is
// waited for, held back past it fails the write; a line closed after two block
// answers (or at the first COM_WRITE) fails the job; a wrong acknowledgement
// of COM_START fails the end although the target has carried it out.
TEST_F(CommandJob, SharedKernelFaultsTakeEffectOnBothTypes) {
    struct Case {
        const char* name;
        void (*fault)(k2sim::Faults&);
        int answerTickMs;
        const k2::Msg* box;                 // the one box shown; nullptr when the job completes
        std::vector<int> writes2, writes4;  // the blocks of the COM_WRITE frames received, by type
        bool lineClosed;
    } cases[] = {
        {"pause under the time-out",
         [](k2sim::Faults& f) { f.pauseBeforeBlock = 1, f.pauseMs = 500; },
         1000,
         nullptr,
         {0, 1, 2, 3},
         {0, 1, 2, 3},
         false},
        // Type 2 sends the block twice more; type 4 has sent the next block already.
        {"pause past the time-out",
         [](k2sim::Faults& f) { f.pauseBeforeBlock = 1, f.pauseMs = 1500; },
         k2test::kShortAnswerTickMs,
         &k2::kMsgWriteComm,
         {0, 1, 1, 1},
         {0, 1, 2},
         false},
        {"line closed after two blocks",
         [](k2sim::Faults& f) { f.disconnectAfterBlocks = 2; },
         k2test::kShortAnswerTickMs,
         &k2::kMsgWriteComm,
         {0, 1},
         {0, 1},
         true},
        {"line closed at the first block",
         [](k2sim::Faults& f) { f.disconnectAfterBlocks = 0; },
         k2test::kShortAnswerTickMs,
         &k2::kMsgWriteComm,
         {},
         {},
         true},
        {"wrong COM_START acknowledgement",
         [](k2sim::Faults& f) { f.wrongEndEcho = true; },
         k2test::kShortAnswerTickMs,
         &k2::kMsgEndFailed,
         {0, 1, 2, 3},
         {0, 1, 2, 3},
         false},
    };
    for (int type : {2, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("type " + std::to_string(type) + ": " + c.name);
            op.Clear();
            cfg = {};
            Page(type, {0, 1, 2, 3});
            c.fault(cfg.faults);
            // ctx outlives the rounds of the loop, so the tick has to be set for each case;
            // otherwise the short one would carry over into the pause that must be waited out.
            ctx.answerTickMs = c.answerTickMs;
            Run();
            const k2sim::JobReport job = sim->lastJob();
            if (c.box) {
                // Where the line is gone, each try of a frame that can no longer
                // be sent shows "Frame transfer failed." first; how many tries
                // meet the closed line depends on when it closed.
                ASSERT_FALSE(op.boxes.empty());
                // With the line still open, the failure is reported once, however many tries came
                // before it.
                if (!c.lineClosed) {
                    EXPECT_EQ(op.boxes.size(), 1u) << Boxes();
                }
                // Checks every box except the last one. Writing the bound as i + 1 keeps it free
                // of an unsigned underflow.
                for (size_t i = 0; i + 1 < op.boxes.size(); ++i)
                    EXPECT_EQ(op.boxes[i].text, k2::kMsgFrameSendFailed.en) << Boxes();
                EXPECT_EQ(op.boxes.back().text, c.box->en);
                EXPECT_EQ(op.LastStatus(), "Writing was failed.");
            } else {
                EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
                EXPECT_TRUE(op.boxes.empty()) << Boxes();
            }
            const std::vector<int>& writes = type == 2 ? c.writes2 : c.writes4;
            EXPECT_EQ(Only(Frames(), "COM_WRITE"), WritesAt(writes));
            // The flash follows the frames received, not the host's verdict: a block whose answer
            // came too late is programmed all the same. Repeats such as {0, 1, 1, 1} give the
            // image of blocks 0 and 1.
            EXPECT_EQ(sim->flash(), ImageOf(writes));
            EXPECT_EQ(sim->disconnected(), c.lineClosed);
            // The target has started the program only where it saw COM_START.
            EXPECT_EQ(job.completed, !Only(Frames(), "COM_START").empty()) << job.outcome;
            ExpectEndedWithAbortOff();
            sim.reset();
        }
    }
}

TEST_F(CommandJob, VerifyDifferenceShowsTheByteReadBackThenOffersTheDump) {
    Page(2, {0, 5, 6});
    page.verify = true;
    store.WriteBool("Setting", "FileOut", true);
    op.dumpAnswer = app.file("verify.txt");
    cfg.faults.verifyDiffAt = 5 * 128 + 7;
    Run();
    char expected[80];
    // The address is 5 * 128 + 7 = 0x287. Pattern() gives 0xE3 there and the fault flips the
    // lowest bit, so the box has to show the byte read back, E2, and not the one from the file.
    std::snprintf(expected, sizeof expected, "Verify failed.\nAddress=H'%08X Data=H'%02X", 5 * 128 + 7,
                  Pattern(5 * 128 + 7) ^ 0x01);
    ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
    EXPECT_EQ(op.boxes[0].text, expected);
    EXPECT_EQ(op.dumpDialogCount, 1);
    EXPECT_EQ(op.LastStatus(), "Writing was failed.");
    EXPECT_EQ(outcome.end, k2::JobEnd::VerifyDifference);
    EXPECT_EQ(outcome.verifyAddress, 5u * 128 + 7);
    EXPECT_TRUE(Only(Frames(), "COM_START").empty());
    // The dump holds what was read back so far; blocks not read yet are 0xFF.
    const std::string dump = k2test::ReadText(app.file("verify.txt"));
    // A row takes 59 characters: line break 2, address 8, space 1, and 16 bytes at 3 each. The
    // 2048 rows make 120832, so the dump covers the whole ROM even though the verify stopped
    // early.
    EXPECT_EQ(dump.size(), kRomSize / 16 * 59);
    char line[80];
    // With the line break in front, the address can match only at the start of a row.
    std::snprintf(line, sizeof line, "\r\n%08X ", 6 * 128);
    const size_t at = dump.find(line);
    ASSERT_NE(at, std::string::npos);
    // The bytes begin 2 + 8 + 1 = 11 characters into the match. Block 6 was written, and its first
    // byte in flash is 0x61, but the verify ended in block 5 before reading it back, so the dump
    // still shows FF.
    EXPECT_EQ(dump.substr(at + 11, 6), "FF FF ");
}

TEST_F(CommandJob, DumpAfterASuccessfulVerify) {
    Page(4, {0, 2});
    page.verify = true;
    store.WriteBool("Setting", "FileOut", true);
    op.dumpAnswer = app.file("verify.txt");
    Run();
    EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
    const std::string dump = k2test::ReadText(app.file("verify.txt"));
    ASSERT_EQ(dump.size(), kRomSize / 16 * 59);
    const Bytes rom = ImageOf({0, 2});
    std::string expected;
    char buf[16];
    // Builds the dump for the whole ROM, unused blocks as FF. Every row opens with its line break,
    // so the file begins with one and ends in a space.
    for (uint32_t i = 0; i < kRomSize; ++i) {
        if (i % 16 == 0) {
            std::snprintf(buf, sizeof buf, "\r\n%08X ", i);
            expected += buf;
        }
        std::snprintf(buf, sizeof buf, "%02X ", rom[i]);
        expected += buf;
    }
    EXPECT_EQ(dump, expected);
}

TEST_F(CommandJob, AbortDuringVerifySendsNoStart) {
    Page(2, {0, 1, 2});
    page.verify = true;
    page.run = true;
    // The operator presses Abort when this status appears, that is, after the writes and as the
    // verify begins.
    op.trigger = "Verifing...(Transfer)";
    Run();
    EXPECT_EQ(op.LastStatus(), "Verify is canceled.") << Boxes();
    EXPECT_EQ(outcome.end, k2::JobEnd::Cancelled);
    Strings frames = Frames();
    // One COM_VERIFY still goes out before the abort takes effect, and its block is not counted:
    // the progress stays at 0. The flash already holds all three blocks.
    EXPECT_EQ(Only(frames, "COM_VERIFY").size(), 1u);
    EXPECT_TRUE(Only(frames, "COM_START").empty());
    EXPECT_EQ(op.progressPositions.back(), 0);
    ExpectEndedWithAbortOff();
    EXPECT_EQ(sim->flash(), ImageOf({0, 1, 2}));
}

TEST_F(CommandJob, ReadBackFailureEndsAfterResynchronising) {
    ctx.answerTickMs = k2test::kShortAnswerTickMs;
    Page(2, {0, 1});
    page.verify = true;
    cfg.faults.wrongSum = true;
    Run();
    ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
    EXPECT_EQ(op.boxes[0].text, "Reading was failed by communications error");
    EXPECT_EQ(op.LastStatus(), "Verify data reading was failed.");
    Strings frames = Frames();
    // The read-back is tried three times, logged as tries 0 to 2, and then given up. The
    // COM_ALIVET 0x00 behind it belongs to the re-synchronisation.
    EXPECT_EQ(Only(frames, "COM_VERIFY").size(), 3u);
    EXPECT_EQ(frames.back(), "COM_ALIVET 0x00");
    EXPECT_TRUE(Only(frames, "COM_START").empty());
    const std::string log = app.Log();
    for (int t = 0; t < 3; ++t)
        EXPECT_NE(log.find(Sjis("フレーム転送" + std::to_string(t) + "回目失敗\n")), std::string::npos);
    EXPECT_EQ(CountOf(log, Sjis("CRCエラー ")), 3u);
    ExpectEndedWithAbortOff();
}

// The re-synchronisation ends when the operator presses Abort, and on its own
// after ten silent cycles.
TEST_F(CommandJob, ResynchronisationWithASilentTargetComesToAnEnd) {
    ctx.answerTickMs = k2test::kShortAnswerTickMs;
    Page(2, {0});
    page.verify = true;
    cfg.faults.silentFromFrame = 2;  // the first COM_VERIFY and everything after it
    // Here the trigger is the text of the error box, so Abort is already pressed when the
    // re-synchronisation starts.
    op.trigger = "Reading was failed by communications error";
    Run();
    EXPECT_EQ(op.LastStatus(), "Verify data reading was failed.") << Boxes();
    // Abort pressed during the first try: no further try.
    EXPECT_EQ(Only(Frames(), "COM_ALIVET 0x00").size(), 1u);

    // The same job again, now without an abort. The trigger and the armed flag are reset by hand,
    // while page and the silent fault stay in force for the second run.
    op.Clear();
    op.trigger.clear();
    op.armed = false;
    sim.reset();
    Run();
    EXPECT_EQ(op.LastStatus(), "Verify data reading was failed.") << Boxes();
    // Ten cycles of three tries each make 30 frames, and the log gets one entry per cycle.
    EXPECT_EQ(Only(Frames(), "COM_ALIVET 0x00").size(), 30u);
    EXPECT_EQ(CountOf(app.Log(), Sjis("モニタが受信状態にない")), 10u);
    ExpectEndedWithAbortOff();
}

TEST_F(CommandJob, BlockSizesTheFlowCannotServeAreRefusedBeforeThePortOpens) {
    struct Case {
        int type;
        int unit;
    } cases[] = {{4, 32}, {2, 256}, {2, 64}};
    for (const Case& c : cases) {
        op.Clear();
        cfg = {};
        Page(c.type, {0});
        // Set after Page(), which would overwrite it with the size from the KSI file.
        ctx.cpuInfo[0].blockSize = c.unit;
        Run();
        ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
        EXPECT_EQ(op.boxes[0].text, k2::kMsgCommandBlockSize.en);
        EXPECT_TRUE(sim->hostBytes().empty());
        EXPECT_EQ(sim->jobsStarted(), 0);
        sim.reset();
    }
}

// A ROM size that is not a whole number of blocks cuts the last block short;
// data there cannot go out in whole blocks and must not be dropped silently.
TEST_F(CommandJob, DataInAShortLastBlockIsRefusedNotDropped) {
    for (int type : {2, 4}) {
        SCOPED_TRACE("type " + std::to_string(type));
        op.Clear();
        cfg = {};
        Page(type, {});
        // 0x7FBF + 1 is 255 * 128 + 64, so the last block starts at 0x7F80 and is only half inside
        // the ROM.
        ctx.cpuInfo[0].romLast = 0x7FBF;  // the last 128-byte block holds 64 ROM bytes
        // Replaces the file without data that Page() wrote. In units of 64 bytes, block 510 starts
        // at 510 * 64 = 0x7F80 and fills exactly the ROM part of the short block.
        k2test::WriteText(app.file("user.mot"), SRecordsOf({0, 510}, 64));
        Run();
        ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
        EXPECT_EQ(op.boxes[0].text, k2::kMsgPartialLastBlock.en);
        EXPECT_EQ(op.LastStatus(), "Writing was failed.");
        EXPECT_TRUE(Only(Frames(), "COM_WRITE").empty());
        // Block 0 could have been sent whole, but the job is refused as one: the flash stays
        // erased.
        EXPECT_EQ(sim->flash(), ImageOf({}));
        sim.reset();
    }
}

// ---- Through kestro2-cli -----------------------------------------------------

struct CommandCli : ::testing::Test {
    k2test::TempDir cfgHome;
    AppDir app;
    // A configuration directory of its own for each test keeps the settings of the user running
    // the tests out of the results.
    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + cfgHome.path.string()}; }
    k2test::CliResult Write(const k2sim::Simulator& sim, int type, const std::vector<int>& blocks,
                            std::vector<std::string> extra) {
        k2test::WriteText(app.file("user.mot"), SRecordsOf(blocks));
        std::vector<std::string> a = {"write",
                                      "--lang",
                                      "en",
                                      "--ksi",
                                      k2test::BinPath(type == 4 ? "SIMCMD4.KSI" : "SIMCMD2.KSI"),
                                      "--port",
                                      sim.devicePath(),
                                      "--baud-index",
                                      "3",
                                      "--no-reset-prompt",
                                      "--timeout1",
                                      "1",
                                      "--app-dir",
                                      app.path.string()};
        // The extra options go before the file name, which comes last. A further --port among them
        // adds a second board instead of replacing the first.
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(app.file("user.mot"));
        return k2test::RunCli(a, {}, Env());
    }
    static k2sim::Config Cfg(int type) {
        k2sim::Config c;
        c.family = type == 4 ? k2sim::Family::Command4 : k2sim::Family::Command2;
        return c;
    }
};

// Two boards at once: each job keeps its communication log under its port's name.
TEST_F(CommandCli, TwoBoardsEachLogUnderItsPort) {
    k2sim::Simulator first(Cfg(2)), second(Cfg(2));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    auto r = Write(first, 2, {1, 3}, {"--port", second.devicePath()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (k2sim::Simulator* sim : {&first, &second}) {
        ASSERT_TRUE(sim->waitIdle());
        EXPECT_EQ(sim->flash(), ImageOf({1, 3}));
        std::string name = sim->devicePath().substr(5);  // "pts/7"
        name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
        const std::string log = k2test::ReadText(app.file("COMM-" + name + ".KSL"));
        EXPECT_NE(log.find("COM_ALIVET"), std::string::npos) << name;
        EXPECT_NE(log.find("COM_START"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(app.file("COMM.KSL")));
    // Each board's kept log: one run, the board's number (the report's) and its port in the name.
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(app.path / "logs")) kept.push_back(e.path().filename().string());
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 2u);
    static const std::regex name("COMM-[0-9]{8}T[0-9]{6}Z-([0-9a-f]{16})-([12])-pts[0-9]+\\.KSL");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(kept[0], a, name)) << kept[0];
    ASSERT_TRUE(std::regex_match(kept[1], b, name)) << kept[1];
    EXPECT_EQ(a[1], b[1]) << "one run";
    EXPECT_NE(a[2], b[2]) << "two boards";
}

// A job that ends before its communication log begins (the erase refused,
// in the writing program's part) names no log in its report line: COMM.KSL
// is the earlier job's, and no kept copy was made.
TEST_F(CommandCli, AJobEndedBeforeItsLogNamesNone) {
    const std::string report = app.file("r.jsonl");
    k2sim::Simulator good(Cfg(2));
    ASSERT_TRUE(good.start());
    const auto first = Write(good, 2, {0}, {"--report", report});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    k2sim::Config refusingCfg = Cfg(2);
    ASSERT_TRUE(k2sim::ApplyFault(refusingCfg, "erase-error"));
    k2sim::Simulator refusing(refusingCfg);
    ASSERT_TRUE(refusing.start());
    const auto r = Write(refusing, 2, {0}, {"--report", report});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<std::string> lines = k2test::Lines(k2test::ReadText(report));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"commLog\":\"" + app.file("COMM.KSL") + "\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"commLog\":null,\"keptLog\":null"), std::string::npos) << lines[1];
    EXPECT_EQ(std::distance(fs::directory_iterator(app.path / "logs"), fs::directory_iterator{}), 1);
}

TEST_F(CommandCli, ShortJobAndItsCommunicationLog) {
    k2sim::Simulator sim(Cfg(2));
    ASSERT_TRUE(sim.start());
    auto r = Write(sim, 2, {1}, {"--run"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Writing is finished completely.\n"), std::string::npos) << r.err;
    ASSERT_TRUE(sim.waitIdle());
    EXPECT_EQ(sim.flash(), ImageOf({1}));
    std::string hex;
    char buf[4];
    // The log holds the block as 256 hex digits without separators, so the expected text is built
    // the same way from bytes 128 to 255.
    for (uint32_t i = 128; i < 256; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", Pattern(i));
        hex += buf;
    }
    // The whole log is compared, so an additional exchange or retry would fail here. A type 2 job
    // without verify has three: the start, one block and the start command.
    EXPECT_EQ(app.Log(), Sjis("フレーム開始　COM_ALIVET\nフレーム終わり\nフレーム転送成功\n"
                              "フレーム アドレス=00000080 DataCount=128\n" +
                              hex +
                              "\nフレーム終わり\nフレーム転送成功\n"
                              "フレーム開始　COM_START\nフレーム終わり\nフレーム転送成功\n"));

    // The next run starts the log anew.
    auto again = Write(sim, 2, {1}, {});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // A log that was appended to would hold two such entries, one from each run.
    EXPECT_EQ(CountOf(app.Log(), Sjis("COM_ALIVET\n")), 1u);
}

// A kept log without its time stamps: each line (CR LF ended) must begin
// with one, "2027-01-03T13:47:05.123Z ".
std::string WithoutStamps(const std::string& kept) {
    static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z ");
    std::string plain;
    for (size_t start = 0; start < kept.size();) {
        const size_t end = std::min(kept.find("\r\n", start), kept.size() - 2) + 2;
        const std::string line = kept.substr(start, end - start);
        std::smatch m;
        EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
        plain += m.empty() ? line : m.suffix().str();
        start = end;
    }
    return plain;
}

// Every job keeps its log in logs/ of the application directory, each line
// stamped, under a name of its run: the next run leaves it as it was. Without
// the stamps it is COMM.KSL byte for byte (Shift-JIS), and the --log-utf8
// copy is the same text in UTF-8. The report names the kept log.
TEST_F(CommandCli, EachJobKeepsAStampedLogThatTheNextRunLeaves) {
    k2sim::Config cfg = Cfg(2);
    cfg.faults.dropAckAtFrame = 2;  // a retried frame: a Japanese line of the flow's own
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    const std::string report = app.file("r.jsonl");
    auto first = Write(sim, 2, {0, 1, 2}, {"--log-utf8", "--report", report});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    const auto kept = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(app.path / "logs"))
            files[e.path().filename().string()] = k2test::ReadText(e.path().string());
        return files;
    };
    const std::map<std::string, std::string> afterFirst = kept();
    ASSERT_EQ(afterFirst.size(), 2u);
    const std::string ksl = afterFirst.begin()->first, utf8 = std::next(afterFirst.begin())->first;
    EXPECT_TRUE(std::regex_match(ksl, std::regex("COMM-[0-9]{8}T[0-9]{6}Z-[0-9a-f]{16}-1-pts[0-9]+\\.KSL"))) << ksl;
    EXPECT_EQ(utf8, ksl.substr(0, ksl.size() - 4) + ".utf8.txt");
    EXPECT_EQ(WithoutStamps(afterFirst.at(ksl)), app.Log());
    const std::string text = WithoutStamps(afterFirst.at(utf8));
    EXPECT_NE(text.find("フレーム開始　COM_ALIVET\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("フレーム転送0回目失敗\r\n"), std::string::npos) << text;
    std::string lf = text;
    std::erase(lf, '\r');
    EXPECT_EQ(Sjis(lf), app.Log());
    EXPECT_NE(k2test::ReadText(report).find("\"keptLog\":\"" + (app.path / "logs" / ksl).string() + "\""),
              std::string::npos)
        << k2test::ReadText(report);

    auto second = Write(sim, 2, {0, 1, 2}, {});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    const std::map<std::string, std::string> afterSecond = kept();
    ASSERT_EQ(afterSecond.size(), 3u);  // no UTF-8 copy this time
    for (const auto& [name, bytes] : afterFirst) EXPECT_EQ(afterSecond.at(name), bytes) << name;
    for (const auto& [name, bytes] : afterSecond) {
        if (!afterFirst.count(name)) {
            EXPECT_EQ(WithoutStamps(bytes), app.Log()) << name;
        }
    }
}

// The kept log is not written to the disk line by line, but a reply that
// keeps the writer waiting has every line before it in the file: a writer
// killed while the target holds back the third block's answer leaves a log
// that ends with that block's frame.
TEST_F(CommandCli, AKeptLogHoldsEveryLineBeforeAWriterKilledDuringAWait) {
    k2sim::Config cfg = Cfg(2);
    cfg.faults.pauseBeforeBlock = 2;
    cfg.faults.pauseMs = 5000;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    k2test::WriteText(app.file("user.mot"), SRecordsOf({0, 1, 2, 3}));
    bool killed = false;
    const auto r = k2test::RunCli(
        {"write", "--lang", "en", "--ksi", k2test::BinPath("SIMCMD2.KSI"), "--port", sim.devicePath(), "--baud-index",
         "3", "--no-reset-prompt", "--app-dir", app.path.string(), app.file("user.mot")},
        [&](pid_t pid, const std::string& err) {
            if (killed || err.find("Writing user program...") == std::string::npos) return;
            EXPECT_TRUE(sim.waitFlashWrites(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the writer waits for the answer
            kill(pid, SIGKILL);
            killed = true;
        },
        Env());
    ASSERT_TRUE(killed) << r.err;
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(app.path / "logs")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::string kept = WithoutStamps(k2test::ReadText(logs[0].string()));
    EXPECT_EQ(CountOf(kept, "DataCount="), 3u) << kept;
    EXPECT_TRUE(kept.ends_with(Sjis("\nフレーム終わり\n"))) << kept;
}

TEST_F(CommandCli, TypeTwoFastTransferVerifyAndDump) {
    k2sim::Simulator sim(Cfg(2));
    ASSERT_TRUE(sim.start());
    auto r = Write(sim, 2, {0, 1, 7}, {"--verify", "--fast", "4", "--brr", "3", "--dump", app.file("d.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Verifing...(Transfer)\n"), std::string::npos) << r.err;
    ASSERT_TRUE(sim.waitIdle());
    EXPECT_EQ(sim.flash(), ImageOf({0, 1, 7}));
    // Rate number 4 gives 230400 here, one step above the 115200 of index 3 in the job tests.
    EXPECT_EQ(sim.lastJob().fastLineRate, 230400u);
    EXPECT_EQ(sim.lastJob().brr, 3);
    EXPECT_EQ(k2test::ReadText(app.file("d.txt")).size(), kRomSize / 16 * 59);
}

TEST_F(CommandCli, FailuresExitOne) {
    struct Case {
        int type;
        // Run on blocks 0 and 1, so the faults hit at different stages: the first block, the ROM
        // check, the verify at 0x81 (the second byte of block 1), the line between the two blocks,
        // and the final acknowledgement.
        void (*fault)(k2sim::Faults&);
        std::vector<std::string> extra;
        std::string box;
    } cases[] = {
        {2,
         [](k2sim::Faults& f) { f.blockErrorAt = 0, f.blockErrorCode = 0x12; },
         {},
         "エラー: Writting was failed.\n"},
        {4, [](k2sim::Faults& f) { f.wrongRomCrc = true; }, {}, "エラー: ROM CRC16 check error.\n"},
        {2,
         [](k2sim::Faults& f) { f.verifyDiffAt = 0x81; },
         {"--verify"},
         "エラー: Verify failed.\nAddress=H'00000081 Data=H'"},
        {4,
         [](k2sim::Faults& f) { f.disconnectAfterBlocks = 1; },
         {},
         "エラー: Writting was failed by communication error.\n"},
        {2, [](k2sim::Faults& f) { f.wrongEndEcho = true; }, {}, "エラー: Ending process failed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        k2sim::Config cfg = Cfg(c.type);
        c.fault(cfg.faults);
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        auto r = Write(sim, c.type, {0, 1}, c.extra);
        EXPECT_EQ(r.exitCode, 1);
        // A box is printed as its title, a colon and its text. The verify case leaves out the data
        // byte, so only the address is pinned down.
        EXPECT_NE(r.err.find(c.box), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Writing was failed.\n"), std::string::npos) << r.err;
        // Matters most for the wrong end acknowledgement: the target has carried out the job, yet
        // the program must not report success.
        EXPECT_EQ(r.err.find("Writing is finished completely."), std::string::npos);
    }
}

}  // namespace

// Behind an adapter latency the simulator counts apart what it held the
// answers to write frames with another frame in flight behind them (the
// bench replaces that rhythm-dependent part by its model): type 4's
// writer keeps one frame in flight, and at least its last answer is waited
// for; type 2 waits for every answer, so none is counted there.
TEST_F(CommandCli, PacedLatencyCountsTheHoldOfFramesInFlightApart) {
    for (int type : {2, 4}) {
        k2sim::Config cfg = Cfg(type);
        cfg.pace = true;
        cfg.latencyMs = 4;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        auto r = Write(sim, type, {1, 3, 4, 6}, {});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(sim.waitIdle());
        EXPECT_EQ(sim.flash(), ImageOf({1, 3, 4, 6}));
        const k2sim::JobReport job = sim.lastJob();
        EXPECT_TRUE(job.completed) << job.outcome;
        EXPECT_GT(job.adapterHoldUs, 0) << type;
        if (type == 2) EXPECT_EQ(job.inFlightHoldUs, 0);
        else EXPECT_GT(job.inFlightHoldUs, 0);
        EXPECT_LE(job.inFlightHoldUs, job.adapterHoldUs) << type;
    }
}
