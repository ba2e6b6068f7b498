// Whole write jobs of CPU types 1 and 5 (the standard boot protocol) and of the
// external-flash variant against the simulated targets over a real
// pseudo-terminal: through the core's job driver, and through kestro2-cli.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"
#include "files/cpu_info.h"
#include "job/write_job.h"
#include "link/link.h"
#include "recording_operator.h"
#include "sim/sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The product with 29 alone repeats every 256 bytes, so the added page number makes equal
// positions in neighbouring pages differ, and data programmed one page off shows up in a
// comparison. As 29 is odd, any 128 bytes inside one page are all different, so no unit used here
// looks erased.
uint8_t Pattern(uint32_t offset) { return static_cast<uint8_t>(offset * 29 + (offset >> 8) + 0x3D); }

// S3 records of 32 bytes covering the given units of a ROM based at base.
std::string SRecordsOf(const std::vector<int>& units, int unit, uint32_t base) {
    std::string text;
    char line[120];
    for (int u : units) {
        for (int off = u * unit; off < (u + 1) * unit; off += 32) {
            const uint32_t a = base + static_cast<uint32_t>(off);
            // The checksum covers the count byte, four address bytes and the data. The count is 32
            // + 5 = 0x25, which is the 25 in S325: four address bytes, 32 data bytes and the
            // checksum itself.
            unsigned sum = 32 + 5 + (a >> 24) + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
            std::string data;
            for (int i = 0; i < 32; ++i) {
                const uint8_t v = Pattern(static_cast<uint32_t>(off + i));
                sum += v;
                // The line buffer serves for single bytes here and for the whole record below, so
                // the digits have to be gathered in data first.
                std::snprintf(line, sizeof line, "%02X", v);
                data += line;
            }
            // The record ends with the ones' complement of the low byte of the sum. It takes 80
            // characters before the line end, which fits the buffer.
            std::snprintf(line, sizeof line, "S325%08X%s%02X\r\n", a, data.c_str(), ~sum & 0xFF);
            text += line;
        }
    }
    // The end record carries start address 0; its sum is only the count 05, whose complement is
    // FA.
    return text + "S70500000000FA\r\n";
}

// The flash the program leaves in a ROM of romSize bytes (the rest erased).
Bytes ImageOf(const std::vector<int>& units, int unit, uint32_t romSize) {
    Bytes rom(romSize, 0xFF);
    for (int u : units)
        for (int i = 0; i < unit; ++i) {
            const auto off = static_cast<uint32_t>(u * unit + i);
            rom[off] = Pattern(off);
        }
    return rom;
}

// Gives the offsets in the order of units, which the tests compare directly with the order in
// which the target was programmed.
std::vector<uint32_t> OffsetsOf(const std::vector<int>& units, int unit) {
    std::vector<uint32_t> v;
    for (int u : units) v.push_back(static_cast<uint32_t>(u * unit));
    return v;
}

// A CPU information file of the standard family.
std::string KsiText(int type, const std::string& code, int unit, uint32_t romLast, uint32_t romBase = 0) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "KS2\r\n%d\r\n\"STD-TEST\"\r\n\"%s\"\r\n2\r\n9600 \"9600bps\"\r\n115200 \"115200bps\"\r\n0\r\n%d\r\n%X\r\n%X\r\n",
        type, code.c_str(), unit, romLast, romBase);
    return text;
}

