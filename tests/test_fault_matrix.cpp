// The fault matrix: a write job of every family against its simulated target
// over a real pseudo-terminal, with one fault at a time in one phase of the
// exchange. The cells are the product of the families and the fault table
// below, less the faults a family's target cannot apply; every cell must end
// in time with the port closed, and either fail with a message shown (never
// the finished text) or complete with the program in the target's flash.
//
// Where a cell's fault is the loss or corruption of one byte the target
// sends, the byte is found per family from one fault-free job: the answer to
// 0x55 (byte 0), the byte after it, the first answer to a block, the last byte
// of the job.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "family_jobs.h"

namespace {

using k2sim::Family;

using k2test::kAnswerWaitMs;
using k2test::kLongWaitMs;
using k2test::PageOf;
using Board = k2test::FamilyJob;
using FamilyRow = k2test::FamilyPage;
// Every cell ends within its waits plus this (a silent handshake, the longest
// path through time-outs, takes about 1.2 s).
constexpr int kCellBoundMs = 10000;

// The enumerators run in the order of the write job. PhaseName uses their values as array indexes,
// so a phase added or moved here needs the same change in its names array.
enum class Phase { Handshake, Start, RateSwitch, Erase, Blocks, Verify, End };
// FaultName indexes its strings by these values, so the order here and there must match. A kind
// names only the sort of fault: what is really set on the target is in each row's set function.
enum class Fault { Silent, DropByte, CorruptByte, ErrorAnswer, WrongCode, PauseUnder, PauseOver, Disconnect };
// Fails: the job must not complete. Completes: the protocol rides over the
// fault. Recovers: either way (the command protocol's retries).
enum class Expect { Fails, Completes, Recovers };

// Gives the phase's part of a cell name, which appears in failure traces and in the printed result
// lines.
const char* PhaseName(Phase p) {
    static const char* const names[] = {"handshake", "start", "rate switch", "erase", "blocks", "verify", "end"};
    // The value is the index with no range check: Phase::Erase is 3 and picks "erase".
    return names[static_cast<int>(p)];
}

// Works like PhaseName, with one string for each Fault in the order of the enum.
const char* FaultName(Fault f) {
    static const char* const names[] = {"silent",     "dropped byte", "corrupted byte", "error answer",
                                        "wrong code", "pause under",  "pause over",     "disconnect"};
    // Fault::WrongCode is 4 and picks "wrong code"; a Fault without a string would read past the
    // array.
    return names[static_cast<int>(f)];
}

// Where the bytes of a fault-free job lie, counted as the line faults count
// them (the answer to 0x55 is byte 0).
struct Landmarks {
    // Index of the first byte the target sends once the first block has come; -1 until measured.
    long firstBlockAnswer = -1;
    // Index of the last byte of a whole job, so one less than the number of bytes sent; -1 until
    // measured.
    long last = -1;
};

// Measures a family's landmarks with two real jobs, one fault-free and one cut off at the first
// block, and keeps them in a static map so later calls in the same process run no job. The
// function returns a value, so it can use only EXPECT checks, which don't stop it: after a failure
// it still stores and returns what it has, and the caller must check the numbers.
Landmarks FindLandmarks(Family f) {
    static std::map<Family, Landmarks> found;
    if (auto it = found.find(f); it != found.end()) return it->second;
    Landmarks marks;
    {
        // Each board lives in its own scope, so the first job's target and directory are gone
        // before the second job starts.
        Board clean(PageOf(f));
        EXPECT_TRUE(clean.Run()) << clean.problem;
        EXPECT_TRUE(clean.outcome.Completed()) << clean.Boxes();
        EXPECT_TRUE(clean.sim->waitIdle());
        // Counting starts at 0, so a job that sent 120 bytes has its last one at index 119.
        marks.last = clean.JobBytesSent() - 1;
    }
    {
        // The line closes as the first block comes: all sent before is the lead-in.
        Board cut(PageOf(f));
        // Zero blocks are let through, which leaves the lead-in as all that the target sends.
        cut.cfg.faults.disconnectAfterBlocks = 0;
        // Run() tells whether the job could be carried out, not how it ended. It must be true here
        // even though the job itself is cut off; the outcome is not checked.
        EXPECT_TRUE(cut.Run()) << cut.problem;
        // The byte count is read only after the target has had time to stop, so that it no longer
        // grows.
        cut.sim->waitStopped(5000);
        // No 1 is taken off here: if 57 bytes went out before the first block, they hold indexes 0
        // to 56, and the answer to the block starts at 57.
        marks.firstBlockAnswer = cut.JobBytesSent();
    }
    // Stored only after both jobs, so an entry in the map has had both fields assigned.
    found[f] = marks;
    return marks;
}

// A row of the fault table: the fault, where it strikes, which families it
// applies to (empty: every family that takes it), and what it sets.
struct FaultRow {
    // Phase and fault make up the cell's name and are what the command-line test selects by. They
    // needn't be unique: several rows may share a pair.
    Phase phase;
    Fault fault;
    std::vector<Family> families;
    // The result for families not listed in recovering; for those that are, CellsOf puts Recovers
    // in its place.
    Expect expect;
    // Called on more than one config: CellsOf tries it on a probe before a test applies it to a
    // real target. It should therefore do nothing but write to the config it is given, and must
    // accept landmarks that were not measured.
    std::function<void(k2sim::Config&, const Landmarks&, const FamilyRow&)> set;
    // Lets one row serve all families where only some have retries. Being listed here doesn't add
    // a family to the row; it only loosens what is expected of it.
    std::vector<Family> recovering = {};  // families whose protocol may ride over it
};

// The families whose boot ROM is sent a writing program, which the target echoes. Rows on the
// echo, the erase answer and the end echo use this list.
const std::vector<Family> kWritingProgram = {Family::Classic, Family::Command2, Family::Command4};
const std::vector<Family> kCommand = {Family::Command2, Family::Command4};
const std::vector<Family> kStandardProtocol = {Family::Standard, Family::ExtFlash};
// Used for the long pause on the second block. The two command families have their own row for
// silence during the blocks, which sets silentFromFrame instead.
const std::vector<Family> kEveryButCommand = {Family::Classic, Family::Standard, Family::ExtFlash, Family::Rxv2};

using k2sim::Config;
using L = Landmarks;
using R = FamilyRow;

// The whole fault table, built once on the first call. Rows with an empty family list are offered
// to every family and then narrowed by CellsOf; the rest name the families whose protocol has the
// step in question. To add a fault, add a row: both tests reach it through CellsOf, though the
// command-line test runs only its chosen phase and fault pairs.
const std::vector<FaultRow>& FaultRows() {
    static const std::vector<FaultRow> rows = {
        // The line, every family.
        {Phase::Handshake,
         Fault::Silent,
         {},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.answerHandshakeOnTry = 0; }},
        {Phase::Handshake,
         Fault::WrongCode,
         {},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.handshakeAnswer = 0x33; }},
        {Phase::Handshake,
         Fault::DropByte,
         {},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.dropSentAt = 0; }},
        {Phase::Handshake,
         Fault::CorruptByte,
         {},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.corruptSentAt = 0; }},
        {Phase::Start,
         Fault::DropByte,
         {},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.dropSentAt = 1; }},
        {Phase::Start,
         Fault::CorruptByte,
         {},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.corruptSentAt = 1; }},
        {Phase::Blocks,
         Fault::DropByte,
         {},
         Expect::Fails,
         [](Config& c, const L& l, const R&) { c.faults.dropSentAt = l.firstBlockAnswer; },
         kCommand},
        {Phase::Blocks,
         Fault::CorruptByte,
         {},
         Expect::Fails,
         [](Config& c, const L& l, const R&) { c.faults.corruptSentAt = l.firstBlockAnswer; },
         kCommand},
        {Phase::End,
         Fault::DropByte,
         {},
         Expect::Fails,
         [](Config& c, const L& l, const R&) { c.faults.dropSentAt = l.last; },
         kCommand},
        {Phase::End,
         Fault::CorruptByte,
         {},
         Expect::Fails,
         [](Config& c, const L& l, const R&) { c.faults.corruptSentAt = l.last; },
         kCommand},
        // The target pauses before answering the second block.
        {Phase::Blocks,
         Fault::PauseUnder,
         {},
         Expect::Completes,
         [](Config& c, const L&, const R& r) { c.faults.pauseBeforeBlock = 1, c.faults.pauseMs = r.blockWaitMs / 4; }},
        {Phase::Blocks,
         Fault::PauseOver,
         {},
         Expect::Fails,
         [](Config& c, const L&, const R& r) { c.faults.pauseBeforeBlock = 1, c.faults.pauseMs = r.blockWaitMs * 3; },
         kCommand},
        {Phase::Blocks, Fault::Silent, kEveryButCommand, Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.pauseBeforeBlock = 1, c.faults.pauseMs = 4000; }},
        {Phase::Blocks,
         Fault::Disconnect,
         {},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.disconnectAfterBlocks = 1; }},
        {Phase::Verify,
         Fault::WrongCode,
         {},
         Expect::Fails,
         [](Config& c, const L&, const R& r) { c.faults.verifyDiffAt = static_cast<long>(r.units[1]) * r.unit + 5; }},

        // The writing-program boot ROM and its kernels.
        {Phase::Start, Fault::WrongCode, kWritingProgram, Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.bootAnswer = 0xE6; }},
        {Phase::Start, Fault::Silent, kWritingProgram, Expect::Fails,
         [](Config& c, const L&, const R&) { c.echoProgram = false; }},
        {Phase::Start, Fault::CorruptByte, kWritingProgram, Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.wrongEchoAt = 7; }},
        {Phase::Erase, Fault::ErrorAnswer, kWritingProgram, Expect::Fails,
         [](Config& c, const L&, const R&) { c.eraseAnswer = 0xFF; }},
        {Phase::Erase, Fault::WrongCode, kWritingProgram, Expect::Fails,
         [](Config& c, const L&, const R&) { c.eraseAnswer = 0x12; }},
        {Phase::Erase, Fault::PauseUnder, kWritingProgram, Expect::Completes,
         [](Config& c, const L&, const R&) { c.eraseDelayMs = kLongWaitMs / 2; }},
        {Phase::Erase, Fault::PauseOver, kWritingProgram, Expect::Fails,
         [](Config& c, const L&, const R&) { c.eraseDelayMs = kLongWaitMs * 3; }},
        {Phase::Blocks, Fault::ErrorAnswer, kWritingProgram, Expect::Fails,
         [](Config& c, const L&, const R& r) {
             c.faults.blockErrorAt = 1;
             // The row covers only the three writing-program families, so this holds for Command2
             // and Command4; Classic keeps the default error code of the config.
             if (r.family != Family::Classic) c.faults.blockErrorCode = 0x12;  // RES_WRITE_NG
         }},
        {Phase::Verify, Fault::CorruptByte, kWritingProgram, Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.wrongSum = true; }},
        {Phase::End, Fault::WrongCode, kWritingProgram, Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.wrongEndEcho = true; }},
        {Phase::RateSwitch,
         Fault::WrongCode,
         {Family::Classic},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.fastSwitchAnswer = 0x12; }},
        {Phase::Blocks, Fault::Silent, kCommand, Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.silentFromFrame = 2; }},
        {Phase::Blocks, Fault::DropByte, kCommand, Expect::Recovers,
         [](Config& c, const L&, const R&) { c.faults.dropAckAtFrame = 2; }},
        {Phase::Verify,
         Fault::WrongCode,
         {Family::Command4},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.wrongRomCrc = true; }},

        // The standard boot ROM and its external-flash variant.
        {Phase::Start, Fault::WrongCode, kStandardProtocol, Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.bootAnswer = 0xAA; }},
        {Phase::Start, Fault::ErrorAnswer, kStandardProtocol, Expect::Fails,
         [](Config& c, const L&, const R&) {
             // The setter appends to a list instead of assigning a value, so applying it twice to
             // the same config would leave two entries. Each cell starts from a new config, which
             // keeps it to one.
             c.faults.errorAnswers.push_back({0x10, 0x11, -1});
         }},
        {Phase::RateSwitch, Fault::ErrorAnswer, kStandardProtocol, Expect::Fails,
         [](Config& c, const L&, const R&) {
             c.faults.errorAnswers.push_back({0x3F, 0x24, -1});
         }},
        {Phase::Erase,
         Fault::ErrorAnswer,
         {Family::Standard},
         Expect::Fails,
         [](Config& c, const L&, const R&) {
             c.faults.errorAnswers.push_back({0x40, 0x51, -1});
         }},
        {Phase::Erase,
         Fault::WrongCode,
         {Family::Standard},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.protectedRom = true; }},
        {Phase::Erase,
         Fault::ErrorAnswer,
         {Family::ExtFlash},
         Expect::Fails,
         [](Config& c, const L&, const R&) {
             // Standard and ExtFlash need separate erase rows because the first value differs,
             // 0x40 there and 0x58 here, while the second is 0x51 in both.
             c.faults.errorAnswers.push_back({0x58, 0x51, -1});
         }},
        {Phase::Blocks, Fault::ErrorAnswer, kStandardProtocol, Expect::Fails,
         [](Config& c, const L&, const R&) {
             c.faults.errorAnswers.push_back({0x50, 0x2A, 1});
         }},
        {Phase::Verify, Fault::CorruptByte, kStandardProtocol, Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.wrongSum = true; }},
        {Phase::Verify,
         Fault::ErrorAnswer,
         {Family::Standard},
         Expect::Fails,
         [](Config& c, const L&, const R&) {
             c.faults.errorAnswers.push_back({0x52, 0x11, -1});
         }},
        {Phase::End,
         Fault::WrongCode,
         {Family::ExtFlash},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.wrongRomSum = true; }},

        // The RX v2 boot ROM: its answer frames.
        {Phase::Start,
         Fault::ErrorAnswer,
         {Family::Rxv2},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.rxv2ErrorCommand = 0x38; }},
        {Phase::Start,
         Fault::WrongCode,
         {Family::Rxv2},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.rxv2BadSumCommand = 0x3A; }},
        {Phase::Start,
         Fault::PauseUnder,
         {Family::Rxv2},
         Expect::Completes,
         [](Config& c, const L&, const R&) { c.faults.rxv2GapCommand = 0x2C, c.faults.rxv2GapMs = kAnswerWaitMs / 2; }},
        {Phase::Start,
         Fault::PauseOver,
         {Family::Rxv2},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.rxv2GapCommand = 0x2C, c.faults.rxv2GapMs = kAnswerWaitMs * 3; }},
        {Phase::Start,
         Fault::WrongCode,
         {Family::Rxv2},
         Expect::Fails,  // a length beyond the buffer
         [](Config& c, const L&, const R&) { c.faults.rxv2LongLengthCommand = 0x3A; }},
        {Phase::RateSwitch,
         Fault::ErrorAnswer,
         {Family::Rxv2},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.rxv2ErrorCommand = 0x34; }},
        {Phase::Erase,
         Fault::ErrorAnswer,
         {Family::Rxv2},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.rxv2ErrorCommand = 0x50; }},
        {Phase::Erase,
         Fault::WrongCode,
         {Family::Rxv2},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.rxv2LockBitAt = 3; }},
        {Phase::Blocks,
         Fault::ErrorAnswer,
         {Family::Rxv2},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.blockErrorAt = 1; }},
        {Phase::Verify,
         Fault::CorruptByte,
         {Family::Rxv2},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.rxv2BadSumCommand = 0x15; }},
        {Phase::Verify,
         Fault::DropByte,
         {Family::Rxv2},
         Expect::Fails,
         [](Config& c, const L&, const R&) { c.faults.rxv2ReadExtra = 2; }},
    };
    // Cells keep pointers to these rows, so the vector must stay unchanged for the life of the
    // process.
    return rows;
}

