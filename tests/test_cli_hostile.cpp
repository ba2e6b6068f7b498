// kestro2-cli in a hostile environment: closed descriptors, a stderr pipe
// that closes, a cancelled reset prompt, options that would write to the wrong
// place. Each ends the way a script can rely on.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "sim/sim.h"

namespace {

struct HostileCli : ::testing::Test {
    k2test::TempDir cfgHome;
    k2test::TempDir tmp;
    k2sim::Simulator sim;

    void SetUp() override { ASSERT_TRUE(sim.start()); }
    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + cfgHome.path.string()}; }
    std::vector<std::string> Args(std::vector<std::string> extra, bool prompt = false) const
    {
        std::vector<std::string> a = {"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--port", sim.devicePath(),
                                      "--baud-index", "4", "--timeout1", "1"};
        if (!prompt) a.push_back("--no-reset-prompt");
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    bool FlashHoldsTheSample()
    {
        return sim.waitIdle() &&
               sim.flash() == k2test::ImageFromSRecords(k2test::ReadText(k2test::BinPath("SAMPLE.MOT")),
                                                        sim.config().romSize);
    }
};

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST_F(HostileCli, ClosedStderrSendsNoTextDownTheLine) {
    auto r = k2test::RunCli(Args({k2test::BinPath("SAMPLE.MOT")}), {}, Env(), 120000,
                            [](posix_spawn_file_actions_t& fa) { posix_spawn_file_actions_addclose(&fa, 2); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(FlashHoldsTheSample());
    EXPECT_FALSE(Contains(sim.hostBytes(), "Sending writing program."));
}

TEST_F(HostileCli, StderrPipeClosedByItsReaderDoesNotKillTheJob) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);   // nobody reads: every message is a broken pipe
    auto r = k2test::RunCli(Args({k2test::BinPath("SAMPLE.MOT")}), {}, Env(), 120000,
                            [&](posix_spawn_file_actions_t& fa) { posix_spawn_file_actions_adddup2(&fa, p[1], 2); });
    close(p[1]);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(FlashHoldsTheSample());
}

// At the reset prompt on a terminal, Ctrl-C and end of input cancel the job
// before anything is sent.
TEST_F(HostileCli, ResetPromptCancelsOnInterruptOrEndOfInput) {
    for (bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "Ctrl-C" : "end of input");
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        bool answered = false;
        auto r = k2test::RunCli(
            Args({k2test::BinPath("SAMPLE.MOT")}, true),
            [&](pid_t pid, const std::string& err) {
                if (answered || err.find("[Enter]") == std::string::npos) return;
                answered = true;
                if (interrupt) {
                    kill(pid, SIGINT);
                } else {
                    const char eof = 0x04;   // the terminal's end-of-input character
                    EXPECT_EQ(write(master, &eof, 1), 1);
                }
            },
            Env(), 30000,
            [&](posix_spawn_file_actions_t& fa) { posix_spawn_file_actions_adddup2(&fa, slave, 0); });
        close(slave);
        close(master);
        EXPECT_TRUE(answered) << r.err;
        // The described prompt, then the CLI's own line saying what to do.
        EXPECT_NE(r.err.find("Message: Click [OK] Button after resetting target cpu.\nIf you would not this message "
                             "appear, please click [Settings]Button.\nReset the board into boot mode, then press Enter "
                             "(Ctrl-C cancels).\n[Enter] "),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Writing is canceled."), std::string::npos) << r.err;
        EXPECT_TRUE(sim.hostBytes().empty());
    }
}

// Ctrl-C while the target is being matched is taken before anything that
// leads to an erase: the target never gets its 0x55.
TEST(HostileCliMatching, CtrlCDuringTheHandshakeCancelsBeforeTheErase) {
    k2sim::Config cfg;
    cfg.answerHandshakeOnTry = 0;   // a target that never matches
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    k2test::TempDir cfgHome;
    bool sent = false;
    auto r = k2test::RunCli({"write", "--lang", "en", "--ksi", "SIMCLS.KSI", "--port", sim.devicePath(), "--baud-index",
                             "4", "--no-reset-prompt", k2test::BinPath("SAMPLE.MOT")},
                            [&](pid_t pid, const std::string& err) {
                                if (!sent && err.find("Reading S-Fomatting file...") != std::string::npos) {
                                    kill(pid, SIGINT);
                                    sent = true;
                                }
                            },
                            {"XDG_CONFIG_HOME=" + cfgHome.path.string()});
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Writing is canceled."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Communication failed."), std::string::npos) << r.err;
    const auto bytes = sim.hostBytes();
    EXPECT_EQ(std::find(bytes.begin(), bytes.end(), 0x55), bytes.end());
    EXPECT_TRUE(sim.receivedProgram().empty());
}

TEST_F(HostileCli, OptionsThatWouldGoWrongAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"write", "--ksi", "SIMCLS.KSI", "--port", "", k2test::BinPath("SAMPLE.MOT")},
        Args({"--dump", tmp.file("d.txt"), k2test::BinPath("SAMPLE.MOT")}),                        // no --verify
        Args({"--verify", "--dump", "/nonexistent/d.txt", k2test::BinPath("SAMPLE.MOT")}),
    };
    for (const auto& args : cases) {
        auto r = k2test::RunCli(args, {}, Env());
        EXPECT_EQ(r.exitCode, 2) << r.err;
    }
    EXPECT_TRUE(sim.hostBytes().empty());
}

TEST_F(HostileCli, DumpThatCannotBeWrittenMakesTheExitStatusOne) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto r = k2test::RunCli(Args({"--verify", "--dump", "/dev/full", k2test::BinPath("SAMPLE.MOT")}), {}, Env());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Writing is finished completely."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("could not be written completely"), std::string::npos) << r.err;
    EXPECT_TRUE(FlashHoldsTheSample());
}

}  // namespace
