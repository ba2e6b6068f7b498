// The simulated target on its own, driven over a real pseudo-terminal with
// plain POSIX calls on the writer's side (none of the writer's link code).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The writer's end of the line.
class HostPort {
public:
    HostPort(const std::string& path, speed_t rate) { reopen(path, rate); }
    ~HostPort() { close(); }

    void reopen(const std::string& path, speed_t rate) {
        close();
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd_, 0) << path;
        struct termios t {};
        ASSERT_EQ(tcgetattr(fd_, &t), 0);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, rate);
        cfsetospeed(&t, rate);
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void send(const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                ASSERT_TRUE(n < 0 && errno == EAGAIN) << "write failed";
                struct pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }
    void send(uint8_t b) { send(Bytes{b}); }

    // Up to n bytes, waiting at most timeoutMs in all.
    Bytes get(size_t n, int timeoutMs = 10000) {
        Bytes out;
        const auto start = Clock::now();
        while (out.size() < n) {
            uint8_t buf[4096];
            ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) {
                out.insert(out.end(), buf, buf + r);
                continue;
            }
            if (r == 0 || (r < 0 && errno != EAGAIN)) {  // end of file, or EIO after a hang-up
                hungUp_ = true;
                break;
            }
            const auto left = timeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(
                                              Clock::now() - start).count();
            if (left <= 0) break;
            struct pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
        }
        return out;
    }
    std::optional<uint8_t> getByte(int timeoutMs = 10000) {
        Bytes b = get(1, timeoutMs);
        if (b.empty()) return std::nullopt;
        return b[0];
    }
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    bool hungUp_ = false;
};

// Bit-rate matching as the writer does it: 0x00 until answered (a generous wait
// per try), then 0x55. Returns the answer to 0x55.
std::optional<uint8_t> Boot(HostPort& host, int tries = 11) {
    for (int i = 0; i < tries; ++i) {
        host.send(0x00);
        if (auto a = host.getByte(700)) {
            if (*a != 0x00) return std::nullopt;
            host.send(0x55);
            return host.getByte();
        }
    }
    return std::nullopt;
}

// Size bytes and program, one echo per byte; returns the echo and the erase answer.
Bytes SendProgram(HostPort& host, const Bytes& program) {
    Bytes sent{static_cast<uint8_t>(program.size() >> 8), static_cast<uint8_t>(program.size())};
    sent.insert(sent.end(), program.begin(), program.end());
    host.send(sent);
    return host.get(sent.size() + 1, 3000);
}

Bytes Program(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31 + 7);
    return p;
}

Bytes Block(uint32_t offset, size_t unit, uint8_t seed) {
    Bytes b{uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)};
    for (size_t i = 0; i < unit; ++i) b.push_back(static_cast<uint8_t>(seed + i * 3));
    return b;
}

uint8_t Sum(const Bytes& b, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + b[i]);
    return s;
}

k2sim::Config SmallClassic() {
    k2sim::Config c;
    c.romSize = 0x800;
    c.blockSize = 128;
    c.eraseDelayMs = 10;
    return c;
}

struct MatchingCase {
    const char* name;
    int answerOnTry;        // 0: silent
    uint8_t answer;         // the board's answer to the matching
    int tries;              // 0x00 bytes the writer sends at most
    std::optional<uint8_t> expected;  // first byte the writer gets back
};

TEST(SimBootRom, AnswersTheBitRateMatchingAsConfigured) {
    const MatchingCase cases[] = {
        {"first try", 1, 0x00, 11, 0x00},
        {"fourth try", 4, 0x00, 11, 0x00},
        {"silent", 0, 0x00, 3, std::nullopt},
        {"wrong answer", 1, 0x3C, 11, 0x3C},
    };
    for (const MatchingCase& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg = SmallClassic();
        cfg.answerHandshakeOnTry = c.answerOnTry;
        cfg.faults.handshakeAnswer = c.answer;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        std::optional<uint8_t> got;
        int sent = 0;
        while (sent < c.tries && !got) {
            host.send(0x00);
            ++sent;
            got = host.getByte(700);
        }
        EXPECT_EQ(got, c.expected);
        if (c.expected == 0x00) {
            EXPECT_EQ(sent, c.answerOnTry);
            host.send(0x55);
            EXPECT_EQ(host.getByte(), 0xAA);
            Bytes expectedLog(static_cast<size_t>(c.answerOnTry), 0x00);
            expectedLog.push_back(0x55);
            EXPECT_EQ(sim.hostBytes(), expectedLog);
            EXPECT_EQ(sim.jobsStarted(), 1);
        } else {
            EXPECT_EQ(sim.jobsStarted(), 0);
        }
    }
}

