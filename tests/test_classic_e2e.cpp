// Whole write jobs of the classic family against the simulated target over a
// real pseudo-terminal: through the core's job driver, and through kestro2-cli.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e_util.h"
#include "files/cpu_info.h"
#include "job/write_job.h"
#include "link/link.h"
#include "protocols/classic/classic.h"
#include "protocols/flow_texts.h"
#include "recording_operator.h"
#include "sim/sim.h"

using namespace std::chrono;

namespace {

// The ROM size behind SampleImage() and the expected dump: SIMCLS.KSI gives romLast 7FFF and
// romBase 0, so 0x7FFF + 1 = 0x8000 bytes. Another ROM size in that file needs this constant
// changed with it, or the whole-flash comparisons fail.
constexpr uint32_t kRomSize = 0x8000;

// The flash content expected after a good job, built from the same S-record file the jobs write.
// It spans the whole ROM, so comparing it with the simulator's flash also catches bytes written
// outside the program.
std::vector<uint8_t> SampleImage() {
    return k2test::ImageFromSRecords(k2test::ReadText(k2test::BinPath("SAMPLE.MOT")), kRomSize);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::string s = k2test::ReadText(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A job through the core, with a recording operator and the simulated target.
struct ClassicJob : ::testing::Test {
    // Members are constructed in the order they are declared, and ctx is built from op and store,
    // so these two must stay above it.
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
    // StartSim() builds the simulator from this, so a test sets its faults here before it calls
    // StartSim().
    k2sim::Config cfg;
    std::unique_ptr<k2sim::Simulator> sim;
    k2::PageControls page;
    k2test::TempDir tmp;
    k2::JobOutcome outcome;

    // Prepares an English job for SAMPLE.MOT that needs no dialog. ResetMsg set to true leaves the
    // reset prompt out, as the stored ResetMsg=1 does in the command-line tests below.
    void SetUp() override {
        ctx.EnglishMode = true;
        ctx.AppDirectory = k2test::BinDir() + "/";
        store.WriteBool("Setting", "ResetMsg", true);
        store.WriteInteger("Setting", "TimeOut1", 1);
        // The record is read into the context here, so a test can change single fields of it
        // (romBase, romLast, blockSize, programFile) before Run(). Those tests count on the job
        // working from this record.
        ASSERT_EQ(k2::ReadCpuInfoFile(k2test::BinPath("SIMCLS.KSI"), ctx.cpuInfo[0]), k2::CpuInfoStatus::Ok);
        page.cpuInfoFile = "SIMCLS.KSI";
        // Index 4 is the fifth and last rate of SIMCLS.KSI, 115200.
        page.baudIndex = 4;
        ctx.CommandLineFile = k2test::BinPath("SAMPLE.MOT");
    }
    // Call it after cfg is filled in and before Run(): the device path exists only once the
    // simulator has started, and the page needs it as its port.
    void StartSim() {
        sim = std::make_unique<k2sim::Simulator>(cfg);
        std::string err;
        ASSERT_TRUE(sim->start(&err)) << err;
        page.portName = sim->devicePath();
    }
    // Runs the job and checks what must hold however it ends: the port is closed and jobRunning is
    // false. The last check compares two truth values, so it fails both for a completed job
    // without the finished text and for that text after any other end. It looks for the English
    // text, so EnglishMode must stay on.
    void Run() {
        outcome = k2::RunWriteJob(ctx, page);
        EXPECT_FALSE(k2::LinkIsOpen(ctx));
        EXPECT_FALSE(ctx.jobRunning);
        // The typed outcome and what the operator saw agree.
        EXPECT_EQ(outcome.Completed(), op.LastStatus() == "Writing is finished completely.")
            << k2::JobEndName(outcome.end);
    }
    // Joins all recorded boxes into one line, so that a failed expectation shows what the job told
    // the operator.
    std::string Boxes() const {
        std::string s;
        for (const auto& b : op.boxes) s += "[" + b.title + ": " + b.text + "] ";
        return s;
    }
};

TEST_F(ClassicJob, PlainWriteLandsTheProgramInFlash) {
    StartSim();
    Run();
    EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
    EXPECT_TRUE(op.boxes.empty()) << Boxes();
    // The simulator must be done with the job before its flash and job record are read, or the
    // comparisons could meet a half-finished state.
    ASSERT_TRUE(sim->waitIdle());
    EXPECT_EQ(sim->flash(), SampleImage());
    EXPECT_EQ(sim->receivedProgram(), FileBytes(k2test::BinPath("K2SIMCLS.BIN")));
    auto job = sim->lastJob();
    EXPECT_TRUE(job.completed) << job.outcome;
    // No fast transfer was asked for, so the flag byte is 0; the fast test below expects 0x01.
    EXPECT_EQ(job.modeFlags, 0x00);
    // The test sets no wait, so 1 is what an untouched page sends.
    EXPECT_EQ(job.waitParameter, 1);
    // The end flags carry run as 0x01 and verify as 0x02, as the other tests show: run alone gives
    // 0x01, verify alone 0x02, both 0x03. Neither is set here.
    EXPECT_EQ(job.endFlags, 0x00);
    EXPECT_FALSE(job.readBackSent);
    // The count the target was told must be the one the job left in the context, which the
    // progress checks below use too.
    EXPECT_EQ(job.blockCount, ctx.rom->DataBlockCount);
    // Blocks go out in ascending order, only those with data.
    for (size_t i = 1; i < job.blockOffsets.size(); ++i) EXPECT_LT(job.blockOffsets[i - 1], job.blockOffsets[i]);
    // The progress bar runs over the blocks and the Abort button ends disabled.
    ASSERT_FALSE(op.progressRanges.empty());
    EXPECT_EQ(op.progressRanges.back(), std::make_pair(0, ctx.rom->DataBlockCount));
    EXPECT_EQ(op.progressPositions.back(), ctx.rom->DataBlockCount);
    ASSERT_FALSE(op.abortEnabled.empty());
    EXPECT_FALSE(op.abortEnabled.back());
}

// The host sends one zero byte per try and goes on with 0x55 once it is answered. An answer on try
// 4 therefore gives 00 00 00 00 55; a fifth zero in place of 0x55 would mean that the answer was
// missed.
TEST_F(ClassicJob, HandshakeAnsweredOnTheFourthTry) {
    cfg.answerHandshakeOnTry = 4;
    StartSim();
    Run();
    EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
    auto bytes = sim->hostBytes();
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 0, 0x55}));
}

