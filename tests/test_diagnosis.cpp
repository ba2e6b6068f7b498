// A first-time user's mistakes against the simulated boards: each ends with
// the described text, then lines of the CLI's own that say what was received,
// what it looks like and what to change, and the right exit status.
#include <gtest/gtest.h>

#include <sys/file.h>

#include "e2e_util.h"
#include "sim/sim.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Mistake {
    const char* name;
    k2sim::Config board;
    std::vector<std::string> args;     // after "write --lang en --no-reset-prompt -p PORT"
    std::vector<std::string> says;     // in this order on stderr
    int exitStatus;
    std::string port = "";             // empty: the simulator's device
};

k2sim::Config Board(k2sim::Family family)
{
    k2sim::Config c;
    c.family = family;
    return c;
}

std::vector<Mistake> Mistakes()
{
    using k2sim::Family;
    const std::string program = k2test::BinPath("SAMPLE.MOT");
    const std::vector<std::string> standardPage = {"-k", "SIMSTD.KSI", "--fast", "3", "--brr", "20000000", program};
    k2sim::Config silent = Board(Family::Classic);
    silent.answerHandshakeOnTry = 0;
    k2sim::Config wrongRate = Board(Family::Classic);
    wrongRate.faults.handshakeAnswer = 0x80;
    k2sim::Config vanishing = Board(Family::Classic);
    vanishing.faults.disconnectAfterBlocks = 3;
    return {
        {"type-0 page, standard board", Board(Family::Standard), {"-k", "SIMCLS.KSI", program},
         {"Communications error 2", "note: expected 0xAA after 0x55, received 0xE6",
          "note: the board answered like a standard boot ROM (CPU types 1 and 5); the CPU information file is "
          "for type 0: check --ksi"},
         1},
        {"type-0 page, RX v2 board", Board(Family::Rxv2), {"-k", "SIMCLS.KSI", program},
         {"Communications error 2", "note: expected 0xAA after 0x55, received 0xC1",
          "note: the board answered like an RX v2 boot ROM (CPU types 1 and 5); the CPU information file is for "
          "type 0: check --ksi"},
         1},
        {"type-1 page, classic board", Board(Family::Classic), standardPage,
         {"Comunications error 12.", "note: expected 0xE6 or 0xC1 after 0x55, received 0xAA",
          "note: the board answered like a classic or command-protocol boot ROM (CPU types 0, 2, 4 and 10); the "
          "CPU information file is for type 1: check --ksi"},
         1},
        {"silent board", silent, {"-k", "SIMCLS.KSI", program},
         {"Communication failed.", "note: the target did not answer the bit-rate matching (0x00): check that the "
                                   "board is in boot mode",
          "the port (kestro2-cli ports), the bit rate (--baud), and that TX and RX are not swapped"},
         1},
        {"board at another rate", wrongRate, {"-k", "SIMCLS.KSI", program},
         {"Communications error 1", "note: expected 0x00 in answer to 0x00, received 0x80: the bit rate may not "
                                    "be the board's (--baud)"},
         1},
        // Mistakes decidable before the port opens: exit 2, the board untouched.
        {"no program", Board(Family::Classic), {"-k", "SIMCLS.KSI"},
         {"File is not indicated.", "note: give the program to write: kestro2-cli write [options] PROGRAM"},
         2},
        {"type-1 page without fast transfer", Board(Family::Standard), {"-k", "SIMSTD.KSI", program},
         {"Require fast transfer enabled.", "note: add --fast N --brr CLOCK_HZ"},
         2},
        {"type-1 page without its clock", Board(Family::Standard), {"-k", "SIMSTD.KSI", "--fast", "3", program},
         {"BRR value is not indicated.", "note: add --fast N --brr CLOCK_HZ"},
         2},
        {"BRR that is no number", Board(Family::Classic), {"-k", "SIMCLS.KSI", "--fast", "3", "--brr", "4x", program},
         {"The BRR value must be a decimal number.", "note: --brr takes a decimal number"},
         2},
        {"port that is not there", Board(Family::Classic), {"-k", "SIMCLS.KSI", program},
         {"/dev/ttyNOSUCH7: No such file or directory", "note: kestro2-cli ports lists the serial ports found here"},
         1, "/dev/ttyNOSUCH7"},
        {"COM name", Board(Family::Classic), {"-k", "SIMCLS.KSI", program},
         {"note: COM20 is /dev/ttyACM9 here", "note: kestro2-cli ports lists the serial ports found here"}, 1,
         "COM20"},
        {"board gone mid-write", vanishing, {"-k", "SIMCLS.KSI", "--timeout1", "0", program},
         {"Communication to the target was failed.", "note: the line closed: check that the adapter is plugged in",
          "note: the board is partly written (3 blocks); write it again"},
         1},
    };
}