TEST(SimBootRom, EchoesTheWritingProgramThenAnswersTheErase) {
    const Bytes program = Program(300);
    struct Case {
        const char* name;
        long wrongEchoAt, dropEchoAt;
        uint8_t eraseAnswer;
    } cases[] = {
        {"sound", -1, -1, 0xAA},
        {"wrong echo of program byte 5", 7, -1, 0xAA},
        {"size echo dropped", -1, 1, 0xAA},
        {"erase error", -1, -1, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg = SmallClassic();
        cfg.faults.wrongEchoAt = c.wrongEchoAt;
        cfg.faults.dropEchoAt = c.dropEchoAt;
        cfg.eraseAnswer = c.eraseAnswer;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xAA);

        Bytes expected{0x01, 0x2C};
        expected.insert(expected.end(), program.begin(), program.end());
        if (c.wrongEchoAt >= 0) expected[static_cast<size_t>(c.wrongEchoAt)] ^= 0xFF;
        if (c.dropEchoAt >= 0) expected.erase(expected.begin() + c.dropEchoAt);
        expected.push_back(c.eraseAnswer);
        EXPECT_EQ(SendProgram(host, program), expected);
        EXPECT_EQ(sim.receivedProgram(), program);
        if (c.eraseAnswer != 0xAA) {
            ASSERT_TRUE(sim.waitJobsEnded(1));
            EXPECT_FALSE(sim.lastJob().completed);
            EXPECT_FALSE(sim.lastJob().erased);
        }
    }
}

TEST(SimClassicKernel, WritesBlocksIntoFlashAndReadsThemBackWithTheirSum) {
    k2sim::Config cfg = SmallClassic();
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    HostPort host(sim.devicePath(), B19200);
    ASSERT_EQ(Boot(host), 0xAA);
    ASSERT_EQ(SendProgram(host, Program(40)).back(), 0xAA);

    const Bytes b0 = Block(0x000, 128, 0x10), b5 = Block(0x280, 128, 0x80);
    host.send(Bytes{0x00, 0x07, 0x00, 0x02});  // F, wait, count
    host.send(b0);
    EXPECT_EQ(host.getByte(), 0x00);
    host.send(b5);
    EXPECT_EQ(host.getByte(), 0x00);
    host.send(0x03);  // run and verify
    EXPECT_EQ(host.getByte(), 0x03);

    Bytes rom(cfg.romSize, 0xFF);
    std::copy(b0.begin() + 4, b0.end(), rom.begin());
    std::copy(b5.begin() + 4, b5.end(), rom.begin() + 0x280);
    const Bytes back = host.get(cfg.romSize + 1);
    ASSERT_EQ(back.size(), cfg.romSize + 1);
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), rom);
    EXPECT_EQ(back.back(), Sum(rom, rom.size()));
    host.send(0x00);

    ASSERT_TRUE(sim.waitJobsEnded(1));
    EXPECT_EQ(sim.flash(), rom);
    const k2sim::JobReport job = sim.lastJob();
    EXPECT_TRUE(job.completed) << job.outcome;
    EXPECT_EQ(job.waitParameter, 0x07);
    EXPECT_EQ(job.blocksWritten, 2);
    EXPECT_EQ(job.blockOffsets, (std::vector<uint32_t>{0x000, 0x280}));
    EXPECT_EQ(job.endFlags, 0x03);
    EXPECT_EQ(job.finalByte, 0x00);
    EXPECT_EQ(job.programmedBytes, 256u);
}