TEST_F(ClassicJob, SilentTargetGetsElevenTriesThenTheMessage) {
    // With 0 the simulated target answers no try at all.
    cfg.answerHandshakeOnTry = 0;
    StartSim();
    auto t0 = steady_clock::now();
    Run();
    auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    // Eleven tries at 100 ms make 1100 ms; the bound leaves 50 ms of slack for timer rounding.
    // There is no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(ms, 1050);  // 11 tries about 100 ms apart
    ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
    EXPECT_EQ(op.boxes[0].title, "Error");
    EXPECT_EQ(op.boxes[0].text, "Communication failed.\nPlease reset target cpu, and try again.");
    // Waits until the simulator has taken in what the host sent; otherwise the list could still be
    // short of some of the eleven zeros.
    ASSERT_TRUE(sim->waitHostBytesRead());
    EXPECT_EQ(sim->hostBytes(), std::vector<uint8_t>(11, 0x00));
    EXPECT_NE(op.LastStatus(), "Writing is finished completely.");
}

TEST_F(ClassicJob, WrongAnswersEndTheHandshake) {
    struct Case {
        uint8_t handshake, boot;
        const char* text;
    };
    // The first case spoils the handshake answer, so its boot answer plays no part. The second
    // passes the handshake with 0x00 and fails at the boot answer. The number in the message tells
    // the two steps apart.
    for (const Case& c : {Case{0x33, 0xAA, "Communications error 1"}, Case{0x00, 0xE6, "Communications error 2"}}) {
        cfg.faults.handshakeAnswer = c.handshake;
        cfg.faults.bootAnswer = c.boot;
        StartSim();
        // Drops the boxes of the previous case, so that the checks below see only this one.
        // Clear() keeps the configured dialog answers.
        op.Clear();
        Run();
        ASSERT_FALSE(op.boxes.empty());
        EXPECT_EQ(op.boxes.back().text, c.text);
        EXPECT_EQ(op.boxes.back().title, "Error");
        // Ends this simulator before the next one is made. Without it, the assignment in
        // StartSim() would construct the new simulator while the old one still exists.
        sim.reset();
    }
}

TEST_F(ClassicJob, FastTransferSendsTheBrrAndSwitchesRate) {
    page.fast = true;
    // The fast rates have a list of their own: entry 4 is 230400 here, while entry 4 of the normal
    // rates is 115200.
    page.fastRateIndex = 4;
    page.brrText = "4";
    // The wait goes out as one byte, so 0x1234 arrives as 0x34.
    page.wait = 0x1234;
    page.run = true;
    StartSim();
    Run();
    EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
    ASSERT_TRUE(sim->waitIdle());
    auto job = sim->lastJob();
    EXPECT_EQ(job.modeFlags, 0x01);
    EXPECT_TRUE(job.fastSwitch);
    EXPECT_EQ(job.brr, 4);
    EXPECT_EQ(job.fastLineRate, 230400u);
    EXPECT_EQ(job.waitParameter, 0x34);  // the low 8 bits
    EXPECT_EQ(job.endFlags, 0x01);
    EXPECT_EQ(sim->flash(), SampleImage());
}

TEST_F(ClassicJob, VerifyWithDumpReadsBackTheWholeRom) {
    page.verify = true;
    page.run = true;
    // FileOut asks for the read-back dump, and op.dumpAnswer below gives the path the file dialog
    // would return. With no answer set, the dialog would count as cancelled.
    store.WriteBool("Setting", "FileOut", true);
    op.dumpAnswer = tmp.file("verify.txt");
    StartSim();
    Run();
    EXPECT_EQ(op.LastStatus(), "Writing is finished completely.") << Boxes();
    EXPECT_TRUE(op.SawStatus("Verifing...(Transfer)"));
    EXPECT_TRUE(op.SawStatus("Verifing...(Compare)"));
    ASSERT_TRUE(sim->waitIdle());
    auto job = sim->lastJob();
    // Run (0x01) and verify (0x02) together.
    EXPECT_EQ(job.endFlags, 0x03);
    EXPECT_TRUE(job.readBackSent);
    EXPECT_EQ(job.finalByte, 0x00);
    // The dump holds the whole ROM as read back, CR LF lines of 16 bytes.
    std::string dump = k2test::ReadText(tmp.file("verify.txt"));
    auto image = SampleImage();
    // Builds the dump independently of the code that writes it. Each group of 16 bytes starts with
    // its own CR LF, so the file begins with a line break and ends without one, and every byte is
    // followed by a space, the last of a line included.
    std::string expected;
    for (uint32_t i = 0; i < kRomSize; ++i) {
        char buf[32];
        if (i % 16 == 0) {
            std::snprintf(buf, sizeof buf, "\r\n%08X ", i);
            expected += buf;
        }
        std::snprintf(buf, sizeof buf, "%02X ", image[i]);
        expected += buf;
    }
    EXPECT_EQ(dump, expected);
}