// An empty list gives false. CellsOf therefore tests for an empty family list before calling this,
// since there empty means every family.
bool Has(const std::vector<Family>& list, Family f) { return std::find(list.begin(), list.end(), f) != list.end(); }

// One row applied to one family.
struct Cell {
    // Points into the static table of FaultRows and is not owned by the cell.
    const FaultRow* fault;
    // The expectation for this family, which may be looser than the one in the row.
    Expect expect;
};

// The cells of a family: every row that names it (or names none) and sets
// only faults its target applies.
std::vector<Cell> CellsOf(Family f) {
    std::vector<Cell> cells;
    for (const FaultRow& row : FaultRows()) {
        // Drops a row only when it names families and this one isn't among them.
        if (!row.families.empty() && !Has(row.families, f)) continue;
        // A config that never runs: it exists only to ask the simulator whether the family's
        // target takes the fault. A new one for each row keeps the faults of earlier rows out of
        // the answer.
        k2sim::Config probe;
        probe.family = f;
        // Both landmarks are 1, so the byte positions set here are valid ones, not the -1 of a
        // default Landmarks. The measured positions aren't needed, and CellsOf runs no job to get
        // them.
        row.set(probe, Landmarks{1, 1}, PageOf(f));
        // A reason that isn't empty means the target can't apply the fault. The cell is left out
        // without a message, because running it would be a fault-free job under a fault's name.
        if (!k2sim::FaultsNotTakenReason(probe).empty()) continue;
        // Example: for the dropped first block answer, Command2 is in recovering and gets
        // Recovers, while Classic isn't and keeps the row's Fails.
        cells.push_back({&row, Has(row.recovering, f) ? Expect::Recovers : row.expect});
    }
    return cells;
}