TEST(SimClassicKernel, SwitchesToTheFastRateAcrossAReopenOfThePort) {
    k2sim::Simulator sim(SmallClassic());
    ASSERT_TRUE(sim.start());
    HostPort host(sim.devicePath(), B9600);
    ASSERT_EQ(Boot(host), 0xAA);
    ASSERT_EQ(SendProgram(host, Program(16)).back(), 0xAA);
    host.send(Bytes{0x01, 0x0C});  // F with fast transfer, BRR
    host.reopen(sim.devicePath(), B115200);
    host.send(0x00);
    EXPECT_EQ(host.getByte(), 0x55);
    host.send(Bytes{0x01, 0x00, 0x00, 0x00});  // wait, no blocks, end flags without verify
    EXPECT_EQ(host.getByte(), 0x00);
    host.close();

    ASSERT_TRUE(sim.waitJobsEnded(1));
    const k2sim::JobReport job = sim.lastJob();
    EXPECT_TRUE(job.completed) << job.outcome;
    EXPECT_TRUE(job.fastSwitch);
    EXPECT_EQ(job.brr, 0x0C);
    EXPECT_EQ(job.fastLineRate, 115200u);
    EXPECT_FALSE(job.readBackSent);
}

TEST(SimClassicKernel, InjectsBlockAndReadBackFaults) {
    struct Case {
        const char* name;
        int blockErrorAt;
        long verifyDiffAt;
        bool wrongSum;
    } cases[] = {
        {"second block refused", 1, -1, false},
        {"read-back byte differs, sum consistent", -1, 0x82, false},
        {"wrong read-back sum", -1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::Config cfg = SmallClassic();
        cfg.faults.blockErrorAt = c.blockErrorAt;
        cfg.faults.verifyDiffAt = c.verifyDiffAt;
        cfg.faults.wrongSum = c.wrongSum;
        k2sim::Simulator sim(cfg);
        ASSERT_TRUE(sim.start());
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xAA);
        ASSERT_EQ(SendProgram(host, Program(8)).back(), 0xAA);
        const Bytes b0 = Block(0x080, 128, 0x21), b1 = Block(0x100, 128, 0x42);
        host.send(Bytes{0x00, 0x01, 0x00, 0x02});
        host.send(b0);
        EXPECT_EQ(host.getByte(), 0x00);
        host.send(b1);
        const auto answer = host.getByte();
        if (c.blockErrorAt == 1) {
            EXPECT_EQ(answer, 0x01);
            host.close();  // the writer gives up
            ASSERT_TRUE(sim.waitJobsEnded(1));
            EXPECT_FALSE(sim.lastJob().completed);
            EXPECT_EQ(sim.lastJob().blocksWritten, 1);
            EXPECT_EQ(sim.flash()[0x100], 0xFF);
            continue;
        }
        EXPECT_EQ(answer, 0x00);
        host.send(0x02);
        EXPECT_EQ(host.getByte(), 0x02);
        const Bytes back = host.get(cfg.romSize + 1);
        ASSERT_EQ(back.size(), cfg.romSize + 1);
        const Bytes rom = sim.flash();
        size_t diffs = 0;
        for (size_t i = 0; i < rom.size(); ++i) diffs += back[i] != rom[i];
        const uint8_t sum = Sum(back, cfg.romSize);
        if (c.verifyDiffAt >= 0) {
            EXPECT_EQ(diffs, 1u);
            EXPECT_EQ(back[static_cast<size_t>(c.verifyDiffAt)], rom[static_cast<size_t>(c.verifyDiffAt)] ^ 0x01);
            EXPECT_EQ(back.back(), sum);
        } else {
            EXPECT_EQ(diffs, 0u);
            EXPECT_EQ(back.back(), static_cast<uint8_t>(sum + 1));
        }
        host.send(0x00);
        ASSERT_TRUE(sim.waitJobsEnded(1));
        EXPECT_TRUE(sim.lastJob().completed);
    }
}

