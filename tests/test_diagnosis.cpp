// A first-time user's mistakes against the simulated boards: each ends with
// the described text, then lines of the CLI's own that say what was received,
// what it looks like and what to change, and the right exit status.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "network_util.h"
#include "job/diagnosis.h"
#include "sim/sim.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Rows fill this aggregate by position, so a new field belongs behind the existing ones and needs
// a default, as port has, or rows that stop at exitStatus change meaning. An exitStatus of 2 also
// claims that the board received no byte, and ExpectSaysWhatToChange checks that too.
struct Mistake {
    const char* name;
    k2sim::Config board;
    std::vector<std::string> args;  // after "write --lang en --no-reset-prompt -p PORT"
    std::vector<std::string> says;  // in this order on stderr
    int exitStatus;
    std::string port = "";  // empty: the simulator's device
};

// Gives each mistake a board of its own with every setting but the family at its default; the
// caller then changes only the setting that makes the mistake.
k2sim::Config Board(k2sim::Family family) {
    k2sim::Config c;
    c.family = family;
    return c;
}

// The altered boards are built first and copied into the rows, so two rows may share a family
// without sharing a fault. Each text in a row is a fragment, not a whole line: the silent board's
// advice is given in pieces, and whatever the CLI prints between them is passed over.
std::vector<Mistake> Mistakes() {
    using k2sim::Family;
    const std::string program = k2test::BinPath("SAMPLE.MOT");
    // Complete arguments for a type-1 page. Without --fast or --brr the run ends with exit status
    // 2 before the port opens, as two rows below show, so a row that is about the board's answers
    // needs all of them to get that far.
    const std::vector<std::string> standardPage = {"-k", "SIMSTD.KSI", "--fast", "3", "--brr", "20000000", program};
    k2sim::Config silent = Board(Family::Classic);
    silent.answerHandshakeOnTry = 0;
    // The answer must differ from the expected 0x00, and the row quotes it: 0x80 here has to match
    // "received 0x80" there.
    k2sim::Config wrongRate = Board(Family::Classic);
    wrongRate.faults.handshakeAnswer = 0x80;
    // The count comes back in the row's last note, "partly written (3 blocks)", so the two change
    // together.
    k2sim::Config vanishing = Board(Family::Classic);
    vanishing.faults.disconnectAfterBlocks = 3;
    // 0x5A differs from the 0xAA the host expects and is quoted in the note. The same answer is
    // set on a type-2 board below, because both kinds of page must end in the same text and note.
    k2sim::Config oddEraseAnswer = Board(Family::Classic);
    oddEraseAnswer.eraseAnswer = 0x5A;
    k2sim::Config oddEraseAnswerType2 = Board(Family::Command2);
    oddEraseAnswerType2.eraseAnswer = 0x5A;
    k2sim::Config clockModeRefused = Board(Family::Standard);
    clockModeRefused.faults.errorAnswers.push_back({0x11, 0x22, -1});
    return {
        {"erase answer that is neither",
         oddEraseAnswer,
         {"-k", "SIMCLS.KSI", program},
         {"Communications error 4", "note: expected 0xAA (the erase answer), received 0x5A"},
         1},
        {"type-2 page, erase answer that is neither",
         oddEraseAnswerType2,
         {"-k", "SIMCMD2.KSI", program},
         {"Communications error 4", "note: expected 0xAA (the erase answer), received 0x5A"},
         1},
        {"clock mode the board refuses",
         clockModeRefused,
         standardPage,
         {"Mode error at clock mode selection.", "note: the board refused the clock mode of the device"},
         1},
        {"type-0 page, standard board",
         Board(Family::Standard),
         {"-k", "SIMCLS.KSI", program},
         {"Communications error 2", "note: expected 0xAA after 0x55, received 0xE6",
          "note: the board answered like a standard boot ROM (CPU types 1 and 5); the CPU information file is "
          "for type 0: check --ksi"},
         1},
        {"type-0 page, RX v2 board",
         Board(Family::Rxv2),
         {"-k", "SIMCLS.KSI", program},
         {"Communications error 2", "note: expected 0xAA after 0x55, received 0xC1",
          "note: the board answered like an RX v2 boot ROM (CPU types 1 and 5); the CPU information file is for "
          "type 0: check --ksi"},
         1},
        {"type-1 page, classic board",
         Board(Family::Classic),
         standardPage,
         {"Comunications error 12.", "note: expected 0xE6 or 0xC1 after 0x55, received 0xAA",
          "note: the board answered like a classic or command-protocol boot ROM (CPU types 0, 2, 4 and 10); the "
          "CPU information file is for type 1: check --ksi"},
         1},
        {"silent board",
         silent,
         {"-k", "SIMCLS.KSI", program},
         {"Communication failed.",
          "note: the target did not answer the bit-rate matching (0x00): check that the "
          "board is in boot mode",
          "the port (kestro2-cli ports), the bit rate (--baud), and that TX and RX are not swapped"},
         1},
        {"board at another rate",
         wrongRate,
         {"-k", "SIMCLS.KSI", program},
         {"Communications error 1",
          "note: expected 0x00 in answer to 0x00, received 0x80: the bit rate may not "
          "be the board's (--baud)"},
         1},
        // Mistakes decidable before the port opens: exit 2, the board untouched.
        {"no program",
         Board(Family::Classic),
         {"-k", "SIMCLS.KSI"},
         {"File is not indicated.", "note: give the program to write: kestro2-cli write [options] PROGRAM"},
         2},
        {"type-1 page without fast transfer",
         Board(Family::Standard),
         {"-k", "SIMSTD.KSI", program},
         {"Require fast transfer enabled.", "note: add --fast auto --clock CLOCK_HZ"},
         2},
        {"type-1 page without its clock",
         Board(Family::Standard),
         {"-k", "SIMSTD.KSI", "--fast", "3", program},
         {"BRR value is not indicated.", "note: add --fast auto --clock CLOCK_HZ"},
         2},
        {"BRR that is no number",
         Board(Family::Classic),
         {"-k", "SIMCLS.KSI", "--fast", "3", "--brr", "4x", program},
         {"The BRR value must be a decimal number.", "note: --brr takes a decimal number"},
         2},
        {"port that is not there",
         Board(Family::Classic),
         {"-k", "SIMCLS.KSI", program},
         {"/dev/ttyNOSUCH7: No such file or directory", "note: kestro2-cli ports lists the serial ports found here"},
         1,
         "/dev/ttyNOSUCH7"},
        {"COM name",
         Board(Family::Classic),
         {"-k", "SIMCLS.KSI", program},
         {"note: COM20 is /dev/ttyACM9 here", "note: kestro2-cli ports lists the serial ports found here"},
         1,
         "COM20"},
        {"board gone mid-write",
         vanishing,
         {"-k", "SIMCLS.KSI", program},
         {"Communication to the target was failed.", "note: the line closed: check that the adapter is plugged in",
          "note: the board is partly written (3 blocks); write it again"},
         1},
    };
}