TEST_F(ClassicJob, VerifyDifferenceIsAFailedWrite) {
    page.verify = true;
    // Makes the byte read back at offset 2 differ from the program in its lowest bit, hence the
    // image[2] ^ 0x01 below.
    cfg.faults.verifyDiffAt = 2;
    StartSim();
    Run();
    auto image = SampleImage();
    char text[128];
    // The message names the address and the differing value as read back, not the value the
    // program holds there.
    std::snprintf(text, sizeof text, "Verify failed.\nAddress=H'%08X Data=H'%02X", 2u, image[2] ^ 0x01);
    ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
    EXPECT_EQ(op.boxes[0].text, text);
    // This box has a Japanese title although the job runs in English, unlike the "Error" boxes of
    // the other failures.
    EXPECT_EQ(op.boxes[0].title, "エラー");
    EXPECT_EQ(op.LastStatus(), "Writing was failed.");
    EXPECT_FALSE(op.SawStatus("Writing is finished completely."));
    // A difference found by verify has an end of its own, apart from Failed, and carries the
    // address and data so that a caller need not parse the message.
    EXPECT_EQ(outcome.end, k2::JobEnd::VerifyDifference);
    EXPECT_EQ(outcome.verifyAddress, 2u);
    EXPECT_EQ(outcome.verifyData, image[2] ^ 0x01);
}

TEST_F(ClassicJob, TargetFailuresEndWithTheirMessage) {
    // Shortens the answer waits, so that the cases that end in silence stay within the 10 seconds
    // checked below.
    ctx.answerTickMs = k2test::kShortAnswerTickMs;
    struct Case {
        const char* name;
        std::function<void(k2sim::Config&)> fault;
        const char* lastBox;
        // The closing line is a line failure once it is seen, a silence while
        // the short answer wait ends first: either is the job's end.
        const char* orLastBox = nullptr;
    };
    const Case cases[] = {
        {"block error", [](k2sim::Config& c) { c.faults.blockErrorAt = 1; }, "Writting error"},
        {"erase error", [](k2sim::Config& c) { c.eraseAnswer = 0xFF; }, "Erasing error"},
        {"end flags", [](k2sim::Config& c) { c.faults.wrongEndEcho = true; }, "Ending process failed."},
        {"size echo", [](k2sim::Config& c) { c.faults.wrongEchoAt = 0; }, "Communications error 3"},
        {"checksum", [](k2sim::Config& c) { c.faults.wrongSum = true; },
         "CheckSum error while verify data transfered."},
        {"disconnect", [](k2sim::Config& c) { c.faults.disconnectAfterBlocks = 3; }, "No response from the target cpu.",
         "Communication to the target was failed."},
    };
    // The checksum case needs this, since its error belongs to the data read back for verify. The
    // other cases run with it too.
    page.verify = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a clean configuration, so that a fault of an earlier case does not carry
        // over into this one.
        cfg = {};
        c.fault(cfg);
        StartSim();
        op.Clear();
        auto t0 = steady_clock::now();
        Run();
        EXPECT_LT(duration_cast<seconds>(steady_clock::now() - t0).count(), 10);
        ASSERT_FALSE(op.boxes.empty());
        // Only the last box is compared, since a failure may show others before the one that ends
        // the job.
        const std::string& last = op.boxes.back().text;
        EXPECT_TRUE(last == c.lastBox || (c.orLastBox && last == c.orLastBox)) << Boxes();
        EXPECT_NE(op.LastStatus(), "Writing is finished completely.");
        EXPECT_EQ(outcome.end, k2::JobEnd::Failed);
        sim.reset();
    }
}

// A program that cannot be written is found before the port opens: the
// target sees no byte, so its flash is never erased for nothing.
TEST_F(ClassicJob, BadProgramFilesNeverReachTheTarget) {
    // An ordinary open of a FIFO for reading waits until somebody writes, and /dev/zero never
    // reaches an end. These two cases check that the job refuses such paths rather than hang or
    // read for ever.
    const std::string fifo = tmp.file("fifo.mot");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;  // empty: tmp/p.mot with text
        std::string text;
        const char* box;
    };
    // An S-record's last byte is the ones' complement of the low byte of the sum of count, address
    // and data. For the S113 record that sum is 0x13 + 0x78 = 0x8B, which gives 74; the first case
    // ends in 00 instead. The S214 record has a correct sum, so it fails only for its address
    // 010000, beyond the last ROM address 7FFF.
    const Case cases[] = {
        {"bad checksum", "", "S1130000000102030405060708090A0B0C0D0E0F00\r\nS9030000FC\r\n",
         "Illegal record in this file."},
        {"no termination record", "", "S1130000000102030405060708090A0B0C0D0E0F74\r\n", "Illegal record in this file."},
        {"empty", "", "", "Illegal record in this file."},
        {"outside the ROM", "", "S2140100000102030405060708090A0B0C0D0E0F0072\r\nS9030000FC\r\n",
         "Address over this ROM area."},
        {"end record only", "", "S9030000FC\r\n", k2::kMsgNoProgramData.en},
        {"data after the end", "", "S9030000FC\r\nS1130000000102030405060708090A0B0C0D0E0F74\r\n",
         "Illegal record in this file."},
        {"missing", tmp.file("missing.mot"), "", "File cannot open."},
        {"folder", tmp.path.string(), "", "File cannot open."},
        {"device without end", "/dev/zero", "", "File cannot open."},
        {"FIFO nobody writes", fifo, "", "File cannot open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.empty()) k2test::WriteText(tmp.file("p.mot"), c.text);
        ctx.CommandLineFile = c.path.empty() ? tmp.file("p.mot") : c.path;
        StartSim();
        op.Clear();
        auto t0 = steady_clock::now();
        Run();
        EXPECT_LT(duration_cast<seconds>(steady_clock::now() - t0).count(), 5);
        ASSERT_FALSE(op.boxes.empty());
        EXPECT_EQ(op.boxes.back().text, c.box) << Boxes();
        EXPECT_EQ(op.boxes.back().title, "Error");
        // Refused marks a job that ended before anything was sent, as against Failed for one that
        // broke off with the target.
        EXPECT_EQ(outcome.end, k2::JobEnd::Refused);
        EXPECT_TRUE(sim->hostBytes().empty());
        EXPECT_EQ(sim->jobsStarted(), 0);
        // The folder of the chosen file is remembered even though the file could not be opened,
        // with a slash at its end.
        if (c.path == tmp.file("missing.mot")) {
            EXPECT_EQ(ctx.ProgramDir, tmp.path.string() + "/");
        }
        sim.reset();
    }
}