// A job through the core against a simulated standard or external-flash target.
struct StandardJob : ::testing::Test {
    // op and store must stay declared before ctx, which is initialised from them, since members
    // are initialised in declaration order.
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store};
    k2sim::Config cfg;
    std::unique_ptr<k2sim::Simulator> sim;
    k2::PageControls page;
    k2test::TempDir dir;
    k2::JobOutcome outcome;
    int unit = 128;
    uint32_t romSize = 0x8000;

    void SetUp() override {
        ctx.EnglishMode = true;
        ctx.AppDirectory = dir.path.string() + "/";
        store.WriteBool("Setting", "ResetMsg", true);
        store.WriteInteger("Setting", "TimeOut1", 1);
        page.baudIndex = 1;  // 115200 for the matching
        page.fast = true;
        page.fastRateIndex = 3;  // 115200 after the switch
        page.brrText = "20000000";
    }
    // A page from its CPU information text, with the program's units.
    void Page(const std::string& ksiText, const std::vector<int>& units, uint32_t base = 0) {
        const std::string ksi = dir.file("page.ksi");
        k2test::WriteText(ksi, ksiText);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test goes
        // on with the earlier sizes.
        ASSERT_EQ(k2::ReadCpuInfoFile(ksi, ctx.cpuInfo[0]), k2::CpuInfoStatus::Ok);
        page.cpuInfoFile = ksi;
        unit = ctx.cpuInfo[0].blockSize;
        // The page holds the last address, not a size: 0x7FFF gives 0x8000 bytes.
        romSize = ctx.cpuInfo[0].romLast + 1;
        cfg.romSize = romSize;
        cfg.blockSize = unit;
        k2test::WriteText(dir.file("user.mot"), SRecordsOf(units, unit, base));
        ctx.CommandLineFile = dir.file("user.mot");
    }
    // The target lists one device with the page's own code. A test that needs another list has to
    // replace cfg.devices after this call, which overwrites it.
    void Standard(int type, const std::string& code, int unitSize, const std::vector<int>& units,
                  uint32_t romLast = 0x7FFF) {
        cfg.family = k2sim::Family::Standard;
        cfg.devices = std::vector<k2sim::StdDevice>{{code, "SIMULATED"}};
        Page(KsiText(type, code, unitSize, romLast), units);
    }
    // The ROM of 0x40000 bytes holds 32 units of 8192 bytes, so valid unit numbers are 0 to 31.
    void ExtFlash(const std::vector<int>& units) {
        cfg.family = k2sim::Family::ExtFlash;
        Page(KsiText(1, "1000", 8192, 0x3FFFF), units);
    }
    // The simulator has to be started before the job, because the port name is taken from it
    // afterwards. Both successful and failing tests come through here, so the checks below hold
    // for either outcome.
    void Run() {
        sim = std::make_unique<k2sim::Simulator>(cfg);
        std::string err;
        ASSERT_TRUE(sim->start(&err)) << err;
        page.portName = sim->devicePath();
        outcome = k2::RunWriteJob(ctx, page);
        EXPECT_FALSE(k2::LinkIsOpen(ctx));
        // The external-flash variant says it in Japanese whatever the language.
        const bool finishedShown =
            op.LastStatus() == "Writing is finished completely." || op.LastStatus() == "正常に書き込み終了しました";
        // Checked in both directions: a completed job must show the finish message last, and a
        // failed one must not.
        EXPECT_EQ(outcome.Completed(), finishedShown) << k2::JobEndName(outcome.end);
        // The target runs on its own side of the terminal, so wait for it to settle before a test
        // reads its flash or job report.
        ASSERT_TRUE(sim->waitIdle());
    }
    // Failure text for the assertions; it also works before a simulator exists.
    std::string Boxes() const {
        std::string s;
        for (const auto& b : op.boxes) s += "[" + b.title + ": " + b.text + "] ";
        return s + " outcome: " + (sim ? sim->lastJob().outcome : std::string("no simulator"));
    }
    // A message box counts as a failure here even if the job reports completion.
    void ExpectCompleted() {
        EXPECT_EQ(outcome.end, k2::JobEnd::Completed) << Boxes();
        EXPECT_TRUE(op.boxes.empty()) << Boxes();
    }
};