// Builds "family / phase / fault" for traces and output. Rows that share a phase and a fault get
// the same name, as with the two dropped-byte rows a command family has in the blocks phase.
std::string CellName(Family f, const FaultRow& row) {
    return std::string(k2sim::FamilyName(f)) + " / " + PhaseName(row.phase) + " / " + FaultName(row.fault);
}

// What every cell must show, whatever its fault.
void CheckCell(Board& b, const std::string& name, Expect expect) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(k2::LinkIsOpen(b.ctx));
    EXPECT_FALSE(b.ctx.jobRunning);
    // Catches a job that does end, but only after waiting far longer than its time-outs explain.
    EXPECT_LT(b.elapsedMs, kCellBoundMs);
    // Compares both ways: a completed job must have shown the finished text, and a job that did
    // not complete must not have shown it.
    EXPECT_EQ(b.outcome.Completed(), b.FinishedShown()) << k2::JobEndName(b.outcome.end) << " " << b.Boxes();
    if (b.outcome.Completed()) {
        // The target may still be finishing when the job returns, so its flash is read only once
        // it is idle. A failed ASSERT leaves CheckCell alone; the caller's loop goes on with the
        // next cell.
        ASSERT_TRUE(b.sim->waitIdle());
        EXPECT_EQ(b.sim->flash(), b.Image()) << "a completed job left other bytes in the flash";
        EXPECT_TRUE(b.op.boxes.empty()) << b.Boxes();
    } else {
        // This has to be an ASSERT: the next line calls back(), which is undefined on an empty
        // list.
        ASSERT_FALSE(b.op.boxes.empty()) << "failed without a message; " << k2::JobEndName(b.outcome.end);
        EXPECT_FALSE(b.op.boxes.back().text.empty());
    }
    // Recovers matches neither this test nor the next, so such a cell is held only to the common
    // rules above.
    if (expect == Expect::Fails) {
        EXPECT_FALSE(b.outcome.Completed()) << b.Boxes();
    }
    if (expect == Expect::Completes) {
        EXPECT_TRUE(b.outcome.Completed()) << b.Boxes();
    }
}

