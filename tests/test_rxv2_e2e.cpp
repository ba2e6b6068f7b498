// Whole RX v2 write jobs (an "RX71M" page of CPU type 1 whose target answers
// the boot handshake with 0xC1) against the simulated RX v2 boot ROM over a
// real pseudo-terminal: through the core's job driver, and through kestro2-cli.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"
#include "files/cpu_info.h"
#include "files/scramble.h"
#include "job/write_job.h"
#include "link/link.h"
#include "recording_operator.h"
#include "sim/rxv2_target.h"
#include "sim/sim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

constexpr uint32_t kRomSize = 0x8000;  // SIMRX71M.KSI: 7FFF, no ROM base
// The jobs through the core place the ROM where an RX71M's last 32 KiB are.
constexpr uint32_t kRomBase = 0xFFFF8000;
// Units 0 to 2 are adjacent and unit 5 stands alone, so a job needs two address ranges:
// 0x000-0x2FF (768 bytes) and 0x500-0x5FF (256 bytes). The expected frames, progress counts and
// block offsets below all follow from this list.
const std::vector<int> kUnits = {0, 1, 2, 5};
// Eight bytes are fewer than the 48 of the option area, so the padding with 0xFF is tested as
// well.
const Bytes kOptionBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The product alone repeats after 256 bytes; adding offset >> 8 makes neighbouring units differ,
// so a unit written to the wrong place shows up. Pattern(0) is 0x5B and Pattern(0x100) is 0x5C.
uint8_t Pattern(uint32_t offset) { return static_cast<uint8_t>(offset * 37 + (offset >> 8) + 0x5B); }

// The expected flash after a job: the pattern in the listed units and 0xFF in the rest. Each unit
// must be below 128, as the ROM holds 0x8000 / 256 units.
Bytes ImageOf(const std::vector<int>& units) {
    Bytes rom(kRomSize, 0xFF);
    for (int u : units)
        for (uint32_t i = 0; i < 256; ++i) rom[u * 256 + i] = Pattern(u * 256 + i);
    return rom;
}

// Builds one S3 record with its line end. S3(0x1000, {1, 2}) sums 07 + 10 + 01 + 02 = 0x1A and
// gives S30700001000 0102 E5, without the spaces.
std::string S3(uint32_t address, const Bytes& data) {
    // The count covers four address bytes, the data and the checksum: 32 data bytes give 37, or
    // 0x25. It is a single byte, so a record can carry at most 250 data bytes.
    const uint8_t count = static_cast<uint8_t>(data.size() + 5);
    unsigned sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    char buf[16];
    std::snprintf(buf, sizeof buf, "S3%02X%08X", count, address);
    std::string line = buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    // The checksum is the one's complement of the sum's low byte. Without the mask the inverted
    // unsigned value would print as eight digits instead of two.
    std::snprintf(buf, sizeof buf, "%02X\r\n", ~sum & 0xFF);
    return line + buf;
}

// An S0 header, the units in records of 32 bytes, the option-area bytes, S7.
std::string SRecordsOf(const std::vector<int>& units, const Bytes& option, uint32_t base = kRomBase) {
    std::string text = "S00600004844521B\r\n";
    for (int u : units) {
        // Eight records make up a unit. The pattern is taken from the offset within the ROM, not
        // from the address, so the same image is expected whichever base the records carry.
        for (uint32_t off = u * 256; off < (u + 1) * 256u; off += 32) {
            Bytes data;
            for (uint32_t i = 0; i < 32; ++i) data.push_back(Pattern(off + i));
            text += S3(base + off, data);
        }
    }
    // The option-area address is absolute and does not move with base. An empty option leaves the
    // record out, which the page of another CPU name needs.
    if (!option.empty()) text += S3(0x00120040, option);
    return text + "S70500000000FA\r\n";
}

// Bytes the program did not supply are expected as 0xFF. The argument may hold at most 48 bytes,
// since the copy does not check the room.
Bytes OptionArea(const Bytes& first) {
    Bytes area(48, 0xFF);
    std::copy(first.begin(), first.end(), area.begin());
    return area;
}

// The link set-up and protection checks every write begins with.
Strings Prelude() {
    // The exact order matters, because whole frame lists are compared. After 32 come two
    // big-endian words: 00F42400 is the 16000000 of the page's brrText, and 07270E00 is 120000000.
    // The rate after 34 is the one the job report must show as fastLineRate.
    return {"38",         "request 38", "36 01",      "32 00 F4 24 00 07 27 0E 00",
            "request 32", "34 115200",  "00",         "2C",
            "request 2C", "3A",         "request 3A", "4F",
            "request 4F", "23",         "request 23", "21",
            "request 21"};
}