TEST_F(StandardJob, TypeOneWritesOnlyUsedUnitsAndVerifies) {
    Standard(1, "2201", 128, {0, 1, 9});
    page.verify = true;
    Run();
    ExpectCompleted();
    EXPECT_EQ(sim->flash(), ImageOf({0, 1, 9}, 128, romSize));
    const k2sim::JobReport job = sim->lastJob();
    EXPECT_TRUE(job.completed) << job.outcome;
    EXPECT_EQ(job.deviceCode, "2201");
    EXPECT_EQ(job.clockMode, std::optional<uint8_t>(0x06));
    ASSERT_EQ(job.bitRateRequests.size(), 1u);
    // The fields are scaled: 115200 bps is sent in units of 100 as 1152, and the 20000000 Hz of
    // brrText in units of 10000 as 2000.
    EXPECT_EQ(job.bitRateRequests[0].rateField, 1152);
    EXPECT_EQ(job.bitRateRequests[0].clockField, 2000);
    EXPECT_EQ(job.bitRateRequests[0].multipliers, (Bytes{4, 4}));
    EXPECT_EQ(job.mat, std::optional<k2sim::FlashArea>(k2sim::FlashArea::UserMat));
    EXPECT_EQ(job.blockOffsets, OffsetsOf({0, 1, 9}, 128));
    // Units 0 and 1 are adjacent but still read back separately, so three used units mean three
    // reads, the last at 9 * 128 = 1152.
    ASSERT_EQ(job.memoryReads.size(), 3u);
    EXPECT_EQ(job.memoryReads[2], (k2sim::MemoryRead{0x01, 9 * 128, 128}));
    EXPECT_TRUE(op.SawStatus("Verifing...(Transfer)"));
}

TEST_F(StandardJob, TypeFiveWithTheRunOptionWritesTheUserBootMat) {
    Standard(5, "2201", 256, {0, 2});
    page.run = true;
    page.verify = true;
    Run();
    ExpectCompleted();
    const k2sim::JobReport job = sim->lastJob();
    EXPECT_EQ(job.mat, std::optional<k2sim::FlashArea>(k2sim::FlashArea::UserBootMat));
    const Bytes written = ImageOf({0, 2}, 256, romSize);
    const Bytes bootMat = sim->userBootMat();
    // Guards the comparison below, which would otherwise read past the end of a smaller mat. Only
    // the first 768 bytes are compared, and they include the erased gap of unit 1.
    ASSERT_GE(bootMat.size(), 3u * 256);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 3 * 256, bootMat.begin()));
    EXPECT_EQ(sim->flash(), Bytes(romSize, 0xFF));  // the user mat is left erased
    ASSERT_EQ(job.memoryReads.size(), 2u);
    // Reads of this mat carry area 0x00, where the type 1 tests expect 0x01.
    EXPECT_EQ(job.memoryReads[0].area, 0x00);
}

TEST_F(StandardJob, TopBasedDeviceProgramsAndReadsOnlyItsTwoUnits) {
    // "6x04" with ROM start 0: the 512 KiB ROM ends at FFFFFFFF.
    cfg.family = k2sim::Family::Standard;
    cfg.devices = std::vector<k2sim::StdDevice>{{"6x04", "TOP"}};
    // 0xFFF80000 plus 0x80000 bytes reaches exactly the end of the 32-bit address space. Standard
    // is not used here because it has no way to pass a base for the records.
    cfg.flashBase = 0xFFF80000;
    Page(KsiText(1, "6x04", 256, 0x7FFFF), {3, 7}, 0xFFF80000);
    page.verify = true;
    Run();
    ExpectCompleted();
    const k2sim::JobReport job = sim->lastJob();
    EXPECT_EQ(job.blockOffsets, OffsetsOf({3, 7}, 256));
    // Reads are reported with absolute addresses, unlike the offsets above: unit 3 lies at 3 * 256
    // = 0x300, hence FFF80300.
    EXPECT_EQ(job.memoryReads, (std::vector<k2sim::MemoryRead>{{0x01, 0xFFF80300, 256}, {0x01, 0xFFF80700, 256}}));
    EXPECT_EQ(sim->flash(), ImageOf({3, 7}, 256, romSize));
}

TEST_F(StandardJob, InquiryListDecidesTheCodeSelected) {
    struct Case {
        std::vector<k2sim::StdDevice> listed;
        const char* selected;
    } cases[] = {
        {{{"0601", "ONLY"}}, "0601"},                       // one device: its code, not the page's
        {{{"0601", "FIRST"}, {"0w21", "SECOND"}}, "0w21"},  // several: the page's own code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        op.Clear();
        Standard(1, "0w21", 128, {1});  // "0w21" and "0601" share their clock mode and multipliers
        // This must follow Standard, which sets the list back to the single code of the page.
        cfg.devices = c.listed;
        Run();
        ExpectCompleted();
        EXPECT_EQ(sim->lastJob().deviceCode, c.selected);
        // Ends the old target before the next round; the assignment in Run would construct the new
        // simulator while the old one was still alive.
        sim.reset();
    }
}