TEST_F(ClassicJob, ByteOutsideTheRomBaseIsNamedBeforeAddressOver) {
    ctx.cpuInfo[0].romBase = 0x10000;  // the ROM spans 10000-17FFF
    // Two records with one byte each: 10000 is the first address of the ROM and 18000 the first
    // one past it. The first record is fine, so the refusal comes from the second.
    k2test::WriteText(tmp.file("p.mot"), "S2050100005A9F\r\nS2050180005A1F\r\nS9030000FC\r\n");
    ctx.CommandLineFile = tmp.file("p.mot");
    StartSim();
    Run();
    ASSERT_EQ(op.boxes.size(), 2u) << Boxes();
    EXPECT_EQ(op.boxes[0].title, "エラー");
    // The byte's address comes first, then the ROM base. The third number, 8000, is here both the
    // byte's offset from the base and the size of the ROM, so the test does not tell those two
    // apart.
    EXPECT_EQ(op.boxes[0].text, "00018000 00010000 00008000");
    EXPECT_EQ(op.boxes[1].title, "Error");
    EXPECT_EQ(op.boxes[1].text, "Address over this ROM area.");
    ASSERT_TRUE(sim->waitIdle());
    EXPECT_EQ(sim->lastJob().blocksWritten, 0);
}

TEST_F(ClassicJob, DataInAShortLastBlockIsRefusedNotDropped) {
    // The ROM is then 0x7FC0 bytes long, that is 255 whole blocks and 64 bytes more. The four
    // bytes written at 7F80 lie at the start of that short block: inside the ROM, but not in a
    // block that can be sent whole.
    ctx.cpuInfo[0].romLast = 0x7FBF;  // the last 128-byte block is cut to 64 bytes
    k2test::WriteText(tmp.file("p.mot"), "S1077F8001020304EF\r\nS9030000FC\r\n");
    ctx.CommandLineFile = tmp.file("p.mot");
    StartSim();
    Run();
    ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
    EXPECT_EQ(op.boxes[0].text, k2::kMsgPartialLastBlock.en);
    EXPECT_EQ(op.LastStatus(), "Writing was failed.");
    ASSERT_TRUE(sim->waitIdle());
    EXPECT_EQ(sim->lastJob().blocksWritten, 0);
}

TEST_F(ClassicJob, CancelledDialogEndsBeforeThePortOpens) {
    // Without a file from the command line the job asks through the dialog, and ProgramDir is the
    // folder it opens in. The operator's unset sRecordAnswer then acts as the cancel.
    ctx.CommandLineFile.reset();
    ctx.ProgramDir = tmp.path.string() + "/";
    StartSim();
    Run();
    ASSERT_EQ(op.sRecordDialogDirs.size(), 1u);
    EXPECT_EQ(op.sRecordDialogDirs[0], tmp.path.string() + "/");
    EXPECT_TRUE(op.SawStatus("Indicate writing file."));
    EXPECT_EQ(op.LastBoxText(), "File is not indicated.");
    EXPECT_TRUE(sim->hostBytes().empty());
}

TEST_F(ClassicJob, WritingProgramMustBeABareNameInTheAppDirectory) {
    // Three names contain a path: one leads up, one is absolute and one goes down and back up. The
    // fourth is a bare name, but no such file is there. All of them get the same message, which
    // repeats the name as it stands in the record.
    for (const char* name : {"../K2SIMCLS.BIN", "/etc/passwd", "sub/../K2SIMCLS.BIN", "NOSUCH.BIN"}) {
        SCOPED_TRACE(name);
        ctx.cpuInfo[0].programFile = name;
        StartSim();
        op.Clear();
        Run();
        ASSERT_FALSE(op.boxes.empty());
        EXPECT_EQ(op.boxes.back().text, std::string("File(") + name + ") cannot open");
        // Refused before the port opened: not even the handshake went out.
        EXPECT_TRUE(sim->hostBytes().empty());
        EXPECT_EQ(outcome.end, k2::JobEnd::Refused);
        sim.reset();
    }
}

TEST_F(ClassicJob, OversizedWritingProgramIsRefusedBeforeSending) {
    k2test::TempDir app;
    // The size of the writing program goes out in two bytes (see the transfer test below), so it
    // cannot exceed 65535; 70000 does not fit.
    std::string big(70000, 'x');
    k2test::WriteText(app.file("BIG.BIN"), big);
    ctx.AppDirectory = app.path.string() + "/";
    ctx.cpuInfo[0].programFile = "BIG.BIN";
    StartSim();
    Run();
    ASSERT_FALSE(op.boxes.empty());
    EXPECT_NE(op.boxes.back().text.find("too large"), std::string::npos) << Boxes();
    EXPECT_TRUE(sim->hostBytes().empty());  // refused before the port opened
}