TEST(SimReport, SummaryCountsBlocksAgainstTheAnnouncedCountOnlyWhenThereIsOne) {
    struct Case {
        const char* name;
        std::optional<int> announced;
        bool fast;
        const char* line;
    } cases[] = {
        {"classic count", 3, false,
         "Job 1: completed; writing program 40 bytes; 2 of 3 blocks written; 256 flash bytes differ from erased"},
        {"no count announced", std::nullopt, true,
         "Job 1: completed; writing program 40 bytes; 2 blocks written; 256 flash bytes differ from erased; "
         "fast rate 115200 bit/s (BRR 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k2sim::JobReport job;
        job.number = 1;
        job.outcome = "completed";
        job.program = Program(40);
        job.blockCount = c.announced;
        job.blocksWritten = 2;
        job.programmedBytes = 256;
        job.fastSwitch = c.fast;
        job.fastLineRate = 115200;
        job.brr = 4;
        EXPECT_EQ(k2sim::JobSummary(job), c.line);
    }
}

TEST(SimLine, AClosedPortEndsTheJobAndTheBoardServesTheNextOne) {
    k2sim::Config cfg = SmallClassic();
    cfg.reopenGraceMs = 100;  // the board waits in its boot ROM for longer than that
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    {
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xAA);
        host.send(Bytes{0x00, 0x20, 0x01, 0x02});  // 32-byte program, only two bytes of it
        EXPECT_EQ(host.get(4).size(), 4u);
    }
    ASSERT_TRUE(sim.waitJobsEnded(1));
    EXPECT_NE(sim.lastJob().outcome.find("closed"), std::string::npos) << sim.lastJob().outcome;
    EXPECT_TRUE(sim.waitIdle());
    EXPECT_FALSE(sim.waitStopped(4 * cfg.reopenGraceMs));

    HostPort host(sim.devicePath(), B9600);
    ASSERT_EQ(Boot(host), 0xAA);
    const Bytes program = Program(32);
    EXPECT_EQ(SendProgram(host, program).back(), 0xAA);
    EXPECT_EQ(sim.receivedProgram(), program);
    EXPECT_EQ(sim.jobsStarted(), 2);
}

TEST(SimLine, AWriterThatStopsReadingTheReadBackDoesNotHoldTheBoard) {
    k2sim::Config cfg = SmallClassic();
    cfg.romSize = 0x40000;  // far more than the line's queues hold
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    {
        HostPort host(sim.devicePath(), B9600);
        ASSERT_EQ(Boot(host), 0xAA);
        ASSERT_EQ(SendProgram(host, Program(8)).back(), 0xAA);
        host.send(Bytes{0x00, 0x01, 0x00, 0x00, 0x02});  // no blocks, verify
        EXPECT_EQ(host.getByte(), 0x02);
        EXPECT_EQ(host.get(100).size(), 100u);
    }  // the writer gives up in the middle of the read-back
    ASSERT_TRUE(sim.waitJobsEnded(1));
    EXPECT_FALSE(sim.lastJob().completed);

    HostPort host(sim.devicePath(), B9600);
    ASSERT_EQ(Boot(host), 0xAA);  // nothing of the old read-back is left on the line
    EXPECT_EQ(sim.jobsStarted(), 2);
}

TEST(SimLine, DisconnectFaultHangsUpTheWritersPort) {
    k2sim::Config cfg = SmallClassic();
    cfg.faults.disconnectAfterBlocks = 1;
    k2sim::Simulator sim(cfg);
    ASSERT_TRUE(sim.start());
    HostPort host(sim.devicePath(), B9600);
    ASSERT_EQ(Boot(host), 0xAA);
    ASSERT_EQ(SendProgram(host, Program(8)).back(), 0xAA);
    host.send(Bytes{0x00, 0x01, 0x00, 0x02});
    host.send(Block(0x000, 128, 1));
    EXPECT_EQ(host.getByte(), 0x00);
    EXPECT_EQ(host.getByte(), std::nullopt);
    EXPECT_TRUE(host.hungUp());
    ASSERT_TRUE(sim.waitJobsEnded(1));
    EXPECT_TRUE(sim.disconnected());
    EXPECT_FALSE(sim.lastJob().completed);
}