// Gives a cell's result for the printed table: a fixed text on success, otherwise how the job
// ended and its last message box, or "-" if there was none.
std::string Summary(const Board& b) {
    if (b.outcome.Completed()) return "completed, flash = program";
    std::string text = b.op.boxes.empty() ? std::string("-") : b.op.boxes.back().text;
    // Message boxes may hold several lines; joining them keeps each cell on one line of output.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return std::string(k2::JobEndName(b.outcome.end)) + ": \"" + text + "\"";
}

// Carries no state, only the family as the parameter, so each family is a test of its own and can
// be run or fail alone.
struct FaultMatrix : ::testing::TestWithParam<Family> {};

// Measures the family's landmarks first, since several rows aim at them, then runs its cells one
// after another, each on a new board.
TEST_P(FaultMatrix, EveryCellEndsAsItsRulesSay) {
    const Family f = GetParam();
    const Landmarks marks = FindLandmarks(f);
    // Stops here if the measuring failed and left -1. The value must also be above 1 because bytes
    // 0 and 1 belong to the handshake and start rows; otherwise a blocks row would hit the same
    // byte as those.
    ASSERT_GT(marks.firstBlockAnswer, 1);
    // The end rows must strike a later byte than the blocks rows, or both would test the same
    // place.
    ASSERT_GT(marks.last, marks.firstBlockAnswer);
    for (const Cell& cell : CellsOf(f)) {
        const std::string name = CellName(f, *cell.fault);
        // A new board for every cell, so no fault, flash content or message box carries over from
        // the one before.
        Board b(PageOf(f));
        // Has to come before Run(), so that the target starts with the fault already in its
        // config.
        cell.fault->set(b.cfg, marks, b.row);
        // A job that couldn't be carried out ends the test for this family, unlike a failed check
        // in CheckCell, which ends only that cell's checks.
        ASSERT_TRUE(b.Run()) << b.problem;
        CheckCell(b, name, cell.expect);
        // Printed for passed and failed cells alike. The name is padded to 44 characters so the
        // times line up; a longer name is not cut.
        std::printf("[cell] %-44s %5ld ms  %s\n", name.c_str(), b.elapsedMs, Summary(b).c_str());
    }
}