TEST(Diagnosis, EveryMistakeSaysWhatToChange)
{
    k2test::TempDir cfgHome;
    for (const Mistake& m : Mistakes()) {
        SCOPED_TRACE(m.name);
        k2sim::Simulator sim(m.board);
        ASSERT_TRUE(sim.start());
        std::vector<std::string> args = {"write", "--lang", "en", "--no-reset-prompt", "-p",
                                         m.port.empty() ? sim.devicePath() : m.port};
        args.insert(args.end(), m.args.begin(), m.args.end());
        const auto r = k2test::RunCli(args, {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
        EXPECT_EQ(r.exitCode, m.exitStatus) << r.err;
        if (m.exitStatus == 2) EXPECT_TRUE(sim.hostBytes().empty()) << "the board was touched";
        size_t at = 0;
        for (const std::string& line : m.says) {
            const size_t found = r.err.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << r.err;
            if (found != std::string::npos) at = found + line.size();
        }
    }
}

// A port another program holds: the CLI names the program.
TEST(Diagnosis, BusyPortNamesItsHolder)
{
    k2test::TempDir cfgHome;
    k2sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    const int held = open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const auto r = k2test::RunCli({"write", "--lang", "en", "--no-reset-prompt", "-p", sim.devicePath(), "-k",
                                   "SIMCLS.KSI", k2test::BinPath("SAMPLE.MOT")},
                                  {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    close(held);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("note: " + sim.devicePath() + " is held by "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << r.err;
    EXPECT_TRUE(sim.hostBytes().empty());
}

// A misspelt command gets the nearest one, and -V is --version.
TEST(Diagnosis, CommandsAsPeopleTypeThem)
{
    const auto misspelt = k2test::RunCli({"wirte"});
    EXPECT_EQ(misspelt.exitCode, 2);
    EXPECT_NE(misspelt.err.find("unknown command 'wirte'; did you mean write?"), std::string::npos) << misspelt.err;
    const auto version = k2test::RunCli({"-V"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("kestro2-cli ", 0), 0u) << version.out;
}

}  // namespace

namespace {

// kestro2-sim --family NAME as a newcomer starts it: its output, read until
// the line that says how to write the board.
struct SimProcess {
    pid_t pid = -1;
    std::FILE* out = nullptr;
    explicit SimProcess(const std::string& family)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
        const std::string sim = k2test::BinPath("kestro2-sim");
        std::string familyArg = family;
        char* argv[] = {const_cast<char*>(sim.c_str()), const_cast<char*>("--family"), familyArg.data(), nullptr};
        posix_spawn(&pid, sim.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(pipeFds[1]);
        out = fdopen(pipeFds[0], "r");
    }
    ~SimProcess()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out) std::fclose(out);
    }
    // The words after "Write it: kestro2-cli " (empty when none came).
    std::vector<std::string> WriteCommand()
    {
        char line[4096];
        while (out && std::fgets(line, sizeof line, out)) {
            const std::string text = line;
            const std::string lead = "Write it: kestro2-cli ";
            if (text.rfind(lead, 0) != 0) continue;
            std::istringstream words(text.substr(lead.size()));
            std::vector<std::string> args;
            for (std::string w; words >> w;) args.push_back(w);
            return args;
        }
        return {};
    }
};

// Every family's start line of kestro2-sim is a first write that works as printed.
TEST(Diagnosis, EverySimulatedFamilyPrintsAFirstWriteThatWorks)
{
    k2test::TempDir cfgHome;
    for (const k2sim::FamilyEntry& family : k2sim::Families()) {
        SCOPED_TRACE(family.name);
        SimProcess sim(family.name);
        std::vector<std::string> args = sim.WriteCommand();
        ASSERT_GE(args.size(), 4u);
        EXPECT_EQ(args[0], "write");
        args.insert(args.begin() + 1, {"--lang", "en", "--no-reset-prompt"});
        const auto r = k2test::RunCli(args, {}, {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
        EXPECT_EQ(r.exitCode, 0) << testing::PrintToString(args) << "\n" << r.err;
        EXPECT_NE(r.err.find("verify passed"), std::string::npos) << r.err;
        // Through a pipe, as in a CI log: a plain line at every tenth of the write.
        int lines = 0;
        for (size_t at = r.err.find("\nprogress: writing "); at != std::string::npos;
             at = r.err.find("\nprogress: writing ", at + 1))
            ++lines;
        EXPECT_GE(lines, 5) << r.err;
    }
}

}  // namespace