// ---- Faults a family cannot apply --------------------------------------------

TEST(SimFaults, AFaultItsFamilyCannotApplyKeepsTheSimulatorFromStarting) {
    struct Case {
        k2sim::Family family;
        void (*fault)(k2sim::Config&);
        const char* refusal;  // nullptr: it starts
    } cases[] = {
        {k2sim::Family::Command2, [](k2sim::Config& c) { c.faults.pauseBeforeBlock = 1, c.faults.pauseMs = 10; },
         nullptr},
        {k2sim::Family::Command4, [](k2sim::Config& c) { c.faults.disconnectAfterBlocks = 2; }, nullptr},
        {k2sim::Family::Command2, [](k2sim::Config& c) { c.faults.wrongEndEcho = true; }, nullptr},
        {k2sim::Family::Command4, [](k2sim::Config& c) { c.faults.wrongRomCrc = true; }, nullptr},
        {k2sim::Family::Classic, [](k2sim::Config& c) { c.faults.fastSwitchAnswer = 0x3C; }, nullptr},
        {k2sim::Family::Command2, [](k2sim::Config& c) { c.faults.fastSwitchAnswer = 0x3C; },
         "the command2 target cannot apply the fault fast-answer"},
        {k2sim::Family::Command2, [](k2sim::Config& c) { c.faults.wrongRomCrc = true, c.faults.fastSwitchAnswer = 0; },
         "the command2 target cannot apply the faults fast-answer, wrong-rom-crc"},
        {k2sim::Family::Classic, [](k2sim::Config& c) { c.faults.dropAckAtFrame = 3; },
         "the classic target cannot apply the fault drop-ack"},
        {k2sim::Family::Classic, [](k2sim::Config& c) { c.faults.silentFromFrame = 0; },
         "the classic target cannot apply the fault silent-from"},
    };
    for (const Case& c : cases) {
        k2sim::Config cfg = SmallClassic();
        cfg.family = c.family;
        c.fault(cfg);
        SCOPED_TRACE(std::string(k2sim::FamilyName(c.family)) + " " + (c.refusal ? c.refusal : "starts"));
        k2sim::Simulator sim(cfg);
        std::string error;
        EXPECT_EQ(sim.start(&error), c.refusal == nullptr) << error;
        if (!c.refusal) continue;
        EXPECT_EQ(error, c.refusal);
        EXPECT_FALSE(sim.running());
        EXPECT_TRUE(sim.devicePath().empty());
    }
}

// ---- kestro2-sim -------------------------------------------------------------

struct ToolRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out, err;
};