// Joins the parts in order, so a case can put its own erase frames between the common opening and
// the write.
Strings Concat(std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Matches from the first character of a frame. Callers pass "50 " with the space, so an erase
// command counts even when its frame ends in an error, while a "request" or "data" frame does not.
bool AnyStartsWith(const Strings& frames, const std::string& prefix) {
    for (const std::string& f : frames)
        if (f.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// One board: the RX71M page, a program in its own folder, the simulated target.
struct Board {
    // Declaration order matters: ctx is built from op and store, so both must come before it.
    k2test::AbortingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
    k2sim::Config cfg;
    std::unique_ptr<k2sim::Simulator> sim;
    k2::PageControls page;
    k2test::TempDir dir;
    k2::JobOutcome outcome;

    // Sets up a job that succeeds; each test then changes what it needs before Run.
    Board() {
        // The operator points back into this same object, so a Board must stay where it was built
        // and not be copied or moved.
        op.ctx = &ctx;
        cfg.family = k2sim::Family::Rxv2;
        cfg.eraseDelayMs = 10;
        // The simulator's flash base and the page's romBase, set below, must agree; otherwise the
        // addresses the job sends would not fall on the simulated ROM.
        cfg.flashBase = kRomBase;
        ctx.EnglishMode = true;
        store.WriteBool("Setting", "ResetMsg", true);
        store.WriteInteger("Setting", "TimeOut1", 1);
        store.WriteInteger("Setting", "TimeOut2", 2);
        const std::string ksi = k2test::BinPath("SIMRX71M.KSI");
        EXPECT_EQ(k2::ReadCpuInfoFile(ksi, ctx.cpuInfo[0]), k2::CpuInfoStatus::Ok);
        // The page file has no ROM base, so it is set after the file is read; setting it earlier
        // would risk being overwritten by the read.
        ctx.cpuInfo[0].romBase = kRomBase;
        page.cpuInfoFile = ksi;
        page.baudIndex = 3;
        page.fast = true;
        page.fastRateIndex = 3;
        page.brrText = "16000000";
        page.verify = true;
        Program(SRecordsOf(kUnits, kOptionBytes));
    }
    k2::cpu_info_t& Info() { return ctx.cpuInfo[0]; }
    void Program(const std::string& text) { ProgramBytes(Bytes(text.begin(), text.end())); }
    // Takes raw bytes because a scrambled file is not text. The name user.mot is fixed, and the
    // scrambling key in the test below is derived from that name.
    void ProgramBytes(const Bytes& bytes) {
        k2test::WriteText(dir.file("user.mot"), std::string(bytes.begin(), bytes.end()));
        ctx.CommandLineFile = dir.file("user.mot");
    }
    // The simulator is built from cfg here, so faults and sizes have to be set before this call.
    // The port name follows the start because the device path comes from the running simulator.
    void Start() {
        sim = std::make_unique<k2sim::Simulator>(cfg);
        std::string err;
        ASSERT_TRUE(sim->start(&err)) << err;
        page.portName = sim->devicePath();
    }
    // Runs one job and checks what holds for every outcome: the link is closed, and the final
    // status text reports completion exactly when the outcome does.
    void Run() {
        Start();
        outcome = k2::RunWriteJob(ctx, page);
        EXPECT_FALSE(k2::LinkIsOpen(ctx));
        EXPECT_EQ(outcome.Completed(), op.LastStatus() == "Writing is finished completely.");
        // The list stays empty if the job never touched the abort control. If it did, the last
        // change must have switched it off.
        if (!op.abortEnabled.empty()) {
            EXPECT_FALSE(op.abortEnabled.back());
        }
        // The job can return while the simulator is still finishing its side; waiting here lets
        // tests read its report and flash afterwards.
        ASSERT_TRUE(sim->waitIdle());
    }
    Strings Frames() const { return k2sim::Rxv2FramesOf(sim->lastJob()); }
    std::string Boxes() const {
        std::string s;
        for (const auto& b : op.boxes) s += "[" + b.title + ": " + b.text + "] ";
        return s + " target: " + sim->lastJob().outcome;
    }
};

TEST(Rxv2Job, ErasesTheSelectedAreasWritesRunsOptionAreaAndVerifiesInPieces) {
    struct Case {
        // Selection 0 erases three areas, 1 leaves out the area of "50 20", and 2 keeps just "50
        // 10". The frames after the erases are the same in each case.
        int eraseSelection;
        Strings erases;
    } cases[] = {
        {0, {"50 10", "50 00", "50 20"}},
        {1, {"50 10", "50 00"}},
        {2, {"50 10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eraseSelection);
        Board board;
        board.Info().eraseSelection = c.eraseSelection;
        // 768 bytes split as 300 + 300 + 168, hence three "request 15" frames; the 256 bytes of
        // the second run fit into one.
        board.cfg.rxv2ReadChunk = 300;  // the 768 bytes of the first run come in three answers
        board.Run();
        EXPECT_EQ(board.outcome.end, k2::JobEnd::Completed) << board.Boxes();
        EXPECT_TRUE(board.op.boxes.empty()) << board.Boxes();
        // Each unit goes out as one data frame: 17 marks a frame with more to follow in its range
        // and 03 the last. The run of three units therefore reads 17, 17, 03, and unit 5 alone
        // reads 03.
        EXPECT_EQ(board.Frames(),
                  Concat({Prelude(),
                          c.erases,
                          {"13 FFFF8000-FFFF82FF", "data 17", "data 17", "data 03", "13 FFFF8500-FFFF85FF", "data 03",
                           "48 11 22 33 44 55 66 77 88", "15 FFFF8000-FFFF82FF", "request 15", "request 15",
                           "request 15", "15 FFFF8500-FFFF85FF", "request 15"}}));
        // The option-area bytes went only with 0x48: the flash holds the units alone.
        EXPECT_EQ(board.sim->flash(), ImageOf(kUnits));
        EXPECT_EQ(k2sim::Rxv2OptionAreaOf(board.sim->lastJob()), OptionArea(kOptionBytes));
        const k2sim::JobReport job = board.sim->lastJob();
        EXPECT_TRUE(job.completed) << job.outcome;
        EXPECT_EQ(job.fastLineRate, 115200u);
        // Offsets count from the ROM base, not from address 0: unit 5 at 0xFFFF8500 is reported as
        // 0x500.
        EXPECT_EQ(job.blockOffsets, (std::vector<uint32_t>{0x000, 0x100, 0x200, 0x500}));
        // Progress over the four units while writing, and again while verifying.
        EXPECT_EQ(board.op.progressRanges.back(), std::make_pair(0, 4));
        // Only the tail is compared, so positions reported before the write do not matter. Its
        // nine entries are 1 to 4 for writing, a reset to 0, and 1 to 4 for verifying.
        const std::vector<int>& pos = board.op.progressPositions;
        ASSERT_GE(pos.size(), 9u);
        EXPECT_EQ(std::vector<int>(pos.end() - 9, pos.end()), (std::vector<int>{1, 2, 3, 4, 0, 1, 2, 3, 4}));
        EXPECT_TRUE(board.op.SawStatus("Erasing Flash ROM Please wait..."));
        EXPECT_TRUE(board.op.SawStatus("Verifing...(Transfer)"));
    }
}

TEST(Rxv2Job, ScrambledProgramIsWrittenLikeAPlainOne) {
    Board board;
    const std::string text = SRecordsOf(kUnits, kOptionBytes);
    // The key must come from the name the file is stored under, so this text has to match the one
    // in ProgramBytes.
    board.ProgramBytes(k2::ScrambleData(Bytes(text.begin(), text.end()), k2::ScrambleKeyForName("user.mot")));
    board.Run();
    EXPECT_EQ(board.outcome.end, k2::JobEnd::Completed) << board.Boxes();
    EXPECT_EQ(board.sim->flash(), ImageOf(kUnits));
    EXPECT_EQ(k2sim::Rxv2OptionAreaOf(board.sim->lastJob()), OptionArea(kOptionBytes));
}

TEST(Rxv2Job, ReadBackIsOfferedAsADump) {
    Board board;
    board.store.WriteBool("Setting", "FileOut", true);
    // The operator answers the save dialog with this path; the FileOut setting is what makes the
    // job offer the dump.
    board.op.dumpAnswer = board.dir.file("verify.txt");
    board.Run();
    EXPECT_EQ(board.outcome.end, k2::JobEnd::Completed) << board.Boxes();
    EXPECT_FALSE(board.outcome.dumpFailed);
    EXPECT_EQ(board.op.dumpDialogCount, 1);
    // 16 bytes a line, each line with its offset: the whole ROM.
    const std::string dump = k2test::ReadText(board.dir.file("verify.txt"));
    EXPECT_NE(dump.find("00000500"), std::string::npos);
    // 0x7FF0 is the last line of 16 bytes before 0x8000. Finding it shows that the dump runs to
    // the end of the ROM, far beyond the last used unit.
    EXPECT_NE(dump.find("00007FF0"), std::string::npos);
}

// Nothing goes out for a page or a program that cannot be written: the port is
// never opened.
TEST(Rxv2Job, RefusedBeforeThePortOpens) {
    const std::string text = SRecordsOf(kUnits, {});
    Bytes damaged = k2::ScrambleData(Bytes(text.begin(), text.end()), 0);
    // Flips a single bit after scrambling, so the damage lies in the stored form and must be
    // noticed while decoding.
    damaged[100] ^= 0x01;
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the damaged bytes are
        // handed in as a parameter.
        void (*change)(Board&, const Bytes& damaged);
        std::string box;
    } cases[] = {
        {"unit size 128", [](Board& b, const Bytes&) { b.Info().blockSize = 128; }, "Unsupported unit size."},
        {"illegal record", [](Board& b, const Bytes&) { b.Program("S3XX\r\nS70500000000FA\r\n"); },
         "Illegal record in this file."},
        {"address outside the ROM",
         [](Board& b, const Bytes&) {
             // The record itself is well formed, but 0x1000 lies below the ROM base 0xFFFF8000 and
             // outside the option area.
             b.Program(S3(0x1000, {1, 2}) + "S70500000000FA\r\n");
         },
         "Address over this ROM area."},
        {"damaged scrambled file", [](Board& b, const Bytes& d) { b.ProgramBytes(d); }, "File decoding error 2"},
        {"no data at all", [](Board& b, const Bytes&) { b.Program("S70500000000FA\r\n"); },
         "The program file holds no data to write (no byte for the ROM or the option area before its end record)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        c.change(board, damaged);
        board.Run();
        EXPECT_EQ(board.outcome.end, k2::JobEnd::Refused);
        EXPECT_EQ(board.op.LastBoxText(), c.box);
        // The simulator is running in these cases too, so zero jobs and no host bytes show that
        // the refusal came before any traffic.
        EXPECT_EQ(board.sim->jobsStarted(), 0);
        EXPECT_TRUE(board.sim->hostBytes().empty());
    }
}

TEST(Rxv2Job, TargetFailuresEndTheWrite) {
    struct Case {
        const char* what;
        // Changes the simulator's faults before the board starts. The cases follow the course of a
        // job: the opening checks, the erase, the programming and the read-back.
        void (*fault)(k2sim::Faults&);
        std::string box;
        bool erased;  // an erase command went out
        int unitsWritten;
    } cases[] = {
        {"ID authentication", [](k2sim::Faults& f) { f.rxv2IdAuthentication = true; }, "ID authentication is active.",
         false, 0},
        {"a lock bit", [](k2sim::Faults& f) { f.rxv2LockBitAt = 40; }, "A lock bit is set.", false, 0},
        {"bad SUM", [](k2sim::Faults& f) { f.rxv2BadSumCommand = 0x3A; }, "Checksum error..", false, 0},
        {"over-long length", [](k2sim::Faults& f) { f.rxv2LongLengthCommand = 0x4F; },
         "The target announced an answer of 4101 bytes; the receive buffer holds 2048. The answer was refused.", false,
         0},
        {"clock error code",
         [](k2sim::Faults& f) {
             f.rxv2ErrorCommand = 0x32;
             f.rxv2ErrorCode = 0xD2;
         },
         "System clock (ICLK) frequency error.", false, 0},
        {"erase error",
         [](k2sim::Faults& f) {
             f.rxv2ErrorCommand = 0x50;
             f.rxv2ErrorCode = 0xE1;
         },
         "Erase error.", true, 0},
        {"program error",
         [](k2sim::Faults& f) {
             // Blocks are counted from 0, so the error hits the second unit and one unit remains
             // written.
             f.blockErrorAt = 1;
             f.blockErrorCode = 0xE2;
         },
         "Program error.", true, 1},
        {"read-back longer than its range", [](k2sim::Faults& f) { f.rxv2ReadExtra = 16; }, "Received length error.",
         true, 4},
        {"line closed while programming", [](k2sim::Faults& f) { f.disconnectAfterBlocks = 2; },
         "Communication to the target was failed.", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        c.fault(board.cfg.faults);
        board.Run();
        EXPECT_EQ(board.outcome.end, k2::JobEnd::Failed) << board.Boxes();
        EXPECT_EQ(board.op.LastBoxText(), c.box) << board.Boxes();
        const Strings frames = board.Frames();
        EXPECT_EQ(AnyStartsWith(frames, "50 "), c.erased);
        // The read-back case expects 4, because the fault appears after all units are programmed;
        // a failed verify does not undo the write.
        EXPECT_EQ(board.sim->lastJob().blocksWritten, c.unitsWritten);
        EXPECT_FALSE(board.op.SawStatus("Writing is finished completely."));
    }
    // A failed erase skips the areas after it.
    Board board;
    // Only the command is set, so the simulator answers with its default code, seen as C3 in the
    // frame. That frame must be the last one: neither "50 00" nor "50 20" may follow.
    board.cfg.faults.rxv2ErrorCommand = 0x50;
    board.Run();
    EXPECT_EQ(board.Frames().back(), "50 10 -> error C3");
}

TEST(Rxv2Job, VerifyDifferenceFailsTheWrite) {
    Board board;
    // 0x510 lies in unit 5, the second range read back, so the reported address must be an offset
    // in the ROM and not a position within the range.
    board.cfg.faults.verifyDiffAt = 0x510;
    board.Run();
    EXPECT_EQ(board.outcome.end, k2::JobEnd::VerifyDifference) << board.Boxes();
    EXPECT_EQ(board.outcome.verifyAddress, 0x510u);
    // The outcome carries the byte as read from the target, not the expected one: Pattern(0x510)
    // is 0xB0, so 0xB1 is reported.
    EXPECT_EQ(board.outcome.verifyData, Pattern(0x510) ^ 0x01);
    EXPECT_EQ(board.op.LastBoxText(), "Verify failed.");
    EXPECT_EQ(board.op.LastStatus(), "Writing was failed.");
}

TEST(Rxv2Job, PageOfAnotherNameIsNotServed) {
    Board board;
    // The name alone decides here: the target still answers as before, yet the job must not go on
    // with it.
    board.Info().cpuName = "RX63N";
    board.Program(SRecordsOf(kUnits, {}));  // loaded as a standard page: no option area
    board.Run();
    // The end is Failed and not Refused, because the mismatch is found after the port was opened
    // and the target had answered.
    EXPECT_EQ(board.outcome.end, k2::JobEnd::Failed);
    EXPECT_EQ(board.op.LastBoxText(), "NOT Support CPU-type.");
    EXPECT_EQ(board.sim->jobsStarted(), 1);  // the boot answer 0xC1 came
    // No command frame may follow the boot answer.
    EXPECT_TRUE(board.Frames().empty());
}

// The abort is taken at the used units, at the first empty unit after a run,
// and before every data frame of a run (written or read back): pressed as the
// first run begins, it ends the job before the run's first data frame.
TEST(Rxv2Job, CancelStopsTheRunAtTheNextFrame) {
    struct Case {
        const char* trigger;
        const char* status;
        Strings frames;  // the last frames the target saw
    };
    const Case cases[] = {
        {"Writing user program...", "Writing is canceled.", {"50 20", "13 FFFF8000-FFFF82FF"}},
        {"Verifing...(Transfer)", "Verify is canceled.", {"48 11 22 33 44 55 66 77 88", "15 FFFF8000-FFFF82FF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        Board board;
        // The operator raises the abort when this status text appears, which ties the moment to a
        // step of the job and not to a clock.
        board.op.trigger = c.trigger;
        board.Run();
        EXPECT_EQ(board.outcome.end, k2::JobEnd::Cancelled);
        EXPECT_EQ(board.op.LastStatus(), c.status);
        // Just the tail is compared. It ends with the range command, so a data frame or a "request
        // 15" sent after the abort would fail the test. The size check keeps the iterator
        // arithmetic below within the list.
        const Strings frames = board.Frames();
        ASSERT_GE(frames.size(), c.frames.size());
        EXPECT_EQ(Strings(frames.end() - static_cast<long>(c.frames.size()), frames.end()), c.frames);
        EXPECT_EQ(board.op.progressPositions.back(), 0);
    }
}

// Ctrl-C while one long run of units goes out: the CLI cancels at the next
// data frame instead of writing the whole run and reporting success.
TEST(Rxv2Cli, CtrlCInsideOneRunCancelsAtTheNextFrame) {
    k2test::TempDir dir;
    std::vector<int> run;
    // Thirty-two adjacent units form a single range, so a cancel that waited for the end of the
    // run would come after the whole program was written.
    for (int u = 0; u < 32; ++u) run.push_back(u);
    // The CLI reads the page file itself, without the base that Board sets, so the records start
    // at address 0.
    k2test::WriteText(dir.file("user.mot"), SRecordsOf(run, kOptionBytes, 0));
    k2sim::Config cfg;
    cfg.family = k2sim::Family::Rxv2;
    cfg.eraseDelayMs = 10;
    cfg.faults.pauseBeforeBlock = 3;  // the target holds back the fourth answer
    cfg.faults.pauseMs = 1500;
    k2sim::Simulator sim(cfg);
    std::string err;
    ASSERT_TRUE(sim.start(&err)) << err;
    // The callback can see the awaited text more than once; the flag makes sure that one signal is
    // sent.
    bool sent = false;
    const k2test::CliResult r =
        k2test::RunCli({"write",
                        "--ksi",
                        k2test::BinPath("SIMRX71M.KSI"),
                        "--port",
                        sim.devicePath(),
                        "--baud-index",
                        "3",
                        "--fast",
                        "3",
                        "--brr",
                        "16000000",
                        "--no-reset-prompt",
                        "--lang",
                        "en",
                        "--timeout1",
                        "1",
                        "--timeout2",
                        "4",
                        "--app-dir",
                        dir.path.string(),
                        dir.file("user.mot")},
                       [&](pid_t pid, const std::string& text) {
                           if (!sent && text.find("Writing user program...") != std::string::npos) {
                               // Waits for three finished units, so the signal falls into the 1500
                               // ms during which the fourth answer is held back, well inside the
                               // run.
                               EXPECT_TRUE(sim.waitFlashWrites(3));
                               kill(pid, SIGINT);
                               sent = true;
                           }
                       },
                       {"XDG_CONFIG_HOME=" + dir.path.string()});
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Writing is canceled."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Writing is finished completely."), std::string::npos) << r.err;
    ASSERT_TRUE(sim.waitIdle());
    // The exact count depends on when the signal is handled, so a bound is checked: fewer than 8
    // of the 32 units proves that the run was cut short.
    EXPECT_LT(sim.lastJob().blocksWritten, 8) << sim.lastJob().outcome;
}

TEST(Rxv2Cli, ExitStatusFollowsTheVerify) {
    struct Case {
        // -1 asks for no difference; 0x20 lies in unit 0, within the first range read back.
        long verifyDiffAt;
        int exitCode;
        std::string last;
    } cases[] = {{-1, 0, "Writing is finished completely."}, {0x20, 1, "Writing was failed."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verifyDiffAt);
        // A new folder for each case also holds the CLI's configuration, so no settings carry over
        // from one case to the next or from the user's own.
        k2test::TempDir dir;
        // The sample page as shipped: the ROM at address 0.
        k2test::WriteText(dir.file("user.mot"), SRecordsOf(kUnits, kOptionBytes, 0));
        k2sim::Config cfg;
        cfg.family = k2sim::Family::Rxv2;
        cfg.eraseDelayMs = 10;
        cfg.faults.verifyDiffAt = c.verifyDiffAt;
        k2sim::Simulator sim(cfg);
        std::string err;
        ASSERT_TRUE(sim.start(&err)) << err;
        const k2test::CliResult r = k2test::RunCli({"write",
                                                    "--ksi",
                                                    k2test::BinPath("SIMRX71M.KSI"),
                                                    "--port",
                                                    sim.devicePath(),
                                                    "--baud-index",
                                                    "3",
                                                    "--fast",
                                                    "3",
                                                    "--brr",
                                                    "16000000",
                                                    "--verify",
                                                    "--no-reset-prompt",
                                                    "--lang",
                                                    "en",
                                                    "--timeout1",
                                                    "1",
                                                    "--app-dir",
                                                    dir.path.string(),
                                                    dir.file("user.mot")},
                                                   {}, {"XDG_CONFIG_HOME=" + dir.path.string()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.last), std::string::npos) << r.err;
        if (c.exitCode == 1) {
            EXPECT_NE(r.err.find("Verify failed."), std::string::npos) << r.err;
        }
        ASSERT_TRUE(sim.waitIdle());
        // Holds for the failing case too: the difference is injected into the read-back, while the
        // flash itself contains the correct program.
        EXPECT_EQ(sim.flash(), ImageOf(kUnits));
    }
}

}  // namespace