TEST_F(ClassicJob, LayoutsTheKernelCannotServeAreRefusedBeforeThePortOpens) {
    struct Case {
        int blockSize;
        uint32_t romLast;
    };
    // The first two cases have a block size other than 128. The third has 128, but a ROM of 2 MiB,
    // which makes 0x200000 / 128 = 16384 blocks.
    for (Case c : {Case{256, 0x7FFF}, Case{64, 0x7FFF}, Case{128, 0x1FFFFF}}) {
        ctx.cpuInfo[0].blockSize = c.blockSize;
        ctx.cpuInfo[0].romLast = c.romLast;
        // No simulator runs here and this device does not exist. If the job tried to open it, the
        // message about the communication port would appear, which the check below rules out.
        page.portName = "/dev/kestro2-never-opened";
        op.Clear();
        Run();
        ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
        EXPECT_EQ(op.boxes[0].title, "エラー");
        EXPECT_EQ(op.boxes[0].text.find("通信ポート"), std::string::npos);  // no open was tried
        EXPECT_EQ(outcome.end, k2::JobEnd::Refused);
    }
}

TEST(ValidatePageTest, Rules) {
    struct Case {
        const char* name;
        int cpuType;
        k2::PageControls page;
        bool ok;
        // A refusal can also be silent: the external clock with type 0 gives false and shows no
        // box.
        const char* box;  // nullptr: none
    };
    auto pc = [](bool fast, bool ext, const char* brr) {
        k2::PageControls p;
        p.cpuInfoFile = "X.KSI";
        p.fast = fast;
        p.extClock = ext;
        p.brrText = brr;
        return p;
    };
    k2::PageControls empty = pc(false, false, "");
    empty.cpuInfoFile.clear();
    k2::PageControls noBaud = pc(false, false, "");
    // An index of -1 stands for no rate selected.
    noBaud.baudIndex = -1;
    // Fast transfer needs a BRR value unless the external clock is used. The two standard types, 1
    // and 5, need both fast transfer and a value, which for them is the clock. Text such as "12a"
    // is refused as a whole rather than read as 12.
    const Case cases[] = {
        {"empty file field", 0, empty, false, "CPU type file is not indicated."},
        {"no bit rate selected", 0, noBaud, false, "No bit rate is selected for this page."},
        {"plain classic", 0, pc(false, false, ""), true, nullptr},
        {"external clock below type 2", 0, pc(true, true, "5"), false, nullptr},
        {"fast without BRR", 2, pc(true, false, ""), false, "BRR value is not indicated."},
        {"fast with external clock, no BRR", 2, pc(true, true, ""), true, nullptr},
        {"standard without fast", 5, pc(false, false, "20000000"), false, "Require fast transfer enabled."},
        {"standard, fast, no clock", 1, pc(true, false, ""), false, "BRR value is not indicated."},
        {"standard with clock", 5, pc(true, false, "20000000"), true, nullptr},
        {"BRR not a number", 0, pc(true, false, "12a"), false, "The BRR value must be a decimal number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2test::RecordingOperator op;
        k2::MemorySettingsStore store;
        k2::Context ctx(op, store);
        ctx.EnglishMode = true;
        ctx.cpuInfo[0].cpuType = c.cpuType;
        ctx.cpuInfo[0].baudCount = 1;
        ctx.cpuInfo[0].baudRates[0] = 9600;
        // A value left from an earlier job. The pages without BRR text must still be refused, so
        // the check has to look at the page and not at this.
        ctx.JobSettings.brrValue = 77;
        EXPECT_EQ(k2::ValidatePage(ctx, c.page), c.ok);
        if (c.box) {
            ASSERT_EQ(op.boxes.size(), 1u);
            EXPECT_EQ(op.boxes[0].text, c.box);
        } else {
            EXPECT_TRUE(op.boxes.empty()) << op.LastBoxText();
        }
    }
}

TEST(PortNameTest, OnePortForAllPagesOverridesThePage) {
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    k2::PageControls page;
    // Index 11 gives ttyACM1 and number 2 below gives ttyUSB2, so one range of numbers covers both
    // kinds of device. A port name beats the index, and PortSet beats both.
    page.portIndex = 11;
    EXPECT_EQ(k2::PortNameOf(ctx, page), "/dev/ttyACM1");
    page.portName = "/dev/pts/9";
    EXPECT_EQ(k2::PortNameOf(ctx, page), "/dev/pts/9");
    ctx.link.PortSet = true;
    ctx.link.PortNo = 2;
    EXPECT_EQ(k2::PortNameOf(ctx, page), "/dev/ttyUSB2");
    // A number with no device gives an empty name, which the job must treat as an error.
    ctx.link.PortNo = 30;
    EXPECT_EQ(k2::PortNameOf(ctx, page), "");
    // The job shows the internal message and never opens a port.
    store.WriteBool("Setting", "PortSet", true);
    store.WriteInteger("Setting", "PortNo", 30);
    // The record is filled in by hand with just enough for the job to get as far as the port; no
    // X.KSI is read.
    ctx.cpuInfo[0].blockSize = 128;
    ctx.cpuInfo[0].romLast = 0x7FFF;
    ctx.cpuInfo[0].baudCount = 1;
    ctx.cpuInfo[0].baudRates[0] = 9600;
    page.cpuInfoFile = "X.KSI";
    // No program file is set and the dialog would act as cancelled, so the single box also shows
    // that the port name is settled before a file is asked for.
    k2::RunWriteJob(ctx, page);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, "インターナルエラー COMポート変換");
}