std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// Runs kestro2-sim with args. Once it serves (its first line is a device path)
// it is ended with SIGTERM.
ToolRun RunSimTool(const std::vector<std::string>& args) {
    ToolRun run;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::string tool = std::string(KESTRO2_BIN_DIR) + "/kestro2-sim";
    std::vector<std::string> argsCopy = args;
    std::vector<char*> argv{tool.data()};
    for (std::string& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned == 0) {
        char c;
        while (::read(out[0], &c, 1) == 1) {
            run.out += c;
            if (c == '\n') {
                if (run.out.rfind("/dev/", 0) == 0) kill(pid, SIGTERM);
                break;
            }
        }
        run.out += ReadAll(out[0]);
        run.err = ReadAll(err[0]);
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

TEST(SimTool, FaultsItsFamilyCannotApplyAndBadFaultsAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{"--family", "command2", "--fault", "fast-answer=3C"},
         "the command2 target cannot apply the fault fast-answer"},
        {{"--fault", "drop-ack=1", "--fault", "silent-from=2"},
         "the classic target cannot apply the faults drop-ack, silent-from"},
        {{"--fault", "wrong-rom-crc", "--family", "command2"},
         "the command2 target cannot apply the fault wrong-rom-crc"},
        {{"--family", "command4", "--fault", "pause-block=3"}, "bad fault pause-block=3"},
        {{"--family", "command2", "--fault", "wrong-end-echo=1"}, "bad fault wrong-end-echo=1"},
        {{"--family", "command2", "--fault", "disconnect-after"}, "bad fault disconnect-after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolRun run = RunSimTool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "kestro2-sim: " + std::string(c.why) + "\nTry kestro2-sim --help.\n");
        EXPECT_TRUE(run.out.empty()) << run.out;  // no device path: it never served
    }
}

// The families of --help with the faults each is listed with, and the faults
// of --help with their argument ("" for none).
struct HelpLists {
    std::map<std::string, std::vector<std::string>> familyFaults;
    std::map<std::string, std::string> faultArgument;
};

// The list items under an option of --help: a name at six spaces, its text and
// further lines below it.
HelpLists ParseHelp(const std::string& help) {
    HelpLists lists;
    enum { Other, Families, Faults } option = Other;
    std::string family;
    bool inFaults = false;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  --", 0) == 0) {
            option = line.rfind("  --family", 0) == 0 ? Families : line.rfind("  --fault", 0) == 0 ? Faults : Other;
            continue;
        }
        std::istringstream words(line);
        std::string first;
        words >> first;
        const bool item = line.rfind("      ", 0) == 0 && line.size() > 6 && line[6] != ' ';
        if (option == Faults && item) {
            const size_t eq = first.find('=');
            lists.faultArgument[first.substr(0, eq)] = eq == std::string::npos ? "" : first.substr(eq + 1);
        } else if (option == Families && item) {
            family = first;
            lists.familyFaults[family];
            inFaults = false;
        } else if (option == Families && !family.empty()) {
            std::istringstream all(line);
            for (std::string w; all >> w;) {
                if (w == "faults:") inFaults = true;
                else if (inFaults) lists.familyFaults[family].push_back(w.substr(0, w.find(',')));
            }
        }
    }
    return lists;
}

// An argument of the form --help gives for a fault.
std::string ExampleArgument(const std::string& form) {
    const std::map<std::string, std::string> examples = {{"", ""},          {"HH", "=3C"},       {"N", "=1"},
                                                         {"N:MS", "=1:10"}, {"N[:HH]", "=1:12"}, {"HEX", "=80"},
                                                         {"HH[:CC]", "=38:D1"}, {"HH:MS", "=38:10"}};
    const auto it = examples.find(form);
    return it == examples.end() ? "=?" + form : it->second;
}

// What --help lists for each family is what kestro2-sim takes with it: every
// fault listed starts the simulator, every other one is a usage error.
TEST(SimTool, HelpListsTheFaultsEachFamilyTakes) {
    const ToolRun help = RunSimTool({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const HelpLists lists = ParseHelp(help.out);
    for (const k2sim::FamilyEntry& f : k2sim::Families()) EXPECT_EQ(lists.familyFaults.count(f.name), 1u) << f.name;
    for (const k2sim::FaultEntry& f : k2sim::FaultTable()) EXPECT_EQ(lists.faultArgument.count(f.name), 1u) << f.name;
    // The faults this simulator was given for the command families.
    for (const char* family : {"command2", "command4"}) {
        const std::vector<std::string>& taken = lists.familyFaults.at(family);
        for (const char* fault : {"pause-block", "disconnect-after", "wrong-end-echo", "drop-ack"})
            EXPECT_NE(std::find(taken.begin(), taken.end(), fault), taken.end()) << family << " " << fault;
    }

    for (const auto& [family, taken] : lists.familyFaults) {
        for (const auto& [fault, argument] : lists.faultArgument) {
            const bool listed = std::find(taken.begin(), taken.end(), fault) != taken.end();
            const std::string spec = fault + ExampleArgument(argument);
            SCOPED_TRACE(family + " " + spec);
            const ToolRun run = RunSimTool({"--family", family, "--fault", spec});
            if (listed) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.out.rfind("/dev/", 0), 0u) << run.out;
            } else {
                EXPECT_EQ(run.status, 2);
                EXPECT_NE(run.err.find("cannot apply the fault " + fault + "\n"), std::string::npos) << run.err;
            }
        }
    }
}

}  // namespace