TEST_F(StandardJob, U85NFallsBackToTheSlowerMultipliersOnce) {
    Standard(1, "U85N", 128, {2});
    Run();
    ExpectCompleted();
    const k2sim::JobReport job = sim->lastJob();
    EXPECT_TRUE(job.rateFallback);
    ASSERT_EQ(job.bitRateRequests.size(), 2u);
    EXPECT_EQ(job.bitRateRequests[0].multipliers, (Bytes{4, 2}));
    EXPECT_EQ(job.bitRateRequests[1].multipliers, (Bytes{4, 1}));
    EXPECT_EQ(job.bitRateRequests[1].lineRate, 115200u);  // the page rate again
    // The page text named U85N, so it was the job that replaced the code in the loaded entry.
    EXPECT_EQ(ctx.cpuInfo[0].programFile, "0p01");        // in memory only
    EXPECT_EQ(sim->flash(), ImageOf({2}, 128, romSize));
}

TEST_F(StandardJob, VerifyDifferenceEndsFailedAfterItsBoxAndTheDumpOffer) {
    Standard(1, "2201", 256, {0, 1, 2});
    page.verify = true;
    store.WriteBool("Setting", "FileOut", true);
    op.dumpAnswer = dir.file("verify.dump");
    // Offset 0x202 is the third byte of unit 2, which starts at 2 * 256 = 0x200.
    cfg.faults.verifyDiffAt = 0x202;
    Run();
    EXPECT_EQ(outcome.end, k2::JobEnd::VerifyDifference);
    ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
    // The box shows the value read back, which has its lowest bit flipped: Pattern(0x202) is 0x79,
    // so 78 is expected.
    EXPECT_EQ(
        op.boxes[0].text, "Verify failed.\nAddress=H'00000202 Data=H'" + [] {
            char b[4];
            std::snprintf(b, sizeof b, "%02X", Pattern(0x202) ^ 1);
            return std::string(b);
        }());
    EXPECT_EQ(op.LastStatus(), "Writing was failed.");
    EXPECT_NE(k2test::ReadText(dir.file("verify.dump")).find("00000200"), std::string::npos);
}