// The writing program goes out in units of 2^TransSize bytes, each echo
// awaited before the next unit: a far end that echoes whatever has arrived
// sees the units one by one.
TEST(TransferTest, ThousandBytesInUnitsOfSixteen) {
    k2test::FarEnd far;
    ASSERT_FALSE(far.path.empty());
    const int master = far.master;
    const std::string name = far.path;

    k2test::TempDir app;
    std::string program(1000, '\0');
    // Contents that change from byte to byte, so that a lost, repeated or swapped unit shows in
    // the comparison.
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i * 13);
    k2test::WriteText(app.file("W.BIN"), program);

    std::vector<size_t> chunks;
    std::vector<uint8_t> received;
    // Shared by both threads and therefore atomic. The two vectors above are not: the thread fills
    // them, and the test reads them only after join().
    std::atomic<bool> done{false};
    std::thread target([&] {
        // Lets the thread end by itself if the transfer never finishes.
        auto deadline = steady_clock::now() + seconds(30);
        size_t echoed = 0;
        while (!done && steady_clock::now() < deadline) {
            // The pause gives a whole unit time to arrive, so one read returns one unit. Two units
            // cannot run together, as the host holds back the next until this one is echoed. A
            // host that sent ahead would show up as larger chunks.
            std::this_thread::sleep_for(milliseconds(15));
            uint8_t buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) continue;
            chunks.push_back(static_cast<size_t>(n));
            received.insert(received.end(), buf, buf + n);
            ASSERT_EQ(write(master, buf, static_cast<size_t>(n)), n);
            echoed += static_cast<size_t>(n);
            // Two size bytes and 1000 program bytes are through. The extra 0xAA then reports the
            // erase as done, which the transfer waits for before it returns.
            if (echoed == 1002) {
                uint8_t erased = 0xAA;
                ASSERT_EQ(write(master, &erased, 1), 1);
            }
        }
    });
    // With this, a read with nothing waiting returns at once, so the loop gets to check done and
    // the deadline. A blocking read could keep join() waiting.
    fcntl(master, F_SETFL, O_NONBLOCK);

    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    ctx.AppDirectory = app.path.string() + "/";
    ctx.cpuInfo[0].cpuType = 0;
    ctx.cpuInfo[0].programFile = "W.BIN";
    ctx.link.TimeOutBi = 1;
    ASSERT_TRUE(k2::LinkOpen(ctx, name, 9600));
    EXPECT_TRUE(k2::TransferWritingProgram(ctx, 0)) << op.LastBoxText();
    // Must come before join(), or the thread would keep looping until its deadline.
    done = true;
    target.join();
    k2::LinkClose(ctx);

    EXPECT_EQ(ctx.TransferTimeout, 10);
    // The two size bytes go singly, then 62 units of 16 make 992 bytes and a last unit of 8
    // completes the 1000. TransSize is not set here, so 16 = 2^4 is its default.
    std::vector<size_t> expected = {1, 1};
    expected.insert(expected.end(), 62, 16);
    expected.push_back(8);
    EXPECT_EQ(chunks, expected);
    ASSERT_EQ(received.size(), 1002u);
    // 1000 is 0x03E8, sent high byte first.
    EXPECT_EQ(received[0], 0x03);
    EXPECT_EQ(received[1], 0xE8);
    EXPECT_EQ(std::string(received.begin() + 2, received.end()), program);
    // Progress of this transfer runs in percent, not in units or bytes.
    EXPECT_EQ(op.progressPositions.back(), 100);
    EXPECT_TRUE(op.SawStatus("Erasing Flash ROM Please wait...") ||
                op.SawStatus("内蔵フラッシュROM消去中　しばらくお待ちください。。。"));
}

// Block messages exist for units 32 and 128 only: with any other unit the
// kernel sends none and its first answer wait ends the job.
TEST(KernelTest, OtherUnitsSendNoBlockMessages) {
    k2test::FarEnd far;
    ASSERT_FALSE(far.path.empty());
    const int master = far.master;
    const std::string name = far.path;
    fcntl(master, F_SETFL, O_NONBLOCK);

    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    ctx.EnglishMode = true;
    ctx.link.TimeOut1 = 0;
    ctx.cpuInfo[0].blockSize = 256;
    ctx.cpuInfo[0].romLast = 0x7FFF;
    // Marks one 256-byte block as holding data, as loading a program would, so there is something
    // that could be sent. The test then shows that it is not.
    ctx.rom->map256.flag[0] = 1;
    ctx.rom->map256.data[0].fill(0x5A);
    ctx.rom->DataBlockCount = 1;
    ctx.JobSettings.waitParameter = 7;
    ASSERT_TRUE(k2::LinkOpen(ctx, name, 9600));
    k2::RunClassicKernel(ctx, 0, name);
    // The port was opened by the test but is closed by the kernel, on this failure too.
    EXPECT_FALSE(k2::LinkIsOpen(ctx));
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, "No response from the target cpu.");
    EXPECT_FALSE(op.SawStatus("Writing is finished completely."));
    // Larger than the four expected bytes plus a 256-byte block, so block data would show in the
    // comparison. A read that returns nothing leaves an empty vector, not a negative size.
    std::vector<uint8_t> sent(512);
    ssize_t n = read(master, sent.data(), sent.size());
    sent.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // The wait of 7 is the second byte, and the block count of 1 fills two bytes, high byte first.
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x00, 0x07, 0x00, 0x01}));  // F, wait, block count
}

// ---- Through kestro2-cli -----------------------------------------------------