// Runs kestro2-cli against the mistake's board and checks what it says, in
// order, and its exit status; a mistake refused before the port opens leaves
// the board untouched.
void ExpectSaysWhatToChange(const Mistake& m, const k2test::TempDir& cfgHome) {
    // One test function runs the whole table through here, so a failure could not be told from
    // another row's without the name.
    SCOPED_TRACE(m.name);
    k2sim::Simulator sim(m.board);
    // A failed ASSERT returns from this function only; the caller's loop goes on with the next
    // mistake.
    ASSERT_TRUE(sim.start());
    // The texts in the tables are English, hence --lang en. The row's own arguments follow these
    // fixed ones, which keeps the program path last.
    std::vector<std::string> args = {
        "write", "--lang", "en", "--no-reset-prompt", "-p", m.port.empty() ? sim.devicePath() : m.port};
    args.insert(args.end(), m.args.begin(), m.args.end());
    // XDG_CONFIG_HOME names the folder for a user's settings; pointing it at a temporary one keeps
    // the settings of whoever runs the tests out of the result.
    const auto r = k2test::RunCli(args, {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    EXPECT_EQ(r.exitCode, m.exitStatus) << r.err;
    if (m.exitStatus == 2) {
        EXPECT_TRUE(sim.hostBytes().empty()) << "the board was touched";
    }
    // The search for each line starts where the last match ended: "Communications error 4" (22
    // characters) found at offset 10 makes the next search start at 32. A missing line leaves the
    // position alone, so the lines after it are still looked for and reported by themselves.
    size_t at = 0;
    for (const std::string& line : m.says) {
        const size_t found = r.err.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << r.err;
        if (found != std::string::npos) at = found + line.size();
    }
}

TEST(Diagnosis, EveryMistakeSaysWhatToChange) {
    k2test::TempDir cfgHome;
    for (const Mistake& m : Mistakes()) ExpectSaysWhatToChange(m, cfgHome);
}

// SAMPLE.MOT's lines, without their line ends.
std::vector<std::string> SampleLines() {
    std::vector<std::string> lines;
    std::istringstream text(k2test::ReadText(k2test::BinPath("SAMPLE.MOT")));
    for (std::string line; std::getline(text, line);) {
        // getline splits at LF only, so a CR LF file leaves the CR on each line. It has to go: the
        // tests take the last two characters as the checksum, and Joined adds a CR LF of its own.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The last line gets its line end too, so two joined programs can be put one behind the other and
// the second still starts on a new line.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// A mistake in the program file: the file's content, the options after
// -k SIMCLS.KSI and the program's path (a classic board, ROM 0x0000-0x7FFF).
struct FileMistake {
    const char* name;
    std::optional<std::string> content;  // none: no file there
    // Passed on as Mistake::says, so the same search in order applies.
    std::vector<std::string> says;
    // These go between the CPU information file and the program path; the binary row uses them to
    // give its base address.
    std::vector<std::string> options = {};
    std::string cpuInfo = "SIMCLS.KSI";
};

// Every program file a newcomer gets wrong ends with the described text, then
// the place and the reason, and exit status 2 before the port opens.
TEST(Diagnosis, EveryFileMistakeSaysWhereAndWhy) {
    k2test::TempDir cfgHome;
    k2test::TempDir files;
    const std::vector<std::string> sample = SampleLines();
    // The edits below reach up to index 39, which this keeps inside the vector.
    ASSERT_GT(sample.size(), 40u);
    // The row with two programs relies on this: the end record closes the first copy, so the fault
    // is reported at the first line of the second, sample.size() + 1.
    ASSERT_EQ(sample.back(), "S9030000FC");
    const auto with = [&](size_t index, std::string line) {
        std::vector<std::string> lines = sample;
        lines[index] = std::move(line);
        return Joined(lines);
    };
    const std::string& twelfth = sample[11];
    const unsigned stored = static_cast<unsigned>(std::stoul(twelfth.substr(twelfth.size() - 2), nullptr, 16));
    // Adding 1 makes the checksum wrong whatever it was, and the mask keeps it at two digits: 0xFF
    // becomes 0x00, not 0x100. The rest of the record is untouched, so the note must expect the
    // stored value and find the spoiled one.
    const unsigned spoiled = (stored + 1) & 0xFF;
    char spoiledDigits[3];
    std::snprintf(spoiledDigits, sizeof spoiledDigits, "%02X", spoiled);
    std::string nonHex = sample[39];
    nonHex[20] = 'G';
    std::string longCount = sample[20];
    longCount.replace(2, 2, "24");
    // Looks at the unedited record: its count is 0x23, 35 bytes (2 of address, 32 of data, 1
    // checksum). The edited count 0x24 asks for 36, one more than the line holds.
    ASSERT_EQ(sample[20].substr(0, 4), "S123");
    // A program whose last record ends in the partial last block of a ROM
    // 64 bytes short of it: SAMPLE.MOT up to 0x7FBF.
    std::vector<std::string> belowTop;
    // Leaves out the two 32-byte records at 0x7FC0 and 0x7FE0, the top 64 bytes of the ROM. rfind
    // with position 0 is a test for a prefix.
    for (const std::string& line : sample)
        if (line.rfind("S1237FC0", 0) != 0 && line.rfind("S1237FE0", 0) != 0) belowTop.push_back(line);
    std::string cpuInfo = k2test::ReadText(k2test::BinPath("SIMCLS.KSI"));
    // The edit counts back from the end: the six characters are the four digits of the ROM's last
    // address and CR LF. Only the digits are replaced, giving a ROM of 0x7FC0 bytes, 255 blocks of
    // 128 and one of 64.
    ASSERT_EQ(cpuInfo.substr(cpuInfo.size() - 6), "7FFF\r\n");
    cpuInfo.replace(cpuInfo.size() - 6, 4, "7FBF");
    k2test::WriteText(files.file("SHORT.KSI"), cpuInfo);
    // The literal is split because a \x escape takes every hex digit that follows, and the E of
    // ELF is one.
    std::string executable =
        "\x7F"
        "ELF";
    // The explicit length 8 is needed: without it the string would end at the first zero byte.
    executable += std::string("\x02\x01\x01\x00\x00\x00\x00\x00", 8) + std::string(64, '\0');
    const std::string illegal = "Illegal record in this file.";
    const std::string over = "Address over this ROM area.";

    // The address rows follow from a ROM ending at 0x7FFF. Sixteen bytes from 0x7FF8 end at
    // 0x8007, 8 past it; 32 bytes from 0x7FF0 end at 0x800F, 16 past it. In both the first address
    // outside is 0x8000, which the note names.
    const std::vector<FileMistake> mistakes = {
        {"a bad checksum",
         with(11, twelfth.substr(0, twelfth.size() - 2) + spoiledDigits),
         {illegal, "note: line 12: checksum expected " + k2::HexByte(stored) + ", found " + k2::HexByte(spoiled)}},
        {"a character that is no digit", with(39, nonHex), {illegal, "note: line 40: non-hex character 'G'"}},
        {"an unknown record type",
         with(6, "S5" + sample[6].substr(2)),
         {illegal, "note: line 7: unknown record type S5"}},
        {"a count too large",
         with(20, longCount),
         {illegal, "note: line 21: the record is shorter than its count 0x24 says"}},
        {"a record without its S",
         with(4, sample[4].substr(1)),
         {illegal, "note: line 5: a line of hex digits without a record's start character (S or :)"}},
        {"two programs put together",
         Joined(sample) + Joined(sample),
         {illegal, "note: line " + std::to_string(sample.size() + 1) + ": a data record after the end record"}},
        {"an unknown Intel HEX record type",
         k2test::IntelHexRecord(0x00, 0, {1, 2}) + k2test::IntelHexRecord(0x07, 0, {}) + k2test::kIntelHexEnd,
         {illegal, "note: line 2: unknown record type 0x07"}},
        {"a record past the ROM's end",
         k2test::IntelHexRecord(0x00, 0x7000, {1}) +
             k2test::IntelHexRecord(0x00, 0x7FF8, std::vector<uint8_t>(16, 0x5A)) + k2test::kIntelHexEnd,
         {over, "note: line 2: address 0x00008000 is outside the ROM 0x00000000-0x00007FFF",
          "note: the program runs 8 bytes past the ROM's end"}},
        {"a binary without its base",
         executable,
         {illegal, "note: this looks like a binary file; give --binary-base ADDR"}},
        {"a binary too long for its base",
         std::string(32, '\x5A'),
         {over, "note: address 0x00008000 is outside the ROM 0x00000000-0x00007FFF",
          "note: the program runs 16 bytes past the ROM's end"},
         {"--binary-base", "7FF0"}},
        {"a program in the ROM's partial last block",
         Joined(belowTop),
         {"The program has data in the last block of the ROM, which is shorter than the write unit; it cannot be "
          "written.",
          "note: the ROM's last block has 64 of the 128 bytes a write takes: writing it would run 64 bytes past the "
          "ROM's end; keep the program out of the ROM's last 64 bytes"},
         {},
         files.file("SHORT.KSI")},
        {"no file there", std::nullopt, {"File cannot open.", "note: No such file or directory"}},
    };
    for (size_t i = 0; i < mistakes.size(); ++i) {
        const FileMistake& f = mistakes[i];
        // A path per row, so the row without content finds no file left by an earlier one.
        const std::string program = files.file("program" + std::to_string(i));
        if (f.content) k2test::WriteText(program, *f.content);
        // Every file mistake expects exit status 2, so each row also checks that the board
        // received nothing.
        Mistake m{f.name, Board(k2sim::Family::Classic), {"-k", f.cpuInfo}, f.says, 2};
        m.args.insert(m.args.end(), f.options.begin(), f.options.end());
        m.args.push_back(program);
        ExpectSaysWhatToChange(m, cfgHome);
    }
    // A folder named as the program.
    ExpectSaysWhatToChange({"a folder",
                            Board(k2sim::Family::Classic),
                            {"-k", "SIMCLS.KSI", files.path.string()},
                            {"File cannot open.", "note: it is a folder, not a regular file"},
                            2},
                           cfgHome);
}

// A port another program holds: the CLI names the program.
TEST(Diagnosis, BusyPortNamesItsHolder) {
    k2test::TempDir cfgHome;
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int held = open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    // LOCK_NB makes a lock already taken fail the test instead of hanging it.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const auto r = k2test::RunCli({"write", "--lang", "en", "--no-reset-prompt", "-p", sim.devicePath(), "-k",
                                   "SIMCLS.KSI", k2test::BinPath("SAMPLE.MOT")},
                                  {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    // Closing gives up the lock, so it must wait until the CLI has finished.
    close(held);
    // The status is 1, as for a port that is not there: the fault shows only when the port is
    // opened. Still, no byte may reach the board.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("note: " + sim.devicePath() + " is held by "), std::string::npos) << r.err;
    // The holder is this test process, so its own pid is the one to expect.
    EXPECT_NE(r.err.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << r.err;
    EXPECT_TRUE(sim.hostBytes().empty());
}

// A misspelt command gets the nearest one, and -V is --version.
TEST(Diagnosis, CommandsAsPeopleTypeThem) {
    const auto misspelt = k2test::RunCli({"wirte"});
    EXPECT_EQ(misspelt.exitCode, 2);
    EXPECT_NE(misspelt.err.find("unknown command 'wirte'; did you mean write?"), std::string::npos) << misspelt.err;
    const auto version = k2test::RunCli({"-V"});
    EXPECT_EQ(version.exitCode, 0);
    // Only the start is compared, so a new version number does not break the test.
    EXPECT_EQ(version.out.rfind("kestro2-cli ", 0), 0u) << version.out;
}

}  // namespace

namespace {

// The words after "Write it: kestro2-cli " that a kestro2-sim the test
// started prints (empty when no such line came within 10 s).
std::vector<std::string> PrintedWriteCommand(k2test::Child& sim) {
    const std::string lead = "Write it: kestro2-cli ";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        sim.Collect(50);
        const size_t at = sim.text.find(lead);
        // When the lead is missing, npos is carried over into end, so the one check below covers
        // both a missing lead and a line whose newline has not come yet. Half a line is thus never
        // taken for the command.
        const size_t end = at == std::string::npos ? at : sim.text.find('\n', at);
        if (end != std::string::npos) {
            // Takes what lies between the 22-character lead and the newline and splits it at white
            // space. No shell quoting is undone, so a printed argument must not contain a space.
            std::istringstream words(sim.text.substr(at + lead.size(), end - at - lead.size()));
            std::vector<std::string> args;
            for (std::string w; words >> w;) args.push_back(w);
            return args;
        }
        // Checked after the text has been searched, so the output is looked at once more before
        // giving up. The caller's size check turns the empty result into a failure.
        if (std::chrono::steady_clock::now() > until) return {};
    }
}

// Every family's start line of kestro2-sim is a first write that works as printed.
TEST(Diagnosis, EverySimulatedFamilyPrintsAFirstWriteThatWorks) {
    k2test::TempDir cfgHome;
    // Goes through the simulator's own table, so a family added there is tested without a change
    // here.
    for (const k2sim::FamilyEntry& family : k2sim::Families()) {
        SCOPED_TRACE(family.name);
        k2test::Child sim({k2test::BinPath("kestro2-sim"), "--family", family.name});
        std::vector<std::string> args = PrintedWriteCommand(sim);
        // Also guards the insert at begin() + 1 below. Here a failed ASSERT ends the whole test,
        // and the families after this one are not run.
        ASSERT_GE(args.size(), 4u);
        EXPECT_EQ(args[0], "write");
        // The extra options go right behind "write"; the printed words stay as they are and in
        // their order, since they are what is being tested.
        args.insert(args.begin() + 1, {"--lang", "en", "--no-reset-prompt"});
        const auto r = k2test::RunCli(args, {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
        EXPECT_EQ(r.exitCode, 0) << testing::PrintToString(args) << "\n" << r.err;
        EXPECT_NE(r.err.find("verify passed"), std::string::npos) << r.err;
        // Through a pipe, as in a CI log: a plain line at every tenth of the write.
        int lines = 0;
        // The leading newline counts only lines that begin with the text, and stepping on by one
        // character from each match finds the next.
        for (size_t at = r.err.find("\nprogress: writing "); at != std::string::npos;
             at = r.err.find("\nprogress: writing ", at + 1))
            ++lines;
        EXPECT_GE(lines, 5) << r.err;
    }
}

}  // namespace