// Each case makes one command answer with an error code and expects the matching text. The texts
// are compared exactly, so their spelling has to follow the program's strings.
TEST_F(StandardJob, ErrorAnswersEndWithTheirMessage) {
    struct Case {
        uint8_t command, code;
        const char* text;
    } cases[] = {
        {0x10, 0x21, "Code error at device selection."},
        {0x11, 0x22, "Mode error at clock mode selection."},
        {0x3F, 0x25, "Clock range error at boudrate selection."},
        {0x40, 0x51, "Blank check error at erasing."},
        {0x43, 0x54, "Selection error at user mat write selection."},
        {0x50, 0x53, "Write error at writting."},
        {0x52, 0x2A, "Address error at reading."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        op.Clear();
        Standard(1, "2201", 128, {0});
        // Needed for the last case, since the read command is used for verifying.
        page.verify = true;
        // Assigned rather than appended, so the fault of an earlier case does not stay active.
        cfg.faults.errorAnswers = {{c.command, c.code, -1}};
        Run();
        EXPECT_EQ(outcome.end, k2::JobEnd::Failed);
        ASSERT_FALSE(op.boxes.empty()) << Boxes();
        EXPECT_EQ(op.boxes.back().text, c.text);
        EXPECT_EQ(op.boxes.back().title, "Error");
        sim.reset();
    }
}

TEST_F(StandardJob, ProtectedTargetIsNotWritten) {
    Standard(1, "2201", 128, {0});
    cfg.faults.protectedRom = true;
    Run();
    EXPECT_EQ(outcome.end, k2::JobEnd::Failed);
    ASSERT_EQ(op.boxes.size(), 1u) << Boxes();
    EXPECT_EQ(op.boxes[0].text, "IDコードプロテクトされています");
    // The refusal has to come before any unit is programmed.
    EXPECT_TRUE(sim->lastJob().blockOffsets.empty());
}

TEST_F(StandardJob, RxV2BootAnswerOnAPageOfNoRxDevice) {
    Standard(1, "2201", 128, {0});
    cfg.faults.bootAnswer = 0xC1;  // an RX v2 boot ROM, but the page names no RX device
    Run();
    EXPECT_EQ(outcome.end, k2::JobEnd::Failed);
    ASSERT_FALSE(op.boxes.empty());
    EXPECT_EQ(op.boxes.back().text, "NOT Support CPU-type.");
    EXPECT_TRUE(sim->lastJob().blockOffsets.empty());
}

TEST_F(StandardJob, ExtFlashMarksErasesTransfersAndChecksTheSum) {
    struct Case {
        std::vector<int> units;
        std::vector<int> erasedBlocks;  // 64 KiB blocks of eight units
    } cases[] = {
        {{5, 9}, {}},  // blocks 0 and 1 are marked but never erased
        {{2, 17, 30}, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units.front());
        op.Clear();
        ExtFlash(c.units);
        page.verify = true;
        Run();
        ExpectCompleted();
        const k2sim::JobReport job = sim->lastJob();
        // A unit belongs to block unit / 8. Units 2, 17 and 30 fall in blocks 0, 2 and 3, of which
        // only 2 and 3 are erased; units 5 and 9 fall in blocks 0 and 1, so the list stays empty.
        EXPECT_EQ(job.erasedBlocks, c.erasedBlocks);
        EXPECT_EQ(job.blockOffsets, OffsetsOf(c.units, 8192));
        EXPECT_EQ(sim->flash(), ImageOf(c.units, 8192, romSize));
        EXPECT_EQ(job.memoryReads.size(), c.units.size());
        EXPECT_TRUE(op.SawStatus("書き込み中"));
        sim.reset();
    }
}

TEST_F(StandardJob, ExtFlashWritePhaseCountsItsProgressAnswers) {
    ExtFlash({5, 9});
    Run();
    ExpectCompleted();
    // After the transfer end the target answers D0 F0, then D0 F1 per unit, then 06.
    std::vector<uint8_t> sent;
    for (const k2sim::WireByte& b : sim->targetLog()) sent.push_back(b.value);
    // One D0 F1 pair stands for each of the two units. The search wants the bytes contiguous, so
    // any other answer in between fails the test.
    const Bytes phase = {0xD0, 0xF0, 0xD0, 0xF1, 0xD0, 0xF1, 0x06};
    EXPECT_NE(std::search(sent.begin(), sent.end(), phase.begin(), phase.end()), sent.end());
    // Two progress steps in the write phase after its reset to 0.
    const auto& pos = op.progressPositions;
    ASSERT_GE(pos.size(), 3u);
    // Only the last three positions are compared, because earlier phases report progress too.
    EXPECT_EQ(std::vector<int>(pos.end() - 3, pos.end()), (std::vector<int>{0, 1, 2}));
}

// Unit 1 is among the first two, so that job is refused before the target sees anything. The wrong
// sum can only be noticed after a transfer, so there a job has started.
TEST_F(StandardJob, ExtFlashRefusals) {
    struct Case {
        std::vector<int> units;
        bool wrongSum;
        const char* text;
        bool anythingSent;
    } cases[] = {
        {{1, 5}, false, "最初の2ブロックは書き込めません", false},
        {{5}, true, "ROMチェックサムエラー", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        op.Clear();
        ExtFlash(c.units);
        cfg.faults.wrongRomSum = c.wrongSum;
        Run();
        EXPECT_FALSE(outcome.Completed());
        ASSERT_FALSE(op.boxes.empty()) << Boxes();
        EXPECT_EQ(op.boxes.back().text, c.text);
        EXPECT_EQ(sim->jobsStarted() > 0, c.anythingSent);
        // The flash is compared only for the refused job; the other one has already transferred
        // data.
        if (!c.anythingSent) {
            EXPECT_EQ(sim->flash(), Bytes(romSize, 0xFF));
        }
        sim.reset();
    }
}

// ---- Through kestro2-cli -------------------------------------------------------

struct StandardCli : ::testing::Test {
    k2test::TempDir dir;
    std::unique_ptr<k2sim::Simulator> sim;

    // The caller must make cfg fit the page file, as nothing here reads the page to derive the
    // sizes.
    k2test::CliResult Write(k2sim::Config cfg, const std::string& ksi, const std::string& program,
                            std::vector<std::string> more = {}) {
        sim = std::make_unique<k2sim::Simulator>(cfg);
        std::string err;
        EXPECT_TRUE(sim->start(&err)) << err;
        std::vector<std::string> args = {
            "write",        "--lang", "en",     "--ksi", ksi,     "--port",   sim->devicePath(),
            "--baud-index", "4",      "--fast", "3",     "--brr", "20000000", "--no-reset-prompt",
            "--timeout1",   "1"};
        args.insert(args.end(), more.begin(), more.end());
        // The program path goes last, after any extra options.
        args.push_back(program);
        // Pointing the configuration directory at the temporary one keeps the user's own settings
        // out of the test and unchanged.
        k2test::CliResult r = k2test::RunCli(args, {}, {"XDG_CONFIG_HOME=" + dir.path.string()});
        EXPECT_TRUE(sim->waitIdle());
        return r;
    }
    // Each call overwrites the same file, so only the latest program exists.
    std::string Program(const std::vector<int>& units, int unit) {
        const std::string path = dir.file("user.mot");
        k2test::WriteText(path, SRecordsOf(units, unit, 0));
        return path;
    }
};

TEST_F(StandardCli, SamplePagesWriteAndVerify) {
    struct Case {
        const char* ksi;
        k2sim::Family family;
        int unit;
        std::vector<int> units;
        bool run;
    } cases[] = {
        {"SIMSTD.KSI", k2sim::Family::Standard, 128, {0, 3, 4}, false},
        {"SIMSTD5.KSI", k2sim::Family::Standard, 256, {1}, false},
        {"SIMEXT.KSI", k2sim::Family::ExtFlash, 8192, {2, 3, 9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ksi);
        k2sim::Config cfg;
        cfg.family = c.family;
        cfg.blockSize = c.unit;
        cfg.romSize = c.family == k2sim::Family::ExtFlash ? 0x40000 : 0x8000;
        const k2test::CliResult r = Write(cfg, k2test::BinPath(c.ksi), Program(c.units, c.unit), {"--verify"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string finished =
            c.family == k2sim::Family::ExtFlash ? "正常に書き込み終了しました" : "Writing is finished completely.";
        EXPECT_NE(r.err.find(finished), std::string::npos) << r.err;
        EXPECT_EQ(sim->flash(), ImageOf(c.units, c.unit, cfg.romSize));
        sim.reset();
    }
}

// Both faults strike within the six units: with 128-byte units, offset 0x202 = 514 lies in unit 4,
// which starts at 512, and the disconnect comes after two blocks.
TEST_F(StandardCli, FailuresExitOne) {
    struct Case {
        const char* name;
        void (*fault)(k2sim::Faults&);
        const char* text;
    } cases[] = {
        {"verify difference", [](k2sim::Faults& f) { f.verifyDiffAt = 0x202; }, "Verify failed.\nAddress=H'00000202"},
        {"disconnect", [](k2sim::Faults& f) { f.disconnectAfterBlocks = 2; }, "Error: Response error at writting."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg;
        cfg.family = k2sim::Family::Standard;
        cfg.blockSize = 128;
        c.fault(cfg.faults);
        const k2test::CliResult r =
            Write(cfg, k2test::BinPath("SIMSTD.KSI"), Program({0, 1, 2, 3, 4, 5}, 128), {"--verify"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        // A failed run must not print the finish message as well, even if the exit code is right.
        EXPECT_EQ(r.err.find("Writing is finished completely."), std::string::npos) << r.err;
        sim.reset();
    }
}

}  // namespace