struct CliJob : ::testing::Test {
    k2test::TempDir cfgHome;
    // Gives the program a settings folder of its own for each test, so neither the user's stored
    // settings nor those of another test can change the outcome.
    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + cfgHome.path.string()}; }
    // The options common to the write tests. The simulator must be started first, since its device
    // path goes in. Extra arguments come last, so the program file can end the list.
    std::vector<std::string> Args(const k2sim::Simulator& sim, std::vector<std::string> extra) const {
        std::vector<std::string> a = {"write",
                                      "--lang",
                                      "en",
                                      "--ksi",
                                      "SIMCLS.KSI",
                                      "--port",
                                      sim.devicePath(),
                                      "--baud-index",
                                      "4",
                                      "--no-reset-prompt",
                                      "--timeout1",
                                      "1"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

TEST_F(CliJob, WriteVerifyAndDump) {
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    k2test::TempDir out;
    auto r = k2test::RunCli(Args(sim, {"--verify", "--dump", out.file("d.txt"), "--fast", "3", "--brr", "10",
                                       k2test::BinPath("SAMPLE.MOT")}),
                            {}, Env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Sending writing program.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Writing is finished completely.\n"), std::string::npos) << r.err;
    ASSERT_TRUE(sim.waitIdle());
    EXPECT_EQ(sim.flash(), SampleImage());
    EXPECT_EQ(sim.lastJob().fastLineRate, 115200u);
    // 0x8000 / 16 = 2048 lines, each with CR LF (2), the address (8), a space (1) and 16 bytes of
    // 3 characters (48), which makes 59.
    EXPECT_EQ(k2test::ReadText(out.file("d.txt")).size(), 2048u * 59u);
}

TEST_F(CliJob, IntelHexAndBinaryProgramsLandInFlash) {
    const std::vector<uint8_t> image = SampleImage();
    // 0xFF counts as unwritten. The binary file runs from the first used byte to the last; any
    // 0xFF between them is written as such and still compares equal.
    const auto used = [](uint8_t b) { return b != 0xFF; };
    const size_t first = static_cast<size_t>(std::find_if(image.begin(), image.end(), used) - image.begin());
    // One past the last used byte: the reverse search counts the unused bytes at the end, and
    // these are taken off the size.
    const size_t end =
        image.size() - static_cast<size_t>(std::find_if(image.rbegin(), image.rend(), used) - image.rbegin());
    k2test::TempDir files;
    k2test::WriteText(files.file("sample.hex"),
                      k2test::IntelHexOf(k2test::DataRecordsOf(k2test::ReadText(k2test::BinPath("SAMPLE.MOT")))));
    k2test::WriteText(files.file("sample.bin"),
                      std::string(image.begin() + static_cast<long>(first), image.begin() + static_cast<long>(end)));
    char base[16];
    std::snprintf(base, sizeof base, "0x%zX", first);
    struct Case {
        const char* name;
        std::vector<std::string> program;
    };
    const Case cases[] = {
        {"Intel HEX", {files.file("sample.hex")}},
        {"a binary at its base", {"--binary-base", base, files.file("sample.bin")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Simulator sim;
        ASSERT_TRUE(sim.start());
        auto r = k2test::RunCli(Args(sim, c.program), {}, Env());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(sim.waitIdle());
        EXPECT_EQ(sim.flash(), image);
    }
    // None is a usable base: one has a letter that is no hex digit, one is empty, and one has nine
    // digits, more than 32 bits hold in hex. Status 2 marks a usage error, as against 1 for a job
    // that failed.
    for (const char* bad : {"0xG0", "", "123456789"})
        EXPECT_EQ(
            k2test::RunCli({"write", "--ksi", "SIMCLS.KSI", "--binary-base", bad, files.file("sample.bin")}).exitCode,
            2)
            << bad;
}

TEST_F(CliJob, VerifyDifferenceExitsOne) {
    k2sim::Config cfg;
    cfg.faults.verifyDiffAt = 0x40;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    auto r = k2test::RunCli(Args(sim, {"--verify", k2test::BinPath("SAMPLE.MOT")}), {}, Env());
    EXPECT_EQ(r.exitCode, 1);
    // The title and the address are fixed, but the text is cut before the data value, which
    // depends on the sample program.
    EXPECT_NE(r.err.find("エラー: Verify failed.\nAddress=H'00000040 Data=H'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Writing was failed."), std::string::npos);
    EXPECT_EQ(r.err.find("Writing is finished completely."), std::string::npos);
}

TEST_F(CliJob, CtrlCDuringTheBlocksCancels) {
    k2sim::Config cfg;
    // Blocks count from 0, so the first two are answered normally and the third is held back for
    // 1.5 seconds. That leaves a wide window for the interrupt.
    cfg.faults.pauseBeforeBlock = 2;
    cfg.faults.pauseMs = 1500;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    // The callback may run many times with the same text in the error output; this makes it send
    // the signal only once.
    bool sent = false;
    auto r = k2test::RunCli(
        Args(sim, {k2test::BinPath("SAMPLE.MOT")}),
        [&](pid_t pid, const std::string& err) {
            if (!sent && err.find("Writing user program...") != std::string::npos) {
                // Two blocks are written: the target is about to hold back the third one's answer.
                EXPECT_TRUE(sim.waitFlashWrites(2));
                kill(pid, SIGINT);
                sent = true;
            }
        },
        Env());
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Writing is canceled."), std::string::npos) << r.err;
    ASSERT_TRUE(sim.waitIdle());
    auto job = sim.lastJob();
    EXPECT_FALSE(job.completed);
    EXPECT_LT(job.blocksWritten, job.blockCount);
    // The port was given back: the next job can open it.
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx(op, store);
    // Opens the port from this process while the simulator is still alive, which would fail if the
    // cancelled job had left it locked or in use.
    EXPECT_TRUE(k2::LinkOpen(ctx, sim.devicePath(), 9600)) << op.LastBoxText();
}

TEST_F(CliJob, SilentTargetAndMissingPortFail) {
    k2sim::Config cfg;
    cfg.answerHandshakeOnTry = 0;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    auto r = k2test::RunCli(Args(sim, {k2test::BinPath("SAMPLE.MOT")}), {}, Env());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error: Communication failed.\nPlease reset target cpu, and try again."), std::string::npos)
        << r.err;

    // A device that does not exist: besides the program's own message, the reason given by the
    // system must appear.
    auto m = k2test::RunCli({"write", "--ksi", "SIMCLS.KSI", "--port", "/dev/kestro2-missing", "--no-reset-prompt",
                             k2test::BinPath("SAMPLE.MOT")},
                            {}, Env());
    EXPECT_EQ(m.exitCode, 1);
    EXPECT_NE(m.err.find("通信ポートがオープンできません"), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("No such file or directory"), std::string::npos) << m.err;
}

TEST_F(CliJob, PageFromTheStoreWithExplicitOptionsWinning) {
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    // The folder and file name must be those the program looks up below XDG_CONFIG_HOME; otherwise
    // it would run without the stored page.
    std::filesystem::create_directories(cfgHome.path / "Harrowmint");
    k2test::WriteText((cfgHome.path / "Harrowmint" / "kestro2.conf").string(),
                      "[Config2]\nKSIfile=SIMCLS.KSI\nPort=-1\nPortName=" + sim.devicePath() +
                          "\nBoudrate=3\nOptVer=1\nOptWait=7\nFastEnable=0\n"
                          "[Setting]\nResetMsg=1\nTimeOut1=1\n");
    auto r = k2test::RunCli({"write", "--lang", "en", "--page", "2", "--wait", "9", k2test::BinPath("SAMPLE.MOT")}, {},
                            Env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("Message: Click [OK]"), std::string::npos) << "the stored ResetMsg holds";
    ASSERT_TRUE(sim.waitIdle());
    auto job = sim.lastJob();
    EXPECT_EQ(job.endFlags, 0x02);    // the stored verify option
    EXPECT_EQ(job.waitParameter, 9);  // the explicit option wins
    EXPECT_TRUE(job.readBackSent);
    ASSERT_FALSE(sim.hostLog().empty());
    // The first logged entry shows the rate the job started with. Boudrate=3 counts from 0 in
    // 9600, 19200, 38400, 57600.
    EXPECT_EQ(sim.hostLog().front().lineRate, 57600u);  // entry 3 of the file's list

    // A port named on the command line wins over the stored one port for all
    // pages; a stored fast entry the list lacks gives its first entry, as in the window.
    k2test::WriteText((cfgHome.path / "Harrowmint" / "kestro2.conf").string(),
                      "[Config1]\nKSIfile=SIMCLS.KSI\nBoudrate=4\nFastEnable=1\nFastBoudrate=-1\nFastBrr=4\n"
                      "[Setting]\nResetMsg=1\nTimeOut1=1\nPortSet=1\nPortNo=29\n");
    auto p = k2test::RunCli(
        {"write", "--lang", "en", "--page", "1", "--port", sim.devicePath(), k2test::BinPath("SAMPLE.MOT")}, {}, Env());
    EXPECT_EQ(p.exitCode, 0) << p.err;
    ASSERT_TRUE(sim.waitIdle());
    // The first entry of the fast list, taken because the stored index is -1.
    EXPECT_EQ(sim.lastJob().fastLineRate, 19200u);
}

TEST_F(CliJob, UsageErrorsAndHelp) {
    auto h = k2test::RunCli({"write", "--help"});
    EXPECT_EQ(h.exitCode, 0);
    for (const char* opt : {"--ksi", "--port", "--page", "--baud-index", "--run", "--verify", "--wait", "--fast",
                            "--brr", "--ext-clock", "--dump", "--timeout1", "--timeout2", "--trans-size",
                            "--timeout-bi", "--no-reset-prompt", "--lang", "--app-dir"})
        EXPECT_NE(h.out.find(opt), std::string::npos) << opt;
    // Each of these four ends with status 2: a fast entry beyond the list, an unknown option, a
    // port with neither a page nor a CPU file, and an unknown command.
    EXPECT_EQ(k2test::RunCli({"write", "--fast", "7", "--ksi", "SIMCLS.KSI"}).exitCode, 2);
    EXPECT_EQ(k2test::RunCli({"write", "--bogus"}).exitCode, 2);
    EXPECT_EQ(k2test::RunCli({"write", "--port", "/dev/null"}).exitCode, 2);
    EXPECT_EQ(k2test::RunCli({"frobnicate"}).exitCode, 2);
}

TEST_F(CliJob, InfoPrintsTheRecordAsJson) {
    auto r = k2test::RunCli({"info", k2test::BinPath("SIMCLS.KSI")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole output is compared, so the order of the keys and the spacing count too. Sizes are
    // numbers, while the two addresses are strings of hex digits without a prefix.
    EXPECT_EQ(r.out,
              "{\"cpuType\": 0, \"cpuName\": \"SIM-CLASSIC\", \"programFile\": \"K2SIMCLS.BIN\", \"baudCount\": 5, "
              "\"baudRates\": [9600, 19200, 38400, 57600, 115200], \"baudLabels\": [\"9600bps\", \"19200bps\", "
              "\"38400bps\", \"57600bps\", \"115200bps\"], \"eraseSelection\": 0, \"blockSize\": 128, \"romLast\": "
              "\"7FFF\", \"romBase\": \"0\"}\n");
    k2test::TempDir d;
    // The name is given as Shift_JIS bytes and must come out as UTF-8. The pair 81 60 is the
    // telling one: Windows code page 932 maps it to the fullwidth tilde expected below, other
    // Shift_JIS tables to the wave dash.
    k2test::WriteText(d.file("j.ksi"), "KS2 4 \"\x82\xa0\x81\x60\" \"W.BIN\" 1 9600 \"a b\" 0 128 FFFF FFF80000");
    auto j = k2test::RunCli({"info", d.file("j.ksi")});
    EXPECT_EQ(j.exitCode, 0) << j.err;
    EXPECT_NE(j.out.find("\"cpuName\": \"あ～\""), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("\"romBase\": \"FFF80000\""), std::string::npos) << j.out;
    EXPECT_EQ(k2test::RunCli({"info", "/nonexistent.ksi"}).exitCode, 1);
}

}  // namespace