// The families are listed by hand and not taken from FamilyPages(), so a new family must be added
// here as well to get its matrix.
INSTANTIATE_TEST_SUITE_P(Families, FaultMatrix,
                         ::testing::Values(Family::Classic, Family::Command2, Family::Command4, Family::Standard,
                                           Family::ExtFlash, Family::Rxv2),
                         [](const ::testing::TestParamInfo<Family>& p) {
                             // GoogleTest builds the test's name from this, so each family name
                             // must be unique and made only of letters, digits and underscores.
                             return std::string(k2sim::FamilyName(p.param));
                         });

// A row of the matrix through kestro2-cli, with its own one-second ticks: the
// cells whose outcome does not hang on the tick.
TEST(FaultMatrixCli, FailedCellsExitOneWithTheirMessage) {
    // Each pair stands for rows that must fail in every family, and whose set functions don't read
    // the landmarks. A pair that breaks either rule would need more than a new entry here. One
    // pair can select two rows: Command4 has two for verify with a wrong code.
    const std::vector<std::pair<Phase, Fault>> row = {
        {Phase::Handshake, Fault::WrongCode}, {Phase::Blocks, Fault::Disconnect}, {Phase::Verify, Fault::WrongCode}};
    for (const FamilyRow& fam : k2test::FamilyPages()) {
        for (const Cell& cell : CellsOf(fam.family)) {
            const FaultRow& fault = *cell.fault;
            // Skips every cell whose phase and fault are not both in one of the chosen pairs.
            if (std::find(row.begin(), row.end(), std::make_pair(fault.phase, fault.fault)) == row.end()) continue;
            const std::string name = CellName(fam.family, fault);
            SCOPED_TRACE(name);
            Board b(fam);  // its page, program and target
            // The default landmarks of -1 do no harm, as the selected rows ignore them; the verify
            // row works out its position from the page's units instead.
            fault.set(b.cfg, Landmarks{}, fam);
            // Run() isn't called in this test, so a problem met while setting up the board has to
            // be checked here.
            ASSERT_TRUE(b.problem.empty()) << b.problem;
            // Created after the fault is set because it takes the config at construction. It
            // replaces the target that Run() would have used.
            k2sim::Simulator sim(b.cfg);
            std::string err;
            ASSERT_TRUE(sim.start(&err)) << err;
            std::vector<std::string> args = {"write",
                                             "--lang",
                                             "en",
                                             "--ksi",
                                             k2test::BinPath(fam.ksi),
                                             "--port",
                                             sim.devicePath(),
                                             "--baud-index",
                                             std::to_string(fam.baudIndex),
                                             "--verify",
                                             "--no-reset-prompt",
                                             "--timeout1",
                                             "1",
                                             "--timeout2",
                                             "2",
                                             "--app-dir",
                                             b.app.path.string()};
            // A negative index means the page has no fast rate. The rate and its --brr value are
            // passed together or not at all.
            if (fam.fastIndex >= 0) {
                for (const std::string& a :
                     {std::string("--fast"), std::to_string(fam.fastIndex), std::string("--brr"), std::string(fam.brr)})
                    args.push_back(a);
            }
            // The program file goes last, after all the options.
            args.push_back(b.ProgramPath());
            const auto t0 = std::chrono::steady_clock::now();
            // The settings directory is pointed at the board's own directory, so the run neither
            // reads nor changes the settings of whoever runs the tests.
            const k2test::CliResult r = k2test::RunCli(args, {}, {"XDG_CONFIG_HOME=" + b.app.path.string()}, 60000);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            // The exit code must be exactly 1, so an end by a signal or with another error code
            // doesn't pass as a failed write.
            EXPECT_EQ(r.exitCode, 1) << r.err;
            // Wider than the bound of the matrix cells, since the time also covers starting the
            // program and its one-second ticks.
            EXPECT_LT(ms, 20000);
            EXPECT_EQ(r.err.find("Writing is finished completely."), std::string::npos) << r.err;
            // The finished text is looked for in Japanese too, so a run that ignored --lang en
            // couldn't hide a false success.
            EXPECT_EQ(r.err.find("正常に書き込み終了しました"), std::string::npos) << r.err;
            // A message box: its title, ": ", then its text.
            EXPECT_TRUE(r.err.find("Error: ") != std::string::npos || r.err.find("エラー: ") != std::string::npos)
                << r.err;
        }
    }
}

}  // namespace
